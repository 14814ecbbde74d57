// The class rows of the object lists, the child-list objects, the named
// lists and the components: declarations hand their eleven values to the
// class registration in order; through the registration itself a subclass
// publishes its abstract parents first, abstract classes keep no table of
// their own and refuse instances; new-instance thunks register once; the
// getters built by constructor bodies answer the table those bodies store.
#include "game/fwreg/fwreg.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "class_table.h"
#include "game/heap/front.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/registration.h"
#include "game/refl/reflection_world.h"

namespace {

using namespace mirel;
using V = std::vector<uint32_t>;

constexpr uint32_t kT = 0x02700000;
constexpr uint32_t kZero = kT + 0x40;  // answers 0: the outside classes' tables and getters
constexpr uint32_t kStandinTableGetter = kT + 0x50, kStandinTable = 0x02760000;

void zero() {
    g_cpu.eax = 0;
    ret();
}
template <uint32_t Slot>
void slot_getter() {
    g_cpu.eax = ld32(Slot);
    ret();
}
void standin_table() {
    g_cpu.eax = kStandinTable;
    ret();
}
void name_index_find() {
    g_cpu.eax = 0xFFFFFFFF;
    ret(4);
}

}  // namespace

// Stand-in declarations of the outside parents, in the rows' shape: ObjectBase,
// NamedObject, ObjectArray, the named class of slot 0x3B7010, ComponentBase,
// the abstract class of slot 0x3BA988 and the declarations of other class
// Parts that this block's thunks and classes name. Their tables are 0.
GLUE_REGISTER(t87_object_base, 0x00096630, A, 0, 0x003B724C, 0x02700040, 0x02700040, 0x02700040,
              0x02711000, 8, 0x02700040, 0, 0, 0)
GLUE_REGISTER(t87_named_object, 0x00096670, A, 0, 0x003B6F64, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711010, 12, 0x02700040, 0, 0, 0)
GLUE_REGISTER(t87_object_array, 0x00094010, A, 0, 0x003B6F50, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711020, 20, 0x02700040, 0, 0, 0)
GLUE_REGISTER(t87_named20, 0x000A7650, A, 0, 0x003B7010, 0x00096670, 0x0001A2C0, 0x02700040,
              0x02711030, 20, 0x02700040, 0, 0, 0)
GLUE_REGISTER(t87_component_base, 0x00187AB0, A, 1, 0x003BA9A0, 0x00096670, 0x0001A2C0, 0x02700040,
              0x02711040, 16, 0, 0, 0, 0)
GLUE_REGISTER(t87_abstract8, 0x00186CC0, A, 1, 0x003BA988, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711050, 8, 0, 0, 0, 0)
GLUE_REGISTER(t87_abstract588, 0x001ABAD0, A, 1, 0x003BC33C, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711060, 588, 0, 0, 0, 0)
GLUE_REGISTER(t87_class_3bc400, 0x001B21F0, A, 0, 0x003BC400, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711070, 84, 0x02700050, 0, 0, 0)
GLUE_REGISTER(t87_class_3bc658, 0x001B2450, A, 0, 0x003BC658, 0x00096630, 0x0005A0E0, 0x02700040,
              0x02711080, 20, 0x02700050, 0, 0, 0)

