// The heap context's configuration from the framework settings: switches,
// sizes and names distributed, block allocators given to the heaps (all at
// start, or one heap id at a time), and the whole heap set-up in its order.
#include "game/stream/heap_config.h"

using namespace mirel;
using namespace stream_heap;

namespace {

// Option-text fragments: an allocator of the heap's own, no allocator.
constexpr uint32_t kFragmentOwn = 0x00325AC0, kFragmentNone = 0x00325AD0;
constexpr uint32_t kOwnHeapId = 3;
constexpr uint32_t kSecondHeapAllocatorSize = 0x6000;
constexpr uint32_t kFwDefaultAllocatorSize = 0x7C, kFwSharedAllocator = 0x54;

// The option text of a heap id's descriptor, 0 when none.
uint32_t option_text(uint32_t context, uint32_t id) {
    const uint32_t d = record_descriptor(context, id);
    return d ? ld32(d + 60) : 0;
}

// Gives a heap an allocator of its own, made on `on` with the descriptor's
// preferred size or the default size; the heap holds the only reference.
void give_own_allocator(uint32_t on, uint32_t heap, uint32_t descriptor, uint32_t default_size) {
    const uint32_t preferred = descriptor ? ld32(descriptor + 80) : 0;
    const uint32_t allocator = new_block_allocator(on, preferred ? preferred : default_size);
    if (allocator == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "no block allocator could be created for heap 0x%08X", heap);
        return;
    }
    vcall(heap, 88, allocator);
    release_object(allocator);
}

// ------------------------------------------------------------ 19 settings

enum class Kind { flag_bit, byte, number, global_number, text };
struct Setting {
    uint32_t name;
    Kind kind;
    uint32_t where;      // FrameworkContext offset, flag bit or guest global
    int32_t fallback;    // default of a number
    uint32_t published;  // global that receives the buffer's address (texts)
};
constexpr Setting kSettings[] = {
    {0x00325CC0, Kind::flag_bit, 0, 0, 0},
    {0x00325CA4, Kind::flag_bit, 1, 0, 0},
    {0x00325C94, Kind::byte, 0x76, 0, 0},
    {0x00325C78, Kind::byte, 0x77, 0, 0},
    {0x00325C5C, Kind::byte, 0x78, 0, 0},
    {0x00325C40, Kind::number, 0x7C, 0x80000, 0},
    {0x00325C24, Kind::number, 0x80, -1, 0},
    {0x00325C04, Kind::number, 0x84, -1, 0},
    {0x00325BE4, Kind::global_number, 0x00394354, 0, 0},
    {0x00325BC0, Kind::number, 0x88, -1, 0},
    {0x00325B9C, Kind::number, 0x8C, -1, 0},
    {0x00325B88, Kind::text, 0x90, 0, 0x00394358},
    {0x00325B74, Kind::text, 0x110, 0, 0x0039435C},
    {0x00325B5C, Kind::text, 0x190, 0, 0x00394360},
    {0x00325B44, Kind::global_number, 0x003945B8, -1, 0},
    {0x00325B2C, Kind::byte, 0x75, 0, 0},
    {0x00325B14, Kind::text, 0x210, 0, 0},
    {0x00325AF4, Kind::text, 0x290, 0, 0},
    {0x00325AE4, Kind::text, 0x310, 0, 0},
};

struct Read {
    uint8_t switch1 = 0, switch2 = 0;
    int32_t allocator_size = 0x80000;
    bool second_heap_allocator = false;
    uint32_t texts[6] = {};
};

