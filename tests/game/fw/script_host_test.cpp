// The script file loader over a stand-in file stream: the text before the
// first "[EOF]" runs, files that are missing, empty, short or too large run
// nothing, and a second load frees the first text.
#include <map>
#include <string>
#include <vector>

#include "game/fw/script_host.h"
#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;

constexpr uint32_t kHost = 0x01100000, kProbe = 0x01100100, kStream = 0x01100200, kVt = 0x01100300;

struct Files {
    std::map<std::string, std::string> files;
    std::map<std::string, uint32_t> sizes;  // announced sizes that differ from the content
    uint32_t short_by = 0;
    std::string open;          // the file the stream has open
    int opens = 0, closes = 0;
    std::vector<std::string> runs;  // chunks run: text, then name
    std::vector<uint32_t> modes;
};
Files* fs = nullptr;

class ScriptHost : public TextWorld {
protected:
    Files files;
    void SetUp() override {
        TextWorld::SetUp();
        fs = &files;
        cstr(0x003124E0, "rb");
        words(kProbe, {0, 2, kStream});
        words(kStream, {kVt, 2});
        // New objects with their creation reference (and one more that keeps
        // them alive for the checks).
        place(0x001A7C20, [] { st32(kProbe + 4, 2); g_cpu.eax = kProbe; ret(); });
        place(0x001940B0, [] { st32(kStream + 4, 2); g_cpu.eax = kStream; ret(); });
        words(kVt + 0x5C, {0x00500000, 0x00500010, 0x00500020});
        place(0x00500000, [] {
            EXPECT_EQ(gstr(arg(2)), std::string("rb"));
            const bool there = fs->files.count(gstr(arg(1))) != 0;
            if (there) {
                fs->open = gstr(arg(1));
                ++fs->opens;
            }
            g_cpu.eax = there ? 1 : 0;
            ret(8);
        });
        place(0x00500010, [] {
            ++fs->closes;
            ret();
        });
        place(0x00500020, [] {  // read (buffer, 1, n) -> items read
            const std::string& c = fs->files[fs->open];
            uint32_t n = arg(3) < c.size() ? arg(3) : static_cast<uint32_t>(c.size());
            n -= n < fs->short_by ? n : fs->short_by;
            std::memcpy(gptr(arg(1)), c.data(), n);
            g_cpu.eax = n;
            ret(12);
        });
        place(0x00196100, [] {
            const auto it = fs->sizes.find(fs->open);
            g_cpu.eax = it != fs->sizes.end() ? it->second : static_cast<uint32_t>(fs->files[fs->open].size());
            ret();
        });
        place(0x00195C30, [] { fs->modes.push_back(arg(1)); ret(4); });
        place(0x00195C40, [] { fs->modes.push_back(0x10 + arg(1)); ret(4); });
        place(0x00195BE0, [] { ret(); });
        place(0x00238AB0, [] {
            EXPECT_EQ(g_cpu.ecx, kHost);
            fs->runs.push_back(std::string(reinterpret_cast<const char*>(gptr(arg(1))), arg(2)));
            fs->runs.push_back(gstr(arg(3)));
            g_cpu.eax = 0;
            ret(12);
        });
        place(0x00238FF0, [] { note({0x00238FF0, g_cpu.ecx}); g_cpu.eax = 0x77; ret(); });
    }
    void TearDown() override {
        fs = nullptr;
        TextWorld::TearDown();
    }
    int32_t run(const std::string& path) {
        return static_cast<int32_t>(thiscall(&fw_script_host_run_file, kHost, text(path)));
    }
};

TEST_F(ScriptHost, RunsTheTextBeforeTheFirstMarker) {
    struct Row {
        std::string content, ran;
    };
    for (const Row& r : {Row{"[EOF]", ""}, Row{"a=1\n[EOF]b=2[EOF]c", "a=1\n"}, Row{"x[EOF", ""},
                         Row{"ab[EO[EOF]", "ab[EO"}}) {
        files.runs.clear();
        files.files["s.lua"] = r.content;
        const int32_t result = run("s.lua");
        if (r.content == "x[EOF") {
            EXPECT_EQ(result, -1);  // no whole marker: nothing runs
            EXPECT_TRUE(files.runs.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(files.runs, (std::vector<std::string>{r.ran, "s.lua"}));
    }
    EXPECT_EQ(files.modes, (std::vector<uint32_t>{0, 0x10, 1, 0x11, 0, 0x10, 1, 0x11, 0, 0x10, 1, 0x11, 0, 0x10, 1, 0x11}));
    EXPECT_EQ(files.opens, files.closes);
    EXPECT_EQ(ld32(kProbe + 4), 1u);  // the probe and the stream are dropped again
    EXPECT_EQ(ld32(kStream + 4), 1u);
}

TEST_F(ScriptHost, FailuresRunNothing) {
    EXPECT_EQ(run("missing.lua"), 2);
    files.files["empty.lua"] = "";
    EXPECT_EQ(run("empty.lua"), -1);
    EXPECT_EQ(ld32(kHost + 20), 0u);  // nothing allocated
    files.files["short.lua"] = "go()[EOF]";
    files.short_by = 3;
    EXPECT_EQ(run("short.lua"), -1);
    files.short_by = 0;
    files.files["big.lua"] = "x[EOF]";
    files.sizes["big.lua"] = 20u << 20;
    const uint32_t big = text("big.lua"), before = world.next;
    EXPECT_EQ(static_cast<int32_t>(thiscall(&fw_script_host_run_file, kHost, big)), -1);
    EXPECT_EQ(world.next, before);  // refused before allocating
    EXPECT_TRUE(files.runs.empty());
    EXPECT_EQ(files.opens, files.closes);
}

TEST_F(ScriptHost, SecondLoadFreesTheFirstAndCloseFreesTheLast) {
    files.files["a.lua"] = "a()[EOF]";
    EXPECT_EQ(run("a.lua"), 0);
    const uint32_t first = ld32(kHost + 20);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(run("a.lua"), 0);
    const uint32_t second = ld32(kHost + 20);
    EXPECT_EQ(world.freed, (std::vector<uint32_t>{first}));
    EXPECT_EQ(thiscall(&fw_script_host_close, kHost), 0x77u);
    EXPECT_EQ(world.freed, (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(ld32(kHost + 20), 0u);
    EXPECT_EQ(calls_to(0x00238FF0), (std::vector<std::vector<uint32_t>>{{kHost}}));
}

TEST_F(ScriptHost, ProbeOpensAndClosesOrAnswersZero) {
    files.files["here"] = "";
    EXPECT_EQ(thiscall(&fw_file_probe_exists, kProbe, text("here")) & 0xFF, 1u);
    EXPECT_EQ(files.closes, 1);
    EXPECT_EQ(thiscall(&fw_file_probe_exists, kProbe, text("gone")) & 0xFF, 0u);
    EXPECT_EQ(files.closes, 1);
}

}  // namespace
