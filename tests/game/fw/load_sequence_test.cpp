// The load sequence over a fake resource manager whose files finish loading
// after a given number of polls: requests, the per-name load step, the
// frame-by-frame sequence, its named calls, targets and finishing flags.
#include <map>

#include "game/fw/load_sequence.h"
#include "tests/game/fw/load_world.h"

namespace {

using namespace load_world;
using namespace fwload;

constexpr uint32_t kReqCls = 0x01D00000, kDefCls = 0x01D00100, kSetCls = 0x01D00200, kFontCls = 0x01D00300,
                   kClockCls = 0x01D00400, kTextCls = 0x01D00500, kTargetsCls = 0x01D00600, kOtherCls = 0x01D00700;

struct Fake {
    std::map<std::string, uint32_t> files;  // path -> resource
    std::map<uint32_t, int> polls;          // resource -> polls before done
    std::map<std::string, bool> answers;    // invoke key text -> bool 0
    std::string last_key;
    uint32_t sleeps = 0;
    int32_t bools = 1;
    uint32_t results = 0;  // object results list
};
Fake* f = nullptr;

class LoadSequence : public LoadWorld {
protected:
    Fake fake;
    uint32_t self = 0, owner = 0, rs = 0, calls = 0, targets = 0, buffer = 0, store = 0;
    void SetUp() override {
        LoadWorld::SetUp();
        f = &fake;
        cstr(kEmpty, "");
        st32(0x003946FC, text(""));
        cstr(0x0036E30C, "d:\\");
        cstr(0x0036E318, "scene\\");
        cstr(0x00356D9C, ".pak");
        cstr(0x0036E300, "fixA");
        cstr(0x0036E2E8, "fixB");
        cstr(kHoldName, "hold");
        cstr(0x00368DE4, "setup");
        cstr(0x0036E25C, "scene");
        cstr(0x0036E24C, "ready");
        const std::pair<uint32_t, const char*> keys[] = {
            {0x0036E220, "kQuery"}, {0x0035D064, "kStart"}, {0x0035D058, "kPoll"}, {0x0035E2AC, "kHas"},
            {0x0035E440, "kReady"}, {0x0035E2A4, "kPrep"}, {0x0035E288, "kFind"}, {0x0036E2C8, "argA"},
            {0x0035E278, "argB"}, {0x0036E2DC, "tA"}, {0x0036E2D0, "tB"}, {0x0036E2BC, "tReady"},
            {0x0036E2B0, "tDone"}, {0x0036E2A4, "q1"}, {0x0036E298, "q2"}, {0x0036E28C, "q3"}, {0x0036E280, "q4"}};
        for (const auto& [a, s] : keys) cstr(a, s);
        cstr(0x0036E228, "%s_scene");
        for (auto [slot, cls] : {std::pair{kSlotRequest, kReqCls}, {kSlotDefinition, kDefCls}, {kSlotSceneSet, kSetCls},
                                 {kSlotFontSource, kFontCls}, {kSlotClock, kClockCls}, {kSlotText, kTextCls},
                                 {kSlotTargets, kTargetsCls}})
            st32(slot, cls);
        // Case tables: state + 1 -> case.
        const uint32_t cases[] = {0x001CCFE8, 0x001CC6B9, 0x001CC792, 0x001CCB72, 0x001CCBA2, 0x001CCC13, 0x001CCD07,
                                  0x001CCD38, 0x001CCE31, 0x001CCE9C, 0x001CCEBA, 0x001CCCD3, 0x001CCCED, 0x001CCA27,
                                  0x001CCA9F, 0x001CCADC, 0x001CCFE1};
        for (uint32_t k = 0; k < 17; ++k) st32(kCaseTable + 4 * k, cases[k]);
        for (uint32_t p = 0; p < 104; ++p) st8(kCaseBytes + p, 16);
        const std::pair<int, uint8_t> map[] = {{-1, 0}, {0, 1},  {1, 2},  {2, 3},   {3, 4},   {4, 5},   {5, 6},
                                               {6, 7},  {7, 8},  {8, 9},  {9, 10},  {20, 11}, {21, 12}, {100, 13},
                                               {101, 14}, {102, 15}};
        for (const auto& [s, k] : map) st8(kCaseBytes + static_cast<uint32_t>(s + 1), k);

        self = object(0x01D00800, 64);
        owner = object(0x01D00900);
        rs = object(0x01D00A00, 104);
        calls = object(0x01D00B00);
        targets = object(kTargetsCls);
        buffer = object(0x01D00C00, 16);
        store = alloc(64);
        fake.results = list();
        st32(store + 0x28, fake.results);
        st32(calls + 0x10, store);
        st32(self + kOwner, owner);
        st32(self + kRunState, rs);
        st32(self + kCalls, calls);
        for (uint32_t field : {kNames, kRequests, kLoading, kPending, kHeld}) st32(self + field, list());
        st32(self + kState, 0xFFFFFFFFu);
        st32(rs + kRsBuffer, buffer);
        st32(rs + kRsNames, list());
        world.children[owner][kTargetsCls] = targets;
        st32(kManager, 0x01E00000);

        place(kAcquire, [] {
            const std::string p(gstr(arg(1)));
            note(kAcquire, {intern(p)});
            const auto it = f->files.find(p);
            g_cpu.eax = it != f->files.end() ? it->second : 0;
            ret(4);
        });
        place(kRelease, [] { note(kRelease, {intern(gstr(arg(1)))}); ret(4); });
        place(kRenew, [] { note(kRenew, {}); ret(); });
        place(kDetach, [] { note(kDetach, {}); ret(); });
        place(kAssignAt60, [] { note(kAssignAt60, {arg(1)}); ret(4); });
        place(kAssignAt64, [] { note(kAssignAt64, {arg(1)}); ret(4); });
        place(kLoadingTest, [] {
            int& n = f->polls[arg(1)];
            g_cpu.eax = n > 0 ? 0 : 1;
            if (n > 0) --n;
            ret();
        });
        place(kSleep, [] { ++f->sleeps; ret(4); });
        place(kCollectFonts, [] { note(kCollectFonts, {arg(1)}); ret(4); });
        place(kSetCode, [] { st32(g_cpu.ecx + kRsCode, intern(gstr(arg(1)))); ret(4); });
        place(kCallByName, [] {
            note(kCallByName, {intern(gstr(arg(1))), intern(gstr(arg(2)))});
            f->last_key = gstr(arg(2));
            ret(8);
        });
        place(kGetBool, [] { g_cpu.eax = f->answers[f->last_key] ? 1 : 0; ret(4); });
        place(kCountBools, [] { g_cpu.eax = static_cast<uint32_t>(f->bools); ret(); });
        place(kFindMethodByName, [] { note(kFindMethodByName, {intern(gstr(arg(1)))}); ret(4); });
        place(kPushString, [] { note(kPushString, {intern(gstr(arg(1)))}); ret(4); });
        place(kInvoke, [] { note(kInvoke, {intern(gstr(arg(1)))}); ret(4); });
        place(kFindTarget, [] { note(kFindTarget, {intern(gstr(arg(1))), intern(gstr(arg(2)))}); ret(8); });
        place(kResetTargets, [] { note(kResetTargets, {}); ret(); });
        place(kAppendChild, [] { note(kAppendChild, {arg(1)}); ret(4); });
        place(kClockPassed, [] { g_cpu.eax = ld32(g_cpu.ecx + 0x68); ret(); });
        place(kClockFreeze, [] { note(kClockFreeze, {}); ret(); });
    }
    void TearDown() override {
        f = nullptr;
        LoadWorld::TearDown();
    }
    // A resource file at `path` holding `objects`, loaded after `polls` polls.
    uint32_t file(const std::string& path, std::vector<uint32_t> objects, int polls = 0) {
        const uint32_t r = object(0x01D00D00);
        st32(r + kResPath, intern(path));
        st32(r + kResObjects, list(objects));
        fake.files[path] = r;
        fake.polls[r] = polls;
        return r;
    }
    uint32_t named(uint32_t cls, const std::string& name) {
        const uint32_t o = object(cls);
        st32(o + 8, text(name));
        return o;
    }
    uint32_t request(const std::string& code, std::vector<std::string> names) {
        const uint32_t r = object(kReqCls, 28);
        st32(r + 8, intern(code));
        std::vector<uint32_t> items;
        for (const auto& n : names) items.push_back(named(0x01D00F00, n));
        st32(r + 0x18, list(items));
        return r;
    }
    uint8_t offer(uint32_t o) { return static_cast<uint8_t>(thiscall(&fw_loadseq_accept_object, self, o) & 0xFF); }
    void frame() {
        const uint32_t esp0 = g_cpu.esp;
        thiscall(&fw_loadseq_update, self);
        ASSERT_EQ(g_cpu.esp, esp0);
    }
    int32_t state() { return static_cast<int32_t>(ld32(self + kState)); }
    int run(int limit = 400) {
        int n = 0;
        do {
            frame();
            ++n;
        } while (state() != -1 && n < limit);
        return n;
    }
    std::vector<std::string> texts(uint32_t fn, size_t k) {
        std::vector<std::string> out;
        for (const auto& c : calls_to(fn)) out.push_back(string_at(c[k]));
        return out;
    }
    std::vector<std::string> names_of(uint32_t l) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count_of(l); ++i) out.push_back(string_at(item(l, i)));
        return out;
    }
};

