// The vertex-program unit: program and constant memories, upload cursors,
// and the per-vertex interpreter (field and decoded forms).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nv2a/stages.h"
#include "nv2a/vsh.h"
#include "runtime/env.h"
#include "runtime/report.h"

namespace {

uint32_t s_program[kVshSlots][4];
float s_const[kVshConsts][4];

uint32_t s_load_slot = 0;
uint32_t s_load_word = 0;
uint32_t s_const_load = 0;
uint32_t s_const_word = 0;
uint32_t s_start_slot = 0;
uint32_t s_cxt_write = 0;
uint32_t s_program_revision = 0;

enum Mac : uint8_t {
    kMacNop, kMacMov, kMacMul, kMacAdd, kMacMad, kMacDp3, kMacDph, kMacDp4,
    kMacDst, kMacMin, kMacMax, kMacSlt, kMacSge, kMacArl, kMac14, kMac15,
};
enum Ilu : uint8_t { kIluNop, kIluMov, kIluRcp, kIluRcc, kIluRsq, kIluExp, kIluLog, kIluLit };

constexpr const char* kMacNames[16] = {"nop", "mov", "mul", "add", "mad", "dp3", "dph", "dp4",
                                       "dst", "min", "max", "slt", "sge", "arl", "mac14", "mac15"};
constexpr const char* kIluNames[8] = {"nop", "mov", "rcp", "rcc", "rsq", "exp", "log", "lit"};

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kSrcTemp = 1;
constexpr uint8_t kSrcInput = 2;

// ---------------------------------------------------------------- raw fields

struct RawOperand {
    uint8_t src;   // 1 temporary, 2 input, 0 or 3 constant
    uint8_t temp;  // 0..15 as encoded
    uint8_t neg;
    uint8_t swz;   // x in bits 6-7, y 4-5, z 2-3, w 0-1
};

RawOperand raw_operand(const uint32_t* w, int which) {
    RawOperand o{};
    switch (which) {
    case 0:
        o.src = (w[2] >> 26) & 3;
        o.temp = (w[2] >> 28) & 15;
        o.neg = (w[1] >> 8) & 1;
        o.swz = w[1] & 0xFF;
        break;
    case 1:
        o.src = (w[2] >> 11) & 3;
        o.temp = (w[2] >> 13) & 15;
        o.neg = (w[2] >> 25) & 1;
        o.swz = (w[2] >> 17) & 0xFF;
        break;
    default:
        o.src = (w[3] >> 28) & 3;
        o.temp = static_cast<uint8_t>(((w[2] & 3) << 2) | (w[3] >> 30));
        o.neg = (w[2] >> 10) & 1;
        o.swz = (w[2] >> 2) & 0xFF;
        break;
    }
    return o;
}

inline uint32_t f_mac(const uint32_t* w) { return (w[1] >> 21) & 15; }
inline uint32_t f_ilu(const uint32_t* w) { return (w[1] >> 25) & 7; }
inline uint32_t f_const(const uint32_t* w) { return (w[1] >> 13) & 0xFF; }
inline uint32_t f_input(const uint32_t* w) { return (w[1] >> 9) & 15; }
inline uint32_t f_mac_mask(const uint32_t* w) { return (w[3] >> 24) & 15; }
inline uint32_t f_temp_dst(const uint32_t* w) { return (w[3] >> 20) & 15; }
inline uint32_t f_ilu_mask(const uint32_t* w) { return (w[3] >> 16) & 15; }
inline uint32_t f_out_mask(const uint32_t* w) { return (w[3] >> 12) & 15; }
inline uint32_t f_out_reg(const uint32_t* w) { return (w[3] >> 11) & 1; }
inline uint32_t f_out_addr(const uint32_t* w) { return (w[3] >> 3) & 0xFF; }
inline uint32_t f_out_ilu(const uint32_t* w) { return (w[3] >> 2) & 1; }
inline uint32_t f_rel(const uint32_t* w) { return (w[3] >> 1) & 1; }
inline uint32_t f_final(const uint32_t* w) { return w[3] & 1; }

// ---------------------------------------------------------------- register file

struct Regs {
    float r[13][4];  // R0..R12; R12 is oPos
    float o[13][4];  // o1..o12 (o[0] unused)
    int a0;
};

void regs_init(Regs& g) {
    std::memset(&g, 0, sizeof g);
    static constexpr int kOne[6] = {3, 4, 9, 10, 11, 12};
    for (int i : kOne) g.o[i][3] = 1.0f;
}

inline const float* const_at(int index) {
    return (index < 0 || index >= static_cast<int>(kVshConsts)) ? s_const[0] : s_const[index];
}

inline float clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

void fill_output(const Regs& g, float* out) {
    float* o = out;
    std::memcpy(o, g.r[12], 16);
    for (int c = 0; c < 4; ++c) o[4 + c] = clamp01(g.o[3][c]);
    for (int c = 0; c < 4; ++c) o[8 + c] = clamp01(g.o[4][c]);
    std::memcpy(o + 12, g.o[5], 16);
    std::memcpy(o + 16, g.o[9], 16);
    std::memcpy(o + 20, g.o[10], 16);
    std::memcpy(o + 24, g.o[11], 16);
    std::memcpy(o + 28, g.o[12], 16);
}

inline void swizzle(const float* src, uint8_t swz, uint8_t neg, float* dst) {
    dst[0] = src[(swz >> 6) & 3];
    dst[1] = src[(swz >> 4) & 3];
    dst[2] = src[(swz >> 2) & 3];
    dst[3] = src[swz & 3];
    if (neg) {
        for (int c = 0; c < 4; ++c) dst[c] = -dst[c];
    }
}

inline void write_masked(float* dst, const float* v, uint32_t mask) {
    if (mask & 8) dst[0] = v[0];
    if (mask & 4) dst[1] = v[1];
    if (mask & 2) dst[2] = v[2];
    if (mask & 1) dst[3] = v[3];
}

// ---------------------------------------------------------------- operations

inline void bcast(float* out, float v) { out[0] = out[1] = out[2] = out[3] = v; }

inline float dp3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void ilu_op(uint32_t op, const float* c, float* out) {
    const float x = c[0];
    switch (op) {
    case kIluMov: std::memcpy(out, c, 16); return;
    case kIluRcp: bcast(out, x == 0.0f ? INFINITY : 1.0f / x); return;
    case kIluRcc: {
        float r = 1.0f / x;
        const float lo = 5.421009893075242e-20f;
        const float hi = 1.884467052594122e19f;
        const float m = std::fabs(r);
        if (m < lo) r = std::copysign(lo, r);
        else if (m > hi) r = std::copysign(hi, r);
        bcast(out, r);
        return;
    }
    case kIluRsq: bcast(out, 1.0f / std::sqrt(std::fabs(x))); return;
    case kIluExp: {
        const float f = std::floor(x);
        out[0] = std::exp2(f);
        out[1] = x - f;
        out[2] = std::exp2(x);
        out[3] = 1.0f;
        return;
    }
    case kIluLog:
        if (x == 0.0f) {
            out[0] = -INFINITY;
            out[1] = 1.0f;
            out[2] = -INFINITY;
            out[3] = 1.0f;
        } else {
            const float a = std::fabs(x);
            const float l = std::log2(a);
            const float e = std::floor(l);
            out[0] = e;
            out[1] = a / std::exp2(e);
            out[2] = l;
            out[3] = 1.0f;
        }
        return;
    case kIluLit: {
        const float lim = 127.99610137939453f;
        float p = 0.0f;
        if (x > 0.0f) {
            const float base = c[1] > 0.0f ? c[1] : 0.0f;
            float e = c[3];
            if (e > lim) e = lim;
            else if (e < -lim) e = -lim;
            p = std::pow(base, e);
        }
        out[0] = 1.0f;
        out[1] = x > 0.0f ? x : 0.0f;
        out[2] = p;
        out[3] = 1.0f;
        return;
    }
    default: bcast(out, 0.0f); return;
    }
}

int arl_value(float ax) {
    const float f = std::floor(ax + 0.001f);
    // Out-of-range or NaN values only ever select c[0].
    if (!(f >= -1048576.0f && f <= 1048576.0f)) return -1048576;
    return static_cast<int>(f);
}

}  // namespace

