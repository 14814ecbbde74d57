// The text component's commands: set-up, set text, align, show and hide,
// position, colours and substitution, by the element's state.
#include <functional>

#include "tests/game/fw/text_fixture.h"

namespace {

using namespace text_world;

constexpr uint32_t kRunState = 0x01500000, kByteStr = 0x01500100, kStore = 0x01500200;
constexpr uint32_t kGroupVt = 0x01510000, kNodeVt = 0x01510100, kStateVt = 0x01510200, kPlainVt = 0x01510300;
constexpr uint32_t kClassGroup = 0xC1, kClassNode = 0xC2, kClassState = 0xC3;

class TextCommand : public TextLayout {
protected:
    uint32_t el = 0x01520000, group = 0, node = 0, glyphs = 0, c0 = 0, c1 = 0, k0 = 0, k1 = 0;
    void SetUp() override {
        TextLayout::SetUp();
        element = el;
        st32(el + 12, def);
        st32(kComponent + 20, kCalls);
        st32(kComponent + 16, kRunState);
        st32(kRunState + 72, kByteStr);
        words(kByteStr, {0x01350000, 1, 0});
        st32(0x01350000 + 0x50, 0x00520000);
        place(0x00520000, [] { g_cpu.eax = kByteClass; ret(); });
        world.names = {{"setup", 0}, {"text", 1}, {"align", 2}, {"show", 3}, {"pos", 4}, {"col", 5},
                       {"grey", 6}, {"dim", 7}, {"subst", 8}, {"left", 0}, {"right", 1}, {"centre", 2},
                       {"hide", 0}, {"visible", 1}, {"blink", 2}, {"fade", 3}};
        words(fwtext::kCommandTable, {0x001CB929, 0x001CBA9E, 0x001CBB12, 0x001CBCDD, 0x001CBD4E, 0x001CBD4E,
                                      0x001CBD4E, 0x001CBE7D});
        st32(fwtext::kSlotGroupNode, kClassGroup);
        st32(fwtext::kSlotTextNode, kClassNode);
        st32(fwtext::kSlotRenderState, kClassState);
        st32(kGroupVt + 0x50, 0x00520010);
        st32(kNodeVt + 0x50, 0x00520020);
        st32(kStateVt + 0x50, 0x00520030);
        st32(kStateVt + 0x78, 0x00520040);
        st32(kPlainVt + 0x50, 0x00520050);
        place(0x00520010, [] { g_cpu.eax = kClassGroup; ret(); });
        place(0x00520020, [] { g_cpu.eax = kClassNode; ret(); });
        place(0x00520030, [] { g_cpu.eax = kClassState; ret(); });
        place(0x00520050, [] { g_cpu.eax = 0xC9; ret(); });
        place(0x00520040, [] {
            note({0x00520040, g_cpu.ecx, ld32(arg(1)), ld32(arg(1) + 4), ld32(arg(1) + 8), ld32(arg(1) + 12)});
            ret(4);
        });
        place(0x00017DF0, [] { g_cpu.set_al(vcall(g_cpu.ecx, 0x50 / 4) == arg(1) ? 1 : 0); ret(4); });
        place(0x001C52B0, [] { note({0x001C52B0, arg(1), arg(2), arg(3)}); ret(12); });
        place(0x001C4460, [] { note({0x001C4460, arg(1)}); ret(4); });
        place(0x001C4AD0, [] { note({0x001C4AD0, arg(1)}); ret(4); });
        place(0x000CD2C0, [] {
            gatomic_add32(arg(1) + 4, 1);
            st32(g_cpu.ecx, arg(1));
            g_cpu.eax = g_cpu.ecx;
            ret(4);
        });
        place(0x00079560, [] { note({0x00079560, g_cpu.ecx, arg(1)}); ret(4); });
        place(0x00074290, [] { note({0x00074290, g_cpu.ecx, arg(1)}); st32(g_cpu.ecx + 8, arg(1)); ret(4); });
        place(0x000DDA60, [] { flag(g_cpu.ecx, arg(1), true); ret(4); });
        place(0x000DDAA0, [] { flag(g_cpu.ecx, arg(1), false); ret(4); });
        place(0x000CD6B0, [] {
            g_cpu.set_al((ld32(ld32(g_cpu.ecx + 16) + 4 * (arg(1) / 32)) >> (arg(1) % 32)) & 1);
            ret(4);
        });
        place(0x000AE8E0, [] { note({0x000AE8E0, g_cpu.ecx, ld32(arg(1)), ld32(arg(1) + 8)}); ret(4); });
        place(0x000B0550, [] {
            note({0x000B0550, arg(1), arg(2)});
            stf(g_cpu.ecx, 0.1f);
            stf(g_cpu.ecx + 4, 0.2f);
            stf(g_cpu.ecx + 8, 0.3f);
            stf(g_cpu.ecx + 12, 0.25f);
            ret(8);
        });
        place(0x001D6FF0, [] { ret(); });
        cstr(fwtext::kDefaultText, "DEF");
        // The scene the set-up call hands back: group -> text node -> G ->
        // groups c0, c1 -> their first children k0, k1 with item bit sets.
        k0 = scene_object(kPlainVt, "small");
        k1 = scene_object(kPlainVt, "main");
        c0 = scene_object(kPlainVt, "", {k0});
        c1 = scene_object(kPlainVt, "", {k1});
        glyphs = scene_object(kPlainVt, "", {c0, c1});
        node = scene_object(kNodeVt, "", {glyphs});
        group = scene_object(kGroupVt, "", {node});
        words(kStore + 16, {list({1})});
        st32(kStore + 40, list({group}));
        st32(kCalls + 16, kStore);
    }
    // A scene object with a child list, a bit set of 64 bits at +32 and a
    // name.
    uint32_t scene_object(uint32_t vt, const std::string& name, std::vector<uint32_t> children = {}) {
        const uint32_t o = alloc(40), bits = alloc(24), words_at = alloc(8);
        gmemset(o, 0, 40);
        words(o, {vt, 1, name.empty() ? 0 : text(name)});
        st32(o + 28, list(children));
        words(bits, {0, 1, 2, 2, words_at, 64});
        st32(words_at, 0);
        st32(words_at + 4, 0);
        st32(o + 32, bits);
        return o;
    }
    static void flag(uint32_t object, uint32_t n, bool on) {
        const uint32_t bits = ld32(object + 0x20);
        if (n / 32 >= ld32(bits + 8)) return;
        const uint32_t at = ld32(bits + 16) + 4 * (n / 32);
        st32(at, on ? ld32(at) | (1u << (n % 32)) : ld32(at) & ~(1u << (n % 32)));
    }
    static uint32_t bits_of(uint32_t object) { return ld32(ld32(ld32(object + 32) + 16)); }
    uint8_t command(const char* name) {
        const uint32_t c = alloc(24);
        st32(c + 20, text(name));
        const uint32_t esp0 = g_cpu.esp;
        const uint8_t al = static_cast<uint8_t>(thiscall(&fw_text_command, kComponent, el, c) & 0xFF);
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    void set_up() {
        ASSERT_EQ(command("setup"), 1);
        ASSERT_EQ(ld32(el + 24), 1u);
        world.calls.clear();
    }
    void args(std::vector<std::string> s, std::vector<uint32_t> i = {}, std::vector<uint32_t> o = {}) {
        world.strings.clear();
        for (const std::string& t : s) world.strings.push_back(t == "<null>" ? 0 : text(t));
        world.ints = std::move(i);
        world.objects = std::move(o);
    }
};

TEST_F(TextCommand, SetUpFindsTheTextNodeAndGivesGroupsTheirFonts) {
    words(el + 28, {7, 8, 9});
    EXPECT_EQ(command("text"), 0);  // state 0 serves only the set-up
    EXPECT_EQ(command("setup"), 1);
    EXPECT_EQ(ld32(el + 24), 1u);
    EXPECT_EQ(ld32(el + 28), 0u);
    EXPECT_EQ(ld32(el + 36), 0u);
    EXPECT_EQ(ld32(kComponent + 32), node);
    EXPECT_EQ(calls_to(0x001C52B0).at(0), (std::vector<uint32_t>{0x0036E25C, 0, 0xFFFFFFFFu}));
    EXPECT_EQ(calls_to(0x001C4460).at(0), (std::vector<uint32_t>{0x0036E254}));
    EXPECT_EQ(calls_to(0x001C4AD0).at(0), (std::vector<uint32_t>{0x0035E288}));
    EXPECT_EQ(calls_to(0x00079560),
              (std::vector<std::vector<uint32_t>>{{ld32(c0 + 32), ld32(font2 + 20)}, {ld32(c1 + 32), ld32(font + 20)}}));
    EXPECT_EQ(command("setup"), 0);  // state 1 does not serve it again
    EXPECT_EQ(command("unknown"), 0);
}

TEST_F(TextCommand, SetUpFailsWithoutTheTextNode) {
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"no bool", [&] { st32(ld32(kStore + 16) + 8, 0); }},
        {"no object", [&] { st32(ld32(kStore + 40) + 8, 0); }},
        {"group of another class", [&] { st32(group, kPlainVt); }},
        {"no children", [&] { st32(ld32(group + 28) + 8, 0); }},
        {"child of another class", [&] { st32(node, kGroupVt); }},
    };
    const uint32_t bools = ld32(kStore + 16), objects = ld32(kStore + 40), children = ld32(group + 28);
    for (const auto& c : cases) {
        st32(bools + 8, 1);
        st32(objects + 8, 1);
        st32(children + 8, 1);
        st32(group, kGroupVt);
        st32(node, kNodeVt);
        c.spoil();
        words(el + 24, {0, 5, 6, 7});
        EXPECT_EQ(command("setup"), 1) << c.what;
        EXPECT_EQ(ld32(el + 24), 10000u) << c.what;
        EXPECT_EQ(ld32(el + 28) | ld32(el + 32) | ld32(el + 36), 0u) << c.what;
        EXPECT_EQ(command("text"), 1) << c.what;  // a failed element takes every call
    }
}

