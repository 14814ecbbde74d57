// The device classes' glue: the rows of game/snd/dev_classes.mirel checked
// against each other, and the whole set registered through the class
// registry, with its parents, sizes, abstract flags, substitutes, member
// adjustments and enumerations.
#include <map>
#include <string>

#include "game/arr/object_list.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/type_init.h"
#include "game/refl/descriptors.h"
#include "game/refl/glue.h"
#include "game/refl/registration.h"
#include "game/snd/devices.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------------ rows

#include "game/refl/glue_rows_off.h"
#undef SND_FORWARD
#undef SND_FORWARD_OR_SLOT24
#define SND_FORWARD(name, entry, field, words)
#define SND_FORWARD_OR_SLOT24(name, entry, field)
#define ROW_LIST(...) V{__VA_ARGS__}

struct Reg {
    const char* name;
    uint32_t entry, module, abstract, slot, parent_reg, parent_get, own_get, text, size, vt_get,
        members, extra, inits;
};
#undef GLUE_REGISTER_MARKED
#define GLUE_REGISTER_MARKED(name, entry, module, abstract, slot, parent_reg, parent_get, own_get, \
                             text, size, vt_get, members, extra, inits)                          \
    {#name, entry, module, abstract, slot, parent_reg, parent_get, own_get, text, size, vt_get,     \
     members, extra, inits},
const Reg kRegs[] = {
#include "game/snd/dev_classes.mirel"
};
#undef GLUE_REGISTER_MARKED
#define GLUE_REGISTER_MARKED(...)

struct Ensure {
    uint32_t entry, slot, reg;
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg) {entry, slot, reg},
const Ensure kEnsures[] = {
#include "game/snd/dev_classes.mirel"
};
#undef GLUE_ENSURE_CLASS
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)

struct Vt {
    uint32_t entry, size, vtable;
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown) {entry, size, vtable},
const Vt kVts[] = {
#include "game/snd/dev_classes.mirel"
};
#undef GLUE_VTABLE
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)

struct Members {
    uint32_t entry, slot;
    std::vector<refl::MemberItem> items;
    // The descriptor link stored after binding: +60 (SUBST) or +64
    // (HOOK64), 0 when the row has none.
    uint32_t link_offset = 0, link_value = 0;
};
Members with_link(Members m) {
    for (const refl::MemberItem& it : m.items) {
        if (it.op == refl::MemberOp::substitute || it.op == refl::MemberOp::implements) {
            EXPECT_EQ(m.link_offset, 0u) << "one link per row";
            m.link_offset = it.op == refl::MemberOp::substitute ? 60 : 64;
            m.link_value = it.a;
        }
    }
    return m;
}
#undef GLUE_MEMBERS
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items) \
    with_link({entry, slot, {GLUE_UNPAREN items}}),
using namespace refl::member_items;
const Members kMemberRows[] = {
#include "game/snd/dev_classes.mirel"
};
#undef GLUE_MEMBERS
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items)

// Every row of every shape: its entry address.
V all_entries() {
    V v;
#include "game/refl/glue_rows_off.h"
#undef SND_FORWARD
#undef SND_FORWARD_OR_SLOT24
#undef GLUE_REGISTER_MARKED
#undef GLUE_ENSURE_CLASS
#undef GLUE_CLASS_SLOT
#undef HEAP_CLASS_SLOT
#undef GLUE_INIT_TYPE
#undef GLUE_VTABLE
#undef GLUE_NEW
#undef GLUE_MEMBERS
#undef GLUE_ENUM
#define SND_FORWARD(name, entry, ...) v.push_back(entry);
#define SND_FORWARD_OR_SLOT24(name, entry, ...) v.push_back(entry);
#define GLUE_REGISTER_MARKED(name, entry, ...) v.push_back(entry);
#define GLUE_ENSURE_CLASS(name, entry, ...) v.push_back(entry);
#define GLUE_CLASS_SLOT(name, entry, ...) v.push_back(entry);
#define HEAP_CLASS_SLOT(name, entry, ...) v.push_back(entry);
#define GLUE_INIT_TYPE(name, entry, ...) v.push_back(entry);
#define GLUE_VTABLE(name, entry, ...) v.push_back(entry);
#define GLUE_NEW(name, entry, ...) v.push_back(entry);
#define GLUE_MEMBERS(name, entry, ...) v.push_back(entry);
#define GLUE_ENUM(name, entry, ...) v.push_back(entry);
#include "game/snd/dev_classes.mirel"
    return v;
}

