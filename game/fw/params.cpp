// The game-parameter tree: categories answered by the parameter method of
// the published CallComponent, nodes found by name, values in their word
// +12 (a byte, a number, a text, or a list of bytes, words or texts).
#include "game/fw/script.h"
#include "game/fw/script_log.h"
#include "game/obj/interning.h"

using namespace mirel;
using namespace fw::script;

namespace {

constexpr uint32_t kStringListNode = 0x0036E634;
constexpr uint32_t kFixedNumberNode = 0x0036E3B0, kFixedTextNode = 0x0036E3A0;
constexpr uint32_t kSlot0FlagsNode = 0x0036E7A8, kSlotFlagsNode = 0x0036E794;
constexpr uint32_t kFirstWordsNode = 0x0036E7D8, kSecondWordsNode = 0x0036E7C0;
constexpr uint32_t kFixedFlagsNode = 0x0036E3D8, kFixedWordsNode = 0x0036E7EC;
constexpr uint32_t kOpCount = 0x0036E7A0, kOpSet = 0x0035E278, kOpClear = 0x0035E27C;
constexpr uint32_t kOpFirst = 0x0036E7E4, kOpSecond = 0x0036E7CC, kOpMark = 0x0036E7B4;
constexpr int32_t kGlobalFlagIndex = 1000;
// app_strarray_get: method (slot, index) -> the slot holding one reference.
constexpr uint32_t kStrArrayGet = 0x000113C0;

constexpr uint32_t kCount = 8, kData = 16;

uint32_t value_of(uint32_t n) { return n ? ld32(n + kValue) : 0; }

uint32_t node_of(int32_t category_index, uint32_t name) { return node(category(category_index), name); }

}  // namespace

namespace fw::script {

uint32_t category(int32_t index) {
    if (index < 0 || index > 3) {
        log_once("game parameters: a category outside the table");
        return 0;
    }
    if (call() == 0) {
        log_once("game parameters: no CallComponent published");
        return 0;
    }
    ithiscall(kCallMethod, call(), kParamMethod, 0, 0, ld32(kCategoryKeys + 4 * static_cast<uint32_t>(index)));
    if (ithiscall(kCountObjects, call()) == 0) return 0;
    return ithiscall(kGetObject, call(), 0);
}

uint32_t fixed_category(bool by_name) {
    if (call() == 0) {
        log_once("game parameters: no CallComponent published");
        return 0;
    }
    if (by_name) ithiscall(kCallMethodByName, call(), kParamMethod, kFixedKey);
    else ithiscall(kCallMethod, call(), kParamMethod, 0, 0, kFixedKey);
    if (ithiscall(kCountObjects, call()) == 0) return 0;
    return ithiscall(kGetObject, call(), 0);
}

uint32_t node(uint32_t list, uint32_t name) {
    const uint32_t n = list ? ithiscall(kListFindByName, list, name) : 0;
    if (n == 0) log_once("game parameters: a missing category list or node");
    return n;
}

uint32_t list_element(uint32_t list, int32_t index, uint32_t width) {
    if (list == 0 || index < 0 || index >= static_cast<int32_t>(ld32(list + kCount))) return 0;
    const uint32_t at = ld32(list + kData) + static_cast<uint32_t>(index) * width;
    return width == 1 ? ld8(at) : ld32(at);
}

bool list_store(uint32_t list, int32_t index, uint32_t width, uint32_t value) {
    if (list == 0 || index < 0 || index >= static_cast<int32_t>(ld32(list + kCount))) return false;
    const uint32_t at = ld32(list + kData) + static_cast<uint32_t>(index) * width;
    if (width == 1) st8(at, static_cast<uint8_t>(value));
    else st32(at, value);
    return true;
}

void param_fn(Cat cat, Op op, uint32_t node_name) {
    unsigned next = 1;
    uint32_t list = 0;
    switch (cat) {
    case Cat::kSlot: list = category(static_cast<int32_t>(arg(next++)) + 1); break;
    case Cat::kGlobal: list = category(0); break;
    case Cat::kFixedNamed: list = fixed_category(true); break;
    case Cat::kFixedCall: list = fixed_category(false); break;
    }
    const uint32_t n = node(list, node_name);
    const uint32_t value = value_of(n);
    switch (op) {
    case Op::kGetByte: g_cpu.set_al(static_cast<uint8_t>(value)); break;
    case Op::kGetWord: g_cpu.eax = value; break;
    case Op::kSetWord:
        if (n) st32(n + kValue, arg(next));
        break;
    case Op::kElemByte: g_cpu.set_al(static_cast<uint8_t>(list_element(value, static_cast<int32_t>(arg(next)), 1))); break;
    case Op::kElemWord: g_cpu.eax = list_element(value, static_cast<int32_t>(arg(next)), 4); break;
    case Op::kSetElemByte: list_store(value, static_cast<int32_t>(arg(next)), 1, arg(next + 1)); break;
    case Op::kSetElemWord: list_store(value, static_cast<int32_t>(arg(next)), 4, arg(next + 1)); break;
    }
    ret();
}

}  // namespace fw::script

