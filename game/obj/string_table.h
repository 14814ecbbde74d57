// StringTable: a growable store of NUL-terminated strings addressed by the
// byte offset of their first character, with an optional bucket index
// (game/obj/bucket_tables.h). +0x08 byte capacity and +0x0C string count to
// prepare (read by the table's set-up slot).
//
// Methods take the table in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void obj_strtable_clear();   // ()
void obj_strtable_add();     // (text), pops 4 -> EAX byte offset, -1 when refused
void obj_strtable_intern();  // (text), pops 4 -> EAX byte offset of the text, added when absent
