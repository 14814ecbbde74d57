// Renderer host: module files, ABI check, fall-back order, hot reload and
// the on-screen display's batch, with stand-in modules.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/diag/osd.h"
#include "host/renderer/renderer.h"
#include "nv2a/nv2a.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> g_events;
}

// Called by the stand-in modules.
extern "C" __attribute__((visibility("default"))) void fake_module_event(const char* op, int version,
                                                                         int arg) {
    g_events.push_back(std::string(op) + ":" + std::to_string(version) + ":" + std::to_string(arg));
}

namespace {

void install(const char* from, const std::string& to, int mtime_offset = 0) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (mtime_offset) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec += mtime_offset;
        times[1] = times[0];
        utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
}

bool maps_contain(const char* text) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

int count_of(const std::vector<std::string>& v, const std::string& e) {
    int n = 0;
    for (const auto& x : v) n += x == e;
    return n;
}

void flips(int n) {
    for (int i = 0; i < n; ++i) host_flip();
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QSG_SW_RENDER");
        unsetenv("QSG_RENDERER");
        unsetenv("QSG_GL_NO_RELOAD");
        unsetenv("QSG_FPS_LIMIT");
        g_events.clear();
    }
    std::string start() {
        testing::internal::CaptureStderr();
        qsg_gl_backend_init_in(dir.path().c_str());
        return testing::internal::GetCapturedStderr();
    }
    TempDir dir{"qsg_renderer"};
};

