// A call component in the interning test world: value stores built as
// objects of one test class (eight empty stacks of capacity 4 each), the
// component's current store and four spare stores, and a stand-in for the
// store creator at its guest address that builds the same record on the
// heap it is given; an uninitialised component with the creators of its
// records, receivers that record their calls, and an owner node's clock.
#pragma once

#include <vector>

#include "game/app/app.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/string_arrays.h"
#include "game/plist/calls.h"
#include "game/plist/deferred.h"
#include "game/plist/value_store.h"

namespace plist_test {

using namespace intern_test;
using V = std::vector<uint32_t>;

class CallWorld : public InterningTest {
public:
    static constexpr uint32_t kComp = 0x02800000, kSpareList = 0x02801000;
    static constexpr uint32_t kStores = 0x02810000;  // store records, 0x100 apart
    static inline CallWorld* s_world = nullptr;
    static inline std::vector<uint32_t> s_store_heaps;

protected:
    uint32_t store_cls = 0, next_store = kStores;
    void SetUp() override {
        InterningTest::SetUp();
        array_class(4, false);
        store_cls = test_class(42);
        s_world = this;
        s_store_heaps.clear();
        place(plist::kNewValueStore, [] {
            s_store_heaps.push_back(arg(1));
            g_cpu.eax = s_world->new_store();
            ret();
        });
        // Routines the string stacks reach by their guest addresses.
        place(app::kObjStrarraySetCount, &obj_strarray_set_count);
        place(app::kObjStrpoolFree, &obj_strpool_free);
        // The component's heap: the one under heap id 2.
        st8(plist::kKeepOwnHeap, 0);
        st32(plist::kHeapIdGlobal, 2);
        gmemset(kComp, 0, 0x40);
        words(kComp, {store_cls + 0x800, 1});
        st32(kComp + plist::kStore, new_store());
        ref_array(kSpareList, 0, 8);
        set_elements(kSpareList, {new_store(), new_store(), new_store(), new_store()});
        st32(kComp + plist::kSpares, kSpareList);
        st8(kComp + plist::kInitialised, 1);
        g_calls.clear();
    }
    void TearDown() override {
        s_world = nullptr;
        InterningTest::TearDown();
    }
public:
    // A store record with one reference and eight empty stacks.
    uint32_t new_store() {
        const uint32_t s = next_store;
        next_store += 0x100;
        gmemset(s, 0, 0x100);
        words(s, {store_cls + 0x800, 1});
        for (uint32_t k = 0; k < 8; ++k) ref_array(s + 0x40 + 0x14 * k, 0, 4);
        for (uint32_t k = 0; k < 8; ++k) st32(s + plist::kBools + 4 * k, s + 0x40 + 0x14 * k);
        return s;
    }

protected:
    uint32_t store() { return ld32(kComp + plist::kStore); }
    uint32_t stack(uint32_t field, uint32_t s = 0) { return ld32((s == 0 ? store() : s) + field); }
    int32_t count(uint32_t field, uint32_t s = 0) { return lds32(stack(field, s) + 8); }
    int32_t capacity(uint32_t field, uint32_t s = 0) { return lds32(stack(field, s) + 12); }
    // Calls a component method.
    uint32_t call(mirel_fn f) { return method(f, kComp); }
    template <class... A>
    uint32_t call(mirel_fn f, A... args) {
        return method(f, kComp, static_cast<uint32_t>(args)...);
    }
    static uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
};

class Calls : public CallWorld {
public:
    static constexpr uint32_t kMethodsList = 0x02802000, kSelList = 0x02803000, kDeferList = 0x02804000;
    static constexpr uint32_t kRecords = 0x02A00000;   // records made by the creators, 0x100 apart
    static constexpr uint32_t kReceiverVt = 0x02B00000;
    static constexpr uint32_t kTexts = 0x02B10000;     // test texts, 0x40 apart
    static constexpr uint32_t kAnswer = 0x30;
    static constexpr uint32_t kOwnerNode = 0x02B20000;  // its tick count at +80          // receiver: AL its slot 34 gives
    static inline uint32_t s_next = kRecords;

protected:
    uint32_t record_cls = 0, next_text = kTexts;
    // A record with lists at the given fields (each an empty array of capacity 4).
    static uint32_t new_record(std::initializer_list<uint32_t> lists) {
        const uint32_t r = s_next;
        s_next += 0x100;
        gmemset(r, 0, 0x100);
        st32(r, s_world_cls() + 0x800);
        st32(r + 4, 1);
        uint32_t at = r + 0x40;
        for (const uint32_t f : lists) {
            static_cast<Calls*>(s_world)->ref_array(at, 0, 4);
            st32(r + f, at);
            at += 0x14;
        }
        return r;
    }
    static uint32_t s_world_cls() { return static_cast<Calls*>(s_world)->record_cls; }
    uint32_t selection(int32_t i) { return ld32(ld32(kSelList + 16) + 4 * static_cast<uint32_t>(i)); }

