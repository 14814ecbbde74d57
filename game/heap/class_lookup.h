// Lookups over the class registry: a class by its position in a class's
// subtree, a class by name, a member by a textual path, and a named entry of
// an object's own list with the object's field of that name as fallback.
#pragma once

void heap_class_tree_walk();              // ECX = ClassDescriptor, (position), pops 4 -> EAX class or 0
void heap_find_class_by_name();           // cdecl (name) -> EAX class or 0
void heap_find_member_by_path();          // cdecl (path) -> EAX member or 0
void heap_find_named_entry_or_member();   // ECX = object, (name), pops 4 -> EAX entry, value or 0
