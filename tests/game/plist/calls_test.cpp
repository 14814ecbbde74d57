// Call components: set-up through the creators, binding, the selection
// cache (most recent first, the 65th selection recycling the oldest),
// qualifiers, indices, delivery bytes, the two built-in queries and the
// receivers' two slots.
#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

TEST_F(Calls, TheFirstSelectionSetsTheComponentUp) {
    const uint32_t walk = text("walk");
    call(&plist_find_method, walk, 0, -1);
    EXPECT_EQ(ld8(kComp + plist::kInitialised), 1u);
    EXPECT_EQ(lds32(kSelList + 8), 64);
    EXPECT_EQ(lds32(kDeferList + 8), 32);
    EXPECT_EQ(lds32(kSpareList + 8), 4);
    EXPECT_NE(store(), 0u);
    EXPECT_EQ(s_store_heaps, V(5, other_heap)) << "current and four spares, on the component's heap";
    EXPECT_STREQ(gstr(ld32(selection(0) + plist::kName)), "walk");
    EXPECT_EQ(ld32(selection(0) + 4), 1u) << "the list holds each record once";

    call(&plist_push_int, 5);
    call(&plist_find_method, walk, 0, -1);
    EXPECT_EQ(call(&plist_count_ints), 0u) << "a selection empties the store";

    call(&plist_context_shutdown);
    EXPECT_EQ(ld8(kComp + plist::kInitialised), 0u);
    EXPECT_EQ(store(), 0u);
    EXPECT_EQ(lds32(kSelList + 8), 0);
    EXPECT_EQ(lds32(kSelList + 12), 4);
    EXPECT_EQ(call(&plist_context_ensure_init, 0) & 0xFF, 0u);
    EXPECT_EQ(ld8(kComp + plist::kInitialised), 1u);
}

TEST_F(Calls, SelectionsAreKeptMostRecentFirstAndTheOldestIsRecycled) {
    const uint32_t a = text("A"), b = text("B");
    const uint32_t t = target(-1);
    bind(t, a, 0, -1);
    call(&plist_find_method, a, 0, -1);
    const uint32_t sel_a = selection(0);
    EXPECT_EQ(elements(ld32(sel_a + plist::kSelTargets)), V({t}));
    call(&plist_find_method, b, 0, -1);
    const uint32_t t2 = target(-1);
    bind(t2, a, 0, -1);  // not seen by the filled selection
    call(&plist_find_method, a, 0, 2);
    EXPECT_EQ(selection(0), sel_a);
    EXPECT_EQ(lds32(sel_a + plist::kSelIndex), 2);
    EXPECT_EQ(elements(ld32(sel_a + plist::kSelTargets)), V({t}));
    EXPECT_EQ(ld32(t + 4), 3u) << "the test's, the binding's and the selection's";

    // 63 more distinct names push A out of the cache; A is then refilled.
    const uint32_t oldest = selection(63);
    for (int i = 0; i < 63; ++i) call(&plist_find_method, text("n" + std::to_string(i)), 0, -1);
    EXPECT_EQ(selection(63), sel_a);
    call(&plist_find_method, b, text("q"), -1);  // a qualifier makes it distinct
    EXPECT_EQ(selection(0), sel_a) << "the least recently used one is recycled";
    EXPECT_NE(sel_a, oldest);
    EXPECT_STREQ(gstr(ld32(sel_a + plist::kName)), "B");
    EXPECT_STREQ(gstr(ld32(sel_a + plist::kSelQualifier)), "q");
    EXPECT_EQ(elements(ld32(sel_a + plist::kSelTargets)), V({}));
    EXPECT_EQ(ld32(t + 4), 2u) << "the selection's reference dropped";
    call(&plist_find_method, a, 0, -1);
    EXPECT_EQ(elements(ld32(selection(0) + plist::kSelTargets)), V({t, t2}));
}

TEST_F(Calls, QualifiersAndIndicesChooseTheTargets) {
    const uint32_t m = text("hit"), x = text("X"), y = text("Y");
    const uint32_t tx = target(3), tnull = target(-1), t5 = target(5);
    bind(tx, m, x, 3);
    bind(tnull, m, 0, -1);
    bind(t5, m, x, 5);
    struct Case {
        uint32_t qualifier;
        int32_t index;
        V called;
    };
    for (const Case& c : {Case{x, -1, {tx, tnull, t5}}, Case{0, -1, {tx, tnull, t5}}, Case{y, -1, {tnull}},
                          Case{x, 3, {tx, tnull}}, Case{0, 5, {tnull, t5}}, Case{0, -2, {tx}}}) {
        SCOPED_TRACE(testing::Message() << c.qualifier << " " << c.index);
        g_calls.clear();
        call(&plist_call_method, m, c.qualifier, c.index, text("go"));
        EXPECT_EQ(handled(), c.called);
    }
}

TEST_F(Calls, DeliveryByteAndMarkers) {
    const uint32_t m = text("hit");
    const uint32_t marked = target(-1, 1, true), plain = target(-1), marked2 = target(-1, 1, true);
    for (const uint32_t t : {plain, marked, marked2}) bind(t, m, 0, -1);
    struct Case {
        uint8_t flag;
        int32_t index;
        V called;
    };
    for (const Case& c : {Case{1, -1, {marked, marked2}}, Case{0, -1, {plain, marked, marked2}},
                          Case{2, -1, {plain, marked, marked2}}, Case{1, -2, {plain}}}) {
        SCOPED_TRACE(testing::Message() << int(c.flag) << " " << c.index);
        g_calls.clear();
        call(&plist_find_method, m, 0, c.index);
        call(&plist_set_store_flag, c.flag);
        call(&plist_invoke, text("go"));
        EXPECT_EQ(handled(), c.called);
    }
    // -2 stops after the first unmarked target even when it did not handle.
    st8(ld32(plain + plist::kTargetReceiver) + kAnswer, 0);
    g_calls.clear();
    call(&plist_find_method, m, 0, -2);
    const uint32_t tag = text("go");
    call(&plist_invoke, tag);
    EXPECT_EQ(handled(), V({plain}));
    ASSERT_EQ(calls_of(33).size(), 1u);
    EXPECT_EQ(calls_of(33)[0].args, V({plain, tag}));
}

