// The processor capability query. The code picks a case body through the
// game image's jump tables; nested selections (vendor, family, model, the
// cache descriptors) continue at the body they pick, and every body ends
// the whole query with its answer.
#include "game/arr/cpu_query.h"

#include "game/core/globals.h"
#include "game/heap/cpu.h"
#include "game/heap/guarded_frame.h"

using namespace mirel;
using namespace heap;

namespace {

// Image data: the query's scope table and jump tables, the vendor texts.
constexpr uint32_t kScopes = 0x0031ABB0;
constexpr uint32_t kCodeIndex = 0x0006F524, kCodeBodies = 0x0006F4A4;
constexpr uint32_t kVendorBodies = 0x0006F560;
constexpr uint32_t kFamilyIndexA = 0x0006F580, kFamilyBodiesA = 0x0006F570;
constexpr uint32_t kModelIndexA = 0x0006F5A0, kModelBodiesA = 0x0006F590;
constexpr uint32_t kFamilyIndexB = 0x0006F5C0, kFamilyBodiesB = 0x0006F5B0;
constexpr uint32_t kModelBodiesB5 = 0x0006F5D0;  // models 0..8
constexpr uint32_t kModelBodiesB6 = 0x0006F5F4;  // models 1..4
constexpr uint32_t kModelBodiesBF = 0x0006F604;  // models 1..11
constexpr uint32_t kStage1Bodies = 0x0006F630;   // codes 30..49
constexpr uint32_t kStage2Index = 0x0006F692, kStage2Bodies = 0x0006F680;  // codes 34..57
constexpr uint32_t kVendorTexts[4] = {0x0031AB9C, 0x0031AB8C, 0x0031AB7C, 0x0031AB6C};
constexpr uint32_t kVendorTextLength = 12;

// Bodies that the dispatch reaches by name.
constexpr uint32_t kDefaultBody = 0x0006F290;
constexpr uint32_t kStage2 = 0x0006F355;
constexpr uint32_t kExitZero = 0x0006F1D5;

enum class Op { kAnswer, kStdBit, kExtBit, kStage1, kToStage2 };

// A body with a plain answer: a constant, a feature bit, or a field of an
// identification global (a stage-1 field sets the answer so far and goes on
// to stage 2).
struct Plain {
    uint32_t body;
    Op op;
    uint32_t value;  // the constant, the bit, or the global
    uint32_t shift = 0, width = 0;
};

constexpr Plain kPlain[] = {
    {0x0006EB8E, Op::kAnswer, kCpuVendor},
    {0x0006EBA6, Op::kAnswer, kCpuBrand},
    {0x0006EC8D, Op::kAnswer, 1},
    {0x0006ECBC, Op::kAnswer, 2},
    {0x0006ECD4, Op::kAnswer, 3},
    {0x0006ECEC, Op::kAnswer, 4},
    {0x0006ED04, Op::kAnswer, 5},
    {0x0006ED1C, Op::kAnswer, 6},
    {0x0006ED9A, Op::kAnswer, 9},
    {0x0006EDB2, Op::kAnswer, 10},
    {0x0006EDCA, Op::kAnswer, 11},
    {0x0006EDE2, Op::kAnswer, 12},
    {0x0006EDFA, Op::kAnswer, 13},
    {0x0006EE12, Op::kAnswer, 14},
    {0x0006EE2A, Op::kAnswer, 15},
    {0x0006EE55, Op::kAnswer, 16},
    {0x0006EE6D, Op::kAnswer, 17},
    {0x0006EE94, Op::kAnswer, 18},
    {0x0006EEAC, Op::kAnswer, 19},
    {0x0006EEC4, Op::kAnswer, 20},
    {0x0006EEDC, Op::kAnswer, 21},
    {0x0006EEF4, Op::kAnswer, 22},
    {0x0006EF0C, Op::kAnswer, 23},
    {0x0006F1D5, Op::kAnswer, 0},
    {0x0006EF24, Op::kStdBit, 0},
    {0x0006EF40, Op::kStdBit, 1},
    {0x0006EF5E, Op::kStdBit, 2},
    {0x0006EF7D, Op::kStdBit, 3},
    {0x0006EF9C, Op::kStdBit, 4},
    {0x0006EFBB, Op::kStdBit, 5},
    {0x0006EFDA, Op::kStdBit, 6},
    {0x0006EFF9, Op::kStdBit, 7},
    {0x0006F018, Op::kStdBit, 8},
    {0x0006F037, Op::kStdBit, 9},
    {0x0006F056, Op::kStdBit, 11},
    {0x0006F075, Op::kStdBit, 12},
    {0x0006F094, Op::kStdBit, 13},
    {0x0006F0B3, Op::kStdBit, 14},
    {0x0006F0D2, Op::kStdBit, 15},
    {0x0006F0F1, Op::kStdBit, 16},
    {0x0006F10E, Op::kStdBit, 17},
    {0x0006F12D, Op::kStdBit, 23},
    {0x0006F14C, Op::kStdBit, 24},
    {0x0006F16C, Op::kStdBit, 25},
    {0x0006F1E8, Op::kExtBit, 22},
    {0x0006F22F, Op::kExtBit, 30},
    {0x0006F24E, Op::kExtBit, 31},
    {0x0006F2B5, Op::kStage1, 0x003B72A0, 24, 8},
    {0x0006F2C1, Op::kStage1, 0x003B72A0, 16, 8},
    {0x0006F2CD, Op::kStage1, 0x003B72A0, 8, 8},
    {0x0006F2D6, Op::kStage1, 0x003B72A0, 0, 8},
    {0x0006F2DE, Op::kStage1, 0x003B72A4, 24, 8},
    {0x0006F2E7, Op::kStage1, 0x003B72A4, 16, 8},
    {0x0006F2F0, Op::kStage1, 0x003B72A4, 8, 8},
    {0x0006F2F9, Op::kStage1, 0x003B72A4, 0, 8},
    {0x0006F301, Op::kStage1, 0x003B72A8, 24, 8},
    {0x0006F30A, Op::kStage1, 0x003B72A8, 16, 8},
    {0x0006F313, Op::kStage1, 0x003B72A8, 8, 8},
    {0x0006F31C, Op::kStage1, 0x003B72A8, 0, 8},
    {0x0006F324, Op::kStage1, 0x003B72B4, 16, 16},
    {0x0006F32D, Op::kStage1, 0x003B72B4, 12, 4},
    {0x0006F33B, Op::kStage1, 0x003B72B4, 8, 4},
    {0x0006F349, Op::kStage1, 0x003B72B4, 0, 8},
    {0x0006F382, Op::kToStage2, 0x003B729C, 24, 8},
    {0x0006F39C, Op::kToStage2, 0x003B729C, 16, 8},
    {0x0006F3B6, Op::kToStage2, 0x003B729C, 8, 8},
    {0x0006F3D0, Op::kToStage2, 0x003B729C, 0, 8},
    {0x0006F3EF, Op::kToStage2, 0x003B72AC, 28, 4},
    {0x0006F40B, Op::kToStage2, 0x003B72AC, 16, 12},
    {0x0006F416, Op::kToStage2, 0x003B72AC, 12, 4},
    {0x0006F435, Op::kToStage2, 0x003B72AC, 0, 12},
    {0x0006F43D, Op::kToStage2, 0x003B72B0, 28, 4},
    {0x0006F459, Op::kToStage2, 0x003B72B0, 16, 12},
    {0x0006F464, Op::kToStage2, 0x003B72B0, 12, 4},
    {0x0006F483, Op::kToStage2, 0x003B72B0, 0, 12},
};

const Plain* plain_body(uint32_t body) {
    for (const Plain& p : kPlain) {
        if (p.body == body) return &p;
    }
    return nullptr;
}

uint32_t field(const Plain& p) { return (ld32(p.value) >> p.shift) & ((1u << p.width) - 1); }
uint32_t bit(uint32_t word, uint32_t n) { return (ld32(word) >> n) & 1; }

uint32_t family() { return (ld32(kCpuSignature) >> 8) & 15; }
uint32_t model() { return (ld32(kCpuSignature) >> 4) & 15; }

// The query asked again (its own frame) for another code.
uint32_t ask(uint32_t code) { return ccall(&arr_cpu_query, code); }

// 0 when `index` lies outside [first, first + count): the caller answers
// `outside`; otherwise the body of the table word for it.
constexpr uint32_t kOutside = 0;
uint32_t pick(uint32_t table, uint32_t index, uint32_t first, uint32_t count) {
    return index - first < count ? jt32(table, index - first) : kOutside;
}
uint32_t pick8(uint32_t byte_table, uint32_t table, uint32_t index, uint32_t first,
               uint32_t count) {
    return index - first < count ? jt8(byte_table, table, index) : kOutside;
}

// One step from `body`: the next body to run, or 0 once the query is
// finished.
uint32_t step(uint32_t body) {
    if (const Plain* p = plain_body(body)) {
        switch (p->op) {
            case Op::kAnswer: guarded::finish(p->value); return 0;
            case Op::kStdBit: guarded::finish(bit(kCpuFeatures, p->value)); return 0;
            case Op::kExtBit: guarded::finish(bit(kCpuExtFeatures, p->value)); return 0;
            case Op::kStage1: g_cpu.esi = field(*p); return kStage2;
            case Op::kToStage2: guarded::finish(field(*p)); return 0;
        }
    }
    const auto answer_or = [](uint32_t next, uint32_t outside) {
        if (next == kOutside) guarded::finish(outside);
        return next;
    };
    switch (body) {
        case 0x0006EBBE: {  // vendor number
            uint32_t v = 0;
            for (uint32_t i = 0; i < 4 && v == 0; ++i) {
                if (iccall(core::kRtlStrncmp, kCpuVendor, kVendorTexts[i], kVendorTextLength) == 0) {
                    v = i + 1;
                }
            }
            guarded::finish(v);
            return 0;
        }
        case 0x0006EC45:  // processor class: by vendor
            return answer_or(pick(kVendorBodies, ask(g_cpu.esi), 1, 4), 0);
        case 0x0006EC73:  // path A: by family
            return answer_or(pick8(kFamilyIndexA, kFamilyBodiesA, family(), 4, 12), 0);
        case 0x0006ECA5:
            return answer_or(pick8(kModelIndexA, kModelBodiesA, model(), 0, 16), 0);
        case 0x0006ED34:
            guarded::finish(model() == 4 ? 7 : model() == 5 ? 8 : 0);
            return 0;
        case 0x0006ED70:  // path B: by family
            return answer_or(pick8(kFamilyIndexB, kFamilyBodiesB, family(), 4, 12), 0);
        case 0x0006ED8A:
            return answer_or(pick(kModelBodiesB5, model(), 0, 9), 0);
        case 0x0006EE42:
            return answer_or(pick(kModelBodiesB6, model(), 1, 4), 0);
        case 0x0006EE85:
            return answer_or(pick(kModelBodiesBF, model(), 1, 11), 22);
        case 0x0006F18B:  // usable: code 28 answers non-zero
            if (ask(28) == 0) {
                guarded::finish(0);
                return 0;
            }
            guarded::set_try_level(0);
            g_cpu.esi = 1;
            st32(g_cpu.ebp - guarded::kResult, 1);
            guarded::set_try_level(guarded::kNoLevel);
            guarded::finish(g_cpu.esi);
            return 0;
        case 0x0006F207:
            guarded::finish(bit(kCpuFeatures, 25) | bit(kCpuExtFeatures, 22));
            return 0;
        case 0x0006F26A:  // the clock, measured once it is asked while 0
            if (ld32(arr::kCpuClock) == 0) {
                ccall(&heap_measure_cpu_clock);
                st32(arr::kCpuClock, g_cpu.eax);
            }
            guarded::finish(ld32(arr::kCpuClock));
            return 0;
        case kDefaultBody: {  // cache and TLB descriptors, vendor 1 only
            if (ask(g_cpu.esi) != 1) {
                guarded::finish(0);
                return 0;
            }
            const uint32_t next = pick(kStage1Bodies, guarded::first_arg(), 30, 20);
            return next == kOutside ? kStage2 : next;
        }
        case kStage2: {
            if (ask(1) < 6) {
                guarded::finish(g_cpu.esi);
                return 0;
            }
            const uint32_t next = pick8(kStage2Index, kStage2Bodies, guarded::first_arg(), 34, 24);
            if (next == kOutside) guarded::finish(g_cpu.esi);
            return next;
        }
        case 0x0006F48F:
            guarded::finish(g_cpu.esi);
            return 0;
        default:
            // A body of another function: it finishes the query itself.
            if (!icall(body, 0)) guarded::finish(0);
            return 0;
    }
}

}  // namespace

void arr::cpu_query_continue(uint32_t body) {
    while (body != 0) body = step(body);
}

// cdecl (code) -> EAX the answer; 0 for every code once identification
// faulted.
MIREL_FN(arr_cpu_query, 0x0006EB30) {
    guarded::open(kScopes);
    g_cpu.esi = 0;
    uint32_t state = ld32(arr::kCpuState);
    if (state == 0) {
        state = ccall(&heap_cpu_identify);
        st32(arr::kCpuState, state);
    }
    if (state == 0xFFFFFFFFu) return guarded::finish(0);
    const uint32_t code = guarded::first_arg();
    arr::cpu_query_continue(code >= arr::kCpuCodes ? kDefaultBody
                                                   : jt8(kCodeIndex, kCodeBodies, code));
}

MIREL_FN(arr_cpu_query_filter, 0x0006F1C5) {
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(arr_cpu_query_handler, 0x0006F1CB) {
    guarded::resume();
    arr::cpu_query_continue(kExitZero);
}
