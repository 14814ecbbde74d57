// The parameter service's commands and context reports, the two functions
// that interpret the kept answers, and the number display.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "game/fw/script.h"
#include "game/fw/script_log.h"

using namespace mirel;
using namespace fw::script;

namespace {

constexpr uint32_t kPartnerMethod = 0x00368EC0, kPartnerKey = 0x0036E4B4;
constexpr uint32_t kAnswerNames = 0x003A7DF0, kOtherAnswer = 0x003A7DEC;
constexpr uint32_t kHighLevel = 0x0030B1B4, kMidLevel = 0x0032B684;
constexpr uint32_t kDisplayTable = 0x003A7E00, kDisplayRow = 28;
constexpr uint32_t kStyles = 5;
constexpr uint32_t kValueMethod = 0x0036E788;
constexpr uint32_t kFreeTargetKey = 0x00368E28, kShowKey = 0x0035CD50, kValueKey = 0x0035DA40;

// The value of one item token.
uint32_t item(std::string_view t) {
    if (t == "0") return 0;
    if (t == "d") return kDefaultText;
    if (t[0] == 'a') return arg(static_cast<unsigned>(t[1] - '0'));
    if (t[0] == 'b') return arg(static_cast<unsigned>(t[1] - '0')) & 0xFF;
    if (t == "I") return ld32(kIndex);
    if (t == "L") return ld32(kLimit);
    if (t == "W") return ld32(kRecordWord);
    if (t == "Q") return ld32(kQualifier);
    if (t == "D") return ld32(kId);
    if (t == "Q2") return ld32(kQualifier2);
    if (t == "I2") return ld32(kIndex2);
    if (t == "A9") return ld32(kNinth);
    if (t == "B") return ld32(kObject);
    log_once("service command: an unknown item");
    return 0;
}

// Calls `push` on the call component with each token's value in order.
void push_items(const char* list, uint32_t push) {
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view t = rest.substr(0, space);
        if (!t.empty()) ithiscall(push, call(), item(t));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
}

// The partner object that the partner method answers for (qualifier,
// index): object result 1 when two or more came back, else 0.
uint32_t partner(uint32_t qualifier, uint32_t index) {
    if (qualifier == 0) return 0;
    ithiscall(kCallMethod, call(), kPartnerMethod, qualifier, index, kPartnerKey);
    if (ithiscall(kCountObjects, call()) < 2) return 0;
    return ithiscall(kGetObject, call(), 1);
}

uint32_t int_result(int32_t i) {
    return static_cast<int32_t>(ithiscall(kCountInts, call())) > i ? ithiscall(kGetInt, call(), static_cast<uint32_t>(i)) : 0;
}

uint32_t answer_name() {
    const int32_t v = static_cast<int32_t>(ld32(kKept1));
    return (v >= 0 && v < 4) ? ld32(kAnswerNames + 4 * static_cast<uint32_t>(v)) : ld32(kOtherAnswer);
}

void show_number(int32_t amount, uint32_t style) {
    if (style >= kStyles) {
        log_once("number display: a style outside the table");
        return;
    }
    if (call() == 0) {
        log_once("number display: no CallComponent published");
        return;
    }
    const uint32_t row = kDisplayTable + kDisplayRow * style;
    ithiscall(kCallMethod, call(), kContextMethod, ld32(row), 0xFFFFFFFFu, kFreeTargetKey);
    if (ithiscall(kCountObjects, call()) == 0) return;
    const uint32_t target = ithiscall(kGetObject, call(), 0);
    const uint32_t k = target ? ld32(target + 8) : 0;
    const uint32_t digits = amount < 10 ? 0 : amount < 100 ? 1 : amount < 1000 ? 2 : amount < 10000 ? 3 : 4;
    const int32_t shown = amount > 99999 ? 99999 : amount;
    const uint32_t p = stack_alloc(12);
    context_position(p);
    ithiscall(kFindMethod, call(), kContextMethod, ld32(row), k);
    ithiscall(kPushString, call(), ld32(row + 8 + 4 * digits));
    ithiscall(kPushVec3, call(), ld32(p), ld32(p + 4), ld32(p + 8));
    ithiscall(kInvoke, call(), kShowKey);
    g_cpu.esp += 12;
    ithiscall(kFindMethod, call(), kValueMethod, ld32(row + 4), k);
    ithiscall(kPushInt, call(), static_cast<uint32_t>(shown));
    ithiscall(kInvoke, call(), kValueKey);
}

}  // namespace

