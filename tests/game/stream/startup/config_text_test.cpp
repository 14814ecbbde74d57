// Configuration texts from a table of cases: nodes applied depth first into
// a temporary table that is then merged, blocks stored under resolved
// groups (strict and aliased), an early stop, the nesting cap, the built-in
// text cut at ';', and include lines (delimiters, the depth cap and a path
// that leaves the game's roots).
//
// The scanners and element constructors of the text services, the settings
// table's lookup, merge and group numbers, and the settings-file loader are
// stand-ins here that behave as those services are specified.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "game/core/globals.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/stream/startup/stream_world.h"
#include "kernel/files/paths.h"

namespace {

using namespace stream_test;
using namespace stream::startup;
using V = std::vector<uint32_t>;

constexpr uint32_t kNodeVt = 0x00509100, kBlockVt = 0x00509200, kDeleteFn = 0x00509300;

struct Applied {
    std::string name;
    uint32_t kind;
    std::string value;
    uint32_t code;
};
std::vector<Applied> g_applied;
std::vector<uint32_t> g_deleted;
std::map<uint32_t, std::vector<std::string>> g_groups;  // table -> names of groups 11, 12 ...

class ConfigText;
ConfigText* g_world = nullptr;

bool space(uint8_t c) { return c == ' ' || (c >= 9 && c <= 13); }
bool word_char(uint8_t c) { return c != 0 && !space(c) && c != '(' && c != ')' && c != '{' && c != '}'; }

class ConfigText : public StreamWorld {
public:
    static constexpr uint32_t kParser = 0x02900000, kDest = 0x02901000;

    void SetUp() override {
        StreamWorld::SetUp();
        g_world = this;
        g_applied.clear();
        g_deleted.clear();
        g_groups.clear();
        array_class(4, false);
        use_settings_model();
        // Image data: keywords, kinds and the scan formats.
        cstr(kBlockKeyword, "block");
        for (uint32_t k = 0; k < 13; ++k) st32(kNodeKeywordTable + 4 * k, text("n" + std::to_string(k)));
        cstr(0x003185E4, "%s");
        words(0x00316C04, {text("int"), text("float"), text("text")});
        cstr(kIncludeFormat, " #%c%4095[^\">]%c");
        // The parser: 13 default names ("target0" ... with an empty one for
        // keyword 12), its text and source name.
        const uint32_t p = instance(test_class(95), 56);
        gmemcpy(kParser, p, 56);
        const uint32_t names = ref_array(0x02902000, 0, 16);
        for (int k = 0; k < 13; ++k) obj::append_word(names, buffer(k == 12 ? "" : "target" + std::to_string(k)));
        st32(kParser + kParserNames, names);
        st32(kParser + kParserText, buffer(""));
        st32(kParser + kParserSourceName, buffer("file"));
        const uint32_t d = instance(test_class(96), 24);
        gmemcpy(kDest, d, 24);
        klass(kSettingsTableReg, kSettingsTableSlot, 24);
        klass(kArrayBaseReg, kArrayBaseSlot, 20);
        klass(kStringBufferReg, kStringBufferSlot, 16);
        g_made_hook = [this](uint32_t o, uint32_t slot) {
            if (slot == kArrayBaseSlot) gmemcpy(o, instance(array_cls, 20), 8);
        };
        place(kReadToken, &read_token);
        place(kReadValue, &read_value);
        place(kNodeConstruct, &node_construct);
        place(kBlockConstruct, &block_construct);
        place(kParseBlock, &parse_block);
        place(kApplyValue, &apply_value);
        place(kGroupNumber, &group_number);
        place(kConfigMerge, &merge);
        place(kGetObject, &get_object);
        place(kDeleteFn, &delete_element);
        words(kNodeVt, {kDeleteFn});
        words(kBlockVt, {kDeleteFn});
    }

