// Packages: named object tables held by the package manager, acquired and
// released by name (use counts), loaded from and saved to package files,
// opened at once or on a loader thread; the object tables that record an
// object graph for saving and the references between its objects; the
// class table of a package file and its objects and dependencies.
//
// Package files are outside input: every count, offset, length and index
// read from one is checked against the section that holds it before
// anything is built or published; a bad file fails its step with one
// report line naming the file and the section, and the load ends with -1
// and gives its load state back.
//
// Threads: a package manager has one lock (its package array, its default
// package slot and the swap of its first search directory during a
// dependency load); one lock covers the load title buffer and the two
// message-suppression bytes; stream creation for a package takes the
// stream-class lock. Use counts change indivisibly under each package's
// lock object.
//
// Methods take the object in ECX and remove their stack arguments; plain
// functions are cdecl unless noted.
#pragma once

#include <cstdint>
#include <mutex>

// Reference recording and object table collection.
void stream_record_reference();                   // cdecl (table, owner, name, target) -> AL
void stream_note_member_reference();              // owner: (table, target), pops 8 -> EAX 0/1
void stream_note_member_descriptor_reference();   // owner: (table, target), pops 8 -> AL
void stream_note_child_reference();               // owner: (table, target), pops 8 -> EAX
void stream_table_add_object();                   // table: (object, name, value), pops 12 -> EAX
void stream_table_add_block();                    // table: (member, block, descriptor, word, name,
                                                  //   value, flag), pops 28 -> EAX
void stream_member_collect_pointer();             // member: (object, table), pops 8 -> EAX
void stream_table_collect_graph();                // table: (root, name, unused), pops 12 -> EAX
void stream_table_collect_object();               // cdecl (object, member, table) -> EAX

// Opening a package's file: (out, path[, mode]) -> EAX out.
void stream_package_open_file();       // pops 12
void stream_package_open_for_save();   // pops 8
void stream_package_open_for_load();   // pops 8

// Load: the sequence, the class table, objects and dependencies.
void stream_package_load();                        // package: (path), pops 4 -> EAX count or -1
void stream_package_read_class_table();            // package: (status), pops 4 -> EAX status
void stream_package_read_class_table_a0009();      // entries inside the class table import
void stream_package_read_class_table_a0024();
void stream_package_read_class_table_a0072();
void stream_package_read_objects();                // package: (status), pops 4 -> EAX status
void stream_package_read_dependencies();           // package: (status), pops 4 -> EAX status

// Save.
void stream_package_save();               // package: (path), pops 4 -> EAX count or 0
void stream_package_prepare_entries();    // package: (status), pops 4 -> EAX status
void stream_table_ensure_entry_classes(); // cdecl ()
void stream_link_load();                  // LinkEntry: (value), pops 4 -> AL
void stream_link_register();              // LinkEntry: (callback or 0), pops 4 -> AL 1
void stream_save_object();                // object: (out, path), pops 8 -> EAX out

// Manager: acquire, release, background loading, queries, teardown.
void stream_package_acquire();                  // manager: (name), pops 4 -> EAX package
void stream_package_acquire_now();              // manager: (name), pops 4 -> EAX package
void stream_package_release();                  // manager: (name), pops 4
void stream_package_start_background_loading(); // manager: ()
void stream_loader_handle_item();               // cdecl (status, package or 0) -> EAX status
void stream_package_nth_object();               // manager: (package, class, n), pops 12 -> EAX
void stream_package_fixup();                    // manager: (name), pops 4
void stream_package_complete();                 // package: (status), pops 4 -> EAX status
void stream_package_release_contents();         // table: ()

