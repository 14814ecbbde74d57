// The class rows of the declaration blocks and the typed lists, read from
// their own files: each agrees with the class table, each declaration passes
// its eleven values in order, each virtual-table getter writes only its
// fields and runs its body once, each class-of getter answers its slot, each
// registration thunk runs its declaration; and the getter written out.
#include "game/fwreg/fwreg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "class_table.h"
#include "game/core/core_test_support.h"
#include "game/math/math.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/registration.h"

namespace {

using namespace mirel;
using fwreg_test::ClassRow;
using fwreg_test::kClassTable;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#define GLUE_LIST(...) V{__VA_ARGS__}
#include "game/refl/glue_rows_off.h"

uint32_t jump_target_of(const char* teardown) {
    const char* at = std::strchr(teardown, '<');
    return at == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(at + 1, nullptr, 0));
}

struct DeclRow {
    uint32_t entry;
    char form;
    uint32_t abstract, slot, parent_reg, parent_get, own, text, size, vtable_get, members, extra,
        inits;
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text,  \
                      size, vtable_get, members, extra, inits)                                     \
    {entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, \
     members, extra, inits},
const DeclRow kDecls[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)

struct VtableRow {
    uint32_t entry, size, vtable;
    V zeroed;
    uint32_t teardown;
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) \
    {entry, size, vtable, GLUE_LIST zeroed, jump_target_of(#teardown)},
const VtableRow kVtables[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)

struct CtorVtableRow {
    uint32_t entry, size, ctor, vtable;
    V zeroed;
    uint32_t teardown;
};
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown) \
    {entry, size, ctor, vtable, GLUE_LIST zeroed, teardown},
const CtorVtableRow kCtorVtables[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown)

struct SlotRow {
    uint32_t entry, slot;
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot},
const SlotRow kClassOfs[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)

struct InitRow {
    uint32_t entry, declaration;
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, declaration) {entry, declaration},
const InitRow kThunks[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, declaration)

struct NewRow {
    uint32_t entry, slot, declaration;
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, declaration) {entry, slot, declaration},
const NewRow kNews[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, declaration)

const ClassRow* class_of_slot(uint32_t slot) {
    for (const ClassRow& c : kClassTable) {
        if (c.slot == slot) return &c;
    }
    return nullptr;
}
template <class Rows, class Pred>
const auto* find_row(const Rows& rows, Pred pred) {
    const auto* it = std::find_if(std::begin(rows), std::end(rows), pred);
    return it == std::end(rows) ? nullptr : it;
}

// ------------------------------------------------------------------ table

TEST(FwregBlockRows, EveryDeclarationAgreesWithTheClassTable) {
    EXPECT_EQ(std::size(kDecls), 170u);
    std::set<uint32_t> slots, entries;
    for (const DeclRow& r : kDecls) {
        SCOPED_TRACE(hex(r.slot));
        EXPECT_TRUE(slots.insert(r.slot).second) << "one declaration per class";
        const ClassRow* c = class_of_slot(r.slot);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(r.form, 'F');
        EXPECT_EQ(r.entry, c->creator);
        EXPECT_EQ(V({r.abstract, r.parent_reg, r.parent_get, r.own, r.text, r.size, r.vtable_get,
                     r.members, r.extra, r.inits}),
                  V({c->abstract, c->parent_reg, c->parent_get, c->own, c->name, c->size,
                     c->vtable_get, c->members, c->init, c->init_array}));
    }
    // The other families' rows name their class's slot and declaration.
    auto all = [&](auto each) {
        for (const auto& r : kVtables) each(r.entry), entries.insert(r.entry);
        for (const auto& r : kCtorVtables) each(r.entry), entries.insert(r.entry);
        for (const auto& r : kClassOfs) each(r.entry), entries.insert(r.entry);
        for (const auto& r : kThunks) each(r.entry), entries.insert(r.entry);
        for (const auto& r : kNews) each(r.entry), entries.insert(r.entry);
    };
    size_t rows = 0;
    all([&](uint32_t) { ++rows; });
    EXPECT_EQ(entries.size(), rows) << "one row per entry";
    for (const VtableRow& r : kVtables) {
        const auto* c = find_row(kClassTable, [&](const ClassRow& x) { return x.vtable_get == r.entry; });
        ASSERT_NE(c, nullptr) << hex(r.entry);
        EXPECT_EQ(r.size, c->size) << hex(r.entry);
        EXPECT_TRUE(slots.count(c->slot)) << hex(r.entry);
    }
    for (const CtorVtableRow& r : kCtorVtables) {
        const auto* c = find_row(kClassTable, [&](const ClassRow& x) { return x.vtable_get == r.entry; });
        ASSERT_NE(c, nullptr) << hex(r.entry);
        EXPECT_EQ(r.size, c->size) << hex(r.entry);
    }
    for (const SlotRow& r : kClassOfs) EXPECT_TRUE(slots.count(r.slot)) << hex(r.entry);
    for (const InitRow& r : kThunks) {
        const auto* c = find_row(kClassTable, [&](const ClassRow& x) { return x.reg == r.entry; });
        ASSERT_NE(c, nullptr) << hex(r.entry);
        EXPECT_EQ(r.declaration, c->creator) << hex(r.entry);
    }
    for (const NewRow& r : kNews) {
        const ClassRow* c = class_of_slot(r.slot);
        ASSERT_NE(c, nullptr) << hex(r.entry);
        EXPECT_EQ(r.declaration, c->creator) << hex(r.entry);
        EXPECT_EQ(c->abstract, 0u);
    }
    // Every concrete class of the blocks reaches a virtual-table getter: a
    // row here, the one written out, or a function of another block.
    for (const DeclRow& r : kDecls) {
        if (r.abstract != 0) {
            EXPECT_EQ(r.vtable_get, 0u);
            continue;
        }
        const bool here = entries.count(r.vtable_get) != 0 || r.vtable_get == 0x001B0BC0;
        EXPECT_TRUE(here || r.vtable_get < 0x001AAA50) << hex(r.slot);
    }
}

// ------------------------------------------------------------------ world

constexpr uint32_t kFramework = 0x02604000;
constexpr uint32_t kFs = 0x02605000, kOuterRecord = 0x02605F00;
constexpr uint32_t kPattern = 0xA5A5A5A5u;

struct Call {
    uint32_t fn, ecx;
    V args;
};
std::vector<Call> g_calls;

// refl_class_register: records its eleven arguments, removes none.
void register_recorder() {
    V a;
    for (int i = 1; i <= 11; ++i) a.push_back(arg(i));
    g_calls.push_back({1, g_cpu.ecx, a});
    g_cpu.eax = 0x5A5A0000u + static_cast<uint32_t>(g_calls.size());
    ret();
}
// A destructor body: records this and the words the instance holds.
uint32_t g_body_size = 0;
void body_recorder() {
    V words;
    for (uint32_t i = 0; i < g_body_size / 4; ++i) words.push_back(ld32(g_cpu.ecx + 4 * i));
    g_calls.push_back({2, g_cpu.ecx, words});
    ret();
}
// A declaration: recorded, answers no list.
void declaration_recorder() {
    g_calls.push_back({3, g_cpu.ecx, {}});
    g_cpu.eax = 0;
    ret();
}
// The transform group's constructor as its class builds it: the ObjectBase
// part, +8 +12 +16 +28 cleared, its table, identity at +32, +100 +104 cleared.
void transform_group_ctor() {
    const uint32_t self = g_cpu.ecx;
    thiscall(&core_object_construct, self);
    for (uint32_t off : {8u, 12u, 16u, 28u}) st32(self + off, 0);
    st32(self, 0x0032DA30);
    thiscall(&math_mat4_set_identity, self + 32);
    st32(self + 100, 0);
    st32(self + 104, 0);
    g_cpu.eax = self;
    ret();
}
size_t count(uint32_t fn) {
    return static_cast<size_t>(
        std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) { return c.fn == fn; }));
}
bool is_identity(uint32_t m) {
    for (uint32_t i = 0; i < 16; ++i) {
        if (ldf(m + 4 * i) != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    }
    return true;
}

class FwBlocks : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        st32(core::kFrameworkContextPtr, kFramework);
        st32(kFramework + core::kFrameworkVtableOffset, 0);
        g_cpu.fs_base = kFs;
        st32(kFs, kOuterRecord);
        mirel_manual_clear();
        place(refl::kClassRegister, &register_recorder);
        place(0x000E3770, &transform_group_ctor);
    }
    static void clear_slots() {
        for (const ClassRow& c : kClassTable) st32(c.slot, 0);
    }
    // Fills the stack below ESP with the pattern; the getter's instance of
    // `size` bytes then lies just below the return address.
    uint32_t patterned(uint32_t size) {
        for (uint32_t a = g_cpu.esp - size - 256; a < g_cpu.esp; a += 4) st32(a, kPattern);
        return g_cpu.esp - 4 - size;
    }
    static V words(uint32_t at, uint32_t size) {
        V v;
        for (uint32_t i = 0; i < size / 4; ++i) v.push_back(ld32(at + 4 * i));
        return v;
    }
};