    // ---------------------------------------------------------- stand-ins
    static uint32_t cur() { return ld32(kParser + kParserCursor); }
    static void skip() {
        while (space(ld8(cur()))) st32(kParser + kParserCursor, cur() + 1);
    }
    static std::string take_word() {
        skip();
        std::string w;
        while (word_char(ld8(cur()))) {
            w += static_cast<char>(ld8(cur()));
            st32(kParser + kParserCursor, cur() + 1);
        }
        return w;
    }
    static void read_token() {  // parser (&slot) -> AL
        const std::string w = take_word();
        if (!w.empty()) st32(arg(1), g_world->buffer(w));
        g_cpu.set_al(w.empty() ? 0 : 1);
        ret(4);
    }
    static void read_value() {  // parser (&slot) -> AL: up to '{' or the line end, trimmed
        skip();
        std::string v;
        while (ld8(cur()) != 0 && ld8(cur()) != '{' && ld8(cur()) != '\n') {
            v += static_cast<char>(ld8(cur()));
            st32(kParser + kParserCursor, cur() + 1);
        }
        while (!v.empty() && space(static_cast<uint8_t>(v.back()))) v.pop_back();
        if (!v.empty()) st32(arg(1), g_world->buffer(v));
        g_cpu.set_al(v.empty() ? 0 : 1);
        ret(4);
    }
    static void node_construct() {  // raw block (keyword)
        const uint32_t n = g_cpu.ecx;
        words(n, {kNodeVt, 0, arg(1), g_world->buffer(""), g_world->instance(g_world->array_cls, 20), 0, 0});
        g_cpu.eax = n;
        ret(4);
    }
    static void block_construct() {
        const uint32_t b = g_cpu.ecx;
        words(b, {kBlockVt, 1, g_world->instance(g_world->array_cls, 20), g_world->buffer("")});
        g_cpu.eax = b;
        ret();
    }
    static void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) {
            st32(at, w);
            at += 4;
        }
    }
    // "(name) { key kind value \n ... }"
    static void parse_block() {
        const uint32_t b = arg(1);
        uint8_t ok = 0;
        skip();
        if (ld8(cur()) == '(') {
            st32(kParser + kParserCursor, cur() + 1);
            st32(b + kBlockName, g_world->buffer(take_word()));
            skip();
            st32(kParser + kParserCursor, cur() + 1);
        }
        skip();
        if (ld8(cur()) == '{') {
            st32(kParser + kParserCursor, cur() + 1);
            for (;;) {
                skip();
                if (ld8(cur()) == '}') {
                    st32(kParser + kParserCursor, cur() + 1);
                    ok = 1;
                    break;
                }
                const std::string key = take_word();
                if (key.empty()) break;
                take_word();  // kind
                skip();
                std::string v;
                while (ld8(cur()) != 0 && ld8(cur()) != '\n' && ld8(cur()) != '}') {
                    v += static_cast<char>(ld8(cur()));
                    st32(kParser + kParserCursor, cur() + 1);
                }
                const uint32_t rec = g_world->instance(g_world->buffer_class, 12);
                st32(rec + 4, g_world->buffer(key));
                st32(rec + 8, g_world->buffer(v));
                obj::append_word(ld32(b + kBlockPairs), rec);
            }
        }
        g_cpu.set_al(ok);
        ret(4);
    }
    static void apply_value() {  // parser (code, name, kind, value) -> AL
        const std::string value = gstr(arg(4));
        g_applied.push_back({gstr(arg(2)), arg(3), value, arg(1)});
        g_cpu.set_al(value == "reject" ? 0 : 1);
        ret(16);
    }
    static void delete_element() {
        g_deleted.push_back(g_cpu.ecx);
        ret(4);
    }
    static void group_number() {  // table (name, add8) -> EAX
        auto& names = g_groups[g_cpu.ecx];
        const std::string name = gstr(arg(1));
        int32_t g = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) g = 11 + static_cast<int32_t>(i);
        }
        if (g < 0 && (arg(2) & 0xFF) != 0) {
            names.push_back(name);
            g = 10 + static_cast<int32_t>(names.size());
        }
        g_cpu.eax = static_cast<uint32_t>(g);
        ret(8);
    }
    // Merge by group name (groups below 11 by number).
    static void merge() {  // table (source, overwrite8) -> AL 1
        const uint32_t dest = g_cpu.ecx, source = arg(1);
        const bool overwrite = (arg(2) & 0xFF) != 0;
        g_log.push_back({kConfigMerge, dest, source, arg(2), 0});
        for (const Entry& e : std::vector<Entry>(g_tables[source])) {
            int32_t g = e.group;
            if (g >= 11) {
                const std::string name = g_groups[source][static_cast<size_t>(g - 11)];
                auto& names = g_groups[dest];
                g = -1;
                for (size_t i = 0; i < names.size(); ++i) {
                    if (names[i] == name) g = 11 + static_cast<int32_t>(i);
                }
                if (g < 0) {
                    names.push_back(name);
                    g = 10 + static_cast<int32_t>(names.size());
                }
            }
            if (!overwrite && g_world->value(dest, g, e.name) != "<missing>") continue;
            g_world->setting(dest, g, e.name, gstr(text_of(ld32(e.at + 12))));
        }
        g_cpu.set_al(1);
        ret(8);
    }
    static void get_object() {  // table (g, name, &slot, default, wb) -> AL
        const uint32_t table = g_cpu.ecx, slot = arg(3);
        uint32_t found = 0;
        for (const Entry& e : g_tables[table]) {
            if (e.group == static_cast<int32_t>(arg(1)) && e.name == gstr(arg(2))) found = e.at;
        }
        const uint32_t old = ld32(slot);
        const uint32_t value = found != 0 ? ld32(found + 12) : g_world->buffer(gstr(arg(4)));
        if (found != 0) obj::add_ref(value);
        st32(slot, value);
        obj::drop_ref(old);
        g_cpu.set_al(found != 0 ? 1 : 0);
        ret(20);
    }

    // ---------------------------------------------------------- helpers
    void set_text(const std::string& s) {
        const uint32_t t = ld32(kParser + kParserText);
        st32(t + 8, text(s));
        st32(t + 12, static_cast<uint32_t>(s.size()));
    }
    uint8_t load(const std::string& s, uint32_t mode = 4, uint32_t overwrite = 0) {
        set_text(s);
        return static_cast<uint8_t>(method(&stream_load_resource, kParser, kDest, mode, overwrite));
    }
    static std::vector<std::string> applied() {
        std::vector<std::string> v;
        for (const Applied& a : g_applied) v.push_back(a.name + "=" + a.value);
        return v;
    }
};

