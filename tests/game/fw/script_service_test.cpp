// The parameter service's commands and context reports (every row against
// a replay of its own items), the kept answers' level and name, and the
// number display.
#include <string>
#include <vector>

#include "game/fw/script_world.h"

namespace {

using namespace script_test;
using S = std::vector<std::string>;

struct SvcRow {
    uint32_t entry;
    fs::ServiceRow row;
};
#undef FW_SVC
#define FW_SVC(name, entry, key, command, texts, ints, object, result, gate) \
    {entry, {key, command, texts, ints, object, result, gate}},
const SvcRow kRows[] = {
#include "game/fw/service.mirel"
};
#undef FW_SVC

// The row's function, as its family macro makes it.
const fs::ServiceRow* g_row = nullptr;
void run_row() { fs::service_fn(*g_row); }
mirel_fn row_fn(uint32_t entry) {
    for (const SvcRow& r : kRows) {
        if (r.entry == entry) g_row = &r.row;
    }
    return &run_row;
}

class Service : public ScriptWorld {
protected:
    void SetUp() override {
        ScriptWorld::SetUp();
        cstr(fs::kParamMethod, "param");
        cstr(fs::kServiceKey, "svc");
        cstr(fs::kServiceKeyE, "svcE");
        cstr(fs::kReportKey, "report");
        cstr(fs::kDefaultText, "");
        cstr(0x00368EC0, "partner");
        cstr(0x0036E4B4, "pkey");
        cstr(fs::kContextMethod, "ctx");
        for (const SvcRow& r : kRows) {
            if (r.row.command) cstr(r.row.command, "cmd" + std::to_string(r.entry));
        }
        st32(fs::kIndex, 11);
        st32(fs::kLimit, 12);
        st32(fs::kRecordWord, 13);
        st32(fs::kQualifier, cstr(0x02D00000, "q1"));
        st32(fs::kId, 40020);
        st32(fs::kQualifier2, cstr(0x02D00010, "q2"));
        st32(fs::kIndex2, 16);
        st32(fs::kNinth, 17);
        st32(fs::kObject, 0x0B0B);
    }
};

// The log a row should write: partner call, command, texts, integers,
// object, invoke.
S expected(const fs::ServiceRow& r, const std::vector<uint32_t>& args) {
    S v;
    auto value = [&](const std::string& t) -> uint32_t {
        if (t == "0") return 0;
        if (t == "d") return fs::kDefaultText;
        if (t[0] == 'a') return args[static_cast<size_t>(t[1] - '1')];
        if (t[0] == 'b') return args[static_cast<size_t>(t[1] - '1')] & 0xFF;
        const std::pair<const char*, uint32_t> facts[] = {{"I", fs::kIndex}, {"L", fs::kLimit}, {"W", fs::kRecordWord},
                                                          {"D", fs::kId},    {"I2", fs::kIndex2}, {"A9", fs::kNinth}};
        for (const auto& [n, g] : facts) {
            if (t == n) return ld32(g);
        }
        ADD_FAILURE() << t;
        return 0;
    };
    auto each = [&](const char* list, auto&& f) {
        std::string s(list), t;
        for (size_t i = 0; i <= s.size(); ++i) {
            if (i == s.size() || s[i] == ' ') {
                if (!t.empty()) f(t);
                t.clear();
            } else {
                t += s[i];
            }
        }
    };
    const std::string object(r.object);
    if (object == "partner") v.insert(v.end(), {"find partner/q1/11", "invoke pkey"});
    if (object == "partner2") v.insert(v.end(), {"find partner/q2/16", "invoke pkey"});
    v.push_back("find param/-/-1");
    if (r.command) v.push_back("str " + text(r.command));
    each(r.texts, [&](const std::string& t) { v.push_back("str " + text(value(t))); });
    each(r.ints, [&](const std::string& t) { v.push_back("int " + num(static_cast<int32_t>(value(t)))); });
    if (object == "partner" || object == "partner2") v.push_back("obj 00000C0C");
    if (object == "B") v.push_back("obj 00000B0B");
    v.push_back("invoke " + text(r.key));
    return v;
}

TEST_F(Service, EveryRowIssuesItsCommand) {
    cstr(0x02D00100, "t-one");
    cstr(0x02D00200, "t-two");
    const std::vector<uint32_t> args = {0x02D00100, 0x1FF, 0x02D00200, 4, 5, 6};
    for (const SvcRow& r : kRows) {
        if (r.row.gate) st32(fs::kId, static_cast<uint32_t>(r.row.gate));
        g_on_invoke = [](uint32_t key) {
            if (key == 0x0036E4B4) g_results.objects = {0x0A0A, 0x0C0C};
            else {
                g_results.bools = {1};
                g_results.ints = {21, 22, 23};
            }
        };
        g_log.clear();
        std::vector<uint32_t> a = args;
        // Rows whose first argument is an integer get the same words.
        const uint32_t result = plain(row_fn(r.entry), a[0], a[1], a[2], a[3], a[4], a[5]);
        EXPECT_EQ(g_log, expected(r.row, a)) << std::hex << r.entry;
        const std::string kind(r.row.result);
        if (kind == "bool") {
            EXPECT_EQ(result & 0xFF, 1u) << std::hex << r.entry;
        }
        if (kind == "int" || kind == "int15" || kind == "keep3") {
            EXPECT_EQ(result, 21u) << std::hex << r.entry;
        }
        if (kind == "keep3") {
            EXPECT_EQ(ld32(fs::kKept1), 22u);
            EXPECT_EQ(ld32(fs::kKept2), 23u);
        }
        st32(fs::kId, 40020);
    }
}

TEST_F(Service, GatedReportsAnswerOnlyTheirId) {
    cstr(0x02D00100, "t");
    g_on_invoke = [](uint32_t) { g_results.ints = {9}; };
    for (const int32_t id : {40021, 50020}) {
        st32(fs::kId, static_cast<uint32_t>(id));
        g_log.clear();
        EXPECT_EQ(plain(row_fn(0x001CEC80), 0x02D00100), 0u);
        EXPECT_TRUE(g_log.empty()) << id;
    }
    st32(fs::kId, 40020);
    EXPECT_EQ(plain(row_fn(0x001CEC80), 0x02D00100), 9u);
}

TEST_F(Service, PartnerIsNullUnlessTwoObjectsComeBack) {
    g_on_invoke = [](uint32_t key) {
        if (key == 0x0036E4B4) g_results.objects = {0x0A0A};
    };
    plain(row_fn(0x001CE8D0));
    EXPECT_EQ(g_log.at(g_log.size() - 2), "obj 00000000");
    st32(fs::kQualifier, 0);  // no qualifier: no partner call
    g_log.clear();
    plain(row_fn(0x001CE8D0));
    EXPECT_EQ(g_log.front(), "find param/-/-1");
}

TEST_F(Service, ReportFifteenAndFourteen) {
    g_on_invoke = [](uint32_t) { g_results.ints = {0}; };
    st32(fs::kKept2, 1);
    EXPECT_EQ(plain(row_fn(0x001CF260), 1, 2), 1u);
    st32(fs::kKept2, 0);
    EXPECT_EQ(plain(row_fn(0x001CF260), 1, 2), 0u);
    words(0x003A7DEC, {0x700, 0x710, 0x711, 0x712, 0x713});
    g_on_invoke = [](uint32_t) { g_results.ints = {2}; };
    EXPECT_EQ(plain(row_fn(0x001CF1F0)), 0x712u);
    EXPECT_EQ(ld32(fs::kKept1), 2u);
}

TEST_F(Service, AnswerNames) {
    words(0x003A7DEC, {0x700, 0x710, 0x711, 0x712, 0x713});
    const std::pair<int32_t, uint32_t> cases[] = {{0, 0x710}, {3, 0x713}, {4, 0x700}, {100, 0x700},
                                                  {-1, 0x700}, {-7, 0x700}};
    for (const auto& [v, want] : cases) {
        st32(fs::kKept1, static_cast<uint32_t>(v));
        EXPECT_EQ(plain(&fw_ctx_answer_name), want) << v;
    }
}

TEST_F(Service, RateLevel) {
    stf(0x0030B1B4, 0.8f);
    stf(0x0032B684, 0.5f);
    st32(fs::kLimit, 10);
    struct Case {
        int32_t value, kept0, kept2, id;
        uint32_t b, want;
    };
    const Case cases[] = {
        {0, 9, 0, 0, 1, 3},      {-1, 9, 0, 0, 0, 3},     {1, 9, 0, 0, 0, 2},     {1, 9, 0, 0, 1, 2},
        {1, 6, 0, 25000, 0, 2},  {1, 6, 0, 45000, 0, 1},  {1, 6, 0, 45000, 1, 2}, {1, 2, 1, 25000, 1, 1},
        {1, 2, 0, 45000, 0, 0},  {1, 2, 0, 35000, 0, 1},  {1, 2, 0, 45000, 0x100, 0},
    };
    for (const Case& c : cases) {
        st32(fs::kKept0, static_cast<uint32_t>(c.kept0));
        st32(fs::kKept2, static_cast<uint32_t>(c.kept2));
        st32(fs::kId, static_cast<uint32_t>(c.id));
        EXPECT_EQ(plain(&fw_ctx_rate_level, static_cast<uint32_t>(c.value), c.b), c.want)
            << c.value << " " << c.kept0 << " " << c.kept2 << " " << c.id << " " << c.b;
    }
    // A zero limit: 0 / 0 is not greater than anything.
    st32(fs::kLimit, 0);
    st32(fs::kKept0, 0);
    st32(fs::kKept2, 0);
    st32(fs::kId, 0);
    EXPECT_EQ(plain(&fw_ctx_rate_level, 1, 0), 0u);
}

TEST_F(Service, NumberDisplay) {
    constexpr uint32_t kM = 0x02D10000, kTarget = 0x02D20000;
    matrix(kM, 1, 2, 3);
    st32(fs::kTransform, kM);
    const uint32_t row0 = 0x003A7E00;
    words(row0, {cstr(0x02D30000, "disp"), cstr(0x02D30010, "val"), cstr(0x02D30020, "d1"), cstr(0x02D30030, "d2"),
                 cstr(0x02D30040, "d3"), cstr(0x02D30050, "d4"), cstr(0x02D30060, "d5")});
    cstr(0x0036E788, "value");
    cstr(0x00368E28, "free");
    cstr(0x0035CD50, "show");
    cstr(0x0035DA40, "set");
    st32(kTarget + 8, 6);
    g_on_invoke = [](uint32_t key) {
        if (key == 0x00368E28) g_results.objects = {0x02D20000};
    };
    plain(&fw_show_number, 123456, 0);
    EXPECT_EQ(g_log, (S{"find ctx/disp/-1", "invoke free", "find ctx/disp/6", "str d5", "vec 1 2 3", "invoke show",
                        "find value/val/6", "int 99999", "invoke set"}));
    g_log.clear();
    plain(&fw_show_number_style0, static_cast<uint32_t>(-7));
    EXPECT_EQ(g_log, (S{"find ctx/disp/-1", "invoke free", "find ctx/disp/6", "str d1", "vec 1 2 3", "invoke show",
                        "find value/val/6", "int -7", "invoke set"}));
    // No target: only the display call.
    g_on_invoke = [](uint32_t) {};
    g_log.clear();
    plain(&fw_show_number, 5, 0);
    EXPECT_EQ(g_log, (S{"find ctx/disp/-1", "invoke free"}));
    g_log.clear();
    plain(&fw_show_number, 5, 9);  // a style outside the table
    EXPECT_TRUE(g_log.empty());
}

}  // namespace
