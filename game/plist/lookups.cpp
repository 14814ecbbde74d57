// Cached name look-up, pad selection by code and the flag table.
#include "game/plist/lookups.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace plist;

// A hit costs a pointer and a text compare. Names that do not fit the cache
// (64 characters or more) are looked up every time and never cached.
MIREL_FN(plist_find_name_index_cached, 0x001C4050) {
    const uint32_t names = arg(1), name = arg(2);
    if (names != 0 && names == ld32(kCachedEnum) && name != 0 && core::guest_text_equal(name, kCachedName)) {
        g_cpu.eax = ld32(kCachedPosition);
        ret(8);
        return;
    }
    int32_t position = -1;
    if (names != 0) {
        g_cpu.esp -= 12;  // status record (two words) and the position
        const uint32_t status = g_cpu.esp, out = g_cpu.esp + 8;
        st32(status, ld32(core::kStatusFailedWord));
        st32(out, 0xFFFFFFFFu);
        ithiscall(kEnumLookupName, names, status, name, out);
        if (ld32(status) == ld32(core::kStatusOkWord)) {
            position = lds32(out);
            const size_t length = name == 0 ? kCachedNameSize : gstrlen(name);
            if (length < kCachedNameSize) {
                st32(kCachedEnum, names);
                gmemcpy(kCachedName, name, static_cast<uint32_t>(length + 1));
                st32(kCachedPosition, static_cast<uint32_t>(position));
            }
        }
        g_cpu.esp += 12;
    }
    g_cpu.eax = static_cast<uint32_t>(position);
    ret(8);
}

MIREL_FN(plist_slot_for_code, 0x001BEF60) {
    const uint32_t pad = g_cpu.ecx, code = arg(1);
    int32_t i = -1;
    for (int32_t k = 0; k < kPadCodes && i < 0; ++k) {
        if (ld32(kPadCodeTable + 4 * static_cast<uint32_t>(k)) == code) i = k;
    }
    const int32_t fixed = kFirstFixedCode - static_cast<int32_t>(code);
    if (i < 0 && fixed >= 0 && fixed < kPadCodes) i = fixed;
    int32_t element = kPadDefault;
    if (i >= 0) element = ld8(pad + kPadBank) != 0 ? kPadBankB + i : i;
    g_cpu.eax = obj::element(ld32(pad + kPadStates), element);
    ret(4);
}

// The base's hook that takes the word does nothing. New entries keep
// whatever the storage held.
MIREL_FN(plist_flags_init, 0x001C5FC0) {
    const uint32_t table = g_cpu.ecx;
    const uint32_t bytes = ld32(table + kFlagBytes);
    if (lds32(bytes + core::kArrayCapacity) >= kFlagCount) {
        st32(bytes + core::kArrayCount, kFlagCount);
    } else {
        arr::reserve(bytes, kFlagCount, 1);
    }
    ret(4);
}

MIREL_FN(plist_flags_set, 0x001C5FF0) {
    const uint32_t bytes = ld32(g_cpu.ecx + kFlagBytes);
    const int32_t index = static_cast<int32_t>(arg(1));
    if (index >= 0 && index < obj::count_of(bytes)) {
        st8(ld32(bytes + core::kArrayData) + static_cast<uint32_t>(index), static_cast<uint8_t>(arg(2)));
    }
    g_cpu.set_al(0);
    ret(8);
}

// Continues in the shared empty method.
MIREL_FN(plist_flags_ignore, 0x001C5FB0) { core_method_empty(); }
