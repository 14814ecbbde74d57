// Device-register traps: the fault dispatcher and the x86-64 operand
// decoder shared by the device handlers. Runs inside the signal handler.
#include "runtime/traps.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/guest_map.h"
#include "runtime/memory.h"

// The audio processor's state, stored by the boot function (boot.h).
void* g_apu_state = nullptr;

namespace {

std::atomic<MmioApuHandler> s_apu_handler{nullptr};
std::atomic<MmioAc97Handler> s_ac97_handler{nullptr};
std::atomic<MmioOwnsFn> s_usb_owns{nullptr};
std::atomic<MmioUsbHandler> s_usb_handler{nullptr};

constexpr uint32_t kApuLo = 0xFE800000u;
constexpr uint32_t kApuLen = 0x00080000u;

// Position of x86 register n in the saved general registers.
constexpr int kGregOf[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                             REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                             REG_R12, REG_R13, REG_R14, REG_R15};

constexpr uint64_t mask_of(int size) {
    return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (size * 8)) - 1;
}

constexpr uint64_t sign_of(int size) { return uint64_t{1} << (size * 8 - 1); }

uint64_t sign_extend(uint64_t v, int from) {
    if (from >= 8) return v;
    const uint64_t m = mask_of(from);
    v &= m;
    return (v & sign_of(from)) ? (v | ~m) : v;
}

uintptr_t page_size() {
    static std::atomic<uintptr_t> cached{0};
    uintptr_t p = cached.load(std::memory_order_relaxed);
    if (p == 0) {
        long s = sysconf(_SC_PAGESIZE);
        p = s > 0 ? static_cast<uintptr_t>(s) : 4096;
        cached.store(p, std::memory_order_relaxed);
    }
    return p;
}

// Bytes from `p` to the end of its page.
size_t to_page_end(const uint8_t* p) {
    const uintptr_t ps = page_size();
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return ps - (a & (ps - 1));
}

}  // namespace

// ---------------------------------------------------------------- dispatcher

void xbox_MmioSetApuHandler(MmioApuHandler handler) { s_apu_handler.store(handler); }
void xbox_MmioSetAc97Handler(MmioAc97Handler handler) { s_ac97_handler.store(handler); }
void xbox_MmioSetUsbHandler(MmioOwnsFn owns, MmioUsbHandler handler) {
    s_usb_handler.store(handler);
    s_usb_owns.store(owns);
}

int xbox_PosixMmioFault(void* context, void* fault_address) {
    const uint64_t offset = g_xbox_mem_offset;
    const uint64_t addr = reinterpret_cast<uint64_t>(fault_address);
    if (offset == 0 || addr < offset || addr - offset >= guest_map::kWindowSize) return 0;
    const uint32_t g = static_cast<uint32_t>(addr - offset);
    auto* uc = static_cast<ucontext_t*>(context);

    if (g - kApuLo < kApuLen) {
        MmioApuHandler apu = s_apu_handler.load();
        if (!g_apu_state || !apu) return 0;
        return apu(uc, nullptr, g, 0) & 0xFF;
    }
    if (MmioAc97Handler ac97 = s_ac97_handler.load()) {
        if (ac97(uc, fault_address) != 0) return 1;
    }
    MmioOwnsFn owns = s_usb_owns.load();
    MmioUsbHandler usb = s_usb_handler.load();
    if (owns && usb && owns(g)) return usb(uc, g, 0);
    return 0;
}

// ---------------------------------------------------------------- primitives

int mmio_x86_modrm(const uint8_t* p, int rex_r, int rex_b, int* mode, int* reg, int* rm,
                   int* rip_relative) {
    const uint8_t m = p[0];
    const int md = m >> 6;
    const int rm_field = m & 7;
    *mode = md;
    *reg = ((m >> 3) & 7) + (rex_r ? 8 : 0);
    *rm = rm_field + (rex_b ? 8 : 0);
    *rip_relative = 0;
    if (md == 3) return 1;
    if (rm_field == 4) {  // SIB follows
        if (md == 0) return (p[1] & 7) == 5 ? 6 : 2;
        return md == 1 ? 3 : 6;
    }
    if (rm_field == 5 && md == 0) {
        *rip_relative = 1;
        return 5;
    }
    return md == 0 ? 1 : md == 1 ? 2 : 5;
}

