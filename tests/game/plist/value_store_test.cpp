// Value stores: typed pushes and reads, counts, setters' range rule, reads
// outside a stack, clearing back to four elements of storage, and the
// nesting of stores.
#include <bit>
#include <cmath>

#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

class ValueStore : public CallWorld {};

TEST_F(ValueStore, PushesAreReadBackByPositionAndCounted) {
    for (uint32_t i = 0; i < 6; ++i) call(&plist_push_int, 10 * i);  // grows past capacity 4
    call(&plist_push_bool, 0x101u);
    call(&plist_push_float, bits(2.5f));
    call(&plist_push_pair, 0xAAAA0001u, 0xBBBB0002u);
    call(&plist_push_vec3, bits(1.0f), bits(-2.0f), bits(3.5f));
    const uint32_t m = 0x02900000, out = 0x02901000;
    for (uint32_t k = 0; k < 16; ++k) st32(m + 4 * k, bits(static_cast<float>(k) + 0.5f));
    call(&plist_push_matrix, m);

    struct Count {
        mirel_fn f;
        uint32_t n;
    };
    for (const Count& c : {Count{&plist_count_bools, 1}, Count{&plist_count_ints, 6}, Count{&plist_count_floats, 1},
                           Count{&plist_count_pairs, 1}, Count{&plist_count_vec3s, 1},
                           Count{&plist_count_matrices, 1}, Count{&plist_count_objects, 0},
                           Count{&plist_count_strings, 0}}) {
        EXPECT_EQ(call(c.f), c.n);
    }
    EXPECT_EQ(call(&plist_get_int, 5), 50u);
    EXPECT_EQ(call(&plist_get_int, 0), 0u);
    EXPECT_EQ(call(&plist_get_bool, 0) & 0xFF, 1u) << "the byte only";
    call(&plist_get_float, 0);
    EXPECT_EQ(mirel::fpop(), 2.5);
    EXPECT_EQ(call(&plist_get_pair, 0), 0xAAAA0001u);
    EXPECT_EQ(g_cpu.edx, 0xBBBB0002u);
    EXPECT_EQ(call(&plist_get_vec3, out, 0), out);
    EXPECT_EQ(std::vector<uint32_t>({ld32(out), ld32(out + 4), ld32(out + 8)}),
              std::vector<uint32_t>({bits(1.0f), bits(-2.0f), bits(3.5f)}));
    EXPECT_EQ(call(&plist_get_matrix, out, 0), out);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ld32(out + 4 * k), ld32(m + 4 * k));
}

TEST_F(ValueStore, ReadsOutsideAStackGiveZeroes) {
    call(&plist_push_int, 7);
    call(&plist_push_vec3, bits(1.0f), bits(1.0f), bits(1.0f));
    const uint32_t out = 0x02901000;
    for (const int32_t i : {-1, 1, 0x7FFFFFFF}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(&plist_get_int, i), 0u);
        g_cpu.eax = 0xFFFFFFFF;
        EXPECT_EQ(call(&plist_get_bool, i), 0xFFFFFF00u);
        EXPECT_EQ(call(&plist_get_object, i), 0u);
        EXPECT_EQ(call(&plist_get_string, i), 0u);
        EXPECT_EQ(call(&plist_get_pair, i), 0u);
        EXPECT_EQ(g_cpu.edx, 0u);
        call(&plist_get_float, i);
        EXPECT_EQ(mirel::fpop(), 0.0);
        gmemset(out, 0xEE, 64);
        call(&plist_get_vec3, out, i);
        EXPECT_EQ(std::vector<uint32_t>({ld32(out), ld32(out + 4), ld32(out + 8), ld32(out + 12)}),
                  std::vector<uint32_t>({0, 0, 0, 0xEEEEEEEE}));
        gmemset(out, 0xEE, 68);
        call(&plist_get_matrix, out, i);
        for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(ld32(out + 4 * k), 0u);
        EXPECT_EQ(ld32(out + 64), 0xEEEEEEEEu);
    }
    EXPECT_EQ(call(&plist_get_int, 0), 7u);
}

