// The script bindings of the published components over stand-ins for the
// call sequence's methods, the call context, the string lists and the
// region watch's tables.
#include <string>
#include <vector>

#include "game/fw/region_watch.h"
#include "game/fw/script.h"
#include "game/fw/script_bindings.h"
#include "game/fw/script_forwards.mirel"
#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;

constexpr uint32_t kSeq = 0x01100000, kRun = 0x01100100, kPub = 0x01100200, kWatch = 0x01100300;
constexpr uint32_t kCallComp = 0x01100400, kRandomObj = 0x01100500, kRandomVt = 0x01100600;

uint32_t g_random = 0;
int32_t g_bool = -1;  // -1: no bool result

// Records {address, ECX, N arguments} and pops them.
template <uint32_t Address, unsigned N>
void recorder() {
    std::vector<uint32_t> c{Address, g_cpu.ecx};
    for (unsigned i = 1; i <= N; ++i) c.push_back(arg(i));
    note(c);
    g_cpu.eax = 0x5A5A;
    ret(4 * N);
}

// An interned string: count word at -4 (5 references), pool word at -8.
uint32_t interned(const std::string& s) {
    const uint32_t block = alloc(static_cast<uint32_t>(s.size()) + 9);
    st32(block, 0x7070);
    st32(block + 4, 5);
    for (uint32_t i = 0; i <= s.size(); ++i) st8(block + 8 + i, i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return block + 8;
}

class Bindings : public TextWorld {
protected:
    uint32_t names = 0;
    void SetUp() override {
        TextWorld::SetUp();
        g_random = 0;
        g_bool = -1;
        words(0x003BCCAC, {kSeq, kRun});
        st32(0x003BCCF4, kPub);
        st32(0x003BCCF8, kCallComp);
        st32(0x003BCCFC, kWatch);
        st32(kSeq + 0x1C, list({}));
        place(0x001CD250, &recorder<0x001CD250, 8>);
        place(0x001CD420, &recorder<0x001CD420, 1>);
        place(0x001CD540, &recorder<0x001CD540, 2>);
        place(0x001CD8F0, &recorder<0x001CD8F0, 5>);
        place(0x001CD100, &recorder<0x001CD100, 0>);
        place(0x001CD1A0, &recorder<0x001CD1A0, 1>);
        place(0x001CD930, &recorder<0x001CD930, 0>);
        place(0x001C5710, &recorder<0x001C5710, 4>);
        place(0x001C4310, [] { g_cpu.eax = g_bool >= 0 ? 1 : 0; ret(); });
        place(0x001C5040, [] { g_cpu.eax = 0xFFFFFF00u | static_cast<uint32_t>(g_bool > 0); ret(4); });
        // Random source.
        st32(kRun + 48, kRandomObj);
        st32(kRandomObj, kRandomVt);
        st32(kRandomVt + 0x58, 0x00500000);
        place(0x00500000, [] { g_cpu.eax = g_random; ret(); });
        // Strings.
        names = list({}, 8);
        st32(kRun + 52, names);
        place(0x000113C0, [] {  // app_strarray_get (out, index): one more reference
            const uint32_t h = ld32(ld32(g_cpu.ecx + 16) + 4 * arg(2));
            if (h != 0) st32(h - 4, ld32(h - 4) + 1);
            st32(arg(1), h);
            g_cpu.eax = arg(1);
            ret(8);
        });
        place(0x000113F0, [] {  // app_strarray_append (handle)
            const uint32_t l = g_cpu.ecx, n = ld32(l + 8);
            st32(ld32(l + 16) + 4 * n, arg(1));
            st32(l + 8, n + 1);
            ret(4);
        });
        place(0x00011020, [] { g_cpu.eax = 0x6060; ret(); });
        place(0x0007D8B0, [] {
            EXPECT_EQ(g_cpu.ecx, 0x6060u);
            g_cpu.eax = arg(1) != 0 ? interned(gstr(arg(1))) : 0;
            ret(4);
        });
        place(0x0007EEC0, &recorder<0x0007EEC0, 1>);
        place(0x000825E0, &recorder<0x000825E0, 2>);
        place(0x000706E0, [] {
            note({0x000706E0, g_cpu.ecx, arg(1), arg(2)});
            if (arg(1) == 0) st32(g_cpu.ecx + 12, 0);
            ret(8);
        });
    }
    std::vector<std::vector<uint32_t>> posts() {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& c : world.calls)
            if (c[0] >= 0x001CD100 && c[0] <= 0x001CD930) out.push_back(c);
        return out;
    }
};

