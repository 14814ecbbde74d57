// The core class set's registration table, run in a synthetic world: name
// strings and initialiser arrays at the table's addresses, stand-ins for
// the member registrars, the parent getters not written here and the two
// framework registrations of the start-up step that live elsewhere.
#include "game/refl/glue.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "game/arr/object_list.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/registration.h"
#include "game/types/core_types.h"
#include "runtime/dispatch.h"

#include "game/refl/glue_rows_off.h"
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {#name, entry, #form[0] == 'B', abstract, slot, parent_reg, parent_get, own_get, text, size,  \
     vtable_get, members, extra, inits},

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

struct Row {
    const char* name;
    uint32_t entry;
    bool form_b;
    uint32_t abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, members,
        extra, inits;
};
const Row kRows[] = {
#include "game/types/core_types.mirel"
};

// The framework registrations written elsewhere: CoreService (its class
// slot) and StartupObjectArray; the root's empty-list parent registration.
constexpr uint32_t kCoreServiceReg = 0x000981B0, kCoreServiceSlot = 0x003B6E88;
constexpr uint32_t kStartupObjectArrayReg = 0x00097F80;
constexpr uint32_t kRootParentReg = 0x00067930;
// Parent getters of other areas: the ArrayBase, NamedObject and
// KindRegistryBase slot readers.
constexpr uint32_t kArrayBaseGetter = 0x0001A1F0, kNamedObjectGetter = 0x0001A2C0,
                   kKindRegistryBaseGetter = 0x0001A300;

constexpr uint32_t kInitStub = 0x02900000;     // the initialiser of every planted array
constexpr uint32_t kCoreServiceName = 0x02910000;
constexpr uint32_t kListed = 0x02920000;       // addresses listed in arrays, never called
constexpr uint32_t kClassTable = 0x02930000;

V g_order;             // registrars and framework stand-ins, by guest address
uint32_t g_inits = 0;  // initialisers run
uint32_t g_nested_ran = 0xFFFFFFFF, g_nested_al = 0xFFFFFFFF;

uint32_t last_target() {
    return g_icall_trace[(g_icall_trace_idx.load() - 1) & 15].load();
}
void registrar() {
    g_order.push_back(last_target());
    ret();
}
void initialiser() {
    ++g_inits;
    ret();
}
template <uint32_t Slot>
void getter() {
    g_cpu.eax = ld32(Slot);
    ret();
}
// CoreService: asks for the framework base again (nothing may run), then
// registers an abstract 16-byte class under ObjectBase.
void core_service() {
    g_order.push_back(kCoreServiceReg);
    const size_t before = g_order.size();
    g_nested_al = ccall(&types_register_framework_base) & 0xFF;
    g_nested_ran = static_cast<uint32_t>(g_order.size() - before);
    g_cpu.eax = ccall(&refl_class_register, 1u, kCoreServiceSlot, 0x00096630u, 0x0005A0E0u,
                      0x00061C80u, kCoreServiceName, 16u, 0u, 0u, 0u, 0u);
    ret();
}
void startup_object_array() {
    g_order.push_back(kStartupObjectArrayReg);
    g_cpu.eax = 0;
    ret();
}

const Row& row(const std::string& cls) {
    for (const Row& r : kRows) {
        if (r.name == "types_register_" + cls) return r;
    }
    ADD_FAILURE() << cls;
    return kRows[0];
}

class CoreTypes : public InterningTest {
protected:
    std::map<uint32_t, std::string> texts;  // planted name strings by address

