// Xbox path translation, symbolic links and the save area.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "files_fixture.h"

using PathTranslate = FilesTest;

TEST_F(PathTranslate, ComponentsTakeTheHostSpellingUntilOneIsMissing) {
    write_file(game_ + "/data/file.bin", "x");
    EXPECT_EQ(translate("D:\\DATA\\File.BIN"), game_ + "/data/file.bin");
    EXPECT_EQ(translate("\\Device\\CdRom0\\Data\\FILE.bin"), game_ + "/data/file.bin");
    // A missing middle component keeps the game's spelling from there on.
    EXPECT_EQ(translate("D:\\DATA\\Sub\\File.BIN"), game_ + "/data/Sub/File.BIN");
    // The last host path follows successful translations.
    char last[kHostPathMax];
    xbox_last_host_path_narrow(last, sizeof last);
    EXPECT_EQ(std::string(last), game_ + "/data/Sub/File.BIN");
}

TEST_F(PathTranslate, RuleTableMapsEachPrefixToItsRoot) {
    const std::string user = save_;  // no MIREL_SAVE_DIR: the user data live in the save directory
    const struct {
        const char* xbox;
        std::string host;
    } cases[] = {
        {"d:\\a.txt", game_ + "/a.txt"},
        {"\\??\\D:\\a.txt", game_ + "/a.txt"},
        {"C:\\x\\y", game_ + "/x/y"},
        {"\\Device\\Harddisk0\\Partition2\\a", game_ + "/a"},
        {"\\Device\\Harddisk0\\Partition2", save_ + "/Partition2.img"},
        {"\\Device\\Harddisk0\\Partition2Data", save_ + "/SystemData/Data"},
        {"\\Device\\Harddisk0\\Partition3\\f.dat", save_ + "/Cache/f.dat"},
        {"\\Device\\Harddisk0\\Partition3", save_ + "/Partition3.img"},
        {"\\Device\\Harddisk0\\Partition3\\", save_ + "/Partition3.img"},
        {"\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004\\s.dat", user + "/UDATA/4d530004/s.dat"},
        {"\\Device\\Harddisk0\\Partition1\\TDATA", user + "/TDATA"},
        {"\\Device\\Harddisk0\\Partition1\\CACHE\\c", user + "/TitleCache/c"},
        // Further letters after UDATA: not the user-data row, the partition's game row.
        {"\\Device\\Harddisk0\\Partition1\\UDATAX\\y", game_ + "/UDATAX/y"},
        {"T:\\t.bin", save_ + "/TitleData/t.bin"},
        {"\\??\\T:\\t.bin", save_ + "/TitleData/t.bin"},
        {"U:\\u.bin", save_ + "/UserData/u.bin"},
        {"Z:\\z", save_ + "/Cache/z"},
        {"D:\\a\\.\\b\\..\\c", game_ + "/a/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(translate(c.xbox), c.host) << c.xbox;
    EXPECT_TRUE(exists(save_ + "/Cache"));
}

TEST_F(PathTranslate, UDriveFollowsTheGamesLink) {
    EXPECT_EQ(translate("U:\\save.dat"), save_ + "/UserData/save.dat");
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004"), 0u);
    EXPECT_EQ(translate("U:\\save.dat"), save_ + "/UDATA/4d530004/save.dat");
    EXPECT_EQ(translate("u:\\Sub\\save.dat"), save_ + "/UDATA/4d530004/Sub/save.dat");
    EXPECT_TRUE(exists(save_ + "/UDATA"));
}

TEST_F(PathTranslate, SaveDirVariableMovesTheUserData) {
    setenv("MIREL_SAVE_DIR", (tmp_ / "user/").c_str(), 1);
    init();
    EXPECT_STREQ(xbox_user_dir(), (tmp_ / "user").c_str());
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004\\"), 0u);
    EXPECT_EQ(translate("U:\\save.dat"), tmp_ / "user/UDATA/4d530004/save.dat");
    EXPECT_EQ(translate("T:\\t"), save_ + "/TitleData/t");
}

TEST_F(PathTranslate, LegacySavesInTheGameDirectoryStayThere) {
    fs::create_directories(game_ + "/UDATA");
    init();
    EXPECT_EQ(translate("\\Device\\Harddisk0\\Partition1\\UDATA\\x"), game_ + "/UDATA/x");
    EXPECT_EQ(translate("\\Device\\Harddisk0\\Partition1\\TDATA\\x"), save_ + "/TDATA/x");
}

TEST_F(PathTranslate, LinkWithoutARulePrefixIsIgnored) {
    ASSERT_EQ(link("\\??\\D:", "\\Somewhere\\Else"), 0u);
    EXPECT_EQ(translate("D:\\a"), game_ + "/a");
}

TEST_F(PathTranslate, EscapingAndMalformedPathsAreRefused) {
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004"), 0u);
    // Two links that lead to each other.
    ASSERT_EQ(link("\\??\\Q:", "\\??\\D:\\q"), 0u);
    ASSERT_EQ(link("\\??\\D:", "\\??\\D:\\loop"), 0u);
    const std::string long_name(300, 'a');
    const char* cases[] = {
        "D:\\..\\..\\etc\\passwd",
        "\\??\\D:\\..\\x",
        "d:\\a\\..\\..\\x",
        "\\etc\\passwd",
        "E:\\x",
        "relative\\name",
        "",
        "U:\\..\\..\\..\\etc\\passwd",  // `..` after a link climbs out of the user-data area
        "T:\\..\\UserData\\x",
        "\\Device\\Harddisk0\\Partition3\\..\\Partition0.img",
        "Q:\\x",  // links nested without end
    };
    const std::string before = listing(tmp_.path());
    for (const char* c : cases) EXPECT_EQ(translate(c), "<refused>") << c;
    xbox_symlinks_reset();
    EXPECT_EQ(translate("D:\\" + long_name), "<refused>");
    EXPECT_EQ(translate("D:\\" + std::string(200, 'b') + "\\" + std::string(100, 'c')), "<refused>");
    EXPECT_EQ(listing(tmp_.path()), before);
}

TEST_F(PathTranslate, TreeClassification) {
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004"), 0u);
    const struct {
        const char* xbox;
        int tree;
    } cases[] = {
        {"D:\\a", 1},       {"\\Device\\CdRom0\\a", 1}, {"C:\\a", 1},
        {"T:\\a", 2},       {"Z:\\a", 2},               {"\\Device\\Harddisk0\\Partition2x", 2},
        {"U:\\a", 3},       {"\\Device\\Harddisk0\\Partition1\\TDATA\\a", 3},
        {"\\Device\\Harddisk0\\Partition4", 4}, {"\\??\\Device\\CdRom0", 4},
        {"\\Device\\CdRom0", 4}, {"\\Device\\CdRom0\\", 4}, {"\\Device\\CdRom1", 0},
        {"E:\\a", 0},       {"relative", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(xbox_path_tree(c.xbox), c.tree) << c.xbox;
}

TEST_F(PathTranslate, DefaultSaveDirectoryFollowsXdgThenHome) {
    xbox_path_init(game_.c_str(), nullptr);
    EXPECT_STREQ(xbox_save_dir(), (tmp_ / "xdg/tallowmere").c_str());
    unsetenv("XDG_DATA_HOME");
    xbox_path_init(game_.c_str(), nullptr);
    EXPECT_STREQ(xbox_save_dir(), (tmp_ / "home/.local/share/tallowmere").c_str());
    EXPECT_TRUE(exists(tmp_ / "home/.local/share/tallowmere/UserData"));
}

TEST_F(PathTranslate, SaveAreaHasItsDirectoriesImagesAndPartitionTable) {
    for (const char* d : {"TitleData", "UserData", "Cache", "SystemData"}) EXPECT_TRUE(exists(save_ + "/" + d)) << d;
    const uint64_t sizes[] = {0, 2359820288ull, 524288000ull, 786432000ull, 786432000ull, 786432000ull};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(fs::file_size(save_ + "/Partition" + std::to_string(n) + ".img"), sizes[n]) << n;
    }
    const std::string image = read_file(save_ + "/Partition0.img");
    ASSERT_EQ(image.size(), 2560u);
    const std::string table = image.substr(2048);
    EXPECT_EQ(table.substr(0, 16), "****PARTINFO****");
    EXPECT_EQ(table.substr(48, 16), "XBOX_PART_X     ");
    EXPECT_EQ(table.substr(48 + 4 * 32, 16), "XBOX_PART_E     ");
    uint32_t w[4];
    std::memcpy(w, table.data() + 64 + 4 * 32, 16);
    EXPECT_EQ(w[0], 0x80000000u);
    EXPECT_EQ(w[1], 5633024u);
    EXPECT_EQ(w[2], 4609024u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(table.substr(208), std::string(304, '\0'));

    // A longer image is cut back; the table is the same after a new start.
    const int fd = ::open((save_ + "/Partition2.img").c_str(), O_RDWR);
    ASSERT_EQ(ftruncate(fd, 600000000), 0);
    ::close(fd);
    init();
    EXPECT_EQ(fs::file_size(save_ + "/Partition2.img"), 524288000ull);
    EXPECT_EQ(read_file(save_ + "/Partition0.img").substr(2048), table);
}

using SymlinkTable = FilesTest;

TEST_F(SymlinkTable, CreateDeleteAndLimits) {
    char target[128];
    EXPECT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\a"), 0u);
    EXPECT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\b"), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_TRUE(xbox_LookupSymbolicLink("\\??\\U:", target, sizeof target));
    EXPECT_STREQ(target, "\\Device\\Harddisk0\\Partition1\\UDATA\\a");
    EXPECT_FALSE(xbox_LookupSymbolicLink("\\??\\u:", target, sizeof target));

    for (int i = 1; i < 32; ++i) EXPECT_EQ(link("L" + std::to_string(i), "\\Device\\CdRom0"), 0u) << i;
    EXPECT_EQ(link("L32", "\\Device\\CdRom0"), STATUS_INSUFFICIENT_RESOURCES);
    HostCountedString name{2, 2, "L5"};
    EXPECT_EQ(xbox_IoDeleteSymbolicLink(&name), 0u);
    EXPECT_EQ(xbox_IoDeleteSymbolicLink(&name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(link("L32", "\\Device\\CdRom0"), 0u);

    xbox_symlinks_reset();
    const std::string long_name(70, 'n');
    EXPECT_EQ(link(long_name, "\\Device\\CdRom0"), 0u);
    EXPECT_FALSE(xbox_LookupSymbolicLink(long_name.c_str(), target, sizeof target));
    EXPECT_TRUE(xbox_LookupSymbolicLink(long_name.substr(0, 63).c_str(), target, sizeof target));
    EXPECT_EQ(link("", "\\Device\\CdRom0"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(xbox_IoCreateSymbolicLink(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}
