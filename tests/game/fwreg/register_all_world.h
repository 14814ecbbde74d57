// The register-all routine's synthetic image: the class registration
// itself, stand-in declarations for the outside parents (ObjectBase children
// with one initialiser each) and for the set's declarations and thunks that
// another area writes, recording initialisers, member registrars that add
// nothing, the transform group's constructor, and a heap with room for the
// whole set. Shared by the tests and the benchmark of the routine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "class_table.h"
#include "game/fwreg/fwreg.h"
#include "game/refl/glue_rows_support.h"
#include "game/refl/registration.h"
#include "game/refl/reflection_world.h"

namespace fwreg_test {

using namespace mirel;
inline constexpr const auto& kRows = kClassTable;
using V = std::vector<uint32_t>;

inline constexpr uint32_t kT = 0x02700000;
inline constexpr uint32_t kZero = kT + 0x40, kBaseVtGet = kT + 0x80, kInitRecorder = kT + 0xC0;
inline constexpr uint32_t kNoMembers = kT + 0x100;
inline constexpr uint32_t kNames = 0x02740000;        // names of the outside parents
inline constexpr uint32_t kOutsideInits = 0x02748000;  // their initialiser arrays
inline constexpr uint32_t kObjectBaseReg = 0x00096630, kObjectBaseSlot = 0x003B724C;
inline constexpr uint32_t kBigRegion = 0x05000000;
inline constexpr uint32_t kGroupNodeReg = 0x000F0780;
inline constexpr uint32_t kTransformGroupCtor = 0x000E3770;

// ------------------------------------------------------------------ stand-ins

inline void zero() {
    g_cpu.eax = 0;
    ret();
}
inline void base_vtable() {
    g_cpu.eax = 0x00318630;
    ret();
}
inline void no_members() {
    ret();
}
inline void name_index_find() {
    g_cpu.eax = 0xFFFFFFFF;
    ret(4);
}
// Every initialiser run, by its address.
inline std::vector<uint32_t> g_inits;
inline void init_recorder() {
    g_inits.push_back(kInitRecorder);
    ret();
}
template <size_t I>
inline void extra_recorder() {
    g_inits.push_back(0x80000000u | static_cast<uint32_t>(I));
    ret();
}
inline void transform_group_ctor() {
    const uint32_t self = g_cpu.ecx;
    thiscall(&core_object_construct, self);
    for (uint32_t off : {8u, 12u, 16u, 28u, 100u, 104u}) st32(self + off, 0);
    st32(self, 0x0032DA30);
    g_cpu.eax = self;
    ret();
}

// A parent outside the set: its slot, declaration, getter and own parent.
struct Outside {
    uint32_t slot, reg, get, name, inits;
};
inline std::vector<Outside> g_outside;

template <size_t I>
inline void outside_declaration() {
    const Outside& o = g_outside[I];
    const bool root = o.reg == kObjectBaseReg;
    refl::register_body('A', 0, o.slot, root ? kZero : kObjectBaseReg, root ? kZero : 0x0005A0E0, 0,
                        o.name, 8, kBaseVtGet, 0, 0, o.inits);
}
template <size_t I>
inline void outside_getter() {
    g_cpu.eax = ld32(g_outside[I].slot);
    ret();
}
// A declaration or registration thunk of the set that is not translated
// yet: the row's shape with the class table's values.
template <size_t I>
inline void set_declaration() {
    const ClassRow& c = kRows[I];
    refl::register_body('F', c.abstract, c.slot, c.parent_reg, c.parent_get, c.own, c.name, c.size,
                        c.vtable_get, c.members, c.init, c.init_array);
}
template <size_t I>
inline void set_thunk() {
    ccall(&obj_run_type_init, kRows[I].creator);
    ret();
}

template <size_t... I>
inline std::array<std::array<mirel_fn, 4>, sizeof...(I)> table(std::index_sequence<I...>) {
    return {std::array<mirel_fn, 4>{&set_declaration<I>, &set_thunk<I>,
                                    I < 32 ? &outside_declaration<I % 32> : nullptr,
                                    I < 32 ? &outside_getter<I % 32> : nullptr}...};
}
inline const auto kStandins = table(std::make_index_sequence<fwreg::kSetSize>());

template <size_t... I>
inline std::array<mirel_fn, sizeof...(I)> extras(std::index_sequence<I...>) {
    return {&extra_recorder<I>...};
}
inline const auto kExtras = extras(std::make_index_sequence<fwreg::kSetSize>());

inline const ClassRow* row_of_slot(uint32_t slot) {
    for (const ClassRow& c : kRows) {
        if (c.slot == slot) return &c;
    }
    return nullptr;
}
inline const ClassRow* row_of_declaration(uint32_t reg) {
    for (const ClassRow& c : kRows) {
        if (c.creator == reg) return &c;
    }
    return nullptr;
}

class RegisterAllWorld : public refl_test::ReflectionWorld {
protected:
    void SetUp() override {
        ReflectionWorld::SetUp();
        g_inits.clear();
        st8(fwreg::kOnceByte, 0);
        // Room for some 330 descriptors and their member lists.
        st32(main_heap + front_test::kNext, kBigRegion);
        st32(main_heap + front_test::kRegionEnd, kBigRegion + 0x00800000);
        for (const ClassRow& c : kRows) st32(c.slot, 0);
        place(kZero, &zero);
        place(kBaseVtGet, &base_vtable);
        place(kNoMembers, &no_members);
        place(kInitRecorder, &init_recorder);
        place(0x00074540, &name_index_find);
        place(kTransformGroupCtor, &transform_group_ctor);
        // The outside parents, each registered once as an ObjectBase child
        // with one initialiser of its own.
        g_outside.clear();
        std::set<uint32_t> set_regs;
        for (const ClassRow& c : kRows) set_regs.insert(c.creator);
        std::map<uint32_t, Outside> outside;
        outside[kObjectBaseReg] = {kObjectBaseSlot, kObjectBaseReg, 0x0005A0E0, 0, 0};
        for (const ClassRow& c : kRows) {
            if (!set_regs.count(c.parent_reg)) outside[c.parent_reg] = {c.parent, c.parent_reg, c.parent_get, 0, 0};
        }
        for (auto& [reg, o] : outside) {
            const uint32_t n = static_cast<uint32_t>(g_outside.size());
            o.name = kNames + 0x20 * n;
            cstr(o.name, "Outside" + std::to_string(n));
            o.inits = kOutsideInits + 8 * n;
            words(o.inits, {kInitRecorder, 0});
            st32(o.slot, 0);
            g_outside.push_back(o);
        }
        ASSERT_LE(g_outside.size(), 32u);
        for (size_t i = 0; i < g_outside.size(); ++i) {
            place(g_outside[i].reg, kStandins[i][2]);
            place(g_outside[i].get, kStandins[i][3]);
        }
        // The set: names, member registrars, initialisers, and stand-ins
        // where the declaration or thunk is not translated yet.
        for (size_t i = 0; i < std::size(kRows); ++i) {
            const ClassRow& c = kRows[i];
            char name[8];
            std::snprintf(name, sizeof name, "S%03X", c.slot & 0xFFF);  // the names lie 8 bytes apart
            cstr(c.name, name);
            if (c.members != 0) place(c.members, &no_members);
            if (c.init != 0) place(c.init, kExtras[i]);
            if (c.init_array != 0) words(c.init_array, {kInitRecorder, 0});
            if (mirel_lookup(c.creator) == nullptr) place(c.creator, kStandins[i][0]);
            if (mirel_lookup(c.reg) == nullptr) place(c.reg, kStandins[i][1]);
        }
    }
    static V class_table() {
        return list_entries(ld32(kFramework + obj::kFrameworkClassTable));
    }
    // The slots in the order the class table should list them: each entry's
    // ancestors not yet listed, root first, then its class.
    static V expected_order(const std::set<uint32_t>& left_out = {}) {
        V order;
        std::set<uint32_t> listed;
        auto chain = [&](uint32_t slot) {
            V up;
            for (uint32_t s = slot; s != 0;) {
                up.push_back(s);
                const ClassRow* c = row_of_slot(s);
                if (c != nullptr) {
                    s = c->parent;
                } else {
                    s = s == kObjectBaseSlot ? 0 : kObjectBaseSlot;
                }
            }
            return V(up.rbegin(), up.rend());
        };
        for (const fwreg::SetClass* c : fwreg::register_all_order()) {
            if (left_out.count(c->slot)) continue;
            for (uint32_t s : chain(c->slot)) {
                if (listed.insert(s).second) order.push_back(s);
            }
        }
        return order;
    }
    static V slots_of(const V& descriptors) {
        std::map<uint32_t, uint32_t> slot_of;
        for (const ClassRow& c : kRows) slot_of[ld32(c.slot)] = c.slot;
        for (const Outside& o : g_outside) slot_of[ld32(o.slot)] = o.slot;
        V v;
        for (uint32_t d : descriptors) v.push_back(slot_of.count(d) ? slot_of[d] : d);
        return v;
    }
    static size_t initialisers_of_the_set() {
        size_t n = g_outside.size();
        for (const ClassRow& c : kRows) n += (c.init_array != 0) + (c.init != 0);
        return n;
    }
};

}  // namespace fwreg_test
