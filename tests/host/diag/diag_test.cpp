// Frame-rate limiter, sampling profiler, stall watch, on-screen display and
// hot keys.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/diag/frame_ring.h"
#include "host/diag/hotkeys.h"
#include "host/diag/limiter.h"
#include "host/diag/osd.h"
#include "host/diag/profiler.h"
#include "host/diag/stall.h"
#include "support/temp_dir.h"

namespace {

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ns_of(t);
}

// ---------------------------------------------------------------- limiter

TEST(LimiterSwitch, OnlyTenToFiftyNine) {
    struct Case {
        const char* value;
        int64_t interval;
    } cases[] = {{"30", 33333333}, {"10", 100000000}, {"59", 16949152},
                 {"60", 0},        {"5", 0},          {"x", 0}};
    for (const Case& c : cases) {
        // Each value needs a fresh process; check the parse through a child.
        pid_t pid = fork();
        if (pid == 0) {
            setenv("QSG_FPS_LIMIT", c.value, 1);
            qsg_fps_limit_tick();
            _exit(fps_limit::interval_ns() == c.interval ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.value;
    }
}

TEST(LimiterDeadlines, OneIntervalApart) {
    setenv("QSG_FPS_LIMIT", "30", 1);
    testing::internal::CaptureStderr();
    qsg_fps_limit_tick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[FPS] limite de 30 quadros por segundo (QSG_FPS_LIMIT)\n");
    ASSERT_EQ(fps_limit::interval_ns(), 33333333);
    const int64_t first = ns_of(fps_limit::deadline());
    const int64_t start = now_ns();
    for (int i = 1; i <= 4; ++i) {
        qsg_fps_limit_tick();
        EXPECT_EQ(ns_of(fps_limit::deadline()), first + int64_t{i} * 33333333);
    }
    // Four frames waited for four deadlines.
    const int64_t took = now_ns() - start;
    EXPECT_GE(took, 4 * 33333333 - 33333333 / 2);
    EXPECT_LT(took, 4 * 33333333 + 60000000);
}

TEST(LimiterDeadlines, LateFrameIsNotDelayedOrMadeUp) {
    setenv("QSG_FPS_LIMIT", "20", 1);
    qsg_fps_limit_tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // misses its deadline
    const int64_t before = now_ns();
    qsg_fps_limit_tick();
    const int64_t after = now_ns();
    EXPECT_LT(after - before, 10000000) << "a late frame waited";
    const int64_t d = ns_of(fps_limit::deadline());
    EXPECT_GE(d, before + 50000000);
    EXPECT_LE(d, after + 50000000);
}

// ---------------------------------------------------------------- profiler

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(f, l)) out.push_back(l);
    return out;
}