namespace {

#include "game/refl/glue_rows_off.h"

struct DeclRow {
    uint32_t entry, abstract, slot, parent_reg, parent_get, own, text, size, vtable_get, members,
        extra, inits;
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {entry, abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, members, extra, inits},
const DeclRow kDecls[] = {
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)

struct SlotRow {
    uint32_t entry, slot;
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot},
const SlotRow kClassOf[] = {
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)

struct NewRow {
    uint32_t entry, slot, decl;
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, decl) {entry, slot, decl},
const NewRow kNews[] = {
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, decl)

struct CtorVtableRow {
    uint32_t entry, size, ctor, body;
};
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown) {entry, size, ctor, teardown},
const CtorVtableRow kCtorVtables[] = {
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown)

const DeclRow& decl_of(uint32_t slot) {
    for (const DeclRow& d : kDecls) {
        if (d.slot == slot) return d;
    }
    ADD_FAILURE() << "no declaration of " << hex(slot);
    return kDecls[0];
}

// ------------------------------------------------------------------ recorded

// refl_class_register: records its eleven stack values (cdecl).
std::vector<V> g_registered;
void register_recorder() {
    V v;
    for (int i = 1; i <= 11; ++i) v.push_back(arg(i));
    g_registered.push_back(v);
    g_cpu.eax = 0x11570000 + static_cast<uint32_t>(g_registered.size());
    ret();
}

class Recorded : public refl_test::ReflectionWorld {
protected:
    void SetUp() override {
        ReflectionWorld::SetUp();
        g_registered.clear();
        place(refl::kClassRegister, &register_recorder);
    }
};

TEST_F(Recorded, EveryDeclarationPassesItsElevenValuesInOrder) {
    EXPECT_EQ(std::size(kDecls), 31u + 38u + 27u + 28u);
    for (const DeclRow& d : kDecls) {
        SCOPED_TRACE(hex(d.entry));
        g_registered.clear();
        st8(fwreg::kOnceByte, 0);
        const uint32_t answer = plain(at(d.entry));
        ASSERT_EQ(g_registered.size(), 1u);
        EXPECT_EQ(answer, 0x11570001u) << "the registration's answer passed on";
        EXPECT_EQ(g_registered[0], (V{d.abstract, d.slot, d.parent_reg, d.parent_get, d.own, d.text, d.size,
                                     d.vtable_get, d.members, d.extra, d.inits}));
        EXPECT_EQ(ld8(fwreg::kOnceByte), 1u) << "the once byte is set first";
        EXPECT_EQ(d.abstract != 0, d.vtable_get == 0) << "only abstract classes name no table getter";
    }
    // The three abstract ones.
    for (uint32_t slot : {0x003BC6C8u, 0x003BC6C0u, 0x003BC490u}) EXPECT_EQ(decl_of(slot).abstract, 1u);
}

TEST_F(Recorded, ClassOfGettersAnswerTheirSlotAsItStands) {
    for (const SlotRow& r : kClassOf) st32(r.slot, 0);
    for (const SlotRow& r : kClassOf) EXPECT_EQ(plain(at(r.entry)), 0u) << "before registration " << hex(r.entry);
    for (const SlotRow& r : kClassOf) st32(r.slot, r.slot ^ 0x5A000000);
    for (const SlotRow& r : kClassOf) EXPECT_EQ(plain(at(r.entry)), r.slot ^ 0x5A000000) << hex(r.entry);
}

// ------------------------------------------------------------------ registered

// Quiet stand-ins for the functions of other areas the rows name that are
// not built yet: each records its address when it runs.
V g_stub_addresses, g_stub_hits;
template <size_t N>
void stub() {
    g_stub_hits.push_back(g_stub_addresses[N]);
    ret();
}
template <size_t... N>
constexpr std::array<mirel_fn, sizeof...(N)> stubs(std::index_sequence<N...>) {
    return {&stub<N>...};
}
constexpr auto kQuietStubs = stubs(std::make_index_sequence<160>());

size_t hits(uint32_t address) {
    return static_cast<size_t>(std::count(g_stub_hits.begin(), g_stub_hits.end(), address));
}

class Registered : public refl_test::ReflectionWorld {
protected:
    void SetUp() override {
        ReflectionWorld::SetUp();
        g_stub_addresses.clear();
        g_stub_hits.clear();
        place(0x00096630, &t87_object_base);
        place(0x00096670, &t87_named_object);
        place(0x00094010, &t87_object_array);
        place(0x000A7650, &t87_named20);
        place(0x00187AB0, &t87_component_base);
        place(0x00186CC0, &t87_abstract8);
        place(0x001ABAD0, &t87_abstract588);
        place(0x001B21F0, &t87_class_3bc400);
        place(0x001B2450, &t87_class_3bc658);
        place(0x0001A2C0, &slot_getter<0x003B6F64>);
        place(0x00187460, &slot_getter<0x003BA9A0>);
        place(0x00187320, &slot_getter<0x003BA988>);
        place(kZero, &zero);
        place(0x00074540, &name_index_find);
        uint32_t text = 0x02711000;
        for (const char* n : {"ObjectBase", "NamedObject", "ObjectArray", "Named20", "ComponentBase",
                              "Abstract8", "Abstract588", "Class3BC400", "Class3BC658"}) {
            cstr(text, n);
            text += 0x10;
        }
        // Every class of the rows named, each name its own.
        for (const DeclRow& d : kDecls) cstr(d.text, "C" + hex(d.slot));
        // The member registrars, the destructor bodies the table getters run
        // and the other code of other areas: quiet stand-ins where not built
        // (built ones run for real).
        V wanted;
        for (const DeclRow& d : kDecls) wanted.push_back(d.members);
        for (const fwreg_test::ClassRow& c : fwreg_test::kClassTable) wanted.push_back(c.members);
        for (const CtorVtableRow& r : kCtorVtables) wanted.push_back(r.body);
        for (uint32_t body : {0x001A08C0u, 0x001A1860u, 0x001A3C60u, 0x001A4DF0u, 0x001A5A70u, 0x001A5C30u,
                              0x001A5D80u, 0x001A6240u, 0x001A66B0u, 0x001A70C0u, 0x001A7AB0u, 0x001A7CC0u,
                              0x001A89E0u, 0x001A95D0u}) {
            wanted.push_back(body);
        }
        for (uint32_t a : wanted) {
            // The registrars of the three abstract classes are counted even when built.
            const bool counted = a == 0x001A9140 || a == 0x001A90B0 || a == 0x001A57E0;
            if (a == 0 || (!counted && mirel_lookup_search(a) != nullptr)) continue;
            if (std::find(g_stub_addresses.begin(), g_stub_addresses.end(), a) != g_stub_addresses.end()) continue;
            ASSERT_LT(g_stub_addresses.size(), kQuietStubs.size());
            place(a, kQuietStubs[g_stub_addresses.size()]);
            g_stub_addresses.push_back(a);
        }
        st8(fwreg::kOnceByte, 0);
    }
    static V published() { return list_entries(kClassTable); }
    static size_t position(uint32_t descriptor) {
        const V p = published();
        return static_cast<size_t>(std::find(p.begin(), p.end(), descriptor) - p.begin());
    }
};

TEST_F(Registered, ANamedListsSubclassPublishesItsAbstractParentsFirst) {
    const fwreg_test::ClassRow* row = nullptr;
    for (const auto& c : fwreg_test::kClassTable) {
        if (c.slot == 0x003BC218) row = &c;
    }
    ASSERT_NE(row, nullptr);
    plain(at(row->reg));
    const uint32_t sub = ld32(0x003BC218), base = ld32(0x003BC6C8), named20 = ld32(0x003B7010);
    ASSERT_NE(sub, 0u);
    ASSERT_NE(base, 0u) << "registering the subclass registered its parent";
    ASSERT_NE(named20, 0u);
    EXPECT_LT(position(named20), position(base));
    EXPECT_LT(position(base), position(sub));
    EXPECT_LT(position(sub), published().size());
    EXPECT_EQ(ld32(sub + refl::kCParent), base);
    EXPECT_EQ(ld32(base + refl::kCParent), named20);
    EXPECT_EQ(ld8(base + refl::kCAbstract), 1u);
    EXPECT_EQ(ld32(base + refl::kCVtable), 0u) << "no table of its own";
    EXPECT_EQ(ld32(sub + refl::kCVtable), 0x00364EE0u);
    EXPECT_EQ(ld32(sub + refl::kCSize), 28u);
    EXPECT_EQ(hits(0x001A9140), 1u) << "the base's member registrar ran once";
    EXPECT_EQ(method(&obj_create_instance, base, 0u), 0u) << "an abstract class has no instances";
    // Once: a second registration publishes nothing.
    const size_t n = published().size();
    plain(at(row->reg));
    plain(at(0x001B4E80));
    EXPECT_EQ(published().size(), n);
}

TEST_F(Registered, TheAbstractComponentsKeepNoTableAndTheirRegistrarsRun) {
    plain(at(0x0019CA50));  // slot 0x3BC490's registration thunk
    const uint32_t link = ld32(0x003BC6C0), abstract44 = ld32(0x003BC490);
    ASSERT_NE(link, 0u);
    ASSERT_NE(abstract44, 0u);
    EXPECT_LT(position(ld32(0x003BA9A0)), position(link));
    EXPECT_LT(position(link), position(abstract44));
    for (uint32_t d : {link, abstract44}) {
        EXPECT_EQ(ld8(d + refl::kCAbstract), 1u);
        EXPECT_EQ(ld32(d + refl::kCVtable), 0u);
        EXPECT_EQ(method(&obj_create_instance, d, 0u), 0u);
    }
    EXPECT_EQ(ld32(abstract44 + refl::kCSize), 44u);
    EXPECT_EQ(hits(0x001A90B0), 1u);
    EXPECT_EQ(hits(0x001A57E0), 1u) << "the abstract class's member registrar still runs";
}

TEST_F(Registered, NewInstanceThunksRegisterOnceAndMakeAnInstancePerCall) {
    // The classes' tables: recording slots, GetClass answering 0.
    place(kStandinTableGetter, &standin_table);
    for (uint32_t vt : {0x00367328u, 0x00360130u, 0x00360500u, 0x00361450u, 0x003614C8u, 0x00361D30u,
                        0x00361910u, 0x00361370u, 0x00363408u, kStandinTable}) {
        object_table(vt, 0);
    }
    // The default heap is the one registered under the default heap's id.
    const uint32_t default_heap = ccall(&heap_default_subheap);
    ASSERT_NE(default_heap, main_heap);
    auto in_region = [](uint32_t block, uint32_t heap) {
        return block >= ld32(heap + 20) && block < ld32(heap + 24);
    };
    EXPECT_EQ(std::size(kNews), 11u);
    for (const NewRow& r : kNews) {
        SCOPED_TRACE(hex(r.entry));
        const uint32_t a = plain(at(r.entry), 0u);
        const uint32_t b = plain(at(r.entry), main_heap);
        const uint32_t d = ld32(r.slot);
        ASSERT_NE(d, 0u);
        ASSERT_NE(a, 0u) << "heap 0: the default heap";
        ASSERT_NE(b, 0u);
        EXPECT_NE(a, b);
        for (uint32_t o : {a, b}) {
            EXPECT_EQ(ld32(o + 4), 1u) << "count 1";
            EXPECT_EQ(ld32(o), ld32(d + refl::kCVtable));
        }
        EXPECT_TRUE(in_region(a, default_heap)) << "heap 0: the default heap";
        EXPECT_TRUE(in_region(b, main_heap)) << "the heap given";
        const V p = published();
        EXPECT_EQ(std::count(p.begin(), p.end(), d), 1) << "registered once";
        EXPECT_NE(ld32(d + refl::kCFlags) & refl::kLayoutDone, 0u);
    }
    EXPECT_EQ(ld32(ld32(0x003BC3F0) + refl::kCVtable), 0x00360500u) << "FrameworkObject236's table";
}

// ------------------------------------------------------------------ table getters

// The body of ComponentSet: records that all 39 references are 0.
uint32_t g_set_body_runs = 0, g_set_nonzero = 0;
void set_body() {
    ++g_set_body_runs;
    for (uint32_t off = 8; off <= 160; off += 4) g_set_nonzero += ld32(g_cpu.ecx + off) != 0;
    ret();
}

TEST_F(Registered, GettersThroughConstructorBodiesAnswerTheStoredTable) {
    place(0x001A08C0, &set_body);
    ASSERT_EQ(std::size(kCtorVtables), 4u);
    constexpr uint32_t kPattern = 0xA5A5A5A5u;
    struct Expect {
        uint32_t entry, vtable;
        V identities;  // offsets of identity matrices
    };
    const Expect expects[] = {{0x001AAA50, 0x0035EE90, {}},
                              {0x001AC2A0, 0x00360500, {}},
                              {0x001B0690, 0x003642E8, {48}},
                              {0x001B0C50, 0x00364A58, {84, 148}}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(hex(e.entry));
        const CtorVtableRow* r = nullptr;
        for (const CtorVtableRow& x : kCtorVtables) {
            if (x.entry == e.entry) r = &x;
        }
        ASSERT_NE(r, nullptr);
        const uint32_t esp0 = g_cpu.esp, instance = esp0 - 4 - r->size;
        for (uint32_t a = esp0 - r->size - 64; a < esp0; a += 4) st32(a, kPattern);
        const uint32_t fs0 = ld32(g_cpu.fs_base);
        EXPECT_EQ(plain(at(e.entry)), e.vtable);
        EXPECT_EQ(ld32(instance), e.vtable);
        EXPECT_EQ(ld32(instance + 4), 1u) << "the count as the constructor left it";
        for (uint32_t m : e.identities) {
            for (uint32_t i = 0; i < 16; ++i) {
                EXPECT_EQ(ldf(instance + m + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << "kept by the body";
            }
        }
        EXPECT_EQ(ld32(g_cpu.fs_base), fs0);
        if (e.entry == 0x001AC2A0) {
            // FrameworkObject236: the words its constructor leaves are the stack's.
            for (uint32_t off : {16u, 28u, 32u, 60u, 64u, 68u, 84u, 100u, 120u, 168u, 188u, 196u, 216u, 224u}) {
                EXPECT_EQ(ld32(instance + off), kPattern) << off;
            }
            for (uint32_t off : {8u, 20u, 228u, 232u}) EXPECT_EQ(ld32(instance + off), 0u) << off;
        }
    }
    EXPECT_EQ(g_set_body_runs, 1u);
    EXPECT_EQ(g_set_nonzero, 0u) << "ComponentSet's body sees 39 empty references";
}

}  // namespace
