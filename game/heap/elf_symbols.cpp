// ELF symbol file load and dumps.
//
// The records come from the file: section header entries shorter than the
// 40-byte record are refused, section indexes are checked against the
// count, and every name offset is checked against its string table (a name
// outside reads as empty, one that runs to the table's end is cut there).
#include "game/heap/elf_symbols.h"

#include <algorithm>

#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/heap/status.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

uint32_t heap::elf_table_name(uint32_t table, uint32_t size, uint32_t offset, uint32_t scratch,
                              uint32_t room) {
    if (table == 0 || room == 0) return core::kEmptyText;
    if (offset >= size) {
        refuse("ELF name offset %u outside its string table of %u bytes", offset, size);
        return core::kEmptyText;
    }
    const uint32_t left = size - offset;
    const uint8_t* text = gptr(table + offset);
    const uint32_t n = static_cast<uint32_t>(std::find(text, text + left, 0) - text);
    if (n < left) return table + offset;   // ends inside the table
    const uint32_t kept = std::min(n, room - 1);
    gmemcpy(scratch, table + offset, kept);
    st8(scratch + kept, 0);
    return scratch;
}

uint32_t heap::elf_section(uint32_t elf, int32_t i) {
    const uint32_t sections = ld32(elf + kElfSections);
    if (sections == 0 || i < 0 || i >= lds32(elf + kElfSectionCount)) return 0;
    return sections + static_cast<uint32_t>(i) * ld16(elf + kElfSectionEntrySize);
}

namespace {

// The name that an image name table gives `value`; the empty text when the
// table does not hold it.
uint32_t value_name(uint32_t table, uint32_t value) {
    for (uint32_t e = table; ld32(e + 4) != 0; e += 8) {
        if (ld32(e) == value) return ld32(e + 4);
    }
    return core::kEmptyText;
}

// One dump line and the console flush.
template <class... A>
void line(uint32_t format, A... values) {
    ccall(&heap_debug_print, format, values...);
    iccall(cio::kRtlFflush, kCrtStdout);
}

bool entry_size_sound(uint32_t elf) {
    if (lds32(elf + kElfSectionCount) > 0 && ld16(elf + kElfSectionEntrySize) < kShMinimumSize) {
        refuse("ELF file %s: section header entries of %u bytes refused",
               ld32(elf + kElfName) != 0 ? gstr(ld32(elf + kElfName)) : "?",
               ld16(elf + kElfSectionEntrySize));
        return false;
    }
    return true;
}

// The load's report for a table it did not find: the line, the flush, the
// object's slot 23.
void not_found(uint32_t elf, uint32_t format) {
    line(format, ld32(elf + kElfName));
    Frame f(4);
    vcall(elf, kElfSlotNotFound, f.local(4));
    f.leave();
}

uint32_t section_name(uint32_t elf, uint32_t section, uint32_t scratch) {
    if (section == 0) return core::kEmptyText;
    return elf_table_name(ld32(elf + kElfSectionNames), ld32(elf + kElfSectionNamesSize),
                          ld32(section + kShName), scratch, kElfNameRoom);
}

// Reads `size` bytes at `offset` of the file through the object's reader
// into a block whose address lands at `field`; false when it reports failure.
bool read_table(uint32_t elf, uint32_t out, uint32_t section, uint32_t field) {
    vcall(elf, kElfSlotRead, out, ld32(section + kShOffset), ld32(section + kShSize), elf + field);
    return is_ok(out);
}

}  // namespace

MIREL_FN(heap_elf_load_symbols, 0x0006B720) {
    const uint32_t elf = g_cpu.ecx, out = arg(1);
    bool ok = false;
    const bool sound = entry_size_sound(elf);
    int32_t symtab = -1;
    for (int32_t i = 0; sound && elf_section(elf, i) != 0; ++i) {
        if (ld32(elf_section(elf, i) + kShType) == kShTypeSymbols) {
            symtab = i;
            break;
        }
    }
    uint32_t strings = 0;
    for (int32_t d : {1, -1, 2}) {
        if (symtab < 0) break;
        const uint32_t s = elf_section(elf, symtab + d);
        if (s != 0 && ld32(s + kShType) == kShTypeStrings &&
            ld32(s + kShSize) != ld32(elf + kElfSectionNamesSize)) {
            strings = s;
            break;
        }
    }
    if (!sound) {
        write_status(out, false);
    } else if (symtab < 0) {
        not_found(elf, kElfNoSymbolTable);
        write_status(out, false);
    } else if (strings == 0) {
        not_found(elf, kElfNoStringTable);
        write_status(out, false);
    } else {
        const uint32_t symbols = elf_section(elf, symtab);
        st32(elf + kElfStringsSize, ld32(strings + kShSize));
        if (read_table(elf, out, strings, kElfStrings)) {
            st32(elf + kElfSymbolCount, ld32(symbols + kShSize) / kSymbolSize);
            if (read_table(elf, out, symbols, kElfSymbols)) {
                const uint32_t host = ld8(kHostOrderByte) == 18 ? 2 : 1;
                if (ld8(elf + kElfEncoding) != host) {
                    const uint32_t ecx = g_cpu.ecx;
                    g_cpu.eax = ld32(elf + kElfSymbolCount);
                    g_cpu.ecx = ld32(elf + kElfSymbols);
                    call(&core_elf_swap_symbols);
                    g_cpu.ecx = ecx;
                }
                ok = true;
            }
        }
        if (ok) write_status(out, true);
    }
    g_cpu.eax = out;
    ret(4);
}