const Reg* reg_at(uint32_t entry) {
    for (const Reg& r : kRegs) {
        if (r.entry == entry) return &r;
    }
    return nullptr;
}
const Ensure* ensure_at(uint32_t entry) {
    for (const Ensure& e : kEnsures) {
        if (e.entry == entry) return &e;
    }
    return nullptr;
}

TEST(DeviceClassRows, EveryRowIsInTheTableAndTheRowsAgree) {
    const V entries = all_entries();
    EXPECT_EQ(entries.size(), 16u + 14 + 4 + 16 + 9 + 10 + 2 + 10 + 2 + 16);
    for (uint32_t e : entries) EXPECT_NE(mirel_lookup(e), nullptr) << std::hex << e;
    ASSERT_EQ(std::size(kRegs), 16u);
    for (const Reg& r : kRegs) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.module, snd::dev::kModuleByte);
        EXPECT_EQ(r.extra, 0u);
        // The own getter is the class's ensure function over the same slot.
        const Ensure* own = ensure_at(r.own_get);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->slot, r.slot);
        EXPECT_EQ(own->reg, r.entry);
        // A parent of the set: its registration and its ensure function.
        if (const Reg* parent = reg_at(r.parent_reg)) {
            if (r.slot != 0x003BDBA0) {
                EXPECT_EQ(r.parent_get, parent->own_get);
            }
            EXPECT_EQ(parent->abstract, 1u) << "every parent in the set is an interface";
        }
        // Abstract classes have no virtual-table getter; the others' getter
        // builds an instance of the class's size.
        EXPECT_EQ(r.vt_get == 0, r.abstract == 1);
        for (const Vt& v : kVts) {
            if (v.entry == r.vt_get) {
                EXPECT_EQ(v.size, r.size);
            }
        }
        for (const Members& m : kMemberRows) {
            if (m.entry == r.members) {
                EXPECT_EQ(m.slot, r.slot);
            }
        }
    }
    // An abstract class's substitute is an implementation whose parent it is.
    for (const Members& m : kMemberRows) {
        if (m.link_offset != 60) continue;
        const Ensure* sub = ensure_at(m.link_value);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(reg_at(reg_at(sub->reg)->parent_reg)->slot, m.slot);
    }
}

// ------------------------------------------------------- the registry

class DeviceClasses : public InterningTest {
protected:
    static inline DeviceClasses* s_self = nullptr;
    uint32_t list_at = 0x02720000;
    uint32_t next_member = 1;
    static constexpr uint32_t kT = 0x02700000;
    static constexpr uint32_t kCreator = kT, kZero = kT + 0x10, kDefault = kT + 0x20,
                              kEnumCreate = kT + 0x30, kAuxClass = kT + 0x40, kEnumClass = kT + 0x50;
    static inline std::map<uint32_t, uint32_t> s_defaults;  // member -> default
    static inline std::vector<V> s_enums;
    static constexpr uint32_t kClassTable = 0x02730000;

