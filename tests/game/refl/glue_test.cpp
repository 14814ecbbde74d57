// Per-class glue read from its own rows: every row of the family files is
// found by its guest address through the table and run as a guest caller
// runs it. Lazy getters, class and virtual-table getters, registration
// thunks, member release bodies, accessors and result stubs; beside them
// the functions written once (inner getter entries, deleting destructors,
// the TraceRecorder's getter, the bootstrap constructor, the member
// registrar of the MemberList class and the clean-up callbacks).
#include "game/refl/glue.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "game/arr/class_glue.h"
#include "game/heap/ensure_class.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/class_glue.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/refarray_ops.h"
#include "game/sbind/release_members.h"
#include "glue_rows_support.h"
#include "platform/crt.h"

namespace {

using namespace mirel;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#define GLUE_LIST(...) V{__VA_ARGS__}

#include "glue_rows_off.h"

struct EnsureRow {
    uint32_t entry, slot, reg;
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {entry, slot, reg},
const EnsureRow kEnsure[] = {
#include "game/heap/ensure_class.mirel"
#include "game/reg/accessors.mirel"
#include "game/refl/accessors.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)

struct SlotRow {
    uint32_t entry, slot;
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot) {entry, slot},
const SlotRow kClassSlots[] = {
#include "game/arr/class_glue.mirel"
#include "game/obj/class_glue.mirel"
#include "game/reg/accessors.mirel"
#include "game/refl/accessors.mirel"
};
#undef GLUE_CLASS_SLOT
#define GLUE_CLASS_SLOT(name, entry, slot)

struct VtableRow {
    uint32_t entry, size, vtable;
    V zeroed;
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) \
    {entry, size, vtable, GLUE_LIST zeroed},
const VtableRow kVtables[] = {
#include "game/arr/class_glue.mirel"
#include "game/obj/class_glue.mirel"
#include "game/reg/accessors.mirel"
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)

struct InitRow {
    uint32_t entry, reg;
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg) {entry, reg},
const InitRow kThunks[] = {
#include "game/obj/class_glue.mirel"
#include "game/refl/accessors.mirel"
};
#undef GLUE_INIT_TYPE
#define GLUE_INIT_TYPE(name, entry, reg)

struct ReleaseRow {
    uint32_t entry;
    V fields;
};
#undef GLUE_RELEASE
#define GLUE_RELEASE(name, entry, ...) {entry, V{__VA_ARGS__}},
const ReleaseRow kReleases[] = {
#include "game/obj/class_glue.mirel"
#include "game/reg/accessors.mirel"
#include "game/sbind/release_members.mirel"
};
#undef GLUE_RELEASE
#define GLUE_RELEASE(name, entry, ...)

struct ReadRow {
    uint32_t entry;
    refl::ReadAs as;
    uint32_t offset;
};
#undef GLUE_READ
#define GLUE_READ(name, entry, as, offset) {entry, refl::ReadAs::as, offset},
const ReadRow kReads[] = {
#include "game/obj/class_glue.mirel"
};
#undef GLUE_READ
#define GLUE_READ(name, entry, as, offset)

struct FailedRow {
    uint32_t entry, arg_bytes;
};
#undef GLUE_RESULT_FAILED
#define GLUE_RESULT_FAILED(name, entry, arg_bytes) {entry, arg_bytes},
const FailedRow kFailedStubs[] = {
#include "game/obj/class_glue.mirel"
};
#undef GLUE_RESULT_FAILED


// ------------------------------------------------------------------ lazy getters

// A stand-in registration function, reached through the type
// initialisation (which calls it without a frame of its own, so the lazy
// getter's pushed argument and return address stand above its own return
// address). It records them, then registers as the test asks.
struct Registration {
    uint32_t return_address, pushed;
};
std::vector<Registration> g_registrations;
uint32_t g_reg_slot = 0, g_reg_descriptor = 0;
bool g_reg_completes = true;
mirel_fn g_reg_inner = nullptr;  // called from inside the registration

void registration_standin() {
    g_registrations.push_back({ld32(g_cpu.esp + 4), ld32(g_cpu.esp + 8)});
    if (g_registrations.size() == 1) {  // the outermost registration
        if (g_reg_descriptor != 0) st32(g_reg_slot, g_reg_descriptor);
        if (g_reg_inner != nullptr) {
            const uint32_t inner = ccall(g_reg_inner);
            st32(0x00E00000, inner);
            st32(0x00E00004, inner == 0 ? 0 : ld32(inner + core::kClassFlags));
        }
        if (g_reg_completes && g_reg_descriptor != 0) {
            st32(g_reg_descriptor + core::kClassFlags,
                 ld32(g_reg_descriptor + core::kClassFlags) | core::kClassRegistered);
        }
    }
    g_cpu.eax = 0;  // no TypeInitList: a class registering or registered
    ret();
}

class LazyGetter : public CoreGuestTest {
protected:
    static constexpr uint32_t kDescriptor = 0x00D00000;
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_registrations.clear();
        g_reg_descriptor = 0;
        g_reg_completes = true;
        g_reg_inner = nullptr;
    }
    // Clears the slots of every row and readies the stand-in for `row`.
    void ready(const EnsureRow& row, uint32_t flags) {
        for (const EnsureRow& r : kEnsure) st32(r.slot, 0);
        mirel_manual_clear();
        place(row.reg, &registration_standin);
        g_registrations.clear();
        g_reg_slot = row.slot;
        words(kDescriptor, {0x11, 1});
        st32(kDescriptor + core::kClassFlags, flags);
    }
};

TEST_F(LazyGetter, EveryRowAnswersARegisteredClassWithoutACall) {
    ASSERT_EQ(std::size(kEnsure), 137u + 12u + 3u);
    for (const EnsureRow& row : kEnsure) {
        ready(row, core::kClassRegistered | 0x10);
        st32(row.slot, kDescriptor);
        EXPECT_EQ(plain(at(row.entry)), kDescriptor) << hex(row.entry);
        EXPECT_EQ(g_cpu.ecx, (core::kClassRegistered | 0x10) >> 2) << hex(row.entry);
        EXPECT_TRUE(g_registrations.empty()) << hex(row.entry);
    }
}

TEST_F(LazyGetter, EveryRowRegistersAnEmptyOrHalfMadeClassOnce) {
    struct Case {
        bool slot_filled;         // an unregistered descriptor already in the slot
        bool registration_fills;  // the registration stores the descriptor
        uint32_t answer;
    };
    const Case cases[] = {
        {false, true, kDescriptor},
        {true, false, kDescriptor},
        {false, false, 0},  // the registration left the slot empty
    };
    for (const Case& c : cases) {
        for (const EnsureRow& row : kEnsure) {
            ready(row, 0);
            if (c.slot_filled) st32(row.slot, kDescriptor);
            g_reg_descriptor = c.registration_fills ? kDescriptor : 0;
            EXPECT_EQ(plain(at(row.entry)), c.answer) << hex(row.entry);
            ASSERT_EQ(g_registrations.size(), 1u) << hex(row.entry);
            EXPECT_EQ(g_registrations[0].return_address, row.entry + 0x1E) << hex(row.entry);
            EXPECT_EQ(g_registrations[0].pushed, row.reg) << hex(row.entry);
        }
    }
}

TEST_F(LazyGetter, GetterInsideItsOwnRegistrationRunsItAgainAndAnswersTheHalfMadeClass) {
    const EnsureRow& row = kEnsure[0];  // the class descriptor's class
    ready(row, 0);
    g_reg_descriptor = kDescriptor;
    g_reg_inner = at(row.entry);
    EXPECT_EQ(plain(at(row.entry)), kDescriptor);
    ASSERT_EQ(g_registrations.size(), 2u);
    EXPECT_EQ(ld32(0x00E00000), kDescriptor) << "the inner answer";
    EXPECT_EQ(ld32(0x00E00004) & core::kClassRegistered, 0u) << "flag 4 clear inside";
    EXPECT_NE(ld32(kDescriptor + core::kClassFlags) & core::kClassRegistered, 0u);
}

TEST_F(LazyGetter, InnerEntries) {
    const EnsureRow* row84 = nullptr;
    const EnsureRow* rowb4 = nullptr;
    for (const EnsureRow& r : kEnsure) {
        if (r.slot == 0x003B7084) row84 = &r;
        if (r.slot == 0x003B70B4) rowb4 = &r;
    }
    ASSERT_TRUE(row84 && rowb4);

    // The return instruction: EAX as found.
    g_cpu.eax = 0x12345678;
    plain(at(0x00061A06));
    EXPECT_EQ(g_cpu.eax, 0x12345678u);

    // After the load: EAX stands for the slot, whatever the slot holds.
    ready(*row84, core::kClassRegistered);
    st32(row84->slot, 0x0BAD0000);
    g_cpu.eax = kDescriptor;
    EXPECT_EQ(plain(at(0x00062985)), kDescriptor);
    EXPECT_TRUE(g_registrations.empty());
    ready(*row84, 0);
    g_reg_descriptor = kDescriptor;
    g_cpu.eax = 0;
    EXPECT_EQ(plain(at(0x00062985)), kDescriptor);
    ASSERT_EQ(g_registrations.size(), 1u);
    EXPECT_EQ(g_registrations[0].return_address, 0x0006299Eu);
    EXPECT_EQ(g_registrations[0].pushed, 0x000A3A40u);

    // From the push: registers even a registered class.
    ready(*rowb4, core::kClassRegistered);
    st32(rowb4->slot, kDescriptor);
    EXPECT_EQ(plain(at(0x00062A84)), kDescriptor);
    ASSERT_EQ(g_registrations.size(), 1u);
    EXPECT_EQ(g_registrations[0].return_address, 0x00062A8Eu);
    EXPECT_EQ(g_registrations[0].pushed, 0x0009FC00u);
}

TEST_F(LazyGetter, ThunksRunTheirRegistration) {
    ASSERT_EQ(std::size(kThunks), 9u + 10u);
    for (const InitRow& row : kThunks) {
        mirel_manual_clear();
        place(row.reg, &registration_standin);
        g_registrations.clear();
        g_cpu.eax = 0x77;
        EXPECT_EQ(plain(at(row.entry)), 0u) << hex(row.entry);  // no TypeInitList
        EXPECT_EQ(g_registrations.size(), 1u) << hex(row.entry);
    }
}

// ------------------------------------------------------------------ getters

class ClassGetters : public CoreGuestTest {
protected:
    static constexpr uint32_t kFramework = 0x00D10000;
};

TEST_F(ClassGetters, ClassGetterAnswersItsSlot) {
    ASSERT_EQ(std::size(kClassSlots), 21u + 43u + 64u + 24u);
    for (const SlotRow& row : kClassSlots) {
        for (const SlotRow& r : kClassSlots) st32(r.slot, 0);
        EXPECT_EQ(plain(at(row.entry)), 0u) << hex(row.entry) << " before registration";
        st32(row.slot, 0x00C0FFEE);
        g_cpu.ecx = 0x0C0C0C0C;
        g_cpu.edx = 0x0D0D0D0D;
        EXPECT_EQ(plain(at(row.entry)), 0x00C0FFEEu) << hex(row.entry);
        EXPECT_EQ(g_cpu.ecx, 0x0C0C0C0Cu) << hex(row.entry);
        EXPECT_EQ(g_cpu.edx, 0x0D0D0D0Du) << hex(row.entry);
        EXPECT_EQ(ld32(row.slot), 0x00C0FFEEu) << hex(row.entry);
    }
}

TEST_F(ClassGetters, VtableGetterAnswersTheWordAtTheFrameworkOffset) {
    ASSERT_EQ(std::size(kVtables), 10u + 43u + 36u + 5u + 7u);
    struct Case {
        bool framework;
        uint32_t offset;
    };
    const Case cases[] = {{false, 0}, {true, 0}, {true, 4}, {true, 8}, {true, 12}};
    constexpr uint32_t kJunk = 0xA5A5A5A5u;
    for (const VtableRow& row : kVtables) {
        for (const Case& c : cases) {
            st32(core::kFrameworkContextPtr, c.framework ? kFramework : 0);
            st32(kFramework + core::kFrameworkVtableOffset, c.offset);
            // The stack below the caller holds junk; the instance is built
            // in the getter's frame just below its return address.
            const uint32_t esp0 = g_cpu.esp;
            for (uint32_t a = esp0 - row.size - 64; a < esp0; a += 4) st32(a, kJunk);
            const uint32_t answer = plain(at(row.entry));
            if (c.offset >= row.size) continue;
            uint32_t expected = kJunk;
            if (c.offset == 0) expected = row.vtable;
            if (c.offset == 4) expected = 1;
            for (uint32_t z : row.zeroed) {
                if (c.offset == z) expected = 0;
            }
            EXPECT_EQ(answer, expected) << hex(row.entry) << " offset " << c.offset;
            // Nothing below the frame is touched.
            // (The word below it is the return slot of the calls it makes.)
            const uint32_t instance = esp0 - 4 - row.size;
            for (uint32_t a = esp0 - row.size - 64; a < instance - 4; a += 4) {
                ASSERT_EQ(ld32(a), kJunk) << hex(row.entry) << " at " << hex(a);
            }
        }
    }
}

TEST_F(ClassGetters, GivenConstants) {
    EXPECT_EQ(plain(at(0x00076470)), 0x0031ABC0u);
    EXPECT_EQ(plain(at(0x0007B200)), 0x0031C570u);
    EXPECT_EQ(plain(at(0x0007BD60)), 0x0031CF30u);
    EXPECT_EQ(plain(at(0x00063030)), 0x0030AC08u);
    g_cpu.eax = 0x5555;
    plain(at(0x00070005));
    plain(at(0x00070015));
    EXPECT_EQ(g_cpu.eax, 0x5555u);
}

TEST_F(ClassGetters, StackProbeReservesTheFramePageByPage) {
    for (uint32_t size : {16u, 4096u, 9520u, 12288u}) {
        const uint32_t esp0 = g_cpu.esp;
        g_cpu.eax = size;
        call(&rtl_stack_probe, 0x00ABCDEF);
        EXPECT_EQ(g_cpu.esp, esp0 - size) << size;
        g_cpu.esp = esp0;
    }
}

// ------------------------------------------------------------------ object model

class Glue : public om_test::ObjectModelTest {
protected:
    // The order in which `objects` were destroyed (the first call made on
    // each during its destruction).
    static V destroyed(const V& objects) {
        V order;
        for (const auto& c : om_test::g_calls) {
            for (uint32_t o : objects) {
                if (c.self == o && std::find(order.begin(), order.end(), o) == order.end()) {
                    order.push_back(o);
                }
            }
        }
        return order;
    }
    static constexpr uint32_t kSelf = 0x02500000;
};

TEST_F(Glue, ReleaseBodiesDropTheirFieldsInOrder) {
    ASSERT_EQ(std::size(kReleases), 5u + 5u + 2u);
    // InternedStrings: a count of 2 in the word before each, so one drop
    // leaves them in their pool.
    constexpr uint32_t kStrings = 0x02510000;
    for (const ReleaseRow& row : kReleases) {
        gmemset(kSelf, 0, 0x100);
        const V objs = objects(row.fields.size() + 1);
        V values, expected_destroyed;
        for (size_t i = 0; i < row.fields.size(); ++i) {
            const uint32_t field = row.fields[i];
            uint32_t value = objs[i];
            if (field & refl::kStringField) {
                value = kStrings + 0x10 * static_cast<uint32_t>(i) + 8;
                st32(value - 4, 2);
            } else {
                expected_destroyed.push_back(value);
            }
            st32(kSelf + (field & ~refl::kStringField), value);
            values.push_back(value);
        }
        // A field that is not listed keeps its reference.
        st32(kSelf + 4, objs.back());
        om_test::g_calls.clear();
        method(at(row.entry), kSelf);
        EXPECT_EQ(destroyed(objs), expected_destroyed) << hex(row.entry);
        EXPECT_EQ(ld32(objs.back() + 4), 1u);
        for (size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(ld32(kSelf + (row.fields[i] & ~refl::kStringField)), values[i])
                << "fields keep their values";
            if (row.fields[i] & refl::kStringField) {
                EXPECT_EQ(ld32(values[i] - 4), 1u) << hex(row.entry) << " string dropped once";
            }
        }
        // All zero: no object touched.
        gmemset(kSelf, 0, 0x100);
        om_test::g_calls.clear();
        method(at(row.entry), kSelf);
        EXPECT_TRUE(om_test::g_calls.empty()) << hex(row.entry);
    }
}

TEST_F(Glue, SharedObjectIsDestroyedOnceAtTheSecondDrop) {
    gmemset(kSelf, 0, 0x100);
    const V objs = objects(1, 2);
    st32(kSelf + 40, objs[0]);
    st32(kSelf + 28, objs[0]);
    method(at(0x0007B170), kSelf);
    EXPECT_EQ(frees().size(), 1u);
    EXPECT_TRUE(freed(objs[0]));
}

TEST_F(Glue, TraceRecorderGetterLeavesNoReferenceCounted) {
    const V objs = objects(1, 1);
    const uint32_t esp0 = g_cpu.esp;
    // Every word of the frame holds the object, as a stale frame might.
    for (uint32_t a = esp0 - 9600; a < esp0; a += 4) st32(a, objs[0]);
    om_test::g_calls.clear();
    EXPECT_EQ(plain(at(0x0007B6D0)), 0x0031D5C8u);
    EXPECT_EQ(ld32(objs[0] + 4), 1u);
    EXPECT_TRUE(om_test::g_calls.empty());
    st32(kFramework + core::kFrameworkVtableOffset, 4);
    EXPECT_EQ(plain(at(0x0007B6D0)), 1u);
}

TEST_F(Glue, AccessorsReplaceOnlyTheirPartOfTheResult) {
    ASSERT_EQ(std::size(kReads), 8u);
    for (uint32_t i = 0; i < 0x100; ++i) st8(kSelf + i, static_cast<uint8_t>(0x80 + i));
    for (const ReadRow& row : kReads) {
        g_cpu.eax = 0xDEADBEEF;
        g_cpu.edx = 0xFEEDFACE;
        method(at(row.entry), kSelf);
        const uint32_t word = ld32(kSelf + row.offset);
        uint32_t eax = word, edx = 0xFEEDFACE;
        if (row.as == refl::ReadAs::al) eax = 0xDEADBE00u | (word & 0xFF);
        if (row.as == refl::ReadAs::ax) eax = 0xDEAD0000u | (word & 0xFFFF);
        if (row.as == refl::ReadAs::edx_eax) edx = 0;
        EXPECT_EQ(g_cpu.eax, eax) << hex(row.entry);
        EXPECT_EQ(g_cpu.edx, edx) << hex(row.entry);
    }
}

TEST_F(Glue, ResultStubsAnswerFailedAndRemoveTheirArguments) {
    ASSERT_EQ(std::size(kFailedStubs), 2u);
    for (const FailedRow& row : kFailedStubs) {
        constexpr uint32_t kOut = 0x02510000;
        st32(kOut, 0);
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t words = row.arg_bytes / 4;
        for (uint32_t i = 0; i < words; ++i) push(i == words - 1 ? kOut : 0x99);
        g_cpu.ecx = kSelf;
        call(at(row.entry));
        EXPECT_EQ(g_cpu.esp, esp0) << hex(row.entry);
        EXPECT_EQ(g_cpu.eax, kOut);
        EXPECT_EQ(ld32(kOut), kFailed);
    }
}

TEST_F(Glue, DeletingDestructorsFreeOnlyWithBitZero) {
    struct Case {
        mirel_fn fn;
        uint32_t final_vtable;
        bool pair;
    };
    const Case cases[] = {
        {&obj_refpair_delete, obj::kRefPairVtable, true},
        {&obj_delete_via_3452, obj::kPlainVtable, false},
        {&obj_delete_via_3453, obj::kPlainVtable, false},
        {&arr_plainbase_delete, obj::kPlainVtable, false},
    };
    for (const Case& c : cases) {
        for (uint32_t flags : {0u, 2u, 1u, 3u}) {
            const uint32_t self = om_test::bump(main_heap, 0x20, 4);
            gmemset(self, 0, 0x20);
            st32(self, 0x0BADBAD0);
            V objs;
            if (c.pair) {
                objs = objects(2, 1);
                st32(self + 4, objs[0]);
                st32(self + 8, objs[1]);
            }
            om_test::g_calls.clear();
            EXPECT_EQ(method(c.fn, self, flags), self);
            EXPECT_EQ(freed(self), (flags & 1) != 0) << flags;
            if (!(flags & 1)) {
                EXPECT_EQ(ld32(self), c.final_vtable);
            }
            if (c.pair) {
                EXPECT_TRUE(freed(objs[0]) && freed(objs[1]));
                EXPECT_EQ(ld32(self + 4), 0u);
                EXPECT_EQ(ld32(self + 8), 0u);
            }
        }
    }
}

TEST_F(Glue, BootstrapConstructorLeavesCountOneAndClearedReferences) {
    const uint32_t self = om_test::bump(main_heap, 184, 4);
    st8(kFramework, 0);  // before the framework runs
    gmemset(self, 0xEE, 184);
    EXPECT_EQ(method(&obj_construct_unowned_3b7170, self, 1u), self);
    EXPECT_EQ(ld32(self), obj::kClass3b7170Vtable);
    EXPECT_EQ(ld32(self + 4), 1u);
    for (uint32_t off : obj::kClass3b7170Refs) EXPECT_EQ(ld32(self + off), 0u) << off;
    EXPECT_EQ(ld8(self + 113), 0xEEu) << "other fields stay";
}

TEST_F(Glue, ForwardJumpsToSlot30OfTheHeldObject) {
    const V objs = objects(1);
    st32(kSelf + 24, objs[0]);
    om_test::g_calls.clear();
    const uint32_t esp0 = g_cpu.esp;
    push(0x44);
    g_cpu.ecx = kSelf;
    call(&obj_forward_member24_slot30);
    EXPECT_EQ(g_cpu.esp, esp0) << "slot 30 removed the caller's argument";
    EXPECT_EQ(om_test::g_calls, (std::vector<om_test::Call>{{objs[0], 30, {0x44}}}));
}

TEST_F(Glue, CleanUpCallbacks) {
    // The registry's shutdown: its reference dropped, the global cleared.
    const V objs = objects(3, 2);
    st32(obj::kThreadRegistryPtr, objs[0]);
    plain(&obj_registry_shutdown_jump);
    EXPECT_EQ(ld32(obj::kThreadRegistryPtr), 0u);
    EXPECT_EQ(ld32(objs[0] + 4), 1u);

    st32(obj::kStatic3b722c, objs[1]);
    plain(&obj_static_release_3b722c);
    EXPECT_EQ(ld32(obj::kStatic3b722c), 0u);
    EXPECT_EQ(ld32(objs[1] + 4), 1u);

    st32(obj::kStatic3b7218, objs[2]);
    plain(&obj_static_release_3b7218);
    EXPECT_EQ(ld32(objs[2] + 4), 1u);
    st8(obj::kStatic3b7218Done, 0);
    om_test::g_calls.clear();
    plain(&obj_static_release_3b7218);  // finds 0
    EXPECT_TRUE(om_test::g_calls.empty());
    EXPECT_EQ(ld32(obj::kStatic3b7218), 0u);
    EXPECT_EQ(ld8(obj::kStatic3b7218Done), 1u);
}

// The slot replacement stand-in: records its slot and the heap handed over.
V g_replaced;
void replace_standin() {
    g_replaced = {g_cpu.ecx, ld32(arg(1))};
    g_cpu.eax = 0x0ABC0000;
    ret(4);
}

TEST_F(Glue, DefaultInstanceIsCreatedOnTheHeapOfItsId) {
    const uint32_t h = heap(3);
    base_context(context(0, {{9, h}}));
    st32(arr::kDefaultInstanceHeapId, 9);
    place(arr::kSlotReplaceInstance, &replace_standin);
    g_replaced.clear();
    EXPECT_EQ(plain(&arr_default_instance_create), 0x0ABC0000u);
    EXPECT_EQ(g_replaced, (V{arr::kDefaultInstanceSlot, h}));
}

}  // namespace

namespace {

// Slot 19 of a member descriptor: records the call, answers the copy.
uint32_t g_copy = 0;
void copy_standin() {
    om_test::record(19, 1);
    g_cpu.eax = g_copy;
    ret(4);
}

class MemberListRegistrar : public Glue {
protected:
    static constexpr uint32_t kKind = 0x02520000, kNameField = 0x20, kNames = 0x02530000;
    static constexpr uint32_t kOverrideGlobal = 0x003B63B0;
    uint32_t cls = 0, other = 0, inherited = 0;
    void SetUp() override {
        Glue::SetUp();
        st32(kKind + core::kFieldOffset, kNameField);
        st32(core::kMemberNameField, kKind);
        other = member(1);
        inherited = member(2, 2);
        g_copy = member(3);
        st32(other + kNameField, cstr(kNames, "Count"));
        st32(inherited + kNameField, cstr(kNames + 0x100, "Items"));
        cls = test_class(3, 0, {other, inherited});
        st32(0x003B6FF4, cls);
        place(kStubs + 16 * 19, &copy_standin);
    }
    uint32_t entry(uint32_t i) { return ld32(ld32(ld32(cls + 40) + 8) + 4 * i); }
};

TEST_F(MemberListRegistrar, InheritedMemberIsReplacedByACopyHoldingReferences) {
    cstr(0x0030FE88, "Items");
    om_test::g_calls.clear();
    plain(&refl_memberlist_override_member);
    EXPECT_EQ(calls_of(19), (std::vector<om_test::Call>{{inherited, 19, {1}}})) << "a deep copy";
    EXPECT_EQ(entry(0), other);
    EXPECT_EQ(entry(1), g_copy);
    EXPECT_EQ(ld8(g_copy + 0x42), 1u);
    EXPECT_EQ(ld32(g_copy + 0x1C), kOverrideGlobal);
    EXPECT_EQ(ld32(kOverrideGlobal), g_copy) << "published when bound";
    EXPECT_EQ(ld32(g_copy + 4), 1u) << "the list's reference only";
    EXPECT_EQ(ld32(inherited + 4), 1u) << "the list's reference dropped";
}

TEST_F(MemberListRegistrar, MissingMemberChangesNothing) {
    cstr(0x0030FE88, "Nothing");
    om_test::g_calls.clear();
    plain(&refl_memberlist_override_member);
    EXPECT_TRUE(calls_of(19).empty());
    EXPECT_EQ(entry(0), other);
    EXPECT_EQ(entry(1), inherited);
    EXPECT_EQ(ld32(inherited + 4), 2u);
}

}  // namespace