MIREL_FN(heap_elf_dump_header, 0x0006B9A0) {
    const uint32_t h = g_cpu.ecx + kElfHeader;
    const uint32_t* f = kElfHeaderLines;
    line(f[0]);
    line(f[1]);
    for (uint32_t i = 0; i < 4; ++i) line(f[2 + i], ld8(h + i));
    line(f[6], value_name(kElfClassNames, ld8(h + 4)));
    line(f[7], value_name(kElfEncodingNames, ld8(h + 5)));
    line(f[8], ld8(h + 6));
    line(f[9]);
    line(f[10], value_name(kElfTypeNames, ld16(h + 16)));
    line(f[11], value_name(kElfMachineNames, ld16(h + 18)));
    for (uint32_t i = 0; i < 5; ++i) line(f[12 + i], ld32(h + 20 + 4 * i));
    for (uint32_t i = 0; i < 6; ++i) line(f[17 + i], ld16(h + 40 + 2 * i));
    line(kElfDumpEnd);
    ret();
}

// A null header prints only its index line.
MIREL_FN(heap_elf_dump_section, 0x0006BE60) {
    const uint32_t elf = g_cpu.ecx, index = arg(1), s = arg(2);
    const uint32_t* f = kElfSectionLines;
    line(f[0], index);
    if (s != 0) {
        Frame fr(kElfNameRoom + 1024);
        const uint32_t name = section_name(elf, s, fr.local(kElfNameRoom + 1024));
        line(f[1], ld32(s + kShName), name);
        line(f[2], value_name(kElfSectionTypeNames, ld32(s + kShType)));
        const uint32_t flags = fr.local(1024);
        const uint32_t ebx = g_cpu.ebx;
        g_cpu.ebx = flags;
        ccall(&core_flags_to_text, ld32(s + kShFlags), kElfSectionFlagNames);
        g_cpu.ebx = ebx;
        line(f[3], ld32(s + kShFlags), flags);
        for (uint32_t i = 0; i < 7; ++i) line(f[4 + i], ld32(s + 12 + 4 * i));
        line(kElfDumpEnd);
        fr.leave();
    }
    ret(8);
}

// A null symbol prints only its index line.
MIREL_FN(heap_elf_dump_symbol, 0x0006C0C0) {
    const uint32_t elf = g_cpu.ecx, index = arg(1), r = arg(2);
    const uint32_t* f = kElfSymbolLines;
    line(f[0], index);
    if (r != 0) {
        Frame fr(2 * kElfNameRoom);
        const uint32_t name =
            elf_table_name(ld32(elf + kElfStrings), ld32(elf + kElfStringsSize), ld32(r + kSymName),
                           fr.local(2 * kElfNameRoom), kElfNameRoom);
        line(f[1], ld32(r + kSymName), name);
        line(f[2], ld32(r + kSymValue));
        line(f[3], ld32(r + kSymSize));
        const uint32_t info = ld8(r + kSymInfo);
        line(f[4], info);
        line(f[5], value_name(kElfBindingNames, info >> 4));
        line(f[6], value_name(kElfSymbolTypeNames, info & 0xF));
        line(f[7], ld8(r + kSymOther));
        const uint32_t section = ld16(r + kSymSection);
        if (section >= ld32(elf + kElfSectionCount) && section < kShReservedFirst) {
            refuse("ELF symbol %u: section index %u past the %u sections", index, section,
                   ld32(elf + kElfSectionCount));
        }
        line(f[8], section, section_name(elf, elf_section(elf, static_cast<int32_t>(section)),
                                         fr.local(kElfNameRoom)));
        line(kElfDumpEnd);
        fr.leave();
    }
    ret(8);
}
