// The core framework classes read from their rows: every registration hands
// its row's values to the class registration and runs the framework base
// step as its form says; the entries inside registration functions end like
// the whole function; thunks, getters, scaled calls, creators and holder
// methods reach their class's registration.
#include "game/refl/glue.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/heap/object_model_test_support.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/registration.h"
#include "game/types/core_classes.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace om_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#include "game/refl/glue_rows_off.h"

struct RegRow {
    const char* name;
    uint32_t entry;
    char form;
    uint32_t abstract, slot, parent_reg, parent_get, own_get, text, size, vtable_get, members,
        extra, inits;
    V values() const {
        return {abstract, slot, parent_reg, parent_get, own_get, text,
                size,     vtable_get, members, extra, inits};
    }
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {#name, entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size,        \
     vtable_get, members, extra, inits},
const RegRow kRegs[] = {
#include "game/types/core_registrations.mirel"
};
#undef GLUE_REGISTER
#define GLUE_REGISTER(...)

struct AccessorRow {
    const char* name;
    uint32_t entry, slot_or_word, reg, extra;
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg) {#name, entry, 0, reg, 0},
const AccessorRow kThunks[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg)
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {#name, entry, slot, reg, 0},
const AccessorRow kEnsures[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)
#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg) {#name, entry, word, reg, 0},
const AccessorRow kShared[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_ENSURE_DEFAULT
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg)
#undef GLUE_SWAP_EXT
#define GLUE_SWAP_EXT(name, entry, word, reg, count_offset) {#name, entry, word, reg, count_offset},
const AccessorRow kScaled[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_SWAP_EXT
#define GLUE_SWAP_EXT(name, entry, word, reg, count_offset)
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg) {#name, entry, slot, reg, 0},
const AccessorRow kCreators[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_NEW
#define GLUE_NEW(name, entry, slot, reg)
#undef GLUE_HOLDER_NEW
#define GLUE_HOLDER_NEW(name, entry, slot, reg) {#name, entry, slot, reg, 0},
const AccessorRow kHolders[] = {
#include "game/types/core_accessors.mirel"
};
#undef GLUE_HOLDER_NEW
#define GLUE_HOLDER_NEW(name, entry, slot, reg)

// The rows of the core type table, whose classes some accessors serve too.
const RegRow kTableRegs[] = {
#undef GLUE_REGISTER
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)                                    \
    {#name, entry, #form[0], abstract, slot, parent_reg, parent_get, own_get, text, size,        \
     vtable_get, members, extra, inits},
#include "game/types/core_types.mirel"
#undef GLUE_REGISTER
#define GLUE_REGISTER(...)
};

const RegRow& reg_at(uint32_t entry) {
    for (const RegRow& r : kRegs) {
        if (r.entry == entry) return r;
    }
    for (const RegRow& r : kTableRegs) {
        if (r.entry == entry) return r;
    }
    ADD_FAILURE() << "no registration row at " << hex(entry);
    return kRegs[0];
}
const RegRow* reg_of_slot(uint32_t slot) {
    for (const RegRow& r : kRegs) {
        if (r.slot == slot) return &r;
    }
    return nullptr;
}
std::string slot_name(const char* prefix, uint32_t slot) {
    char s[16];
    snprintf(s, sizeof s, "%06x", slot);
    return prefix + std::string(s);
}

// ------------------------------------------------------------ stand-ins

constexpr uint32_t kBaseDone = refl::kFrameworkBaseDone;

// The class registration: records its eleven values and the stack pointer
// at its entry, answers kRegAnswer. In `emulate` mode it keeps a descriptor
// per slot (created on first sight), answers 0 for a class registered or
// registering, else marks it registered and answers a new empty
// TypeInitList from the main heap.
struct RegCall {
    V values;
    uint32_t esp;
};
std::vector<RegCall> g_reg_calls;
constexpr uint32_t kRegAnswer = 0x5EC0FFEE;
bool g_emulate = false;
uint32_t g_heap_for_lists = 0;
uint32_t g_next_descriptor = 0;
void class_register_standin() {
    V v;
    for (unsigned i = 1; i <= 11; ++i) v.push_back(arg(i));
    g_reg_calls.push_back({v, g_cpu.esp});
    if (!g_emulate) {
        g_cpu.eax = kRegAnswer;
        ret();
        return;
    }
    const uint32_t slot = arg(2);
    if (ld32(slot) == 0) {
        st32(slot, g_next_descriptor);
        g_next_descriptor += 0x100;
    }
    const uint32_t d = ld32(slot);
    if (ld32(d + core::kClassFlags) & core::kClassRegistered) {
        g_cpu.eax = 0;
    } else {
        st32(d + core::kClassFlags, core::kClassRegistered);
        const uint32_t list = bump(g_heap_for_lists, refl::kInitListSize, 4);
        gmemset(list, 0, refl::kInitListSize);
        g_cpu.eax = list;
    }
    ret();
}

// Stand-ins of registration functions: record their address (the last
// indirect target) and the stack pointer at entry; answer 0.
struct RegRun {
    uint32_t reg, esp;
};
std::vector<RegRun> g_runs;
uint32_t last_target() { return g_icall_trace[(g_icall_trace_idx.load() - 1) & 15].load(); }
uint32_t g_fill_word = 0, g_fill_value = 0, g_fill_flags_of = 0;
void registration_standin() {
    g_runs.push_back({last_target(), g_cpu.esp});
    if (g_fill_word != 0 && ld32(g_fill_word) == 0) st32(g_fill_word, g_fill_value);
    if (g_fill_flags_of != 0) {
        st32(g_fill_flags_of + core::kClassFlags,
             ld32(g_fill_flags_of + core::kClassFlags) | core::kClassRegistered);
    }
    g_cpu.eax = 0;
    ret();
}

class CoreClasses : public ClassHeapTest {
protected:
    void SetUp() override {
        ClassHeapTest::SetUp();
        g_reg_calls.clear();
        g_runs.clear();
        g_emulate = false;
        g_heap_for_lists = main_heap;
        g_next_descriptor = 0x02600000;
        g_fill_word = g_fill_value = g_fill_flags_of = 0;
        place(refl::kClassRegister, &class_register_standin);
        st8(kBaseDone, 1);
    }
    // Stand-ins at the registration functions `regs` (and the class
    // registration again, the table of placed functions being small).
    void standins(const V& regs) {
        mirel_manual_clear();
        ClassHeapTest::SetUp();
        place(refl::kClassRegister, &class_register_standin);
        for (uint32_t r : regs) place(r, &registration_standin);
        g_runs.clear();
        g_reg_calls.clear();
    }
    static V run_regs() {
        V v;
        for (const RegRun& r : g_runs) v.push_back(r.reg);
        return v;
    }
};

// ------------------------------------------------------------------ the rows

TEST(CoreClassRows, EightyFiveRegistrationsThreeOfTheCallFormThreeAbstract) {
    ASSERT_EQ(std::size(kRegs), 85u);
    std::set<uint32_t> slots;
    V call_form, abstract;
    for (const RegRow& r : kRegs) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, slot_name("types_register_", r.slot));
        EXPECT_NE(mirel_lookup(r.entry), nullptr);
        EXPECT_STREQ(mirel_name_of(r.entry), r.name);
        EXPECT_TRUE(r.form == 'I' || r.form == 'B');
        if (r.form == 'B') call_form.push_back(r.entry);
        if (r.abstract != 0) abstract.push_back(r.slot);
        EXPECT_EQ(r.abstract != 0, r.vtable_get == 0) << "abstract classes name no getter";
        slots.insert(r.slot);
    }
    EXPECT_EQ(slots.size(), 85u);
    EXPECT_EQ(call_form, (V{0x00097F40, 0x00097F80, 0x000981B0}));
    EXPECT_EQ(abstract, (V{0x003B7140, 0x003B6E88, 0x003B6FCC}));
}

TEST(CoreClassRows, AccessorsNameTheRegistrationOfTheirClass) {
    EXPECT_EQ(std::size(kThunks), 37u);
    EXPECT_EQ(std::size(kEnsures), 12u);
    EXPECT_EQ(std::size(kShared), 3u);
    EXPECT_EQ(std::size(kScaled), 3u);
    EXPECT_EQ(std::size(kCreators), 23u);
    EXPECT_EQ(std::size(kHolders), 2u);
    for (const AccessorRow& a : kThunks) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        const RegRow& r = reg_at(a.reg);
        EXPECT_EQ(a.name, slot_name("types_init_", r.slot));
    }
    for (const AccessorRow& a : kEnsures) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        EXPECT_EQ(reg_at(a.reg).slot, a.slot_or_word);
        EXPECT_EQ(reg_at(a.reg).own_get, a.entry) << "the class's own getter";
    }
    for (const AccessorRow& a : kShared) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        EXPECT_EQ(reg_at(a.reg).slot + 4, a.slot_or_word) << "the word after the slot";
    }
    for (const AccessorRow& a : kScaled) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        EXPECT_EQ(reg_at(a.reg).slot + 4, a.slot_or_word);
        EXPECT_EQ(a.extra, 52u) << "the multiplier's offset";
    }
    for (const AccessorRow& a : kCreators) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        EXPECT_EQ(reg_at(a.reg).slot, a.slot_or_word);
    }
    for (const AccessorRow& a : kHolders) {
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(mirel_name_of(a.entry), a.name);
        EXPECT_EQ(reg_at(a.reg).slot, a.slot_or_word);
    }
    EXPECT_STREQ(mirel_name_of(0x000981A0), "types_extra_init_3b6e88");
}

