// The trace record text formatter: templates, directives, parameters,
// escapes, literals, argument lists, call stacks and the output bounds.
#include <map>
#include <string>

#include "game/obj/trace_format.h"
#include "game/obj/trace_test_support.h"

namespace {

using namespace trace_test;

constexpr uint32_t kOutBuf = 0x03080000, kTemplates = 0x03081000;

// Slot 37: describes code address v as "fn<v>"; address 0x5709 as a text
// holding the stop text.
void describe() {
    const uint32_t v = arg(2), out = arg(4);
    const std::string s = v == 0x5709 ? "a HALT b" : "fn" + std::to_string(v);
    gwrite(out, s.c_str(), s.size() + 1);
    ret(20);
}
// Slot 38: resolves v to X = "skip<v>" for v below 10, else "mod<v>";
// Y = "file<v>.c", line word c = v * 10.
void resolve() {
    const uint32_t v = arg(2), x = arg(3), c = arg(8), y = arg(6);
    const std::string xs = (v < 10 ? "skip" : "mod") + std::to_string(v), ys = "file" + std::to_string(v) + ".c";
    gwrite(x, xs.c_str(), xs.size() + 1);
    gwrite(y, ys.c_str(), ys.size() + 1);
    st32(c, v * 10);
    ret(32);
}

class TraceFormat : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        rec_slot(kSlotDescribe, &describe);
        rec_slot(kSlotResolve, &resolve);
        const std::pair<uint32_t, const char*> texts[] = {
            {0x003185C0, "%c"},  {0x003185CC, "%s"},     {0x00311054, "%d"},  {0x003185B8, "%08X"},
            {0x0031D104, "%u"},  {0x0031D110, "#%X"},   {0x0031D11C, "<%s"}, {0x0031D0F8, "?"},
            {0x0030AC04, "(null)"}, {0x0031D10C, ","},   {0x003112FC, "\n"},  {0x003185C4, "\r"},
            {0x003185C8, "\t"},  {0x0031B50C, "STOP"},   {0x0031D114, "HALT"},
            {0x0031D148, "skip1"}, {0x0031D134, "skip2"}, {0x0031D120, "skip3"}};
        for (auto [at, s] : texts) cstr(at, s);
        // Directive characters -> actions (all others: index 0, the fallback).
        const std::map<char, uint32_t> actions = {
            {'"', 0x77F9A}, {'o', 0x77667}, {'q', 0x779E4}, {'w', 0x77915}, {'v', 0x77D4E},
            {'l', 0x77AE7}, {'F', 0x77BB2}, {'f', 0x77930}, {'T', 0x77D71}, {'i', 0x77D82},
            {'j', 0x77E96}, {'k', 0x77ED2}, {'n', 0x77DAA}, {'x', 0x77E20}, {'X', 0x77A07},
            {'m', 0x77A8A}, {'a', 0x7777E}, {'S', 0x77682}, {'s', 0x77C22}, {'\\', 0x77F55},
            {'t', 0x77F26}, {'Z', 0x12345}};
        gmemset(0x78174, 0, 0x59);
        st32(0x78108, 0x7806B);
        uint8_t index = 1;
        for (auto [c, target] : actions) {
            st8(0x78174 + (c - 0x22), index);
            st32(0x78108 + 4 * index++, target);
        }
        // Groups: types 1..4 group 1, 5..9 group 2, 10..14 group 3.
        for (uint32_t k = 0; k < 3; ++k) st32(0x780EC + 4 * k, std::vector<uint32_t>{0x773CB, 0x773E6, 0x773EE}[k]);
        for (uint32_t t = 1; t <= 14; ++t) st8(0x780F7 + t, t <= 4 ? 0 : t <= 9 ? 1 : 2);
        for (uint32_t t = 1; t <= 14; ++t) st32(0x781D0 + 4 * (t - 1), 0x77A9B + 4 * ((t - 1) % 12));
        defaults("gA", "gB", "gC", "");
        for (uint32_t k = 0; k < 32 + 32 + 32 + 16 + 64; ++k) st32(kRec + 0x60 + 4 * k, 0xFFFFFFFFu);
        st32(kRec + kGroup1Template, 0);
    }
    void defaults(const std::string& g1, const std::string& g2, const std::string& g3, const std::string& other) {
        const std::string all[] = {g1, g2, g3, other};
        for (uint32_t k = 0; k < 4; ++k) st32(0x394358 + 4 * k, cstr(kTemplates + 0x100 * k, all[k]));
    }
    // Formats the record at kRecord with `templ` as the default of other types.
    std::string format(const std::string& templ, uint32_t size = 512) {
        st32(0x394364, cstr(kTemplates + 0x400, templ));
        gmemset(kOutBuf, 0x55, size + 4);
        EXPECT_EQ(thiscall(&obj_trace_format_record, kRec, kRecord, kOutBuf, size), kOutBuf);
        return gstr(kOutBuf);
    }
};

