// Particle batches: local time and interval, the base hand-off, context,
// writer and buffers, and the element writes with their filled-flag rules;
// and the small framework methods beside them.
#include "game/fw/particles.h"

#include <cmath>

#include "fw_recorder.h"

namespace {

using namespace mirel;
using namespace fwtest;
using namespace fw::particles;
using V = std::vector<uint32_t>;

constexpr uint32_t kBatch = 0x02000000, kBatchVt = 0x02000200, kDef = 0x02000400;
constexpr uint32_t kGfx = 0x02000600, kGfxVt = 0x02000700, kWriter = 0x02000800, kWriterVt = 0x02000900;
constexpr uint32_t kBuf = 0x02001000, kBufVt = 0x02001400;  // buffers 0x100 apart
constexpr uint32_t kTargetObj = 0x02001800, kStatus = 0x02001900;
constexpr uint32_t kRecs = 0x02002000;  // 0x100 apart
constexpr uint32_t kFn = 0x02700400;    // test functions, 0x10 apart
constexpr uint32_t kSetupFn = kFn, kRecordFn = kFn + 0x10, kTargetFn = kFn + 0x20, kBaseAskFn = kFn + 0x30;
constexpr uint32_t kWriterFn = kFn + 0x40, kCreateFn = kFn + 0x50, kPosFn = kFn + 0x60, kColourFn = kFn + 0x70;
constexpr uint32_t kPairFn = kFn + 0x80, kStreamFn = kFn + 0x90, kOpAFn = kFn + 0xA0, kOpBFn = kFn + 0xB0;

// What the writer was given, per element.
struct Writes {
    std::vector<std::vector<float>> pos, colour, size, pair_a, pair_b;
    V pos_index, colour_index, size_index, pair_index;
};
Writes g_w;
uint32_t g_next_buffer = 0;
bool g_no_writer = false, g_no_context = false, g_hand_off = false;
std::map<uint32_t, uint32_t> g_record_of;  // element index -> record

void floats_at(std::vector<std::vector<float>>& into, uint32_t at, unsigned n) {
    std::vector<float> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(ldf(at + 4 * i));
    into.push_back(v);
}
void on_position() {
    g_w.pos_index.push_back(arg(1));
    floats_at(g_w.pos, arg(2), 3);
    ret(8);
}
void on_colour() {  // writer slot 37 (index, packed): the pack answered the red channel's bits
    g_w.colour_index.push_back(arg(1));
    ret(8);
}
void on_pack() {
    floats_at(g_w.colour, g_cpu.ecx, 4);
    g_calls.push_back({kColorPack, g_cpu.ecx, {arg(1)}});
    g_cpu.eax = 0xC0C0;
    ret(4);
}
void on_size() {
    g_w.size_index.push_back(arg(1));
    g_w.size.push_back({bitsf(arg(2)), bitsf(arg(3))});
    ret(12);
}
void on_pair() {
    g_w.pair_index.push_back(arg(2));
    floats_at(arg(1) == 0 ? g_w.pair_a : g_w.pair_b, arg(3), 2);
    ret(12);
}
void on_record() {
    const auto it = g_record_of.find(arg(1));
    g_cpu.eax = it == g_record_of.end() ? 0 : it->second;
    ret(4);
}
void on_find_context() {
    g_calls.push_back({kFindContext, 0, {}});
    g_cpu.eax = g_no_context ? 0 : kGfx;
    ret();
}
void on_writer() {
    g_calls.push_back({kWriterFn, g_cpu.ecx, {arg(1)}});
    g_cpu.eax = g_no_writer ? 0 : kWriter;
    ret(4);
}
void on_assign() {
    g_calls.push_back({kRefAssign, g_cpu.ecx, {arg(1)}});
    st32(g_cpu.ecx, arg(1));
    g_cpu.eax = g_cpu.ecx;
    ret(4);
}
void on_assign_from() {
    g_calls.push_back({kRefAssignFrom, g_cpu.ecx, {arg(1)}});
    st32(g_cpu.ecx, ld32(arg(1)));
    g_cpu.eax = g_cpu.ecx;
    ret(4);
}
void on_set_target() {  // the writer takes a reference on its target
    g_calls.push_back({kSetTarget, g_cpu.ecx, {arg(1)}});
    gatomic_add32(arg(1) + 4, 1);
    st32(g_cpu.ecx + 24, arg(1));
    ret(4);
}
void on_clear_record() {
    for (uint32_t w = 0; w < 28; w += 4) st32(g_cpu.ecx + w, 0);
    g_cpu.eax = g_cpu.ecx;
    ret();
}
void on_new_buffer() {
    g_calls.push_back({kBufferClassNew, 0, {arg(1)}});
    const uint32_t b = kBuf + 0x100 * g_next_buffer++;
    st32(b, kBufVt);
    st32(b + 4, 2);  // the creation reference and the test's
    g_cpu.eax = b;
    ret();
}
void on_create() {  // writer slot 33: record the format word it sees
    g_calls.push_back({kCreateFn, g_cpu.ecx, {arg(1), ld32(arg(2)), arg(3), arg(4)}});
    ret(16);
}
void on_base_ask() {
    g_cpu.eax = g_hand_off ? 1 : 0;
    ret();
}

float quad(uint32_t p, uint32_t b, uint32_t r, uint32_t c, float t) {
    const float t2 = t * t;
    return ldf(p + b) + ldf(p + r) * t + ldf(p + c) * t2;
}

class Particles : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        g_w = {};
        g_next_buffer = 0;
        g_no_writer = g_no_context = g_hand_off = false;
        g_record_of.clear();
        for (uint32_t w = 0; w < 124; w += 4) st32(kBatch + w, 0);
        st32(kBatch, kBatchVt);
        st32(kBatchVt + 4 * kSlotSetup, kSetupFn);
        st32(kBatchVt + 4 * kSlotRecord, kRecordFn);
        st32(kBatchVt + 4 * kSlotTarget, kTargetFn);
        st32(kBatchVt + 4 * kSlotBaseUpdate, kBaseAskFn);
        st32(kGfx, kGfxVt);
        st32(kGfxVt + 4 * kContextWriter, kWriterFn);
        st32(kWriter, kWriterVt);
        st32(kWriterVt + 4 * kWriterStream, kStreamFn);
        st32(kWriterVt + 4 * kWriterCreate, kCreateFn);
        st32(kWriterVt + 4 * kWriterPosition, kPosFn);
        st32(kWriterVt + 4 * kWriterColour, kColourFn);
        st32(kWriterVt + 4 * kWriterPair, kPairFn);
        st32(kBufVt + 4 * kBufferOpA, kOpAFn);
        st32(kBufVt + 4 * kBufferOpB, kOpBFn);
        st32(kTargetObj + 36, 0x4444);
        place(kSetupFn, &recorder<kSetupFn, 5, true>);
        place(kRecordFn, &on_record);
        place(kTargetFn, &recorder<kTargetFn, 0, true>);
        g_answer[kTargetFn] = [](const Call&) { return kTargetObj; };
        place(kBaseAskFn, &on_base_ask);
        place(kWriterFn, &on_writer);
        place(kCreateFn, &on_create);
        place(kPosFn, &on_position);
        place(kColourFn, &on_colour);
        place(kPairFn, &on_pair);
        place(kStreamFn, &recorder<kStreamFn, 1, true>);
        place(kOpAFn, &recorder<kOpAFn, 2, true>);
        place(kOpBFn, &recorder<kOpBFn, 2, true>);
        place(kBaseUpdate, &recorder<kBaseUpdate, 4, true>);
        g_answer[kBaseUpdate] = [](const Call&) { return 0x3Cu; };
        place(kFindContext, &on_find_context);
        place(kRefAssign, &on_assign);
        place(kRefAssignFrom, &on_assign_from);
        place(kSetTarget, &on_set_target);
        place(kClearRecord, &on_clear_record);
        place(kSetElementPair, &on_size);
        place(kColorPack, &on_pack);
        place(kBufferClassNew, &on_new_buffer);
        stf(kGridUnit, 1.0f);
        stf(kNoPhase, -1.0f);
        // Batch: capacity 8, period 2, no delay, no loop.
        st32(kBatch + kDefinition, kDef);
        st32(kBatch + kCapacity, 8);
        st32(kBatch + kSetupWord, 0x5E);
        stf(kBatch + kPeriod, 2.0f);
        for (uint32_t w = 0; w < 40; w += 4) st32(kDef + w, 0);
    }
    // A record for element i whose attribute terms are distinct numbers.
    uint32_t record(uint32_t i, float phase = -1.0f) {
        const uint32_t p = kRecs + 0x100 * i;
        for (uint32_t w = 0; w < 180; w += 4) stf(p + w, 0.25f * static_cast<float>(w / 4 + 1) + static_cast<float>(i));
        stf(p + 144, phase);
        g_record_of[i] = p;
        return p;
    }
    uint32_t update(float time, uint32_t count, uint32_t first) {
        st32(kStatus, 0xEEEE);
        return method(&fw_particle_batch_update, kBatch, fbits(time), count, first, kStatus) & 0xFF;
    }
};

