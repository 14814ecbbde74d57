// Address description through the symbol provider or as a formatted address,
// the first-word comparison, the 8-byte element search and the negated class
// test.
#include "game/heap/address_search.h"

#include "game/heap/object_model_test_support.h"

void rtl_sprintf();

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kOut = 0x02300000, kName = 0x02300100, kFile = 0x02300200,
                   kOffset = 0x02300300, kLine = 0x02300304, kProvider = 0x02301000,
                   kProviderVt = 0x02302000, kArray = 0x02303000, kKey = 0x02304000;
constexpr uint32_t kReadyAt = ObjectModelTest::kFn + 0x1800, kDescribeAt = kReadyAt + 0x10;

// Provider: slot 21 answers its word +8; slot 24 writes "main", symbol start
// 0x11000, line 42 and reports its word +12 (the status).
void provider_ready() {
    record(21, 0);
    g_cpu.eax = ld32(g_cpu.ecx + 8);
    ret();
}
void provider_describe() {
    record(24, 9);
    gstrcpy(arg(3), "main");
    st32(arg(5), 0x11000);
    st32(arg(9), 42);
    st32(arg(1), ld32(g_cpu.ecx + 12));
    g_cpu.eax = arg(1);
    ret(36);
}

class AddressSearch : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        place(core::kRtlSprintf, &rtl_sprintf);
        cstr(heap::kAddressFormat, "0x%08X");
        place(kReadyAt, &provider_ready);
        place(kDescribeAt, &provider_describe);
        st32(kProviderVt + 4 * 21, kReadyAt);
        st32(kProviderVt + 4 * 24, kDescribeAt);
        words(kProvider, {kProviderVt, 1, 1, kOk});
        gmemset(kName, 0x77, 0x100);
        words(kOffset, {0x5555, 0x5555});
    }
    void describe(uint32_t name_size) {
        EXPECT_EQ(method(&heap_describe_code_address, 0u, kOut, 0x00011234u, kName, name_size,
                         kOffset, kFile, 16u, kLine),
                  kOut);
    }
};

TEST_F(AddressSearch, WithoutProviderTheNameIsTheFormattedAddress) {
    describe(32);
    EXPECT_EQ(ld32(kOut), kFailed);
    EXPECT_STREQ(gstr(kName), "0x00011234");
    EXPECT_EQ(ld32(kOffset), 0u);
    EXPECT_EQ(ld32(kLine), 0u);
    EXPECT_EQ(ld8(kFile), 0u);
}

TEST_F(AddressSearch, ShortNameBufferStillEndsWithItsNul) {
    describe(5);
    EXPECT_STREQ(gstr(kName), "0x00");
    EXPECT_EQ(ld8(kName + 5), 0x77u) << "nothing past the size given";
}

TEST_F(AddressSearch, ProviderGivesNameOffsetAndLine) {
    st32(kFramework + heap::kSymbolProvider, kProvider);
    describe(32);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_STREQ(gstr(kName), "main");
    EXPECT_EQ(ld32(kOffset), 0x234u);
    EXPECT_EQ(ld32(kLine), 42u);

    // A provider that is not ready, or fails, leaves the formatted address.
    for (auto [ready, status] : {std::pair{0u, kOk}, std::pair{1u, kFailed}}) {
        words(kProvider + 8, {ready, status});
        describe(32);
        EXPECT_EQ(ld32(kOut), kFailed);
        EXPECT_STREQ(gstr(kName), "0x00011234");
        EXPECT_EQ(ld32(kOffset), 0u);
    }
}

TEST_F(AddressSearch, FirstWordsCompareAsAWrappingDifference) {
    words(0x02305000, {0x02305100, 0x02305200});
    words(0x02305100, {1});
    words(0x02305200, {3});
    EXPECT_EQ(plain(&heap_compare_first_words, 0x02305000u, 0x02305004u), 0xFFFFFFFEu);
    EXPECT_EQ(plain(&heap_compare_first_words, 0x02305004u, 0x02305000u), 2u);
}

TEST_F(AddressSearch, Array8FindMatchesBothWordsFromTheFirstIndex) {
    const uint32_t block = 0x02303100;
    words(block, {1, 2, 1, 3, 1, 2});
    words(kArray, {0, 1, 3, 3, block});
    words(kKey, {1, 2});
    struct Case {
        int32_t count, first, want;
    };
    for (const Case& c : {Case{3, 0, 0}, Case{3, 1, 2}, Case{3, 3, -1}, Case{-1, 0, -1},
                          Case{3, -5, 0}}) {
        st32(kArray + 8, static_cast<uint32_t>(c.count));
        EXPECT_EQ(static_cast<int32_t>(method(&heap_array8_find, kArray, kKey, c.first)), c.want)
            << c.count << " " << c.first;
    }
    words(kKey, {1, 4});
    st32(kArray + 8, 3);
    EXPECT_EQ(static_cast<int32_t>(method(&heap_array8_find, kArray, kKey, 0u)), -1)
        << "first word alone is no match";
}

TEST_F(AddressSearch, NotKindOfWalksTheParents) {
    const uint32_t root = test_class(1), mid = test_class(2), leaf = test_class(3),
                   other = test_class(4);
    st32(mid + 56, root);
    st32(leaf + 56, mid);
    const uint32_t object = instance(leaf);
    for (auto [cls, want] : {std::pair{leaf, 0u}, std::pair{root, 0u}, std::pair{other, 1u}}) {
        EXPECT_EQ(method(&heap_object_not_kind_of, object, cls) & 0xFF, want);
    }
    st32(leaf + 0x800 + kTableClass, 0);
    EXPECT_EQ(method(&heap_object_not_kind_of, object, leaf) & 0xFF, 1u) << "no class";
    g_cpu.eax = 0x12345600;
    EXPECT_EQ(method(&heap_object_not_kind_of_tail, 0xABCDEF01u, 0u), 0x12345601u);
}

}  // namespace
