// The kind registry over a synthetic class tree: KindBase with children A
// (children A1, A2) and B, the record classes registered already, and kinds
// whose instances accept the registry (slot 26) or refuse it.
#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"
#include "game/types/core_types.h"
#include "game/types/kind_registry.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

constexpr uint32_t kNameField = 0x02900000;   // field descriptor: the name at +28
constexpr uint32_t kNames = 0x02901000;       // class names, 0x20 apart
constexpr uint32_t kLists = 0x02902000;       // object lists, 0x40 apart
constexpr uint32_t kClassTable = 0x02903000;
constexpr uint32_t kInstances = 0x02904000;
constexpr uint32_t kAsk = 0x02905000;         // the name asked for
constexpr uint32_t kAccept = 0x02906000;      // slot 26 that accepts
constexpr uint32_t kClassNameField = 0x003B6588;

void accept() {
    record(26, 1);
    g_cpu.set_al(1);
    ret(4);
}

class KindRegistry : public InterningTest {
protected:
    uint32_t root = 0, a = 0, a1 = 0, a2 = 0, b = 0, other = 0, g = 0;
    uint32_t lists = kLists;

    void SetUp() override {
        InterningTest::SetUp();
        st8(types::kFrameworkBaseDone, 1);
        words(kNameField, {0, 0, refl::kCName});
        st32(kClassNameField, kNameField);
        place(kAccept, &accept);
        cstr(types::kKindRootName, "KindBase");
        // The record array's class (a RefArray class) and the record's class,
        // registered.
        array_class(4, false);
        st32(array_cls + refl::kCSize, 20);
        st32(types::kKindRecordArraySlot, array_cls);
        const uint32_t record_cls = test_class(50);
        st32(record_cls + refl::kCSize, 20);
        st32(types::kKindRecordSlot, record_cls);
        root = kind(1, "KindBase", 0);
        a = kind(2, "A", root);
        a1 = kind(3, "A1", a);
        a2 = kind(4, "A2", a);
        b = kind(5, "B", root);
        children(root, {a, b});
        children(a, {a1, a2});
        other = kind(6, "KindBase2", 0);
        st32(kFramework + obj::kFrameworkClassTable, object_list(kClassTable, {other, root, a}));
        // The registry: an instance of test class 20 with its instances array.
        g = instance(test_class(20));
        st32(g + types::kRegistryInstances, ref_array(kInstances, 0, 0));
        g_calls.clear();
    }
    // Test class n named `name` below `parent`, 0x20 bytes, accepting.
    uint32_t kind(uint32_t n, const char* name, uint32_t parent) {
        const uint32_t c = test_class(n);
        cstr(kNames + 0x20 * n, name);
        st32(c + refl::kCName, kNames + 0x20 * n);
        st32(c + refl::kCParent, parent);
        st32(c + refl::kCSize, 0x20);
        st32(c + 0x800 + 4 * types::kSlotAccept, kAccept);
        return c;
    }
    void children(uint32_t c, V of) {
        lists += 0x40;
        st32(c + refl::kCChildren, object_list(lists, of));
    }
    uint32_t ask(mirel_fn fn, const std::string& name) {
        cstr(kAsk, name);
        return method(fn, g, kAsk);
    }
    uint32_t get(const std::string& name) { return ask(&types_kind_registry_get_instance, name); }
    uint32_t records() { return ld32(g + types::kRegistryRecords); }
    V record_classes() {
        V v;
        for (uint32_t r : elements(records())) v.push_back(ld32(r + types::kRecordClass));
        return v;
    }
    // Calls of slot 26 (27) made with the registry: the kinds' instances
    // asked (told).
    std::vector<Call> asked(uint32_t slot = types::kSlotAccept) {
        std::vector<Call> v;
        for (const Call& c : calls_of(slot)) {
            if (c.args == V{g}) v.push_back(c);
        }
        return v;
    }
    std::vector<std::string> record_names() {
        std::vector<std::string> v;
        for (uint32_t r : elements(records())) v.push_back(gstr(ld32(r + types::kRecordName)));
        return v;
    }
};

TEST_F(KindRegistry, RecordsListTheKindsBelowTheRootInPreOrder) {
    const uint32_t counts_before = ld32(a + 4);
    const uint32_t answered = method(&types_kind_registry_records, g);
    EXPECT_EQ(answered, records());
    ASSERT_NE(records(), 0u);
    EXPECT_EQ(lds32(g + types::kRegistryRecordCount), 4);
    EXPECT_EQ(record_classes(), (V{a, a1, a2, b}));
    EXPECT_EQ(record_names(), (std::vector<std::string>{"A", "A1", "A2", "B"}));
    for (uint32_t r : elements(records())) {
        EXPECT_EQ(ld32(r + types::kRecordWord), 0u);
        EXPECT_EQ(ld32(r + 4), 1u) << "the array's reference alone";
        const std::string name = gstr(ld32(ld32(r + types::kRecordClass) + refl::kCName));
        EXPECT_EQ(ld32(r + types::kRecordName), intern(name)) << "the pooled copy of " << name;
    }
    EXPECT_EQ(ld32(a + 4), counts_before + 1) << "the record's reference";
    EXPECT_EQ(ld32(records() + 4), 1u);
    // Built once: a class linked later is no kind of this registry.
    const uint32_t built = records();
    children(b, {kind(7, "C", b)});
    method(&types_kind_registry_build, g);
    EXPECT_EQ(records(), built);
    EXPECT_EQ(ask(&types_kind_registry_find_class, "C"), 0u);
    EXPECT_EQ(lds32(g + types::kRegistryRecordCount), 4);
}