TEST_F(LoadSequence, AWholeLoadOneFramePerCall) {
    const uint32_t def = object(kDefCls), other = object(kOtherCls), node = object(kSetCls);
    const uint32_t nodename = object(0x01D00E00, 16);
    st32(nodename + 8, text("top"));
    st32(node + kResPath, nodename);
    const uint32_t group = object(0x01D01000);
    push_raw(fake.results, group);
    file("d:\\scene\\cd.pak", {def, other}, 3);
    file("fixA", {}, 1);
    file("fixB", {node});
    file("a/sx", {other});
    file("cs", {});
    file("b/y", {}, 2);
    fake.answers = {{"kQuery", true}, {"kPoll", true}};
    EXPECT_EQ(offer(request("abcd", {"a/sx", "b/y", "cs"})), 1);
    EXPECT_EQ(state(), 0);
    frame();
    EXPECT_EQ(string_at(ld32(rs + kRsCode)), "abcd");
    EXPECT_EQ(ld8(rs + kRsRunning), 0);
    EXPECT_EQ(calls_to(kRenew).size(), 1u);
    EXPECT_EQ(state(), 1);
    frame();
    frame();
    frame();
    EXPECT_EQ(state(), 1);  // three polls
    frame();
    EXPECT_EQ(state(), 100);
    EXPECT_EQ(names_of(ld32(self + kNames)), (std::vector<std::string>{"fixA", "fixB", "a/sx", "cs"}));
    EXPECT_EQ(count_of(ld32(item(ld32(self + kRequests), 0) + 0x18)), 1u);  // "b/y" stays
    EXPECT_EQ(ld32(self + kCountdown), 2u);
    EXPECT_EQ(ld8(self + kFixedNames), 1);
    const int frames = run();
    EXPECT_LT(frames, 400);
    EXPECT_EQ(texts(kAcquire, 1), (std::vector<std::string>{"d:\\scene\\cd.pak", "fixA", "fixB", "a/sx", "cs", "b/y"}));
    EXPECT_EQ(texts(kRelease, 1), texts(kAcquire, 1));
    EXPECT_EQ(fake.sleeps, 3u + 1u + 2u);
    // Heaps: the first two files on the heap of the first id, the rest on the
    // heap of the framework id.
    const auto heaps = calls_to(kAssignAt60);
    ASSERT_EQ(heaps.size(), 2u);
    EXPECT_EQ(heaps[0][1], 0x00100000u + ld32(kFirstHeapId));
    EXPECT_EQ(heaps[1][1], 0x00100000u + ld32(kHeapId));
    EXPECT_EQ(static_cast<int32_t>(ld32(self + kCountdown)), -1);
    // Scene objects: the definition offered at once, the others offered
    // through the pending list; "top" (no children, other name) is a request
    // element, attached to the object result.
    std::vector<uint32_t> offered;
    for (const auto& c : calls_to(0x00183F70)) offered.push_back(c[1]);
    EXPECT_EQ(offered, (std::vector<uint32_t>{def, other, other}));
    EXPECT_EQ(calls_to(kAppendChild), (std::vector<std::vector<uint32_t>>{{group, node}}));
    EXPECT_EQ(texts(kCallByName, 2), (std::vector<std::string>{"kQuery", "kStart", "kPoll", "kHas", "kReady"}));
    EXPECT_EQ(texts(kInvoke, 1), (std::vector<std::string>{"kPrep", "kFind"}));
    EXPECT_EQ(texts(kPushString, 1), (std::vector<std::string>{"argA", "argB", "top"}));
    EXPECT_EQ(texts(kFindTarget, 1), (std::vector<std::string>{"tA", "tB", "tReady", "tDone"}));
    EXPECT_EQ(texts(kFindTarget, 2), std::vector<std::string>(4, "abcd_scene"));
    EXPECT_EQ(calls_to(kResetTargets).size(), 1u);
    EXPECT_EQ(calls_to(kDetach).size(), 1u);
    EXPECT_EQ(ld8(rs + kRsRunning), 1);
    EXPECT_EQ(ld8(rs + kRsFlagA), 1);
    EXPECT_EQ(ld8(rs + kRsFlagB), 1);
    EXPECT_EQ(count_of(ld32(self + kPending)), 0u);
}

