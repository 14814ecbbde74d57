// The target finder: a component that turns a target name into a handle,
// asking its resolver for a registered target (slot 23) or, when no group
// holds the name or the resolver answers -1, for a new one under a
// generated name (slot 22).
//
// TargetFinder: +12 owner node, +16 the owner's StageLoader (no reference),
// +20 TargetGroups (one reference each), +24 TargetResolver (one reference)
// or 0. TargetGroup: +28 its items; TargetItem: +8 name (0 reads as the
// default string), +12 a record whose +12 and +8 words go to the resolver.
//
// Methods take the finder in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void plist_find_or_create_target();   // (target name, instance name or 0), pops 8 -> EAX handle or -1
void plist_finder_create_resolver();  // ()
void plist_finder_offer();            // (object), pops 4 -> AL 1 when taken
void plist_finder_attach();           // ()
void plist_finder_release();          // ()

namespace plist {

inline constexpr uint32_t kFinderLoader = 16, kFinderGroups = 20, kFinderResolver = 24;
inline constexpr uint32_t kGroupItems = 28, kItemName = 8, kItemRecord = 12;
inline constexpr uint32_t kLoaderName = 56;  // StageLoader: its interned name
inline constexpr uint32_t kStageLoaderClassPtr = 0x003BC258, kTargetGroupClassPtr = 0x003BC4FC;
inline constexpr uint32_t kNewTargetResolver = 0x001B2300;
// Formats: the instance name from the loader's name; the generated target
// name from the instance name and the target name.
inline constexpr uint32_t kInstanceFormat = 0x0036E228, kTargetFormat = 0x00318684;
inline constexpr uint32_t kResolverCreate = 22, kResolverFind = 23;
inline constexpr uint32_t kNameBufferSize = 256;

}  // namespace plist
