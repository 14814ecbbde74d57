// HAL, AV, SMBus, settings, ports, CPUID, time stamps, sections and the data
// exports, through their bridges where they have one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/core/kernel.h"
#include "kernel/hal/hal.h"
#include "kernel/hal/hal_bridges.h"
#include "runtime/win32/win32.h"
#include "tests/kernel/hal/hal_fixture.h"

namespace {

constexpr uint32_t kOut = 0x00900000;  // output words
constexpr uint32_t kBuf = 0x00910000;  // value buffers

class HalTest : public BridgeTest {};

// ---------------------------------------------------------------- SMBus

TEST_F(HalTest, SmbusReadAnswersBySlaveAndCommand) {
    struct Case {
        uint32_t slave, command, value;
    } cases[] = {
        {0x20, 0x01, 0x50}, {0x20, 0x03, 0x60}, {0x20, 0x04, 4},  {0x20, 0x09, 40}, {0x20, 0x0A, 35},
        {0x20, 0x10, 50},   {0x20, 0x0E, 0},    {0x20, 0x11, 0},  {0x20, 0x7F, 0},  {0x98, 0x01, 40},
        {0x98, 0x00, 35},   {0x98, 0x05, 30},   {0xD4, 0x01, 0},  {0x42, 0x01, 0},
        {0x120, 0x101, 0x50},  // only the low 8 bits of slave and command count
    };
    for (const Case& c : cases) {
        st32(kOut, 0xDEADBEEF);
        EXPECT_EQ(call(bridge_HalReadSMBusValue, {c.slave, c.command, 0, kOut}), 0u);
        EXPECT_EQ(ld32(kOut), c.value) << std::hex << c.slave << " " << c.command;
    }
    EXPECT_EQ(call(bridge_HalReadSMBusValue, {0x20, 0x01, 0, 0}), 0xC000000Du);
    EXPECT_EQ(call(bridge_HalWriteSMBusValue, {0x20, 0x0C, 0, 1}), 0u);
}

TEST_F(HalTest, SmcTrayStateAndPciReads) {
    words(kOut, {0xFFFF, 0xFFFF});
    EXPECT_EQ(call(bridge_HalReadSMCTrayState, {kOut, kOut + 4}), 0u);
    EXPECT_EQ(ld32(kOut), 16u);
    EXPECT_EQ(ld32(kOut + 4), 0u);
    EXPECT_EQ(call(bridge_HalReadSMCTrayState, {0, 0}), 0u);

    fill(kBuf, 0xAB, 16);
    EXPECT_EQ(call(bridge_HalReadWritePCISpace, {0, 1, 8, kBuf, 12, 0x100}), 0u) << "write flag is 8 bits";
    EXPECT_EQ(bytes(kBuf, 16), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB}));
    fill(kBuf, 0xAB, 16);
    call(bridge_HalReadWritePCISpace, {0, 1, 8, kBuf, 12, 1});
    EXPECT_EQ(ld32(kBuf), 0xABABABABu) << "a write leaves the buffer";

    EXPECT_EQ(call(bridge_HalIsResetOrShutdownPending, {}), 0u);
    EXPECT_EQ(call(bridge_PhyGetLinkState, {0}), 1u);
    EXPECT_EQ(call(bridge_PhyInitialize, {0, 0}), 0u);
    uint8_t irql = 9;
    EXPECT_EQ(xbox_HalGetInterruptVector(3, &irql), 0u);
    EXPECT_EQ(irql, 0);
}

TEST_F(HalTest, InterruptTimeAndSetSystemTime) {
    const uint64_t t = xbox_KeQueryInterruptTime();
    EXPECT_EQ(t % 10000, 0u);
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(GetTickCount64() * 10000ull), 1e6);

    uint64_t previous = 0;
    const uint64_t wanted = 1;
    EXPECT_EQ(xbox_NtSetSystemTime(&wanted, &previous), 0u);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const uint64_t now = uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime;
    EXPECT_NEAR(static_cast<double>(previous), static_cast<double>(now), 5e7) << "the host clock is reported";
}

