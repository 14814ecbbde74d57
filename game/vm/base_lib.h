// The script base library: the standard environment's set-up, printing and
// errors, globals and raw table access, tags and tag methods, number and
// string conversion, running chunks and protected calls, list functions
// and sorting.
#pragma once

#include <cstdint>

namespace vm {

// Registration tables of the game image.
inline constexpr uint32_t kBaseLibTable = 0x00378A88;
inline constexpr int32_t kBaseLibCount = 33;
inline constexpr uint32_t kWithdrawnTable = 0x00378A68;  // four entries, up to the base table

// Texts and numbers of the game image.
inline constexpr uint32_t kTextVersion = 0x00378F3C;
inline constexpr uint32_t kTextVersionName = 0x00378F30;
inline constexpr uint32_t kFmtWithdrawn = 0x00378F10;
inline constexpr uint32_t kTextAlertName = 0x00378C9C;
inline constexpr uint32_t kTextReportPrefix = 0x00378CF0;
inline constexpr uint32_t kTextInfoOptions = 0x00378CEC;
inline constexpr uint32_t kFmtLocation = 0x00378CD8;       // short source, line
inline constexpr uint32_t kTextLineEnd = 0x003112FC;
inline constexpr uint32_t kTextToStringName = 0x00378BB8;
inline constexpr uint32_t kTextSeparator = 0x003185C8;
inline constexpr uint32_t kMsgNoText = 0x00378CF8;
inline constexpr uint32_t kFmtAssert = 0x00378ED0;
inline constexpr uint32_t kTextReservedEvent = 0x0037853C; // two characters
inline constexpr uint32_t kMsgSetReserved = 0x00378D40;
inline constexpr uint32_t kMsgGetReserved = 0x00378D94;
inline constexpr uint32_t kMsgMethodExpected = 0x00378D78;
inline constexpr uint32_t kDefaultBase = 0x00378D38;       // double 10
inline constexpr uint32_t kMsgBaseRange = 0x00378D24;
inline constexpr uint32_t kFmtTablePointer = 0x00378EC4;
inline constexpr uint32_t kFmtFunctionPointer = 0x00378EB4;
inline constexpr uint32_t kFmtUserdata = 0x00378EA0;       // tag, pointer
inline constexpr uint32_t kTextNil = 0x00378E9C;
inline constexpr uint32_t kStatusNames = 0x00378E18;       // one text per status 0..4
inline constexpr uint32_t kMsgCompiledChunk = 0x00378E30;
inline constexpr uint32_t kMsgCallStack = 0x00378E78;
inline constexpr uint32_t kMsgOptionP = 0x00378E58;
inline constexpr uint32_t kMsgBadOrder = 0x00378EEC;

// The to-string switch: one handler address per type 0..5.
inline constexpr uint32_t kToStringCases = 0x002427BC;
namespace tscase {
inline constexpr uint32_t kNumber = 0x002426E3, kString = 0x002426FF, kTable = 0x00242714,
                          kFunction = 0x00242731, kUserdata = 0x0024274E, kNil = 0x0024277A;
}

// Size of the report buffer of the error-message function.
inline constexpr uint32_t kReportBufferSize = 100;
// Size of the to-string text buffer.
inline constexpr uint32_t kPointerTextSize = 64;

}  // namespace vm

void vm_baselib_open();              // cdecl (state)
void vm_lib_register_withdrawn();    // EDI state
void vm_lib_withdrawn_function();
void vm_lib_write_error_text();
void vm_lib_report_error();
void vm_lib_print_values();
void vm_lib_raise_error();
void vm_lib_assert();
void vm_lib_set_global();
void vm_lib_set_global_store();      // second entry: the final store
void vm_lib_get_global();
void vm_lib_globals_table();
void vm_lib_raw_get();
void vm_lib_raw_set();
void vm_lib_next_entry();
void vm_lib_type_name();
void vm_lib_memory_info();
void vm_lib_memory_info_push();      // second entry: the pushes
void vm_lib_set_collect_threshold();
void vm_lib_get_tag();
void vm_lib_set_tag();
void vm_lib_new_tag();
void vm_lib_copy_tag_methods();
void vm_lib_set_tag_method();
void vm_lib_get_tag_method();
void vm_lib_to_number();
void vm_lib_to_string();
void vm_lib_run_string();
void vm_lib_run_file();
void vm_lib_call_with_table();
void vm_lib_element_count();
void vm_lib_for_each_index();
void vm_lib_for_each_entry();
void vm_lib_list_insert();
void vm_lib_list_remove();
void vm_lib_sort();
void vm_lib_sort_range();            // cdecl (state, l, u)
void vm_lib_sort_range_loop();       // second entry: the outer loop's head
