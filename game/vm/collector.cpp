// The script machine's mark-and-sweep collector. Tables and closures are
// queued for marking through their own link fields (a two-word list record
// in guest memory); strings, userdata and prototypes carry mark words.
// Userdata with a collection method are queued per tag and handed to the
// method before they are freed.
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

// The marking lists: +0 tables whose entries are still to be marked, +4
// closures whose upvalues are still to be marked.
inline constexpr uint32_t kListsTables = 0;
inline constexpr uint32_t kListsClosures = 4;
inline constexpr uint32_t kListsSize = 8;

static void mark_string(uint32_t s) {
    // Loaded chunks may leave names null.
    if (s != 0 && lds32(s + kStringMark) == kMarkNone) st32(s + kStringMark, kMarkLive);
}

static void mark_closure(uint32_t c, uint32_t lists) {
    if (ld32(c + kClosureGcLink) != c) return;
    if (lds16(c + kClosureIsNative) == 0) gc_mark_proto(ld32(c + kClosureFunction));
    st32(c + kClosureGcLink, ld32(lists + kListsClosures));
    st32(lists + kListsClosures, c);
}

static void mark_value(uint32_t v, uint32_t lists) {
    uint32_t p = value_ptr(v);
    switch (value_tag(v)) {
    case kTagUserdata:
    case kTagString: mark_string(p); break;
    case kTagTable:
        if (ld32(p + kTableGcLink) == p) {
            st32(p + kTableGcLink, ld32(lists + kListsTables));
            st32(lists + kListsTables, p);
        }
        break;
    case kTagFunction: mark_closure(p, lists); break;
    case kTagCallMark: mark_closure(ld32(p + kCallInfoClosure), lists); break;
    default: break;
    }
}

void gc_mark_proto(uint32_t p) {
    if (lds16(p + kProtoMark) != 0) return;
    st16(p + kProtoMark, 1);
    mark_string(ld32(p + kProtoSource));
    uint32_t strings = ld32(p + kProtoStrings);
    for (int32_t i = 0; i < lds32(p + kProtoStringCount); ++i)
        mark_string(ld32(strings + 4 * static_cast<uint32_t>(i)));
    uint32_t protos = ld32(p + kProtoProtos);
    for (int32_t i = 0; i < lds32(p + kProtoProtoCount); ++i)
        gc_mark_proto(ld32(protos + 4 * static_cast<uint32_t>(i)));
    uint32_t locals = ld32(p + kProtoLocals);
    for (int32_t i = 0; i < lds32(p + kProtoLocalCount); ++i)
        mark_string(ld32(locals + kLocalVarSize * static_cast<uint32_t>(i) + kLocalVarName));
}

static void mark_tag_methods(uint32_t L, uint32_t lists) {
    int32_t max_tag = lds32(L + kStateMaxTag);
    for (int32_t e = 0; e < kEventCount; ++e) {
        for (int32_t t = 0; t <= max_tag; ++t) {
            uint32_t c = ld32(tag_method_addr(L, t, e));
            if (c != 0) mark_closure(c, lists);
        }
    }
}

static void mark_locked_refs(uint32_t L, uint32_t lists) {
    uint32_t refs = ld32(L + kStateRefs);
    for (int32_t i = 0; i < lds32(L + kStateRefCount); ++i) {
        uint32_t ref = refs + kRefSize * static_cast<uint32_t>(i);
        if (lds32(ref + kRefState) == kRefLocked) mark_value(ref + kRefValue, lists);
    }
}

