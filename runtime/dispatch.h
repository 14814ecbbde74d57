// The table of translated functions and the resolution of indirect guest
// calls.
//
// Every guest function exists as a host function without arguments or result
// that runs on the calling thread's `g_cpu` and guest memory, keyed by its
// guest entry address. The table `g_mirel_table` is generated at build time
// from the MIREL_FN declarations of the translated sources (see
// tools/gen_table.py); it is sorted by address and has no duplicates.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

using mirel_fn = void (*)();

struct MirelEntry {
    uint32_t addr;
    mirel_fn fn;
    const char* name;
};

// Generated table (one object file per program or test).
extern const MirelEntry g_mirel_table[];
extern const uint32_t g_mirel_table_count;

// Guest code range from the XBE's executable sections; hi 0 = unknown.
extern uint32_t g_xbox_code_lo;
extern uint32_t g_xbox_code_hi;

// Ring of the last 16 indirect-call targets and the count of all of them,
// written by every guest thread at once: each call takes its number from the
// count (one atomic add) and writes slot number & 15; the index is where the
// next call writes. Readers mask the index, so it never passes the ring.
extern std::atomic<uint32_t> g_icall_trace[16];
extern std::atomic<uint32_t> g_icall_trace_idx;
extern std::atomic<uint64_t> g_icall_count;

// Builds the flat array over the table's address range. 1 when it exists.
int mirel_dispatch_init();
// Host function of the translated function that begins at `addr`, or null.
mirel_fn mirel_lookup(uint32_t addr);
// The binary search over the table alone (what mirel_lookup falls back to).
mirel_fn mirel_lookup_search(uint32_t addr);
// First lookup step: hand-written overrides. The program registers none;
// tests place their own functions at spare guest addresses here.
mirel_fn mirel_lookup_manual(uint32_t addr);
// Registers an override (at most 1024; one more aborts). Not thread-safe
// against lookups: call before guest code runs.
void mirel_manual_register(uint32_t addr, mirel_fn fn);
void mirel_manual_clear();
// Name of the translated function that begins at `addr`, or null.
const char* mirel_name_of(uint32_t addr);

uint32_t mirel_get_count();
uint64_t mirel_dispatch_flat_bytes();
uint32_t mirel_call_all();

// Resolution in the order of the indirect-call protocol: manual overrides,
// the table, the kernel's synthetic addresses.
mirel_fn mirel_resolve(uint32_t addr);

// Reports of translated call sites.
void mirel_icall_fail_log(uint32_t target);
void mirel_icall_not_code_log(uint32_t target);
void mirel_unimpl(const char* instruction, uint32_t guest_addr);

// Registration: the kernel's lookup of its synthetic import addresses,
// the last step of mirel_resolve (none until the kernel starts).
void mirel_set_kernel_lookup(mirel_fn (*lookup)(uint32_t addr));
// Registration: a guest word (a middleware lock) whose value the first
// report of a not-code target shows, with its label; 0 shows none.
void mirel_icall_report_set_lock(uint32_t guest_address, const char* label);

// Calls a guest routine from runtime code: pushes `args` right to left and a
// return-address word, resolves and calls it. The caller's registers are
// back afterwards, but for the routine's result in g_cpu.eax. Returns false
// (and calls nothing) when the address does not resolve.
bool mirel_call_guest(uint32_t addr, std::initializer_list<uint32_t> args,
                      uint32_t return_address = 0);

// Body of an untranslated call target: reports once (with MIREL_STUB_LOG)
// through `reported` and pops `pop_bytes` of arguments.
void mirel_stub_reached(uint32_t stub_va, std::atomic<bool>& reported, uint32_t pop_bytes);
