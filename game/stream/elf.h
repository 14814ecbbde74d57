// Opening a 32-bit ELF file: the stream (re)opened under the file's name,
// the 52-byte file header, the section-header table and the section-name
// string table read into the object, in either byte order.
//
// ELF files are outside input: a header whose section entries are shorter
// than 40 bytes, a section-header table or a name table that the file
// cannot deliver whole, and a name table whose last byte is not NUL fail
// with the failure status and a line naming the file.
//
// Methods take the ElfFile in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

void stream_elf_open_stream();  // (&status, name), pops 8 -> EAX status address
void stream_elf_open();         // (&status, name), pops 8 -> EAX status address

namespace stream {

// ElfFile fields: the name, the stream, the file header (its fields), the
// name table (size, block), the section count and the section headers.
inline constexpr uint32_t kElfName = 8, kElfStream = 12, kElfHeader = 0x10;
inline constexpr uint32_t kElfData = 0x15, kElfShoff = 0x30, kElfShentsize = 0x3E,
                          kElfShnum = 0x40, kElfShstrndx = 0x42;
inline constexpr uint32_t kElfNamesSize = 0x44, kElfNames = 0x48, kElfCount = 0x4C,
                          kElfSections = 0x50;
inline constexpr uint32_t kElfHeaderSize = 52, kElfSectionSize = 40;
// Section header fields and the string table type.
inline constexpr uint32_t kShType = 4, kShOffset = 0x10, kShSize = 0x14, kShStrtab = 3;
// ElfFile slots: give up the file; after a failed header check (status);
// read a range (status, offset, bytes, &block).
inline constexpr uint32_t kElfRelease = 21, kElfCheckFailed = 23, kElfReadRange = 24;
// The host byte order: big-endian when this byte is 0x12.
inline constexpr uint32_t kHostOrder = 0x0039472C;
// Report formats (the file name): no stream, short header, bad magic, no
// section-header table.
inline constexpr uint32_t kElfNoStream = 0x00325D58, kElfShortHeader = 0x0031A708,
                          kElfBadMagic = 0x00325E64, kElfNoSections = 0x00325E80;
// The stream's access mode of an ELF file.
inline constexpr uint32_t kElfAccessMode = 4;

}  // namespace stream
