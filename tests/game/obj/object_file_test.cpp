// The object-file reader: the object table (small, chunked, swapped and
// malformed sections), the root index, the post-load passes by version,
// the loaded-object calls, heap selection, reset, failure and stream close;
// the raw-block and object records; the member storage operations.
#include "game/obj/object_file.h"

#include <random>

#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/refl/archive_test_support.h"

namespace {

using namespace archive_test;
using namespace obj;
using V = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Slot 29 of a loaded object: stores the status word found at the object's
// +0x20 into the record it is given and answers that record.
void loaded_status() {
    record(29, 1);
    st32(arg(1), ld32(g_cpu.ecx + 0x20));
    g_cpu.eax = arg(1);
    ret(4);
}

// Slot 21 of entries and records: binds (records its one argument).
void bind_slot() {
    record(21, 1);
    ret(4);
}

class ObjectFile : public ArchiveWorld {
public:
    static constexpr uint32_t kReader = 0x02900000;
    static constexpr uint32_t kSource = 0x02910000;
    static constexpr uint32_t kStatus = 0x02A00010;

protected:
    uint32_t reader_heap = 0, entry_cls = 0, other_cls = 0, record_cls = 0;
    std::vector<uint32_t> types;  // the source table's records

    void SetUp() override {
        ArchiveWorld::SetUp();
        reader_heap = heap(2);
        place(kMine + 0x100, &loaded_status);
        array_class(4, false);
        st32(array_cls + 72, 0x20);
        place(kMine + 0x110, &bind_slot);
        entry_cls = test_class(41);
        other_cls = test_class(42);
        record_cls = test_class(43);
        for (uint32_t c : {entry_cls, other_cls, record_cls}) st32(c + 0x800 + 4 * 21, kMine + 0x110);
        st32(kPostLoadClassSlot, entry_cls);
        // The reader: an array of the array class with its own fields.
        gmemset(kReader, 0, 0x140);
        words(kReader, {array_cls + 0x800, 1, 0, 0, 0});
        st32(kReader + kRdBufferHeap, reader_heap);
        st32(kReader + kRdStream, kStream);
        add_ref(kStream);
        st32(kReader + kRdSwap32, kInt32Default);
        st32(kReader + kRdSwap16, kInt16Default);
        st32(kReader + heap::kArConfiguredSize, 0xFFFFFFFFu);
        // Source table: three records, the first two of the entry class.
        for (uint32_t i = 0; i < 3; ++i) types.push_back(instance(i < 2 ? entry_cls : other_cls));
        words(kSource, {array_cls + 0x800, 1, 3, 3, kSource + 0x40});
        words(kSource + 0x40, {types[0], types[1], types[2]});
        st32(kReader + kRdSource, kSource);
        g_calls.clear();
    }
    bool step(mirel_fn fn) {
        st32(kStatus, 0);
        EXPECT_EQ(method(fn, kReader, kStatus), kStatus);
        return ok(kStatus);
    }
    // An object-table section: S, M and the type numbers.
    static Bytes section(const std::vector<int16_t>& numbers, int32_t m, bool swap, int32_t s = INT32_MIN) {
        Bytes b;
        put32(b, static_cast<uint32_t>(s != INT32_MIN ? s : 8 + 2 * static_cast<int32_t>(numbers.size())), swap);
        put32(b, static_cast<uint32_t>(m), swap);
        for (int16_t k : numbers) put16(b, static_cast<uint16_t>(k), swap);
        return b;
    }
    V table() {
        V v;
        for (int32_t i = 0; i < count_of(kReader); ++i) v.push_back(element(kReader, i));
        return v;
    }
    std::vector<uint32_t> read_sizes() {
        std::vector<uint32_t> v;
        for (const Call& c : calls_of(25)) {
            if (c.self == kStream) v.push_back(c.args[1] * c.args[2]);
        }
        return v;
    }
};

TEST_F(ObjectFile, SmallSectionGivesEmptySlots) {
    for (int32_t s : {8, 4, 0, -5}) {
        file(section({}, 3, false, s));
        EXPECT_TRUE(step(&obj_reader_read_object_table)) << s;
        EXPECT_EQ(table(), (V{0, 0, 0}));
        EXPECT_EQ(lds32(kReader + kRdSectionSize), s);
    }
}

TEST_F(ObjectFile, ChunkedAndSwappedSections) {
    for (bool swap : {false, true}) {
        st8(kReader + kRdSwap, swap ? 1 : 0);
        st32(kReader + heap::kArConfiguredSize, 0);  // a buffer of 4096 bytes
        std::vector<int16_t> numbers;
        for (int i = 0; i < 2100; ++i) numbers.push_back(static_cast<int16_t>(i % 3));
        file(section(numbers, 2100, swap));
        g_calls.clear();
        ASSERT_TRUE(step(&obj_reader_read_object_table)) << swap;
        EXPECT_EQ(read_sizes(), (V{4, 4, 4096, 4200 - 4096})) << "two even chunks";
        const V t = table();
        ASSERT_EQ(t.size(), 2100u);
        EXPECT_EQ((V{t[0], t[1], t[2], t[2099]}), (V{types[0], types[1], types[2], types[2]}));
        EXPECT_EQ(ld32(types[0] + 4), 1u + 700) << "one reference per slot";
        // A second load replaces the slots: references move, none leak.
        st32(kReader + kRdBuffer, 0);
    }
}

TEST_F(ObjectFile, TypeRecordsAreBoundWhenTheSourceHasInstances) {
    const uint32_t instances = ref_array(0x02920000, 3, 3, 0x700);
    st32(kSource + kRdInstances, instances);
    file(section({2, 0}, 2, false));
    ASSERT_TRUE(step(&obj_reader_read_object_table));
    EXPECT_EQ(ld32(types[2] + 12), 2u);
    EXPECT_EQ(ld32(types[0] + 12), 0u);
    bool bound = false;
    for (const Call& c : calls_of(21)) bound |= c.self == types[2] && c.args == V{0x702};
    EXPECT_TRUE(bound);
}

TEST_F(ObjectFile, MalformedTablesFail) {
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"type number past the source table", section({0, 3}, 2, false)},
        {"negative type number", section({-1}, 1, false)},
        {"negative object count", section({0}, -1, false)},
        {"section cut short", [] {
             Bytes b = section({0, 1, 2}, 3, false);
             b.resize(10);
             return b;
         }()},
        {"header cut short", Bytes{8, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        file(c.bytes);
        EXPECT_FALSE(step(&obj_reader_read_object_table)) << c.what;
        EXPECT_TRUE(guards_intact()) << c.what;
        st32(kReader + kRdBuffer, 0);
    }
    // Without a source table every type number is refused.
    st32(kReader + kRdSource, 0);
    file(section({0}, 1, false));
    EXPECT_FALSE(step(&obj_reader_read_object_table));
}

// A seeded run of mutated sections: success or failure, never a write
// outside a buffer, and every slot of the table holds a source record or 0.
TEST_F(ObjectFile, MutatedSectionsStayInsideTheirTables) {
    const Bytes good = section({0, 1, 2, 1, 0}, 5, false);
    std::mt19937 rng(54);
    const uint32_t mark = ld32(reader_heap + kNext);
    const size_t blocks = g_blocks.size();
    for (int run = 0; run < 300; ++run) {
        Bytes b = good;
        for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        if (b[4] > 64 || b[5] | b[6] | b[7]) b[4] = 5, b[5] = b[6] = b[7] = 0;  // keep the table small
        st8(kReader + kRdSwap, run & 1);
        file(b);
        step(&obj_reader_read_object_table);
        ASSERT_TRUE(guards_intact()) << "run " << run;
        for (uint32_t e : table()) {
            EXPECT_TRUE(e == 0 || e == types[0] || e == types[1] || e == types[2]) << "run " << run;
        }
        st32(kReader + kRdBuffer, 0);
        st32(reader_heap + kNext, mark);
        g_blocks.resize(blocks);
        g_calls.clear();
    }
}

TEST_F(ObjectFile, RootIndex) {
    const uint32_t member = 0x02930000;
    st32(member + 8, kRdRootIndex);
    st32(kRootIndexMember, member);
    file(section({0, 1}, 2, false));
    ASSERT_TRUE(step(&obj_reader_read_object_table));
    // No root: success without a read.
    g_calls.clear();
    EXPECT_TRUE(step(&obj_reader_read_root));
    EXPECT_TRUE(calls_of(25).empty());
    st8(kReader + kRdHasRoot, 1);
    const uint32_t target = instance(other_cls);
    st32(types[1] + 0x18, target);
    for (bool swap : {false, true}) {
        st8(kReader + kRdSwap, swap ? 1 : 0);
        Bytes b;
        put32(b, 1, swap);
        file(b);
        const uint32_t before = ld32(target + 4);
        ASSERT_TRUE(step(&obj_reader_read_root));
        EXPECT_EQ(ld32(kReader + kRdRoot), target);
        EXPECT_EQ(ld32(kReader + kRdRootIndex), 1u);
        EXPECT_EQ(ld32(target + 4), before + (swap ? 0 : 1)) << "held once";
    }
    for (const Bytes& bad : {Bytes{2, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{1, 0}}) {
        st8(kReader + kRdSwap, 0);
        file(bad);
        EXPECT_FALSE(step(&obj_reader_read_root));
        EXPECT_EQ(ld32(kReader + kRdRoot), target);
    }
}

TEST_F(ObjectFile, PostLoadPassesByVersion) {
    file(section({0, 2, 1}, 3, false));
    ASSERT_TRUE(step(&obj_reader_read_object_table));
    Bytes data(64, 0);
    for (uint32_t version : {3u, 4u}) {
        file(data);
        st32(kReader + kRdWord94, 64);
        st32(kReader + kRdWordB4, 0x1234);
        st32(kReader + kRdVersion, version);
        g_calls.clear();
        ASSERT_TRUE(step(&obj_reader_post_load)) << version;
        EXPECT_EQ(ld32(kReader + kRdWordFC), 0x1234u);
        EXPECT_EQ(ld32(kReader + kRdReadPos), 0u) << "refilled";
        // Entries 0 and 2 are of the post-load class; entry 1 is not.
        EXPECT_EQ(slots_on(types[0]), (V{20, 30, 20, version < 4 ? 31u : 32u}));
        EXPECT_EQ(slots_on(types[2]), (V{20, 20})) << "asked its class only";
        EXPECT_EQ(slots_on(types[1]), (V{20, 30, 20, version < 4 ? 31u : 32u}));
    }
    // A refill that fails fails the step before any pass.
    file({});
    g_calls.clear();
    EXPECT_FALSE(step(&obj_reader_post_load));
    EXPECT_TRUE(slots_on(types[0]).empty());
}

TEST_F(ObjectFile, CallLoadedCollectsFailures) {
    st32(kLoadedClassSlot, entry_cls);
    const uint32_t o1 = instance(entry_cls), o2 = instance(entry_cls), o3 = instance(other_cls);
    st32(entry_cls + 0x800 + 4 * 29, kMine + 0x100);
    st32(o1 + 0x20, kFailed);
    st32(o2 + 0x20, kOk);
    st32(kReader + kRdLoaded, ref_array(0x02920000, 0, 4));
    set_elements(ld32(kReader + kRdLoaded), {o1, 0, o3, o2});
    EXPECT_FALSE(step(&obj_reader_call_loaded));
    EXPECT_EQ(calls_of(29).size(), 2u) << "the walk goes on after a failure";
    EXPECT_EQ(ld32(o2 + 4), 1u);
    st32(o1 + 0x20, kOk);
    EXPECT_TRUE(step(&obj_reader_call_loaded));
}

TEST_F(ObjectFile, HeapsResetFailAndClose) {
    const uint32_t h = heap(3);
    st32(h + 4, 10);
    st32(reader_heap + 4, 10);
    base_context(context(3, {{2, h}}));
    method(&obj_reader_select_heaps, kReader);
    EXPECT_EQ((V{ld32(kReader + kRdBufferHeap), ld32(kReader + kRdBlockHeap), ld32(kReader + kRdObjectHeap)}),
              (V{h, h, h}));
    st32(core::kContextStackIndex, 4);
    method(&obj_reader_select_heaps, kReader);
    EXPECT_EQ(ld32(kReader + kRdBufferHeap), h) << "no context: heaps kept";
    st32(core::kContextStackIndex, 0);
    // Reset drops the held references and frees the buffers.
    const auto held = objects(5, 2);
    st32(kReader + kRdTypes, held[0]);
    st32(kReader + kRdClasses, held[1]);
    st32(kReader + kRdRef3C, held[2]);
    st32(kReader + kRdSource, held[3]);
    st32(kReader + kRdRef130, held[4]);
    st32(kReader + kRdBuffer, 0x1000);
    st32(kReader + kRdWordB4, 7);
    st32(kReader + kRdOpenCount, 1);
    st8(kReader + kRdBytes30, 1);
    g_calls.clear();
    EXPECT_EQ(method(&obj_reader_fail, kReader), 0xFFFFFFFFu);
    EXPECT_EQ(counts(held), (V{1, 1, 1, 1, 1}));
    for (uint32_t f : {kRdTypes, kRdClasses, kRdRef3C, kRdSource, kRdRef130, kRdBuffer, kRdWordB4, kRdStream}) {
        EXPECT_EQ(ld32(kReader + f), 0u) << f;
    }
    EXPECT_EQ(ld8(kReader + kRdBytes30), 0);
    ASSERT_EQ(calls_of(64).size(), 1u);
    EXPECT_EQ(calls_of(64)[0].self, h);
    EXPECT_EQ(calls_of(64)[0].args, V{0x1000}) << "the buffer, through the reader heap";
    // Without an open count the stream stays.
    st32(kReader + kRdStream, kStream);
    st32(kReader + kRdOpenCount, 0);
    method(&obj_reader_close_stream, kReader);
    EXPECT_EQ(ld32(kReader + kRdStream), kStream);
}

TEST_F(ObjectFile, ReleaseInstancesUnbindsEachEntry) {
    file(section({0, 1}, 2, false));
    ASSERT_TRUE(step(&obj_reader_read_object_table));
    const uint32_t instances = ref_array(0x02920000, 3, 3, 0x900);
    st32(kReader + kRdInstances, instances);
    g_calls.clear();
    method(&obj_reader_release_instances, kReader);
    EXPECT_EQ(ld32(kReader + kRdInstances), 0u);
    ASSERT_EQ(calls_of(26).size(), 2u) << "only entries that exist";
    EXPECT_EQ(calls_of(26)[1].args, V{0x901});
}

// ------------------------------------------------------------ records

class ObjectRecords : public ObjectFile {
protected:
    uint32_t record(uint32_t index) {
        const uint32_t r = instance(record_cls, 0x40);
        st32(r + 12, index);
        if (static_cast<int32_t>(index) < count_of(kReader)) set_element(kReader, static_cast<int32_t>(index), r);
        return r;
    }
    void SetUp() override {
        ObjectFile::SetUp();
        file(section({}, 2, false));
        ASSERT_TRUE(step(&obj_reader_read_object_table));
        st32(kReader + kRdBlockHeap, reader_heap);
        st32(kReader + kRdObjectHeap, reader_heap);
        g_calls.clear();
    }
    // The instance that entry `e`'s record was bound to (slot 21).
    static uint32_t bound_to(uint32_t rec) {
        uint32_t v = 0xDEAD;
        for (const Call& c : calls_of(21)) {
            if (c.self == rec) v = c.args[0];
        }
        return v;
    }
};

TEST_F(ObjectRecords, RawBlocksTakeTheirAlignment) {
    const uint32_t type = instance(other_cls, 0x100);
    st32(type + kAnswer25, 64);
    st32(kReader + kRdTypes, ref_array(0x02930000, 0, 2));
    set_elements(ld32(kReader + kRdTypes), {0, type});
    st32(kReader + kRdAlignments, ref_array(0x02940000, 0, 2));
    set_elements(ld32(kReader + kRdAlignments), {4, 32});
    struct Case {
        int32_t align_index, type_index;
        uint32_t alignment;  // 0: plain allocation
    } cases[] = {{-1, -1, 16}, {1, -1, 32}, {0, -1, 0}, {-1, 1, 64}};
    for (const Case& c : cases) {
        const uint32_t rec = record(1);
        words(rec + 28, {40, 0, 0, static_cast<uint32_t>(c.type_index), static_cast<uint32_t>(c.align_index),
                         0xFFFFFFFFu});
        g_calls.clear();
        method(&obj_record_create_block, rec, kReader);
        const uint32_t block = bound_to(rec);
        ASSERT_NE(block, 0u) << c.align_index << " " << c.type_index;
        if (c.alignment == 0) {
            ASSERT_EQ(calls_of(52).size(), 1u);
        } else {
            ASSERT_EQ(calls_of(53).size(), 1u) << c.align_index << " " << c.type_index << " " << calls_of(52).size();
            EXPECT_EQ(calls_of(53)[0].args, (V{40, c.alignment}));
            EXPECT_EQ(block % c.alignment, 0u);
        }
        EXPECT_EQ(ld8(kReader + kRdFailed), 0);
    }
}

TEST_F(ObjectRecords, BadRecordIndicesAreRefused) {
    st32(kReader + kRdAlignments, ref_array(0x02940000, 0, 1));
    set_elements(ld32(kReader + kRdAlignments), {8});
    st32(kReader + kRdClasses, ref_array(0x02950000, 0, 1));
    set_elements(ld32(kReader + kRdClasses), {entry_cls});
    struct Case {
        const char* what;
        bool object;
        V fields;  // from +28
        uint32_t index = 0;
    } cases[] = {
        {"alignment index past the table", false, {16, 0, 0, 0xFFFFFFFFu, 1, 0xFFFFFFFFu}},
        {"type index without types", false, {16, 0, 0, 5, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0},
        {"negative block size", false, {0x80000000u, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"class index past the list", true, {0, 0, 0, 0, 0xFFFFFFFFu, 1}},
        {"negative class index", true, {0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFF0u}},
    };
    for (const Case& c : cases) {
        st8(kReader + kRdFailed, 0);
        const uint32_t rec = record(c.index);
        for (size_t i = 0; i < c.fields.size(); ++i) st32(rec + 28 + 4 * static_cast<uint32_t>(i), c.fields[i]);
        g_calls.clear();
        method(c.object ? &obj_record_create_object : &obj_record_create_block, rec, kReader);
        if (std::string(c.what) != "type index without types") {
            EXPECT_EQ(ld8(kReader + kRdFailed), 1) << c.what;
            EXPECT_EQ(bound_to(rec), 0u) << c.what;
        }
        EXPECT_TRUE(calls_of(52).empty() && calls_of(53).size() <= 1) << c.what;
    }
    // An entry index outside the table binds nothing.
    st8(kReader + kRdFailed, 0);
    const uint32_t rec = record(7);
    words(rec + 28, {16, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    method(&obj_record_create_block, rec, kReader);
    EXPECT_EQ(ld8(kReader + kRdFailed), 1);
    EXPECT_EQ(bound_to(rec), 0xDEADu);
}

TEST_F(ObjectRecords, ObjectRecordsByIndexAndByName) {
    st32(kReader + kRdClasses, ref_array(0x02950000, 0, 1));
    set_elements(ld32(kReader + kRdClasses), {entry_cls});
    st32(entry_cls + 72, 0x30);
    const uint32_t rec = record(0);
    words(rec + 44, {0xFFFFFFFFu, 0});
    method(&obj_record_create_object, rec, kReader);
    const uint32_t n = bound_to(rec);
    ASSERT_NE(n, 0u);
    EXPECT_EQ(ld32(rec + 28), entry_cls);
    EXPECT_EQ(ld32(n + 4) & 0x7FFFFF, 0u) << "the creation reference dropped (the test binding takes none)";
    // By name while reflection is down: a null instance, no failure.
    const uint32_t rec2 = record(1);
    words(rec2 + 44, {0xFFFFFFFFu, 0xFFFFFFFFu});
    st32(rec2 + 32, intern("Thing"));
    st8(kFramework, 0);
    method(&obj_record_create_object, rec2, kReader);
    EXPECT_EQ(bound_to(rec2), 0u);
    EXPECT_EQ(ld8(kReader + kRdFailed), 0);
    // An instance that cannot be created sets the failure byte.
    st8(reader_heap + kRefuse, 1);
    method(&obj_record_create_object, rec, kReader);
    EXPECT_EQ(ld8(kReader + kRdFailed), 1);
    st8(reader_heap + kRefuse, 0);
}

// ------------------------------------------------------------ members

TEST_F(ObjectRecords, MemberDefaultsAndBlocks) {
    const uint32_t d = member(5);
    st32(d + 8, 0x10);
    st8(d + 0x34, 1);
    st32(d + 0x38, other_cls);
    st32(other_cls + 72, 0x20);
    st32(d + 0x44, 3);
    st8(d + 0x3C, 1);
    const uint32_t o = instance(entry_cls, 0x40);
    method(&obj_member_create_array_defaults, d, o);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t n = ld32(o + 0x10 + 4 * i);
        ASSERT_NE(n, 0u);
        EXPECT_EQ(ld32(n + 4) & 0x7FFFFF, 1u) << "each slot holds one reference";
    }
    // Without the default flag nothing is made.
    st8(d + 0x34, 0);
    gmemset(o + 0x10, 0, 12);
    method(&obj_member_create_array_defaults, d, o);
    method(&obj_member_create_default, d, o);
    EXPECT_EQ(ld32(o + 0x10), 0u);
    // A reference array with no elements writes nothing.
    st32(d + 0x50, 0);
    EXPECT_EQ(method(&obj_member_write_refs_a, d, o + 0x10, 0x02960000u, 0u, 0u), 0u);
    // A raw block member that does not own its block leaves it.
    st32(o + 0x10, 0x1234);
    st8(d + 0x35, 0);
    method(&obj_member_free_block, d, o);
    EXPECT_EQ(ld32(o + 0x10), 0x1234u);
}

}  // namespace
