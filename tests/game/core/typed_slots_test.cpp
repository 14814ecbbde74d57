// Typed slot table: setting entries one and three at a time, reading three,
// the free-entry scan and the visit order.
#include <string>

#include "core_test_support.h"
#include "game/core/core.h"

namespace {

using namespace core;

constexpr uint32_t kOwner = 0x00300000, kVt = 0x00301000;

uint32_t code_of(uint32_t index) { return (ld32(kOwner + kTypedSlotBitmap) >> (2 * index)) & 3; }
uint32_t value_of(uint32_t index) { return ld32(kOwner + kTypedSlotValues + 4 * index); }

class CoreSlot : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        gmemset(kOwner, 0, 0x100);
        st32(kOwner, kVt);
        st32(kOwner + 148, 0xC0FFEE);  // the word after the table
    }
    void fill_values() {
        for (uint32_t i = 0; i < 16; ++i) st32(kOwner + kTypedSlotValues + 4 * i, 0x100 + i);
    }
};

TEST_F(CoreSlot, SettersWriteCodeAndValueOfOneEntry) {
    method(&core_slots_set_signed, kOwner, 0u, 0xFFFFFFFFu);
    method(&core_slots_set_unsigned, kOwner, 5u, 42u);
    method(&core_slots_set_ref, kOwner, 15u, 0x00123450u);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), 1u | (2u << 10) | (3u << 30));
    EXPECT_EQ(value_of(0), 0xFFFFFFFFu);
    EXPECT_EQ(value_of(5), 42u);
    EXPECT_EQ(value_of(15), 0x00123450u);

    // A new code replaces both bits of the entry only.
    method(&core_slots_set_signed, kOwner, 15u, 7u);
    EXPECT_EQ(code_of(15), 1u);
    method(&core_slots_set_unsigned, kOwner, 0u, 8u);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), 2u | (2u << 10) | (1u << 30));

    // Indexes past 15 (negative ones included) change nothing.
    uint32_t bitmap = ld32(kOwner + kTypedSlotBitmap);
    for (uint32_t bad : {16u, 17u, 0xFFFFFFFFu, 0x80000000u}) {
        method(&core_slots_set_signed, kOwner, bad, 1u);
        method(&core_slots_set_unsigned, kOwner, bad, 1u);
        method(&core_slots_set_ref, kOwner, bad, 1u);
    }
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), bitmap);
    EXPECT_EQ(ld32(kOwner + 148), 0xC0FFEEu);
    EXPECT_EQ(ld32(kOwner + 80 - 4), 0u);
}

TEST_F(CoreSlot, FindFreeScansTheCodes) {
    EXPECT_EQ(method(&core_slots_find_free, kOwner), 0u);
    method(&core_slots_set_signed, kOwner, 0u, 1u);
    EXPECT_EQ(method(&core_slots_find_free, kOwner), 1u);
    method(&core_slots_set_ref, kOwner, 1u, 1u);
    method(&core_slots_set_unsigned, kOwner, 3u, 1u);
    EXPECT_EQ(method(&core_slots_find_free, kOwner), 2u);
    st32(kOwner + kTypedSlotBitmap, 0x3FFFFFFF);  // only entry 15 free
    EXPECT_EQ(method(&core_slots_find_free, kOwner), 15u);
    st32(kOwner + kTypedSlotBitmap, 0xFFFFFFFF);  // full: 0, like a free entry 0
    EXPECT_EQ(method(&core_slots_find_free, kOwner), 0u);

    // The inner entry: bitmap in EDX (already shifted), index in EAX.
    g_cpu.edx = 0x0FFFFFFFu;  // entries 2..15 of a full table
    g_cpu.eax = 2;
    method(&core_slots_find_free_loop, kOwner);
    EXPECT_EQ(g_cpu.eax, 0u);  // past entry 15 without a free one
    g_cpu.edx = 0x3;  // entry 6 used, entry 7 free
    g_cpu.eax = 6;
    method(&core_slots_find_free_loop, kOwner);
    EXPECT_EQ(g_cpu.eax, 7u);
}

TEST_F(CoreSlot, GetThreeFillsPastTheEndWithAllOnes) {
    fill_values();
    constexpr uint32_t kDest = 0x00310000;
    struct Case {
        uint32_t index;
        uint32_t w[3];
    } cases[] = {
        {0, {0x100, 0x101, 0x102}},
        {13, {0x10D, 0x10E, 0x10F}},
        {14, {0x10E, 0x10F, 0xFFFFFFFF}},
        {15, {0x10F, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        words(kDest, {1, 2, 3});
        method(&core_slots_get3, kOwner, c.index, kDest);
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ld32(kDest + 4 * k), c.w[k]) << c.index << k;
    }
    words(kDest, {1, 2, 3});
    method(&core_slots_get3, kOwner, 16u, kDest);
    method(&core_slots_get3, kOwner, 0xFFFFFFFFu, kDest);
    EXPECT_EQ(ld32(kDest), 1u);
    method(&core_slots_get3, kOwner, 0u, 0u);  // no destination: nothing
}

TEST_F(CoreSlot, SetThreeStopsAtEntry15) {
    constexpr uint32_t kSrc = 0x00310000;
    words(kSrc, {0xA, 0xB, 0xC});
    method(&core_slots_set3_unsigned, kOwner, 4u, kSrc);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), (2u << 8) | (2u << 10) | (2u << 12));
    EXPECT_EQ(value_of(4), 0xAu);
    EXPECT_EQ(value_of(6), 0xCu);

    st32(kOwner + kTypedSlotBitmap, 0);
    method(&core_slots_set3_unsigned, kOwner, 15u, kSrc);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), 2u << 30);
    EXPECT_EQ(value_of(15), 0xAu);
    EXPECT_EQ(ld32(kOwner + 148), 0xC0FFEEu);
    EXPECT_EQ(ld32(kOwner + 152), 0u);

    st32(kOwner + kTypedSlotBitmap, 0);
    method(&core_slots_set3_unsigned, kOwner, 14u, kSrc);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), (2u << 28) | (2u << 30));
    method(&core_slots_set3_unsigned, kOwner, 16u, kSrc);
    method(&core_slots_set3_unsigned, kOwner, 0u, 0u);
    EXPECT_EQ(ld32(kOwner + kTypedSlotBitmap), (2u << 28) | (2u << 30));
}

// The owner's slots 39 (visit entry i) and 32 (next index after i).
std::string* g_visits = nullptr;
void visit_entry() {
    *g_visits += "v" + std::to_string(mirel::arg(1)) + " ";
    mirel::ret(4);
}
void next_entry() {
    uint32_t i = mirel::arg(1);
    *g_visits += "n" + std::to_string(i) + " ";
    g_cpu.eax = i == 0 ? 3 : i == 3 ? 9 : 0xFFFFFFFF;
    mirel::ret(4);
}

TEST_F(CoreSlot, VisitFollowsTheOwnersNextSlotFromEntry0) {
    std::string visits;
    g_visits = &visits;
    place(0x00500000, &visit_entry);
    place(0x00500010, &next_entry);
    st32(kVt + 4 * kTypedSlotsVisitEntry, 0x00500000);
    st32(kVt + 4 * kTypedSlotsNextEntry, 0x00500010);
    method(&core_slots_visit, kOwner);
    EXPECT_EQ(visits, "v0 n0 v3 n3 v9 n9 ");
    g_visits = nullptr;
}

}  // namespace
