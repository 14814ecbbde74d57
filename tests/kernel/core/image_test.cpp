// A game image's kernel import table, loaded by the memory layout and bound
// by the kernel: data imports point into the kernel data block, function
// imports at their synthetic addresses, and the game's calls through the
// table reach the bridges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/core/kernel.h"
#include "runtime/cpu.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/toolkit.h"
#include "support/temp_dir.h"
#include "support/xbe_writer.h"

namespace {

constexpr uint32_t kRdata = 0x00013000;
constexpr uint32_t kTable = 0x00013200;
constexpr uint32_t kImports = 147;  // the game's import list

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> game_image() {
    xbe::Writer w;
    w.thunk = kTable;
    xbe::Section& text = w.add(".text", 0x00011000, 0x2000, xbe::kSectionExecutable);
    text.data.assign(0x2000, 0xCC);
    xbe::Section& rdata = w.add(".rdata", kRdata, 0x1000);
    rdata.data.assign(0x800, 0);
    for (uint32_t j = 0; j < kImports; ++j) {
        rdata.word(kTable - kRdata + 4 * j, 0x80000000u | g_thunk_ordinals[j]);
    }
    rdata.word(kTable - kRdata - 8, 0x80000000u | 127);  // an import just below the table
    return w.build();
}

TEST(KernelGameImage, ImportTableIsRewrittenAndCallsReachTheBridges) {
    TempDir t("qsg_kernel_image");
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    setenv("MIREL_KERNEL_LOG_BUDGET", "0", 1);

    const std::vector<uint8_t> image = game_image();
    testing::internal::CaptureStderr();
    const int built = xbox_MemoryLayoutInit(image.data(), image.size());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built) << err;
    // The layout found the import table; the machine hands it to the kernel.
    ASSERT_EQ(g_layout.kernel_thunks, kTable);
    ASSERT_EQ(g_layout.kernel_thunk_count, kImports);
    xbox_kernel_set_thunk_address(g_layout.kernel_thunks, g_layout.kernel_thunk_count);
    ASSERT_EQ(xbox_kernel_thunk_address(), kTable);
    ASSERT_EQ(xbox_kernel_thunk_count(), kImports);

    testing::internal::CaptureStderr();
    xbox_kernel_init();
    xbox_kernel_bridge_init();
    err = testing::internal::GetCapturedStderr();

    const uint32_t b = g_xbox_region_base + 0x40000;
    EXPECT_EQ(xbox_kernel_data_block(), b);
    int data = 0;
    for (uint32_t j = 0; j < kImports; ++j) {
        const uint32_t o = g_thunk_ordinals[j];
        SCOPED_TRACE(o);
        if (kernel_ordinal_is_data(o)) {
            ++data;
            EXPECT_EQ(ld32(kTable + 4 * j), b + static_cast<uint32_t>(kernel_data_offset(o)));
        } else {
            EXPECT_EQ(ld32(kTable + 4 * j), kKernelSyntheticBase + 4 * j);
        }
    }
    EXPECT_EQ(data, 18);
    EXPECT_EQ(ld32(kTable + 4 * kImports), 0u);  // the terminator stays
    EXPECT_EQ(ld32(kTable - 8), kKernelSyntheticBase + 4 * (kImports + 2));
    EXPECT_TRUE(has(err, "  Kernel thunk bridge: resolving 147 entries at 0x00013200\n")) << err;
    EXPECT_TRUE(has(err, "  [KERNEL] extra thunk at 0x000131F8: ordinal 127 (slot 149)\n")) << err;
    EXPECT_TRUE(has(err, "  Kernel thunk bridge: 148/147 resolved (")) << err;

    // KeTickCount (slot 52) is data the game reads through its word.
    ASSERT_EQ(g_thunk_ordinals[52], 156u);
    EXPECT_LE(xbox_kernel_tick_ms() - ld32(ld32(kTable + 4 * 52)), 5000u);

    // `call [table + 4 * 40]`: KeQueryPerformanceFrequency, 64-bit result.
    ASSERT_EQ(g_thunk_ordinals[40], 127u);
    g_cpu.esp = g_xbox_stack_base + g_xbox_stack_size - 16;
    const uint32_t esp = g_cpu.esp;
    g_cpu.edx = 0xFFFFFFFFu;
    EXPECT_TRUE(mirel::icall_fixed(ld32(kTable + 4 * 40), 0, 0x00011234));
    EXPECT_EQ(g_cpu.edx_eax(), 1000000000ull);
    EXPECT_EQ(g_cpu.esp, esp);
    // The extra thunk answers the same.
    g_cpu.eax = 0;
    EXPECT_TRUE(mirel::icall_fixed(ld32(kTable - 8), 0, 0x00011234));
    EXPECT_EQ(g_cpu.eax, 1000000000u);

    // `push status; call [table + 4 * 107]`: PsTerminateSystemThread (4 bytes).
    ASSERT_EQ(g_thunk_ordinals[107], 258u);
    mirel::push(0x1234);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mirel::icall_fixed(ld32(kTable + 4 * 107), 4, 0x00011234));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.eax, 0x1234u);
    EXPECT_EQ(g_cpu.esp, esp);

    xbox_kernel_shutdown();
    std::ifstream f(t / "xbox_kernel.log");
    std::stringstream log;
    log << f.rdbuf();
    EXPECT_TRUE(has(log.str(), "Thunk table: ")) << log.str();
    EXPECT_TRUE(has(log.str(), "=== Xbox Kernel Replacement Layer shutting down ===")) << log.str();

    testing::internal::CaptureStderr();
    xbox_MemoryLayoutShutdown();
    testing::internal::GetCapturedStderr();
}

}  // namespace
