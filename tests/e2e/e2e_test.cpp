// End-to-end: the program and the probe program run as processes on a
// temporary game directory holding a synthetic default.xbe, headless and in
// a real SDL window on a private X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/xvfb.h"
#include "support/xbe_writer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Result {
    int status = -1;  // exit status, -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}


std::string real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// Runs `program` in `cwd` with a clean environment (PATH, HOME and the
// sanitizers' settings plus `env`), capturing both streams. A run that outlives the timeout is killed.
Result run(const std::string& program, const std::vector<std::string>& args, const Env& env,
           const std::string& cwd, int timeout_s = 20) {
    TempDir io;
    const std::string out_path = io / "out", err_path = io / "err";
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    // The sanitizers' settings pass too: they configure the test run, not the program.
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env_s.push_back(std::string(keep) + "=" + v);
    }
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    Result r;
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int wstatus = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

std::string probe_bin() { return QSG_PROBE_BIN; }
std::string mirel_bin() {
    const char* dir = std::getenv("QSG_TEST_BIN_DIR");
    return std::string(dir ? dir : QSG_BIN_DIR) + "/qsg_mirel";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string dump(const Result& r) {
    return "status " + std::to_string(r.status) + " signal " + std::to_string(r.signal) +
           "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// A game directory with the standard synthetic image under `name`.
struct Game {
    TempDir root;
    std::string dir;
    std::string saves;
    std::string xbe;
    size_t size = 0;
    explicit Game(const std::string& name = "default.xbe") {
        fs::create_directories(root / "game");
        dir = real(root / "game");
        saves = dir + "/../saves";
        xbe = dir + "/" + name;
        const std::vector<uint8_t> image = xbe::StandardGame::image();
        size = image.size();
        xbe::write_file(xbe, image);
    }
    std::string cwd() const { return dir + "/.."; }
};

// The boot lines every successful start writes to standard output, in order.
void expect_boot_lines(const Result& r, const std::string& game_dir, const std::string& save_dir,
                       const std::string& xbe, size_t size) {
    const std::string head = "=== Quelvane Saga - recompilacao estatica (port nativo) ===\n"
                             "[BOOT] D:\\ -> " + game_dir + "\n"
                             "[BOOT] saves -> " + save_dir + "\n"
                             "[BOOT] XBE: " + xbe + " (" + std::to_string(size) + " bytes)\n"
                             "[BOOT] memoria do guest mapeada, offset=0x";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << dump(r);
    EXPECT_TRUE(has(r.out, "[BOOT] entry point 0x000121A4, esp=0x00F7FFF0 -- iniciando o jogo\n"))
        << dump(r);
    const std::string tail = "[BOOT] o jogo retornou do entry point\n";
    EXPECT_TRUE(r.out.size() >= tail.size() &&
                r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
        << dump(r);
    EXPECT_TRUE(has(r.err, "xbox_MemoryLayoutInit: complete\n")) << dump(r);
    EXPECT_TRUE(has(r.err, "xbox_MemoryLayoutShutdown: released\n")) << dump(r);
}

// What the probe found in guest memory, against the map the image implies
// (toolkit region 0x00700000, 8 MiB stack at 0x00780000, a 0x44-byte TLS
// block at 0x00770000).
void expect_probe_map(const Result& r, bool main_thread) {
    for (const char* check : {"image", "mirror", "tiled", "devices", "tls", "stack", "window"}) {
        EXPECT_TRUE(has(r.out, std::string("[PROBE] ") + check + " ok\n")) << check << "\n" << dump(r);
    }
    EXPECT_FALSE(has(r.out, "FAIL")) << dump(r);
    EXPECT_TRUE(has(r.out, std::string("[PROBE] esp=0x00F7FFF0 fs=0x00004000 main-thread=") +
                               (main_thread ? "1" : "0") + "\n"))
        << dump(r);
    EXPECT_TRUE(has(r.out, "[PROBE] prot ram=rw-s apu=---p mcpx=rw-p ac97=r--s nv2a=rw-p flash=rw-p\n"))
        << dump(r);
    EXPECT_TRUE(has(r.out, "[PROBE] tib FFFFFFFF 00770044 00780000 00004000 00761000 00760000\n"))
        << dump(r);
    EXPECT_TRUE(has(r.out, "[PROBE] thread+0x28=00700000 tls[0]=00770200\n")) << dump(r);
}

TEST(E2EProbe, HeadlessBootBuildsTheMemoryMap) {
    Game g;
    Result r = run(probe_bin(), {g.dir}, {{"MIREL_FB_WINDOW", "0"}, {"MIREL_SAVE_DIR", g.saves}},
                   g.cwd());
    ASSERT_FALSE(r.timed_out) << dump(r);
    EXPECT_EQ(r.status, 0) << dump(r);
    expect_boot_lines(r, g.dir, g.saves, g.xbe, g.size);
    expect_probe_map(r, true);
    EXPECT_TRUE(fs::is_directory(g.saves));
    // The layout's own report of the map.
    EXPECT_TRUE(has(r.err, "  RAM mirror: 28/28 views mapped (covers 1856 MB)\n")) << dump(r);
    EXPECT_TRUE(has(r.err, "  Tiled aperture alias verified")) << dump(r);
    EXPECT_TRUE(has(r.err, "  Kernel thunks: 7 entries at Xbox VA 0x00013200\n")) << dump(r);
}

TEST(E2EProbe, WindowedBootUnderXvfb) {
    const std::string xvfb = XvfbDisplay::find();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbDisplay display;
    const std::string why = display.start(xvfb);
    if (!why.empty()) GTEST_SKIP() << why;

    Game g;
    Result r = run(probe_bin(), {g.dir},
                   {{"MIREL_FB_WINDOW", "1"},
                    {"MIREL_SAVE_DIR", g.saves},
                    {"DISPLAY", display.display()},
                    {"SDL_VIDEODRIVER", "x11"},
                    {"SDL_AUDIODRIVER", "dummy"}},
                   g.cwd());
    display.stop();
    ASSERT_FALSE(r.timed_out) << dump(r);
    EXPECT_EQ(r.status, 0) << dump(r);
    EXPECT_TRUE(has(r.err, "guest runs on a pthread\n")) << dump(r);
    EXPECT_FALSE(has(r.err, "running headless")) << dump(r);
    expect_boot_lines(r, g.dir, g.saves, g.xbe, g.size);
    expect_probe_map(r, false);
}

// With no argument and no QSG_GAME_DIR, the program looks beside itself and
// one level up, and keeps its saves beside itself.
TEST(E2EProbe, GameAndSavesBesideTheProgram) {
    struct Case {
        const char* game;  // relative to the temporary root
        const char* name;
    };
    for (const Case c : {Case{"bin/game_data", "DEFAULT.XBE"}, Case{"game_data", "default.XBE"}}) {
        SCOPED_TRACE(c.game);
        TempDir t;
        fs::create_directories(t / "bin");
        fs::create_directories(t / "elsewhere");
        fs::create_directories(t / c.game);
        fs::copy_file(probe_bin(), t / "bin/qsg_probe");
        const std::vector<uint8_t> image = xbe::StandardGame::image();
        ASSERT_TRUE(xbe::write_file(t / (std::string(c.game) + "/" + c.name), image));
        const std::string dir = real(t / c.game);
        const std::string saves = real(t / "bin") + "/save_data";

        Result r = run(t / "bin/qsg_probe", {}, {{"MIREL_FB_WINDOW", "0"}}, t / "elsewhere");
        ASSERT_FALSE(r.timed_out) << dump(r);
        EXPECT_EQ(r.status, 0) << dump(r);
        expect_boot_lines(r, dir, saves, dir + "/" + c.name, image.size());
        EXPECT_TRUE(fs::is_directory(saves));
        EXPECT_TRUE(has(r.out, "[PROBE] mirror ok\n")) << dump(r);
    }
}

TEST(E2EMirel, BootsTheSyntheticGameAndExits) {
    Game g("Default.Xbe");
    Result r = run(mirel_bin(), {g.dir}, {{"MIREL_FB_WINDOW", "0"}, {"MIREL_SAVE_DIR", g.saves}},
                   g.cwd());
    ASSERT_FALSE(r.timed_out) << dump(r);
    EXPECT_EQ(r.status, 0) << dump(r);
    expect_boot_lines(r, g.dir, g.saves, g.xbe, g.size);
    EXPECT_TRUE(fs::is_directory(g.saves));

    // QSG_GAME_DIR is used when the first argument is an option.
    r = run(mirel_bin(), {"-v"},
            {{"MIREL_FB_WINDOW", "0"}, {"MIREL_SAVE_DIR", g.saves}, {"QSG_GAME_DIR", g.dir}},
            g.cwd());
    EXPECT_EQ(r.status, 0) << dump(r);
    expect_boot_lines(r, g.dir, g.saves, g.xbe, g.size);
}

TEST(E2EMirel, MissingGameOrImageExitsWithStatusOne) {
    TempDir t;
    fs::create_directories(t / "empty");
    fs::create_directories(t / "noxbe");
    std::ofstream(t / "noxbe/default.xbe.txt") << "x";
    fs::create_directories(t / "zero");
    std::ofstream(t / "zero/default.xbe");
    const std::string noxbe = real(t / "noxbe");
    const std::string zero = real(t / "zero");
    const Env base = {{"MIREL_FB_WINDOW", "0"}, {"MIREL_SAVE_DIR", t / "saves"}};

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"no game directory", {},
         "[BOOT] diretorio do jogo nao encontrado. Use ./qsg_mirel <dir> ou QSG_GAME_DIR=<dir>\n"},
        {"missing directory", {t / "missing"},
         "[BOOT] diretorio do jogo nao encontrado. Use ./qsg_mirel <dir> ou QSG_GAME_DIR=<dir>\n"},
        {"no default.xbe", {noxbe}, "[BOOT] default.xbe nao encontrado em " + noxbe + "\n"},
        {"empty default.xbe", {zero}, "[BOOT] nao foi possivel ler " + zero + "/default.xbe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(mirel_bin(), c.args, base, t / "empty");
        ASSERT_FALSE(r.timed_out) << dump(r);
        EXPECT_EQ(r.status, 1) << dump(r);
        EXPECT_EQ(r.err, c.err) << dump(r);
        EXPECT_EQ(r.out.rfind("=== Quelvane Saga - recompilacao estatica (port nativo) ===\n", 0), 0u);
    }
}

// Corrupt images given to the real program: a message and status 1, never
// a crash.
TEST(E2EMirel, CorruptImagesAreRefused) {
    struct Case {
        const char* name;
        uint32_t field;  // header field offset, or kTls* for the TLS directory
        uint32_t value;
        size_t truncate;  // 0 = keep the size
    };
    constexpr uint32_t kTlsTemplateEnd = 0xFFFF0004, kTlsZeroFill = 0xFFFF0010;
    const Case cases[] = {
        {"truncated header", 0, 0, 0x100},
        {"truncated headers block", 0, 0, 0x380},
        {"headers size past the file", xbe::kHeadersSize, 0x7FFFFFFF, 0},
        {"certificate outside the file", xbe::kCertificate, 0x00FF0000, 0},
        {"section table outside the file", xbe::kSectionHeaders, 0x00FF0000, 0},
        {"TLS directory outside RAM", xbe::kTlsAddress, 0xFFFFFFF0, 0},
        {"TLS template outside RAM", kTlsTemplateEnd, 0xF0000000, 0},
        {"TLS block into the stack", kTlsZeroFill, 0x00100000, 0},
    };
    Game g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xbe::Writer w = xbe::StandardGame::writer();
        std::vector<uint8_t> img = w.build();
        if (c.field >= 0xFFFF0000) {
            xbe::put32(img, w.raw_offs[1] + (c.field & 0xFF), c.value);
        } else if (c.field) {
            xbe::put32(img, c.field, c.value);
        }
        if (c.truncate) img.resize(c.truncate);
        ASSERT_TRUE(xbe::write_file(g.xbe, img));
        Result r = run(mirel_bin(), {g.dir}, {{"MIREL_FB_WINDOW", "0"}, {"MIREL_SAVE_DIR", g.saves}},
                       g.cwd());
        ASSERT_FALSE(r.timed_out) << dump(r);
        EXPECT_EQ(r.signal, 0) << dump(r);
        EXPECT_EQ(r.status, 1) << dump(r);
        EXPECT_TRUE(has(r.err, "[BOOT] XBE recusado: ")) << dump(r);
        EXPECT_TRUE(has(r.err, "[BOOT] xbox_MemoryLayoutInit falhou\n")) << dump(r);
        EXPECT_FALSE(has(r.out, "[BOOT] entry point")) << dump(r);
    }
}

}  // namespace
