// Name lookups and text templates: a lookup with a fallback slot, the split
// and resolve of a two-part name, the companion object's availability and
// lookup, and the template expander that builds report texts from up to five
// values.
#include <string>

#include "game/core/globals.h"
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace cio;

namespace {

constexpr uint32_t kCompanion = 0x50;  // FrameworkContext field
constexpr uint32_t kCompanionReady = 21, kCompanionLookup = 24;

uint32_t companion() {
    const uint32_t context = ld32(core::kFrameworkContextPtr);
    return context != 0 ? ld32(context + kCompanion) : 0;
}

bool companion_ready(uint32_t c) { return c != 0 && vcall(c, kCompanionReady) != 0; }

// The output buffer of the template expander: every append stays inside its
// size and keeps it terminated.
struct Output {
    uint32_t buffer, size, len;
    uint32_t room() const { return size > len + 1 ? size - len - 1 : 0; }
    void append_bytes(const std::string& s) {
        if (size == 0) return;
        uint32_t n = static_cast<uint32_t>(s.size());
        if (n > room()) n = room();
        if (n != 0) gwrite(buffer + len, s.data(), n);
        len += n;
        st8(buffer + len, 0);
    }
    void append_text(uint32_t text) { append_bytes(gstr(text)); }
    // Formats one value with (format, value) straight into the buffer.
    void append_format(uint32_t format, uint32_t value) {
        if (size == 0 || room() == 0) return;
        const uint32_t args = stack_alloc(4);
        st32(args, value);
        len += crt_format_into(buffer + len, size - len, format, args);
        g_cpu.esp += 4;
    }
};

// The part of a path after its last '\\' or '/'.
uint32_t file_name_part(uint32_t path) {
    uint32_t part = path;
    for (uint32_t p = path; ld8(p) != 0; ++p) {
        if (ld8(p) == '\\' || ld8(p) == '/') part = p + 1;
    }
    return part;
}

uint8_t escaped_byte(uint8_t c) {
    switch (c) {
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return c;
    }
}

}  // namespace

// (key), pops 4: own slot 26, and slot 24 when that answers -1.
MIREL_FN(core_lookup_or_fallback, 0x00056FE0) {
    const uint32_t self = g_cpu.ecx, key = arg(1);
    uint32_t r = vcall(self, 26, key);
    if (r == 0xFFFFFFFFu) r = vcall(self, 24, key);
    g_cpu.eax = r;
    ret(4);
}

MIREL_FN(core_companion_available, 0x00057000) {
    if (companion_ready(companion())) {
        g_cpu.set_al(1);
    } else {
        g_cpu.eax = 0;
    }
    ret();
}

// (status, text, three words), pops 20: own slot 25 splits the text into two
// texts of at most 255 characters and two values, own slot 26 resolves them.
// The caller's status is the split's.
MIREL_FN(core_split_and_resolve, 0x00057020) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t status = arg(1), text = arg(2), w3 = arg(3), w4 = arg(4), w5 = arg(5);
    Frame f(512 + 16);
    const uint32_t first = f.local(512), second = f.local(256);
    const uint32_t split_status = f.local(512 + 4), value_a = f.local(512 + 8), value_b = f.local(512 + 12);
    const uint32_t scratch = f.local(512 + 16);
    vcall(self, 25, split_status, text, second, 255u, value_b, first, 255u, value_a);
    vcall(self, 26, scratch, text, second, ld32(value_b), first, ld32(value_a), w3, w4, w5);
    st32(status, ld32(split_status));
    f.leave();
    g_cpu.eax = status;
    ret(20);
}

// (status, value, text, n, &d, &f, w, &w2), pops 32: through the companion
// object when it can serve; otherwise the value is written as text and the
// results are cleared.
MIREL_FN(core_companion_lookup, 0x000570C0) {
    const uint32_t status = arg(1), value = arg(2), text = arg(3), n = arg(4);
    const uint32_t d = arg(5), flag = arg(6), seventh = arg(7), w = arg(8);
    Frame f(32);
    const uint32_t scratch = f.local(4), base = f.local(8), second = f.local(12);
    const uint32_t fallback = f.local(32);  // 16 bytes
    const uint32_t c = companion();
    bool ok = false;
    if (companion_ready(c)) {
        st32(base, 0);
        st32(second, 0);
        vcall(c, kCompanionLookup, scratch, value, text, n, base, second, flag, seventh, w);
        if (ld32(scratch) == ld32(core::kStatusOkWord)) {
            st32(d, value - ld32(base));
            ok = true;
        }
    }
    if (!ok) {
        if (text != 0) {
            const uint32_t args = stack_alloc(4);
            st32(args, value);
            crt_format_into(fallback, 16, kValueFormat, args);
            g_cpu.esp += 4;
            iccall(core::kRtlStrncpy, text, fallback, n);
        }
        st32(d, 0);
        if (flag != 0) st8(flag, 0);
        st32(w, 0);
    }
    f.leave();
    g_cpu.eax = heaps::put_status(status, ok);
    ret(32);
}