TEST_F(Calls, TheDefaultSlotFollowsOnlyAnUnhandledCall) {
    const uint32_t m = text("hit"), tag = text("tick");
    const uint32_t yes = target(-1, 1), no = target(-1, 0);
    bind(yes, m, 0, -1);
    bind(no, m, 0, -1);
    call(&plist_call_method_by_name, m, tag);
    ASSERT_EQ(calls_of(34).size(), 2u);
    EXPECT_EQ(calls_of(34)[0].args, V({yes, selection(0)}));
    ASSERT_EQ(calls_of(33).size(), 1u);
    EXPECT_EQ(calls_of(33)[0].self, ld32(no + plist::kTargetReceiver));
    EXPECT_EQ(calls_of(33)[0].args, V({no, tag}));
    EXPECT_STREQ(gstr(ld32(selection(0) + plist::kSelTag)), "tick");
    EXPECT_EQ(counts({yes, no}), V({3, 3})) << "references held only across the calls";
}

TEST_F(Calls, BuiltInQueries) {
    const uint32_t m = text("ask");
    const uint32_t t1 = target(1, 1, true), tany = target(-1), t2 = target(2, 1, true);
    for (const uint32_t t : {t1, tany, t2}) bind(t, m, 0, lds32(t + plist::kTargetIndex));
    struct Case {
        int32_t index, ints;
    };
    for (const Case& c : {Case{2, 2}, Case{5, 1}, Case{-1, 3}}) {
        call(&plist_call_method_alt, m, c.index, plist::kCountQueryTag);
        EXPECT_EQ(call(&plist_get_bool, 0) & 0xFF, 1u);
        EXPECT_EQ(call(&plist_get_int, 0), static_cast<uint32_t>(c.ints));
    }
    call(&plist_call_method_alt, text("nobody bound"), -1, plist::kCountQueryTag);
    EXPECT_EQ(call(&plist_get_bool, 0) & 0xFF, 0u);
    EXPECT_EQ(call(&plist_get_int, 0), 0u);

    call(&plist_call_method_by_name, m, plist::kFreeTargetTag);
    EXPECT_EQ(elements(stack(plist::kObjects)), V({tany}));
    EXPECT_EQ(ld32(tany + 4), 4u) << "the test's, the entry's, the selection's, the store's";
    EXPECT_EQ(handled(), V({})) << "no target is called by a query";
    st8(tany + plist::kTargetMarker, 1);
    call(&plist_call_method_by_name, m, plist::kFreeTargetTag);
    EXPECT_EQ(call(&plist_count_objects), 0u);
}

TEST_F(Calls, BindingByNameTakesTheOwnersName) {
    const uint32_t m = text("hit");
    const uint32_t named = target(4, 1, false, obj::intern(text("hero")));
    const uint32_t anonymous = target(-1);
    call(&plist_bind_entry_by_name, named, m);
    call(&plist_bind_entry_by_name, anonymous, m);
    call(&plist_find_method, m, text("hero"), -1);
    EXPECT_EQ(elements(ld32(selection(0) + plist::kSelTargets)), V({named}));
    EXPECT_EQ(elements(ld32(selection(0) + plist::kSelIndices)), V({4}));
    call(&plist_find_method, m, text("nobody"), -1);
    EXPECT_EQ(elements(ld32(selection(0) + plist::kSelTargets)), V({anonymous}));
    EXPECT_EQ(lds32(kMethodsList + 8), 1) << "one entry per name";
}

}  // namespace

namespace {

using namespace plist_test;

// A receiver whose call selects 64 other methods, recycling the selection
// being invoked: the invocation stops instead of reading released lists.
TEST_F(Calls, ANestedCallThatRecyclesTheSelectionEndsTheInvocation) {
    for (uint32_t i = 0; i < 64; ++i) cstr(0x02B30000 + 0x10 * i, "other" + std::to_string(i));
    place(kFn + 0x6030, [] {
        record(34, 2);
        for (uint32_t i = 0; i < 64; ++i) {
            mirel::thiscall(&plist_find_method, kComp, 0x02B30000 + 0x10 * i, 0u, 0xFFFFFFFFu);
        }
        g_cpu.eax = 1;
        ret(8);
    });
    st32(kReceiverVt + 0x200 + 4 * 34, kFn + 0x6030);
    const uint32_t m = text("hit");
    const uint32_t first = target(-1), second = target(-1);
    st32(ld32(first + plist::kTargetReceiver), kReceiverVt + 0x200);
    bind(first, m, 0, -1);
    bind(second, m, 0, -1);
    call(&plist_find_method, m, 0, -1);
    const uint32_t sel = selection(0);
    call(&plist_invoke, text("go"));
    EXPECT_EQ(handled(), V({first})) << "the second target is not reached";
    EXPECT_EQ(ld32(sel + 4), 1u) << "the list's reference only";
    EXPECT_EQ(counts({first, second}), V({2, 2})) << "the test's and the binding's";
}

}  // namespace
