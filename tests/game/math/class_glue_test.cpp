// The math classes in the class registry, read from their own rows: each
// registration hands the registry its eleven words, the once block runs the
// selectors before the first other math class, ensure getters register only
// what is not registered, class getters create the one descriptor the
// registration fills; member kinds, their prototypes, typed arrays, the
// scaled call and trims; the methods written once (value sizes, forwarders,
// the slot-33 jump, the repeat-count registrar, the octant enumeration).
#include "game/math/class_glue.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "game/arr/ref_array.h"
#include "game/heap/class_layout.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#define GLUE_LIST(...) V{__VA_ARGS__}
#include "../refl/glue_rows_off.h"
#undef MATH_REGISTER
#undef MATH_READ_TEXT
#define MATH_REGISTER(name, entry, once, flags, slot, parent_reg, parent_get, own_get, text, size, \
                      vtable_get, members, extra, inits)                                            \
    {entry, #once[0] == 'c', V{flags, slot, parent_reg, parent_get, own_get, text, size, vtable_get, \
                               members, extra, inits}},
#define MATH_READ_TEXT(name, entry, count, element_size, is_float)
struct RegisterRow {
    uint32_t entry;
    bool via_call;
    V words;  // flags, slot, parent registration, parent getter, own getter, name, size,
              // virtual-table getter, member registrar, extra initialiser, initialiser array
};
const RegisterRow kRegistrations[] = {
#include "game/math/class_glue.mirel"
};
#undef MATH_REGISTER
#define MATH_REGISTER(name, entry, once, flags, slot, parent_reg, parent_get, own_get, text, size, \
                      vtable_get, members, extra, inits)