// One MAC operation; also sets A0.x for arl.
void run_mac(uint32_t op, const float* a, const float* b, const float* c, float* out, int* a0) {
    switch (op) {
    case kMacMov:
    case kMac14:
    case kMac15: std::memcpy(out, a, 16); return;
    case kMacMul: for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i]; return;
    case kMacAdd: for (int i = 0; i < 4; ++i) out[i] = a[i] + c[i]; return;
    case kMacMad: for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i] + c[i]; return;
    case kMacDp3: bcast(out, dp3(a, b)); return;
    case kMacDph: bcast(out, dp3(a, b) + b[3]); return;
    case kMacDp4: bcast(out, dp3(a, b) + a[3] * b[3]); return;
    case kMacDst:
        out[0] = 1.0f;
        out[1] = a[1] * b[1];
        out[2] = a[2];
        out[3] = b[3];
        return;
    case kMacMin: for (int i = 0; i < 4; ++i) out[i] = a[i] < b[i] ? a[i] : b[i]; return;
    case kMacMax: for (int i = 0; i < 4; ++i) out[i] = b[i] <= a[i] ? a[i] : b[i]; return;
    case kMacSlt: for (int i = 0; i < 4; ++i) out[i] = a[i] < b[i] ? 1.0f : 0.0f; return;
    case kMacSge: for (int i = 0; i < 4; ++i) out[i] = a[i] >= b[i] ? 1.0f : 0.0f; return;
    case kMacArl:
        *a0 = arl_value(a[0]);
        std::memcpy(out, a, 16);
        return;
    default: bcast(out, 0.0f); return;
    }
}

