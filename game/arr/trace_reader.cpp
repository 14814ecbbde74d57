// Trace record decoding, the key index, summaries, the stack-text filter,
// vocabulary lookups and record printing.
#include "game/arr/trace_reader.h"

#include <algorithm>
#include <cstring>

#include "game/core/stream/stream.h"
#include "game/heap/print.h"
#include "game/heap/status.h"
#include "game/obj/trace_recorder.h"

using namespace mirel;

namespace trace {

namespace {

uint32_t key_slots(uint32_t self) {
    const uint32_t index = ld32(self + kKeyIndex);
    return index == 0 ? 0 : ld32(index + core::kArrayCount);
}
uint32_t key_slot(uint32_t self, uint32_t i) {
    return ld32(ld32(ld32(self + kKeyIndex) + core::kArrayData) + 4 * i);
}

// Decoding without the lock: the caller holds it.
bool decode_unlocked(uint32_t self, int32_t offset, uint32_t r) {
    const uint32_t bytes = ld32(self + kOutput);
    if (bytes == 0) return false;
    const int32_t size = lds32(bytes + core::kArrayCount);
    const uint32_t data = ld32(bytes + core::kArrayData);
    if (offset < 0 || offset >= size || data == 0) return false;
    gmemset(r, 0, kRecordSize);
    StreamReader in{data + static_cast<uint32_t>(offset), data + static_cast<uint32_t>(size)};
    uint32_t type = 0;
    const bool valid = in.header(&type);
    st32(r + kRType, type);
    if (!valid) return false;
    const uint32_t p = in.uleb();
    const auto text = [&](uint32_t table) { return string_at(ld32(self + table), in.sleb()); };
    if (p & kPObject) {
        st32(r + kRObject, in.le32());
        st32(r + kRValue, static_cast<uint32_t>(in.sleb()));
        st32(r + kRValue2, static_cast<uint32_t>(in.sleb()));
    }
    if (p & kP13Sub) st32(r + kRSub13, in.uleb());
    if (p & kP13Signed) st32(r + kRSigned13, static_cast<uint32_t>(in.sleb()));
    if (p & kP13Text) st32(r + kRText13, text(kTable4));
    if (p & kP14Sub) st32(r + kRSub14, in.uleb());
    if (p & kP14Signed) st32(r + kRSigned14, static_cast<uint32_t>(in.sleb()));
    if (p & kP14Text) st32(r + kRText14, text(kTable4));
    st32(r + kRSequence, static_cast<uint32_t>(in.sleb()));
    if (p & kPName1) st32(r + kRName1, text(kTable1));
    if (p & kPName2) st32(r + kRName2, text(kTable2));
    if (p & kPName3) st32(r + kRName3, text(kTable3));
    if (p & kPName4) st32(r + kRName4, text(kTable4));
    if (p & kPSlotA) st32(r + kRSlotA, text(kTable1));
    if (p & kPName5) {
        st32(r + kRName5, text(kTable5));
        st32(r + kRName5Value, in.uleb());
    }
    if (p & kPName6) st32(r + kRName6, text(kTable1));
    if (p & kPContext) {
        const int32_t g = in.sleb();
        const uint32_t index = ld32(self + kContextIndex);
        if (in.ok && index != 0) st32(r + kRStack, vcall(index, 23, static_cast<uint32_t>(g)));
    }
    if (p & kPList) {
        const uint32_t mask = in.uleb();
        st32(r + kRListMask, mask);
        for (uint32_t k = 0; k < kListItems && in.ok; ++k) {
            const uint32_t code = (mask >> (2 * k)) & 3;
            if (code == 0) break;
            uint32_t v;
            if (code == 1) v = static_cast<uint32_t>(in.sleb());
            else if (code == 2) v = in.uleb();
            else v = text(kTable4);
            st32(r + kRListItems + 4 * k, v);
        }
    }
    return in.ok;
}

bool decode_slot(uint32_t self, int32_t offset, uint32_t r, uint32_t status) {
    vcall(self, kSlotDecode, status, static_cast<uint32_t>(offset), r);
    return heap::is_ok(status);
}

}  // namespace

bool decode(uint32_t self, int32_t offset, uint32_t out) {
    Frame f(4);
    bool ok;
    {
        Lock lock(self, g_cpu.esp);
        ok = decode_unlocked(self, offset, out);
    }
    f.leave();
    return ok;
}

uint32_t vocabulary_name(uint32_t self, uint32_t table, uint32_t n, uint32_t i) {
    if (i >= n) return 0;
    return string_at(ld32(self + kTableV), lds32(self + table + 4 * i));
}

}  // namespace trace