uint64_t mmio_x86_read_operand_reg(ucontext_t* context, int reg, int size, int has_rex) {
    greg_t* g = context->uc_mcontext.gregs;
    if (size == 1 && !has_rex && reg >= 4 && reg < 8) {
        return (static_cast<uint64_t>(g[kGregOf[reg - 4]]) >> 8) & 0xFF;
    }
    return static_cast<uint64_t>(g[kGregOf[reg & 15]]) & mask_of(size);
}

void mmio_x86_write_operand_reg(ucontext_t* context, int reg, uint64_t value, int size,
                                int has_rex) {
    greg_t* g = context->uc_mcontext.gregs;
    if (size == 1 && !has_rex && reg >= 4 && reg < 8) {
        greg_t& r = g[kGregOf[reg - 4]];
        r = static_cast<greg_t>((static_cast<uint64_t>(r) & ~uint64_t{0xFF00}) | ((value & 0xFF) << 8));
        return;
    }
    greg_t& r = g[kGregOf[reg & 15]];
    if (size >= 8) {
        r = static_cast<greg_t>(value);
    } else if (size == 4) {
        r = static_cast<greg_t>(value & 0xFFFFFFFFu);
    } else {
        const uint64_t m = mask_of(size);
        r = static_cast<greg_t>((static_cast<uint64_t>(r) & ~m) | (value & m));
    }
}

uint64_t mmio_x86_alu(ucontext_t* context, int op, uint64_t d, uint64_t s, int size) {
    constexpr uint64_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
    greg_t& efl = context->uc_mcontext.gregs[REG_EFL];
    const uint64_t old = static_cast<uint64_t>(efl);
    const uint64_t m = mask_of(size);
    const uint64_t sign = sign_of(size);
    d &= m;
    s &= m;
    const uint64_t cf_in = old & CF;

    uint64_t r = 0;
    uint64_t flags = 0;
    // Flags of an addition d + s (+ carry) and of a subtraction d - s
    // (- borrow); `r` is the masked result.
    auto add_flags = [&](uint64_t dd, uint64_t ss, uint64_t rr, bool carry) {
        uint64_t f = carry ? CF : 0;
        if (((dd ^ rr) & (ss ^ rr)) & sign) f |= OF;
        if ((dd ^ ss ^ rr) & 0x10) f |= AF;
        return f;
    };
    auto sub_flags = [&](uint64_t dd, uint64_t ss, uint64_t rr, bool borrow) {
        uint64_t f = borrow ? CF : 0;
        if (((dd ^ ss) & (dd ^ rr)) & sign) f |= OF;
        if ((dd ^ ss ^ rr) & 0x10) f |= AF;
        return f;
    };

    switch (op) {
        case MMIO_ALU_ADD:
        case MMIO_ALU_ADC: {
            const uint64_t c = op == MMIO_ALU_ADC ? cf_in : 0;
            const uint64_t full = d + s + c;
            r = full & m;
            const bool carry = size >= 8 ? (full < d || (c && full == d)) : (full > m);
            flags = add_flags(d, s, r, carry);
            break;
        }
        case MMIO_ALU_SUB:
        case MMIO_ALU_CMP:
        case MMIO_ALU_SBB: {
            const uint64_t b = op == MMIO_ALU_SBB ? cf_in : 0;
            r = (d - s - b) & m;
            const bool borrow = d < s || (b && d == s);
            flags = sub_flags(d, s, r, borrow);
            break;
        }
        case MMIO_ALU_OR: r = d | s; break;
        case MMIO_ALU_XOR: r = d ^ s; break;
        case MMIO_ALU_INC:
            r = (d + 1) & m;
            flags = add_flags(d, 1, r, false) | cf_in;
            break;
        case MMIO_ALU_DEC:
            r = (d - 1) & m;
            flags = sub_flags(d, 1, r, false) | cf_in;
            break;
        case MMIO_ALU_NEG:
            r = (0 - d) & m;
            flags = sub_flags(0, d, r, d != 0);
            break;
        default: r = d & s; break;  // AND, TEST and any other value
    }
    if (r == 0) flags |= ZF;
    if (r & sign) flags |= SF;
    if (!(__builtin_popcount(static_cast<unsigned>(r & 0xFF)) & 1)) flags |= PF;
    efl = static_cast<greg_t>((old & ~uint64_t{0x8D5}) | flags);
    return r;
}

