// Device-register traps: the operand decoder on byte strings with synthetic
// signal contexts (every supported instruction form), the flags of its
// arithmetic against the processor's own, the dispatcher's choice of device,
// and real trapped stores and loads that reach a test device and resume.
#include <gtest/gtest.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/crash.h"
#include "runtime/traps.h"
#include "runtime/crash/child.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kDevBase = 0xFED00000u;

// A device whose registers are 64 plain bytes; it logs its accesses as
// "r4", "w8", ... (no allocation: it also runs inside the signal handler).
struct TestDevice {
    uint8_t regs[64];
    char log[64];
    size_t log_len;

    void reset() {
        std::memset(this, 0, sizeof *this);
    }
    void note(char kind, int size) {
        if (log_len + 4 >= sizeof log) return;
        if (log_len) log[log_len++] = ' ';
        log[log_len++] = kind;
        log_len += static_cast<size_t>(std::snprintf(log + log_len, sizeof log - log_len, "%d", size));
    }
    uint64_t u64(uint32_t off) const {
        uint64_t v;
        std::memcpy(&v, regs + off, 8);
        return v;
    }
    void set_u64(uint32_t off, uint64_t v) { std::memcpy(regs + off, &v, 8); }
};

TestDevice s_dev;

uint64_t dev_read(void* self, uint32_t guest, int size) {
    auto* d = static_cast<TestDevice*>(self);
    d->note('r', size);
    uint64_t v = 0;
    std::memcpy(&v, d->regs + ((guest - kDevBase) & 63), static_cast<size_t>(size));
    return v;
}

void dev_write(void* self, uint32_t guest, uint64_t value, int size) {
    auto* d = static_cast<TestDevice*>(self);
    d->note('w', size);
    std::memcpy(d->regs + ((guest - kDevBase) & 63), &value, static_cast<size_t>(size));
}

const MmioDevice kDevice{&s_dev, dev_read, dev_write};

// Register n holds R(n); XMM register n holds the bytes (n << 4) | i.
constexpr uint64_t R(int n) { return 0x8070605040302010ull + uint64_t(n) * 0x0101010101010101ull; }
uint64_t xmm_half(int n, int half) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | uint64_t((n << 4) | (half * 8 + i));
    return v;
}

constexpr uint64_t kStatusFlags = 0x8D5;

struct Context {
    ucontext_t uc;
    Context() {
        std::memset(&uc, 0, sizeof uc);
        for (int n = 0; n < 16; ++n) mmio_x86_write_operand_reg(&uc, n, R(n), 8, 1);
        for (int n = 0; n < 16; ++n) {
            uint8_t* x = mmio_x86_xmm(&uc, n);
            for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>((n << 4) | i);
        }
        uc.uc_mcontext.gregs[REG_EFL] = 0x203;  // CF set
    }
    uint64_t reg(int n) { return mmio_x86_read_operand_reg(&uc, n, 8, 1); }
    uint64_t xmm(int n, int half) {
        uint64_t v;
        std::memcpy(&v, mmio_x86_xmm(&uc, n) + 8 * half, 8);
        return v;
    }
    uint64_t flags() { return static_cast<uint64_t>(uc.uc_mcontext.gregs[REG_EFL]); }
};

// ---------------------------------------------------------------- ModRM

TEST(TrapDecoder, ModrmLengths) {
    struct Case {
        std::vector<uint8_t> bytes;
        int rex_r, rex_b;
        int length, mode, reg, rm, rip;
    };
    const Case cases[] = {
        {{0x08}, 0, 0, 1, 0, 1, 0, 0},              // [rax]
        {{0x4C, 0x88, 0x10}, 0, 0, 3, 1, 1, 4, 0},  // [rax+rcx*4+disp8]
        {{0x8C, 0x88, 0, 0, 0, 0}, 0, 0, 6, 2, 1, 4, 0},
        {{0x0C, 0x88}, 0, 0, 2, 0, 1, 4, 0},                // [rax+rcx*4]
        {{0x0C, 0x25, 0, 0, 0, 0}, 0, 0, 6, 0, 1, 4, 0},    // SIB without base
        {{0x0D, 0, 0, 0, 0}, 0, 0, 5, 0, 1, 5, 1},          // RIP-relative
        {{0x48, 0x10}, 0, 0, 2, 1, 1, 0, 0},                // [rax+disp8]
        {{0x88, 0, 0, 0, 0}, 0, 0, 5, 2, 1, 0, 0},          // [rax+disp32]
        {{0xC8}, 0, 0, 1, 3, 1, 0, 0},                      // register operand
        {{0x08}, 1, 1, 1, 0, 9, 8, 0},                      // REX.R, REX.B
        {{0x45, 0x00}, 0, 1, 2, 1, 0, 13, 0},               // [r13+disp8]
    };
    for (const Case& c : cases) {
        int mode = -1, reg = -1, rm = -1, rip = -1;
        SCOPED_TRACE(testing::Message() << "modrm " << std::hex << int(c.bytes[0]));
        EXPECT_EQ(mmio_x86_modrm(c.bytes.data(), c.rex_r, c.rex_b, &mode, &reg, &rm, &rip), c.length);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(reg, c.reg);
        EXPECT_EQ(rm, c.rm);
        EXPECT_EQ(rip, c.rip);
    }
}

