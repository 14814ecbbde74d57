// The run-time library's frame-based exception handler over a guarded
// frame built by hand.
#include <vector>

#include "platform_fixture.h"

namespace {

constexpr uint32_t kFrame = 0x00640000;  // the exception record inside the guarded frame
constexpr uint32_t kEbp = kFrame + 16;
constexpr uint32_t kScopes = 0x00641000;
constexpr uint32_t kRecord = 0x00642000, kContext = 0x00643000;
constexpr uint32_t kFn = 0x00644000;  // filters and handlers: kFn + 16 n

struct Seen {
    uint32_t fn, ebp, try_level, pointers_record;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;
int32_t g_verdict[4];

template <uint32_t N>
void fn() {
    const uint32_t pointers = ld32(g_cpu.ebp - 20);
    g_seen.push_back({N, g_cpu.ebp, ld32(kFrame + 12), pointers == 0 ? 0 : ld32(pointers)});
    g_cpu.eax = static_cast<uint32_t>(g_verdict[N]);
    ret();
}

class CrtExcept : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        g_seen.clear();
        place(kFn + 0, &fn<0>);
        place(kFn + 16, &fn<1>);
        place(kFn + 32, &fn<2>);
        place(kFn + 48, &fn<3>);
        // Level 0: filter 0, handler 1. Level 1 (inside 0): a termination
        // handler 2. Level 2 (inside 1): filter 3, handler 1.
        words(kScopes, {0xFFFFFFFFu, kFn + 0, kFn + 16, 0, 0, kFn + 32, 1, kFn + 48, kFn + 16});
        words(kFrame, {0, kRtlExceptHandler, kScopes, 2});
        st32(kRecord + 4, 0);  // exception flags
    }
    uint32_t dispatch() {
        mirel::push(0);
        mirel::push(kContext);
        mirel::push(kFrame);
        mirel::push(kRecord);
        g_cpu.ebp = 0x0E0E0E0E;
        const uint32_t esp = g_cpu.esp;
        mirel::call(&rtl_except_handler3);
        EXPECT_EQ(g_cpu.esp, esp);  // cdecl: the caller removes the arguments
        EXPECT_EQ(g_cpu.ebp, 0x0E0E0E0Eu);
        g_cpu.esp += 16;
        return g_cpu.eax;
    }
};

TEST_F(CrtExcept, NoFilterAcceptsContinueSearch) {
    g_verdict[3] = 0;
    g_verdict[0] = 0;
    EXPECT_EQ(dispatch(), 1u);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{3, kEbp, 2, kRecord}, {0, kEbp, 2, kRecord}}));
}

TEST_F(CrtExcept, AFilterDismissingContinuesExecution) {
    g_verdict[3] = -1;
    EXPECT_EQ(dispatch(), 0u);
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(ld32(kFrame + 12), 2u);
}

TEST_F(CrtExcept, AcceptingFilterUnwindsAndRunsItsHandler) {
    g_verdict[3] = 0;
    g_verdict[0] = 1;
    mirel::push(0);
    mirel::push(kContext);
    mirel::push(kFrame);
    mirel::push(kRecord);
    mirel::call(&rtl_except_handler3);
    // Filters 3 and 0, the termination handler of level 1 (run once level 0
    // is in force), then handler 1 with no level left.
    EXPECT_EQ(g_seen, (std::vector<Seen>{{3, kEbp, 2, kRecord},
                                         {0, kEbp, 2, kRecord},
                                         {2, kEbp, 0, kRecord},
                                         {1, kEbp, 0xFFFFFFFFu, kRecord}}));
}

TEST_F(CrtExcept, UnwindingRunsTerminationHandlers) {
    st32(kRecord + 4, 2);
    EXPECT_EQ(dispatch(), 1u);
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].fn, 2u);
    EXPECT_EQ(ld32(kFrame + 12), 0xFFFFFFFFu);
}

}  // namespace