uint8_t* mmio_x86_xmm(ucontext_t* context, int index) {
    struct _libc_fpstate* fp = context->uc_mcontext.fpregs;
    if (!fp) fp = &context->__fpregs_mem;
    return reinterpret_cast<uint8_t*>(&fp->_xmm[index & 15]);
}

// ---------------------------------------------------------------- decoding

int mmio_x86_decode(const uint8_t* code, MmioInsn* out) {
    MmioInsn in{};
    int pos = 0;
    uint8_t rex = 0;
    uint8_t rep = 0;  // the last of F2/F3
    bool p66 = false;
    for (;;) {
        if (pos >= 14) return 0;
        const uint8_t b = code[pos];
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
            b == 0xF0 || b == 0x67) {
            rex = 0;
        } else if (b == 0xF2 || b == 0xF3) {
            rep = b;
            rex = 0;
        } else if (b == 0x66) {
            p66 = true;
            rex = 0;
        } else if (b >= 0x40 && b <= 0x4F) {
            rex = b;
        } else {
            break;
        }
        ++pos;
    }
    const bool w = rex & 8;
    in.has_rex = rex != 0;
    const int opsize = w ? 8 : p66 ? 2 : 4;
    const uint8_t op = code[pos++];

    bool two_byte = false;
    uint8_t op2 = 0;
    if (op == 0x0F) {
        two_byte = true;
        op2 = code[pos++];
    }

    // Only the supported opcodes have their ModRM byte read, so that
    // nothing past an unknown instruction's own bytes is touched.
    const bool known =
        two_byte ? (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF || op2 == 0x10 ||
                    op2 == 0x11 || op2 == 0x28 || op2 == 0x29 || op2 == 0x12 || op2 == 0x13 ||
                    op2 == 0x16 || op2 == 0x17 || op2 == 0x6E || op2 == 0x7E || op2 == 0x6F ||
                    op2 == 0x7F || op2 == 0xD6)
                 : ((op < 0x40 && (op & 7) < 4) || op == 0x63 || op == 0x80 || op == 0x81 ||
                    op == 0x83 || (op >= 0x84 && op <= 0x8B && op != 0x86 && op != 0x87) ||
                    op == 0xC6 || op == 0xC7 || op == 0xF6 || op == 0xF7 || op == 0xFE ||
                    op == 0xFF);
    if (!known) return 0;

    int mode, reg, rm, riprel;
    const int modrm_len = mmio_x86_modrm(code + pos, rex & 4, rex & 1, &mode, &reg, &rm, &riprel);
    if (mode == 3) return 0;  // a register operand: nothing to trap
    const int sub = (code[pos] >> 3) & 7;  // the opcode extension of group opcodes
    const uint8_t* imm_at = code + pos + modrm_len;
    int imm_len = 0;
    in.reg = static_cast<uint8_t>(reg);

    auto imm_sized = [&](int size) {  // imm8 / imm16 / imm32 (sign-extended for 64)
        if (size == 1) {
            imm_len = 1;
            in.imm = imm_at[0];
        } else if (size == 2) {
            imm_len = 2;
            uint16_t v;
            std::memcpy(&v, imm_at, 2);
            in.imm = v;
        } else {
            imm_len = 4;
            uint32_t v;
            std::memcpy(&v, imm_at, 4);
            in.imm = size == 8 ? sign_extend(v, 4) : v;
        }
    };

    if (!two_byte) {
        if (op < 0x40 && (op & 7) < 4) {  // ALU group 0x00..0x3B
            const int size = (op & 1) ? opsize : 1;
            in.kind = (op & 2) ? MMIO_ALU_REG_MEM : MMIO_ALU_MEM_REG;
            in.op = op >> 3;
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
        } else if (op == 0x63) {  // MOVSXD
            in.kind = MMIO_LOAD;
            in.reg_size = static_cast<uint8_t>(opsize);
            if (opsize == 8) {
                in.mem_size = 4;
                in.extend = MMIO_EXT_SIGN;
            } else {
                in.mem_size = static_cast<uint8_t>(opsize);
            }
        } else if (op == 0x80 || op == 0x81 || op == 0x83) {
            const int size = op == 0x80 ? 1 : opsize;
            in.kind = MMIO_ALU_MEM_IMM;
            in.op = static_cast<uint8_t>(sub);
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
            if (op == 0x83) {
                imm_len = 1;
                in.imm = sign_extend(imm_at[0], 1) & mask_of(size);
            } else {
                imm_sized(size);
            }
        } else if (op == 0x84 || op == 0x85) {  // TEST r/m, r
            const int size = op == 0x84 ? 1 : opsize;
            in.kind = MMIO_ALU_MEM_REG;
            in.op = MMIO_ALU_TEST;
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
        } else if (op >= 0x88 && op <= 0x8B) {  // MOV
            const int size = (op & 1) ? opsize : 1;
            in.kind = (op & 2) ? MMIO_LOAD : MMIO_STORE_REG;
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
        } else if ((op == 0xC6 || op == 0xC7) && sub == 0) {  // MOV r/m, imm
            const int size = op == 0xC6 ? 1 : opsize;
            in.kind = MMIO_STORE_IMM;
            in.mem_size = static_cast<uint8_t>(size);
            imm_sized(size);
        } else if (op == 0xF6 || op == 0xF7) {  // the unary group
            const int size = op == 0xF6 ? 1 : opsize;
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
            if (sub == 0 || sub == 1) {
                in.kind = MMIO_ALU_MEM_IMM;
                in.op = MMIO_ALU_TEST;
                imm_sized(size);
            } else if (sub == 2) {
                in.kind = MMIO_UNARY;
                in.op = MMIO_UNARY_NOT;
            } else if (sub == 3) {
                in.kind = MMIO_UNARY;
                in.op = MMIO_ALU_NEG;
            } else {
                return 0;  // MUL, IMUL, DIV, IDIV
            }
        } else if ((op == 0xFE || op == 0xFF) && sub <= 1) {  // INC, DEC
            const int size = op == 0xFE ? 1 : opsize;
            in.kind = MMIO_UNARY;
            in.op = sub == 0 ? MMIO_ALU_INC : MMIO_ALU_DEC;
            in.mem_size = in.reg_size = static_cast<uint8_t>(size);
        } else {
            return 0;
        }
    } else {
        // SSE forms: the mandatory prefix is the last F2/F3, else 0x66.
        const uint8_t pfx = rep ? rep : p66 ? 0x66 : 0;
        auto sse = [&](bool load, int size, int offset, bool zero_rest) {
            in.kind = load ? MMIO_SSE_LOAD : MMIO_SSE_STORE;
            in.mem_size = static_cast<uint8_t>(size);
            in.reg_size = static_cast<uint8_t>(size);
            in.xmm_offset = static_cast<uint8_t>(offset);
            in.zero_rest = zero_rest;
        };
        switch (op2) {
            case 0xB6:
            case 0xB7:
            case 0xBE:
            case 0xBF:  // MOVZX, MOVSX
                in.kind = MMIO_LOAD;
                in.mem_size = (op2 & 1) ? 2 : 1;
                in.reg_size = static_cast<uint8_t>(opsize);
                in.extend = op2 >= 0xBE ? MMIO_EXT_SIGN : MMIO_EXT_ZERO;
                break;
            case 0x10:
            case 0x11: {  // MOVUPS/MOVUPD, MOVSS, MOVSD
                const bool load = op2 == 0x10;
                if (pfx == 0xF3) sse(load, 4, 0, load);
                else if (pfx == 0xF2) sse(load, 8, 0, load);
                else sse(load, 16, 0, false);
                break;
            }
            case 0x28:
            case 0x29:  // MOVAPS, MOVAPD
                if (rep) return 0;
                sse(op2 == 0x28, 16, 0, false);
                break;
            case 0x12:
            case 0x13:  // MOVLPS, MOVLPD
                if (rep) return 0;
                sse(op2 == 0x12, 8, 0, false);
                break;
            case 0x16:
            case 0x17:  // MOVHPS, MOVHPD
                if (rep) return 0;
                sse(op2 == 0x16, 8, 8, false);
                break;
            case 0x6E:  // MOVD/MOVQ xmm, m32/m64
                if (pfx != 0x66) return 0;
                sse(true, w ? 8 : 4, 0, true);
                break;
            case 0x7E:
                if (pfx == 0x66) sse(false, w ? 8 : 4, 0, false);  // MOVD/MOVQ m, xmm
                else if (pfx == 0xF3) sse(true, 8, 0, true);        // MOVQ xmm, m64
                else return 0;
                break;
            case 0x6F:
            case 0x7F:  // MOVDQA, MOVDQU
                if (pfx != 0x66 && pfx != 0xF3) return 0;
                sse(op2 == 0x6F, 16, 0, false);
                break;
            case 0xD6:  // MOVQ m64, xmm
                if (pfx != 0x66) return 0;
                sse(false, 8, 0, false);
                break;
            default: return 0;
        }
    }
    in.length = static_cast<uint8_t>(pos + modrm_len + imm_len);
    if (in.length > 15) return 0;
    *out = in;
    return 1;
}