TEST_F(HalTest, InterruptRecordDisconnectClearsFlag) {
    uint8_t record[32] = {};
    EXPECT_EQ(xbox_KeDisconnectInterrupt(record), 0u);
    record[24] = 1;
    EXPECT_EQ(xbox_KeDisconnectInterrupt(record), 1u);
    EXPECT_EQ(record[24], 0);
    EXPECT_EQ(xbox_KeDisconnectInterrupt(nullptr), 0u);
    EXPECT_EQ(xbox_KeConnectInterrupt(record), 1u);
}

// ---------------------------------------------------------------- AV

TEST_F(HalTest, EncoderOptionsAndDisplayMode) {
    struct Case {
        uint32_t option, result;
    } cases[] = {{6, 0x00400104}, {8, 4}, {9, 0x57}, {14, 0x57}, {10, 0}, {13, 0}, {0x33, 0}};
    for (const Case& c : cases) {
        st32(kOut, 0xDEADBEEF);
        EXPECT_EQ(call(bridge_AvSendTVEncoderOption, {0xFD680000, c.option, 0, kOut}), 0u);
        EXPECT_EQ(ld32(kOut), c.result) << "option " << c.option;
    }

    // Option 2 sets the mode that option 1 reads back; without a result
    // pointer nothing happens, option 2 included.
    call(bridge_AvSendTVEncoderOption, {0, 2, 0x1234, kOut});
    EXPECT_EQ(ld32(kOut), 0u);
    call(bridge_AvSendTVEncoderOption, {0, 2, 0x9999, 0});
    call(bridge_AvSendTVEncoderOption, {0, 1, 0, kOut});
    EXPECT_EQ(ld32(kOut), 0x1234u);
    xbox_AvSetDisplayMode(nullptr, 0, 0x88070701, 0x12, 2560, 0x3C00000);
    call(bridge_AvSendTVEncoderOption, {0, 1, 0, kOut});
    EXPECT_EQ(ld32(kOut), 0x88070701u);

    EXPECT_EQ(call(bridge_AvGetSavedDataAddress, {}), 0u);
    call(bridge_AvSetSavedDataAddress, {0x80123000});
    EXPECT_EQ(call(bridge_AvGetSavedDataAddress, {}), 0x80123000u);
}

// ---------------------------------------------------------------- settings

// Settings are read through the bridge into kBuf; type and result length
// land at kOut and kOut + 4.
class HalSettingsTest : public BridgeTest {
protected:
    uint32_t query(uint32_t index, uint32_t length) {
        words(kOut, {0xEEEEEEEE, 0xEEEEEEEE});
        return call(bridge_ExQueryNonVolatileSetting, {index, kOut, kBuf, length, kOut + 4});
    }
    uint32_t type() { return ld32(kOut); }
    uint32_t result_length() { return ld32(kOut + 4); }
};

TEST_F(HalSettingsTest, FourByteSettings) {
    ::setenv("TZ", "LONGER-3", 1);
    struct Case {
        uint32_t index, value, type;
    } cases[] = {
        {0, static_cast<uint32_t>(-180), 4},
        {1, 0x474E4F4C /* "LONG" */, 3},
        {3, 0, 4}, {4, 0, 4}, {5, 0, 4}, {6, 0, 4},
        {7, 1, 4}, {18, 1, 4},
        {8, 0x00400000, 4},
        {9, 0, 4}, {10, 0, 4}, {12, 0, 4}, {17, 0, 4},
    };
    for (const Case& c : cases) {
        fill(kBuf, 0xCC, 8);
        EXPECT_EQ(query(c.index, 8), 0u) << c.index;
        EXPECT_EQ(ld32(kBuf), c.value) << c.index;
        EXPECT_EQ(ld32(kBuf + 4), 0xCCCCCCCCu) << "only 4 bytes are written";
        EXPECT_EQ(type(), c.type) << c.index;
        EXPECT_EQ(result_length(), 4u) << c.index;
    }
}