    void SetUp() override {
        InterningTest::SetUp();
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        st32(heap::kHeaderHeapId, 7);
        st8(kFramework, 0);  // reflection not up: descriptors built by hand
        st32(kFramework + obj::kFrameworkClassTable, object_list(kClassTable, {}, 64));
        object_table(refl::kClassVtable, 0);
        // The object list's table first: the member list's table overlaps
        // its slots from 22 on (children lists use slots 9 and 7 only).
        object_table(arr::kObjectListVtable, 0);
        object_table(arr::kMemberListVtable, 0);
        st32(core::kObjectBaseClass, 0);  // the root is registered here too
        g_order.clear();
        g_inits = 0;
        g_nested_ran = g_nested_al = 0xFFFFFFFF;
        place(kInitStub, &initialiser);
        place(kCoreServiceReg, &core_service);
        place(kStartupObjectArrayReg, &startup_object_array);
        place(kArrayBaseGetter, &getter<0x003B70C0>);
        place(kNamedObjectGetter, &getter<0x003B6F64>);
        place(kKindRegistryBaseGetter, &getter<0x003B713C>);
        cstr(kCoreServiceName, "CoreService");
        V texts_sorted;
        for (const Row& r : kRows) {
            if (r.members != 0) place(r.members, &registrar);
            if (r.extra != 0) place(r.extra, &initialiser);
            if (r.inits != 0) words(r.inits, {kInitStub, 0});
            texts_sorted.push_back(r.text);
        }
        // Each class's name, cut to the room before the next name string.
        std::sort(texts_sorted.begin(), texts_sorted.end());
        for (const Row& r : kRows) {
            const auto next = std::upper_bound(texts_sorted.begin(), texts_sorted.end(), r.text);
            const size_t room = next == texts_sorted.end() ? 64 : *next - r.text - 1;
            texts[r.text] = std::string(r.name + 15).substr(0, room);
            cstr(r.text, texts[r.text]);
        }
        g_calls.clear();
    }
    static uint32_t cls(const std::string& name) { return ld32(row(name).slot); }
    static V list_entries(uint32_t list) {
        V v;
        for (int32_t i = 0; i < lds32(list + 12); ++i) v.push_back(ld32(ld32(list + 8) + 4 * i));
        return v;
    }
    static V table(std::initializer_list<const char*> names) {
        V v;
        for (const char* n : names) v.push_back(n == std::string("CoreService") ? ld32(kCoreServiceSlot) : cls(n));
        return v;
    }
    // The TypeInitList's entries: {data, count, capacity}.
    static V init_entries(uint32_t list) {
        V v;
        for (int32_t i = 0; i < lds32(list + 4); ++i) v.push_back(ld32(ld32(list) + 4 * i));
        return v;
    }
    // The class slot that a parent registration fills.
    static uint32_t parent_slot(uint32_t parent_reg) {
        if (parent_reg == kCoreServiceReg) return kCoreServiceSlot;
        for (const Row& r : kRows) {
            if (r.entry == parent_reg) return r.slot;
        }
        return 0;
    }
};

constexpr uint32_t kDone = refl::kParentLinked | refl::kMembersRegistered | refl::kLayoutDone;

TEST(CoreTypeRows, ThirtySevenRowsTwentyOfTheSecondFormSixAbstractEachAtItsEntry) {
    size_t form_b = 0, abstract = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(mirel_lookup(r.entry), nullptr);
        EXPECT_STREQ(mirel_name_of(r.entry), r.name);
        form_b += r.form_b;
        abstract += r.abstract;
        EXPECT_EQ(r.abstract != 0, r.vtable_get == 0) << "abstract classes name no getter";
    }
    EXPECT_EQ(std::size(kRows), 37u);
    EXPECT_EQ(form_b, 20u);
    EXPECT_EQ(abstract, 6u);
}

TEST_F(CoreTypes, Int32MemberFromNothingRegistersItsChainRootFirstAndListsTheirInitialisers) {
    words(row("MemberDescriptor").inits, {kListed + 0x10, kListed + 0x20, 0});
    words(row("Int32Member").inits, {kListed + 0x30, 0});
    const uint32_t list = plain(mirel_lookup(row("Int32Member").entry));
    ASSERT_NE(list, 0u);
    EXPECT_EQ(init_entries(list), (V{kListed + 0x10, kListed + 0x20, kListed + 0x30}));
    EXPECT_EQ(list_entries(kClassTable), table({"ObjectBase", "MemberDescriptor", "Int32Member"}));
    EXPECT_EQ(g_order, (V{row("ObjectBase").members, row("MemberDescriptor").members}));
    EXPECT_EQ(ld32(cls("ObjectBase") + refl::kCParent), 0u);
    EXPECT_EQ(ld32(cls("MemberDescriptor") + refl::kCParent), cls("ObjectBase"));
    EXPECT_EQ(ld32(cls("Int32Member") + refl::kCParent), cls("MemberDescriptor"));
    EXPECT_EQ(ld8(types::kFrameworkBaseDone), 0u) << "the first form runs no framework step";
    EXPECT_EQ(g_inits, 0u);
}

TEST_F(CoreTypes, TheFirstSecondFormRegistrationRunsTheFiveFrameworkRegistrationsOnceInOrder) {
    plain(&obj_run_type_init, row("UInt8Member").entry);
    EXPECT_EQ(ld8(types::kFrameworkBaseDone), 1u);
    // CoreService (registering ObjectBase), StartupObjectArray, NamedServiceBase
    // after NamedObject, StartupSingleton, KindBase after KindRegistryBase;
    // then the class's own chain.
    EXPECT_EQ(g_order, (V{kCoreServiceReg, row("ObjectBase").members, kStartupObjectArrayReg,
                          row("NamedObject").members, row("NamedServiceBase").members,
                          row("StartupSingleton").members, row("KindRegistryBase").members,
                          row("MemberDescriptor").members}));
    EXPECT_EQ(list_entries(kClassTable),
              table({"ObjectBase", "CoreService", "NamedObject", "NamedServiceBase",
                     "StartupSingleton", "KindRegistryBase", "KindBase", "MemberDescriptor",
                     "UInt8Member"}));
    EXPECT_EQ(g_nested_ran, 0u) << "asked again while its runs are in progress";
    EXPECT_EQ(g_nested_al, 1u);
    // StartupSingleton's extra initialiser, KindRegistryBase's array, and
    // MemberDescriptor's and UInt8Member's arrays ran.
    EXPECT_EQ(g_inits, 4u);

    // A later second-form registration registers its own class only.
    g_order.clear();
    plain(&obj_run_type_init, row("NameEnum").entry);
    EXPECT_EQ(g_order, (V{row("NameEnum").members}));
    EXPECT_EQ(ld32(cls("NameEnum") + refl::kCParent), cls("ObjectBase"));
    // And the step itself returns at once, the flag byte in AL.
    g_cpu.eax = 0x12345600;
    plain(&types_register_framework_base);
    EXPECT_EQ(g_cpu.eax, 0x12345601u);
    EXPECT_EQ(g_order.size(), 1u);
}

