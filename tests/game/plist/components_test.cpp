// Short virtual methods of the framework components.
#include "game/plist/components.h"

#include <string>

#include "game/plist/call_world.h"
#include "game/plist/field_setters.h"

namespace {

using namespace plist_test;

class Components : public Calls {
protected:
    static constexpr uint32_t kSelf = 0x02F00000, kSelfVt = 0x02F00100, kNode = 0x02F00800;
    static constexpr uint32_t kOwnerList = 0x02F02000;
    static constexpr uint32_t kMessage = 0x02F01000, kMessageVt = 0x02F01100;
    static inline uint32_t s_children[2] = {0, 0};
    static inline uint8_t s_check = 1;
    void SetUp() override {
        Calls::SetUp();
        s_check = 1;
        s_children[0] = s_children[1] = 0;
        gmemset(kSelf, 0, 0x800);
        st32(kSelf, kSelfVt);
        place(kFn + 0x7100, [] {  // slot 37, 30, 35 of the component; 20 of the message
            record(37, 1);
            ret(4);
        });
        place(kFn + 0x7110, [] {
            record(30, 0);
            g_cpu.eax = 0x0C1A0000;
            ret();
        });
        place(kFn + 0x7120, [] {
            record(35, 1);
            g_cpu.eax = s_check;
            ret(4);
        });
        place(kFn + 0x7130, [] {
            g_cpu.eax = ld32(g_cpu.ecx + 0x40);
            ret();
        });
        place(plist::kFindChildByClass, [] {
            record(200, 1);
            g_cpu.eax = arg(1) == 0x0C1A0510 ? s_children[0] : s_children[1];
            ret(4);
        });
        place(plist::kAcceptBase, [] {
            record(201, 1);
            g_cpu.eax = 0;
            ret(4);
        });
        st32(kSelfVt + 4 * 37, kFn + 0x7100);
        st32(kSelfVt + 4 * 30, kFn + 0x7110);
        st32(kSelfVt + 4 * 35, kFn + 0x7120);
        st32(kMessageVt + 4 * 20, kFn + 0x7130);
        st32(kMessage, kMessageVt);
        st32(plist::kSiblingClassA, 0x0C1A0510);
        st32(plist::kSiblingClassB, 0x0C1A0254);
    }
};

TEST_F(Components, BindingUsesTheOwnersFlags) {
    struct Case {
        bool listed;
        uint8_t at16, at24, at17;
        V bound;  // indices into the four names
    };
    for (const Case& c : {Case{false, 1, 1, 1, {0}}, Case{true, 0, 0, 0, {0}}, Case{true, 1, 0, 1, {0, 1, 3}},
                          Case{true, 0, 1, 0, {0, 2}}}) {
        TearDown();  // a fresh world for each case
        SetUp();
        for (const uint32_t n : {plist::kDefaultMethod, plist::kFlagMethods[0], plist::kFlagMethods[1],
                                 plist::kFlagMethods[2]}) {
            cstr(n, "m" + std::to_string(n));
        }
        cstr(plist::kFlagEntryName, "flags");
        st32(kSelf + plist::kBinderCalls, kComp);
        const uint32_t o = target(-1, 1, false, 0);
        const uint32_t owner = ld32(o + plist::kTargetOwner);
        ref_array(kOwnerList, 0, 4);
        st32(owner + plist::kOwnerList, kOwnerList);
        if (c.listed) {
            const uint32_t e = new_record({});
            st32(e + plist::kName, plist::kFlagEntryName);
            st8(e + 16, c.at16);
            st8(e + 24, c.at24);
            st8(e + 17, c.at17);
            set_elements(kOwnerList, {e});
        }
        method(&plist_bind_call_entries, kSelf, o);
        V bound;
        const uint32_t names[4] = {plist::kDefaultMethod, plist::kFlagMethods[0], plist::kFlagMethods[1],
                                   plist::kFlagMethods[2]};
        for (uint32_t k = 0; k < 4; ++k) {
            if (method(&plist_find_entry, kComp, names[k]) != 0) bound.push_back(k);
        }
        EXPECT_EQ(bound, c.bound);
        ASSERT_EQ(calls_of(37).size(), 1u);
        EXPECT_EQ(calls_of(37)[0].args, V({o}));
    }
}

TEST_F(Components, SiblingsAreCachedOnceFound) {
    st32(kSelf + plist::kOwner, kNode);
    method(&plist_cache_siblings, kSelf);
    EXPECT_EQ(ld32(kSelf + plist::kSiblingA), 0u);
    s_children[0] = 0x0A0A0000;
    s_children[1] = 0x0B0B0000;
    method(&plist_cache_siblings, kSelf);
    EXPECT_EQ(ld32(kSelf + plist::kSiblingA), 0x0A0A0000u);
    EXPECT_EQ(ld32(kSelf + plist::kSiblingB), 0x0B0B0000u);
    g_calls.clear();
    s_children[0] = 0x0C0C0000;
    method(&plist_cache_siblings, kSelf);
    EXPECT_TRUE(calls_of(200).empty()) << "filled caches are not refreshed";
    EXPECT_EQ(ld32(kSelf + plist::kSiblingA), 0x0A0A0000u);
}

TEST_F(Components, MessagesOfTheAcceptedClassWithACheckOfExactlyOne) {
    struct Case {
        uint32_t cls;
        uint8_t check;
        bool accepted;
    };
    for (const Case& c : {Case{0x0C1A0000, 1, true}, Case{0x0C1A0000, 2, false}, Case{0x0C1A0000, 0, false},
                          Case{0x0C1B0000, 1, false}}) {
        g_calls.clear();
        s_check = c.check;
        st32(kMessage + 0x40, c.cls);
        st32(kMessage + plist::kMessageWord, 0x5150);
        EXPECT_EQ(method(&plist_accept_message, kSelf, kMessage) & 0xFF, c.accepted ? 1u : 0u);
        EXPECT_EQ(calls_of(201).size(), c.accepted ? 1u : 0u);
        if (c.cls == 0x0C1A0000) {
            EXPECT_EQ(calls_of(35)[0].args, V({0x5150}));
        }
    }
}

TEST_F(Components, EntryMatchesAndFixedAnswers) {
    st32(kSelf + plist::kEntryText, text("door"));
    st32(kSelf + plist::kEntryValue, 7);
    struct Case {
        const char* name;
        uint32_t value;
        uint32_t al;
    };
    for (const Case& c : {Case{"door", 7, 1}, Case{"door", 8, 0}, Case{"doors", 7, 0}, Case{"doo", 7, 0}}) {
        EXPECT_EQ(method(&plist_entry_matches, kSelf, text(c.name), c.value) & 0xFF, c.al) << c.name;
    }
    g_cpu.eax = 0x1234;
    EXPECT_EQ(method(&plist_nop_6, kSelf, 1u, 2u, 3u, 4u, 5u, 6u), 0x1234u);
    g_cpu.eax = 0xFFFFFF00u;
    EXPECT_EQ(method(&plist_true_3, kSelf, 1u, 2u, 3u), 0xFFFFFF01u);
    st32(plist::kClassSlot3bc418, 0x0C1A0418);
    EXPECT_EQ(method(&plist_class_of_slot_3bc418, kSelf), 0x0C1A0418u);
}

}  // namespace