// (status, a2..a6, template, buffer, size), pops 36: expands the template
// (the argument, else the global template, else the image's default) into
// the buffer. Placeholder characters are dispatched through the image's byte
// and jump tables; a double-quoted text is copied, a single-quoted text gives
// the format of the next placeholder. The buffer is never written past its
// size and is always terminated when it has room.
MIREL_FN(core_expand_template, 0x000571A0) {
    const uint32_t status = arg(1);
    const uint32_t a2 = arg(2), a3 = arg(3), a4 = arg(4), a5 = arg(5), a6 = arg(6);
    uint32_t tpl = arg(7);
    const uint32_t buffer = arg(8), size = arg(9);
    if (tpl == 0 || ld8(tpl) == 0) tpl = ld32(kTemplateGlobal);
    if (tpl == 0 || ld8(tpl) == 0) tpl = kDefaultTemplate;
    Output out{buffer, size, 0};
    if (size != 0) st8(buffer, 0);

    constexpr uint32_t kFormatMax = 254;
    Frame f(kFormatMax + 2);
    const uint32_t custom = f.local(kFormatMax + 2);
    bool have_custom = false;
    auto format_or = [&](uint32_t fallback) { return have_custom ? custom : fallback; };

    uint32_t p = tpl;
    while (uint8_t c = ld8(p)) {
        ++p;
        if (c == '"') {
            // Literal text up to the closing quote.
            while (uint8_t d = ld8(p)) {
                ++p;
                if (d == '"') break;
                if (d == '\\') {
                    const uint8_t e = ld8(p);
                    if (e == 'n' || e == 'r' || e == 't') {
                        ++p;
                        out.append_text(e == 'n' ? kTemplateNewline : e == 'r' ? kTemplateReturn : kTemplateTab);
                        continue;
                    }
                }
                out.append_bytes(std::string(1, static_cast<char>(d)));
            }
            continue;
        }
        if (c == '\'') {
            // The format of the next placeholder (at most 254 characters).
            uint32_t n = 0;
            while (uint8_t d = ld8(p)) {
                ++p;
                if (d == '\'') break;
                if (d == '\\' && ld8(p) != 0) {
                    const uint8_t e = ld8(p);
                    if (e == 'n' || e == 'r' || e == 't') {
                        ++p;
                        d = escaped_byte(e);
                    }
                }
                if (n < kFormatMax) st8(custom + n++, d);
            }
            st8(custom + n, 0);
            have_custom = true;
            continue;
        }
        uint32_t target = 0;
        if (c >= '"' && c <= 's') target = jt8(kTemplateByteTable, kTemplateJumpTable, c - '"');
        switch (target) {
        case 0x000572AC:
            out.append_format(format_or(kValueFormat), a2);
            break;
        case 0x000572CA: {
            const uint32_t name = a5 != 0 ? file_name_part(a5) : 0;
            if (name != 0 && ld8(name) != 0) out.append_format(format_or(kLineFormat), name);
            break;
        }
        case 0x0005732A:
            out.append_format(format_or(kNumberFormat), a6);
            break;
        case 0x00057348:
            out.append_format(format_or(kNumberFormat), a4);
            break;
        case 0x0005736B:
            if (a5 != 0 && ld8(a5) != 0) out.append_format(format_or(kLineFormat), a5);
            break;
        case 0x00057393:
            out.append_format(format_or(kLineFormat), a3);
            break;
        case 0x000573B6: {
            const uint8_t e = ld8(p);
            if (e != 0) {
                ++p;
                out.append_bytes(std::string(1, static_cast<char>(escaped_byte(e))));
            }
            break;
        }
        default:
            // Any other character, the two further case blocks included,
            // stands for itself.
            out.append_format(kCharFormat, c);
            break;
        }
        have_custom = false;
    }
    f.leave();
    g_cpu.eax = heaps::put_status(status, true);
    ret(36);
}
// The routine's second entry and its tail; nothing calls them.
MIREL_KEY(core_expand_template, 0x00057201);
MIREL_KEY(core_expand_template, 0x00057400);