TEST_F(Particles, OutsideTheActiveIntervalNothingIsDrawn) {
    stf(kBatch + kDelay, 1.0f);
    EXPECT_EQ(update(3.5f, 1, 0), 1u);
    EXPECT_EQ(ld32(kStatus), 1u) << "past delay + period";
    EXPECT_EQ(ldf(kBatch + kLocalTime), 3.5f);
    EXPECT_EQ(update(0.5f, 1, 0), 1u);
    EXPECT_EQ(ld32(kStatus), 2u) << "before the delay";
    EXPECT_EQ(ldf(kBatch + kLocalTime), 0.5f);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Particles, LoopingTakesTheRemainderOfDelayPlusPeriod) {
    st8(kBatch + kLoop, 1);
    EXPECT_EQ(update(5.0f, 0, 0), 1u);  // 2.5 periods
    EXPECT_EQ(ldf(kBatch + kLocalTime), 1.0f) << "half a period";
    EXPECT_EQ(ld32(kStatus), 0u);
}

TEST_F(Particles, TheBaseClassTakesOverWhenSlot38Answers) {
    g_hand_off = true;
    stf(kBatch + kDelay, 0.5f);
    EXPECT_EQ(update(1.5f, 3, 4), 0x3Cu);
    EXPECT_EQ(order_of_fns(), (V{kBaseUpdate}));
    EXPECT_EQ(g_calls[0].args, (V{fbits(1.0f), 3, 4, kStatus}));
    EXPECT_EQ(ld32(kStatus), 0xEEEEu) << "the base decides the status";
}

