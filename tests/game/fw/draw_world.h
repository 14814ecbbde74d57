// A draw pass in synthetic guest memory for the group nodes: a draw message
// whose time operations keep a stack of current times, a StateManager with
// eight state stacks (the MatrixState stack, the TimeState stack), pools of
// MatrixState and TimeState objects, and stand-ins at the guest addresses of
// the scene services that record what the draw methods do: pushes, pops,
// pinned pushes, the children's visits with the matrix and time they see,
// pool growth and dispatch-table entries.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "game/fw/group_nodes.h"
#include "runtime/toolkit.h"
#include "support/guest_fixture.h"

namespace fw_test {

using namespace fw;

// What a child saw when the message reached it.
struct Visit {
    uint32_t node = 0;
    float matrix[16] = {};      // the MatrixState stack's top (identity when empty)
    bool has_time = false;      // a time made current through slot 30
    uint64_t time = 0;          // the current time
    uint64_t time_state = 0;    // the TimeState stack's top value, 0 when empty
};

class DrawWorld : public GuestMemoryTest {
public:
    static constexpr uint32_t kMsg = 0x00200000, kMsgVt = 0x00201000;
    static constexpr uint32_t kClockHolder = 0x00202000, kPassClock = 0x00202100;
    static constexpr uint32_t kSm = 0x00210000, kStackArray = 0x00210100, kStackPtrs = 0x00210200;
    static constexpr uint32_t kBases = 0x00210400;
    static constexpr uint32_t kStacks = 0x00211000;  // StateStack objects, 0x100 apart
    static constexpr uint32_t kStackData = 0x00218000;  // their element blocks, 0x100 apart
    static constexpr uint32_t kMatrixClass = 0x00220000;
    static constexpr uint32_t kMatrixPool = 0x00230000, kTimePool = 0x00231000;
    static constexpr uint32_t kMatrixStates = 0x00240000, kMatrixStateVt = 0x0024F000;  // 0x80 apart
    static constexpr uint32_t kTimeStates = 0x00250000;  // 0x40 apart
    static constexpr uint32_t kPinned = 0x00260000;      // pinned states, 0x40 apart
    static constexpr uint32_t kFn = 0x00290000;          // test functions
    static constexpr uint32_t kMatrixGroup = 3, kMatrixStack = 2;
    static constexpr uint32_t kTimeGroup = 5, kTimeStack = 5;
    static constexpr uint32_t kPopArg = kSm + kSmPopArg;