// ------------------------------------------------------------ registrations

TEST_F(CoreClasses, EveryRegistrationPassesItsRowsElevenValuesFlagsLast) {
    for (const RegRow& r : kRegs) {
        SCOPED_TRACE(r.name);
        g_reg_calls.clear();
        const uint32_t esp = g_cpu.esp;
        EXPECT_EQ(plain(at(r.entry)), kRegAnswer);
        ASSERT_EQ(g_reg_calls.size(), 1u);
        EXPECT_EQ(g_reg_calls[0].values, r.values());
        // Eleven values and the return address below the caller's return address.
        EXPECT_EQ(g_reg_calls[0].esp, esp - 4 - 44 - 4);
    }
    EXPECT_EQ(ld8(kBaseDone), 1u);
}

TEST_F(CoreClasses, TheFirstRegistrationRunsTheBaseSetOnceWithItsArgumentsKept) {
    const V base(std::begin(refl::kFrameworkBaseRuns), std::end(refl::kFrameworkBaseRuns));
    for (const RegRow& r : kRegs) {
        SCOPED_TRACE(r.name);
        const mirel_fn fn = at(r.entry);  // taken before a stand-in may replace it
        standins(base);
        st8(kBaseDone, 0);
        EXPECT_EQ(plain(fn), kRegAnswer);
        EXPECT_EQ(run_regs(), base);
        EXPECT_EQ(ld8(kBaseDone), 1u);
        ASSERT_EQ(g_runs.size(), 5u);
        for (size_t k = 1; k < 5; ++k) {
            EXPECT_EQ(g_runs[k].esp, g_runs[k - 1].esp - 4) << "the earlier arguments stay";
        }
        ASSERT_EQ(g_reg_calls.size(), 1u);
        EXPECT_EQ(g_reg_calls[0].values, r.values());
        const uint32_t first_esp = g_reg_calls[0].esp;
        // A later run skips the base set and leaves the stack as before.
        g_runs.clear();
        EXPECT_EQ(plain(fn), kRegAnswer);
        EXPECT_TRUE(g_runs.empty());
        ASSERT_EQ(g_reg_calls.size(), 2u);
        EXPECT_EQ(g_reg_calls[1].esp, first_esp) << "the 20 bytes were removed";
    }
}

