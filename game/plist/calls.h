// Call components: method bindings, the 64 most recently used selections,
// and the invocation of a selected method on its targets (or one of the two
// built-in queries).
//
// CallComponent: +16 current store, +20 MethodEntry list, +24 selections
// (most recent first; element 0 is the selected method), +28 deferred
// calls, +32 spare stores, +36 nesting depth, +48 initialised byte.
// MethodEntry: +8 name, then parallel lists of its bindings: +12 qualifiers
// (interned, 0 allowed), +16 bound indices, +20 targets (one reference).
// CallSelection: +8 name (0 while never used), +12 qualifier (0 = any), +16
// index (-1 any, -2 first unmarked target only), +20 last tag, +24 bound
// index of each selected target, +28 the selected targets.
// Target: +8 bound index, +12 owner object (+8 its name), +16 receiver
// (slot 34 handles the call, slot 33 is the default), +20 marker byte.
//
// Methods take the component in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void plist_context_init();            // ()
void plist_context_shutdown();        // ()
void plist_context_shutdown_entry();  // ()
void plist_context_ensure_init();     // (ignored), pops 4 -> AL 0
void plist_bind_entry();              // (target, name, qualifier or 0, index), pops 16
void plist_bind_entry_by_name();      // (target, name), pops 8
void plist_find_method();             // (name, qualifier or 0, index), pops 12
void plist_find_method_by_name();     // (name), pops 4
void plist_find_method_by_index();    // (name, index), pops 8
void plist_invoke();                  // (tag), pops 4
void plist_call_method();             // (name, qualifier, index, tag), pops 16
void plist_call_method_by_name();     // (name, tag), pops 8
void plist_call_method_alt();         // (name, index, tag), pops 12

namespace plist {

// Creators: cdecl (heap) -> a new record with one reference.
inline constexpr uint32_t kNewCallSelection = 0x001B4FD0, kNewDeferredCall = 0x001B3090;
inline constexpr uint32_t kNewMethodEntry = 0x001B5030;
// A component node's child of a class: method (class) -> EAX child or 0.
inline constexpr uint32_t kFindChildByClass = 0x00183F10;
// The class slot of CallComponent.
inline constexpr uint32_t kCallComponentClassPtr = 0x003BC4AC;
// The member descriptor by which method entries are found by name.
inline constexpr uint32_t kMethodNameMemberPtr = 0x003B6670;
// The built-in tags and the qualifier of an owner without a name.
inline constexpr uint32_t kCountQueryTag = 0x0036E220, kFreeTargetTag = 0x00368E28;
inline constexpr uint32_t kDefaultQualifier = 0x0030AC04;

inline constexpr int32_t kSelectionCount = 64, kDeferredCount = 32, kSpareCount = 4;
inline constexpr int32_t kAnyIndex = -1, kFirstUnmarked = -2;

// MethodEntry and CallSelection fields.
inline constexpr uint32_t kName = 8, kEntryQualifiers = 12, kEntryIndices = 16, kEntryTargets = 20;
inline constexpr uint32_t kSelQualifier = 12, kSelIndex = 16, kSelTag = 20, kSelIndices = 24,
                          kSelTargets = 28;
// Target fields and receiver slots.
inline constexpr uint32_t kTargetIndex = 8, kTargetOwner = 12, kTargetReceiver = 16, kTargetMarker = 20;
inline constexpr uint32_t kReceiverDefault = 33, kReceiverHandle = 34;

// Moves element `from` of a RefArray to position `to`, the elements between
// shifting by one; the references stay with the list.
void move_element(uint32_t list, int32_t from, int32_t to);
// A new record from `creator` (cdecl (heap)) on the component's heap; 0 (one
// line logged) when none could be had.
uint32_t create(uint32_t component, uint32_t creator);
// Empties the current store of an initialised component, sets up one that
// is not.
void select_or_init(uint32_t component);
void context_init(uint32_t component);
void context_shutdown(uint32_t component);
void bind_entry(uint32_t component, uint32_t target, uint32_t name, uint32_t qualifier, int32_t index);
void find_method(uint32_t component, uint32_t name, uint32_t qualifier, int32_t index);
void invoke(uint32_t component, uint32_t tag);

// Guest entries of a selecting step (find or enter): (name, qualifier,
// index) and (name) with no qualifier and any index.
using SelectStep = void (*)(uint32_t component, uint32_t name, uint32_t qualifier, int32_t index);
template <SelectStep Step>
void select_entry() {
    Step(g_cpu.ecx, mirel::arg(1), mirel::arg(2), static_cast<int32_t>(mirel::arg(3)));
    mirel::ret(12);
}
template <SelectStep Step>
void select_by_name_entry() {
    Step(g_cpu.ecx, mirel::arg(1), 0, kAnyIndex);
    mirel::ret(4);
}

}  // namespace plist
