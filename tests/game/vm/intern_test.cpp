// String and userdata interning.
#include <gtest/gtest.h>

#include <vector>

#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmIntern : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // Room in both tables, so that the cases below do not resize them.
        for (int i = 0; buckets() < 64; ++i) intern("room" + std::to_string(i));
        for (uint32_t p = 0x10000000; lds32(L + kStateUserdata + kStringTableSize) < 64; p += 0x100) {
            userdata_intern(L, p, 0);
        }
    }
    int32_t count() { return lds32(L + kStateStrings + kStringTableCount); }
    int32_t buckets() { return lds32(L + kStateStrings + kStringTableSize); }
    uint32_t intern(const std::string& s) {
        return string_intern(L, text(s), static_cast<uint32_t>(s.size()));
    }
    uint32_t bucket_head(uint32_t record) {
        const uint32_t hash = ld32(record + kStringHash);
        return ld32(ld32(L + kStateStrings + kStringTableBuckets) + 4 * (hash & (buckets() - 1)));
    }
};

TEST_F(VmIntern, TheSameCharactersGiveTheSameRecord) {
    const int32_t before = count();
    const uint32_t bytes = ld32(L + kStateBytesInUse);
    const uint32_t a = intern("twice");
    EXPECT_EQ(intern("twice"), a);
    EXPECT_EQ(count(), before + 1);
    EXPECT_EQ(ld32(L + kStateBytesInUse), bytes + 5 + 21);
    EXPECT_EQ(string_length(a), 5u);
    EXPECT_STREQ(gstr(string_chars(a)), "twice");
    EXPECT_EQ(ld32(a + kStringConstIndex), 0u);
    EXPECT_EQ(ld32(a + kStringMark), 0u);
    EXPECT_EQ(bucket_head(a), a);  // new records go to the head of their chain
}

TEST_F(VmIntern, LongStringsHashOnlyAPrefix) {
    const std::string base(64, 'x');
    std::string other = base;
    other[40] = 'y';  // after the 21 characters that enter the hash
    const uint32_t a = intern(base), b = intern(other);
    EXPECT_NE(a, b);
    EXPECT_EQ(ld32(a + kStringHash), ld32(b + kStringHash));
    // Same bucket: the second heads the chain and links to the first.
    EXPECT_EQ(bucket_head(a), b);
    EXPECT_EQ(ld32(b + kStringChainNext), a);
}

TEST_F(VmIntern, TheEmptyStringAndEmbeddedZeros) {
    const uint32_t bytes = ld32(L + kStateBytesInUse);
    const uint32_t empty = intern("");
    EXPECT_EQ(ld32(empty + kStringHash), 0u);
    EXPECT_EQ(string_length(empty), 0u);
    EXPECT_EQ(ld8(string_chars(empty)), 0u);
    EXPECT_EQ(ld32(L + kStateBytesInUse), bytes + 21);
    EXPECT_EQ(ld32(empty - 4), 21u);  // the block asked of the heap
    const std::string zero("ab\0cd", 5);
    const uint32_t whole = intern(zero);
    const uint32_t cut = string_intern_cstr(L, text(zero));
    EXPECT_EQ(string_length(whole), 5u);
    EXPECT_EQ(string_length(cut), 2u);
    EXPECT_NE(whole, cut);
    EXPECT_EQ(cut, intern("ab"));
}

TEST_F(VmIntern, TheTableDoublesWhenItHoldsMoreThanItsBuckets) {
    std::vector<uint32_t> records;
    for (int i = 0; buckets() < 8; ++i) records.push_back(intern("pre" + std::to_string(i)));
    const int32_t size = buckets();
    for (int i = 0; count() < size; ++i) records.push_back(intern("fill" + std::to_string(i)));
    EXPECT_EQ(buckets(), size);  // as many records as buckets: not yet
    const uint32_t bytes = ld32(L + kStateBytesInUse);
    intern("one more");
    EXPECT_EQ(buckets(), 2 * size);
    EXPECT_EQ(ld32(L + kStateBytesInUse), bytes + 8 + 21 + 4 * static_cast<uint32_t>(size));
    // Every record is still found.
    const int32_t before = count();
    for (uint32_t r : records) EXPECT_EQ(intern(std::string(gstr(string_chars(r)))), r);
    EXPECT_EQ(count(), before);
}

TEST_F(VmIntern, UserdataAreUniqueByPointerAndTag) {
    const int32_t tag = newtag(L);
    const int32_t users = lds32(L + kStateUserdata + kStringTableCount);
    const uint32_t bytes = ld32(L + kStateBytesInUse);
    const uint32_t any = userdata_intern(L, 0x1000, -1);
    EXPECT_EQ(lds32(any + kUserTag), 0);  // made with tag 0
    EXPECT_EQ(ld32(any + kUserPointer), 0x1000u);
    EXPECT_EQ(ld32(L + kStateBytesInUse), bytes + 21);
    const uint32_t tagged = userdata_intern(L, 0x1000, tag);
    EXPECT_NE(tagged, any);
    EXPECT_EQ(lds32(tagged + kUserTag), tag);
    EXPECT_EQ(userdata_intern(L, 0x1000, tag), tagged);
    EXPECT_EQ(userdata_intern(L, 0x1000, 0), any);
    // Any tag finds an existing record (the newest of the chain).
    EXPECT_EQ(userdata_intern(L, 0x1000, -1), tagged);
    EXPECT_EQ(lds32(L + kStateUserdata + kStringTableCount), users + 2);
}

}  // namespace
}  // namespace vmtest
