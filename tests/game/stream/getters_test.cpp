// The typed getters: conversion, the default on a missing or unconvertible
// text, the write-back of the default's text, lists.
#include <bit>

#include "settings_world.h"

namespace {

using namespace settings_world;

constexpr uint32_t kOut = 0x02500000, kName = 0x02510000, kDefault = 0x02520000;

class Getters : public SettingsWorld {
protected:
    uint32_t t = 0;
    void SetUp() override {
        SettingsWorld::SetUp();
        t = new_table();
        read_text(t, "[Game]\nwidth = 640\nbad = abc\nrate = 2.5\nempty =\n"
                     "on = True\noff = false\nyes = Yes\none = 1\nlist = a , b,c \n");
    }
    // A five-argument getter as the guest calls it: AL, and the stack checked.
    uint32_t get(mirel_fn fn, const std::string& name, uint32_t fallback, bool write) {
        put(kName, name);
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t al = mirel::thiscall(fn, t, 8u, kName, kOut, fallback, write ? 1u : 0u) & 0xFF;
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    std::string setting(const std::string& name) {
        const uint32_t e = lookup(t, 8, name, false);
        return e == 0 ? "<missing>" : value(e);
    }
};

TEST_F(Getters, NumbersConvertOrTakeTheDefaultWhichIsWrittenBackOnlyWhenAsked) {
    EXPECT_EQ(get(&stream_config_get_number, "width", 7, true), 1u);
    EXPECT_EQ(lds32(kOut), 640);
    EXPECT_EQ(get(&stream_config_get_number, "bad", static_cast<uint32_t>(-12), false), 0u);
    EXPECT_EQ(lds32(kOut), -12);
    EXPECT_EQ(setting("bad"), "abc");
    EXPECT_EQ(get(&stream_config_get_number, "bad", static_cast<uint32_t>(-12), true), 0u);
    EXPECT_EQ(setting("bad"), "-12");
    EXPECT_EQ(get(&stream_config_get_number, "bad", 5, false), 1u) << "reads back";
    EXPECT_EQ(lds32(kOut), -12);
    EXPECT_EQ(get(&stream_config_get_number, "height", 480, false), 0u);
    EXPECT_EQ(setting("height"), "<missing>");
    EXPECT_EQ(get(&stream_config_get_number, "height", 480, true), 0u);
    EXPECT_EQ(setting("height"), "480");
}

TEST_F(Getters, FloatsConvertAndAWrittenBackDefaultKeepsItsExactBits) {
    EXPECT_EQ(get(&stream_config_get_float, "rate", std::bit_cast<uint32_t>(9.0f), false), 1u);
    EXPECT_EQ(ldf(kOut), 2.5f);
    const uint32_t half = std::bit_cast<uint32_t>(0.5f);
    EXPECT_EQ(get(&stream_config_get_float, "gain", half, true), 0u);
    EXPECT_EQ(ld32(kOut), half);
    EXPECT_EQ(setting("gain"), "0.500000");
    const uint32_t odd = std::bit_cast<uint32_t>(0.1f);
    EXPECT_EQ(get(&stream_config_get_float, "bad", odd, true), 0u);
    EXPECT_EQ(ld32(kOut), odd) << "the default's own bits, not its printed text read back";
}

struct BoolCase {
    const char* name;
    uint8_t fallback;
    uint32_t al;
    uint8_t out;
    const char* written;  // the setting after a write-back call
};
class BoolGetter : public Getters, public ::testing::WithParamInterface<BoolCase> {};

TEST_P(BoolGetter, FirstLetterDecidesElseTheDefaultIsWrittenAsTrueOrFalse) {
    const BoolCase& c = GetParam();
    st8(kOut, 0xAA);
    EXPECT_EQ(get(&stream_config_get_bool, c.name, c.fallback, true), c.al);
    EXPECT_EQ(ld8(kOut), c.out);
    EXPECT_EQ(setting(c.name), c.written);
}
INSTANTIATE_TEST_SUITE_P(
    Texts, BoolGetter,
    ::testing::Values(BoolCase{"on", 0, 1, 1, "True"}, BoolCase{"off", 1, 1, 0, "false"},
                      BoolCase{"yes", 0, 0, 0, "false"}, BoolCase{"one", 7, 0, 7, "true"},
                      BoolCase{"empty", 0, 0, 0, "false"}, BoolCase{"missing", 7, 0, 7, "true"}));

TEST_F(Getters, StringsOfExistingEntriesAreFoundEvenWhenEmptyAndDefaultsAreInterned) {
    st32(kOut, intern("old"));
    const uint32_t old = ld32(kOut);
    intern_test::InterningTest::intern("old");  // a second holder keeps the old block alive
    EXPECT_EQ(get(&stream_config_get_string, "empty", put(kDefault, "dflt"), false), 1u);
    EXPECT_STREQ(gstr(ld32(kOut)), "");
    EXPECT_EQ(refs(old), 1u) << "the slot's old string released";
    EXPECT_EQ(get(&stream_config_get_string, "title", kDefault, true), 0u);
    EXPECT_STREQ(gstr(ld32(kOut)), "dflt");
    EXPECT_EQ(setting("title"), "dflt");
    EXPECT_EQ(get(&stream_config_get_string, "none", 0, false), 0u);
    EXPECT_EQ(ld32(kOut), 0u) << "a null default gives no string";
}

TEST_F(Getters, ObjectsShareTheEntrysValueOrReceiveASeparateDefaultBuffer) {
    st32(kOut, 0);
    EXPECT_EQ(get(&stream_config_get_object, "width", put(kDefault, "0"), false), 1u);
    const uint32_t shared = ld32(kOut);
    EXPECT_EQ(shared, ld32(lookup(t, 8, "width", false) + stream::kEntryValue));
    EXPECT_EQ(ld32(shared + 4) & 0x7FFFFF, 2u) << "the entry's and the caller's reference";
    stream::assign(shared, put(0x02530000, "1024"));
    EXPECT_EQ(get(&stream_config_get_number, "width", 0, false), 1u);
    EXPECT_EQ(lds32(kOut), 1024);
    st32(kOut, shared);
    EXPECT_EQ(get(&stream_config_get_object, "label", put(kDefault, "none"), true), 0u);
    const uint32_t made = ld32(kOut);
    EXPECT_EQ(ld32(shared + 4) & 0x7FFFFF, 1u) << "the slot's old object released";
    EXPECT_STREQ(gstr(stream::text_of(made)), "none");
    EXPECT_NE(made, ld32(lookup(t, 8, "label", false) + stream::kEntryValue)) << "a separate copy";
    EXPECT_EQ(setting("label"), "none");
}

TEST_F(Getters, ListsSplitAtCommasTrimTheirItemsAndWriteBackTheirItemsJoined) {
    const uint32_t list = new_array();
    put(kName, "list");
    EXPECT_EQ(mirel::thiscall(&stream_config_get_list, t, 8u, kName, list, 0u) & 0xFF, 1u);
    S items;
    for (uint32_t p : elements(list)) items.push_back(gstr(p));
    EXPECT_EQ(items, (S{"a", "b", "c"}));
    put(kName, "pair");
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(mirel::thiscall(&stream_config_get_list, t, 8u, kName, list, 0u) & 0xFF, 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(setting("pair"), "<missing>");
    EXPECT_EQ(elements(list).size(), 3u) << "the caller's items stay";
    obj::string_slot_replace(ld32(list + 16) + 4, intern(" x y "));
    st32(list + 8, 2);
    EXPECT_EQ(mirel::thiscall(&stream_config_get_list, t, 8u, kName, list, 1u) & 0xFF, 0u);
    EXPECT_EQ(setting("pair"), "a, x y ") << "items joined untrimmed";
    st32(list + 8, 0);
    put(kName, "none");
    EXPECT_EQ(mirel::thiscall(&stream_config_get_list, t, 8u, kName, list, 1u) & 0xFF, 0u);
    EXPECT_EQ(setting("none"), "");
}

}  // namespace
