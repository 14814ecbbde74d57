// Cached lookup layer.
#include "game/heap/cached_lookup.h"

#include "game/core/core.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

void count(uint32_t counter) { gatomic_add32(counter, 1); }

// Splits `name` through the layer's slot 38 into the two buffers of the
// frame; the words go to `scratch` .. + 12 (result, first, second value).
void split(uint32_t layer, uint32_t name, uint32_t buffer1, uint32_t buffer2, uint32_t scratch) {
    vcall(layer, kLayerSlotSplit, scratch, name, buffer1, kSplitPartRoom, scratch + 4, buffer2,
          kSplitPartRoom, scratch + 8);
}

}  // namespace

MIREL_FN(heap_layer_open_split, 0x00063F10) {
    const uint32_t layer = g_cpu.ecx, out = arg(1), name = arg(2), a3 = arg(3), a4 = arg(4),
                   a5 = arg(5);
    Frame f(2 * kSplitBuffer + 16);
    const uint32_t buffer1 = f.local(2 * kSplitBuffer), buffer2 = f.local(kSplitBuffer),
                   scratch = f.local(2 * kSplitBuffer + 16);
    split(layer, name, buffer1, buffer2, scratch);
    vcall(ld32(layer + kLayerProvider), kProviderSlotOpen, scratch + 12, name, buffer1,
          ld32(scratch + 4), buffer2, ld32(scratch + 8), a3, a4, a5);
    st32(out, ld32(scratch));
    f.leave();
    g_cpu.eax = out;
    ret(20);
}

MIREL_FN(heap_layer_find_cached, 0x00063FB0) {
    const uint32_t layer = g_cpu.ecx, out = arg(1), k1 = arg(2), k2 = arg(3), k3 = arg(4),
                   p1 = arg(5), c1 = arg(6), c2 = arg(7), p2 = arg(8);
    const uint32_t cache = ld32(layer + kLayerCache), provider = ld32(layer + kLayerProvider);
    Frame f(4);
    const uint32_t temp = f.local(4);
    auto ask = [&](uint32_t object, uint32_t slot) {
        return ld32(vcall(object, slot, temp, k1, k2, k3, p1, c1, c2, p2));
    };
    uint32_t r;
    if (ld32(cache + kCacheCount) == 0) {
        r = ask(provider, kProviderSlotLookup);
        count(kLookupsProvider);
    } else {
        r = ask(cache, kCacheSlotLookup);
        if (r == ld32(core::kStatusOkWord) ||
            (vcall(provider, kProviderSlotReady) & 0xFF) == 0) {
            count(kLookupsLocal);
        } else {
            r = ask(provider, kProviderSlotLookup);
            vcall(cache, kCacheSlotInsert, k1, k2, ld32(p1), c1, ld32(p2));
            count(kLookupsProvider);
        }
    }
    f.leave();
    st32(out, r);
    g_cpu.eax = out;
    ret(32);
}

MIREL_FN(heap_layer_refresh_names, 0x000640B0) {
    const uint32_t layer = g_cpu.ecx, source = ld32(layer + kLayerNames);
    const int32_t groups = static_cast<int32_t>(vcall(source, kNamesSlotGroups));
    const uint32_t flags = ld32(layer + kLayerFlags);
    st32(layer + kLayerFlags, flags | kLayerRefreshing);
    uint32_t names = vcall(source, kNamesSlotArray, 0u);
    if (names == 0) return ret();
    Frame f(2 * kSplitBuffer + 16);
    const uint32_t buffer1 = f.local(2 * kSplitBuffer), buffer2 = f.local(kSplitBuffer),
                   scratch = f.local(2 * kSplitBuffer + 16);
    for (int32_t g = 0; g < groups; ++g) {
        for (uint32_t name; (name = ld32(names)) != 0; names += 4) {
            split(layer, name, buffer1, buffer2, scratch);
        }
        names += 4;
    }
    f.leave();
    const uint32_t now = ld32(layer + kLayerFlags) | kLayerRefreshed;
    st32(layer + kLayerFlags, (flags & kLayerRefreshing) != 0 ? now | kLayerRefreshing
                                                              : now & ~kLayerRefreshing);
    ret();
}

// The provider takes the caller's arguments and returns to the caller.
MIREL_FN(heap_layer_forward_s27, 0x00064180) {
    g_cpu.ecx = ld32(g_cpu.ecx + kLayerProvider);
    ijump(vtarget(g_cpu.ecx, kProviderSlotA));
}

MIREL_FN(heap_layer_forward_s28, 0x00064190) {
    g_cpu.ecx = ld32(g_cpu.ecx + kLayerProvider);
    ijump(vtarget(g_cpu.ecx, kProviderSlotB));
}