TEST_F(HalSettingsTest, TooSmallBufferIsReportedNotSilentlyIgnored) {
    fill(kBuf, 0xCC, 4);
    EXPECT_EQ(query(7, 2), 0xC0000023u);
    EXPECT_EQ(ld32(kBuf), 0xCCCCCCCCu) << "nothing written into the value";
    EXPECT_EQ(type(), 4u);
    EXPECT_EQ(result_length(), 4u) << "the caller learns the size it needs";

    fill(kBuf, 0xCC, 128);
    EXPECT_EQ(query(0xFF, 64), 0xC0000023u);
    EXPECT_EQ(type(), 3u);
    EXPECT_EQ(result_length(), 96u);
    EXPECT_EQ(ld32(kBuf), 0xCCCCCCCCu);

    EXPECT_EQ(call(bridge_ExQueryNonVolatileSetting, {7, kOut, 0, 4, kOut + 4}), 0xC000000Du);
    EXPECT_EQ(call(bridge_ExQueryNonVolatileSetting, {7, 0, kBuf, 4, 0}), 0u) << "type and length are optional";
}

TEST_F(HalSettingsTest, WholeBlockLayout) {
    ::setenv("TZ", "ABCD+2", 1);
    ::setenv("MIREL_VIDEO_WIDESCREEN", "1", 1);
    fill(kBuf, 0xCC, 128);
    EXPECT_EQ(query(0xFF, 100), 0u);
    EXPECT_EQ(type(), 3u);
    EXPECT_EQ(result_length(), 96u);
    EXPECT_EQ(ld32(kBuf + 0), 0u);
    EXPECT_EQ(ld32(kBuf + 4), 120u) << "bias: UTC = local + 120 min";
    EXPECT_EQ(std::string(gstr(kBuf + 8), 4), "ABCD");
    for (uint32_t off : {16u, 20u, 24u, 28u, 32u, 36u, 40u, 44u, 88u}) EXPECT_EQ(ld32(kBuf + off), 0u) << off;
    EXPECT_EQ(ld32(kBuf + 48), 1u);
    EXPECT_EQ(ld32(kBuf + 52), 0x00410000u);
    for (uint32_t off = 56; off < 88; off += 4) EXPECT_EQ(ld32(kBuf + off), 0u) << off;
    EXPECT_EQ(ld32(kBuf + 92), 1u);
    EXPECT_EQ(ld32(kBuf + 96), 0u) << "bytes beyond 96 up to the length are zeroed";
    EXPECT_EQ(ld32(kBuf + 100), 0xCCCCCCCCu);
}

TEST_F(HalSettingsTest, VideoFlagsFollowTheSwitchesAtEveryQuery) {
    struct Case {
        const char* widescreen;
        const char* p480;
        uint32_t flags;
    } cases[] = {
        {nullptr, nullptr, 0x00400000}, {"1", nullptr, 0x00410000}, {nullptr, "1", 0x00480000},
        {"1", "1", 0x00490000},         {"10", "1x", 0x00400000},   {"0", "0", 0x00400000},
    };
    for (const Case& c : cases) {
        c.widescreen ? ::setenv("MIREL_VIDEO_WIDESCREEN", c.widescreen, 1) : ::unsetenv("MIREL_VIDEO_WIDESCREEN");
        c.p480 ? ::setenv("MIREL_VIDEO_480P", c.p480, 1) : ::unsetenv("MIREL_VIDEO_480P");
        EXPECT_EQ(query(8, 4), 0u);
        EXPECT_EQ(ld32(kBuf), c.flags);
    }
}

