// The built OpenGL module, loaded with dlopen into a host that exports the
// program services and makes an OpenGL 3.3 core context current on Mesa's
// CPU renderer (llvmpipe), as the program's renderer host does.
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gl_test_host.h"
#include "gl_test_util.h"
#include "support/temp_dir.h"

using ::testing::HasSubstr;
using ::testing::Not;
using vkhost::g_calls;
using vkhost::g_set;
using namespace gltest;

namespace {

constexpr uint32_t kSurf = 0x00100000;

class GlModule : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        g_set = {};
        glhost::g_extra = {};
        ASSERT_NE(vkhost::guest(), nullptr);
        const std::string err = glhost::make_context();
        ASSERT_EQ(err, "") << "no EGL/OpenGL context on Mesa's CPU renderer";
        ASSERT_THAT(glhost::renderer(), HasSubstr("llvmpipe"));
        handle_ = dlopen(QSG_GL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto entry = reinterpret_cast<QsgModuleEntry>(dlsym(handle_, "qsg_gl_module"));
        ASSERT_NE(entry, nullptr);
        rec_ = entry();
        ASSERT_NE(rec_, nullptr);
    }

    uint8_t* at(uint32_t va) { return vkhost::guest() + va; }

    void* handle_ = nullptr;
    const ModuleRecord* rec_ = nullptr;
};

TEST_F(GlModule, RecordAndSingleExport) {
    EXPECT_EQ(rec_->abi, 3);
    EXPECT_STREQ(rec_->name, "OpenGL");
    EXPECT_EQ(rec_->needs_egl, 1);
    EXPECT_EQ(rec_->init, nullptr);
    EXPECT_EQ(rec_->shutdown, nullptr);
    EXPECT_NE(rec_->clear, nullptr);
    EXPECT_NE(rec_->draw, nullptr);
    EXPECT_NE(rec_->flip, nullptr);
    EXPECT_NE(rec_->present_sync, nullptr);
    EXPECT_EQ(dlsym(handle_, "_ZN3qgl7be_drawEPK11SurfaceDescPK9DrawBatch"), nullptr);
    EXPECT_EQ(dlsym(handle_, "_ZN3qgl8s_initedE"), nullptr);
}

TEST_F(GlModule, FlipAndPresentBeforeSetUpOnlyNoteTheFrame) {
    rec_->present_sync();
    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 1);
    EXPECT_EQ(g_calls.note_addr, 0u);
    EXPECT_EQ(g_calls.note_pitch, 0u);
    EXPECT_EQ(g_calls.present_pixels, 0);
}

// ---------------------------------------------------------------------------
// Native-size read-back: a clear and a triangle, written into guest memory
// at the surface's own address with its pitch.

struct NativeCase {
    uint32_t bpp;
};

void PrintTo(const NativeCase& c, std::ostream* os) { *os << "bpp " << c.bpp; }

class GlNativeReadback : public GlModule, public ::testing::WithParamInterface<NativeCase> {};

// Expected colour channel in the surface's pixel format.
void unpack(uint32_t bpp, const uint8_t* p, int rgb[3]) {
    if (bpp == 4) {
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
        return;
    }
    const uint16_t w = uint16_t(p[0] | (p[1] << 8));
    rgb[0] = w >> 11;
    rgb[1] = (w >> 5) & 0x3F;
    rgb[2] = w & 0x1F;
}

void expect_rgb(uint32_t bpp, uint32_t argb, int rgb[3]) {
    const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (bpp == 4) {
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
    } else {
        rgb[0] = (r * 31 + 127) / 255;
        rgb[1] = (g * 63 + 127) / 255;
        rgb[2] = (b * 31 + 127) / 255;
    }
}