// ------------------------------------------------------------------ declarations

TEST_F(FwBlocks, DeclarationsPassTheirElevenValuesInOrderAndAnswerTheRegistration) {
    for (const DeclRow& r : kDecls) {
        SCOPED_TRACE(hex(r.entry));
        st8(fwreg::kOnceByte, 0);
        g_calls.clear();
        const uint32_t answer = plain(at(r.entry));
        ASSERT_EQ(count(1), 1u);
        EXPECT_EQ(answer, 0x5A5A0001u) << "the registration's answer unchanged";
        EXPECT_EQ(g_calls[0].args, (V{r.abstract, r.slot, r.parent_reg, r.parent_get, r.own, r.text,
                                      r.size, r.vtable_get, r.members, r.extra, r.inits}));
        EXPECT_EQ(ld8(fwreg::kOnceByte), 1u) << "the once byte set first";
        // Whatever the once byte held, the registration is asked again.
        EXPECT_EQ(plain(at(r.entry)), 0x5A5A0002u);
    }
}

TEST_F(FwBlocks, RegistrationThunksRunTheirDeclarationOnce) {
    EXPECT_EQ(std::size(kThunks), 18u);
    for (const InitRow& r : kThunks) {
        place(r.declaration, &declaration_recorder);
        g_calls.clear();
        plain(at(r.entry));
        EXPECT_EQ(count(3), 1u) << hex(r.entry);
    }
}