TEST_F(TraceFormat, DirectivesPrintTheirFields) {
    thiscall(&obj_strtable_add, kTables, text("pad"));
    const uint32_t type_name = thiscall(&obj_strtable_add, kTables, text("block"));
    st32(kRec + kTypeNames + 4 * 20, type_name);
    st32(kRec + kNames224 + 4 * 3, type_name);
    record_at(kRecord, 20, {{0x04, 7}, {0x08, 0xBEEF}, {0x0C, 42}, {0x10, static_cast<uint32_t>(-3)},
                            {0x44, text("C:\\src/game\\heap.c")}, {0x48, 99}, {0x14, 5}, {0x24, 3},
                            {0x28, text("")}});
    struct Case {
        const char* templ;
        const char* text;
    };
    const Case cases[] = {
        {"o", "0000BEEF\n"},
        {"q w v l", "7 -3 42 99\n"},
        {"F|f", "C:\\src/game\\heap.c|heap.c\n"},
        {"T", "block\n"},
        {"i", "?\n"},
        {"j", "\n"},
        {"k", "block\n"},
        {"m", "c\n"},
        {"[t]", "[]\n"},
        {"!~{", "!~{\n"},
        {"\"lit\\teral\" o", "lit\teral 0000BEEF\n"},
        {"\"12\"", "\n"},
        {"\"12x\"", "x\n"},
        {"\\n\\q\\", "\n\n"},
        {"o'%x'", "beef\n"},
        {"o'a\\qb%X'", "abBEEF\n"},
        {"q'%s%n'", "7\n"},
        {"q'%*d'", "7\n"},
        {"q'%d%d'", "7\n"},
        {"o'%x' o", "beef 0000BEEF\n"},
        {"Zq", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.templ), c.text) << c.templ;
}

TEST_F(TraceFormat, TemplatesByTypeAndGroup) {
    const uint32_t own = thiscall(&obj_strtable_add, kTables, text("G q"));
    struct Case {
        uint32_t type;
        bool own_template;
        uint32_t group1;
        const char* text;
    };
    const Case cases[] = {
        {2, true, 0, "G 0\n"},  {2, false, 0, "gA\n"},  {3, false, 1, "GY\n"},
        {6, false, 0, "gB\n"}, {12, false, 0, "gC\n"}, {20, false, 0, "gD\n"},
        {0, false, 0, "gD\n"}, {40, false, 0, "gD\n"},
    };
    for (const Case& c : cases) {
        for (uint32_t t = 0; t < 32; ++t) st32(kRec + 0x60 + 4 * t, 0xFFFFFFFFu);
        if (c.own_template) st32(kRec + 0x60 + 4 * c.type, own);
        st32(kRec + kGroup1Template, c.group1 ? text("GY") : 0);
        record_at(kRecord, c.type);
        EXPECT_EQ(format("gD"), c.text) << c.type;
    }
    st32(kRec + kGroup1Template, 0);
    record_at(kRecord, 20);
    EXPECT_EQ(format(""), "\n") << "an empty template gives only the newline";
}

TEST_F(TraceFormat, OutputIsCutAtItsSize) {
    record_at(kRecord, 20, {{0x04, 123456}});
    EXPECT_EQ(format("q", 1), "");
    EXPECT_EQ(format("q", 2), "\n");
    EXPECT_EQ(format("q", 4), "12\n");
    EXPECT_EQ(ld8(kOutBuf + 4), 0x55) << "nothing past the output";
    format("q", 0);
    EXPECT_EQ(ld8(kOutBuf), 0x55) << "size 0 writes nothing";
}

TEST_F(TraceFormat, ArgumentsAndTheirFallbacks) {
    const uint32_t t = text("txt");
    record_at(kRecord, 20, {{kRListMask, 0x39}, {kRListItems, static_cast<uint32_t>(-2)}, {kRListItems + 4, 255},
                            {kRListItems + 8, t}});
    EXPECT_EQ(format("a"), "-2,#FF,txt\n");
    EXPECT_EQ(format("a1"), "#FF\n");
    EXPECT_EQ(format("a3"), "\n") << "argument 3 has no type";
    EXPECT_EQ(format("a16"), "\n") << "beyond the sixteen arguments";
    EXPECT_EQ(format("a4294967294"), "\n") << "a number that nearly wraps";
    EXPECT_EQ(format("x n X"), "#FFFFFFFE 255 " + std::to_string(t) + "\n")
        << "three arguments stand in for +0x1C, +0x18 and +0x3C";
    st32(kRecord + kRListItems + 8, 0);
    EXPECT_EQ(format("a"), "-2,#FF,(null)\n");
    st32(kRecord + kRListMask, 0x9);
    EXPECT_EQ(format("x n X"), "  \n") << "only with exactly three arguments";
}

TEST_F(TraceFormat, CallStacksStopAtTheStopTexts) {
    const uint32_t stack = 0x03082000;
    words(stack, {1, 2, 0x5709, 4, 0});
    record_at(kRecord, 20, {{kRStack, stack}});
    EXPECT_EQ(format("s"), "fn1,fn2,a HALT b,\n");
    EXPECT_EQ(format("S"), "<fn1<fn2<a HALT b\n");
    EXPECT_EQ(format("s'%s;'"), "fn1;fn2;a HALT b;\n") << "with A no separator";
    words(stack, {1, 0});
    EXPECT_EQ(format("s"), "fn1\n");
    st32(kRecord + kRStack, 0);
    EXPECT_EQ(format("s"), "\n");
}

TEST_F(TraceFormat, TypeEightTakesItsFileFromTheStack) {
    const uint32_t stack = 0x03082000;
    words(stack, {1, 2, 30, 40, 0});
    record_at(kRecord, 8, {{kRStack, stack}});
    defaults("", "F:l:S", "", "");
    EXPECT_EQ(format("unused"), "file30.c:300:<fn30<fn40\n") << "the skipped entries are left out";
    record_at(kRecord, 8, {{kRStack, stack}, {0x44, text("own.c")}, {0x48, 5}});
    EXPECT_EQ(format("unused"), "own.c:5:<fn1<fn2<fn30<fn40\n");
    words(stack, {1, 2, 0});
    record_at(kRecord, 8, {{kRStack, stack}});
    EXPECT_EQ(format("unused"), ":0:<fn1<fn2\n") << "every entry skipped: unchanged";
}

}  // namespace
