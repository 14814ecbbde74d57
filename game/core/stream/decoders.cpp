// Small decoders: encoded (mangled) type and function names to readable
// qualified names, ELF32 byte-order conversion, and flag sets to text.
#include <string>

#include "game/core/globals.h"
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

// ------------------------------------------------------------ encoded names
//
// A qualified name is 'Q', a digit n and n components, each a decimal length
// and its characters (Q23Abc4Defg is Abc::Defg); a component may carry a
// template argument list in angle brackets whose arguments are encoded names
// again; 'P' marks one pointer level. All output is bounded by the room of
// the caller's buffer, terminator included.

namespace {

constexpr uint32_t kScratchSize = 236;
constexpr uint32_t kSeparatorLength = 2;

// A write position in the output buffer and the room left there (at least 1
// byte, for the terminator, while anything is written).
struct Out {
    uint32_t at;
    uint32_t room;
    void put(uint8_t c) {  // one character and a terminator
        st8(at++, c);
        st8(at, 0);
        --room;
    }
    // Copies at most room - 1 characters of `text` and terminates them.
    void copy(const std::string& text) {
        uint32_t n = static_cast<uint32_t>(text.size());
        if (room == 0) return;
        if (n > room - 1) n = room - 1;
        if (n != 0) gwrite(at, text.data(), n);
        at += n;
        room -= n;
        st8(at, 0);
    }
};

void decode_type(uint32_t source, Out& out);

// Decodes n components from `in`; `every` puts "::" after every component
// (function names), otherwise only between them (type names). Returns the
// input position after the components.
uint32_t decode_components(uint32_t in, uint32_t n, Out& out, bool every) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t length = 0;
        while (ld8(in) >= '0' && ld8(in) <= '9') {
            if (length < 0x10000000u) length = length * 10 + (ld8(in) - '0');
            ++in;
        }
        // The characters there are, up to the component's length.
        uint32_t avail = 0;
        while (avail < length && ld8(in + avail) != 0) ++avail;
        std::string part(gstr(in), avail);
        const uint32_t k = avail < out.room - 1 ? avail : out.room - 1;
        std::string shown = part.substr(0, k);
        const size_t t = shown.find('<');
        if (t == std::string::npos) {
            out.copy(shown);
        } else {
            // Name<arguments>: the text up to and with '<', the arguments
            // decoded, then '>'.
            std::string args = shown.substr(t + 1);
            if (args.size() > kScratchSize - 1) args.resize(kScratchSize - 1);
            uint32_t w = static_cast<uint32_t>(t) + 1;
            if (w >= 255) w = 254;
            out.copy(shown.substr(0, w));
            // The scratch copy of the argument text lies on the guest stack.
            const uint32_t scratch = stack_alloc(kScratchSize);
            gwrite(scratch, args.c_str(), args.size() + 1);
            decode_type(scratch, out);
            g_cpu.esp += kScratchSize;
            if (out.room >= 2) out.put('>');
        }
        in += avail;
        const bool between = i + 1 < n;
        if ((every || between) && out.room >= 3) {
            out.put(':');
            out.put(':');
        }
    }
    return in;
}

void emit_marks(uint32_t& pending, Out& out) {
    while (pending > 0 && out.room > 1) {
        out.put('*');
        --pending;
    }
}

void decode_type(uint32_t s, Out& out) {
    if (out.room == 0) return;
    st8(out.at, 0);
    uint32_t pending = 0;
    while (uint8_t c = ld8(s)) {
        if (c == 'P') {
            ++pending;
            ++s;
        } else if (c == 'Q' && ld8(s + 1) >= '1' && ld8(s + 1) <= '9') {
            const uint32_t n = ld8(s + 1) - '0';
            s = decode_components(s + 2, n, out, false);
            emit_marks(pending, out);
        } else if (c == 'Q') {
            emit_marks(pending, out);
            ++s;
        } else {
            ++s;
        }
    }
    st8(out.at, 0);
}

std::string guest_prefix(uint32_t text, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n && ld8(text + i) != 0; ++i) s += static_cast<char>(ld8(text + i));
    return s;
}

}  // namespace

// cdecl (source, output, room): expands the encoded names found in the
// source; plain text between them is dropped.
MIREL_FN(core_decode_type_name, 0x0005CBD0) {
    Out out{arg(2), arg(3)};
    decode_type(arg(1), out);
    ret();
}