TEST(ProfilerFile, Format) {
    TempDir dir("qsg_prof");
    const std::string path = dir / "prof.txt";
    setenv("QSG_PROF", path.c_str(), 1);
    setenv("QSG_PROF_HZ", "5000", 1);
    testing::internal::CaptureStderr();
    qsg_prof_init();
    const std::string start = testing::internal::GetCapturedStderr();
    EXPECT_EQ(start, "[PROF] amostrando a 5000 Hz de CPU a partir do flip 0 -> " + path + "\n");
    // Burn CPU until the timer has taken samples.
    volatile uint64_t x = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (prof::sample_count() < 20 && std::chrono::steady_clock::now() < end) x = x + 1;
    ASSERT_GE(prof::sample_count(), 20u);
    qsg_frame_note(0, 0);
    testing::internal::CaptureStderr();
    qsg_prof_dump();
    const std::string done = testing::internal::GetCapturedStderr();
    const auto lines = lines_of(path);
    ASSERT_FALSE(lines.empty());
    size_t i = 0;
    for (; i < lines.size() && lines[i].rfind("M ", 0) == 0; ++i) {
        EXPECT_NE(lines[i].find(" r-xp "), std::string::npos) << lines[i];
    }
    EXPECT_GT(i, 0u);
    const std::regex thread_line("T [0-9]+ .+");
    size_t threads = 0;
    for (; i < lines.size() && lines[i].rfind("T ", 0) == 0; ++i, ++threads) {
        EXPECT_TRUE(std::regex_match(lines[i], thread_line)) << lines[i];
    }
    EXPECT_GE(threads, 1u);
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i++], "F 1");
    const std::regex sample_line("S [0-9]+ [0-9a-f]+ [0-9a-f]+");
    size_t samples = 0;
    for (; i < lines.size(); ++i, ++samples) {
        EXPECT_TRUE(std::regex_match(lines[i], sample_line)) << lines[i];
    }
    EXPECT_GE(samples, 20u);
    EXPECT_EQ(done, "[PROF] " + std::to_string(samples) + " amostras em " + path + "\n");
    // A second request writes nothing.
    std::filesystem::remove(path);
    qsg_prof_dump();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProfilerFile, NothingBeforeTheFirstFlip) {
    TempDir dir("qsg_prof");
    const std::string path = dir / "prof.txt";
    setenv("QSG_PROF", path.c_str(), 1);
    setenv("QSG_PROF_HZ", "5000", 1);
    setenv("QSG_PROF_FROM", "1000", 1);
    testing::internal::CaptureStderr();
    qsg_prof_init();
    volatile uint64_t x = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) x = x + 1;
    qsg_prof_dump();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(prof::sample_count(), 0u);
    const auto lines = lines_of(path);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("M ", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back(), "F 0");
}

// ---------------------------------------------------------------- stall watch

int g_dumps = 0;
void count_dump() { ++g_dumps; }

TEST(StallWatch, ReportsOnceAndResumes) {
    stall_watch::State s;
    g_dumps = 0;
    testing::internal::CaptureStderr();
    // Before the first flip nothing is reported, however long it takes.
    EXPECT_EQ(stall_watch::step(&s, 0, 100.0, 5000, count_dump), 0);
    EXPECT_EQ(stall_watch::step(&s, 3, 101.0, 5000, count_dump), 0);
    EXPECT_EQ(stall_watch::step(&s, 3, 105.9, 5000, count_dump), 0);
    EXPECT_EQ(stall_watch::step(&s, 3, 106.0, 5000, count_dump), 1);
    EXPECT_EQ(stall_watch::step(&s, 3, 120.0, 5000, count_dump), 0);
    EXPECT_EQ(stall_watch::step(&s, 4, 121.5, 5000, count_dump), 2);
    EXPECT_EQ(stall_watch::step(&s, 5, 121.6, 5000, count_dump), 0);
    EXPECT_EQ(stall_watch::step(&s, 5, 126.6, 5000, count_dump), 1);
    EXPECT_EQ(g_dumps, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[STALL] nenhum flip ha 5.0 s (ultimo flip 3); despejando todas as threads\n"
              "[STALL] fim do despejo\n"
              "[STALL] retomou apos 20.5 s sem flip (flip 4)\n"
              "[STALL] nenhum flip ha 5.0 s (ultimo flip 5); despejando todas as threads\n"
              "[STALL] fim do despejo\n");
}

TEST(StallWatch, ZeroStartsNoThread) {
    setenv("QSG_STALL_MS", "0", 1);
    qsg_stall_watch_init();
    EXPECT_FALSE(stall_watch::running());
}

// ---------------------------------------------------------------- on-screen display

TEST(OsdSample, FirstSampleSetsTheBase) {
    setenv("QSG_OSD", "1", 1);
    qsg_osd_init();
    EXPECT_EQ(osd::fps10(), 0);
    EXPECT_EQ(osd::cpu_percent(), 0);
    EXPECT_EQ(osd::gpu_percent(), -1);
    osd::sample_with(1000, 100, 1, 50, 1000, 40);
    EXPECT_EQ(osd::fps10(), 0);
    EXPECT_EQ(osd::gpu_percent(), -1);
    osd::sample_with(1400, 110, 1, 60, 1100, 40);  // too early
    EXPECT_EQ(osd::fps10(), 0);
    osd::sample_with(1500, 130, 1, 80, 1200, 40);  // 30 frames in 0.5 s, 30 of 200 busy
    EXPECT_EQ(osd::fps10(), 600);
    EXPECT_EQ(osd::cpu_percent(), 15);
    EXPECT_EQ(osd::gpu_percent(), 40);
    osd::sample_with(2000, 130, 1, 80, 1200, -1);  // total did not grow
    EXPECT_EQ(osd::cpu_percent(), -1);
    EXPECT_EQ(osd::fps10(), 0);
}

