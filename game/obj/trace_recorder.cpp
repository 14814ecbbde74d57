// The trace recorder's record filter, record encoding, name slots and reset.
#include "game/obj/trace_recorder.h"

#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "game/arr/ref_array.h"
#include "game/core/stream/stream.h"
#include "game/obj/array_append.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/string_table.h"

using namespace mirel;

namespace trace {

namespace {

struct Holder {
    std::thread::id owner;
    uint32_t level = 0;
};
std::mutex g_holders_mutex;
std::unordered_map<uint32_t, Holder> g_holders;

// Appends LEB128 forms to a host work buffer.
struct Writer {
    uint8_t bytes[256];
    uint32_t n = 0;
    void u8(uint8_t b) {
        if (n < sizeof bytes) bytes[n++] = b;
    }
    void uleb(uint32_t v) {
        do {
            u8(static_cast<uint8_t>((v & 0x7F) | (v >= 128 ? 0x80 : 0)));
            v >>= 7;
        } while (v != 0);
    }
    void sleb(int32_t v) {
        for (;;) {
            const uint8_t b = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
            if ((v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0)) {
                u8(b);
                return;
            }
            u8(b | 0x80);
        }
    }
    void le32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
};

enum class Form { Plain, Object, Sub13, Sub14 };

// Types 0..15 that carry a block (obtained, released and their forwarded
// copies) take the object form; 13 and 14 their own forms; all others plain.
Form form_of(uint32_t type) {
    switch (type) {
    case 1: case 2: case 3: case 6: case 7: case 8: return Form::Object;
    case 13: return Form::Sub13;
    case 14: return Form::Sub14;
    default: return Form::Plain;
    }
}

bool bit(uint32_t word, uint32_t n) { return ((word >> (n & 31)) & 1) != 0; }

}  // namespace

Lock::Lock(uint32_t recorder, uint32_t scratch) : recorder_(recorder), scratch_(scratch) {
    {
        std::lock_guard<std::mutex> g(g_holders_mutex);
        auto it = g_holders.find(recorder_);
        if (it != g_holders.end() && it->second.owner == std::this_thread::get_id()) {
            ++it->second.level;
            held_ = true;
            return;
        }
    }
    const uint32_t sync = ld32(recorder_ + kLock);
    if (sync != 0) vcall(sync, 31, scratch_, 1u);
    std::lock_guard<std::mutex> g(g_holders_mutex);
    g_holders[recorder_] = Holder{std::this_thread::get_id(), 1};
    held_ = true;
}

void Lock::release() {
    if (!held_) return;
    held_ = false;
    {
        std::lock_guard<std::mutex> g(g_holders_mutex);
        auto it = g_holders.find(recorder_);
        if (it != g_holders.end() && --it->second.level != 0) return;
        if (it != g_holders.end()) g_holders.erase(it);
    }
    const uint32_t sync = ld32(recorder_ + kLock);
    if (sync != 0) vcall(sync, 29, scratch_);
}

int32_t intern(uint32_t table, uint32_t text) {
    if (table == 0 || text == 0 || ld8(text) == 0) return -1;
    return static_cast<int32_t>(thiscall(&obj_strtable_intern, table, text));
}

uint32_t string_at(uint32_t table, int32_t o) {
    if (table == 0) return 0;
    const uint32_t bytes = ld32(table + obj::kStrTableBytes);
    if (bytes == 0 || o < 0 || o >= lds32(bytes + core::kArrayCount)) return 0;
    const uint32_t data = ld32(bytes + core::kArrayData);
    if (data == 0) return 0;
    if (o != 0 && ld8(data + static_cast<uint32_t>(o) - 1) != 0) return 0;
    return data + static_cast<uint32_t>(o);
}

bool accepts(uint32_t recorder, uint32_t record) {
    const uint32_t t = ld32(record + kRType);
    if (!bit(ld32(recorder + kTypeMask), t)) return false;
    if (t == 13 && !bit(ld32(recorder + kMask13), ld32(record + kRSub13))) return false;
    if (t == 14) {
        const uint32_t m = ld32(recorder + kMask14);
        if (!bit(m, ld32(record + kRSub14)) || !bit(m, ld32(record + kRSigned14))) return false;
    }
    return true;
}

int32_t write_record(uint32_t self, uint32_t rec, int32_t depth) {
    if (!accepts(self, rec)) return -1;
    // Locals: +0 status, +4 the looked-up value, +8 kind word, +0x10 work
    // buffer, +0x110 the forwarded copy.
    Frame f(0x110 + kRecordSize);
    const uint32_t locals = g_cpu.esp;
    const uint32_t status = locals, value_word = locals + 4, kind_word = locals + 8,
                   work = locals + 0x10, copy = locals + 0x110;
    Lock lock(self, status);
    const uint32_t state = ld32(self + kState);
    const uint32_t output = ld32(self + kOutput);
    if ((state & kBusy) || output == 0) {  // nested, or no stream to write to
        lock.release();
        f.leave();
        return -1;
    }
    st32(self + kState, state | kBusy);

    const int32_t start = lds32(output + core::kArrayCount);
    const uint32_t t = ld32(rec + kRType);
    const uint32_t fields = ld32(self + kFields);
    int32_t n1 = -1, n2 = -1, n3 = -1, n4 = -1, n5 = -1, n6 = -1, g = -1;
    if (fields & kFName1) n1 = intern(ld32(self + kTable1), ld32(rec + kRName1));
    if (fields & kFName2) {
        const uint32_t text = ld32(rec + kRName2);
        n2 = (text != 0 && ld8(text) != 0) ? intern(ld32(self + kTable2), text)
                                           : lds32(self + kSlotBOffset);
    }
    if (fields & kFName3) n3 = intern(ld32(self + kTable3), ld32(rec + kRName3));
    if (fields & kFName4) n4 = intern(ld32(self + kTable4), ld32(rec + kRName4));
    if (fields & kFName5) n5 = intern(ld32(self + kTable5), ld32(rec + kRName5));
    if (fields & kFName6) n6 = intern(ld32(self + kTable1), ld32(rec + kRName6));
    if ((fields & kFContext) && depth != -1) {
        const uint32_t source = ld32(self + kContextSource), index = ld32(self + kContextIndex);
        if (source != 0 && index != 0) {
            const uint32_t x = vcall(source, 22, ld32(kContextKey), static_cast<uint32_t>(depth + 1));
            g = static_cast<int32_t>(vcall(index, 25, x));
        }
    }
    const int32_t slot_a = lds32(self + kSlotAOffset);
    const bool with_slot_a = (fields & kFSlotA) && slot_a != -1;
    const uint32_t list_mask = ld32(rec + kRListMask);
    const bool with_list = (fields & kFList) && list_mask != 0;
    const uint32_t name5_value = ld32(rec + kRName5Value);

    // Form payload (built first: the object form may find name N4).
    Writer payload;
    uint32_t p = 0;
    const Form form = t > 15 ? Form::Plain : form_of(t);
    if (form == Form::Object) {
        p |= kPObject;
        const uint32_t object = ld32(rec + kRObject);
        st32(value_word, ld32(rec + kRValue));
        if (ld32(value_word) == 0 && (t == 3 || t == 8)) {
            const uint32_t k = vcall(self, kSlotIndexOf, object);
            if (k != 0xFFFFFFFFu) vcall(self, kSlotValueOf, status, k, value_word);
        }
        if ((ld32(self + kState) & kFixedNameLookup) && t == 3) {
            const uint32_t k = vcall(self, kSlotIndexOf, object);
            if (k != 0xFFFFFFFFu) {
                st32(kind_word, 0);
                vcall(self, kSlotKindOf, status, k, kind_word);
                if (ld32(status) == ld32(core::kStatusOkWord) && ld32(kind_word) == 3) {
                    const int32_t fixed = intern(ld32(self + kTable4), kFixedObjectName);
                    if (fixed != -1) n4 = fixed;
                }
            }
        }
        payload.le32(object);
        payload.sleb(lds32(value_word));
        payload.sleb(lds32(rec + kRValue2));
        vcall(self, kSlotNoteObject, object, static_cast<uint32_t>(start));
    } else if (form == Form::Sub13 || form == Form::Sub14) {
        const bool f13 = form == Form::Sub13;
        const uint32_t sub = ld32(rec + (f13 ? kRSub13 : kRSub14));
        const int32_t sgn = lds32(rec + (f13 ? kRSigned13 : kRSigned14));
        const int32_t text = intern(ld32(self + kTable4), ld32(rec + (f13 ? kRText13 : kRText14)));
        if (sub != 0) p |= f13 ? kP13Sub : kP14Sub, payload.uleb(sub);
        if (sgn != 0) p |= f13 ? kP13Signed : kP14Signed, payload.sleb(sgn);
        if (text != -1) p |= f13 ? kP13Text : kP14Text, payload.sleb(text);
    }
    if (n1 != -1) p |= kPName1;
    if (n4 != -1) p |= kPName4;
    if (n5 != -1 || name5_value != 0) p |= kPName5;
    if (n6 != -1) p |= kPName6;
    if (g != -1) p |= kPContext;
    if (n2 != -1) p |= kPName2;
    if (n3 != -1) p |= kPName3;
    if (with_slot_a) p |= kPSlotA;
    if (with_list) p |= kPList;

    Writer w;
    w.uleb(t);
    w.u8(0);
    w.uleb(p);
    for (uint32_t i = 0; i < payload.n; ++i) w.u8(payload.bytes[i]);
    w.sleb(lds32(self + kSequence));
    if (p & kPName1) w.sleb(n1);
    if (p & kPName2) w.sleb(n2);
    if (p & kPName3) w.sleb(n3);
    if (p & kPName4) w.sleb(n4);
    if (p & kPSlotA) w.sleb(slot_a);
    // Name N5 without a text still writes its pair (offset -1) so that the
    // value that follows reads back.
    if (p & kPName5) w.sleb(n5), w.uleb(name5_value);
    if (p & kPName6) w.sleb(n6);
    if (p & kPContext) w.sleb(g);
    if (p & kPList) {
        w.uleb(list_mask);
        for (uint32_t i = 0; i < kListItems; ++i) {
            const uint32_t code = (list_mask >> (2 * i)) & 3;
            if (code == 0) break;
            const uint32_t item = ld32(rec + kRListItems + 4 * i);
            if (code == 1) w.sleb(static_cast<int32_t>(item));
            else if (code == 2) w.uleb(item);
            else w.sleb(intern(ld32(self + kTable4), item));  // -1 keeps the item's place
        }
    }
    w.bytes[1] = static_cast<uint8_t>(w.n - 2);
    gwrite(work, w.bytes, w.n);

    const int32_t count = lds32(output + core::kArrayCount);
    const int32_t capacity = lds32(output + core::kArrayCapacity);
    if (static_cast<int64_t>(count) + w.n > capacity && 2LL * capacity >= count && capacity > 0 &&
        2LL * capacity <= INT32_MAX)
        thiscall(&arr_set_capacity, output, static_cast<uint32_t>(2 * capacity), 1u);
    thiscall(&obj_bytes_append, output, w.n, work);

    st32(self + kState, ld32(self + kState) & ~kBusy);
    st32(self + kSequence, ld32(self + kSequence) + 1);
    lock.release();

    if (ld32(self + kForward) != 0 && (t == 1 || t == 6)) {
        gmemcpy(copy, rec, kRecordSize);
        st32(copy + kRType, t == 1 ? 2 : 7);
        vcall(self, kSlotWrite, copy, static_cast<uint32_t>(depth + 1));
    }
    f.leave();
    return start;
}

}  // namespace trace

