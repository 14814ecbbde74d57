// The binding component base: a component attached to a scene node binds
// definitions of exactly the class it accepts, numbers their elements and
// points them back at their definition and at itself, and drives every
// element once per frame while the owner's run state runs. Also the one
// dispatch that every family's call handler uses: the call name looked up
// in the class's cached name enumeration, the case chosen through the
// image's jump table.
//
// BindingComponent: +12 owner node, +16 the owner's run-state component,
// +20 its CallComponent (both cached by the set-up, not counted), +24 the
// RefArray of bound definitions (counted), +28 bound byte.
// BindableDefinition: +8 name, +24 RefArray of its elements.
// BoundElement: +8 index in its definition, +12 definition, +16 component
// (plain pointers), +24 state word, +28/+32/+36 state-local words.
// The run state (StageLoader): +44 running, +45 paused, +46 hold.
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/toolkit.h"

void fw_binding_setup();            // ()
void fw_binding_bind_definition();  // (definition), pops 4 -> AL 1 bound, 0 refused
void fw_binding_unbind_all();       // ()
void fw_binding_update();           // ()

namespace fwbind {

// ---- BindingComponent fields.
inline constexpr uint32_t kOwner = 12, kRunState = 16, kCalls = 20, kDefinitions = 24, kBound = 28;
// ---- BindableDefinition and BoundElement fields.
inline constexpr uint32_t kDefElements = 24;
inline constexpr uint32_t kElemIndex = 8, kElemDefinition = 12, kElemComponent = 16, kElemState = 24,
                          kElemLocalA = 28, kElemLocalB = 32, kElemLocalC = 36;
// ---- Run state bytes.
inline constexpr uint32_t kHold = 46;

// ---- Virtual slots (index in the table): the class getter, and the
// component's definition added, element bound, accepted class, update
// element and set-up/reset operations (+0x70 .. +0x80).
inline constexpr uint32_t kGetClass = 20, kDefinitionAdded = 28, kElementBound = 29, kAcceptedClass = 30,
                          kUpdateElement = 31, kReset = 32;
// The call handlers: the class's (+0x88) and the base's (+0x84).
inline constexpr uint32_t kClassHandler = 34, kBaseHandler = 33;

// ---- Class slots: the run-state component and the CallComponent.
inline constexpr uint32_t kSlotRunState = 0x003BC258, kSlotCallComponent = 0x003BC4AC;

// ---- Routines reached by guest address.
inline constexpr uint32_t kFindChildByClass = 0x00183F10;  // ECX = node, (class), pops 4 -> child or 0
inline constexpr uint32_t kAddUnique = 0x00183AC0;         // ECX = node, (item), pops 4
inline constexpr uint32_t kRemoveIfHeld = 0x00183AF0;      // ECX = node, (item), pops 4
inline constexpr uint32_t kRunStateActive = 0x001BE2F0;    // ECX = run state, () -> AL

// ---- Call handlers.
// Call record: +12 qualifier text, +16 index, +20 the interned call name.
inline constexpr uint32_t kCallName = 20;

// What a family's handler dispatches through: its class's enumeration
// getter (cdecl () -> NameEnum, made on first use and cached), the
// image's jump table of case addresses and, for a two-level switch, the
// byte table that maps a position to an entry (0 for a straight table),
// and the number of positions the switch covers.
struct CallCases {
    uint32_t names_getter;
    uint32_t jump_table;
    uint32_t byte_table;
    uint32_t positions;
    // Positions below this one have no case (they answer 0); the jump
    // table starts at this position.
    uint32_t first = 0;
};

// The case address for `name` (a call name text): 0 when the name is not
// in the enumeration or its position is outside the switch.
uint32_t call_case(const CallCases& cases, uint32_t name);

// The body of a call handler (ECX = component, stack (element, call
// record), pops 8, AL = answer). `run` is called with the case address and
// answers the handler's result for a case it knows, or nothing for an
// address it does not know; such an address is called indirectly as the
// handler itself (this, element, record) and its AL is the answer. A name
// without a case answers 0, so that the base handler gets the call.
template <class Run>
void handle_call(const CallCases& cases, Run run) {
    const uint32_t self = g_cpu.ecx, element = mirel::arg(1), record = mirel::arg(2);
    const uint32_t target = call_case(cases, ld32(record + kCallName));
    uint8_t answer = 0;
    if (target != 0) {
        if (const std::optional<bool> known = run(target, self, element, record)) {
            answer = *known ? 1 : 0;
        } else {
            answer = static_cast<uint8_t>(mirel::ithiscall(target, self, element, record));
        }
    }
    g_cpu.set_al(answer);
    mirel::ret(8);
}

}  // namespace fwbind
