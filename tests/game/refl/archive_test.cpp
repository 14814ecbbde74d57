// Object archives: the header in both byte orders and every version, record
// writing and reading (v3 and v4, swapped and not), the reference and string
// codecs, the record image, the class table, the name and heap maps, shared
// entries, and a table of malformed archives with a seeded mutation run.
#include <random>

#include "game/core/members/members.h"
#include "game/refl/archive.h"
#include "game/obj/instances.h"
#include "game/obj/release.h"
#include "game/refl/archive_test_support.h"

namespace {

using namespace archive_test;
using namespace refl;
using V = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMagic = 0x4D52434Cu;
constexpr uint32_t kValueSize = 0xF4;  // int members: bytes of the value
constexpr uint32_t kTargetIndex = 0x3C;  // test targets: their entry index

bool swapping() { return (arg(4) & 0xFF) != 0; }

void int_size() {
    record(47, 1);
    g_cpu.eax = ld32(g_cpu.ecx + kValueSize);
    ret(4);
}
void int_write() {
    record(48, 4);
    const uint32_t size = ld32(g_cpu.ecx + kValueSize);
    gmemcpy(arg(2), arg(1), size);
    if (swapping() && size == 4) st32(arg(2), __builtin_bswap32(ld32(arg(2))));
    g_cpu.eax = size;
    ret(16);
}
void int_read() {
    record(49, 4);
    const uint32_t size = ld32(g_cpu.ecx + kValueSize);
    gmemcpy(arg(1), arg(2), size);
    if (swapping() && size == 4) st32(arg(1), __builtin_bswap32(ld32(arg(1))));
    g_cpu.eax = size;
    ret(16);
}
uint32_t string_bytes(uint32_t p) { return p == 0 ? 4 : 4 + ((static_cast<uint32_t>(gstrlen(p)) + 4) & ~3u); }
void string_size() {
    record(47, 1);
    g_cpu.eax = string_bytes(ld32(arg(1) + ld32(g_cpu.ecx + 8)));
    ret(4);
}
void string_ext_size() {
    record(47, 1);
    uint32_t total = 0;
    for (int32_t i = 0; i < lds32(g_cpu.ecx + 60); ++i) total += string_bytes(ld32(arg(1) + ld32(g_cpu.ecx + 8) + 4 * i));
    g_cpu.eax = total;
    ret(4);
}
void ref_size() {
    record(47, 1);
    g_cpu.eax = 4;
    ret(4);
}
void ref_write() {
    record(48, 4);
    const uint32_t target = ld32(arg(1));
    st32(arg(2), target == 0 ? 0xFFFFFFFFu : ld32(target + kTargetIndex));
    if (swapping()) st32(arg(2), __builtin_bswap32(ld32(arg(2))));
    g_cpu.eax = 4;
    ret(16);
}
void binder() {
    record(21, 1);
    ret(4);
}

enum Kind : uint32_t { kInt, kString, kRef, kStringExt, kObjectRef, kKinds };

class Archives : public ArchiveWorld {
public:
    static constexpr uint32_t kKindVts = 0x02650000;  // kind k's table at + 0x200 k
    static constexpr uint32_t kArchive = 0x02900000, kArchiveVt = 0x02901000;
    static constexpr uint32_t kTargets = 0x02910000, kEntries = 0x02920000;
    static constexpr uint32_t kNames = 0x02930000;

protected:
    uint32_t cls = 0, root = 0, arch_heap = 0;
    // Members of the sample class, in order after the root member:
    // a (int32 @0x20), n (never stored @0x24), s (string @0x28),
    // p (reference @0x2C), x (5-byte int @0x30), f (2 strings @0x38),
    // u (int32 not stored @0x40).
    uint32_t a = 0, n = 0, s = 0, p = 0, x = 0, f = 0, u = 0;
    std::vector<uint32_t> targets, entries;