// ---------------------------------------------------------------- registers

TEST(TrapDecoder, RegisterAccessBySizeAndRex) {
    Context c;
    // Byte register 5: CH without REX, BPL with any REX.
    EXPECT_EQ(mmio_x86_read_operand_reg(&c.uc, 5, 1, 0), (R(1) >> 8) & 0xFF);
    EXPECT_EQ(mmio_x86_read_operand_reg(&c.uc, 5, 1, 1), R(5) & 0xFF);
    mmio_x86_write_operand_reg(&c.uc, 5, 0xAB, 1, 0);
    EXPECT_EQ(c.reg(1), (R(1) & ~0xFF00ull) | 0xAB00);
    EXPECT_EQ(c.reg(5), R(5));
    mmio_x86_write_operand_reg(&c.uc, 5, 0xCD, 1, 1);
    EXPECT_EQ(c.reg(5), (R(5) & ~0xFFull) | 0xCD);
    // 4 bytes clear the upper half, 2 bytes keep it, 8 bytes replace all.
    mmio_x86_write_operand_reg(&c.uc, 2, 0x1234567899ull, 4, 0);
    EXPECT_EQ(c.reg(2), 0x34567899ull);
    mmio_x86_write_operand_reg(&c.uc, 3, 0xBEEF, 2, 0);
    EXPECT_EQ(c.reg(3), (R(3) & ~0xFFFFull) | 0xBEEF);
    mmio_x86_write_operand_reg(&c.uc, 12, 0x0123456789ABCDEFull, 8, 1);
    EXPECT_EQ(c.reg(12), 0x0123456789ABCDEFull);
    EXPECT_EQ(mmio_x86_read_operand_reg(&c.uc, 12, 2, 1), 0xCDEFull);
    EXPECT_EQ(mmio_x86_read_operand_reg(&c.uc, 4, 4, 0), R(4) & 0xFFFFFFFF);  // ESP
    // The register map: x86 numbers to the saved register set.
    EXPECT_EQ(static_cast<uint64_t>(c.uc.uc_mcontext.gregs[REG_RSI]), R(6));
    EXPECT_EQ(static_cast<uint64_t>(c.uc.uc_mcontext.gregs[REG_R15]), R(15));
}

TEST(TrapDecoder, XmmThroughTheSavedAreaPointer) {
    Context c;
    struct _libc_fpstate area;
    std::memset(&area, 0, sizeof area);
    c.uc.uc_mcontext.fpregs = &area;
    EXPECT_EQ(mmio_x86_xmm(&c.uc, 3), reinterpret_cast<uint8_t*>(&area._xmm[3]));
    c.uc.uc_mcontext.fpregs = nullptr;
    EXPECT_EQ(mmio_x86_xmm(&c.uc, 3), reinterpret_cast<uint8_t*>(&c.uc.__fpregs_mem._xmm[3]));
}

// ---------------------------------------------------------------- ALU against the processor

uint64_t hw_flags_in(bool cf) { return 0x202 | (cf ? 1 : 0); }

#define HW_BIN(code, insn)                                                                   \
    case code:                                                                               \
        asm volatile("sub $128, %%rsp\n\tpush %[fin]\n\tpopfq\n\t" insn " %[s], %[d]\n\t"    \
                     "pushfq\n\tpop %[f]\n\tadd $128, %%rsp"                                 \
                     : [d] "+q"(d), [f] "=&r"(f)                                             \
                     : [s] "q"(s), [fin] "r"(fin)                                            \
                     : "cc", "memory");                                                      \
        break;
#define HW_UN(code, insn)                                                                    \
    case code:                                                                               \
        asm volatile("sub $128, %%rsp\n\tpush %[fin]\n\tpopfq\n\t" insn " %[d]\n\t"          \
                     "pushfq\n\tpop %[f]\n\tadd $128, %%rsp"                                 \
                     : [d] "+q"(d), [f] "=&r"(f)                                             \
                     : [fin] "r"(fin)                                                        \
                     : "cc", "memory");                                                      \
        break;

