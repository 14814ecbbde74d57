// Compound members: the forwarding family (the rows of
// compound_members.mirel), the record swap, the text reader and the field
// read by member name.
#include "game/heap/compound_members.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;
using heap::Fold;
using V = std::vector<uint32_t>;

// Sub-member fields of the test: +0xE0 the answer of every slot, +0xE4 a
// count that the slot writes into the compound's list when not 0.
constexpr uint32_t kAnswerWord = 0xE0, kNewCount = 0xE4;
constexpr uint32_t kCompound = 0x02500000, kList = 0x02510000, kSubs = 0x02520000,
                   kSubVt = 0x02530000, kSlotFns = 0x00510000, kRecordType = 0x02540000;

template <uint32_t Slot, unsigned N>
void sub_slot() {
    record(Slot, N);
    if (const uint32_t n = ld32(g_cpu.ecx + kNewCount)) st32(kList + 8, n);
    g_cpu.eax = ld32(g_cpu.ecx + kAnswerWord);
    ret(4 * N);
}

struct Row {
    const char* name;
    mirel_fn fn, stub;
    Fold fold;
    uint32_t slot;
    unsigned nargs;
};
#undef HEAP_COMPOUND
#define HEAP_COMPOUND(name, entry, fold, slot, nargs) \
    {#name, &heap::compound_fn<Fold::fold, slot, nargs>, &sub_slot<slot, nargs>, Fold::fold, slot, nargs},
const Row kRows[] = {
#include "game/heap/compound_members.mirel"
};
#undef HEAP_COMPOUND

class CompoundMembers : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        for (uint32_t k = 0; k < 64; ++k) st32(kSubVt + 4 * k, kSlotFns + 16 * k);
        for (const Row& r : kRows) place(kSlotFns + 16 * r.slot, r.stub);
        place(kSlotFns + 16 * 50, &sub_slot<50, 2>);
        place(kSlotFns + 16 * 54, &sub_slot<54, 3>);
        place(kSlotFns + 16 * 21, &answer<21, kAnswer21>);
        words(kCompound, {kSubVt, 1, 0x10});
        st32(kCompound + 52, kList);
    }
    // Sub-members answering `answers`, at offsets 0x10, 0x18, 0x24, ...
    std::vector<uint32_t> subs(const V& answers) {
        std::vector<uint32_t> v;
        const uint32_t data = kList + 0x100;
        for (size_t i = 0; i < answers.size(); ++i) {
            const uint32_t s = kSubs + 0x100 * static_cast<uint32_t>(i);
            gmemset(s, 0, 0x100);
            words(s, {kSubVt, 1, 0x10 + 8 * static_cast<uint32_t>(i) + (i > 1 ? 4u : 0u)});
            st32(s + kAnswerWord, answers[i]);
            st32(data + 4 * i, s);
            v.push_back(s);
        }
        words(kList, {kSubVt, 1, static_cast<uint32_t>(answers.size()), 0, data});
        return v;
    }
    uint32_t run(const Row& r, const V& a) {
        g_calls.clear();
        switch (r.nargs) {
            case 0: return method(r.fn, kCompound);
            case 1: return method(r.fn, kCompound, a[0]);
            case 2: return method(r.fn, kCompound, a[0], a[1]);
            case 3: return method(r.fn, kCompound, a[0], a[1], a[2]);
            default: return method(r.fn, kCompound, a[0], a[1], a[2], a[3]);
        }
    }
};

const V kArgs = {0x1000, 0x2000, 0x3000, 0x4000};

TEST_F(CompoundMembers, EmptyListCallsNothingAndAnswersTheNeutralValue) {
    for (const Row& r : kRows) {
        subs({});
        g_cpu.eax = 0xABCDEF00;
        const uint32_t eax = run(r, kArgs);
        EXPECT_TRUE(g_calls.empty()) << r.name;
        if (r.fold == Fold::kAll) {
            EXPECT_EQ(eax & 0xFF, 1u) << r.name;
        } else if (r.fold != Fold::kEach && r.fold != Fold::kEachOnce) {
            EXPECT_EQ(eax, 0u) << r.name;
        }
    }
}

TEST_F(CompoundMembers, EverySubMemberGetsTheSlotWithTheArgumentsInOrder) {
    for (const Row& r : kRows) {
        const auto s = subs({1, 2, 3});
        run(r, kArgs);
        const uint32_t expected_calls = r.fold == Fold::kAny ? 1 : 3;
        ASSERT_EQ(g_calls.size(), expected_calls) << r.name;
        for (uint32_t i = 0; i < expected_calls; ++i) {
            V args(kArgs.begin(), kArgs.begin() + r.nargs);
            if (r.fold == Fold::kSumMoved) {
                const uint32_t delta = ld32(s[i] + 8) - 0x10;
                args[0] += delta;
                args[1] += delta;
            }
            EXPECT_EQ(g_calls[i], (Call{s[i], r.slot, args})) << r.name << " sub " << i;
        }
    }
}

