// The built module, loaded with dlopen into a host that exports the program
// services, running on Mesa's CPU Vulkan driver.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backends/common/module_abi.h"
#include "vk_test_host.h"

using ::testing::HasSubstr;
using ::testing::Not;
using vkhost::g_calls;
using vkhost::g_set;

namespace {

class VkModule : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        g_set = {};
        ASSERT_NE(vkhost::guest(), nullptr);
        ASSERT_FALSE(vkhost::use_lavapipe().empty())
            << "Mesa's lavapipe driver is missing (package mesa-vulkan-drivers)";
        for (const char* v : {"QSG_VK_ALLOW_SW", "QSG_GL_ALLOW_SW", "QSG_VK_DEVICE",
                              "QSG_VK_PRESENT", "QSG_RES", "QSG_ASPECT"})
            unsetenv(v);
    }

    void TearDown() override {
        if (rec_ && rec_->shutdown) rec_->shutdown();
        // The library stays loaded: the host never unloads a module it used.
    }

    const ModuleRecord* load() {
        handle_ = dlopen(QSG_VK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (!handle_) return nullptr;
        auto entry = reinterpret_cast<QsgModuleEntry>(dlsym(handle_, "qsg_gl_module"));
        EXPECT_NE(entry, nullptr);
        rec_ = entry ? entry() : nullptr;
        return rec_;
    }

    // Runs init with standard error captured.
    int init_captured(std::string* err) {
        testing::internal::CaptureStderr();
        int r = rec_->init();
        *err = testing::internal::GetCapturedStderr();
        return r;
    }

    void* handle_ = nullptr;
    const ModuleRecord* rec_ = nullptr;
};

TEST_F(VkModule, RecordAndSingleExport) {
    const ModuleRecord* rec = load();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->abi, 3);
    EXPECT_STREQ(rec->name, "Vulkan");
    EXPECT_EQ(rec->needs_egl, 0);
    EXPECT_NE(rec->init, nullptr);
    EXPECT_NE(rec->shutdown, nullptr);
    EXPECT_NE(rec->clear, nullptr);
    EXPECT_NE(rec->draw, nullptr);
    EXPECT_NE(rec->flip, nullptr);
    EXPECT_NE(rec->present_sync, nullptr);
    // Internal names stay inside the library.
    EXPECT_EQ(dlsym(handle_, "_ZN3qvk7be_initEv"), nullptr);
    EXPECT_EQ(dlsym(handle_, "_ZN3qvk4s_okE"), nullptr);
}

TEST_F(VkModule, RefusesCpuDeviceWithoutSwitch) {
    ASSERT_NE(load(), nullptr);
    std::string err;
    EXPECT_EQ(init_captured(&err), 0);
    EXPECT_THAT(err, HasSubstr("[VK] placa 0: "));
    EXPECT_THAT(err, HasSubstr(" (CPU)\n"));
    EXPECT_THAT(err, HasSubstr("[VK] nenhuma placa acelerada utilizavel\n"
                               "[VK] inicializacao do Vulkan falhou\n"));
    // The failed init cleaned up after itself.
    EXPECT_EQ(g_calls.release, 1);
    EXPECT_EQ(g_calls.on_demand_value, 0);
    EXPECT_EQ(g_calls.host_pixels, nullptr);

    // Not ready: operations do nothing, a flip still notes the frame.
    SurfaceDesc sd = {0x100000, 640, 480, 2560, 4, 1, 1, 0, 0};
    GpuDrawState st = {};
    rec_->clear(&sd, &st, 0xF0, 0xFF000000u, 0);
    DrawBatch batch = {};
    rec_->draw(&sd, &batch);
    rec_->present_sync();
    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 1);
    EXPECT_EQ(g_calls.note_addr, 0u);
}

TEST_F(VkModule, EitherSoftwareSwitchAllowsTheCpuDevice) {
    for (const char* var : {"QSG_VK_ALLOW_SW", "QSG_GL_ALLOW_SW"}) {
        SCOPED_TRACE(var);
        unsetenv("QSG_VK_ALLOW_SW");
        unsetenv("QSG_GL_ALLOW_SW");
        setenv(var, "", 1);  // presence is what counts
        if (!rec_) {
            ASSERT_NE(load(), nullptr);
        }
        std::string err;
        ASSERT_EQ(init_captured(&err), 1) << err;
        EXPECT_THAT(err, HasSubstr("[VK] back end Vulkan em "));
        EXPECT_THAT(err, HasSubstr("[VK] apresentacao: leitura de volta (sem janela Vulkan)\n"));
        EXPECT_EQ(g_calls.on_demand_value, 0);
        rec_->shutdown();
    }
}

TEST_F(VkModule, InitShutdownInitAgain) {
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    ASSERT_NE(load(), nullptr);
    std::string err;
    ASSERT_EQ(init_captured(&err), 1) << err;

    // A second init while ready does nothing.
    EXPECT_EQ(init_captured(&err), 1);
    EXPECT_EQ(err, "");

    rec_->present_sync();
    rec_->flip();
    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 2);

    const int releases = g_calls.release;
    const int notes_host = g_calls.note_host;
    rec_->shutdown();
    EXPECT_EQ(g_calls.release, releases + 1);
    EXPECT_EQ(g_calls.note_host, notes_host + 1);
    EXPECT_EQ(g_calls.host_pixels, nullptr);
    EXPECT_EQ(g_calls.host_w, 0);
    EXPECT_EQ(g_calls.host_h, 0);
    EXPECT_EQ(g_calls.on_demand_value, 0);

    // Not ready after shutdown; the flip still counts the frame.
    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 3);

    ASSERT_EQ(init_captured(&err), 1) << err;
    EXPECT_THAT(err, HasSubstr("[VK] back end Vulkan em "));
    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 4);
}