static void mark_all(uint32_t L) {
    uint32_t lists = stack_alloc(kListsSize);
    uint32_t globals = ld32(L + kStateGlobals);
    st32(lists + kListsTables, globals);
    st32(lists + kListsClosures, 0);
    if (globals != 0) {
        st32(globals + kTableGcLink, 0);
    }
    mark_tag_methods(L, lists);
    for (uint32_t slot = ld32(L + kStateStackBase); slot < ld32(L + kStateTop); slot += kValueSize)
        mark_value(slot, lists);
    mark_locked_refs(L, lists);
    for (;;) {
        if (uint32_t c = ld32(lists + kListsClosures); c != 0) {
            st32(lists + kListsClosures, ld32(c + kClosureGcLink));
            for (int32_t i = 0; i < lds16(c + kClosureUpvalueCount); ++i)
                mark_value(c + kClosureUpvalues + kValueSize * static_cast<uint32_t>(i), lists);
        } else if (uint32_t t = ld32(lists + kListsTables); t != 0) {
            st32(lists + kListsTables, ld32(t + kTableGcLink));
            uint32_t nodes = ld32(t + kTableNodes);
            for (int32_t i = 0; i < lds32(t + kTableNodeCount); ++i) {
                uint32_t node = nodes + kNodeSize * static_cast<uint32_t>(i);
                if (value_tag(node + kNodeKey) == kTagNil) continue;
                if (value_tag(node + kNodeValue) == kTagNil) table_retire_key(t, node + kNodeKey);
                mark_value(node + kNodeKey, lists);
                mark_value(node + kNodeValue, lists);
            }
        } else {
            break;
        }
    }
    g_cpu.esp += kListsSize;
}

static bool object_marked(uint32_t v) {
    uint32_t p = value_ptr(v);
    switch (value_tag(v)) {
    case kTagUserdata:
    case kTagString: return lds32(p + kStringMark) != kMarkNone;
    case kTagTable: return ld32(p + kTableGcLink) != p;
    case kTagFunction: return ld32(p + kClosureGcLink) != p;
    default: return true;
    }
}

static void clear_dead_refs(uint32_t L) {
    uint32_t refs = ld32(L + kStateRefs);
    for (int32_t i = 0; i < lds32(L + kStateRefCount); ++i) {
        uint32_t ref = refs + kRefSize * static_cast<uint32_t>(i);
        if (lds32(ref + kRefState) == kRefHeld && !object_marked(ref + kRefValue))
            st32(ref + kRefState, static_cast<uint32_t>(kRefCollected));
    }
}

// Halves a string table that is used by fewer than a quarter of its buckets
// (never below 8).
static void shrink_stringtable(uint32_t L, uint32_t table) {
    int32_t size = lds32(table + kStringTableSize);
    if (lds32(table + kStringTableCount) < size / 4 && size >= 11)
        stringtable_resize(L, table, size / 2);
}

// Walks every chain of a string table; `dies` says whether a record goes
// (and resets the mark of a survivor); `drop` takes the unlinked record.
template <class Dies, class Drop>
static void sweep_chains(uint32_t L, uint32_t table, Dies dies, Drop drop) {
    uint32_t buckets = ld32(table + kStringTableBuckets);
    for (int32_t b = 0; b < lds32(table + kStringTableSize); ++b) {
        uint32_t link = buckets + 4 * static_cast<uint32_t>(b);
        while (uint32_t r = ld32(link)) {
            if (!dies(r)) {
                link = r + kStringChainNext;
                continue;
            }
            st32(link, ld32(r + kStringChainNext));
            st32(table + kStringTableCount, ld32(table + kStringTableCount) - 1);
            state_count_bytes(L, -(static_cast<int64_t>(string_length(r)) + kStringOverhead));
            drop(r);
        }
    }
    shrink_stringtable(L, table);
}

static void sweep_userdata(uint32_t L, uint32_t all) {
    sweep_chains(
        L, L + kStateUserdata,
        [all](uint32_t r) {
            if (lds32(r + kStringMark) == kMarkNone || all != 0) return true;
            st32(r + kStringMark, kMarkNone);
            return false;
        },
        [L](uint32_t r) {
            uint32_t methods = ld32(L + kStateTmTable) + kTagMethodsSize * ld32(r + kUserTag);
            st32(r + kStringChainNext, ld32(methods + kTagMethodsCollected));
            st32(methods + kTagMethodsCollected, r);
        });
}