TEST_P(GlNativeReadback, ClearAndTriangleMatchThePicture) {
    const uint32_t bpp = GetParam().bpp;
    // Clip 64 x 48 with a pitch of 80 pixels: the surface is 80 wide (the
    // pitch counts), 48 high, and each row lands `pitch` bytes after the last.
    const uint32_t w = 80, clip_h = 48, pitch = w * bpp;
    const SurfaceDesc d = surface(kSurf, 64, clip_h, pitch, bpp);
    memset(at(kSurf), 0xAB, pitch * 80);

    const GpuDrawState st = plain_state();
    const uint32_t bg = 0xFF204080, fg = 0xFFE0C020;
    rec_->clear(&d, &st, 0xF0, bg, 0);
    const auto tri = triangle(8, 8, 56, 8, 8, 56, fg);
    const DrawBatch b = batch(tri, &st);
    rec_->draw(&d, &b);
    rec_->present_sync();

    // Tolerance: one step of each channel; pixels whose centre lies within
    // one pixel of an edge of the triangle may go either way.
    int bad = 0, checked = 0;
    for (uint32_t y = 0; y < clip_h; y++) {
        const uint8_t* row = at(kSurf) + y * pitch;
        for (uint32_t x = 0; x < w; x++) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const bool edge = std::abs(cx - 8) < 1 || std::abs(cy - 8) < 1 ||
                              std::abs(cx + cy - 64) < 1.5f;
            if (edge) continue;
            const bool inside = cx > 8 && cy > 8 && cx + cy < 64;
            int got[3], want[3];
            unpack(bpp, row + x * bpp, got);
            expect_rgb(bpp, inside ? fg : bg, want);
            checked++;
            for (int c = 0; c < 3; c++) {
                if (std::abs(got[c] - want[c]) > 1) {
                    bad++;
                    ADD_FAILURE_AT(__FILE__, __LINE__) << "pixel " << x << "," << y << " got " << got[0] << "," << got[1] << "," << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
                    break;
                }
            }
            if (bpp == 4) {
                EXPECT_EQ(row[x * 4 + 3], 0xFF) << x << "," << y;
            }
        }
        if (bad > 5) break;
    }
    EXPECT_GT(checked, 3000);
    EXPECT_EQ(bad, 0);
    // Rows beyond the clip height stay untouched.
    for (uint32_t i = 0; i < pitch * 4; i++) ASSERT_EQ(at(kSurf)[clip_h * pitch + i], 0xAB);

    rec_->flip();
    EXPECT_EQ(g_calls.frame_note, 1);
    EXPECT_EQ(g_calls.note_addr, kSurf);
    EXPECT_EQ(g_calls.note_pitch, bpp == 4 ? pitch : 0u);
}

INSTANTIATE_TEST_SUITE_P(GlFormats, GlNativeReadback,
                         ::testing::Values(NativeCase{4}, NativeCase{2}),
                         [](const auto& case_info) {
                             return case_info.param.bpp == 4 ? std::string("B8G8R8A8")
                                                        : std::string("R5G6B5");
                         });

TEST_F(GlModule, ReadbackWiderThanPitchIsNotWritten) {
    // pitch 0: the row would run past the checked range.
    const SurfaceDesc d = surface(kSurf, 64, 64, 0, 4);
    memset(at(kSurf), 0xAB, 64 * 64 * 4);
    const GpuDrawState st = plain_state();
    rec_->clear(&d, &st, 0xF0, 0xFFFFFFFF, 0);
    rec_->present_sync();
    for (uint32_t i = 0; i < 64 * 64 * 4; i++) ASSERT_EQ(at(kSurf)[i], 0xAB);
    rec_->flip();
    EXPECT_EQ(g_calls.note_addr, 0u);
}

