// The delegating heap, the list lookups and the small entries beside them.
#include "game/heap/delegating.h"

#include "game/heap/direct_heap_test_support.h"

namespace {

using namespace direct_test;
using namespace mirel;
namespace dg = heap::delegating;

constexpr uint32_t kInnerHeap = 0x00480000, kInnerVt = 0x00481000, kInnerFns = 0x00482000;
uint64_t g_reading = 0;

void inner_reading() {
    record(46, 0);
    g_cpu.set_edx_eax(g_reading);
    g_reading += 0x100000030ull;  // the allocation moves the reading across the low word
    ret();
}
void inner_alloc() {
    record(63, 1);
    g_cpu.eax = 0x0C000000 + arg(1);
    ret(4);
}
void inner_several() {
    record(60, 4);
    st32(arg(1), 0x5E5E);
    g_cpu.eax = arg(1);
    ret(16);
}
void inner_several_ex() {
    record(61, 5);
    st32(arg(1), 0x5E5F);
    g_cpu.eax = arg(1);
    ret(20);
}
void inner_usable() {
    record(82, 1);
    g_cpu.eax = 0x77;
    ret(4);
}

class Delegating : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        g_reading = 0x1FFFFFFF0ull;
        st32(kInnerHeap, kInnerVt);
        islot(46, &inner_reading);
        islot(63, &inner_alloc);
        islot(60, &inner_several);
        islot(61, &inner_several_ex);
        islot(62, &recorded<62, 2>);
        islot(82, &inner_usable);
    }
    void islot(uint32_t n, mirel_fn fn) {
        place(kInnerFns + 16 * n, fn);
        st32(kInnerVt + 4 * n, kInnerFns + 16 * n);
    }
};

TEST_F(Delegating, MeasuredAllocationReportsTheChange) {
    st32(kHeap + dg::kInner, kInnerHeap);
    EXPECT_EQ(thiscall(&heap_delegate_alloc_measured, kHeap, 24u), 0x0C000018u);
    EXPECT_EQ(calls_of(46).size(), 2u);
    EXPECT_TRUE(calls_of(48).empty());
    st8(kHeap + dg::kReport, 1);
    thiscall(&heap_delegate_alloc_measured, kHeap, 24u);
    ASSERT_EQ(calls_of(48).size(), 1u);
    EXPECT_EQ(calls_of(48)[0].self, kHeap);
    EXPECT_EQ(calls_of(48)[0].args, (std::vector<uint32_t>{24, 0x30, 1}));
}