// ------------------------------------------------------------------ getters

TEST_F(FwBlocks, ClassOfGettersAnswerTheirSlotAsItStands) {
    EXPECT_EQ(std::size(kClassOfs), 80u);
    for (const SlotRow& r : kClassOfs) {
        clear_slots();
        EXPECT_EQ(plain(at(r.entry)), 0u) << hex(r.entry);
        st32(r.slot, 0x00C0FFEE);
        EXPECT_EQ(plain(at(r.entry)), 0x00C0FFEEu) << hex(r.entry);
    }
}

TEST_F(FwBlocks, VtableGettersWriteOnlyTheirFieldsAndRunTheirBodyOnce) {
    for (const VtableRow& r : kVtables) {
        SCOPED_TRACE(hex(r.entry));
        if (r.teardown != 0) place(r.teardown, &body_recorder);
        g_body_size = r.size;
        for (uint32_t offset : {0u, 8u}) {
            if (offset >= r.size) continue;
            st32(kFramework + core::kFrameworkVtableOffset, offset);
            const uint32_t instance = patterned(r.size);
            g_calls.clear();
            const uint32_t answer = plain(at(r.entry));
            V expect(r.size / 4, kPattern);
            expect[0] = r.vtable;
            expect[1] = 1;
            for (uint32_t z : r.zeroed) expect[z / 4] = 0;
            EXPECT_EQ(words(instance, r.size), expect) << "only the listed words";
            EXPECT_EQ(answer, expect[offset / 4]);
            ASSERT_EQ(count(2), r.teardown != 0 ? 1u : 0u);
            if (r.teardown != 0) {
                EXPECT_EQ(g_calls[0].ecx, instance);
                EXPECT_EQ(g_calls[0].args, expect) << "the body sees the built instance";
            }
            EXPECT_EQ(ld32(kFs), kOuterRecord);
        }
    }
}

