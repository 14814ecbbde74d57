// String buffers: assignment, insertion, clearing and formatting, with the
// owner heap's calls and the blocks' bytes checked.
#include "game/heap/string_buffer.h"

#include <string>

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kBuf = 0x02300000, kText = 0x02310000, kArgs = 0x02320000, kLong = 0x02330000;

// A free that scribbles over the block first, so that reading freed bytes
// shows.
void scribbling_free() {
    record(64, 1);
    const uint32_t block = arg(1);
    gmemset(block, 0xDD, ld32(block - 4));
    ret(4);
}

class StringBufferTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        heap_slot(64, &scribbling_free);
        words(kBuf, {0x00001234, 0x00000001, 0, 0});  // heap byte 0: the main heap
    }
    // Puts `text` in the buffer through an assign and forgets the calls.
    void holding(const std::string& text) {
        cstr(kText, text.c_str());
        method(&heap_string_assign, kBuf, kText, static_cast<uint32_t>(text.size()));
        g_calls.clear();
    }
    std::string contents() {
        const uint32_t data = ld32(kBuf + 8);
        return data == 0 ? std::string("<null>") : std::string(gstr(data), ld32(kBuf + 12));
    }
    uint32_t data() { return ld32(kBuf + 8); }
    static std::vector<uint32_t> alloc_sizes() {
        std::vector<uint32_t> v;
        for (const Call& c : calls_of(52)) v.push_back(c.args[0]);
        return v;
    }
};

TEST_F(StringBufferTest, AssignMakesAnExactBlockAndFreesTheOldOne) {
    cstr(kText, "abc");
    method(&heap_string_assign, kBuf, kText, 3u);
    EXPECT_EQ(alloc_sizes(), std::vector<uint32_t>{4});
    EXPECT_EQ(contents(), "abc");
    EXPECT_EQ(ld8(data() + 3), 0);
    EXPECT_TRUE(calls_of(64).empty()) << "nothing held before";

    holding("ab");
    const uint32_t old = data();
    method(&heap_string_assign, kBuf, kText, 0u);
    EXPECT_EQ(data(), 0u);
    EXPECT_EQ(ld32(kBuf + 12), 0u);
    EXPECT_TRUE(alloc_sizes().empty());
    EXPECT_EQ(calls_of(64).size(), 1u);
    EXPECT_EQ(calls_of(64)[0].args, std::vector<uint32_t>{old});

    holding("ab");
    method(&heap_string_assign, kBuf, 0u, 2u);  // no source: emptied as well
    EXPECT_EQ(contents(), "<null>");

    // Embedded NULs count: exactly n bytes are copied.
    words(kText, {0x00620061});  // a, NUL, b, NUL
    method(&heap_string_assign, kBuf, kText, 3u);
    EXPECT_EQ(contents(), std::string("a\0b", 3));
}

TEST_F(StringBufferTest, AssignFromItsOwnSecondHalf) {
    holding("abcdef");
    const uint32_t old = data();
    method(&heap_string_assign, kBuf, old + 3, 3u);
    EXPECT_EQ(contents(), "def") << "copied before the old block went back";
    EXPECT_EQ(calls_of(64)[0].args, std::vector<uint32_t>{old});
}

TEST_F(StringBufferTest, InsertAtPositions) {
    struct Case {
        const char* before;
        uint32_t position, n;
        const char* after;
        std::vector<uint32_t> allocs;
    };
    const Case cases[] = {
        {"abc", 1, 2, "aXYbc", {6}},
        {"abc", 0, 2, "XYabc", {6}},
        {"abc", 3, 2, "abcXY", {6}},
        {"abc", 100, 2, "abcXY", {6}},
        {"abc", 0xFFFFFFFF, 1, "abcX", {5}},  // positions compare unsigned
        {"abc", 1, 0, "abc", {}},
        {"", 5, 2, "XY", {3}},  // an empty buffer takes the characters as assign does
    };
    for (const Case& c : cases) {
        words(kBuf + 8, {0, 0});
        if (*c.before != 0) holding(c.before);
        g_calls.clear();
        const uint32_t old = data();
        cstr(kText + 0x100, "XY");
        method(&heap_string_append, kBuf, kText + 0x100, c.position, c.n);
        EXPECT_EQ(contents(), c.after) << c.before << " @" << c.position;
        EXPECT_EQ(ld8(data() + ld32(kBuf + 12)), 0);
        EXPECT_EQ(alloc_sizes(), c.allocs) << c.after;
        const bool replaced = !c.allocs.empty() && old != 0;
        EXPECT_EQ(calls_of(64).size(), replaced ? 1u : 0u) << c.after;
    }
    holding("abc");
    method(&heap_string_append, kBuf, 0u, 1u, 2u);  // no source
    EXPECT_EQ(contents(), "abc");
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(StringBufferTest, ARefusedBlockLeavesTheBufferAsItWas) {
    holding("abc");
    const uint32_t old = data();
    st8(main_heap + kRefuse, 1);
    cstr(kText, "XY");
    method(&heap_string_assign, kBuf, kText, 2u);
    method(&heap_string_append, kBuf, kText, 1u, 2u);
    EXPECT_EQ(data(), old);
    EXPECT_EQ(contents(), "abc");
    EXPECT_TRUE(calls_of(64).empty());
    st8(kBuf + 7, 0x7E);  // a heap byte that names no heap
    method(&heap_string_assign, kBuf, kText, 2u);
    EXPECT_EQ(contents(), "abc");
}

TEST_F(StringBufferTest, ClearGivesTheBlockBack) {
    method(&heap_string_clear, kBuf);
    EXPECT_TRUE(g_calls.empty()) << "an empty buffer makes no heap call";
    holding("ab");
    const uint32_t old = data();
    method(&heap_string_clear, kBuf);
    EXPECT_EQ(contents(), "<null>");
    EXPECT_EQ(calls_of(64)[0].args, std::vector<uint32_t>{old});
}

TEST_F(StringBufferTest, FormatKeepsAtMost2047Characters) {
    struct Case {
        uint32_t length;
        int32_t result;
        uint32_t kept;
    };
    const Case cases[] = {{10, 10, 10}, {2047, 2047, 2047}, {2048, -1, 2047}, {5000, -1, 2047}};
    cstr(kText, "<%s>");
    for (const Case& c : cases) {
        const std::string body(c.length - 2, 'q');
        cstr(kLong, body.c_str());
        words(kArgs, {kLong});
        const int32_t r = static_cast<int32_t>(method(&heap_string_format, kBuf, kText, kArgs));
        if (c.result < 0) {
            EXPECT_LT(r, 0) << c.length;
        } else {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_EQ(ld32(kBuf + 12), c.kept) << c.length;
        EXPECT_EQ(contents(), ("<" + body + ">").substr(0, c.kept));
    }
    cstr(kText, "%d-%s");
    words(kArgs, {12345, kLong});
    cstr(kLong, "abcd");
    EXPECT_EQ(method(&heap_string_format, kBuf, kText, kArgs), 10u);
    EXPECT_EQ(contents(), "12345-abcd");
}

}  // namespace