using namespace trace;

MIREL_FN(obj_trace_write_record, 0x0007C390) {
    const uint32_t self = g_cpu.ecx, rec = arg(1);
    const int32_t depth = static_cast<int32_t>(arg(2));
    g_cpu.eax = static_cast<uint32_t>(write_record(self, rec, depth));
    ret(8);
}

namespace {

// Copies `text` (at most 255 characters) into a name slot and looks it up
// in (or adds it to) `table`; an empty slot has offset -1.
void set_name(uint32_t self, uint32_t slot, uint32_t slot_offset, uint32_t table, uint32_t text) {
    Frame f(4);
    const uint32_t status = g_cpu.esp;
    Lock lock(self, status);
    const uint32_t state = ld32(self + kState);
    if (state & kBusy) {
        lock.release();
        f.leave();
        return;
    }
    st32(self + kState, state | kBusy);
    // strncpy of at most 255 characters: the rest of the slot is zero-filled.
    uint32_t i = 0;
    for (; text != 0 && i < kSlotTextSize - 1; ++i) {
        const uint8_t c = ld8(text + i);
        if (c == 0) break;
        st8(slot + i, c);
    }
    for (; i < kSlotTextSize; ++i) st8(slot + i, 0);
    int32_t off = -1;
    if (ld8(slot) != 0 && table != 0) {
        off = static_cast<int32_t>(thiscall(&obj_strtable_find, table, slot));
        if (off == -1) off = static_cast<int32_t>(thiscall(&obj_strtable_add, table, slot));
    }
    st32(slot_offset, static_cast<uint32_t>(off));
    st32(self + kState, ld32(self + kState) & ~kBusy);
    lock.release();
    f.leave();
}

}  // namespace