Read read_settings(uint32_t context, uint32_t fw, uint32_t table) {
    Read r;
    uint32_t text_index = 0;
    for (const Setting& s : kSettings) {
        switch (s.kind) {
            case Kind::flag_bit: {
                const uint32_t bit = 1u << s.where;
                uint8_t v = (ld32(context + 12) & bit) ? 1 : 0;
                setting_switch(table, s.name, v);
                const uint32_t flags = ld32(context + 12);
                vcall(context, kCtxSetFlags, v ? (flags | bit) : (flags & ~bit));
                if (s.where == 0) {
                    st8(fw + 0x74, v);
                    r.switch1 = v;
                } else {
                    r.switch2 = v;
                }
                break;
            }
            case Kind::byte: {
                uint8_t v = 0;
                setting_switch(table, s.name, v);
                st8(fw + s.where, v);
                break;
            }
            case Kind::number: {
                int32_t v = s.fallback;
                if (!setting_number(table, s.name, v)) v = s.fallback;
                if (s.where == kFwDefaultAllocatorSize && v < 0) {
                    static std::atomic<bool> once{false};
                    report_once(once, "block allocator size %d refused: the default is used", v);
                    v = s.fallback;
                }
                st32(fw + s.where, static_cast<uint32_t>(v));
                if (s.where == kFwDefaultAllocatorSize) r.allocator_size = v;
                break;
            }
            case Kind::global_number: {
                int32_t v = s.fallback;
                if (s.where == 0x00394354) v = static_cast<int32_t>(ld32(s.where));
                const int32_t before = v;
                if (!setting_number(table, s.name, v)) v = before;
                st32(s.where, static_cast<uint32_t>(v));
                break;
            }
            case Kind::text: {
                StackWord slot;
                slot.set(0);
                if (table != 0) ithiscall(kConfigGetString, table, 2u, s.name, slot.addr(), kEmptyText, 0u);
                const uint32_t text = slot.get();
                r.texts[text_index++] = text;
                copy_text_cut(fw + s.where, text, 128);
                if (s.published != 0 && !text_empty(text)) st32(s.published, fw + s.where);
                if (s.where == 0x290) r.second_heap_allocator = !text_empty(text);
                break;
            }
        }
    }
    return r;
}

void configure(uint32_t context) {
    const uint32_t fw = framework();
    if (fw == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap configuration skipped: the framework is not set up");
        return;
    }
    const uint32_t table = ld32(fw + 0x38);
    const uint32_t main_heap = ld32(fw + 0x30), list_heap = ld32(fw + 0x34);
    const uint32_t heap3 = heap_for_id(kOwnHeapId);
    const Read r = read_settings(context, fw, table);
    const uint32_t size = static_cast<uint32_t>(r.allocator_size);

    if (r.switch1 == 0) {
        for (uint32_t i = 0; i < kHeapCount; ++i) {
            if (i == kOwnHeapId) continue;
            const uint32_t h = record_heap(context, i);
            if (h == 0 || vcall(h, 87) != 0) continue;
            if (text_contains(option_text(context, i), kFragmentOwn))
                give_own_allocator(heap3, h, record_descriptor(context, i), size);
        }
    } else {
        const uint32_t shared = new_block_allocator(heap3, size);
        if (shared == 0) {
            static std::atomic<bool> once{false};
            report_once(once, "no shared block allocator could be created");
        } else {
            gatomic_add32(shared + 44, 1);
        }
        if (r.second_heap_allocator && list_heap != main_heap && list_heap != 0)
            give_own_allocator(heap3, list_heap, 0, kSecondHeapAllocatorSize);
        for (uint32_t i = 0; i < kHeapCount; ++i) {
            if (i == kOwnHeapId) continue;
            const uint32_t h = record_heap(context, i);
            if (h == 0 || vcall(h, 87) != 0) continue;
            const uint32_t text = option_text(context, i);
            if (text_contains(text, kFragmentNone)) continue;
            if ((r.switch2 != 0 && i != 1) || text_contains(text, kFragmentOwn))
                give_own_allocator(heap3, h, record_descriptor(context, i), size);
            else if (shared != 0)
                vcall(h, 88, shared);
        }
        if (shared != 0) {
            gatomic_sub32(shared + 44, 1);
            if ((ld32(shared + 4) & 0x7FFFFF) >= 2)
                st32(fw + kFwSharedAllocator, shared);
            else
                release_object(shared);
        }
    }
    for (uint32_t text : r.texts) release_interned(text);
}

// --------------------------------------------------- one heap's allocator

