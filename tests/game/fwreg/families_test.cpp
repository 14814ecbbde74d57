// The framework class set's family rows, read from their own files and run
// as a guest caller runs them: pointer, descriptor and ensure getters,
// thunks, registration thunks, new-instance functions, creators,
// enumerations, virtual-table getters and destructor bodies; the rows agree
// with the class table and every code address they name resolves or is
// listed as not built yet. Beside them the functions written by hand.
#include "game/fwreg/fwreg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "class_table.h"
#include "game/core/core_test_support.h"
#include "game/refl/glue_rows_support.h"

// Two virtual-table getters through constructor bodies: the class's own
// (the 164-byte class's) and a parent's (the 84-byte matrix class's)
// followed by a table of its own and a cleared word; both run the body at
// 0x02700200.
GLUE_VTABLE_CTOR(test_vtable_own_ctor, 0x02700400, 164, 0x001A0800, 0, (), 0x02700200)
GLUE_VTABLE_CTOR(test_vtable_parent_ctor, 0x02700410, 120, 0x001A4AA0, 0x00363C58, (84), 0x02700200)

namespace {

using namespace mirel;
using fwreg_test::ClassRow;
using fwreg_test::kClassTable;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#define GLUE_LIST(...) V{__VA_ARGS__}
#include "game/refl/glue_rows_off.h"
#undef GLUE_ENUM
#define GLUE_ENUM(name, entry, global, text, names, values, count)

struct SlotRow {
    uint32_t entry, slot;
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot},
const SlotRow kPtrs[] = {
#include "game/fwreg/accessors.mirel"
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)

#undef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot) {entry, slot},
const SlotRow kDescs[] = {
#include "game/fwreg/accessors.mirel"
};
#undef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot)

struct EnsureRow {
    uint32_t entry, slot, creator;
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, creator) {entry, slot, creator},
const EnsureRow kEnsures[] = {
#include "game/fwreg/accessors.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, creator)

struct JumpRow {
    uint32_t entry, target;
};
#undef GLUE_JUMP
#define GLUE_JUMP(name, entry, target) {entry, target},
const JumpRow kJumps[] = {
#include "game/fwreg/accessors.mirel"
#include "game/fwreg/registration.mirel"
};
#undef GLUE_JUMP
#define GLUE_JUMP(name, entry, target)

struct InitRow {
    uint32_t entry, creator;
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, creator) {entry, creator},
const InitRow kThunks[] = {
#include "game/fwreg/registration.mirel"
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, creator)

struct NewRow {
    uint32_t entry, slot, creator;
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, creator) {entry, slot, creator},
const NewRow kNews[] = {
#include "game/fwreg/registration.mirel"
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, creator)

struct CreateRow {
    uint32_t entry;
    char form;
    uint32_t abstract, slot, parent_reg, parent_get, own, text, size, vtable_get, members, init,
        inits;
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text,  \
                      size, vtable_get, members, extra, inits)                                     \
    {entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, \
     members, extra, inits},
const CreateRow kCreators[] = {
#include "game/fwreg/registration.mirel"
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)

struct EnumRow {
    uint32_t entry, global, text, names, values, count;
};
#undef GLUE_ENUM
#define GLUE_ENUM(name, entry, global, text, names, values, count) \
    {entry, global, text, names, values, count},
const EnumRow kEnums[] = {
#include "game/fwreg/enums.mirel"
};
#undef GLUE_ENUM
#define GLUE_ENUM(name, entry, global, text, names, values, count)

struct VtableRow {
    uint32_t entry, size, vtable;
    V zeroed;
    mirel_fn teardown;
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) \
    {entry, size, vtable, GLUE_LIST zeroed, teardown},
const VtableRow kVtables[] = {
#include "game/fwreg/vtables.mirel"
#include "game/fwreg/list_component_classes.mirel"
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)

struct DtorRow {
    uint32_t entry, handler;
    V fields;
    uint32_t then;
};
#undef GLUE_DTOR
#define GLUE_DTOR(name, entry, handler, fields, then) {entry, handler, GLUE_LIST fields, then},
const DtorRow kDtors[] = {
#include "game/fwreg/dtor_bodies.mirel"
};
#undef GLUE_DTOR
#define GLUE_DTOR(name, entry, handler, fields, then)

// The code addresses that the class rows of the declaration blocks name; a
// destructor body given as a jump is named by its target.
uint32_t jump_target_of(const char* teardown) {
    const char* at = std::strchr(teardown, '<');
    return at == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(at + 1, nullptr, 0));
}
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    V{entry, parent_reg, parent_get, own_get, vtable_get, members, extra},
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) V{entry, jump_target_of(#teardown)},
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown) V{entry, ctor, teardown},
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) V{entry},
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, creator) V{entry, creator},
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, creator) V{entry, creator},
const V kBlockRowAddresses[] = {
#include "game/fwreg/classes_first_block.mirel"
#include "game/fwreg/classes_second_block.mirel"
#include "game/fwreg/classes_typed_lists.mirel"
#include "game/fwreg/classes_last_block.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)
#undef GLUE_VTABLE_CTOR
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown)
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, creator)
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, creator)

constexpr uint32_t kSubsystem23 = 0x001AAA50;

// Code addresses the rows name whose functions other areas have not written
// yet, by the subsystem that owns them. This list may only shrink.
const V kNotBuilt = {
    // Outside parents' registrations and getters, the enumeration builder and
    // the base bodies of other classes.
    0x00017F30, 0x000180B0, 0x00018C90, 0x00018CC0, 0x0001A2C0, 0x000290F0, 0x0004F830, 0x000B7B70,
    0x000C2460, 0x000C3CC0, 0x000E37E0, 0x000F0780, 0x000F4D10, 0x000F53B0, 0x000F7450, 0x000F75C0,
    0x0017B5D0, 0x0017F430, 0x00180690, 0x00186CC0, 0x00187320, 0x00187460, 0x00187AB0, 0x00188670,
    0x0018A560,
    // The base operation of the table methods, the transform group's
    // constructor and the bodies of scene and module classes.
    0x00028FD0, 0x000E3770, 0x000E5AC0, 0x0017F5D0,
};

bool built(uint32_t address) {
    return std::find(kNotBuilt.begin(), kNotBuilt.end(), address) == kNotBuilt.end();
}

template <class Rows, class Pred>
const auto* find_row(const Rows& rows, Pred pred) {
    const auto* it = std::find_if(std::begin(rows), std::end(rows), pred);
    return it == std::end(rows) ? nullptr : it;
}

