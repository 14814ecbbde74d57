// The field setter families, read from their rows: string setters intern
// before they release, object setters take the new reference before they
// drop the old one, reference-pointer creators fill a fresh pointer from
// their class's new-instance function; the integer-array assignment and the
// method entry look-up.
#include <cstdint>
#include <string>
#include <vector>

#include "game/plist/call_world.h"
#include "game/plist/field_setters.h"

namespace {

using namespace plist_test;

enum class Kind { kName, kObject, kRefptr };
struct Row {
    Kind kind;
    mirel_fn fn;
    uint32_t entry, value;  // value: field offset or new-instance function
};
#undef REG_STRING_SETTER
#undef OBJ_REF_ASSIGN
#undef PLIST_REFPTR_CREATE
#define REG_STRING_SETTER(name, entry, offset) {Kind::kName, &reg::string_setter_fn<offset>, entry, offset},
#define OBJ_REF_ASSIGN(name, entry, offset) {Kind::kObject, &obj::ref_assign_fn<offset>, entry, offset},
#define PLIST_REFPTR_CREATE(name, entry, creator) \
    {Kind::kRefptr, &plist::refptr_create_fn<creator>, entry, creator},
const Row kRows[] = {
#include "game/plist/field_setters.mirel"
};
#undef REG_STRING_SETTER
#undef OBJ_REF_ASSIGN
#undef PLIST_REFPTR_CREATE

class FieldSetters : public Calls {
protected:
    static constexpr uint32_t kRecord = 0x02E00000, kPtr = 0x02E01000, kHeapWord = 0x02E01010;
    static inline std::vector<uint32_t> s_heaps;
};

TEST_F(FieldSetters, EveryRowKeepsItsField) {
    ASSERT_EQ(std::size(kRows), 21u);
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        gmemset(kRecord, 0, 0x200);
        if (r.kind == Kind::kName) {
            const uint32_t field = kRecord + r.value;
            method(r.fn, kRecord, cstr(0x02E02000, "same"));
            const uint32_t same = ld32(field);
            method(r.fn, kRecord, cstr(0x02E02000, "same"));
            EXPECT_EQ(ld32(field), same);
            EXPECT_EQ(refs(same), 1u) << "interned before the old one is released";
            method(r.fn, kRecord, 0u);
            EXPECT_EQ(ld32(field), 0u);
            const auto pooled = texts();
            EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "same"), 0);
        } else if (r.kind == Kind::kObject) {
            const auto objs = objects(2);
            const uint32_t field = kRecord + r.value;
            method(r.fn, kRecord, objs[0]);
            method(r.fn, kRecord, objs[0]);
            EXPECT_EQ(counts(objs), V({2, 1})) << "the held object again keeps its count";
            method(r.fn, kRecord, objs[1]);
            EXPECT_EQ(ld32(field), objs[1]);
            EXPECT_EQ(counts(objs), V({1, 2}));
            method(r.fn, kRecord, 0u);
            EXPECT_EQ(counts(objs), V({1, 1}));
        } else {
            s_heaps.clear();
            place(r.value, [] {
                s_heaps.push_back(arg(1));
                g_cpu.eax = 0x0ABC0000;
                ret();
            });
            st32(kPtr, 0x12345678);  // not read: a fresh pointer
            st32(kHeapWord, other_heap);
            EXPECT_EQ(method(r.fn, kPtr, kHeapWord), kPtr);
            EXPECT_EQ(ld32(kPtr), 0x0ABC0000u);
            EXPECT_EQ(s_heaps, V({other_heap}));
        }
    }
}

TEST_F(FieldSetters, IntArrayAssignmentAndEntryLookUp) {
    const auto objs = objects(1);
    st32(kPtr, objs[0]);
    st32(kHeapWord, other_heap);
    s_heaps.clear();
    place(plist::kNewIntArray, [] {
        s_heaps.push_back(arg(1));
        g_cpu.eax = 0x0ABD0000;
        ret();
    });
    EXPECT_EQ(method(&plist_refptr_assign_new, kPtr, kHeapWord), kPtr);
    EXPECT_EQ(ld32(kPtr), 0x0ABD0000u);
    EXPECT_EQ(counts(objs), V({0})) << "the old pointer's reference dropped";
    EXPECT_EQ(s_heaps, V({other_heap}));

    const uint32_t walk = text("walk");
    EXPECT_EQ(method(&plist_find_entry, kComp, walk), 0u);
    bind(target(-1), walk, 0, -1);
    const uint32_t entry = method(&plist_find_entry, kComp, text("walk"));
    ASSERT_NE(entry, 0u);
    EXPECT_STREQ(gstr(ld32(entry + plist::kName)), "walk");
}

}  // namespace
