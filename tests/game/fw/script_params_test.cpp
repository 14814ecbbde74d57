// The game-parameter tree over a fake tree: categories answered by the
// parameter method, nodes found by name, values at +12.
#include <map>
#include <string>
#include <vector>

#include "game/app/app.h"
#include "game/fw/script_world.h"

namespace {

using namespace script_test;

struct ParamRow {
    uint32_t entry;
    fs::Cat cat;
    fs::Op op;
    uint32_t node;
};
#undef FW_PARAM
#define FW_PARAM(name, entry, cat, op, node) {entry, fs::Cat::cat, fs::Op::op, node},
const ParamRow kRows[] = {
#include "game/fw/params.mirel"
};
#undef FW_PARAM
#define FW_PARAM(name, entry, cat, op, node) &fs::param_row_fn<fs::Cat::cat, fs::Op::op, node>,
const mirel_fn kFns[] = {
#include "game/fw/params.mirel"
};
#undef FW_PARAM

constexpr uint32_t kKeys = 0x02C00000, kLists = 0x02C10000, kNodes = 0x02C20000, kData = 0x02C40000;
constexpr uint32_t kFixed = 4;  // category number of the fixed category in this world

class Params : public ScriptWorld {
protected:
    static inline std::map<uint32_t, uint32_t> s_list_of_key;  // key address -> list
    uint32_t next_node = kNodes, next_data = kData;
    void SetUp() override {
        ScriptWorld::SetUp();
        s_list_of_key.clear();
        cstr(fs::kParamMethod, "param");
        for (uint32_t k = 0; k < 5; ++k) {
            const uint32_t key = k < 4 ? cstr(kKeys + 0x10 * k, "cat" + std::to_string(k)) : fs::kFixedKey;
            if (k < 4) st32(fs::kCategoryKeys + 4 * k, key);
            else cstr(key, "fixed");
            const uint32_t list = kLists + 0x100 * k;
            words(list, {0, 1, 0, 16, list + 0x40});
            s_list_of_key[key] = list;
        }
        g_on_invoke = [](uint32_t key) {
            const auto it = s_list_of_key.find(key);
            if (it != s_list_of_key.end()) g_results.objects = {it->second};
        };
        // The list search: the element whose name (+8) equals the text.
        place(fs::kListFindByName, [] {
            const uint32_t list = g_cpu.ecx;
            g_cpu.eax = 0;
            for (uint32_t i = 0; i < ld32(list + 8); ++i) {
                const uint32_t n = ld32(ld32(list + 16) + 4 * i);
                if (text(ld32(n + 8)) == text(mirel::arg(1))) g_cpu.eax = n;
            }
            mirel::ret(4);
        });
        place(0x000113C0, &app_strarray_get);
        place(fs::kByteArraySet, [] {
            const uint32_t list = g_cpu.ecx;
            const int32_t i = static_cast<int32_t>(mirel::arg(1));
            if (i >= 0 && i < static_cast<int32_t>(ld32(list + 8))) st8(ld32(list + 16) + i, ld8(mirel::arg(2)));
            mirel::ret(8);
        });
    }
    // A node named by the text at `name` in category `cat`, value `value`.
    uint32_t add_node(uint32_t cat, uint32_t name, uint32_t value) {
        if (ld8(name) == 0) cstr(name, "n" + std::to_string(name));
        const uint32_t list = kLists + 0x100 * cat;
        const uint32_t n = next_node;
        next_node += 0x20;
        words(n, {0, 1, name, value});
        st32(list + 0x40 + 4 * ld32(list + 8), n);
        st32(list + 8, ld32(list + 8) + 1);
        return n;
    }
    // A list object of `width`-byte elements.
    uint32_t list_of(uint32_t width, std::vector<uint32_t> values) {
        const uint32_t l = next_data;
        next_data += 0x100;
        words(l, {0, 1, static_cast<uint32_t>(values.size()), 16, l + 0x40});
        for (size_t i = 0; i < values.size(); ++i) {
            if (width == 1) st8(l + 0x40 + i, static_cast<uint8_t>(values[i]));
            else st32(l + 0x40 + 4 * i, values[i]);
        }
        return l;
    }
    static uint32_t byte_at(uint32_t list, uint32_t i) { return ld8(ld32(list + 16) + i); }
};

TEST_F(Params, EveryRowReadsAndWritesItsNode) {
    for (size_t r = 0; r < std::size(kRows); ++r) {
        const ParamRow& row = kRows[r];
        for (uint32_t k = 0; k < 5; ++k) st32(kLists + 0x100 * k + 8, 0);  // a fresh tree per row
        const uint32_t cat = row.cat == fs::Cat::kSlot ? 2 : row.cat == fs::Cat::kGlobal ? 0 : kFixed;
        const bool element = row.op >= fs::Op::kElemByte;
        const uint32_t width = (row.op == fs::Op::kElemByte || row.op == fs::Op::kSetElemByte) ? 1 : 4;
        const uint32_t list = list_of(width, {0x11, 0x2F3, 0x44});
        const uint32_t n = add_node(cat, row.node, element ? list : 0x1234A5u);
        std::vector<uint32_t> args;
        if (row.cat == fs::Cat::kSlot) args.push_back(1);  // slot 1: category 2
        if (element) args.push_back(1);
        if (row.op == fs::Op::kSetWord || row.op >= fs::Op::kSetElemByte) args.push_back(0xABCD);
        while (args.size() < 3) args.push_back(0);
        const uint32_t r_eax = plain(kFns[r], args[0], args[1], args[2]);
        switch (row.op) {
        case fs::Op::kGetByte: EXPECT_EQ(r_eax & 0xFF, 0xA5u) << std::hex << row.entry; break;
        case fs::Op::kGetWord: EXPECT_EQ(r_eax, 0x1234A5u) << std::hex << row.entry; break;
        case fs::Op::kSetWord: EXPECT_EQ(ld32(n + 12), 0xABCDu) << std::hex << row.entry; break;
        case fs::Op::kElemByte: EXPECT_EQ(r_eax & 0xFF, 0xF3u) << std::hex << row.entry; break;
        case fs::Op::kElemWord: EXPECT_EQ(r_eax, 0x2F3u) << std::hex << row.entry; break;
        case fs::Op::kSetElemByte: EXPECT_EQ(byte_at(list, 1), 0xCDu) << std::hex << row.entry; break;
        case fs::Op::kSetElemWord: EXPECT_EQ(ld32(ld32(list + 16) + 4), 0xABCDu) << std::hex << row.entry; break;
        }
    }
}

TEST_F(Params, OutOfRangeSlotsAndIndicesChangeNothing) {
    const uint32_t list = list_of(1, {5, 6});
    add_node(kFixed, 0x0036E3D8, list);
    plain(&fw_param_fixed_flag_toggle, static_cast<uint32_t>(-1));
    plain(&fw_param_fixed_flag_toggle, 2);
    EXPECT_EQ(byte_at(list, 0), 5u);
    EXPECT_EQ(byte_at(list, 1), 6u);
    EXPECT_EQ(plain(&fw_param_fixed_flag_get, static_cast<uint32_t>(-1)) & 0xFF, 0u);
    // Slot 3 is outside the category table: nil and nothing asked.
    add_node(2, 0x0036E360, 9);
    g_log.clear();
    EXPECT_EQ(plain(kFns[0], 3) & 0xFF, 0u);
    EXPECT_TRUE(g_log.empty());
    // A missing node reads 0.
    EXPECT_EQ(plain(&fw_param_fixed_word_list_get, 0), 0u);
}

TEST_F(Params, FlagOperations) {
    cstr(0x0036E7A0, "cnt?");
    cstr(0x0035E278, "set");
    cstr(0x0035E27C, "clr");
    const uint32_t flags = list_of(1, {1, 2, 1, 0});
    add_node(1, 0x0036E7A8, flags);
    const uint32_t cnt = 0x0036E7A0, set = 0x0035E278, clr = 0x0035E27C;
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, cnt, 0), 2u);
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, set, 0), 0u);  // already 1
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, set, 3), 1u);
    EXPECT_EQ(byte_at(flags, 3), 1u);
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, set, 4), 0u);  // outside: nothing stored
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, clr, 1), 1u);
    EXPECT_EQ(byte_at(flags, 1), 0u);
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, clr, 1), 0u);
    EXPECT_EQ(plain(&fw_param_slot0_flags_op, cstr(0x02C50000, "other"), 0), 0u);

    const uint32_t fixed = list_of(1, {5, 0});
    add_node(kFixed, 0x0036E3D8, fixed);
    plain(&fw_param_fixed_flag_toggle, 0);
    plain(&fw_param_fixed_flag_toggle, 1);
    EXPECT_EQ(byte_at(fixed, 0), 0u);
    EXPECT_EQ(byte_at(fixed, 1), 1u);
}