TEST_F(CoreClasses, ABaseSetMemberRunWithTheFlagClearRegistersInsideTheSetAndAnswersZero) {
    for (const uint32_t member : {0x000981B0u, 0x00097F80u}) {
        SCOPED_TRACE(hex(member));
        standins({0x00097E40, 0x000966B0, 0x00096860, 0x000980C0});
        for (const RegRow& r : kRegs) st32(r.slot, 0);
        g_emulate = true;
        st8(kBaseDone, 0);
        const uint32_t slot = reg_at(member).slot;
        EXPECT_EQ(plain(at(member)), 0u) << "the outer run finds its class registered";
        V slots;
        for (const RegCall& c : g_reg_calls) slots.push_back(c.values[1]);
        // The nested runs of the two call-form members registered their
        // classes; the outer run asked again.
        EXPECT_EQ(slots, (V{0x003B6E88, 0x003B6EA8, slot}));
        EXPECT_EQ(run_regs(), (V{0x00097E40, 0x000966B0, 0x00096860}));
        EXPECT_NE(ld32(ld32(slot) + core::kClassFlags) & core::kClassRegistered, 0u);
    }
}

TEST_F(CoreClasses, TheTailEntriesEndLikeTheWholeFunction) {
    // The whole functions first, for the stack their registration call sees.
    std::map<uint32_t, uint32_t> esp_at_register;
    for (const uint32_t whole : {0x00098540u, 0x000989C0u, 0x0009A430u}) {
        g_reg_calls.clear();
        const uint32_t esp = g_cpu.esp;
        plain(at(whole));
        ASSERT_EQ(g_reg_calls.size(), 1u);
        esp_at_register[whole] = esp - g_reg_calls[0].esp;
    }
    constexpr uint32_t kCallerReturn = 0x00C0FFEE;

    // At the fifth base run's return site: the five arguments on the stack,
    // even with the flag clear nothing runs again.
    standins({0x00097E40, 0x000966B0, 0x00096860, 0x000981B0, 0x00097F80});
    st8(kBaseDone, 0);
    uint32_t esp0 = g_cpu.esp;
    push(kCallerReturn);
    for (uint32_t a : refl::kFrameworkBaseRuns) push(a);
    at(0x00098582)();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_TRUE(g_runs.empty());
    ASSERT_EQ(g_reg_calls.size(), 1u);
    EXPECT_EQ(g_reg_calls[0].values, reg_at(0x00098540).values());
    EXPECT_EQ(esp0 - g_reg_calls[0].esp, esp_at_register[0x00098540]);
    EXPECT_EQ(g_cpu.eax, kRegAnswer);

    // At the first value of the registration call.
    g_reg_calls.clear();
    esp0 = g_cpu.esp;
    push(kCallerReturn);
    at(0x00098A05)();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_TRUE(g_runs.empty()) << "no base set from the tail";
    ASSERT_EQ(g_reg_calls.size(), 1u);
    EXPECT_EQ(g_reg_calls[0].values, reg_at(0x000989C0).values());
    EXPECT_EQ(esp0 - g_reg_calls[0].esp, esp_at_register[0x000989C0]);

    // After the first two values: they are taken from the stack.
    g_reg_calls.clear();
    esp0 = g_cpu.esp;
    push(kCallerReturn);
    push(0x02610000);  // initialiser array
    push(0x02610010);  // extra initialiser
    at(0x0009A47C)();
    EXPECT_EQ(g_cpu.esp, esp0) << "44 bytes removed, then the return";
    ASSERT_EQ(g_reg_calls.size(), 1u);
    V expected = reg_at(0x0009A430).values();
    expected[9] = 0x02610010;
    expected[10] = 0x02610000;
    EXPECT_EQ(g_reg_calls[0].values, expected);
    EXPECT_EQ(esp0 - g_reg_calls[0].esp, esp_at_register[0x0009A430]);
    EXPECT_EQ(g_cpu.eax, kRegAnswer);
}

