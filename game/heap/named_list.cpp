// Named entry lookup in an object's entry list, exact and without prefixes.
#include "game/heap/named_list.h"

#include <cstring>

#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

bool has_prefix(uint32_t name, uint32_t prefix, uint32_t length) {
    return std::strncmp(gstr(name), gstr(prefix), length) == 0;
}

// The name past the long prefix, then past the short one unless the short
// prefix is all that is left.
uint32_t stripped(uint32_t name) {
    if (has_prefix(name, kLongNamePrefix, kLongNamePrefixLength)) name += kLongNamePrefixLength;
    if (has_prefix(name, kShortNamePrefix, kShortNamePrefixLength) &&
        gstrlen(name) != kShortNamePrefixLength) {
        name += kShortNamePrefixLength;
    }
    return name;
}

bool same(uint32_t a, uint32_t b) { return std::strcmp(gstr(a), gstr(b)) == 0; }

// The first non-empty entry of the owner's list for which `match` holds; 0
// for an owner without a list.
template <class Match>
uint32_t first_entry(uint32_t owner, Match match) {
    const uint32_t list = ld32(owner + kNamedListOwnerList);
    if (list == 0) return 0;
    const int32_t count = lds32(list + core::kArrayCount);
    const uint32_t entries = ld32(list + core::kArrayData);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t entry = ld32(entries + 4 * static_cast<uint32_t>(i));
        if (entry != 0 && match(entry)) return entry;
    }
    return 0;
}

}  // namespace

// A 0 name of an entry reads as the empty text.
MIREL_FN(heap_named_list_find, 0x00066D50) {
    const uint32_t name = arg(1);
    g_cpu.eax = first_entry(g_cpu.ecx, [name](uint32_t entry) {
        const uint32_t own = ld32(entry + kNamedEntryName);
        return same(own != 0 ? own : core::kEmptyText, name);
    });
    ret(4);
}

// Entries without a name, or with an empty one, never match; neither does
// an empty argument.
MIREL_FN(heap_named_list_find_stripped, 0x00066DD0) {
    const uint32_t name = arg(1);
    uint32_t found = 0;
    if (name != 0 && ld8(name) != 0) {
        const uint32_t key = stripped(name);
        found = first_entry(g_cpu.ecx, [key](uint32_t entry) {
            const uint32_t own = ld32(entry + kStrippedEntryName);
            return own != 0 && ld8(own) != 0 && same(stripped(own), key);
        });
    }
    g_cpu.eax = found;
    ret(4);
}
