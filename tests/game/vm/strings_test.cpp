// The string hash, the string tables' growth, resize and shrink, fixed
// strings, and the tables' set-up and release.
#include "vm_test_support.h"

namespace {

class VmStrings : public VmTest {
protected:
    uint32_t hash(const std::string& s) {
        uint32_t text = scratch_text(s);
        g_cpu.eax = text;
        g_cpu.edx = static_cast<uint32_t>(s.size());
        call(&vm_string_hash);
        return g_cpu.eax;
    }
};

TEST_F(VmStrings, HashByHand) {
    EXPECT_EQ(hash(""), 0u);
    // "a": h = 1; h ^= (1 << 5) + (1 >> 2) + 'a' = 129 -> 128.
    EXPECT_EQ(hash("a"), 128u);
    // "ab": h = 2 ^ (64 + 0 + 97) = 163; h ^= (163 << 5) + (163 >> 2) + 98.
    EXPECT_EQ(hash("ab"), 163u ^ ((163u << 5) + (163u >> 2) + 98u));
}

// A 64-byte string takes only its first 21 bytes (step 3).
TEST_F(VmStrings, LongStringsHashAPrefix) {
    std::string base(64, 'k');
    std::string late = base, early = base;
    late[21] = 'x';
    early[20] = 'x';
    EXPECT_EQ(hash(late), hash(base));
    EXPECT_NE(hash(early), hash(base));
    std::string short63(63, 'k'), short63b = short63;
    short63b[62] = 'x';  // under 64 bytes every byte counts
    EXPECT_NE(hash(short63), hash(short63b));
}

TEST_F(VmStrings, TableDoublesAtTheSecondStringAndKeepsEveryRecord) {
    uint32_t L = make_state();
    uint32_t table = L + vm::kStateStrings;
    EXPECT_EQ(ld32(table + vm::kStringTableSize), 1u);
    uint32_t bytes = vm::state_bytes(L);
    uint32_t a = intern(L, "alpha");
    EXPECT_EQ(ld32(table + vm::kStringTableSize), 1u);
    uint32_t b = intern(L, "beta");
    EXPECT_EQ(ld32(table + vm::kStringTableSize), 2u);
    EXPECT_EQ(ld32(table + vm::kStringTableCount), 2u);
    EXPECT_EQ(vm::state_bytes(L), bytes + 26 + 25 + 4);  // two strings, one bucket more
    for (int i = 0; i < 20; ++i) intern(L, "s" + std::to_string(i));
    EXPECT_EQ(ld32(table + vm::kStringTableSize), 32u);
    // Every record sits in the bucket of its hash.
    uint32_t buckets = ld32(table + vm::kStringTableBuckets);
    int seen = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        for (uint32_t r = ld32(buckets + 4 * i); r != 0; r = ld32(r + vm::kStringChainNext)) {
            EXPECT_EQ(ld32(r + vm::kStringHash) & 31, i);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 22);
    EXPECT_EQ(intern(L, "alpha"), a);
    EXPECT_EQ(intern(L, "beta"), b);
}

TEST_F(VmStrings, UserdataResizeKeysOnThePointer) {
    uint32_t L = make_state();
    uint32_t table = L + vm::kStateUserdata;
    uint32_t records[5];
    for (uint32_t i = 0; i < 5; ++i) records[i] = userdata(L, 0x1000 + 8 * i, 7);
    EXPECT_EQ(ld32(table + vm::kStringTableSize), 8u);
    uint32_t buckets = ld32(table + vm::kStringTableBuckets);
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t bucket = ((0x1000 + 8 * i) >> 3) & 7;
        EXPECT_EQ(ld32(buckets + 4 * bucket), records[i]);
    }
    EXPECT_EQ(userdata(L, 0x1008, -1), records[1]);  // any tag
    EXPECT_NE(userdata(L, 0x1008, 9), records[1]);   // another tag: a new record
}

TEST_F(VmStrings, FixedStringsKeepHigherMarks) {
    uint32_t L = make_state();
    uint32_t text = cstr(0x00420000, "hidden");
    uint32_t s = ccall(&vm_string_new_fixed, L, text);
    EXPECT_EQ(lds32(s + vm::kStringMark), vm::kMarkFixed);
    EXPECT_EQ(ccall(&vm_string_new_fixed, L, text), s);
    uint32_t live = intern(L, "live");
    st32(live + vm::kStringMark, vm::kMarkLive);
    uint32_t word = intern(L, "while");
    st32(word + vm::kStringMark, vm::kMarkReserved + 4);
    EXPECT_EQ(ccall(&vm_string_new_fixed, L, cstr(0x00420000, "live")), live);
    EXPECT_EQ(ccall(&vm_string_new_fixed, L, cstr(0x00420000, "while")), word);
    EXPECT_EQ(lds32(live + vm::kStringMark), vm::kMarkLive);
    EXPECT_EQ(lds32(word + vm::kStringMark), vm::kMarkReserved + 4);
}

TEST_F(VmStrings, SetUpAndReleaseBalanceTheCount) {
    uint32_t L = make_state();
    for (int i = 0; i < 9; ++i) intern(L, "t" + std::to_string(i));
    uint32_t strings = ld32(L + vm::kStateStrings + vm::kStringTableBuckets);
    uint32_t userdata_buckets = ld32(L + vm::kStateUserdata + vm::kStringTableBuckets);
    uint32_t bytes = vm::state_bytes(L);
    ccall(&vm_stringtables_free, L);
    EXPECT_EQ(vm::state_bytes(L), bytes - (16 + 1) * 4);
    EXPECT_FALSE(blocks_.is_live(strings));
    EXPECT_FALSE(blocks_.is_live(userdata_buckets));
}

}  // namespace
