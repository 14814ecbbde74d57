// Frame counter, screenshots, frame signatures and the frame ring's flash
// detection and dumps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/diag/frame_ring.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

TEST(ShotBmp, BytesArePaddedAndBottomUp) {
    // 3 x 2 pixels with a pitch of 16 bytes (one unused word per row).
    const uint32_t px[2][4] = {{0xFF112233, 0x00445566, 0x80778899, 0xDEADBEEF},
                               {0x01AABBCC, 0x02DDEEFF, 0x03010203, 0xDEADBEEF}};
    const auto bmp = frame_ring::bmp_encode(reinterpret_cast<const uint8_t*>(px), 3, 2, 16);
    const std::vector<uint8_t> expect = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // last source row first: blue, green, red of each pixel, 3 padding bytes
        0xCC, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 0x03, 0x02, 0x01, 0, 0, 0,
        0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0, 0, 0};
    EXPECT_EQ(bmp, expect);
}

TEST(ShotBmp, RowSizes) {
    std::vector<uint32_t> px(8 * 3, 0x00FFFFFF);
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 8u}) {
        const auto bmp = frame_ring::bmp_encode(reinterpret_cast<const uint8_t*>(px.data()), w, 3, 32);
        const uint32_t row = (w * 3 + 3) / 4 * 4;
        ASSERT_EQ(bmp.size(), row * 3 + 54) << w;
        EXPECT_EQ(le32(bmp, 2), bmp.size());
        EXPECT_EQ(le32(bmp, 18), w);
        EXPECT_EQ(le32(bmp, 22), 3u);
    }
    EXPECT_TRUE(frame_ring::bmp_encode(reinterpret_cast<const uint8_t*>(px.data()), 0, 3, 32).empty());
}

TEST(ShotSave, WritesTheHostFrame) {
    TempDir dir("qsg_shot");
    EXPECT_EQ(qsg_screenshot_save_now((dir / "none.bmp").c_str()), 0) << "no frame source";
    std::vector<uint32_t> px(64 * 48);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint32_t>(i * 2654435761u);
    qsg_frame_note_host(px.data(), 64, 48, 64 * 4);
    ASSERT_EQ(qsg_screenshot_save((dir / "a.bmp").c_str()), 1);
    EXPECT_EQ(read_file(dir / "a.bmp"),
              frame_ring::bmp_encode(reinterpret_cast<const uint8_t*>(px.data()), 64, 48, 256));
    EXPECT_EQ(qsg_screenshot_save_now((dir / "missing/a.bmp").c_str()), 0);
    qsg_frame_note_host(nullptr, 0, 0, 0);
    EXPECT_EQ(qsg_screenshot_save_now((dir / "b.bmp").c_str()), 0) << "host frame cleared";
}

TEST(FrameRingSignature, CellsAverageEveryFourthPixel) {
    // 64 x 48: cells of 4 x 4 pixels, so each cell's value is its corner pixel.
    std::vector<uint32_t> px(64 * 48, 0);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint32_t cell = (y / 4) * 16 + (x / 4);
            const bool corner = x % 4 == 0 && y % 4 == 0;
            px[y * 64 + x] = corner ? (cell & 0xFF) * 0x010101u : 0xFFFFFFu;
        }
    }
    uint8_t sig[192];
    EXPECT_EQ(qsg_frame_signature(sig), 0);
    qsg_frame_note_host(px.data(), 64, 48, 256);
    ASSERT_EQ(qsg_frame_signature(sig), 1);
    for (int c = 0; c < 192; ++c) EXPECT_EQ(sig[c], c) << c;
    // Brightness weights: blue 1, green 6, red 3, over 10.
    EXPECT_EQ(frame_ring::brightness(0x00000064), 10u);
    EXPECT_EQ(frame_ring::brightness(0x00006400), 60u);
    EXPECT_EQ(frame_ring::brightness(0x00640000), 30u);
    std::vector<uint32_t> small(15 * 12);
    qsg_frame_note_host(small.data(), 15, 12, 60);
    EXPECT_EQ(qsg_frame_signature(sig), 0);
}

TEST(FrameRingCount, CountsEveryNote) {
    EXPECT_EQ(qsg_frame_count(), 0u);
    for (int i = 0; i < 5; ++i) qsg_frame_note(0, 0);
    EXPECT_EQ(qsg_frame_count(), 5u);
    EXPECT_EQ(qsg_frame_ring_on(), 0);
}

TEST(FrameRingWanted, TwiceAfterAScreenshotRequestOnDemand) {
    TempDir dir("qsg_want");
    std::vector<uint32_t> px(64 * 64, 0x808080);
    qsg_frame_note_host(px.data(), 64, 64, 256);
    qsg_frame_on_demand(1);
    EXPECT_EQ(qsg_frame_wanted(), 0);
    std::thread shot([&] { qsg_screenshot_save((dir / "s.bmp").c_str()); });
    int yes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < end) yes += qsg_frame_wanted();
    // A new host frame ends the wait.
    qsg_frame_note_host(px.data(), 64, 64, 256);
    shot.join();
    EXPECT_EQ(yes, 2);
    EXPECT_TRUE(fs::exists(dir / "s.bmp"));
}

TEST(FrameRingOff, DumpRequestIsRefused) {
    testing::internal::CaptureStderr();
    qsg_frame_ring_dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[FLASH] a caixa-preta de quadros esta desligada (ligue com QSG_FRAME_RING=1)\n");
}