    static void zero() {
        g_cpu.eax = 0;
        ret();
    }
    // A new member descriptor whose default setter (slot 33) records.
    static void creator() {
        g_cpu.eax = s_self->member(s_self->next_member++);
        st32(kMemberVt + 4 * 33, kDefault);
        ret();
    }
    // Binding initialises every member with a null value: not a default.
    static void set_default() {
        if (arg(1) != 0) s_defaults[g_cpu.ecx] = ld32(arg(1));
        ret(4);
    }
    static void object_list_new() {
        s_self->list_at += 0x40;
        g_cpu.eax = s_self->object_list(s_self->list_at, {}, 4);
        ret();
    }
    static void name_index_find() {
        g_cpu.eax = 0xFFFFFFFF;
        ret(4);
    }
    static void enum_create() {
        s_enums.push_back({arg(1), arg(2), arg(3), arg(4)});
        g_cpu.eax = 0x02760000 + 0x100 * static_cast<uint32_t>(s_enums.size());
        ret();
    }
    static void aux_class() {
        g_cpu.eax = 0x02770000;
        ret();
    }
    static void enum_class() {
        g_cpu.eax = 0x02770100;
        ret();
    }
    void SetUp() override {
        InterningTest::SetUp();
        s_self = this;
        s_defaults.clear();
        s_enums.clear();
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        st32(heap::kHeaderHeapId, 7);
        st8(kFramework, 0);
        st32(kFramework + obj::kFrameworkClassTable, object_list(kClassTable, {}, 32));
        object_table(refl::kClassVtable, 0);
        object_table(arr::kMemberListVtable, 0);
        place(kZero, &zero);
        place(kCreator, &creator);
        place(kDefault, &set_default);
        place(refl::kObjectListNew, &object_list_new);
        place(0x00074540, &name_index_find);
        place(refl::kEnumCreate, &enum_create);
        // Framework parents and getters outside the set: no parent.
        for (uint32_t a : {0x00096630u, 0x00094010u, 0x0008EDB0u, 0x00096670u, 0x0005A0E0u,
                           0x0006FFB0u, 0x0001A1F0u, 0x0001A2C0u}) {
            place(a, &zero);
        }
        place(0x0017B5E0, &getter_of<0x003BDB84>);
        place(0x00092850, &aux_class);
        place(0x0008C700, &enum_class);
        // Class names and creator tables of the image.
        for (const Reg& r : kRegs) cstr(r.text, std::string(r.name).substr(std::strlen("snd_dev_register_")));
        const std::pair<uint32_t, uint32_t> creators[] = {
            {0x003AED98, 16}, {0x003AEFDC, 10}, {0x003AF01C, 2}, {0x003AF060, 5}, {0x003AF080, 1},
            {0x003AF0B0, 1},  {0x003AF0E0, 1},  {0x003AF114, 4}, {0x003AF13C, 2}};
        for (auto [table, n] : creators) {
            for (uint32_t k = 0; k < n; ++k) st32(table + 4 * k, kCreator);
        }
        st32(0x003B5E58, 0x02770200);  // GfxContextBase's descriptor
        g_calls.clear();
    }
    template <uint32_t Slot>
    static void getter_of() {
        g_cpu.eax = ld32(Slot);
        ret();
    }
    static uint32_t cls(uint32_t slot) { return ld32(slot); }
    uint32_t member_of(uint32_t slot, uint32_t k) {
        const uint32_t list = ld32(cls(slot) + refl::kCMembers);
        return ld32(ld32(list + 8) + 4 * k);
    }
    uint32_t member_count(uint32_t slot) { return ld32(ld32(cls(slot) + refl::kCMembers) + 12); }
};

struct Expect {
    uint32_t slot, abstract, parent_slot, size, substitute, implements;
};
const Expect kExpected[] = {
    {0x003BDB8C, 1, 0, 8, 0, 0},
    {0x003BDB6C, 1, 0x003BDB8C, 8, 0x00237310, 0},
    {0x003BDBB8, 0, 0x003BDB6C, 28, 0, 0x00236470},
    {0x003BDBB0, 1, 0x003BDB8C, 16, 0x00236500, 0},
    {0x003BDBC4, 0, 0x003BDBB0, 164, 0, 0},
    {0x003BDBA4, 1, 0x003BDB8C, 12, 0x00236CD0, 0},
    {0x003BDBBC, 0, 0x003BDBA4, 12, 0, 0},
    {0x003BDB84, 1, 0, 12, 0x00237480, 0},
    {0x003BDBA0, 0, 0x003BDB84, 76, 0, 0},
    {0x003BDB9C, 0, 0, 20, 0, 0},
    {0x003BDB88, 0, 0, 20, 0, 0},
    {0x003BDC00, 1, 0, 12, 0x00238590, 0},
    {0x003BDC0C, 0, 0x003BDC00, 28, 0, 0x002386A0},
    {0x003BDC10, 0, 0, 20, 0, 0},
    {0x003BDC24, 0, 0, 8, 0, 0},
    {0x003BDC20, 0, 0, 20, 0, 0},
};