uint32_t attach_allocator(uint32_t context, uint32_t id) {
    StackWord status;
    vcall(context, kCtxSetupId, status.addr(), id, 1u);
    const uint32_t result = status.get();
    if (id >= kHeapCount) return result;
    const uint32_t h = record_heap(context, id);
    const uint32_t d = record_descriptor(context, id);
    const uint32_t text = d ? ld32(d + 60) : 0;
    const uint32_t flags = ld32(context + 12);
    const bool switch1 = flags & 1, switch2 = flags & 2;
    bool own = false, share = false;
    if (!switch1) {
        own = text_contains(text, kFragmentOwn);
    } else if (!text_contains(text, kFragmentNone)) {
        own = (switch2 && id != 1) || text_contains(text, kFragmentOwn);
        share = !own;
    }
    if ((own || share) && h == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "no block allocator for heap id %u: the id has no heap", id);
        return result;
    }
    if (own) {
        const uint32_t fw = framework();
        give_own_allocator(vcall(context, kCtxHeapForId, kOwnHeapId), h, d,
                           fw ? ld32(fw + kFwDefaultAllocatorSize) : 0);
    } else if (share) {
        const uint32_t h1 = vcall(context, kCtxHeapForId, 1u);
        const uint32_t allocator = h1 ? vcall(h1, 87) : 0;
        if (allocator != 0) vcall(h, 88, allocator);
    }
    return result;
}

// ------------------------------------------------------- heap set-up order

constexpr uint32_t kHeapSwitch = 0x003945BC, kHeapFlags = 0x00394728, kHeapValue2 = 0x00394724,
                   kHeapValue3 = 0x003B7270, kSeparator = 0x003185CC, kStep46Value = 0x00394678;

struct EnumSetting {
    uint32_t descriptor, name, value_names, values, count, setting, parser, global;
};
constexpr EnumSetting kEnums[] = {
    {0x003B7184, 0x00323500, 0x0039521C, 0x00395244, 10, 0x00325DF4, kEnumParseFlags, kHeapFlags},
    {0x003B7188, 0x003234A4, 0x0039526C, 0x0039527C, 4, 0x00325DD0, kEnumParseValue, kHeapValue2},
    {0x003B718C, 0x00323558, 0x0039528C, 0x0039529C, 4, 0x00325DA0, kEnumParseValue, kHeapValue3},
};

bool in_default_heap_family(uint32_t heap) {
    const uint32_t wanted = ld32(kDefaultHeapClass);
    for (uint32_t cls = vcall(heap, 20); cls != 0; cls = ld32(cls + 0x38))
        if (cls == wanted) return true;
    return false;
}