TEST_F(Params, EntryOperations) {
    cstr(0x0036E7E4, "first");
    cstr(0x0036E7CC, "secondop");
    cstr(0x0036E7B4, "markentry");
    const uint32_t flags = list_of(1, {0, 1});
    add_node(3, 0x0036E794, flags);
    add_node(3, 0x0036E7D8, list_of(4, {10, 20}));
    add_node(3, 0x0036E7C0, list_of(4, {30, 40}));
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7E4, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7E4, 2, 1), 20u);
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7CC, 2, 1), 40u);
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7B4, 2, 1), 0u);
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7B4, 2, 0), 1u);
    EXPECT_EQ(byte_at(flags, 0), 1u);
    EXPECT_EQ(plain(&fw_param_slot_entry_op, 0x0036E7B4, 2, 5), 0u);
}

TEST_F(Params, FlagThousandFollowsTheGlobalWord) {
    const uint32_t global = add_node(0, fs::kGlobalWordA, 0);
    add_node(kFixed, 0x0036E3D8, list_of(1, {0}));
    EXPECT_EQ(plain(&fw_param_fixed_flag_get, 1000) & 0xFF, 0u);
    st32(global + 12, 0x100);
    EXPECT_EQ(plain(&fw_param_fixed_flag_get, 1000) & 0xFF, 1u);
}

TEST_F(Params, StringListAndFixedPair) {
    const uint32_t a = intern("alpha"), b = intern("beta", kText + 0x40);
    const uint32_t strings = list_of(4, {a, b});
    add_node(1, 0x0036E634, strings);
    EXPECT_EQ(plain(&fw_param_slot_string_list_get, 0, 1), b);
    EXPECT_EQ(refs(b), 1u);  // the temporary reference is given back
    EXPECT_EQ(plain(&fw_param_slot_string_list_get, 0, 2), 0u);
    EXPECT_EQ(plain(&fw_param_slot_string_list_get, 0, static_cast<uint32_t>(-1)), 0u);

    cstr(fs::kDefaultText, "");
    const uint32_t number = add_node(kFixed, 0x0036E3B0, 0);
    const uint32_t name = add_node(kFixed, 0x0036E3A0, a);
    plain(&fw_param_set_fixed_pair, cstr(kText + 0x80, "gamma"), 77);
    EXPECT_EQ(ld32(number + 12), 77u);
    EXPECT_EQ(text(ld32(name + 12)), "gamma");
    plain(&fw_param_set_fixed_pair, 0, 78);
    EXPECT_EQ(text(ld32(name + 12)), "");
    EXPECT_NE(ld32(name + 12), 0u);
}

}  // namespace