TEST_F(VkModule, AsyncWithoutWindowKeepsFramesInFlight) {
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    setenv("QSG_VK_PRESENT", "async", 1);
    ASSERT_NE(load(), nullptr);
    std::string err;
    ASSERT_EQ(init_captured(&err), 1) << err;
    EXPECT_THAT(err, HasSubstr("[VK] apresentacao: quadros em voo, sem janela "
                               "(QSG_VK_PRESENT=async)\n"));
    EXPECT_EQ(g_calls.on_demand_value, 1);
    for (int i = 0; i < 5; i++) rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 5);
}

TEST_F(VkModule, ForcedDeviceIndex) {
    ASSERT_NE(load(), nullptr);
    std::string err;
    // Only one device: index 1 names none.
    setenv("QSG_VK_DEVICE", "1", 1);
    EXPECT_EQ(init_captured(&err), 0);
    EXPECT_THAT(err, HasSubstr("[VK] nenhuma placa acelerada utilizavel\n"));
    // A forced index takes the device whatever its type, without the switch.
    setenv("QSG_VK_DEVICE", "0", 1);
    EXPECT_EQ(init_captured(&err), 1) << err;
    rec_->shutdown();
    // Anything but a number names no device.
    setenv("QSG_VK_DEVICE", "0x", 1);
    EXPECT_EQ(init_captured(&err), 0);
    EXPECT_THAT(err, HasSubstr("[VK] nenhuma placa acelerada utilizavel\n"));
}

TEST_F(VkModule, NoDriverFailsAtTheInstance) {
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    ASSERT_NE(load(), nullptr);
    std::string err;
    EXPECT_EQ(init_captured(&err), 0);
    EXPECT_THAT(err, HasSubstr("[VK] vkCreateInstance falhou ("));
    EXPECT_THAT(err, HasSubstr("): sem driver Vulkan?\n"));
    EXPECT_THAT(err, Not(HasSubstr("inicializacao do Vulkan falhou")));
}

TEST_F(VkModule, ImageLineForScaleAndAspect) {
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    ASSERT_NE(load(), nullptr);
    struct Case {
        const char* res;
        const char* aspect;
        const char* line;
    } cases[] = {
        {nullptr, "16:9", "[VK] imagem: 853x480 (escala 1.00x, proporcao 1.778:1)\n"},
        {"960", nullptr, "[VK] imagem: 1280x960 (escala 2.00x, proporcao 1.333:1)\n"},
        {"2000", nullptr, "[VK] imagem: 2667x2000 (escala 4.17x, proporcao 1.333:1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.res ? setenv("QSG_RES", c.res, 1) : unsetenv("QSG_RES");
        c.aspect ? setenv("QSG_ASPECT", c.aspect, 1) : unsetenv("QSG_ASPECT");
        std::string err;
        ASSERT_EQ(init_captured(&err), 1) << err;
        EXPECT_THAT(err, HasSubstr(c.line));
        rec_->shutdown();
    }
    unsetenv("QSG_RES");
    setenv("QSG_ASPECT", "4:3", 1);
    std::string err;
    ASSERT_EQ(init_captured(&err), 1);
    EXPECT_THAT(err, Not(HasSubstr("imagem:")));
}

TEST_F(VkModule, WindowExtensionsAndSurface) {
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    g_set.window_vulkan = true;
    g_set.window_extensions = {"VK_KHR_surface"};
    ASSERT_NE(load(), nullptr);
    std::string err;

    // Read-back forced: the window is not asked for anything.
    setenv("QSG_VK_PRESENT", "readback", 1);
    ASSERT_EQ(init_captured(&err), 1) << err;
    EXPECT_EQ(g_calls.window_extensions, 0);
    EXPECT_EQ(g_calls.window_surface, 0);
    EXPECT_THAT(err, HasSubstr("[VK] apresentacao: leitura de volta (sem janela Vulkan)\n"));
    rec_->shutdown();

    // The window's extensions are enabled and a surface is asked for; a
    // failed surface leaves read-back.
    unsetenv("QSG_VK_PRESENT");
    ASSERT_EQ(init_captured(&err), 1) << err;
    EXPECT_EQ(g_calls.window_extensions, 1);
    EXPECT_EQ(g_calls.window_surface, 1);
    EXPECT_THAT(err, Not(HasSubstr("instancia com as extensoes")));
    EXPECT_THAT(err, HasSubstr("[VK] apresentacao: leitura de volta (sem janela Vulkan)\n"));
    rec_->shutdown();

    // An instance the driver refuses with the window's extensions is made
    // again without them.
    g_set.window_extensions = {"VK_KHR_no_such_extension"};
    ASSERT_EQ(init_captured(&err), 1) << err;
    EXPECT_THAT(err, HasSubstr("[VK] instancia com as extensoes de janela falhou (-7); "
                               "sem apresentacao direta\n"));
    EXPECT_EQ(g_calls.window_surface, 1);
}

}  // namespace