TEST(OsdToggle, Messages) {
    unsetenv("QSG_OSD");
    qsg_osd_init();
    testing::internal::CaptureStderr();
    qsg_osd_toggle();
    EXPECT_EQ(qsg_osd_visible(), 1);
    qsg_osd_toggle();
    EXPECT_EQ(qsg_osd_visible(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OSD] mostrador de desempenho ligado\n[OSD] mostrador de desempenho desligado\n");
    SurfaceDesc surf{0, 640, 480, 2560, 4, 1, 1, 0, 0};
    DrawBatch batch;
    EXPECT_EQ(qsg_osd_batch(&surf, nullptr, &batch), 0) << "off";
}

TEST(OsdAspect, Factor) {
    EXPECT_FLOAT_EQ(osd::aspect_factor("16:9"), (16.0f / 9.0f) / (4.0f / 3.0f));
    EXPECT_FLOAT_EQ(osd::aspect_factor("4:3"), 1.0f);
    EXPECT_FLOAT_EQ(osd::aspect_factor("wide"), 1.0f);
    EXPECT_FLOAT_EQ(osd::aspect_factor("16:0"), 1.0f);
    EXPECT_FLOAT_EQ(osd::aspect_factor("5:1"), 1.0f);
    EXPECT_FLOAT_EQ(osd::aspect_factor(nullptr), 1.0f);
}

TEST(OsdBatch, ScaleTwoGivesFourPixelSquares) {
    setenv("QSG_OSD", "1", 1);
    unsetenv("QSG_ASPECT");
    qsg_osd_init();
    osd::set_values(597, 150, -1);  // FPS 60, CPU 100%, GPU --
    SurfaceDesc surf{0, 1280, 960, 5120, 4, 2, 2, 0, 0};
    GpuDrawState in{};
    in.depth_test = 1;
    in.depth_write = 1;
    in.cull_enable = 1;
    in.alpha_test = 1;
    in.stencil_test = 1;
    in.poly_offset_enable = 1;
    in.color_mask = 0x01000101;
    in.clip_max = 16777215.0f;
    DrawBatch batch;
    ASSERT_EQ(qsg_osd_batch(&surf, &in, &batch), 1);
    ASSERT_GE(batch.count, 12u);
    EXPECT_EQ(batch.count % 6, 0u);
    EXPECT_EQ(batch.tex, nullptr);
    EXPECT_EQ(batch.ext, nullptr);
    // Background: 14*2-4*2 = 20 .. 20 + (12*8+2)*2 (longest line "CPU 100%").
    const BatchVertex* v = batch.verts;
    EXPECT_EQ(v[0].x, 20.0f);
    EXPECT_EQ(v[0].y, 16.0f);
    EXPECT_EQ(v[2].x, 28.0f + 196.0f);
    EXPECT_EQ(v[2].y, 24.0f + 116.0f);
    EXPECT_EQ(v[0].color, 0xB0000000u);
    bool fps_colour = false;
    for (uint32_t i = 6; i < batch.count; i += 6) {
        // Runs are whole font pixels of 4 x 4: widths multiples of 4, height 4.
        const float w = v[i + 1].x - v[i].x;
        const float h = v[i + 2].y - v[i].y;
        EXPECT_EQ(h, 4.0f);
        EXPECT_EQ(std::fmod(w, 4.0f), 0.0f);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].rhw, 1.0f);
        fps_colour = fps_colour || v[i].color == 0xFFFFD23Fu;
    }
    EXPECT_TRUE(fps_colour);
    const GpuDrawState* s = batch.state;
    EXPECT_EQ(s->blend_enable, 1u);
    EXPECT_EQ(s->blend_src, 0x302u);
    EXPECT_EQ(s->blend_dst, 0x303u);
    EXPECT_EQ(s->blend_eq, 0x8006u);
    EXPECT_EQ(s->depth_test + s->depth_write + s->cull_enable + s->alpha_test + s->stencil_test +
                  s->poly_offset_enable,
              0u);
    EXPECT_EQ(s->color_mask, 0x01010101u);
    EXPECT_EQ(s->clip_max, 16777215.0f) << "other fields come from the captured state";
}