// The processor's own result and flags for `op` at the width of T.
template <class T>
uint64_t hw_alu(int op, T d, T s, uint64_t fin, T* out) {
    uint64_t f = 0;
    switch (op) {
        HW_BIN(0, "add")
        HW_BIN(1, "or")
        HW_BIN(2, "adc")
        HW_BIN(3, "sbb")
        HW_BIN(4, "and")
        HW_BIN(5, "sub")
        HW_BIN(6, "xor")
        HW_BIN(7, "cmp")
        HW_BIN(8, "test")
        HW_UN(9, "inc")
        HW_UN(10, "dec")
        HW_UN(11, "neg")
        default: break;
    }
    *out = d;
    return f;
}

template <class T>
void check_alu_width(const std::vector<uint64_t>& values) {
    const int size = sizeof(T);
    for (int op = 0; op <= 11; ++op) {
        // AF is undefined after the logic operations.
        const uint64_t mask = (op == 1 || op == 4 || op == 6 || op == 8) ? 0x8C5 : kStatusFlags;
        for (uint64_t dv : values) {
            for (uint64_t sv : values) {
                for (bool cf : {false, true}) {
                    const T d = static_cast<T>(dv), s = static_cast<T>(sv);
                    T hw_result;
                    const uint64_t hw = hw_alu<T>(op, d, s, hw_flags_in(cf), &hw_result);
                    Context c;
                    c.uc.uc_mcontext.gregs[REG_EFL] = static_cast<greg_t>(hw_flags_in(cf) | 0x100000);
                    const uint64_t r = mmio_x86_alu(&c.uc, op, dv, sv, size);
                    SCOPED_TRACE(testing::Message() << "op " << op << " size " << size << std::hex
                                                    << " d " << uint64_t(d) << " s " << uint64_t(s)
                                                    << " cf " << cf);
                    if (op != 7 && op != 8) {
                        EXPECT_EQ(r, uint64_t(hw_result));
                    }
                    EXPECT_EQ(c.flags() & mask, hw & mask);
                    // Bits outside the status flags are kept.
                    EXPECT_EQ(c.flags() & ~kStatusFlags, (hw_flags_in(cf) | 0x100000) & ~kStatusFlags);
                }
            }
        }
    }
}

TEST(TrapDecoder, AluMatchesTheProcessorAtEveryWidth) {
    std::vector<uint64_t> values = {0,
                                    1,
                                    2,
                                    0x0F,
                                    0x10,
                                    0x7F,
                                    0x80,
                                    0xFF,
                                    0x7FFF,
                                    0x8000,
                                    0xFFFF,
                                    0x7FFFFFFF,
                                    0x80000000,
                                    0xFFFFFFFF,
                                    0x7FFFFFFFFFFFFFFFull,
                                    0x8000000000000000ull,
                                    0xFFFFFFFFFFFFFFFFull};
    std::mt19937_64 rng(1234);
    for (int i = 0; i < 8; ++i) values.push_back(rng());
    check_alu_width<uint8_t>(values);
    check_alu_width<uint16_t>(values);
    check_alu_width<uint32_t>(values);
    check_alu_width<uint64_t>(values);
}

TEST(TrapDecoder, SubtractOneFromZero) {
    Context c;
    c.uc.uc_mcontext.gregs[REG_EFL] = 0x202;
    EXPECT_EQ(mmio_x86_alu(&c.uc, MMIO_ALU_SUB, 0, 1, 4), 0xFFFFFFFFull);
    // CF, SF, AF and PF set; ZF and OF clear.
    EXPECT_EQ(c.flags() & kStatusFlags, 0x001u | 0x080u | 0x010u | 0x004u);
}

// ---------------------------------------------------------------- instruction forms

