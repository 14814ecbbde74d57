// The Vulkan module's parts, linked into the test: the surface size rule,
// device and depth-format choice, the switches, the content hash, and the
// surface, depth-buffer and texture tables on Mesa's CPU Vulkan driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/vulkan/vk_state.h"
#include "vk_test_host.h"

using ::testing::HasSubstr;
using vkhost::g_calls;
using vkhost::g_set;
using namespace qvk;

namespace {

// ---------------------------------------------------------------------------
// Pure rules

TEST(VkSurfaceRule, GuestSize) {
    struct Case {
        SurfaceDesc d;
        uint32_t w, h;
    } cases[] = {
        {{0, 640, 480, 2560, 4, 1, 1, 0, 0}, 640, 480},   // 640 is not a power of two
        {{0, 640, 480, 1280, 2, 1, 1, 0, 0}, 640, 480},
        {{0, 256, 200, 1024, 4, 1, 1, 0, 0}, 256, 256},   // squared up
        {{0, 256, 256, 1024, 4, 1, 1, 0, 0}, 256, 256},
        {{0, 256, 129, 1024, 4, 1, 1, 0, 0}, 256, 256},
        {{0, 256, 128, 1024, 4, 1, 1, 0, 0}, 256, 128},   // at most half: next power of two
        {{0, 256, 100, 1024, 4, 1, 1, 0, 0}, 256, 128},
        {{0, 256, 300, 1024, 4, 1, 1, 0, 0}, 256, 300},   // taller than wide: as it is
        {{0, 100, 50, 1024, 0, 1, 1, 0, 0}, 256, 64},     // bpp 0 reads as 4; pitch wins
        {{0, 300, 10, 512, 4, 1, 1, 0, 0}, 300, 10},      // clip wider than pitch
        {{0, 0, 0, 0, 4, 1, 1, 0, 0}, 1, 1},
        {{0, 1, 1, 4, 4, 1, 1, 0, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d.width << "x" << c.d.height << " pitch "
                                        << c.d.pitch << " bpp " << c.d.bpp);
        uint32_t w = 0, h = 0;
        surface_dims(&c.d, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(VkSurfaceRule, ImageSizeAndScreenFlag) {
    uint32_t w, h;
    ro_scale = 1.0f;
    ro_wide = parse_aspect_wide("16:9");
    surface_image_size(640, 480, &w, &h);
    EXPECT_EQ(w, 853u);
    EXPECT_EQ(h, 480u);
    EXPECT_TRUE(surface_is_screen(640, 480));
    surface_image_size(512, 512, &w, &h);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 512u);
    EXPECT_FALSE(surface_is_screen(512, 512));
    surface_image_size(640, 399, &w, &h);  // too low to be the screen
    EXPECT_EQ(w, 640u);
    EXPECT_FALSE(surface_is_screen(640, 399));

    ro_wide = 1.0f;
    EXPECT_FALSE(surface_is_screen(640, 480));
    ro_scale = 2.0f;
    surface_image_size(640, 480, &w, &h);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 960u);
    ro_scale = 1.0f;
}

TEST(VkDeviceChoice, DepthFormat) {
    EXPECT_EQ(pick_depth_format(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT),
              VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(pick_depth_format(VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT),
              VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(pick_depth_format(0), VK_FORMAT_D32_SFLOAT_S8_UINT);
}

TEST(VkDeviceChoice, ScoresAndNames) {
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true), 13);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false), 4);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, false), 2);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_OTHER, false), 1);
    EXPECT_EQ(device_score(VK_PHYSICAL_DEVICE_TYPE_CPU, true), 10);
    EXPECT_EQ(device_score(VkPhysicalDeviceType(7), false), 0);
    EXPECT_STREQ(device_type_name(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), "integrada");
    EXPECT_STREQ(device_type_name(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), "dedicada");
    EXPECT_STREQ(device_type_name(VK_PHYSICAL_DEVICE_TYPE_CPU), "CPU");
    EXPECT_STREQ(device_type_name(VkPhysicalDeviceType(7)), "?");
}

