// Box volumes: a centred box of one of three kinds that registers with a
// service reached through named calls and publishes its placed corners.
//
// BoxVolume: +20 handle, +24 kind, +28 name, +32 centre, +44 size, +56
// registration answer byte, +57 flag byte. Owner context: +8 identifier,
// +12 owner (its +8 the name), +16 service Q (+20 CallContext, +40 debug
// byte), +40 named child list holding the placement entry E (E+16: object
// whose +32 is the placement matrix; E+20: U with +48 notification object,
// +208 debug target, +220 name override, +224 identifier override).
#pragma once

#include <cstdint>

void fw_volume_publish();   // ECX = volume; (context), pops 4 -> AL 1
void fw_volume_register();  // ECX = volume; (context), pops 4 -> AL

namespace fw::volume {

inline constexpr uint32_t kHandle = 20, kKind = 24, kName = 28, kCentre = 32, kSize = 44;
inline constexpr uint32_t kAnswer = 56, kFlag = 57;

// The placement entry's name in the context's child list.
inline constexpr uint32_t kPlacementName = 0x0035DDC4;
// Method names and keys.
inline constexpr uint32_t kRegisterMethod = 0x00368DD8;
inline constexpr uint32_t kQueryKey = 0x00368E28;
inline constexpr uint32_t kRegisterKey = 0x0035CD50;
inline constexpr uint32_t kPublishMethod0 = 0x00368DF8, kPublishMethod1 = 0x00368E08,
                          kPublishMethodOther = 0x00368E18;
inline constexpr uint32_t kPublishKey = 0x0035E030;
inline constexpr uint32_t kNotifyName = 0x00368DF0;
inline constexpr uint32_t kEmptyText = 0x0030AC04;
// The half factor of the corners.
inline constexpr uint32_t kHalf = 0x0030B1B4;
// The debug colours: three rows of red, green, blue, alpha, made on first
// use (guard bit 0 of the word after them).
inline constexpr uint32_t kColours = 0x003BCAE8, kColourGuard = 0x003BCB18;

// Services reached by guest address.
inline constexpr uint32_t kNewBox = 0x000B6ED0;           // cdecl (heap) -> box, count 1
inline constexpr uint32_t kBoxTransform = 0x000B1DA0;     // cdecl (box, &Mat4)
inline constexpr uint32_t kDebugDraw = 0x001BF200;        // method on Q, six words, pops 24
inline constexpr uint32_t kPostActorEvent = 0x001C1330;   // method on Q, nine words, pops 36
inline constexpr uint32_t kChildFindByName = 0x001B91B0;  // method on the context (name)

// The box's two corners.
inline constexpr uint32_t kP0 = 8, kP1 = 20;

}  // namespace fw::volume