struct FormCase {
    const char* what;
    std::vector<uint8_t> code;
    int length;
    const char* accesses;     // the device's log
    uint64_t mem_after[2];    // device bytes 0..15 afterwards
    int gpr = -1;             // a general register to check, and its value
    uint64_t gpr_after = 0;
    int xmm = -1;             // an XMM register to check, and its halves
    uint64_t xmm_after[2] = {0, 0};
    int64_t flags = -1;       // the status flags afterwards (-1: not checked)
    uint64_t mem_before[2] = {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
};

constexpr uint64_t LO = 0x1122334455667788ull;
constexpr uint64_t HI = 0x99AABBCCDDEEFF00ull;

std::vector<FormCase> form_cases() {
    std::vector<FormCase> v;
    auto store = [&](const char* what, std::vector<uint8_t> code, int len, const char* acc,
                     uint64_t lo, uint64_t hi = HI) {
        FormCase c{what, std::move(code), len, acc, {lo, hi}};
        v.push_back(c);
    };
    auto load = [&](const char* what, std::vector<uint8_t> code, int len, const char* acc, int reg,
                    uint64_t value) {
        FormCase c{what, std::move(code), len, acc, {LO, HI}};
        c.gpr = reg;
        c.gpr_after = value;
        v.push_back(c);
    };
    auto alu = [&](const char* what, std::vector<uint8_t> code, int len, const char* acc, uint64_t lo,
                   int64_t flags, int reg = -1, uint64_t reg_value = 0) {
        FormCase c{what, std::move(code), len, acc, {lo, HI}};
        c.flags = flags;
        c.gpr = reg;
        c.gpr_after = reg_value;
        v.push_back(c);
    };
    auto sse = [&](const char* what, std::vector<uint8_t> code, int len, const char* acc, uint64_t lo,
                   uint64_t hi, int xmm = -1, uint64_t xlo = 0, uint64_t xhi = 0) {
        FormCase c{what, std::move(code), len, acc, {lo, hi}};
        c.xmm = xmm;
        c.xmm_after[0] = xlo;
        c.xmm_after[1] = xhi;
        v.push_back(c);
    };

    // Stores of 1, 2, 4 and 8 bytes, register and immediate.
    store("mov [rax], ecx", {0x89, 0x08}, 2, "w4", 0x1122334441312111ull);
    store("mov [rax], ch", {0x88, 0x28}, 2, "w1", 0x1122334455667721ull);
    store("mov [rax], bpl", {0x40, 0x88, 0x28}, 3, "w1", 0x1122334455667715ull);
    store("mov [rax], cx", {0x66, 0x89, 0x08}, 3, "w2", 0x1122334455662111ull);
    store("mov [rax], rcx", {0x48, 0x89, 0x08}, 3, "w8", R(1));
    store("mov [rax], r8d", {0x44, 0x89, 0x00}, 3, "w4", 0x1122334448382818ull);
    store("mov [rax+rcx*4+8], ecx", {0x89, 0x4C, 0x88, 0x08}, 4, "w4", 0x1122334441312111ull);
    store("mov [disp32], ecx", {0x89, 0x0C, 0x25, 0, 0, 0, 0}, 7, "w4", 0x1122334441312111ull);
    store("mov [rip+disp32], ecx", {0x89, 0x0D, 0, 0, 0, 0}, 6, "w4", 0x1122334441312111ull);
    store("cs mov [rax], ecx", {0x2E, 0x89, 0x08}, 3, "w4", 0x1122334441312111ull);
    store("REX cancelled by 66", {0x48, 0x66, 0x89, 0x08}, 4, "w2", 0x1122334455662111ull);
    store("mov dword [rax+8], imm", {0xC7, 0x40, 0x08, 0x78, 0x56, 0x34, 0x12}, 7, "w4",
          0x1122334412345678ull);
    store("mov qword [rax], -1", {0x48, 0xC7, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 7, "w8", ~0ull);
    store("mov byte [rax], imm", {0xC6, 0x00, 0xAB}, 3, "w1", 0x11223344556677ABull);
    store("mov word [rax], imm", {0x66, 0xC7, 0x00, 0x34, 0x12}, 5, "w2", 0x1122334455661234ull);

    // Loads, plain and extending.
    load("mov ecx, [rax]", {0x8B, 0x08}, 2, "r4", 1, 0x55667788ull);
    load("mov cx, [rax]", {0x66, 0x8B, 0x08}, 3, "r2", 1, (R(1) & ~0xFFFFull) | 0x7788);
    load("mov ch, [rax]", {0x8A, 0x28}, 2, "r1", 1, (R(1) & ~0xFF00ull) | 0x8800);
    load("mov bpl, [rax]", {0x40, 0x8A, 0x28}, 3, "r1", 5, (R(5) & ~0xFFull) | 0x88);
    load("mov rcx, [rax]", {0x48, 0x8B, 0x08}, 3, "r8", 1, LO);
    load("mov r8d, [rax+rcx*4]", {0x44, 0x8B, 0x04, 0x88}, 4, "r4", 8, 0x55667788ull);
    load("movzx ecx, byte", {0x0F, 0xB6, 0x08}, 3, "r1", 1, 0x88);
    load("movzx ecx, word", {0x0F, 0xB7, 0x08}, 3, "r2", 1, 0x7788);
    load("movzx cx, byte", {0x66, 0x0F, 0xB6, 0x08}, 4, "r1", 1, (R(1) & ~0xFFFFull) | 0x88);
    load("movsx ecx, byte", {0x0F, 0xBE, 0x08}, 3, "r1", 1, 0xFFFFFF88ull);
    load("movsx rcx, byte", {0x48, 0x0F, 0xBE, 0x08}, 4, "r1", 1, 0xFFFFFFFFFFFFFF88ull);
    load("movsx ecx, word", {0x0F, 0xBF, 0x08}, 3, "r2", 1, 0x7788);
    {
        FormCase c{"movsxd rcx, dword", {0x48, 0x63, 0x08}, 3, "r4", {0x00000000F0008080ull, HI}};
        c.mem_before[0] = c.mem_after[0];
        c.gpr = 1;
        c.gpr_after = 0xFFFFFFFFF0008080ull;
        v.push_back(c);
        FormCase d{"movsx rdx, word", {0x48, 0x0F, 0xBF, 0x10}, 4, "r2", {0x00000000F0008080ull, HI}};
        d.mem_before[0] = d.mem_after[0];
        d.gpr = 2;
        d.gpr_after = 0xFFFFFFFFFFFF8080ull;
        v.push_back(d);
    }

    // Arithmetic and logic (CF is set before each one).
    alu("or dword [rax], 0x10", {0x83, 0x08, 0x10}, 3, "r4 w4", 0x1122334455667798ull, 0x000);
    alu("add [rax], ecx", {0x01, 0x08}, 2, "r4 w4", 0x1122334496979899ull, 0x884);
    alu("adc [rax], ecx", {0x11, 0x08}, 2, "r4 w4", 0x112233449697989Aull, 0x884);
    alu("add ecx, [rax]", {0x03, 0x08}, 2, "r4", LO, 0x884, 1, 0x96979899ull);
    alu("sub ecx, [rax]", {0x2B, 0x08}, 2, "r4", LO, 0x091, 1, 0xEBCAA989ull);
    alu("cmp ecx, [rax]", {0x3B, 0x08}, 2, "r4", LO, 0x091, 1, R(1));
    alu("cmp [rax], ecx", {0x39, 0x08}, 2, "r4", LO, 0x004);
    alu("test [rax], ecx", {0x85, 0x08}, 2, "r4", LO, 0x004);
    alu("test dword [rax], imm32", {0xF7, 0x00, 0, 0, 0, 0x80}, 6, "r4", LO, 0x044);
    alu("test byte [rax], imm8", {0xF6, 0x00, 0x80}, 3, "r1", LO, 0x080);
    alu("not byte [rax]", {0xF6, 0x10}, 2, "r1 w1", 0x1122334455667777ull, 0x001);
    alu("neg dword [rax]", {0xF7, 0x18}, 2, "r4 w4", 0x11223344AA998878ull, 0x095);
    alu("inc dword [rax]", {0xFF, 0x00}, 2, "r4 w4", 0x1122334455667789ull, 0x001);
    alu("dec byte [rax]", {0xFE, 0x08}, 2, "r1 w1", 0x1122334455667787ull, 0x085);
    alu("xor byte [rax], 0xFF", {0x80, 0x30, 0xFF}, 3, "r1 w1", 0x1122334455667777ull, 0x004);
    alu("and qword [rax], imm32", {0x48, 0x81, 0x20, 0x00, 0xFF, 0xFF, 0xFF}, 7, "r8 w8",
        0x1122334455667700ull, 0x004);
    alu("sbb dword [rax], 0", {0x83, 0x18, 0x00}, 3, "r4 w4", 0x1122334455667787ull, 0x004);
    alu("sub word [rax], imm16", {0x66, 0x81, 0x28, 0x88, 0x77}, 5, "r2 w2", 0x1122334455660000ull,
        0x044);
    alu("or [rax], ch", {0x08, 0x28}, 2, "r1 w1", 0x11223344556677A9ull, 0x084);
    alu("and ch, [rax]", {0x22, 0x28}, 2, "r1", LO, 0x044, 1, R(1) & ~0xFF00ull);

    // Legacy SSE moves of 4, 8 and 16 bytes.
    sse("movss xmm0, [rax]", {0xF3, 0x0F, 0x10, 0x00}, 4, "r4", LO, HI, 0, 0x55667788ull, 0);
    sse("movss [rax], xmm1", {0xF3, 0x0F, 0x11, 0x08}, 4, "w4", 0x1122334413121110ull, HI);
    sse("movsd xmm2, [rax]", {0xF2, 0x0F, 0x10, 0x10}, 4, "r8", LO, HI, 2, LO, 0);
    sse("movsd [rax], xmm3", {0xF2, 0x0F, 0x11, 0x18}, 4, "w8", xmm_half(3, 0), HI);
    sse("movups [rax], xmm4", {0x0F, 0x11, 0x20}, 3, "w8 w8", xmm_half(4, 0), xmm_half(4, 1));
    sse("movaps xmm5, [rax]", {0x0F, 0x28, 0x28}, 3, "r8 r8", LO, HI, 5, LO, HI);
    sse("movapd [rax], xmm5", {0x66, 0x0F, 0x29, 0x28}, 4, "w8 w8", xmm_half(5, 0), xmm_half(5, 1));
    sse("movupd xmm6, [rax]", {0x66, 0x0F, 0x10, 0x30}, 4, "r8 r8", LO, HI, 6, LO, HI);
    sse("movdqa xmm6, [rax]", {0x66, 0x0F, 0x6F, 0x30}, 4, "r8 r8", LO, HI, 6, LO, HI);
    sse("movdqu [rax], xmm7", {0xF3, 0x0F, 0x7F, 0x38}, 4, "w8 w8", xmm_half(7, 0), xmm_half(7, 1));
    sse("movups [rax], xmm8", {0x44, 0x0F, 0x11, 0x00}, 4, "w8 w8", xmm_half(8, 0), xmm_half(8, 1));
    sse("movdqu xmm15, [rax+disp8]", {0xF3, 0x44, 0x0F, 0x6F, 0x78, 0x10}, 6, "r8 r8", LO, HI, 15, LO,
        HI);
    sse("movd xmm1, [rax]", {0x66, 0x0F, 0x6E, 0x08}, 4, "r4", LO, HI, 1, 0x55667788ull, 0);
    sse("movq xmm1, [rax] (66 REX.W 6E)", {0x66, 0x48, 0x0F, 0x6E, 0x08}, 5, "r8", LO, HI, 1, LO, 0);
    sse("movq [rax], xmm2 (66 REX.W 7E)", {0x66, 0x48, 0x0F, 0x7E, 0x10}, 5, "w8", xmm_half(2, 0), HI);
    sse("movd [rax], xmm3", {0x66, 0x0F, 0x7E, 0x18}, 4, "w4", 0x1122334433323130ull, HI);
    sse("movq xmm4, [rax] (F3 7E)", {0xF3, 0x0F, 0x7E, 0x20}, 4, "r8", LO, HI, 4, LO, 0);
    sse("movq [rax], xmm5 (66 D6)", {0x66, 0x0F, 0xD6, 0x28}, 4, "w8", xmm_half(5, 0), HI);
    sse("movhps xmm6, [rax]", {0x0F, 0x16, 0x30}, 3, "r8", LO, HI, 6, xmm_half(6, 0), LO);
    sse("movhps [rax], xmm7", {0x0F, 0x17, 0x38}, 3, "w8", xmm_half(7, 1), HI);
    sse("movlps xmm0, [rax]", {0x0F, 0x12, 0x00}, 3, "r8", LO, HI, 0, LO, xmm_half(0, 1));
    sse("movlpd [rax], xmm1", {0x66, 0x0F, 0x13, 0x08}, 4, "w8", xmm_half(1, 0), HI);
    return v;
}

TEST(TrapDecoder, EverySupportedFormPerformsItsAccess) {
    for (const FormCase& fc : form_cases()) {
        SCOPED_TRACE(fc.what);
        s_dev.reset();
        s_dev.set_u64(0, fc.mem_before[0]);
        s_dev.set_u64(8, fc.mem_before[1]);
        Context c;
        std::vector<uint8_t> code = fc.code;
        code.resize(code.size() + 16, 0xCC);  // whatever follows the instruction
        c.uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(code.data()));
        Context before = c;

        MmioUndecodedList list{};
        ASSERT_EQ(mmio_x86_emulate(&c.uc, kDevBase, kDevice, &list), 1);
        EXPECT_EQ(c.uc.uc_mcontext.gregs[REG_RIP] - before.uc.uc_mcontext.gregs[REG_RIP], fc.length);
        EXPECT_EQ(std::string(s_dev.log, s_dev.log_len), fc.accesses);
        EXPECT_EQ(s_dev.u64(0), fc.mem_after[0]) << std::hex << s_dev.u64(0);
        EXPECT_EQ(s_dev.u64(8), fc.mem_after[1]) << std::hex << s_dev.u64(8);
        for (int n = 0; n < 16; ++n) {
            const uint64_t want = n == fc.gpr ? fc.gpr_after : R(n);
            EXPECT_EQ(c.reg(n), want) << "register " << n << std::hex << " " << c.reg(n);
        }
        for (int n = 0; n < 16; ++n) {
            for (int h = 0; h < 2; ++h) {
                const uint64_t want = n == fc.xmm ? fc.xmm_after[h] : xmm_half(n, h);
                EXPECT_EQ(c.xmm(n, h), want) << "xmm " << n << " half " << h;
            }
        }
        const uint64_t flags_want = fc.flags < 0 ? (0x203 & kStatusFlags) : uint64_t(fc.flags);
        EXPECT_EQ(c.flags() & kStatusFlags, flags_want) << std::hex << c.flags();
        EXPECT_EQ(list.count, 0u);
    }
}

TEST(TrapDecoder, UnknownFormsAreReportedOnceAndNotPerformed) {
    const std::vector<std::vector<uint8_t>> unknown = {
        {0x0F, 0xAF, 0x08},              // imul ecx, [rax]
        {0x89, 0xC8},                    // mov eax, ecx: a register operand
        {0xC5, 0xF8, 0x11, 0x00},        // vmovups (AVX)
        {0xF3, 0xA5},                    // rep movsd
        {0x87, 0x08},                    // xchg [rax], ecx
        {0x0F, 0x6F, 0x00},              // MMX movq
        {0xF7, 0x20},                    // mul dword [rax]
        {0xFF, 0x10},                    // call [rax]
        {0xC7, 0x08, 0, 0, 0, 0},        // C7 /1
        {0x0F, 0x44, 0x08},              // cmove ecx, [rax]
    };
    MmioUndecodedList list{};
    for (const auto& bytes : unknown) {
        std::vector<uint8_t> code = bytes;
        code.resize(code.size() + 16, 0x90);
        Context c;
        c.uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(code.data()));
        s_dev.reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(mmio_x86_emulate(&c.uc, kDevBase, kDevice, &list), 0);
        EXPECT_EQ(mmio_x86_emulate(&c.uc, kDevBase, kDevice, &list), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        char head[64];
        std::snprintf(head, sizeof head, "[MMIO] x86-64 undecodable opcode at RIP=%p:",
                      static_cast<void*>(code.data()));
        std::string want = head;
        for (size_t i = 0; i < 8; ++i) {
            char b[8];
            std::snprintf(b, sizeof b, " %02X", code[i]);
            want += b;
        }
        EXPECT_EQ(err, want + "\n");  // once, with the first 8 bytes
        EXPECT_EQ(s_dev.log_len, 0u);
        EXPECT_EQ(c.uc.uc_mcontext.gregs[REG_RIP],
                  static_cast<greg_t>(reinterpret_cast<uintptr_t>(code.data())));
    }
    EXPECT_EQ(list.count, unknown.size());
}

TEST(TrapDecoder, ReportStopsAtTheEndOfTheCodePage) {
    const long ps = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<uint8_t*>(
        mmap(nullptr, static_cast<size_t>(2 * ps), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    mprotect(pages + ps, static_cast<size_t>(ps), PROT_NONE);
    uint8_t* rip = pages + ps - 2;
    rip[0] = 0x0F;
    rip[1] = 0x0B;  // ud2, the last two bytes of the page
    MmioUndecodedList list{};
    testing::internal::CaptureStderr();
    mmio_x86_report_undecodable(rip, &list);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": 0F 0B\n"), std::string::npos) << err;
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.len[0], 2);
    munmap(pages, static_cast<size_t>(2 * ps));
}