TEST_F(ValueStore, ObjectsAndStringsHoldOneReferenceEach) {
    const auto objs = objects(1);
    call(&plist_push_object, objs[0]);
    call(&plist_push_object, 0);
    EXPECT_EQ(elements(stack(plist::kObjects)), V({objs[0], 0}));
    EXPECT_EQ(counts(objs), V({2})) << "a null element adds no reference";
    EXPECT_EQ(call(&plist_get_object, 0), objs[0]);
    EXPECT_EQ(counts(objs), V({2})) << "reads add none";

    call(&plist_push_string, cstr(0x02902000, "walk"));
    call(&plist_push_string, 0);
    const uint32_t walk = call(&plist_get_string, 0);
    EXPECT_STREQ(gstr(walk), "walk");
    EXPECT_EQ(refs(walk), 1u) << "the stack's reference only";
    EXPECT_EQ(call(&plist_get_string, 1), 0u);
    EXPECT_EQ(call(&plist_count_strings), 2u);

    call(&plist_clear_objects);
    EXPECT_EQ(counts(objs), V({1}));
    EXPECT_EQ(call(&plist_count_objects), 0u);
    EXPECT_EQ(ld32(ld32(stack(plist::kObjects) + 16)), 0u) << "slots zeroed";
}

TEST_F(ValueStore, SettersStoreOnlyInsideTheStack) {
    struct Case {
        int32_t count, index;
        bool stored;
    };
    for (const Case& c : {Case{5, 4, true}, Case{5, 0, true}, Case{5, 5, false}, Case{5, -1, false},
                          Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.index);
        call(&plist_clear_bools);
        call(&plist_clear_ints);
        for (int32_t i = 0; i < c.count; ++i) {
            call(&plist_push_bool, 0);
            call(&plist_push_int, 0);
        }
        call(&plist_set_bool, c.index, 0x1FFu);
        call(&plist_set_int, c.index, 0x12345678u);
        uint32_t bools = 0, ints = 0;
        for (int32_t i = 0; i < c.count; ++i) {
            bools += call(&plist_get_bool, i) & 0xFF;
            ints |= call(&plist_get_int, i);
        }
        EXPECT_EQ(bools, c.stored ? 0xFFu : 0u);
        EXPECT_EQ(ints, c.stored ? 0x12345678u : 0u);
        EXPECT_EQ(count(plist::kBools), c.count);
    }
}

TEST_F(ValueStore, BoolCountRule) {
    for (int i = 0; i < 3; ++i) call(&plist_push_bool, 1);
    const uint32_t block = ld32(stack(plist::kBools) + 16);
    call(&plist_set_bool_count, -3);
    EXPECT_EQ(count(plist::kBools), 3);
    call(&plist_set_bool_count, 0);
    EXPECT_EQ(count(plist::kBools), 0);
    EXPECT_EQ(ld32(stack(plist::kBools) + 16), block) << "emptied without shrinking";
    call(&plist_set_bool_count, 4);
    EXPECT_EQ(count(plist::kBools), 4);
    EXPECT_EQ(call(&plist_get_bool, 2) & 0xFF, 1u) << "the storage's bytes stay";
    call(&plist_set_bool_count, 9);
    EXPECT_EQ(count(plist::kBools), 9);
    EXPECT_GE(capacity(plist::kBools), 9);
}

