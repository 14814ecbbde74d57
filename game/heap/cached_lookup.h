// Cached lookup layer: lookups answered from a cache object first, then by
// the inner provider (whose answer fills the cache); names opened after
// being split in two; a refresh that splits every listed name; two
// operations forwarded to the provider. Methods take the layer in ECX.
#pragma once

#include <cstdint>

void heap_layer_open_split();     // (status, name, a3, a4, a5), pops 20 -> EAX status
void heap_layer_find_cached();    // (status, k1, k2, k3, p1, c1, c2, p2), pops 32 -> EAX status
void heap_layer_refresh_names();  // ()
void heap_layer_forward_s27();    // tail jump to the provider's slot 27
void heap_layer_forward_s28();    // tail jump to the provider's slot 28

namespace heap {

// Layer fields.
inline constexpr uint32_t kLayerFlags = 12;
inline constexpr uint32_t kLayerRefreshing = 0x2, kLayerRefreshed = 0x4;
inline constexpr uint32_t kLayerNames = 72, kLayerCache = 76, kLayerProvider = 92;
inline constexpr uint32_t kCacheCount = 8;

// Slots: the layer's name split; name source; cache; provider.
inline constexpr uint32_t kLayerSlotSplit = 38;
inline constexpr uint32_t kNamesSlotGroups = 21, kNamesSlotArray = 23;
inline constexpr uint32_t kCacheSlotLookup = 24, kCacheSlotInsert = 27;
inline constexpr uint32_t kProviderSlotReady = 23, kProviderSlotLookup = 25,
                          kProviderSlotOpen = 26, kProviderSlotA = 27, kProviderSlotB = 28;
inline constexpr uint32_t kSplitPartRoom = 255, kSplitBuffer = 256;

// Counters: lookups answered without the provider, and by it.
inline constexpr uint32_t kLookupsLocal = 0x003B6A54;
inline constexpr uint32_t kLookupsProvider = 0x003B65F0;

}  // namespace heap