// ---------------------------------------------------------------- dispatcher

int s_apu_calls, s_ac97_calls, s_usb_calls;
int s_ac97_answer;
uint32_t s_last_guest;

int apu_stub(ucontext_t*, void*, uint32_t g, int) {
    ++s_apu_calls;
    s_last_guest = g;
    return 0x101;  // only the low byte counts
}
int ac97_stub(ucontext_t*, void*) {
    ++s_ac97_calls;
    return s_ac97_answer;
}
int usb_owns(uint32_t g) { return g >= kDevBase && g < kDevBase + 0x1000; }
int usb_stub(ucontext_t*, uint32_t g, int) {
    ++s_usb_calls;
    s_last_guest = g;
    return 1;
}

class TrapDispatch : public GuestMemoryTest {
protected:
    void TearDown() override {
        xbox_MmioSetApuHandler(nullptr);
        xbox_MmioSetAc97Handler(nullptr);
        xbox_MmioSetUsbHandler(nullptr, nullptr);
        g_apu_state = nullptr;
        GuestMemoryTest::TearDown();
    }
    int offer(uint64_t guest) {
        ucontext_t uc{};
        return xbox_PosixMmioFault(&uc, reinterpret_cast<void*>(g_xbox_mem_offset + guest));
    }
};

TEST_F(TrapDispatch, ChoosesTheDeviceByAddress) {
    // Nothing registered: nothing is handled.
    EXPECT_EQ(offer(0xFE800000u), 0);
    EXPECT_EQ(offer(kDevBase), 0);

    xbox_MmioSetApuHandler(apu_stub);
    xbox_MmioSetAc97Handler(ac97_stub);
    xbox_MmioSetUsbHandler(usb_owns, usb_stub);
    s_apu_calls = s_ac97_calls = s_usb_calls = 0;

    // The audio window is declined while the audio processor is absent.
    EXPECT_EQ(offer(0xFE800040u), 0);
    EXPECT_EQ(s_apu_calls + s_ac97_calls + s_usb_calls, 0);
    int state = 0;
    g_apu_state = &state;
    EXPECT_EQ(offer(0xFE87FFFCu), 1);
    EXPECT_EQ(s_apu_calls, 1);
    EXPECT_EQ(s_last_guest, 0xFE87FFFCu);
    EXPECT_EQ(s_ac97_calls, 0);  // the window is the processor's alone

    // Elsewhere: AC97 first, then the USB controllers.
    s_ac97_answer = 1;
    EXPECT_EQ(offer(0xFE880000u), 1);
    EXPECT_EQ(s_ac97_calls, 1);
    EXPECT_EQ(s_usb_calls, 0);
    s_ac97_answer = 0;
    EXPECT_EQ(offer(kDevBase + 0x10), 1);
    EXPECT_EQ(s_usb_calls, 1);
    EXPECT_EQ(s_last_guest, kDevBase + 0x10);
    EXPECT_EQ(offer(kDevBase + 0x1000), 0);  // not the controller's
    EXPECT_EQ(s_usb_calls, 1);

    // Outside the 4 GiB window.
    ucontext_t uc{};
    EXPECT_EQ(xbox_PosixMmioFault(&uc, reinterpret_cast<void*>(g_xbox_mem_offset - 4)), 0);
    EXPECT_EQ(xbox_PosixMmioFault(&uc, reinterpret_cast<void*>(g_xbox_mem_offset + 0x100000000ull)), 0);
    EXPECT_EQ(s_ac97_calls, 3);  // the in-window offers above, not these
}

