// The guest C run-time library's stdio over the kernel's file layer.
#include "files_fixture.h"
#include "platform/crt.h"
#include "platform/startup.h"

// The machine installs the kernel's files into the library after the path
// start-up; so does this fixture.
class FileCrtLayer : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        platform_use_kernel_files();
    }
    void TearDown() override {
        crt_set_file_ops(nullptr);
        FilesTest::TearDown();
    }
};

TEST_F(FileCrtLayer, StdioReachesTheTranslatedHostFiles) {
    write_file(game_ + "/data/file.bin", "0123456789");
    const uint32_t rb = gstring("rb") + 0, mode_r = ld32(rb + 4);
    const uint32_t path = ld32(gstring("D:\\DATA\\File.BIN") + 4);
    const uint32_t f = crt_fopen(path, mode_r);
    ASSERT_NE(f, 0u) << "the path translation is installed at start-up";
    const uint32_t buf = gnew(16);
    EXPECT_EQ(crt_fread(buf, 1, 16, f), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gptr(buf)), 10), "0123456789");
    EXPECT_EQ(crt_fseek(f, 2, 0), 0);
    EXPECT_EQ(crt_fgetc(f), '2');
    EXPECT_EQ(crt_fclose(f), 0);

    // Writing a save through the translation, overwriting the old one.
    write_file(save_ + "/UserData/s.txt", "old contents");
    const uint32_t w = crt_fopen(ld32(gstring("U:\\s.txt") + 4), ld32(gstring("wb") + 4));
    ASSERT_NE(w, 0u);
    const uint32_t data = ld32(gstring("new") + 4);
    EXPECT_EQ(crt_fwrite(data, 1, 3, w), 3u);
    EXPECT_EQ(crt_fclose(w), 0);
    EXPECT_EQ(read_file(save_ + "/UserData/s.txt"), "new");

    // Escapes are refused and create nothing.
    const std::string before = listing(tmp_.path());
    EXPECT_EQ(crt_fopen(ld32(gstring("D:\\..\\outside\\x.txt") + 4), ld32(gstring("wb") + 4)), 0u);
    EXPECT_EQ(crt_fopen(ld32(gstring("x.txt") + 4), ld32(gstring("wb") + 4)), 0u);
    EXPECT_EQ(listing(tmp_.path()), before);
    crt_stdio_reset();
}
