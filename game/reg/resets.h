// Routines that empty what an object holds without destroying it: the
// framework recorder's (pool manager's) reset and full clear, the free of a
// node chain, the release of an element holder, the clear of a string-field
// record and of a named reference record, the renewal of an object-array
// slot, and the shared default name with its release.
//
// Methods take the receiver in ECX and remove their own stack arguments.
#pragma once

#include <cstdint>

void reg_pool_manager_reset();      // ECX = FrameworkRecorder
void reg_pool_manager_clear();      // ECX = FrameworkRecorder
void reg_node_chain_free();         // ECX = chain (+4 first node)
void reg_release_element_holder();  // ECX = holder
void reg_string_record_clear();     // ECX = string-field record
void reg_named_ref_clear();         // ECX = record (+8 string, +12 object)
void reg_object_array_renew();      // ECX = reference slot; (address of the heap word), pops 4 -> EAX slot
void reg_set_default_name_at44();   // ECX = object; (unused), pops 4
void reg_default_name_release();    // ()

namespace reg {

// The framework recorder (the pool manager the FrameworkContext holds at
// +0x6C): lock object, a word the reset clears, the pools (+12 element
// count, +16 array), the object asked with (status, 0), an array, the
// object whose +12 goes to the recorder's slot 48, and the entry table with
// its callback.
inline constexpr uint32_t kRecorderLock = 8, kRecorderWord40 = 40;
inline constexpr uint32_t kRecorderPools[5] = {52, 56, 68, 64, 68};
inline constexpr uint32_t kRecorderQueue = 72, kRecorderArray = 80, kRecorderLimits = 84;
inline constexpr uint32_t kRecorderTableWord = 0x2534, kRecorderTable = 0x2538,
                          kRecorderCallback = 0x253C;
inline constexpr uint32_t kRecorderDefaultCallback = 0x0005B080;
inline constexpr uint32_t kPoolCount = 12, kPoolArray = 16;
inline constexpr uint32_t kSlotLockAcquire = 31, kSlotLockRelease = 29;
inline constexpr uint32_t kSlotPoolRestart = 23, kSlotQueueReset = 22, kSlotRecorderLimit = 48;

// Node chain: +4 first node; a node: +4 next, +16 payload block.
inline constexpr uint32_t kChainFirst = 4, kNodeNext = 4, kNodePayload = 16;

// Element holder: +16 the held object (its +20 an array of references),
// +152 a word.
inline constexpr uint32_t kHolderObject = 16, kHolderWord = 152, kHeldArray = 20;

// String-field record: strings at +20, +24 and +40 to +76, words at +28,
// +32, +36 and +80.
inline constexpr uint32_t kRecordStrings[] = {20, 24, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76};
inline constexpr uint32_t kRecordWords[] = {28, 32, 36, 80};

// Named reference record.
inline constexpr uint32_t kNamedString = 8, kNamedObject = 12;

// The object-array class and its registration.
inline constexpr uint32_t kObjectArrayClass = 0x003B6F50;
inline constexpr uint32_t kObjectArrayRegistration = 0x00094010;

// The shared default name and the address of its text.
inline constexpr uint32_t kDefaultNameString = 0x003B72CC;
inline constexpr uint32_t kDefaultNameText = 0x003949A4;
inline constexpr uint32_t kDefaultNameField = 44;

}  // namespace reg
