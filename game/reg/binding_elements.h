// Binding lists and their elements. A BindingElement binds one object
// (+24), records the class that stands for it (+28, with that class's name
// at +32, each one reference) and the class's index in a writer's class
// table (+48). A BindingList holds its elements (+8 count, +16 data), an
// array of companion objects (+28) and optionally an array object of one
// argument word per element (+44).
#pragma once

#include <cstdint>

#include "game/core/members/members.h"
#include "game/refl/descriptors.h"
#include "runtime/toolkit.h"

void reg_binding_set_class();         // ECX = element; (class or 0), pops 4
void reg_binding_class_from_hook();   // ECX = element; (word), pops 4
void reg_binding_count_size();        // ECX = element; (writer), pops 4

namespace reg {

inline constexpr uint32_t kBindingObject = 24, kBindingClass = 28, kBindingClassName = 32;
inline constexpr uint32_t kBindingTableIndex = 48;
// Writer context: objects counted, data bytes, class table.
inline constexpr uint32_t kWriterObjects = 144, kWriterBytes = 148, kWriterClasses = 192;

// The class that stands for `object`: its own, or what its class's hook
// answers.
uint32_t standing_class(uint32_t object);

}  // namespace reg

void reg_create_instance_default_heap();   // ECX = class -> EAX new object (count 1) or 0
void reg_binding_list_substitute_class();  // cdecl (list, class name to replace, class name to create)
void reg_binding_list_attach_companion();  // cdecl (list)

namespace reg {

// BindingList: elements (RefArray layout), the argument-word array.
inline constexpr uint32_t kListCount = 8, kListData = 16, kListArguments = 44;
inline constexpr uint32_t kElementIndex = 12, kElementArgument = 21;
// Classes: binding elements, the objects that join the companion array.
inline constexpr uint32_t kBindingElementClass = 0x003B6F54, kCompanionKindClass = 0x003B7010;
inline constexpr uint32_t kDefaultHeapId = 2;
// Companion wiring (image texts): the anchor's class and element name, the
// companion's class and its three members.
inline constexpr uint32_t kAnchorClassName = 0x003204DC, kAnchorElementName = 0x003204D4;
inline constexpr uint32_t kCompanionClassName = 0x003204C8;
inline constexpr uint32_t kCompanionAnchorMember = 0x003204BC, kCompanionClearedMember = 0x003204B0;
inline constexpr uint32_t kCompanionArrayMember = 0x003204A0;
// A member descriptor's copy mode byte.
inline constexpr uint32_t kMemberCopyMode = 39;

}  // namespace reg
