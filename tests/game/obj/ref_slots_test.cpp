// Reference slots, owners' object arrays, keyed lookups and detachment: one
// table of cases, each run on fresh objects, comparing what it left behind.
#include "game/obj/ref_slots.h"

#include <functional>

#include "game/heap/object_model_test_support.h"
#include "game/mod/refptr.h"

namespace {

using namespace om_test;
using namespace mirel;
using V = std::vector<uint32_t>;

// Slot 19 of a source object: answers its word +0xF0 (one argument).
void store_source() {
    record(19, 1);
    g_cpu.eax = ld32(g_cpu.ecx + kAnswer21);
    ret(4);
}
void not_attached() {
    record(30, 0);
    g_cpu.set_al(0);
    ret();
}

void attached() {
    record(30, 0);
    g_cpu.set_al(1);
    ret();
}

class RefSlots : public ObjectModelTest {
public:
    static constexpr uint32_t kOwner = 0x02600000, kSlot = 0x02610000, kA = 0x02620000, kB = 0x02630000;
    static constexpr uint32_t kManager = 0x02640000, kReceiver = 0x02650000;
    using ObjectModelTest::calls_of;
    using ObjectModelTest::elements;
    using ObjectModelTest::freed;
    using ObjectModelTest::method;
    using ObjectModelTest::object_table;
    using ObjectModelTest::counts;
    using ObjectModelTest::object_list;
    using ObjectModelTest::objects;
    using ObjectModelTest::words;

    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        place(kStubs + 16 * 19, &store_source);
        place(kStubs + 16 * 22, &recorded<22, 2>);
        place(kStubs + 16 * 24, &recorded<24, 3>);
        gmemset(kOwner, 0, 0x100);
    }
    // The detach manager, whose slot 21 answers the receiver.
    void install_manager() {
        object_table(kManager + 0x100, 0);
        object_table(kReceiver + 0x100, 0);
        words(kManager, {kManager + 0x100, 1});
        words(kReceiver, {kReceiver + 0x100, 1});
        st32(kManager + kAnswer21, kReceiver);
        st32(0x003B725C, kManager);
    }
    uint32_t array_of(uint32_t at, const V& values) {
        ref_array(at, 0, 8);
        set_elements(at, values);
        return at;
    }
    // n objects whose slot 30 answers "not attached" (or "attached", with
    // slot 42 recording its one argument); slot 22 records one argument.
    V plain_objects(size_t n, bool is_attached = false) {
        const uint32_t cls = test_class(is_attached ? 42 : 41);
        st32(cls + 0x800 + 4 * 30, kFn + 0x1A00 + (is_attached ? 0x10 : 0));
        st32(cls + 0x800 + 4 * 42, kFn + 0x1A20);
        st32(cls + 0x800 + 4 * 22, kFn + 0x1A30);
        place(kFn + 0x1A00, &not_attached);
        place(kFn + 0x1A10, &attached);
        place(kFn + 0x1A20, &recorded<42, 1>);
        place(kFn + 0x1A30, &recorded<22, 1>);
        V v;
        for (size_t i = 0; i < n; ++i) v.push_back(instance(cls));
        return v;
    }
};

struct Case {
    const char* what;
    std::function<std::pair<V, V>(RefSlots&)> run;  // (what was left, what should be)
};

