// Scheduled entries: small framework objects that an owner keeps in the list
// at its +8; each waits for its delay, fires once and then takes an
// after-fire step every update until it answers 0 and leaves the list.
//
// Every routine takes this in ECX and removes its stack arguments. The
// update argument u reaches the step's elapsed time at ((u+16)+16)+40 and
// the CallContext at (u+16)+20.
#pragma once

#include <cstdint>

void fw_sched_entry_update();         // ECX = entry; (u), pops 4 -> AL keep
void fw_schedule_update();            // ECX = owner; (u), pops 4
void fw_schedule_flush_all();         // ECX = owner; (u), pops 4
void fw_schedule_flush_class();       // ECX = owner; (u, class), pops 8
void fw_schedule_add_named_entry();   // ECX = owner; (name, delay), pops 8
void fw_schedule_add_call_entry();    // ECX = owner; (name1, name2, w3, w4..w9, b10, b11), pops 44
void fw_schedule_add_record_entry();  // ECX = owner; (record), pops 4
void fw_entry_fire_until_end();       // ECX = entry; (u), pops 4 -> AL
void fw_call_entry_invoke();          // ECX = CallScheduledEntry; (u), pops 4 -> EAX
void fw_named_entry_resolve();        // ECX = NamedScheduledEntry; (u), pops 4 -> AL 1 resolved
void fw_named_entry_release();        // ECX = NamedScheduledEntry; (u), pops 4 -> EAX

namespace fw::sched {

// Entry fields.
inline constexpr uint32_t kFired = 8, kElapsed = 12, kDelay = 16;
inline constexpr uint32_t kNamedName = 20, kNamedHandleLo = 24, kNamedHandleHi = 28;
inline constexpr uint32_t kRecordValue = 20, kRecordKind = 24, kRecordEnd = 28, kRecordWords = 32;
inline constexpr uint32_t kCallIndex = 20, kCallName1 = 24, kCallName2 = 28, kCallWords = 32;
inline constexpr uint32_t kCallDeliver = 56, kCallByte = 57;
// Virtual slots: class, fire, after-fire step, flush.
inline constexpr uint32_t kSlotClass = 20, kSlotFire = 21, kSlotAfterFire = 22, kSlotFlush = 23;

// The owner's entry list (RefArray layout).
inline constexpr uint32_t kOwnerList = 8;

// New-instance thunks: cdecl (heap) -> EAX new entry, count 1.
inline constexpr uint32_t kNewNamedEntry = 0x001A4150;
inline constexpr uint32_t kNewRecordEntry = 0x001A41A0;
inline constexpr uint32_t kNewCallEntry = 0x001A4210;
// The class slot of CallScheduledEntry.
inline constexpr uint32_t kCallEntryClassSlot = 0x003BC3E4;

// Record kinds: quotient byte table and its four jump targets.
inline constexpr uint32_t kKindByteTable = 0x001B90D4;
inline constexpr uint32_t kKindJumpTable = 0x001B90C4;
// The end time of a record whose duration equals kNoDuration.
inline constexpr uint32_t kEndlessTime = 0x00368DEC;
inline constexpr uint32_t kNoDuration = 0x0030AD10;

// Method names and call keys.
inline constexpr uint32_t kCallMethodName = 0x00368DD8;
inline constexpr uint32_t kCallKey = 0x0035D8C8;
inline constexpr uint32_t kNamedMethodName = 0x00368DE4;
inline constexpr uint32_t kResolveKey = 0x0035A40C;
inline constexpr uint32_t kReleaseText = 0x0035E63C;
inline constexpr uint32_t kReleaseKey = 0x0035D108;

// The kind of a record value: which of the four jump targets the quotient
// by 10000 selects (0 above 8 as unsigned).
uint32_t record_kind(int32_t value);

}  // namespace fw::sched