TEST_F(TextCommand, EmptyFontListTakesEveryCallAndDoesNothing) {
    st32(ld32(kComponent + 36) + 8, 0);
    EXPECT_EQ(command("setup"), 1);
    EXPECT_EQ(ld32(el + 24), 0u);
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(TextCommand, SetTextFromPresetsAndStrings) {
    set_up();
    entry("e", "n");
    const uint32_t preset = wide(u"PQ");
    object(preset, 0x01340000, {});
    st32(0x01340000 + 0x50, 0x00520060);
    place(0x00520060, [] { g_cpu.eax = kWideClass; ret(); });
    st32(def + 28, list({preset}));
    for (uint32_t outside : {1u, 0xFFFFFFFFu}) {
        args({"e", "n"}, {outside});
        EXPECT_EQ(command("text"), 1);
        EXPECT_TRUE(calls_to(kMeshLock).empty()) << outside;
    }
    args({"e", "n"}, {0});
    EXPECT_EQ(command("text"), 1);
    EXPECT_EQ(calls_to(kMeshLock).size(), 2u);
    EXPECT_EQ(ends(), (std::vector<uint32_t>{12}));
    // A null third string shows the default text.
    world.calls.clear();
    args({"e", "n", "<null>"});
    EXPECT_EQ(command("text"), 1);
    EXPECT_EQ(calls_to(0x00074290).at(0), (std::vector<uint32_t>{kByteStr, fwtext::kDefaultText}));
    EXPECT_EQ(ends(), (std::vector<uint32_t>{18}));
    // An object that is not a WideString shows the default text too.
    world.calls.clear();
    args({"e", "n"}, {}, {el});
    st32(el, kPlainVt);
    EXPECT_EQ(command("text"), 1);
    EXPECT_EQ(calls_to(0x00074290).size(), 1u);
    // Nothing at all: nothing applied.
    world.calls.clear();
    args({"e", "n"});
    EXPECT_EQ(command("text"), 1);
    EXPECT_TRUE(calls_to(kMeshLock).empty());
    EXPECT_EQ(ld32(kByteStr + 4), 1u);
    EXPECT_EQ(ld32(preset + 4), 1u);  // every reference taken was given back
}

TEST_F(TextCommand, AlignSetsTheEntries) {
    set_up();
    const uint32_t a = entry("e", "n"), b = entry("e", "m");
    args({"e", "n", "right"});
    EXPECT_EQ(command("align"), 1);
    EXPECT_EQ(ld32(a + 36), 1u);
    EXPECT_EQ(ld32(b + 36), 0u);
    args({"***", "m", "nonsense"});
    EXPECT_EQ(command("align"), 1);
    EXPECT_EQ(ld32(b + 36), 0xFFFFFFFFu);
}

TEST_F(TextCommand, HidingEveryItemClearsTheGroupBitAndShowingOneSetsIt) {
    set_up();
    const uint32_t a = entry("e", "n1"), b = entry("e", "n2");
    words(a + 20, {0, 0});
    words(b + 20, {0, 1});
    args({"e", "n1"});
    EXPECT_EQ(command("show"), 1);
    args({"e", "n2"}, {1});
    EXPECT_EQ(command("show"), 1);
    EXPECT_EQ(bits_of(k0), 3u);
    EXPECT_EQ(bits_of(glyphs), 1u);
    args({"***", "n1", "hide"});
    EXPECT_EQ(command("show"), 1);
    EXPECT_EQ(bits_of(k0), 2u);
    EXPECT_EQ(bits_of(glyphs), 1u);
    args({"e", "n2"}, {0});
    EXPECT_EQ(command("show"), 1);
    EXPECT_EQ(bits_of(k0), 0u);
    EXPECT_EQ(bits_of(glyphs), 0u);
    for (const char* shown : {"visible", "blink", "fade", "unknown"}) {
        st32(ld32(ld32(k0 + 32) + 16), 0);
        st32(ld32(ld32(glyphs + 32) + 16), 0);
        args({"e", "n2", shown});
        EXPECT_EQ(command("show"), 1);
        EXPECT_EQ(bits_of(k0), 2u) << shown;
        EXPECT_EQ(bits_of(glyphs), 1u) << shown;
    }
    // The recalculation also mends a group bit that no item stands for.
    flag(glyphs, 1, true);
    args({"e", "n2", "visible"});
    command("show");
    EXPECT_EQ(bits_of(glyphs), 1u);
}

TEST_F(TextCommand, PositionSetsTheTranslation) {
    set_up();
    const uint32_t a = entry("e", "n");
    args({"e", "n"});
    world.vec3 = {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(3.0f)};
    EXPECT_EQ(command("pos"), 1);
    const uint32_t k = ld32(ld32(ld32(ld32(a + 16) + 28) + 16));
    EXPECT_EQ(calls_to(0x000AE8E0).at(0), (std::vector<uint32_t>{k + 32, std::bit_cast<uint32_t>(1.0f),
                                                                 std::bit_cast<uint32_t>(3.0f)}));
}

TEST_F(TextCommand, ColoursKeepTheElementsAlpha) {
    set_up();
    const uint32_t a = entry("e", "n");
    const uint32_t rs = alloc(32), other = alloc(32);
    words(rs, {kStateVt, 1, 0, 0, 0, 0, 0, 0xAABBCCDD});
    words(other, {kPlainVt, 1});
    st32(ld32(a + 16) + 32, list({other, rs}));
    world.vec3 = {std::bit_cast<uint32_t>(0.125f), std::bit_cast<uint32_t>(0.25f), std::bit_cast<uint32_t>(0.375f)};
    const struct {
        const char* name;
        uint32_t rgb[3];
    } cases[] = {{"grey", {0x3F666666, 0x3F666666, 0x3F666666}},
                 {"dim", {0x3F000000, 0x3F000000, 0x3F000000}},
                 {"col", {std::bit_cast<uint32_t>(0.125f), std::bit_cast<uint32_t>(0.25f),
                          std::bit_cast<uint32_t>(0.375f)}}};
    for (const auto& c : cases) {
        world.calls.clear();
        args({"e", "n"});
        EXPECT_EQ(command(c.name), 1);
        EXPECT_EQ(calls_to(0x000B0550), (std::vector<std::vector<uint32_t>>{{1, 0xAABBCCDD}}));
        EXPECT_EQ(calls_to(0x00520040), (std::vector<std::vector<uint32_t>>{
                                            {rs, c.rgb[0], c.rgb[1], c.rgb[2], std::bit_cast<uint32_t>(0.25f)}}))
            << c.name;
    }
}

TEST_F(TextCommand, SubstitutionStopsAtTheBlocksEnd) {
    set_up();
    const uint32_t w = alloc(16), block = alloc(8);
    words(w, {0x01340000, 1, 0, block});
    ASSERT_EQ(world.sizes.at(block), 16u);  // eight slots
    for (uint32_t i = 0; i < 8; ++i) st16(block + 2 * i, std::u16string(u"AWBWCCCW")[i]);
    st16(block + 16, 'W');  // past the block
    args({}, {'#'}, {w});
    EXPECT_EQ(command("subst"), 1);
    EXPECT_EQ(ld16(block + 2), '#');
    EXPECT_EQ(ld16(block + 6), '#');
    EXPECT_EQ(ld16(block + 4), 'B');
    EXPECT_EQ(ld16(block + 14), '#');
    EXPECT_EQ(ld16(block + 16), 'W');
    // Up to the first 0 code only; nothing without an int.
    st16(block + 2, 0);
    st16(block + 6, 'W');
    EXPECT_EQ(command("subst"), 1);
    EXPECT_EQ(ld16(block + 6), 'W');
    args({}, {}, {w});
    st16(block + 2, 'W');
    EXPECT_EQ(command("subst"), 1);
    EXPECT_EQ(ld16(block + 2), 'W');
}

}  // namespace

namespace {

using namespace text_world;

TEST_F(TextCommand, MissingRunStateAndShortBitSetsAreSafe) {
    set_up();
    entry("e", "n");
    st32(kComponent + 16, 0);  // no run-state component: no byte string to fill
    args({"e", "n", "ABC"});
    EXPECT_EQ(command("text"), 1);
    EXPECT_TRUE(calls_to(0x00074290).empty());
    EXPECT_TRUE(calls_to(kMeshLock).empty());
    // A group bit set of one bit: the second group is never tested.
    st32(ld32(glyphs + 32) + 20, 1);
    args({"e", "n"}, {1});
    EXPECT_EQ(command("show"), 1);
    EXPECT_EQ(bits_of(glyphs), 1u);
}

}  // namespace