TEST_F(Delegating, WithoutAnInnerHeapNothingIsCalled) {
    const uint32_t out = 0x00490000, esp0 = g_cpu.esp;
    EXPECT_EQ(thiscall(&heap_delegate_alloc_measured, kHeap, 24u), 0u);
    EXPECT_EQ(thiscall(&heap_delegate_alloc_several, kHeap, out, 1u, 2u, 3u), out);
    EXPECT_EQ(ld32(out), kFailed);
    st32(out, 0);
    EXPECT_EQ(thiscall(&heap_delegate_alloc_several_ex, kHeap, out, 1u, 2u, 3u, 4u), out);
    EXPECT_EQ(ld32(out), kFailed);
    thiscall(&heap_delegate_free_several, kHeap, 2u, 0x1234u);
    EXPECT_EQ(thiscall(&heap_delegate_usable_size, kHeap, 0x1234u), 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Delegating, InnerHeapDoesTheWork) {
    st32(kHeap + dg::kInner, kInnerHeap);
    st32(kHeap + dg::kWord152, 0x152);
    const uint32_t out = 0x00490000, esp0 = g_cpu.esp;
    EXPECT_EQ(thiscall(&heap_delegate_alloc_several, kHeap, out, 1u, 2u, 3u), out);
    EXPECT_EQ(ld32(out), 0x5E5Eu);
    EXPECT_EQ(thiscall(&heap_delegate_alloc_several_ex, kHeap, out, 1u, 2u, 3u, 4u), out);
    EXPECT_EQ(ld32(out), 0x5E5Fu);
    thiscall(&heap_delegate_free_several, kHeap, 2u, 0x1234u);
    EXPECT_EQ(thiscall(&heap_delegate_usable_size, kHeap, 0x1234u), 0x77u);
    EXPECT_EQ(thiscall(&heap_delegate_inner, kHeap), kInnerHeap);
    EXPECT_EQ(thiscall(&heap_delegate_word152, kHeap), 0x152u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(calls_of(60)[0].args, (std::vector<uint32_t>{out, 1, 2, 3}));
    EXPECT_EQ(calls_of(61)[0].args, (std::vector<uint32_t>{out, 1, 2, 3, 4}));
    EXPECT_EQ(calls_of(62)[0].self, kInnerHeap);
    EXPECT_EQ(calls_of(62)[0].args, (std::vector<uint32_t>{2, 0x1234}));
    EXPECT_EQ(calls_of(82)[0].args, std::vector<uint32_t>{0x1234});
}

// ------------------------------------------------------------ list lookups

constexpr uint32_t kOwner = 0x004A0000, kList = 0x004A0100, kData = 0x004A0200,
                   kElements = 0x004B0000, kElemVt = 0x004C0000, kElemFns = 0x004C1000;
// Class descriptors: kBase <- kMiddle <- kLeaf, and kOther.
constexpr uint32_t kBase = 0x004D0000, kMiddle = 0x004D0100, kLeaf = 0x004D0200,
                   kOther = 0x004D0300;

void element_class() {  // slot 20: the class at +32
    g_cpu.eax = ld32(g_cpu.ecx + 32);
    ret();
}
void element_agrees() {  // slot 21 (a, b): answers the byte at +20
    record(21, 2);
    g_cpu.eax = 0x12345600u | ld8(g_cpu.ecx + 20);
    ret(8);
}

class Lists : public DirectHeapTest {
protected:
    void SetUp() override {
        DirectHeapTest::SetUp();
        place(kElemFns + 16 * 20, &element_class);
        place(kElemFns + 16 * 21, &element_agrees);
        st32(kElemVt + 4 * 20, kElemFns + 16 * 20);
        st32(kElemVt + 4 * 21, kElemFns + 16 * 21);
        st32(kMiddle + core::kClassParent, kBase);
        st32(kLeaf + core::kClassParent, kMiddle);
        st32(kList + core::kArrayData, kData);
    }
    // Element i: class, enabled byte (+16) and answer (+20).
    uint32_t element(uint32_t i, uint32_t cls, uint8_t enabled = 1, uint8_t answer = 0) {
        const uint32_t e = kElements + 0x100 * i;
        st32(e, kElemVt);
        st32(e + 32, cls);
        st8(e + 16, enabled);
        st8(e + 20, answer);
        st32(kData + 4 * i, e);
        st32(kList + core::kArrayCount, i + 1);
        return e;
    }
};

TEST_F(Lists, FindOfClassTakesSubclasses) {
    st32(kOwner + 16, kList);
    element(0, kOther);
    const uint32_t leaf = element(1, kLeaf);
    element(2, kMiddle);
    EXPECT_EQ(thiscall(&heap_list_find_of_class, kOwner, kMiddle), leaf);
    EXPECT_EQ(thiscall(&heap_list_find_of_class, kOwner, kBase), leaf);
    EXPECT_EQ(thiscall(&heap_list_find_of_class, kOwner, 0x004D0400u), 0u);
}

TEST_F(Lists, AnyEnabledCountsOnlyExactAgreement) {
    st32(kOwner + 28, kList);
    struct Case {
        uint8_t enabled, answer;
        uint32_t al;
        size_t asked;
    } cases[] = {{2, 1, 0, 0}, {1, 2, 0, 1}, {1, 1, 1, 1}, {0, 1, 0, 0}};
    for (const Case& c : cases) {
        g_calls.clear();
        element(0, kBase, c.enabled, c.answer);
        thiscall(&heap_list_any_enabled_s21, kOwner, 5u, 6u);
        EXPECT_EQ(g_cpu.eax & 0xFF, c.al);
        EXPECT_EQ(calls_of(21).size(), c.asked);
    }
    // A later element that agrees ends the search.
    element(0, kBase, 2, 1);
    element(1, kBase, 1, 2);
    element(2, kBase, 1, 1);
    element(3, kBase, 1, 1);
    g_calls.clear();
    thiscall(&heap_list_any_enabled_s21, kOwner, 5u, 6u);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
    EXPECT_EQ(calls_of(21).size(), 2u);
    EXPECT_EQ(calls_of(21)[0].args, (std::vector<uint32_t>{5, 6}));
}

TEST_F(Lists, NamedValueOfTheValueClass) {
    const uint32_t descriptor = 0x004E0000;
    st32(0x003B6670, descriptor);
    st32(descriptor + 8, 36);  // the entry's name word
    st32(0x003B6F54, kMiddle);
    const uint32_t a = element(0, kOther), b = element(1, kLeaf);
    st32(a + 36, cstr(0x004E1000, "alpha"));
    st32(b + 36, cstr(0x004E1100, "beta"));
    st32(a + 24, 0xA);
    st32(b + 24, 0xB);
    EXPECT_EQ(thiscall(&heap_list_find_named_value, kList, cstr(0x004E2000, "beta")), 0xBu);
    EXPECT_EQ(thiscall(&heap_list_find_named_value, kList, cstr(0x004E2000, "alpha")), 0u);
    EXPECT_EQ(thiscall(&heap_list_find_named_value, kList, cstr(0x004E2000, "gamma")), 0u);
}

// ------------------------------------------------------------ small entries

TEST_F(Delegating, UseAcquire) {
    const uint32_t object = 0x004F0000;
    st32(object + 52, 4);
    EXPECT_EQ(thiscall(&heap_use_acquire, object), 5u);
    st32(object + 68, kLockObject);
    st32(kLockVt + 4 * 31, kLockFns + 16 * 31);
    // The lock answers through the result word: ok, then failed.
    place(kLockFns + 16 * 31, [] {
        record(2031, 2);
        st32(arg(1), ld32(ld32(0x004F2000) ? core::kStatusFailedWord : core::kStatusOkWord));
        g_cpu.eax = arg(1);
        ret(8);
    });
    EXPECT_EQ(thiscall(&heap_use_acquire, object), 6u);
    EXPECT_EQ(calls_of(2029).size(), 1u);
    st32(0x004F2000, 1);
    EXPECT_EQ(thiscall(&heap_use_acquire, object), 6u);
    EXPECT_EQ(calls_of(2031).size(), 2u);
    EXPECT_EQ(calls_of(2029).size(), 1u);
}

TEST_F(Delegating, AllocationInTheHeapOfItsId) {
    const uint32_t sub = heap(1);
    st32(0x003949C8, 7);
    base_context(context(0, {{7, sub}}));
    const uint32_t b = ccall(&heap_alloc_in_id_3949c8, 12u);
    ASSERT_EQ(calls_of(52).size(), 1u);
    EXPECT_EQ(calls_of(52)[0].self, sub);
    EXPECT_EQ(calls_of(52)[0].args, std::vector<uint32_t>{12});
    EXPECT_NE(b, 0u);
    // No sub-heap of that id: nothing is called.
    g_calls.clear();
    st32(0x003949C8, 9);
    EXPECT_EQ(ccall(&heap_alloc_in_id_3949c8, 12u), 0u);
    EXPECT_TRUE(calls_of(52).empty());
}

TEST_F(Delegating, MemberRegistrarsRecordTheParentGetter) {
    struct Case {
        mirel_fn fn;
        uint32_t slot, getter;
    } cases[] = {{&heap_link_class_3b71d0, 0x003B71D0, 0x00062530},
                 {&heap_link_class_3b71d4, 0x003B71D4, 0x00061C80},
                 {&heap_link_class_3b71fc, 0x003B71FC, 0x00062BC0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ccall(c.fn), 0u);  // no descriptor: nothing written
        const uint32_t descriptor = 0x004F3000 + (c.slot & 0xFF) * 0x100;
        st32(c.slot, descriptor);
        EXPECT_EQ(ccall(c.fn), descriptor);
        EXPECT_EQ(ld32(descriptor + 64), c.getter);
    }
    st32(0x003B6FF8, 0xF8);
    st32(0x003B6FF4, 0xF4);
    EXPECT_EQ(ccall(&heap_get_class_3b6ff8), 0xF8u);
    EXPECT_EQ(ccall(&heap_get_class_3b6ff4), 0xF4u);
}

TEST_F(Delegating, OwnedBlockAt8GoesBackToTheObjectsHeap) {
    const uint32_t object = 0x004F4000;
    list(0x00460000, false, {0, heap(1)});
    st8(object + 7, 2);  // list A, entry 1
    st32(object + 8, 0x1234);
    thiscall(&heap_free_owned_block_at8, object);
    ASSERT_EQ(calls_of(64).size(), 1u);
    EXPECT_EQ(calls_of(64)[0].self, kHeaps + 0x40);
    EXPECT_EQ(calls_of(64)[0].args, std::vector<uint32_t>{0x1234});
    EXPECT_EQ(ld32(object + 8), 0x1234u);
    st32(object + 8, 0);
    thiscall(&heap_free_owned_block_at8, object);
    EXPECT_EQ(calls_of(64).size(), 1u);
}

}  // namespace