    void SetUp() override {
        ArchiveWorld::SetUp();
        const std::pair<uint32_t, mirel_fn> fns[] = {
            {kMine + 0x100, &int_size},       {kMine + 0x110, &int_write},
            {kMine + 0x120, &int_read},       {kMine + 0x130, &string_size},
            {kMine + 0x140, &string_ext_size}, {kMine + 0x150, &ref_size},
            {kMine + 0x160, &ref_write},      {kMine + 0x170, &binder},
        };
        for (auto [at, fn] : fns) place(at, fn);
        const uint32_t slots[kKinds][3] = {
            {kMine + 0x100, kMine + 0x110, kMine + 0x120},
            {kMine + 0x130, 0x0008D980, 0x0008D7F0},
            {kMine + 0x150, kMine + 0x160, 0x0008D730},
            {kMine + 0x140, 0x0008E6C0, 0x0008E670},
            {kMine + 0x150, kMine + 0x160, 0x0008E5E0},
        };
        for (uint32_t k = 0; k < kKinds; ++k) {
            const uint32_t vt = kKindVts + 0x200 * k;
            for (uint32_t i = 0; i < 64; ++i) st32(vt + 4 * i, kStubs + 16 * i);
            words(vt + 4 * 47, {slots[k][0], slots[k][1], slots[k][2]});
        }
        arch_heap = heap(2);
        st32(0x003949C8, kPoolHeapId);  // temporary string blocks: the main heap
        root = member(0);
        st32(kObjectBaseCls + core::kClassMembers, object_list(kObjectBaseCls + 0x200, {root}));
        a = field(1, kInt, 0x20);
        n = field(2, kInt, 0x24);
        st8(n + kMemberNeverStored, 1);
        s = field(3, kString, 0x28);
        p = field(4, kRef, 0x2C);
        x = field(5, kInt, 0x30, 5);
        f = field(6, kStringExt, 0x38);
        st32(f + 60, 2);
        u = field(7, kInt, 0x40);
        st8(u + kMemberStored, 0);
        cls = sample_class(1, {root, a, n, s, p, x, f, u});
        // Targets 0..2, each the object of entry i.
        words(kArchiveVt + 4 * 24, {0x0008CED0, 0x00064890});
        for (uint32_t i = 0; i < 3; ++i) {
            targets.push_back(instance(test_class(30)));
            st32(targets[i] + kTargetIndex, i);
            const uint32_t e = kEntries + 0x100 * i;
            gmemset(e, 0, 0x40);
            words(e, {kEntries + 0x1000, 1});
            st32(e + kEntryTarget, targets[i]);
            entries.push_back(e);
        }
        for (uint32_t i = 0; i < 64; ++i) st32(kEntries + 0x1000 + 4 * i, kStubs + 16 * i);
        st32(kEntries + 0x1000 + 4 * 21, kMine + 0x170);
        g_calls.clear();
    }
    uint32_t field(uint32_t k, Kind kind, uint32_t offset, uint32_t size = 4) {
        const uint32_t m = member(k);
        st32(m, kKindVts + 0x200 * kind);
        st32(m + 8, offset);
        st8(m + kMemberStored, 1);
        st32(m + kValueSize, size);
        return m;
    }
    // A stored class whose instances are archive entries of 0x60 bytes.
    uint32_t sample_class(uint32_t k, std::vector<uint32_t> members) {
        const uint32_t c = test_class(k, 0, std::move(members));
        st8(c + kClassStored, 1);
        st32(c + refl::kClassIndex, 0);
        st32(c + 72, 0x60);
        st32(kArchiveEntryClassSlot, c);
        return c;
    }
    // A sample object with the given values.
    uint32_t sample(uint32_t av, const char* sv, int target, const char* f0, const char* f1) {
        const uint32_t o = instance(cls, 0x60);
        st32(o + 0x20, av);
        st32(o + 0x24, 0x77777777);
        st32(o + 0x28, sv == nullptr ? 0 : intern(sv));
        st32(o + 0x2C, target < 0 ? 0 : targets[static_cast<size_t>(target)]);
        words(o + 0x30, {0x44332211, 0x55});
        st32(o + 0x38, f0 == nullptr ? 0 : intern(f0));
        st32(o + 0x3C, f1 == nullptr ? 0 : intern(f1));
        st32(o + 0x40, 0x99);
        return o;
    }
    // The reading archive over `records` (valid bytes), version `version`.
    uint32_t archive(const Bytes& records, uint32_t version, bool swap, uint32_t room = 0) {
        gmemset(kArchive, 0, 0x140);
        words(kArchive, {kArchiveVt, 1});
        const uint32_t size = static_cast<uint32_t>(records.size()) + room;
        const uint32_t buffer = guarded(arch_heap, size == 0 ? 4 : size, 16);
        if (!records.empty()) std::memcpy(gptr(buffer), records.data(), records.size());
        st32(kArchive + kOaLoadBuffer, buffer);
        st32(kArchive + kOaLoadBufferSize, static_cast<uint32_t>(records.size()));
        st32(kArchive + kOaStreamEnd, static_cast<uint32_t>(records.size()));
        st32(kArchive + kOaVersion, version);
        st8(kArchive + kOaSwap, swap ? 1 : 0);
        st32(kArchive + kOaHeap, arch_heap);
        st32(kArchive + kOaStream, kStream);
        st32(kArchive + kOaClassList, array({cls}));
        st32(kArchive + kOaStoredMembers, array({array16({1, 3, 4, 5, 6})}));
        st32(kArchive + 8, static_cast<uint32_t>(entries.size()));
        st32(kArchive + 16, kArchive + 0x200);
        for (size_t i = 0; i < entries.size(); ++i) st32(kArchive + 0x200 + 4 * i, entries[i]);
        file({});
        return kArchive;
    }
    // The record of `o` as written with the swap flag.
    Bytes write(uint32_t o, bool swap, uint32_t* result = nullptr) {
        const uint32_t d = guarded(main_heap, 0x100, 16);
        const uint32_t size = method(&core_object_data_size, o);
        const uint32_t r = method(&refl_write_object_record, o, d, 0u, 0u, swap ? 0xFFFFFF01u : 0xFFFFFF00u);
        if (result) *result = r;
        EXPECT_EQ(r, size);
        Bytes out(r);
        std::memcpy(out.data(), gptr(d), r);
        return out;
    }
    uint32_t read_one() {
        const uint32_t slot = 0x02A00000;
        st32(slot, 0xDEADBEEF);
        EXPECT_EQ(method(&refl_archive_read_object, kArchive, slot), slot);
        return ld32(slot);
    }
    static std::string text(uint32_t p) { return p == 0 ? "<null>" : gstr(p); }
};

// ------------------------------------------------------------ header

class ArchiveHeader : public Archives {
protected:
    Bytes header(uint32_t word11, bool swap, uint32_t magic = kMagic) {
        Bytes b;
        for (uint32_t w = 0; w < 10; ++w) put32(b, 0x1000 + w, swap);
        put32(b, magic, swap);
        put32(b, word11, swap);
        return b;
    }
    bool read(const Bytes& bytes) {
        archive({}, 0, false);
        st32(kArchive + kOaMagic, kMagic);
        st32(kArchive + heap::kArConfiguredSize, 0xFFFFFFFFu);
        st32(kArchive + kOaLoadBuffer, 0);
        file(bytes);
        const uint32_t status = 0x02A00010;
        EXPECT_EQ(method(&refl_archive_read_header, kArchive, status), status);
        return ok(status);
    }
};

TEST_F(ArchiveHeader, MagicInEitherByteOrderAndEveryVersion) {
    for (bool swap : {false, true}) {
        for (uint32_t version = 0; version <= 8; ++version) {
            EXPECT_EQ(read(header(version | 0x80000000u, swap)), version < 8) << swap << version;
            EXPECT_EQ(ld32(kArchive + kOaVersion), version);
            EXPECT_EQ(ld8(kArchive + kOaSwap), swap ? 1 : 0);
            EXPECT_EQ(ld32(kArchive + kOaSwap32), kInt32Default);
            EXPECT_EQ(ld32(kArchive + kOaSwap16), kInt16Default);
            if (version < 8) {
                for (uint32_t w = 0; w < 10; ++w) EXPECT_EQ(ld32(kArchive + kHeaderFields[w]), 0x1000 + w);
                EXPECT_EQ(ld8(kArchive + kOaFlag31), 1);
            } else {
                EXPECT_EQ(ld32(kArchive + kHeaderFields[0]), 0u) << "fields stored only on success";
            }
        }
    }
}

TEST_F(ArchiveHeader, FlagBitsAndTheExtraWord) {
    struct Case {
        uint32_t word11;
        uint8_t f31, f30, f29, f28;
        uint32_t extra;
    } cases[] = {
        {1, 0, 0, 0, 0, 1},
        {1 | 0x10000000u, 0, 0, 0, 1, 0},
        {1 | 0x20000000u, 0, 0, 1, 0, 0},
        {1 | 0x40000000u, 0, 1, 0, 0, 0},
        {1 | 0x80000000u, 1, 0, 0, 0, 0},
        {0xF0000004u, 1, 1, 1, 1, 0},
        {4, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(read(header(c.word11, true)));
        EXPECT_EQ(ld8(kArchive + kOaFlag31), c.f31);
        EXPECT_EQ(ld8(kArchive + kOaFlag30), c.f30);
        EXPECT_EQ(ld8(kArchive + kOaFlag29), c.f29);
        EXPECT_EQ(ld8(kArchive + kOaFlag28), c.f28);
        EXPECT_EQ(ld32(kArchive + kOaExtraWords), c.extra) << std::hex << c.word11;
        EXPECT_EQ(ld8(kArchive + kOaWord11IsOne), c.extra);
    }
}

TEST_F(ArchiveHeader, BadMagicAndTruncatedHeadersFail) {
    EXPECT_FALSE(read(header(4, false, 0x12345678)));
    EXPECT_EQ(ld8(kArchive + kOaSwap), 0);
    Bytes cut = header(4, false);
    cut.resize(44);
    // The buffer already holds a good header: a short read must not pass.
    read(header(4, false));
    EXPECT_FALSE(read(cut));
    EXPECT_FALSE(read({}));
}

// ------------------------------------------------------------ records

TEST_F(Archives, WriteThenReadRoundTripsInBothByteOrders) {
    for (bool swap : {false, true}) {
        const uint32_t o1 = sample(0x01020304, "abc", 2, "x", nullptr);
        const uint32_t o2 = sample(0xA0B0C0D0, nullptr, -1, "", "four");
        Bytes records = write(o1, swap);
        const Bytes second = write(o2, swap);
        // 8 + a 4 + s 8 + p 4 + x 8 + f (8 + 4).
        EXPECT_EQ(records.size(), 44u);
        EXPECT_EQ(second.size(), 8u + 4 + 4 + 4 + 8 + 8 + 12);
        records.insert(records.end(), second.begin(), second.end());
        archive(records, 4, swap);
        const uint32_t r1 = read_one(), r2 = read_one();
        EXPECT_EQ(0, std::memcmp(gptr(ld32(kArchive + kOaLoadBuffer)), records.data(), records.size()))
            << "record headers swapped back";
        ASSERT_NE(r1, 0u);
        ASSERT_NE(r2, 0u);
        EXPECT_EQ(ld32(kArchive + kOaRecordOffset), records.size());
        EXPECT_EQ(ld32(kArchive + kOaStreamPosition), records.size());
        EXPECT_EQ(ld32(r1 + 4) & 0x7FFFFF, 1u) << "the caller holds one reference";
        EXPECT_EQ(ld32(r1 + 0x20), 0x01020304u);
        EXPECT_EQ(text(ld32(r1 + 0x28)), "abc");
        EXPECT_EQ(ld32(r1 + 0x2C), targets[2]);
        EXPECT_EQ(ld32(r1 + 0x30), 0x44332211u);
        EXPECT_EQ(ld8(r1 + 0x34), 0x55);
        EXPECT_EQ(text(ld32(r1 + 0x38)), "x");
        EXPECT_EQ(text(ld32(r1 + 0x3C)), "<null>");
        EXPECT_EQ(ld32(r1 + 0x40), 0u) << "not stored";
        EXPECT_EQ(ld32(r2 + 0x20), 0xA0B0C0D0u);
        EXPECT_EQ(text(ld32(r2 + 0x28)), "<null>");
        EXPECT_EQ(ld32(r2 + 0x2C), 0u) << "-1 reads as null";
        EXPECT_EQ(text(ld32(r2 + 0x38)), "");
        EXPECT_EQ(text(ld32(r2 + 0x3C)), "four");
        // Never-stored and not-stored members are completed: slot 29, then
        // their kind operation (kind 0: slot 26).
        for (uint32_t m : {n, u}) {
            EXPECT_EQ(calls_of(29).size() >= 2, true);
            bool completed = false;
            for (const Call& c : calls_of(26)) completed |= c.self == m && c.args == V{r1};
            EXPECT_TRUE(completed);
        }
        EXPECT_EQ(ld32(cls + kClassLiveCount), 2u);
        g_calls.clear();
        st32(cls + kClassLiveCount, 0);
    }
}

TEST_F(Archives, WriterSizesMatchAndAFiveByteValueTakesEight) {
    const uint32_t o = sample(7, "abc", 0, nullptr, nullptr);
    uint32_t r = 0;
    const Bytes b = write(o, false, &r);
    // String "abc": length word 4, then a b c NUL.
    EXPECT_EQ(b[12], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16]), 4), std::string("abc\0", 4));
    EXPECT_EQ(b[20], 0) << "reference to target 0";
    EXPECT_EQ(b[24], 0x11);
    EXPECT_EQ(b[32], 0) << "the 5-byte value advanced the writer by 8";
    // A class that is not stored writes nothing.
    st8(cls + kClassStored, 0);
    const uint32_t d = guarded(main_heap, 8, 16);
    EXPECT_EQ(method(&refl_write_object_record, o, d, 0u, 0u, 0u), 0u);
    EXPECT_EQ(ld32(d), 0u);
}

