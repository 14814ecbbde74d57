// A call component in the interning test world: value stores built as
// objects of one test class (eight empty stacks of capacity 4 each), the
// component's current store and four spare stores, and a stand-in for the
// store creator at its guest address that builds the same record on the
// heap it is given.
#pragma once

#include <vector>

#include "game/app/app.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/string_arrays.h"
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

}  // namespace plist_test