// ------------------------------------------------------------- accessors

TEST_F(CoreClasses, ThunksRunTheirRegistrationEveryTime) {
    for (const AccessorRow& a : kThunks) {
        SCOPED_TRACE(a.name);
        standins({a.reg});
        plain(at(a.entry));
        EXPECT_EQ(g_cpu.ecx, a.reg) << "the argument popped into ECX";
        plain(at(a.entry));
        EXPECT_EQ(run_regs(), (V{a.reg, a.reg}));
    }
}

TEST_F(CoreClasses, EnsureClassGettersRegisterOnlyAClassNotYetRegistered) {
    constexpr uint32_t kD = 0x02620000;
    for (const AccessorRow& a : kEnsures) {
        SCOPED_TRACE(a.name);
        standins({a.reg});
        // Registered: answered at once.
        words(kD, {0, 0});
        st32(kD + core::kClassFlags, core::kClassRegistered | 1);
        st32(a.slot_or_word, kD);
        EXPECT_EQ(plain(at(a.entry)), kD);
        EXPECT_TRUE(g_runs.empty());
        // Made but not registered (bit 2 clear): registered in place.
        st32(kD + core::kClassFlags, 1);
        g_fill_flags_of = kD;
        EXPECT_EQ(plain(at(a.entry)), kD);
        EXPECT_EQ(run_regs(), (V{a.reg}));
        EXPECT_NE(ld32(kD + core::kClassFlags) & core::kClassRegistered, 0u);
        // Empty: the registration makes it.
        g_fill_flags_of = 0;
        st32(a.slot_or_word, 0);
        g_fill_word = a.slot_or_word;
        g_fill_value = kD + 0x100;
        EXPECT_EQ(plain(at(a.entry)), kD + 0x100);
        EXPECT_EQ(g_runs.size(), 2u);
        g_fill_word = 0;
    }
}

