// The trace recorder's filter, encoding, name slots, reset and the decoder
// reading back what it wrote.
#include <mutex>
#include <thread>

#include "game/obj/trace_test_support.h"

namespace {

using namespace trace_test;
using B = std::vector<uint8_t>;

class TraceRecorder : public TraceTest {};

TEST_F(TraceRecorder, PlainRecordEncodesTypeLengthPresenceAndSequence) {
    set_stream({0xAA, 0xBB});
    EXPECT_EQ(write(record_at(kRecord, 20)), 2) << "the answer is the previous stream length";
    EXPECT_EQ(stream(), (B{0xAA, 0xBB, 20, 2, 0, 0}));
    EXPECT_EQ(ld32(kRec + kSequence), 1u);
    EXPECT_EQ(write(record_at(kRecord, 20)), 6);
    EXPECT_EQ(stream().back(), 1) << "the next record carries sequence 1";
}

TEST_F(TraceRecorder, FilteredAndBusyRecordsAnswerMinusOne) {
    struct Case {
        const char* what;
        uint32_t type, sub13, sub14a, sub14b, state;
    };
    st32(kRec + kTypeMask, ~(1u << 5));
    st32(kRec + kMask13, ~(1u << 4));
    st32(kRec + kMask14, ~(1u << 7));
    const Case cases[] = {{"type bit clear", 5, 0, 0, 0, 0},
                          {"type 37 tests bit 5", 37, 0, 0, 0, 0},
                          {"type 13 sub-kind off", 13, 4, 0, 0, 0},
                          {"type 14 first sub-kind off", 14, 0, 7, 1, 0},
                          {"type 14 second sub-kind off", 14, 0, 1, 39, 0},
                          {"busy", 20, 0, 0, 0, kBusy}};
    for (const Case& c : cases) {
        st32(kRec + kState, c.state);
        record_at(kRecord, c.type, {{kRSub13, c.sub13}, {kRSub14, c.sub14a}, {kRSigned14, c.sub14b}});
        EXPECT_EQ(write(kRecord), -1) << c.what;
        EXPECT_TRUE(stream().empty()) << c.what;
        EXPECT_EQ(ld32(kRec + kSequence), 0u) << c.what;
        EXPECT_EQ(ld32(kRec + kState), c.state) << c.what;
    }
    st32(kRec + kState, 0);
    EXPECT_EQ(write(record_at(kRecord, 14, {{kRSub14, 1}, {kRSigned14, 2}})), 0)
        << "both sub-kinds enabled";
    st32(kRec + kOutput, 0);
    EXPECT_EQ(write(record_at(kRecord, 20)), -1) << "no stream";
    EXPECT_EQ(ld32(kRec + kState), 0u);
    EXPECT_EQ(ld32(kRec + kSequence), 1u);
}

TEST_F(TraceRecorder, ListOfSignedAndTextItemsStopsAtCodeZero) {
    st32(kRec + kFields, kFList);
    const uint32_t ab = text("ab");
    thiscall(&obj_strtable_add, kTables + 0x400, text("zz"));
    record_at(kRecord, 20, {{kRListMask, 0xD}, {kRListItems, static_cast<uint32_t>(-5)}, {kRListItems + 4, ab},
                            {kRListItems + 8, 99}});
    ASSERT_EQ(write(kRecord), 0);
    EXPECT_EQ(stream(), (B{20, 7, 0x80, 0x80, 0x02, 0, 13, 0x7B, 3}))
        << "P 0x8000, sequence 0, mask 13, item 0 as SLEB128, item 1's offset in table T4";
    EXPECT_EQ(table_text(4, 3), "ab");
}

TEST_F(TraceRecorder, ForwardingAddsATypeTwoRecord) {
    st32(kRec + kForward, 1);
    record_at(kRecord, 1, {{kRObject, 0x1000}, {kRValue, 8}});
    EXPECT_EQ(write(kRecord), 0);
    const int32_t second = static_cast<int32_t>(stream().size()) / 2;
    EXPECT_EQ(ld32(kRec + kSequence), 2u);
    ASSERT_TRUE(decode_at(second, kRecord2));
    EXPECT_EQ(ld32(kRecord2 + kRType), 2u);
    EXPECT_EQ(ld32(kRecord2 + kRSequence), 1u);
    EXPECT_EQ(ld32(kRecord2 + kRObject), 0x1000u);
    EXPECT_EQ(ld32(kRecord + kRType), 1u) << "the caller's record is not changed";
    record_at(kRecord, 20);
    write(kRecord);
    EXPECT_EQ(ld32(kRec + kSequence), 3u) << "other types are not forwarded";
}

TEST_F(TraceRecorder, NameTwoFallsBackToNameSlotB) {
    st32(kRec + kFields, kFName2);
    thiscall(&obj_trace_set_name_b, kRec, text("q"));
    EXPECT_EQ(ld32(kRec + kSlotBOffset), 0u);
    ASSERT_EQ(write(record_at(kRecord, 20, {{kRName2, text("")}})), 0);
    ASSERT_TRUE(decode_at(0, kRecord2));
    EXPECT_STREQ(gstr(ld32(kRecord2 + kRName2)), "q");
    EXPECT_EQ(stream()[2], kPName2);
}

TEST_F(TraceRecorder, NameSlotKeepsAtMost255Characters) {
    const std::string long_text(300, 'n');
    thiscall(&obj_trace_set_name_a, kRec, text(long_text));
    EXPECT_EQ(std::string(gstr(kRec + kSlotA)), long_text.substr(0, 255));
    EXPECT_EQ(ld32(kRec + kSlotAOffset), 0u);
    EXPECT_EQ(table_text(1, 0), long_text.substr(0, 255));
    thiscall(&obj_trace_set_name_a, kRec, 0u);
    EXPECT_EQ(ld8(kRec + kSlotA), 0);
    EXPECT_EQ(ld32(kRec + kSlotAOffset), 0xFFFFFFFFu);
    st32(kRec + kState, kBusy);
    thiscall(&obj_trace_set_name_a, kRec, text("x"));
    EXPECT_EQ(ld8(kRec + kSlotA), 0) << "a busy recorder changes nothing";
}

// Writes each record, then reads it back: every field survives.
TEST_F(TraceRecorder, RecordsRoundTrip) {
    st32(kRec + kFields, kFName1 | kFName2 | kFName3 | kFName4 | kFName5 | kFName6 | kFSlotA | kFList);
    thiscall(&obj_trace_set_name_a, kRec, text("slot"));
    using F = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        uint32_t type;
        F fields;
        std::vector<uint32_t> texts;  // record offsets holding texts
    };
    const Case cases[] = {
        {3, {{kRObject, 0x12345678}, {kRValue, 5}, {kRValue2, 0xFFFFFFFFu}}, {}},
        {1, {{kRObject, 0x80000000u}, {kRValue, 0x7FFFFFFF}, {kRValue2, 0x80000000u}}, {}},
        {13, {{kRSub13, 300}, {kRSigned13, static_cast<uint32_t>(-64)}, {kRText13, text("t13")}}, {kRText13}},
        {14, {{kRSub14, 3}, {kRSigned14, 1}, {kRText14, text("t14")}}, {kRText14}},
        {20, {{kRName1, text("one")}, {kRName2, text("two")}, {kRName3, text("three")},
              {kRName4, text("four")}, {kRName5, text("five")}, {kRName5Value, 77},
              {kRName6, text("six")}},
         {kRName1, kRName2, kRName3, kRName4, kRName5, kRName6}},
        {9, {{kRListMask, 0x39}, {kRListItems, static_cast<uint32_t>(-1)}, {kRListItems + 4, 0xFFFFFFF0u},
             {kRListItems + 8, text("item")}},
         {kRListItems + 8}},
    };
    for (const Case& c : cases) {
        record_at(kRecord, c.type, c.fields);
        const int32_t at = write(kRecord);
        ASSERT_GE(at, 0);
        ASSERT_TRUE(decode_at(at, kRecord2)) << c.type;
        EXPECT_EQ(ld32(kRecord2 + kRType), c.type);
        for (auto [off, v] : c.fields) {
            bool is_text = false;
            for (uint32_t t : c.texts) is_text |= t == off;
            if (is_text) EXPECT_STREQ(gstr(ld32(kRecord2 + off)), gstr(v)) << c.type << " +" << off;
            else EXPECT_EQ(ld32(kRecord2 + off), v) << c.type << " +" << off;
        }
        EXPECT_STREQ(gstr(ld32(kRecord2 + kRSlotA)), "slot");
    }
}