struct SlotRow {
    uint32_t entry, slot, reg;
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {entry, slot, reg},
const SlotRow kEnsure[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)

#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot, 0},
const SlotRow kReaders[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)

#undef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot) {entry, slot, 0},
const SlotRow kClassGetters[] = {
#include "game/math/class_glue.mirel"
};
#undef HEAP_CLASS_SLOT
#define HEAP_CLASS_SLOT(name, entry, slot)

#undef GLUE_SINGLETON
#define GLUE_SINGLETON(name, entry, class_slot) {entry, class_slot, 0},
const SlotRow kSingletons[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_SINGLETON
#define GLUE_SINGLETON(name, entry, class_slot)

#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg) {entry, slot, reg},
const SlotRow kNews[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg)

#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg) {entry, 0, reg},
const SlotRow kInitTypes[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg)

#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg) {entry, word, reg},
const SlotRow kEnsurePrototypes[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg)

struct VtableRow {
    uint32_t entry, size, vtable;
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) {entry, size, vtable},
const VtableRow kVtables[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)
#undef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind) {entry, size, vtable},
const VtableRow kKindVtables[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_VTABLE_KIND
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind)

struct ArrayRow {
    uint32_t entry, array_slot, prototype, kind_reg, record;
};
#undef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish) \
    {entry, array_slot, element_word, element_reg, publish},
const ArrayRow kArrays[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_ARRAY_MEMBERS
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish)

struct JumpRow {
    uint32_t entry, target;
};
#undef GLUE_JUMP
#define GLUE_JUMP(name, entry, target) {entry, target},
const JumpRow kJumps[] = {
#include "game/math/class_glue.mirel"
};
#undef GLUE_JUMP
#define GLUE_JUMP(name, entry, target)

mirel_fn at(uint32_t entry) {
    const mirel_fn fn = mirel_lookup(entry);
    EXPECT_NE(fn, nullptr) << std::hex << entry;
    return fn;
}

// The registration of the class in `slot` among the rows.
const RegisterRow* registration_of(uint32_t slot) {
    for (const RegisterRow& r : kRegistrations) {
        if (r.words[1] == slot) return &r;
    }
    return nullptr;
}

constexpr uint32_t kModuleASlot = 0x003B752C, kModuleBSlot = 0x003B7530;
constexpr uint32_t kShapeSlot = 0x003B7524, kKindBSlot = 0x003B7544, kKindB2Slot = 0x003B754C;

// ------------------------------------------------------------- stand-ins

// The registry's refl_class_register: records the words and the once byte,
// runs the module classes' extra initialisers, fills an empty slot with a
// made descriptor when asked, answers g_answer.
struct Registered {
    V words;
    uint8_t once;
};
std::vector<Registered> g_registered;
std::vector<uint32_t> g_events;  // registered slots and the selectors' marks
uint32_t g_answer = 0, g_fill = 0;
bool g_run_extras = false;  // the module classes' extra initialisers run
constexpr uint32_t kMorphMark = 1, kPaletteMark = 2, kProductMark = 3;

void class_register_standin() {
    V w;
    for (unsigned i = 1; i <= 11; ++i) w.push_back(arg(i));
    g_registered.push_back({w, ld8(math::kOnceFlag)});
    g_events.push_back(w[1]);
    if (g_run_extras && (w[1] == kModuleASlot || w[1] == kModuleBSlot) && w[9] != 0) iccall(w[9]);
    if (g_fill != 0 && ld32(w[1]) == 0) st32(w[1], g_fill);
    g_cpu.eax = g_answer;
    ret();
}
template <uint32_t Mark>
void selector_standin() {
    g_events.push_back(Mark);
    ret();
}
// A routine that records the marker it was given as its event.
template <uint32_t Mark>
void marker_standin() {
    g_events.push_back(Mark);
    g_cpu.eax = Mark;
    ret();
}

// An element kind's byte swap (slot 50): records its receiver and
// arguments, removes both.
struct Swap {
    uint32_t self, values, n, eax_in;
};
std::vector<Swap> g_swaps;
void element_swap() {
    g_swaps.push_back({g_cpu.ecx, arg(1), arg(2), g_cpu.eax});
    g_cpu.eax = 0x5A5A0001;
    ret(8);
}

class MathGlue : public InterningTest {
protected:
    static constexpr uint32_t kMade = 0x02450000;  // descriptors made by the creator stand-in
    static constexpr uint32_t kElementVt = 0x00E11000, kElement = 0x00E13000;
    static constexpr uint32_t kElementSwap = 0x00E10000;
    static inline std::vector<uint32_t> s_created_on;
    static void made_on_heap() {
        s_created_on.push_back(arg(1));
        g_cpu.eax = kMade + 0x100 * static_cast<uint32_t>(s_created_on.size());
        ret();
    }

    void SetUp() override {
        InterningTest::SetUp();
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        g_registered.clear();
        g_events.clear();
        g_swaps.clear();
        s_created_on.clear();
        g_answer = 0;
        g_fill = 0;
        g_run_extras = false;
        st8(math::kOnceFlag, 1);
        place(math::kClassRegister, &class_register_standin);
        place(0x000AE070, &selector_standin<kMorphMark>);
        place(0x000B28F0, &selector_standin<kPaletteMark>);
        place(math::kSelectProduct, &selector_standin<kProductMark>);
        place(heap::kReflDescriptorCreate, &made_on_heap);
        place(kElementSwap, &element_swap);
        st32(kElementVt + 4 * 50, kElementSwap);
        words(kElement, {kElementVt, 1});
    }
    // A concrete test class of `size` bytes.
    uint32_t sized_class(uint32_t n, uint32_t size) {
        const uint32_t c = test_class(n);
        st32(c + obj::kClassInstanceSize, size);
        return c;
    }
};

// ------------------------------------------------------ registration rows

TEST(MathGlueRows, ThirtyFiveClassesWithTheirParentsGettersAndThunks) {
    ASSERT_EQ(std::size(kRegistrations), 35u);
    ASSERT_EQ(std::size(kEnsure), 35u);
    struct Parent {
        uint32_t reg, getter;
    };
    const Parent parents[] = {{0x00096630, 0x0005A0E0}, {0x00091C10, 0x00056440},
                              {0x0008EDB0, 0x0001A1F0}, {0x00094010, 0x0006FFB0},
                              {0x000B65E0, 0x000AB6B0}, {0x000B53E0, 0x0001A570}};
    V slots;
    for (const RegisterRow& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        slots.push_back(r.words[1]);
        // The parent's registration and getter go together.
        bool paired = false;
        for (const Parent& p : parents) paired |= p.reg == r.words[2] && p.getter == r.words[3];
        EXPECT_TRUE(paired);
        // The own getter is the class's ensure getter, which runs this
        // registration.
        bool ensured = false;
        for (const SlotRow& e : kEnsure) {
            ensured |= e.entry == r.words[4] && e.slot == r.words[1] && e.reg == r.entry;
        }
        EXPECT_TRUE(ensured);
        // Only the module classes call math_once_init.
        EXPECT_EQ(r.via_call, r.words[1] == kModuleASlot || r.words[1] == kModuleBSlot);
        // MathShape alone is abstract, without a virtual-table getter.
        const bool shape = r.words[1] == kShapeSlot;
        EXPECT_EQ(r.words[0], shape ? 1u : 0u);
        EXPECT_EQ(r.words[7] == 0, shape);
        bool has_vtable_getter = false;
        for (const VtableRow& v : kVtables) has_vtable_getter |= v.entry == r.words[7];
        for (const VtableRow& v : kKindVtables) {
            has_vtable_getter |= v.entry == r.words[7] && v.size == r.words[6];
        }
        EXPECT_EQ(has_vtable_getter, !shape);
    }
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end()) << "one registration per slot";
    for (const SlotRow& n : kNews) {
        EXPECT_NE(n.slot, kShapeSlot) << "no new-instance thunk for the abstract MathShape";
        ASSERT_NE(registration_of(n.slot), nullptr);
        EXPECT_EQ(registration_of(n.slot)->entry, n.reg);
    }
}

TEST_F(MathGlue, EveryRegistrationPassesItsElevenWordsAndAnswersTheRegistry) {
    uint32_t n = 0;
    for (const RegisterRow& r : kRegistrations) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        g_registered.clear();
        g_answer = 0x7E000000 + ++n;
        EXPECT_EQ(plain(at(r.entry)), g_answer);
        ASSERT_EQ(g_registered.size(), 1u);
        EXPECT_EQ(g_registered[0].words, r.words);
    }
    EXPECT_TRUE(std::find(g_events.begin(), g_events.end(), kProductMark) == g_events.end())
        << "the once byte was set: no selector ran";
}

