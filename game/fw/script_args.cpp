// Argument texts and the script bindings that call named methods of the
// published CallComponent.
#include <cstring>

#include "game/fw/script.h"
#include "game/fw/script_log.h"

using namespace mirel;
using namespace fw::script;

namespace {

constexpr uint32_t kWorkSize = 1024, kMaxPieces = 10;
// The RunStateComponent's string buffer and its length word.
constexpr uint32_t kRunStateText = 72, kStringLength = 12;
// Method names and keys.
constexpr uint32_t kAskKey = 0x0035D8D0, kAskTextKey = 0x0036E468;
constexpr uint32_t kNumberMethod = 0x0036E474, kNumberKey = 0x0035D800, kPoseKey = 0x0035D830;
constexpr uint32_t kSendMethod = 0x0036E628, kSendKey = 0x0036E618;
constexpr uint32_t kMatrixMethod = 0x00368EB8, kMatrixKey = 0x0035D840;

// Kinds in the order of the case table's entries.
enum Kind : uint32_t { kInteger = 0, kLong = 1, kVector = 2, kFloat = 3, kNone = 4 };

// Pushes the typed piece at `piece` (letter, '<', value text) of length `n`.
void push_typed(uint32_t c, uint32_t piece, uint32_t n) {
    const uint8_t letter = ld8(piece);
    if (letter < 'F' || letter > 'V') return;
    const uint32_t kind = ld8(kTypeLetters + letter);
    const uint32_t value = piece + 2, end = piece + n;  // value text up to the piece's end
    switch (kind) {
    case kInteger: {
        uint32_t at = value;
        const bool negative = at < end && ld8(at) == '-';
        if (negative) ++at;
        uint32_t v = 0;
        for (; at < end && ld8(at) != '>'; ++at) v = v * 10 + (ld8(at) - uint32_t{'0'});
        ithiscall(kPushInt, c, negative ? 0u - v : v);
        return;
    }
    case kLong: {
        uint64_t v = 0;
        for (uint32_t at = value; at < end && ld8(at) != '>'; ++at) v = v * 10 + (ld8(at) - uint64_t{'0'});
        ithiscall(kPushPair, c, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
        return;
    }
    case kVector: {
        const uint32_t out = stack_alloc(12);
        for (uint32_t i = 0; i < 12; i += 4) st32(out + i, 0);
        iccall(kParseVec3, piece + 1, out, kVecFormat);
        ithiscall(kPushVec3, c, ld32(out), ld32(out + 4), ld32(out + 8));
        g_cpu.esp += 12;
        return;
    }
    case kFloat: {
        const uint32_t run_state = ld32(kRunState);
        const uint32_t buffer = run_state ? ld32(run_state + kRunStateText) : 0;
        if (buffer == 0) {
            log_once("argument text: no run-state text buffer for a float piece");
            return;
        }
        ithiscall(kStringAssign, buffer, value);
        ithiscall(kStringErase, buffer, ld32(buffer + kStringLength) - 1, 1);
        const uint32_t out = stack_alloc(4);
        st32(out, 0);
        ithiscall(kScanFloat, buffer, out);
        ithiscall(kPushFloat, c, ld32(out));
        g_cpu.esp += 4;
        return;
    }
    default:
        return;
    }
}

bool have_call() {
    if (call() != 0) return true;
    log_once("script call: no CallComponent published");
    return false;
}

void push_arg_text(uint32_t text) {
    if (text == 0 || ld8(text) == 0 || !have_call()) return;
    const uint32_t c = call();
    const uint32_t work = stack_alloc(kWorkSize);
    uint32_t length = 0;
    while (length < kWorkSize - 1 && ld8(text + length) != 0) ++length;
    gmemcpy(work, text, length);
    st8(work + length, 0);
    uint32_t starts[kMaxPieces], lengths[kMaxPieces];
    uint32_t pieces = 0, start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        const uint8_t ch = ld8(work + i);
        if (ch != '/' && ch != 0) continue;
        st8(work + i, 0);
        starts[pieces] = work + start;
        lengths[pieces] = i - start;
        ++pieces;
        start = i + 1;
        if (pieces == kMaxPieces) {
            if (i < length) log_once("argument text: more than ten pieces, the rest is ignored");
            break;
        }
    }
    for (uint32_t k = 0; k < pieces; ++k) {
        if (lengths[k] >= 2 && ld8(starts[k] + 1) == '<') push_typed(c, starts[k], lengths[k]);
        else ithiscall(kPushString, c, starts[k]);
    }
    g_cpu.esp += kWorkSize;
}

void call_with_args(uint32_t name, uint32_t qualifier, uint32_t index, uint32_t key, uint32_t text) {
    if (!have_call()) {
        g_cpu.eax = 0;
        return;
    }
    ithiscall(kFindMethod, call(), name, qualifier, index);
    if (text != 0) push_arg_text(text);
    ithiscall(kInvoke, call(), key);
}

// A copy of matrix result 0 into `out`; false when no matrix came back.
bool matrix_result(uint32_t out) {
    if (ithiscall(kCountMatrices, call()) == 0) {
        log_once("script call: the method answered no matrix");
        return false;
    }
    ithiscall(kGetMatrix, call(), out, 0);
    return true;
}

}  // namespace

MIREL_FN(fw_script_push_arg_text, 0x001CFA00) {
    push_arg_text(arg(1));
    ret();
}

