// Per-class accessors read from their own rows: singleton creation,
// new-instance functions, default-instance getters, fixed-count byte swaps
// and release registrars; beside them the entries written once (the two
// singleton entries, the 308-byte class's set-up and release, the alignment
// entry).
#include "game/refl/glue.h"

#include <cstdio>
#include <string>
#include <vector>

#include "game/heap/class_layout.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/class_glue.h"
#include "game/obj/instances.h"
#include "game/sbind/release_members.h"
#include "glue_rows_support.h"

void rtl_strncpy();  // the run-time library's, translated

namespace {

using namespace mirel;
using namespace om_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#include "glue_rows_off.h"

struct SingletonRow {
    uint32_t entry, slot;
};
#undef GLUE_SINGLETON
#define GLUE_SINGLETON(name, entry, class_slot) {entry, class_slot},
const SingletonRow kSingletons[] = {
#include "game/reg/accessors.mirel"
};
#undef GLUE_SINGLETON
#define GLUE_SINGLETON(name, entry, class_slot)

struct NewRow {
    uint32_t entry, slot, reg;
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg) {entry, slot, reg},
const NewRow kNews[] = {
#include "game/reg/accessors.mirel"
#include "game/refl/accessors.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg)

struct DefaultRow {
    uint32_t entry, word, reg;
};
#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg) {entry, word, reg},
const DefaultRow kDefaults[] = {
#include "game/refl/accessors.mirel"
};
#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg)

struct SwapRow {
    uint32_t entry, element_word, element_reg, count_offset;
};
#undef GLUE_SWAP_EXT
#define GLUE_SWAP_EXT(name, entry, element_word, element_reg, count_offset) \
    {entry, element_word, element_reg, count_offset},
const SwapRow kSwaps[] = {
#include "game/refl/accessors.mirel"
};
#undef GLUE_SWAP_EXT
#define GLUE_SWAP_EXT(name, entry, element_word, element_reg, count_offset)

struct ExitRow {
    uint32_t entry, routine;
};
#undef GLUE_ADD_EXIT
#define GLUE_ADD_EXIT(name, entry, routine) {entry, routine},
const ExitRow kExits[] = {
#include "game/reg/accessors.mirel"
};
#undef GLUE_ADD_EXIT
#define GLUE_ADD_EXIT(name, entry, routine)

struct KindRow {
    uint32_t entry, vtable;
};
#undef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind) {entry, vtable},
const KindRow kKindVtables[] = {
#include "game/reg/accessors.mirel"
};
#undef GLUE_VTABLE_KIND



// ------------------------------------------------------------- stand-ins

// A registration stand-in: counts its calls and, on the first, fills the
// word it is told to with the value it is told to (0: leaves it alone).
struct Standin {
    uint32_t word = 0, value = 0;
    int calls = 0, fills = 0;
};
Standin g_reg;
void registration_standin() {
    ++g_reg.calls;
    if (g_reg.word != 0 && g_reg.value != 0 && ld32(g_reg.word) == 0) {
        st32(g_reg.word, g_reg.value);
        ++g_reg.fills;
    }
    g_cpu.eax = 0;  // no TypeInitList
    ret();
}

// The byte-swap operation of an element kind: records its receiver and
// arguments, removes both.
struct Swap {
    uint32_t self, values, n;
};
std::vector<Swap> g_swaps;
constexpr uint32_t kSwapAnswer = 0x5A5A0001;
void element_swap() {
    g_swaps.push_back({g_cpu.ecx, arg(1), arg(2)});
    g_cpu.eax = kSwapAnswer;
    ret(8);
}

class Accessors : public ClassHeapTest {
protected:
    static constexpr uint32_t kElementSwap = 0x00E10000;
    static constexpr uint32_t kElementVt = 0x00E11000;
    static constexpr uint32_t kDescriptor = 0x00E12000;
    static constexpr uint32_t kElement = 0x00E13000;
    void SetUp() override {
        ClassHeapTest::SetUp();
        g_reg = {};
        g_swaps.clear();
        restub();
        st32(kElementVt + 4 * refl::kSlotSwap, kElementSwap);
        words(kElement, {kElementVt, 1});
    }
    // A stand-in at `reg` that fills `word` with `value` when it is 0.
    // (The table of placed functions is small: it is refilled with the
    // world's stand-ins and this one.)
    void standin(uint32_t reg, uint32_t word, uint32_t value) {
        restub();
        place(reg, &registration_standin);
        g_reg = {word, value, 0, 0};
    }
    void restub() {
        mirel_manual_clear();
        heap_slot(27, &heap_list_choice);
        heap_slot(31, &heap_is_open);
        heap_slot(52, &om_alloc);
        heap_slot(53, &om_alloc_aligned);
        heap_slot(56, &om_realloc);
        heap_slot(64, &heap_free);
        heap_slot(82, &heap_usable_size);
        heap_slot(83, &heap_contains);
        heap_slot(54, &marked<54, 2>);
        heap_slot(57, &marked<57, 3>);
        heap_slot(89, &heap_byte_get);
        heap_slot(90, &heap_byte_set);
        place(kFn + 0x800 + 16 * 22, &context_heap_for_id);
        stub_slots();
        place(kElementSwap, &element_swap);
        place(core::kRtlStrncpy, &rtl_strncpy);  // the heap names copied in
        place(0x00064A40, &heap_operator_new);   // blocks of constructors
    }
    // A concrete test class of `size` bytes.
    uint32_t sized_class(uint32_t n, uint32_t size) {
        const uint32_t c = test_class(n);
        st32(c + obj::kClassInstanceSize, size);
        return c;
    }
    uint32_t shared_list(uint32_t entries_before) {
        V entries(entries_before, 0x00E20000);
        const uint32_t list = object_list(0x00E30000, entries, 64);
        st32(::heap::kSharedMemberList, list);
        return list;
    }
};

// ------------------------------------------------------------- singletons

TEST_F(Accessors, EverySingletonIsCreatedOnceAndListedWithItsIndex) {
    ASSERT_EQ(std::size(kSingletons), 38u);
    const uint32_t list = shared_list(3);
    uint32_t n = 1;
    for (const SingletonRow& row : kSingletons) {
        const uint32_t cls = sized_class(n++, 0x100);
        st32(row.slot, cls);
        st32(row.slot + 4, 0);
        const int32_t before = lds32(list + 12);
        plain(at(row.entry));
        const uint32_t singleton = ld32(row.slot + 4);
        ASSERT_NE(singleton, 0u) << hex(row.entry);
        EXPECT_EQ(ld32(singleton), cls + 0x800) << hex(row.entry);
        EXPECT_EQ(ld32(singleton + 4), 1u) << hex(row.entry) << " count as created";
        ASSERT_EQ(lds32(list + 12), before + 1) << hex(row.entry);
        EXPECT_EQ(ld32(ld32(list + 8) + 4 * static_cast<uint32_t>(before)), singleton);
        EXPECT_EQ(ld16(singleton + refl::kSingletonIndex), static_cast<uint32_t>(before))
            << hex(row.entry);
        // Again: the same singleton, nothing appended.
        EXPECT_EQ(plain(at(row.entry)), singleton) << hex(row.entry);
        EXPECT_EQ(lds32(list + 12), before + 1) << hex(row.entry);
        EXPECT_EQ(ld32(singleton + 4), 1u);
    }
}

TEST_F(Accessors, SingletonOfAnAbstractClassIsNotCreated) {
    const uint32_t list = shared_list(2);
    for (const SingletonRow& row : kSingletons) {
        const uint32_t cls = sized_class(1, 0x100);
        st8(cls + obj::kClassAbstract, 1);
        st32(row.slot, cls);
        st32(row.slot + 4, 0);
        EXPECT_EQ(plain(at(row.entry)), 0u) << hex(row.entry);
        EXPECT_EQ(ld32(row.slot + 4), 0u);
        EXPECT_EQ(lds32(list + 12), 2);
    }
}

TEST_F(Accessors, SingletonEntryWithTheCountInAx) {
    const uint32_t singleton = instance(sized_class(1, 0x100), 0x100);
    st32(0x003B6EE4, singleton);
    g_cpu.eax = 0xABCD0005;
    plain(at(0x00083385));
    EXPECT_EQ(ld16(singleton + refl::kSingletonIndex), 4u);
}

TEST_F(Accessors, SingletonEntryWithTheSingletonInEsi) {
    const uint32_t list = shared_list(5);
    const uint32_t singleton = instance(sized_class(1, 0x100), 0x100);
    st32(0x003B7008, singleton);
    const uint32_t esp0 = g_cpu.esp;
    push(0x00ABCDEF);  // the return address
    push(0x5E5E5E5E);  // the caller's ESI above it
    g_cpu.esi = singleton;
    at(0x00084208)();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.esi, 0x5E5E5E5Eu);
    ASSERT_EQ(lds32(list + 12), 6);
    EXPECT_EQ(ld32(ld32(list + 8) + 20), singleton);
    EXPECT_EQ(ld16(singleton + refl::kSingletonIndex), 5u);
    EXPECT_EQ(ld32(singleton + 4), 1u);
}

// ------------------------------------------------- new instances, defaults

TEST_F(Accessors, NewInstanceRegistersOnceAndCreatesPerCall) {
    ASSERT_EQ(std::size(kNews), 4u + 5u);
    uint32_t n = 1;
    for (const NewRow& row : kNews) {
        const uint32_t cls = sized_class(n++, 0x20);
        st32(row.slot, 0);
        standin(row.reg, row.slot, cls);
        const uint32_t first = plain(at(row.entry), main_heap);
        const uint32_t second = plain(at(row.entry), main_heap);
        EXPECT_EQ(g_reg.calls, 2) << hex(row.entry) << " the type initialisation runs every time";
        EXPECT_EQ(g_reg.fills, 1) << hex(row.entry);
        ASSERT_NE(first, 0u) << hex(row.entry);
        EXPECT_NE(second, first);
        EXPECT_EQ(ld32(first), cls + 0x800);
        EXPECT_EQ(ld32(second + 4), 1u);
        // An abstract class: nothing created.
        st8(cls + obj::kClassAbstract, 1);
        EXPECT_EQ(plain(at(row.entry), main_heap), 0u) << hex(row.entry);
    }
}

TEST_F(Accessors, DefaultInstanceGetterRegistersOnlyWhileTheWordIsEmpty) {
    ASSERT_EQ(std::size(kDefaults), 9u);
    for (const DefaultRow& row : kDefaults) {
        st32(row.word, 0);
        standin(row.reg, row.word, kElement);
        EXPECT_EQ(plain(at(row.entry)), kElement) << hex(row.entry);
        EXPECT_EQ(plain(at(row.entry)), kElement) << hex(row.entry);
        EXPECT_EQ(g_reg.calls, 1) << hex(row.entry);
        // A registration that creates none: 0.
        st32(row.word, 0);
        standin(row.reg, 0, 0);
        EXPECT_EQ(plain(at(row.entry)), 0u) << hex(row.entry);
        EXPECT_EQ(g_reg.calls, 1);
    }
}

// --------------------------------------------------------------- swaps

TEST_F(Accessors, SwapPassesTheMultipliedCountToTheElementKind) {
    ASSERT_EQ(std::size(kSwaps), 13u);
    struct Case {
        uint32_t n, elements, passed;
        bool registered;  // the element default instance exists beforehand
    };
    const Case cases[] = {
        {2, 3, 6, true},
        {2, 3, 6, false},
        {0, 3, 0, true},
        {5, 0, 0, true},
        {0x80000001u, 2, 2, true},  // modulo 2^32
    };
    constexpr uint32_t kValues = 0x00E40000;
    for (const SwapRow& row : kSwaps) {
        for (const Case& c : cases) {
            st32(row.element_word, c.registered ? kElement : 0);
            standin(row.element_reg, row.element_word, kElement);
            g_swaps.clear();
            st32(kDescriptor + row.count_offset, c.elements);
            EXPECT_EQ(method(at(row.entry), kDescriptor, kValues, c.n), kSwapAnswer)
                << hex(row.entry);
            ASSERT_EQ(g_swaps.size(), 1u) << hex(row.entry);
            EXPECT_EQ(g_swaps[0].self, kElement);
            EXPECT_EQ(g_swaps[0].values, kValues);
            EXPECT_EQ(g_swaps[0].n, c.passed) << hex(row.entry);
            EXPECT_EQ(g_reg.calls, c.registered ? 0 : 1) << hex(row.entry);
        }
    }
}

TEST_F(Accessors, SwapWithoutAnElementInstanceReturnsBalanced) {
    for (const SwapRow& row : kSwaps) {
        st32(row.element_word, 0);
        standin(row.element_reg, 0, 0);
        g_swaps.clear();
        st32(kDescriptor + row.count_offset, 3);
        method(at(row.entry), kDescriptor, 0x00E40000u, 2u);  // checks the stack
        EXPECT_TRUE(g_swaps.empty()) << hex(row.entry);
        EXPECT_EQ(g_reg.calls, 1);
    }
}

// ------------------------------------------------------ release registrars

TEST_F(Accessors, ReleaseRegistrarsAppendTheirRoutines) {
    ASSERT_EQ(std::size(kExits), 2u);
    const uint32_t list = 0x00E50000, data = 0x00E51000;
    words(list, {data, 1, 8});
    st32(data, 0x1234);
    st32(kFramework + obj::kFrameworkRoutines, list);
    for (const ExitRow& row : kExits) plain(at(row.entry));
    EXPECT_EQ(ld32(list + 4), 3u);
    EXPECT_EQ(ld32(data), 0x1234u);
    EXPECT_EQ(ld32(data + 4), kExits[0].routine);
    EXPECT_EQ(ld32(data + 8), kExits[1].routine);
    // Without a FrameworkContext nothing is appended.
    st32(core::kFrameworkContextPtr, 0);
    plain(at(kExits[0].entry));
    EXPECT_EQ(ld32(list + 4), 3u);
}

// ------------------------------------------------------ the 308-byte class

TEST_F(Accessors, Record308SetUpAndRelease) {
    constexpr uint32_t kSelf = 0x02500000;
    const V counted = {20, 24, 28, 40, 44, 60, 68, 92, 104, 188,
                       192, 204, 208, 232, 244, 280, 284, 288, 304};
    for (uint32_t a = kSelf; a < kSelf + 308; a += 4) st32(a, 0xA5A5A5A5u);
    EXPECT_EQ(method(at(0x00089B80), kSelf), kSelf);
    EXPECT_EQ(ld32(kSelf), 0x00321748u);
    EXPECT_EQ(ld32(kSelf + 4), 1u);
    for (uint32_t off : counted) EXPECT_EQ(ld32(kSelf + off), 0u) << off;
    EXPECT_EQ(ld32(kSelf + 8), 0xA5A5A5A5u) << "other fields as they were";

    // The release: its own fields, then the parent's, strings dropped once.
    const V objects_order = {304, 288, 284, 280, 244, 208, 204, 192, 188, 104, 92,
                             68,  60,  44,  40,  28,  24};
    const V strings = {232, 20};
    const V objs = objects(objects_order.size());
    for (size_t i = 0; i < objs.size(); ++i) st32(kSelf + objects_order[i], objs[i]);
    constexpr uint32_t kStrings = 0x02510000;
    for (size_t i = 0; i < strings.size(); ++i) {
        const uint32_t s = kStrings + 0x10 * static_cast<uint32_t>(i) + 8;
        st32(s - 4, 2);
        st32(kSelf + strings[i], s);
    }
    g_calls.clear();
    method(at(0x00089C10), kSelf);
    V order;
    for (const Call& c : g_calls) {
        for (uint32_t o : objs) {
            if (c.self == o && std::find(order.begin(), order.end(), o) == order.end()) {
                order.push_back(o);
            }
        }
    }
    EXPECT_EQ(order, objs);
    for (size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(ld32(kStrings + 0x10 * i + 4), 1u);
    }
    for (size_t i = 0; i < objs.size(); ++i) EXPECT_EQ(ld32(kSelf + objects_order[i]), objs[i]);
}

TEST_F(Accessors, GettersOfConstructedInstancesAnswerTheWordAtTheFrameworkOffset) {
    struct Case {
        uint32_t entry, offset, expected;
    };
    const Case cases[] = {
        {0x00083CF0, 0, 0x0031E310},  // the heap context, 6644 bytes
        {0x00083CF0, 4, 1},
        {0x00083CF0, 8, 30},
        {0x00089920, 0, 0x00320310},  // the ClassDescriptor
    };
    for (const Case& c : cases) {
        st32(kFramework + core::kFrameworkVtableOffset, c.offset);
        const uint32_t esp0 = g_cpu.esp;
        EXPECT_EQ(plain(at(c.entry)), c.expected) << hex(c.entry) << " offset " << c.offset;
        EXPECT_EQ(g_cpu.esp, esp0);
    }
}

TEST_F(Accessors, MemberKindGettersAnswerTheWordOfAConstructedDescriptor) {
    ASSERT_EQ(std::size(kKindVtables), 4u);
    struct Case {
        uint32_t offset, expected;  // 0: the row's table
    };
    // +36..+39 of a constructed descriptor: op variant 0, prefix 0, stored 1, option 0.
    const Case cases[] = {{0, 0}, {4, 1}, {36, 0x00010000}};
    for (const KindRow& row : kKindVtables) {
        for (const Case& c : cases) {
            st32(kFramework + core::kFrameworkVtableOffset, c.offset);
            EXPECT_EQ(plain(at(row.entry)), c.offset == 0 ? row.vtable : c.expected)
                << hex(row.entry) << " offset " << c.offset;
        }
    }
}

TEST_F(Accessors, EntryOnAlignmentFillerTouchesNothing) {
    g_cpu.eax = 0x11111111;
    g_cpu.ecx = 0x22222222;
    const uint32_t esp0 = g_cpu.esp;
    at(0x0008958D)();
    EXPECT_EQ(g_cpu.eax, 0x11111111u);
    EXPECT_EQ(g_cpu.ecx, 0x22222222u);
    EXPECT_EQ(g_cpu.esp, esp0);
}

}  // namespace
