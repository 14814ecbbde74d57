// The kit's saved-game search and volume queries through the kernel's
// directory services over a temporary save area.
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/files/dirs.h"
#include "kernel/files/file_ops.h"
#include "kernel/files/paths.h"
#include "platform_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecord = 0x00660000, kWords = 0x00664000;

class XapiSaves : public PlatformTest {
protected:
    TempDir tmp_{"qsg_saves"};
    void SetUp() override {
        PlatformTest::SetUp();
        xbox_path_init((tmp_.path() + "/game").c_str(), (tmp_.path() + "/save").c_str());
        xapi_set_dir_ops(xbox_xapi_dir_ops());
    }
    void TearDown() override {
        xapi_save_search_reset();
        xapi_set_dir_ops(nullptr);
        xbox_dirs_reset_for_tests();
        xbox_path_reset_for_tests();
        PlatformTest::TearDown();
    }
    uint32_t find_first() {
        gmemset(kRecord, 0xCC, kXapiSaveFindSize + 4);
        return stdcall(&xdk_xapi_find_first_save_game, cstr(kText, "U:\\"), kRecord);
    }
    std::string host_root() {
        char host[kHostPathMax];
        EXPECT_EQ(xbox_translate_path("U:\\", host, sizeof host), 1);
        return host;
    }
};

TEST_F(XapiSaves, ASavedGameIsFoundAndItsSearchCloses) {
    fs::create_directories(host_root());
    std::ofstream(host_root() + "/loose.bin") << "x";
    EXPECT_EQ(find_first(), 0xFFFFFFFFu);  // files are no saved games
    fs::create_directories(host_root() + "/ABCDEF012345");
    const uint32_t h = find_first();
    ASSERT_NE(h, 0xFFFFFFFFu);
    EXPECT_EQ(text_at(kRecord + 44), "ABCDEF012345");
    EXPECT_EQ(text_at(kRecord + 0x140), "U:\\ABCDEF012345\\");
    EXPECT_EQ(ld8(kRecord + kXapiSaveFindSize), 0xCC);  // nothing past the record
    EXPECT_EQ(stdcall(&xdk_xapi_find_close, h), 1u);
    EXPECT_EQ(stdcall(&xdk_xapi_find_close, h), 0u);
}

TEST_F(XapiSaves, VolumeFiguresOfTheSaveArea) {
    fs::create_directories(host_root());
    gmemset(kWords, 0, 24);
    EXPECT_EQ(stdcall(&xdk_xapi_get_disk_free_space, cstr(kText, "U:\\"), kWords, kWords + 8, 0u), 1u);
    EXPECT_GT(ld64(kWords + 8), 0u);
    EXPECT_LE(ld64(kWords), ld64(kWords + 8));
    EXPECT_EQ(stdcall(&xdk_xapi_get_disk_cluster_size, cstr(kText, "U:\\")), kXapiClusterBytes);
    // A path that names no volume.
    EXPECT_EQ(stdcall(&xdk_xapi_get_disk_cluster_size, cstr(kText, "Q:\\x")), 0u);
    EXPECT_EQ(stdcall(&xdk_xapi_get_disk_free_space, cstr(kText, "Q:\\x"), kWords, 0u, 0u), 0u);
}

}  // namespace