TEST_F(Particles, WithoutContextOrWriterTheUpdateEndsUntouched) {
    g_no_context = true;
    EXPECT_EQ(update(1.0f, 1, 0), 0u);
    EXPECT_EQ(ld32(kStatus), 1u);
    g_no_context = false;
    g_no_writer = true;
    EXPECT_EQ(update(1.0f, 1, 0), 0u);
    EXPECT_EQ(ld32(kStatus), 1u);
    EXPECT_EQ(ld32(kBatch + kBufferA), 0u);
    EXPECT_TRUE(calls_to(kBufferClassNew).empty());
    EXPECT_EQ(calls_to(kSetupFn).size(), 1u) << "the context came, the set-up ran once";
}

TEST_F(Particles, TheFirstFillMakesBothBuffersAndWritesEveryAttribute) {
    record(3);
    record(4, 0.5f);
    EXPECT_EQ(update(1.5f, 2, 3), 1u);
    EXPECT_EQ(ld32(kStatus), 0u);
    const auto setup = calls_to(kSetupFn);
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0].args, (V{kDef, 8, 0x5E, fbits(2.0f), kGfx}));
    EXPECT_EQ(calls_to(kBufferClassNew).size(), 2u);
    EXPECT_EQ(calls_to(kBufferClassNew)[0].args, (V{kIdHeap}));
    const auto creates = calls_to(kCreateFn);
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0].args, (V{kBuf, 0x200005, 8, 4}));
    EXPECT_EQ(creates[1].args, (V{kBuf + 0x100, 0x200005, 8, 4}));
    EXPECT_EQ(calls_to(kOpAFn).at(0).ecx, kBuf) << "the buffer current before the swap";
    EXPECT_EQ(calls_to(kOpBFn).at(0).args.at(1), 2u);
    EXPECT_EQ(ld32(kBatch + kCurrent), kBuf + 0x100) << "the swap moved to the second buffer";
    EXPECT_EQ(ld8(kBatch + kNextByte), 1u);
    EXPECT_EQ(ld8(kBatch + kFilledB), 1u);
    EXPECT_EQ(ld8(kBatch + kFilledA), 0u);
    EXPECT_EQ(calls_to(kStreamFn).at(0).args, (V{0x4444}));
    EXPECT_EQ(ld32(kWriter + 24), 0u) << "the target is released";
    EXPECT_EQ(ld32(kBatch + kFirst), 3u);
    EXPECT_EQ(ld32(kBatch + kCount), 2u);
    EXPECT_EQ(ld32(kBatch + kCount2), 2u);
    // Element 3 uses the batch time, element 4 (phase 0.5) fmod(1.5 + 0.5, 2) = 0.
    EXPECT_EQ(g_w.pos_index, (V{3, 4}));
    const float times[2] = {1.5f, 0.0f};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t p = kRecs + 0x100 * (3 + k);
        const float t = times[k];
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(g_w.pos[k][c], quad(p, 4 * c, 12 + 4 * c, 24 + 4 * c, t));
        for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(g_w.colour[k][c], quad(p, 36 + 4 * c, 52 + 4 * c, 68 + 4 * c, t));
        }
        EXPECT_EQ(g_w.size[k][0], quad(p, 84, 92, 100, t));
        EXPECT_EQ(g_w.size[k][1], quad(p, 88, 96, 104, t));
        EXPECT_EQ(g_w.pair_a[k][0], quad(p, 108, 148, 156, t));
        EXPECT_EQ(g_w.pair_a[k][1], quad(p, 112, 152, 160, t));
        EXPECT_EQ(g_w.pair_b[k][0], quad(p, 116, 164, 172, t));
        EXPECT_EQ(g_w.pair_b[k][1], quad(p, 120, 168, 176, t));
    }
    EXPECT_EQ(g_w.colour_index, (V{3, 4}));
    EXPECT_EQ(calls_to(kColorPack).at(0).args, (V{1}));
}

