// Device-register traps: the dispatcher that hands a fault on a trapped
// device page to the device that owns it, and the x86-64 operand decoder
// that every device handler uses to perform the faulting access.
//
// Some device registers need behaviour on every access, so their pages are
// left inaccessible or read-only and the guest's access faults. The
// process's fault handler (crash.cpp) offers the fault to
// xbox_PosixMmioFault; the owning device decodes the faulting host
// instruction, performs the access on its register model, writes results
// into the interrupted thread's saved registers and moves its instruction
// pointer past the instruction, so the translated code continues as if the
// access had been an ordinary one.
//
// Everything here runs inside the signal handler: no allocation, no locks of
// its own, no state but the device registrations (atomic pointers) and each
// handler's list of reported instructions.
#pragma once

#include <ucontext.h>

#include <cstdint>

// The audio processor's state, stored by the machine's start-up (null when
// absent): the dispatcher offers the audio register window only while it is
// set.
extern void* g_apu_state;

// ---------------------------------------------------------------- dispatcher

// 1 when a device handled the fault at `fault_address` (the context has been
// updated and the thread may resume), 0 otherwise. Faults outside the 4 GiB
// guest window are never handled.
int xbox_PosixMmioFault(void* context, void* fault_address);

// Device handlers. Each device module registers its handler when it starts;
// a slot left empty declines its faults.
//
// The audio processor's register window (guest 0xFE800000..0xFE87FFFF),
// offered only while `g_apu_state` is non-null; the low byte of the result
// is 1 when the access was handled.
using MmioApuHandler = int (*)(ucontext_t* context, void* reserved, uint32_t guest, int flags);
// The AC97 write trap: non-zero when the fault was on its page and was
// performed.
using MmioAc97Handler = int (*)(ucontext_t* context, void* fault_address);
// The USB host controllers: whether a guest address is theirs, and the
// handler (1 when handled).
using MmioOwnsFn = int (*)(uint32_t guest);
using MmioUsbHandler = int (*)(ucontext_t* context, uint32_t guest, int flags);

void xbox_MmioSetApuHandler(MmioApuHandler handler);
void xbox_MmioSetAc97Handler(MmioAc97Handler handler);
void xbox_MmioSetUsbHandler(MmioOwnsFn owns, MmioUsbHandler handler);

// ---------------------------------------------------------------- decoder primitives

// Length in bytes of the ModRM byte at `p` with its SIB byte and
// displacement (1 for a register operand, mode 3). `reg` and `rm` are
// extended to 0..15 by REX.R and REX.B. The operand's address is never
// computed: the faulting address is the operand's address.
int mmio_x86_modrm(const uint8_t* p, int rex_r, int rex_b, int* mode, int* reg, int* rm,
                   int* rip_relative);

// General register `reg` (x86 number 0..15) of the saved context, cut to
// `size` bytes (1, 2, 4 or 8). With size 1 and no REX prefix, 4..7 name
// AH, CH, DH, BH.
uint64_t mmio_x86_read_operand_reg(ucontext_t* context, int reg, int size, int has_rex);
// Writes `size` bytes of `value` into register `reg`: size 4 zero-extends
// into the whole register, size 8 replaces it, sizes 1 and 2 replace only
// the low byte or word (AH..BH as above).
void mmio_x86_write_operand_reg(ucontext_t* context, int reg, uint64_t value, int size,
                                int has_rex);

// Arithmetic-logic operations of the trapped instructions. The result is cut
// to `size` bytes; CF, PF, AF, ZF, SF and OF of the context's flags are set
// as the x86 instruction sets them (INC and DEC keep CF).
enum MmioAluOp : int {
    MMIO_ALU_ADD = 0,
    MMIO_ALU_OR = 1,
    MMIO_ALU_ADC = 2,
    MMIO_ALU_SBB = 3,
    MMIO_ALU_AND = 4,
    MMIO_ALU_SUB = 5,
    MMIO_ALU_XOR = 6,
    MMIO_ALU_CMP = 7,   // result as SUB; the caller does not write it back
    MMIO_ALU_TEST = 8,  // as AND; not written back
    MMIO_ALU_INC = 9,
    MMIO_ALU_DEC = 10,
    MMIO_ALU_NEG = 11,  // 0 - d
};
uint64_t mmio_x86_alu(ucontext_t* context, int op, uint64_t d, uint64_t s, int size);