    void SetUp() override {
        CallWorld::SetUp();
        s_next = kRecords;
        record_cls = test_class(43);
        place(plist::kNewCallSelection, [] {
            g_cpu.eax = new_record({plist::kSelIndices, plist::kSelTargets});
            ret();
        });
        place(plist::kNewMethodEntry, [] {
            g_cpu.eax = new_record({plist::kEntryQualifiers, plist::kEntryIndices, plist::kEntryTargets});
            ret();
        });
        place(plist::kNewDeferredCall, [] {
            const uint32_t r = new_record({});
            st32(r + plist::kCallStore, s_world->new_store());
            g_cpu.eax = r;
            ret();
        });
        // Method entries are found by the name at their +8.
        const uint32_t name_member = member(70);
        st32(name_member + 8, plist::kName);
        st32(plist::kMethodNameMemberPtr, name_member);
        cstr(plist::kCountQueryTag, "count!");
        cstr(plist::kFreeTargetTag, "free slot!");
        cstr(plist::kDefaultQualifier, "nobody");
        // Receivers: slot 34 records (target, selection) and answers its
        // byte; slot 33 records (target, tag).
        place(kFn + 0x6000, [] {
            record(34, 2);
            g_cpu.eax = ld8(g_cpu.ecx + kAnswer);
            ret(8);
        });
        place(kFn + 0x6010, [] {
            record(33, 2);
            ret(8);
        });
        st32(kReceiverVt + 4 * 34, kFn + 0x6000);
        st32(kReceiverVt + 4 * 33, kFn + 0x6010);
        // An uninitialised component with empty lists.
        ref_array(kMethodsList, 0, 0);
        ref_array(kSelList, 0, 0);
        ref_array(kDeferList, 0, 0);
        ref_array(kSpareList, 0, 0);
        st32(kComp + plist::kMethods, kMethodsList);
        st32(kComp + plist::kSelections, kSelList);
        st32(kComp + plist::kDeferred, kDeferList);
        st32(kComp + plist::kStore, 0);
        st8(kComp + plist::kInitialised, 0);
        gmemset(kOwnerNode, 0, 0x100);
        st32(kComp + plist::kOwner, kOwnerNode);
        g_calls.clear();
    }
    uint32_t text(const std::string& t) {
        const uint32_t at = next_text;
        next_text += 0x40;
        return cstr(at, t);
    }
    // A target bound with `index` whose receiver answers `answer`; marked
    // when `marked`.
    uint32_t target(int32_t index, uint8_t answer = 1, bool marked = false, uint32_t owner_name = 0) {
        const uint32_t t = new_record({});
        const uint32_t receiver = t + 0x80, owner = t + 0xC0;
        st32(receiver, kReceiverVt);
        st8(receiver + kAnswer, answer);
        st32(owner + 8, owner_name);
        st32(t + plist::kTargetIndex, static_cast<uint32_t>(index));
        st32(t + plist::kTargetOwner, owner);
        st32(t + plist::kTargetReceiver, receiver);
        st8(t + plist::kTargetMarker, marked ? 1 : 0);
        return t;
    }
    void bind(uint32_t t, uint32_t name, uint32_t qualifier, int32_t index) {
        call(&plist_bind_entry, t, name, qualifier, index);
    }
    // The targets whose slot 34 was called, in order.
    static V handled() {
        V v;
        for (const Call& c : calls_of(34)) v.push_back(c.args[0]);
        return v;
    }
};

}  // namespace plist_test