TEST_F(GlModule, ReadbackOutsideGuestMemoryIsNotWritten) {
    // A surface whose rows end beyond the mapped size.
    const uint32_t addr = uint32_t(vkhost::kMappedSize) - 64 * 4 * 10;
    const SurfaceDesc d = surface(addr, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();
    rec_->clear(&d, &st, 0xF0, 0xFFFFFFFF, 0);
    rec_->present_sync();
    rec_->flip();
    EXPECT_EQ(g_calls.note_addr, 0u);
    EXPECT_EQ(at(addr)[0], 0);
}

TEST_F(GlModule, ScaledImageIsHandedToTheWindow) {
    setenv("QSG_RES", "960", 1);
    const SurfaceDesc d = surface(kSurf, 640, 480, 2560, 4);
    const GpuDrawState st = plain_state();
    testing::internal::CaptureStderr();
    rec_->clear(&d, &st, 0xF0, 0xFF102030, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[GL] imagem: 1280x960 (escala 2.00x, proporcao 1.333:1)\n"));
    EXPECT_THAT(err, HasSubstr("[GL] superficie 00100000 640x480 (clip 640x480) -> imagem 1280x960\n"));
    const auto tri = triangle(0, 0, 640, 0, 0, 480, 0xFFFF0000);
    const DrawBatch b = batch(tri, &st);
    rec_->draw(&d, &b);
    memset(at(kSurf), 0, 16);
    rec_->present_sync();
    EXPECT_EQ(g_calls.present_pixels, 1);
    EXPECT_EQ(g_calls.pp_w, 1280);
    EXPECT_EQ(g_calls.pp_h, 960);
    EXPECT_EQ(g_calls.pp_pitch, 5120);
    ASSERT_EQ(g_calls.host_w, 1280);
    ASSERT_EQ(g_calls.host_h, 960);
    const auto* px = static_cast<const uint32_t*>(g_calls.host_pixels);
    EXPECT_EQ(px[10 * 1280 + 10], 0xFFFF0000u);                // inside the triangle, top left
    EXPECT_EQ(px[950 * 1280 + 1270], 0xFF102030u);             // the cleared bottom right
    EXPECT_EQ(at(kSurf)[0], 0);                                // nothing written to the guest
    rec_->flip();
    EXPECT_EQ(g_calls.note_addr, 0u);
    EXPECT_EQ(g_calls.note_pitch, 0u);
}

// ---------------------------------------------------------------------------
// The combiner uniform block is sent only when it changed.

TEST_F(GlModule, CombinerBlockIsUploadedOnlyWhenItChanges) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    GpuDrawState st = plain_state();
    rec_->clear(&d, &st, 0xF0, 0xFF000000, 0);

    BatchExt ext{};
    ext.rc = constant_colour_block(0xFFFF0000);
    std::vector<ExtVertex> xv(3);
    ext.verts = xv.data();
    const auto left = triangle(0, 0, 32, 0, 0, 32, 0xFFFFFFFF);
    DrawBatch b = batch(left, &st, &ext);
    rec_->draw(&d, &b);
    rec_->present_sync();
    const auto* guest_px = reinterpret_cast<const uint32_t*>(at(kSurf));
    EXPECT_EQ(guest_px[2 * 64 + 2], 0xFFFF0000u);

    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    ASSERT_NE(prog, 0);
    const GLint loc = glGetUniformLocation(GLuint(prog), "u_cicw[7]");
    ASSERT_GE(loc, 0);
    // A marker in a word no stage reads: a re-upload would overwrite it.
    glUniform1ui(loc, 0xDEADBEEFu);

    // Another key (blend colour), same block: drawn, block not sent again.
    st.blend_color = 0x12345678;
    const auto right = triangle(63, 63, 40, 63, 63, 40, 0xFFFFFFFF);
    b = batch(right, &st, &ext);
    rec_->draw(&d, &b);
    rec_->present_sync();
    EXPECT_EQ(guest_px[62 * 64 + 62], 0xFFFF0000u);
    GLuint v = 0;
    glGetUniformuiv(GLuint(prog), loc, &v);
    EXPECT_EQ(v, 0xDEADBEEFu);

    // A changed block is sent.
    ext.rc = constant_colour_block(0xFF00FF00);
    b = batch(left, &st, &ext);
    rec_->draw(&d, &b);
    rec_->present_sync();
    EXPECT_EQ(guest_px[2 * 64 + 2], 0xFF00FF00u);
    glGetUniformuiv(GLuint(prog), loc, &v);
    EXPECT_EQ(v, 0u);
}

// ---------------------------------------------------------------------------
// Function keys and captures.

void frame(const ModuleRecord* rec, const SurfaceDesc& d, const GpuDrawState& st) {
    const auto tri = triangle(0, 0, 64, 0, 0, 64, 0xFF808080);
    const DrawBatch b = batch(tri, &st);
    rec->draw(&d, &b);
    rec->present_sync();
    rec->flip();
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(GlModule, F9CapturesAreNumberedInTheShotDirectory) {
    TempDir dir("qsg_gl_shots");
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir / "f9-000.txt") << "old\n";
    std::ofstream(dir / "f9-001.txt") << "old\n";
    setenv("QSG_SHOT_DIR", dir.path().c_str(), 1);
    setenv("QSG_GL_F9_AT", "0", 1);
    setenv("QSG_GL_TRACE_AT", "0", 1);  // the F9 time takes precedence
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();

    testing::internal::CaptureStderr();
    frame(rec_, d, st);  // the timed capture starts at this flip
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[GL] F9: captura em " + dir.path() + "/f9-002.{bmp,txt}\n"));
    EXPECT_THAT(err, Not(HasSubstr("[GLT]")));  // traces go to the file
    if (!glhost::g_extra.shots.empty()) {
        EXPECT_EQ(glhost::g_extra.shots.back(), dir / "f9-002.bmp");
    }

    // Three traced frames; the third skips depth-only draws.
    GpuDrawState depth_only = st;
    depth_only.color_mask = 0;
    depth_only.zeta_addr = 0x00400000;
    depth_only.depth_write = 1;
    for (int f = 0; f < 3; f++) {
        const auto tri = triangle(0, 0, 64, 0, 0, 64, 0xFF808080);
        const DrawBatch z = batch(tri, &depth_only);
        rec_->draw(&d, &z);
        frame(rec_, d, st);
    }
    const std::string txt = slurp(dir / "f9-002.txt");
    EXPECT_EQ(txt.rfind("# estado: cull=1 dbg=0 skip_depth_only=0 no_zbias=0\n", 0), 0u) << txt;
    EXPECT_THAT(txt, HasSubstr("[GLT] f1 draw surf=00100000 64x64 clip=64x64"));
    EXPECT_THAT(txt, HasSubstr("[GLT] f3 draw"));
    EXPECT_THAT(txt, Not(HasSubstr("[GLT] f4 ")));
    EXPECT_THAT(txt, HasSubstr("[Q] f1 A d=1"));
    EXPECT_THAT(txt, HasSubstr("[Q] f3 B n=1"));
    EXPECT_THAT(txt, Not(HasSubstr("[Q] f3 B d=")));
    EXPECT_THAT(txt, ::testing::ContainsRegex("samples=[1-9][0-9]* tris=1 cmask=01010101"));
    EXPECT_THAT(slurp(dir / "f9-000.txt"), "old\n");

    // F9 pressed: the next number.
    g_set.keys[120] = true;
    testing::internal::CaptureStderr();
    frame(rec_, d, st);
    frame(rec_, d, st);  // still held: no second capture
    err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("/f9-003.{bmp,txt}"));
    EXPECT_THAT(err, Not(HasSubstr("/f9-004")));
}

