// Framework lifetime: switching the locks of framework objects on and off,
// sizing and giving back an event recorder's storage, shutting the
// framework's recorder down, and the release of the framework, whose last
// call tears the FrameworkContext down and frees it.
//
// Methods take the object in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void types_set_locking_at74();           // (status, flag), pops 8 -> EAX status
void types_set_locking_at74_twice();     // (status, flag), pops 8 -> EAX status
void types_set_locking_at74_flag();      // (status, flag), pops 8 -> EAX status
void types_heap_set_locking();           // (status, flag), pops 8 -> EAX status
void types_recorder_set_locking();       // (flag), pops 4
void types_loaded_object_create_lock();  // ()
void types_recorder_setup_buffers();     // ()
void types_recorder_free_buffers();      // ()
void types_framework_recorder_shutdown();  // ()
void types_framework_context_teardown();   // () on the FrameworkContext
void types_framework_release();            // cdecl ()

namespace types {

// The lock class (abstract; its instances are SyncObjects) and its slots.
inline constexpr uint32_t kSyncObjectBaseClass = 0x003B6EF0;
inline constexpr uint32_t kSyncObjectBaseRegistration = 0x000967C0;
inline constexpr uint32_t kLockOpen = 21, kLockClose = 22, kLockTake = 31;

// Lock fields and the flag words that mirror the flag.
inline constexpr uint32_t kLock74 = 0x74, kFlags8C = 0x8C, kFlag8CLocking = 0x4;
inline constexpr uint32_t kHeapLock = 0x78, kHeapFlags = 0xC0, kHeapFlagLocking = 0x8;
inline constexpr uint32_t kRecorderLock = 0x08, kLoadedLock = 0x44;

// EventRecorder.
inline constexpr uint32_t kRecState = 0x0C, kRecBusy = 0x2;
inline constexpr uint32_t kRecChannels = 0x24, kRecNameIndex = 0x34, kRecPool38 = 0x38,
                          kRecPool40 = 0x40, kRecPool44 = 0x44, kRecPool48 = 0x48,
                          kRecTable = 0x4C, kRecChannelBytes = 0x50, kRecCallback = 0x58,
                          kRecTableUse = 0x5C;
inline constexpr uint32_t kRecBytesPerChannel = 20, kRecTableRows = 0x4000;
inline constexpr uint32_t kRecSlotChannels = 48, kRecTableUseSlot = 23;
inline constexpr uint32_t kRecEmptyCallback = 0x0005A0F0;
// Pool objects: +0x08 size, +0x0C count, +0x10 data array; slots 23 and 29
// build the entries.
inline constexpr uint32_t kPoolSize = 0x08, kPoolCount = 0x0C, kPoolData = 0x10;
inline constexpr uint32_t kPoolBuild = 23, kPoolBuild4 = 29;

// FrameworkRecorder.
inline constexpr uint32_t kFrRecordCount = 0x2530, kFrRecords = 0x2538, kFrActive = 0x2548;
inline constexpr uint32_t kFrRecordSize = 12;
// The message record sent for each kept record.
inline constexpr uint32_t kMsgSize = 148, kMsgKind = 0x00, kMsgChannel = 0x14;
inline constexpr uint32_t kMsgKindRecord = 13, kMsgTopChannel = 15;
// The recorder's record writing (record, depth) and scope naming (text),
// reached at their guest entries.
inline constexpr uint32_t kWriteRecord = 0x0007C390, kSetScopeName = 0x0007C210;

// Framework release.
inline constexpr uint32_t kUseCountLow = 0x003B7208, kUseCountHigh = 0x003B720C;
inline constexpr uint32_t kRootObjectPtr = 0x003B7204;
inline constexpr uint32_t kStringPoolLock = 0x003B64F4;
inline constexpr uint32_t kDebugLog = 0x003B7250, kErrorLog = 0x003B7254;
inline constexpr uint32_t kFrameworkStarted = 0x003B725A;  // byte
inline constexpr uint32_t kClockObject = 0x003B7260;
inline constexpr uint32_t kMessageCallback = 0x003946F0, kMessageLevel = 0x003946EC;
inline constexpr uint32_t kDefaultMessageCallback = 0x00067F80, kDefaultMessageLevel = 5;
inline constexpr uint32_t kFirstReleaseName = 0x00320150, kTeardownName = 0x00320158;
inline constexpr uint32_t kRtlFree = 0x0029372E;
// Root object R fields.
inline constexpr uint32_t kRootObject0C = 0x0C, kRootArray = 0x10, kRootAttached = 0x1C,
                          kRootObject38 = 0x38, kRootObject3C = 0x3C, kRootObject40 = 0x40;
// Slots: the recorder's 44 and 45, the heaps' 32 (locking) and 87 (attached
// object), the default context's 47 and 54, the object at K+0x44's 30, 24, 22.
inline constexpr uint32_t kRecorderFirstRelease = 44, kRecorderTeardown = 45;
inline constexpr uint32_t kHeapSetLocking = 32, kHeapAttached = 87;
inline constexpr uint32_t kContextTeardown47 = 47, kContextTeardown54 = 54;
inline constexpr uint32_t kObject44Stop = 30, kObject44Block = 24, kObject44Close = 22;
// Exit-callback list: {data, count, capacity}.
inline constexpr uint32_t kCallbackData = 0, kCallbackCount = 4;

// Switches the lock in `field` of `object` on (created on the object's own
// heap and opened) or off (taken when `take`, closed and dropped; with
// `again` a lock stored in the field during the close is released too). On
// answers false when the lock could not be created.
bool lock_on(uint32_t object, uint32_t field);
void lock_off(uint32_t field, bool take, bool again);

}  // namespace types