TEST_F(MathGlue, TheFirstMathClassRunsTheSelectorsOnceAfterTheModuleClasses) {
    st8(math::kOnceFlag, 0);
    g_run_extras = true;
    const uint32_t sphere_slot = 0x003B75B4;
    plain(at(0x000B68B0));  // math_ensure_class_sphere
    EXPECT_EQ(g_events, (V{kModuleASlot, kMorphMark, kModuleBSlot, kPaletteMark, kProductMark, sphere_slot}));
    ASSERT_EQ(g_registered.size(), 3u);
    EXPECT_EQ(g_registered[0].once, 1u) << "set before MathModuleA registers";
    EXPECT_EQ(ld8(math::kOnceFlag), 1u);

    g_events.clear();
    plain(at(0x000B6EF0));  // math_ensure_class_box
    EXPECT_EQ(g_events, (V{0x003B7654}));

    g_events.clear();
    g_cpu.eax = 0xABCDEF00;
    plain(&math_once_init);
    EXPECT_EQ(g_cpu.eax, 0xABCDEF01u) << "AL = the once byte, the rest kept";
    EXPECT_TRUE(g_events.empty());
}

TEST_F(MathGlue, OnceInitRunsTheBlockItselfWithTheProductSelectorAsItsTail) {
    st8(math::kOnceFlag, 0);
    g_run_extras = true;
    plain(&math_once_init);
    EXPECT_EQ(g_events, (V{kModuleASlot, kMorphMark, kModuleBSlot, kPaletteMark, kProductMark}));
    g_events.clear();
    plain(at(0x000B3A30));  // a module class registered again: the block does not run
    EXPECT_EQ(g_events, (V{kModuleASlot, kMorphMark}));
}