TEST_F(LoadSequence, ScenePathFromShortCodes) {
    const struct {
        const char* code;
        const char* path;
    } cases[] = {{"ab", "d:\\scene\\.pak"}, {"a", "d:\\scene\\a.pak"}, {"", "d:\\scene\\.pak"}};
    for (const auto& c : cases) {
        world.calls.clear();
        offer(request(c.code, {}));
        frame();
        EXPECT_EQ(texts(kAcquire, 1), std::vector<std::string>{c.path}) << c.code;
        EXPECT_EQ(state(), 1);
        frame();  // no such file: taken as empty
        EXPECT_EQ(state(), 102);
    }
}

TEST_F(LoadSequence, AFileThatKeepsLoadingIsPolledEveryFrame) {
    file("d:\\scene\\slow.pak", {}, 700);
    offer(request("xxslow", {}));
    frame();
    for (int i = 0; i < 700; ++i) frame();
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(fake.sleeps, 700u);
    frame();
    EXPECT_EQ(state(), 102);
    EXPECT_EQ(fake.sleeps, 700u);
}

TEST_F(LoadSequence, AResetWhileLoadingLeavesNoRequestToRead) {
    file("d:\\scene\\a.pak", {});
    offer(request("xxa", {"n/s1"}));
    frame();
    st32(ld32(self + kRequests) + 8, 0);  // emptied meanwhile
    frame();
    EXPECT_EQ(state(), 102);
    frame();
    EXPECT_EQ(state(), 2);
}