namespace {

// Write-back shared by both interpreters: MAC, then ILU, then the output.
inline void write_back(Regs& g, uint32_t mac_mask, uint8_t mac_dst, const float* mac, uint32_t ilu_mask,
                       uint8_t ilu_dst, const float* ilu, uint32_t out_mask, uint32_t out_reg,
                       uint32_t out_addr, uint32_t out_ilu) {
    if (mac_mask && mac_dst != kNone) write_masked(g.r[mac_dst], mac, mac_mask);
    if (ilu_mask && ilu_dst != kNone) write_masked(g.r[ilu_dst], ilu, ilu_mask);
    if (!out_mask) return;
    const float* v = out_ilu ? ilu : mac;
    if (out_reg) {
        if (out_addr == 0) write_masked(g.r[12], v, out_mask);
        else if (out_addr <= 12) write_masked(g.o[out_addr], v, out_mask);
    } else if (s_cxt_write && out_addr < kVshConsts) {
        write_masked(s_const[out_addr], v, out_mask);
    }
}

// ---------------------------------------------------------------- decoded cache

struct DecOperand {
    uint8_t src;
    uint8_t reg;  // temporary (above 12 -> 0) or input index
    uint8_t neg;
    uint8_t identity;
    uint8_t swz;
    uint16_t cidx;
    const float* caddr;  // resolved constant (null when relative or not a constant)
};

struct DecInsn {
    uint8_t mac, ilu;
    uint8_t mac_mask, ilu_mask;
    uint8_t mac_dst, ilu_dst;
    uint8_t out_mask, out_reg, out_ilu, final_, rel;
    uint8_t uses;  // bit 0 A, bit 1 B, bit 2 C
    uint16_t out_addr;
    DecOperand op[3];
};

DecInsn s_dec[kVshSlots];
int s_dec_valid = 0;
uint32_t s_dec_rev = 0;
uint32_t s_dec_count = 0;
uint32_t s_dec_builds = 0;

void decode_one(const uint32_t* w, DecInsn& d) {
    d.mac = static_cast<uint8_t>(f_mac(w));
    d.ilu = static_cast<uint8_t>(f_ilu(w));
    d.mac_mask = (d.mac == kMacNop || d.mac == kMacArl) ? 0 : static_cast<uint8_t>(f_mac_mask(w));
    d.ilu_mask = d.ilu == kIluNop ? 0 : static_cast<uint8_t>(f_ilu_mask(w));
    const uint32_t td = f_temp_dst(w);
    d.mac_dst = td <= 12 ? static_cast<uint8_t>(td) : kNone;
    const uint32_t id = d.mac != kMacNop ? 1 : td;
    d.ilu_dst = id <= 12 ? static_cast<uint8_t>(id) : kNone;
    d.out_mask = static_cast<uint8_t>(f_out_mask(w));
    d.out_reg = static_cast<uint8_t>(f_out_reg(w));
    d.out_addr = static_cast<uint16_t>(f_out_addr(w));
    d.out_ilu = static_cast<uint8_t>(f_out_ilu(w));
    d.final_ = static_cast<uint8_t>(f_final(w));
    d.rel = static_cast<uint8_t>(f_rel(w));
    d.uses = 0;
    if (d.mac != kMacNop) d.uses |= 1;
    if (d.mac == kMacMul || (d.mac >= kMacMad && d.mac <= kMacSge)) d.uses |= 2;
    if (d.ilu != kIluNop || d.mac == kMacAdd || d.mac == kMacMad) d.uses |= 4;
    const uint32_t cidx = f_const(w);
    const uint32_t vidx = f_input(w);
    for (int k = 0; k < 3; ++k) {
        const RawOperand r = raw_operand(w, k);
        DecOperand& o = d.op[k];
        o.src = r.src;
        o.neg = r.neg;
        o.swz = r.swz;
        o.identity = r.swz == 0x1B;  // x y z w
        o.cidx = static_cast<uint16_t>(cidx);
        o.caddr = nullptr;
        if (r.src == kSrcTemp) {
            o.reg = r.temp > 12 ? 0 : r.temp;
        } else if (r.src == kSrcInput) {
            o.reg = static_cast<uint8_t>(vidx);
        } else {
            o.reg = 0;
            if (!d.rel) o.caddr = const_at(static_cast<int>(cidx));
        }
    }
}

void decode_program() {
    uint32_t n = 0;
    for (uint32_t slot = s_start_slot; slot < kVshSlots; ++slot) {
        decode_one(s_program[slot], s_dec[n]);
        ++n;
        if (s_dec[n - 1].final_) break;
    }
    s_dec_count = n;
    s_dec_rev = s_program_revision;
    s_dec_valid = 1;
    ++s_dec_builds;
}

inline void dec_fetch(const DecOperand& o, const Regs& g, const float (*in)[4], int rel, float* dst) {
    const float* src;
    if (o.src == kSrcTemp) src = g.r[o.reg];
    else if (o.src == kSrcInput) src = in[o.reg];
    else if (o.caddr) src = o.caddr;
    else src = const_at(static_cast<int>(o.cidx) + (rel ? g.a0 : 0));
    if (o.identity && !o.neg) {
        std::memcpy(dst, src, 16);
    } else {
        swizzle(src, o.swz, o.neg, dst);
    }
}

// ---------------------------------------------------------------- interpreter choice and dump

enum RunMode { kModeUnset = -1, kModeDecoded = 0, kModeFields = 1, kModeCheck = 2, kModeDump = 3 };
int s_mode = kModeUnset;
int s_dump = -1;

int dump_on() {
    if (s_dump < 0) s_dump = env_set("MIREL_VSH_DUMP") ? 1 : 0;
    return s_dump;
}

int run_mode() {
    if (s_mode != kModeUnset) return s_mode;
    if (dump_on()) {
        s_mode = kModeDump;
    } else {
        const char* check = env_text("MIREL_VSH_CHECK");
        const char* dec = env_text("MIREL_VSH_DECODED");
        if (check && check[0] == '1') s_mode = kModeCheck;
        else if (!dec || dec[0] != '0') s_mode = kModeDecoded;
        else s_mode = kModeFields;
    }
    return s_mode;
}

uint32_t s_dump_hashes[16];
uint32_t s_dump_count = 0;
ReportBudget s_dump_const_lines{96};
ReportBudget s_dump_drop_lines{8};
ReportBudget s_check_reports{16};
unsigned long long s_check_same = 0;

uint32_t program_hash() {
    uint32_t h = 0x811C9DC5u;
    if (s_start_slot >= kVshSlots) return h;
    for (uint32_t slot = s_start_slot; slot < kVshSlots; ++slot) {
        for (int k = 0; k < 4; ++k) {
            h ^= s_program[slot][k];
            h *= 16777619u;
        }
        if (f_final(s_program[slot])) break;
    }
    return h;
}

void dump_if_new() {
    if (s_dump_count >= 16) return;
    const uint32_t h = program_hash();
    for (uint32_t i = 0; i < s_dump_count; ++i) {
        if (s_dump_hashes[i] == h) return;
    }
    s_dump_hashes[s_dump_count++] = h;
    dump_program(s_start_slot);
}

}  // namespace

