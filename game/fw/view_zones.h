// The view zones: a runner that moves the game's view between the preset
// poses of zone boxes around the tracked group, or plays a camera path,
// steered by fifteen named commands.
//
// FwViewZonesRunner (220 bytes): the runner base (+12 owner, +20 call
// context), +32 view node, +36 view holder, +40 path player, +44
// centroid, +56 focus position, +68 moved, +72 blend, +76 current zone,
// +80 previous zone, +84 eye start, +148 target start, +212 level, +216
// re-register.
// State: +12 current item (a named object, +28 its parameter object), +16
// the component (its +28 the item list), +20 active, +24 step, +28..+36
// scratch words, +40 NamedChildList.
// ViewZoneSet: +8 mask holder (its +32 the bit set), +12 zones, +16 focus
// list, +20 eye list, +24 target list.
// ViewShake (64 bytes): +8 name, +16 pending, +20 eye base, +32 target
// base, +44 pattern, +48 amplitude, +52 step seconds, +56 total seconds,
// +60 position.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_view_zones_get_class();    // 0x1D8890 () -> EAX the class of FwViewZones
void fw_view_zones_handle_call();  // 0x1D92D0 ECX = runner, (state, call record), pops 8 -> AL
void fw_view_zones_start_path();   // 0x1D89A0 ECX = runner, (state), pops 4
void fw_view_zones_update();       // virtual: ECX = runner, (state), pops 4
void fw_view_zones_reset();        // virtual: ECX = runner
void fw_view_zones_track();        // 0x1D9150 ECX = runner, (state), pops 4

namespace fw::view_zones {

// ---- Runner.
inline constexpr uint32_t kOwner = 12, kCalls = 20, kViewNode = 32, kViewHolder = 36, kPathPlayer = 40,
                          kCentroid = 44, kFocus = 56, kMoved = 68, kBlend = 72, kCurrentZone = 76,
                          kPreviousZone = 80, kEyeStart = 84, kTargetStart = 148, kLevel = 212,
                          kReRegister = 216;
// ---- State.
inline constexpr uint32_t kItem = 12, kItemHolder = 16, kActive = 20, kStep = 24, kScratch = 28,
                          kChildren = 40;
inline constexpr uint32_t kItemParams = 28, kHolderItems = 28, kName = 8;
// ---- ViewZoneSet.
inline constexpr uint32_t kMaskHolder = 8, kZones = 12, kFocusList = 16, kEyeList = 20, kTargetList = 24;
inline constexpr uint32_t kMaskBits = 32;
// ---- ViewShake.
inline constexpr uint32_t kShakePending = 16, kShakeEyeBase = 20, kShakeTargetBase = 32, kShakePattern = 44,
                          kShakeAmplitude = 48, kShakeStep = 52, kShakeTotal = 56, kShakePosition = 60;
// ---- The path player's finished and hold bytes.
inline constexpr uint32_t kPlayerFinished = 112, kPlayerHold = 113;

// ---- Class slots; the class getter slot; the call record's name.
inline constexpr uint32_t kSlotZoneSet = 0x003BC698, kSlotPathParams = 0x003BC694;
inline constexpr uint32_t kGetClass = 20, kCallName = 20;
inline constexpr int32_t kCommands = 15;

// ---- Routines reached by guest address.
inline constexpr uint32_t kCommandNames = 0x0019F580;   // cdecl () -> the fifteen-name enumeration
inline constexpr uint32_t kNewViewShake = 0x001A8DE0;   // cdecl (heap) -> ViewShake
inline constexpr uint32_t kBitsetSetAll = 0x000BA7C0;   // ECX = bit set
inline constexpr uint32_t kBitsetClearAll = 0x000BA860; // ECX = bit set
inline constexpr uint32_t kTrack = 0x001D9150;          // ECX = runner, (state), pops 4
inline constexpr uint32_t kFindChildByClass = 0x00183F10;  // ECX = node, (class), pops 4 -> EAX
// ---- The view node: word 5 the view holder, word 34 the attachment object.
inline constexpr uint32_t kNodeHolder = 20, kNodeAttachment = 136;
// ---- The view holder's word 55: the list of paths.
inline constexpr uint32_t kHolderPaths = 220;
// ---- Tracked objects: the matrix from word 8, its translation.
inline constexpr uint32_t kObjectMatrix = 32, kMatrixTranslation = 48;
// ---- ViewPathParams: the path, the end time.
inline constexpr uint32_t kParamsPath = 8, kParamsEndTime = 16;

// The view zones' data: the level step, the seconds-to-time factor, and
// the names (guest texts) of the shake record and its two timers.
struct Data {
    float fade_step = 0.1f;
    float seconds_to_time = 1.0e9f;
    uint32_t shake_name = 0, shake_timer = 0, shake_step_timer = 0;
    // Tracking: the blend's end, scale and slow factor (the blend advances
    // by its timer's frame delta, times the slow factor while the group
    // stands), the blend timer's name, the shake offsets by pattern digit.
    float blend_end = 1.0f, blend_scale = 1.0f, blend_slow = 0.5f;
    uint32_t blend_timer = 0;
    float shake_y[9] = {0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.0f, -1.0f};
    float shake_z[9] = {0.0f, 0.25f, 0.25f, -0.25f, -0.25f, 0.5f, -0.5f, 0.5f, -0.5f};
    // The view node's class slot, the path player's creator (cdecl (heap)
    // -> player), the driver's path setter (ECX = player, (path), pops 4),
    // the attachment's driver setter (ECX = attachment, (player), pops 4)
    // and the view node's reset (ECX = node): guest addresses, 0 = not
    // available (that step is skipped).
    uint32_t view_class_slot = 0, new_path_player = 0, driver_set_path = 0, attach_driver = 0, view_reset = 0;
};
inline Data g_data;

// 1 when the item's parameter object is exactly of the class in `slot`.
bool item_is(uint32_t item, uint32_t slot);
// A shake pattern is one or more of the characters '0'..'8'.
bool valid_pattern(uint32_t text);
// Caches the view node (and its view holder) when not yet found.
void find_view_node(uint32_t runner);
// Makes the path player when missing, gives it `path` (when `has_path`)
// and `end_time`, clears its clock and attaches it to the view node.
void play_path(uint32_t runner, uint32_t path, bool has_path, uint64_t end_time);
// Seconds in game time units, truncated (INT64_MIN when out of range).
int64_t to_time(float seconds);

}  // namespace fw::view_zones