MIREL_FN(fw_param_category, 0x001CDA50) {
    g_cpu.eax = category(static_cast<int32_t>(arg(1)));
    ret();
}

MIREL_FN(fw_param_slot_string_list_get, 0x001CF7A0) {
    const uint32_t strings = value_of(node_of(static_cast<int32_t>(arg(1)) + 1, kStringListNode));
    const int32_t index = static_cast<int32_t>(arg(2));
    uint32_t chars = 0;
    if (strings != 0 && index >= 0 && index < static_cast<int32_t>(ld32(strings + kCount))) {
        const uint32_t slot = stack_alloc(4);
        st32(slot, 0);
        ithiscall(kStrArrayGet, strings, slot, static_cast<uint32_t>(index));
        chars = ld32(slot);
        obj::string_drop_ref(chars);  // the list keeps its own reference
        g_cpu.esp += 4;
    }
    g_cpu.eax = chars;
    ret();
}

MIREL_FN(fw_param_set_fixed_pair, 0x001CF820) {
    const uint32_t text = arg(1), number = arg(2);
    const uint32_t list = fixed_category(true);
    if (const uint32_t n = node(list, kFixedNumberNode)) st32(n + kValue, number);
    if (const uint32_t n = node(list, kFixedTextNode)) {
        obj::string_slot_replace(n + kValue, obj::intern(text ? text : kDefaultText));
    }
    ret();
}

MIREL_FN(fw_param_slot0_flags_op, 0x001CFFE0) {
    const uint32_t op = arg(1);
    const int32_t index = static_cast<int32_t>(arg(2));
    const uint32_t flags = value_of(node_of(1, kSlot0FlagsNode));
    uint32_t result = 0;
    if (texts_equal(op, kOpCount)) {
        const int32_t n = flags ? static_cast<int32_t>(ld32(flags + kCount)) : 0;
        for (int32_t i = 0; i < n; ++i) result += list_element(flags, i, 1) == 1 ? 1 : 0;
    } else if (texts_equal(op, kOpSet)) {
        if (list_element(flags, index, 1) == 0 && list_store(flags, index, 1, 1)) result = 1;
    } else if (texts_equal(op, kOpClear)) {
        if (list_element(flags, index, 1) != 0) {
            const uint32_t byte = stack_alloc(4);
            st32(byte, 0);
            ithiscall(kByteArraySet, flags, static_cast<uint32_t>(index), byte);
            g_cpu.esp += 4;
            result = 1;
        }
    }
    g_cpu.eax = result;
    ret();
}

// The shared return of the flag operations: EAX as it stands.
MIREL_FN(fw_param_slot0_flags_op_return, 0x001D0035) { ret(); }

MIREL_FN(fw_param_slot_entry_op, 0x001D00C0) {
    const uint32_t op = arg(1);
    const int32_t category_index = static_cast<int32_t>(arg(2)) + 1, index = static_cast<int32_t>(arg(3));
    const uint32_t flags = value_of(node_of(category_index, kSlotFlagsNode));
    const uint32_t b = list_element(flags, index, 1);
    uint32_t result = 0;
    const bool first = texts_equal(op, kOpFirst);
    if (first || texts_equal(op, kOpSecond)) {
        result = b == 0 ? 0xFFFFFFFFu
                        : list_element(value_of(node_of(category_index, first ? kFirstWordsNode : kSecondWordsNode)),
                                       index, 4);
    } else if (texts_equal(op, kOpMark)) {
        if (b == 0 && flags != 0 && index >= 0 && index < static_cast<int32_t>(ld32(flags + kCount))) {
            const uint32_t byte = stack_alloc(4);
            st32(byte, 1);
            ithiscall(kByteArraySet, flags, static_cast<uint32_t>(index), byte);
            g_cpu.esp += 4;
            result = 1;
        }
    }
    g_cpu.eax = result;
    ret();
}

MIREL_FN(fw_param_fixed_flag_get, 0x001D01A0) {
    const int32_t index = static_cast<int32_t>(arg(1));
    if (index == kGlobalFlagIndex) {
        g_cpu.set_al(value_of(node_of(0, kGlobalWordA)) != 0);
    } else {
        g_cpu.set_al(static_cast<uint8_t>(list_element(value_of(node(fixed_category(false), kFixedFlagsNode)), index, 1)));
    }
    ret();
}

MIREL_FN(fw_param_fixed_flag_toggle, 0x001D0260) {
    const int32_t index = static_cast<int32_t>(arg(1));
    const uint32_t flags = value_of(node(fixed_category(false), kFixedFlagsNode));
    list_store(flags, index, 1, list_element(flags, index, 1) == 0 ? 1 : 0);
    ret();
}

MIREL_FN(fw_param_fixed_word_list_get, 0x001D0350) {
    g_cpu.eax = list_element(value_of(node(fixed_category(false), kFixedWordsNode)), static_cast<int32_t>(arg(1)), 4);
    ret();
}

// The reading step of the word-list getter: list in EAX, index the first
// stack argument.
MIREL_FN(fw_param_word_list_read, 0x001D0385) {
    g_cpu.eax = list_element(g_cpu.eax, static_cast<int32_t>(arg(1)), 4);
    ret();
}
