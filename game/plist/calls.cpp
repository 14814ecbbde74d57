// Call components: binding, selection and invocation of named methods.
#include "game/plist/calls.h"

#include "game/app/app.h"
#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/field_ops.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/plist/value_store.h"

using namespace mirel;

namespace plist {

namespace {

// Both null, or both texts equal byte for byte.
bool same_text(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return a == b;
    return a == b || core::guest_text_equal(a, b);
}

// Sizes the list at `field` to n and fills it with new records, releasing
// what was there; the list takes the creators' references.
void fill(uint32_t component, uint32_t field, int32_t n, uint32_t creator) {
    const uint32_t list = ld32(component + field);
    if (list == 0) return;
    if (lds32(list + core::kArrayCapacity) < n && !arr::set_capacity(list, n, 4)) return;
    obj::set_count(list, n);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t old = obj::element(list, i);
        obj::set_element(list, i, create(component, creator));
        obj::drop_ref(old);
    }
}

// Empties a list of references and cuts its storage back to four elements.
void release_list(uint32_t list) {
    if (list == 0) return;
    release_objects(list);
    arr::set_capacity(list, kKeptCapacity, 4);
}

void empty_and_shrink(uint32_t list) {
    st32(list + core::kArrayCount, 0);
    if (lds32(list + core::kArrayCapacity) > kKeptCapacity) arr::set_capacity(list, kKeptCapacity, 4);
}

uint32_t entry_named(uint32_t component, uint32_t name) {
    return thiscall(&core_array_find_by_name, ld32(component + kMethods), ld32(kMethodNameMemberPtr), name);
}

// Takes the bindings of the selection's method that its qualifier accepts.
void resolve(uint32_t component, uint32_t sel) {
    const uint32_t entry = entry_named(component, ld32(sel + kName));
    if (entry == 0) return;
    const uint32_t qualifiers = ld32(entry + kEntryQualifiers), indices = ld32(entry + kEntryIndices);
    const uint32_t targets = ld32(entry + kEntryTargets), wanted = ld32(sel + kSelQualifier);
    const int32_t n = obj::count_of(targets);
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t q = j < obj::count_of(qualifiers) ? obj::element(qualifiers, j) : 0;
        if (wanted != 0 && q != 0 && !core::guest_text_equal(wanted, q)) continue;
        const uint32_t bound = j < obj::count_of(indices) ? obj::element(indices, j) : uint32_t(kAnyIndex);
        obj::append_word(ld32(sel + kSelIndices), bound);
        obj::push_ref(ld32(sel + kSelTargets), obj::element(targets, j));
    }
}

// Pushes one element onto a stack of the current store.
void push_word(uint32_t component, uint32_t field, uint32_t value) {
    if (const uint32_t at = stack_append(store_of(component), field, 4)) st32(at, value);
}
void push_byte(uint32_t component, uint8_t value) {
    if (const uint32_t at = stack_append(store_of(component), kBools, 1)) st8(at, value);
}

bool index_accepts(int32_t selected, int32_t bound) {
    return selected == kAnyIndex || bound == kAnyIndex || selected == bound;
}

}  // namespace

void move_element(uint32_t list, int32_t from, int32_t to) {
    const uint32_t moved = obj::element(list, from);
    for (int32_t k = from; k > to; --k) obj::set_element(list, k, obj::element(list, k - 1));
    for (int32_t k = from; k < to; ++k) obj::set_element(list, k, obj::element(list, k + 1));
    obj::set_element(list, to, moved);
}

uint32_t create(uint32_t component, uint32_t creator) {
    const uint32_t made = iccall(creator, heap_for(component));
    if (made == 0) heap::refuse("call component %08X: creator %08X made nothing", component, creator);
    return made;
}

void select_or_init(uint32_t component) {
    if (ld8(component + kInitialised) != 0) {
        store_clear(store_of(component));
    } else {
        context_init(component);
    }
}