TEST(OsdBatch, WideAspectMovesTheBoxLeft) {
    setenv("QSG_OSD", "1", 1);
    setenv("QSG_ASPECT", "16:9", 1);
    qsg_osd_init();
    SurfaceDesc surf{0, 640, 480, 2560, 4, 1, 1, 0, 0};
    DrawBatch batch;
    ASSERT_EQ(qsg_osd_batch(&surf, nullptr, &batch), 1);
    EXPECT_FLOAT_EQ(batch.verts[0].x, 10.0f - 320.0f * ((16.0f / 9.0f) / (4.0f / 3.0f) - 1.0f));
}

// ---------------------------------------------------------------- hot keys

TEST(HotkeyParse, Chords) {
    uint32_t mask = 0;
    EXPECT_TRUE(hotkeys::parse_pad("back+start", &mask));
    EXPECT_EQ(mask, 0x50u);
    EXPECT_TRUE(hotkeys::parse_pad("l3 r3", &mask));
    EXPECT_EQ(mask, 0x180u);
    for (const char* bad : {"start", "start+start", "a+b+x+y+lb", "a+nothing", "+"}) {
        EXPECT_FALSE(hotkeys::parse_pad(bad, &mask)) << bad;
    }
    int keys[4], n = 0;
    EXPECT_TRUE(hotkeys::parse_keys("ctrl+q", keys, &n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(keys[1], 'Q');
    EXPECT_TRUE(hotkeys::parse_keys("f2", keys, &n));
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(hotkeys::parse_keys("a+b+c+d+e", keys, &n));
    EXPECT_FALSE(hotkeys::parse_keys("ctrl+nokey", keys, &n));
    for (const char* off : {"", "off", "OFF", "None", "0"}) EXPECT_TRUE(hotkeys::chord_off(off)) << off;
    for (const char* on : {"00", "f2", "offf"}) EXPECT_FALSE(hotkeys::chord_off(on)) << on;
}

TEST(HotkeyInit, BadChordsAreReportedAndSwitchedOff) {
    setenv("QSG_QUIT_PAD", "start", 1);
    setenv("QSG_QUIT_KEYS", "a+b+c+d+e", 1);
    setenv("QSG_OSD_KEYS", "off", 1);
    setenv("QSG_OSD_PAD", "none", 1);
    setenv("QSG_QUIT_HOLD_MS", "250", 1);
    unsetenv("QSG_OSD");
    qsg_osd_init();
    testing::internal::CaptureStderr();
    qsg_quit_hotkey_init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUIT] QSG_QUIT_KEYS=\"a+b+c+d+e\" nao entendido: atalho de teclado desligado\n"
              "[QUIT] QSG_QUIT_PAD=\"start\" nao entendido (2 a 4 botoes): atalho de controle "
              "desligado\n");
    EXPECT_EQ(hotkeys::config().hold_ms, 250u);
}

TEST(HotkeyInit, Report) {
    for (const char* v : {"QSG_QUIT_PAD", "QSG_QUIT_KEYS", "QSG_OSD_KEYS", "QSG_OSD_PAD",
                          "QSG_QUIT_HOLD_MS"}) {
        unsetenv(v);
    }
    setenv("QSG_OSD", "1", 1);
    qsg_osd_init();
    testing::internal::CaptureStderr();
    qsg_quit_hotkey_init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUIT] atalho de saida: teclado=ctrl+q controle=back+start (segurar 1000 ms)\n"
              "[OSD] mostrador de desempenho: teclado=f2 controle=l3+r3 (ja visivel)\n");
}