namespace stream {

// ---- PackageManager (76 bytes) --------------------------------------------
inline constexpr uint32_t kMgrFileSetting65 = 8;     // byte
inline constexpr uint32_t kMgrDefault = 12;
inline constexpr uint32_t kMgrPackages = 16;
inline constexpr uint32_t kMgrFirstDir = 20;         // InternedString
inline constexpr uint32_t kMgrSecondDir = 24;
inline constexpr uint32_t kMgrBackground = 28;       // byte
inline constexpr uint32_t kMgrQueue = 32;
inline constexpr uint32_t kMgrThread = 36;
inline constexpr uint32_t kMgrFixup = 40;            // byte
inline constexpr uint32_t kMgrFileSetting277 = 52;   // byte
inline constexpr uint32_t kMgrHeap = 56, kMgrShared284 = 60, kMgrShared288 = 64;
inline constexpr uint32_t kMgrFileSetting36 = 68;    // byte
inline constexpr uint32_t kMgrFileSetting164 = 72;

// ---- ObjectTable (72 bytes) and PackageFile (308 bytes) -------------------
inline constexpr uint32_t kPkgCount = 0x08, kPkgData = 0x10;
inline constexpr uint32_t kPkgName = 0x14;           // InternedString
inline constexpr uint32_t kPkgDependencies = 0x18;
inline constexpr uint32_t kPkgContents = 0x1C;
inline constexpr uint32_t kPkgOwner = 0x20;
inline constexpr uint32_t kPkgPrepareOn = 0x24;      // byte (also the manager's +68 copy)
inline constexpr uint32_t kPkgObjectTable = 0x28;
inline constexpr uint32_t kPkgKeys = 0x2C;
inline constexpr uint32_t kPkgLoading = 0x30, kPkgLoaded = 0x31;  // bytes
inline constexpr uint32_t kPkgCreated48 = 0x30, kPkgCreated49 = 0x31;
inline constexpr uint32_t kPkgFixedUp = 0x32;        // byte
inline constexpr uint32_t kPkgUses = 0x34;           // signed
inline constexpr uint32_t kPkgHookCleared = 0x38;    // byte
inline constexpr uint32_t kPkgMaps = 0x3C;
inline constexpr uint32_t kPkgCallSlot13 = 0x40, kPkgHeapIds = 0x41, kPkgPreferNamed = 0x42;
inline constexpr uint32_t kPkgLock = 0x44;
inline constexpr uint32_t kPkgReadPos = 0x50, kPkgTaken = 0x54, kPkgSectionSize = 0x58;
inline constexpr uint32_t kPkgEmptyArray = 0x5C;
inline constexpr uint32_t kPkgMagicField = 0x60;
inline constexpr uint32_t kPkgVersion = 0x64;
inline constexpr uint32_t kPkgStream = 0x68;
inline constexpr uint32_t kPkgObjectCount = 0x70;
inline constexpr uint32_t kPkgObjectBytes = 0x7C;
inline constexpr uint32_t kPkgClassCount = 0x80, kPkgClassBytes = 0x84;
inline constexpr uint32_t kPkgTypeCount = 0x88, kPkgTypeBytes = 0x8C;
inline constexpr uint32_t kPkgLinkValue = 0xA0, kPkgSetting164 = 0xA4;
inline constexpr uint32_t kPkgSwap = 0xA8;           // byte
inline constexpr uint32_t kPkgClassRecords = 0xAC;
inline constexpr uint32_t kPkgTypeRecords = 0xB8;
inline constexpr uint32_t kPkgTypes = 0xBC, kPkgClasses = 0xC0;
inline constexpr uint32_t kPkgOpened = 0xC4;
inline constexpr uint32_t kPkgDirectory = 0xC8;
inline constexpr uint32_t kPkgSwap32 = 0xCC, kPkgSwap16 = 0xD0;
inline constexpr uint32_t kPkgCollected = 0xD4, kPkgHasDependencies = 0xD5, kPkgPrepared = 0xD6;
inline constexpr uint32_t kPkgRoot = 0xDC;
inline constexpr uint32_t kPkgDepBlock = 0xE0, kPkgDepSize = 0xE4, kPkgSavedDir = 0xE8;
inline constexpr uint32_t kPkgBufferSize = 0x104, kPkgBuffer = 0x108;
inline constexpr uint32_t kPkgFailed = 0x114;        // byte
inline constexpr uint32_t kPkgEndSlot28 = 0x115;     // byte (the manager's +52 copy)
inline constexpr uint32_t kPkgEndSlot30 = 0x116;     // byte
inline constexpr uint32_t kPkgCompleted = 0x117;     // byte
inline constexpr uint32_t kPkgHeap = 0x118, kPkgShared284 = 0x11C, kPkgShared288 = 0x120;
inline constexpr uint32_t kPkgHeapNameSection = 0x124;  // byte
inline constexpr uint32_t kPkgHeapIdArray = 0x130;

// Package slots.
inline constexpr uint32_t kPkgSlotSave = 26, kPkgSlotLoad = 27, kPkgSlotEnd28 = 28,
                          kPkgSlotEnd30 = 30, kPkgSlotAfterBodies = 31, kPkgSlotAddEntry = 23;

// Classes and their registrations.
inline constexpr uint32_t kObjectTableSlot = 0x003B70A0, kObjectTableRegistration = 0x000A7530;
inline constexpr uint32_t kPackageFileSlot = 0x003B7014, kPackageFileRegistration = 0x000A75B0;
inline constexpr uint32_t kReferenceEntrySlot = 0x003B7038, kReferenceEntryRegistration = 0x00099E60;
inline constexpr uint32_t kObjectEntrySlot = 0x003B6F54, kObjectEntryRegistration = 0x00099CE0;
inline constexpr uint32_t kBlockEntrySlot = 0x003B6FBC, kBlockEntryRegistration = 0x00099D80;
inline constexpr uint32_t kClassListSlot = 0x003B70D8, kClassListRegistration = 0x00099240;
inline constexpr uint32_t kMapListSlot = 0x003B70F4, kMapListRegistration = 0x0009AD30;
inline constexpr uint32_t kMemberMapSlot = 0x003B70F8, kMemberMapRegistration = 0x000993C0;
inline constexpr uint32_t kTypeTableSlot = 0x003B70D0, kTypeTableRegistration = 0x000991C0;
inline constexpr uint32_t kKeyArraySlot = 0x003B70E0, kKeyArrayRegistration = 0x000992C0;
inline constexpr uint32_t kObjArraySlot = 0x003B6F50, kObjArrayRegistration = 0x00094010;
inline constexpr uint32_t kWorkQueueSlot = 0x003B6F24, kWorkQueueRegistration = 0x0009E500;
inline constexpr uint32_t kTableEntrySlot = 0x003B70AC;
inline constexpr uint32_t kMemberDescriptorSlot = 0x003B6F84;
inline constexpr uint32_t kObjectRefMemberSlot = 0x003B6F0C;
inline constexpr uint32_t kPointerArrayKindSlot = 0x003B6F8C, kFlaggedKindSlot = 0x003B6F40;
inline constexpr uint32_t kDefaultElement = 0x003B714C, kPlaceholderRegistration = 0x0008BF90;

// Guest globals and image data.
inline constexpr uint32_t kManagerGlobal = 0x003B7204;
inline constexpr uint32_t kEntryKeyMember = 0x003B6634;
inline constexpr uint32_t kPackageNameMember = 0x003B6BBC;
inline constexpr uint32_t kEntryNameMember = 0x003B6670;
inline constexpr uint32_t kClassKindRecord = 0x003B6588;
inline constexpr uint32_t kBuildSwitch = 0x003B6650;
inline constexpr uint32_t kSwap16Default = 0x003B6EE4, kSwap16Registration = 0x00089730;
inline constexpr uint32_t kSwap32Default = 0x003B7000, kSwap32Registration = 0x0008BC40;
inline constexpr uint32_t kPlaceholderName = 0x003257C8, kBuiltMemberName = 0x003257BC;
inline constexpr uint32_t kImageEmptyText = 0x0030AC04;
inline constexpr uint32_t kPathPrefixText = 0x003946C0, kPathSeparatorText = 0x003946C4;
inline constexpr uint32_t kTitleBuffer = 0x003B73A0, kTitleFormat = 0x00326364;
inline constexpr uint32_t kTitleBytes = 256;
inline constexpr uint32_t kRefusalFormat = 0x003262C8, kTimeFormat = 0x003262A4;
inline constexpr uint32_t kClockGlobal = 0x003B7260;
inline constexpr uint32_t kNoTimeReport = 0x003B7398, kNoRefusalMessage = 0x003B7399;
inline constexpr uint32_t kKeepHeapIds = 0x003B7240;
inline constexpr uint32_t kSaveSettingName = 0x00326254;
inline constexpr uint32_t kLoaderValue = 0x003946F8, kLoaderHeapId = 0x003949A8;
inline constexpr uint32_t kFixupClassA = 0x0032627C, kFixupClassB = 0x003204C8;
inline constexpr uint32_t kLinkSeparator = 0x00311058, kLinkFallbackName = 0x003204D4;
inline constexpr uint32_t kSaveRootName = 0x00394368;
inline constexpr uint32_t kDefaultPackageName = 0x00316C54;

// FrameworkContext fields.
inline constexpr uint32_t kFwReflection = 0x00, kFwClassTable = 0x18, kFwAddedCallbacks = 0x2C,
                          kFwSettings = 0x38, kFwManager = 0x40;

// Neighbours called by guest address.
inline constexpr uint32_t kLookupFn = 0x000A83D0;          // manager: (slot, name), pops 8
inline constexpr uint32_t kDefaultPackageFn = 0x000A7F60;  // manager: () -> EAX
inline constexpr uint32_t kOpenInDirsFn = 0x0005AF90;      // manager: (package), pops 4
inline constexpr uint32_t kUseAcquireFn = 0x00063D10, kUseReleaseFn = 0x00076D90;
inline constexpr uint32_t kEnsureLockFn = 0x00097DE0, kStartWorkerFn = 0x00097FE0;
inline constexpr uint32_t kFixupFirstFn = 0x00087850, kFixupSecondFn = 0x00087AB0;
inline constexpr uint32_t kCompleteEntriesFn = 0x00072550;
inline constexpr uint32_t kSettingsLookupFn = 0x0009F870;
inline constexpr uint32_t kParseBoolFn = 0x0005B300;

// Lock objects: slot 31 takes (status, 1), slot 29 gives (status), slot 23
// asks (), slot 22 (status).
inline constexpr uint32_t kLockTake = 31, kLockGive = 29, kLockAsk = 23, kLockEnd = 22;

// The lock of a package manager (recursive: a dependency load acquires
// through the manager whose first directory it holds swapped).
std::recursive_mutex& manager_lock(uint32_t manager);
// The lock of the load title buffer and the two suppression bytes.
std::mutex& title_lock();
// The stream-class lock: taken while a package creates its stream, and by
// whoever swaps the stream class's substitute getter.
std::recursive_mutex& stream_class_lock();

// Reference slots: `set_ref` stores an object taking a reference of its
// own; `replace_created` stores one whose reference the slot takes over.
// Both drop what the slot held after the store.
void set_ref(uint32_t slot, uint32_t object);
void replace_created(uint32_t slot, uint32_t object);
// Status words: the success or failure value stored (the address returned)
// and the failure test.
uint32_t answer(uint32_t status, bool ok);
bool failed(uint32_t status);

// One report line about a package file's section.
[[gnu::format(printf, 3, 4)]] void refuse_file(uint32_t package, const char* section, const char* format,
                                                ...);

// The result slot idiom: a 32-bit word on the guest stack, given back by
// the destructor.
struct StackWord {
    StackWord();
    ~StackWord();
    StackWord(const StackWord&) = delete;
    StackWord& operator=(const StackWord&) = delete;
    uint32_t at;
};

}  // namespace stream
