// ELF object tables: releasing the tables and the loaded image, and the
// section and symbol table dumps. Methods take the ElfObject in ECX; its
// fields are those of the ELF symbol file (game/heap/elf_symbols.h).
#pragma once

#include <cstdint>

void obj_elf_release_tables();   // (status), pops 4 -> EAX status
void obj_elf_dump_sections();    // ()
void obj_elf_dump_symbols();     // ()
void obj_elf_release_image();    // ()

namespace obj {

inline constexpr uint32_t kElfStream = 0x0C;
inline constexpr uint32_t kElfImage = 0x8C, kElfImageLoaded = 0x94;
inline constexpr uint32_t kElfStreamClose = 22, kElfSlotReleased = 21;
// Header lines of the dumps: (count, count).
inline constexpr uint32_t kElfSectionsTitle = 0x0031BF60, kElfSymbolsTitle = 0x0031BF84;

}  // namespace obj
