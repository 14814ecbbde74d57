// Frame-buffer bitmaps, guest probes and the executor's report.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pix_fixture.h"
#include "support/temp_dir.h"

namespace {

using Report = PixTest;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(Report, Nv2aReportFrameDumpLayout) {
    TempDir dir;
    const std::string prefix = dir.path() + "/fb";
    setenv("MIREL_FB_DUMP", prefix.c_str(), 1);
    // 639 x 2 of 32 bits: rows of 1,917 bytes and 3 bytes of padding.
    surface(0x00100000, 5, 4096, 639, 2);
    st32(0x00100000, 0x00112233);              // top-left
    st32(0x00100000 + 4096 + 4 * 638, 0x00AABBCC);  // bottom-right
    testing::internal::CaptureStderr();
    dump_surface_bmp();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [GPU] framebuffer dump: " + prefix + "00000.bmp (639x2 from 0x00100000 4bpp)\n"),
              std::string::npos)
        << err;
    const std::vector<uint8_t> b = read_file(prefix + "00000.bmp");
    ASSERT_EQ(b.size(), 2u * 1920 + 54);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), 2u * 1920 + 54);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 639u);
    EXPECT_EQ(le32(b, 22), 2u);
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 24);
    // Bottom-up: the file's first row is the surface's row 1.
    EXPECT_EQ(b[54 + 638 * 3 + 0], 0xCC);
    EXPECT_EQ(b[54 + 638 * 3 + 2], 0xAA);
    EXPECT_EQ(b[54 + 1917], 0);
    EXPECT_EQ(b[54 + 1920 + 0], 0x33);
    EXPECT_EQ(b[54 + 1920 + 2], 0x11);

    // 16-bit 0xF800 is blue 0, green 0, red 0xF8; the next dump is number 1.
    surface(0x00200000, 1, 64, 4, 1);
    st16(0x00200000, 0xF800);
    dump_surface_bmp();
    const std::vector<uint8_t> c = read_file(prefix + "00001.bmp");
    ASSERT_EQ(c.size(), 54u + 12);
    EXPECT_EQ(c[54], 0);
    EXPECT_EQ(c[55], 0);
    EXPECT_EQ(c[56], 0xF8);

    // Nothing without the variable, or for a surface outside guest memory.
    surface(0x03FFFF00, 5, 4096, 64, 64);
    dump_surface_bmp();
    EXPECT_TRUE(read_file(prefix + "00002.bmp").empty());
    unsetenv("MIREL_FB_DUMP");
}

TEST_F(Report, Nv2aReportPeekChainAndTotals) {
    st32(0x1000, 0x00200000);
    st32(0x00200004, 0xCAFEF00D);
    setenv("MIREL_PEEK", "0x1000,0x10,4096", 1);
    setenv("MIREL_PEEK_CHAIN", "0x1000,4", 1);
    Nv2aState& g = gpu();
    g.raster_counters[kRasterDrawn] = 3;
    g.raster_counters[kRasterBehindEye] = 2;
    testing::internal::CaptureStderr();
    nv2a_pb_exec_report();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [PEEK] 0x00001000 = 00200000  ("), std::string::npos) << err;
    EXPECT_EQ(err.find("[PEEK] 0x00000010"), std::string::npos);
    EXPECT_NE(err.find("  [CHAIN] start 0x00001000\n  [CHAIN] step 1: deref +0x4 -> 0x00200004\n"
                       "  [CHAIN] final value at 0x00200004 = 0xCAFEF00D\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("triangles dropped behind the eye"), std::string::npos);
    EXPECT_NE(err.find(", 3 drawn; pixels 0 written, 0 depth-failed;"), std::string::npos) << err;
    EXPECT_EQ(err.find(" fps ("), std::string::npos);  // first report: no rate yet
    setenv("MIREL_PEEK_CHAIN", "0x10,4", 1);
    testing::internal::CaptureStderr();
    nv2a_pb_exec_report();
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_NE(err2.find("  [CHAIN] step 1: 0x00000010 is not a guest pointer -- chain ends\n"), std::string::npos);
    EXPECT_NE(err2.find("[GPU] "), std::string::npos);
    EXPECT_NE(err2.find(" fps (0 flips)\n"), std::string::npos) << err2;
    unsetenv("MIREL_PEEK");
    unsetenv("MIREL_PEEK_CHAIN");
}

TEST_F(Report, Nv2aReportUnhandledLargestFirst) {
    // Unhandled methods (subchannel 3): 0x44 once, 0x48 three times, 0x4C twice.
    for (uint32_t m : {0x44u, 0x48u, 0x4Cu, 0x48u, 0x4Cu, 0x48u}) nv2a_pb_exec_method(3, m, m);
    testing::internal::CaptureStderr();
    nv2a_pb_exec_report();
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t a = err.find("  [GPU]   0x0048 x3 "), b = err.find("  [GPU]   0x004C x2 "),
                 c = err.find("  [GPU]   0x0044 x1 ");
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST_F(Report, Nv2aReportSearches) {
    st32(0x2000, 0xFFC00000);
    st32(0x2004, 0xFFC00000);
    st32(0x2008, 0xFFC00000);
    st32(0x3000, 0x44200000);
    st32(0x3008, 0x43F00000);
    testing::internal::CaptureStderr();
    find_nan_matrices();
    find_quad_vertices();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("  [GPU]   0x00002000: FFC00000 FFC00000 FFC00000 00000000"), std::string::npos) << err;
    EXPECT_NE(err.find("  [GPU]   0x00003000: 44200000 00000000 43F00000"), std::string::npos) << err;
    // The 480 at 0x3008 does not start a second hit: the search skipped it.
    EXPECT_EQ(err.find("  [GPU]   0x00003008:"), std::string::npos);
}

}  // namespace
