// Per-class glue of the framework's classes: the rows of accessors.mirel
// (slot getters, virtual-table getters, singletons, ensure-getters,
// new-instance functions, release registrars, member releases and one
// registration) and the entries written once beside them.
#pragma once

void reg_forward_info_areas();           // second entry of reg_regions_add_info_areas
void reg_forward_page_runs();            // second entry of reg_regions_add_page_runs
void reg_singleton_index_3b6ee0();       // AX = shared list count; ends in core_member_init_slot
void reg_singleton_append_3b7004();      // ESI = singleton, caller's ESI on the stack
void reg_record308_construct();          // ECX = object -> EAX the object
void reg_release_members_3b7014();       // ECX = object; ends in the parent's release
void reg_vtable_get_heap_context();      // () -> EAX virtual-table word
void reg_vtable_get_class_descriptor();  // () -> EAX virtual-table word
