// The translated-code toolkit: what a translated guest function is written
// with. See docs/translated-code.md for how to write and test one.
//
//   #include "runtime/toolkit.h"
//   using namespace mirel;
//
//   // core_block_header_of(payload) -> header address      cdecl
//   MIREL_FN(core_block_header_of, 0x000566E0) {
//       uint32_t p = arg(1);
//       g_cpu.eax = (ld32(p - 4) & 0x80000000u) ? p - 12 : p - 4;
//       ret();
//   }
//
// Guest stack discipline: a call pushes the 32-bit guest return address and
// the callee pops it, plus its own arguments for stdcall and thiscall
// routines (`ret(bytes)`). The guest stack is kept exactly as the guest kept
// it, so arguments are read from guest memory at ESP.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "runtime/support.h"

// Declares the translated function `name` at guest entry address `addr` and
// opens its body. The build scans these declarations to generate the table.
#define MIREL_FN(name, addr) void name()
// Gives the already declared function `name` one more key (a mid-function
// entry or an alignment stub that shares its body).
#define MIREL_KEY(name, addr) static_assert((addr) != 0, "guest address")
// An entry on alignment filler between guest functions: returns at once and
// leaves the guest state untouched.
#define MIREL_NOP(name, addr) \
    void name() {}

// Guest setjmp at a call of the run-time library's setjmp with the guest
// jump buffer `key`:
//
//   const bool set = MIREL_SETJMP(buffer, v) {
//       // v == 0: the direct return of setjmp; v != 0: a guest longjmp to
//       // buffer arrived, the guest registers are those setjmp saved.
//   };
//
// The block is everything the translated function runs while the buffer may
// be jumped to; it runs again from its start after each jump. Host frames
// between the block and the longjmp are unwound with their destructors run.
// The recovery point is given back when the block ends (normally or by an
// exception passing through). `set` is false when 32 points are live
// already: then the block does not run at all.
#define MIREL_SETJMP(key, v) ::mirel::SetjmpSite(key)->*[&]([[maybe_unused]] int v)

namespace mirel {

// Return-address word pushed by the call helpers when the caller names none.
inline constexpr uint32_t kRetAny = 0;

// ---------------------------------------------------------------- stack

inline void push(uint32_t v) {
    g_cpu.esp -= 4;
    st32(g_cpu.esp, v);
}
inline uint32_t pop() {
    uint32_t v = ld32(g_cpu.esp);
    g_cpu.esp += 4;
    return v;
}
// Stack argument n (1 = first) of the running function, read at ESP as it
// stands at function entry (ESP points at the return address).
inline uint32_t arg(unsigned n) { return ld32(g_cpu.esp + 4 * n); }
inline float argf(unsigned n) { return ldf(g_cpu.esp + 4 * n); }
// Guest address of stack argument n.
inline uint32_t argp(unsigned n) { return g_cpu.esp + 4 * n; }
// Return: pops the return address and `arg_bytes` of arguments.
inline void ret(uint32_t arg_bytes = 0) { g_cpu.esp += 4 + arg_bytes; }
// Reserves n bytes (rounded up to 4) of zeroed guest stack; returns the address.
inline uint32_t stack_alloc(uint32_t n) {
    n = (n + 3) & ~3u;
    g_cpu.esp -= n;
    gmemset(g_cpu.esp, 0, n);
    return g_cpu.esp;
}

// A guest stack frame: `push ebp; mov ebp, esp; sub esp, size`. Locals live
// in guest memory (their addresses may be handed to callees) and start
// zero-filled. Trivially destructible on purpose: a guest longjmp may skip
// it; end the frame with leave().
class Frame {
public:
    explicit Frame(uint32_t locals_size) {
        push(g_cpu.ebp);
        g_cpu.ebp = g_cpu.esp;
        size_ = (locals_size + 3) & ~3u;
        g_cpu.esp -= size_;
        gmemset(g_cpu.esp, 0, size_);
    }
    // Address of the local at EBP - off.
    uint32_t local(uint32_t off) const { return g_cpu.ebp - off; }
    // Stack argument n (1 = first) relative to EBP.
    uint32_t arg(unsigned n) const { return ld32(g_cpu.ebp + 4 + 4 * n); }
    uint32_t argp(unsigned n) const { return g_cpu.ebp + 4 + 4 * n; }
    // `mov esp, ebp; pop ebp`.
    void leave() const {
        g_cpu.esp = g_cpu.ebp;
        g_cpu.ebp = pop();
    }

private:
    uint32_t size_;
};

// ---------------------------------------------------------------- setjmp

// The recovery point of one MIREL_SETJMP, alive for the block's run.
class SetjmpSite {
public:
    explicit SetjmpSite(uint32_t key) : key_(key), slot_(mirel_setjmp_slot(key)) {}
    ~SetjmpSite() { mirel_setjmp_release(slot_); }
    SetjmpSite(const SetjmpSite&) = delete;
    SetjmpSite& operator=(const SetjmpSite&) = delete;