TEST_F(Particles, FilledBuffersGetOnlyPositionsUnlessTheModesAsk) {
    record(0);
    update(1.0f, 1, 0);  // fills the second buffer
    update(1.0f, 1, 0);  // fills the first
    g_w = {};
    update(1.0f, 1, 0);  // the second again: filled
    EXPECT_EQ(g_w.pos.size(), 1u);
    EXPECT_TRUE(g_w.colour.empty());
    EXPECT_TRUE(g_w.size.empty());
    EXPECT_TRUE(g_w.pair_a.empty());
    struct Case {
        uint32_t word, value;
        size_t colours, sizes, pairs;
    };
    for (const Case c : {Case{12, 2, 1, 0, 0}, Case{12, 1, 0, 0, 0}, Case{16, 2, 0, 1, 0}, Case{20, 2, 0, 1, 0},
                         Case{16, 1, 0, 0, 0}, Case{24, 2, 0, 0, 1}, Case{24, 0xFFFFFFFF, 0, 0, 0}}) {
        for (uint32_t w = 12; w <= 24; w += 4) st32(kDef + w, 0);
        st32(kDef + c.word, c.value);
        g_w = {};
        update(1.0f, 1, 0);
        EXPECT_EQ(g_w.colour.size(), c.colours) << c.word << "=" << c.value;
        EXPECT_EQ(g_w.size.size(), c.sizes) << c.word << "=" << c.value;
        EXPECT_EQ(g_w.pair_a.size(), c.pairs) << c.word << "=" << c.value;
        EXPECT_EQ(g_w.pair_b.size(), c.pairs) << c.word << "=" << c.value;
        EXPECT_EQ(g_w.pos.size(), 1u);
    }
}

