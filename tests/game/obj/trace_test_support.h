// Test world of the trace recorder: a recorder whose virtual table reaches
// (through the test's translation table) the real encoder, decoder, key readers, key index and printers, five
// string tables and the vocabulary table, a byte array for the stream, a
// key index, a counting lock (whose wait on a taken lock is noted instead of
// blocking), and the debug log journal of the report tests.
#pragma once

#include <string>
#include <vector>

#include "game/arr/trace_reader.h"
#include "game/heap/object_model_test_support.h"
#include "game/heap/print_test_support.h"
#include "game/heap/tracked_ops.h"
#include "game/obj/string_table.h"
#include "game/obj/trace_recorder.h"

namespace trace_test {

using namespace om_test;
using namespace mirel;
using namespace trace;

inline constexpr uint32_t kRec = 0x03000000, kRecVt = 0x03004000, kTables = 0x03010000, kTablesVt = 0x03018000,
                          kOutputArray = 0x03020000, kKeys = 0x03021000, kSync = 0x03022000,
                          kSyncVt = 0x03022100, kRecord = 0x03030000, kRecord2 = 0x03030400,
                          kText = 0x03040000, kFns = 0x03050000, kLogs = 0x03060000,
                          kLogVt = 0x03061000, kLogFns = 0x03062000, kTextFormatAt = 0x003185CC;
// Lock state: the count (1 = free), and the number of waits that found it taken.
inline constexpr uint32_t kSyncCount = kSync + 0x40, kSyncBlocked = kSync + 0x44;

inline void sync_wait() {  // (status, wait8), pops 8
    if (ld32(kSyncCount) == 0) st32(kSyncBlocked, ld32(kSyncBlocked) + 1);
    else st32(kSyncCount, ld32(kSyncCount) - 1);
    ret(8);
}
inline void sync_post() {  // (status), pops 4
    st32(kSyncCount, ld32(kSyncCount) + 1);
    ret(4);
}
// Slot 47: enters the record's object word into the key index.
inline void note_object() {
    thiscall(&arr_trace_index_put, g_cpu.ecx, arg(1), arg(2));
    ret(8);
}
// Slot 29: no index for any object.
inline void no_index() {
    g_cpu.eax = 0xFFFFFFFFu;
    ret(4);
}

class TraceTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(1, false);
        print_test::install_logs(kLogs, kLogVt, kLogFns);
        cstr(kTextFormatAt, "%s");
        gmemset(kRec, 0, 0x2600);
        st32(kRec, kRecVt);
        st32(kRec + 4, 1);
        // The recorder's own routines are reached at their guest addresses
        // (the test's table holds them); only stand-ins are placed.
        const std::pair<uint32_t, uint32_t> routines[] = {
            {kSlotWrite, 0x0007C390},     {kSlotDecode, 0x00070EF0}, {kSlotReadKey, 0x00063DB0},
            {kSlotNext, 0x00063EB0},      {kSlotHash, 0x00063EF0},   {kSlotPrint, 0x00071CE0},
            {kSlotSummarize, 0x000712F0}, {kSlotFindNamed, 0x000715A0}, {kSlotFormat, 0x00077330}};
        for (auto [slot, address] : routines) st32(kRecVt + 4 * slot, address);
        rec_slot(kSlotIndexOf, &no_index);
        rec_slot(kSlotNoteObject, &note_object);
        for (uint32_t k = 0; k < 6; ++k) st32(kRec + kTableV + 4 * k, table(k));
        st32(kRec + kOutput, byte_array(kOutputArray, 64));
        st32(kRec + kKeyIndex, key_index(kKeys, 16));
        st32(kRec + kTypeMask, 0xFFFFFFFFu);
        st32(kRec + kMask13, 0xFFFFFFFFu);
        st32(kRec + kMask14, 0xFFFFFFFFu);
        st32(kRec + kSlotAOffset, 0xFFFFFFFFu);
        st32(kRec + kSlotBOffset, 0xFFFFFFFFu);
        st32(kLengthLimit, 127);
        st32(kSyncCount, 1);
    }
    void rec_slot(uint32_t slot, mirel_fn fn) {
        place(kFns + 16 * slot, fn);
        st32(kRecVt + 4 * slot, kFns + 16 * slot);
    }
    // String table k (V, T1 .. T5 for k = 0 .. 5) with an empty byte array.
    uint32_t table(uint32_t k) {
        const uint32_t t = kTables + 0x100 * k;
        gmemset(t, 0, 0x40);
        object_table(kTablesVt, 0);
        words(t, {kTablesVt, 1});
        st32(t + 0x10, byte_array(t + 0x80, 32));
        return t;
    }
    uint32_t byte_array(uint32_t at, int32_t capacity) {
        ref_array(at, 0, (capacity + 3) / 4);
        st32(at + 12, static_cast<uint32_t>(capacity));
        return at;
    }
    uint32_t key_index(uint32_t at, int32_t slots) {
        ref_array(at, slots, slots);
        for (int32_t i = 0; i < slots; ++i) st32(ld32(at + 16) + 4 * i, 0xFFFFFFFFu);
        return at;
    }
    // The lock object: the counting stand-ins, or others given.
    void use_lock(mirel_fn wait = &sync_wait, mirel_fn post = &sync_post) {
        words(kSync, {kSyncVt});
        place(kFns + 0x1000, wait);
        place(kFns + 0x1010, post);
        st32(kSyncVt + 4 * 31, kFns + 0x1000);
        st32(kSyncVt + 4 * 29, kFns + 0x1010);
        st32(kRec + kLock, kSync);
    }
    // A record: type and (offset, word) pairs; texts given as strings are
    // placed in guest memory.
    uint32_t record_at(uint32_t at, uint32_t type, std::vector<std::pair<uint32_t, uint32_t>> fields = {}) {
        gmemset(at, 0, kRecordSize);
        st32(at, type);
        for (auto [off, v] : fields) st32(at + off, v);
        return at;
    }
    uint32_t text(const std::string& s) {
        const uint32_t at = kText + text_used_;
        cstr(at, s);
        text_used_ += static_cast<uint32_t>(s.size() + 1 + 15) & ~15u;
        return at;
    }
    int32_t write(uint32_t record, int32_t depth = -1) {
        return static_cast<int32_t>(thiscall(&obj_trace_write_record, kRec, record, static_cast<uint32_t>(depth)));
    }
    bool decode_at(int32_t offset, uint32_t out) {
        const uint32_t status = kRecord2 + 0x200;
        thiscall(&arr_trace_decode, kRec, status, static_cast<uint32_t>(offset), out);
        return ld32(status) == kOk;
    }
    std::vector<uint8_t> stream() {
        const uint32_t a = ld32(kRec + kOutput);
        std::vector<uint8_t> v(ld32(a + 8));
        for (size_t i = 0; i < v.size(); ++i) v[i] = ld8(ld32(a + 16) + static_cast<uint32_t>(i));
        return v;
    }
    void set_stream(const std::vector<uint8_t>& bytes) {
        const uint32_t a = ld32(kRec + kOutput);
        for (size_t i = 0; i < bytes.size(); ++i) st8(ld32(a + 16) + static_cast<uint32_t>(i), bytes[i]);
        st32(a + 8, static_cast<uint32_t>(bytes.size()));
    }
    // The text at byte offset `o` of table k.
    std::string table_text(uint32_t k, uint32_t o) {
        return gstr(ld32(ld32(kTables + 0x100 * k + 0x10) + 16) + o);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        for (const std::string& j : print_test::g_journal) {
            if (j.rfind("1:", 0) == 0) v.push_back(j.substr(2));
        }
        return v;
    }

private:
    uint32_t text_used_ = 0;
};

}  // namespace trace_test