using namespace trace;

MIREL_FN(arr_trace_decode, 0x00070EF0) {
    const uint32_t out = arg(1), r = arg(3);
    heap::write_status(out, decode(g_cpu.ecx, static_cast<int32_t>(arg(2)), r));
    g_cpu.eax = out;
    ret(12);
}

// Reads a record's object word through slot 27; false when it has none.
static bool read_key(uint32_t self, uint32_t offset, uint32_t status, uint32_t key_word) {
    vcall(self, kSlotReadKey, status, offset, key_word);
    return heap::is_ok(status);
}

MIREL_FN(arr_trace_find_key, 0x00071700) {
    const uint32_t self = g_cpu.ecx, key = arg(1);
    Frame f(8);
    const uint32_t status = g_cpu.esp, word = g_cpu.esp + 4;
    const uint32_t s = key_slots(self);
    uint32_t h = vcall(self, kSlotHash, key);
    uint32_t found = 0xFFFFFFFFu;
    for (uint32_t probe = 0; probe < s && h < s; ++probe) {
        const uint32_t offset = key_slot(self, h);
        if (offset == 0xFFFFFFFFu) break;
        if (read_key(self, offset, status, word) && ld32(word) == key) {
            found = offset;
            break;
        }
        h = h + 1 == s ? 0 : h + 1;
    }
    f.leave();
    g_cpu.eax = found;
    ret(4);
}

MIREL_FN(arr_trace_index_put, 0x00071AC0) {
    const uint32_t self = g_cpu.ecx, key = arg(1), offset = arg(2);
    Frame f(8);
    const uint32_t status = g_cpu.esp, word = g_cpu.esp + 4;
    for (;;) {
        const uint32_t s = key_slots(self);
        if (s == 0 || static_cast<int32_t>(s) < 0) break;
        uint32_t h = vcall(self, kSlotHash, key);
        uint32_t probes = 0;
        bool grown = false;
        while (h < s && key_slot(self, h) != 0xFFFFFFFFu) {
            if (read_key(self, key_slot(self, h), status, word) && ld32(word) == key) break;
            h = h + 1 == s ? 0 : h + 1;
            if (++probes >= s / 2) {
                vcall(self, kSlotRebuildIndex, 2 * s);
                grown = true;
                break;
            }
        }
        if (grown) {
            if (key_slots(self) <= s) break;  // the index could not grow: the key stays out
            continue;
        }
        if (h < s) st32(ld32(ld32(self + kKeyIndex) + core::kArrayData) + 4 * h, offset);
        break;
    }
    f.leave();
    ret(8);
}

MIREL_FN(arr_trace_count_visible, 0x00071790) {
    const uint32_t self = g_cpu.ecx;
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    uint32_t count = 0;
    {
        Lock lock(self, status + 4);
        const uint32_t s = key_slots(self);
        for (uint32_t i = 0; i < s; ++i) {
            const uint32_t offset = key_slot(self, i);
            if (offset == 0xFFFFFFFFu) continue;
            if (decode_slot(self, static_cast<int32_t>(offset), r, status) && visible(ld32(r)))
                ++count;
        }
    }
    f.leave();
    g_cpu.eax = count;
    ret();
}

MIREL_FN(arr_trace_next_visible, 0x00071840) {
    const uint32_t self = g_cpu.ecx, position = arg(1);
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    uint32_t result = 0xFFFFFFFFu;
    {
        Lock lock(self, status + 4);
        const uint32_t s = key_slots(self);
        while (ld32(position) < s) {
            const uint32_t i = ld32(position);
            st32(position, i + 1);
            const uint32_t offset = key_slot(self, i);
            if (offset == 0xFFFFFFFFu) continue;
            if (decode_slot(self, static_cast<int32_t>(offset), r, status) && visible(ld32(r))) {
                result = offset;
                break;
            }
        }
    }
    f.leave();
    g_cpu.eax = result;
    ret(4);
}

