// The FrameworkContext (928 bytes, its address in guest global 0x003B7200):
// its initial state and its two default-name fields (+0x398, +0x39C,
// interned strings).
#pragma once

#include <cstdint>

void reg_context_construct();          // ECX = 928-byte block -> EAX the record
void reg_context_set_default_names();  // ECX = the FrameworkContext

namespace reg {

inline constexpr uint32_t kContextSize = 928;
inline constexpr uint32_t kContextNameA = 0x398, kContextNameB = 0x39C;
// The image text that +0x39C receives.
inline constexpr uint32_t kDefaultName = 0x0032014C;

}  // namespace reg
