// ELF object table release and dumps.
#include "game/obj/elf_object.h"

#include "game/core/core.h"
#include "game/heap/elf_symbols.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;


// The pointers keep their values: the release runs once per file read.
MIREL_FN(obj_elf_release_tables, 0x00075690) {
    const uint32_t elf = g_cpu.ecx, out = arg(1);
    for (const uint32_t field : {heap::kElfSections, heap::kElfSectionNames, heap::kElfStrings,
                                 heap::kElfSymbols}) {
        const uint32_t block = ld32(elf + field);
        if (block != 0) vcall(thiscall(&core_object_owner_heap, elf), core::kHeapFree, block);
    }
    vcall(ld32(elf + kElfStream), kElfStreamClose);
    vcall(elf, kElfSlotReleased);
    heap::write_status(out, true);
    g_cpu.eax = out;
    ret(4);
}

// Section entries shorter than the 40-byte record are refused: only the
// header line is printed then.
MIREL_FN(obj_elf_dump_sections, 0x00075770) {
    const uint32_t elf = g_cpu.ecx;
    const int32_t count = lds32(elf + heap::kElfSectionCount);
    heap::report_line(kElfSectionsTitle, count, count);
    if (count > 0 && ld16(elf + heap::kElfSectionEntrySize) < heap::kShMinimumSize) {
        heap::refuse("ELF section entries of %u bytes refused", ld16(elf + heap::kElfSectionEntrySize));
        return ret();
    }
    for (int32_t i = 0; i < count; ++i) {
        thiscall(&heap_elf_dump_section, elf, static_cast<uint32_t>(i), heap::elf_section(elf, i));
    }
    ret();
}

MIREL_FN(obj_elf_dump_symbols, 0x000757E0) {
    const uint32_t elf = g_cpu.ecx;
    const int32_t count = lds32(elf + heap::kElfSymbolCount);
    const uint32_t symbols = ld32(elf + heap::kElfSymbols);
    heap::report_line(kElfSymbolsTitle, count, count);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t entry = symbols == 0 ? 0 : symbols + heap::kSymbolSize * static_cast<uint32_t>(i);
        thiscall(&heap_elf_dump_symbol, elf, static_cast<uint32_t>(i), entry);
    }
    ret();
}

// The pointer stays; the loaded byte says whether it is valid.
MIREL_FN(obj_elf_release_image, 0x00075850) {
    const uint32_t elf = g_cpu.ecx, image = ld32(elf + kElfImage);
    if (image != 0) {
        const uint32_t owner = ccall(&core_heap_find_owner, image);
        if (owner != 0) vcall(owner, core::kHeapFree, image);
    }
    st8(elf + kElfImageLoaded, 0);
    ret();
}