TEST_F(RendererTest, AbiThreeIsAcceptedThroughAnUnlinkedCopy) {
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    const std::string err = start();
    ASSERT_NE(renderer::active_module(), nullptr);
    EXPECT_STREQ(renderer::active_module()->name, "Vulkan");
    EXPECT_EQ(renderer::generation(), 1u);
    EXPECT_NE(err.find("[GL] renderizador ativo: Vulkan (" + (dir / "libqsg_vk.so") +
                       ") -- recarrega sozinho quando o arquivo mudar\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_events, std::vector<std::string>{"init:1:1"});
    // The working copy is gone; the module file itself is not mapped.
    EXPECT_TRUE(fs::is_directory(dir / "gl_live"));
    EXPECT_TRUE(fs::is_empty(dir / "gl_live"));
    EXPECT_FALSE(maps_contain((dir / "libqsg_vk.so").c_str()));
    EXPECT_TRUE(maps_contain("libqsg_live."));
    // The module's table is registered and forwards the executor's calls.
    const Nv2aBackend* b = nv2a_backend();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->clear, nullptr);
    b->clear(nullptr, nullptr, 0xF0, 0, 0);
    b->flip();
    EXPECT_EQ(g_events.back(), "flip:1:0");
    EXPECT_EQ(g_events[1], "clear:1:240");
}

TEST_F(RendererTest, OtherAbiNumbersAreRefusedAndUnloaded) {
    for (const char* module : {FAKE_ABI2, FAKE_ABI4}) {
        install(module, dir / "libqsg_vk.so");
        const std::string err = start();
        EXPECT_EQ(renderer::active_module(), nullptr);
        EXPECT_NE(err.find("[GL] modulo incompativel (abi "), std::string::npos) << err;
        EXPECT_NE(err.find(", esperado 3); reinicie o jogo\n"), std::string::npos);
        EXPECT_NE(err.find("[GL] Vulkan indisponivel; tentando OpenGL\n"), std::string::npos);
        EXPECT_NE(err.find("[GL] usando o rasterizador em CPU\n"), std::string::npos);
        EXPECT_FALSE(maps_contain("libqsg_live.")) << "refused module still mapped";
        EXPECT_TRUE(g_events.empty());
    }
    EXPECT_EQ(nv2a_backend()->clear, nullptr);
}

TEST_F(RendererTest, NoReloadLoadsTheFileItself) {
    setenv("QSG_GL_NO_RELOAD", "0", 1);
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    const std::string err = start();
    ASSERT_NE(renderer::active_module(), nullptr);
    EXPECT_NE(err.find("[GL] renderizador ativo: Vulkan (" + (dir / "libqsg_vk.so") + ")\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(maps_contain((dir / "libqsg_vk.so").c_str()));
    EXPECT_FALSE(fs::exists(dir / "gl_live"));
}

// Which module files exist, the switches, and what must be chosen.
struct Choice {
    const char* name;
    bool vk, gl;
    const char* renderer;   // QSG_RENDERER, null unset
    const char* sw_render;  // QSG_SW_RENDER, null unset
    const char* expect;     // module name, or null for the CPU rasteriser
    const char* message;    // a line that must be written
};

void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }

class RendererChoiceTest : public RendererTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(RendererChoiceTest, Chooses) {
    const Choice& c = GetParam();
    if (c.vk) install(FAKE_VK_V1, dir / "libqsg_vk.so");
    if (c.gl) install(FAKE_GL_V1, dir / "libqsg_gl.so");
    if (c.renderer) setenv("QSG_RENDERER", c.renderer, 1);
    if (c.sw_render) setenv("QSG_SW_RENDER", c.sw_render, 1);
    const std::string err = start();
    if (c.expect) {
        ASSERT_NE(renderer::active_module(), nullptr) << err;
        EXPECT_STREQ(renderer::active_module()->name, c.expect);
        EXPECT_NE(nv2a_backend()->clear, nullptr);
    } else {
        EXPECT_EQ(renderer::active_module(), nullptr) << err;
        ASSERT_NE(nv2a_backend(), nullptr);
        EXPECT_EQ(nv2a_backend()->clear, nullptr);
        EXPECT_NE(nv2a_backend()->flip, nullptr);
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
}

const Choice kChoices[] = {
    {"VulkanFirst", true, true, nullptr, nullptr, "Vulkan", "renderizador ativo: Vulkan"},
    {"OpenGLWhenVulkanMissing", false, true, nullptr, nullptr, "OpenGL",
     "[GL] modulo nao encontrado: "},
    {"OpenGLAsked", true, true, "gl", nullptr, "OpenGL", "renderizador ativo: OpenGL"},
    {"VulkanWhenOpenGLMissing", true, false, "opengl", nullptr, "Vulkan",
     "[GL] OpenGL indisponivel; tentando Vulkan\n"},
    {"CpuWhenBothMissing", false, false, nullptr, nullptr, nullptr,
     "[GL] Vulkan indisponivel; tentando OpenGL\n[GL] modulo nao encontrado: "},
    {"UpperCaseIsUnknown", true, true, "GL", nullptr, "Vulkan",
     "[GL] QSG_RENDERER=GL desconhecido (vulkan, opengl, cpu); usando vulkan\n"},
    {"SwChoosesCpu", true, true, "sw", nullptr, nullptr,
     "[GL] rasterizador em CPU do toolkit (QSG_SW_RENDER / QSG_RENDERER=cpu)\n"},
    {"SwRenderOne", true, true, nullptr, "1", nullptr, "[GL] rasterizador em CPU do toolkit"},
    {"SwRenderZeroIsOff", true, true, nullptr, "0", "Vulkan", "renderizador ativo: Vulkan"},
    {"SwRenderEmptyIsOff", true, true, nullptr, "", "Vulkan", "renderizador ativo: Vulkan"},
};
INSTANTIATE_TEST_SUITE_P(Renderer, RendererChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(RendererTest, CpuFallbackWithoutDirectory) {
    testing::internal::CaptureStderr();
    qsg_gl_backend_init_in(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[GL] usando o rasterizador em CPU\n");
    EXPECT_EQ(renderer::active_module(), nullptr);
}

TEST_F(RendererTest, ReloadsOnceAfterTheFileIsStable) {
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    start();
    const ModuleRecord* old = renderer::active_module();
    install(FAKE_VK_V2, dir / "libqsg_vk.so", 5);
    g_events.clear();
    testing::internal::CaptureStderr();
    flips(30);  // the change is seen and becomes pending
    flips(30);  // still pending: less than 0.4 s
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderer::active_module(), old);
    EXPECT_EQ(err.find("RECARREGADO"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    testing::internal::CaptureStderr();
    flips(29);
    EXPECT_EQ(renderer::active_module(), old);
    flips(1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(renderer::active_module(), old);
    EXPECT_EQ(renderer::generation(), 2u);
    EXPECT_NE(err.find("[GL] renderizador Vulkan RECARREGADO (versao 2)\n"), std::string::npos) << err;
    // The old module shut down before the new one started; flips go to the new one.
    const auto shut = std::find(g_events.begin(), g_events.end(), "shutdown:1:0");
    const auto init = std::find(g_events.begin(), g_events.end(), "init:2:1");
    ASSERT_NE(shut, g_events.end());
    ASSERT_NE(init, g_events.end());
    EXPECT_LT(shut, init);
    g_events.clear();
    flips(120);
    EXPECT_EQ(count_of(g_events, "flip:2:0"), 120);
    EXPECT_EQ(count_of(g_events, "init:2:1"), 0) << "reloaded twice";
}

TEST_F(RendererTest, EmptyFileIsNotLoaded) {
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    start();
    { std::ofstream truncate(dir / "libqsg_vk.so", std::ios::trunc); }
    flips(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    testing::internal::CaptureStderr();
    flips(60);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(renderer::generation(), 1u);
}

// A replacement that cannot be used leaves the old module running.
struct BadReload {
    const char* name;
    const char* module;
    const char* message;
    std::vector<std::string> events;  // after the flips, in order, without flips
};

void PrintTo(const BadReload& c, std::ostream* os) { *os << c.name; }

class RendererBadReloadTest : public RendererTest, public ::testing::WithParamInterface<BadReload> {};

TEST_P(RendererBadReloadTest, KeepsTheOldModule) {
    const BadReload& c = GetParam();
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    start();
    const ModuleRecord* old = renderer::active_module();
    install(c.module, dir / "libqsg_vk.so", 5);
    g_events.clear();
    flips(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    testing::internal::CaptureStderr();
    flips(30);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(renderer::active_module(), old);
    std::vector<std::string> seen;
    for (const auto& e : g_events) {
        if (e.rfind("flip", 0) != 0) seen.push_back(e);
    }
    EXPECT_EQ(seen, c.events);
    // Not tried again until the file changes again.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    testing::internal::CaptureStderr();
    g_events.clear();
    flips(90);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(count_of(g_events, "flip:1:0"), 90);
}

const BadReload kBadReloads[] = {
    {"WrongAbi", FAKE_ABI2, "[GL] reload CANCELADO: o renderizador antigo continua\n", {}},
    {"InitFails", FAKE_INITFAIL,
     "[GL] reload CANCELADO: o modulo novo nao iniciou; o renderizador antigo voltou\n",
     {"shutdown:1:0", "init:30:0", "init:1:1"}},
};
INSTANTIATE_TEST_SUITE_P(Renderer, RendererBadReloadTest, ::testing::ValuesIn(kBadReloads),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(RendererTest, OsdBatchGoesIntoFullScreenTargetsOnly) {
    setenv("QSG_OSD", "1", 1);
    qsg_osd_init();
    install(FAKE_VK_V1, dir / "libqsg_vk.so");
    start();
    GpuDrawState state{};
    BatchVertex v[3] = {};
    DrawBatch batch{v, 3, nullptr, &state, nullptr};
    struct Case {
        SurfaceDesc surf;
        bool osd;
    } cases[] = {
        {{0, 1280, 960, 5120, 4, 2, 2, 0, 0}, true},
        {{0, 640, 480, 2560, 4, 1, 1, 0, 0}, true},
        {{0, 640, 480, 2560, 4, 2, 2, 0, 0}, false},
        {{0, 1280, 960, 5120, 4, 2, 2, 8, 0}, false},
        {{0, 1280, 960, 5120, 4, 0, 2, 0, 0}, false},
    };
    for (const Case& c : cases) {
        g_events.clear();
        host_draw(&c.surf, &batch);
        host_present_sync();
        host_flip();
        int osd_draws = 0;
        for (const auto& e : g_events) {
            if (e.rfind("draw:1:", 0) == 0 && e != "draw:1:3") ++osd_draws;
        }
        EXPECT_EQ(osd_draws, c.osd ? 1 : 0) << c.surf.width << "x" << c.surf.height;
        if (c.osd) {
            // Drawn before the module presents, once per frame.
            ASSERT_GE(g_events.size(), 3u);
            EXPECT_EQ(g_events[2], "present_sync:1:0");
        }
    }
}

}  // namespace