uint32_t heap_setup(uint32_t context) {
    uint32_t s = status_ok();
    const uint32_t fw = framework();
    if (fw == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap set-up refused: the framework is not set up");
        return status_failed();
    }
    const uint32_t table = ld32(fw + 0x38);
    const uint32_t a = ld32(fw + 0x30), b = ld32(fw + 0x34);
    StackWord out;
    // A set-up step's status: the word it wrote through `out`.
    auto step = [&](uint32_t slot, auto... args) {
        out.set(status_ok());
        vcall(context, slot, out.addr(), args...);
        if (out.get() == status_failed()) s = status_failed();
    };

    int32_t count = 0;
    if (setting_number(table, 0x00325E4C, count) && count > 0 && a != 0)
        vcall(a, 41, out.addr(), static_cast<uint32_t>(count));
    uint8_t heap_switch = ld8(kHeapSwitch);
    setting_switch(table, 0x00325E34, heap_switch);
    st8(kHeapSwitch, heap_switch);
    uint8_t bit2 = (ld32(context + 12) >> 2) & 1;
    setting_switch(table, 0x00325E18, bit2);
    {
        const uint32_t flags = ld32(context + 12);
        vcall(context, kCtxSetFlags, bit2 ? (flags | 4u) : (flags & ~4u));
    }
    uint32_t values[3];
    for (uint32_t k = 0; k < 3; ++k) {
        const EnumSetting& e = kEnums[k];
        if (ld32(e.descriptor) == 0)
            st32(e.descriptor, iccall(kEnumCreate, e.name, e.value_names, e.values, e.count));
        values[k] = ld32(e.global);
        const uint32_t entry = setting_entry(table, e.setting);
        if (entry != 0) {
            StackWord value;
            value.set(k == 0 ? 0 : values[k]);
            iccall(e.parser, entry_text(entry), value.addr(), ld32(e.descriptor), kSeparator);
            values[k] = value.get();
        }
    }
    uint8_t bit9 = (values[0] >> 9) & 1;
    setting_switch(table, 0x00325D84, bit9);
    if (bit9) values[0] |= 0x200;
    for (uint32_t k = 0; k < 3; ++k) st32(kEnums[k].global, values[k]);

    for (uint32_t i = 0; i < kHeapCount; ++i) {
        const uint32_t h = record_heap(context, i);
        if (h == 0 || !in_default_heap_family(h)) continue;
        ithiscall(kHeapSetFlags, h, (values[0] & ~1u) | (ld32(h + 0xC0) & 1u));
    }
    int32_t dedicated = 0;
    if (!setting_number(table, 0x00325D6C, dedicated)) dedicated = 0;

    if (context == ld32(kDefaultContext) && a != 0 && record_heap(context, kOwnHeapId) == a) {
        const uint32_t n = iccall(0x000A53A0, a);
        if (n == 0) {
            static std::atomic<bool> once{false};
            report_once(once, "no dedicated heap for id 3 could be created");
        } else {
            if (dedicated > 0) vcall(n, 41, out.addr(), static_cast<uint32_t>(dedicated));
            vcall(n, 28);
            vcall(context, kCtxInstall, kOwnHeapId, n);
            release_object(n);
        }
    }
    step(kCtxStep46, table, ld32(kStep46Value));
    step(kCtxApplyConfig, ld32(context + 16), 0u);
    step(kCtxStep48);
    if (ld8(kAltSwitch) != 0) {
        vcall(context, kCtxInstall, 2u, record_heap(context, 1));
    } else {
        for (uint32_t i = 1; i < kHeapCount && a != 0; ++i) {
            if (record_heap(context, i) != a) continue;
            release_object(a);
            st32(record(context, i), 0);
        }
        for (uint32_t i = 0; i < kHeapCount; ++i) {
            if (i == 2)
                vcall(context, kCtxInstall, 2u, record_heap(context, 1));
            else
                step(kCtxSetupId, i, 0u);
        }
    }
    vcall(context, kCtxStep52);
    const uint32_t h20 = vcall(context, kCtxHeapForId, 20u);
    if (h20 != a && h20 != b) st32(fw + 0x58, h20);
    const uint32_t h7 = vcall(context, kCtxHeapForId, 7u);
    if (h7 != a && h7 != b) st32(fw + 0x60, h7);
    for (uint32_t i = 0; i < kHeapCount; ++i) {
        const uint32_t h = record_heap(context, i);
        if (h != 0 && (vcall(h, 31) & 0xFF) == 0) vcall(h, 28);
    }
    if (ld32(kHeapFlags) & 8) {
        if (a != 0) vcall(a, 32, out.addr(), 1u);
        if (b != a && b != 0) vcall(b, 32, out.addr(), 1u);
    }
    if (s == status_ok()) vcall(context, kCtxSetFlags, ld32(context + 12) | 8u);
    return s;
}

}  // namespace

// this = HeapContext; no arguments.
MIREL_FN(stream_heap_configure, 0x000A46C0) {
    configure(g_cpu.ecx);
    ret();
}

// (out, heap id) -> out.
MIREL_FN(stream_heap_attach_allocator, 0x000A4550) {
    const uint32_t out = arg(1), id = arg(2), context = g_cpu.ecx;
    st32(out, attach_allocator(context, id));
    g_cpu.eax = out;
    ret(8);
}

// (address of the status word).
MIREL_FN(stream_heap_setup, 0x000A54B0) {
    const uint32_t out = arg(1), context = g_cpu.ecx;
    st32(out, heap_setup(context));
    g_cpu.eax = out;
    ret(4);
}