class FrameRingFlash : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QSG_FRAME_RING", "1", 1);
        setenv("QSG_SHOT_DIR", (dir / "shots").c_str(), 1);
        grey.assign(128 * 96, 0x404040);
        bright.assign(128 * 96, 0xF0F0F0);
    }
    void frame(std::vector<uint32_t>& px) {
        qsg_frame_note_host(px.data(), 128, 96, 512);
        qsg_frame_note(0, 0);
    }
    bool wait_dumps(int n) {
        for (int i = 0; i < 500 && frame_ring::dumps_written() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return frame_ring::dumps_written() >= n;
    }
    TempDir dir{"qsg_ring"};
    std::vector<uint32_t> grey, bright;
};

TEST_F(FrameRingFlash, OneFrameFlashIsDumped) {
    testing::internal::CaptureStderr();
    qsg_frame_tag("tagged");
    qsg_frame_detail("lote 1");
    for (int i = 0; i < 250; ++i) frame(grey);  // flips 1..250
    frame(bright);                              // flip 251: the flash
    frame(grey);                                // flip 252: back
    for (int i = 0; i < 40; ++i) frame(grey);
    ASSERT_TRUE(wait_dumps(1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[FLASH] caixa-preta de quadros ligada (QSG_FRAME_RING)\n"), std::string::npos);
    EXPECT_NE(err.find("[FLASH] flip 251: 192 de 192 celulas mudaram e a tela voltou em 1 quadro(s)"),
              std::string::npos)
        << err;
    const std::string d = dir / "shots/flash-000";
    EXPECT_NE(err.find("[FLASH] 240 quadros gravados em " + d + "/ (clarao detectado)\n"),
              std::string::npos)
        << err;
    const std::string info = read_text(d + "/info.txt");
    const std::string lots = read_text(d + "/lotes.txt");
    // The dump waits about 30 frames after the flash came back: the flash
    // slot is near the end of the 240 recorded frames.
    const size_t at = info.find(" flip=251 dt=");
    ASSERT_NE(at, std::string::npos) << info.substr(0, 200);
    ASSERT_GE(at, 3u);
    const std::string j = info.substr(at - 3, 3);
    const size_t line_end = info.find('\n', at);
    EXPECT_NE(info.substr(at, line_end - at).find(" tagged  <== SUSPEITO"), std::string::npos);
    const int first_flip = 251 - std::stoi(j);
    EXPECT_GE(first_flip, 40);
    EXPECT_LE(first_flip, 45);
    EXPECT_EQ(info.find("000 flip=" + std::to_string(first_flip) + " "), 0u) << info.substr(0, 200);
    EXPECT_TRUE(fs::exists(d + "/" + j + "-SUSPEITO.bmp"));
    EXPECT_FALSE(fs::exists(d + "/" + j + ".bmp"));
    EXPECT_TRUE(fs::exists(d + "/000.bmp"));
    EXPECT_TRUE(fs::exists(d + "/239.bmp"));
    const auto thumb = read_file(d + "/000.bmp");
    ASSERT_GE(thumb.size(), 54u);
    EXPECT_EQ(le32(thumb, 18), 128u);
    EXPECT_EQ(le32(thumb, 22), 96u);
    EXPECT_EQ(lots.find("== 000 flip=" + std::to_string(first_flip) + "\n"), 0u) << lots.substr(0, 100);
    EXPECT_NE(lots.find("== " + j + " flip=251 SUSPEITO\n"), std::string::npos);
    EXPECT_EQ(lots.find("lote 1"), std::string::npos) << "detail of flip 1 left the ring";
}

TEST_F(FrameRingFlash, NoCandidateDuringTheFirstFlips) {
    for (int i = 0; i < 100; ++i) frame(grey);
    frame(bright);
    for (int i = 0; i < 80; ++i) frame(grey);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(frame_ring::dumps_written(), 0);
    EXPECT_FALSE(fs::exists(dir / "shots/flash-000"));
}

TEST_F(FrameRingFlash, RequestedDumpAndDetail) {
    for (int i = 0; i < 3; ++i) {
        qsg_frame_detail(("batch " + std::to_string(i)).c_str());
        frame(grey);
    }
    fs::create_directories(dir / "shots/flash-000");
    testing::internal::CaptureStderr();
    qsg_frame_ring_dump();
    ASSERT_TRUE(wait_dumps(1));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string d = dir / "shots/flash-001";
    EXPECT_NE(err.find("[FLASH] 3 quadros gravados em " + d + "/ (F12)\n"), std::string::npos) << err;
    EXPECT_EQ(read_text(d + "/lotes.txt"),
              "== 000 flip=1\nbatch 0\n== 001 flip=2\nbatch 1\n== 002 flip=3\nbatch 2\n");
    EXPECT_EQ(read_text(d + "/info.txt").find("000 flip=1 dt=0.0ms dif=0.0 \n"), 0u);
}

TEST_F(FrameRingFlash, SmallFramesAreCountedNotRecorded) {
    std::vector<uint32_t> narrow(63 * 64, 0x404040);
    qsg_frame_note_host(narrow.data(), 63, 64, 63 * 4);
    qsg_frame_note(0, 0);
    EXPECT_EQ(qsg_frame_count(), 1u);
    testing::internal::CaptureStderr();
    qsg_frame_ring_dump();  // an empty ring starts no dump
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(frame_ring::dumps_written(), 0);
}

TEST_F(FrameRingFlash, ThumbnailsKeepTheAspect) {
    std::vector<uint32_t> wide(1280 * 720, 0x404040);
    qsg_frame_note_host(wide.data(), 1280, 720, 1280 * 4);
    qsg_frame_note(0, 0);
    qsg_frame_ring_dump();
    ASSERT_TRUE(wait_dumps(1));
    const auto bmp = read_file(dir / "shots/flash-000/000.bmp");
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(le32(bmp, 18), 640u);
    EXPECT_EQ(le32(bmp, 22), 360u);
}

}  // namespace
