// The start-up steps and the boot function, in process: environment
// defaults, the host helpers, the game-directory and default.xbe searches,
// the save directory, and guest_main with a synthetic game.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine/boot.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/xbe_writer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

// The game's entry point for these tests: records what it found.
namespace {
int s_entry_calls = 0;
uint32_t s_entry_esp = 0;
uint32_t s_entry_fs = 0;
uint64_t s_entry_offset = 0;
uint32_t s_entry_text = 0;
}  // namespace

void xbe_entry_point() {
    ++s_entry_calls;
    s_entry_esp = g_cpu.esp;
    s_entry_fs = g_cpu.fs_base;
    s_entry_offset = g_xbox_mem_offset;
    s_entry_text = ld32(xbe::StandardGame::kTextVa + 0x10);
}

namespace {


void touch(const std::string& path, const std::string& content = "") {
    std::ofstream(path, std::ios::binary) << content;
}

std::string real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

const char* const kDefaultsTable[] = {
    "MIREL_PB_EXEC", "MIREL_FB_WINDOW", "MIREL_VBLANK", "MIREL_FLIP_PACING", "MIREL_EXT_VMA",
    "MIREL_TITLE_KEVENTS", "MIREL_AC97_READY", "MIREL_STRIP_ALT_WINDING", "MIREL_USB",
    "MIREL_USB_PADS", "MIREL_CONTIG_AVOID_IMAGE", "MIREL_HEAP_RECLAIM", "MIREL_WINDOW_VULKAN",
    "QSG_NO_HEAP_RECLAIM", "QSG_RENDERER", "QSG_SW_RENDER", "QSG_VK_PRESENT",
};

// A path below `base` exactly `length` characters long, in components short
// enough for the file system.
std::string long_path(const std::string& base, size_t length) {
    std::string p = base;
    while (p.size() < length) p += "/" + std::string(std::min<size_t>(60, length - p.size() - 1), 'L');
    return p;
}

std::string env_or(const char* name, const char* absent = "<unset>") {
    const char* v = std::getenv(name);
    return v ? v : absent;
}

TEST(BootEnvDefaults, FillsOnlyUnsetVariables) {
    for (const char* n : kDefaultsTable) unsetenv(n);
    setenv("MIREL_VBLANK", "0", 1);
    setenv("MIREL_USB_PADS", "", 1);
    qsg_hooks_set_env_defaults();
    EXPECT_EQ(env_or("MIREL_PB_EXEC"), "1");
    EXPECT_EQ(env_or("MIREL_FB_WINDOW"), "1");
    EXPECT_EQ(env_or("MIREL_VBLANK"), "0");  // kept
    EXPECT_EQ(env_or("MIREL_FLIP_PACING"), "1");
    EXPECT_EQ(env_or("MIREL_EXT_VMA"), "1");
    EXPECT_EQ(env_or("MIREL_TITLE_KEVENTS"), "1");
    EXPECT_EQ(env_or("MIREL_AC97_READY"), "1");
    EXPECT_EQ(env_or("MIREL_STRIP_ALT_WINDING"), "1");
    EXPECT_EQ(env_or("MIREL_USB"), "1");
    EXPECT_EQ(env_or("MIREL_USB_PADS"), "");  // kept, though empty
    EXPECT_EQ(env_or("MIREL_CONTIG_AVOID_IMAGE"), "1");
    EXPECT_EQ(env_or("MIREL_HEAP_RECLAIM"), "1");
    EXPECT_EQ(env_or("MIREL_WINDOW_VULKAN"), "1");
}

TEST(BootEnvDefaults, ConditionalDefaults) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        const char* heap_reclaim;
        const char* window_vulkan;
    };
    const Case cases[] = {
        {{{"QSG_NO_HEAP_RECLAIM", "0"}}, "<unset>", "1"},
        {{{"QSG_NO_HEAP_RECLAIM", ""}}, "<unset>", "1"},
        {{{"QSG_RENDERER", "opengl"}}, "1", "<unset>"},
        {{{"QSG_RENDERER", "gl"}}, "1", "<unset>"},
        {{{"QSG_RENDERER", "vk"}}, "1", "1"},
        {{{"QSG_RENDERER", "vulkan"}}, "1", "1"},
        {{{"QSG_RENDERER", ""}}, "1", "1"},
        {{{"QSG_SW_RENDER", "1"}}, "1", "<unset>"},
        {{{"QSG_SW_RENDER", "0"}}, "1", "1"},
        {{{"QSG_SW_RENDER", "0x"}}, "1", "1"},
        {{{"QSG_SW_RENDER", ""}}, "1", "1"},
        {{{"QSG_VK_PRESENT", "readback"}}, "1", "<unset>"},
        {{{"QSG_VK_PRESENT", "direct"}}, "1", "1"},
        {{{"MIREL_WINDOW_VULKAN", "0"}, {"QSG_RENDERER", "vk"}}, "1", "0"},
        {{{"MIREL_HEAP_RECLAIM", "0"}}, "0", "1"},
    };
    for (const Case& c : cases) {
        for (const char* n : kDefaultsTable) unsetenv(n);
        std::string what;
        for (auto [name, value] : c.set) {
            setenv(name, value, 1);
            what += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(what);
        qsg_hooks_set_env_defaults();
        EXPECT_EQ(env_or("MIREL_HEAP_RECLAIM"), c.heap_reclaim);
        EXPECT_EQ(env_or("MIREL_WINDOW_VULKAN"), c.window_vulkan);
    }
}