void context_init(uint32_t component) {
    const uint32_t store = create(component, kNewValueStore);
    const uint32_t old = store_of(component);
    st32(component + kStore, store);
    obj::drop_ref(old);
    fill(component, kSelections, kSelectionCount, kNewCallSelection);
    fill(component, kDeferred, kDeferredCount, kNewDeferredCall);
    fill(component, kSpares, kSpareCount, kNewValueStore);
    st32(component + kDepth, 0);
    st8(component + kInitialised, 1);
}

void context_shutdown(uint32_t component) {
    const uint32_t store = store_of(component);
    st32(component + kStore, 0);
    obj::drop_ref(store);
    for (const uint32_t field : {kMethods, kSelections, kDeferred, kSpares}) release_list(ld32(component + field));
    st32(component + kDepth, 0);
    st32(component + kPauseLow, 0);
    st32(component + kPauseHigh, 0);
    st8(component + kInitialised, 0);
}

void bind_entry(uint32_t component, uint32_t target, uint32_t name, uint32_t qualifier, int32_t index) {
    uint32_t entry = entry_named(component, name);
    if (entry == 0) {
        entry = create(component, kNewMethodEntry);
        if (entry == 0) return;
        obj::string_slot_replace(entry + kName, obj::intern(name));
        obj::push_ref(ld32(component + kMethods), entry);
        obj::drop_ref(entry);  // the list holds the entry
    }
    obj::push_ref(ld32(entry + kEntryTargets), target);
    thiscall(&app_strarray_append, ld32(entry + kEntryQualifiers), obj::intern(qualifier));
    obj::append_word(ld32(entry + kEntryIndices), static_cast<uint32_t>(index));
}

void find_method(uint32_t component, uint32_t name, uint32_t qualifier, int32_t index) {
    select_or_init(component);
    const uint32_t sels = ld32(component + kSelections);
    const int32_t n = obj::count_of(sels);
    int32_t hit = -1;
    for (int32_t i = 0; i < n && hit < 0; ++i) {
        const uint32_t s = obj::element(sels, i);
        if (s != 0 && ld32(s + kName) != 0 && same_text(ld32(s + kName), name) &&
            same_text(ld32(s + kSelQualifier), qualifier)) {
            hit = i;
        }
    }
    if (hit >= 0) {
        st32(obj::element(sels, hit) + kSelIndex, static_cast<uint32_t>(index));
    } else {
        hit = n - 1;
        const uint32_t s = hit < 0 ? 0 : obj::element(sels, hit);
        if (s == 0) {
            heap::refuse("call component %08X: no selection to recycle", component);
            return;
        }
        obj::string_slot_replace(s + kName, obj::intern(name));
        obj::string_slot_replace(s + kSelQualifier, obj::intern(qualifier));
        st32(s + kSelIndex, static_cast<uint32_t>(index));
        empty_and_shrink(ld32(s + kSelIndices));
        release_objects(ld32(s + kSelTargets));
        empty_and_shrink(ld32(s + kSelTargets));
    }
    if (hit > 0) move_element(sels, hit, 0);
    const uint32_t sel = obj::element(sels, 0);
    if (obj::count_of(ld32(sel + kSelTargets)) == 0) resolve(component, sel);
}