// ---------------------------------------------------------------- interpreters

int vsh_run_fields(const float (*in)[4], float* out) {
    if (s_start_slot >= kVshSlots) return 0;
    Regs g;
    regs_init(g);
    for (uint32_t slot = s_start_slot; slot < kVshSlots; ++slot) {
        const uint32_t* w = s_program[slot];
        const uint32_t mac = f_mac(w);
        const uint32_t ilu = f_ilu(w);
        const uint32_t rel = f_rel(w);
        float ops[3][4];
        for (int k = 0; k < 3; ++k) {
            const RawOperand r = raw_operand(w, k);
            const float* src;
            if (r.src == kSrcTemp) src = g.r[r.temp > 12 ? 0 : r.temp];
            else if (r.src == kSrcInput) src = in[f_input(w)];
            else src = const_at(static_cast<int>(f_const(w)) + (rel ? g.a0 : 0));
            swizzle(src, r.swz, r.neg, ops[k]);
        }
        float mres[4] = {0, 0, 0, 0};
        float ires[4] = {0, 0, 0, 0};
        run_mac(mac, ops[0], ops[1], ops[2], mres, &g.a0);
        ilu_op(ilu, ops[2], ires);
        const uint32_t td = f_temp_dst(w);
        const uint8_t mac_dst = td <= 12 ? static_cast<uint8_t>(td) : kNone;
        const uint32_t id = mac != kMacNop ? 1 : td;
        const uint8_t ilu_dst = id <= 12 ? static_cast<uint8_t>(id) : kNone;
        const uint32_t mac_mask = (mac == kMacNop || mac == kMacArl) ? 0 : f_mac_mask(w);
        const uint32_t ilu_mask = ilu == kIluNop ? 0 : f_ilu_mask(w);
        write_back(g, mac_mask, mac_dst, mres, ilu_mask, ilu_dst, ires, f_out_mask(w), f_out_reg(w),
                   f_out_addr(w), f_out_ilu(w));
        if (f_final(w)) {
            fill_output(g, out);
            return 1;
        }
    }
    return 0;
}

