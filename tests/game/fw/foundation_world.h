// Synthetic guest memory for the framework foundations: objects whose class
// getter (slot 20) answers the class the test gave them, object arrays with
// room enough that they never grow, and recording stand-ins for the routines
// the foundations reach by guest address (owner registration, the run
// state's test, child lookup with lazy list creation, time scaling,
// instance creation, naming, heap choice, the arrays' capacity step, the
// sequencer's commands and the ADX stream wrapper).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/core/core.h"
#include "game/fw/binding.h"
#include "game/fw/named.h"
#include "game/fw/sound.h"
#include "game/fw/voice.h"
#include "game/obj/ref_release.h"
#include "tests/support/guest_fixture.h"

namespace fw_world {

using namespace mirel;

struct Call {
    uint32_t fn, self;
    std::vector<uint32_t> args;
};
inline std::vector<Call> g_calls;

inline std::vector<Call> calls_to(uint32_t fn) {
    std::vector<Call> v;
    for (const Call& c : g_calls) {
        if (c.fn == fn) v.push_back(c);
    }
    return v;
}
template <uint32_t Fn, unsigned N>
void record() {
    Call c{Fn, g_cpu.ecx, {}};
    for (unsigned k = 1; k <= N; ++k) c.args.push_back(arg(k));
    g_calls.push_back(c);
}
// Records the call and answers `Answer`; a method removes its arguments.
template <uint32_t Fn, unsigned N, bool Method, uint32_t Answer = 0>
void answer_const() {
    record<Fn, N>();
    g_cpu.eax = Answer;
    ret(Method ? 4 * N : 0);
}

// The scaling of a clock record (rate +120, offset +128) as the clock code
// does it: (t >> 18) low word as unsigned, times the rate in single
// precision, truncated, times 2^18, plus the offset.
inline int64_t model_scale(int64_t t, float rate) {
    const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(t >> 18));
    const float p = static_cast<float>(x) * rate;
    return static_cast<int64_t>(std::trunc(static_cast<double>(p))) * 262144;
}

// The end of a stand-in for the enumeration's name look-up (plist's
// kEnumLookupName: (status out, name, position out), pops 12): position `p`
// found, or the failed status for a negative `p`.
inline void answer_enum_lookup(int32_t p) {
    if (p >= 0) {
        st32(arg(1), ld32(core::kStatusOkWord));
        st32(arg(3), static_cast<uint32_t>(p));
    } else {
        st32(arg(1), ld32(core::kStatusFailedWord));
    }
    g_cpu.eax = arg(1);
    ret(12);
}

