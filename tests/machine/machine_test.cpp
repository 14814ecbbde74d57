// The machine on a synthetic image with every device on (headless, dummy
// audio): start and ordered stop leave no thread behind and release guest
// memory last; every exit path (guest exit, hot key, watchdog) ends through
// the stop with a complete WAV dump and profile and no thread running.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/diag/hotkeys.h"
#include "host/window.h"
#include "kernel/core/kernel.h"
#include "kernel/irq/ktimer.h"
#include "machine/machine.h"
#include "runtime/crash/child.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/support.h"
#include "support/temp_dir.h"
#include "support/xbe_writer.h"

// The machine library calls the game's entry point only from guest_main,
// which these tests do not run.
void xbe_entry_point() {}

namespace {

int thread_count_now();

std::string thread_names() {
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string n;
            std::getline(f, n);
            names += n + ",";
        }
        closedir(d);
    }
    return names;
}

// A Win32-style thread's handle is signalled as its routine returns; the
// host thread is gone a moment later. Waits up to one second for `want`.
int thread_count_settled(int want) {
    int n = 0;
    for (int i = 0; i < 200 && (n = thread_count_now()) != want; ++i) usleep(5000);
    return n;
}

int thread_count() { return thread_count_now(); }

int thread_count_now() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Every device and diagnostics thread on, headless, dummy audio.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = xbe::StandardGame::image();
        mkdir((dir_ / "game").c_str(), 0755);
        mkdir((dir_ / "save").c_str(), 0755);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("MIREL_HEADLESS", "1", 1);
        setenv("QSG_SW_RENDER", "1", 1);
        setenv("MIREL_AC97_READY", "1", 1);
        setenv("MIREL_USB", "1", 1);
        setenv("MIREL_AUDIO_WAV", (dir_ / "out.wav").c_str(), 1);
        setenv("QSG_PROF", (dir_ / "profile.txt").c_str(), 1);
        setenv("QSG_STALL_MS", "60000", 1);
        setenv("QSG_SHOT", (dir_ / "shot").c_str(), 1);
        setenv("QSG_SHOT_EVERY", "30", 1);
        setenv("QSG_QUIT_KEYS", "F10+F11", 1);
        setenv("QSG_INPUT_SCRIPT", "sleep:60", 1);
        setenv("MIREL_WATCHDOG_SECS", "600", 1);
        setenv("MIREL_VBLANK", "paced", 1);
        game_ = dir_ / "game";
        save_ = dir_ / "save";
    }

    MachineConfig config() const { return {image_.data(), image_.size(), game_.c_str(), save_.c_str()}; }

    // The WAV dump's header matches its size; the profile was written.
    void expect_complete_outputs() {
        const auto wav = read_file(dir_ / "out.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        const auto profile = read_file(dir_ / "profile.txt");
        EXPECT_FALSE(profile.empty());
    }

    TempDir dir_;
    std::string game_, save_;
    std::vector<uint8_t> image_;
};

TEST_F(MachineTest, StopEndsEveryThreadAndReleasesGuestMemoryLast) {
    const int before = thread_count();
    testing::internal::CaptureStderr();
    ASSERT_EQ(machine_start(config()), 1);
    EXPECT_EQ(machine_running(), 1);
    // The image's facts reached the kernel and the window.
    EXPECT_EQ(xbox_kernel_thunk_address(), xbe::StandardGame::kThunks);
    EXPECT_STREQ(xbox_FramebufferWindowTitle(), "Quelvane Saga");
    // Audio frame and output, USB frame, GPU, fence watch, stall watch,
    // screenshots, input script, hot keys and watchdog run.
    EXPECT_GE(thread_count(), before + 8);
    // A kernel timer armed by the game starts the kernel timer thread, whose
    // vertical blanks start the acknowledge thread.
    const int devices = thread_count();
    kernel_set_timer(g_xbox_stack_base + 0x100, -10000000, 0, 0);
    for (int i = 0; i < 400 && thread_count() < devices + 2; ++i) usleep(5000);
    EXPECT_GE(thread_count(), devices + 1) << thread_names();

    machine_stop("return");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(machine_running(), 0);
    EXPECT_EQ(thread_count_settled(before), before) << thread_names();
    EXPECT_EQ(xbox_GetMemoryBase(), nullptr);
    const size_t released = err.find("xbox_MemoryLayoutShutdown: released");
    const size_t audio = err.find("[APU] Shutdown complete");
    ASSERT_NE(released, std::string::npos) << err;
    ASSERT_NE(audio, std::string::npos) << err;
    EXPECT_LT(audio, released);
    expect_complete_outputs();

    // A second stop does nothing; the machine starts again.
    machine_stop("again");
    ASSERT_EQ(machine_start(config()), 1);
    machine_stop("return");
    EXPECT_EQ(thread_count_settled(before), before) << thread_names();
}

// The exit paths. The exit hook runs after every thread of the machine has
// ended; it writes the count of threads left beside the test's own.
int s_threads_at_start = 0;
int s_ending_thread = 0;  // 1 when a thread of the case's own ends the process
void count_at_exit(const char*) {
    std::fprintf(stderr, "[TEST] threads at exit %d of %d\n",
                 thread_count_settled(s_threads_at_start + s_ending_thread), s_threads_at_start);
}

TEST_F(MachineTest, EveryExitPathEndsThroughTheStop) {
    struct Case {
        const char* name;
        void (*trigger)();  // on the thread that started the machine
        const char* script;      // the input script
        const char* watchdog;    // MIREL_WATCHDOG_SECS
        int status;
        const char* occasion;
        int ending_thread;  // 1 when a thread of its own ends the process
    };
    const Case cases[] = {
        // The guest run-time library's exit reaches the machine through the
        // runtime's exit entry.
        {"guest exit", [] { mirel_exit(7, "exit"); }, "sleep:60", "600", 7, "exit", 0},
        {"firmware", [] { xbox_HalReturnToFirmware(2); }, "sleep:60", "600", 0, "firmware", 0},
        {"quit key", [] { std::thread([] { qsg_quit_now(); }).join(); }, "sleep:60", "600", 0, "exit", 1},
        {"script quit", [] { for (;;) pause(); }, "sleep:0.3,quit", "600", 0, "exit", 1},
        {"watchdog", [] { for (;;) pause(); }, "sleep:60", "1", 3, "watchdog", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir_ / "out.wav").c_str());
        std::remove((dir_ / "profile.txt").c_str());
        setenv("QSG_INPUT_SCRIPT", c.script, 1);
        setenv("MIREL_WATCHDOG_SECS", c.watchdog, 1);
        const child::Result r = child::run(
            [&] {
                s_threads_at_start = thread_count();
                s_ending_thread = c.ending_thread;
                mirel_exit_hook_set(count_at_exit);
                if (!machine_start(config())) _exit(90);
                c.trigger();
                _exit(91);
            },
            30);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(std::string("[MACHINE] parando (") + c.occasion + ")"), std::string::npos) << r.err;
        int left = -1, start = -2;
        const size_t at = r.err.find("[TEST] threads at exit ");
        ASSERT_NE(at, std::string::npos) << r.err;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "[TEST] threads at exit %d of %d", &left, &start), 2);
        // The thread that ends the process is the only one beyond the start's
        // (the quit key's, the script's and the watchdog's own thread end
        // with the process).
        EXPECT_EQ(left, start + c.ending_thread);
        expect_complete_outputs();
    }
}

}  // namespace
