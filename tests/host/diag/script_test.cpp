// Input script: names, steps, script files, messages, and a whole script
// under a private X server driving a program's keys.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/diag/input_script.h"
#include "host/diag/frame_ring.h"
#include "host/xvfb.h"
#include "support/temp_dir.h"

namespace {

TEST(ScriptNames, KeyTable) {
    const std::map<std::string, int> expect = {
        {"enter", 13}, {"START", 13}, {"back", 8},   {"up", 38},   {"down", 40}, {"left", 37},
        {"right", 39}, {"shift", 16}, {"Ctrl", 17},  {"a", 'A'},   {"Z", 'Z'},   {"7", '7'},
        {"f2", 0},     {"", 0},       {"entr", 0},   {"#", 0}};
    for (const auto& [name, vk] : expect) EXPECT_EQ(input_script::key_vk(name.c_str()), vk) << name;
}

TEST(ScriptSteps, Separators) {
    EXPECT_EQ(input_script::split_steps("3.5:enter*0.5 combo:up+z*1,,quit;\r\n\tmark:x"),
              (std::vector<std::string>{"3.5:enter*0.5", "combo:up+z*1", "quit", "mark:x"}));
    EXPECT_TRUE(input_script::split_steps(" ,; ").empty());
}

TEST(ScriptSteps, FileWithComments) {
    TempDir dir("qsg_script");
    {
        std::ofstream f(dir / "s.txt");
        f << "start # press start\n# only a comment\nf600:a\n" << std::string(1500, 'x') << "\n";
    }
    std::string text;
    ASSERT_TRUE(input_script::load(("@" + (dir / "s.txt")).c_str(), &text));
    const auto steps = input_script::split_steps(text);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0], "start");
    EXPECT_EQ(steps[1], "f600:a");
    // A long line is read in pieces, each followed by a space.
    EXPECT_EQ(steps[2].size(), 1023u);
    EXPECT_EQ(steps[3].size(), 1500u - 1023u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(input_script::load(("@" + (dir / "none.txt")).c_str(), &text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SCRIPT] nao abriu " + (dir / "none.txt") + "\n");
    EXPECT_FALSE(input_script::load("", &text));
    EXPECT_TRUE(input_script::load("enter", &text));
    EXPECT_EQ(text, "enter");
}

TEST(ScriptSteps, UnknownThingsAreReportedAndSkipped) {
    testing::internal::CaptureStderr();
    input_script::run("mark:hello Sleep:0.05 1sleep zz:q vpad_hold:lt vpad_hold:a+b*0 9:nokey "
                      "combo:up+nokey");
    const std::string err = testing::internal::GetCapturedStderr();
    const char* lines[] = {"[SCRIPT] mark hello (t=0.0s, 0 flips)\n",
                           "[SCRIPT] passo desconhecido: 1sleep\n",
                           "[SCRIPT] comando desconhecido: zz\n",
                           "[SCRIPT] vpad_hold lt por 0.30 s (t=0.1s)\n[SCRIPT] botao desconhecido: lt\n",
                           "[SCRIPT] vpad_hold a+b por 0.00 s (t=0.1s)\n"
                           "[SCRIPT] vpad_hold sem controle virtual (use vpad antes)\n",
                           "[SCRIPT] tecla desconhecida: nokey\n",
                           "[SCRIPT] combo up+nokey por 0.30 s (t=0.1s)\n"
                           "[SCRIPT] tecla desconhecida: nokey\n",
                           "[SCRIPT] fim do roteiro (t=0.1s)\n"};
    size_t at = 0;
    for (const char* l : lines) {
        const size_t found = err.find(l, at);
        EXPECT_NE(found, std::string::npos) << l << "\nin:\n" << err;
        if (found != std::string::npos) at = found;
    }
}

TEST(ScriptSteps, SecondsAreWholeNumbersClampedToADay) {
    struct Case {
        const char* text;
        double expect;
        bool reported;
    };
    const Case cases[] = {
        {"0.5", 0.5, false}, {"0", 0.0, false},      {"86400", 86400.0, false},
        {"-1", 0.0, true},   {"1e300", 86400.0, true}, {"inf", 86400.0, true},
        {"abc", 7.0, true},  {"", 7.0, true},          {"2x", 7.0, true},
        {"nan", 7.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(input_script::step_seconds(c.text, 7.0), c.expect);
        EXPECT_EQ(!testing::internal::GetCapturedStderr().empty(), c.reported);
    }
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Settings that once spun a processor (a sleep whose clock count overflowed
// returned at once, in a loop) now sleep, and a stop ends them at once.
TEST(ScriptSteps, HostileWaitsSleepAndStopWithinASecond) {
    struct Case {
        const char* variable;
        const char* value;
    };
    const Case cases[] = {
        {"QSG_INPUT_SCRIPT", "sleep:1e300"},  {"QSG_INPUT_SCRIPT", "sleep:inf"},
        {"QSG_INPUT_SCRIPT", "1e300:enter"},  {"QSG_INPUT_SCRIPT", "wait_change:-5 sleep:abc sleep:99999999"},
        {"QSG_SHOT_EVERY", "0"},              {"QSG_SHOT_EVERY", "-1"},
        {"QSG_SHOT_EVERY", "1e300"},          {"QSG_SHOT_EVERY", "inf"},
        {"QSG_SHOT_EVERY", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const bool shots = std::string(c.variable) == "QSG_SHOT_EVERY";
        setenv(c.variable, c.value, 1);
        if (shots) setenv("QSG_SHOT", "/nonexistent/qsg_shot_", 1);
        testing::internal::CaptureStderr();
        if (shots) qsg_screenshot_init();
        else qsg_input_script_init();
        const double cpu0 = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double busy = cpu_seconds() - cpu0;
        const auto t0 = std::chrono::steady_clock::now();
        if (shots) qsg_screenshot_stop();
        else qsg_input_script_stop();
        const double stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(busy, 0.1) << "processor time while waiting";
        EXPECT_LT(stop, 1.0) << "seconds to stop";
        EXPECT_EQ(err.find("fim do roteiro (t=0.0s)"), std::string::npos) << "the wait was kept:\n" << err;
        if (shots) {
            EXPECT_NE(err.find("QSG_SHOT_EVERY"), std::string::npos) << "the value is reported:\n" << err;
        }
        unsetenv(c.variable);
        unsetenv("QSG_SHOT");
    }
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct KeyEvent {
    int vk, down;
    double t;
    unsigned long long flips;
};

TEST(ScriptXvfb, DrivesKeysTakesShotsAndQuits) {
    const std::string program = XvfbDisplay::find();
    if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbDisplay x;
    const std::string why = x.start(program);
    ASSERT_TRUE(why.empty()) << why;
    TempDir dir("qsg_script_x");
    const std::string out = dir / "out.txt", err = dir / "err.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("MIREL_FB_WINDOW", "1", 1);
        unsetenv("MIREL_HEADLESS");
        setenv("QSG_SHOT_DIR", dir.path().c_str(), 1);
        setenv("QSG_INPUT_SCRIPT",
               "0.4:enter*0.3 f60:a*0.2 mark:here shot:title combo:up+z*0.2 sleep:0.2 quit", 1);
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        execl(QSG_SCRIPT_HOST, "script_host", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string errors = read_text(err);
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;

    std::vector<KeyEvent> ev;
    std::istringstream lines(read_text(out));
    std::string word;
    KeyEvent e;
    while (lines >> word >> e.vk >> e.down >> e.t >> e.flips) ev.push_back(e);
    ASSERT_EQ(ev.size(), 8u) << read_text(out) << errors;
    // Enter from t 0.4 s for 0.3 s.
    EXPECT_EQ(ev[0].vk, 13);
    EXPECT_EQ(ev[0].down, 1);
    EXPECT_NEAR(ev[0].t, 0.4, 0.15);
    EXPECT_EQ(ev[1].vk, 13);
    EXPECT_NEAR(ev[1].t - ev[0].t, 0.3, 0.1);
    // A once flip 60 was reached.
    EXPECT_EQ(ev[2].vk, 'A');
    EXPECT_GE(ev[2].flips, 60u);
    EXPECT_NEAR(ev[3].t - ev[2].t, 0.2, 0.1);
    // Up and Z together.
    EXPECT_EQ(ev[4].down + ev[5].down, 2);
    EXPECT_EQ(ev[4].vk + ev[5].vk, 38 + 'Z');
    EXPECT_EQ(ev[6].down + ev[7].down, 0);
    EXPECT_NEAR(ev[6].t - ev[4].t, 0.2, 0.1);

    EXPECT_NE(errors.find("[SCRIPT] t=0.4s enter\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("[SCRIPT] mark here (t="), std::string::npos);
    EXPECT_NE(errors.find("[SCRIPT] shot " + (dir / "title.bmp") + " ok\n"), std::string::npos);
    EXPECT_NE(errors.find("[SCRIPT] combo up+z por 0.20 s (t="), std::string::npos);
    EXPECT_NE(errors.find("[SCRIPT] quit (t="), std::string::npos);
    const std::string bmp = read_text(dir / "title.bmp");
    EXPECT_EQ(bmp.size(), 640u * 480u * 3u + 54u);
}

}  // namespace
