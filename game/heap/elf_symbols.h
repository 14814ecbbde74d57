// ELF symbol file: loading the symbol table and its strings of a 32-bit ELF
// file whose header, section headers and section-name strings are held
// already, and the dumps of the file header, one section header and one
// symbol through the debug print. Methods take the object in ECX.
#pragma once

#include <cstdint>

void heap_elf_load_symbols();   // (status), pops 4 -> EAX status
void heap_elf_dump_header();    // ()
void heap_elf_dump_section();   // (index, section header), pops 8
void heap_elf_dump_symbol();    // (index, symbol), pops 8

namespace heap {

// ElfSymbolFile fields.
inline constexpr uint32_t kElfName = 8;
inline constexpr uint32_t kElfHeader = 16;           // the 52-byte file header
inline constexpr uint32_t kElfEncoding = 21;         // byte: 1 LSB first, 2 MSB first
inline constexpr uint32_t kElfSectionEntrySize = 62; // 16 bits
inline constexpr uint32_t kElfSectionNamesSize = 68, kElfSectionNames = 72;
inline constexpr uint32_t kElfSectionCount = 76, kElfSections = 80;
inline constexpr uint32_t kElfStringsSize = 84, kElfStrings = 88;
inline constexpr uint32_t kElfSymbolCount = 92, kElfSymbols = 96;

// Section header and symbol records.
inline constexpr uint32_t kShName = 0, kShType = 4, kShFlags = 8, kShOffset = 16, kShSize = 20;
inline constexpr uint32_t kShMinimumSize = 40;
inline constexpr uint32_t kShReservedFirst = 0xFF00;   // special section indexes from here
inline constexpr uint32_t kShTypeSymbols = 2, kShTypeStrings = 3;
inline constexpr uint32_t kSymName = 0, kSymValue = 4, kSymSize = 8, kSymInfo = 12,
                          kSymOther = 13, kSymSection = 14;
inline constexpr uint32_t kSymbolSize = 16;

// Object slots: after a failed search (result word); the reader (status,
// file offset, byte length, &address).
inline constexpr uint32_t kElfSlotNotFound = 23, kElfSlotRead = 24;

// Host byte order: 2 when this byte is 18.
inline constexpr uint32_t kHostOrderByte = 0x0039472C;

// Name tables of the image: {value, name} pairs ended by a 0 name.
inline constexpr uint32_t kElfClassNames = 0x003947A0, kElfEncodingNames = 0x003947C0,
                          kElfTypeNames = 0x003947E0, kElfMachineNames = 0x00394820,
                          kElfSectionTypeNames = 0x00394870, kElfSectionFlagNames = 0x003948F8,
                          kElfBindingNames = 0x00394920, kElfSymbolTypeNames = 0x00394950;

// Report formats of the load: (file name).
inline constexpr uint32_t kElfNoSymbolTable = 0x00319E24, kElfNoStringTable = 0x00319DFC;

// Line formats of the dumps.
inline constexpr uint32_t kElfHeaderLines[] = {
    0x0031A0E0, 0x0031A0C0, 0x0031A0A0, 0x0031A080, 0x0031A060, 0x0031A040, 0x0031A024, 0x0031A008,
    0x00319FEC, 0x00319FD4, 0x00319FB8, 0x00319F9C, 0x00319F80, 0x00319F60, 0x00319F40, 0x00319F20,
    0x00319F00, 0x00319EE0, 0x00319EC0, 0x00319EA0, 0x00319E80, 0x00319E60, 0x00319E40};
inline constexpr uint32_t kElfSectionLines[] = {
    0x0031A258, 0x0031A234, 0x0031A218, 0x0031A1F0, 0x0031A1CC, 0x0031A1A8,
    0x0031A184, 0x0031A160, 0x0031A13C, 0x0031A118, 0x0031A0F4};
inline constexpr uint32_t kElfSymbolLines[] = {0x0031A398, 0x0031A374, 0x0031A350,
                                               0x0031A32C, 0x0031A308, 0x0031A2E4,
                                               0x0031A2C0, 0x0031A29C, 0x0031A274};
inline constexpr uint32_t kElfDumpEnd = 0x003112FC;
// Longest name a dump line shows.
inline constexpr uint32_t kElfNameRoom = 256;

// The text of the name at `offset` of a string table of `size` bytes at
// `table`: the empty text (and a report) for an offset outside the table;
// a name that runs
// to the table's end is cut there (copied into `scratch`, `room` bytes).
uint32_t elf_table_name(uint32_t table, uint32_t size, uint32_t offset, uint32_t scratch,
                        uint32_t room);
// Section header i of the object, or 0 when i is not a valid index.
uint32_t elf_section(uint32_t elf, int32_t i);

}  // namespace heap
