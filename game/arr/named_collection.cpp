// Entry access, key updates, the ordered search and binding of named
// collections, reference resolution and the link entries.
#include "game/arr/named_collection.h"

#include "game/core/core.h"
#include "game/heap/status.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace arr;

namespace {

// Reference fields and slot.
constexpr uint32_t kRefName = 32, kRefIndex = 36, kRefTake = 21;
// Link fields: index link (+28 collection, +32 entry) and name link (+28
// argument, +32 collection, +36 name); the owner's +24 holds the collections.
constexpr uint32_t kIndexLinkSource = 28, kIndexLinkEntry = 32;
constexpr uint32_t kNameLinkArgument = 28, kNameLinkSource = 32, kNameLinkName = 36;
constexpr uint32_t kOwnerSources = 24, kSourceNamed = 28;

// Element i of the collection at owner +24: the source of a link.
uint32_t link_source(uint32_t owner, uint32_t i) {
    return obj::element(ld32(owner + kOwnerSources), static_cast<int32_t>(i));
}

uint32_t find_by_name(uint32_t array, uint32_t name) {
    return thiscall(&core_array_find_by_name, array, ld32(kNameMemberPtr), name);
}

}  // namespace

uint32_t arr::named_entry_at(uint32_t collection, int32_t i) {
    const uint32_t e = obj::element(collection, i);
    const uint32_t keys = ld32(collection + kNamedKeyIndex);
    if (keys != 0 && e != 0) {
        vcall(e, kEntrySetKey, obj::element(keys, i));
        st32(e + kEntryIndex, static_cast<uint32_t>(i));
    }
    return e;
}

void arr::named_set_key(uint32_t collection, int32_t i, uint32_t key) {
    const uint32_t e = obj::element(collection, i);
    const uint32_t keys = ld32(collection + kNamedKeyIndex);
    if (e != 0) vcall(e, kEntrySetKey, key);
    if (keys == 0 || ld32(collection + kNamedKeyGate) == 0) return;
    if (e != 0) vcall(e, kEntryIndexKey, key);
    if (i >= 0 && i < obj::count_of(keys)) obj::set_element(keys, i, key);
}

MIREL_FN(arr_named_set_key, 0x00070AE0) {
    named_set_key(g_cpu.ecx, static_cast<int32_t>(arg(1)), arg(2));
    ret(8);
}

MIREL_FN(arr_named_entry_at, 0x00070B50) {
    g_cpu.eax = named_entry_at(g_cpu.ecx, static_cast<int32_t>(arg(1)));
    ret(4);
}

// Bisection over the entries' unsigned field at member +8: the index of an
// entry holding the key, or where one would be inserted; -1 without a
// member. Every probed entry is handed out (key refreshed, index written).
MIREL_FN(arr_named_find_position, 0x00070B90) {
    const uint32_t c = g_cpu.ecx, member = arg(1), key = arg(2);
    const int32_t count = obj::count_of(c);
    int32_t result;
    if (member == 0) {
        result = -1;
    } else if (count <= 0) {
        result = 0;
    } else {
        const uint32_t offset = ld32(member + core::kFieldOffset);
        auto field = [&](int32_t i) { return ld32(named_entry_at(c, i) + offset); };
        int32_t lo = 0, hi = count - 1;
        result = -1;
        while (lo < hi && result < 0) {
            const int32_t mid = (lo + hi) >> 1;
            const uint32_t v = field(mid);
            if (v < key) {
                lo = mid + 1;
            } else if (v > key) {
                hi = mid - 1;
            } else {
                result = mid;
            }
        }
        if (result < 0) result = field(lo) < key ? lo + 1 : lo;
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(8);
}

MIREL_FN(arr_named_bind_entries, 0x00070C40) {
    const uint32_t c = g_cpu.ecx;
    if (ld8(c + kNamedBound) != 1) {
        const int32_t count = obj::count_of(c);
        const uint32_t wanted = ld32(kBindingEntryClassPtr);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t e = named_entry_at(c, i);
            if (e == 0 || !obj::class_derives(vcall(e, core::kObjectGetClass), wanted)) continue;
            const uint32_t target = ld32(e + kEntryTarget);
            if (target == 0 || ld32(target + kTargetReady) == 0) continue;
            vcall(ld32(e + kEntryValue), kValueBind, target);
        }
        st8(c + kNamedBound, 1);
    }
    ret();
}

// A name wins over the index; a name no entry carries, or an index outside
// the entries, answers 0.
MIREL_FN(arr_named_resolve_reference, 0x00070CE0) {
    const uint32_t c = g_cpu.ecx, ref = arg(1);
    const uint32_t name = ld32(ref + kRefName);
    uint32_t e = 0;
    if (name != 0) {
        e = find_by_name(c, name);
    } else {
        const int32_t i = lds32(ref + kRefIndex);
        if (i >= 0 && i < obj::count_of(c)) e = named_entry_at(c, i);
    }
    if (e == 0) {
        g_cpu.eax = 0;
    } else {
        vcall(ref, kRefTake, ld32(e + kEntryValue));
    }
    ret(4);
}

MIREL_FN(arr_link_pull_by_index, 0x00071E60) {
    const uint32_t link = g_cpu.ecx, owner = arg(1);
    const uint32_t source = link_source(owner, ld32(link + kIndexLinkSource));
    const int32_t i = lds32(link + kIndexLinkEntry);
    const uint32_t keys = ld32(source + kNamedKeyIndex);
    const uint32_t v = keys != 0 ? obj::element(keys, i) : ld32(obj::element(source, i) + kEntryValue);
    vcall(link, kEntrySetKey, v);
    named_set_key(owner, lds32(link + kEntryIndex), ld32(link + kEntryValue));
    ret(4);
}

MIREL_FN(arr_link_pull_by_name, 0x00071EB0) {
    const uint32_t link = g_cpu.ecx, owner = arg(1);
    const uint32_t source = link_source(owner, ld32(link + kNameLinkSource));
    const uint32_t f = find_by_name(ld32(source + kSourceNamed), ld32(link + kNameLinkName));
    const uint32_t v = f == 0 ? 0 : vcall(f, kEntryIndexKey, ld32(link + kNameLinkArgument));
    named_set_key(owner, lds32(link + kEntryIndex), v);
    ret(4);
}

MIREL_FN(arr_named_prepare, 0x000725C0) {
    const uint32_t out = arg(1);
    if (ld8(g_cpu.ecx + kNamedBound) == 0) thiscall(&arr_named_bind_entries, g_cpu.ecx);
    heap::write_status(out, true);
    g_cpu.eax = out;
    ret(4);
}