TEST(VkSwitches, ResolutionAspectAndCulling) {
    struct Res {
        const char* v;
        float scale;
    } res[] = {{"2000", 2000.0f / 480.0f}, {"100", 1.0f}, {"5000", 1.0f}, {"240", 0.5f},
               {"4320", 9.0f},           {"abc", 1.0f}, {nullptr, 1.0f}};
    for (const Res& r : res) EXPECT_FLOAT_EQ(parse_res_scale(r.v), r.scale) << (r.v ? r.v : "unset");
    EXPECT_FLOAT_EQ(parse_res_scale("2000"), 4.1666665f);

    struct Aspect {
        const char* v;
        float wide;
    } aspects[] = {{"16:9", 1.3333333f}, {"4:3", 1.0f},  {"5:4", 1.0f},  {"21:9", 1.75f},
                   {"13:3", 1.0f},       {"0:9", 1.0f},  {"-16:9", 1.0f}, {"16/9", 1.0f},
                   {"4.1:3", 1.025f},    {nullptr, 1.0f}};
    for (const Aspect& a : aspects)
        EXPECT_NEAR(parse_aspect_wide(a.v), a.wide, 1e-6) << (a.v ? a.v : "unset");

    EXPECT_EQ(parse_cull_mode(nullptr), 1);
    EXPECT_EQ(parse_cull_mode("inv"), 2);
    EXPECT_EQ(parse_cull_mode("0"), 0);
    EXPECT_EQ(parse_cull_mode("00"), 0);
    EXPECT_EQ(parse_cull_mode("off"), 1);
    EXPECT_EQ(parse_cull_mode("1"), 1);
}

// ---------------------------------------------------------------------------
// Content hash

