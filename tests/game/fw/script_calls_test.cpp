// The published components, the call context and the argument texts with
// the named calls, over a recording CallComponent.
#include <cmath>
#include <string>
#include <vector>

#include "game/fw/script_world.h"

namespace {

using namespace script_test;
using S = std::vector<std::string>;

// The readers' rows, read from their family file.
struct ReaderRow {
    mirel_fn fn;
    uint32_t entry, global;
};
#undef FW_CTX_READ
#define FW_CTX_READ(name, entry, global) {&fw::script::ctx_read_fn<global>, entry, global},
const ReaderRow kReaders[] = {
#include "game/fw/script_readers.mirel"
};
#undef FW_CTX_READ

class ScriptCalls : public ScriptWorld {
protected:
    static constexpr uint32_t kText = 0x02B00000, kTransformM = 0x02B10000, kOut = 0x02B20000;
    static inline std::string s_scan;  // the run-state text buffer of the float kind
    void SetUp() override {
        ScriptWorld::SetUp();
        // Letters: I integer, L long, V vector, F float, the rest nothing.
        for (uint32_t c = 'F'; c <= 'V'; ++c) st8(fs::kTypeLetters + c, 4);
        st8(fs::kTypeLetters + 'I', 0);
        st8(fs::kTypeLetters + 'L', 1);
        st8(fs::kTypeLetters + 'V', 2);
        st8(fs::kTypeLetters + 'F', 3);
        cstr(fs::kFormat3, "%.2f %.2f %.2f");
        cstr(fs::kFormat4, "%.2f %.2f %.2f %.2f");
        cstr(fs::kVecFormat, "<%f,%f,%f>");
        cstr(fs::kContextMethod, "ctx");
        stf(fs::kDegrees, 57.29578f);
        words(fs::kForward, {0, 0, 0x3F800000u});
        // The vector reader: three numbers after '<' separated by ','.
        place(fs::kParseVec3, [] {
            float v[3] = {0, 0, 0};
            const int n = std::sscanf(gstr(mirel::arg(1)), "<%f,%f,%f>", &v[0], &v[1], &v[2]);
            for (int i = 0; i < 3; ++i) stf(mirel::arg(2) + 4 * i, v[i]);
            g_cpu.set_al(n == 3);
            mirel::ret();
        });
        // The run-state string buffer: assign, erase, scan.
        words(0x02B30000, {0});
        st32(0x02B30000 + 72, 0x02B31000);
        st32(fs::kRunState, 0x02B30000);
        place(fs::kStringAssign, [] {
            s_scan = gstr(mirel::arg(1));
            st32(g_cpu.ecx + 12, static_cast<uint32_t>(s_scan.size()));
            mirel::ret(4);
        });
        place(fs::kStringErase, [] {
            s_scan.erase(mirel::arg(1), mirel::arg(2));
            st32(g_cpu.ecx + 12, static_cast<uint32_t>(s_scan.size()));
            g_cpu.set_al(1);
            mirel::ret(8);
        });
        place(fs::kScanFloat, [] {
            stf(mirel::arg(1), std::strtof(s_scan.c_str(), nullptr));
            g_cpu.set_al(1);
            mirel::ret(4);
        });
    }
    S parse(const std::string& t) {
        g_log.clear();
        plain(&fw_script_push_arg_text, cstr(kText, t));
        return g_log;
    }
};

TEST_F(ScriptCalls, ReadersReturnTheirGlobals) {
    for (const ReaderRow& r : kReaders) {
        st32(r.global, r.entry ^ 0x5A5A);
        EXPECT_EQ(plain(r.fn), r.entry ^ 0x5A5A) << std::hex << r.entry;
    }
}

TEST_F(ScriptCalls, PublishFillsEveryGlobalAndZeroForAMissingComponent) {
    constexpr uint32_t kSelf = 0x02B40000, kOwner = 0x02B41000;
    words(kSelf, {0, 1, 0, kOwner});
    words(fs::kRunStateClass, {0x111});
    words(fs::kCallClass, {0x222});
    words(fs::kRegionWatchClass, {0x333});
    words(fs::kCallSequenceClass, {0x444});
    st32(fs::kCallSequence, 0xDEAD);
    place(fs::kFindChildByClass, [] {
        const uint32_t c = mirel::arg(1);
        g_cpu.eax = (g_cpu.ecx == 0x02B41000 && c != 0x444) ? c * 16 : 0;
        mirel::ret(4);
    });
    method(&fw_publish_component_globals, kSelf);
    EXPECT_EQ(ld32(fs::kRunState), 0x1110u);
    EXPECT_EQ(ld32(fs::kCall), 0x2220u);
    EXPECT_EQ(ld32(fs::kRegionWatch), 0x3330u);
    EXPECT_EQ(ld32(fs::kCallSequence), 0u);
    EXPECT_EQ(ld32(fs::kPublisher), kSelf);
}

TEST_F(ScriptCalls, RegisteringGoesThroughTheOwnersMemberList) {
    constexpr uint32_t kSelf = 0x02B40000, kOwner = 0x02B41000;
    words(kSelf, {0, 1, 0, kOwner});
    place(fs::kMember12AddUnique, [] { note("add " + num(static_cast<int32_t>(mirel::arg(1) - 0x02B40000))); mirel::ret(4); });
    place(fs::kMember12RemoveIfHeld, [] { note("remove"); mirel::ret(4); });
    method(&fw_component_register_with_owner_parent, kSelf);
    method(&fw_component_unregister_from_owner_parent, kSelf);
    EXPECT_EQ(g_log, (S{"add 0", "remove"}));
}

TEST_F(ScriptCalls, AmountFlagTagAndIdClass) {
    st32(fs::kAmount, 3);
    plain(&fw_ctx_add_amount, static_cast<uint32_t>(-5));
    EXPECT_EQ(ld32(fs::kAmount), 0u);
    st32(fs::kAmount, 10);
    plain(&fw_ctx_add_amount, static_cast<uint32_t>(-5));
    EXPECT_EQ(ld32(fs::kAmount), 5u);

    st8(fs::kFlag, 1);
    plain(&fw_ctx_set_flag, 2);
    EXPECT_EQ(ld8(fs::kFlag), 0);
    plain(&fw_ctx_set_flag, 1);
    EXPECT_EQ(ld8(fs::kFlag), 1);

    st32(fs::kTag, 0);
    EXPECT_EQ(plain(&fw_ctx_tag_is, 0) & 0xFF, 1u);
    EXPECT_EQ(plain(&fw_ctx_tag_is, cstr(kText, "a")) & 0xFF, 0u);
    st32(fs::kTag, cstr(kText + 0x100, "door"));
    EXPECT_EQ(plain(&fw_ctx_tag_is, cstr(kText, "door")) & 0xFF, 1u);
    EXPECT_EQ(plain(&fw_ctx_tag_is, cstr(kText, "doo")) & 0xFF, 0u);
    EXPECT_EQ(plain(&fw_ctx_tag_is, 0) & 0xFF, 0u);

    for (uint32_t k = 0; k < 10; ++k) st32(fs::kClassNames + 4 * k, 0x1000 + k);
    const std::pair<int32_t, uint32_t> ids[] = {{42017, 0x1004}, {0, 0x1000}, {-9999, 0x1000}, {99999, 0x1009},
                                                {-10000, 0}, {100000, 0}};
    for (const auto& [id, want] : ids) {
        st32(fs::kId, static_cast<uint32_t>(id));
        EXPECT_EQ(plain(&fw_ctx_id_class_name), want) << id;
    }
}

TEST_F(ScriptCalls, IdIsListedAtEveryBound) {
    const std::pair<int32_t, uint32_t> cases[] = {{-5, 1},    {999, 1},   {1000, 0},  {9999, 0},
                                                  {10000, 1}, {59999, 1}, {60000, 0}, {79999, 0},
                                                  {80000, 1}, {89999, 1}, {90000, 0}};
    for (const auto& [id, want] : cases) {
        st32(fs::kId, static_cast<uint32_t>(id));
        EXPECT_EQ(plain(&fw_ctx_id_is_listed) & 0xFF, want) << id;
    }
}

TEST_F(ScriptCalls, VectorAnswersOnlyWhileAwaited) {
    st32(fs::kVectorAnswer, 0);
    plain(&fw_ctx_answer_vector, 1, 2, 3);  // nothing to write to
    st32(fs::kVectorAnswer, kOut);
    plain(&fw_ctx_answer_vector, 0x3F800000u, 0x40000000u, 0x40400000u);
    EXPECT_EQ(ldf(kOut + 8), 3.0f);
    plain(&fw_ctx_answer_vector_text, cstr(kText, "<4,5,6>"));
    EXPECT_EQ(ldf(kOut), 4.0f);
    EXPECT_EQ(ldf(kOut + 8), 6.0f);
}

TEST_F(ScriptCalls, GeometryOfTheContextObject) {
    matrix(kTransformM, 1.5f, -2.0f, 4.0f);
    st32(fs::kTransform, kTransformM);
    plain(&fw_ctx_distance_sq, 0x3FC00000u, 0xC0000000u, 0x40800000u);
    EXPECT_EQ(mirel::fpop(), 0.0);
    plain(&fw_ctx_distance_sq, 0x3FC00000u, 0xC0000000u, 0x40000000u);  // z 2: dz 2
    EXPECT_EQ(mirel::fpop(), 4.0);

    EXPECT_EQ(plain(&fw_ctx_offset_position_text, 0, 0, 0), fs::kOffsetText);
    EXPECT_EQ(text(fs::kOffsetText), "1.50 -2.00 4.00");
    EXPECT_EQ(plain(&fw_ctx_offset_position_text, 0x3F800000u, 0, 0), fs::kOffsetText);
    EXPECT_EQ(text(fs::kOffsetText), "2.50 -2.00 4.00");

    // Forward (0, 0, 1) unturned: the heading is the turn.
    EXPECT_EQ(plain(&fw_ctx_heading_text, 0x3F800000u, 0x41200000u, 0x40000000u), fs::kHeadingText);
    EXPECT_EQ(text(fs::kHeadingText), "1.00 10.00 2.00");

    // No transform: nil texts and a distance from the origin.
    st32(fs::kTransform, 0);
    EXPECT_EQ(plain(&fw_ctx_offset_position_text, 0, 0, 0), 0u);
    EXPECT_EQ(plain(&fw_ctx_heading_text, 0, 0, 0), 0u);
}

TEST_F(ScriptCalls, ResultTextsStayInsideTheirSixtyFourBytes) {
    matrix(kTransformM, 1e30f, 1e30f, 1e30f);
    st32(fs::kTransform, kTransformM);
    cstr(fs::kFormat3, "%f %f %f");
    gmemset(fs::kOffsetText, 0x77, 128);
    plain(&fw_ctx_offset_position_text, 0, 0, 0);
    EXPECT_EQ(text(fs::kOffsetText).size(), 63u);
    EXPECT_EQ(ld8(fs::kOffsetText + 64), 0x77);  // the next buffer is untouched
}

TEST_F(ScriptCalls, ObjectTagAndAMissingRecord) {
    constexpr uint32_t kObj = 0x02B50000, kChild = 0x02B51000, kRecord = 0x02B52000;
    st32(fs::kObject, kObj);
    st32(kChild + 20, kRecord);
    st32(kRecord + 20, cstr(kText + 0x200, "crate"));
    place(fs::kChildFindByName, [] { g_cpu.eax = ld32(0x02B53000); mirel::ret(4); });
    st32(0x02B53000, kChild);
    EXPECT_EQ(plain(&fw_ctx_object_tag_is, cstr(kText, "crate")) & 0xFF, 1u);
    EXPECT_EQ(plain(&fw_ctx_object_tag_is, cstr(kText, "crates")) & 0xFF, 0u);
    st32(0x02B53000, 0);  // no child
    EXPECT_EQ(plain(&fw_ctx_object_tag_is, cstr(kText, "crate")) & 0xFF, 0u);
}

TEST_F(ScriptCalls, ArgumentTextPieces) {
    EXPECT_EQ(parse("I<-12>/abc"), (S{"int -12", "str abc"}));
    EXPECT_EQ(parse("a//b"), (S{"str a", "str ", "str b"}));
    EXPECT_EQ(parse("x"), (S{"str x"}));
    EXPECT_EQ(parse("X<5>/I<7>"), (S{"int 7"}));
    EXPECT_EQ(parse("/<q>"), (S{"str ", "str <q>"}));
    EXPECT_EQ(parse("L<12345678901>"), (S{"pair 12345678901"}));
    EXPECT_EQ(parse("V<1,2.5,-3>"), (S{"vec 1 2.5 -3"}));
    EXPECT_EQ(parse("F<2.5>"), (S{"float 2.5"}));
    EXPECT_EQ(parse("I<42"), (S{"int 42"}));  // no closing '>': the piece's end
    EXPECT_EQ(parse(""), (S{}));
}

TEST_F(ScriptCalls, ArgumentTextPieceAndLengthBounds) {
    const S ten = {"str 0", "str 1", "str 2", "str 3", "str 4", "str 5", "str 6", "str 7", "str 8", "str 9"};
    EXPECT_EQ(parse("0/1/2/3/4/5/6/7/8/9"), ten);
    EXPECT_EQ(parse("0/1/2/3/4/5/6/7/8/9/10/11"), ten);
    EXPECT_EQ(parse(std::string(1023, 'a')), (S{"str " + std::string(1023, 'a')}));
    EXPECT_EQ(parse(std::string(1024, 'b')), (S{"str " + std::string(1023, 'b')}));
    EXPECT_EQ(parse(std::string(1022, 'c') + "/d"), (S{"str " + std::string(1022, 'c'), "str "}));
}

TEST_F(ScriptCalls, NamedCallsSelectPushAndInvoke) {
    cstr(0x02B60000, "go");
    cstr(0x02B60010, "q");
    cstr(0x02B60020, "key");
    cstr(kText, "I<3>/s");
    plain(&fw_script_call_with_args, 0x02B60000, 0x02B60010, 2, 0x02B60020, kText);
    EXPECT_EQ(g_log, (S{"find go/q/2", "int 3", "str s", "invoke key"}));
    g_log.clear();
    plain(&fw_script_enter_with_args, 0x02B60000, 0, 5, 0x02B60020, 0, 1, 0);
    EXPECT_EQ(g_log, (S{"enter go/-/5", "frame key 1 0"}));
    g_log.clear();
    st32(fs::kQualifier, 0x02B60010);
    st32(fs::kIndex, 7);
    plain(&fw_script_call_context, 0x02B60020, kText);
    EXPECT_EQ(g_log, (S{"find ctx/q/7", "int 3", "str s", "invoke key"}));
    // No CallComponent: nothing is called.
    g_log.clear();
    st32(fs::kCall, 0);
    plain(&fw_script_call_with_args, 0x02B60000, 0, 0, 0x02B60020, kText);
    plain(&fw_script_call_method, 0x02B60000, 0, 0, 0x02B60020);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ScriptCalls, AsksReadTheirBoolResults) {
    g_on_invoke = [](uint32_t) { g_results.bools = {0, 0, 1}; };
    EXPECT_EQ(plain(&fw_script_ask_any_true, 0, 1) & 0xFF, 1u);
    g_on_invoke = [](uint32_t) { g_results.bools = {0, 0}; };
    EXPECT_EQ(plain(&fw_script_ask_any_true, 0, 1) & 0xFF, 0u);
    g_on_invoke = [](uint32_t) { g_results.bools = {7}; };
    EXPECT_EQ(plain(&fw_script_ask_with_text, 0, 1, cstr(kText, "t")) & 0xFF, 7u);
    g_on_invoke = [](uint32_t) { g_results.bools = {1, 1}; };
    EXPECT_EQ(plain(&fw_script_ask_with_text, 0, 1, cstr(kText, "t")) & 0xFF, 0u);
    g_on_invoke = [](uint32_t) { g_results.ints = {static_cast<uint32_t>(-4)}; };
    EXPECT_EQ(plain(&fw_script_ask_number), static_cast<uint32_t>(-4));
}

TEST_F(ScriptCalls, MatrixTexts) {
    constexpr uint32_t kM = 0x02B70000;
    matrix(kM, 1, 2, 3);
    g_on_invoke = [](uint32_t) {};
    EXPECT_EQ(plain(&fw_script_matrix_point_text, 4, 0, 0, 0), 0u);  // no matrix: nil
    g_on_invoke = [](uint32_t) { g_results.matrices = {0x02B70000}; };
    EXPECT_EQ(plain(&fw_script_matrix_point_text, 4, 0, 0, 0), fs::kPointText);
    EXPECT_EQ(text(fs::kPointText), "1.00 2.00 3.00");
    EXPECT_EQ(plain(&fw_script_matrix_point_text, 4, 0, 0x3F800000u, 0), fs::kPointText);
    EXPECT_EQ(text(fs::kPointText), "1.00 3.00 3.00");
    EXPECT_EQ(plain(&fw_script_pose_text, 1, 2, 0x40A00000u), fs::kPoseText);
    EXPECT_EQ(text(fs::kPoseText), "1.00 2.00 3.00 5.00");
}

}  // namespace