TEST_F(MathGlue, RegisterAllInItsOrderWithTheCoreArrayThunksBetween) {
    place(0x0009A1C0, &marker_standin<0xA1>);
    place(0x0007BAB0, &marker_standin<0xA2>);
    place(0x0009BF80, &marker_standin<0xA3>);
    plain(&math_register_all);
    EXPECT_EQ(g_events, (V{0x003B7524, 0x003B75C4, 0x003B7654, 0x003B75B4, 0x003B75C0, 0xA1, 0xA2,
                           0xA3, 0x003B7644, 0x003B763C, 0x003B7630, 0x003B7628}));
}

// ------------------------------------------------------------ getters

TEST_F(MathGlue, EnsureGettersRegisterOnlyWhatIsNotRegistered) {
    const uint32_t d = 0x02460000;
    for (const SlotRow& e : kEnsure) {
        SCOPED_TRACE(testing::Message() << std::hex << e.entry);
        // Registered: answered, nothing called.
        st32(e.slot, d);
        st32(d + core::kClassFlags, core::kClassRegistered);
        g_events.clear();
        EXPECT_EQ(plain(at(e.entry)), d);
        EXPECT_TRUE(g_events.empty());
        // Made by a forward getter, not registered: the registration runs.
        st32(d + core::kClassFlags, 0);
        EXPECT_EQ(plain(at(e.entry)), d);
        EXPECT_EQ(g_events, (V{e.slot}));
        // Empty: the registration runs and the slot is answered as it leaves it.
        st32(e.slot, 0);
        g_fill = d + 0x40;
        g_events.clear();
        EXPECT_EQ(plain(at(e.entry)), d + 0x40);
        EXPECT_EQ(g_events, (V{e.slot}));
        g_fill = 0;
        st32(e.slot, 0);
    }
}

TEST_F(MathGlue, TheKindB2GettersSecondEntryTestsTheFlagsItIsGiven) {
    const uint32_t d = 0x02460000;
    st32(kKindB2Slot, d);
    g_cpu.eax = d;
    g_cpu.ecx = core::kClassRegistered;
    plain(&math_ensure_class_member_kind_b2_tail);
    EXPECT_EQ(g_cpu.eax, d);
    EXPECT_TRUE(g_events.empty());
    g_cpu.ecx = 0;
    g_cpu.eax = d;
    plain(&math_ensure_class_member_kind_b2_tail);
    EXPECT_EQ(g_events, (V{kKindB2Slot}));
    EXPECT_EQ(g_cpu.eax, d);
}

TEST_F(MathGlue, AClassGettersOneDescriptorIsTheOneTheRegistrationFills) {
    ASSERT_EQ(std::size(kClassGetters), 12u);
    for (const SlotRow& g : kClassGetters) {
        SCOPED_TRACE(testing::Message() << std::hex << g.entry);
        st32(g.slot, 0);
        s_created_on.clear();
        const uint32_t made = plain(at(g.entry));
        EXPECT_EQ(s_created_on, (V{main_heap})) << "created once, on the class descriptors' heap";
        EXPECT_EQ(ld32(g.slot), made);
        EXPECT_EQ(plain(at(g.entry)), made);
        EXPECT_EQ(s_created_on.size(), 1u);
        // The class's registration is handed the slot holding that descriptor.
        const RegisterRow* r = registration_of(g.slot);
        ASSERT_NE(r, nullptr);
        g_registered.clear();
        g_fill = 0x02470000;
        plain(at(r->entry));
        ASSERT_EQ(g_registered.size(), 1u);
        EXPECT_EQ(ld32(g.slot), made) << "the registration did not make another";
        g_fill = 0;
    }
}

TEST_F(MathGlue, TheShapeGettersSecondEntryCreatesFromTheHeapInEax) {
    st32(kShapeSlot, 0);
    const uint32_t esp0 = g_cpu.esp;
    push(0x00ABCDEF);  // the return address
    push(7);           // the heap id, still in its argument slot
    g_cpu.eax = main_heap;
    math_get_class_shape_tail();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(s_created_on, (V{main_heap}));
    EXPECT_EQ(ld32(kShapeSlot), kMade + 0x100);
    EXPECT_EQ(g_cpu.eax, kMade + 0x100);
}