TEST_F(ValueStore, ClearingEmptiesEveryStackAndKeepsFourElementsOfStorage) {
    for (int i = 0; i < 10; ++i) call(&plist_push_int, i);
    call(&plist_push_vec3, 0, 0, 0);
    const uint32_t vec_block = ld32(stack(plist::kVec3s) + 16);
    const auto objs = objects(2);
    for (const uint32_t o : objs) call(&plist_push_object, o);
    call(&plist_push_string, cstr(0x02902000, "gone"));
    const uint32_t kept = intern("kept");
    st32(store() + plist::kStoreString, kept);
    intern("kept");
    call(&plist_set_store_flag, 1);
    EXPECT_EQ(ld8(store() + plist::kStoreFlag), 1u);

    method(&plist_value_store_clear, store());
    for (uint32_t f = plist::kBools; f <= plist::kStrings; f += 4) {
        SCOPED_TRACE(f);
        EXPECT_EQ(count(f), 0);
        EXPECT_EQ(capacity(f), 4);
    }
    EXPECT_EQ(ld32(stack(plist::kVec3s) + 16), vec_block) << "storage that never grew stays";
    EXPECT_EQ(ld8(store() + plist::kStoreFlag), 0u);
    EXPECT_EQ(ld32(store() + plist::kStoreString), 0u);
    EXPECT_EQ(refs(kept), 1u);
    EXPECT_EQ(counts(objs), V({1, 1}));
    EXPECT_EQ(elements(stack(plist::kObjects)), V({}));
    EXPECT_EQ(ld32(ld32(stack(plist::kObjects) + 16)), 0u);
    EXPECT_EQ(elements(stack(plist::kStrings)), V({}));
    const auto pooled = texts();
    EXPECT_NE(std::find(pooled.begin(), pooled.end(), "kept"), pooled.end());
    EXPECT_EQ(std::find(pooled.begin(), pooled.end(), "gone"), pooled.end());
}

TEST_F(ValueStore, NestedStoresComeBackIntact) {
    const uint32_t first = store();
    const V spares = elements(kSpareList);
    call(&plist_push_int, 11);
    call(&plist_store_push);
    EXPECT_EQ(store(), spares[3]);
    call(&plist_push_int, 22);
    call(&plist_store_push);
    EXPECT_EQ(store(), spares[2]);
    EXPECT_EQ(elements(kSpareList), V({spares[3], first, spares[0], spares[1]}));
    EXPECT_EQ(ld32(kComp + plist::kDepth), 2u);
    call(&plist_push_int, 33);

    call(&plist_store_pop);
    EXPECT_EQ(store(), spares[3]);
    EXPECT_EQ(call(&plist_get_int, 0), 22u);
    call(&plist_store_pop);
    EXPECT_EQ(store(), first);
    EXPECT_EQ(call(&plist_count_ints), 1u);
    EXPECT_EQ(call(&plist_get_int, 0), 11u);
    EXPECT_EQ(ld32(kComp + plist::kDepth), 0u);
    EXPECT_EQ(elements(kSpareList), V({spares[0], spares[1], spares[2], spares[3]}));
    for (const uint32_t s : elements(kSpareList)) {
        EXPECT_EQ(count(plist::kInts, s), 0) << "spares are cleared";
        EXPECT_EQ(ld32(s + 4), 1u) << "one reference each, held by the list";
    }
    EXPECT_EQ(ld32(first + 4), 1u);
}

TEST_F(ValueStore, AFifthNestingAddsAFreshStoreAndKeepsTheSavedOnes) {
    for (uint32_t level = 1; level <= 5; ++level) {
        call(&plist_push_int, level);
        call(&plist_store_push);
    }
    EXPECT_EQ(s_store_heaps, V({other_heap})) << "one fresh store, on the component's heap";
    EXPECT_EQ(lds32(kSpareList + 8), 5);
    call(&plist_push_int, 6);
    for (uint32_t level = 5; level >= 1; --level) {
        call(&plist_store_pop);
        EXPECT_EQ(call(&plist_count_ints), 1u);
        EXPECT_EQ(call(&plist_get_int, 0), level);
    }
    EXPECT_EQ(ld32(kComp + plist::kDepth), 0u);
}

}  // namespace