TEST_F(Bindings, ForwardersPostIntoThePublishedSequence) {
    struct Row {
        mirel_fn fn;
        std::vector<uint32_t> args;
        std::vector<uint32_t> post;
    };
    const Row rows[] = {
        {&fw_script_post_call_text_delayed, {1, 2, 3, 4, 5, 6, 7}, {0x001CD250, kSeq, 0, 1, 2, 3, 4, 5, 6, 7}},
        {&fw_script_post_call_text, {1, 2, 3, 4, 5}, {0x001CD250, kSeq, 0, 1, 2, 3, 4, 5, 0, 0}},
        {&fw_script_post_call_delayed, {1, 2, 3, 4, 6, 7}, {0x001CD250, kSeq, 0, 1, 2, 3, 4, 0, 6, 7}},
        {&fw_script_post_call, {1, 2, 3, 4}, {0x001CD250, kSeq, 0, 1, 2, 3, 4, 0, 0, 0}},
        {&fw_script_post_target, {9}, {0x001CD420, kSeq, 9}},
        {&fw_script_post_target_value, {9, 8}, {0x001CD540, kSeq, 9, 8}},
        {&fw_script_post_switch_text, {1, 2, 3, 4, 5}, {0x001CD8F0, kSeq, 1, 2, 3, 4, 5}},
        {&fw_script_post_switch, {1, 2, 3, 4}, {0x001CD8F0, kSeq, 1, 2, 3, 4, 0}},
        {&fw_script_post_end, {}, {0x001CD100, kSeq}},
        {&fw_script_post_case, {12}, {0x001CD1A0, kSeq, 12}},
        {&fw_script_commit, {}, {0x001CD930, kSeq}},
    };
    for (const Row& r : rows) {
        world.calls.clear();
        const uint32_t esp = g_cpu.esp;
        for (auto it = r.args.rbegin(); it != r.args.rend(); ++it) push(*it);
        mirel::call(r.fn);
        g_cpu.esp += 4 * static_cast<uint32_t>(r.args.size());
        EXPECT_EQ(g_cpu.esp, esp);
        EXPECT_EQ(posts(), (std::vector<std::vector<uint32_t>>{r.post}));
    }
}

TEST_F(Bindings, WaitModesChooseTheKindAndUnknownPostsNothing) {
    cstr(0x0036E410, "unt");
    cstr(0x0036E40C, "fal");
    cstr(0x0036E408, "whi");
    cstr(0x0036E404, "tru");
    const uint32_t other = text("unti"), text_arg = text("t");
    struct Row {
        std::string mode;
        uint32_t kind;
    };
    for (const Row& r : {Row{"unt", 2}, Row{"fal", 2}, Row{"whi", 1}, Row{"tru", 1}}) {
        world.calls.clear();
        ccall(&fw_script_post_wait, 1u, 2u, 3u, 4u, text(r.mode));
        EXPECT_EQ(posts(), (std::vector<std::vector<uint32_t>>{{0x001CD250, kSeq, r.kind, 1, 2, 3, 4, 0, 0, 0}}));
        world.calls.clear();
        ccall(&fw_script_post_wait_text, 1u, 2u, 3u, 4u, text_arg, text(r.mode));
        EXPECT_EQ(posts(),
                  (std::vector<std::vector<uint32_t>>{{0x001CD250, kSeq, r.kind, 1, 2, 3, 4, text_arg, 0, 0}}));
    }
    world.calls.clear();
    EXPECT_EQ(ccall(&fw_script_post_wait, 1u, 2u, 3u, 4u, other), 0u);
    EXPECT_EQ(ccall(&fw_script_post_wait_text, 1u, 2u, 3u, 4u, text_arg, 0u), 0u);
    EXPECT_TRUE(posts().empty());
}

TEST_F(Bindings, SequencesIdle) {
    st32(kSeq + 0x1C, list({0x10, 0x20}));
    EXPECT_EQ(ccall(&fw_script_sequences_idle), 2u);
    EXPECT_TRUE(calls_to(0x001C5710).empty());
    st32(kSeq + 0x1C, list({}));
    struct Row {
        int32_t b;
        uint32_t answer;
    };
    for (const Row& r : {Row{-1, 0u}, Row{0, 0u}, Row{1, 0xFFFFFFFFu}}) {
        world.calls.clear();
        g_bool = r.b;
        EXPECT_EQ(ccall(&fw_script_sequences_idle), r.answer);
        EXPECT_EQ(calls_to(0x001C5710), (std::vector<std::vector<uint32_t>>{{kCallComp, 0x0036E644, 0, 0, 0x0035D8D0}}));
    }
}