TEST(BootHostHelpers, ExeDirAbspathMkdirEnvDefault) {
    char dir[4096];
    ASSERT_EQ(qsg_os_exe_dir(dir, sizeof dir), 1);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_EQ(std::string(dir), fs::path(exe).parent_path().string());
    char small[8];
    ASSERT_EQ(qsg_os_exe_dir(small, sizeof small), 1);  // truncated, terminated
    EXPECT_EQ(std::string(small), std::string(dir).substr(0, 7));

    TempDir t;
    fs::create_directories(t / "a/b");
    fs::create_directory_symlink(t / "a/b", t / "link");
    char out[4096];
    ASSERT_EQ(qsg_os_abspath((t / "a/b/../b/./").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), real(t / "a/b"));
    ASSERT_EQ(qsg_os_abspath((t / "link").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), real(t / "a/b"));
    EXPECT_EQ(qsg_os_abspath((t / "missing").c_str(), out, sizeof out), 0);

    qsg_os_mkdir((t / "made").c_str());
    EXPECT_TRUE(fs::is_directory(t / "made"));
    qsg_os_mkdir((t / "made").c_str());  // existing: ignored
    qsg_os_mkdir((t / "no/such/parent").c_str());
    EXPECT_FALSE(fs::exists(t / "no"));

    unsetenv("QSG_BOOT_TEST_VAR");
    qsg_os_env_default("QSG_BOOT_TEST_VAR", "x");
    EXPECT_EQ(env_or("QSG_BOOT_TEST_VAR"), "x");
    qsg_os_env_default("QSG_BOOT_TEST_VAR", "y");
    EXPECT_EQ(env_or("QSG_BOOT_TEST_VAR"), "x");
    setenv("QSG_BOOT_TEST_VAR", "", 1);
    qsg_os_env_default("QSG_BOOT_TEST_VAR", "y");
    EXPECT_EQ(env_or("QSG_BOOT_TEST_VAR"), "");
}