TEST_F(TraceRecorder, NameFiveValueWithoutItsTextReadsBack) {
    st32(kRec + kFields, kFName5 | kFList);
    record_at(kRecord, 20, {{kRName5Value, 9}, {kRListMask, 0x7}, {kRListItems, text("")}, {kRListItems + 4, 4}});
    ASSERT_EQ(write(kRecord), 0);
    ASSERT_TRUE(decode_at(0, kRecord2));
    EXPECT_EQ(ld32(kRecord2 + kRName5), 0u);
    EXPECT_EQ(ld32(kRecord2 + kRName5Value), 9u);
    EXPECT_EQ(ld32(kRecord2 + kRListItems), 0u) << "an empty text item keeps its place";
    EXPECT_EQ(ld32(kRecord2 + kRListItems + 4), 4u);
}

TEST_F(TraceRecorder, DecodesAnObjectRecord) {
    set_stream({0x03, 0x08, 0x01, 0x78, 0x56, 0x34, 0x12, 0x05, 0x7F, 0x00});
    gmemset(kRecord2, 0xEE, kRecordSize);
    ASSERT_TRUE(decode_at(0, kRecord2));
    EXPECT_EQ(ld32(kRecord2 + kRType), 3u);
    EXPECT_EQ(ld32(kRecord2 + kRObject), 0x12345678u);
    EXPECT_EQ(ld32(kRecord2 + kRValue), 5u);
    EXPECT_EQ(ld32(kRecord2 + kRValue2), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kRecord2 + kRSequence), 0u);
    EXPECT_EQ(ld32(kRecord2 + kRName5Value), 0u) << "fields no item names are cleared";
    EXPECT_EQ(thiscall(&heap_event_entry_next, kRec, 0u), 0xFFFFFFFFu) << "the last record";
    set_stream({0x03, 0x08, 0x01, 0x78, 0x56, 0x34, 0x12, 0x05, 0x7F, 0x00, 20, 2, 0, 1});
    EXPECT_EQ(thiscall(&heap_event_entry_next, kRec, 0u), 10u);
    const uint32_t status = kRecord2 + 0x200;
    thiscall(&heap_event_entry_block, kRec, status, 0u, kRecord2 + 0x210);
    EXPECT_EQ(ld32(kRecord2 + 0x210), 0x12345678u);
}

