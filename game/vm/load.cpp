// The compiled-chunk loader and its verifier.
#include "game/vm/load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/vm/api.h"
#include "game/vm/intern.h"
#include "game/vm/ops.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "game/vm/stream.h"
#include "game/vm/vm.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace vm {

namespace {

// The fewest bytes one stored element of each array takes.
constexpr uint32_t kMinLocalBytes = 12;   // empty name, start, end
constexpr uint32_t kMinStringBytes = 4;   // a size of 0
constexpr uint32_t kMinFunctionBytes = 41;  // source size, 3 integers, a byte, 6 counts

struct Loader {
    uint32_t L;
    uint32_t z;
    uint32_t name;  // the chunk name quoted by the messages
    bool swap;
};

template <class... W>
[[noreturn]] void fail(const Loader& ld, uint32_t format, W... words) {
    error_format(ld.L, format, ld.name, words...);
}

[[noreturn]] void bad_code(const Loader& ld, uint32_t p, int32_t pc, const char* rule) {
    std::fprintf(stderr, "[VM] compiled chunk %s refused: function defined at line %d, instruction %d: %s\n",
                 gstr(ld.name), lds32(p + kProtoLineDefined), pc, rule);
    fail(ld, kFmtBadCode);
}

// The stream's name without a leading at sign; `empty` (an empty text)
// for a stream without one.
uint32_t message_name(uint32_t z, uint32_t empty) {
    const uint32_t name = ld32(z + kStreamName);
    if (name == 0) return empty;
    return ld8(name) == '@' ? name + 1 : name;
}

uint32_t bytes_left(const Loader& ld) {
    const uint32_t left = ld32(ld.z + kStreamLeft);
    return static_cast<int32_t>(left) < 0 ? 0 : left;
}

int32_t byte(const Loader& ld) {
    const int32_t c = stream_getc(ld.z);
    if (c == kEndOfStream) fail(ld, kFmtEndOfData);
    return c;
}

// Reads n elements of `size` bytes to dst, each reversed when swapping.
void read_vector(const Loader& ld, uint32_t dst, uint32_t n, uint32_t size) {
    if (!ld.swap) {
        if (stream_read(ld.z, dst, n * size) != 0) fail(ld, kFmtEndOfData);
        return;
    }
    for (uint32_t e = 0; e < n; ++e)
        for (uint32_t k = size; k-- > 0;) st8(dst + e * size + k, static_cast<uint8_t>(byte(ld)));
}

uint32_t read_word(const Loader& ld) {
    uint8_t b[4];
    for (uint8_t& x : b) x = static_cast<uint8_t>(byte(ld));
    if (ld.swap) std::reverse(b, b + 4);
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

double read_number(const Loader& ld) {
    uint8_t b[8];
    for (uint8_t& x : b) x = static_cast<uint8_t>(byte(ld));
    if (ld.swap) std::reverse(b, b + 8);
    double d;
    std::memcpy(&d, b, 8);
    return d;
}

// A count of elements that take at least `min_bytes` each in the chunk:
// never negative, and only as many as the bytes left can hold.
int32_t read_count(const Loader& ld, uint32_t p, uint32_t min_bytes, const char* what) {
    const int32_t n = static_cast<int32_t>(read_word(ld));
    if (n < 0) bad_code(ld, p, -1, what);
    if (static_cast<uint64_t>(n) * min_bytes > bytes_left(ld)) bad_code(ld, p, -1, what);
    return n;
}

// A string: 0 when the stored size is 0.
uint32_t read_string(const Loader& ld) {
    const uint32_t size = read_word(ld);
    if (size == 0) return 0;
    if (size > bytes_left(ld)) fail(ld, kFmtEndOfData);
    const uint32_t area = ccall(&vm_scratch_reserve, ld.L, size);
    if (stream_read(ld.z, area, size) != 0) fail(ld, kFmtEndOfData);
    return string_intern(ld.L, area, size - 1);
}

// An array of n elements, zeroed and recorded in the prototype at once so
// that a load broken off leaves nothing the collector cannot free.
uint32_t new_array(const Loader& ld, uint32_t p, uint32_t field, uint32_t count_field, int32_t n,
                   uint32_t size) {
    const uint32_t bytes = static_cast<uint32_t>(n) * size;
    const uint32_t a = mem_realloc(ld.L, 0, bytes);
    if (bytes != 0) gmemset(a, 0, bytes);
    st32(p + field, a);
    st32(p + count_field, static_cast<uint32_t>(n));
    return a;
}

void header(Loader& ld) {
    for (uint32_t s = kSignature; ld8(s) != 0; ++s)
        if (byte(ld) != ld8(s)) fail(ld, kFmtBadSignature);
    const uint32_t version = static_cast<uint32_t>(byte(ld));
    if (version > kChunkVersion) fail(ld, kFmtTooNew, version >> 4, version & 15, 4u, 0u);
    if (version < kChunkVersion) fail(ld, kFmtTooOld, version / 16, version % 16, 4u, 0u);
    ld.swap = byte(ld) != 1;
    for (uint32_t k = 0; k < 7; ++k) {
        const uint32_t read = static_cast<uint32_t>(byte(ld));
        if (read != kSizeValues[k]) fail(ld, kFmtSizeMismatch, kSizeNames[k], uint32_t{kSizeValues[k]}, read);
    }
    const double test = read_number(ld);
    if (static_cast<int32_t>(trunc_to_int(test)) != kChunkTestNumber) {
        uint64_t bits;
        std::memcpy(&bits, &test, 8);
        fail(ld, kFmtNumberFormat, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
             ld32(kTestNumberRef), ld32(kTestNumberRef + 4));
    }
}

uint32_t function(const Loader& ld, int32_t depth) {
    const uint32_t p = ccall(&vm_proto_new, ld.L);
    if (depth > kMaxNesting) bad_code(ld, p, -1, "functions nested too deeply");
    st32(p + kProtoSource, read_string(ld));
    st32(p + kProtoLineDefined, read_word(ld));
    st16(p + kProtoParamCount, static_cast<uint16_t>(read_word(ld)));
    st16(p + kProtoIsVararg, static_cast<uint16_t>(byte(ld)));
    st16(p + kProtoMaxStack, static_cast<uint16_t>(read_word(ld)));

    int32_t n = read_count(ld, p, kMinLocalBytes, "local-variable count");
    uint32_t a = new_array(ld, p, kProtoLocals, kProtoLocalCount, n, kLocalVarSize);
    for (int32_t i = 0; i < n; ++i, a += kLocalVarSize) {
        st32(a + kLocalVarName, read_string(ld));
        st32(a + kLocalVarStartPc, read_word(ld));
        st32(a + kLocalVarEndPc, read_word(ld));
    }
    n = read_count(ld, p, 4, "line-information count");
    read_vector(ld, new_array(ld, p, kProtoLineInfo, kProtoLineInfoCount, n, 4), static_cast<uint32_t>(n), 4);
    n = read_count(ld, p, kMinStringBytes, "string-constant count");
    a = new_array(ld, p, kProtoStrings, kProtoStringCount, n, 4);
    for (int32_t i = 0; i < n; ++i) st32(a + 4 * static_cast<uint32_t>(i), read_string(ld));
    n = read_count(ld, p, 8, "number-constant count");
    read_vector(ld, new_array(ld, p, kProtoNumbers, kProtoNumberCount, n, 8), static_cast<uint32_t>(n), 8);
    n = read_count(ld, p, kMinFunctionBytes, "nested-function count");
    a = new_array(ld, p, kProtoProtos, kProtoProtoCount, n, 4);
    for (int32_t i = 0; i < n; ++i) st32(a + 4 * static_cast<uint32_t>(i), function(ld, depth + 1));
    n = read_count(ld, p, 4, "instruction count");
    const uint32_t code = mem_realloc(ld.L, 0, static_cast<uint32_t>(n) * 4);
    st32(p + kProtoCode, code);
    read_vector(ld, code, static_cast<uint32_t>(n), 4);
    if (n == 0 || ld32(code + 4 * static_cast<uint32_t>(n - 1)) != 0) {
        bad_code(ld, p, n - 1, "the last instruction is not the end word");
    }
    st32(p + kProtoCodeSize, static_cast<uint32_t>(n));  // for the verifier; accounted below
    int32_t pc = -1;
    if (const char* rule = verify_proto(p, &pc)) {
        st32(p + kProtoCodeSize, 0);
        bad_code(ld, p, pc, rule);
    }
    ccall(&vm_proto_account, ld.L, p, static_cast<uint32_t>(n));
    return p;
}

bool is_jump_op(uint32_t op) {
    return (op >= vmop_jump_ne && op <= vmop_jump) || (op >= vmop_for_prep && op <= vmop_table_for_loop);
}

}  // namespace

int32_t upvalues_needed(uint32_t p) {
    int32_t needed = 0;
    const uint32_t code = ld32(p + kProtoCode);
    for (int32_t pc = 0; pc < lds32(p + kProtoCodeSize); ++pc) {
        const Instruction i = ld32(code + 4 * static_cast<uint32_t>(pc));
        if (op_of(i) == vmop_push_upvalue) needed = std::max(needed, static_cast<int32_t>(op_u(i)) + 1);
    }
    return needed;
}

const char* verify_proto(uint32_t p, int32_t* at) {
    *at = -1;
    const int32_t n = lds32(p + kProtoCodeSize);
    const uint32_t code = ld32(p + kProtoCode);
    const int32_t max_stack = lds16(p + kProtoMaxStack);
    const int32_t frame = std::min(max_stack, kMaxReplayTop);
    const uint32_t strings = ld32(p + kProtoStringCount), numbers = ld32(p + kProtoNumberCount);
    const uint32_t protos = ld32(p + kProtoProtoCount);
    if (n < 1 || ld32(code + 4 * static_cast<uint32_t>(n - 1)) != 0) return "the last instruction is not the end word";

    // Line information: ends in the end mark; a negative entry is followed
    // by an instruction index.
    const int32_t lines = lds32(p + kProtoLineInfoCount);
    const uint32_t info = ld32(p + kProtoLineInfo);
    if (lines < 1 || ld32(info + 4 * static_cast<uint32_t>(lines - 1)) != kLineInfoEnd) return "line information has no end mark";
    for (int32_t k = 0; k + 1 < lines; ++k)
        if (lds32(info + 4 * static_cast<uint32_t>(k)) < 0 && lds32(info + 4 * static_cast<uint32_t>(k + 1)) < 0)
            return "two line advances in a row";

    for (int32_t k = 0; k < lds32(p + kProtoLocalCount); ++k) {
        const uint32_t r = ld32(p + kProtoLocals) + kLocalVarSize * static_cast<uint32_t>(k);
        const int32_t start = lds32(r + kLocalVarStartPc), end = lds32(r + kLocalVarEndPc);
        if (ld32(r + kLocalVarName) == 0) return "a local variable has no name";
        if (start < 0 || end < start || end > n) return "a local variable's pcs lie outside the code";
    }
    for (uint32_t k = 0; k < strings; ++k)
        if (ld32(ld32(p + kProtoStrings) + 4 * k) == 0) return "a string constant is absent";

    // The replay's stack model: every level a path can reach, as a range per
    // instruction (straight on, and the forward jumps that keep their value).
    struct Range {
        int32_t lo = 1 << 30, hi = -1;
        bool reached() const { return hi >= 0; }
        void merge(int32_t a, int32_t b) {
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        }
    };
    std::vector<Range> level(static_cast<size_t>(n) + 1);
    const int32_t first = lds16(p + kProtoParamCount) + (ld16(p + kProtoIsVararg) != 0 ? 1 : 0);
    if (first < 0 || first > frame) return "the parameters exceed the frame";
    level[0].merge(first, first);
    for (int32_t pc = 0; pc < n; ++pc) {
        *at = pc;
        const Instruction i = ld32(code + 4 * static_cast<uint32_t>(pc));
        const uint32_t op = op_of(i), u = op_u(i), a = op_a(i), b = op_b(i);
        if (op >= kOpcodeCount) return "opcode out of range";
        const Range r = level[static_cast<size_t>(pc)];
        if (!r.reached()) return "stack level unknown";
        int32_t lo = r.lo, hi = r.hi;
        // Pops k values then pushes m.
        const auto move = [&](int64_t k, int64_t m) {
            if (k > lo) return false;
            lo = static_cast<int32_t>(lo - k + m);
            hi = static_cast<int32_t>(hi - k + m);
            return hi <= frame;
        };
        const auto set = [&](int64_t t, int64_t m) {
            if (t < 0 || t + m > frame) return false;
            lo = hi = static_cast<int32_t>(t + m);
            return true;
        };
        bool ok = true;
        switch (op) {
        case vmop_push_string:
        case vmop_get_global:
        case vmop_set_global:
        case vmop_get_dotted:
        case vmop_push_self:
            if (u >= strings) return "string constant index out of range";
            break;
        case vmop_push_number:
        case vmop_push_neg_number:
            if (u >= numbers) return "number constant index out of range";
            break;
        case vmop_get_local:
        case vmop_set_local:
            if (static_cast<int64_t>(u) >= max_stack) return "local index out of range";
            break;
        case vmop_closure:
            if (a >= protos) return "nested-function index out of range";
            if (static_cast<int32_t>(b) < upvalues_needed(ld32(ld32(p + kProtoProtos) + 4 * a)))
                return "upvalue index out of range";
            break;
        case vmop_push_nil:
            if (u == 0) return "push of no nils";
            break;
        default: break;
        }
        if (is_jump_op(op)) {
            const int64_t target = int64_t{pc} + 1 + op_s(i);
            if (target < 0 || target >= n) return "jump target outside the code";
        }
        switch (op) {
        case vmop_return: ok = set(u, 0) && static_cast<int32_t>(u) <= r.lo; break;
        case vmop_tail_call: ok = set(b, 0) && static_cast<int32_t>(a) < r.lo; break;
        case vmop_call: ok = static_cast<int32_t>(a) < r.lo && set(a, b == kMultRet ? 1 : b); break;
        case vmop_push_nil: ok = move(0, u); break;
        case vmop_pop: ok = move(u, 0); break;
        case vmop_set_table:
        case vmop_set_list: ok = move(b, 0); break;
        case vmop_set_map: ok = move(2 * int64_t{u}, 0); break;
        case vmop_concat: ok = move(u, 1); break;
        case vmop_closure: ok = move(b, 1); break;
        case vmop_jump_on_true:
        case vmop_jump_on_false: {
            if (lo < 1) return "stack underflow";
            const int64_t target = int64_t{pc} + 1 + op_s(i);
            if (target > pc + 1) level[static_cast<size_t>(target)].merge(lo, hi);  // the value kept
            ok = move(1, 0);
            break;
        }
        default: ok = move(op_pops(op), op_pushes(op)); break;
        }
        if (!ok) return lo < 0 || (r.lo < static_cast<int32_t>(op_pops(op))) ? "stack underflow" : "stack outside the frame";
        level[static_cast<size_t>(pc) + 1].merge(lo, hi);
    }
    *at = -1;
    return nullptr;
}

uint32_t load_compiled_chunk(uint32_t L, uint32_t z) {
    Frame f(4);
    Loader ld{L, z, message_name(z, f.local(4)), false};
    uint32_t main = 0;
    if (stream_getc(z) == kChunkMark) {
        header(ld);
        main = function(ld, 0);
        if (upvalues_needed(main) != 0) bad_code(ld, main, -1, "the main function reads upvalues");
    }
    if (stream_getc(z) != kEndOfStream) fail(ld, kFmtTwoChunks);
    f.leave();
    return main;
}

}  // namespace vm

using namespace vm;

MIREL_FN(vm_load_compiled_chunk, 0x002493F0) {
    g_cpu.eax = load_compiled_chunk(arg(1), arg(2));
    ret();
}

MIREL_FN(vm_load_header, 0x00249210) {
    const uint32_t L = arg(1), z = arg(2);
    Frame f(4);
    Loader ld{L, z, message_name(z, f.local(4)), false};
    header(ld);
    f.leave();
    g_cpu.eax = ld.swap ? 1 : 0;
    ret();
}

MIREL_FN(vm_load_function, 0x00248FE0) {
    const uint32_t L = arg(1), z = arg(2), swap = arg(3);
    Frame f(4);
    Loader ld{L, z, message_name(z, f.local(4)), swap != 0};
    const uint32_t p = function(ld, 0);
    f.leave();
    g_cpu.eax = p;
    ret();
}