int vsh_run_decoded(const float (*in)[4], float* out) {
    if (s_start_slot >= kVshSlots) return 0;
    if (!s_dec_valid || s_dec_rev != s_program_revision) decode_program();
    Regs g;
    regs_init(g);
    static const float kZero[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < s_dec_count; ++i) {
        const DecInsn& d = s_dec[i];
        float a[4], b[4], c[4];
        if (d.uses & 1) dec_fetch(d.op[0], g, in, d.rel, a);
        else std::memcpy(a, kZero, 16);
        if (d.uses & 2) dec_fetch(d.op[1], g, in, d.rel, b);
        else std::memcpy(b, kZero, 16);
        if (d.uses & 4) dec_fetch(d.op[2], g, in, d.rel, c);
        else std::memcpy(c, kZero, 16);
        float mres[4], ires[4];
        if (d.mac != kMacNop) run_mac(d.mac, a, b, c, mres, &g.a0);
        else bcast(mres, 0.0f);
        if (d.ilu != kIluNop) ilu_op(d.ilu, c, ires);
        else bcast(ires, 0.0f);
        write_back(g, d.mac_mask, d.mac_dst, mres, d.ilu_mask, d.ilu_dst, ires, d.out_mask, d.out_reg,
                   d.out_addr, d.out_ilu);
        if (d.final_) {
            fill_output(g, out);
            return 1;
        }
    }
    return 0;
}

