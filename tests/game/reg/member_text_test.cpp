// Texts built on a member's to-text operation: the value inside an object, a
// run of values, the debug print, the value block's object, and object
// references named by their positions in the list being written.
#include "game/reg/member_text.h"

#include "game/heap/print_test_support.h"
#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

constexpr uint32_t kDesc = 0x02900000, kVt = 0x02900100, kBlock = 0x02900500, kObj = 0x02900600;
constexpr uint32_t kSlot = 0x02900700, kValues = 0x02900800, kScratch = 0x02908000;
constexpr uint32_t kToTextFn = 0x02940000, kDistanceFn = 0x02940010, kBoundFn = 0x02940020;

// Spells a word as "v<decimal>"; the word 0 has no text.
void word_text() {
    const uint32_t v = ld32(mirel::arg(2));
    gstrcpy(kScratch, ("v" + std::to_string(v)).c_str());
    st32(mirel::arg(1), v == 0 ? 0 : obj::intern(kScratch));
    g_cpu.eax = mirel::arg(1);
    mirel::ret(12);
}
void distance() {
    g_cpu.eax = 4;
    mirel::ret();
}
std::vector<std::pair<uint32_t, uint32_t>> g_bound;  // (element, object)
void element_bound() {
    g_bound.emplace_back(g_cpu.ecx, mirel::arg(1));
    mirel::ret(4);
}

class MemberText : public InterningTest {
protected:
    uint32_t name = 0;
    void SetUp() override {
        InterningTest::SetUp();
        g_bound.clear();
        gmemset(kDesc, 0, 0x40);
        place(kToTextFn, &word_text);
        place(kDistanceFn, &distance);
        place(kBoundFn, &element_bound);
        st32(kVt + 4 * 55, kToTextFn);
        st32(kVt + 4 * 24, kDistanceFn);
        st32(kDesc, kVt);
        st32(kDesc + 8, 8);
        name = intern("speed");
        st32(kDesc + 12, name);
        st32(kDesc + 32, kBlock);
        cstr(reg::kItemFormat, "%s,");
    }
    std::string text_in(uint32_t slot) {
        const uint32_t p = ld32(slot);
        return p == 0 ? "<null>" : gstr(p);
    }
    size_t heap_calls(uint32_t heap_obj, uint32_t slot) {
        size_t n = 0;
        for (const Call& c : heaps_test::g_calls) n += c.self == heap_obj && c.slot == slot;
        return n;
    }
};

TEST_F(MemberText, ValueInsideTheObject) {
    st32(kObj + 8, 7);
    st32(kSlot, 0xDEAD);
    EXPECT_EQ(method(&reg_member_value_text, kDesc, kSlot, kObj, 0u), kSlot);
    EXPECT_EQ(text_in(kSlot), "v7");
}

TEST_F(MemberText, ArrayTextLeavesOutNullTextsAndRestoresCounts) {
    const uint32_t held = intern("v3");
    for (uint32_t i : {0u, 1u, 2u}) st32(kValues + 4 * i, std::vector<uint32_t>{3, 0, 5}[i]);
    EXPECT_EQ(method(&reg_member_array_text, kDesc, kSlot, kValues, 3u, 0u, 0u, 0u), kSlot);
    EXPECT_EQ(text_in(kSlot), "v3,v5,");
    EXPECT_EQ(refs(held), 1u);
    auto pooled = texts();
    std::sort(pooled.begin(), pooled.end());
    EXPECT_EQ(pooled, std::vector<std::string>({"speed", "v3", "v3,v5,"})) << "v5 given back";
    EXPECT_EQ(heap_calls(main_heap, 64), 2u) << "pointer block and text block";
    // A format longer than the room counted for it is cut at the block's end.
    cstr(reg::kItemFormat, "[%s]");
    method(&reg_member_array_text, kDesc, kSlot, kValues, 3u, 0u, 0u, 0u);
    EXPECT_EQ(text_in(kSlot), "[v3][v");
    // No values: the empty text.
    method(&reg_member_array_text, kDesc, kSlot, kValues, 0u, 0u, 0u, 0u);
    EXPECT_EQ(text_in(kSlot), "");
    // Nothing to be had from the heap: no text.
    st8(main_heap + om_test::kRefuse, 1);
    method(&reg_member_array_text, kDesc, kSlot, kValues, 3u, 0u, 0u, 0u);
    EXPECT_EQ(ld32(kSlot), 0u);
    EXPECT_EQ(refs(held), 1u);
}

TEST_F(MemberText, DebugPrintNamesLabelMemberAndValue) {
    print_test::install_logs(0x00A80000, 0x00A81000, 0x02950000);
    cstr(reg::kDebugFormat, "%s|%s|%s");
    cstr(0x003B7258, "");
    st32(kObj + 8, 9);
    method(&reg_member_debug_print, kDesc, kObj, 0u, cstr(0x02910000, "lbl"));
    method(&reg_member_debug_print, kDesc, kObj, 0u, 0u);
    EXPECT_EQ(print_test::first_stream_lines(), std::vector<std::string>({"lbl|speed|v9", "|speed|v9"}));
    const auto& j = print_test::g_journal;
    EXPECT_EQ(std::count(j.begin(), j.end(), "fflush1"), 2) << "the stream is flushed each time";
    EXPECT_EQ(texts(), std::vector<std::string>({"speed"})) << "the value text was given back";
}