TEST_F(DeviceClasses, AllSixteenRegisterWithTheirShape) {
    for (const Reg& r : kRegs) {
        st8(snd::dev::kModuleByte, 0);
        plain(&obj_run_type_init, r.entry);
        EXPECT_EQ(ld8(snd::dev::kModuleByte), 1u) << r.name;
    }
    for (const Expect& e : kExpected) {
        SCOPED_TRACE(e.slot);
        const uint32_t c = cls(e.slot);
        ASSERT_NE(c, 0u);
        EXPECT_EQ(ld32(c + refl::kCFlags) & refl::kLayoutDone, refl::kLayoutDone);
        EXPECT_EQ(ld8(c + refl::kCAbstract), e.abstract);
        EXPECT_EQ(ld32(c + refl::kCParent), e.parent_slot == 0 ? 0 : cls(e.parent_slot));
        EXPECT_EQ(ld32(c + refl::kCSize), e.size);
        EXPECT_EQ(ld32(c + 60), e.substitute);
        EXPECT_EQ(ld32(c + 64), e.implements);
    }
    // Member counts and adjustments.
    EXPECT_EQ(member_count(0x003BDBA0), 16u + 1);  // with InputListener's one
    EXPECT_EQ(member_count(0x003BDBC4), 10u + 2);
    EXPECT_EQ(member_count(0x003BDBB8), 5u);
    const uint32_t pad0 = 2;  // UsbGamepad's first own member follows Gamepad's two
    EXPECT_EQ(ld32(member_of(0x003BDBC4, pad0 + 0) + 0x34), 2u);
    EXPECT_EQ(ld32(member_of(0x003BDBC4, pad0 + 1) + 0x34), 2u);
    EXPECT_EQ(s_defaults[member_of(0x003BDBC4, pad0 + 2)], 16u);
    EXPECT_EQ(s_defaults[member_of(0x003BDBC4, pad0 + 3)], 2u);
    EXPECT_EQ(ld32(member_of(0x003BDBC4, pad0 + 8) + 0x34), 8u);
    EXPECT_EQ(ld32(member_of(0x003BDBC4, pad0 + 9) + 0x38), cls(0x003BDB6C));
    EXPECT_EQ(ld32(member_of(0x003BDBB0, 0) + 0x3C), 0x02770100u);
    EXPECT_EQ(ld8(member_of(0x003BDBB0, 0) + 0x35), 1u);
    EXPECT_EQ(ld8(member_of(0x003BDBB0, 0) + 0x40), 1u);
    EXPECT_EQ(ld8(member_of(0x003BDBB0, 0) + 0x41), 1u);
    EXPECT_EQ(s_defaults[member_of(0x003BDBB8, 0)], 640u);
    EXPECT_EQ(s_defaults[member_of(0x003BDBB8, 1)], 480u);
    EXPECT_EQ(ld32(member_of(0x003BDBB8, 2) + 0x38), 0x02770200u);
    EXPECT_EQ(s_defaults[member_of(0x003BDBB8, 3)], 0xFFFFFFFFu);
    EXPECT_EQ(ld32(member_of(0x003BDBA4, 0) + 0x38), cls(0x003BDB9C));
    EXPECT_EQ(ld8(member_of(0x003BDBA4, 0) + 0x34), 1u);
    EXPECT_EQ(ld32(member_of(0x003BDB84, 0) + 0x38), cls(0x003BDB88));
    EXPECT_EQ(s_defaults[member_of(0x003BDC00, 0)], 1u);
    EXPECT_EQ(ld32(member_of(0x003BDC0C, 1 + 1) + 0x38), cls(0x003BDC10));
    EXPECT_EQ(ld8(member_of(0x003BDC0C, 1 + 1) + 0x34), 1u);
    EXPECT_EQ(ld32(member_of(0x003BDC0C, 1 + 3) + 0x38), cls(0x003BDB6C));
    EXPECT_EQ(ld32(member_of(0x003BDC20, 1) + 0x38), 0x02770000u);
}