TEST_F(Archives, WriterAppendsAClassMissingFromTheList) {
    const uint32_t o = sample(1, nullptr, -1, nullptr, nullptr);
    const uint32_t other = test_class(9);
    const uint32_t list = array({other}, 4);
    const uint32_t d = guarded(main_heap, 0x80, 16);
    method(&refl_write_object_record, o, d, 0u, list, 0u);
    EXPECT_EQ(ld32(d), 1u);
    EXPECT_EQ(ld32(list + 8), 2u);
    EXPECT_EQ(ld32(ld32(list + 16) + 4), cls);
}

// v3: header words and the tags of values not consumed come back as in the
// file; consumed tags stay in machine order. Member numbers skip the
// never-stored member: tag 2 fills s (index 3), and so on.
TEST_F(Archives, Version3ReadsWithSwappingAndRestoresTheRecord) {
    for (bool swap : {false, true}) {
        Bytes b;
        put32(b, 0, swap);
        put32(b, 0, swap);  // size, below
        put32(b, 3, swap);  // three stored values
        put16(b, 1, swap), put16(b, 0xAAAA, swap);
        put32(b, 0x11223344, swap);  // a
        put16(b, 4, swap), put16(b, 0xBBBB, swap);  // x (index 5 - 1 skipped)
        b.insert(b.end(), {1, 2, 3, 4, 5, 0, 0, 0});
        put16(b, 7, swap), put16(b, 0xCCCC, swap);  // index 8: past every member, never consumed
        put32(b, 0xDEAD, swap);
        const uint32_t size = static_cast<uint32_t>(b.size());
        Bytes sized = b;
        Bytes w;
        put32(w, size, swap);
        std::copy(w.begin(), w.end(), sized.begin() + 4);
        archive(sized, 3, swap);
        const uint32_t rec = ld32(kArchive + kOaLoadBuffer);
        const uint32_t o = read_one();
        ASSERT_NE(o, 0u) << swap;
        EXPECT_EQ(ld32(o + 0x20), 0x11223344u);
        EXPECT_EQ(ld32(o + 0x30), 0x04030201u);
        EXPECT_EQ(ld8(o + 0x34), 5);
        EXPECT_EQ(ld32(kArchive + kOaRecordOffset), size);
        // Header bytes and the unconsumed tag as in the file.
        EXPECT_EQ(0, std::memcmp(gptr(rec), sized.data(), 12));
        EXPECT_EQ(0, std::memcmp(gptr(rec + 32), sized.data() + 32, 4));
        // Consumed tags in machine order.
        EXPECT_EQ(ld16(rec + 12), 1);
        EXPECT_EQ(ld16(rec + 20), 4);
    }
}