// ------------------------------------------------------------------ table

TEST(FwregRows, CountsOfEachFamily) {
    EXPECT_EQ(std::size(kClassTable), 303u);
    EXPECT_EQ(std::size(kPtrs), 137u + 59u);
    EXPECT_EQ(std::size(kDescs), 129u);
    EXPECT_EQ(std::size(kEnsures), 323u);
    EXPECT_EQ(std::size(kJumps), 293u + 3u);  // and the three entries that run a later member
    EXPECT_EQ(std::size(kThunks), 247u + 9u + 29u);
    EXPECT_EQ(std::size(kNews), 74u + 5u + 11u);
    EXPECT_EQ(std::size(kCreators), 9u + 124u);
    EXPECT_EQ(std::size(kEnums), 30u);
    EXPECT_EQ(std::size(kVtables), 21u + 115u);
    EXPECT_EQ(std::size(kDtors), 17u + 28u + 1u + 42u);  // the 236-byte base, member lists II
}

TEST(FwregRows, EveryClassRowHasItsFamilyRows) {
    std::set<uint32_t> slots;
    for (const ClassRow& c : kClassTable) {
        SCOPED_TRACE(hex(c.slot));
        EXPECT_TRUE(slots.insert(c.slot).second) << "one row per slot";
        if (c.ptr != 0) {
            const auto* r = find_row(kPtrs, [&](const SlotRow& x) { return x.entry == c.ptr; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->slot, c.slot);
        }
        if (c.desc != 0) {
            const auto* r = find_row(kDescs, [&](const SlotRow& x) { return x.entry == c.desc; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->slot, c.slot);
        }
        for (uint32_t e : {c.ensure, c.ensure2}) {
            if (e == 0) continue;
            const auto* r = find_row(kEnsures, [&](const EnsureRow& x) { return x.entry == e; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->slot, c.slot);
            EXPECT_EQ(r->creator, c.creator);
        }
        if (c.ensure2 != 0) {
            EXPECT_EQ(c.own, c.ensure2) << "the second ensure getter is the own getter";
        } else {
            const auto* r = find_row(kJumps, [&](const JumpRow& x) { return x.entry == c.own; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->target, c.ensure);
        }
        if (c.reg < kSubsystem23 || find_row(kThunks, [&](const InitRow& x) { return x.entry == c.reg; })) {
            const auto* r = find_row(kThunks, [&](const InitRow& x) { return x.entry == c.reg; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->creator, c.creator);
        }
        if (c.new_fn != 0) {
            const auto* r = find_row(kNews, [&](const NewRow& x) { return x.entry == c.new_fn; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->slot, c.slot);
            EXPECT_EQ(r->creator, c.creator);
            EXPECT_EQ(c.abstract, 0u);
        }
        EXPECT_EQ(c.abstract != 0, c.vtable_get == 0);
        const bool vtable_row =
            find_row(kVtables, [&](const VtableRow& x) { return x.entry == c.vtable_get; }) != nullptr;
        if (c.vtable_get != 0 && (c.vtable_get < kSubsystem23 || vtable_row) && c.vtable_get != 0x001A4C20) {
            const auto* r = find_row(kVtables, [&](const VtableRow& x) { return x.entry == c.vtable_get; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->size, c.size);
        }
        const bool creator_row =
            find_row(kCreators, [&](const CreateRow& x) { return x.entry == c.creator; }) != nullptr;
        if (c.creator < kSubsystem23 || creator_row) {
            const auto* r = find_row(kCreators, [&](const CreateRow& x) { return x.entry == c.creator; });
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->form, 'F');
            EXPECT_EQ(V({r->abstract, r->slot, r->parent_reg, r->parent_get, r->own, r->text, r->size,
                         r->vtable_get, r->members, r->init, r->inits}),
                      V({c.abstract, c.slot, c.parent_reg, c.parent_get, c.own, c.name, c.size,
                         c.vtable_get, c.members, c.init, c.init_array}));
        }
        // A parent in the set is registered by its creator and read by its
        // pointer getter.
        for (const ClassRow& p : kClassTable) {
            if (p.slot != c.parent) continue;
            EXPECT_EQ(c.parent_reg, p.creator);
            EXPECT_EQ(c.parent_get, p.ptr);
        }
    }
    // Thunks that are init callbacks jump to the initialisers of subsystem 24.
    for (const ClassRow& c : kClassTable) {
        if (c.init == 0) continue;
        const auto* r = find_row(kJumps, [&](const JumpRow& x) { return x.entry == c.init; });
        ASSERT_NE(r, nullptr) << hex(c.slot);
        EXPECT_GE(r->target, 0x001B8000u);
    }
}

TEST(FwregRows, EveryCodeAddressResolvesOrIsListedAsNotBuilt) {
    std::set<uint32_t> addresses;
    auto add = [&](std::initializer_list<uint32_t> as) {
        for (uint32_t a : as) {
            if (a != 0) addresses.insert(a);
        }
    };
    for (const SlotRow& r : kPtrs) add({r.entry});
    for (const SlotRow& r : kDescs) add({r.entry});
    for (const EnsureRow& r : kEnsures) add({r.entry, r.creator});
    for (const JumpRow& r : kJumps) add({r.entry, r.target});
    for (const InitRow& r : kThunks) add({r.entry, r.creator});
    for (const NewRow& r : kNews) add({r.entry, r.creator});
    for (const CreateRow& r : kCreators) {
        add({r.entry, r.parent_reg, r.parent_get, r.own, r.vtable_get, r.members, r.init,
             refl::kFrameworkOnceTestAndSet});
    }
    for (const EnumRow& r : kEnums) add({r.entry, fwreg::kEnumCreate});
    for (const VtableRow& r : kVtables) add({r.entry});
    add({0x001A5700});  // the body the destroying getter runs
    for (const DtorRow& r : kDtors) add({r.entry, r.then});
    for (const ClassRow& c : kClassTable) {
        add({c.creator, c.reg, c.vtable_get, c.members, c.parent_reg, c.parent_get});
    }
    for (const V& r : kBlockRowAddresses) {
        for (uint32_t a : r) {
            if (a != 0) addresses.insert(a);
        }
    }
    add({0x001B0BC0, 0x001A8C00, 0x00028FD0, 0x001AFFF0});  // the getter and methods written out
    std::string missing;
    for (uint32_t a : addresses) {
        const bool resolves = mirel_lookup(a) != nullptr;
        if (resolves != built(a)) missing += hex(a) + " ";
    }
    EXPECT_EQ(missing, "") << "resolving against the list (a built one must leave it)";
    for (uint32_t a : kNotBuilt) EXPECT_TRUE(addresses.count(a)) << "not named by a row: " << hex(a);
}

// ------------------------------------------------------------------ world

// A guest world with a heap context whose heaps are recorded stand-ins, a
// framework record, a thread record at FS and stand-in creators that keep the
// contract of the class registration.
constexpr uint32_t kT = 0x02700000;            // test functions
constexpr uint32_t kCtx = 0x02600000, kCtxVt = 0x02600100;
constexpr uint32_t kHeapA = 0x02601000, kHeapB = 0x02602000, kHeapVt = 0x02603000;
constexpr uint32_t kFramework = 0x02604000;
constexpr uint32_t kFs = 0x02605000, kOuterRecord = 0x02605F00;
constexpr uint32_t kDescriptors = 0x02610000;  // descriptor n at +0x100 n
constexpr uint32_t kLists = 0x02640000;        // init lists made by the stand-in creators
constexpr uint32_t kHeapName = 0x02606000;
constexpr uint32_t kRegistrationHeapId = 7;

struct Call {
    uint32_t fn, ecx, a1, a2, a3, a4;
};
std::vector<Call> g_calls;
uint32_t g_next_descriptor = 0, g_next_list = 0;

uint32_t new_descriptor() {
    const uint32_t d = kDescriptors + 0x100 * g_next_descriptor++;
    gmemset(d, 0, 0x100);
    return d;
}

// The context's heap for an id: heap A for the registration id, else B.
void ctx_heap_for_id() {
    g_calls.push_back({1, g_cpu.ecx, arg(1), 0, 0, 0});
    g_cpu.eax = arg(1) == kRegistrationHeapId ? kHeapA : kHeapB;
    ret(4);
}
void ctx_heap_for_name() {
    g_calls.push_back({2, g_cpu.ecx, arg(1), 0, 0, 0});
    g_cpu.eax = kHeapB;
    ret(4);
}
// Every allocation is refused, after being recorded.
void heap_alloc() {
    g_calls.push_back({3, g_cpu.ecx, arg(1), 0, 0, 0});
    g_cpu.eax = 0;
    ret(4);
}
// refl_descriptor_create: cdecl (heap).
void descriptor_create() {
    g_calls.push_back({4, 0, arg(1), 0, 0, 0});
    g_cpu.eax = new_descriptor();
    ret();
}
// refl_enum_create: cdecl (name, value names, values, count); the first value
// read as the builder reads it.
void enum_create() {
    g_calls.push_back({5, ld32(arg(3)), arg(1), arg(2), arg(3), arg(4)});
    static uint32_t made = 0;
    g_cpu.eax = 0x02680000 + 0x100 * ++made;
    ret();
}

// A creator that keeps the registration's contract on `Slot`: nothing while
// the class registers or once it is registered; else the parent's creator
// first (its list extended, or a new one), the callback `Init` appended.
void put_words(uint32_t at, std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) {
        st32(at, w);
        at += 4;
    }
}
uint32_t new_list() {
    const uint32_t list = kLists + 0x100 * g_next_list++;
    put_words(list, {list + 0x10, 0, 8});
    return list;
}
template <uint32_t Slot, uint32_t ParentCreator, uint32_t Init>
void creator_standin() {
    g_calls.push_back({6, g_cpu.ecx, Slot, 0, 0, 0});
    if (ld32(Slot) == 0) st32(Slot, new_descriptor());
    const uint32_t d = ld32(Slot);
    const uint32_t flags = ld32(d + core::kClassFlags);
    g_cpu.eax = 0;  // registering or registered: no list
    if (flags & (8 | core::kClassRegistered)) return ret();
    st32(d + core::kClassFlags, flags | 8);
    uint32_t list = ParentCreator != 0 ? iccall(ParentCreator) : 0;
    if (list == 0) list = new_list();
    const uint32_t n = ld32(list + 4);
    st32(ld32(list) + 4 * n, Init);
    st32(list + 4, n + 1);
    st32(d + core::kClassFlags, (ld32(d + core::kClassFlags) | core::kClassRegistered) & ~8u);
    g_cpu.eax = list;
    ret();
}
template <uint32_t N>
void initialiser() {
    g_calls.push_back({100 + N, 0, 0, 0, 0, 0});
    ret();
}
V init_order() {
    V v;
    for (const Call& c : g_calls) {
        if (c.fn >= 100) v.push_back(c.fn - 100);
    }
    return v;
}
size_t count(uint32_t fn) {
    return static_cast<size_t>(
        std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) { return c.fn == fn; }));
}

class Fw : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        g_next_descriptor = 0;
        g_next_list = 0;
        st32(core::kContextStackIndex, 0);
        st32(core::kBaseContext, kCtx);
        st32(kCtx, kCtxVt);
        st32(heap::kClassHeapId, kRegistrationHeapId);
        for (uint32_t h : {kHeapA, kHeapB}) st32(h, kHeapVt);
        st32(core::kFrameworkContextPtr, kFramework);
        g_cpu.fs_base = kFs;
        st32(kFs, kOuterRecord);
        standins();
    }
    // The stand-ins of the world; called again after each manual clear.
    void standins() {
        mirel_manual_clear();
        place(kT + 0x10, &ctx_heap_for_id);
        place(kT + 0x20, &ctx_heap_for_name);
        place(kT + 0x30, &heap_alloc);
        place(heap::kReflDescriptorCreate, &descriptor_create);
        place(fwreg::kEnumCreate, &enum_create);
        st32(kCtxVt + 4 * core::kContextHeapForId, kT + 0x10);
        st32(kCtxVt + 4 * core::kContextHeapForName, kT + 0x20);
        st32(kHeapVt + 4 * core::kHeapAlloc, kT + 0x30);
    }
    // Every slot of every row emptied.
    static void clear_slots() {
        for (const ClassRow& c : kClassTable) st32(c.slot, 0);
    }
};

// ------------------------------------------------------------------ getters

TEST_F(Fw, PointerGettersAnswerTheirSlotAsItStands) {
    for (const SlotRow& r : kPtrs) {
        clear_slots();
        st32(r.slot, 0);
        EXPECT_EQ(plain(at(r.entry)), 0u) << hex(r.entry);
        st32(r.slot, 0x00C0FFEE);
        g_cpu.ecx = 0x0C0C0C0C;
        EXPECT_EQ(plain(at(r.entry)), 0x00C0FFEEu) << hex(r.entry);
        EXPECT_EQ(g_cpu.ecx, 0x0C0C0C0Cu);
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Fw, DescriptorGetterCreatesOneEmptyDescriptorOnTheRegistrationHeap) {
    for (const SlotRow& r : kDescs) {
        clear_slots();
        g_calls.clear();
        const uint32_t d = plain(at(r.entry));
        ASSERT_EQ(count(4), 1u) << hex(r.entry);
        EXPECT_EQ(std::find_if(g_calls.begin(), g_calls.end(), [](const Call& c) { return c.fn == 4; })->a1,
                  kHeapA)
            << "on the heap of the registration heap id";
        EXPECT_EQ(ld32(r.slot), d);
        EXPECT_EQ(ld32(d + core::kClassFlags), 0u);
        // Again, and after registration filled it in place: the same one.
        g_calls.clear();
        EXPECT_EQ(plain(at(r.entry)), d);
        st32(d + core::kClassFlags, core::kClassRegistered);
        EXPECT_EQ(plain(at(r.entry)), d);
        EXPECT_TRUE(g_calls.empty()) << hex(r.entry);
    }
}

// A creator stand-in for every row, placed at the row's creator: it keeps
// the registration's contract on the current row's slot and, when asked,
// calls a getter from inside the registration.
uint32_t g_row_slot = 0;
mirel_fn g_inner = nullptr;
void any_creator() {
    g_calls.push_back({6, g_cpu.ecx, g_row_slot, 0, 0, 0});
    if (ld32(g_row_slot) == 0) st32(g_row_slot, new_descriptor());
    const uint32_t d = ld32(g_row_slot);
    const uint32_t flags = ld32(d + core::kClassFlags);
    g_cpu.eax = 0;
    if ((flags & (8 | core::kClassRegistered)) != 0) return ret();
    st32(d + core::kClassFlags, flags | 8);
    if (g_inner != nullptr) {
        const uint32_t inner = ccall(g_inner);
        st32(0x02690000, inner);
        st32(0x02690004, ld32(inner + core::kClassFlags));
    }
    st32(d + core::kClassFlags, (flags | core::kClassRegistered) & ~8u);
    ret();
}

TEST_F(Fw, EnsureGettersCallNothingOnceRegisteredAndRegisterOtherwise) {
    for (const EnsureRow& r : kEnsures) {
        SCOPED_TRACE(hex(r.entry));
        clear_slots();
        standins();
        place(r.creator, &any_creator);
        g_row_slot = r.slot;
        g_inner = nullptr;
        // Registered: two loads and a test, no call; ECX = flags >> 2.
        const uint32_t d = new_descriptor();
        st32(d + core::kClassFlags, core::kClassRegistered | 3);
        st32(r.slot, d);
        g_calls.clear();
        EXPECT_EQ(plain(at(r.entry)), d);
        EXPECT_EQ(g_cpu.ecx, (core::kClassRegistered | 3u) >> 2);
        EXPECT_TRUE(g_calls.empty());
        // A forward descriptor: registered in place, the same pointer.
        st32(d + core::kClassFlags, 0);
        EXPECT_EQ(plain(at(r.entry)), d);
        EXPECT_EQ(count(6), 1u);
        EXPECT_NE(ld32(d + core::kClassFlags) & core::kClassRegistered, 0u);
        // An empty slot: the registration makes the descriptor.
        st32(r.slot, 0);
        g_calls.clear();
        const uint32_t made = plain(at(r.entry));
        EXPECT_NE(made, 0u);
        EXPECT_EQ(made, ld32(r.slot));
        EXPECT_EQ(count(6), 1u);
    }
}

TEST_F(Fw, EnsureGetterInsideItsOwnRegistrationAnswersTheUnfinishedDescriptor) {
    for (const EnsureRow& r : {kEnsures[0], kEnsures[std::size(kEnsures) - 1]}) {
        clear_slots();
        standins();
        place(r.creator, &any_creator);
        g_row_slot = r.slot;
        g_inner = at(r.entry);
        g_calls.clear();
        const uint32_t d = plain(at(r.entry));
        EXPECT_EQ(count(6), 2u) << "the inner call reaches the registration again";
        EXPECT_EQ(ld32(0x02690000), d) << "inside: the same descriptor";
        EXPECT_EQ(ld32(0x02690004) & core::kClassRegistered, 0u) << "unfinished inside";
        EXPECT_NE(ld32(d + core::kClassFlags) & core::kClassRegistered, 0u);
    }
}

// A jump target: records the return address it finds and answers a mark.
uint32_t g_seen_return = 0;
void jump_target() {
    g_seen_return = ld32(g_cpu.esp);
    g_cpu.eax = 0x4A4A4A4A;
    ret();
}

TEST_F(Fw, ThunksRunTheirTargetOnTheCallersStack) {
    for (const JumpRow& r : kJumps) {
        standins();
        place(r.target, &jump_target);
        g_seen_return = 0;
        const uint32_t esp0 = g_cpu.esp;
        call(at(r.entry), 0x00ABC123);
        EXPECT_EQ(g_seen_return, 0x00ABC123u) << hex(r.entry);
        EXPECT_EQ(g_cpu.eax, 0x4A4A4A4Au);
        EXPECT_EQ(g_cpu.esp, esp0);
    }
}

TEST_F(Fw, RegistrationThunksRunTheirCreatorOnceAndLeaveItInEcx) {
    for (const InitRow& r : kThunks) {
        clear_slots();
        standins();
        place(r.creator, &any_creator);
        g_row_slot = 0x02690100;  // a slot of no class
        st32(g_row_slot, 0);
        g_inner = nullptr;
        g_calls.clear();
        EXPECT_EQ(plain(at(r.entry)), 0u) << hex(r.entry);
        EXPECT_EQ(count(6), 1u);
        EXPECT_EQ(g_cpu.ecx, r.creator);
    }
}

TEST_F(Fw, NewInstanceRunsTheCreatorEachTimeAndPassesTheHeapOn) {
    cstr(kHeapName, "named");
    for (const NewRow& r : kNews) {
        SCOPED_TRACE(hex(r.entry));
        clear_slots();
        standins();
        place(r.creator, &any_creator);
        g_row_slot = r.slot;
        g_inner = nullptr;
        const uint32_t d = new_descriptor();
        st32(r.slot, d);
        st32(d + obj::kClassInstanceSize, 40);
        st32(d + obj::kClassHeapName, kHeapName);
        g_calls.clear();
        // Heap 0: the class's named heap (B); a heap: that heap (A).
        EXPECT_EQ(plain(at(r.entry), 0u), 0u) << "the heap refused";
        EXPECT_EQ(plain(at(r.entry), kHeapA), 0u);
        EXPECT_NE(ld32(d + core::kClassFlags) & core::kClassRegistered, 0u);
        EXPECT_EQ(count(6), 2u) << "the creator runs on every call";
        V heaps;
        for (const Call& c : g_calls) {
            if (c.fn == 3) heaps.push_back(c.ecx);
        }
        EXPECT_EQ(heaps, (V{kHeapB, kHeapA}));
    }
}

TEST_F(Fw, ChainThroughAnOwnGetterRunsAncestorsCallbacksFirstEachOnce) {
    // 0x3BC1F4: parent 0x3BC6C0 (creator 0x1B5270), its parent ComponentBase
    // (creator 0x187AB0).
    const ClassRow* c = find_row(kClassTable, [](const ClassRow& x) { return x.slot == 0x003BC1F4; });
    ASSERT_NE(c, nullptr);
    clear_slots();
    st32(0x003BA9A0, 0);
    place(0x00187AB0, &creator_standin<0x003BA9A0, 0, kT + 0x110>);
    place(0x001B5270, &creator_standin<0x003BC6C0, 0x00187AB0, kT + 0x120>);
    place(c->creator, &creator_standin<0x003BC1F4, 0x001B5270, kT + 0x130>);
    place(kT + 0x110, &initialiser<1>);
    place(kT + 0x120, &initialiser<2>);
    place(kT + 0x130, &initialiser<3>);
    const uint32_t d = plain(at(c->own));
    EXPECT_EQ(d, ld32(c->slot));
    EXPECT_EQ(init_order(), (V{1, 2, 3}));
    EXPECT_EQ(plain(at(c->own)), d);
    // New instances: the creator answers nothing, no callback runs again.
    st32(d + obj::kClassInstanceSize, c->size);
    cstr(kHeapName, "named");
    st32(d + obj::kClassHeapName, kHeapName);
    g_calls.clear();
    plain(at(c->new_fn), kHeapA);
    plain(at(c->new_fn), 0u);
    EXPECT_TRUE(init_order().empty());
    EXPECT_EQ(count(6), 2u) << "the creator passed through, answering nothing";
    V heaps;
    for (const Call& x : g_calls) {
        if (x.fn == 3) heaps.push_back(x.ecx);
    }
    EXPECT_EQ(heaps, (V{kHeapA, kHeapB})) << "the heap given, then the class's named one";
}

// ------------------------------------------------------------------ creators

TEST_F(Fw, CreatorsSetTheOnceByteBeforeRegistering) {
    for (const CreateRow& r : kCreators) {
        SCOPED_TRACE(hex(r.entry));
        st8(fwreg::kOnceByte, 0);
        // A class whose registration runs already: the registration answers 0.
        const uint32_t d = new_descriptor();
        st32(d + core::kClassFlags, 8);
        st32(r.slot, d);
        g_cpu.eax = 0x99;
        EXPECT_EQ(plain(at(r.entry)), 0u);
        EXPECT_EQ(ld8(fwreg::kOnceByte), 1u);
        EXPECT_EQ(ld32(d + core::kClassFlags), 8u);
    }
}

TEST_F(Fw, OnceByteAnswersZeroThenOneInAlOnly) {
    st8(fwreg::kOnceByte, 0);
    g_cpu.eax = 0x12345678;
    plain(&fwreg_flag_test_and_set);
    EXPECT_EQ(g_cpu.eax, 0x12345600u);
    EXPECT_EQ(ld8(fwreg::kOnceByte), 1u);
    g_cpu.eax = 0xABCDEF00;
    plain(&fwreg_flag_test_and_set);
    EXPECT_EQ(g_cpu.eax, 0xABCDEF01u);
    plain(&fwreg_flag_test_and_set);
    EXPECT_EQ(g_cpu.eax & 0xFF, 1u);
}

TEST_F(Fw, StubAnswersOneInAlAndPopsOneWord) {
    g_cpu.eax = 0x55555500;
    EXPECT_EQ(stdcall(&fwreg_stub_return_true, 0xDEADu), 0x55555501u);
}

// ------------------------------------------------------------------ enumerations

TEST_F(Fw, EnumerationsAreBuiltOnceAndKept) {
    std::set<uint32_t> globals, objects;
    for (const EnumRow& r : kEnums) {
        SCOPED_TRACE(hex(r.entry));
        st32(r.global, 0);
        st32(r.values, 0x5EED0000 + r.count);
        g_calls.clear();
        const uint32_t e = plain(at(r.entry));
        ASSERT_EQ(g_calls.size(), 1u);
        const Call& c = g_calls[0];
        EXPECT_EQ(V({c.a1, c.a2, c.a3, c.a4}), V({r.text, r.names, r.values, r.count}));
        EXPECT_EQ(c.ecx, 0x5EED0000 + r.count) << "the first value read where the row says";
        EXPECT_EQ(ld32(r.global), e);
        EXPECT_EQ(plain(at(r.entry)), e);
        EXPECT_EQ(g_calls.size(), 1u) << "built once";
        EXPECT_TRUE(globals.insert(r.global).second);
        EXPECT_TRUE(objects.insert(e).second) << "a shared name still gives its own object";
        if (r.count == 1) {
            EXPECT_TRUE(r.values >= 0x003BC74C && r.values <= 0x003BC758) << "one value: its global";
        } else {
            EXPECT_TRUE(r.values == r.names + 4 * r.count || r.values == r.names + 4 * r.count + 4);
        }
    }
}

// ------------------------------------------------------------------ virtual tables

// The destroying getter's body: records ECX and the instance's words.
uint32_t g_body_this = 0;
V g_body_words;
void body_standin() {
    g_body_this = g_cpu.ecx;
    g_body_words = {ld32(g_cpu.ecx), ld32(g_cpu.ecx + 4), ld32(g_cpu.ecx + 8), ld32(g_cpu.ecx + 12)};
    g_calls.push_back({7, g_cpu.ecx, 0, 0, 0, 0});
    ret();
}

// The destructor bodies the virtual-table getters' rows name.
const V kRowBodies = {
    0x001A14B0, 0x001A1860, 0x001A24F0, 0x001A2710, 0x001A28D0, 0x001A2AD0, 0x001A2E50, 0x001A30F0,
    0x001A3520, 0x001A3740, 0x001A3990, 0x001A3C60, 0x001A4DF0, 0x001A5700, 0x001A5A70, 0x001A5C30,
    0x001A5D80, 0x001A6240, 0x001A66B0, 0x001A70C0, 0x001A7AB0, 0x001A7CC0, 0x001A89E0, 0x001A95D0,
    0x001AAB20, 0x001AB1F0, 0x001AB2C0, 0x001AB5A0, 0x001AC100, 0x001AD490, 0x001AD730, 0x001ADFA0,
    0x001AF5C0, 0x001AF6C0, 0x001AF820, 0x001AF980, 0x001AFE60, 0x001B0280, 0x001B03D0, 0x001B0960};

TEST_F(Fw, VtableGettersWriteOnlyTheirFieldsAndAnswerTheirTable) {
    for (uint32_t body : kRowBodies) place(body, &body_standin);
    constexpr uint32_t kPattern = 0xA5A5A5A5u;
    for (const VtableRow& r : kVtables) {
        SCOPED_TRACE(hex(r.entry));
        for (uint32_t offset : {0u, 4u, 8u}) {
            if (offset >= r.size) continue;
            st32(kFramework + core::kFrameworkVtableOffset, offset);
            const uint32_t esp0 = g_cpu.esp;
            for (uint32_t a = esp0 - r.size - 64; a < esp0; a += 4) st32(a, kPattern);
            g_calls.clear();
            const uint32_t answer = plain(at(r.entry));
            const uint32_t instance = esp0 - 4 - r.size;
            V expect(r.size / 4, kPattern);
            expect[0] = r.vtable;
            expect[1] = 1;
            for (uint32_t z : r.zeroed) expect[z / 4] = 0;
            V seen;
            for (uint32_t i = 0; i < r.size / 4; ++i) seen.push_back(ld32(instance + 4 * i));
            EXPECT_EQ(seen, expect) << "only the listed words";
            EXPECT_EQ(answer, expect[offset / 4]);
            EXPECT_EQ(count(7), r.teardown != nullptr ? 1u : 0u);
            EXPECT_EQ(g_cpu.esp, esp0);
            if (r.teardown != nullptr) {
                EXPECT_EQ(g_body_this, instance);
                EXPECT_EQ(g_body_words, V(expect.begin(), expect.begin() + 4));
            }
        }
    }
}

// GLUE_VTABLE_CTOR with the two constructor forms: the class's own
// constructor, and the parent's followed by the class's table and a cleared
// word.
void vt_teardown() {
    g_calls.push_back({8, g_cpu.ecx, ld32(g_cpu.ecx), ld32(g_cpu.ecx + 84), ld32(g_cpu.ecx + 20), 0});
    ret();
}

TEST_F(Fw, ConstructorBuiltVtableGettersRunTheBodyOnce) {
    place(0x02700200, &vt_teardown);
    st32(kFramework + core::kFrameworkVtableOffset, 0);
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(plain(&test_vtable_own_ctor), 0x0035EE90u);
    ASSERT_EQ(count(8), 1u);
    EXPECT_EQ(g_calls[0].ecx, esp0 - 4 - 164);
    g_calls.clear();
    for (uint32_t a = esp0 - 200; a < esp0; a += 4) st32(a, 0xEEEEEEEE);
    EXPECT_EQ(plain(&test_vtable_parent_ctor), 0x00363C58u);
    ASSERT_EQ(count(8), 1u);
    EXPECT_EQ(g_calls[0].a1, 0x00363C58u);
    EXPECT_EQ(g_calls[0].a2, 0u) << "+84 cleared";
    EXPECT_EQ(ldf(g_calls[0].ecx + 20), 1.0f) << "the parent's identity kept";
    EXPECT_EQ(ld32(kFs), kOuterRecord);
    st32(kFramework + core::kFrameworkVtableOffset, 8);
    EXPECT_EQ(plain(&test_vtable_parent_ctor), 0u);
}

// ------------------------------------------------------------------ bodies

// Objects whose teardown slot 8 records the destruction with the body's
// record as it stands: the state word, the handler and `this` of the head.
struct Destroyed {
    uint32_t object, state, handler, self;
};
std::vector<Destroyed> g_destroyed;
void teardown_recorder() {
    const uint32_t record = ld32(g_cpu.fs_base);
    g_destroyed.push_back({g_cpu.ecx, ld32(record + 8), ld32(record + 4), ld32(record - 4)});
    ret();
}
void teardown_quiet() { ret(); }
void then_recorder() {
    const uint32_t record = ld32(g_cpu.fs_base);
    g_destroyed.push_back({0xBA5E, ld32(record + 8), ld32(record + 4), g_cpu.ecx});
    ret();
}

class Bodies : public Fw {
protected:
    static constexpr uint32_t kSelf = 0x02700800;  // instances up to 1,024 bytes
    static constexpr uint32_t kObjects = 0x02720000, kObjVt = 0x02730000;
    static constexpr uint32_t kStrings = 0x02740000;
    void SetUp() override {
        Fw::SetUp();
        prepare();
    }
    void prepare() {
        standins();
        g_destroyed.clear();
        place(kT + 0x300, &teardown_recorder);
        place(kT + 0x310, &teardown_quiet);
        for (uint32_t s = 0; s < 24; ++s) st32(kObjVt + 4 * s, kT + 0x310);
        st32(kObjVt + 4 * 8, kT + 0x300);
    }
    // An object with `refs` references.
    uint32_t object(uint32_t n, uint32_t refs) {
        const uint32_t o = kObjects + 0x40 * n;
        put_words(o, {kObjVt, refs});
        return o;
    }
    // An InternedString with `refs` references.
    uint32_t string(uint32_t n, uint32_t refs) {
        const uint32_t p = kStrings + 0x40 * n + 8;
        put_words(p - 8, {0x02750000, refs});
        return p;
    }
};

TEST_F(Bodies, EveryBodyReleasesInOrderWithItsStates) {
    for (const DtorRow& r : kDtors) {
        SCOPED_TRACE(hex(r.entry));
        prepare();
        if (r.then != 0) place(r.then, &then_recorder);
        gmemset(kSelf, 0, 1024);
        const uint32_t n = static_cast<uint32_t>(r.fields.size()) + (r.then != 0 ? 1 : 0);
        std::vector<Destroyed> expect;
        V strings;
        for (uint32_t k = 0; k < r.fields.size(); ++k) {
            const uint32_t f = r.fields[k];
            const int32_t state = static_cast<int32_t>(n - k) - 2;
            if (f & refl::kStringField) {
                const uint32_t p = string(k, 2);
                st32(kSelf + (f & ~refl::kStringField), p);
                strings.push_back(p);
            } else {
                const uint32_t o = object(k, 0x07000001);  // heap id 7, count 1
                st32(kSelf + f, o);
                expect.push_back({o, static_cast<uint32_t>(state), r.handler, kSelf});
            }
        }
        if (r.then != 0) expect.push_back({0xBA5E, 0xFFFFFFFFu, r.handler, kSelf});
        method(at(r.entry), kSelf);
        ASSERT_EQ(g_destroyed.size(), expect.size());
        for (size_t i = 0; i < expect.size(); ++i) {
            EXPECT_EQ(g_destroyed[i].object, expect[i].object) << i;
            EXPECT_EQ(g_destroyed[i].state, expect[i].state) << i;
            EXPECT_EQ(g_destroyed[i].handler, expect[i].handler) << i;
            EXPECT_EQ(g_destroyed[i].self, expect[i].self) << i;
        }
        for (uint32_t k = 0; k < r.fields.size(); ++k) {
            if (!(r.fields[k] & refl::kStringField)) {
                EXPECT_EQ(ld32(kObjects + 0x40 * k + 4), 0x07000000u) << "count 0, heap id kept";
            }
        }
        for (uint32_t p : strings) EXPECT_EQ(ld32(p - 4), 1u) << "dropped once, kept in its pool";
        EXPECT_EQ(ld32(kFs), kOuterRecord) << "FS:0 restored";
        // A zeroed instance: no release is called (only a base body).
        g_destroyed.clear();
        gmemset(kSelf, 0, 1024);
        method(at(r.entry), kSelf);
        EXPECT_EQ(g_destroyed.size(), r.then != 0 ? 1u : 0u);
        EXPECT_EQ(ld32(kFs), kOuterRecord);
    }
}

// The 164-byte class: 39 references from +160 down to +8, the state word
// 37 ... 0 before the first 38 and -1 before the last.
TEST_F(Bodies, TheBodyOf164BytesReleasesFromTheTopDown) {
    gmemset(kSelf, 0, 1024);
    V objs;
    for (uint32_t off = 160; off >= 8; off -= 4) {
        objs.push_back(object(static_cast<uint32_t>(objs.size()), 1));
        st32(kSelf + off, objs.back());
    }
    method(at(0x001A08C0), kSelf);
    ASSERT_EQ(g_destroyed.size(), 39u);
    for (uint32_t i = 0; i < 39; ++i) {
        EXPECT_EQ(g_destroyed[i].object, objs[i]) << i;
        EXPECT_EQ(g_destroyed[i].state, i < 38 ? 37 - i : 0xFFFFFFFFu) << i;
        EXPECT_EQ(g_destroyed[i].handler, 0x002A21CAu) << i;
    }
    EXPECT_EQ(ld32(kFs), kOuterRecord);
}

// The 84-byte class's getter: its constructor, the word at the framework's
// offset, the body 0x1A4B00 once on the same instance.
TEST_F(Bodies, TheGetterOf84BytesBuildsAndTearsDownOneInstance) {
    place(0x001A4B00, &vt_teardown);
    st32(kFramework + core::kFrameworkVtableOffset, 0);
    const uint32_t esp0 = g_cpu.esp;
    g_calls.clear();
    EXPECT_EQ(plain(at(0x001A4C20)), 0x003607F8u);
    ASSERT_EQ(count(8), 1u) << "the body once";
    EXPECT_EQ(g_calls.back().a1, 0x003607F8u);
    EXPECT_EQ(g_calls.back().ecx, esp0 - 4 - 84) << "the instance in the getter's frame";
    EXPECT_EQ(ld32(kFs), kOuterRecord);
}

TEST_F(Bodies, ThePlainOf640BytesReleasesSixThroughItsBase) {
    gmemset(kSelf, 0, 1024);
    V objs;
    for (uint32_t off : {604u, 600u, 592u, 56u, 52u, 48u}) {
        objs.push_back(object(static_cast<uint32_t>(objs.size()), 1));
        st32(kSelf + off, objs.back());
    }
    method(at(0x001A2E50), kSelf);
    ASSERT_EQ(g_destroyed.size(), 6u);
    const V states = {2, 1, 0, 1, 0, 0xFFFFFFFFu};  // the base body itself at -1
    const V handlers = {0x002A2404, 0x002A2404, 0x002A2404, 0x002A23D6, 0x002A23D6, 0x002A23D6};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(g_destroyed[i].object, objs[i]) << i;
        EXPECT_EQ(g_destroyed[i].state, states[i]) << i;
        EXPECT_EQ(g_destroyed[i].handler, handlers[i]) << i;
    }
    EXPECT_EQ(ld32(kFs), kOuterRecord);
}

// The 236-byte base: its constructor clears exactly the fields its
// destructor body releases; one object named by +232 and +8 with two
// references goes at the last release, at state -1.
TEST_F(Bodies, TheBase236ReleasesWhatItsConstructorClears) {
    const DtorRow* row = find_row(kDtors, [](const DtorRow& r) { return r.entry == 0x001A4390; });
    ASSERT_NE(row, nullptr);
    std::set<uint32_t> released;
    for (uint32_t f : row->fields) released.insert(f & ~refl::kStringField);
    EXPECT_EQ(released.size(), 28u);
    gmemset(kSelf, 0xEE, 240);
    method(&fwreg_ctor_big236, kSelf);
    std::set<uint32_t> cleared;
    for (uint32_t off = 8; off < 236; off += 4) {
        if (ld32(kSelf + off) == 0) cleared.insert(off);
    }
    EXPECT_EQ(cleared, released);
    method(at(0x001A4390), kSelf);
    EXPECT_TRUE(g_destroyed.empty()) << "nothing held yet";
    for (uint32_t off = 8; off < 236; off += 4) {
        EXPECT_EQ(ld32(kSelf + off), released.count(off) ? 0u : 0xEEEEEEEEu) << off;
    }

    const uint32_t shared = object(0, 2);
    st32(kSelf + 232, shared);
    st32(kSelf + 8, shared);
    method(at(0x001A4390), kSelf);
    ASSERT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(g_destroyed[0].object, shared);
    EXPECT_EQ(g_destroyed[0].state, 0xFFFFFFFFu) << "the release of +8, the last";
    EXPECT_EQ(g_destroyed[0].handler, 0x002A26A7u);
    EXPECT_EQ(ld32(kSelf + 232), shared) << "fields keep their values";
    EXPECT_EQ(ld32(kFs), kOuterRecord);
}

TEST_F(Bodies, FramelessBodiesContinueIntoTheDestruction) {
    for (auto [fn, off] : {std::pair{&fwreg_release_child_list, 40u}, std::pair{&fwreg_release_ref12, 12u}}) {
        g_destroyed.clear();
        gmemset(kSelf, 0, 64);
        method(fn, kSelf);
        EXPECT_TRUE(g_destroyed.empty());
        const uint32_t o = object(0, 2);
        st32(kSelf + off, o);
        method(fn, kSelf);
        EXPECT_TRUE(g_destroyed.empty()) << "count 2 drops to 1";
        EXPECT_EQ(ld32(o + 4), 1u);
        method(fn, kSelf);
        ASSERT_EQ(g_destroyed.size(), 1u);
        EXPECT_EQ(g_destroyed[0].object, o);
        EXPECT_EQ(ld32(kFs), kOuterRecord) << "no record of its own";
        EXPECT_EQ(ld32(kSelf + off), o) << "the field keeps its value";
    }
}

// ------------------------------------------------------------------ constructors

TEST_F(Fw, ConstructorOf164ClearsItsWordsAndSetsItsTable) {
    constexpr uint32_t kObj = 0x02700800;
    gmemset(kObj, 0xEE, 200);
    EXPECT_EQ(method(&fwreg_ctor_big164, kObj), kObj);
    EXPECT_EQ(ld32(kObj), 0x0035EE90u);
    EXPECT_EQ(ld32(kObj + 4), 1u);
    for (uint32_t off = 8; off <= 160; off += 4) EXPECT_EQ(ld32(kObj + off), 0u) << off;
    EXPECT_EQ(ld32(kObj + 164), 0xEEEEEEEEu);
}

TEST_F(Fw, ConstructorOf236ClearsOnlyItsOwnedFields) {
    constexpr uint32_t kObj = 0x02700800;
    gmemset(kObj, 0xEE, 240);
    EXPECT_EQ(method(&fwreg_ctor_big236, kObj), kObj);
    const std::set<uint32_t> owned = {8,   12,  20,  24,  36,  40,  44,  48,  52,  56,
                                      72,  76,  80,  88,  92,  96,  116, 172, 176, 180,
                                      184, 200, 204, 208, 212, 220, 228, 232};
    EXPECT_EQ(ld32(kObj), 0x00360500u);
    EXPECT_EQ(ld32(kObj + 4), 1u);
    for (uint32_t off = 8; off < 236; off += 4) {
        EXPECT_EQ(ld32(kObj + off), owned.count(off) ? 0u : 0xEEEEEEEEu) << off;
    }
}

TEST_F(Fw, FramedConstructorsLeaveTheirRecordAndIdentityMatrices) {
    struct Case {
        mirel_fn fn;
        uint32_t vtable, handler, state;
        V zeroed, kept, matrices;
    };
    const Case cases[] = {
        {&fwreg_ctor_matrix84, 0x003607F8, 0x002A26D6, 1, {8, 16}, {12}, {20}},
        {&fwreg_ctor_collision_probe, 0x003642E8, 0x002A2E29, 3, {8, 24, 32, 36, 40}, {12, 16, 20, 28, 44},
         {48}},
        {&fwreg_ctor_3bc6a4, 0x00364A58, 0x002A2F03, 1, {8, 24, 40}, {12, 16, 20, 28, 32, 36, 80},
         {84, 148}},
    };
    constexpr uint32_t kObj = 0x02700800;
    for (const Case& c : cases) {
        gmemset(kObj, 0xEE, 256);
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(method(c.fn, kObj), kObj);
        EXPECT_EQ(ld32(kObj), c.vtable);
        EXPECT_EQ(ld32(kObj + 4), 1u);
        for (uint32_t off : c.zeroed) EXPECT_EQ(ld32(kObj + off), 0u) << off;
        for (uint32_t off : c.kept) EXPECT_EQ(ld32(kObj + off), 0xEEEEEEEEu) << off;
        for (uint32_t m : c.matrices) {
            for (uint32_t i = 0; i < 16; ++i) {
                EXPECT_EQ(ldf(kObj + m + 4 * i), i % 5 == 0 ? 1.0f : 0.0f) << m << " " << i;
            }
        }
        // The record below the return address: state, handler, link, this.
        EXPECT_EQ(ld32(esp0 - 8), c.state);
        EXPECT_EQ(ld32(esp0 - 12), c.handler);
        EXPECT_EQ(ld32(esp0 - 16), kOuterRecord);
        EXPECT_EQ(ld32(esp0 - 20), kObj);
        EXPECT_EQ(ld32(kFs), kOuterRecord);
    }
}

// ------------------------------------------------------------------ entries

TEST_F(Fw, EntriesFinishTheirRoutineWithItsStackContract) {
    // 0x1B0000, reached inside its routine: the heap pushed on top of the
    // routine's return, ECX the class.
    const uint32_t d = new_descriptor();
    st32(d + obj::kClassInstanceSize, 16);
    const uint32_t esp0 = g_cpu.esp;
    push(0x00ABC000);
    push(kHeapA);
    g_cpu.ecx = d;
    at(0x001B0000)();
    EXPECT_EQ(g_cpu.esp, esp0) << "the heap and the return removed";
    EXPECT_EQ(g_cpu.eax, 0u) << "the heap refused";
    ASSERT_EQ(count(3), 1u);
    EXPECT_EQ(g_calls.back().ecx, kHeapA);
    // 0x1B0005: a return, EAX as found.
    g_cpu.eax = 0x31337;
    call(at(0x001B0005), 0x00ABC000);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.eax, 0x31337u);
    // 0x1B262F: the word at ESP + ECX of the 20-byte buffer, then the buffer
    // and the return removed.
    push(0x00ABC000);
    g_cpu.esp -= 20;
    words(g_cpu.esp, {0x111, 0x222, 0x333, 0x444, 0x555});
    g_cpu.ecx = 8;
    at(0x001B262F)();
    EXPECT_EQ(g_cpu.eax, 0x333u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