static void sweep_strings(uint32_t L, uint32_t all) {
    sweep_chains(
        L, L + kStateStrings,
        [all](uint32_t r) {
            int32_t mark = lds32(r + kStringMark);
            if (mark == kMarkNone || all != 0) return true;
            if (mark == kMarkLive) st32(r + kStringMark, kMarkNone);
            return false;
        },
        [L](uint32_t r) { mem_realloc(L, r, 0); });
}

// Sweeps one object list linked through `next_field`: `survives` resets the
// mark of a live object and says so; the dead ones are unlinked and freed.
template <class Survives>
static void sweep_list(uint32_t L, uint32_t head, uint32_t next_field, Survives survives,
                       void (*release)(uint32_t, uint32_t)) {
    uint32_t link = head;
    while (uint32_t o = ld32(link)) {
        if (survives(o)) {
            link = o + next_field;
        } else {
            st32(link, ld32(o + next_field));
            release(L, o);
        }
    }
}

static bool reset_link(uint32_t o, uint32_t field) {
    if (ld32(o + field) == o) return false;
    st32(o + field, o);
    return true;
}

static void sweep_tables(uint32_t L) {
    sweep_list(L, L + kStateAllTables, kTableNext,
               [](uint32_t t) { return reset_link(t, kTableGcLink); }, table_free);
}

static void sweep_protos(uint32_t L) {
    sweep_list(L, L + kStateAllProtos, kProtoNext,
               [](uint32_t p) {
                   if (lds16(p + kProtoMark) == 0) return false;
                   st16(p + kProtoMark, 0);
                   return true;
               },
               proto_free);
}

static void sweep_closures(uint32_t L) {
    sweep_list(L, L + kStateAllClosures, kClosureNext,
               [](uint32_t c) { return reset_link(c, kClosureGcLink); }, closure_free);
}

// Calls the collection method of the value's tag with the value, protected;
// hooks are off meanwhile. Returns the call's status (0 also when there is
// no method).
static uint32_t call_gc_method(uint32_t L, uint32_t value) {
    int32_t tag = static_cast<int32_t>(iccall(kVmValueTag, value));
    uint32_t method = ld32(tag_method_addr(L, tag, kEventGc));
    if (method == 0) return 0;
    uint32_t hooks = ld32(L + kStateHooksEnabled);
    st32(L + kStateHooksEnabled, 0);
    iccall(kVmCheckstack, L, 2u);
    uint32_t top = ld32(L + kStateTop);
    set_object(top, kTagFunction, method);
    copy_value(top + kValueSize, value);
    st32(L + kStateTop, top + 2 * kValueSize);
    uint32_t status = iccall(kVmCall, L, 1u, 0u);
    st32(L + kStateHooksEnabled, hooks);
    return status;
}

// Hands every queued userdata record to its tag's collection method, higher
// tags first, and frees it. Every record is handled even when a method
// fails; returns the status of the first failure (0 when none failed).
static uint32_t call_userdata_tms(uint32_t L) {
    st32(L + kStateGcThreshold, 2 * state_bytes(L));
    uint32_t first_error = 0;
    uint32_t value = stack_alloc(kValueSize);
    for (int32_t tag = lds32(L + kStateMaxTag); tag >= 0; --tag) {
        for (;;) {
            uint32_t methods = ld32(L + kStateTmTable) + kTagMethodsSize * static_cast<uint32_t>(tag);
            uint32_t r = ld32(methods + kTagMethodsCollected);
            if (r == 0) break;
            st32(methods + kTagMethodsCollected, ld32(r + kStringChainNext));
            set_object(value, kTagUserdata, r);
            uint32_t status = call_gc_method(L, value);
            if (first_error == 0) first_error = status;
            mem_realloc(L, r, 0);
        }
    }
    g_cpu.esp += kValueSize;
    return first_error;
}

static void raise_if_failed(uint32_t L, uint32_t status) {
    if (status != 0) raise_status(L, status);
}

