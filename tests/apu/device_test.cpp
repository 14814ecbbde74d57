// The register file: write-one-to-clear status, interrupt evaluation, start
// control, per-byte-offset values, routing, poke data and translation.
#include <gtest/gtest.h>

#include "apu_fixture.h"
#include "runtime/layout.h"

using namespace apu;

namespace {

using ApuRegisters = ApuTest;

TEST_F(ApuRegisters, StatusClearsByWriteOneAndDrivesTheLine) {
    set_reg(INTSTAT, 0x70);
    mcpx_apu_write(d, INTENABLE, 0x11, 4);
    mcpx_apu_update_interrupt(d);
    EXPECT_EQ(reg(INTSTAT), 0x71u);
    EXPECT_EQ(g_apu_irq_line, 1);

    // Clearing bit 4 leaves 5 and 6, which are not enabled: the line drops.
    mcpx_apu_write(d, INTSTAT, 0x10, 4);
    EXPECT_EQ(reg(INTSTAT), 0x60u);
    EXPECT_EQ(g_apu_irq_line, 0);

    // Master enable off: nothing asserts.
    set_reg(INTSTAT, 0x10);
    mcpx_apu_write(d, INTENABLE, 0x10, 4);
    mcpx_apu_update_interrupt(d);
    EXPECT_EQ(reg(INTSTAT), 0x10u);
    EXPECT_EQ(g_apu_irq_line, 0);

    // All ones clears every bit.
    set_reg(INTSTAT, 0x79);
    InterlockedExchange(&g_apu_irq_line, 1);
    mcpx_apu_write(d, INTSTAT, 0xFFFFFFFFu, 4);
    EXPECT_EQ(reg(INTSTAT), 0u);
    EXPECT_EQ(g_apu_irq_line, 0);
}

TEST_F(ApuRegisters, TitleStartsTheDeviceOnce) {
    EXPECT_TRUE(d->paused.load());
    testing::internal::CaptureStderr();
    mcpx_apu_write(d, FECTL, 0x80, 4);
    mcpx_apu_write(d, SECTL, 0x18, 4);
    EXPECT_TRUE(d->paused.load());  // front end in mode 4
    mcpx_apu_write(d, FECTL, 0x00, 4);
    EXPECT_FALSE(d->paused.load());
    mcpx_apu_write(d, SECTL, 0x18, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[APU] started by the title (SECTL=00000018 FECTL=00000000)\n");
    EXPECT_EQ(reg(SECTL), 0x18u);
}

TEST_F(ApuRegisters, EveryByteOffsetKeepsItsOwnValueAndRoutingHasGaps) {
    set_reg(INTSTAT, 0x12);
    mcpx_apu_mmio_write(d, 0x1001, 0xFF, 1);
    EXPECT_EQ(mcpx_apu_mmio_read(d, 0x1000, 4), 0x12u);
    EXPECT_EQ(mcpx_apu_mmio_read(d, 0x1001, 1), 0xFFu);

    mcpx_apu_mmio_write(d, 0x30000, 5, 4);
    EXPECT_EQ(mcpx_apu_mmio_read(d, 0x30000, 4), 0u);
    EXPECT_EQ(mcpx_apu_mmio_read(d, 0x20010, 4), 0x80u);
    EXPECT_EQ(mcpx_apu_mmio_read(d, 0x20014, 4), 0u);
    EXPECT_EQ(mcpx_apu_mmio_read(nullptr, 0x1000, 4), 0u);
    mcpx_apu_mmio_write(nullptr, 0x1000, 1, 4);  // ignored

    mcpx_apu_mmio_write(d, SAMPLECOUNT, 32000, 4);
    EXPECT_EQ(d->sample_counter.load(), 32000u);
    d->sample_counter = 0x100000020ull;
    EXPECT_EQ(mcpx_apu_mmio_read(d, SAMPLECOUNT, 4), 0x100000020ull);
}

TEST_F(ApuRegisters, PokeDataWritesGuestMemoryInsideItOnly) {
    mcpx_apu_write(d, FEPOKEADDR, 0x00500010, 4);
    mcpx_apu_write(d, FEPOKEDATA, 0xCAFEF00D, 4);
    EXPECT_EQ(ld32(0x00500010), 0xCAFEF00Du);
    EXPECT_EQ(reg(FEPOKEDATA), 0xCAFEF00Du);

    // The last two bytes of RAM cannot take a word: dropped, reported once.
    st32(0x03FFFFFC, 0x11111111);
    testing::internal::CaptureStderr();
    mcpx_apu_write(d, FEPOKEADDR, 0x03FFFFFE, 4);
    mcpx_apu_write(d, FEPOKEDATA, 0x22222222, 4);
    mcpx_apu_write(d, FEPOKEDATA, 0x33333333, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ld32(0x03FFFFFC), 0x11111111u);
    EXPECT_EQ(err, "[APU] poke data at physical 0x03FFFFFE (+4 bytes) leaves guest memory; ignored\n");
}

TEST_F(ApuRegisters, PhysicalAddressesTranslateByClass) {
    struct Case {
        uint32_t physical;
        uint32_t guest;
        const char* cls;
    };
    g_xbox_image_lo = 0x00010000;
    g_xbox_image_hi = 0x00080000;
    const Case cases[] = {
        {0x00100000, 0x00100000, "ram"},
        {0xF0100000, 0x00100000, "ram"},   // only the low 28 bits count
        {0x00020000, 0x00020000, "img"},
        {0x05000000, 0x01000000, "wrap"},  // beyond 64 MiB of RAM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physical);
        EXPECT_EQ(mcpx_apu_phys(c.physical), gptr(c.guest));
        EXPECT_STREQ(mcpx_apu_phys_class(c.physical), c.cls);
    }
    g_xbox_image_lo = g_xbox_image_hi = 0;
}

TEST(ApuLifecycle, InitPrintsAndShutdownForgetsTheDevice) {
    setenv("MIREL_APU_SOLO", "7", 1);
    testing::internal::CaptureStderr();
    MCPXAPUState* dev = mcpx_apu_init_standalone(reinterpret_cast<void*>(0x1000));
    g_apu_state = dev;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(dev, nullptr);
    EXPECT_NE(err.find("[APU] solo: only voice 7 is mixed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[APU] MCPX APU initialized (standalone)\n[APU]   RAM pointer: 0x1000\n"
                       "[APU]   MMIO base: 0xFE800000 (512KB)\n[APU]   VP: 256 max voices, 32 samples/frame\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_dbg_voice_monitor, 7);
    EXPECT_TRUE(dev->paused.load());
    EXPECT_EQ(dev->pace_low, 1024);
    EXPECT_EQ(dev->pace_high, 3072);
    testing::internal::CaptureStderr();
    mcpx_apu_shutdown(dev);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[APU] Shutting down MCPX APU...\n[APU] Shutdown complete\n");
    EXPECT_EQ(g_apu_state, nullptr);
    mcpx_apu_shutdown(nullptr);
    // The solo would mute every voice but 7 for the cases that follow.
    unsetenv("MIREL_APU_SOLO");
    g_dbg_voice_monitor = -1;
}

}  // namespace