int nv2a_vsh_run(const float (*inputs)[4], float* out) {
    switch (run_mode()) {
    case kModeDump:
        dump_if_new();
        return vsh_run_fields(inputs, out);
    case kModeFields: return vsh_run_fields(inputs, out);
    case kModeCheck: {
        if (s_cxt_write) return vsh_run_fields(inputs, out);
        float mine[32];
        const int rf = vsh_run_fields(inputs, mine);
        const int rd = vsh_run_decoded(inputs, out);
        if (rf != rd || (rf == 1 && std::memcmp(mine, out, sizeof mine) != 0)) {
            if (s_check_reports.take()) {
                std::fprintf(stderr,
                             "[VSH-CHECK] decoded run differs (fields %d, decoded %d): pos %g %g %g %g vs %g "
                             "%g %g %g\n",
                             rf, rd, mine[0], mine[1], mine[2], mine[3], out[0], out[1], out[2], out[3]);
            }
            if (rf == 1) std::memcpy(out, mine, sizeof mine);
        } else {
            ++s_check_same;
            if (s_check_same >= 1024 && (s_check_same & (s_check_same - 1)) == 0) {
                std::fprintf(stderr, "[VSH-CHECK] %llu runs identical\n", s_check_same);
            }
        }
        return rf;
    }
    default: return vsh_run_decoded(inputs, out);
    }
}

// ---------------------------------------------------------------- uploads

void nv2a_vsh_set_load_slot(uint32_t slot) {
    s_load_slot = slot;
    s_load_word = 0;
}

void nv2a_vsh_program_word(uint32_t word) {
    if (s_load_slot < kVshSlots) {
        s_program[s_load_slot][s_load_word] = word;
        ++s_program_revision;
    }
    if (++s_load_word == 4) {
        s_load_word = 0;
        if (s_load_slot != 0xFFFFFFFFu) ++s_load_slot;  // never wraps back into the memory
    }
}

void nv2a_vsh_set_start_slot(uint32_t slot) {
    if (slot != s_start_slot) {
        s_start_slot = slot;
        ++s_program_revision;
    }
}

void nv2a_vsh_set_cxt_write(uint32_t flag) { s_cxt_write = flag; }

void nv2a_vsh_set_constant_load(uint32_t index) {
    s_const_load = index;
    s_const_word = 0;
    if (dump_on()) std::fprintf(stderr, "  [VSH] constant load -> c[%u]\n", index);
}

void nv2a_vsh_constant_word(uint32_t bits) {
    const uint32_t r = s_const_load;
    if (r < kVshConsts) {
        std::memcpy(&s_const[r][s_const_word], &bits, 4);
        if (s_const_word == 3 && r >= 64 && dump_on() && s_dump_const_lines.take()) {
            std::fprintf(stderr, "  [VSH] c[%u] = %.6g %.6g %.6g %.6g\n", r, s_const[r][0], s_const[r][1],
                         s_const[r][2], s_const[r][3]);
        }
    } else if (dump_on() && s_dump_drop_lines.take()) {
        std::fprintf(stderr, "  [VSH] constant write DROPPED (c[%u] >= %u)\n", r, kVshConsts);
    }
    if (++s_const_word == 4) {
        s_const_word = 0;
        if (s_const_load != 0xFFFFFFFFu) ++s_const_load;
    }
}

void nv2a_vsh_constant_component(uint32_t index, uint32_t component, uint32_t bits) {
    if (index >= kVshConsts || component > 3) return;
    std::memcpy(&s_const[index][component], &bits, 4);
}

void nv2a_vsh_set_constant(uint32_t index, const float* value) {
    if (index < kVshConsts) std::memcpy(s_const[index], value, 16);
}