// The candidates of the game-directory search, in order. (The two beside
// the executable are exercised by the end-to-end tests with a copied
// program.)
TEST(BootGameDir, CandidatesInOrder) {
    TempDir t;
    fs::create_directories(t / "arg");
    fs::create_directories(t / "env");
    fs::create_directories(t / "cwd/game_data");
    touch(t / "file");
    ASSERT_EQ(chdir((t / "cwd").c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;  // QSG_GAME_DIR
        std::string expect;
    };
    const Case cases[] = {
        {{"prog", t / "arg"}, t / "env", real(t / "arg")},
        {{"prog", "-v"}, t / "env", real(t / "env")},
        {{"prog", t / "missing"}, t / "env", real(t / "env")},
        {{"prog", t / "file"}, t / "file", real(t / "cwd/game_data")},
        {{"prog"}, std::nullopt, real(t / "cwd/game_data")},
        {{"prog", t / "arg/../env"}, std::nullopt, real(t / "env")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no argument)");
        if (c.env) {
            setenv("QSG_GAME_DIR", c.env->c_str(), 1);
        } else {
            unsetenv("QSG_GAME_DIR");
        }
        std::vector<char*> argv;
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        s_game_dir[0] = 0;
        ASSERT_EQ(qsg_find_game_dir(static_cast<int>(c.args.size()), argv.data()), 1);
        EXPECT_EQ(std::string(s_game_dir), c.expect);
    }

    // Nothing qualifies (assumes no game_data beside the test program).
    fs::remove(t / "cwd/game_data");
    setenv("QSG_GAME_DIR", (t / "file").c_str(), 1);
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(qsg_find_game_dir(1, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[BOOT] diretorio do jogo nao encontrado. Use ./qsg_mirel <dir> ou "
              "QSG_GAME_DIR=<dir>\n");
}

TEST(BootXbe, FoundInAnyCaseWithTheStoredName) {
    TempDir t;
    fs::create_directories(t / "g");
    touch(t / "g/readme.txt");
    touch(t / "g/Default.XBE", "x");
    std::snprintf(s_game_dir, sizeof s_game_dir, "%s", real(t / "g").c_str());
    ASSERT_EQ(qsg_find_xbe(), 1);
    EXPECT_EQ(std::string(s_xbe_path), real(t / "g") + "/Default.XBE");

    fs::remove(t / "g/Default.XBE");
    touch(t / "g/default.xbe.bak");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qsg_find_xbe(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[BOOT] default.xbe nao encontrado em " + real(t / "g") + "\n");

    std::snprintf(s_game_dir, sizeof s_game_dir, "%s", (t / "gone").c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(qsg_find_xbe(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[BOOT] default.xbe nao encontrado em " + (t / "gone") + "\n");
}

TEST(BootSaveDir, ExplicitDirectoryIsUsedAsItIs) {
    TempDir t;
    fs::create_directories(t / "g");
    std::snprintf(s_game_dir, sizeof s_game_dir, "%s", (t / "g").c_str());
    setenv("MIREL_SAVE_DIR", (t / "saves").c_str(), 1);
    testing::internal::CaptureStdout();
    qsg_choose_save_dir();
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(s_save_dir), t / "saves");
    EXPECT_TRUE(fs::is_directory(t / "saves"));
    EXPECT_EQ(out, "[BOOT] D:\\ -> " + (t / "g") + "\n[BOOT] saves -> " + (t / "saves") + "\n");
}

// The save directory: the line names the directory the kernel uses, a
// directory that cannot be written is said on standard error (the boot goes
// on), and one too long for the kernel's paths ends the boot.
TEST(BootSaveDir, UnusableOrTooLongDirectoriesAreSaid) {
    TempDir t;
    fs::create_directories(t / "g");
    std::snprintf(s_game_dir, sizeof s_game_dir, "%s", (t / "g").c_str());
    touch(t / "file");
    char exe[4096];
    ASSERT_EQ(qsg_os_exe_dir(exe, sizeof exe), 1);
    const std::string long_root = long_path(real(t.path()), 300);
    struct Case {
        std::string value;  // MIREL_SAVE_DIR
        int result;
        std::string saves;  // the directory named and used
        std::string err;    // on standard error ("": nothing)
    };
    const Case cases[] = {
        {t / "ok/", 1, t / "ok", ""},
        {"", 1, real(exe) + "/save_data", ""},
        {t / "file", 1, t / "file", "[BOOT] nao sera possivel salvar em " + (t / "file") + ": Not a directory\n"},
        {"/proc/qsg_no_saves", 1, "/proc/qsg_no_saves", "[BOOT] nao sera possivel salvar em /proc/qsg_no_saves: "},
        {long_root, 0, "", "[BOOT] caminho do diretorio de saves longo demais (300 caracteres; o maximo e 259): " +
                               long_root + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("MIREL_SAVE_DIR", c.value.c_str(), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = qsg_choose_save_dir();
        fflush(stdout);
        fflush(stderr);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result);
        if (c.err.empty()) {
            EXPECT_EQ(err.find("[BOOT]"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        if (r) {
            EXPECT_EQ(std::string(s_save_dir), c.saves);
            EXPECT_EQ(out, "[BOOT] D:\\ -> " + (t / "g") + "\n[BOOT] saves -> " + c.saves + "\n");
        } else {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(fs::exists(long_root));
        }
    }
    unsetenv("MIREL_SAVE_DIR");
    // No probe file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t / "ok"), fs::directory_iterator{}), 0);
}

// A save directory on which the file-size limit allows nothing is said too.
TEST(BootSaveDir, FileSizeLimitIsSaidAndDoesNotEndTheProcess) {
    TempDir t;
    setenv("MIREL_SAVE_DIR", (t / "s").c_str(), 1);
    std::fflush(nullptr);
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fd[1], 2);
        qsg_os_install_crash_handlers();
        const rlimit limit{0, 0};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(qsg_choose_save_dir() == 1 ? 0 : 1);
    }
    close(pipe_fd[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    unsetenv("MIREL_SAVE_DIR");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(err, "[BOOT] nao sera possivel salvar em " + (t / "s") + ": File too large\n");
}

// A game directory too long for the kernel's paths ends the boot.
TEST(BootGameDir, TooLongIsRefused) {
    TempDir t;
    const std::string dir = long_path(real(t.path()), 300);
    fs::create_directories(dir);
    char prog[] = "prog";
    std::string arg = dir;
    char* argv[] = {prog, arg.data(), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(qsg_find_game_dir(2, argv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[BOOT] caminho do jogo longo demais (300 caracteres; o maximo e 259): " + real(dir) + "\n");
}

class BootGuestMain : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("MIREL_AC97_READY");
        s_entry_calls = 0;
    }
    struct Run {
        int rc;
        std::string out;
        std::string err;
    };
    Run run() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = guest_main();
        fflush(stdout);
        fflush(stderr);
        std::string out = testing::internal::GetCapturedStdout();
        return {rc, out, testing::internal::GetCapturedStderr()};
    }
    TempDir t_;
};

TEST_F(BootGuestMain, BootsTheGameAndShutsDownAfterItReturns) {
    const std::vector<uint8_t> image = xbe::StandardGame::image();
    const std::string path = t_ / "default.xbe";
    ASSERT_TRUE(xbe::write_file(path, image));
    std::snprintf(s_xbe_path, sizeof s_xbe_path, "%s", path.c_str());

    Run r = run();
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(s_entry_calls, 1);
    EXPECT_EQ(s_entry_esp, 0x00F7FFF0u);
    EXPECT_EQ(s_entry_fs, 0x00004000u);
    EXPECT_NE(s_entry_offset, 0u);
    EXPECT_EQ(s_entry_text, 0x13121110u);

    char offset_line[96];
    std::snprintf(offset_line, sizeof offset_line, "[BOOT] memoria do guest mapeada, offset=0x%llx\n",
                  static_cast<unsigned long long>(s_entry_offset));
    const std::string expect = "[BOOT] XBE: " + path + " (" + std::to_string(image.size()) +
                               " bytes)\n" + offset_line +
                               "[BOOT] entry point 0x000121A4, esp=0x00F7FFF0 -- iniciando o jogo\n"
                               "[BOOT] o jogo retornou do entry point\n";
    EXPECT_EQ(r.out, expect);
    EXPECT_NE(r.err.find("xbox_MemoryLayoutInit: complete\n"), std::string::npos);
    EXPECT_NE(r.err.find("xbox_MemoryLayoutShutdown: released\n"), std::string::npos);
    EXPECT_EQ(xbox_GetMemoryBase(), nullptr);

    // The boot function can run again once the layout is released.
    r = run();
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(s_entry_calls, 2);
}

TEST_F(BootGuestMain, UnreadableOrRefusedImagesEndTheBoot) {
    struct Case {
        const char* name;
        std::vector<uint8_t> content;  // empty with `create` false: no file
        bool create;
        const char* err;
    };
    std::vector<uint8_t> corrupt = xbe::StandardGame::image();
    xbe::put32(corrupt, xbe::kSectionHeaders, 0x7FFFFFF0);
    const Case cases[] = {
        {"missing", {}, false, "[BOOT] nao foi possivel ler "},
        {"empty", {}, true, "[BOOT] nao foi possivel ler "},
        {"corrupt", corrupt, true, "[BOOT] xbox_MemoryLayoutInit falhou\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t_ / (std::string(c.name) + ".xbe");
        if (c.create) {
            ASSERT_TRUE(xbe::write_file(path, c.content));
        }
        std::snprintf(s_xbe_path, sizeof s_xbe_path, "%s", path.c_str());
        Run r = run();
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (!c.create || c.content.empty()) {
            EXPECT_EQ(r.err, std::string(c.err) + path + "\n");
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(s_entry_calls, 0);
        EXPECT_EQ(xbox_GetMemoryBase(), nullptr);
    }
    // A directory in place of the file.
    fs::create_directories(t_ / "dir.xbe");
    std::snprintf(s_xbe_path, sizeof s_xbe_path, "%s", (t_ / "dir.xbe").c_str());
    const Run r = run();
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "[BOOT] nao foi possivel ler " + (t_ / "dir.xbe") + "\n");
}

}  // namespace