TEST_F(LoadSequence, TheNewerOfTwoRequestsLoads) {
    const uint32_t a = request("xxold", {}), b = request("xxnew", {});
    offer(a);
    offer(b);
    EXPECT_EQ(item(ld32(self + kRequests), 0), b);
    EXPECT_EQ(item(ld32(self + kRequests), 1), a);
    frame();
    EXPECT_EQ(texts(kAcquire, 1), std::vector<std::string>{"d:\\scene\\new.pak"});
}

TEST_F(LoadSequence, BusyPausesAndBadStatesReset) {
    offer(request("xxa", {}));
    st32(rs + kRsBusy, 1);
    frame();
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(calls_to(kAcquire).empty());
    st32(rs + kRsBusy, 0);
    for (int32_t s : {103, -2, 500, 15}) {
        st32(self + kState, static_cast<uint32_t>(s));
        frame();
        EXPECT_EQ(state(), -1) << s;
    }
    st32(self + kRequests, list());
    st32(self + kState, 0);
    frame();  // no request
    EXPECT_EQ(state(), -1);
    EXPECT_TRUE(calls_to(kAcquire).empty());
}

TEST_F(LoadSequence, ATooLongSceneCodeMakesNoTarget) {
    st32(rs + kRsCode, intern(std::string(40, 'z')));
    for (int32_t s : {3, 7, 9}) {
        st32(self + kState, static_cast<uint32_t>(s));
        frame();
    }
    EXPECT_TRUE(calls_to(kFindTarget).empty());
    EXPECT_TRUE(calls_to(kResetTargets).empty());
    EXPECT_EQ(state(), -1);
}

TEST_F(LoadSequence, FinishingBytesByCode) {
    const struct {
        const char* code;
        uint8_t a, b;
    } cases[] = {{"q1", 0, 0}, {"q2", 0, 0}, {"q3", 0, 0}, {"q4", 1, 0}, {"st01", 1, 1}};
    for (const auto& c : cases) {
        st8(rs + kRsFlagA, 0);
        st8(rs + kRsFlagB, 0);
        st32(rs + kRsCode, intern(c.code));
        st32(self + kState, 9);
        frame();
        EXPECT_EQ(ld8(rs + kRsFlagA), c.a) << c.code;
        EXPECT_EQ(ld8(rs + kRsFlagB), c.b) << c.code;
        EXPECT_EQ(state(), -1);
    }
}

