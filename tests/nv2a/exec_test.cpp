// The method executor: the register mirror, the GPU state the methods
// record, buffers at their limits, semaphores and reports, address
// resolution and the back-end registration.
#include "nv2a_fixture.h"
#include "runtime/alloc.h"

using namespace nv2a_test;

namespace {

void exec(uint32_t m, uint32_t p, uint32_t s = 0) { nv2a_pb_exec_method(s, m, p); }

uint32_t g_sw_calls = 0;
uint32_t g_sw_last = 0;
void sw_hook(uint32_t p) {
    ++g_sw_calls;
    g_sw_last = p;
}

}  // namespace

class Nv2aExec : public Nv2aMemory {};

TEST_F(Nv2aExec, FirstMethodWritesTheDefaults) {
    exec(0x0304, 1);
    const uint32_t* r = nv2a_pb_exec_reg_mirror();
    EXPECT_EQ(r[0x360 / 4], 0xFFu);
    EXPECT_EQ(r[0x364 / 4], 0x207u);
    EXPECT_EQ(r[0x36C / 4], 0xFFu);
    EXPECT_EQ(r[0x378 / 4], 0x1E00u);
    EXPECT_EQ(r[0x304 / 4], 1u);
    const Nv2aState& g = nv2a_state();
    EXPECT_EQ(g.blend_enable, 1u);
    EXPECT_EQ(g.color_mask, 0x01010101u);
    EXPECT_EQ(g.scale_y, 1.0f);
    EXPECT_EQ(g.imm_attr[15][3], 1.0f);
    EXPECT_EQ(g.bbox_xmin, 1e30f);
}

TEST_F(Nv2aExec, StateFieldsFollowTheirMethods) {
    struct Case {
        uint32_t method, param;
        const uint32_t Nv2aState::*field;
        uint32_t expect;
    };
    const Case cases[] = {
        {0x020C, 0x12340A00, &Nv2aState::color_pitch, 0x0A00},
        {0x0210, 0x00200000, &Nv2aState::color_offset, 0x00200000},
        {0x0214, 0x00400000, &Nv2aState::zeta_offset, 0x00400000},
        {0x0344, 0x302, &Nv2aState::blend_src, 0x302},
        {0x0354, 0x203, &Nv2aState::depth_func, 0x203},
        {0x1D90, 0xFF102030, &Nv2aState::color_clear, 0xFF102030},
        {0x1E60, 2, &Nv2aState::rc_control, 2},
        {0x1E94, 2, &Nv2aState::xf_mode, 2},
    };
    for (const Case& c : cases) {
        exec(c.method, c.param);
        EXPECT_EQ(nv2a_state().*c.field, c.expect) << std::hex << c.method;
    }
    exec(0x0A68, 7);  // factor-0 colour of stage 2
    exec(0x1E44, 9);  // colour output of stage 1
    exec(0x1D9C, 5);
    exec(0x1764, 0x1872);  // slot 1: type 2, size 7 -> 3, stride 0x18
    const Nv2aState& g = nv2a_state();
    EXPECT_EQ(g.rc_factor0[2], 7u);
    EXPECT_EQ(g.rc_color_out[1], 9u);
    EXPECT_EQ(g.clear_rect_mask, 2u);
    EXPECT_EQ(g.rc_control_written, 1u);
    EXPECT_EQ(g.attr[1].type, 2u);
    EXPECT_EQ(g.attr[1].size, 3u);
    EXPECT_EQ(g.attr[1].stride, 0x18u);
}

TEST_F(Nv2aExec, IndexAndInlineBuffersStopAtTheirLimits) {
    Nv2aState& g = nv2a_state();
    exec(0x1808, 1);  // outside begin/end: nothing
    EXPECT_EQ(g.index_count, 0u);

    exec(0x17FC, 5);
    exec(0x1810, 0x05000010);
    ASSERT_EQ(g.index_count, 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(g.index_buf[i], 16 + i);

    g.index_count = 65535;
    exec(0x1800, 0x00020001);  // two would not fit
    EXPECT_EQ(g.index_count, 65535u);
    exec(0x1808, 77);
    EXPECT_EQ(g.index_count, 65536u);
    EXPECT_EQ(g.index_buf[65535], 77u);
    exec(0x1810, 0x01000000);
    EXPECT_EQ(g.index_count, 65536u);

    g.inline_count = 65535;
    exec(0x1818, 1);
    exec(0x1818, 2);
    EXPECT_EQ(g.inline_count, 65536u);

    exec(0x17FC, 0);  // close: counts reset, primitive closed
    EXPECT_EQ(g.prim_mode, 0u);
    EXPECT_EQ(g.inline_count, 0u);
    exec(0x1818, 3);
    EXPECT_EQ(g.inline_count, 0u);
}

TEST_F(Nv2aExec, FlipWriteIndexWrapsByTheModulo) {
    Nv2aState& g = nv2a_state();
    exec(0x0128, 3);
    exec(0x0124, 2);
    exec(0x012C, 0);
    EXPECT_EQ(g.flip_write, 0u);
    exec(0x0128, 0);
    for (int i = 0; i < 5; ++i) exec(0x012C, 0);
    EXPECT_EQ(g.flip_write, 5u);
    EXPECT_EQ(g.flips, 6u);
}

TEST_F(Nv2aExec, OtherSubchannelsAndUnknownMethodsAreInventoried) {
    exec(0x0180, 0x11, 3);
    exec(0x0180, 0x22, 3);
    exec(0x1FF0, 0x33);
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0x180 / 4], 0u);
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0x1FF0 / 4], 0x33u);
    ASSERT_EQ(nv2a_unhandled_count(), 2);
    EXPECT_EQ(nv2a_unhandled()[0].method, 0x180u);
    EXPECT_EQ(nv2a_unhandled()[0].count, 2u);
    EXPECT_EQ(nv2a_unhandled()[0].last, 0x22u);
    EXPECT_EQ(nv2a_unhandled()[1].method, 0x1FF0u);
    EXPECT_EQ(nv2a_state().unhandled, 3u);
}