    static inline std::vector<std::string> s_log;
    static inline std::vector<Visit> s_visits;
    static inline std::vector<uint64_t> s_times;  // times made current, innermost last
    static inline std::vector<uint32_t> s_answers;  // answers of the children's visits, in turn
    static inline uint64_t s_now = 0;
    static inline int32_t s_grown = 0;
    static inline int32_t s_last_count[8] = {};

protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_cpu.fp_control_word = 0x007F;  // 24-bit precision, as the game runs
        s_log.clear();
        s_visits.clear();
        s_times.clear();
        s_answers.clear();
        s_now = 0;
        s_grown = 0;
        // The message: slots 24, 30 and 31.
        place(kFn + 0x000, [] {
            g_cpu.set_edx_eax(s_now);
            mirel::ret();
        });
        place(kFn + 0x010, [] {
            const uint64_t t = static_cast<uint64_t>(mirel::arg(2)) << 32 | mirel::arg(1);
            s_times.push_back(t);
            s_log.push_back("time " + std::to_string(t));
            mirel::ret(8);
        });
        place(kFn + 0x020, [] {
            if (s_times.empty()) {
                s_log.push_back("restore without time");
            } else {
                s_times.pop_back();
                s_log.push_back("restore");
            }
            mirel::ret();
        });
        st32(kMsg, kMsgVt);
        st32(kMsgVt + 4 * kMsgCurrentTime, kFn + 0x000);
        st32(kMsgVt + 4 * kMsgMakeTime, kFn + 0x010);
        st32(kMsgVt + 4 * kMsgRestoreTime, kFn + 0x020);
        st32(kMsg + kMsgStates, kSm);
        st32(kMsg + kMsgMatrixPool, kMatrixPool);
        st32(kMsg + kMsgTimePool, kTimePool);
        st32(kMsg + kMsgClockHolder, kClockHolder);
        st32(kClockHolder + 16, kPassClock);
        // The StateManager: eight stacks, each with a pop callback.
        words(kSm + kSmStacks, {kStackArray});
        words(kStackArray, {0, 1, 8, 8, kStackPtrs});
        st32(kSm + kSmGroupBase, kBases);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t s = kStacks + 0x100 * i;
            st32(kStackPtrs + 4 * i, s);
            words(s, {0, 1, 0, 16, kStackData + 0x100 * i, 0, 0, kFn + 0x030});
            s_last_count[i] = 0;
        }
        st32(kBases + 4 * kMatrixGroup, kMatrixStack);
        st32(kBases + 4 * kTimeGroup, kTimeStack);
        st32(kMatrixStateSlot, kMatrixClass);
        st32(kMatrixClass + 8, kMatrixGroup);
        place(kFn + 0x030, [] {  // a stack's pop callback: (top, manager +48)
            s_log.push_back("pop " + name(mirel::arg(1)) + (mirel::arg(2) == kPopArg ? "" : " (bad argument)"));
            mirel::ret();
        });
        // MatrixState objects take a matrix through slot 30.
        place(kFn + 0x040, [] {
            gmemcpy(g_cpu.ecx + kMatrixValue, mirel::arg(1), 64);
            mirel::ret(4);
        });
        st32(kMatrixStateVt + 4 * kMatrixSet, kFn + 0x040);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t m = kMatrixStates + 0x80 * i;
            words(m, {kMatrixStateVt, 1});
            st16(m + kStateGroup, kMatrixGroup);
            const uint32_t t = kTimeStates + 0x40 * i;
            words(t, {0x0024F800, 1});
            st16(t + kStateGroup, kTimeGroup);
        }
        pool(kMatrixPool, kMatrixStates, 0x80, 2);
        pool(kTimePool, kTimeStates, 0x40, 2);
        // scene_pool_grow: two more objects.
        place(kScenePoolGrow, [] {
            const uint32_t p = g_cpu.ecx;
            s_log.push_back(std::string("grow ") + (p == kMatrixPool ? "M" : "T") +
                            (mirel::arg(1) == (p == kMatrixPool ? kNewMatrixState : kNewTimeState) ? "" : " (bad creator)"));
            ++s_grown;
            st32(p + kPoolCount, ld32(p + kPoolCount) + 2);
            mirel::ret(4);
        });
        place(kStatePush, [] {
            const uint32_t s = stack_of_state(mirel::arg(1));
            const int32_t n = lds32(s + 8);
            st32(ld32(s + 16) + 4 * static_cast<uint32_t>(n), mirel::arg(1));
            st32(s + 8, static_cast<uint32_t>(n + 1));
            s_log.push_back("push " + name(mirel::arg(1)));
            mirel::ret(4);
        });
        place(kStatePop, [] {
            const uint32_t s = stack_of_state(mirel::arg(1));
            const int32_t n = lds32(s + 8);
            const bool top = n > 0 && ld32(ld32(s + 16) + 4 * static_cast<uint32_t>(n - 1)) == mirel::arg(1);
            if (n > 0) st32(s + 8, static_cast<uint32_t>(n - 1));
            s_log.push_back("pop " + name(mirel::arg(1)) + (top ? "" : " (not on top)"));
            mirel::ret(4);
        });
        place(kStatePushPinned, [] {
            s_log.push_back("pin " + name(mirel::arg(1)));
            mirel::ret(4);
        });
        place(kStatePopPinned, [] {
            s_log.push_back("unpin " + name(mirel::arg(1)));
            mirel::ret(4);
        });
        // scene_state_mark_changed: a stack that grew had its top pushed.
        place(kStateMarkChanged, [] {
            const uint32_t s = mirel::arg(1);
            const uint32_t i = (s - kStacks) / 0x100;
            const int32_t n = lds32(s + 8);
            if (i < 8 && n > s_last_count[i]) s_log.push_back("push " + name(ld32(ld32(s + 16) + 4 * static_cast<uint32_t>(n - 1))));
            if (i < 8) s_last_count[i] = n;
            mirel::ret(4);
        });
        place(kSceneBroadcast, [] {
            visit(mirel::arg(2));
            g_cpu.eax = answer();
            mirel::ret();
        });
        place(kSceneDeliver, [] {
            visit(mirel::arg(1));
            g_cpu.eax = answer();
            mirel::ret(4);
        });
        place(kPassDrawSubtree, [] {
            visit(mirel::arg(2));
            g_cpu.eax = answer();
            mirel::ret();
        });
        place(kCurrentStateValue, [] {
            g_cpu.eax = top_matrix_of(kStacks + 0x100 * kMatrixStack);
            mirel::ret();
        });
    }

    // A pool of `n` objects out of a block of 16 objects `step` apart.
    void pool(uint32_t p, uint32_t first, uint32_t step, uint32_t n) {
        const uint32_t data = p + 0x100;
        words(p, {0, 1, n, 16, data, 0, 2});
        for (uint32_t i = 0; i < 16; ++i) st32(data + 4 * i, first + step * i);
    }
    static uint32_t matrix_state(uint32_t i) { return kMatrixStates + 0x80 * i; }
    static uint32_t time_state(uint32_t i) { return kTimeStates + 0x40 * i; }
    static uint32_t pinned(uint32_t i) { return kPinned + 0x40 * i; }
    static uint32_t stack(uint32_t i) { return kStacks + 0x100 * i; }

    static std::string name(uint32_t a) {
        if (a >= kMatrixStates && a < kMatrixStates + 0x800) return "M" + std::to_string((a - kMatrixStates) / 0x80);
        if (a >= kTimeStates && a < kTimeStates + 0x400) return "T" + std::to_string((a - kTimeStates) / 0x40);
        if (a >= kPinned && a < kPinned + 0x400) return "P" + std::to_string((a - kPinned) / 0x40);
        char b[16];
        std::snprintf(b, sizeof b, "%08X", a);
        return b;
    }
    static uint32_t stack_of_state(uint32_t state) {
        return ld32(kStackPtrs + 4 * (ld32(kBases + 4 * ld16(state + kStateGroup)) + ld16(state + kStateSlot)));
    }
    static uint32_t top_matrix_of(uint32_t s) {
        const int32_t n = lds32(s + 8);
        return n > 0 ? ld32(ld32(s + 16) + 4 * static_cast<uint32_t>(n - 1)) + kMatrixValue : 0;
    }
    static uint32_t answer() {
        if (s_answers.empty()) return 0;
        const uint32_t a = s_answers.front();
        s_answers.erase(s_answers.begin());
        return a;
    }
    static void visit(uint32_t node) {
        Visit v;
        v.node = node;
        const uint32_t m = top_matrix_of(stack(kMatrixStack));
        for (uint32_t i = 0; i < 16; ++i) v.matrix[i] = m != 0 ? ldf(m + 4 * i) : (i % 5 == 0 ? 1.0f : 0.0f);
        v.has_time = !s_times.empty();
        v.time = s_times.empty() ? 0 : s_times.back();
        const int32_t n = lds32(stack(kTimeStack) + 8);
        v.time_state = n > 0 ? ld64(ld32(ld32(stack(kTimeStack) + 16) + 4 * static_cast<uint32_t>(n - 1)) + kTimeValue) : 0;
        s_visits.push_back(v);
        s_log.push_back("children " + name(node));
        for (uint32_t i = 0; i < 8; ++i) s_last_count[i] = lds32(stack(i) + 8);
    }

    // Pushes a matrix onto the MatrixState stack as the pass would (a spare
    // MatrixState from the top of the block).
    void world_matrix(const float (&m)[16]) {
        const uint32_t state = matrix_state(15);
        for (uint32_t i = 0; i < 16; ++i) stf(state + kMatrixValue + 4 * i, m[i]);
        const uint32_t s = stack(kMatrixStack);
        st32(ld32(s + 16), state);
        st32(s + 8, 1);
        s_last_count[kMatrixStack] = 1;
    }

    // Every push (state, pinned state, current time) undone in reverse order.
    static ::testing::AssertionResult balanced() {
        std::vector<std::string> open;
        for (const std::string& e : s_log) {
            const auto kind = e.substr(0, e.find(' '));
            const auto what = e.find(' ') == std::string::npos ? std::string() : e.substr(e.find(' ') + 1);
            if (kind == "push" || kind == "pin") {
                open.push_back(kind + " " + what);
            } else if (kind == "time") {
                open.push_back("time");
            } else if (kind == "pop" || kind == "unpin" || kind == "restore") {
                const std::string want = kind == "pop" ? "push " + what : kind == "unpin" ? "pin " + what : "time";
                if (open.empty() || open.back() != want) return ::testing::AssertionFailure() << "unmatched " << e;
                open.pop_back();
            }
        }
        if (!open.empty()) return ::testing::AssertionFailure() << open.size() << " left open, last " << open.back();
        for (uint32_t i = 0; i < 8; ++i) {
            const int32_t want = i == kMatrixStack ? s_last_count_base : 0;
            if (lds32(stack(i) + 8) != want) return ::testing::AssertionFailure() << "stack " << i << " holds " << lds32(stack(i) + 8);
        }
        return ::testing::AssertionSuccess();
    }
    static inline int32_t s_last_count_base = 0;

    // Runs a draw handler as the pass does: cdecl (message, node).
    uint32_t draw(uint32_t handler, uint32_t node) {
        s_last_count_base = lds32(stack(kMatrixStack) + 8);
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t r = mirel::iccall(handler, kMsg, node);
        EXPECT_EQ(g_cpu.esp, esp0);
        return r;
    }
};

}  // namespace fw_test