// Each stream is cut or garbled; bytes after the array's count would make
// it whole, so a decoder reading past the count would succeed.
TEST_F(TraceRecorder, TruncatedAndGarbledStreamsDoNotDecode) {
    struct Case {
        const char* what;
        B bytes;
        uint32_t count;
    };
    const Case cases[] = {
        {"object word cut", {0x03, 0x08, 0x01, 0x78, 0x56, 0x34, 0x12, 0x05, 0x7F, 0x00}, 5},
        {"sequence cut", {0x03, 0x08, 0x01, 0x78, 0x56, 0x34, 0x12, 0x05, 0x7F, 0x00}, 9},
        {"varint runs off", {20, 3, 0x80, 0x80, 0x00, 0x00}, 4},
        {"type 32", {32, 2, 0, 0}, 4},
        {"type as two bytes", {0x80, 0x01, 2, 0, 0}, 5},
        {"negative length", {20, 0x80, 0, 0}, 4},
        {"length over the limit", {20, 127, 0, 0}, 4},
        {"length byte missing", {20}, 1},
    };
    st32(kLengthLimit, 100);
    for (const Case& c : cases) {
        set_stream(c.bytes);
        st32(kOutputArray + 8, c.count);
        EXPECT_FALSE(decode_at(0, kRecord2)) << c.what;
    }
    EXPECT_FALSE(decode_at(-1, kRecord2)) << "negative offset";
    EXPECT_FALSE(decode_at(4, kRecord2)) << "offset at the end";
}

