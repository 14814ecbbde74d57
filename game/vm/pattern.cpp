// The pattern matcher.
#include "game/vm/pattern.h"

#include <cstring>

#include "game/vm/calls.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

// The run-time library's classification routines.
constexpr uint32_t kRtlIsalpha = 0x0029347D;
constexpr uint32_t kRtlIsupper = 0x002934AB;
constexpr uint32_t kRtlIslower = 0x002934D4;
constexpr uint32_t kRtlIsxdigit = 0x00293526;
constexpr uint32_t kRtlIsspace = 0x00293554;
constexpr uint32_t kRtlIspunct = 0x0029357D;
constexpr uint32_t kRtlIsalnum = 0x002935A6;
constexpr uint32_t kRtlIscntrl = 0x002935D4;

// The refusal of a pattern nested too deeply.
constexpr char kTooComplex[] = "pattern too complex";

thread_local int32_t t_depth = 0;

// One nested match; undone however the match ends.
class Nesting {
public:
    explicit Nesting(uint32_t L) {
        if (t_depth >= kMaxMatchDepth) {
            Frame f(sizeof kTooComplex + 3);
            const uint32_t text = f.local(sizeof kTooComplex + 3);
            std::memcpy(gptr(text), kTooComplex, sizeof kTooComplex);
            error(L, text);
        }
        ++t_depth;
    }
    ~Nesting() { --t_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

uint32_t src_end(uint32_t ms) { return ld32(ms + kMatchSrcEnd); }
int32_t level(uint32_t ms) { return lds32(ms + kMatchLevel); }
void set_level(uint32_t ms, int32_t n) { st32(ms + kMatchLevel, static_cast<uint32_t>(n)); }
uint32_t capture(uint32_t ms, int32_t k) { return ms + kMatchCaptures + kCaptureSize * static_cast<uint32_t>(k); }
int32_t capture_len(uint32_t ms, int32_t k) { return lds32(capture(ms, k) + kCaptureLen); }
void set_capture_len(uint32_t ms, int32_t k, int32_t n) {
    st32(capture(ms, k) + kCaptureLen, static_cast<uint32_t>(n));
}

bool rtl_test(uint32_t routine, uint32_t c) { return iccall(routine, c) != 0; }

bool match_class(uint32_t c, uint32_t k) {
    const uint32_t lower = iccall(kRtlTolower, k);
    const uint32_t target = lower >= 'a' && lower <= 'z' ? jt8(kClassCaseBytes, kClassCases, lower)
                                                         : patcase::kClassDefault;
    bool res;
    switch (target) {
        case patcase::kAlpha: res = rtl_test(kRtlIsalpha, c); break;
        case patcase::kCntrl: res = rtl_test(kRtlIscntrl, c); break;
        case patcase::kDigit: res = rtl_test(kRtlIsdigit, c); break;
        case patcase::kLower: res = rtl_test(kRtlIslower, c); break;
        case patcase::kPunct: res = rtl_test(kRtlIspunct, c); break;
        case patcase::kSpace: res = rtl_test(kRtlIsspace, c); break;
        case patcase::kUpper: res = rtl_test(kRtlIsupper, c); break;
        case patcase::kAlnum: res = rtl_test(kRtlIsalnum, c); break;
        case patcase::kXdigit: res = rtl_test(kRtlIsxdigit, c); break;
        case patcase::kZero: res = c == 0; break;
        default: return k == c;
    }
    return rtl_test(kRtlIslower, k) ? res : !res;
}

bool match_bracket(uint32_t p, uint32_t c, uint32_t end) {
    bool sig = true;
    if (ld8(p + 1) == '^') {
        sig = false;
        ++p;
    }
    while (++p < end) {
        if (ld8(p) == '%') {
            ++p;
            if (match_class(c, ld8(p))) return sig;
        } else if (ld8(p + 1) == '-' && p + 2 < end) {
            p += 2;
            if (ld8(p - 2) <= c && c <= ld8(p)) return sig;
        } else if (ld8(p) == c) {
            return sig;
        }
    }
    return !sig;
}

uint32_t class_end(uint32_t L, uint32_t p) {
    const uint8_t first = ld8(p++);
    if (first == '%') {
        if (ld8(p) == 0) error(L, kMsgPatternEndsWithPercent);
        return p + 1;
    }
    if (first == '[') {
        if (ld8(p) == '^') ++p;
        do {
            if (ld8(p) == 0) error(L, kMsgPatternMissingBracket);
            if (ld8(p++) == '%' && ld8(p) != 0) ++p;
        } while (ld8(p) != ']');
        return p + 1;
    }
    return p;
}

// Whether the byte at s (below the subject's end) is in the class at p.
bool single_match(uint32_t s, uint32_t p, uint32_t ep) {
    const uint32_t c = ld8(s);
    switch (ld8(p)) {
        case '.': return true;
        case '%': return match_class(c, ld8(p + 1));
        case '[': return match_bracket(p, c, ep - 1);
        default: return ld8(p) == c;
    }
}

uint32_t match_balance(uint32_t L, uint32_t s, uint32_t p, uint32_t ms) {
    const uint8_t x = ld8(p), y = ld8(p + 1);
    if (x == 0 || y == 0) error(L, kMsgPatternUnbalanced);
    if (ld8(s) != x) return 0;
    int32_t depth = 1;
    const uint32_t end = src_end(ms);
    while (++s < end) {
        const uint8_t b = ld8(s);
        if (b == y) {
            if (--depth == 0) return s + 1;
        } else if (b == x) {
            ++depth;
        }
    }
    return 0;
}

uint32_t max_expand(uint32_t L, uint32_t s, uint32_t p, uint32_t ep, uint32_t ms) {
    int32_t i = 0;
    const uint32_t end = src_end(ms);
    while (s + static_cast<uint32_t>(i) < end && single_match(s + static_cast<uint32_t>(i), p, ep)) ++i;
    for (; i >= 0; --i) {
        const uint32_t r = pat_match(L, s + static_cast<uint32_t>(i), ep + 1, ms);
        if (r != 0) return r;
    }
    return 0;
}

uint32_t min_expand(uint32_t L, uint32_t s, uint32_t p, uint32_t ep, uint32_t ms) {
    for (;;) {
        const uint32_t r = pat_match(L, s, ep + 1, ms);
        if (r != 0) return r;
        if (s < src_end(ms) && single_match(s, p, ep)) {
            ++s;
        } else {
            return 0;
        }
    }
}

uint32_t start_capture(uint32_t L, uint32_t s, uint32_t p, uint32_t ms) {
    const int32_t k = level(ms);
    if (k >= kMaxCaptures) error(L, kMsgTooManyCaptures);
    st32(capture(ms, k) + kCaptureInit, s);
    set_capture_len(ms, k, kCaptureOpen);
    set_level(ms, k + 1);
    const uint32_t r = pat_match(L, s, p + 1, ms);
    if (r == 0) set_level(ms, level(ms) - 1);
    return r;
}

uint32_t end_capture(uint32_t L, uint32_t s, uint32_t p, uint32_t ms) {
    int32_t k = level(ms) - 1;
    while (k >= 0 && capture_len(ms, k) != kCaptureOpen) --k;
    if (k < 0) error(L, kMsgInvalidPatternCapture);
    set_capture_len(ms, k, static_cast<int32_t>(s - ld32(capture(ms, k) + kCaptureInit)));
    const uint32_t r = pat_match(L, s, p + 1, ms);
    if (r == 0) set_capture_len(ms, k, kCaptureOpen);
    return r;
}

uint32_t match_capture(uint32_t L, uint32_t s, uint32_t digit, uint32_t ms) {
    const int32_t k = static_cast<int32_t>(digit) - '1';
    if (k < 0 || k >= level(ms) || capture_len(ms, k) == kCaptureOpen) error(L, kMsgInvalidCaptureIndex);
    const uint32_t n = static_cast<uint32_t>(capture_len(ms, k));
    if (src_end(ms) - s < n) return 0;
    return std::memcmp(gptr(ld32(capture(ms, k) + kCaptureInit)), gptr(s), n) == 0 ? s + n : 0;
}

}  // namespace

uint32_t pat_match(uint32_t L, uint32_t s, uint32_t p, uint32_t ms) {
    const Nesting nesting(L);
    for (;;) {
        const uint8_t b = ld8(p);
        const uint32_t item = b <= 41 ? jt8(kItemCaseBytes, kItemCases, b) : patcase::kItemDefault;
        switch (item) {
            case patcase::kOpen: return start_capture(L, s, p, ms);
            case patcase::kClose: return end_capture(L, s, p, ms);
            case patcase::kEnd: return s;
            case patcase::kDollar:
                if (ld8(p + 1) == 0) return s == src_end(ms) ? s : 0;
                break;
            case patcase::kPercent: {
                const uint8_t next = ld8(p + 1);
                if (iccall(kRtlIsdigit, static_cast<uint32_t>(next)) != 0) {
                    s = match_capture(L, s, next, ms);
                    if (s == 0) return 0;
                    p += 2;
                    continue;
                }
                if (next == 'b') {
                    s = match_balance(L, s, p + 2, ms);
                    if (s == 0) return 0;
                    p += 4;
                    continue;
                }
                break;
            }
            default: break;
        }
        const uint32_t ep = class_end(L, p);
        const bool m = s < src_end(ms) && single_match(s, p, ep);
        const uint8_t r = ld8(ep);
        const uint32_t repeat = r >= kRepeatFirst && r <= 63 ? jt8(kRepeatCaseBytes, kRepeatCases, r - kRepeatFirst)
                                                             : patcase::kSingle;
        switch (repeat) {
            case patcase::kOptional: {
                if (m) {
                    const uint32_t res = pat_match(L, s + 1, ep + 1, ms);
                    if (res != 0) return res;
                }
                p = ep + 1;
                continue;
            }
            case patcase::kStar: return max_expand(L, s, p, ep, ms);
            case patcase::kPlus: return m ? max_expand(L, s + 1, p, ep, ms) : 0;
            case patcase::kMinus: return min_expand(L, s, p, ep, ms);
            default:
                if (!m) return 0;
                ++s;
                p = ep;
                continue;
        }
    }
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_pat_class_end, 0x00240BD0) {
    g_cpu.eax = class_end(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_pat_match_class, 0x00240C40) {
    g_cpu.eax = match_class(g_cpu.eax, g_cpu.edi) ? 1 : 0;
    ret();
}

MIREL_FN(vm_pat_match_bracket, 0x00240D50) {
    g_cpu.eax = match_bracket(g_cpu.eax, g_cpu.ebx, arg(1)) ? 1 : 0;
    ret();
}

MIREL_FN(vm_pat_match_balance, 0x00240DF0) {
    g_cpu.eax = match_balance(arg(1), g_cpu.ecx, g_cpu.eax, arg(2));
    ret();
}

MIREL_FN(vm_pat_max_expand, 0x00240E60) {
    g_cpu.eax = max_expand(arg(1), arg(2), g_cpu.eax, arg(3), arg(4));
    ret();
}

MIREL_FN(vm_pat_min_expand, 0x00240F10) {
    g_cpu.eax = min_expand(arg(1), g_cpu.eax, arg(2), arg(3), arg(4));
    ret();
}

MIREL_FN(vm_pat_start_capture, 0x00240FC0) {
    g_cpu.eax = start_capture(arg(1), g_cpu.ebx, arg(2), g_cpu.esi);
    ret();
}

MIREL_FN(vm_pat_end_capture, 0x00241010) {
    g_cpu.eax = end_capture(arg(1), g_cpu.ebx, arg(2), g_cpu.esi);
    ret();
}

MIREL_FN(vm_pat_match_capture, 0x00241070) {
    g_cpu.eax = match_capture(arg(1), arg(2), g_cpu.eax, g_cpu.ebx);
    ret();
}

MIREL_FN(vm_pat_match, 0x002410D0) {
    g_cpu.eax = pat_match(arg(1), arg(2), arg(3), arg(4));
    ret();
}
