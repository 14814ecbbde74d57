// The target finder: registered targets by group and item, generated names,
// the name buffer's limit, offers by class, attach and release.
#include "game/plist/target_finder.h"

#include <string>

#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

class Finder : public CallWorld {
protected:
    static constexpr uint32_t kFinder = 0x02D00000, kGroups = 0x02D00100, kLoader = 0x02D00200;
    static constexpr uint32_t kResolver = 0x02D00300, kResolverVt = 0x02D00400, kItems = 0x02D01000;
    static constexpr uint32_t kTargetName = 0x02D02000, kInstance = 0x02D02400;
    static inline std::vector<uint32_t> s_answers;  // slot 23 answers, in order
    uint32_t group_cls = 0;
    void SetUp() override {
        CallWorld::SetUp();
        s_answers.clear();
        cstr(plist::kInstanceFormat, "%s#1");
        cstr(plist::kTargetFormat, "%s/%s");
        cstr(plist::kDefaultQualifier, "none");
        place(kFn + 0x7000, [] {
            record(23, 3);
            g_cpu.eax = s_answers.empty() ? 0xFFFFFFFFu : s_answers.front();
            if (!s_answers.empty()) s_answers.erase(s_answers.begin());
            ret(12);
        });
        place(kFn + 0x7010, [] {
            record(22, 1);
            g_cpu.eax = 0x77;
            ret(4);
        });
        st32(kResolverVt + 4 * 23, kFn + 0x7000);
        st32(kResolverVt + 4 * 22, kFn + 0x7010);
        words(kResolver, {kResolverVt, 1});
        group_cls = test_class(44);
        st32(plist::kTargetGroupClassPtr, group_cls);
        gmemset(kFinder, 0, 0x40);
        ref_array(kGroups, 0, 4);
        st32(kFinder + plist::kFinderGroups, kGroups);
        st32(kFinder + plist::kFinderResolver, kResolver);
        st32(kFinder + plist::kFinderLoader, kLoader);
        st32(kLoader + plist::kLoaderName, obj::intern(cstr(kInstance + 0x100, "stage")));
        g_calls.clear();
    }
    // A group whose items carry `names` (0 = no name), each with a record
    // whose +8 and +12 words are 0x80 + i and 0xC0 + i.
    uint32_t group(const std::vector<uint32_t>& names) {
        const uint32_t g = instance(group_cls, 0x40);
        const uint32_t items = g + 0x200;
        ref_array(items, 0, 8);
        std::vector<uint32_t> v;
        for (size_t i = 0; i < names.size(); ++i) {
            const uint32_t item = kItems + 0x40 * static_cast<uint32_t>(v.size() + 8 * group_count);
            st32(item + plist::kItemName, names[i]);
            st32(item + plist::kItemRecord, item + 0x20);
            words(item + 0x20 + 8, {0x80 + static_cast<uint32_t>(i), 0xC0 + static_cast<uint32_t>(i)});
            v.push_back(item);
        }
        ++group_count;
        set_elements(items, v);
        st32(g + plist::kGroupItems, items);
        return g;
    }
    uint32_t group_count = 0;
    uint32_t find(const std::string& target, uint32_t instance_name) {
        return method(&plist_find_or_create_target, kFinder, cstr(kTargetName, target), instance_name);
    }
};

TEST_F(Finder, EveryGroupIsAskedAndTheLastAnswerWins) {
    const uint32_t door = cstr(0x02D03000, "door");
    set_elements(kGroups, {group({cstr(0x02D03100, "lamp"), door}), group({door, door})});
    s_answers = {5, 9};
    EXPECT_EQ(find("door", 0), 9u);
    const auto asked = calls_of(23);
    ASSERT_EQ(asked.size(), 2u) << "the first matching item of each group";
    EXPECT_EQ(asked[0].args, V({0xC1, 0x81, kTargetName}));
    EXPECT_EQ(asked[1].args, V({0xC0, 0x80, kTargetName}));
    EXPECT_TRUE(calls_of(22).empty());
}