namespace {

// Visits the records at positions first .. last (stream order) with `fn`
// on a decoded copy at `r`; last -1 means up to the last record written.
template <class Fn>
void range_walk(uint32_t self, int32_t first, int32_t last, uint32_t r, uint32_t status, Fn fn) {
    if (last == -1) last = lds32(self + kSequence) - 1;
    int32_t a = 0;
    for (int32_t k = 0; k < first && a != -1; ++k)
        a = static_cast<int32_t>(vcall(self, kSlotNext, static_cast<uint32_t>(a)));
    for (int32_t i = first; a != -1; ++i) {
        if (!decode_slot(self, a, r, status)) return;
        fn();
        a = static_cast<int32_t>(vcall(self, kSlotNext, static_cast<uint32_t>(a)));
        if (i >= last) return;
    }
}

}  // namespace

MIREL_FN(arr_trace_summarize, 0x000712F0) {
    const uint32_t self = g_cpu.ecx;
    const int32_t first = static_cast<int32_t>(arg(1)), last_arg = static_cast<int32_t>(arg(2));
    const uint32_t count_out = arg(3), hist = arg(4), live_out = arg(5), total1_out = arg(6),
                   total3_out = arg(7), diff_out = arg(8), peak_out = arg(9), largest_out = arg(10),
                   snap_a_out = arg(11), sub_a = arg(12), occ_a = arg(13), snap_b_out = arg(14),
                   sub_b = arg(15), occ_b = arg(16);
    for (uint32_t out : {count_out, live_out, total1_out, total3_out, diff_out, peak_out, largest_out,
                         snap_a_out, snap_b_out})
        st32(out, 0);
    if (hist != 0) gmemset(hist, 0, 32 * 4);
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    uint32_t count = 0, total1 = 0, total3 = 0, diff = 0, peak = 0, largest = 0;
    uint32_t a = 0xFFFFFFFFu, b = 0xFFFFFFFFu;
    range_walk(self, first, last_arg, r, status, [&] {
        ++count;
        const uint32_t type = ld32(r + kRType), value = ld32(r + kRValue);
        if (hist != 0 && type <= 31) st32(hist + 4 * type, ld32(hist + 4 * type) + 1);
        if (type == 1) {
            total1 += value;
            diff = total1 - total3;
            if (diff > peak) peak = diff;
            if (value > largest) largest = value;
        } else if (type == 3) {
            total3 += value;
            diff = total1 - total3;
        } else if (type == 13) {
            const uint32_t sub = ld32(r + kRSub13);
            if (sub == sub_a && (++a == occ_a || occ_a == 0xFFFFFFFFu)) st32(snap_a_out, diff);
            if (sub == sub_b && (++b == occ_b || occ_b == 0xFFFFFFFFu)) st32(snap_b_out, diff);
        }
    });
    const int32_t last = last_arg == -1 ? lds32(self + kSequence) - 1 : last_arg;
    bool live = false;
    const uint32_t s = key_slots(self);
    for (uint32_t i = 0; i < s; ++i) {
        const uint32_t offset = key_slot(self, i);
        if (offset == 0xFFFFFFFFu || !decode_slot(self, static_cast<int32_t>(offset), r, status))
            continue;
        const int32_t seq = lds32(r + kRSequence);
        if (seq >= first && seq <= last && visible(ld32(r + kRType))) live = true;
    }
    f.leave();
    st32(count_out, count);
    st32(total1_out, total1);
    st32(total3_out, total3);
    st32(diff_out, diff);
    st32(peak_out, peak);
    st32(largest_out, largest);
    st32(live_out, live ? 1 : 0);
    ret(64);
}

MIREL_FN(arr_trace_find_named, 0x000715A0) {
    const uint32_t self = g_cpu.ecx;
    const int32_t first = static_cast<int32_t>(arg(1)), last = static_cast<int32_t>(arg(2));
    const uint32_t name = arg(3), flag6 = arg(4), flag8 = arg(5), value6 = arg(6), value8 = arg(7);
    for (uint32_t out : {flag6, flag8, value6, value8}) st32(out, 0);
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    range_walk(self, first, last, r, status, [&] {
        const uint32_t n2 = ld32(r + kRName2);
        if (n2 == 0 || ld8(n2) == 0 || name == 0 || std::strcmp(gstr(n2), gstr(name)) != 0) return;
        const uint32_t type = ld32(r + kRType);
        if (type == 6) st32(flag6, 1), st32(value6, ld32(r + kRValue));
        if (type == 8) st32(flag8, 1), st32(value8, ld32(r + kRValue));
    });
    f.leave();
    ret(28);
}