std::string pattern(size_t m) {
    std::string s(m, '\0');
    for (size_t i = 0; i < m; i++) s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

uint64_t hash_of(const std::string& s) {
    return content_hash(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(VkContentHash, KnownValues) {
    for (uint64_t m = 0; m < 8; m++)
        EXPECT_EQ(hash_of(pattern(m)), m ^ 0x9E3779B97F4A7C15ull) << m;
    struct Case {
        size_t m;
        uint64_t h;
    } cases[] = {
        {8, 0x6646a5c2925c9af7ull},       // one unpaired word
        {16, 0x4f808b7ab50fbd0aull},      // one pair
        {20, 0x4f70a37ab3604936ull},      // a pair and 4 loose bytes
        {24, 0xbe1f88b461038cbfull},      // a pair and an unpaired word
        {0x40008, 0x389308920443c648ull}, // first size sampled with a stride
        {0x100000, 0x77d47b075141a1f9ull},
    };
    for (const Case& c : cases) EXPECT_EQ(hash_of(pattern(c.m)), c.h) << c.m;
}

TEST(VkContentHash, SamplesEveryStrideWord) {
    // 1 MiB: stride 4 words.
    std::string s = pattern(0x100000);
    const uint64_t h0 = hash_of(s);
    std::string t = s;
    t[8] ^= 1;  // word 1: not sampled
    EXPECT_EQ(hash_of(t), h0);
    t = s;
    t[32] ^= 1;  // word 4: sampled
    EXPECT_NE(hash_of(t), h0);
    t = s;
    t[0x100000 - 32] ^= 1;  // last sampled word
    EXPECT_NE(hash_of(t), h0);

    // Below the stride threshold every word counts; loose tail bytes do not.
    std::string u = pattern(20);
    const uint64_t u0 = hash_of(u);
    u[8] ^= 1;
    EXPECT_NE(hash_of(u), u0);
    u = pattern(20);
    u[17] ^= 1;
    EXPECT_EQ(hash_of(u), u0);
}

TEST(VkTextureRule, SpanBytesAndSlot) {
    EXPECT_EQ(tex_format_span_bytes(64, 32, 512, 0x12), 32u * 512);  // pitch wins
    EXPECT_EQ(tex_format_span_bytes(64, 32, 0, 0x0B), 64u * 32);
    EXPECT_EQ(tex_format_span_bytes(64, 32, 0, 0x06), 64u * 32 * 4);
    EXPECT_EQ(tex_format_span_bytes(64, 32, 0, 0x0C), 64u * 32 / 2);
    EXPECT_EQ(tex_format_span_bytes(64, 32, 0, 0x05), 64u * 32 * 2);
    EXPECT_EQ(tex_format_span_bytes(64, 32, 0, 0x40), 64u * 32 * 2);
    EXPECT_EQ(texture_slot_hash(0x80001000u, 64, 32, 0x0B, 0x1235u),
              (64u * 31) ^ (0x1235u * 619) ^ (0x80001000u * 433) ^ (32u * 131) ^ (0x0Bu * 1591));
}

// ---------------------------------------------------------------------------
// Tables on the CPU driver

class VkDevice : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        g_set = {};
        ASSERT_NE(vkhost::guest(), nullptr);
        ASSERT_FALSE(vkhost::use_lavapipe().empty())
            << "Mesa's lavapipe driver is missing (package mesa-vulkan-drivers)";
        setenv("QSG_VK_ALLOW_SW", "1", 1);
        ASSERT_EQ(be_init(), 1);
        frame_begin();
    }
    void TearDown() override { be_shutdown(); }

    static BackendTextureDesc tex(uint32_t offset, uint32_t w, uint32_t h, uint32_t pitch,
                                  uint32_t format = 0x12, uint32_t palette = 0) {
        return BackendTextureDesc{offset, w, h, pitch, format, 1, 1, 1, 0, palette};
    }

    static void next_frame() {
        flush_pending();
        frame_submit_ex(s_async);
        s_frame++;
        frame_begin();
    }
};

TEST_F(VkDevice, TextureCachedOncePerFrameAndReuploadedOnChange) {
    uint8_t* g = vkhost::guest();
    BackendTextureDesc t = tex(0x100000, 8, 8, 32);
    memset(g + 0x100000, 0x11, 8 * 32);
    VkImageView v = texture_get(&t, nullptr, nullptr);
    EXPECT_NE(v, s_white.view);
    EXPECT_EQ(g_calls.decode, 1);
    EXPECT_EQ(s_tex_count, 1u);

    g[0x100000] = 0x22;  // same frame: not looked at again
    EXPECT_EQ(texture_get(&t, nullptr, nullptr), v);
    EXPECT_EQ(g_calls.decode, 1);

    next_frame();  // changed bytes: decoded into the same image
    EXPECT_EQ(texture_get(&t, nullptr, nullptr), v);
    EXPECT_EQ(g_calls.decode, 2);

    next_frame();  // unchanged
    EXPECT_EQ(texture_get(&t, nullptr, nullptr), v);
    EXPECT_EQ(g_calls.decode, 2);
    EXPECT_EQ(s_tex_count, 1u);
    EXPECT_EQ(s_n_decode, 2u);
}

TEST_F(VkDevice, LargeTextureChangeOutsideSampledWordsKeepsImage) {
    uint8_t* g = vkhost::guest();
    BackendTextureDesc t = tex(0x200000, 512, 512, 2048);  // 1 MiB
    ASSERT_NE(texture_get(&t, nullptr, nullptr), s_white.view);
    ASSERT_EQ(g_calls.decode, 1);
    next_frame();
    g[0x200000 + 8] ^= 0xFF;  // word 1 is not sampled
    texture_get(&t, nullptr, nullptr);
    EXPECT_EQ(g_calls.decode, 1);
    next_frame();
    g[0x200000 + 32] ^= 0xFF;  // word 4 is
    texture_get(&t, nullptr, nullptr);
    EXPECT_EQ(g_calls.decode, 2);
}

TEST_F(VkDevice, TextureRefusalsAndDecodeFailures) {
    struct Bad {
        uint32_t w, h;
    } bad[] = {{0, 8}, {8, 0}, {4097, 8}, {8, 4097}};
    for (const Bad& b : bad) {
        BackendTextureDesc t = tex(0x100000, b.w, b.h, 0);
        EXPECT_EQ(texture_get(&t, nullptr, nullptr), s_white.view);
    }
    EXPECT_EQ(g_calls.decode, 0);

    // An old entry keeps its image when a later decode fails.
    uint8_t* g = vkhost::guest();
    BackendTextureDesc kept = tex(0x300000, 4, 4, 16);
    VkImageView v = texture_get(&kept, nullptr, nullptr);
    ASSERT_NE(v, s_white.view);
    g_set.decode_ok = false;
    g[0x300000] ^= 1;
    next_frame();
    testing::internal::CaptureStderr();
    EXPECT_EQ(texture_get(&kept, nullptr, nullptr), v);
    // New textures that cannot be decoded sample white; the report stops
    // after twelve.
    for (uint32_t i = 0; i < 14; i++) {
        BackendTextureDesc t = tex(0x400000 + i * 0x1000, 4, 4, 16, 0x06);
        EXPECT_EQ(texture_get(&t, nullptr, nullptr), s_white.view);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[VK] decode falhou: off=00300000 va=00300000 4x4 pitch=16 "
                               "fmt=0x12 levels=1\n"));
    size_t n = 0;
    for (size_t p = err.find("[VK] decode falhou"); p != std::string::npos;
         p = err.find("[VK] decode falhou", p + 1))
        n++;
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(s_tex_count, 1u);
}