TEST_F(Particles, CountZeroStillSwapsReleasesAndMarksFilled) {
    EXPECT_EQ(update(1.0f, 0, 5), 1u);
    EXPECT_TRUE(g_w.pos.empty());
    EXPECT_EQ(ld8(kBatch + kFilledB), 1u);
    EXPECT_EQ(ld32(kWriter + 24), 0u);
    EXPECT_EQ(ld32(kBuf + 0x100 + 4), 2u) << "the writer's reference is given back";
    EXPECT_EQ(ld32(kStatus), 0u);
    EXPECT_EQ(update(1.0f, 0, 5), 1u);
    EXPECT_EQ(ld32(kBatch + kCurrent), kBuf);
    EXPECT_EQ(ld8(kBatch + kFilledA), 1u);
    EXPECT_EQ(calls_to(kBufferClassNew).size(), 2u) << "the buffers are made once";
}

TEST_F(Particles, PairsSnapToTheirGridAndMissingRecordsAreSkipped) {
    const uint32_t p = record(1);
    stf(kBatch + kGridA, 3.0f);  // steps of a third
    stf(kBatch + kGridB, 1.0f);  // not above the unit: unsnapped
    update(1.5f, 3, 0);          // records 0 and 2 are missing
    EXPECT_EQ(g_w.pos_index, (V{1}));
    const float a0 = quad(p, 108, 148, 156, 1.5f), a1 = quad(p, 112, 152, 160, 1.5f);
    const float step = 1.0f / 3.0f;
    EXPECT_EQ(g_w.pair_a[0][0], a0 - std::fmod(a0, step));
    EXPECT_EQ(g_w.pair_a[0][1], a1);
    EXPECT_NE(a0 - std::fmod(a0, step), a0) << "the case snaps something";
}

// The small methods.
class SmallMethods : public FwTest {};

TEST_F(SmallMethods, DefaultFlagTestAndReplacement) {
    constexpr uint32_t o = 0x02000000;
    place(kClearField76, &recorder<kClearField76, 1, true>);
    st32(o + 32, 45);
    method(&fw_init_with_default_180, o, 7);
    EXPECT_EQ(ld32(o + 32), 45u);
    EXPECT_EQ(calls_to(kClearField76).at(0).args, (V{7}));
    st32(o + 32, 0);
    method(&fw_init_with_default_180, o, 7);
    EXPECT_EQ(ld32(o + 32), 180u);
    struct Case {
        uint8_t b108, b101;
        uint32_t idle;
    };
    for (const Case c : {Case{0, 0, 1}, Case{0, 1, 0}, Case{1, 0, 0}, Case{1, 1, 0}}) {
        st8(o + 108, c.b108);
        st8(o + 101, c.b101);
        EXPECT_EQ(method(&fw_flags_idle, o), c.idle);
    }
    // The slot's old object loses its reference before the new one is made.
    constexpr uint32_t slot = 0x02000800, old = 0x02000900, heap_word = 0x02000A00;
    place(kBufferClassNew, &on_new_buffer);
    g_next_buffer = 0;
    words(old, {0, 3});
    st32(slot, old);
    st32(heap_word, 0x1234);
    EXPECT_EQ(method(&fw_refptr_assign_new, slot, heap_word), slot);
    EXPECT_EQ(ld32(old + 4), 2u);
    EXPECT_EQ(ld32(slot), kBuf);
    EXPECT_EQ(calls_to(kBufferClassNew).at(0).args, (V{0x1234}));
}

TEST_F(SmallMethods, TheForwardingOperationContinuesInTheNodeBinding) {
    place(kViewNodeBindClass, &recorder<kViewNodeBindClass, 1, true>);
    g_answer[kViewNodeBindClass] = [](const Call&) { return 0x66u; };
    EXPECT_EQ(method(&fw_node_bind_class_forward, 0x02000000, 0x31), 0x66u);
    EXPECT_EQ(g_calls.at(0).ecx, 0x02000000u);
    EXPECT_EQ(g_calls.at(0).args, (V{0x31}));
}

}  // namespace