MIREL_FN(obj_trace_set_name_a, 0x0007C210) {
    const uint32_t self = g_cpu.ecx;
    set_name(self, self + kSlotA, self + kSlotAOffset, ld32(self + kTable1), arg(1));
    ret(4);
}

MIREL_FN(obj_trace_set_name_b, 0x0007C2D0) {
    const uint32_t self = g_cpu.ecx;
    set_name(self, self + kSlotB, self + kSlotBOffset, ld32(self + kTable2), arg(1));
    ret(4);
}

MIREL_FN(obj_trace_reset, 0x0007CAD0) {
    const uint32_t self = g_cpu.ecx;
    st8(self + kSlotA, 0);
    st8(self + kSlotA + kSlotTextSize - 1, 0);
    st8(self + kSlotB, 0);
    st8(self + kSlotB + kSlotTextSize - 1, 0);
    const uint32_t context = ld32(core::kFrameworkContextPtr);
    if (context != 0) {
        st32(self + kTypeMask, ld32(context + 0x80));
        st32(self + kMask13, ld32(context + 0x84));
        st32(self + kMask14, ld32(context + 0x88));
        st32(self + kMask4, ld32(context + 0x8C));
    }
    const uint32_t v = ld32(self + kTableV);
    if (v != 0) {
        st32(v + 0x08, 4096);
        st32(v + 0x0C, 256);
        const uint32_t bytes = ld32(v + obj::kStrTableBytes);
        if (bytes != 0 && 4096 >= lds32(bytes + core::kArrayCount))
            thiscall(&arr_set_capacity, bytes, 4096u, 1u);
        vcall(v, obj::kStrTableSlotRebuild, 256u);
    }
    struct List { uint32_t table, n; };
    static constexpr List kLists[] = {{kTypeNames, 32}, {kNames164, 32}, {kNames1E4, 16}, {kNames224, 64}};
    for (uint32_t i = 0; i < 32; ++i) st32(self + kTemplates + 4 * i, 0xFFFFFFFFu);
    uint32_t source = kNameLists;
    for (const List& l : kLists) {
        for (uint32_t i = 0; i < l.n; ++i) st32(self + l.table + 4 * i, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < l.n; ++i, source += 4) {
            if (v == 0) continue;
            const uint32_t text = ld32(source);
            if (text == 0) continue;
            uint32_t off = thiscall(&obj_strtable_find, v, text);
            if (off == 0xFFFFFFFFu) off = thiscall(&obj_strtable_add, v, text);
            st32(self + l.table + 4 * i, off);
        }
    }
    ret();
}