TEST_F(GlModule, F9WithoutShotDirectoryReportsAndTracesNothing) {
    TempDir dir("qsg_gl_shots");
    const std::string missing = dir / "missing";
    setenv("QSG_SHOT_DIR", missing.c_str(), 1);
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();
    g_set.keys[120] = true;
    testing::internal::CaptureStderr();
    frame(rec_, d, st);
    g_set.keys[120] = false;
    frame(rec_, d, st);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[GL] F9: nao criou " + missing + "/f9-000.txt\n"));
    EXPECT_THAT(err, Not(HasSubstr("[GLT]")));
    EXPECT_TRUE(glhost::g_extra.shots.empty());
}

TEST_F(GlModule, KeysActOncePerPress) {
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();
    testing::internal::CaptureStderr();
    g_set.keys[116] = true;
    for (int i = 0; i < 3; i++) frame(rec_, d, st);
    g_set.keys[116] = false;
    frame(rec_, d, st);
    g_set.keys[116] = true;
    frame(rec_, d, st);
    g_set.keys[116] = false;
    g_set.keys[121] = true;
    frame(rec_, d, st);
    g_set.keys[121] = false;
    g_set.keys[123] = true;
    frame(rec_, d, st);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[GL] F5: culling DESLIGADO\n"
              "[GL] F5: culling GIRO CRU\n"
              "[GL] F10: draws so de profundidade IGNORADOS\n");
}

TEST_F(GlModule, TimedTraceCoversTwoFramesOnStandardError) {
    setenv("QSG_GL_TRACE_AT", "0", 1);
    const SurfaceDesc d = surface(kSurf, 64, 64, 256, 4);
    const GpuDrawState st = plain_state();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; i++) {
        rec_->clear(&d, &st, 0xF0, 0xFF000000, 0);
        frame(rec_, d, st);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("[GLT] f0 ")));
    EXPECT_THAT(err, HasSubstr("[GLT] f1 clear surf=00100000 64x64 flags=F0 argb=FF000000 zs=00000000 zeta=00000000\n"));
    EXPECT_THAT(err, HasSubstr("[GLT] f2 draw"));
    EXPECT_THAT(err, Not(HasSubstr("[GLT] f3 ")));
}

}  // namespace