TEST_F(MathGlue, ReadersAndPrototypeGettersAnswerTheirSlotAsItStands) {
    for (const SlotRow& r : kReaders) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        st32(r.slot, 0);
        EXPECT_EQ(method(at(r.entry), 0x12345678u), 0u);
        st32(r.slot, 0x02480000);
        EXPECT_EQ(method(at(r.entry), 0x12345678u), 0x02480000u);
    }
    EXPECT_TRUE(g_events.empty());
}

TEST_F(MathGlue, EnsuringPrototypeGettersRegisterTheKindOnlyWithoutAPrototype) {
    for (const SlotRow& p : kEnsurePrototypes) {
        SCOPED_TRACE(testing::Message() << std::hex << p.entry);
        ASSERT_NE(registration_of(p.slot - 4), nullptr);
        EXPECT_EQ(registration_of(p.slot - 4)->entry, p.reg);
        st32(p.slot, 0x02490000);
        g_events.clear();
        EXPECT_EQ(plain(at(p.entry)), 0x02490000u);
        EXPECT_TRUE(g_events.empty());
        st32(p.slot, 0);
        EXPECT_EQ(plain(at(p.entry)), 0u);
        EXPECT_EQ(g_events, (V{p.slot - 4}));
    }
}

TEST_F(MathGlue, RegistrationThunksAndNewInstancesRunTheirRegistration) {
    for (const SlotRow& t : kInitTypes) {
        SCOPED_TRACE(testing::Message() << std::hex << t.entry);
        g_events.clear();
        plain(at(t.entry));
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(registration_of(g_events[0])->entry, t.reg);
    }
    uint32_t n = 1;
    for (const SlotRow& r : kNews) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        st32(r.slot, sized_class(n++, 0x20));
        g_events.clear();
        const uint32_t o = plain(at(r.entry), 0u);
        EXPECT_EQ(g_events, (V{r.slot}));
        ASSERT_NE(o, 0u);
        EXPECT_EQ(ld32(o), ld32(r.slot) + 0x800);
    }
}

TEST_F(MathGlue, VirtualTableGettersAnswerTheWordAtTheFrameworksOffset) {
    for (const VtableRow& v : kVtables) {
        SCOPED_TRACE(testing::Message() << std::hex << v.entry);
        EXPECT_EQ(v.size, 8u);
        st32(kFramework + core::kFrameworkVtableOffset, 0);
        EXPECT_EQ(plain(at(v.entry)), v.vtable);
        st32(kFramework + core::kFrameworkVtableOffset, 4);
        EXPECT_EQ(plain(at(v.entry)), 1u) << "an ObjectBase's count word";
    }
}

TEST_F(MathGlue, AMemberKindsVirtualTableGetterLeavesTheStringPoolAsItFoundIt) {
    ASSERT_EQ(std::size(kKindVtables), 6u);
    intern("already here");
    const std::vector<std::string> before = texts();
    std::vector<uint32_t> refs_before;
    for (const std::string& t : before) refs_before.push_back(refs(intern(t)));
    for (const VtableRow& v : kKindVtables) {
        SCOPED_TRACE(testing::Message() << std::hex << v.entry);
        st32(kFramework + core::kFrameworkVtableOffset, 0);
        EXPECT_EQ(plain(at(v.entry)), v.vtable);
    }
    EXPECT_EQ(texts(), before);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(refs(intern(before[i])), refs_before[i] + 1) << before[i];
    }
}

// ------------------------------------------------------- member kinds

TEST_F(MathGlue, EachMemberTypeHasOneInstanceHeldByTheSharedList) {
    ASSERT_EQ(std::size(kSingletons), 6u);
    const uint32_t list = object_list(0x00E30000, V(3, 0x00E20000), 64);
    st32(heap::kSharedMemberList, list);
    uint32_t n = 1;
    for (const SlotRow& row : kSingletons) {
        SCOPED_TRACE(testing::Message() << std::hex << row.entry);
        // Each kind's registration names this initialiser's array.
        ASSERT_NE(registration_of(row.slot), nullptr);
        const uint32_t cls = sized_class(n++, 0x40);
        st32(row.slot, cls);
        st32(row.slot + 4, 0);
        const int32_t before = lds32(list + 12);
        plain(at(row.entry));
        const uint32_t one = ld32(row.slot + 4);
        ASSERT_NE(one, 0u);
        EXPECT_EQ(ld32(one + 4), 1u) << "the list's reference only";
        ASSERT_EQ(lds32(list + 12), before + 1);
        EXPECT_EQ(ld32(ld32(list + 8) + 4 * static_cast<uint32_t>(before)), one);
        EXPECT_EQ(ld16(one + 18), static_cast<uint32_t>(before));
        plain(at(row.entry));
        EXPECT_EQ(ld32(row.slot + 4), one);
        EXPECT_EQ(lds32(list + 12), before + 1);
    }
}