uint8_t g_keys[256];
uint32_t g_pads[4];
int key_down(int vk) { return vk >= 0 && vk < 256 ? g_keys[vk] : 0; }
uint32_t pad_held(uint32_t port) { return port < 4 ? g_pads[port] : 0; }

TEST(HotkeyTick, QuitChords) {
    hotkeys::Config cfg;
    ASSERT_TRUE(hotkeys::parse_keys("ctrl+q", cfg.keys, &cfg.nkeys));
    ASSERT_TRUE(hotkeys::parse_pad("back+start", &cfg.pad_mask));
    hotkeys::TickState st;
    std::memset(g_keys, 0, sizeof g_keys);
    std::memset(g_pads, 0, sizeof g_pads);
    EXPECT_EQ(hotkeys::tick(cfg, &st, 100, key_down, pad_held), 0);
    g_keys[17] = 1;
    EXPECT_EQ(hotkeys::tick(cfg, &st, 120, key_down, pad_held), 0);
    g_keys['Q'] = 1;
    EXPECT_EQ(hotkeys::tick(cfg, &st, 140, key_down, pad_held), 1);
    g_keys[17] = g_keys['Q'] = 0;
    // Port 3 holds Back and Start for a second; a release restarts the count.
    g_pads[2] = 0x50;
    EXPECT_EQ(hotkeys::tick(cfg, &st, 1000, key_down, pad_held), 0);
    EXPECT_EQ(hotkeys::tick(cfg, &st, 1980, key_down, pad_held), 0);
    g_pads[2] = 0x40;
    EXPECT_EQ(hotkeys::tick(cfg, &st, 2000, key_down, pad_held), 0);
    g_pads[2] = 0x50 | 0x1;
    EXPECT_EQ(hotkeys::tick(cfg, &st, 2020, key_down, pad_held), 0);
    EXPECT_EQ(hotkeys::tick(cfg, &st, 3000, key_down, pad_held), 0);
    EXPECT_EQ(hotkeys::tick(cfg, &st, 3020, key_down, pad_held), 4);
    // A hold time of 0 quits on the tick after the chord is first seen.
    cfg.hold_ms = 0;
    hotkeys::TickState fresh;
    g_pads[2] = 0;
    g_pads[0] = 0x50;
    EXPECT_EQ(hotkeys::tick(cfg, &fresh, 5000, key_down, pad_held), 0);
    EXPECT_EQ(hotkeys::tick(cfg, &fresh, 5020, key_down, pad_held), 2);
}

TEST(HotkeyTick, DisplayTogglesOncePerPress) {
    unsetenv("QSG_OSD");
    qsg_osd_init();
    hotkeys::Config cfg;
    ASSERT_TRUE(hotkeys::parse_keys("f2", cfg.osd_keys, &cfg.osd_nkeys));
    ASSERT_TRUE(hotkeys::parse_pad("l3+r3", &cfg.osd_pad_mask));
    hotkeys::TickState st;
    std::memset(g_keys, 0, sizeof g_keys);
    std::memset(g_pads, 0, sizeof g_pads);
    testing::internal::CaptureStderr();
    g_keys[113] = 1;  // F2
    for (int i = 0; i < 5; ++i) hotkeys::tick(cfg, &st, 100 + 20 * i, key_down, pad_held);
    EXPECT_EQ(qsg_osd_visible(), 1);
    g_keys[113] = 0;
    hotkeys::tick(cfg, &st, 300, key_down, pad_held);
    g_keys[113] = 1;
    hotkeys::tick(cfg, &st, 320, key_down, pad_held);
    EXPECT_EQ(qsg_osd_visible(), 0);
    g_keys[113] = 0;
    g_pads[1] = 0x180;  // L3 + R3 on port 2
    hotkeys::tick(cfg, &st, 340, key_down, pad_held);
    hotkeys::tick(cfg, &st, 360, key_down, pad_held);
    EXPECT_EQ(qsg_osd_visible(), 1);
    testing::internal::GetCapturedStderr();
}

}  // namespace
