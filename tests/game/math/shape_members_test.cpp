// The member registrars of the shapes and of the repeat-count kind, read
// from their rows: each adds its members after the inherited ones, gives
// them their defaults (a Vec3 or a word through slot 33) or the plane's
// enumeration getter, and binds the three tables from the first added
// member on.
#include "game/math/class_glue.h"

#include <map>
#include <string>
#include <vector>

#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace intern_test;
using V = std::vector<uint32_t>;

#include "../refl/glue_rows_off.h"
#undef MATH_REGISTER
#undef MATH_READ_TEXT
#undef GLUE_MEMBERS
#define MATH_REGISTER(...)
#define MATH_READ_TEXT(...)
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items) \
    {entry, slot, creators, count, names, slots, offsets, {GLUE_UNPAREN items}},
using refl::MemberItem;
using refl::MemberOp;
using namespace refl::member_items;
struct Row {
    uint32_t entry, slot, creators, count, names, second, third;
    std::vector<MemberItem> steps;
};
const Row kRows[] = {
#include "game/math/class_glue.mirel"
};

// Slot 33 of a member: records the member and the three words its
// argument points at, the first time (binding calls it again).
std::map<uint32_t, V> g_defaults;
void take_default() {
    const uint32_t p = arg(1);
    if (g_defaults.count(g_cpu.ecx) == 0) g_defaults[g_cpu.ecx] = {ld32(p), ld32(p + 4), ld32(p + 8)};
    ret(4);
}

// Creators of the added members: member 10 + k of the world.
uint32_t g_next_member = 0;
template <uint32_t K>
void creator() {
    g_cpu.eax = g_next_member + 0x100 * K;
    ret();
}

class ShapeMembers : public InterningTest {};

TEST(ShapeMemberRows, FiveRegistrarsWithTheirDefaults) {
    ASSERT_EQ(std::size(kRows), 5u);
    const uint32_t fmax = 0x7F7FFFFF, fmin = 0xFF7FFFFF;
    // A Vec3 default, a 32-bit default, a 32-bit field.
    const uint32_t vec3 = static_cast<uint32_t>(MemberOp::value96),
                   word = static_cast<uint32_t>(MemberOp::value),
                   field = static_cast<uint32_t>(MemberOp::f32);
    struct Want {
        uint32_t entry, slot, count;
        std::vector<V> steps;  // op, k, a, b, c
    } want[] = {
        {0x000B5EB0, 0x003B75B4, 2, {{vec3, 0, 0, 0, 0}, {word, 1, 0xBF800000, 0, 0}}},
        {0x000B6290, 0x003B7654, 2, {{vec3, 0, fmax, fmax, fmax}, {vec3, 1, fmin, fmin, fmin}}},
        {0x000B5FE0, 0x003B75C4, 3, {{field, 2, 52, 0x000AB740, 0}}},
        {0x000B5F40, 0x003B75C0, 3, {{vec3, 0, 0, 0, 0}, {vec3, 1, 0, 0x3F800000, 0}}},
        {0x000AB8F0, 0x003B754C, 1, {{word, 0, 1, 0, 0}}},  // the repeat-count kind
    };
    for (const Want& w : want) {
        const Row* r = nullptr;
        for (const Row& x : kRows) r = x.entry == w.entry ? &x : r;
        ASSERT_NE(r, nullptr) << std::hex << w.entry;
        EXPECT_EQ(r->slot, w.slot);
        EXPECT_EQ(r->count, w.count);
        std::vector<V> steps;
        for (const MemberItem& s : r->steps) {
            steps.push_back({static_cast<uint32_t>(s.op), static_cast<uint32_t>(s.k), s.a, s.b, s.c});
        }
        EXPECT_EQ(steps, w.steps) << std::hex << w.entry;
        EXPECT_NE(mirel_lookup(w.entry), nullptr);
    }
}

TEST_F(ShapeMembers, EachRegistrarAddsSetsAndBindsAfterTheInheritedMembers) {
    place(kStubs + 16 * 33, &take_default);
    const mirel_fn creators[3] = {&creator<0>, &creator<1>, &creator<2>};
    uint32_t n = 0;
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        ++n;
        const uint32_t inherited = member(n * 10);
        const uint32_t cls = test_class(n, 0, {inherited});
        st32(r.slot, cls);
        g_next_member = kMembers + 0x100 * (n * 10 + 1);
        for (uint32_t k = 0; k < r.count; ++k) {
            member(n * 10 + 1 + k);
            place(kFn + 0x2000 + 0x10 * k, creators[k]);
            st32(r.creators + 4 * k, kFn + 0x2000 + 0x10 * k);
            st32(r.names + 4 * k, cstr(0x02700000 + 0x100 * (4 * n + k), "m" + std::to_string(k)));
            st32(r.second + 4 * k, 0x5000 + k);
            st32(r.third + 4 * k, 0x10 + 4 * k);
        }
        g_defaults.clear();
        plain(mirel_lookup(r.entry));
        const uint32_t list = ld32(cls + 40);
        ASSERT_EQ(ld32(list + 12), 1 + r.count);
        EXPECT_EQ(ld32(ld32(list + 8)), inherited);
        EXPECT_EQ(ld32(inherited + refl::kMName), 0u) << "the inherited member is not rebound";
        for (uint32_t k = 0; k < r.count; ++k) {
            const uint32_t m = ld32(ld32(list + 8) + 4 * (1 + k));
            EXPECT_EQ(m, g_next_member + 0x100 * k);
            EXPECT_EQ(std::string(gstr(ld32(m + refl::kMName))), "m" + std::to_string(k));
            EXPECT_EQ(ld32(m + refl::kMSlotPointer), 0x5000 + k);
            EXPECT_EQ(ld32(m + refl::kMOffset), 0x10 + 4 * k);
        }
        for (const MemberItem& s : r.steps) {
            const uint32_t m = ld32(ld32(list + 8) + 4 * (1 + static_cast<uint32_t>(s.k)));
            if (s.op == MemberOp::f32) {
                EXPECT_EQ(ld32(m + s.a), s.b);
                continue;
            }
            ASSERT_EQ(g_defaults.count(m), 1u) << s.k;
            EXPECT_EQ(g_defaults[m][0], s.a);
            if (s.op == MemberOp::value96) {
                EXPECT_EQ(g_defaults[m], (V{s.a, s.b, s.c}));
            }
        }
    }
}

}  // namespace
