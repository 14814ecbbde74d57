// The typed stream reader's passes (the reader is a PackageFile): the type
// table resolved into handler objects by class name, the class list of the
// entry classes, the reading pass of stored entries and the link pass over
// entries already in the reader.
//
// The type table and the announced entry count come from the file: each
// record, name distance and name is checked against the table's size, and
// the count against the entry section, before anything is used.
//
// Methods: the reader in ECX, (status), pops 4 -> EAX status.
#pragma once

#include <cstdint>

void types_stream_resolve_type_table();
void types_reader_collect_classes();
void types_reader_link_objects();
void types_reader_read_objects();