TEST_F(VkDevice, TextureInTheContiguousWindowAndPalettes) {
    uint8_t* g = vkhost::guest();
    g_set.contiguous_bytes = 0x800000;
    BackendTextureDesc t = tex(0x100000, 4, 4, 16);
    ASSERT_NE(texture_get(&t, nullptr, nullptr), s_white.view);
    uint32_t found = 0;
    for (const TextureEntry& e : s_tex)
        if (e.valid) found = e.addr;
    EXPECT_EQ(found, 0x80100000u);

    // Contiguous content is read through the window.
    next_frame();
    g[0x80100000u] ^= 1;
    texture_get(&t, nullptr, nullptr);
    EXPECT_EQ(g_calls.decode, 2);

    // Same texels, same palette address, new palette bytes: a second entry.
    const uint32_t pal = 0x500000;
    memset(g + pal, 0x40, 1024);
    BackendTextureDesc p = tex(0x600000, 4, 4, 0, 0x0B, pal);
    VkImageView v1 = texture_get(&p, nullptr, nullptr);
    const uint32_t k1 = palette_key(0x0B, pal);
    EXPECT_EQ(k1 & 1u, 1u);
    g[pal + 100] ^= 0xFF;
    VkImageView v2 = texture_get(&p, nullptr, nullptr);
    EXPECT_NE(palette_key(0x0B, pal), k1);
    EXPECT_NE(v1, v2);
    EXPECT_EQ(s_tex_count, 3u);

    // A palette outside guest memory is keyed by its address; no palette,
    // or another format, gives no key.
    EXPECT_EQ(palette_key(0x0B, 0x7000001u), 0x7000001u);
    EXPECT_EQ(palette_key(0x0B, 0x7000000u), 0x7000001u);
    EXPECT_EQ(palette_key(0x0B, 0), 0u);
    EXPECT_EQ(palette_key(0x12, pal), 0u);
}

