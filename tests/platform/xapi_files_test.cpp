// The kit's sleep, file search over a test double of the directory
// services, CloseHandle and the debugger output.
#include <chrono>
#include <vector>

#include "platform_fixture.h"

extern void xdk_xapi_sleep();
extern void xdk_xapi_find_first_file();
extern void xdk_xapi_find_next_file();
extern void xdk_xapi_close_handle();

namespace {

struct FakeSearch {
    std::vector<XapiFindEntry> entries;
    size_t next = 0;
};
std::vector<FakeSearch*> g_open;
int g_closed = 0;
std::string g_pattern;

uint64_t fake_open(const char* pattern) {
    g_pattern = pattern;
    if (std::string(pattern) == "D:\\none\\*") return 0;
    auto* s = new FakeSearch;
    if (std::string(pattern) == "D:\\data\\*") {
        XapiFindEntry a;
        a.name = "level1.bin";
        a.size = 0x100000005ull;
        a.write_time = 0x01D0000012345678ull;
        XapiFindEntry b;
        b.name = "sub";
        b.attributes = 0x10;
        s->entries = {a, b};
    }
    g_open.push_back(s);
    return reinterpret_cast<uint64_t>(s);
}
bool fake_next(uint64_t h, XapiFindEntry* e) {
    auto* s = reinterpret_cast<FakeSearch*>(h);
    if (s->next >= s->entries.size()) return false;
    *e = s->entries[s->next++];
    return true;
}
void fake_close(uint64_t h) {
    ++g_closed;
    delete reinterpret_cast<FakeSearch*>(h);
}
const XapiDirOps kFake{fake_open, fake_next, fake_close};

std::vector<uint32_t> g_kernel_closes;
bool fake_kernel_close(uint32_t h) {
    g_kernel_closes.push_back(h);
    return h == 0x48000001u;
}

class XapiFiles : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        g_open.clear();
        g_closed = 0;
        g_kernel_closes.clear();
        xapi_set_dir_ops(&kFake);
        xapi_set_handle_close(fake_kernel_close);
    }
    void TearDown() override {
        PlatformTest::TearDown();
        xapi_set_dir_ops(nullptr);
        xapi_set_handle_close(nullptr);
    }
    static constexpr uint32_t kFind = 0x00660000;
};

TEST_F(XapiFiles, SearchDeliversEntriesAndCloses) {
    const uint32_t esp = g_cpu.esp;
    gmemset(kFind, 0xCC, 400);
    const uint32_t h = stdcall(&xdk_xapi_find_first_file, cstr(kText, "D:\\data\\*"), kFind);
    ASSERT_NE(h, 0xFFFFFFFFu);
    EXPECT_EQ(g_pattern, "D:\\data\\*");
    EXPECT_EQ(ld32(kFind + 0), 0u);
    EXPECT_EQ(ld64(kFind + 20), 0x01D0000012345678ull);
    EXPECT_EQ(ld32(kFind + 28), 1u);  // size, high word
    EXPECT_EQ(ld32(kFind + 32), 5u);  // size, low word
    EXPECT_EQ(text_at(kFind + 44), "level1.bin");
    EXPECT_EQ(ld8(kFind + kXapiFindDataSize), 0xCC);  // nothing past the record

    EXPECT_EQ(stdcall(&xdk_xapi_find_next_file, h, kFind), 1u);
    EXPECT_EQ(ld32(kFind + 0), 0x10u);
    EXPECT_EQ(text_at(kFind + 44), "sub");
    EXPECT_EQ(stdcall(&xdk_xapi_find_next_file, h, kFind), 0u);

    EXPECT_EQ(stdcall(&xdk_xapi_close_handle, h), 1u);
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(stdcall(&xdk_xapi_close_handle, h), 0u);  // closed already
    EXPECT_EQ(stdcall(&xdk_xapi_find_next_file, h, kFind), 0u);
    EXPECT_TRUE(g_kernel_closes.empty());
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(XapiFiles, NothingToListGivesMinusOne) {
    EXPECT_EQ(stdcall(&xdk_xapi_find_first_file, cstr(kText, "D:\\none\\*"), kFind), 0xFFFFFFFFu);
    EXPECT_EQ(stdcall(&xdk_xapi_find_first_file, cstr(kText, "D:\\empty\\*"), kFind), 0xFFFFFFFFu);
    EXPECT_EQ(g_closed, 1);  // the empty search is not left open
    xapi_set_dir_ops(nullptr);
    EXPECT_EQ(stdcall(&xdk_xapi_find_first_file, cstr(kText, "D:\\data\\*"), kFind), 0xFFFFFFFFu);
}

TEST_F(XapiFiles, OtherHandlesGoToTheKernel) {
    EXPECT_EQ(stdcall(&xdk_xapi_close_handle, 0x48000001u), 1u);
    EXPECT_EQ(stdcall(&xdk_xapi_close_handle, 0x48000002u), 0u);
    EXPECT_EQ(g_kernel_closes, (std::vector<uint32_t>{0x48000001u, 0x48000002u}));
    xapi_set_handle_close(nullptr);
    EXPECT_EQ(stdcall(&xdk_xapi_close_handle, 0x48000001u), 0u);
}

TEST_F(XapiFiles, SleepWaitsTheMilliseconds) {
    const uint32_t esp = g_cpu.esp;
    const auto t0 = std::chrono::steady_clock::now();
    stdcall(&xdk_xapi_sleep, 30);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_GE(ms.count(), 30);
    stdcall(&xdk_xapi_sleep, 0);  // a yield
    EXPECT_EQ(g_cpu.esp, esp);
}

TEST_F(XapiFiles, DebuggerOutput) {
    testing::internal::CaptureStderr();
    stdcall(&xdk_xapi_output_debug_string, cstr(kText, "hello"));
    stdcall(&xdk_xapi_output_debug_string, cstr(kText, "line\n"));
    stdcall(&xdk_xapi_output_debug_string, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[GUEST] hello\n[GUEST] line\n");
}

}  // namespace
