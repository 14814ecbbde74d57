// Short virtual methods of the framework components: binding an object into
// the call context under fixed method names, caching two sibling
// components, a class getter, accepting messages of one class, matching a
// named entry, and two fixed answers.
#pragma once

#include <cstdint>

void plist_bind_call_entries();     // (object), pops 4
void plist_cache_siblings();        // ()
void plist_class_of_slot_3bc418();  // () -> EAX class
void plist_accept_message();        // (message), pops 4 -> AL
void plist_entry_matches();         // (name, value), pops 8 -> AL
void plist_nop_6();                 // (six words), pops 24
void plist_true_3();                // (three words), pops 12 -> AL 1

namespace plist {

inline constexpr uint32_t kBinderCalls = 20;  // the component's CallComponent
// Method names: the default one and the three flag-chosen ones; the name of
// the owner's list element that carries the flags (bytes +16, +24, +17).
inline constexpr uint32_t kDefaultMethod = 0x00368DD8;
inline constexpr uint32_t kFlagMethods[3] = {0x00368DF8, 0x00368E08, 0x00368E18};
inline constexpr uint32_t kFlagBytesAt[3] = {16, 24, 17};
inline constexpr uint32_t kFlagEntryName = 0x0035DE30;
inline constexpr uint32_t kOwnerList = 20;
inline constexpr uint32_t kBoundNotify = 37;  // the component's own slot, given the object

inline constexpr uint32_t kSiblingA = 32, kSiblingB = 36;
inline constexpr uint32_t kSiblingClassA = 0x003BC510, kSiblingClassB = 0x003BC254;
inline constexpr uint32_t kClassSlot3bc418 = 0x003BC418;

inline constexpr uint32_t kAcceptedClass = 30, kClassGetter = 20, kAcceptCheck = 35;
inline constexpr uint32_t kMessageWord = 28;
inline constexpr uint32_t kAcceptBase = 0x001D0430;

inline constexpr uint32_t kEntryText = 8, kEntryValue = 12;

}  // namespace plist