    template <class Body>
    bool operator->*(Body&& body) {
        if (slot_ < 0) return false;
        int v = 0;
        for (;;) {
            try {
                body(v);
                return true;
            } catch (const GuestJump& jump) {
                if (jump.slot != slot_) throw;
                v = jump.value;
            }
            mirel_setjmp_land(key_);
        }
    }

private:
    uint32_t key_;
    int slot_;
};

// ---------------------------------------------------------------- calls

// Direct call of a known translated function.
inline void call(mirel_fn f, uint32_t return_address = kRetAny) {
    push(return_address);
    f();
}

namespace detail {
inline void push_args() {}
template <class A, class... Rest>
inline void push_args(A a, Rest... rest) {
    push_args(rest...);  // right to left: the last argument first
    push(static_cast<uint32_t>(a));
}
}  // namespace detail

// cdecl: the caller removes the arguments.
template <class... A>
inline uint32_t ccall(mirel_fn f, A... args) {
    detail::push_args(args...);
    call(f);
    g_cpu.esp += 4 * sizeof...(A);
    return g_cpu.eax;
}
// stdcall: the callee removes its arguments.
template <class... A>
inline uint32_t stdcall(mirel_fn f, A... args) {
    detail::push_args(args...);
    call(f);
    return g_cpu.eax;
}
// thiscall: the object in ECX, the callee removes its arguments.
template <class... A>
inline uint32_t thiscall(mirel_fn f, uint32_t self, A... args) {
    detail::push_args(args...);
    g_cpu.ecx = self;
    call(f);
    return g_cpu.eax;
}

// Indirect call, full form (targets from registers or objects): records the
// target in the ring, skips targets outside the guest code, resolves and
// calls. `callee_pops` is the number of argument bytes the callee removes;
// when nothing resolves, EAX = 0 and ESP is left as after a normal return.
// Returns whether a function was called.
bool icall(uint32_t target, uint32_t callee_pops = 0, uint32_t return_address = kRetAny);
// Reduced form (targets read from a fixed guest address: an import slot, a
// function-pointer global): no ring record, no not-code test.
bool icall_fixed(uint32_t target, uint32_t callee_pops = 0,
                 uint32_t return_address = kRetAny);
// Indirect jump that leaves the function (tail jump through a fixed slot, a
// switch target outside the function): the resolved function runs on the
// caller's stack as it stands. When nothing resolves, the return address is
// popped and EAX = 0; the translated function then returns.
bool ijump(uint32_t target);

template <class... A>
inline uint32_t iccall(uint32_t target, A... args) {
    detail::push_args(args...);
    icall(target, 0);
    g_cpu.esp += 4 * sizeof...(A);
    return g_cpu.eax;
}
template <class... A>
inline uint32_t istdcall(uint32_t target, A... args) {
    detail::push_args(args...);
    icall(target, 4 * sizeof...(A));
    return g_cpu.eax;
}
template <class... A>
inline uint32_t ithiscall(uint32_t target, uint32_t self, A... args) {
    detail::push_args(args...);
    g_cpu.ecx = self;
    icall(target, 4 * sizeof...(A));
    return g_cpu.eax;
}
// Virtual-table entry `slot` of the object at `self` (byte offset 4 x slot of
// the table whose address is the object's first word).
inline uint32_t vtarget(uint32_t self, uint32_t slot) { return ld32(ld32(self) + 4 * slot); }
// Virtual thiscall through slot `slot`.
template <class... A>
inline uint32_t vcall(uint32_t self, uint32_t slot, A... args) {
    return ithiscall(vtarget(self, slot), self, args...);
}
// Calls through a kernel import slot or function-pointer global (reduced form).
template <class... A>
inline uint32_t istdcall_fixed(uint32_t slot_addr, A... args) {
    detail::push_args(args...);
    icall_fixed(ld32(slot_addr), 4 * sizeof...(A));
    return g_cpu.eax;
}
template <class... A>
inline uint32_t iccall_fixed(uint32_t slot_addr, A... args) {
    detail::push_args(args...);
    icall_fixed(ld32(slot_addr), 0);
    g_cpu.esp += 4 * sizeof...(A);
    return g_cpu.eax;
}

// Tail jump to a known function: it runs on the caller's stack unchanged and
// returns for the caller. Write `return jump(f);`.
inline void jump(mirel_fn f) { f(); }

// Jump tables read from guest memory at run time: the case address for
// `index`, straight or through a byte table first.
inline uint32_t jt32(uint32_t table, uint32_t index) { return ld32(table + 4 * index); }
inline uint32_t jt8(uint32_t byte_table, uint32_t table, uint32_t index) {
    return ld32(table + 4 * ld8(byte_table + index));
}

// Guest exception frames linked at FS:0: {next, handler} on the guest stack.
inline void seh_enter(uint32_t handler) {
    push(handler);
    push(ld32(g_cpu.fs_base));
    st32(g_cpu.fs_base, g_cpu.esp);
}
inline void seh_leave() {
    st32(g_cpu.fs_base, ld32(g_cpu.esp));
    g_cpu.esp += 8;
}

// Guest va_list: a guest pointer that walks the stack arguments.
struct GuestVaList {
    uint32_t p;
    uint32_t u32() {
        uint32_t v = ld32(p);
        p += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        uint64_t v = ld64(p);
        p += 8;
        return v;
    }
    double f64() {
        double v = ldd(p);
        p += 8;
        return v;
    }
};

// ---------------------------------------------------------------- integers

// Flags the guest reads after arithmetic (CF, PF, AF, ZF, SF, OF).
enum : uint32_t {
    kCF = 1u << 0,
    kPF = 1u << 2,
    kAF = 1u << 4,
    kZF = 1u << 6,
    kSF = 1u << 7,
    kDF = 1u << 10,
    kOF = 1u << 11,
};
inline bool cf() { return g_cpu.eflags & kCF; }
inline bool zf() { return g_cpu.eflags & kZF; }
inline bool sf() { return g_cpu.eflags & kSF; }
inline bool of() { return g_cpu.eflags & kOF; }
inline bool pf() { return g_cpu.eflags & kPF; }

// Result of `a op b` on `bits` (8, 16 or 32) with the flags set as the guest
// instruction sets them.
uint32_t add_flags(uint32_t a, uint32_t b, unsigned bits = 32, uint32_t carry_in = 0);
uint32_t sub_flags(uint32_t a, uint32_t b, unsigned bits = 32, uint32_t borrow_in = 0);
uint32_t logic_flags(uint32_t result, unsigned bits = 32);
inline uint32_t adc32(uint32_t a, uint32_t b) { return add_flags(a, b, 32, cf()); }
inline uint32_t sbb32(uint32_t a, uint32_t b) { return sub_flags(a, b, 32, cf()); }
inline void cmp_flags(uint32_t a, uint32_t b, unsigned bits = 32) { sub_flags(a, b, bits); }

// Shifts and rotates with the guest's count masking (5 bits).
inline uint32_t shl32(uint32_t v, uint32_t c) { return v << (c & 31); }
inline uint32_t shr32(uint32_t v, uint32_t c) { return v >> (c & 31); }
inline int32_t sar32(int32_t v, uint32_t c) { return v >> (c & 31); }
inline uint32_t rol32(uint32_t v, uint32_t c) {
    c &= 31;
    return c ? (v << c) | (v >> (32 - c)) : v;
}
inline uint32_t ror32(uint32_t v, uint32_t c) {
    c &= 31;
    return c ? (v >> c) | (v << (32 - c)) : v;
}
inline uint16_t rol16(uint16_t v, uint32_t c) {
    c = (c & 31) % 16;
    return c ? static_cast<uint16_t>((v << c) | (v >> (16 - c))) : v;
}
inline uint8_t rol8(uint8_t v, uint32_t c) {
    c = (c & 31) % 8;
    return c ? static_cast<uint8_t>((v << c) | (v >> (8 - c))) : v;
}
// 64-bit shifts of the run-time library's helpers: counts of 64 and more
// give 0 (or the sign for the arithmetic shift).
inline uint64_t shl64(uint64_t v, uint32_t c) { return c >= 64 ? 0 : v << c; }
inline uint64_t shr64(uint64_t v, uint32_t c) { return c >= 64 ? 0 : v >> c; }
inline int64_t sar64(int64_t v, uint32_t c) { return v >> (c >= 64 ? 63 : c); }

// One-operand MUL and IMUL: EDX:EAX = EAX * src; CF and OF as the guest.
void mul32(uint32_t src);
void imul32(uint32_t src);
// Two-operand IMUL: the low 32 bits; CF and OF set when they overflow.
int32_t imul32x(int32_t a, int32_t b);
// DIV and IDIV of EDX:EAX by src: quotient in EAX, remainder in EDX. A zero
// divisor or a quotient that does not fit never traps the host: EAX gets the
// low 32 bits of the quotient (0 for a zero divisor), EDX the remainder (the
// dividend's low word for a zero divisor), and one line is logged.
void div32(uint32_t src);
void idiv32(int32_t src);
// C-level divisions with the same defined results.
uint32_t udiv32(uint32_t a, uint32_t b);
uint32_t urem32(uint32_t a, uint32_t b);
int32_t sdiv32(int32_t a, int32_t b);
int32_t srem32(int32_t a, int32_t b);
uint64_t udiv64(uint64_t a, uint64_t b);
uint64_t urem64(uint64_t a, uint64_t b);
int64_t sdiv64(int64_t a, int64_t b);
int64_t srem64(int64_t a, int64_t b);

// ---------------------------------------------------------------- x87

// ST(i) of the guest x87 stack.
inline double& st(unsigned i) { return g_cpu.fp_stack[(g_cpu.fp_top + i) & 7]; }
// Rounds an arithmetic result as the guest's precision-control field says:
// 24-bit precision rounds to single precision (mirel_fp_round24); 53 and 64
// bits keep the double.
inline double fround(double x) {
    return ((g_cpu.fp_control_word >> 8) & 3) == 0 ? mirel_fp_round24(x) : x;
}
inline void fld(double v) {
    g_cpu.fp_top = (g_cpu.fp_top - 1) & 7;
    st(0) = v;
}
inline double fpop() {
    double v = st(0);
    g_cpu.fp_top = (g_cpu.fp_top + 1) & 7;
    return v;
}
inline void fxch(unsigned i = 1) {
    double t = st(0);
    st(0) = st(i);
    st(i) = t;
}
// Loads from guest memory.
inline void fld_m32(uint32_t a) { fld(ldf(a)); }
inline void fld_m64(uint32_t a) { fld(ldd(a)); }
void fld_m80(uint32_t a);
inline void fild_m16(uint32_t a) { fld(lds16(a)); }
inline void fild_m32(uint32_t a) { fld(lds32(a)); }
inline void fild_m64(uint32_t a) { fld(static_cast<double>(static_cast<int64_t>(ld64(a)))); }
// Stores to guest memory (fst keeps the stack, fstp pops).
inline void fst_m32(uint32_t a) { stf(a, static_cast<float>(st(0))); }
inline void fstp_m32(uint32_t a) { stf(a, static_cast<float>(fpop())); }
inline void fst_m64(uint32_t a) { std_(a, st(0)); }
inline void fstp_m64(uint32_t a) { std_(a, fpop()); }
// Integer conversion under the rounding-control field (nearest even, down,
// up, toward zero); values out of range give the integer indefinite.
int64_t fist_round(double v);
int32_t fist32(double v);
int16_t fist16(double v);
inline void fistp_m32(uint32_t a) { st32(a, static_cast<uint32_t>(fist32(fpop()))); }
inline void fistp_m16(uint32_t a) { st16(a, static_cast<uint16_t>(fist16(fpop()))); }
inline void fistp_m64(uint32_t a) { st64(a, static_cast<uint64_t>(fist_round(fpop()))); }
// Arithmetic on ST(0) with a value, and the popping forms on ST(1), ST(0).
inline void fadd(double v) { st(0) = fround(st(0) + v); }
inline void fsub(double v) { st(0) = fround(st(0) - v); }
inline void fsubr(double v) { st(0) = fround(v - st(0)); }
inline void fmul(double v) { st(0) = fround(st(0) * v); }
inline void fdiv(double v) { st(0) = fround(st(0) / v); }
inline void fdivr(double v) { st(0) = fround(v / st(0)); }
inline void faddp() { double a = fpop(); st(0) = fround(st(0) + a); }
inline void fsubp() { double a = fpop(); st(0) = fround(st(0) - a); }   // ST1 - ST0
inline void fsubrp() { double a = fpop(); st(0) = fround(a - st(0)); }  // ST0 - ST1
inline void fmulp() { double a = fpop(); st(0) = fround(st(0) * a); }
inline void fdivp() { double a = fpop(); st(0) = fround(st(0) / a); }   // ST1 / ST0
inline void fdivrp() { double a = fpop(); st(0) = fround(a / st(0)); }  // ST0 / ST1
inline void fchs() { st(0) = -st(0); }
// A value held in a guest x87 register while a formula runs, for routines
// whose formulas are specified term by term: each + - * / of two of them is
// one guest FADD, FSUB, FMUL or FDIV, rounded by the precision control as
// the stack forms round (fround); unary minus is FCHS. The parentheses of a
// formula are the guest's order of operations, so write them all. `fl`
// gives what a 32-bit float variable holds (an FST m32: single precision
// whatever the precision control says).
struct X87 {
    double v;
    constexpr X87(double d = 0.0) : v(d) {}
};
inline X87 operator+(X87 a, X87 b) { return X87(fround(a.v + b.v)); }
inline X87 operator-(X87 a, X87 b) { return X87(fround(a.v - b.v)); }
inline X87 operator*(X87 a, X87 b) { return X87(fround(a.v * b.v)); }
inline X87 operator/(X87 a, X87 b) { return X87(fround(a.v / b.v)); }
inline X87 operator-(X87 a) { return X87(-a.v); }
inline float fl(X87 a) { return static_cast<float>(a.v); }
// FLD of the 32-bit float at guest address a.
inline X87 xf(uint32_t a) { return X87(ldf(a)); }
void fabs_();
void fsqrt();
// FSIN, FCOS and FPTAN: the host function with the x87's own reduction above
// pi/4 (mirel_x87_sin, _cos, _tan), not rounded by the precision control.
// An operand of magnitude 2^63 or more (finite) is left in place with C2
// set, and FPTAN then pushes nothing; otherwise C2 is cleared and FPTAN
// pushes 1.0 after the tangent.
void fsin();
void fcos();
void fptan();
// FPATAN: ST(1) = atan2(ST(1), ST(0)), then pops; not rounded.
void fpatan();
void frndint();
// The four as formula terms (one guest instruction each; the tangent's
// pushed 1.0 discarded), and FSQRT, rounded by the precision control.
X87 xsin(X87 a);
X87 xcos(X87 a);
X87 xtan(X87 a);
X87 xatan2(X87 y, X87 x);
X87 xsqrt(X87 a);
// FCOM family: C0, C2, C3 of the status word as the guest compares ST(0)
// with v (unordered sets all three). fcomi sets CF, PF, ZF instead.
void fcom(double v);
void fcomi(double v);
// FNSTSW AX: the status word with the condition bits and TOP.
void fnstsw_ax();
inline void fldcw(uint16_t cw) { g_cpu.fp_control_word = cw; }
inline uint16_t fnstcw() { return g_cpu.fp_control_word; }

}  // namespace mirel