TEST_F(Finder, UnknownOrUnanswerdNamesAreCreatedUnderAGeneratedName) {
    set_elements(kGroups, {group({0})});  // an item without a name reads as the default string
    s_answers = {0xFFFFFFFFu};
    EXPECT_EQ(find("none", 0), 0x77u);
    EXPECT_EQ(calls_of(23).size(), 1u);
    ASSERT_EQ(calls_of(22).size(), 1u);
    const uint32_t buffer = calls_of(22)[0].args[0];
    EXPECT_STREQ(gstr(buffer), "stage#1/none");
    g_calls.clear();
    EXPECT_EQ(find("gate", cstr(kInstance, "mine")), 0x77u);
    EXPECT_TRUE(calls_of(23).empty());
    EXPECT_STREQ(gstr(calls_of(22)[0].args[0]), "mine/gate");
    const auto pooled = texts();
    EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "mine"), 0) << "the instance name is dropped";
}

TEST_F(Finder, AGeneratedNameThatDoesNotFitGivesMinusOne) {
    EXPECT_EQ(find(std::string(300, 'n'), cstr(kInstance, "i")), 0xFFFFFFFFu);
    EXPECT_TRUE(calls_of(22).empty());
    EXPECT_EQ(find(std::string(250, 'n'), cstr(kInstance, "i")), 0x77u) << "255 characters fit";
}

TEST_F(Finder, OffersReleaseAndResolver) {
    const uint32_t g = instance(group_cls, 0x40), other = instance(test_class(45), 0x40);
    EXPECT_EQ(method(&plist_finder_offer, kFinder, other) & 0xFF, 0u);
    EXPECT_EQ(elements(kGroups), V({}));
    EXPECT_EQ(method(&plist_finder_offer, kFinder, g) & 0xFF, 1u);
    EXPECT_EQ(elements(kGroups), V({g}));
    EXPECT_EQ(ld32(g + 4), 2u);
    st32(kResolver + 4, 2);
    method(&plist_finder_release, kFinder);
    EXPECT_EQ(elements(kGroups), V({}));
    EXPECT_EQ(ld32(g + 4), 1u);
    EXPECT_EQ(ld32(kFinder + plist::kFinderResolver), 0u);
    EXPECT_EQ(ld32(kResolver + 4), 1u);
    EXPECT_EQ(find("x", cstr(kInstance, "i")), 0xFFFFFFFFu) << "no resolver: nothing asked";

    place(plist::kNewTargetResolver, [] {
        record(90, 1);
        g_cpu.eax = kResolver;
        ret();
    });
    method(&plist_finder_create_resolver, kFinder);
    EXPECT_EQ(ld32(kFinder + plist::kFinderResolver), kResolver);
    EXPECT_EQ(calls_of(90)[0].args, V({other_heap}));
}

TEST_F(Finder, AttachFindsTheStageLoaderAndDropsTheResolver) {
    place(plist::kFindChildByClass, [] {
        record(91, 1);
        g_cpu.eax = 0x02D05000;
        ret(4);
    });
    st32(plist::kStageLoaderClassPtr, 0x0C1A0258);
    st32(kFinder + plist::kOwner, 0x02D06000);
    st32(kResolver + 4, 2);
    method(&plist_finder_attach, kFinder);
    EXPECT_EQ(ld32(kFinder + plist::kFinderLoader), 0x02D05000u);
    ASSERT_EQ(calls_of(91).size(), 1u);
    EXPECT_EQ(calls_of(91)[0].self, 0x02D06000u);
    EXPECT_EQ(calls_of(91)[0].args, V({0x0C1A0258}));
    EXPECT_EQ(ld32(kFinder + plist::kFinderResolver), 0u);
    EXPECT_EQ(ld32(kResolver + 4), 1u);
}

}  // namespace