TEST_F(CoreTypes, EveryRowRegistersItsDescriptorAsTheTableSays) {
    for (const Row& r : kRows) plain(&obj_run_type_init, r.entry);
    size_t abstract = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const uint32_t d = ld32(r.slot);
        ASSERT_NE(d, 0u);
        EXPECT_EQ(ld32(d + refl::kCFlags), kDone);
        EXPECT_EQ(ld32(d + refl::kCSize), r.size);
        EXPECT_EQ(ld8(d + refl::kCAbstract), r.abstract);
        EXPECT_EQ(ld32(d + refl::kCOwnGetter), r.own_get);
        EXPECT_EQ(gstr(ld32(d + refl::kCName)), texts[r.text]);
        const uint32_t parent = r.parent_reg == kRootParentReg ? 0 : ld32(parent_slot(r.parent_reg));
        EXPECT_EQ(r.parent_reg == kRootParentReg, parent == 0);
        EXPECT_EQ(ld32(d + refl::kCParent), parent);
        if (r.abstract != 0) {
            // No table of its own: the one its parent passed on.
            EXPECT_EQ(ld32(d + refl::kCVtable), ld32(parent + refl::kCVtable));
            ++abstract;
        } else {
            EXPECT_EQ(ld32(d + refl::kCVtable), plain(mirel_lookup(r.vtable_get)));
            EXPECT_NE(ld32(d + refl::kCVtable), 0u);
        }
        if (r.members != 0) {
            EXPECT_EQ(std::count(g_order.begin(), g_order.end(), r.members), 1);
        }
    }
    EXPECT_EQ(abstract, 6u);
    // The table holds every class once, CoreService besides.
    EXPECT_EQ(list_entries(kClassTable).size(), std::size(kRows) + 1);

    // Registered classes answer 0 and change nothing.
    const V order = g_order;
    const uint32_t inits = g_inits;
    for (const Row& r : kRows) EXPECT_EQ(plain(mirel_lookup(r.entry)), 0u) << r.name;
    EXPECT_EQ(g_order, order);
    EXPECT_EQ(g_inits, inits);
    EXPECT_EQ(list_entries(kClassTable).size(), std::size(kRows) + 1);
}

// With no table to inherit (the getters of ObjectBase and NamedObject, the
// concrete classes above them, answering 0) the abstract classes, which ask
// no getter, keep a zero virtual table; a concrete class below them gets
// its own.
void no_table() {
    g_cpu.eax = 0;
    ret();
}

TEST_F(CoreTypes, TheSixAbstractClassesAskNoGetterAndKeepAZeroVirtualTable) {
    place(row("ObjectBase").vtable_get, &no_table);
    place(row("NamedObject").vtable_get, &no_table);
    for (const Row& r : kRows) {
        if (r.abstract != 0) plain(&obj_run_type_init, r.entry);
    }
    for (const Row& r : kRows) {
        if (r.abstract == 0) continue;
        SCOPED_TRACE(r.name);
        ASSERT_NE(ld32(r.slot), 0u);
        EXPECT_EQ(ld32(ld32(r.slot) + refl::kCVtable), 0u);
        EXPECT_EQ(ld8(ld32(r.slot) + refl::kCAbstract), 1u);
        EXPECT_EQ(ld32(ld32(r.slot) + refl::kCFlags), kDone);
    }
    for (const auto& t : g_icall_trace) EXPECT_NE(t.load(), 0u) << "a zero getter was called";
    plain(&obj_run_type_init, row("PointerMember").entry);
    EXPECT_EQ(ld32(cls("PointerMember") + refl::kCVtable), 0x00322458u);
}

TEST_F(CoreTypes, TheSharedRoutinesAnswerZeroAndReturnAtOnce) {
    g_cpu.eax = 0x5A5A5A5A;
    EXPECT_EQ(plain(mirel_lookup(0x00281C70)), 0u);
    const uint32_t esp = g_cpu.esp;
    g_cpu.eax = 0x5A5A5A5A;
    g_cpu.ecx = 0x0C0C0C0C;
    call(mirel_lookup(0x0009614F));
    EXPECT_EQ(g_cpu.esp, esp) << "only the return address is removed";
    EXPECT_EQ(g_cpu.eax, 0x5A5A5A5Au);
    EXPECT_EQ(g_cpu.ecx, 0x0C0C0C0Cu);
}

}  // namespace