// The element member every value array inherits and its copy.
constexpr uint32_t kNameField = 0x02760000, kElemName = 0x02761000, kCopy = 0x02762000;
void clone_answer() {
    record(19, 1);
    gmemset(kCopy, 0, 0x40);
    st32(kCopy, ld32(g_cpu.ecx));
    st32(kCopy + 4, 1);
    g_cpu.eax = kCopy;
    ret(4);
}

TEST_F(MathGlue, TypedArraysKeepTheInheritedMembersIndexAndCount) {
    ASSERT_EQ(std::size(kArrays), 6u);
    words(kNameField, {0, 0, 12});
    st32(core::kMemberNameField, kNameField);
    cstr(refl::kElementMemberName, "Elements");
    cstr(kElemName, "Elements");
    place(kStubs + 16 * 19, &clone_answer);
    uint32_t n = 1;
    for (const ArrayRow& r : kArrays) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        const uint32_t other = member(2 * n), elem = member(2 * n + 1, 2);
        st32(elem + refl::kMName, kElemName);
        const uint32_t cls = test_class(n++, 0, {other, elem});
        st32(r.array_slot, cls);
        st32(r.prototype, 0x027C0000 + r.prototype);
        plain(at(r.entry));
        const uint32_t list = ld32(cls + 40);
        ASSERT_EQ(lds32(list + 12), 2);
        EXPECT_EQ(ld32(ld32(list + 8)), other);
        EXPECT_EQ(ld32(ld32(list + 8) + 4), kCopy);
        EXPECT_EQ(ld32(elem + 4), 1u) << "the replaced member released once";
        EXPECT_EQ(ld32(kCopy + 4), 1u) << "the list's reference only";
        EXPECT_EQ(ld32(kCopy + 0x3C), 0x027C0000 + r.prototype);
        EXPECT_EQ(ld32(kCopy + 0x38), 0u);
        EXPECT_EQ(ld32(kCopy + 0x1C), r.record);
        const RegisterRow* kind = registration_of(r.prototype - 4);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->entry, r.kind_reg);
    }
    // MathValueArray2 and 4 share their kind and differ in class and record.
    EXPECT_EQ(kArrays[1].prototype, kArrays[3].prototype);
    EXPECT_NE(kArrays[1].record, kArrays[3].record);
}

TEST_F(MathGlue, TheScaledCallMultipliesByTheRepeatCount) {
    const mirel_fn scaled = at(0x000B5DF0);
    st32(0x003B7548, kElement);
    const uint32_t b2 = 0x02770000;
    for (const auto& [count, n, want] : std::vector<std::array<uint32_t, 3>>{{3, 2, 6}, {1, 7, 7}}) {
        st32(b2 + 52, count);
        g_swaps.clear();
        EXPECT_EQ(method(scaled, b2, 0x02771000u, n), 0x5A5A0001u);
        ASSERT_EQ(g_swaps.size(), 1u);
        EXPECT_EQ(g_swaps[0].self, kElement);
        EXPECT_EQ(g_swaps[0].values, 0x02771000u);
        EXPECT_EQ(g_swaps[0].n, want);
    }
}

std::vector<V> g_capacities;  // (array, n, element size) of each reallocation
void set_capacity_standin() {
    g_capacities.push_back({g_cpu.ecx, arg(1), arg(2)});
    ret(8);
}

