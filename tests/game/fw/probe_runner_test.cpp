// The probe-driving runner over a call context of stand-ins: what it pushes
// and invokes, and how it applies the answers to the body and its state.
#include <cmath>

#include "tests/game/fw/probe_world.h"

namespace {

using namespace probe_world;

struct Pushed {
    char kind;  // 'v' vector, 'f' float, 'i' int
    std::vector<uint32_t> words;
};

struct RunnerWorld {
    std::vector<uint32_t> selected, invoked;
    std::vector<Pushed> pushed;
    std::vector<uint8_t> bools;
    std::vector<std::vector<float>> vecs;
    // The answer to the next invoke.
    std::vector<uint8_t> answer_bools;
    std::vector<std::vector<float>> answer_vecs;
    std::map<std::string, int32_t> names;
};
RunnerWorld* rw = nullptr;

constexpr uint32_t kCalls = 0x00600000, kRunner = 0x00600100, kState = 0x00600200, kBody = 0x00600300;
constexpr uint32_t kOpNames[5] = {0x00610000, 0x00610010, 0x00610020, 0x00610030, 0x00610040};

class ProbeRunner : public ProbeWorld {
protected:
    RunnerWorld w;
    void SetUp() override {
        ProbeWorld::SetUp();
        rw = &w;
        st32(0x003B72D0, 0x11);
        st32(0x00394A5C, 0x22);
        place(kRunnerCommands, [] { g_cpu.eax = 0x00777800; ret(); });
        place(0x00086590, [] {
            const auto it = rw->names.find(gstr(arg(2)));
            if (it != rw->names.end()) {
                st32(arg(1), ld32(0x003B72D0));
                st32(arg(3), static_cast<uint32_t>(it->second));
            }
            ret(12);
        });
        w.names = {{"sweep", 0}, {"paired", 1}, {"vertical", 2}, {"apply", 3}, {"settle", 4}};
        // The probe's operation names, in an order other than its cases'.
        const char* ops[5] = {"p-ground", "p-on", "p-move", "p-off", "p-sweep"};
        for (int i = 0; i < 5; ++i) {
            put_text(kOpNames[i], ops[i]);
            st32(kOperationNames + 4 * i, kOpNames[i]);
        }
        words(kOperationCases, {kCaseGround, kCaseShapeOn, kCaseMove, kCaseShapeOff, kCaseSweep});
        place(0x001C56F0, [] { rw->selected.push_back(arg(1)); ret(4); });
        place(0x001C51C0, [] { rw->pushed.push_back({'v', {arg(1), arg(2), arg(3)}}); ret(12); });
        place(0x001C50F0, [] { rw->pushed.push_back({'f', {arg(1)}}); ret(4); });
        place(0x001C5060, [] { rw->pushed.push_back({'i', {arg(1)}}); ret(4); });
        place(0x001C4AD0, [] {
            rw->invoked.push_back(arg(1));
            rw->bools = rw->answer_bools;
            rw->vecs = rw->answer_vecs;
            ret(4);
        });
        place(0x001C4310, [] { g_cpu.eax = static_cast<uint32_t>(rw->bools.size()); ret(); });
        place(0x001C43A0, [] { g_cpu.eax = static_cast<uint32_t>(rw->vecs.size()); ret(); });
        place(0x001C5040, [] { g_cpu.set_al(rw->bools.at(arg(1))); ret(4); });
        place(0x001C5210, [] {
            const auto& v = rw->vecs.at(arg(2));
            for (uint32_t k = 0; k < 3; ++k) stf(arg(1) + 4 * k, v[k]);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(0x001C4320, [] { rw->bools.resize(arg(1)); ret(4); });
        place(0x001C5010, [] { rw->bools.at(arg(1)) = static_cast<uint8_t>(arg(2)); ret(8); });
        place(kVec3Normalize, [] {
            const uint32_t v = g_cpu.ecx;
            const float x = ldf(v), y = ldf(v + 4), z = ldf(v + 8);
            const float k = 1.0f / std::sqrt(x * x + y * y + z * z);
            stf(v, x * k);
            stf(v + 4, y * k);
            stf(v + 8, z * k);
            ret();
        });
        st32(kRunner + 20, kCalls);
        st32(kState + kStateBody, kBody);
        thiscall(&math_mat4_set_identity, kBody + kBodyMatrix);
        st32(kState + kStateMask, 0x35);
        stf(kState + kStateParams, 1.5f);
        stf(kState + kStateParams + 4, 2.5f);
        stf(kState + kStateParams + 8, 3.5f);
        stf(kState + kStateContact, kFree);
        stf(kState + kStateZeroA, 9.0f);
        stf(kState + kStateZeroB, 9.0f);
    }
    void TearDown() override {
        rw = nullptr;
        ProbeWorld::TearDown();
    }
    void body_at(float x, float y, float z) {
        stf(kBody + kBodyMatrix + 48, x);
        stf(kBody + kBodyMatrix + 52, y);
        stf(kBody + kBodyMatrix + 56, z);
    }
    std::vector<float> body() { return read3(kBody + kBodyMatrix + 48); }
    uint8_t command(const char* name) {
        const uint32_t record = alloc(24);
        st32(record + 20, text(name));
        const uint32_t esp0 = g_cpu.esp;
        g_cpu.eax = 0xABCDEF55;
        thiscall(&fw_collision_probe_handle_call, kRunner, kState, record);
        EXPECT_EQ(g_cpu.esp, esp0);
        return static_cast<uint8_t>(g_cpu.eax & 0xFF);
    }
    static std::vector<uint32_t> w3(float x, float y, float z) {
        return {std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z)};
    }
    static std::vector<uint32_t> params() { return w3(1.5f, 2.5f, 3.5f); }
};

TEST_F(ProbeRunner, AnUnknownNameIsNotHandled) {
    EXPECT_EQ(command("jump"), 0);
    EXPECT_TRUE(w.invoked.empty());
}

TEST_F(ProbeRunner, ASweepWithUnchangedXAndZMakesNoProbe) {
    body_at(1, 5, 2);
    const uint32_t last = kState + kStateLast;
    stf(last, 1);
    stf(last + 4, 0);
    stf(last + 8, 2);
    w.vecs = {{7, 8, 9}};
    w.bools = {1};
    EXPECT_EQ(command("sweep"), 1);
    EXPECT_TRUE(w.invoked.empty());
    EXPECT_TRUE(w.pushed.empty());
    EXPECT_EQ(read3(last), (std::vector<float>{7, 8, 9})) << "the context's vector is still read";
    EXPECT_EQ(body(), (std::vector<float>{1, 5, 2})) << "no contact: not moved";
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(ldf(kState + kStateZeroA), 9.0f);
}

TEST_F(ProbeRunner, AMovedBodyProbesWithAUnitDirectionAndFollowsAContact) {
    body_at(4, 5, 6);
    const uint32_t last = kState + kStateLast;
    stf(last, 1);
    stf(last + 4, 100);
    stf(last + 8, 2);
    w.answer_bools = {1};
    w.answer_vecs = {{3.5f, 5, 6.25f}};
    EXPECT_EQ(command("sweep"), 1);
    ASSERT_EQ(w.invoked, (std::vector<uint32_t>{kOpNames[2]})) << "the movement operation";
    EXPECT_EQ(w.selected, (std::vector<uint32_t>{kProbeMethodName}));
    ASSERT_EQ(w.pushed.size(), 7u);
    EXPECT_EQ(w.pushed[0].words, w3(4, 5, 6));
    const float k = 1.0f / std::sqrt(3.0f * 3.0f + 4.0f * 4.0f);
    EXPECT_EQ(w.pushed[1].words, w3(3.0f * k, 0.0f, 4.0f * k));
    EXPECT_EQ(w.pushed[2].words[0], params()[0]);
    EXPECT_EQ(w.pushed[4].words[0], params()[2]);
    EXPECT_EQ(w.pushed[5].words, (std::vector<uint32_t>{0x35}));
    EXPECT_EQ(w.pushed[6].words, (std::vector<uint32_t>{0})) << "the contact value is free";
    EXPECT_EQ(body(), (std::vector<float>{3.5f, 5, 6.25f}));
    EXPECT_EQ(read3(last), (std::vector<float>{3.5f, 5, 6.25f}));
    EXPECT_EQ(ldf(kState + kStateContact), kContact);
    EXPECT_EQ(ldf(kState + kStateZeroA), 0.0f);
    EXPECT_EQ(ldf(kState + kStateZeroB), 0.0f);
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{1, 1, 0}));