const Case kCases[] = {
    {"a slot's release of the last reference destroys and keeps the word",
     [](RefSlots& t) {
         const V o = t.objects(1);
         st32(RefSlots::kSlot, o[0]);
         t.method(&mod_refptr_release, RefSlots::kSlot);
         st32(RefSlots::kSlot + 4, 0);
         t.method(&mod_refptr_release, RefSlots::kSlot + 4);
         return std::pair{V{RefSlots::freed(o[0]), ld32(RefSlots::kSlot), ld32(RefSlots::kSlot + 4)},
                          V{1, o[0], 0}};
     }},
    {"assigning the held object keeps its count; 0 releases it",
     [](RefSlots& t) {
         const V o = t.objects(1);
         st32(RefSlots::kOwner + 0x20, RefSlots::kSlot);
         st32(RefSlots::kSlot, o[0]);
         t.method(&obj_ref_assign, RefSlots::kOwner, o[0]);
         const uint32_t kept = ld32(o[0] + 4);
         t.method(&obj_ref_assign, RefSlots::kOwner, 0u);
         return std::pair{V{kept, RefSlots::freed(o[0]), ld32(RefSlots::kSlot)}, V{1, 1, 0}};
     }},
    {"a stored object with count 0 is not destroyed",
     [](RefSlots& t) {
         const V o = t.objects(2);
         st32(o[1] + 4, 0);
         st32(o[0] + kAnswer21, o[1]);
         const uint32_t r = t.method(&obj_ref_store, o[0], RefSlots::kSlot, 5u);
         return std::pair{V{r, ld32(RefSlots::kSlot), ld32(o[1] + 4), RefSlots::freed(o[1]), RefSlots::calls_of(19)[0].args[0]},
                          V{RefSlots::kSlot, o[1], 0, 0, 5}};
     }},
    {"swap-remove at n - 1 releases the last of both arrays",
     [](RefSlots& t) {
         const V a = t.objects(3), b = t.objects(3);
         st32(RefSlots::kOwner + 8, t.array_of(RefSlots::kA, a));
         st32(RefSlots::kOwner + 12, t.array_of(RefSlots::kB, b));
         t.method(&obj_pair_swap_remove, RefSlots::kOwner, 2u);
         V left = t.elements(RefSlots::kA);
         for (uint32_t e : t.elements(RefSlots::kB)) left.push_back(e);
         left.push_back(RefSlots::freed(a[2]));
         left.push_back(RefSlots::freed(b[2]));
         left.push_back(ld32(a[0] + 4));
         return std::pair{left, V{a[0], a[1], b[0], b[1], 1, 1, 1}};
     }},
    {"swap-remove at 0 moves the last element in",
     [](RefSlots& t) {
         const V a = t.objects(3), b = t.objects(3);
         st32(RefSlots::kOwner + 8, t.array_of(RefSlots::kA, a));
         st32(RefSlots::kOwner + 12, t.array_of(RefSlots::kB, b));
         t.method(&obj_pair_swap_remove, RefSlots::kOwner, 0u);
         V left = t.elements(RefSlots::kA);
         left.push_back(RefSlots::freed(a[0]));
         left.push_back(ld32(a[2] + 4));
         left.push_back(ld32(ld32(RefSlots::kA + 16) + 8));
         return std::pair{left, V{a[2], a[1], 1, 1, 0}};
     }},
    {"keyed find n = 1 passes over nulls and replaces the slot",
     [](RefSlots& t) {
         const V o = t.objects(4);  // old, first, second, entry of key 6
         const V e = t.objects(3);
         t.words(e[0] + 8, {5, 0, o[1]});
         t.words(e[1] + 8, {6, 0, o[3]});
         t.words(e[2] + 8, {5, 0, o[2]});
         st32(RefSlots::kOwner + 8, t.array_of(RefSlots::kA, {0, e[0], e[1], 0, e[2]}));
         st32(RefSlots::kSlot, o[0]);
         const uint32_t hit = t.method(&obj_find_keyed_entry, RefSlots::kOwner, 5u, 1u, RefSlots::kSlot) & 0xFF;
         const uint32_t miss = t.method(&obj_find_keyed_entry, RefSlots::kOwner, 5u, 2u, RefSlots::kSlot) & 0xFF;
         return std::pair{V{hit, miss, ld32(RefSlots::kSlot), ld32(o[2] + 4), RefSlots::freed(o[0])},
                          V{1, 0, o[2], 2, 1}};
     }},
    {"clearing with a slot table keeps the table's count",
     [](RefSlots& t) {
         const V o = t.objects(4);
         st32(RefSlots::kOwner + 0x10, t.array_of(RefSlots::kA, {o[0], 0, o[1]}));
         st32(RefSlots::kOwner + 8, t.array_of(RefSlots::kB, {o[2], o[3]}));
         st32(o[3] + 4, 2);
         t.method(&obj_array_clear_with_slots, RefSlots::kOwner);
         V left{ld32(RefSlots::kA + 8)};
         for (uint32_t e : t.elements(RefSlots::kB)) left.push_back(e);
         for (uint32_t x : o) left.push_back(RefSlots::freed(x));
         return std::pair{left, V{0, 0, 0, 1, 1, 1, 0}};
     }},
    {"offering all hands each element, with a reference, to the target",
     [](RefSlots& t) {
         const V o = t.objects(2);
         const V target = t.plain_objects(1);
         st32(RefSlots::kOwner + 0x14, t.array_of(RefSlots::kA, {o[0], 0, o[1]}));
         st32(RefSlots::kOwner + 0x10, target[0]);
         t.method(&obj_array_offer_all, RefSlots::kOwner);
         V left = t.counts(o);
         for (const Call& c : RefSlots::calls_of(22)) left.push_back(c.args[0]);
         return std::pair{left, V{2, 2, o[0], 0, o[1]}};
     }},
    {"removing a value releases its first occurrence; clearing empties the array",
     [](RefSlots& t) {
         const V o = t.objects(2);
         st32(o[0] + 4, 2);
         st32(RefSlots::kOwner + 0x14, t.array_of(RefSlots::kA, {o[0], o[1], o[0]}));
         t.method(&obj_array_remove_value, RefSlots::kOwner, o[0]);
         V left = t.elements(RefSlots::kA);
         left.push_back(ld32(o[0] + 4));
         t.method(&obj_array_clear_at14, RefSlots::kOwner);
         left.push_back(ld32(RefSlots::kA + 8));
         left.push_back(RefSlots::freed(o[0]) && RefSlots::freed(o[1]));
         return std::pair{left, V{o[1], o[0], 1, 0, 1}};
     }},
    {"clearing the pair releases both arrays and keeps their blocks",
     [](RefSlots& t) {
         const V o = t.objects(3);
         st32(RefSlots::kOwner + 8, t.array_of(RefSlots::kA, {o[0]}));
         st32(RefSlots::kOwner + 12, t.array_of(RefSlots::kB, {o[1], o[2]}));
         const uint32_t block = ld32(RefSlots::kB + 16);
         t.method(&obj_clear_object_array_pair, RefSlots::kOwner);
         return std::pair{V{ld32(RefSlots::kA + 8), ld32(RefSlots::kB + 8), ld32(block + 4), ld32(RefSlots::kB + 16),
                            RefSlots::freed(o[0]), RefSlots::freed(o[2])},
                          V{0, 0, 0, block, 1, 1}};
     }},
    {"a list's destruction drops its entries and frees its data",
     [](RefSlots& t) {
         const V o = t.objects(2);
         const uint32_t list = t.object_list(RefSlots::kA, {o[0], o[1]});
         const uint32_t data = ld32(list + 8);
         t.method(&obj_list_destruct, list);
         return std::pair{V{RefSlots::freed(o[0]), RefSlots::freed(o[1]), RefSlots::freed(data), ld32(list + 12),
                            ld32(list + 8)},
                          V{1, 1, 1, 0, data}};
     }},
    {"a host hands a still-attached element to the receiver and drops it",
     [](RefSlots& t) {
         const V host = t.objects(1);
         const V e = t.plain_objects(1, true);
         st32(e[0] + 4, 2);  // the array's and the receiver's
         st32(host[0] + 8, t.array_of(RefSlots::kA, {e[0]}));
         t.install_manager();
         t.method(&obj_host_release_all, host[0]);
         return std::pair{V{static_cast<uint32_t>(RefSlots::calls_of(42).size()), RefSlots::calls_of(22).at(0).args[1],
                            RefSlots::freed(e[0]), ld32(RefSlots::kA + 8)},
                          V{1, e[0], 1, 0}};
     }},
    {"detaching twice runs the steps once",
     [](RefSlots& t) {
         const V parts = t.objects(2);  // host, payload
         const V e = t.plain_objects(1);
         st32(parts[0] + 8, t.array_of(RefSlots::kA, {e[0]}));
         t.install_manager();
         const uint32_t d = RefSlots::kOwner;
         st8(d + 0x1C, 1);
         t.words(d + 0x20, {parts[0], parts[1]});
         t.method(&obj_attached_teardown, d);
         const size_t detaches = RefSlots::calls_of(22).size();
         st8(d + 0x1C, 1);
         st32(d + 0x20, 0);
         t.method(&obj_detach_and_release, d);
         t.method(&obj_detach_and_release, d);
         return std::pair{V{static_cast<uint32_t>(detaches), RefSlots::calls_of(22)[0].args[1], ld8(d + 0x1C),
                            ld32(d + 0x20), ld32(d + 0x24), RefSlots::freed(parts[0]),
                            RefSlots::freed(parts[1]), RefSlots::freed(e[0]), ld32(RefSlots::kA + 8),
                            static_cast<uint32_t>(RefSlots::calls_of(22).size())},
                          V{1, parts[1], 0, 0, 0, 1, 1, 1, 0, 2}};
     }},
};

TEST_F(RefSlots, Cases) {
    for (const Case& k : kCases) {
        SetUp();
        const auto [left, expected] = k.run(*this);
        EXPECT_EQ(left, expected) << k.what;
    }
}

uint32_t s_trace_ecx = 0, s_trace_arg = 0;
void trace_recorder() {
    s_trace_ecx = g_cpu.ecx;
    s_trace_arg = arg(1);
    ret(4);
}

TEST_F(RefSlots, TheSecondEntryContinuesIntoTheRecorderAndTheOtherOnlyReturns) {
    place(0x0007C390, &trace_recorder);
    const uint32_t esp = g_cpu.esp;
    g_cpu.ecx = 0x1234;
    push(0xABCDu);
    call(&obj_trace_write_record_entry);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(s_trace_ecx, 0x1234u);
    EXPECT_EQ(s_trace_arg, 0xABCDu);
    const GuestCpuState before = g_cpu;
    call(&obj_plain_return);
    EXPECT_EQ(g_cpu.esp, before.esp);
    EXPECT_EQ(g_cpu.eax, before.eax);
}

}  // namespace
