// Object lists made with the class registry running or before it runs,
// clearing a host's attached objects, and the reset of the fallback
// globals.
#pragma once

#include <cstdint>

void reg_object_list_new();         // cdecl (heap or 0) -> EAX list or 0
void reg_object_list_clone();       // ECX = source list, (copy mode), pops 4 -> EAX copy or 0
void reg_host_clear_attached();     // ECX = host -> EAX as obj_host_release_all
void reg_reset_fallback_globals();  // ()

namespace reg {

// The object list class: slot, registration, instance size.
inline constexpr uint32_t kObjectListSlot = 0x003B6FF8;
inline constexpr uint32_t kObjectListRegistration = 0x000924B0;
inline constexpr uint32_t kObjectListSize = 16;

// The fallback object (not counted) and the counted holder of candidates.
inline constexpr uint32_t kFallbackObject = 0x003B7224;
inline constexpr uint32_t kCandidateHolder = 0x003B72C4;

}  // namespace reg