void nv2a_vsh_set_instruction(uint32_t index, const uint32_t* words) {
    if (index >= kVshSlots) return;
    std::memcpy(s_program[index], words, 16);
    ++s_program_revision;
}

const float* nv2a_vsh_constant(int index) { return const_at(index); }

// ---------------------------------------------------------------- listing

void dis_src(uint32_t slot, int operand, char* buf, unsigned size) {
    if (size == 0) return;
    if (slot >= kVshSlots || operand < 0 || operand > 2) {
        buf[0] = 0;
        return;
    }
    const uint32_t* w = s_program[slot];
    const RawOperand r = raw_operand(w, operand);
    static const char kXyzw[] = "xyzw";
    const char* neg = r.neg ? "-" : "";
    char reg[24];
    if (r.src == kSrcInput) std::snprintf(reg, sizeof reg, "%sv%u", neg, f_input(w));
    else if (r.src == kSrcTemp) std::snprintf(reg, sizeof reg, "%sR%u", neg, unsigned{r.temp});
    else std::snprintf(reg, sizeof reg, "%sc[%s%u]", neg, f_rel(w) ? "a0.x+" : "", f_const(w));
    const unsigned cap = size < 40 ? size : 40;
    std::snprintf(buf, cap, "%s.%c%c%c%c", reg, kXyzw[(r.swz >> 6) & 3], kXyzw[(r.swz >> 4) & 3],
                  kXyzw[(r.swz >> 2) & 3], kXyzw[r.swz & 3]);
}

void dump_program(uint32_t start) {
    std::fprintf(stderr, "  [VSH] program at slot %u:\n", start);
    static const char kMask[] = "xyzw";
    auto mask_text = [](uint32_t m, char* t) {
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            if (m & (8u >> i)) t[n++] = kMask[i];
        }
        t[n] = 0;
    };
    for (uint32_t slot = start; slot < kVshSlots; ++slot) {
        const uint32_t* w = s_program[slot];
        char a[40], b[40], c[40], mm[5], im[5], om[5];
        dis_src(slot, 0, a, sizeof a);
        dis_src(slot, 1, b, sizeof b);
        dis_src(slot, 2, c, sizeof c);
        mask_text(f_mac_mask(w), mm);
        mask_text(f_ilu_mask(w), im);
        mask_text(f_out_mask(w), om);
        std::fprintf(stderr, "  [VSH] %3u: %-5s R%u.%s | %-3s .%s | %s%u.%s <- %s | %s, %s, %s%s\n", slot,
                     kMacNames[f_mac(w)], f_temp_dst(w), mm, kIluNames[f_ilu(w)], im, f_out_reg(w) ? "o" : "c",
                     f_out_addr(w), om, f_out_ilu(w) ? "ilu" : "mac", a, b, c, f_final(w) ? " (final)" : "");
        if (f_final(w)) break;
    }
}

// ---------------------------------------------------------------- inspection

uint32_t nv2a_vsh_revision() { return s_program_revision; }
uint32_t nv2a_vsh_start_slot() { return s_start_slot; }
int nv2a_vsh_cxt_write() { return s_cxt_write != 0; }
const uint32_t* nv2a_vsh_slot(uint32_t index) { return index < kVshSlots ? s_program[index] : nullptr; }
uint32_t nv2a_vsh_decode_builds() { return s_dec_builds; }
uint32_t nv2a_vsh_decoded_count() { return s_dec_count; }

void nv2a_vsh_reset_for_test() {
    std::memset(s_program, 0, sizeof s_program);
    std::memset(s_const, 0, sizeof s_const);
    s_load_slot = s_load_word = s_const_load = s_const_word = 0;
    s_start_slot = 0;
    s_cxt_write = 0;
    ++s_program_revision;
    s_dec_valid = 0;
    s_dec_count = 0;
    s_dec_builds = 0;
    s_mode = kModeUnset;
    s_dump = -1;
    s_dump_count = 0;
    s_check_reports.reset();
    s_check_same = 0;
}