namespace fw::script {

void service_fn(const ServiceRow& row) {
    uint32_t result = 0;
    const std::string_view kind(row.result);
    if (call() == 0) {
        log_once("service command: no CallComponent published");
    } else if (row.gate == 0 || static_cast<int32_t>(ld32(kId)) == row.gate) {
        const std::string_view object(row.object);
        uint32_t obj = 0;
        if (object == "partner") obj = partner(ld32(kQualifier), ld32(kIndex));
        else if (object == "partner2") obj = partner(ld32(kQualifier2), ld32(kIndex2));
        else if (object == "B") obj = ld32(kObject);
        ithiscall(kFindMethodByName, call(), kParamMethod);
        if (row.command != 0) ithiscall(kPushString, call(), row.command);
        push_items(row.texts, kPushString);
        push_items(row.ints, kPushInt);
        if (!object.empty()) ithiscall(kPushObject, call(), obj);
        ithiscall(kInvoke, call(), row.key);
        if (kind == "bool") {
            result = ithiscall(kCountBools, call()) > 0 ? ithiscall(kGetBool, call(), 0) & 0xFF : 0;
        } else if (kind == "int") {
            result = int_result(0);
        } else if (kind == "keep3") {
            st32(kKept0, int_result(0));
            st32(kKept1, int_result(1));
            st32(kKept2, int_result(2));
            result = ld32(kKept0);
        } else if (kind == "name14") {
            st32(kKept1, int_result(0));
            result = answer_name();
        } else if (kind == "int15") {
            result = int_result(0);
            if (result == 0 && ld32(kKept2) == 1) result = 1;
        }
    }
    if (kind == "bool") g_cpu.set_al(static_cast<uint8_t>(result));
    else if (kind != "none") g_cpu.eax = result;
    ret();
}

}  // namespace fw::script

MIREL_FN(fw_ctx_rate_level, 0x001CEB30) {
    const int32_t value = static_cast<int32_t>(arg(1));
    const bool b = (arg(2) & 0xFF) != 0;
    uint32_t level = 3;
    if (value > 0) {
        const float r = fl(X87(static_cast<int32_t>(ld32(kKept0))) / X87(static_cast<int32_t>(ld32(kLimit))));
        const int32_t cls = static_cast<int32_t>(ld32(kId)) / 10000;
        if (r > ldf(kHighLevel)) {
            level = 2;
        } else {
            uint32_t base = 0;
            if (r > ldf(kMidLevel)) base = 1;
            else if (ld32(kKept2) == 1) base = 0xFFFFFFFFu;  // answered at once
            if (base == 0xFFFFFFFFu) level = 1;
            else level = base + ((b || cls == 2 || cls == 3) ? 1 : 0);
        }
    }
    g_cpu.eax = level;
    ret();
}

MIREL_FN(fw_ctx_answer_name, 0x001CEBC0) {
    g_cpu.eax = answer_name();
    ret();
}

MIREL_FN(fw_show_number, 0x001CFD20) {
    show_number(static_cast<int32_t>(arg(1)), arg(2));
    ret();
}

MIREL_FN(fw_show_number_style0, 0x001CFE80) {
    show_number(static_cast<int32_t>(arg(1)), 0);
    ret();
}

MIREL_FN(fw_show_number_style3, 0x001CFE90) {
    show_number(static_cast<int32_t>(arg(1)), 3);
    ret();
}

MIREL_FN(fw_show_number_style1, 0x001CFEA0) {
    show_number(static_cast<int32_t>(arg(1)), 1);
    ret();
}