TEST_F(VkDevice, CrowdedTextureTableIsEmptiedWhole) {
    for (uint32_t i = 0; i < kTexFill + 1; i++) {
        BackendTextureDesc t = tex(0x100000 + i * 16, 1, 1, 4);
        ASSERT_NE(texture_get(&t, nullptr, nullptr), s_white.view) << i;
    }
    EXPECT_EQ(s_tex_count, kTexFill + 1);
    EXPECT_EQ(s_tex_gen, 0u);

    // One more: its probe meets an empty slot with more than 1536 entries.
    BackendTextureDesc t = tex(0x100000 + (kTexFill + 1) * 16, 1, 1, 4);
    VkImageView v = texture_get(&t, nullptr, nullptr);
    EXPECT_NE(v, s_white.view);
    EXPECT_EQ(s_tex_gen, 1u);
    EXPECT_EQ(s_tex_count, 1u);
    const uint32_t f = texture_slot_hash(t.offset, 1, 1, t.format, 0);
    EXPECT_TRUE(s_tex[f & (kTexSlots - 1)].valid);
    EXPECT_EQ(texture_get(&t, nullptr, nullptr), v);

    // The module keeps working after the emptying.
    next_frame();
    BackendTextureDesc old = tex(0x100000, 1, 1, 4);
    EXPECT_NE(texture_get(&old, nullptr, nullptr), s_white.view);
    EXPECT_EQ(s_tex_count, 2u);
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDevice, LargeUploadReplacesStagingRing) {
    ASSERT_EQ(s_stage.size, kStagingRingBytes);
    BackendTextureDesc big = tex(0x1000000, 4096, 2048, 16384);  // 32 MiB of texels
    ASSERT_NE(texture_get(&big, nullptr, nullptr), s_white.view);
    EXPECT_EQ(s_stage.size, 4096ull * 2048 * 4);
    BackendTextureDesc small = tex(0x100000, 4, 4, 16);
    ASSERT_NE(texture_get(&small, nullptr, nullptr), s_white.view);
    EXPECT_EQ(s_stage.size, 4096ull * 2048 * 4);
    next_frame();
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDevice, RenderedSurfaceIsSampledDirectly) {
    SurfaceDesc sd = {0x700000, 256, 256, 1024, 4, 1, 1, 0, 0};
    SurfaceEntry* s = surface_get(&sd);
    ASSERT_NE(s, nullptr);
    SurfaceDesc other = {0x780000, 640, 480, 2560, 4, 1, 1, 0, 0};
    SurfaceEntry* target = surface_get(&other);
    ASSERT_NE(target, nullptr);

    BackendTextureDesc t = tex(0x700000, 256, 256, 1024);
    SurfaceEntry* src = nullptr;
    EXPECT_EQ(texture_get(&t, target, &src), s->img.view);
    EXPECT_EQ(src, s);
    src = nullptr;
    EXPECT_EQ(texture_get(&t, s, &src), s_white.view);  // its own target
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(g_calls.decode, 0);
}

TEST_F(VkDevice, SurfaceTable) {
    SurfaceDesc sd = {0x700000, 256, 100, 1024, 4, 1, 1, 0, 0};
    SurfaceEntry* s = surface_get(&sd);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 256u);
    EXPECT_EQ(s->height, 128u);
    EXPECT_EQ(s->img_w, 256u);
    EXPECT_EQ(s->img_h, 128u);
    EXPECT_EQ(s->written, 1u);
    EXPECT_EQ(s->screen, 0u);
    const VkImage first = s->img.img;

    // Lower: the same image; taller: rebuilt in place.
    sd.height = 60;
    EXPECT_EQ(surface_get(&sd), s);
    EXPECT_EQ(s->img.img, first);
    EXPECT_EQ(s->clip_h, 60u);
    sd.height = 200;
    EXPECT_EQ(surface_get(&sd), s);
    EXPECT_EQ(s->height, 256u);
    EXPECT_EQ(s->img_h, 256u);
    EXPECT_EQ(s_nsurf, 1u);

    // The 65th distinct surface evicts entry 0, and with it the shown one.
    s_shown = &s_surf[0];
    for (uint32_t i = 1; i <= kMaxSurfaces; i++) {
        SurfaceDesc d = {0x800000 + i * 0x10000, 64, 64, 256, 4, 1, 1, 0, 0};
        ASSERT_NE(surface_get(&d), nullptr) << i;
    }
    EXPECT_EQ(s_nsurf, kMaxSurfaces);
    EXPECT_EQ(s_surf[0].addr, 0x800000u + kMaxSurfaces * 0x10000);
    EXPECT_EQ(s_shown, nullptr);
    next_frame();
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDevice, DepthBuffersKeyedByAddressAndImageSize) {
    SurfaceDesc a = {0x700000, 640, 480, 2560, 4, 1, 1, 0, 0};
    SurfaceDesc b = {0x780000, 256, 256, 1024, 4, 1, 1, 0, 0};
    SurfaceEntry* sa = surface_get(&a);
    SurfaceEntry* sb = surface_get(&b);
    ASSERT_TRUE(sa && sb);
    ZetaEntry* z1 = zeta_get(0x900000, sa);
    ASSERT_NE(z1, nullptr);
    EXPECT_EQ(zeta_get(0x900000, sa), z1);
    ZetaEntry* z2 = zeta_get(0x900000, sb);
    ASSERT_NE(z2, nullptr);
    EXPECT_NE(z2, z1);
    EXPECT_EQ(z2->img_w, 256u);
    EXPECT_EQ(s_nzeta, 2u);

    for (uint32_t i = 1; i < kMaxZeta; i++) ASSERT_NE(zeta_get(0xA00000 + i * 0x1000, sb), nullptr);
    EXPECT_EQ(s_nzeta, kMaxZeta);
    ZetaEntry* z = zeta_get(0xB00000, sb);  // evicts entry 0
    EXPECT_EQ(z, &s_zeta[0]);
    EXPECT_EQ(s_zeta[0].addr, 0xB00000u);
    next_frame();
    EXPECT_FALSE(s_lost);
}