// The saved XMM register `index` (0..15) of the context: the floating-point
// area the context points to, or the context's own copy when that pointer is
// null.
uint8_t* mmio_x86_xmm(ucontext_t* context, int index);

// ---------------------------------------------------------------- whole instructions

// What a decoded instruction does with its memory operand.
enum MmioKind : uint8_t {
    MMIO_LOAD,          // reg <- mem, optionally zero- or sign-extended
    MMIO_STORE_REG,     // mem <- reg
    MMIO_STORE_IMM,     // mem <- immediate
    MMIO_ALU_MEM_REG,   // mem = mem op reg (CMP and TEST only set flags)
    MMIO_ALU_MEM_IMM,   // mem = mem op immediate
    MMIO_ALU_REG_MEM,   // reg = reg op mem
    MMIO_UNARY,         // mem = op mem (NOT, NEG, INC, DEC)
    MMIO_SSE_LOAD,      // xmm bytes <- mem
    MMIO_SSE_STORE,     // mem <- xmm bytes
};

enum MmioExtend : uint8_t { MMIO_EXT_NONE = 0, MMIO_EXT_ZERO = 1, MMIO_EXT_SIGN = 2 };

// NOT has no flags and no ALU code of its own.
constexpr int MMIO_UNARY_NOT = 12;

struct MmioInsn {
    uint8_t kind;       // MmioKind
    uint8_t op;         // ALU operation (MmioAluOp, or MMIO_UNARY_NOT)
    uint8_t mem_size;   // bytes of memory accessed: 1, 2, 4, 8 or 16
    uint8_t reg_size;   // bytes of the register operand (loads may extend)
    uint8_t reg;        // register number 0..15 (general or XMM)
    uint8_t has_rex;
    uint8_t extend;     // MmioExtend, for loads
    uint8_t xmm_offset; // byte offset inside the XMM register (movhps: 8)
    uint8_t zero_rest;  // SSE loads that clear the rest of the register
    uint8_t length;     // whole instruction, prefixes to immediate
    uint64_t imm;       // immediate, sign-extended to the operand size
};

// Decodes the instruction at `code`; 1 when it is one of the supported
// forms (see runtime/memory.h) with a memory operand, 0 otherwise. Reads
// only the instruction's own bytes.
int mmio_x86_decode(const uint8_t* code, MmioInsn* out);

// A device's register model, as the emulation sees it. Sizes are 1, 2, 4
// or 8; a 16-byte access arrives as two 8-byte ones (low half first).
struct MmioDevice {
    void* self;
    uint64_t (*read)(void* self, uint32_t guest, int size);
    void (*write)(void* self, uint32_t guest, uint64_t value, int size);
};

// The instructions a handler has reported as undecodable (the first 4 bytes
// of each, fewer near the end of its code page), so each is reported once.
// Each handler keeps one and serialises its use with its own lock.
struct MmioUndecodedList {
    uint32_t count;
    uint8_t len[64];
    uint8_t bytes[64][4];
};

// Performs a MOV between the accumulator and an absolute address (A0..A3)
// on `device`: 1 when the faulting instruction was one. mmio_x86_emulate
// tries it first.
int mmio_x86_emulate_moffs(ucontext_t* context, uint32_t guest, const MmioDevice& device);

// Performs the faulting instruction of `context` on `device`, for the
// memory operand at guest address `guest`: registers, flags and the
// instruction pointer are updated in the context. 1 when done; 0 when the
// instruction is not a supported form, after reporting it (once per
// pattern in `list`, when given).
int mmio_x86_emulate(ucontext_t* context, uint32_t guest, const MmioDevice& device,
                     MmioUndecodedList* list);

// The report of an undecodable instruction at `rip`: "[MMIO] x86-64
// undecodable opcode at RIP=..." with its first 8 bytes, unless its pattern
// is already in `list`.
void mmio_x86_report_undecodable(const uint8_t* rip, MmioUndecodedList* list);
