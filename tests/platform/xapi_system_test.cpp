// The kit's last error and memory status.
#include <thread>

#include "platform_fixture.h"

void xdk_xapi_get_last_error();
void xdk_xapi_global_memory_status();
void xdk_xapi_virtual_alloc();
void xdk_xapi_virtual_free();

namespace {

class XapiSystem : public PlatformTest {
protected:
    void SetUp() override {
        setenv("MIREL_HEAP_RECLAIM", "1", 1);
        PlatformTest::SetUp();
        xapi_set_last_error(0);
    }
    uint32_t last_error() { return stdcall(&xdk_xapi_get_last_error); }
};

TEST_F(XapiSystem, RefusedVirtualAllocationsSetTheLastError) {
    struct Case {
        uint32_t address, size, type, error;
    };
    const Case cases[] = {{0x05000000, 0x1000, 0x1000, kXapiErrorInvalidAddress},  // not reserved
                          {0, 0, 0x3000, 87},                                      // size 0
                          {0, 0x1000, 0, 87},                                      // no type
                          {0, 0x7FFFFFFF, 0x3000, kXapiErrorNotEnoughMemory}};
    for (const Case& c : cases) {
        xapi_set_last_error(0);
        const uint32_t esp = g_cpu.esp;
        EXPECT_EQ(stdcall(&xdk_xapi_virtual_alloc, c.address, c.size, c.type, 4u), 0u);
        EXPECT_EQ(last_error(), c.error) << std::hex << c.address << " " << c.size;
        EXPECT_EQ(g_cpu.esp, esp);
    }
    // A success leaves it; another thread has its own.
    const uint32_t a = stdcall(&xdk_xapi_virtual_alloc, 0u, 0x10000u, 0x3000u, 4u);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(last_error(), kXapiErrorNotEnoughMemory);
    uint32_t other = 1;
    std::thread([&] { other = xapi_last_error(); }).join();
    EXPECT_EQ(other, 0u);
    stdcall(&xdk_xapi_virtual_free, a, 0u, 0x8000u);
}

TEST_F(XapiSystem, GlobalMemoryStatus) {
    const uint32_t record = kOut;
    gmemset(record, 0xCC, 40);
    const uint32_t esp = g_cpu.esp;
    stdcall(&xdk_xapi_global_memory_status, record);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(ld32(record), 32u);
    EXPECT_LE(ld32(record + 4), 100u);
    EXPECT_EQ(ld32(record + 8), static_cast<uint32_t>(kRam));
    EXPECT_LE(ld32(record + 12), ld32(record + 8));
    EXPECT_EQ(ld32(record + 16), 0u);
    EXPECT_EQ(ld32(record + 20), 0u);
    EXPECT_EQ(ld32(record + 24), kXapiTotalVirtual);
    EXPECT_EQ(ld32(record + 32), 0xCCCCCCCCu);  // 32 bytes only
    const uint32_t available = ld32(record + 28);
    const uint32_t a = stdcall(&xdk_xapi_virtual_alloc, 0u, 0x20000u, 0x2000u, 4u);
    ASSERT_NE(a, 0u);
    stdcall(&xdk_xapi_global_memory_status, record);
    EXPECT_EQ(ld32(record + 28), available - 0x20000);
    stdcall(&xdk_xapi_virtual_free, a, 0u, 0x8000u);
}

}  // namespace
