// The object dump and the prototype record.
#include "game/obj/dump.h"

#include "game/heap/class_layout.h"
#include "../refl/ref_members_test_support.h"

namespace {

using namespace members_test;
using namespace mirel;

class ObjectDump : public MembersTest {
protected:
    uint32_t cls = 0, self = 0, prefix = 0;
    std::vector<uint32_t> members;
    void SetUp() override {
        MembersTest::SetUp();
        logs();
        // The formats lie 8 and 4 bytes apart: short texts.
        cstr(obj::kDumpIndentFormat, "%s ");
        cstr(obj::kDumpHeaderFormat, "%s%X %s\n");
        cstr(obj::kDumpOpenFormat, "%s{\n");
        cstr(obj::kDumpCloseFormat, "%s}\n");
        members = {member(1), member(2)};
        cls = test_class(5, 0, members);
        st32(cls + obj::kClassName, cstr(0x3000, "Thing"));
        self = instance(cls);
        prefix = cstr(0x3100, ">");
    }
    std::string header() const {
        char b[32];
        std::snprintf(b, sizeof b, "1:>%X Thing\n", self);
        return b;
    }
};

TEST_F(ObjectDump, DepthZeroPrintsTheHeaderOnly) {
    g_calls.clear();
    method(&obj_dump, self, 0u, prefix);
    EXPECT_EQ(print_test::g_journal, (std::vector<std::string>{header(), "flush1", "fflush1"}));
    EXPECT_TRUE(calls_of(39).empty());
}

TEST_F(ObjectDump, DepthOneDumpsEachMemberOneLevelDeeper) {
    g_calls.clear();
    method(&obj_dump, self, 1u, prefix);
    EXPECT_EQ(print_test::g_journal,
              (std::vector<std::string>{header(), "flush1", "fflush1", "1:>{\n", "flush1",
                                        "fflush1", "1:>}\n", "flush1", "fflush1"}));
    const auto dumps = calls_of(39);
    ASSERT_EQ(dumps.size(), 2u);
    const uint32_t buffer = dumps[0].args[2];
    EXPECT_EQ(dumps[0], (Call{members[0], 39, {self, 0, buffer}}));
    EXPECT_EQ(dumps[1], (Call{members[1], 39, {self, 0, buffer}}));
    EXPECT_EQ(calls_of(52), (std::vector<Call>{{main_heap, 52, {12}}}));
    EXPECT_STREQ(gstr(buffer), "> ");
    EXPECT_TRUE(freed(buffer));
    bool prepared = false;
    for (const Call& c : calls_of(16)) prepared |= c.self == self;
    EXPECT_TRUE(prepared);
}

TEST_F(ObjectDump, WithoutAPrefixBufferTheMembersGetTheCallersPrefix) {
    st8(main_heap + kRefuse, 1);
    g_calls.clear();
    method(&obj_dump, self, 2u, prefix);
    const auto dumps = calls_of(39);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].args, (V{self, 1, prefix}));
    EXPECT_TRUE(frees().empty());
}

TEST_F(ObjectDump, PrototypeRecordsTheTypePosition) {
    constexpr uint32_t kEntry = 0x02500000, kShared = 0x02510000;
    const uint32_t t0 = instance(test_class(6)), t1 = instance(test_class(7));
    st32(heap::kSharedMemberList, object_list(kShared, {t0, t1}));
    const uint32_t p = instance(test_class(7));
    st32(kEntry + obj::kPrototypeIndex, 0x55);
    method(&obj_set_prototype, kEntry, self);  // class 5: no entry of that class
    EXPECT_EQ(ld32(kEntry + obj::kPrototype), self);
    EXPECT_EQ(ld32(kEntry + obj::kPrototypeIndex), 0x55u);
    method(&obj_set_prototype, kEntry, p);
    EXPECT_EQ(ld32(kEntry + obj::kPrototype), p);
    EXPECT_EQ(ld32(kEntry + obj::kPrototypeIndex), 1u);
    method(&obj_set_prototype, kEntry, 0u);
    EXPECT_EQ(ld32(kEntry + obj::kPrototype), 0u);
    EXPECT_EQ(ld32(kEntry + obj::kPrototypeIndex), 1u);
}

}  // namespace
