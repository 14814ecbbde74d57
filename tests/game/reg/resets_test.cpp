// Reset and release routines: the recorder's reset order and clear, node
// chains, element holders, string-field and named records, object-array
// renewal and the shared default name.
#include "game/reg/resets.h"

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;
using V = std::vector<uint32_t>;

class Resets : public InterningTest {
protected:
    static constexpr uint32_t kVt = 0x02600000, kM = 0x02610000, kLock = 0x02620000,
                              kQueue = 0x02630000, kLimits = 0x02640000, kPools = 0x02650000,
                              kArrays = 0x02660000;
    void SetUp() override {
        InterningTest::SetUp();
        part_slot(31, &recorded<31, 2>);
        part_slot(29, &recorded<29, 1>);
        part_slot(23, &recorded<23, 1>);
        part_slot(22, &recorded<22, 2>);
        part_slot(48, &recorded<48, 1>);
    }
    void part_slot(uint32_t n, mirel_fn fn) {
        st32(kVt + 4 * n, kFn + 0x3000 + 16 * n);
        place(kFn + 0x3000 + 16 * n, fn);
    }
    // The recorder with its pools (pool n: element count 10 + n, an array of
    // count 3).
    void recorder() {
        gmemset(kM, 0, 0x2600);
        words(kM, {kVt, 1, kLock});
        words(kLock, {kVt, 1});
        words(kQueue, {kVt, 1});
        words(kLimits, {kVt, 1, 0, 99});
        for (uint32_t n = 0; n < 4; ++n) {
            const uint32_t pool = kPools + 0x100 * n;
            words(pool, {kVt, 1, 0, 10 + n, ref_array(kArrays + 0x100 * n, 3, 4)});
            st32(kM + (n == 0 ? 52 : n == 1 ? 56 : n == 2 ? 64 : 68), pool);
        }
        st32(kM + reg::kRecorderQueue, kQueue);
        st32(kM + reg::kRecorderArray, ref_array(kArrays + 0x800, 2, 4));
        st32(kM + reg::kRecorderLimits, kLimits);
        st32(kM + reg::kRecorderWord40, 5);
    }
    // (object, slot, first argument) of the calls on the recorder's parts.
    std::vector<V> sequence() {
        std::vector<V> out;
        for (const Call& c : g_calls) {
            if (c.self >= kM && c.self < kArrays) out.push_back({c.self, c.slot, c.args.empty() ? 0 : c.args.back()});
        }
        return out;
    }
};

TEST_F(Resets, RecorderResetRunsInOrderUnderItsLock) {
    recorder();
    method(&reg_pool_manager_reset, kM);
    const uint32_t p52 = kPools, p56 = kPools + 0x100, p64 = kPools + 0x200, p68 = kPools + 0x300;
    EXPECT_EQ(sequence(), std::vector<V>({{kLock, 31, 1},
                                          {p52, 23, 10},
                                          {p56, 23, 11},
                                          {p68, 23, 13},
                                          {p64, 23, 12},
                                          {p68, 23, 13},
                                          {kQueue, 22, 0},
                                          {kM, 48, 99},
                                          {kLock, 29, calls_of(31).at(0).args.at(0)}}))
        << "the status slot of the acquire is the release's";
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(ld32(kArrays + 0x100 * n + 8), 0u);
        EXPECT_EQ(ld32(kArrays + 0x100 * n + 12), 4u) << "storage kept";
    }
    EXPECT_EQ(ld32(kArrays + 0x800 + 8), 0u);
    EXPECT_EQ(ld32(kM + 40), 0u);
    // Without a lock and with members missing: the rest still runs.
    g_calls.clear();
    recorder();
    st32(kM + reg::kRecorderLock, 0);
    st32(kM + 56, 0);
    st32(kM + reg::kRecorderQueue, 0);
    method(&reg_pool_manager_reset, kM);
    EXPECT_EQ(sequence(), std::vector<V>({{p52, 23, 10}, {p68, 23, 13}, {p64, 23, 12}, {p68, 23, 13}, {kM, 48, 99}}));
}

TEST_F(Resets, RecorderClearForgetsTheEntryTable) {
    struct Case {
        uint32_t table;
        bool freed;
    };
    const uint32_t held = bump(main_heap, 64, 4);
    for (const Case& c : {Case{held, true}, Case{0x00AB0000, false}, Case{0, false}}) {
        g_calls.clear();
        recorder();
        st32(kM + reg::kRecorderTable, c.table);
        st32(kM + reg::kRecorderCallback, 0x1234);
        st32(kM + reg::kRecorderTableWord, 7);
        method(&reg_pool_manager_clear, kM);
        EXPECT_EQ(ld32(kM + reg::kRecorderTable), 0u);
        EXPECT_EQ(ld32(kM + reg::kRecorderCallback), reg::kRecorderDefaultCallback);
        EXPECT_EQ(ld32(kM + reg::kRecorderTableWord), 0u);
        EXPECT_EQ(calls_of(23).size(), 5u) << "the reset ran";
        EXPECT_EQ(frees().size(), c.freed ? 1u : 0u);
        if (c.freed) {
            EXPECT_EQ(frees()[0].self, main_heap);
            EXPECT_EQ(frees()[0].args, V({held}));
        }
    }
}