TEST_F(HalSettingsTest, UnhandledIndexZeroesTheBuffer) {
    fill(kBuf, 0xCC, 16);
    EXPECT_EQ(query(0x40, 12), 0u);
    EXPECT_EQ(bytes(kBuf, 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(ld32(kBuf + 12), 0xCCCCCCCCu);
    EXPECT_EQ(type(), 4u);
    EXPECT_EQ(result_length(), 12u);

    fill(kBuf, 0xCC, 4);
    EXPECT_EQ(call(bridge_ExSaveNonVolatileSetting, {7, 4, kBuf, 4}), 0u);
    EXPECT_EQ(query(7, 4), 0u);
    EXPECT_EQ(ld32(kBuf), 1u) << "saving stores nothing";
}

// ---------------------------------------------------------------- ports

TEST_F(HalTest, PortsAreLoggedOnFirstUseOnly) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(xbox_PortIn(0x00C0, 1), 0u);
    xbox_PortIn(0x00C0, 4);
    xbox_PortOut(0x00C0, 5, 2);  // an output is its own entry
    xbox_PortOut(0x00C0, 6, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  [PORT] inb 0x00C0 -> 0 (not modelled)\n"
              "  [PORT] outw 0x00C0 = 0x5 (ignored)\n");

    // 30 more distinct ports fill the table; the 33rd is never logged.
    testing::internal::CaptureStderr();
    for (uint32_t p = 0x100; p < 0x100 + 30; ++p) xbox_PortIn(p, 2);
    const std::string filled = testing::internal::GetCapturedStderr();
    EXPECT_NE(filled.find("  [PORT] inw 0x011D -> 0 (not modelled)\n"), std::string::npos);
    testing::internal::CaptureStderr();
    xbox_PortIn(0x500, 1);
    xbox_PortOut(0x501, 1, 4);
    xbox_PortIn(0x00C0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

uint64_t s_vblanks = 0;
uint64_t vblank_count() { return s_vblanks; }

TEST_F(HalTest, VideoStatusPortFollowsTheVerticalBlank) {
    testing::internal::CaptureStderr();
    const uint32_t a = xbox_PortIn(0x80C0, 1), b = xbox_PortIn(0x80C0, 1), c = xbox_PortIn(0x80C0, 1);
    EXPECT_EQ(a ^ b, 0x20u) << "before the first vertical blank the answer alternates";
    EXPECT_EQ(a, c);
    xbox_hal_set_vblank_source(&vblank_count);
    s_vblanks = 3;
    EXPECT_EQ(xbox_PortIn(0x80C0, 1), 0x20u);
    EXPECT_EQ(xbox_PortIn(0x80C0, 1), 0x20u);
    s_vblanks = 4;
    EXPECT_EQ(xbox_PortIn(0x80C0, 1), 0u);
    xbox_hal_set_vblank_source(nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(HalTest, PortBufferReadsCopyFromThePortAddress) {
    for (uint32_t i = 0; i < 512; ++i) st8(0x1F0 + i, static_cast<uint8_t>(i * 7));
    fill(kBuf, 0xCC, 520);
    EXPECT_EQ(call(bridge_READ_PORT_BUFFER_USHORT, {0x1F0, kBuf, 256}), 0u);
    EXPECT_EQ(bytes(kBuf, 512), bytes(0x1F0, 512));
    EXPECT_EQ(ld32(kBuf + 512), 0xCCCCCCCCu);

    fill(kBuf, 0xCC, 16);
    call(bridge_READ_PORT_BUFFER_ULONG, {0, kBuf, 4});
    call(bridge_READ_PORT_BUFFER_UCHAR, {0x1F0, 0, 4});
    EXPECT_EQ(ld32(kBuf), 0xCCCCCCCCu) << "a zero port or buffer copies nothing";
    call(bridge_READ_PORT_BUFFER_UCHAR, {0x1F0, kBuf, 3});
    EXPECT_EQ(bytes(kBuf, 4), (std::vector<uint8_t>{0, 7, 14, 0xCC}));
    // A count whose byte size passes 4 GiB copies nothing: 0x40000001 longs
    // would wrap to a 4-byte copy in 32 bits.
    fill(kBuf, 0xCC, 16);
    call(bridge_READ_PORT_BUFFER_ULONG, {0x1F0, kBuf, 0x40000001u});
    call(bridge_READ_PORT_BUFFER_USHORT, {0x1F0, kBuf, 0x80000001u});
    EXPECT_EQ(ld32(kBuf), 0xCCCCCCCCu);
}

// ---------------------------------------------------------------- CPUID and time stamps

TEST_F(HalTest, CpuidLeaves) {
    uint32_t r[4];
    xbox_Cpuid(0, 0, r);
    EXPECT_EQ(r[0], 2u);
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    xbox_Cpuid(1, 0, r);
    EXPECT_EQ(r[0], 0x683u);
    EXPECT_EQ(r[1], 0u);
    EXPECT_EQ(r[2], 0u);
    EXPECT_EQ(r[3], 0x0383F9FFu);
    xbox_Cpuid(0x80000000u, 0, r);
    EXPECT_EQ(r[0], 0x03020101u);
    EXPECT_EQ(r[3], 0x0C040800u);
}

TEST_F(HalTest, CpuidWithoutSimd) {
    ::setenv("MIREL_CPUID_NO_SIMD", "yes", 1);
    uint32_t r[4];
    xbox_Cpuid(1, 0, r);
    EXPECT_EQ(r[3], 0x0003F9FFu) << "MMX, FXSR and SSE cleared";
}

TEST_F(HalTest, CpuidSimdSwitchStartingWithZeroIsOff) {
    ::setenv("MIREL_CPUID_NO_SIMD", "0x1", 1);
    uint32_t r[4];
    xbox_Cpuid(1, 0, r);
    EXPECT_EQ(r[3], 0x0383F9FFu);
}

TEST_F(HalTest, TimeStampCounterRunsAt733MHz) {
    const uint64_t t0 = xbox_ReadTimeStampCounter();
    LARGE_INTEGER f{}, c0{}, c1{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c0);
    const uint64_t a = xbox_ReadTimeStampCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t b = xbox_ReadTimeStampCounter();
    QueryPerformanceCounter(&c1);
    EXPECT_LT(t0, 733333333ull) << "counts from the first call";
    EXPECT_LE(t0, a);
    const double seconds = double(c1.QuadPart - c0.QuadPart) / double(f.QuadPart);
    EXPECT_NEAR(double(b - a) / seconds, 733333333.0, 733333333.0 * 0.02);
}

// ---------------------------------------------------------------- sections

TEST_F(HalTest, SectionsCountReferencesInTheHeader) {
    constexpr uint32_t kHeader = 0x00120000;
    st32(kHeader + 24, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(bridge_XeLoadSection, {kHeader}), 0u);
    EXPECT_EQ(call(bridge_XeLoadSection, {kHeader}), 0u);
    EXPECT_EQ(ld32(kHeader + 24), 2u);
    EXPECT_EQ(call(bridge_XeUnloadSection, {kHeader}), 0u);
    call(bridge_XeUnloadSection, {kHeader});
    call(bridge_XeUnloadSection, {kHeader});
    EXPECT_EQ(ld32(kHeader + 24), 0u) << "never below 0";
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("  [XBE] XeLoadSection(0x00120000) refcount=2\n"), std::string::npos);
    EXPECT_NE(out.find("  [XBE] XeUnloadSection(0x00120000) refcount=0\n"), std::string::npos);
    EXPECT_EQ(call(bridge_XeLoadSection, {0}), 0xC000000Du);
    EXPECT_EQ(call(bridge_XeUnloadSection, {0}), 0xC000000Du);

    XboxSectionRecord host{"MOVIE", nullptr, 16, 0};
    EXPECT_EQ(xbox_XeLoadSection(&host), 0u);
    EXPECT_EQ(xbox_XeUnloadSection(&host), 0u);
    EXPECT_EQ(xbox_XeUnloadSection(&host), 0u);
    EXPECT_EQ(host.refcount, 0);
}

// ---------------------------------------------------------------- data exports and debugger

TEST_F(HalTest, DataExportsAnswerAddressesInTheDataBlock) {
    const uint32_t block = xbox_kernel_data_block();
    struct Case {
        void (*bridge)();
        uint32_t offset;
        bool self;
    } cases[] = {
        {bridge_KiBugCheckData, 0x500, false},        {bridge_MmGlobalData, 0x510, true},
        {bridge_ObDirectoryObjectType, 0x540, true},  {bridge_ObpObjectHandleTable, 0x548, true},
        {bridge_ObSymbolicLinkObjectType, 0x550, true},
    };
    for (const Case& c : cases) {
        st32(block + c.offset, 0x11111111);
        EXPECT_EQ(call(c.bridge, {}), block + c.offset);
        EXPECT_EQ(call(c.bridge, {}), block + c.offset);
        EXPECT_EQ(ld32(block + c.offset), c.self ? block + c.offset : 0x11111111u);
    }

    EXPECT_EQ(call(bridge_KeSystemTime, {}), block + 0x530);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const uint64_t now = uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime;
    EXPECT_NEAR(static_cast<double>(ld64(block + 0x530)), static_cast<double>(now), 5e7);
    EXPECT_EQ(call(bridge_KeInterruptTime, {}), block + 0x520);
    EXPECT_NEAR(static_cast<double>(ld64(block + 0x520)), static_cast<double>(GetTickCount64() * 10000), 1e6);

    EXPECT_EQ(call(bridge_KdDebuggerEnabled, {}), 0u);
    EXPECT_EQ(call(bridge_KdDebuggerNotPresent, {}), 1u);
    EXPECT_EQ(call(bridge_FscGetCacheSize, {}), 16u);
    EXPECT_EQ(call(bridge_FscSetCacheSize, {40}), 0u);
    EXPECT_EQ(call(bridge_FscGetCacheSize, {}), 40u);
}

TEST_F(HalTest, EepromKeyIsOneZeroBlockRetriedAfterFailure) {
    exhaust_heap();
    EXPECT_EQ(call(bridge_XboxEEPROMKey, {}), 0u);
    g_heap_next = kHeapStart;
    const uint32_t key = call(bridge_XboxEEPROMKey, {});
    ASSERT_NE(key, 0u);
    EXPECT_EQ(key % 16, 0u);
    EXPECT_EQ(bytes(key, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(call(bridge_XboxEEPROMKey, {}), key);
}

TEST_F(HalTest, DbgPrintWritesTheFormatUnformatted) {
    constexpr uint32_t kFormat = 0x00130000;
    std::string long_text(600, 'x');
    long_text.replace(0, 4, "%d: ");
    cstr(kFormat, long_text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(bridge_DbgPrint, {kFormat, 7}), 0u);
    call(bridge_DbgPrint, {0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), long_text.substr(0, 512) + "\n");
}

TEST_F(HalTest, ReturnToFirmwareReportsAndExits) {
    const uint32_t block = xbox_kernel_data_block();
    st32(block + 0x30, 0);
    EXPECT_EXIT(call(bridge_HalReturnToFirmware, {2}), testing::ExitedWithCode(0),
                "no launch data page set\n(.|\n)*exit requested, guest esp=0x00EFF000:\n    GS 00EFF000 00000002\n"
                "(.|\n)*HalReturnToFirmware: routine=2 - title is exiting\n");

    constexpr uint32_t kPage = 0x00140000;
    st32(block + 0x30, kPage);
    words(kPage, {1, 0x4D530004});
    cstr(kPage + 8, "D:\\default.xbe");
    words(kPage + 1024, {1, 2, 3, 4, 5, 6, 7, 0xABCDEF01});
    EXPECT_EXIT(call(bridge_HalReturnToFirmware, {1}), testing::ExitedWithCode(0),
                "launch data page 0x00140000: type=1 titleid=0x4D530004 path='D:.default.xbe'\n"
                "  \\[KERNEL\\]   launch data: 00000001 00000002 00000003 00000004 00000005 00000006 00000007 ABCDEF01\n");
}

}  // namespace