TEST_F(Archives, FiveByteValueAdvancesEightInV4AndTwelveInV3) {
    // v4: only x stored; v3: one tagged value for x.
    const uint32_t o = instance(cls, 0x60);
    const uint32_t rec = guarded(main_heap, 0x40, 16);
    words(rec, {0, 16, 0x00000201, 0x06050403});
    st32(kArchive + kOaStoredMembers, array({array16({5})}));
    gmemset(kArchive, 0, 8);
    st32(kArchive + kOaLoadBuffer, 0);
    EXPECT_EQ(method(&refl_read_object_record_v4, o, rec, kArchive, 0u, 0u), 16u);
    EXPECT_EQ(ld32(o + 0x30), 0x00000201u);
    // v3: count 1, tag for member number 4 (5 - the never-stored one), the
    // value, then a second tag that the 12-byte step reaches.
    words(rec, {0, 36, 2, 4, 0x0A0B0C0D, 0x0E, 5, 0, 0});
    words(o + 0x38, {intern("zz"), intern("yy")});
    EXPECT_EQ(method(&refl_read_object_record_v3, o, rec, kArchive, 0u, 0u), 36u);
    EXPECT_EQ(ld32(o + 0x30), 0x0A0B0C0Du);
    // The tag 12 bytes after the 5-byte value's tag named f: its two
    // stored strings (length 0) made both fields null.
    EXPECT_EQ(ld32(o + 0x38), 0u);
    EXPECT_EQ(ld32(o + 0x3C), 0u);
}

TEST_F(Archives, EmptyStoredListCompletesEveryMember) {
    archive({}, 4, false);
    st32(kArchive + kOaStoredMembers, array({array16({})}));
    const uint32_t o = instance(cls, 0x60);
    const uint32_t rec = guarded(main_heap, 8, 16);
    words(rec, {0, 8});
    EXPECT_EQ(method(&refl_read_object_record_v4, o, rec, kArchive, 0u, 0u), 8u);
    EXPECT_TRUE(calls_of(49).empty());
    EXPECT_EQ(calls_of(29).size(), 7u) << "every member past the root one";
    EXPECT_EQ(calls_of(14).size(), 1u);
}