TEST_F(Resets, NodeChainFreesNodesAndPayloadsThatAHeapHolds) {
    const uint32_t chain = 0x02670000;
    const uint32_t n1 = bump(main_heap, 20, 4), n2 = bump(main_heap, 20, 4);
    const uint32_t p1 = bump(main_heap, 8, 4);
    words(n1, {0, n2, 0, 0, p1});
    words(n2, {0, 0, 0, 0, 0x00AB0000});  // a payload no heap holds
    words(chain, {0, n1});
    method(&reg_node_chain_free, chain);
    V freed;
    for (const Call& c : frees()) freed.push_back(c.args.at(0));
    EXPECT_EQ(freed, V({p1, n1, n2}));
    EXPECT_EQ(ld32(chain + 4), n1) << "the first-node word stays";
    g_calls.clear();
    words(n1, {0, 0, 0, 0, 0});
    method(&reg_node_chain_free, chain);
    EXPECT_EQ(frees().size(), 1u) << "one node without payload: one block";
}

TEST_F(Resets, ElementHolderEmptiesTheArrayAndDropsTheObject) {
    const V e = objects(3, 2);
    const uint32_t holder = 0x02680000, held = objects(1, 2)[0];
    const uint32_t array = ref_array(0x02690000, 0, 4);
    set_elements(array, e);
    const uint32_t data = ld32(array + 16);
    st32(held + 20, array);
    words(holder, {0, 0, 0, 0, held});
    st32(holder + reg::kHolderWord, 9);
    method(&reg_release_element_holder, holder);
    EXPECT_EQ(counts(e), V({1, 1, 1}));
    EXPECT_EQ(ld32(array + 8), 0u);
    EXPECT_EQ(ld32(array + 16), data) << "storage in place";
    EXPECT_EQ(V({ld32(data), ld32(data + 4), ld32(data + 8)}), V({0, 0, 0}));
    EXPECT_EQ(ld32(held + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(ld32(holder + 16), 0u);
    EXPECT_EQ(ld32(holder + reg::kHolderWord), 0u);
    st32(holder + reg::kHolderWord, 9);
    method(&reg_release_element_holder, holder);
    EXPECT_EQ(ld32(holder + reg::kHolderWord), 0u) << "without an object only the word";
}

TEST_F(Resets, StringAndNamedRecordsReleaseTheirFields) {
    const uint32_t record = 0x026A0000;
    gmemset(record, 0xAA, 0x60);
    const uint32_t s = intern("field");
    for (uint32_t off : reg::kRecordStrings) {
        st32(record + off, s);
        intern("field");
    }
    ASSERT_EQ(refs(s), 13u);
    method(&reg_string_record_clear, record);
    EXPECT_EQ(refs(s), 1u);
    for (uint32_t off = 20; off <= 80; off += 4) EXPECT_EQ(ld32(record + off), 0u) << off;
    method(&reg_string_record_clear, record);  // all 0: nothing released
    EXPECT_EQ(refs(s), 1u);

    const uint32_t named = 0x026B0000, o = objects(1, 2)[0];
    words(named, {0, 0, intern("field"), o});
    method(&reg_named_ref_clear, named);
    EXPECT_EQ(refs(s), 1u);
    EXPECT_EQ(ld32(o + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(V({ld32(named + 8), ld32(named + 12)}), V({0, 0}));
    method(&reg_named_ref_clear, named);
    EXPECT_EQ(V({ld32(named + 8), ld32(named + 12)}), V({0, 0}));
}

TEST_F(Resets, DefaultNameIsSharedAndReleased) {
    st32(reg::kDefaultNameText, cstr(0x026C0000, "Unnamed"));
    st32(reg::kDefaultNameString, 0);
    const uint32_t a = 0x026D0000, b = 0x026E0000;
    gmemset(a, 0, 64);
    gmemset(b, 0, 64);
    st32(b + 44, intern("old"));
    method(&reg_set_default_name_at44, a, 0u);
    method(&reg_set_default_name_at44, b, 0u);
    const uint32_t name = ld32(reg::kDefaultNameString);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(std::string(gstr(name)), "Unnamed");
    EXPECT_EQ(ld32(a + 44), name);
    EXPECT_EQ(ld32(b + 44), name);
    EXPECT_EQ(refs(name), 3u) << "the global and two holders";
    EXPECT_EQ(texts(), std::vector<std::string>({"Unnamed"})) << "the old name dropped";
    method(&reg_default_name_release, 0u);
    EXPECT_EQ(ld32(reg::kDefaultNameString), 0u);
    EXPECT_EQ(refs(name), 2u);
    EXPECT_EQ(std::string(gstr(ld32(a + 44))), "Unnamed");
    method(&reg_set_default_name_at44, a, 0u);
    EXPECT_EQ(ld32(reg::kDefaultNameString), name) << "interned again: the same text";
    EXPECT_EQ(refs(name), 3u);
}

void no_registration() {
    g_cpu.eax = 0;
    mirel::ret();
}

TEST_F(Resets, ObjectArrayRenewReplacesTheHeldObject) {
    place(reg::kObjectArrayRegistration, &no_registration);
    const uint32_t cls = test_class(3);
    st32(cls + 72, 20);
    st32(reg::kObjectArrayClass, cls);
    const uint32_t slot = 0x026F0000, heap_word = 0x026F0010;
    st32(heap_word, main_heap);
    const uint32_t old = objects(1, 2)[0];
    st32(slot, old);
    EXPECT_EQ(method(&reg_object_array_renew, slot, heap_word), slot);
    const uint32_t made = ld32(slot);
    ASSERT_NE(made, 0u);
    EXPECT_NE(made, old);
    EXPECT_EQ(ld32(made + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(ld32(old + 4) & 0x7FFFFF, 1u) << "the other holder keeps it";
    st32(slot, 0);
    st8(main_heap + 0x13, 1);  // the heap refuses: the slot ends empty
    method(&reg_object_array_renew, slot, heap_word);
    EXPECT_EQ(ld32(slot), 0u);
}

}  // namespace
