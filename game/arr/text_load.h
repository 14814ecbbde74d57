// Loading the text of a text-holding object (+40: its StringBuffer) line by
// line, every line cut at its first ";" and ended by a newline.
//
// Methods: the object in ECX, one stack argument, pop 4 -> AL 0.
#pragma once

#include <cstdint>

void arr_text_load_from_stream();  // (stream object)
void arr_text_load_from_memory();  // (address of a NUL-terminated text)

namespace arr {

inline constexpr uint32_t kTextBody = 40;
inline constexpr uint32_t kTextLineBuffer = 4096;

}  // namespace arr
