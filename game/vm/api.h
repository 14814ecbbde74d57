// The native interface: how native code (libraries, the game's bindings)
// moves values between the value stack and the rest of the system.
//
// Indices: i >= 1 names slot native_base + i - 1, i <= -1 slot top + i.
// Queries treat a positive index at or above top as absent. Operations that
// write or move slots accept only an index of the running frame, and those
// that expect a table only a table; anything else raises a script error.
#pragma once

#include <cstdint>

namespace vm {

// Data of the game image.
inline constexpr uint32_t kTextNoValue = 0x003785EC;      // type name of an absent value
inline constexpr uint32_t kFormatBadUserTag = 0x003785F8;
inline constexpr uint32_t kTextTooManyRefs = 0x00378618;
inline constexpr uint32_t kFormatBadSettag = 0x00378634;
inline constexpr uint32_t kTextCountField = 0x00378658;   // "n" field of lists
inline constexpr uint32_t kZeroDouble = 0x003110D8;
inline constexpr uint32_t kRefLimit = 0x7FFFFFFD;
inline constexpr uint32_t kThresholdKiBMax = 0x3FFFFF;

// Pushes the string of a zero-terminated text, nil for 0.
void push_string(uint32_t L, uint32_t text);
int32_t ref(uint32_t L, uint32_t lock);
// The run-time's float-to-integer conversion, low 32 bits.
uint32_t trunc_to_int(double x);

}  // namespace vm

void vm_stackspace();
void vm_gettop();
void vm_settop();
void vm_remove();
void vm_insert();
void vm_pushvalue();
void vm_type();
void vm_typename();
void vm_isnumber();
void vm_isstring();
void vm_tag();
void vm_lessthan();
void vm_tonumber();
void vm_tostring();
void vm_strlen();
void vm_tocfunction();
void vm_touserdata();
void vm_topointer();
void vm_pushnil();
void vm_pushnumber();
void vm_pushlstring();
void vm_pushstring();
void vm_pushcclosure();
void vm_pushusertag();
void vm_getglobal();
void vm_gettable();
void vm_rawget();
void vm_rawgeti();
void vm_getglobals();
void vm_getref();
void vm_newtable();
void vm_setglobal();
void vm_settable();
void vm_rawset();
void vm_rawseti();
void vm_setglobals();
void vm_ref();
void vm_rawcall();
void vm_getgcthreshold();
void vm_getgccount();
void vm_setgcthreshold();
void vm_settag();
void vm_next();
void vm_getn();
void vm_concat();