TEST_F(FwBlocks, TheAbstractParentsChildrenClearOnlyTheThreeInheritedObjects) {
    const auto* r = find_row(kVtables, [](const VtableRow& x) { return x.entry == 0x001AFB80; });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, 588u);
    EXPECT_EQ(r->zeroed, (V{48, 52, 56}));
    EXPECT_EQ(r->vtable, 0x00363798u);
    EXPECT_EQ(r->teardown, 0x001A2B90u) << "fwreg_dtor_ref48_52_56";
    for (uint32_t e : {0x001AB870u, 0x001ABA20u}) {  // 600 and 612 bytes
        const auto* s = find_row(kVtables, [&](const VtableRow& x) { return x.entry == e; });
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->zeroed, (V{48, 52, 56}));
    }
}

TEST_F(FwBlocks, StageLoadersGetterAnswersItsTableBeforeTheClassExists) {
    clear_slots();
    place(0x001A1D20, &body_recorder);
    g_body_size = 104;
    EXPECT_EQ(plain(at(0x001A1D10)), 0u) << "class-of: not registered";
    EXPECT_EQ(plain(at(0x001AB0D0)), 0x0035F678u);
    EXPECT_EQ(count(2), 1u);
}

TEST_F(FwBlocks, ConstructorBuiltGettersKeepTheParentsMatrixAndStoreTheirTable) {
    EXPECT_EQ(std::size(kCtorVtables), 7u);
    for (const CtorVtableRow& r : kCtorVtables) {
        SCOPED_TRACE(hex(r.entry));
        place(r.teardown, &body_recorder);
        g_body_size = r.size;
        const uint32_t instance = patterned(r.size);
        g_calls.clear();
        EXPECT_EQ(plain(at(r.entry)), r.vtable);
        EXPECT_EQ(ld32(instance), r.vtable);
        EXPECT_EQ(ld32(instance + 4), 1u);
        for (uint32_t z : r.zeroed) EXPECT_EQ(ld32(instance + z), 0u);
        ASSERT_EQ(count(2), 1u);
        EXPECT_EQ(g_calls[0].ecx, instance);
        if (r.ctor == 0x000E3770) {
            EXPECT_TRUE(is_identity(instance + 32));
            for (uint32_t z : {8u, 12u, 16u, 28u, 100u, 104u}) EXPECT_EQ(ld32(instance + z), 0u);
            if (r.size > 112) {
                EXPECT_EQ(ld32(instance + 108), kPattern) << "not the class's to set";
            }
        } else {
            EXPECT_EQ(r.ctor, 0x001A4AA0u);
            EXPECT_TRUE(is_identity(instance + 20));
            EXPECT_EQ(ld32(instance + 8), 0u);
            EXPECT_EQ(ld32(instance + 16), 0u);
            EXPECT_EQ(ld32(instance + 12), kPattern);
            for (uint32_t off = 84; off < r.size; off += 4) EXPECT_EQ(ld32(instance + off), kPattern);
            EXPECT_EQ(ld32(kFs), kOuterRecord);
        }
    }
    const auto* timed = find_row(kCtorVtables, [](const CtorVtableRow& x) { return x.entry == 0x001B1620; });
    ASSERT_NE(timed, nullptr);
    EXPECT_EQ(timed->vtable, 0x00365518u);
    EXPECT_EQ(timed->zeroed, (V{136}));
    const auto* sub = find_row(kCtorVtables, [](const CtorVtableRow& x) { return x.entry == 0x001B0200; });
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->vtable, 0x00363C58u);
}

TEST_F(FwBlocks, TheGetterWithItsParentInlineBuildsBothTablesMatrixAndObjects) {
    place(0x001A8C00, &body_recorder);
    g_body_size = 120;
    const uint32_t instance = patterned(120);
    EXPECT_EQ(plain(&fwreg_vtable_3bc68c), 0x00364998u);
    V expect(30, kPattern);
    expect[0] = 0x00364998;
    expect[1] = 1;
    expect[19] = expect[20] = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        const float f = i % 5 == 0 ? 1.0f : 0.0f;
        uint32_t w;
        std::memcpy(&w, &f, 4);
        expect[3 + i] = w;
    }
    EXPECT_EQ(words(instance, 120), expect);
    ASSERT_EQ(count(2), 1u);
    EXPECT_EQ(g_calls[0].args, expect);
    st32(kFramework + core::kFrameworkVtableOffset, 12);
    EXPECT_EQ(plain(&fwreg_vtable_3bc68c), 0x3F800000u) << "the word at the framework's offset";
}

}  // namespace