TEST_F(Archives, ExtraWordAdvancesTheOffsetBySizePlusFour) {
    const uint32_t o = sample(3, nullptr, -1, nullptr, nullptr);
    Bytes b = write(o, false);
    const size_t size = b.size();
    b.insert(b.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    archive(b, 1, false);
    st32(kArchive + kOaExtraWords, 1);
    // Version 1 reads tagged values: write them as such.
    Bytes v3;
    put32(v3, 0, false), put32(v3, 20, false), put32(v3, 1, false);
    put32(v3, 1, false), put32(v3, 0x31, false);
    v3.insert(v3.end(), {0xEE, 0xEE, 0xEE, 0xEE});
    archive(v3, 1, false);
    st32(kArchive + kOaExtraWords, 1);
    const uint32_t r = read_one();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(ld32(r + 0x20), 0x31u);
    EXPECT_EQ(ld32(kArchive + kOaRecordOffset), 24u);
    (void)size;
}

TEST_F(Archives, SeekRefillsNearTheEndOfTheValidBytes) {
    Bytes b(64, 0);
    archive(b, 4, false);
    const uint32_t buffer = ld32(kArchive + kOaLoadBuffer);
    st32(buffer + 4, 8);
    st32(kArchive + kOaStreamEnd, 1000);
    method(&refl_archive_seek_record, kArchive, buffer + 8);
    EXPECT_EQ(ld32(kArchive + kOaRecordOffset), 8u);
    EXPECT_EQ(ld32(kArchive + kOaStreamPosition), 8u);
    EXPECT_TRUE(calls_of(25).empty()) << "the record fits";
    method(&refl_archive_seek_record, kArchive, buffer + 60);
    EXPECT_FALSE(calls_of(25).empty()) << "within 8 bytes of the end: refilled";
    // A stream of another kind only records the pointer.
    st32(kStream + 0x14, 1);
    method(&refl_archive_seek_record, kArchive, 0x1234);
    EXPECT_EQ(ld32(kArchive + kOaRecordPointer), 0x1234u);
}

// ------------------------------------------------------------ codecs

TEST_F(Archives, StringCodecs) {
    const uint32_t d = guarded(main_heap, 0x40, 16);
    const uint32_t fld = 0x02A00100;
    struct W {
        const char* text;
        uint32_t length, result;
    } writes[] = {{"abc", 4, 8}, {"abcd", 8, 12}, {"", 4, 8}};
    for (const W& w : writes) {
        gmemset(d, 0x5A, 0x40);
        st32(fld, intern(w.text));
        EXPECT_EQ(method(&refl_write_StringMember, s, fld, d, 0u, 0u), w.result);
        EXPECT_EQ(ld32(d), w.length);
        EXPECT_EQ(text(d + 4), w.text);
        EXPECT_EQ(ld8(d + w.result), 0x5A) << "bytes past the value untouched";
    }
    st32(fld, 0);
    EXPECT_EQ(method(&refl_write_StringMember, s, fld, d, 0u, 0u), 4u);
    EXPECT_EQ(ld32(d), 0u);
    st32(fld, intern("abc"));
    EXPECT_EQ(method(&refl_write_StringMember, s, fld, d, 0u, 1u), 8u);
    EXPECT_EQ(ld32(d), 0x04000000u) << "the length swapped";
    // Reads: length 8 with a NUL; length 3 without one; length 0.
    words(d, {8, 0x00636261, 0x5A5A5A5A});
    EXPECT_EQ(method(&refl_read_StringMember, s, fld, d, 0u, 0u), 12u);
    EXPECT_EQ(text(ld32(fld)), "abc");
    words(d, {3, 0x5A636261});
    EXPECT_EQ(method(&refl_read_StringMember, s, fld, d, 0u, 0u), 7u);
    EXPECT_EQ(text(ld32(fld)), "abc");
    words(d, {0x03000000, 0x5A636261});
    EXPECT_EQ(method(&refl_read_StringMember, s, fld, d, 0u, 1u), 7u);
    EXPECT_EQ(text(ld32(fld)), "abc");
    words(d, {0xFFFFFFFFu});
    EXPECT_EQ(method(&refl_read_StringMember, s, fld, d, 0u, 0u), 4u);
    EXPECT_EQ(ld32(fld), 0u);
    // The fixed-count form: three strings back to back.
    st32(f + 60, 3);
    words(fld, {intern("a"), intern("bcde"), 0});
    EXPECT_EQ(method(&refl_write_StringMemberExt, f, fld, d, 0u, 0u), 8u + 12 + 4);
    words(fld, {0, 0, intern("zz")});
    EXPECT_EQ(method(&refl_read_StringMemberExt, f, fld, d, 0u, 0u), 24u);
    EXPECT_EQ(text(ld32(fld)), "a");
    EXPECT_EQ(text(ld32(fld + 4)), "bcde");
    EXPECT_EQ(ld32(fld + 8), 0u);
}

TEST_F(Archives, StringTemporaryThatCannotBeAllocatedReadsNull) {
    const uint32_t d = guarded(main_heap, 0x10, 16);
    const uint32_t fld = 0x02A00100;
    st32(fld, intern("old"));
    words(d, {3, 0x5A636261});
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(method(&refl_read_StringMember, s, fld, d, 0u, 0u), 7u);
    EXPECT_EQ(ld32(fld), 0u);
    st8(main_heap + kRefuse, 0);
}

TEST_F(Archives, ReferenceCodecs) {
    const uint32_t d = 0x02A00200, fld = 0x02A00100;
    archive({}, 4, false);
    const uint32_t binds = array({0x111, 0x222, 0x333});
    st32(kArchive + kOaBindArray, binds);
    words(d, {0xFFFFFFFFu, 0x01000000, 2});
    EXPECT_EQ(method(&refl_read_PointerMember, p, fld, d, kArchive, 1u), 4u);
    EXPECT_EQ(ld32(fld), 0u) << "-1 before any swap";
    EXPECT_EQ(method(&refl_read_PointerMember, p, fld, d + 4, kArchive, 1u), 4u);
    EXPECT_EQ(ld32(fld), targets[1]);
    EXPECT_EQ(ld32(d + 4), 0x01000000u) << "the source stays";
    EXPECT_EQ(ld32(entries[1] + kEntryIndex), 1u);
    ASSERT_EQ(calls_of(21).size(), 1u);
    EXPECT_EQ(calls_of(21)[0].args, V{0x222});
    EXPECT_EQ(method(&refl_read_PointerMember, p, fld, d + 8, 0u, 0u), 4u);
    EXPECT_EQ(ld32(fld), 0u) << "no table";
    // ObjectRefMember takes a reference only on a non-null result.
    const uint32_t before = ld32(targets[2] + 4);
    st8(p + 60, 1);
    method(&refl_read_ObjectRefMember, p, fld, d + 8, kArchive, 0u);
    EXPECT_EQ(ld32(targets[2] + 4), before + 1);
    method(&refl_read_ObjectRefMember, p, fld, d, kArchive, 0u);
    EXPECT_EQ(ld32(fld), 0u);
    // Fixed-count pointers; array-member references adopt an element type.
    st32(p + 56, 2);
    words(fld, {0, 0, 0x5A5A5A5A});
    EXPECT_EQ(method(&refl_read_PointerMemberExt, p, fld, d + 4, kArchive, 0u), 8u);
    EXPECT_EQ(ld32(fld + 8), 0x5A5A5A5Au);
    st32(entries[2] + kEntryElementDescriptor, 0xE1E1);
    st32(p + 60, 0);
    EXPECT_EQ(method(&refl_array_member_read_ref, p, fld, d + 8, kArchive, 0u), 4u);
    EXPECT_EQ(ld32(p + 60), 0xE1E1u);
    st32(kArrayMemberDefault, p);
    st32(p + 60, 0);
    method(&refl_array_member_read_ref, p, fld, d + 8, kArchive, 0u);
    EXPECT_EQ(ld32(p + 60), 0u) << "the default instance adopts nothing";
}

// ------------------------------------------------------------ record image

TEST_F(Archives, RecordImageSumsTheRecords) {
    const uint32_t o1 = sample(1, "abc", 0, nullptr, nullptr);
    const uint32_t o2 = sample(2, nullptr, -1, nullptr, nullptr);
    const uint32_t none = instance(test_class(12), 0x60);  // class not stored
    archive({}, 4, false);
    st32(kArchive + 8, 3);
    words(kArchive + 0x200, {o1, none, o2});
    const uint32_t status = 0x02A00010;
    method(&refl_archive_write_objects, kArchive, status);
    EXPECT_TRUE(ok(status));
    const uint32_t s1 = method(&core_object_data_size, o1), s2 = method(&core_object_data_size, o2);
    EXPECT_EQ(ld32(kArchive + kOaObjectCount), 3u);
    EXPECT_EQ(ld32(kArchive + kOaImageSize), s1 + s2);
    const uint32_t image = ld32(kArchive + kOaImageBlock);
    EXPECT_EQ(image % 16, 0u);
    EXPECT_EQ(ld32(image + 4), s1);
    EXPECT_EQ(ld32(image + s1 + 4), s2) << "the unstored object takes no room";
    // With no objects: a zero-size block and success.
    st32(kArchive + 8, 0);
    method(&refl_archive_write_objects, kArchive, status);
    EXPECT_TRUE(ok(status));
    EXPECT_EQ(ld32(kArchive + kOaImageSize), 0u);
    // An image that cannot be allocated fails.
    st32(kArchive + 8, 1);
    st8(arch_heap + kRefuse, 1);
    method(&refl_archive_write_objects, kArchive, status);
    EXPECT_FALSE(ok(status));
    st8(arch_heap + kRefuse, 0);
}

TEST_F(Archives, EntryImageBindsEachEntryTwice) {
    for (uint32_t i = 0; i < 2; ++i) st32(entries[i] + kEntryTarget, 0);
    // Entries written are the objects themselves: use two samples as entries.
    const uint32_t e1 = sample(5, nullptr, -1, nullptr, nullptr), e2 = sample(6, nullptr, -1, nullptr, nullptr);
    st32(cls + 0x800 + 4 * 21, kMine + 0x170);
    const uint32_t list = array({e1, e2});
    st32(list + kOaBindArray, array({0xB1, 0xB2}));
    archive({}, 4, false);
    st32(kArchive + kOaEntryList, list);
    const uint32_t status = 0x02A00010;
    method(&refl_archive_write_entries, kArchive, status);
    EXPECT_TRUE(ok(status));
    EXPECT_EQ(ld32(e1 + kEntryIndex), 0u);
    EXPECT_EQ(ld32(e2 + kEntryIndex), 1u);
    size_t with_b2 = 0;
    for (const Call& c : calls_of(21)) with_b2 += c.self == e2 && c.args == V{0xB2};
    EXPECT_EQ(with_b2, 2u);
    const uint32_t image = ld32(kArchive + kOaImageBlock);
    EXPECT_EQ(ld32(image + 8), 5u);
    EXPECT_EQ(ld32(image + ld32(image + 4) + 8), 6u);
}

// ------------------------------------------------------------ class table

TEST_F(Archives, ClassTableBytesAndSwaps) {
    const uint32_t parent = sample_class(20, {root});
    st32(parent + kClassName, cstr(kNames, "Paren"));  // 5 characters
    st32(cls + kClassName, cstr(kNames + 0x20, "Samp"));  // 4 characters
    st32(cls + core::kClassParent, parent);
    st32(cls + kClassWord16, 0x16161616);
    st32(cls + kClassWord20, 0x20202020);
    for (uint32_t m : {a, s, p, x, f, u}) words(m + 16, {0x00020001});
    st16(a + 16, 0xFFFF);
    st32(a + kAnswer21, 0x02A00300);  // slot 21: the type record, its +18 index
    st16(0x02A00300 + 18, 0x0042);
    st16(a + 20, 0x0007);
    for (bool swap : {false, true}) {
        archive({}, 4, swap);
        st32(kArchive + kOaClassList, array({parent, cls}));
        const uint32_t status = 0x02A00010;
        method(&refl_archive_build_class_table, kArchive, status);
        ASSERT_TRUE(ok(status));
        // 2 records, "Paren" 6 bytes, "Samp" 6 bytes, five stored members.
        EXPECT_EQ(ld32(kArchive + kOaClassCount), 2u);
        EXPECT_EQ(ld32(kArchive + kOaClassTableSize), 48u + 6 + 6 + 5 * 6);
        const uint32_t t = ld32(kArchive + kOaClassTable);
        auto w = [&](uint32_t at) { return swap ? __builtin_bswap32(ld32(t + at)) : ld32(t + at); };
        auto h = [&](uint32_t at) { return swap ? __builtin_bswap16(ld16(t + at)) : ld16(t + at); };
        EXPECT_EQ((V{w(0), w(12), w(16), w(20)}), (V{6, 0, 0xFFFFFFFFu, 1}));
        EXPECT_EQ((V{w(24), w(28), w(32), w(36), w(40), w(44)}),
                  (V{6, 0x16161616, 0x20202020, 5, 0, 1 + 6}));
        EXPECT_EQ(text(t + 48), "Paren");
        EXPECT_EQ(text(t + 54), "Samp");
        EXPECT_EQ((V{h(60), h(62), h(64)}), (V{0x42, 2, 7})) << "resolved type index";
        EXPECT_EQ((V{h(66), h(68)}), (V{1, 2}));
        st16(a + 16, 0xFFFF);
    }
}

TEST_F(Archives, ClassTableWithoutClassesAndWithoutABlock) {
    archive({}, 4, false);
    st32(kArchive + kOaClassList, array({}));
    const uint32_t status = 0x02A00010;
    method(&refl_archive_build_class_table, kArchive, status);
    EXPECT_TRUE(ok(status));
    EXPECT_EQ(ld32(kArchive + kOaClassTableSize), 0u);
    st32(kArchive + kOaClassList, array({cls}));
    st8(arch_heap + kRefuse, 1);
    method(&refl_archive_build_class_table, kArchive, status);
    EXPECT_FALSE(ok(status));
    st8(arch_heap + kRefuse, 0);
}

// ------------------------------------------------------------ name and heap maps

class ArchiveMaps : public Archives {
protected:
    static constexpr uint32_t kRegistry = 0x02A10000;
    static constexpr uint32_t kInt32ArrayCls = 0x02A20000;
    uint32_t status = 0x02A00010;
    static void no_list() {
        g_cpu.eax = 0;
        ret();
    }
    static void heap_index() {
        record(28, 1);
        const std::string name = gstr(arg(1));
        g_cpu.eax = name == "main" ? 3 : name == "tmp" ? 9 : 0xFFFFFFFFu;
        ret(4);
    }
    static void reset_int32_array() {
        const uint32_t slot = g_cpu.ecx;
        obj::drop_ref(ld32(slot));
        st32(slot, thiscall(&obj_create_instance, ld32(0x003B7118), ld32(arg(1))));
        ret(4);
    }
    void SetUp() override {
        Archives::SetUp();
        place(kMine + 0x200, &no_list);
        place(0x0008EDF0, &no_list);
        place(0x0008F060, &reset_int32_array);
        // Int32Array: an array class whose instances come from the main heap.
        array_class(4, false);
        st32(0x003B7118, array_cls);
        st32(array_cls + 72, 0x20);
        st32(kCtxVt + 4 * 28, kMine + 0x210);
        place(kMine + 0x210, &heap_index);
        base_context(context(2, {{2, main_heap}, {0, main_heap}}));
        // Registry: names "alpha" -> 5, "beta" -> 6, nameless entry -> 7.
        const uint32_t e1 = 0x02A11000, e2 = 0x02A11100, e3 = 0x02A11200;
        words(e1 + 8, {cstr(kNames, "alpha")});
        words(e2 + 8, {cstr(kNames + 0x10, "beta")});
        words(e3 + 8, {0});
        st32(core::kEmptyNamePtr, cstr(kNames + 0x20, ""));
        words(kRegistry + 0x2C, {array({e1, e2, e3}), array({5, 6, 7})});
        st32(0x003B7204, kRegistry);
        archive({}, 4, false, 0x200);
        st32(kArchive + kOaLoadBufferSize, 0x200);
    }
    std::vector<uint32_t> map(uint32_t field) {
        std::vector<uint32_t> v;
        const uint32_t m = ld32(kArchive + field);
        for (int32_t i = 0; i < lds32(m + 8); ++i) v.push_back(ld32(ld32(m + 16) + 4 * i));
        return v;
    }
    Bytes name_table(const std::vector<std::string>& names, bool swap, int32_t h0_delta = 0) {
        Bytes body;
        for (const std::string& nm : names) put32(body, static_cast<uint32_t>(nm.size() + 1), swap);
        for (const std::string& nm : names) body.insert(body.end(), nm.c_str(), nm.c_str() + nm.size() + 1);
        Bytes b;
        put32(b, static_cast<uint32_t>(12 + body.size() + h0_delta), swap);
        put32(b, 1, swap);
        put32(b, static_cast<uint32_t>(names.size()), swap);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
    Bytes heap_table(const std::vector<std::string>& names) {
        Bytes body;
        for (const std::string& nm : names) body.insert(body.end(), nm.c_str(), nm.c_str() + nm.size() + 1);
        Bytes b;
        put32(b, static_cast<uint32_t>(8 + body.size()), false);
        put32(b, static_cast<uint32_t>(names.size()), false);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
};

TEST_F(ArchiveMaps, NameMapInBothByteOrders) {
    for (bool swap : {false, true}) {
        st8(kArchive + kOaSwap, swap ? 1 : 0);
        file(name_table({"beta", "gamma", "alpha", ""}, swap));
        method(&refl_archive_read_name_map, kArchive, status);
        ASSERT_TRUE(ok(status));
        EXPECT_EQ(map(kOaNameMap), (V{6, 16, 5, 7}));
        EXPECT_EQ(ld32(kArchive + kOaNameCount), 4u);
    }
    // No names: nothing read past the header, the map as it was.
    const uint32_t before = ld32(kArchive + kOaNameMap);
    st8(kArchive + kOaSwap, 0);
    file(name_table({}, false));
    method(&refl_archive_read_name_map, kArchive, status);
    EXPECT_TRUE(ok(status));
    EXPECT_EQ(ld32(kArchive + kOaNameMap), before);
}

TEST_F(ArchiveMaps, HeapMapHoldsAtLeast46Entries) {
    file(heap_table({"main", "tmp", "other"}));
    method(&refl_archive_read_heap_map, kArchive, status);
    ASSERT_TRUE(ok(status));
    V expected = {3, 9, 0xFFFFFFFFu};
    expected.resize(46, 0xFFFFFFFFu);
    EXPECT_EQ(map(kOaHeapMap), expected);
    std::vector<std::string> fifty(50, "main");
    file(heap_table(fifty));
    method(&refl_archive_read_heap_map, kArchive, status);
    ASSERT_TRUE(ok(status));
    EXPECT_EQ(map(kOaHeapMap), V(50, 3));
    file(heap_table({}));
    method(&refl_archive_read_heap_map, kArchive, status);
    EXPECT_EQ(map(kOaHeapMap), V(46, 0xFFFFFFFFu));
}

// ------------------------------------------------------------ sharing

void ArchiveMapsNoList() {
    g_cpu.eax = 0;
    ret();
}

class SharedEntries : public Archives {
protected:
    uint32_t entry_cls = 0;
    void SetUp() override {
        Archives::SetUp();
        place(0x00094010, &ArchiveMapsNoList);
        entry_cls = test_class(40);
        st32(entry_cls + refl::kClassIndex, 2);
        // Object arrays: the class in slot 0x3B6F50 (ObjectArray), made by
        // the array renew through its registration.
        array_class(4, false);
        st32(0x003B6F50, array_cls);
        st32(array_cls + 72, 0x20);
        archive({}, 4, false);
        st32(kArchive + kOaSharedEntries, array({}, 8));
        st32(array_cls + core::kClassFlags, core::kClassRegistered);
    }
    uint32_t entry(uint32_t w1c, const char* name, uint32_t w2c) {
        const uint32_t e = instance(entry_cls, 0x40);
        st32(e + 0x1C, w1c);
        st32(e + 8, name == nullptr ? 0 : intern(name));
        st32(e + 0x2C, w2c);
        st32(e + 12, 0x55);
        return e;
    }
    uint32_t share(mirel_fn fn, uint32_t e) { return method(fn, e, kArchive); }
};

TEST_F(SharedEntries, EqualEntriesShareByNameAndByFields) {
    const uint32_t e1 = entry(1, nullptr, 2);
    EXPECT_EQ(share(&refl_entry_share_by_name, e1), e1);
    EXPECT_EQ(ld32(e1 + 12), 0xFFFFFFFFu);
    const uint32_t table = ld32(kArchive + kOaSharedEntries);
    EXPECT_EQ(ld32(table + 8), 3u) << "grown to class index + 1";
    const uint32_t list = ld32(ld32(table + 16) + 8);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(ld32(list + 8), 1u);
    EXPECT_EQ(ld32(e1 + 4), 2u) << "the list holds one reference";
    const uint32_t e2 = entry(1, nullptr, 2), e3 = entry(1, "n", 2), e4 = entry(1, "n", 2), e5 = entry(1, "m", 2);
    EXPECT_EQ(share(&refl_entry_share_by_name, e2), e1);
    EXPECT_EQ(ld32(e2 + 12), 0xFFFFFFFFu);
    EXPECT_EQ(share(&refl_entry_share_by_name, e3), e3) << "null never equals a name";
    EXPECT_EQ(share(&refl_entry_share_by_name, e4), e3);
    EXPECT_EQ(share(&refl_entry_share_by_name, e5), e5);
    EXPECT_EQ(ld32(list + 8), 3u);
    // By fields: +0x28, +0x1C, byte +0x34, +0x30, +0x2C.
    const uint32_t f1 = entry(1, "a", 2), f2 = entry(1, "b", 2), f3 = entry(1, "a", 2);
    st32(f1 + 0x28, 9), st32(f2 + 0x28, 9), st32(f3 + 0x28, 9);
    st8(f3 + 0x34, 1);
    st32(kArchive + kOaSharedEntries, array({}, 8));
    EXPECT_EQ(share(&refl_entry_share_by_fields, f1), f1);
    EXPECT_EQ(share(&refl_entry_share_by_fields, f2), f1) << "names are not compared";
    EXPECT_EQ(share(&refl_entry_share_by_fields, f3), f3);
}

TEST_F(SharedEntries, WithoutATableOrAClassIndexNothingIsShared) {
    const uint32_t e1 = entry(1, nullptr, 2);
    st32(kArchive + kOaSharedEntries, 0);
    EXPECT_EQ(share(&refl_entry_share_by_name, e1), e1);
    EXPECT_EQ(ld32(e1 + 12), 0x55u);
    st32(kArchive + kOaSharedEntries, array({}, 8));
    st32(entry_cls + refl::kClassIndex, 0xFFFFFFFFu);
    EXPECT_EQ(share(&refl_entry_share_by_fields, e1), e1);
    EXPECT_EQ(ld32(ld32(kArchive + kOaSharedEntries) + 8), 0u);
}

// ------------------------------------------------------------ malformed archives

// Each case corrupts one word of a good two-record v4 archive; the read
// answers 0 (no half-built object), and every guard byte stays.
TEST_F(Archives, MalformedRecordsAreRefused) {
    const uint32_t o = sample(0x01020304, "abc", 1, "x", "y");
    struct Case {
        const char* what;
        uint32_t at, value;
        uint32_t version = 4;
    } cases[] = {
        {"size word 0", 4, 0},
        {"size word 4", 4, 4},
        {"negative size word", 4, 0xFFFFFFF0u},
        {"size past the buffer", 4, 0x1000},
        {"class index -1", 0, 0xFFFFFFFFu},
        {"class index past the list", 0, 1},
        {"string length past the record", 12, 0x100},
        {"reference index past the entries", 20, 3},
        {"negative reference index", 20, 0x80000000u},
    };
    for (bool swap : {false, true}) {
        const Bytes good = write(o, swap);
        for (const Case& c : cases) {
            Bytes b = good;
            Bytes word;
            put32(word, c.value, swap);
            std::copy(word.begin(), word.end(), b.begin() + c.at);
            archive(b, c.version, swap);
            const uint32_t live = ld32(cls + kClassLiveCount);
            EXPECT_EQ(read_one(), 0u) << c.what << swap;
            EXPECT_EQ(ld32(kArchive + kOaRecordOffset), 0u) << c.what;
            EXPECT_EQ(ld32(cls + kClassLiveCount), live) << "the refused object is gone: " << c.what;
            EXPECT_EQ(0, std::memcmp(gptr(ld32(kArchive + kOaLoadBuffer)), b.data(), b.size()))
                << "the record as in the file: " << c.what << swap;
            EXPECT_TRUE(guards_intact()) << c.what;
        }
    }
    const Bytes good = write(o, false);
    // Stored lists that do not fit the class.
    const struct {
        const char* what;
        std::vector<int16_t> list;
    } lists[] = {{"list longer than the class", {1, 2, 3, 4, 5, 6, 7, 8}},
                 {"member number past the class", {1, 8}},
                 {"member number of a root member", {0}}};
    for (const auto& l : lists) {
        archive(good, 4, false);
        st32(kArchive + kOaStoredMembers, array({array16(l.list)}));
        EXPECT_EQ(read_one(), 0u) << l.what;
    }
    archive(good, 4, false);
    st32(kArchive + kOaStoredMembers, array({}));
    EXPECT_EQ(read_one(), 0u) << "no stored list for the class";
    // v3: member numbers past the class and value counts past the record.
    Bytes v3;
    put32(v3, 0, false), put32(v3, 20, false), put32(v3, 1, false), put32(v3, 40, false), put32(v3, 0, false);
    archive(v3, 3, false);
    EXPECT_EQ(read_one(), 0u) << "v3 member number past the class";
    Bytes v3b = v3;
    v3b[8] = 9;
    archive(v3b, 3, false);
    EXPECT_EQ(read_one(), 0u) << "v3 value count past the record";
}

TEST_F(ArchiveMaps, MalformedTablesAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool heap;
    };
    Bytes past = name_table({"alpha"}, false, 0x10000);
    Bytes negative = name_table({"alpha"}, false, -100);
    Bytes long_name = name_table({"alpha", "beta"}, false);
    long_name[12] = 0x40;  // length of name 0 past the table
    Bytes unterminated = name_table({"alpha"}, false);
    unterminated.back() = 'x';
    Bytes many = name_table({"alpha"}, false);
    many[8] = 0x30;  // 48 names in a 10-byte block
    Bytes heap_open = heap_table({"main", "tmp"});
    heap_open.back() = 'x';
    Bytes heap_many = heap_table({"main"});
    heap_many[4] = 9;
    Bytes heap_small = heap_table({"main"});
    heap_small[0] = 4;
    Bytes cut = name_table({"alpha"}, false);
    cut.resize(6);
    const Case cases[] = {
        {"name-table H0 past the buffer", past, false},
        {"name-table H0 below its header", negative, false},
        {"name length past the table", long_name, false},
        {"name without its NUL", unterminated, false},
        {"name count past the table", many, false},
        {"name table cut short", cut, false},
        {"heap names without NUL", heap_open, true},
        {"heap names past the table", heap_many, true},
        {"heap table size below its header", heap_small, true},
    };
    for (const Case& c : cases) {
        const uint32_t name_map = ld32(kArchive + kOaNameMap), heap_map = ld32(kArchive + kOaHeapMap);
        file(c.bytes);
        st32(status, 0);
        method(c.heap ? &refl_archive_read_heap_map : &refl_archive_read_name_map, kArchive, status);
        EXPECT_EQ(ld32(status), kFailed) << c.what;
        EXPECT_EQ(ld32(kArchive + kOaNameMap), name_map) << c.what;
        EXPECT_EQ(ld32(kArchive + kOaHeapMap), heap_map) << c.what;
        EXPECT_TRUE(guards_intact()) << c.what;
    }
}

// Seeded runs of mutated name and heap tables: each read succeeds or fails
// with no guard byte changed and, on failure, the maps left as they were.
TEST_F(ArchiveMaps, MutatedTablesNeverWriteOutsideTheirBuffers) {
    const Bytes names = name_table({"alpha", "gamma", "beta"}, false);
    const Bytes heaps = heap_table({"main", "tmp", "x"});
    std::mt19937 rng(5454);
    for (int run = 0; run < 100; ++run) {
        for (bool heap_table_run : {false, true}) {
            Bytes b = heap_table_run ? heaps : names;
            for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
            const uint32_t name_map = ld32(kArchive + kOaNameMap), heap_map = ld32(kArchive + kOaHeapMap);
            file(b);
            method(heap_table_run ? &refl_archive_read_heap_map : &refl_archive_read_name_map, kArchive, status);
            ASSERT_TRUE(guards_intact()) << "run " << run;
            if (!ok(status)) {
                EXPECT_EQ(ld32(kArchive + kOaHeapMap), heap_map);
                EXPECT_EQ(ld32(kArchive + kOaNameMap), name_map);
            }
        }
    }
}

// A seeded run of mutated archives: every read ends with an object or 0 and
// no guard byte changes.
TEST_F(Archives, MutatedArchivesNeverWriteOutsideTheirBuffers) {
    const uint32_t o1 = sample(0x01020304, "abc", 1, "x", "y");
    const uint32_t o2 = sample(5, nullptr, -1, "long text here", nullptr);
    Bytes good = write(o1, false);
    const Bytes second = write(o2, false);
    good.insert(good.end(), second.begin(), second.end());
    const uint32_t mark = ld32(arch_heap + kNext);
    const size_t blocks = g_blocks.size();
    std::mt19937 rng(54);
    for (int run = 0; run < 400; ++run) {
        Bytes b = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            const size_t at = rng() % b.size();
            b[at] = rng() % 3 == 0 ? static_cast<uint8_t>(0xFF) : static_cast<uint8_t>(rng());
        }
        for (uint32_t version : {3u, 4u}) {
            archive(b, version, (run & 1) != 0);
            for (int r = 0; r < 3; ++r) {
                if (read_one() == 0) break;
            }
            ASSERT_TRUE(guards_intact()) << "run " << run;
            st32(arch_heap + kNext, mark);
            g_blocks.resize(blocks);
            g_calls.clear();
            next_array_ = kArrays + 0x8000;
        }
    }
}

}  // namespace