MIREL_FN(arr_trace_forget_matching, 0x00071920) {
    const uint32_t self = g_cpu.ecx, pattern = arg(1);
    // Locals: status, lock status, two resolver words, the record, the text.
    Frame f(16 + kRecordSize + 256);
    const uint32_t status = g_cpu.esp, word = g_cpu.esp + 8, r = g_cpu.esp + 16,
                   text = r + kRecordSize;
    {
        Lock lock(self, status + 4);
        const uint32_t source = ld32(self + kContextSource);
        if (source != 0 && (vcall(source, 23) & 0xFF) != 0) {
            const uint32_t s = key_slots(self);
            for (uint32_t i = 0; i < s; ++i) {
                const uint32_t offset = key_slot(self, i);
                if (offset == 0xFFFFFFFFu) continue;
                if (!decode_slot(self, static_cast<int32_t>(offset), r, status)) continue;
                const uint32_t stack = ld32(r + kRStack);
                if (ld32(r + kRType) == 3 || stack == 0) continue;
                for (uint32_t e = stack; ld32(e) != 0; e += 4) {
                    st8(text, 0);
                    vcall(self, kSlotResolve, status, ld32(e), text, 255u, word, 0u, 0u, word + 4);
                    st8(text + 255, 0);
                    bool stop = true;
                    for (uint32_t k = 0; k < 5 && stop; ++k) stop = ld8(text + k) == ld8(kStopPrefix + k);
                    if (stop) break;
                    if (pattern != 0 && std::strstr(gstr(text), gstr(pattern)) != nullptr) {
                        st32(r + kRType, 3);
                        st32(r + kRName5, 0);
                        st32(r + kRName5Value, 0);
                        vcall(self, kSlotWrite, r, 0xFFFFFFFFu);
                    }
                }
            }
        }
    }
    f.leave();
    ret(4);
}

MIREL_FN(arr_trace_type_name, 0x00071BA0) {
    g_cpu.eax = vocabulary_name(g_cpu.ecx, kTypeNames, 32, arg(1));
    ret(4);
}
MIREL_FN(arr_trace_name_164, 0x00071BF0) {
    g_cpu.eax = vocabulary_name(g_cpu.ecx, kNames164, 32, arg(1));
    ret(4);
}
MIREL_FN(arr_trace_name_1e4, 0x00071C40) {
    g_cpu.eax = vocabulary_name(g_cpu.ecx, kNames1E4, 16, arg(1));
    ret(4);
}
MIREL_FN(arr_trace_name_224, 0x00071C90) {
    g_cpu.eax = vocabulary_name(g_cpu.ecx, kNames224, 64, arg(1));
    ret(4);
}

// The text format: the piece is printed as text, never as a format.
static constexpr uint32_t kTextFormat = 0x003185CC;
static constexpr uint32_t kPieceLength = 128;

MIREL_FN(arr_trace_print_record, 0x00071CE0) {
    const uint32_t self = g_cpu.ecx, offset = arg(1);
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    if (decode_slot(self, static_cast<int32_t>(offset), r, status)) {
        // Held from formatting to the last piece: the text buffer is shared.
        Lock lock(self, status + 4);
        const uint32_t text = self + kTextBuffer;
        vcall(self, kSlotFormat, r, text, kTextBufferOutput);
        st8(text + kTextBufferOutput, 0);
        const uint32_t n = static_cast<uint32_t>(gstrlen(text));
        for (uint32_t at = 0; at < n; at += kPieceLength) {
            const uint32_t end = text + std::min(n, at + kPieceLength);
            const uint8_t saved = ld8(end);
            st8(end, 0);
            heap::report_line(kTextFormat, text + at);
            st8(end, saved);
        }
    }
    f.leave();
    ret(4);
}

MIREL_FN(arr_trace_print_visible, 0x00071DD0) {
    const uint32_t self = g_cpu.ecx;
    Frame f(8 + kRecordSize);
    const uint32_t status = g_cpu.esp, r = g_cpu.esp + 8;
    const uint32_t s = key_slots(self);
    for (uint32_t i = 0; i < s; ++i) {
        const uint32_t offset = key_slot(self, i);
        if (offset == 0xFFFFFFFFu) continue;
        if (decode_slot(self, static_cast<int32_t>(offset), r, status) && visible(ld32(r)))
            vcall(self, kSlotPrint, offset);
    }
    f.leave();
    ret();
}
