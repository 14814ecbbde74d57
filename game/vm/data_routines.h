// Routines of the machine's data share that the core calls: memory, strings,
// hash tables, tag-method tables, closures and the collector.
#pragma once

void vm_mem_realloc();          // (state, block, size) -> block
void vm_mem_grow_vector();      // (state, block, count, increment, size, message, limit) -> block
void vm_scratch_reserve();      // (state, n) -> buffer
void vm_string_hash();          // EAX characters, EDX length -> EAX hash
void vm_stringtable_resize();   // (state, table, new size)
void vm_table_new();            // (state, n) -> table
void vm_table_get();            // (state, table, key) -> value slot
void vm_table_get_number();     // (table, double) -> value slot
void vm_table_get_string();     // (table, string) -> value slot
void vm_table_set();            // (state, table, key) -> value slot
void vm_table_set_int();        // (state, table, n) -> value slot
void vm_table_next();           // (state, table, key) -> node or 0
void vm_table_get_global();     // (state, name) -> value slot
void vm_tm_check_event();       // EBX state, EDI name; stack: tag -> EAX event
void vm_new_cclosure();         // ESI state, EAX n -> EAX closure (pushed)
void vm_call_binary_tm();       // EDI state, EBX event; stack: top -> EAX 1 when called
void vm_string_compare();       // ECX left, EAX right -> EAX sign
void vm_text_to_number();       // (text, out) -> EAX 1 when converted
void vm_gc_check();             // (state)