static void collect(uint32_t L) {
    mark_all(L);
    clear_dead_refs(L);
    sweep_userdata(L, 0);
    sweep_strings(L, 0);
    sweep_tables(L);
    sweep_protos(L);
    sweep_closures(L);
    // The methods run once the sweeps are done: objects they create or
    // reach are then never freed by this cycle.
    uint32_t status = call_userdata_tms(L);
    uint32_t size = ld32(L + kStateScratchSize);
    if (size > kScratchKeep) {
        uint32_t half = size / 2;
        st32(L + kStateScratchSize, half);
        state_count_bytes(L, static_cast<int64_t>(half) - size);
        st32(L + kStateScratch, mem_realloc(L, ld32(L + kStateScratch), half));
    }
    st32(L + kStateGcThreshold, 2 * state_bytes(L));
    uint32_t hook_status = call_gc_method(L, kNilConstant);
    raise_if_failed(L, status != 0 ? status : hook_status);
}

}  // namespace vm

MIREL_FN(vm_gc_check, 0x00246290) {
    uint32_t L = arg(1);
    if (vm::state_bytes(L) >= ld32(L + vm::kStateGcThreshold)) vm::collect(L);
    ret();
}

MIREL_FN(vm_gc_collect, 0x00246210) {
    vm::collect(arg(1));
    ret();
}

MIREL_FN(vm_gc_collect_all, 0x00246070) {
    uint32_t L = arg(1), all = arg(2);
    vm::sweep_userdata(L, all);
    uint32_t status = vm::call_userdata_tms(L);
    vm::sweep_strings(L, all);
    vm::sweep_tables(L);
    vm::sweep_protos(L);
    vm::sweep_closures(L);
    vm::raise_if_failed(L, status);
    ret();
}

MIREL_FN(vm_gc_mark_all, 0x002460F0) {
    vm::mark_all(g_cpu.eax);
    ret();
}

MIREL_FN(vm_gc_mark_tag_methods, 0x00245B40) {
    vm::mark_tag_methods(g_cpu.ebx, arg(1));
    ret();
}

MIREL_FN(vm_gc_mark_value, 0x00245BB0) {
    vm::mark_value(g_cpu.eax, g_cpu.edi);
    ret();
}

MIREL_FN(vm_gc_mark_proto, 0x00245AA0) {
    vm::gc_mark_proto(arg(1));
    ret();
}

MIREL_FN(vm_gc_mark_locked_refs, 0x002460B0) {
    vm::mark_locked_refs(g_cpu.esi, g_cpu.eax);
    ret();
}

MIREL_FN(vm_gc_clear_dead_refs, 0x00245C50) {
    vm::clear_dead_refs(arg(1));
    ret();
}

MIREL_FN(vm_gc_sweep_userdata, 0x00245E40) {
    vm::sweep_userdata(g_cpu.ecx, arg(1));
    ret();
}

MIREL_FN(vm_gc_call_userdata_tms, 0x00245F70) {
    uint32_t L = g_cpu.esi;
    vm::raise_if_failed(L, vm::call_userdata_tms(L));
    ret();
}

MIREL_FN(vm_gc_sweep_strings, 0x00245DA0) {
    vm::sweep_strings(g_cpu.esi, arg(1));
    ret();
}

MIREL_FN(vm_gc_sweep_tables, 0x00245D60) {
    vm::sweep_tables(g_cpu.edi);
    ret();
}

MIREL_FN(vm_gc_sweep_protos, 0x00245CE0) {
    vm::sweep_protos(g_cpu.edi);
    ret();
}

MIREL_FN(vm_gc_sweep_closures, 0x00245D20) {
    vm::sweep_closures(g_cpu.edi);
    ret();
}

MIREL_FN(vm_gc_call_tm, 0x00245EF0) {
    uint32_t L = g_cpu.esi;
    vm::raise_if_failed(L, vm::call_gc_method(L, g_cpu.edi));
    ret();
}