    // A paired probe: the position twice and the contact test now 1; no
    // contact leaves the body and sets the free value.
    w.pushed.clear();
    w.answer_bools = {0};
    w.answer_vecs = {{0, 0, 0}};
    EXPECT_EQ(command("paired"), 1);
    EXPECT_EQ(w.invoked.back(), kOpNames[4]) << "the sweep operation";
    ASSERT_EQ(w.pushed.size(), 7u);
    EXPECT_EQ(w.pushed[0].words, w.pushed[1].words);
    EXPECT_EQ(w.pushed[6].words, (std::vector<uint32_t>{1}));
    EXPECT_EQ(body(), (std::vector<float>{3.5f, 5, 6.25f}));
    EXPECT_EQ(read3(last), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(ldf(kState + kStateContact), kFree);
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(ProbeRunner, VerticalProbeGroundAndNoGround) {
    body_at(4, 5, 6);
    w.answer_bools = {1, 0, 1};
    w.answer_vecs = {{4, 2.5f, 6}};
    EXPECT_EQ(command("vertical"), 1);
    EXPECT_EQ(w.invoked, (std::vector<uint32_t>{kOpNames[0]})) << "the ground operation";
    ASSERT_EQ(w.pushed.size(), 5u);
    EXPECT_EQ(w.pushed[4].words, (std::vector<uint32_t>{0x35}));
    EXPECT_EQ(read3(kState + kStateSaved), (std::vector<float>{4, 2.5f, 6}));
    EXPECT_EQ(ld8(kState + kStateSavedValid), 1u);
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(body(), (std::vector<float>{4, 5, 6})) << "vertical alone moves nothing";

    // Below the contact height: x and z kept, height 0 for a body that fell
    // below the free height.
    body_at(4, -3, 6);
    w.answer_vecs = {{7, -1, 8}};
    EXPECT_EQ(command("vertical"), 1);
    EXPECT_EQ(read3(kState + kStateSaved), (std::vector<float>{7, 0, 8}));
    EXPECT_EQ(read3(kState + kStateLast), (std::vector<float>{7, 0, 8}));
    EXPECT_EQ(ld8(kState + kStateSavedValid), 1u);
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{1, 1}));