TEST_F(Bindings, SceneNamesAreAddedOnceAndCleared) {
    ccall(&fw_script_add_scene_name, text("first"));
    ccall(&fw_script_add_scene_name, text("second"));
    ccall(&fw_script_add_scene_name, text("first"));
    ASSERT_EQ(ld32(names + 8), 2u);
    const uint32_t a = ld32(ld32(names + 16)), b = ld32(ld32(names + 16) + 4);
    EXPECT_EQ(gstr(a), std::string("first"));
    EXPECT_EQ(gstr(b), std::string("second"));
    // The temporary references were dropped again.
    EXPECT_EQ(ld32(a - 4), 5u);
    // A null name equals only a null entry.
    ccall(&fw_script_add_scene_name, 0u);
    ccall(&fw_script_add_scene_name, 0u);
    EXPECT_EQ(ld32(names + 8), 3u);
    EXPECT_EQ(ld32(ld32(names + 16) + 8), 0u);
    ccall(&fw_script_clear_scene_names);
    EXPECT_EQ(calls_to(0x000825E0), (std::vector<std::vector<uint32_t>>{{names, 0, 3}}));
    EXPECT_EQ(ld32(names + 8), 0u);
    EXPECT_EQ(calls_to(0x000706E0), (std::vector<std::vector<uint32_t>>{{names, 0, 4}}));
    const uint32_t published = list({});
    st32(kPub + 16, published);
    ccall(&fw_script_clear_published_names);
    EXPECT_EQ(calls_to(0x000825E0).back(), (std::vector<uint32_t>{published, 0, 0}));
}

TEST_F(Bindings, RunState) {
    const uint32_t code = interned("S01");
    st32(kRun + 56, code);
    EXPECT_EQ(ccall(&fw_script_scene_code), code);
    g_random = 0xFFFFFFFFu;
    EXPECT_EQ(ccall(&fw_script_random_below, 6u), 0xFFFFFFFFu % 6);
    EXPECT_EQ(ccall(&fw_script_random_below, 0u), 0u);
    // Stop: the pending name's last reference goes back to its pool.
    const uint32_t pending = interned("next");
    st32(pending - 4, 1);
    st32(kRun + 60, pending);
    st8(kRun + 64, 1);
    ccall(&fw_script_request_stop);
    EXPECT_EQ(ld8(kRun + 16), 1u);
    EXPECT_EQ(ld8(kRun + 64), 0u);
    EXPECT_EQ(ld32(kRun + 60), 0u);
    EXPECT_EQ(calls_to(0x0007EEC0), (std::vector<std::vector<uint32_t>>{{0x7070, pending - 8}}));
}

TEST_F(Bindings, RegionQueriesAndConstants) {
    // The published watch at region 1: slot 0 inside now and before, slot 1
    // just entered.
    using namespace fw::region;
    const uint32_t now = list({0, 3, 0}), before = list({0, 1, 0});
    words(kWatch + kNow, {now, before});
    st32(kWatch + kCurrent, 1);
    st32(kWatch + kSlotsInUse, 0x0101);
    EXPECT_EQ(ccall(&fw_script_region_any_inside) & 0xFF, 1u);
    EXPECT_EQ(ccall(&fw_script_region_all_inside) & 0xFF, 1u);
    EXPECT_EQ(ccall(&fw_script_region_first_entered), 1u);
    EXPECT_EQ(ccall(&fw_script_region_entered, 1u) & 0xFF, 1u);
    EXPECT_EQ(ccall(&fw_script_region_left, 1u) & 0xFF, 0u);
    EXPECT_EQ(ccall(&fw_script_region_slot_state, 0u), 3u);
    ccall(&fw_script_region_set_rearm, 0u);
    EXPECT_EQ(ld32(kWatch + kRearmRegion), 1u);
    EXPECT_EQ(ld8(kWatch + kRearmValue), 0u);
    EXPECT_EQ(ccall(&fw_param_const_three), 3u);
    EXPECT_EQ(ccall(&fw_param_const_one), 1u);
    const uint32_t esp = g_cpu.esp;
    g_cpu.eax = 0x12345678;
    push(7);
    mirel::call(&fw_param_false_stub);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(g_cpu.eax, 0x12345600u);
}

}  // namespace
