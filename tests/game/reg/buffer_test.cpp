// Buffer object: locked, owned and borrowed blocks, and the status words.
#include "game/reg/buffer.h"

#include "heap_objects_test_support.h"

namespace {

using namespace heapobj_test;

inline bool g_locked = false;
inline uint32_t g_alloc_answer = 0;
void buffer_locked() {
    record(30, 0);
    g_cpu.eax = 0x55555500u | (g_locked ? 1u : 0u);
    ret();
}
void buffer_alignment() {
    record(40, 0);
    g_cpu.eax = 32;
    ret();
}
void related_value() {
    record(28, 0);
    g_cpu.eax = ld32(g_cpu.ecx + 8);
    ret();
}
void owner_alloc_aligned() {
    record(53, 2);
    g_cpu.eax = g_alloc_answer;
    ret(8);
}

class Buffer : public HeapObjectsTest {
protected:
    static constexpr uint32_t kObj = 0x00750000, kVt = 0x00751000, kFnB = 0x00752000;
    static constexpr uint32_t kOwner = 0x00760000, kList = 0x00761000, kStatus = 0x00762000;
    static constexpr uint32_t kRelated = 0x00763000;
    static constexpr uint32_t kOk = 0x600D0000, kNo = 0xBAD00001;
    void SetUp() override {
        HeapObjectsTest::SetUp();
        g_locked = false;
        g_alloc_answer = 0x00900000;
        slot(53, &owner_alloc_aligned);
        words(kOwner, {kBlockHeapVt, 1});
        words(kList + 0x100, {0, kOwner});
        words(kList, {kList + 0x100, 2, 2});
        st32(core::kHeapListOdd, kList);
        st32(core::kStatusOkWord, kOk);
        st32(core::kStatusFailedWord, kNo);
        method_slot(30, &buffer_locked);
        method_slot(40, &buffer_alignment);
        method_slot(28, &related_value);
        gmemset(kObj, 0, 64);
        words(kObj, {kVt, 0x03000001});  // heap byte 3: list B entry 1
        words(kRelated, {kVt, 1, 77});
        st32(kObj + reg::kBufferRelated, kRelated);
    }
    void method_slot(uint32_t n, mirel_fn fn) {
        st32(kVt + 4 * n, kFnB + 16 * n);
        place(kFnB + 16 * n, fn);
    }
    void hold(uint32_t block, uint32_t size, bool borrowed) {
        st32(kObj + reg::kBufferBlock, block);
        st32(kObj + reg::kBufferSize, size);
        st8(kObj + reg::kBufferBorrowed, borrowed ? 1 : 0);
    }
    std::vector<uint32_t> freed() {
        std::vector<uint32_t> out;
        for (const Call& c : calls_of(64, kOwner)) out.push_back(c.args.at(0));
        return out;
    }
};

TEST_F(Buffer, CurrentWhenTheRelatedObjectGivesTheRecordedValue) {
    st32(kObj + reg::kBufferExpected, 77);
    EXPECT_EQ(method(&reg_buffer_is_current, kObj), 1u);
    st32(kObj + reg::kBufferExpected, 78);
    EXPECT_EQ(method(&reg_buffer_is_current, kObj), 0u);
}

TEST_F(Buffer, ALockedObjectRefusesEverySetter) {
    g_locked = true;
    hold(0x00880000, 40, false);
    st32(kObj + 28, 5);
    st32(kObj + 40, 6);
    method(&reg_buffer_set_word40, kObj, kStatus, 9u);
    EXPECT_EQ(ld32(kStatus), kNo);
    st32(kStatus, 0);
    method(&reg_buffer_set_word28, kObj, kStatus, 9u);
    EXPECT_EQ(ld32(kStatus), kNo);
    st32(kStatus, 0);
    method(&reg_buffer_attach, kObj, kStatus, 0x00890000u, 8u);
    EXPECT_EQ(ld32(kStatus), kNo);
    st32(kStatus, 0);
    method(&reg_buffer_allocate, kObj, kStatus, 8u);
    EXPECT_EQ(ld32(kStatus), kNo);
    EXPECT_EQ(ld32(kObj + 28), 5u);
    EXPECT_EQ(ld32(kObj + 40), 6u);
    EXPECT_EQ(ld32(kObj + reg::kBufferBlock), 0x00880000u);
    EXPECT_EQ(ld32(kObj + reg::kBufferSize), 40u);
    EXPECT_EQ(ld8(kObj + reg::kBufferBorrowed), 0u);
    EXPECT_TRUE(freed().empty());
    EXPECT_TRUE(calls_of(53).empty());
}

TEST_F(Buffer, WordsAreSetWithTheSuccessStatus) {
    method(&reg_buffer_set_word40, kObj, kStatus, 9u);
    EXPECT_EQ(ld32(kObj + 40), 9u);
    EXPECT_EQ(ld32(kStatus), kOk);
    method(&reg_buffer_set_word28, kObj, kStatus, 11u);
    EXPECT_EQ(ld32(kObj + 28), 11u);
}

TEST_F(Buffer, AttachFreesAnOwnedBlockOnly) {
    struct Case {
        bool borrowed;
        uint32_t block;
        std::vector<uint32_t> freed;
    };
    for (const Case& c : {Case{false, 0x00880000, {0x00880000}}, Case{true, 0x00880000, {}},
                          Case{false, 0, {}}}) {
        g_calls.clear();
        hold(c.block, 40, c.borrowed);
        st32(kStatus, 0);
        method(&reg_buffer_attach, kObj, kStatus, 0x00890000u, 8u);
        EXPECT_EQ(freed(), c.freed);
        EXPECT_EQ(ld32(kObj + reg::kBufferBlock), 0x00890000u);
        EXPECT_EQ(ld32(kObj + reg::kBufferSize), 8u);
        EXPECT_EQ(ld8(kObj + reg::kBufferBorrowed), 1u);
        EXPECT_EQ(ld32(kStatus), kOk);
    }
}

TEST_F(Buffer, AllocateTakesAnOwnedBlockFromTheObjectsHeap) {
    struct Case {
        bool borrowed;
        uint32_t size, answer, status;
        std::vector<uint32_t> freed;
    };
    for (const Case& c : {Case{true, 64, 0x00900000, kOk, {}},
                          Case{false, 64, 0x00900000, kOk, {0x00880000}},
                          Case{false, 64, 0, kNo, {0x00880000}}, Case{false, 0, 0, kOk, {0x00880000}}}) {
        g_calls.clear();
        g_alloc_answer = c.answer;
        hold(0x00880000, 40, c.borrowed);
        st32(kStatus, 0);
        method(&reg_buffer_allocate, kObj, kStatus, c.size);
        EXPECT_EQ(freed(), c.freed);
        ASSERT_EQ(calls_of(53, kOwner).size(), 1u);
        EXPECT_EQ(calls_of(53, kOwner)[0].args, std::vector<uint32_t>({c.size, 32}));
        EXPECT_EQ(ld32(kObj + reg::kBufferBlock), c.answer);
        EXPECT_EQ(ld32(kObj + reg::kBufferSize), c.size);
        EXPECT_EQ(ld8(kObj + reg::kBufferBorrowed), 0u);
        EXPECT_EQ(ld32(kStatus), c.status);
    }
}

}  // namespace
