// What the behaviour components share: the state record a runner is handed
// for each bound definition, the named-call services they reach by guest
// address, and the look-up of a call's position among a class's command
// names.
//
// A runner is a binding component (game/fw/binding.h): +12 owner, +16 the
// owner's run state, +20 its call context, +24 the bound definitions; its
// own fields follow from +32. A state is a bound element: +8 key, +12 item
// (the definition it runs), +16 its runner, +20 active byte, +24 step, +28,
// +32, +36 scratch words, +40 NamedChildList, +44 target.
#pragma once

#include <cstdint>

#include "game/fw/binding.h"
#include "runtime/toolkit.h"

namespace fw::behaviour {

// ---- State record fields.
inline constexpr uint32_t kKey = 8, kItem = 12, kHolder = 16, kActive = 20, kStep = 24, kScratch1 = 28,
                          kScratch2 = 32, kScratch3 = 36, kChildren = 40, kTarget = 44;
// ---- Runner fields (a binding component).
inline constexpr uint32_t kRunnerOwner = 12, kRunnerRunState = 16, kRunnerCalls = 20, kRunnerObject = 24;
// ---- Definition (component) fields: +8 name.
inline constexpr uint32_t kName = 8;
// A moved target's transform starts at its word 8; translation at 12..14.
inline constexpr uint32_t kTargetMatrix = 32, kTranslation = 48;

// ---- Named-call services, methods of a call context.
inline constexpr uint32_t kBindEntry = 0x001C4980;        // (state, name, qualifier or 0, key), pops 16
inline constexpr uint32_t kBindEntryByName = 0x001C4AA0;  // (state, name), pops 8
inline constexpr uint32_t kFindMethod = 0x001C52B0;       // (name, qualifier, selector), pops 12
inline constexpr uint32_t kInvoke = 0x001C4AD0;           // (word), pops 4
inline constexpr uint32_t kCallMethod = 0x001C5710;       // (name, qualifier, selector, word), pops 16
inline constexpr uint32_t kCallMethodAlt = 0x001C5740;    // (name, selector, word), pops 12
inline constexpr uint32_t kCallMethodByName = 0x001C5770; // (name, word), pops 8
inline constexpr uint32_t kPushInt = 0x001C5060, kPushString = 0x001C4460, kPushObject = 0x001C43E0,
                          kPushVec3 = 0x001C51C0;
inline constexpr uint32_t kCountMatrices = 0x001C43C0, kCountObjects = 0x001C43D0, kCountStrings = 0x001C4450;
inline constexpr uint32_t kGetMatrix = 0x001C5280;  // (out, index), pops 8 -> EAX out
inline constexpr uint32_t kGetObject = 0x001C4430;  // (index), pops 4
inline constexpr uint32_t kGetString = 0x001C44B0;  // (index), pops 4
inline constexpr uint32_t kGetInt = 0x001C50D0;     // (index), pops 4
inline constexpr uint32_t kSaveStore = 0x001C59E0, kRestoreStore = 0x001C4EE0;  // ()
inline constexpr uint32_t kFindOrCreateTarget = 0x001C5CD0;  // component (name, word), pops 8
// The shared view query: cdecl (&Mat4, name, name) -> AL; cdecl () -> x87.
inline constexpr uint32_t kSetViewGlobals = 0x001BE1A0, kSharedFloat = 0x001BD880;

inline uint32_t calls_of(uint32_t runner) { return ld32(runner + kRunnerCalls); }

// The position of a call's name (the call record's interned name) among
// the names of the enumeration that `names_getter` (cdecl ()) answers; -1
// when it is not one of the first `positions` names (or without a getter).
int32_t call_position(uint32_t names_getter, uint32_t record, uint32_t positions);

// Answers AL and removes the handler's two stack arguments.
inline void answer_call(bool handled) {
    g_cpu.set_al(handled ? 1 : 0);
    mirel::ret(8);
}

// A state's reference-counted target: adds a reference to `object`
// (when non-null), releases the old one, stores the new one.
void set_target(uint32_t state, uint32_t object);

}  // namespace fw::behaviour