class FoundationWorld : public GuestMemoryTest {
public:
    static constexpr uint32_t kGetClassFn = 0x01F00000, kNopFn = 0x01F00010;
    static constexpr uint32_t kObjects = 0x02200000;  // made objects, 0x400 apart
    static constexpr uint32_t kArrays = 0x02800000;   // array storage
    static constexpr uint32_t kTexts = 0x03000000;
    static constexpr uint32_t kDescriptor = 0x01E00000;
    static constexpr uint32_t kTimerCls = 0x01D00000, kListCls = 0x01D00100, kOtherCls = 0x01D00200,
                              kVoiceCls = 0x01D00300, kStreamCls = 0x01D00400;
    static constexpr uint32_t kHeapOwn = 0x888, kHeapChildren = 0x777, kHeapMain = 0x666;
    static inline FoundationWorld* s_world = nullptr;
    // Objects made by the creation stand-ins answer 0 while this is set.
    static inline bool s_refuse = false;

protected:
    uint32_t next_object = kObjects, next_array = kArrays, next_text = kTexts;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        s_world = this;
        s_refuse = false;
        g_calls.clear();
        place(kGetClassFn, [] {
            g_cpu.eax = ld32(ld32(g_cpu.ecx) + 0x100);
            ret();
        });
        place(kNopFn, [] { ret(); });
        cstr(fwnamed::kEmptyText, "");
        st32(fwnamed::kNameMember, kDescriptor);
        st32(kDescriptor + 8, 8);
        st32(fwnamed::kSlotNamedTimer, kTimerCls);
        stf(fwnamed::kFrameDeltaLimit, 4.0f);
        stf(fwvoice::kZeroThreshold, 0.0f);
        // Heap choice.
        place(fwsnd::kOwnerHeap, &answer_const<fwsnd::kOwnerHeap, 0, true, kHeapOwn>);
        place(fwsnd::kHeapForId, [] {
            record<fwsnd::kHeapForId, 1>();
            g_cpu.eax = arg(1) == 0x4C ? kHeapChildren : arg(1) == 0x4D ? kHeapMain : 0;
            ret();
        });
        st32(fwnamed::kHeapIdChildren, 0x4C);
        st32(fwvoice::kHeapIdMain, 0x4D);
        // The arrays' capacity step: storage freed at 0.
        place(obj::kSetCapacityAddress, [] {
            record<obj::kSetCapacityAddress, 2>();
            if (arg(1) == 0) st32(g_cpu.ecx + core::kArrayData, 0);
            st32(g_cpu.ecx + core::kArrayCapacity, arg(1));
            ret(8);
        });
        // Owner registration and the run state.
        place(fwbind::kAddUnique, [] {
            record<fwbind::kAddUnique, 1>();
            ret(4);
        });
        place(fwbind::kRemoveIfHeld, [] {
            record<fwbind::kRemoveIfHeld, 1>();
            ret(4);
        });
        place(fwbind::kRunStateActive, [] {
            const uint32_t s = g_cpu.ecx;
            g_cpu.eax = 0xABCDEF00u | (ld8(s + 45) == 0 ? ld8(s + 44) : 0);
            ret();
        });
        // Child lookup: the list made on first use.
        place(fwnamed::kFindChild, [] {
            record<fwnamed::kFindChild, 1>();
            const uint32_t owner = g_cpu.ecx, name = arg(1);
            if (ld32(owner + fwnamed::kChildren) == 0) {
                st32(owner + fwnamed::kChildren, s_world->array(s_world->new_object(kListCls)));
            }
            g_cpu.eax = thiscall(&core_array_find_by_name, ld32(owner + fwnamed::kChildren), kDescriptor, name);
            ret(4);
        });
        place(fwnamed::kScaleTime, [] {
            const uint32_t clock = g_cpu.ecx;
            const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(arg(2)) << 32) | arg(1));
            const uint64_t r = static_cast<uint64_t>(model_scale(t, ldf(clock + 120))) + ld64(clock + 128);
            g_cpu.set_edx_eax(r);
            ret(8);
        });
        place(fwnamed::kNewNamedTimer, [] {
            record<fwnamed::kNewNamedTimer, 1>();
            uint32_t t = 0;
            if (!s_refuse) {
                t = s_world->new_object(kTimerCls);
                stf(t + fwnamed::kRate, 1.0f);
            }
            g_cpu.eax = t;
            ret();
        });
        place(fwnamed::kNewNamedList, [] {
            record<fwnamed::kNewNamedList, 1>();
            g_cpu.eax = s_refuse ? 0 : s_world->array(s_world->new_object(kListCls));
            ret();
        });
        place(fwnamed::kSetName, [] {
            record<fwnamed::kSetName, 1>();
            st32(g_cpu.ecx + 8, arg(1));
            ret(4);
        });
    }
    void TearDown() override {
        s_world = nullptr;
        g_calls.clear();
        GuestMemoryTest::TearDown();
    }

public:
    // An object of class `cls` holding one reference: slot 20 answers the
    // class, every other slot returns at once (a method of no arguments).
    uint32_t new_object(uint32_t cls) {
        const uint32_t o = next_object;
        next_object += 0x400;
        gmemset(o, 0, 0x400);
        const uint32_t vt = o + 0x200;
        for (uint32_t k = 0; k < 40; ++k) st32(vt + 4 * k, kNopFn);
        st32(vt + 4 * core::kObjectGetClass, kGetClassFn);
        st32(vt + 0x100, cls);
        words(o, {vt, 1});
        return o;
    }
    // Makes `o` an empty object array with room for `room` elements.
    uint32_t array(uint32_t o, uint32_t room = 64) {
        const uint32_t data = next_array;
        next_array += 4 * room;
        st32(o + core::kArrayCount, 0);
        st32(o + core::kArrayCapacity, room);
        st32(o + core::kArrayData, data);
        return o;
    }
    uint32_t new_array(uint32_t room = 64) { return array(new_object(kListCls), room); }
    void push(uint32_t list, uint32_t value) {
        const uint32_t n = ld32(list + core::kArrayCount);
        st32(ld32(list + core::kArrayData) + 4 * n, value);
        st32(list + core::kArrayCount, n + 1);
    }
    uint32_t text(const std::string& s) {
        const uint32_t at = next_text;
        next_text += static_cast<uint32_t>(s.size() + 16) & ~7u;
        return cstr(at, s);
    }
    // A named object of class `cls` (a null name for nullptr).
    uint32_t named(uint32_t cls, const char* name) {
        const uint32_t o = new_object(cls);
        st32(o + 8, name != nullptr ? text(name) : 0);
        return o;
    }
    static uint32_t refs(uint32_t o) { return ld32(o + 4) & core::kObjectCountMask; }
    static uint32_t at(uint32_t list, int32_t i) { return obj::element(list, i); }
    static int32_t count(uint32_t list) { return obj::count_of(list); }
    // Calls a method and checks that it removed what it should.
    template <class... A>
    uint32_t method(mirel_fn f, uint32_t self, A... args) {
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = thiscall(f, self, static_cast<uint32_t>(args)...);
        EXPECT_EQ(g_cpu.esp, esp0);
        return r;
    }
    static uint32_t fbits(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
};

}  // namespace fw_world