TEST_F(KindRegistry, FindAnswersTheFirstRecordOfTheNameOrZero) {
    EXPECT_EQ(ask(&types_kind_registry_find_class, "A2"), a2);
    EXPECT_EQ(ask(&types_kind_registry_find_class, "KindBase"), 0u) << "the root is no kind";
    EXPECT_EQ(ask(&types_kind_registry_find_class, "A2x"), 0u);
    EXPECT_EQ(ask(&types_kind_registry_find_class, ""), 0u);
    // Two records of one name: the lower index wins.
    st32(ld32(ld32(records() + 16) + 12) + types::kRecordName,
         ld32(ld32(ld32(records() + 16) + 4) + types::kRecordName));
    EXPECT_EQ(ask(&types_kind_registry_find_class, "A1"), a1);
}

TEST_F(KindRegistry, WithReflectionDownNoKindIsRecordedAndEveryRequestGivesZero) {
    st8(kFramework, 0);
    EXPECT_EQ(method(&types_kind_registry_records, g), 0u);
    EXPECT_NE(records(), 0u) << "an empty record array";
    EXPECT_EQ(lds32(g + types::kRegistryRecordCount), 0);
    EXPECT_EQ(lds32(records() + 8), 0);
    EXPECT_EQ(get("A"), 0u);
    EXPECT_EQ(lds32(kInstances + 8), 0);
}

TEST_F(KindRegistry, TheSameKindTwiceGivesTheSameInstanceKeptOnce) {
    const uint32_t o = get("A1");
    ASSERT_NE(o, 0u);
    EXPECT_EQ(ld32(o), a1 + 0x800);
    EXPECT_EQ(elements(kInstances), (V{o}));
    EXPECT_EQ(ld32(o + 4), 1u) << "the array's reference alone";
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(asked()[0].self, o);
    EXPECT_EQ(asked()[0].args, (V{g}));
    ASSERT_EQ(asked(types::kSlotAccepted).size(), 1u);
    EXPECT_EQ(asked(types::kSlotAccepted)[0].args, (V{g}));
    EXPECT_EQ(get("A1"), o);
    EXPECT_EQ(elements(kInstances), (V{o}));
    EXPECT_EQ(asked().size(), 1u) << "no second creation";
    // A kind above it is served by the same instance.
    EXPECT_EQ(get("A"), o);
    EXPECT_EQ(elements(kInstances), (V{o}));
    // Another kind gets its own.
    const uint32_t other_o = get("A2");
    EXPECT_NE(other_o, o);
    EXPECT_EQ(elements(kInstances), (V{o, other_o}));
}

TEST_F(KindRegistry, ARefusedInstanceIsDestroyedAndNothingKept) {
    st32(b + 0x800 + 4 * types::kSlotAccept, kStubs + 16 * types::kSlotAccept);  // answers 0
    EXPECT_EQ(get("B"), 0u);
    ASSERT_EQ(asked().size(), 1u);
    const uint32_t refused = asked()[0].self;
    EXPECT_TRUE(freed(refused));
    EXPECT_TRUE(asked(types::kSlotAccepted).empty());
    EXPECT_EQ(lds32(kInstances + 8), 0);
    // A creation the heap refuses gives 0 as well.
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(get("A"), 0u);
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(lds32(kInstances + 8), 0);
}

TEST_F(KindRegistry, AnAbstractKindWithoutASubstituteOrAnInstanceGivesZero) {
    st8(a + refl::kCAbstract, 1);
    EXPECT_EQ(get("A"), 0u);
    EXPECT_TRUE(asked().empty());
    // With a derived instance held, that instance serves.
    const uint32_t o = get("A2");
    EXPECT_EQ(get("A"), o);
}

TEST_F(KindRegistry, WithoutAnInstancesArrayNothingIsCreated) {
    st32(g + types::kRegistryInstances, 0);
    EXPECT_EQ(get("A"), 0u);
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(lds32(g + types::kRegistryRecordCount), 4) << "the records are built all the same";
}

TEST_F(KindRegistry, TheSecondEntryResumesAtTheSearchAndLeavesAsTheFunction) {
    cstr(kAsk, "B");
    const uint32_t esp0 = g_cpu.esp;
    push(kAsk);        // the name argument
    push(0x00012345);  // the return address
    push(0xB0B0B0B0);  // the caller's EBX
    push(0xD1D1D1D1);  // the caller's EDI
    push(kAsk);        // the name again, for the search
    g_cpu.ecx = g_cpu.edi = g;
    g_cpu.ebx = 0x0BADBAD0;
    mirel_lookup(0x00096BE9)();
    ASSERT_NE(g_cpu.eax, 0u);
    EXPECT_EQ(ld32(g_cpu.eax), b + 0x800);
    EXPECT_EQ(elements(kInstances), (V{g_cpu.eax}));
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(g_cpu.edi, 0xD1D1D1D1u);
}

}  // namespace