MIREL_FN(fw_script_call_with_args, 0x001CFC10) {
    call_with_args(arg(1), arg(2), arg(3), arg(4), arg(5));
    ret();
}

MIREL_FN(fw_script_enter_with_args, 0x001CFC50) {
    if (have_call()) {
        ithiscall(kEnterMethod, call(), arg(1), arg(2), arg(3));
        if (arg(5) != 0) push_arg_text(arg(5));
        ithiscall(kPushFrame, call(), arg(4), arg(6), arg(7));
    }
    ret();
}

MIREL_FN(fw_script_call_context, 0x001CFCF0) {
    call_with_args(kContextMethod, ld32(kQualifier), ld32(kIndex), arg(1), arg(2));
    ret();
}

MIREL_FN(fw_script_call_context_plain, 0x001CE500) {
    if (have_call()) ithiscall(kCallMethod, call(), kContextMethod, ld32(kQualifier), ld32(kIndex), arg(1));
    ret();
}

MIREL_FN(fw_script_call_method, 0x001CDF80) {
    if (have_call()) ithiscall(kCallMethod, call(), arg(1), arg(2), arg(3), arg(4));
    ret();
}

MIREL_FN(fw_script_enter_method, 0x001CDFA0) {
    if (have_call()) ithiscall(kPushFrameNamed, call(), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6));
    ret();
}

MIREL_FN(fw_script_ask_any_true, 0x001CE530) {
    bool any = false;
    if (have_call()) {
        ithiscall(kCallMethod, call(), kContextMethod, arg(1), arg(2), kAskKey);
        const int32_t n = static_cast<int32_t>(ithiscall(kCountBools, call()));
        for (int32_t i = 0; i < n && !any; ++i) any = (ithiscall(kGetBool, call(), i) & 0xFF) != 0;
    }
    g_cpu.set_al(any);
    ret();
}

MIREL_FN(fw_script_ask_with_text, 0x001CE710) {
    uint8_t answer = 0;
    if (have_call()) {
        ithiscall(kFindMethod, call(), kContextMethod, arg(1), arg(2));
        ithiscall(kPushString, call(), arg(3));
        ithiscall(kInvoke, call(), kAskTextKey);
        if (ithiscall(kCountBools, call()) == 1) answer = static_cast<uint8_t>(ithiscall(kGetBool, call(), 0));
    }
    g_cpu.set_al(answer);
    ret();
}

MIREL_FN(fw_script_ask_number, 0x001CE770) {
    uint32_t answer = 0;
    if (have_call()) {
        ithiscall(kCallMethodByName, call(), kNumberMethod, kNumberKey);
        if (ithiscall(kCountInts, call()) > 0) answer = ithiscall(kGetInt, call(), 0);
        else log_once("script call: the number method answered no integer");
    }
    g_cpu.eax = answer;
    ret();
}

MIREL_FN(fw_script_send_number, 0x001CF720) {
    if (have_call()) {
        ithiscall(kFindMethod, call(), kSendMethod, 0, 0);
        ithiscall(kPushInt, call(), arg(1));
        ithiscall(kInvoke, call(), kSendKey);
    }
    ret();
}

MIREL_FN(fw_script_pose_text, 0x001CE7A0) {
    const uint32_t a = arg(1), b = arg(2);
    const float turn = argf(3);
    uint32_t result = 0;
    if (have_call()) {
        ithiscall(kFindMethodByName, call(), kNumberMethod);
        ithiscall(kPushInt, call(), a);
        ithiscall(kPushInt, call(), b);
        ithiscall(kInvoke, call(), kPoseKey);
        const uint32_t m = stack_alloc(64 + 24);
        const uint32_t p = m + 64, d = m + 76;
        if (matrix_result(m)) {
            ithiscall(kMat4Translation, m, p);
            ithiscall(kVec3TransformNormal, d, kForward, m);
            const float h = fl(X87(fl(xatan2(xf(d), xf(d + 8)) * xf(kDegrees))) + X87(turn));
            format_doubles(kPoseText, kFormat4, {static_cast<double>(ldf(p)), static_cast<double>(ldf(p + 4)),
                                                 static_cast<double>(ldf(p + 8)), static_cast<double>(h)});
            result = kPoseText;
        }
        g_cpu.esp += 64 + 24;
    }
    g_cpu.eax = result;
    ret();
}

MIREL_FN(fw_script_matrix_point_text, 0x001CFEB0) {
    const uint32_t index = arg(1), v = argp(2);
    uint32_t result = 0;
    if (have_call()) {
        ithiscall(kCallMethod, call(), kMatrixMethod, 0, index, kMatrixKey);
        const uint32_t m = stack_alloc(64 + 12);
        const uint32_t p = m + 64;
        if (ithiscall(kCountMatrices, call()) != 0) {
            ithiscall(kGetMatrix, call(), m, 0);
            ithiscall(kMat4TranslateLocal, m, v);
            ithiscall(kMat4Translation, m, p);
            format_doubles(kPointText, kFormat3, {static_cast<double>(ldf(p)), static_cast<double>(ldf(p + 4)),
                                                  static_cast<double>(ldf(p + 8))});
            result = kPointText;
        }
        g_cpu.esp += 64 + 12;
    }
    g_cpu.eax = result;
    ret();
}