TEST_F(DeviceClasses, ARegistrarAdjustsItsOwnMembersOnly) {
    // DirectSoundDevice's registrar on a class that holds one member already.
    const uint32_t c = test_class(3, 0, {member(90)});
    st32(0x003BDC0C, c);
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(plain(mirel_lookup(0x002386D0)), c);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(member_count(0x003BDC0C), 5u);
    // (The 16-bit +0x14 store of member 0 is followed by binding, which
    // sets the value size from the member's kind.)
    EXPECT_EQ(ld8(member_of(0x003BDC0C, 2) + 0x34), 1u);
    EXPECT_NE(ld32(member_of(0x003BDC0C, 2) + 0x38), 0u) << "SoundBufferArray's descriptor, made empty";
    EXPECT_EQ(ld32(member_of(0x003BDC0C, 2) + 0x38), cls(0x003BDC10));
    EXPECT_EQ(ld32(member_of(0x003BDC0C, 4) + 0x38), cls(0x003BDB6C));
    EXPECT_EQ(ld32(member_of(0x003BDC0C, 3) + 0x38), 0u);
    EXPECT_EQ(ld32(c + 64), 0x002386A0u);
}

TEST_F(DeviceClasses, ARegistrarWithoutItsDescriptorDoesNothing) {
    const uint32_t made = next_member;
    EXPECT_EQ(plain(mirel_lookup(0x002386D0)), 0u);
    EXPECT_EQ(next_member, made);
}

TEST_F(DeviceClasses, AnEnsureCalledTwiceRegistersOnce) {
    const uint32_t first = plain(mirel_lookup(0x00236500));
    const uint32_t made = next_member;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, cls(0x003BDBC4));
    EXPECT_EQ(plain(mirel_lookup(0x00236500)), first);
    EXPECT_EQ(next_member, made) << "no member made again";
    EXPECT_EQ(member_count(0x003BDBC4), 12u);
}

TEST_F(DeviceClasses, AnEarlyDescriptorIsFilledInPlace) {
    const uint32_t early = plain(mirel_lookup(0x00235D50));  // snd_dev_descriptor_Window
    ASSERT_NE(early, 0u);
    EXPECT_EQ(plain(mirel_lookup(0x00235D50)), early);
    EXPECT_EQ(plain(mirel_lookup(0x00235D30)), early) << "the plain getter";
    plain(mirel_lookup(0x00236470));
    EXPECT_EQ(cls(0x003BDB6C), early);
    EXPECT_EQ(ld32(early + refl::kCSize), 8u);
}

TEST_F(DeviceClasses, NewInterfacesAreTheirImplementations) {
    const uint32_t window = plain(mirel_lookup(0x00237640), 0u);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(ld32(window), 0x003779B8u) << "a ConsoleWindow";
    const uint32_t sound = plain(mirel_lookup(0x00238680), 0u);
    ASSERT_NE(sound, 0u);
    EXPECT_EQ(ld32(sound), 0x00377DD8u) << "a DirectSoundDevice";
}

TEST_F(DeviceClasses, TheEnumerationsAreBuiltOnce) {
    const uint32_t a = plain(mirel_lookup(0x00235D80));
    const uint32_t b = plain(mirel_lookup(0x00235E40));
    EXPECT_EQ(plain(mirel_lookup(0x00235D80)), a);
    EXPECT_EQ(plain(mirel_lookup(0x00235E40)), b);
    EXPECT_EQ(s_enums, (std::vector<V>{{0x00377488, 0x003AE988, 0x003AEB30, 105},
                                       {0x00377930, 0x003AEDD8, 0x003AEEA0, 49}}));
    EXPECT_EQ(ld32(0x003BDB7C), a);
    EXPECT_EQ(ld32(0x003BDBAC), b);
}

}  // namespace