// ---------------------------------------------------------------- emulation

namespace {

uint64_t dev_read(const MmioDevice& d, uint32_t g, int size) { return d.read(d.self, g, size); }
void dev_write(const MmioDevice& d, uint32_t g, uint64_t v, int size) { d.write(d.self, g, v, size); }

}  // namespace

void mmio_x86_report_undecodable(const uint8_t* rip, MmioUndecodedList* list) {
    const size_t avail = to_page_end(rip);
    if (list) {
        const uint8_t n = static_cast<uint8_t>(avail < 4 ? avail : 4);
        for (uint32_t i = 0; i < list->count; ++i) {
            if (list->len[i] == n && std::memcmp(list->bytes[i], rip, n) == 0) return;
        }
        if (list->count < 64) {
            list->len[list->count] = n;
            std::memcpy(list->bytes[list->count], rip, n);
            ++list->count;
        }
    }
    std::fprintf(stderr, "[MMIO] x86-64 undecodable opcode at RIP=%p:", static_cast<const void*>(rip));
    const size_t n = avail < 8 ? avail : 8;
    for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02X", rip[i]);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// MOV between the accumulator and an absolute address (A0..A3, with a
// 64-bit address, or 32-bit behind 0x67): 1 when the instruction was one and
// was performed.
int mmio_x86_emulate_moffs(ucontext_t* c, uint32_t guest, const MmioDevice& dev) {
    greg_t* g = c->uc_mcontext.gregs;
    const uint8_t* code = reinterpret_cast<const uint8_t*>(g[REG_RIP]);
    int pos = 0;
    uint8_t rex = 0;
    bool p66 = false, p67 = false;
    for (;; ++pos) {
        if (pos >= 14) return 0;
        const uint8_t b = code[pos];
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
            b == 0xF0 || b == 0xF2 || b == 0xF3) {
            rex = 0;
        } else if (b == 0x66) {
            p66 = true;
            rex = 0;
        } else if (b == 0x67) {
            p67 = true;
            rex = 0;
        } else if (b >= 0x40 && b <= 0x4F) {
            rex = b;
        } else {
            break;
        }
    }
    const uint8_t op = code[pos];
    if (op < 0xA0 || op > 0xA3) return 0;
    const int opsize = (rex & 8) ? 8 : p66 ? 2 : 4;
    const int size = (op & 1) ? opsize : 1;
    const int length = pos + 1 + (p67 ? 4 : 8);
    if (op <= 0xA1) {
        const uint64_t v = dev.read(dev.self, guest, size) & mask_of(size);
        mmio_x86_write_operand_reg(c, 0, v, size, rex != 0);
    } else {
        dev.write(dev.self, guest, mmio_x86_read_operand_reg(c, 0, size, rex != 0), size);
    }
    g[REG_RIP] += length;
    return 1;
}

