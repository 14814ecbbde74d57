// The missing-file report.
#include "files_fixture.h"

using MissingReport = FilesTest;

namespace {
std::string count_lines(const std::string& text, const std::string& needle, int* n) {
    *n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++*n;
    return text;
}
}  // namespace

TEST_F(MissingReport, DefaultModeNamesAMissingGameFileOnce) {
    fs::create_directories(game_ + "/data");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_read("D:\\data\\Gone.bin").status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(open_read("D:\\DATA\\gone.BIN").status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(open_read("D:\\nodir\\x.bin").status, STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(open_read("T:\\save.bin").status, STATUS_OBJECT_NAME_NOT_FOUND);  // save area: silent
    EXPECT_EQ(create("D:\\data\\w.bin", 0x40000000u, FILE_OPEN).status, STATUS_OBJECT_NAME_NOT_FOUND);
    xbox_missing_summary("exit");
    xbox_missing_summary("exit");
    const std::string err = testing::internal::GetCapturedStderr();
    int n = 0;
    count_lines(err, "  [FILE] missing D:\\data\\Gone.bin -> " + game_ + "/data/Gone.bin\n", &n);
    EXPECT_EQ(n, 1) << err;
    count_lines(err, "(disp 1) -> 0xC0000034 FAILED (win32 err=2 ERROR_FILE_NOT_FOUND)", &n);
    EXPECT_EQ(n, 3) << "the repeat is quiet, the save-area miss is not: " << err;
    count_lines(err, "[FILE] not found", &n);
    EXPECT_EQ(n, 0) << err;
    EXPECT_NE(err.find("  [FILE] summary: 1 game file missing, 1 not found under absent directories, 3 failed "
                       "opens, 1 repeat not printed (MIREL_MISSING_FILES=all lists them)\n"),
              std::string::npos)
        << err;
    uint32_t high = 0, low = 0, attempts = 0;
    xbox_missing_counts(&high, &low, &attempts);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(attempts, 3u);
}

TEST_F(MissingReport, AllModeListsEveryKindAndWritesTheList) {
    setenv("MIREL_MISSING_FILES", "all", 1);
    const std::string list = tmp_ / "missing.txt";
    setenv("MIREL_MISSING_FILES_LIST", list.c_str(), 1);
    xbox_missing_reset();
    testing::internal::CaptureStderr();
    open_read("T:\\Save.bin");
    open_read("D:\\nodir\\x.bin");
    call(bridge_NtQueryFullAttributesFile, {goa("D:\\probe.bin"), gnew(64)});
    write_file(game_ + "/ok.bin", "1");
    close(open_read("D:\\ok.bin").handle);
    xbox_missing_summary("firmware");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [FILE] not found (hdd) T:\\Save.bin -> " + save_ + "/TitleData/Save.bin\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  [FILE] not found (no such directory) D:\\nodir\\x.bin -> "), std::string::npos);
    EXPECT_NE(err.find("  [FILE] not found (game, probe) D:\\probe.bin -> "), std::string::npos);
    EXPECT_NE(err.find("  [FILE] D:\\ok.bin (disp 1 opts 0x20 from 0x"), std::string::npos) << "verbose opens";
    EXPECT_NE(err.find("  [FILE] summary: 0 game files missing, 1 not found under absent directories, 1 failed "
                       "open, 1 other, 1 probe [at firmware]\n"),
              std::string::npos)
        << err;
    const std::string text = read_file(list);
    EXPECT_NE(text.find("other 1 T:\\Save.bin " + save_ + "/TitleData/Save.bin\n"), std::string::npos) << text;
    EXPECT_NE(text.find("low 1 D:\\nodir\\x.bin "), std::string::npos) << text;
    EXPECT_NE(text.find("probe 1 D:\\probe.bin "), std::string::npos) << text;
}

TEST_F(MissingReport, OffModeRecordsNothingAndRefusedNamesShowNoStalePath) {
    write_file(game_ + "/seen.bin", "1");
    close(open_read("D:\\seen.bin").handle);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_read("D:\\..\\..\\etc\\passwd").status, STATUS_OBJECT_PATH_NOT_FOUND);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("seen.bin"), std::string::npos) << "a refused name has no host path: " << err;

    setenv("MIREL_MISSING_FILES", "0", 1);
    xbox_missing_reset();
    testing::internal::CaptureStderr();
    open_read("D:\\gone.bin");
    xbox_missing_summary("exit");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("missing"), std::string::npos) << err;
    EXPECT_EQ(err.find("summary"), std::string::npos) << err;
    uint32_t high = 9;
    xbox_missing_counts(&high, nullptr, nullptr);
    EXPECT_EQ(high, 0u);
}

TEST_F(MissingReport, FullTableCountsFurtherMisses) {
    setenv("MIREL_MISSING_FILES", "all", 1);
    xbox_missing_reset();
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < kMissingSlots + 3; ++i) {
        xbox_missing_note(("E:\\f" + std::to_string(i)).c_str(), STATUS_OBJECT_NAME_NOT_FOUND, 0x80000000u, 1, 0, 0);
    }
    xbox_missing_summary(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    int n = 0;
    count_lines(err, "missing-file table full (1024 paths)", &n);
    EXPECT_EQ(n, 1);
    EXPECT_NE(err.find(", 1024 other, 3 past the 1024-path table [at ]\n"), std::string::npos) << err.substr(err.size() - 300);
    EXPECT_TRUE(xbox_host_parent_exists((game_ + "/x").c_str()));
    EXPECT_FALSE(xbox_host_parent_exists("/x"));
    EXPECT_FALSE(xbox_host_parent_exists((game_ + "/no/x").c_str()));
}
