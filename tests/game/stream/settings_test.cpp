// The settings table: lookup, growth, case rules, the settings-text reader
// and the merge, in the world of settings_world.h.
#include "settings_world.h"

namespace {

using namespace settings_world;

class Settings : public SettingsWorld {};

TEST_F(Settings, LookupInAnEmptyTableFindsNothingUntilAddedThenFindsTheNewEntry) {
    const uint32_t t = new_table();
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(lookup(t, 2, "Width", false), 0u);
    EXPECT_EQ(g_cpu.esp, esp0);
    const uint32_t e = lookup(t, 2, "Width", true);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(name_of(e), "Width");
    EXPECT_EQ(value(e), "");
    EXPECT_EQ(lds32(e + stream::kEntryGroup), 2);
    EXPECT_EQ(lookup(t, 2, "Width", false), e);
    EXPECT_EQ(lookup(t, 3, "Width", false), 0u) << "another group is another entry";
    EXPECT_EQ(g_cpu.esp, esp0);
}

TEST_F(Settings, AFullEntryArrayOfNDoublesToTwoNWithTheNewEntryAtN) {
    const uint32_t t = new_table();
    const uint32_t entries = ld32(t + stream::kTableEntries);
    const S names = {"a", "b", "c", "d", "e"};
    std::vector<int32_t> counts;
    for (const std::string& n : names) {
        lookup(t, 1, n, true);
        counts.push_back(lds32(entries + 8));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ(dump(t), (S{"1:a=", "1:b=", "1:c=", "1:d=", "1:e=", "-", "-", "-"}));
    // Emptied slots are reused from the lowest.
    const uint32_t data = ld32(entries + 16);
    obj::drop_ref(ld32(data + 4));
    st32(data + 4, 0);
    lookup(t, 1, "f", true);
    EXPECT_EQ(dump(t)[1], "1:f=");
}

TEST_F(Settings, NamesDifferingInCaseAreTwoEntriesInACaseSensitiveTableAndOneOtherwise) {
    const uint32_t t = new_table(true);
    const uint32_t upper = lookup(t, 4, "Volume", true);
    const uint32_t lower = lookup(t, 4, "volume", true);
    EXPECT_NE(upper, lower);
    st8(t + stream::kTableCaseSensitive, 0);
    EXPECT_EQ(lookup(t, 4, "VOLUME", false), upper) << "the first one added";
    EXPECT_EQ(lookup(t, 4, "volume", false), upper);
}

TEST_F(Settings, ASettingsTextFillsFixedAndNewGroupsAndIgnoresWhatIsNoSetting) {
    const uint32_t t = new_table();
    read_text(t,
              "early = 1\n"
              "[Video]\n"
              "width = 640\n"
              "   height=480; the height\n"
              "empty =\n"
              "bad : 3\n"
              "# include other.ini\n"
              "#tail = 9\n"
              "// nothing here\n"
              "[MyGroup]\n"
              "speed = fast// in words\n"
              "[editor]\n"
              "grid = on\n"
              "[Second]\n"
              "x = long value with spaces\n");
    EXPECT_EQ(dump(t), (S{"-1:early=1", "3:width=640", "3:height=480", "3:empty=", "11:speed=fast",
                          "10:grid=on", "12:x=long value with spaces", "-"}));
    EXPECT_EQ(group_names(t), (S{"MyGroup", "Second"}));
    EXPECT_EQ(g_includes, (S{"# include other.ini", "#tail = 9"}));
}

TEST_F(Settings, ReadingWithoutOverwriteKeepsExistingValuesAndTheFlagFollowsTheFramework) {
    const uint32_t t = new_table();
    read_text(t, "[Audio]\nrate = 44100\n");
    read_text(t, "[Audio]\nrate = 22050\nbits = 16\n", false);
    EXPECT_EQ(dump(t), (S{"4:rate=44100", "4:bits=16"}));
    EXPECT_EQ(ld8(t + stream::kTableReadFlag), 0) << "no framework table: unchanged";
    const uint32_t fw = new_table();
    st32(kFramework + stream::kFrameworkSettings, fw);
    read_text(fw, "[Framework]\nSettingsReadFlag = yes\n");
    read_text(t, "");
    EXPECT_EQ(ld8(t + stream::kTableReadFlag), 0) << "an unreadable flag keeps the byte";
    read_text(fw, "[Framework]\nSettingsReadFlag = True\n");
    read_text(t, "");
    EXPECT_EQ(ld8(t + stream::kTableReadFlag), 1);
    read_text(fw, "[Framework]\nSettingsReadFlag = f\n");
    read_text(t, "");
    EXPECT_EQ(ld8(t + stream::kTableReadFlag), 0);
}

TEST_F(Settings, ALineOfTheLongestLengthIsScannedWithinItsBuffers) {
    const uint32_t t = new_table();
    const std::string long_value(5000, 'v');
    read_text(t, "[Game]\nlong = " + long_value + "\nnext = 1\n");
    const S d = dump(t);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].size(), std::string("8:long=").size() + 4095 - std::string("long = ").size());
    EXPECT_EQ(d[1], "8:next=1");
}

struct MergeCase {
    bool overwrite;
    S expect;
};
class SettingsMerge : public Settings, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(SettingsMerge, MergesByGroupNameKeepingOrReplacingExistingValues) {
    const uint32_t dest = new_table(), source = new_table();
    read_text(dest, "[Video]\nwidth = 640\n[Zeta]\nz = 1\n");
    read_text(source, "loose = 1\n[Video]\nwidth = 800\nheight = 600\n[Alpha]\na = 2\n[Zeta]\nz = 3\n");
    const uint32_t esp0 = g_cpu.esp;
    EXPECT_EQ(mirel::thiscall(&stream_config_merge, dest, source, GetParam().overwrite ? 1u : 0u) & 0xFF, 1u);
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(dump(dest), GetParam().expect);
    EXPECT_EQ(group_names(dest), (S{"Zeta", "Alpha"})) << "Alpha is new to the destination: 12";
    EXPECT_EQ(dump(source), (S{"-1:loose=1", "3:width=800", "3:height=600", "11:a=2", "12:z=3", "-", "-", "-"}))
        << "the source is not changed";
}
INSTANTIATE_TEST_SUITE_P(
    Overwrite, SettingsMerge,
    ::testing::Values(MergeCase{false, {"3:width=640", "11:z=1", "-1:loose=1", "3:height=600", "12:a=2", "-", "-", "-"}},
                      MergeCase{true, {"3:width=800", "11:z=3", "-1:loose=1", "3:height=600", "12:a=2", "-", "-", "-"}}));

}  // namespace