TEST_F(MemberText, ReleaseValueObject) {
    constexpr uint32_t kHeld = 0x02920000;
    st32(kHeld + 4, 2);
    st32(kBlock, kHeld);
    method(&reg_member_release_value_object, kDesc);
    EXPECT_EQ(ld32(kBlock), 0u);
    EXPECT_EQ(ld32(kHeld + 4), 1u);
    method(&reg_member_release_value_object, kDesc);  // an empty block stays empty
    EXPECT_EQ(ld32(kBlock), 0u);
    st32(kDesc + 32, 0);
    method(&reg_member_release_value_object, kDesc);  // no value block: nothing
    EXPECT_EQ(ld32(kHeld + 4), 1u);
}

// The list being written: elements with their position at +12 and the
// referenced object in field +0x10; sorted array X at +44 (or none).
class ObjectRefText : public MemberText {
protected:
    static constexpr uint32_t kList = 0x02960000, kElems = 0x02960100, kSorted = 0x02960200;
    static constexpr uint32_t kElemVt = 0x02960400, kField = 0x02960800, kA = 0x02970000, kB = 0x02970100;
    void SetUp() override {
        MemberText::SetUp();
        cstr(reg::kHeaderWidthFormat, "%%%ds");
        cstr(reg::kFirstLineFormat, "A%s:");
        cstr(reg::kLineFormat, "B%s:");
        cstr(reg::kFoundFormat, "#%d;");
        cstr(reg::kNotFoundText, "none;");
        cstr(reg::kDefaultIndent, "ab");
        st8(reg::kUseOwnerHeap, 1);
        st32(kElemVt + 4 * 21, kBoundFn);
        // Elements 0 and 1 stand for kA and kB.
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t e = kElems + 0x40 + 0x40 * j;
            gmemset(e, 0, 0x40);
            st32(e, kElemVt);
            st32(e + 12, 0xEEEE);
            st32(e + 0x10, j == 0 ? kA : kB);
            st32(kElems + 4 * j, e);
        }
        st32(kList + 8, 2);
        st32(kList + 16, kElems);
        for (uint32_t j = 0; j < 2; ++j) st32(kSorted + 0x20 + 4 * j, j == 0 ? kA : kB);
        st32(kSorted + 8, 2);
        st32(kSorted + 16, kSorted + 0x20);
        st32(kList + 44, kSorted);
    }
    std::string text(uint32_t n, uint32_t list, uint32_t indent = 0, uint32_t width = 0xFFFFFFFF) {
        st32(kSlot, 0xDEAD);
        EXPECT_EQ(method(&reg_member_object_array_text, kDesc, kSlot, kValues, n, list, indent, width), kSlot);
        return text_in(kSlot);
    }
    static uint32_t elem(uint32_t j) { return kElems + 0x40 + 0x40 * j; }
};

TEST_F(ObjectRefText, LinesNameTheirOwnElements) {
    st32(kValues, kB);
    st32(kValues + 4, kA);
    EXPECT_EQ(text(1, kList), "B     ab:#1;");
    EXPECT_EQ(g_bound, (std::vector<std::pair<uint32_t, uint32_t>>{{elem(1), kB}}));
    EXPECT_EQ(text(2, kList), "A     ab:#1;B     ab:#0;");
    EXPECT_EQ(ld32(elem(0) + 12), 0u) << "the element records its position";
    EXPECT_EQ(text(2, 0, cstr(0x02910000, "x"), 3), "A  x:none;B  x:none;");
    st32(kValues, 0x02970200);  // not in the list
    EXPECT_EQ(text(1, kList), "B     ab:none;");
}

TEST_F(ObjectRefText, FieldSearchWithoutASortedArray) {
    st32(kList + 44, 0);
    st32(kValues, kB);
    EXPECT_EQ(text(1, kList), "B     ab:none;") << "no field descriptor";
    st32(kField + 8, 0x10);
    st32(reg::kObjectFieldMember, kField);
    st32(elem(1) + 12, 1);
    EXPECT_EQ(text(1, kList), "B     ab:#1;");
    EXPECT_TRUE(g_bound.empty());
}

TEST_F(ObjectRefText, HeapChoiceAndMissingBlock) {
    st32(kValues, kA);
    st8(reg::kUseOwnerHeap, 0);
    st32(reg::kTextHeapId, 2);
    EXPECT_EQ(text(1, 0), "B     ab:none;");
    EXPECT_EQ(heap_calls(other_heap, 52), 1u) << "the context's sub-heap";
    EXPECT_EQ(heap_calls(other_heap, 64), 1u);
    st8(other_heap + om_test::kRefuse, 1);
    EXPECT_EQ(text(1, 0), "<null>");
}

}  // namespace
