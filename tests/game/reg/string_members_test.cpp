// Members whose value is an interned string: set, copied, released, and
// spelled to and from text.
#include "game/reg/string_members.h"

#include "game/obj/interning_test_support.h"

namespace {

using namespace intern_test;

constexpr uint32_t kDesc = 0x02900000, kBlock = 0x02900100, kObj = 0x02900200, kOther = 0x02900300;
constexpr uint32_t kWord = 0x02900400, kOffset = 0x20;

class StringMembers : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        gmemset(kDesc, 0, 0x500);
        st32(kDesc + refl::kMOffset, kOffset);
        st32(kDesc + refl::kMValueBuffer, kBlock);
        st8(kDesc + reg::kStrMemberRelease, 1);
    }
    uint32_t slot(uint32_t object = kObj, uint32_t i = 0) { return ld32(object + kOffset + 4 * i); }
};

TEST_F(StringMembers, SettersKeepTheHeldStringAlive) {
    // From a raw text and from the default text: the same steps.
    for (bool by_default : {false, true}) {
        SetUp();
        auto set = [&](uint32_t text) {
            if (by_default) {
                st32(kBlock, text);
                method(&reg_strmember_set_default, kDesc, kObj);
            } else {
                st32(kWord, text);
                method(&reg_strmember_set_raw, kDesc, kObj, kWord);
            }
        };
        set(cstr(0x02910000, "held"));
        const uint32_t held = slot();
        ASSERT_NE(held, 0u);
        EXPECT_EQ(refs(held), 1u);
        set(cstr(0x02910000, "held"));
        EXPECT_EQ(slot(), held);
        EXPECT_EQ(refs(held), 1u);
        EXPECT_EQ(ld32(index() + heap::kIndexReserved), 0u) << "its block never went back";
        set(0);
        EXPECT_EQ(slot(), 0u);
        EXPECT_TRUE(texts().empty());
    }
}

TEST_F(StringMembers, CopyMovesOneReference) {
    const uint32_t a = intern("a"), b = intern("b");
    st32(kObj + kOffset, a);
    st32(kOther + kOffset, b);
    method(&reg_strmember_copy, kDesc, kOther, kObj);
    EXPECT_EQ(slot(kOther), a);
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(texts(), std::vector<std::string>({"a"}));
    method(&reg_strmember_copy, kDesc, kObj, kObj);
    EXPECT_EQ(refs(a), 2u) << "onto itself";
}

TEST_F(StringMembers, ReleasesFollowTheSwitchAndTheCount) {
    struct Case {
        uint8_t release;
        uint32_t count;
        uint32_t cleared;
    };
    for (const Case& c : {Case{0, 3, 0}, Case{1, 0, 0}, Case{1, 3, 3}}) {
        SetUp();
        st8(kDesc + reg::kStrMemberRelease, c.release);
        st32(kDesc + reg::kStrMemberCount, c.count);
        for (uint32_t i = 0; i < 4; ++i) st32(kObj + kOffset + 4 * i, intern("s" + std::to_string(i)));
        method(&reg_strmember_release_all, kDesc, kObj);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(slot(kObj, i) == 0, i < c.cleared) << i;
        EXPECT_EQ(texts().size(), 4 - c.cleared);
        method(&reg_strmember_release, kDesc, kObj);
        EXPECT_EQ(slot() == 0, c.release != 0);
    }
}

TEST_F(StringMembers, LoopEntryResumesOnTheRoutinesFrame) {
    st32(kDesc + reg::kStrMemberCount, 2);
    for (uint32_t i = 0; i < 3; ++i) st32(kObj + kOffset + 4 * i, intern("s" + std::to_string(i)));
    const uint32_t esp = g_cpu.esp;
    mirel::push(kObj);        // the argument
    mirel::push(0x00123456);  // return address
    mirel::push(0x5E5E5E5E);  // the two saved words
    mirel::push(0xD1D1D1D1);
    g_cpu.edi = kDesc;
    g_cpu.ecx = kObj;
    g_cpu.eax = 2;
    reg_strmember_release_all_loop();
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(g_cpu.edi, 0xD1D1D1D1u);
    EXPECT_EQ(g_cpu.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(slot(kObj, 0) | slot(kObj, 1), 0u);
    EXPECT_NE(slot(kObj, 2), 0u);
}

TEST_F(StringMembers, TextBothWays) {
    constexpr uint32_t kSlot = 0x02900500, kValue = 0x02900504;
    st32(kValue, 0);
    EXPECT_EQ(method(&reg_strmember_from_text, 0u, kValue, cstr(0x02910000, "abc"), 9u), 3u);
    const uint32_t s = ld32(kValue);
    EXPECT_EQ(gstr(s), std::string("abc"));
    EXPECT_EQ(refs(s), 1u);
    st32(kSlot, 0xDEAD);
    EXPECT_EQ(method(&reg_strmember_to_text, 0u, kSlot, kValue, 9u), kSlot);
    EXPECT_EQ(ld32(kSlot), s);
    EXPECT_EQ(refs(s), 2u);
    st32(kValue + 4, 0);
    method(&reg_strmember_to_text, 0u, kSlot, kValue + 4, 9u);
    EXPECT_EQ(ld32(kSlot), 0u);
    EXPECT_EQ(method(&reg_strmember_from_text, 0u, kValue, 0u, 9u), 0u);
    EXPECT_EQ(ld32(kValue), 0u);
    EXPECT_EQ(refs(s), 1u) << "the member's reference was dropped";
}

}  // namespace