TEST_F(CoreClasses, SharedGettersRegisterOnlyWhileTheWordIsEmpty) {
    for (const AccessorRow& a : kShared) {
        SCOPED_TRACE(a.name);
        standins({a.reg});
        st32(a.slot_or_word, 0x02630000);
        EXPECT_EQ(plain(at(a.entry)), 0x02630000u);
        EXPECT_TRUE(g_runs.empty());
        st32(a.slot_or_word, 0);
        g_fill_word = a.slot_or_word;
        g_fill_value = 0x02630100;
        EXPECT_EQ(plain(at(a.entry)), 0x02630100u);
        EXPECT_EQ(run_regs(), (V{a.reg}));
        // A registration that makes none: 0, unchecked.
        st32(a.slot_or_word, 0);
        g_fill_word = 0;
        EXPECT_EQ(plain(at(a.entry)), 0u);
    }
}

// Slot 50 of the shared instance: records receiver, arguments and the
// return address it was reached with; removes both arguments.
struct SlotCall {
    uint32_t self, a, n, return_address;
};
std::vector<SlotCall> g_slot50;
void slot50() {
    g_slot50.push_back({g_cpu.ecx, arg(1), arg(2), ld32(g_cpu.esp)});
    g_cpu.eax = 0x50505050;
    ret(8);
}

TEST_F(CoreClasses, ScaledCallsHandTheScaledCountToSlot50WithTheCallersReturnAddress) {
    constexpr uint32_t kInstance = 0x02640000, kSharedVt = 0x02641000, kSlot50 = 0x02642000;
    constexpr uint32_t kDescriptor = 0x02643000, kReturn = 0x00ABC123;
    struct Case {
        uint32_t multiplier, n, passed;
        bool word_set;
    };
    const Case cases[] = {{3, 5, 15, true}, {3, 5, 15, false}, {0, 7, 0, true},
                          {2, 0x80000001u, 2, true}};
    for (const AccessorRow& a : kScaled) {
        for (const Case& c : cases) {
            SCOPED_TRACE(a.name);
            standins({a.reg});
            place(kSlot50, &slot50);
            g_slot50.clear();
            words(kInstance, {kSharedVt, 1});
            st32(kSharedVt + 4 * 50, kSlot50);
            st32(a.slot_or_word, c.word_set ? kInstance : 0);
            g_fill_word = a.slot_or_word;
            g_fill_value = kInstance;
            st32(kDescriptor + 52, c.multiplier);
            const uint32_t esp = g_cpu.esp;
            push(c.n);
            push(0x0A0A0A0A);
            g_cpu.ecx = kDescriptor;
            call(at(a.entry), kReturn);
            EXPECT_EQ(g_cpu.esp, esp);
            EXPECT_EQ(g_cpu.eax, 0x50505050u);
            ASSERT_EQ(g_slot50.size(), 1u);
            EXPECT_EQ(g_slot50[0].self, kInstance);
            EXPECT_EQ(g_slot50[0].a, 0x0A0A0A0Au);
            EXPECT_EQ(g_slot50[0].n, c.passed);
            EXPECT_EQ(g_slot50[0].return_address, kReturn);
            EXPECT_EQ(g_runs.size(), c.word_set ? 0u : 1u);
            g_fill_word = 0;
        }
    }
}