TEST_F(MathGlue, TrimsCutTheStorageToTheCountOnlyWhenTheCapacityIsLarger) {
    place(0x000706E0, &set_capacity_standin);
    struct Case {
        mirel_fn fn;
        uint32_t element;
    };
    const uint32_t a = 0x02780000;
    for (const Case& c : {Case{&math_array16_trim, 16}, Case{&math_array64_trim, 64}}) {
        SCOPED_TRACE(c.element);
        g_capacities.clear();
        words(a, {0, 1, 3, 8, 0x02781000});
        method(c.fn, a);
        words(a + 8, {5, 5});
        method(c.fn, a);  // count equal to the capacity: nothing
        words(a + 8, {6, 5});
        method(c.fn, a);  // count above it: nothing either
        words(a + 8, {0, 4});
        method(c.fn, a);  // count 0: down to no storage
        EXPECT_EQ(g_capacities, (std::vector<V>{{a, 3, c.element}, {a, 0, c.element}}));
    }
}

// ------------------------------------------------------ written once

TEST_F(MathGlue, ValueSizesAndStubs) {
    g_cpu.eax = 0xABCD1234;
    plain(&math_value_size_16);
    EXPECT_EQ(g_cpu.eax, 0xABCD0010u) << "AX only";
    g_cpu.eax = 0xABCD1234;
    plain(&math_mat4_value_size);
    EXPECT_EQ(g_cpu.eax, 0xABCD0040u) << "AX only";
    g_cpu.eax = 0xABCD1234;
    EXPECT_EQ(plain(&math_stub_return_16), 16u);
    EXPECT_EQ(plain(&math_stub_return_one), 1u);
    const uint32_t kind = 0x02790000;
    for (const auto& [count, want] : std::vector<std::array<uint32_t, 2>>{
             {0, 0}, {5, 80}, {0x10000000, 0}, {0x10000003, 0x30}}) {
        st32(kind + 52, count);
        EXPECT_EQ(method(&math_array16_value_size, kind), want);
    }
}

TEST_F(MathGlue, ForwardersScaleTheSecondArgumentToElements) {
    struct Case {
        mirel_fn fn;
        uint32_t getter;
        uint32_t size, n, want;
    };
    place(0x00099E40, [] {
        g_cpu.eax = kElement;
        ret();
    });
    place(0x0008C430, [] {
        g_cpu.eax = kElement;
        ret();
    });
    const uint32_t kind = 0x027A0000;
    for (const Case& c : {Case{&math_member_forward_words, 0x00099E40, 12, 5, 15},
                          Case{&math_member_forward_bytes, 0x0008C430, 12, 5, 60},
                          Case{&math_member_forward_words, 0x00099E40, 16, 2, 8}}) {
        st16(kind + 20, static_cast<uint16_t>(c.size));
        g_swaps.clear();
        g_cpu.esi = 0x5E5E5E5E;
        // A third argument passes untouched and stays for the caller.
        const uint32_t esp0 = g_cpu.esp;
        push(0x33333333);
        push(c.n);
        push(0x02771000);
        g_cpu.ecx = kind;
        call(c.fn);
        EXPECT_EQ(g_cpu.esp, esp0 - 4) << "the element swap removed its two";
        EXPECT_EQ(ld32(g_cpu.esp), 0x33333333u);
        g_cpu.esp = esp0;
        EXPECT_EQ(g_cpu.esi, 0x5E5E5E5Eu);
        ASSERT_EQ(g_swaps.size(), 1u);
        EXPECT_EQ(g_swaps[0].self, kElement);
        EXPECT_EQ(g_swaps[0].values, 0x02771000u);
        EXPECT_EQ(g_swaps[0].n, c.want);
        EXPECT_EQ(g_cpu.eax, 0x5A5A0001u);
    }
}

TEST_F(MathGlue, AForwarderWithoutAnElementKindEndsTheCall) {
    place(0x00099E40, [] {
        g_cpu.eax = 0;
        ret();
    });
    const uint32_t kind = 0x027A0000;
    st16(kind + 20, 12);
    const uint32_t esp0 = g_cpu.esp;
    push(0x33333333);
    push(5);
    push(0x02771000);
    g_cpu.ecx = kind;
    g_cpu.eax = 0x12345678;
    call(&math_member_forward_words);
    EXPECT_EQ(g_cpu.esp, esp0 - 4) << "the operation's two arguments removed";
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_TRUE(g_swaps.empty());
    g_cpu.esp = esp0;
}