int mmio_x86_emulate(ucontext_t* c, uint32_t guest, const MmioDevice& dev,
                     MmioUndecodedList* list) {
    if (mmio_x86_emulate_moffs(c, guest, dev)) return 1;
    greg_t* g = c->uc_mcontext.gregs;
    const uint8_t* rip = reinterpret_cast<const uint8_t*>(g[REG_RIP]);
    MmioInsn in;
    if (!mmio_x86_decode(rip, &in)) {
        mmio_x86_report_undecodable(rip, list);
        return 0;
    }
    const int size = in.mem_size;
    switch (in.kind) {
        case MMIO_LOAD: {
            uint64_t v = dev_read(dev, guest, size);
            if (in.extend == MMIO_EXT_SIGN) v = sign_extend(v, size);
            else v &= mask_of(size);
            mmio_x86_write_operand_reg(c, in.reg, v, in.reg_size, in.has_rex);
            break;
        }
        case MMIO_STORE_REG:
            dev_write(dev, guest, mmio_x86_read_operand_reg(c, in.reg, size, in.has_rex), size);
            break;
        case MMIO_STORE_IMM: dev_write(dev, guest, in.imm & mask_of(size), size); break;
        case MMIO_ALU_MEM_REG:
        case MMIO_ALU_MEM_IMM: {
            const uint64_t d = dev_read(dev, guest, size);
            const uint64_t s = in.kind == MMIO_ALU_MEM_IMM
                                   ? in.imm
                                   : mmio_x86_read_operand_reg(c, in.reg, size, in.has_rex);
            const uint64_t r = mmio_x86_alu(c, in.op, d, s, size);
            if (in.op != MMIO_ALU_CMP && in.op != MMIO_ALU_TEST) dev_write(dev, guest, r, size);
            break;
        }
        case MMIO_ALU_REG_MEM: {
            const uint64_t d = mmio_x86_read_operand_reg(c, in.reg, size, in.has_rex);
            const uint64_t s = dev_read(dev, guest, size);
            const uint64_t r = mmio_x86_alu(c, in.op, d, s, size);
            if (in.op != MMIO_ALU_CMP) mmio_x86_write_operand_reg(c, in.reg, r, size, in.has_rex);
            break;
        }
        case MMIO_UNARY: {
            const uint64_t d = dev_read(dev, guest, size);
            const uint64_t r = in.op == MMIO_UNARY_NOT ? (~d & mask_of(size))
                                                       : mmio_x86_alu(c, in.op, d, 0, size);
            dev_write(dev, guest, r, size);
            break;
        }
        case MMIO_SSE_LOAD: {
            uint8_t* x = mmio_x86_xmm(c, in.reg);
            uint8_t buf[16];
            if (size == 16) {
                const uint64_t lo = dev_read(dev, guest, 8);
                const uint64_t hi = dev_read(dev, guest + 8, 8);
                std::memcpy(buf, &lo, 8);
                std::memcpy(buf + 8, &hi, 8);
            } else {
                const uint64_t v = dev_read(dev, guest, size);
                std::memcpy(buf, &v, static_cast<size_t>(size));
            }
            if (in.zero_rest) std::memset(x, 0, 16);
            std::memcpy(x + in.xmm_offset, buf, static_cast<size_t>(size));
            break;
        }
        case MMIO_SSE_STORE: {
            const uint8_t* x = mmio_x86_xmm(c, in.reg) + in.xmm_offset;
            if (size == 16) {
                uint64_t lo, hi;
                std::memcpy(&lo, x, 8);
                std::memcpy(&hi, x + 8, 8);
                dev_write(dev, guest, lo, 8);
                dev_write(dev, guest + 8, hi, 8);
            } else {
                uint64_t v = 0;
                std::memcpy(&v, x, static_cast<size_t>(size));
                dev_write(dev, guest, v, size);
            }
            break;
        }
        default: return 0;
    }
    g[REG_RIP] += in.length;
    return 1;
}
