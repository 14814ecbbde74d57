// The real start-up code in a booted process: the probe program's table
// holds platform/startup.cpp and stand-ins for the game; a synthetic image
// with the game's kernel import slots is booted headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/xbe_writer.h"

namespace {

struct Result {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Result run_probe(const std::string& game_dir, const std::string& saves, const std::string& cwd) {
    TempDir io;
    const std::string out_path = io / "out", err_path = io / "err";
    Result r;
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "");
        std::string save = "MIREL_SAVE_DIR=" + saves;
        char window[] = "MIREL_FB_WINDOW=0";
        // The sanitizer stages' settings reach the program too.
        std::vector<std::string> kept;
        for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) kept.push_back(std::string(keep) + "=" + v);
        }
        std::vector<char*> envp = {path.data(), save.data(), window};
        for (std::string& k : kept) envp.push_back(k.data());
        envp.push_back(nullptr);
        std::string program = QSG_STARTUP_PROBE;
        std::string dir = game_dir;
        char* argv[] = {program.data(), dir.data(), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

// The standard synthetic image plus the game's kernel import table at
// 0x0036B7C0: slot 105 imports PsCreateSystemThreadEx (255), slot 106
// NtWaitForSingleObject (233); the slots before them import ordinal 1.
std::vector<uint8_t> image_with_imports() {
    xbe::Writer w = xbe::StandardGame::writer();
    w.thunk = 0x0036B7C0;
    xbe::Section& imports = w.add(".kimp", 0x0036B000, 0x1000);
    imports.data.resize(0x1000, 0);
    for (uint32_t slot = 0; slot < 105; ++slot) imports.word(0x7C0 + 4 * slot, 0x80000001u);
    imports.word(0x7C0 + 4 * 105, 0x80000000u | 255);
    imports.word(0x7C0 + 4 * 106, 0x80000000u | 233);
    return w.build();
}

size_t find(const std::string& text, const std::string& part) { return text.find(part); }

}  // namespace

TEST(StartupE2E, EntryRunsInitialisersThenMainOnTheMainThreadAndReturns) {
    TempDir root;
    const std::string dir = root / "game";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(xbe::write_file(dir + "/default.xbe", image_with_imports()));
    const Result r = run_probe(dir, root / "saves", root.path());
    const std::string dump = "--- stdout\n" + r.out + "--- stderr\n" + r.err;
    ASSERT_FALSE(r.timed_out) << dump;
    EXPECT_EQ(r.status, 0) << dump;

    const std::vector<std::string> lines = {
        "[BOOT] entry point 0x000121A4, esp=0x",
        "[PROBE] init 0x002A5B10\n",
        "[PROBE] init 0x002A5F70\n",
        "[PROBE] app_main argc=0 argv=0x00000000 envp=0x00000000 main-thread=1 tls=64\n",
        "[PROBE] worker ctx=0x00000042 own-thread=1\n",
        "[PROBE] worker create=0x00000000 wait=0x00000000 token=0x48000001\n",
        "[PROBE] app_main returns\n",
        "[PROBE] exit routine\n",
        "[BOOT] o jogo retornou do entry point\n",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << dump;
        at = found + line.size();
    }
    EXPECT_NE(find(r.err, "  [KERNEL] PsCreateSystemThreadEx #1: routine=0x00012130 ctx1=0x00011E90 ctx2=0x00000000\n"),
              std::string::npos) << dump;
    EXPECT_NE(find(r.err, "  [KERNEL] PsCreateSystemThreadEx: 64-byte TLS at 0x"), std::string::npos) << dump;
    EXPECT_NE(find(r.err, "  [KERNEL] PsCreateSystemThreadEx: main thread returned (g_eax=0x00000000)\n"),
              std::string::npos) << dump;
    EXPECT_NE(find(r.err, "  [KERNEL] worker thread returned"), std::string::npos) << dump;
}