TEST_F(TraceRecorder, ResetLoadsMasksAndVocabulary) {
    words(kFramework + 0x80, {0x11, 0x22, 0x33, 0x44});
    const uint32_t lists = kNameLists;
    gmemset(lists, 0, 4 * 144);
    st32(lists, text("alloc"));
    st32(lists + 4, text("free"));
    st32(lists + 4 * 32, text("alloc"));
    st32(lists + 4 * 143, text("last"));
    st32(kRec + kTemplates, 5);
    st8(kRec + kSlotA, 'x');
    thiscall(&obj_trace_reset, kRec);
    EXPECT_EQ(ld32(kRec + kTypeMask), 0x11u);
    EXPECT_EQ(ld32(kRec + kMask4), 0x44u);
    EXPECT_EQ(ld8(kRec + kSlotA), 0);
    EXPECT_EQ(ld32(kRec + kTemplates), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kRec + kTypeNames), 0u);
    EXPECT_EQ(ld32(kRec + kTypeNames + 4), 6u);
    EXPECT_EQ(ld32(kRec + kTypeNames + 8), 0xFFFFFFFFu) << "no text";
    EXPECT_EQ(ld32(kRec + kNames164), 0u) << "a text met before is found";
    EXPECT_EQ(ld32(kRec + kNames224 + 4 * 63), 11u);
    EXPECT_STREQ(gstr(thiscall(&arr_trace_type_name, kRec, 1u)), "free");
    EXPECT_STREQ(gstr(thiscall(&arr_trace_name_224, kRec, 63u)), "last");
    EXPECT_EQ(thiscall(&arr_trace_type_name, kRec, 32u), 0u);
    EXPECT_EQ(thiscall(&arr_trace_name_1e4, kRec, 16u), 0u);
    st32(kRec + kNames164 + 4, 2);  // inside "alloc"
    EXPECT_EQ(thiscall(&arr_trace_name_164, kRec, 1u), 0u) << "an offset inside a name";
    EXPECT_EQ(ld32(kTables + 0x08), 4096u);
    EXPECT_EQ(ld32(kTables + 0x0C), 256u);
}

TEST_F(TraceRecorder, LockIsTakenOncePerRecordAndGivenBack) {
    use_lock();
    record_at(kRecord, 1, {{kRObject, 0x2000}});
    st32(kRec + kForward, 1);
    EXPECT_EQ(write(kRecord), 0);
    EXPECT_EQ(ld32(kSyncCount), 1u);
    EXPECT_EQ(ld32(kSyncBlocked), 0u);
    st32(kRec + kState, kBusy);
    EXPECT_EQ(write(kRecord), -1);
    EXPECT_EQ(ld32(kSyncCount), 1u) << "the busy path posts too";
}

// A lock object backed by a host mutex: waiting blocks for real.
std::mutex g_guest_lock;
void mutex_wait() {
    g_guest_lock.lock();
    ret(8);
}
void mutex_post() {
    g_guest_lock.unlock();
    ret(4);
}

// Threads encode at once (each type-1 record forwarding a second one): every
// record lands whole, with its own sequence number in stream order.
TEST_F(TraceRecorder, ThreadsEncodeWholeRecordsUnderTheLock) {
    constexpr int kThreads = 4, kEach = 300;
    use_lock(&mutex_wait, &mutex_post);
    st32(kRec + kOutput, byte_array(0x03024000, 40000));
    st32(kRec + kForward, 1);
    st32(kRec + kFields, kFList);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            g_cpu = GuestCpuState{};
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
            const uint32_t r = kRecord + 0x100 * static_cast<uint32_t>(t + 4);
            gmemset(r, 0, kRecordSize);
            st32(r + kRType, t % 2 == 0 ? 1 : 20);
            st32(r + kRObject, 0x1000 * static_cast<uint32_t>(t + 1));
            st32(r + kRListMask, 0x5);
            for (int i = 0; i < kEach; ++i) {
                st32(r + kRValue, static_cast<uint32_t>(i));
                st32(r + kRListItems, static_cast<uint32_t>(i));
                st32(r + kRListItems + 4, static_cast<uint32_t>(t));
                thiscall(&obj_trace_write_record, kRec, r, 0xFFFFFFFFu);
            }
        });
    }
    for (auto& th : threads) th.join();
    const uint32_t total = kEach * (kThreads + kThreads / 2);
    EXPECT_EQ(ld32(kRec + kSequence), total);
    EXPECT_EQ(ld32(kRec + kState) & kBusy, 0u);
    uint32_t seen = 0;
    for (int32_t at = 0; at != -1; at = static_cast<int32_t>(thiscall(&heap_event_entry_next, kRec, static_cast<uint32_t>(at)))) {
        ASSERT_TRUE(decode_at(at, kRecord2)) << at;
        EXPECT_EQ(ld32(kRecord2 + kRSequence), seen) << at;
        const uint32_t thread = ld32(kRecord2 + kRListItems + 4), type = ld32(kRecord2 + kRType);
        EXPECT_EQ(type == 20, thread % 2 == 1) << at;
        if (type != 20) {
            EXPECT_TRUE(type == 1 || type == 2) << at;
            EXPECT_EQ(ld32(kRecord2 + kRObject), 0x1000 * (thread + 1)) << "one thread's record, whole";
        }
        ++seen;
    }
    EXPECT_EQ(seen, total);
}

}  // namespace