using S = std::vector<std::string>;

TEST_F(ConfigText, NodesApplyDepthFirstAndBlocksStoreUnderTheirGroups) {
    struct Case {
        const char* text;
        uint8_t result;
        S applied;
    } cases[] = {
        {"", 1, {}},
        {"  \n\t ", 1, {}},
        {"n1 int 5 { n2 float 6 { n3 text hi {} } n4 int 7 { } } n5 int 8 {}", 1,
         {"target1=5", "target2=6", "target3=hi", "target4=7", "target5=8"}},
        // A rejected value drops its node's subtree only.
        {"n1 int reject { n2 int 1 {} } n3 int 2 {}", 1, {"target1=reject", "target3=2"}},
        // Keyword 12 has no default name: skipped with its children.
        {"n12 int 1 { n2 int 2 {} } n3 int 3 {}", 1, {"target3=3"}},
        // A child failing before '}' leaves its parent standing.
        {"n1 int 1 { bogus} n3 int 3 {}", 1, {"target1=1", "target3=3"}},
        {"n1 int 1 { n2 int {} } n3 int 3 {}", 0, {}},
        // An early stop: what came before is applied and merged.
        {"n1 int 1 {} bogus n2 int 2 {}", 0, {"target1=1"}},
        {"n1 int 1 { n2 int 2 {}", 0, {}},
        {"n1 nokind 1 {}", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_applied.clear();
        EXPECT_EQ(load(c.text), c.result);
        EXPECT_EQ(applied(), c.applied);
        for (const Applied& a : g_applied) EXPECT_EQ(a.kind, a.value == "hi" ? 2u : a.value == "6" ? 1u : 0u);
        // The text is freed; the source name stays.
        const uint32_t t = ld32(kParser + kParserText);
        EXPECT_EQ(ld32(t + 8), 0u);
        EXPECT_EQ(ld32(t + 12), 0u);
        EXPECT_EQ(gstr(text_of(ld32(kParser + kParserSourceName))), std::string("file"));
    }
    // Every temporary table was merged into the destination with the
    // overwrite flag, and dropped.
    for (const apptest::Call& m : g_log) {
        if (m.addr == kConfigMerge) {
            EXPECT_EQ(m.ecx, kDest);
            EXPECT_EQ(m.a2, 0u);
        }
    }
    EXPECT_EQ(count(kConfigMerge), static_cast<int>(std::size(cases)));
}

TEST_F(ConfigText, BlocksResolveTheirGroupStrictlyOrThroughAliases) {
    const std::string blocks =
        "block (grp) { a int 1\n b text two\n }\n"
        "block { c int 3\n }\n"
        "block (other) { a int 9\n a int 10\n }\n";
    // Not strict, no aliases: names as they stand, the empty name in the
    // default group (the mode).
    EXPECT_EQ(load(blocks, 4), 1u);
    EXPECT_EQ(value(kDest, 11, "a"), "1");
    EXPECT_EQ(value(kDest, 11, "b"), "two");
    EXPECT_EQ(value(kDest, 4, "c"), "3");
    EXPECT_EQ(value(kDest, 12, "a"), "10") << "the second value wins";
    EXPECT_EQ(g_groups[kDest], (S{"grp", "other"}));

    // Strict without aliases: the unnamed block is dropped.
    g_tables.erase(kDest);
    g_groups.erase(kDest);
    st32(kParser + kParserStrict, 1);
    EXPECT_EQ(load(blocks, 4), 1u);
    EXPECT_EQ(value(kDest, 4, "c"), "<missing>");
    EXPECT_EQ(value(kDest, 11, "a"), "1");

    // Strict with an alias table: "grp" is aliased, "other" is not.
    constexpr uint32_t kAliases = 0x02903000;
    setting(kAliases, 5, "grp", "renamed");
    st32(kParser + kParserAliases, kAliases);
    st32(kParser + kParserAliasGroup, 5);
    g_tables.erase(kDest);
    g_groups.erase(kDest);
    EXPECT_EQ(load(blocks, 4), 1u);
    EXPECT_EQ(g_groups[kDest], (S{"renamed"}));
    EXPECT_EQ(value(kDest, 11, "a"), "1");
    EXPECT_EQ(value(kDest, 11, "b"), "two");

    // Aliases without strictness: the unaliased name is used unchanged.
    st32(kParser + kParserStrict, 0);
    g_tables.erase(kDest);
    g_groups.erase(kDest);
    EXPECT_EQ(load(blocks, 4), 1u);
    EXPECT_EQ(g_groups[kDest], (S{"renamed", "other"}));
    EXPECT_EQ(value(kDest, 4, "c"), "3");
}

TEST_F(ConfigText, SixtyFourNestedLevelsLoadSixtyFiveFailCleanly) {
    for (int depth : {64, 65}) {
        SCOPED_TRACE(depth);
        g_applied.clear();
        std::string s;
        for (int i = 0; i < depth; ++i) s += "n1 int " + std::to_string(i) + " { ";
        for (int i = 0; i < depth; ++i) s += "} ";
        s += "n2 int after {}";
        EXPECT_EQ(load(s), depth == 64 ? 1u : 0u);
        EXPECT_EQ(g_applied.size(), depth == 64 ? 65u : 0u);
    }
}

TEST_F(ConfigText, ApplyingRefusesNestingBelowSixtyFourLevels) {
    // An element list made elsewhere (not by the parser) nested 70 deep.
    uint32_t outer = 0, parent = 0;
    for (int i = 0; i < 70; ++i) {
        const uint32_t n = instance(buffer_class, 28);
        ConfigText::words(n, {kNodeVt, 0, 1, buffer(std::to_string(i)), instance(array_cls, 20), 0, 0});
        if (parent != 0) obj::append_word(ld32(parent + kNodeChildren), n);
        if (outer == 0) outer = n;
        parent = n;
    }
    method(&stream_parser_apply_element, kParser, outer, kDest, 4u);
    EXPECT_EQ(g_applied.size(), 64u);
}

TEST_F(ConfigText, BuiltInTextIsCutAtSemicolons) {
    constexpr uint32_t kBuiltin = 0x02904000;
    EXPECT_EQ(method(&stream_load_builtin_resource, kParser, kDest, 4u, 0u) & 0xFF, 0u) << "no built-in text";
    EXPECT_EQ(count(kConfigMerge), 0);
    st32(kBuiltinText, cstr(kBuiltin, "n1 int 1 {} ; n2 int 2 {}\nn3 int 3 {}\n"));
    cstr(kBuiltinName, "built-in");
    EXPECT_EQ(method(&stream_load_builtin_resource, kParser, kDest, 4u, 0u) & 0xFF, 1u);
    EXPECT_EQ(applied(), (S{"target1=1", "target3=3"}));
    EXPECT_EQ(gstr(text_of(ld32(kParser + kParserSourceName))), std::string("built-in"));
    g_applied.clear();
    cstr(kBuiltin, "");
    EXPECT_EQ(method(&stream_load_builtin_resource, kParser, kDest, 4u, 0u) & 0xFF, 1u) << "empty: no elements";
    EXPECT_TRUE(g_applied.empty());
}

// ------------------------------------------------------------ includes

// The settings-file loader stand-in opens "<directory>/<name>" (or the name
// alone without a directory) below the game directory through the kernel's
// path translation, which refuses paths that leave the game's roots. A file
// named "nest" includes itself.
std::vector<std::pair<std::string, std::string>> g_loads;
std::vector<int32_t> g_depth_at_load;
void load_file() {  // table (name, directory) -> AL
    const std::string name = gstr(arg(1)), dir = arg(2) == 0 ? "" : gstr(arg(2));
    g_loads.push_back({name, dir});
    g_depth_at_load.push_back(lds32(kIncludeDepth));
    const std::string guest = "D:\\" + (dir.empty() ? "" : dir + "\\") + name;
    char host[260];
    bool found = xbox_translate_path(guest.c_str(), host, sizeof host) == 1 && ::access(host, R_OK) == 0;
    if (found && name == "nest") {
        // The included file's own include line, read by the same reader.
        const uint32_t line = 0x02905000;
        std::memcpy(gptr(line), "#\"nest\"", 8);
        const uint32_t stream = 0x02906000;
        std::memcpy(gptr(0x02906100), "cfg/top.ini", 12);
        st32(stream + 12, 0x02906100);
        mirel::thiscall(&stream_config_include, g_cpu.ecx, stream, line, 0u, 1u);
    }
    g_cpu.set_al(found ? 1 : 0);
    ret(8);
}

class Includes : public ConfigText {
protected:
    std::filesystem::path root_;
    void SetUp() override {
        ConfigText::SetUp();
        g_loads.clear();
        g_depth_at_load.clear();
        char tmpl[] = "/tmp/qsg_include_XXXXXX";
        root_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(root_ / "game" / "cfg");
        std::filesystem::create_directories(root_ / "save");
        for (const char* f : {"cfg/x.ini", "nest", "y.ini"}) std::ofstream(root_ / "game" / f) << "[g]\n";
        std::ofstream(root_ / "secret.ini") << "[g]\n";
        xbox_path_init((root_ / "game").c_str(), (root_ / "save").c_str());
        place(kSettingsLoadFile, &load_file);
    }
    void TearDown() override {
        xbox_path_reset_for_tests();
        std::filesystem::remove_all(root_);
        ConfigText::TearDown();
    }
    void include(const std::string& line, const std::string& including = "cfg/top.ini") {
        const uint32_t stream = 0x02907000;
        st32(stream + 12, text(including));
        method(&stream_config_include, kDest, stream, text(line), 7u, 1u);
    }
};

TEST_F(Includes, DelimitersSelectTheLineAndTheIncludingDirectoryComesFirst) {
    struct Case {
        const char* line;
        const char* including;
        std::vector<std::pair<std::string, std::string>> loads;
        int merges;
    } cases[] = {
        {"#\"x.ini\"", "cfg/top.ini", {{"x.ini", "cfg"}}, 1},
        {"#<x.ini>", "cfg/top.ini", {{"x.ini", "cfg"}}, 1},
        {"#\"x.ini>", "cfg/top.ini", {}, 0},
        {"#<x.ini\"", "cfg/top.ini", {}, 0},
        {"#x.ini", "cfg/top.ini", {}, 0},
        // Not in the including directory: the fall-back directory.
        {"#\"y.ini\"", "cfg/sub\\top.ini", {{"y.ini", "cfg/sub"}, {"y.ini", ""}}, 1},
        // No separator, or one only in the first place: the fall-back alone.
        {"#\"y.ini\"", "top.ini", {{"y.ini", ""}}, 1},
        {"#\"y.ini\"", "/top.ini", {{"y.ini", ""}}, 1},
        {"#\"missing\"", "cfg/top.ini", {{"missing", "cfg"}, {"missing", ""}}, 0},
        // Leaving the game's roots loads nothing.
        {"#\"..\\..\\secret.ini\"", "cfg/top.ini", {{"..\\..\\secret.ini", "cfg"}, {"..\\..\\secret.ini", ""}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + std::string(" in ") + c.including);
        g_loads.clear();
        g_log.clear();
        include(c.line, c.including);
        EXPECT_EQ(g_loads, c.loads);
        EXPECT_EQ(count(kConfigMerge), c.merges);
        if (c.merges != 0) {
            EXPECT_EQ(first(kConfigMerge)->ecx, kDest);
            EXPECT_EQ(first(kConfigMerge)->a2, 1u) << "the overwrite flag";
        }
        EXPECT_EQ(ld32(kIncludeDepth), 0u);
    }
}

TEST_F(Includes, TwelveNestedLevelsLoadTheThirteenthIsIgnored) {
    include("#\"nest\"", "top.ini");
    // Each level tries the fall-back directory (the including path has no
    // directory at the top; "cfg" below, where the file is not found first).
    std::vector<int32_t> found_depths;
    for (size_t i = 0; i < g_loads.size(); ++i) {
        if (g_loads[i].second.empty()) found_depths.push_back(g_depth_at_load[i]);
    }
    EXPECT_EQ(found_depths, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(count(kConfigMerge), 12);
    EXPECT_EQ(ld32(kIncludeDepth), 0u);
}

// ------------------------------------------------------------ option readers

class OptionReaders : public ConfigText {
protected:
    static constexpr uint32_t kFw = 0x02908000, kTable = 0x02909000;
    void SetUp() override {
        ConfigText::SetUp();
        gmemset(kFw, 0, 0x400);
        st32(kFw + kContextSettings, kTable);
        st32(core::kFrameworkContextPtr, kFw);
        cstr(kReportFlagName, "report flag");
        cstr(kReportLevelName, "report level");
        cstr(kPathName, "path");
        cstr(kParserFlagName, "parser flag");
        const char* levels[] = {"verbose", "debug", "details", "warnings", "errors"};
        for (int i = 0; i < 5; ++i) cstr(kLevelNames[i].text, levels[i]);
        st32(kDefaultPathPtr, text("default/path"));
        stub<kSetSearchPath>();
        stub<kGetBool, 20>();
    }
};

TEST_F(OptionReaders, ReportFlagAndLevelFromTheFrameworkSettings) {
    struct Case {
        const char* flag;   // 0: missing
        const char* level;  // 0: missing
        uint8_t flag_out;
        int32_t level_out;
    } cases[] = {
        {nullptr, nullptr, 1, -7}, {"false", "debug", 0, 5}, {"True", "errors", 1, 1},
        {"yes", "Debug", 1, -7},   {"f", "debugger", 0, -7}, {"t", "warnings", 1, 2},
        {"F", "verbose", 0, 6},    {nullptr, "details", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flag ? c.flag : "-") + "/" + (c.level ? c.level : "-"));
        g_tables.erase(kTable);
        if (c.flag) setting(kTable, 2, "report flag", c.flag);
        if (c.level) setting(kTable, 2, "report level", c.level);
        st8(kReportFlag, 0x55);
        st32(kReportLevel, static_cast<uint32_t>(-7));
        st8(kReportOptionsRead, 0);
        plain(&stream_config_read_report_options);
        EXPECT_EQ(ld8(kReportOptionsRead), 1u);
        EXPECT_EQ(ld8(kReportFlag), c.flag_out);
        EXPECT_EQ(lds32(kReportLevel), c.level_out);
    }
    // Without a framework table nothing changes but the read mark.
    st32(kFw + kContextSettings, 0);
    st8(kReportFlag, 0x55);
    plain(&stream_config_read_report_options);
    EXPECT_EQ(ld8(kReportFlag), 0x55u);
}

TEST_F(OptionReaders, PathTextAndParserSetUp) {
    plain(&stream_config_read_path_option);
    ASSERT_EQ(count(kSetSearchPath), 1);
    EXPECT_EQ(gstr(first(kSetSearchPath)->a1), std::string("default/path"));
    setting(kTable, 2, "path", "game/data");
    plain(&stream_config_read_path_option);
    EXPECT_EQ(gstr(g_log.back().a1), std::string("game/data"));

    // Parser set-up: the flag read with write-back and the parser's flag as
    // default; 13 new buffers in the names array each time.
    st8(kParser + kParserFlag, 1);
    g_action[kGetBool] = [] { st8(arg(3), 0); };
    const uint32_t names = ld32(kParser + kParserNames);
    const uint32_t before = obj::element(names, 0);
    obj::append_word(names, buffer("extra 13"));
    obj::append_word(names, buffer("extra 14"));
    method(&stream_config_parser_setup, kParser);
    const apptest::Call* b = first(kGetBool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ecx, kTable);
    EXPECT_EQ(b->a1, 2u);
    EXPECT_EQ(gstr(b->a2), std::string("parser flag"));
    EXPECT_EQ(ld8(kParser + kParserFlag), 0u);
    EXPECT_EQ(obj::count_of(names), 13) << "cut to 13";
    std::set<uint32_t> fresh;
    for (int i = 0; i < 13; ++i) fresh.insert(obj::element(names, i));
    EXPECT_EQ(fresh.size(), 13u);
    EXPECT_EQ(fresh.count(before), 0u);
    for (uint32_t f : fresh) EXPECT_EQ(ld32(f + 8), 0u) << "empty";
}

// ------------------------------------------------------------ settings-driven readers

TEST_F(OptionReaders, NamePairsRecordFieldsAndTheClassBuildSwitch) {
    // Name pairs: every item of every entry of the pairs group.
    cstr(kPairsGroupName, "pairs");
    constexpr uint32_t kPairs = 0x0290A000;
    g_groups[kTable] = {"pairs"};
    const uint32_t entries = ref_array(0x0290B000, 0, 8);
    st32(kTable + kTableEntries, entries);
    for (auto [g, n] : std::vector<std::pair<int32_t, std::string>>{{11, "a"}, {2, "x"}, {11, "b"}}) {
        obj::append_word(entries, setting(kTable, g, n, ""));
    }
    obj::append_word(entries, 0);
    klass(kStringArrayReg, kStringArraySlot, 20);
    stub<kNamePairAdd, 8>();
    stub<kGetList, 16>(1);
    g_action[kGetList] = [this] {
        const uint32_t list = arg(3);
        gmemcpy(list, instance(array_cls, 20), 8);
        const std::string name = gstr(arg(2));
        for (const char* item : {"1", "2", "3"}) {
            if (name == "b" && std::string(item) == "3") break;
            const uint32_t t = text(name + item);
            st32(t - 4, 1);
            obj::append_word(list, t);
        }
    };
    place(0x0007EC40, [] {  // entries in group order: (group, k, &slot) -> AL
        const uint32_t table = g_cpu.ecx, group = arg(1), k = arg(2), slot = arg(3);
        const uint32_t arr = ld32(table + 8);
        uint32_t seen = 0, found = 0;
        for (int32_t i = 0; i < obj::count_of(arr); ++i) {
            const uint32_t e = obj::element(arr, i);
            if (e != 0 && ld32(e + 8) == group && seen++ == k) found = ld32(e + 16);
        }
        obj::add_ref(found);
        st32(slot, found);
        g_cpu.set_al(found != 0);
        ret(12);
    });
    method(&stream_name_pairs_load, kPairs);
    std::vector<std::string> pairs;
    for (const apptest::Call& c : g_log) {
        if (c.addr == kNamePairAdd) {
            EXPECT_EQ(c.ecx, kPairs);
            pairs.push_back(std::string(gstr(c.a1)) + ":" + gstr(c.a2));
        }
    }
    EXPECT_EQ(pairs, (S{"a:a1", "a:a2", "a:a3", "b:b1", "b:b2"}));

    // The record: 17 named fields, numbers scanned straight in, missing and
    // unparsable numbers keep their value.
    constexpr uint32_t kRecord = 0x0290C000, kOut = 0x0290D000;
    gmemset(kRecord, 0, 84);
    for (uint32_t k = 0; k < 17; ++k) st32(kRecordNamePtrs + 4 * k, text("f" + std::to_string(k)));
    for (uint32_t off : {0x1Cu, 0x20u, 0x24u, 0x50u}) st32(kRecord + off, 99);
    setting(kTable, 5, "f3", "12");
    setting(kTable, 5, "f4", "x1");
    setting(kTable, 5, "f16", "-4 5");
    stub<kGetString, 20>();
    EXPECT_EQ(method(&stream_settings_record_configure, kRecord, kOut, 0u, 5u), kOut);
    EXPECT_EQ(ld32(kOut), ld32(core::kStatusOkWord));
    EXPECT_EQ(lds32(kRecord + 0x1C), 12);
    EXPECT_EQ(lds32(kRecord + 0x20), 99);
    EXPECT_EQ(lds32(kRecord + 0x24), 99);
    EXPECT_EQ(lds32(kRecord + 0x50), -4);
    V text_fields;
    for (const apptest::Call& c : g_log) {
        if (c.addr == kGetString) text_fields.push_back(c.a3 - kRecord);
    }
    EXPECT_EQ(text_fields, (V{0x08, 0x14, 0x18, 0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C}));

    // The class-build switch.
    cstr(kClassBuildSwitchName, "build classes");
    struct Case {
        const char* value;
        uint8_t out;
    } cases[] = {{nullptr, 0}, {"true", 1}, {"T", 1}, {"false", 0}, {"1", 0}};
    for (const Case& c : cases) {
        g_tables.erase(kTable);
        if (c.value) setting(kTable, 2, "build classes", c.value);
        st8(kClassBuildSwitch, 0x77);
        plain(&stream_read_class_build_switch);
        EXPECT_EQ(ld8(kClassBuildSwitch), c.out) << (c.value ? c.value : "-");
    }
}

TEST_F(OptionReaders, NamedObjectsConfigureThroughTheirGroup) {
    constexpr uint32_t kObj = 0x0290E000, kOut = 0x0290F000, kVt = 0x02910000;
    cstr(0x00394678 + 0x100, "objects");
    st32(kDefaultGroupNamePtr, 0x00394678 + 0x100);
    words(kObj, {kVt, 1, 0});
    st32(kObj + 8, text("thing"));
    static uint32_t s_group;
    static int s_calls;
    s_calls = 0;
    place(kFn + 0x1200, [] {
        s_group = arg(3);
        ++s_calls;
        st32(arg(1), ld32(core::kStatusOkWord));
        g_cpu.eax = arg(1);
        ret(12);
    });
    st32(kVt + 4 * kObjectConfigure, kFn + 0x1200);
    g_groups[kTable] = {"objects", "render"};
    const uint32_t ok = ld32(core::kStatusOkWord), failed = ld32(core::kStatusFailedWord);
    // An explicit group name.
    EXPECT_EQ(method(&stream_configure_from_settings, kObj, kOut, 0u, text("render")), kOut);
    EXPECT_EQ(ld32(kOut), ok);
    EXPECT_EQ(s_group, 12u);
    EXPECT_EQ(method(&stream_configure_from_settings, kObj, kOut, 0u, text("nothing")), kOut);
    EXPECT_EQ(ld32(kOut), failed);
    // Through the default group: no entry, an entry naming a group, an
    // empty entry (group -1), an unknown group.
    EXPECT_EQ(method(&stream_configure_from_settings, kObj, kOut, 0u, 0u), kOut);
    EXPECT_EQ(ld32(kOut), failed);
    setting(kTable, 11, "thing", "render");
    method(&stream_configure_from_settings, kObj, kOut, 0u, 0u);
    EXPECT_EQ(ld32(kOut), ok);
    EXPECT_EQ(s_group, 12u);
    setting(kTable, 11, "thing", "");
    method(&stream_configure_from_settings, kObj, kOut, 0u, 0u);
    EXPECT_EQ(ld32(kOut), ok);
    EXPECT_EQ(s_group, 0xFFFFFFFFu);
    setting(kTable, 11, "thing", "elsewhere");
    const int calls = s_calls;
    method(&stream_configure_from_settings, kObj, kOut, 0u, 0u);
    EXPECT_EQ(ld32(kOut), failed);
    EXPECT_EQ(s_calls, calls);
    // No table at all.
    st32(kFw + kContextSettings, 0);
    method(&stream_configure_from_settings, kObj, kOut, 0u, text("render"));
    EXPECT_EQ(ld32(kOut), failed);
}

}  // namespace