TEST_F(CompoundMembers, ResultsCombineByFold) {
    struct Case {
        Fold fold;
        V answers;
        uint32_t eax;
        size_t calls;
    };
    const Case cases[] = {
        {Fold::kSum, {0xFFFFFFFF, 2, 5}, 6, 3},         // wraps
        {Fold::kSumMoved, {1, 2, 3}, 6, 3},
        {Fold::kMax, {0xFFFFFFFF, 5, 3}, 5, 3},         // signed
        {Fold::kMax, {0xFFFFFFFF, 0x80000000, 0xFFFFFFFE}, 0, 3},
        {Fold::kAny, {0, 7, 5}, 0xFFFFFFFF, 2},         // not the answer, and stops
        {Fold::kAny, {0, 0, 0}, 0, 3},
        {Fold::kAll, {1, 0x12345600, 1}, 0x12345600, 2},  // the false answer itself
    };
    for (const Case& c : cases) {
        for (const Row& r : kRows) {
            if (r.fold != c.fold) continue;
            subs(c.answers);
            EXPECT_EQ(run(r, kArgs), c.eax) << r.name;
            EXPECT_EQ(g_calls.size(), c.calls) << r.name;
        }
    }
    for (const Row& r : kRows) {
        if (r.fold != Fold::kAll) continue;
        subs({0x101, 0x201, 0xFF01});  // only AL decides
        EXPECT_EQ(run(r, kArgs) & 0xFF, 1u) << r.name;
    }
}

TEST_F(CompoundMembers, CountIsReadAfterEveryCallExceptBySlot39) {
    for (const Row& r : kRows) {
        const auto s = subs({1, 1, 1});
        st32(s[0] + kNewCount, 1);  // the first call shrinks the list to one
        run(r, kArgs);
        const size_t expected = r.fold == Fold::kEachOnce ? 3 : 1;
        EXPECT_EQ(g_calls.size(), expected) << r.name;
    }
}

TEST_F(CompoundMembers, SwapVisitsEveryFieldOfEveryRecordOfTheRecordType) {
    st32(kCompound + kAnswer21, kRecordType);
    st16(kCompound + 20, 12);
    st32(kRecordType + 52, kList);
    const auto s = subs({0, 0});
    st32(s[0] + 8, 0);
    st32(s[1] + 8, 4);
    st32(kCompound + 52, 0);  // the compound's own list is not used
    g_calls.clear();
    method(&heap_compound_swap_elements, kCompound, 0x3000u, 3u);
    std::vector<Call> swaps;
    for (const Call& c : g_calls) if (c.slot == 50) swaps.push_back(c);
    EXPECT_EQ(swaps, (std::vector<Call>{{s[0], 50, {0x3000, 1}}, {s[1], 50, {0x3004, 1}},
                                        {s[0], 50, {0x300C, 1}}, {s[1], 50, {0x3010, 1}},
                                        {s[0], 50, {0x3018, 1}}, {s[1], 50, {0x301C, 1}}}));
    g_calls.clear();
    method(&heap_compound_swap_elements, kCompound, 0x3000u, 0u);
    EXPECT_TRUE(calls_of(50).empty());
}

// The run-time library's sscanf: the opening format stores 3, the closing 5.
std::vector<uint32_t> g_formats;
void scan() {
    g_formats.push_back(arg(2));
    st32(arg(3), arg(2) == heap::kCompoundOpenFormat ? 3 : 5);
    g_cpu.eax = 1;
    ret();
}

TEST_F(CompoundMembers, TextReaderHandsEverySubMemberThePositionAfterTheOpening) {
    g_formats.clear();
    place(core::kRtlSscanf, &scan);
    st32(kCompound + kAnswer21, kRecordType);
    st32(kRecordType + 52, kList);
    const auto s = subs({9, 9});
    cstr(0x3100, "{ 1 2 }");
    g_calls.clear();
    EXPECT_EQ(method(&heap_compound_parse_text, kCompound, 0x5000u, 0x3100u, 0x77u), 8u);
    EXPECT_EQ(g_formats, (V{heap::kCompoundOpenFormat, heap::kCompoundCloseFormat}));
    EXPECT_EQ(calls_of(54), (std::vector<Call>{{s[0], 54, {0x5010, 0x3103, 0x77}},
                                               {s[1], 54, {0x5018, 0x3103, 0x77}}}));
}

TEST_F(CompoundMembers, MemberWordByName) {
    const uint32_t kind = member(5);
    st32(kind + 8, 12);
    st32(heap::kMemberNameKind, kind);
    const uint32_t a = member(6), b = member(7);
    st32(a + 8, 0x20);
    st32(a + 12, cstr(0x3200, "speed"));
    st32(b + 8, 0x24);
    st32(b + 12, cstr(0x3210, "mass"));
    const uint32_t cls = test_class(3, 0, {a, b});
    const uint32_t o = instance(cls);
    st32(o + 0x20, 0x11);
    st32(o + 0x24, 0x22);
    EXPECT_EQ(method(&heap_object_member_word_by_name, o, 0x3210u), 0x22u);
    EXPECT_EQ(method(&heap_object_member_word_by_name, o, cstr(0x3220, "speed")), 0x11u);
    EXPECT_EQ(method(&heap_object_member_word_by_name, o, cstr(0x3230, "spin")), 0u);
    EXPECT_EQ(method(&heap_object_member_word_by_name, o, 0u), 0u);
}

}  // namespace
