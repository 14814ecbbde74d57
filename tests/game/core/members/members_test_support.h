// Shared set-up of the member tests: a class tree with member descriptors
// whose virtual slots and objects' virtual slots are recorders. Each recorder
// writes one entry of a trace ("A.29(O)") and answers a value chosen per
// (object, slot), so a test can check which slots the code under test called,
// in which order, with which arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "game/core/core_test_support.h"
#include "game/core/core.h"
#include "game/core/members/members.h"

namespace members_test {

using namespace core;

// ObjectBase's class declares two members of its own; the test class adds
// four (A kind 0, B kind 2, C kind 3, D kind 1); class E adds none.
inline constexpr uint32_t kBaseClass = 0x00300000, kClassC = 0x00301000,
                          kClassE = 0x00302000, kClassF = 0x00303000;
inline constexpr uint32_t kBaseM0 = 0x00310000, kBaseM1 = 0x00310100;
inline constexpr uint32_t kA = 0x00311000, kB = 0x00311100, kC = 0x00311200, kD = 0x00311300;
inline constexpr uint32_t kMemberVt = 0x00320000, kObjectVt = 0x00321000;
inline constexpr uint32_t kO = 0x00330000, kP = 0x00331000, kQ = 0x00332000;
inline constexpr uint32_t kFramework = 0x00340000;
inline constexpr uint32_t kMemberFns = 0x00500000, kObjectFns = 0x00510000;

struct Trace {
    std::string text;
    std::map<uint32_t, std::string> names;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> answers;  // (self, slot) -> EAX

    std::string name(uint32_t v) const {
        auto it = names.find(v);
        if (it != names.end()) return it->second;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", v);
        return buf;
    }
};
inline Trace* g_trace = nullptr;

// A recorder of `n` stack arguments for slot `slot` (a method: pops them).
template <uint32_t Slot, uint32_t N>
void recorder() {
    Trace& t = *g_trace;
    std::string e = t.name(g_cpu.ecx) + "." + std::to_string(Slot) + "(";
    for (uint32_t i = 1; i <= N; ++i) e += (i > 1 ? "," : "") + t.name(mirel::arg(i));
    e += ")";
    // GetClass calls are frequent and rarely the point: left out of the trace.
    if (Slot != 20) {
        if (!t.text.empty()) t.text += " ";
        t.text += e;
    }
    auto it = t.answers.find({g_cpu.ecx, Slot});
    g_cpu.eax = it != t.answers.end() ? it->second : 0;
    mirel::ret(4 * N);
}

class MemberTest : public CoreGuestTest {
protected:
    Trace trace;

    void SetUp() override {
        CoreGuestTest::SetUp();
        g_trace = &trace;
        trace.names = {{kA, "A"}, {kB, "B"}, {kC, "C"}, {kD, "D"}, {kBaseM0, "M0"},
                       {kBaseM1, "M1"}, {kO, "O"}, {kP, "P"}, {kQ, "Q"}};
        // Member descriptor slots.
        member_slot<21, 0>();
        member_slot<22, 2>();
        member_slot<23, 0>();
        member_slot<24, 0>();
        member_slot<25, 0>();
        member_slot<26, 1>();
        member_slot<27, 1>();
        member_slot<28, 1>();
        member_slot<29, 1>();
        member_slot<30, 1>();
        member_slot<31, 1>();
        member_slot<32, 1>();
        member_slot<33, 1>();
        member_slot<34, 2>();
        member_slot<35, 2>();
        member_slot<36, 2>();
        member_slot<37, 2>();
        member_slot<38, 2>();
        member_slot<40, 3>();
        member_slot<43, 2>();
        member_slot<44, 2>();
        member_slot<45, 2>();
        member_slot<46, 2>();
        member_slot<47, 1>();
        member_slot<50, 2>();
        member_slot<54, 3>();
        member_slot<58, 0>();
        // Object slots.
        object_slot<1, 1>();
        object_slot<2, 0>();
        object_slot<3, 1>();
        object_slot<4, 1>();
        object_slot<5, 1>();
        object_slot<6, 1>();
        object_slot<11, 1>();
        object_slot<16, 0>();
        object_slot<20, 0>();
        for (uint32_t m : {kBaseM0, kBaseM1, kA, kB, kC, kD}) descriptor(m);
        st8(kA + kMemberKind, 0);
        st8(kB + kMemberKind, 2);
        st8(kC + kMemberKind, 3);
        st8(kD + kMemberKind, 1);
        member_list(kBaseClass, 0x00304000, {kBaseM0, kBaseM1});
        member_list(kClassC, 0x00305000, {kBaseM0, kBaseM1, kA, kB, kC, kD});
        member_list(kClassE, 0x00306000, {kBaseM0, kBaseM1});
        member_list(kClassF, 0x00307000, {kBaseM0, kBaseM1, kA, kB, kC, kD});
        st32(kObjectBaseClass, kBaseClass);
        st32(kClassC + kClassFlags, kClassRegistered);
        for (uint32_t o : {kO, kP, kQ}) {
            st32(o, kObjectVt);
            st32(o + 4, 1);
        }
        set_class(kO, kClassC);
        set_class(kP, kClassC);
        set_class(kQ, kClassC);
        st32(kFrameworkContextPtr, kFramework);
    }
    void TearDown() override {
        g_trace = nullptr;
        CoreGuestTest::TearDown();
    }

    template <uint32_t Slot, uint32_t N>
    void member_slot() {
        uint32_t at = kMemberFns + 16 * Slot;
        place(at, &recorder<Slot, N>);
        st32(kMemberVt + 4 * Slot, at);
    }
    template <uint32_t Slot, uint32_t N>
    void object_slot() {
        uint32_t at = kObjectFns + 16 * Slot;
        place(at, &recorder<Slot, N>);
        st32(kObjectVt + 4 * Slot, at);
    }
    // A member descriptor as the base constructor leaves it.
    void descriptor(uint32_t m) {
        words(m, {kMemberVt, 1, 0, 0, 0xFFFF, 0, 0, 0, 0});
        gmemset(m + 36, 0, 48);
        st8(m + kMemberFlag38, 1);
        st8(m + kMemberCompareModes + 1, 1);
        st8(m + kMemberCompareModes + 2, 2);
    }
    void member_list(uint32_t cls, uint32_t list, std::initializer_list<uint32_t> members) {
        st32(cls + kClassMembers, list);
        words(list + kListData, {list + 0x100, static_cast<uint32_t>(members.size())});
        words(list + 0x100, members);
    }
    void set_class(uint32_t object, uint32_t cls) { trace.answers[{object, 20}] = cls; }
    void answer(uint32_t self, uint32_t slot, uint32_t value) { trace.answers[{self, slot}] = value; }
    std::string take() {
        std::string s = trace.text;
        trace.text.clear();
        return s;
    }
    // AL of a verdict method, with the rest of EAX poisoned first.
    template <class... A>
    uint32_t verdict(mirel_fn f, uint32_t self, A... args) {
        g_cpu.eax = 0xA5A5A5A5;
        return method(f, self, args...) & 0xFF;
    }
};

}  // namespace members_test
