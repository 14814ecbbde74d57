// ELF32 files for the symbol file tests: a builder of small files in either
// byte order, and the reading of a file's header, section headers and
// section-name strings into an ElfSymbolFile (the reader's part that the
// load relies on), with a stand-in for the object's read slot that hands
// out bytes of the file image only within the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/core/stream/stream.h"
#include "game/heap/elf_symbols.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

namespace elf_test {

using namespace mirel;
using namespace heap;

struct Section {
    std::string name;
    uint32_t type;
    std::string data;
    uint32_t flags = 0;
};
struct Symbol {
    uint32_t name, value, size;
    uint8_t info, other;
    uint16_t section;
};

// Bytes of a value in the file's byte order.
class Out {
public:
    explicit Out(bool big) : big_(big) {}
    void u8(uint32_t v) { s_ += static_cast<char>(v); }
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void bytes(const std::string& b) { s_ += b; }
    std::string& str() { return s_; }

private:
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = 8 * (big_ ? n - 1 - i : i);
            s_ += static_cast<char>((v >> shift) & 0xFF);
        }
    }
    bool big_;
    std::string s_;
};

// The symbols of a symbol table section.
inline std::string symbols(bool big, const std::vector<Symbol>& list) {
    Out o(big);
    for (const Symbol& s : list) {
        o.u32(s.name);
        o.u32(s.value);
        o.u32(s.size);
        o.u8(s.info);
        o.u8(s.other);
        o.u16(s.section);
    }
    return o.str();
}

// An ELF32 file: header, the sections' data, then the section headers
// (index 0 the null section, the sections in order, the section names
// last), each entry `entry_size` bytes.
inline std::string build(bool big, const std::vector<Section>& sections, uint32_t entry_size = 40) {
    std::string names(1, '\0');
    std::vector<uint32_t> name_at;
    for (const Section& s : sections) {
        name_at.push_back(static_cast<uint32_t>(names.size()));
        names += s.name + '\0';
    }
    const uint32_t shstr_name = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    std::string data;
    std::vector<uint32_t> offset;
    for (const Section& s : sections) {
        offset.push_back(52 + static_cast<uint32_t>(data.size()));
        data += s.data;
    }
    const uint32_t names_at = 52 + static_cast<uint32_t>(data.size());
    data += names;
    while (data.size() % 4 != 0) data += '\0';
    const uint32_t count = static_cast<uint32_t>(sections.size()) + 2;
    Out o(big);
    o.bytes(std::string("\x7F" "ELF", 4));
    o.u8(1);
    o.u8(big ? 2 : 1);
    o.u8(1);
    o.bytes(std::string(9, '\0'));
    o.u16(1);      // relocatable
    o.u16(3);      // i386
    o.u32(1);
    o.u32(0);
    o.u32(0);
    o.u32(52 + static_cast<uint32_t>(data.size()));
    o.u32(0);
    o.u16(52);
    o.u16(0);
    o.u16(0);
    o.u16(entry_size);
    o.u16(count);
    o.u16(count - 1);
    o.bytes(data);
    auto header = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t off, uint32_t size) {
        const size_t start = o.str().size();
        for (uint32_t v : {name, type, flags, 0u, off, size, 0u, 0u, 1u, 0u}) o.u32(v);
        o.bytes(std::string(entry_size > 40 ? entry_size - 40 : 0, '\0'));
        o.str().resize(start + entry_size);
    };
    header(0, 0, 0, 0, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        header(name_at[i], sections[i].type, sections[i].flags, offset[i],
               static_cast<uint32_t>(sections[i].data.size()));
    }
    header(shstr_name, 3, 0, names_at, static_cast<uint32_t>(names.size()));
    return o.str();
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the tests keep a file and an object.
inline constexpr uint32_t kImage = 0x00300000;   // the file image
inline constexpr uint32_t kImageSize = 0x002FFFFC;
inline constexpr uint32_t kCopies = 0x00380000;  // blocks of the tables read

// Object slot 24 stand-in: (status, offset, length, &address): the bytes
// are copied out of the image when they lie inside it; the status says so.
inline void read_slot() {
    const uint32_t out = arg(1), offset = arg(2), length = arg(3), field = arg(4);
    const uint64_t end = uint64_t{offset} + length;
    const bool inside = end <= ld32(kImageSize);
    if (inside) {
        const uint32_t to = ld32(kCopies);
        gmemcpy(to + 16, kImage + offset, length);
        st32(kCopies, (to + 16 + length + 15) & ~15u);
        st32(field, to + 16);
    }
    write_status(out, inside);
    g_cpu.eax = out;
    ret(16);
}

// Puts the file into guest memory and reads its header, section headers
// and section-name strings into the object at `elf` (records in host
// order, as the reader keeps them).
inline void open(uint32_t elf, const std::string& file) {
    std::memcpy(gptr(kImage), file.data(), file.size());
    st32(kImageSize, static_cast<uint32_t>(file.size()));
    st32(kCopies, kCopies + 0x10);
    gmemcpy(elf + kElfHeader, kImage, 52);
    const bool swap = ld8(elf + kElfEncoding) == 2;
    if (swap) {
        g_cpu.eax = elf + kElfHeader;
        call(&core_elf_swap_file_header);
    }
    const uint32_t count = ld16(elf + 64), entry = ld16(elf + kElfSectionEntrySize);
    const uint32_t sections = kCopies - 0x10000;
    gmemcpy(sections, kImage + ld32(elf + 48), count * entry);
    if (swap && entry == 40) {
        g_cpu.eax = count;
        g_cpu.ecx = sections;
        call(&core_elf_swap_section_headers);
    }
    st32(elf + kElfSectionCount, count);
    st32(elf + kElfSections, sections);
    const uint32_t names = sections + ld16(elf + 66) * entry;
    st32(elf + kElfSectionNamesSize, ld32(names + kShSize));
    st32(elf + kElfSectionNames, kImage + ld32(names + kShOffset));
}

}  // namespace elf_test