TEST_F(Nv2aExec, SemaphoreReleaseWritesTheTargetOnceKnown) {
    exec(0x1D70, 0x41);  // no target yet: an ordinary mirrored method
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0x1D70 / 4], 0x41u);

    *xbox_Nv2aRegPtr(0x400B10) = 0xFFFFFF83u;
    nv2a_pb_set_semaphore_target(0x00300000);
    exec(0x1D70, 0x55);
    EXPECT_EQ(ld32(0x00300000), 0x55u);
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0x1D70 / 4], 0x41u);  // not mirrored
    EXPECT_EQ(reg(0x400B10), 0xFFFFFF83u | (0x15u << 2));

    // A target outside guest memory is reported and skipped.
    nv2a_pb_set_semaphore_target(0x7F000000);
    testing::internal::CaptureStderr();
    exec(0x1D70, 0x66);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("semaphore 0x7F000000"), std::string::npos) << err;
    EXPECT_EQ(ld32(0x7F000000), 0u);
}

TEST_F(Nv2aExec, ReportWritesSequenceValueAndZeroInsideGuestMemory) {
    Nv2aState& g = nv2a_state();
    exec(0x17C8, 0);
    g.report_value = 1234;
    exec(0x17D0, 0x00300000);
    exec(0x17D0, 0x00300010);
    EXPECT_EQ(ld64(0x00300000), 0u);
    EXPECT_EQ(ld32(0x00300008), 1234u);
    EXPECT_EQ(ld64(0x00300010), 1000u);
    EXPECT_EQ(ld32(0x0030001C), 0u);
    EXPECT_EQ(g.report_seq, 2u);

    g_layout.ram_size = 0x00100000;  // the same offset now lies outside RAM
    testing::internal::CaptureStderr();
    st32(0x00300020, 0xCCCCCCCC);
    exec(0x17D0, 0x00300020);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(0x00300020), 0xCCCCCCCCu);
    EXPECT_NE(err.find("report 0x00300020"), std::string::npos) << err;
    EXPECT_EQ(g.report_seq, 2u);
}

TEST_F(Nv2aExec, DmaResolveUsesContiguousBytesStacksAndTheImage) {
    const uint32_t stack_base = g_xbox_stack_base, stack_size = g_xbox_stack_size;
    const uint32_t lo = g_xbox_image_lo, hi = g_xbox_image_hi;
    g_xbox_stack_base = 0x00800000;
    g_xbox_stack_size = 0x00010000;
    g_xbox_image_lo = 0x00010000;
    g_xbox_image_hi = 0x00020000;
    EXPECT_EQ(dma_resolve(0x00010000), 0x80010000u);  // inside the image
    EXPECT_EQ(dma_resolve(0x00808000), 0x80808000u);  // inside the boot stack
    EXPECT_EQ(dma_resolve(0x00400000), 0x00400000u);  // game data
    EXPECT_EQ(dma_resolve(0x04800000), 0x04800000u);
    g_xbox_image_hi = 0;
    EXPECT_EQ(dma_resolve(0x00010000), 0x00010000u);
    g_xbox_stack_base = stack_base;
    g_xbox_stack_size = stack_size;
    g_xbox_image_lo = lo;
    g_xbox_image_hi = hi;
}

TEST_F(Nv2aExec, ConstantWindowTakesTheFastPathOnceInitialised) {
    EXPECT_EQ(nv2a_pb_exec_constant_word(0x0B80, 1), 0);  // defaults not written yet
    exec(0x0B80, 0x3F800000);
    EXPECT_EQ(nv2a_pb_exec_constant_word(0x0B84, 0x40000000), 1);
    EXPECT_EQ(nv2a_pb_exec_reg_mirror()[0xB84 / 4], 0x40000000u);
}

TEST_F(Nv2aExec, SoftwareMethodHookSeesNonZeroParameters) {
    nv2a_pb_set_software_method_hook(sw_hook);
    exec(0x0100, 0);
    exec(0x0100, 5);
    EXPECT_EQ(g_sw_calls, 1u);
    EXPECT_EQ(g_sw_last, 5u);
    nv2a_pb_set_software_method_hook(nullptr);
}

TEST_F(Nv2aExec, BackendRegistration) {
    static const Nv2aBackend table{};
    nv2a_backend_register_with_present_sync(nullptr, [] {});
    EXPECT_EQ(nv2a_backend(), nullptr);
    nv2a_backend_register(&table);
    EXPECT_EQ(nv2a_backend(), &table);
    nv2a_backend_register(nullptr);
}

TEST(Nv2aLabels, MethodLabels) {
    EXPECT_STREQ(nv2a_method_label(0), "SET_OBJECT");
    EXPECT_STREQ(nv2a_method_label(0x1D94), "CLEAR_SURFACE");
    EXPECT_STREQ(nv2a_method_label(0x0FD8), "SET_COMBINER_*");
    EXPECT_STREQ(nv2a_method_label(0x1234), "");
}