    // Too few results and a body above the free height: nothing saved.
    body_at(4, 5, 6);
    w.answer_bools = {1};
    EXPECT_EQ(command("vertical"), 1);
    EXPECT_EQ(ld8(kState + kStateSavedValid), 0u);
    EXPECT_EQ(w.bools, (std::vector<uint8_t>{1, 0}));
}

TEST_F(ProbeRunner, ApplyOnlyWithAValidSavedPosition) {
    body_at(4, 5, 6);
    const uint32_t saved = kState + kStateSaved;
    stf(saved, 1);
    stf(saved + 4, 2);
    stf(saved + 8, 3);
    st8(kState + kStateSavedValid, 0);
    EXPECT_EQ(command("apply"), 1);
    EXPECT_EQ(body(), (std::vector<float>{4, 5, 6}));
    st8(kState + kStateSavedValid, 1);
    EXPECT_EQ(command("apply"), 1);
    EXPECT_EQ(body(), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(w.invoked.empty());

    // The combined command applies what its own vertical probe saved.
    body_at(4, 5, 6);
    w.answer_bools = {1, 1, 0};
    w.answer_vecs = {{9, 3, 9}};
    EXPECT_EQ(command("settle"), 1);
    EXPECT_EQ(ld8(kState + kStateSavedValid), 0u);
    EXPECT_EQ(body(), (std::vector<float>{4, 5, 6}));
    w.answer_bools = {1, 1, 1};
    EXPECT_EQ(command("settle"), 1);
    EXPECT_EQ(body(), (std::vector<float>{9, 3, 9}));
}

}  // namespace