// (status, name, output, room, unused), pops 20: function::name of an
// encoded function name: Path::Class::function, the class name again for a
// constructor, '~' and the class name for a destructor, the readable name of
// an operator. A name without the separator is copied as it stands.
MIREL_FN(core_decode_function_name, 0x0005CD80) {
    const uint32_t status = arg(1), s = arg(2), output = arg(3), room = arg(4);
    Out out{output, room};
    if (room != 0) st8(output, 0);
    const std::string separator = guest_prefix(kDecoderSeparator, kSeparatorLength);
    const std::string name = gstr(s);
    const size_t found = separator.empty() ? std::string::npos : name.find(separator, name.empty() ? 0 : 1);
    if (found == std::string::npos) {
        out.copy(name);
    } else if (room != 0) {
        const uint32_t f = static_cast<uint32_t>(found);
        const uint32_t q = s + f + kSeparatorLength;
        if (ld8(q) == 'Q' && ld8(q + 1) >= '1' && ld8(q + 1) <= '9') {
            decode_components(q + 2, ld8(q + 1) - '0', out, true);
        }
        st8(out.at, 0);
        const std::string function = name.substr(0, f);
        if (name.compare(0, kSeparatorLength, separator) == 0) {
            // A reserved function name: the class is the last component
            // written.
            uint32_t end = out.at;
            while (end > output && ld8(end - 1) == ':') --end;
            uint32_t begin = end;
            while (begin > output && ld8(begin - 1) != ':') --begin;
            const std::string class_name(gstr(begin), end - begin);
            if (function == gstr(kDecoderCtorName)) {
                out.copy(class_name);
            } else if (function == gstr(kDecoderDtorName)) {
                if (out.room >= 2) out.put('~');
                out.copy(class_name);
            } else {
                std::string text = function;
                for (uint32_t e = kOperatorTable; ld32(e) != 0; e += 8) {
                    if (std::strncmp(gstr(ld32(e)), function.c_str(), f) == 0 && ld32(e + 4) != 0) {
                        text = gstr(ld32(e + 4));
                        break;
                    }
                }
                out.copy(text);
            }
        } else {
            out.copy(function);
        }
    }
    g_cpu.eax = heaps::put_status(status, true);
    ret(20);
}

// ------------------------------------------------------------ ELF byte order

namespace {

void swap16(uint32_t a) { st16(a, static_cast<uint16_t>(__builtin_bswap16(ld16(a)))); }
void swap32(uint32_t a) { st32(a, __builtin_bswap32(ld32(a))); }

}  // namespace

// EAX = file header: the 13 fields after e_ident.
MIREL_FN(core_elf_swap_file_header, 0x0005C830) {
    const uint32_t h = g_cpu.eax;
    swap16(h + 0x10);
    swap16(h + 0x12);
    for (uint32_t off = 0x14; off <= 0x24; off += 4) swap32(h + off);
    for (uint32_t off = 0x28; off <= 0x32; off += 2) swap16(h + off);
    ret();
}

// EAX = count, ECX = first 40-byte section header.
MIREL_FN(core_elf_swap_section_headers, 0x0005C980) {
    const int32_t count = static_cast<int32_t>(g_cpu.eax);
    uint32_t p = g_cpu.ecx;
    for (int32_t i = 0; i < count; ++i, p += 40) {
        for (uint32_t off = 0; off < 40; off += 4) swap32(p + off);
    }
    ret();
}

// EAX = count, ECX = first 16-byte symbol: st_name, st_value, st_size and
// st_shndx; st_info and st_other are single bytes.
MIREL_FN(core_elf_swap_symbols, 0x0005CB00) {
    const int32_t count = static_cast<int32_t>(g_cpu.eax);
    uint32_t p = g_cpu.ecx;
    for (int32_t i = 0; i < count; ++i, p += 16) {
        swap32(p + 0x00);
        swap32(p + 0x04);
        swap32(p + 0x08);
        swap16(p + 0x0E);
    }
    ret();
}

// method (index), pops 4 -> the section header of that index, or 0.
MIREL_FN(core_elf_section_header, 0x0005CBA0) {
    const uint32_t reader = g_cpu.ecx;
    const int32_t i = static_cast<int32_t>(arg(1));
    const uint32_t table = ld32(reader + 80);
    uint32_t r = 0;
    if (table != 0 && i >= 0 && i <= lds32(reader + 76)) {
        r = table + static_cast<uint32_t>(i) * ld16(reader + 62);
    }
    g_cpu.eax = r;
    ret(4);
}

// ------------------------------------------------------------ flag sets

// EBX = output; cdecl (flags, table) -> EAX output: the names of the set
// bits that the table names with single-bit masks, joined by the image's
// separator. Each name is written through the run-time library's sprintf,
// which keeps to the room of the output buffer.
MIREL_FN(core_flags_to_text, 0x0005D090) {
    const uint32_t out = g_cpu.ebx;
    const uint32_t flags = arg(1), table = arg(2);
    st8(out, 0);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t bit = 1u << i;
        if ((flags & bit) == 0) continue;
        uint32_t name = 0;
        for (uint32_t e = table; ld32(e + 4) != 0; e += 8) {
            if (ld32(e) == bit) {
                name = ld32(e + 4);
                break;
            }
        }
        if (name == 0 || ld8(name) == 0) continue;
        const uint32_t lead = ld8(out) == 0 ? kFlagFirst : kFlagSeparator;
        iccall(core::kRtlSprintf, out + static_cast<uint32_t>(gstrlen(out)), kFlagFormat, lead, name);
    }
    g_cpu.eax = out;
    ret();
}
