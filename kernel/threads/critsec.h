// Guest critical sections: the host side of RtlInitializeCriticalSection,
// RtlEnterCriticalSection, RtlLeaveCriticalSection and the try-enter.
//
// MIREL_CS_MODE picks how a guest critical section (28 bytes of guest memory)
// is locked: unset → a recursive host lock per section, found in a shadow
// table keyed by the section's address; "single" → one recursive host lock
// shared by every section; "guest" → the section's own fields, updated with
// atomic operations, with a host semaphore per contended section. When the
// shadow table is full, the later sections share one extra lock, so they
// still exclude each other.
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

constexpr uint32_t kCsTableEntries = 4096;
constexpr uint32_t kCsHeader = 0x00040001u;

// The functions take the section's host address (guest address + guest memory
// offset).
void xbox_RtlInitializeCriticalSection(void* section);
void xbox_RtlEnterCriticalSection(void* section);
int xbox_RtlTryEnterCriticalSectionHost(void* section);
void xbox_RtlLeaveCriticalSection(void* section);
// Host lock used for a section (null for a null address).
CRITICAL_SECTION* xbox_cs_shadow(void* section);

// Run-time-library lock table (diagnostics): guest array of 8-byte entries
// whose first word is a section's guest address.
void xbox_SetCrtLockTable(uint32_t table, uint32_t count);
int xbox_crt_lock_index(uint32_t guest_address);
// Prints up to `count` guest return addresses found on the guest stack.
void xbox_guest_backtrace(int count);

// Counters (tests and diagnostics).
long xbox_cs_enters();
long xbox_cs_leaves();
// Forgets the mode and the tables (tests; no section may be held).
void xbox_cs_reset_for_tests();

// Bridges (4 argument bytes each).
void bridge_RtlInitializeCriticalSection();
void bridge_RtlEnterCriticalSection();
void bridge_RtlLeaveCriticalSection();
void bridge_RtlEnterCriticalSectionAndRegion();
void bridge_RtlLeaveCriticalSectionAndRegion();
void bridge_RtlTryEnterCriticalSection();