// ---------------------------------------------------------------- real traps

MmioUndecodedList s_test_list;

int test_device_fault(ucontext_t* uc, uint32_t guest, int) {
    return mmio_x86_emulate(uc, guest, kDevice, &s_test_list);
}

class TrapLive : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        s_dev.reset();
        s_test_list = MmioUndecodedList{};
        ASSERT_EQ(mprotect(gptr(kDevBase), 4096, PROT_NONE), 0);
        xbox_MmioSetUsbHandler(usb_owns, test_device_fault);
        qsg_os_install_crash_handlers();
    }
    void TearDown() override {
        xbox_MmioSetUsbHandler(nullptr, nullptr);
        GuestMemoryTest::TearDown();
    }
};

TEST_F(TrapLive, StoresAndLoadsReachTheDeviceAndResume) {
    st32(kDevBase + 0x10, 0xCAFEBABEu);
    asm volatile("" ::: "memory");
    EXPECT_EQ(s_dev.u64(0x10) & 0xFFFFFFFF, 0xCAFEBABEu);

    s_dev.set_u64(0x20, 0x0123456789ABCDEFull);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld32(kDevBase + 0x20), 0x89ABCDEFu);
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld64(kDevBase + 0x20), 0x0123456789ABCDEFull);
    asm volatile("" ::: "memory");
    EXPECT_EQ(lds8(kDevBase + 0x20), static_cast<int8_t>(0xEF));
    asm volatile("" ::: "memory");
    EXPECT_EQ(ld16(kDevBase + 0x22), 0x89ABu);

    // A read-modify-write with its flags.
    s_dev.set_u64(0x30, 0xFFFFFFFFull);
    uint8_t carry = 0, zero = 0;
    asm volatile("addl $1, (%[p])\n\tsetc %[c]\n\tsetz %[z]"
                 : [c] "=r"(carry), [z] "=r"(zero)
                 : [p] "r"(gptr(kDevBase + 0x30))
                 : "cc", "memory");
    EXPECT_EQ(s_dev.u64(0x30), 0u);
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(zero, 1);

    // 16 bytes through SSE.
    const __m128i v = _mm_set_epi64x(0x1111222233334444ll, 0x5555666677778888ll);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gptr(kDevBase)), v);
    asm volatile("" ::: "memory");
    EXPECT_EQ(s_dev.u64(0), 0x5555666677778888ull);
    EXPECT_EQ(s_dev.u64(8), 0x1111222233334444ull);
    s_dev.set_u64(0, 0xA);
    s_dev.set_u64(8, 0xB);
    asm volatile("" ::: "memory");
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gptr(kDevBase)));
    EXPECT_EQ(static_cast<uint64_t>(_mm_cvtsi128_si64(back)), 0xAull);
    EXPECT_EQ(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(back, back))), 0xBull);
    EXPECT_EQ(s_test_list.count, 0u);
}

TEST_F(TrapLive, UndecodableAccessEndsInTheCrashReport) {
    const child::Result r = child::run([] {
        uint32_t v = 3;
        asm volatile("imull (%[p]), %[v]" : [v] "+r"(v) : [p] "r"(gptr(kDevBase + 8)) : "cc", "memory");
        std::printf("survived %u\n", v);
    });
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_TRUE(child::has(r.err, "[MMIO] x86-64 undecodable opcode at RIP=0x")) << r.err;
    EXPECT_TRUE(child::has(r.err, ": 0F AF ")) << r.err;
    EXPECT_TRUE(child::has(r.err, "\n[CRASH] SIGSEGV em RIP=0x")) << r.err;
    char va[64];
    std::snprintf(va, sizeof va, "(VA guest 0x%08X)\n", kDevBase + 8);
    EXPECT_TRUE(child::has(r.err, va)) << r.err;
    EXPECT_FALSE(child::has(r.out, "survived"));
}

}  // namespace