TEST_F(CoreClasses, CreatorsRegisterAndMakeAnInstanceOnTheHeapGiven) {
    uint32_t n = 1;
    for (const AccessorRow& a : kCreators) {
        SCOPED_TRACE(a.name);
        standins({a.reg});
        const uint32_t cls = test_class(n++);
        st32(cls + obj::kClassInstanceSize, reg_of_slot(a.slot_or_word)->size);
        st32(a.slot_or_word, 0);
        g_fill_word = a.slot_or_word;
        g_fill_value = cls;
        const uint32_t next = ld32(main_heap + kNext);
        const uint32_t made = plain(at(a.entry), main_heap);
        ASSERT_NE(made, 0u);
        EXPECT_EQ(ld32(made), cls + 0x800);
        EXPECT_GE(made, next) << "from the heap given";
        EXPECT_EQ(ld32(made - 4), reg_of_slot(a.slot_or_word)->size) << "the class's size";
        EXPECT_NE(plain(at(a.entry), main_heap), made);
        EXPECT_EQ(run_regs(), (V{a.reg, a.reg}));
        // Abstract: nothing made.
        st8(cls + obj::kClassAbstract, 1);
        EXPECT_EQ(plain(at(a.entry), main_heap), 0u);
        g_fill_word = 0;
    }
}

TEST_F(CoreClasses, HolderMethodsDropTheOldObjectAndStoreTheNewOneEvenWhenNone) {
    constexpr uint32_t kHolder = 0x02650000, kHeapWord = 0x02650010;
    uint32_t n = 1;
    for (const AccessorRow& a : kHolders) {
        SCOPED_TRACE(a.name);
        standins({a.reg});
        const uint32_t cls = test_class(n++);
        st32(cls + obj::kClassInstanceSize, 0x20);
        st32(a.slot_or_word, cls);
        st32(kHeapWord, main_heap);
        // An old object still referenced elsewhere keeps living.
        const uint32_t old = instance(test_class(10));
        st32(old + 4, 2);
        st32(kHolder, old);
        EXPECT_EQ(method(at(a.entry), kHolder, kHeapWord), kHolder);
        EXPECT_EQ(ld32(old + 4), 1u);
        const uint32_t made = ld32(kHolder);
        ASSERT_NE(made, 0u);
        EXPECT_NE(made, old);
        EXPECT_EQ(ld32(made), cls + 0x800);
        EXPECT_EQ(run_regs(), (V{a.reg}));
        // An empty holder only gets the new object.
        st32(kHolder, 0);
        EXPECT_EQ(method(at(a.entry), kHolder, kHeapWord), kHolder);
        EXPECT_NE(ld32(kHolder), 0u);
        // A creation that fails leaves 0 in the holder.
        st8(cls + obj::kClassAbstract, 1);
        EXPECT_EQ(method(at(a.entry), kHolder, kHeapWord), kHolder);
        EXPECT_EQ(ld32(kHolder), 0u);
    }
}

uint32_t g_jumped_esp = 0;
void registry_init_standin() {
    g_jumped_esp = g_cpu.esp;
    ret();
}

TEST_F(CoreClasses, TheRegistrysExtraInitialiserContinuesAtItsInitialisation) {
    standins({});
    place(0x000980C0, &registry_init_standin);
    g_jumped_esp = 0;
    const uint32_t esp = g_cpu.esp;
    plain(at(0x000981A0));
    EXPECT_EQ(g_jumped_esp, esp - 4) << "reached with the caller's stack unchanged";
}

}  // namespace
