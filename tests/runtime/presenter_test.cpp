// The presenter registration: calls reach the registered record in order,
// do nothing without one, and skip the operations a record leaves empty.
#include "runtime/presenter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_calls;
void set(uint32_t a, uint32_t p) { g_calls += "set " + std::to_string(a) + " " + std::to_string(p) + ";"; }
void set_aa(int f) { g_calls += "aa " + std::to_string(f) + ";"; }
void start() { g_calls += "start;"; }
void present(uint32_t a, uint32_t p) { g_calls += "present " + std::to_string(a) + " " + std::to_string(p) + ";"; }
void stats(uint32_t d) { g_calls += "stats " + std::to_string(d) + ";"; }

void all_calls() {
    mirel_present_set(0x100, 2560);
    mirel_present_set_aa(2);
    mirel_present_start();
    mirel_present_frame(0x200, 1280);
    mirel_present_frame_stats(7);
}

TEST(Presenter, CallsReachTheRegisteredRecordAndNothingWithoutOne) {
    struct Case {
        const char* name;
        MirelPresenter record;
        bool registered;
        const char* want;
    };
    const Case cases[] = {
        {"none", {}, false, ""},
        {"full", {set, set_aa, start, present, stats}, true,
         "set 256 2560;aa 2;start;present 512 1280;stats 7;"},
        {"partial", {nullptr, nullptr, start, present, nullptr}, true, "start;present 512 1280;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        mirel_presenter_set(c.registered ? &c.record : nullptr);
        all_calls();
        EXPECT_EQ(g_calls, c.want);
    }
    mirel_presenter_set(nullptr);
}

}  // namespace