// The selection and each target keep a reference across the receivers'
// calls; a nested call that recycles the selection ends the loop.
void invoke(uint32_t component, uint32_t tag) {
    const uint32_t sels = ld32(component + kSelections);
    const uint32_t sel = obj::count_of(sels) > 0 ? obj::element(sels, 0) : 0;
    if (sel == 0) {
        heap::refuse("call component %08X: an invocation without a selection", component);
        return;
    }
    obj::string_slot_replace(sel + kSelTag, obj::intern(tag));
    const uint32_t targets = ld32(sel + kSelTargets), indices = ld32(sel + kSelIndices);
    const int32_t n = obj::count_of(targets);
    if (tag != 0 && core::guest_text_equal(tag, kCountQueryTag)) {
        int32_t m = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (index_accepts(lds32(sel + kSelIndex), static_cast<int32_t>(obj::element(indices, k)))) ++m;
        }
        push_byte(component, m > 0 ? 1 : 0);
        push_word(component, kInts, static_cast<uint32_t>(m));
        return;
    }
    if (tag != 0 && core::guest_text_equal(tag, kFreeTargetTag)) {
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t t = obj::element(targets, k);
            if (ld8(t + kTargetMarker) != 0) continue;
            obj::add_ref(t);
            obj::push_ref(ld32(store_of(component) + kObjects), t);
            obj::drop_ref(t);
            break;
        }
        return;
    }
    obj::add_ref(sel);
    const uint32_t name = ld32(sel + kName);
    for (int32_t k = 0; k < n; ++k) {
        if (ld32(sel + kName) != name || obj::count_of(targets) <= k) {
            heap::refuse("call component %08X: selection %08X was recycled during its invocation", component,
                         sel);
            break;
        }
        const uint32_t t = obj::element(targets, k);
        const int32_t selected = lds32(sel + kSelIndex);
        const bool marked = ld8(t + kTargetMarker) != 0;
        if (selected == kFirstUnmarked) {
            if (marked) continue;
        } else {
            if (ld8(store_of(component) + kStoreFlag) == 1 && !marked) continue;
            if (!index_accepts(selected, static_cast<int32_t>(obj::element(indices, k)))) continue;
        }
        obj::add_ref(t);
        const uint32_t receiver = ld32(t + kTargetReceiver);
        if ((vcall(receiver, kReceiverHandle, t, sel) & 0xFF) == 0) vcall(receiver, kReceiverDefault, t, tag);
        obj::drop_ref(t);
        if (selected == kFirstUnmarked) break;
    }
    obj::drop_ref(sel);
}

}  // namespace plist

using namespace plist;

MIREL_FN(plist_context_init, 0x001C4530) {
    context_init(g_cpu.ecx);
    ret();
}

MIREL_FN(plist_context_shutdown, 0x001C4830) {
    context_shutdown(g_cpu.ecx);
    ret();
}

MIREL_FN(plist_context_shutdown_entry, 0x001C4970) {
    context_shutdown(g_cpu.ecx);
    ret();
}

MIREL_FN(plist_context_ensure_init, 0x001C4950) {
    if (ld8(g_cpu.ecx + kInitialised) == 0) context_init(g_cpu.ecx);
    g_cpu.set_al(0);
    ret(4);
}

MIREL_FN(plist_bind_entry, 0x001C4980) {
    bind_entry(g_cpu.ecx, arg(1), arg(2), arg(3), static_cast<int32_t>(arg(4)));
    ret(16);
}

// The qualifier is the name of the target's owner, or the default string.
MIREL_FN(plist_bind_entry_by_name, 0x001C4AA0) {
    const uint32_t target = arg(1);
    uint32_t qualifier = ld32(ld32(target + kTargetOwner) + kName);
    if (qualifier == 0) qualifier = kDefaultQualifier;
    bind_entry(g_cpu.ecx, target, arg(2), qualifier, lds32(target + kTargetIndex));
    ret(8);
}

MIREL_FN(plist_find_method, 0x001C52B0) { select_entry<&find_method>(); }

MIREL_FN(plist_find_method_by_name, 0x001C56F0) { select_by_name_entry<&find_method>(); }

MIREL_FN(plist_find_method_by_index, 0x001C56D0) {
    find_method(g_cpu.ecx, arg(1), 0, static_cast<int32_t>(arg(2)));
    ret(8);
}

MIREL_FN(plist_invoke, 0x001C4AD0) {
    invoke(g_cpu.ecx, arg(1));
    ret(4);
}

MIREL_FN(plist_call_method, 0x001C5710) {
    const uint32_t c = g_cpu.ecx, tag = arg(4);
    find_method(c, arg(1), arg(2), static_cast<int32_t>(arg(3)));
    invoke(c, tag);
    ret(16);
}

MIREL_FN(plist_call_method_by_name, 0x001C5770) {
    const uint32_t c = g_cpu.ecx, tag = arg(2);
    find_method(c, arg(1), 0, kAnyIndex);
    invoke(c, tag);
    ret(8);
}

MIREL_FN(plist_call_method_alt, 0x001C5740) {
    const uint32_t c = g_cpu.ecx, tag = arg(3);
    find_method(c, arg(1), 0, static_cast<int32_t>(arg(2)));
    invoke(c, tag);
    ret(12);
}