void slot33_target() {
    g_events.push_back(g_cpu.ecx);
    g_events.push_back(g_cpu.eax);
    g_events.push_back(ld32(arg(1)));
    g_cpu.eax = 0x0E0E0E0E;
    ret(4);
}

TEST_F(MathGlue, CallVirtual84JumpsToSlot33OnTheCallersStack) {
    const uint32_t o = 0x027B0000, vt = 0x027B1000, value = 0x027B2000;
    object(o, vt, {});
    st32(vt + 0x84, kFn + 0x1000);
    place(kFn + 0x1000, &slot33_target);
    st32(value, 77);
    EXPECT_EQ(method(&math_call_virtual_84, o, value), 0x0E0E0E0Eu);
    EXPECT_EQ(g_events, (V{o, vt, 77}));
    // A slot that names no translated routine: nothing runs, EAX = 0, only
    // the return address is removed.
    st32(vt + 0x84, 0x00300000);
    const uint32_t esp0 = g_cpu.esp;
    push(value);
    g_cpu.ecx = o;
    call(&math_call_virtual_84);
    EXPECT_EQ(g_cpu.eax, 0u);
    EXPECT_EQ(g_cpu.esp, esp0 - 4);
    g_cpu.esp = esp0;
}

TEST_F(MathGlue, TheOctantEnumerationIsCreatedOnItsFirstCallOnly) {
    static V s_args;
    s_args.clear();
    place(0x00090B30, [] {
        s_args = {arg(1), arg(2), arg(3), arg(4)};
        g_cpu.eax = 0x027D0000;
        ret();
    });
    st32(0x003B751C, 0);
    EXPECT_EQ(plain(&math_plane_get_octant_enum), 0x027D0000u);
    EXPECT_EQ(s_args, (V{0x003265D8, 0x003975C0, 0x003975E0, 8}));
    s_args.clear();
    EXPECT_EQ(plain(&math_plane_get_octant_enum), 0x027D0000u);
    EXPECT_TRUE(s_args.empty());
}

// A member's slot 33 (take a default): records the member and the value
// its argument points at.
std::vector<V> g_defaults;
void default_standin() {
    g_defaults.push_back({g_cpu.ecx, ld32(arg(1))});
    ret(4);
}

TEST_F(MathGlue, TheRepeatCountKindAddsOneMemberWithDefaultOne) {
    const uint32_t existing = member(1), added = member(2, 1);
    const uint32_t cls = test_class(3, 0, {existing});
    st32(kKindB2Slot, cls);
    static uint32_t s_added;
    s_added = added;
    place(kFn + 0x1100, [] {
        g_cpu.eax = s_added;
        ret();
    });
    words(0x0039760C, {kFn + 0x1100});
    cstr(0x027E0000, "RepeatCount");
    words(0x00397600, {0x027E0000});
    words(0x00397604, {0x11});
    words(0x00397608, {0x34});
    g_defaults.clear();
    place(kStubs + 16 * 33, &default_standin);
    plain(&math_member_type_3b754c_add_members);
    const uint32_t list = ld32(cls + 40);
    ASSERT_EQ(lds32(list + 12), 2);
    EXPECT_EQ(ld32(ld32(list + 8) + 4), added);
    EXPECT_NE(std::find(g_defaults.begin(), g_defaults.end(), V{added, 1}), g_defaults.end())
        << "the new member's default is the integer 1";
    EXPECT_EQ(std::string(gstr(ld32(added + refl::kMName))), "RepeatCount");
    EXPECT_EQ(ld32(added + refl::kMOffset), 0x34u);
    EXPECT_EQ(ld32(existing + refl::kMName), 0u) << "the existing member is not rebound";
}

TEST_F(MathGlue, FiveByteEntriesJumpOnTheCallersStack) {
    ASSERT_EQ(std::size(kJumps), 6u);
    for (const JumpRow& j : kJumps) {
        SCOPED_TRACE(testing::Message() << std::hex << j.entry);
        place(j.target, &marker_standin<0x77>);
        g_events.clear();
        EXPECT_EQ(plain(at(j.entry)), 0x77u);
        EXPECT_EQ(g_events, (V{0x77}));
    }
}

}  // namespace