TEST_F(LoadSequence, LoadStepSortsTheObjects) {
    const uint32_t def = object(kDefCls), derived = object(kDefCls + 4), plain = object(kOtherCls);
    const uint32_t withkids = object(kSetCls), empty = object(kSetCls), held = object(kSetCls),
                   other = object(kSetCls);
    st32(withkids + kResObjects, list({plain}));
    st32(empty + kResObjects, list());
    const uint32_t hs = object(0x01D00E00, 16), os = object(0x01D00E00, 16);
    st32(hs + 8, intern("hold"));
    st32(os + 8, text("hold"));  // same text, other pointer
    st32(held + kResPath, hs);
    st32(other + kResPath, os);
    file("one", {def, derived, plain, withkids, empty, held, other});
    const uint32_t names = list({intern("one")});
    st32(self + kCountdown, 0xFFFFFFFFu);
    EXPECT_EQ(thiscall(&fw_loadseq_load_step, self, names), 0u);
    EXPECT_EQ(count_of(ld32(self + kLoading)), 1u);
    EXPECT_EQ(thiscall(&fw_loadseq_load_step, self, names), 0u);
    EXPECT_EQ(calls_to(0x00183F70), (std::vector<std::vector<uint32_t>>{{owner, def}}));
    const uint32_t p = ld32(self + kPending), h = ld32(self + kHeld), r = ld32(self + kRequests);
    EXPECT_EQ(count_of(p), 2u);
    EXPECT_EQ(item(p, 0), derived);
    EXPECT_EQ(item(p, 1), plain);
    EXPECT_EQ(count_of(h), 2u);
    EXPECT_EQ(item(h, 0), withkids);
    EXPECT_EQ(item(h, 1), held);
    EXPECT_EQ(count_of(r), 2u);
    EXPECT_EQ(item(r, 0), empty);
    EXPECT_EQ(item(r, 1), other);
    EXPECT_EQ(count_of(ld32(self + kLoading)), 0u);
    EXPECT_EQ(ld32(self + kIndex), 1u);
    EXPECT_EQ(thiscall(&fw_loadseq_load_step, self, names), 1u);
    EXPECT_TRUE(calls_to(kAssignAt60).empty());
}

TEST_F(LoadSequence, AcceptFontsAndRefuseOthers) {
    const uint32_t font = object(kFontCls), text_component = object(kTextCls);
    EXPECT_EQ(offer(font), 0);  // no text component
    world.children[owner][kTextCls] = text_component;
    EXPECT_EQ(offer(font), 1);
    EXPECT_EQ(calls_to(kCollectFonts), (std::vector<std::vector<uint32_t>>{{text_component, font}}));
    EXPECT_EQ(offer(object(kOtherCls)), 0);
    st32(self + kState, 0xFFFFFFFFu);
    EXPECT_EQ(state(), -1);
}

TEST_F(LoadSequence, ResetEmptiesListsAndKeepsState) {
    const uint32_t a = object(kOtherCls);
    push_raw(ld32(self + kPending), a);
    push_raw(ld32(self + kNames), intern("n"));
    st32(self + kIndex, 3);
    st32(self + kState, 5);
    st8(rs + kRsFlagA, 1);
    thiscall(&fw_loadseq_reset, self);
    EXPECT_EQ(count_of(ld32(self + kPending)), 0u);
    EXPECT_EQ(ld32(a + 4), 99u);
    EXPECT_EQ(count_of(ld32(self + kNames)), 0u);
    EXPECT_EQ(calls_to(0x000706E0).size(), 4u);
    EXPECT_EQ(ld32(self + kIndex), 0u);
    EXPECT_EQ(state(), 5);
    EXPECT_EQ(ld8(rs + kRsFlagA), 0);
}

TEST_F(LoadSequence, ClockHoldsTheSceneStateStep) {
    const uint32_t e = object(0x01D01100), a = object(0x01D01200), b = object(0x01D01300), clock = object(kClockCls, 128);
    st32(self + kModuleE, e);
    st32(e + 0x14, a);
    st32(a + 0x0C, b);
    st32(b + 0x1C, list({clock}));
    const uint32_t kept = object(kSetCls);
    push_raw(ld32(self + kHeld), kept);
    st32(self + kState, 4);
    frame();
    EXPECT_EQ(state(), 4);
    st32(clock + 0x68, 1);
    frame();
    EXPECT_EQ(state(), 20);
    EXPECT_EQ(calls_to(kClockFreeze).size(), 1u);
    EXPECT_EQ(count_of(ld32(self + kHeld)), 0u);
    EXPECT_EQ(item(ld32(self + kPending), 0), kept);
}

}  // namespace