TEST_F(VkDevice, FrameSetsReadBack) {
    EXPECT_EQ(s_async, 0);
    EXPECT_EQ(s_nsets, 1u);
    const uint64_t n = s_n_submit;
    frame_submit_ex(1);  // one set: still waits
    EXPECT_EQ(s_n_submit, n + 1);
    EXPECT_EQ(s_sets[0].in_flight, 0u);
    EXPECT_EQ(s_recording, 0);
    frame_submit_ex(1);  // nothing recorded
    EXPECT_EQ(s_n_submit, n + 1);
    // One uniform block per step, each step on the device's offset alignment.
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(s_phys, &props);
    const uint64_t align = props.limits.minUniformBufferOffsetAlignment;
    EXPECT_GE(s_ubo_step, kUniformBytes);
    if (align > 1) {
        EXPECT_EQ(s_ubo_step % align, 0u);
        EXPECT_LT(s_ubo_step - kUniformBytes, align);
    } else {
        EXPECT_EQ(s_ubo_step, kUniformBytes);
    }
}

TEST(VkFrameSets, TwoSetsTakeTurns) {
    ASSERT_FALSE(vkhost::use_lavapipe().empty());
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    setenv("QSG_VK_PRESENT", "async", 1);
    ASSERT_EQ(be_init(), 1);
    EXPECT_EQ(s_nsets, 2u);
    EXPECT_EQ(s_set, 0u);
    frame_begin();
    frame_submit_ex(1);
    EXPECT_EQ(s_set, 1u);
    EXPECT_EQ(s_sets[0].in_flight, 1u);  // the GPU may still run it
    EXPECT_EQ(s_cmd, s_sets[1].cmd);
    frame_begin();
    frame_submit_ex(1);
    EXPECT_EQ(s_set, 0u);
    EXPECT_EQ(s_sets[0].in_flight, 0u);  // waited for before it became current
    EXPECT_EQ(s_sets[1].in_flight, 1u);
    frame_submit_ex(0);  // nothing recorded: waits for every set
    EXPECT_EQ(s_sets[1].in_flight, 0u);
    EXPECT_FALSE(s_lost);
    be_shutdown();
    EXPECT_EQ(s_nsets, 0u);
    EXPECT_EQ(s_swap.acquired, -1);
}

TEST(VkStartup, WideScreenSurfaceReport) {
    ASSERT_FALSE(vkhost::use_lavapipe().empty());
    setenv("QSG_VK_ALLOW_SW", "1", 1);
    setenv("QSG_ASPECT", "16:9", 1);
    ASSERT_EQ(be_init(), 1);
    frame_begin();
    SurfaceDesc sd = {0x700000, 640, 480, 2560, 4, 1, 1, 0, 0};
    testing::internal::CaptureStderr();
    SurfaceEntry* s = surface_get(&sd);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, "[VK] superficie 00700000 640x480 (clip 640x480) -> imagem 853x480 (tela)\n");
    EXPECT_EQ(s->screen, 1u);
    EXPECT_EQ(s->img_w, 853u);
    be_shutdown();
}

}  // namespace
