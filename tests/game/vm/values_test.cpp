// Raw equality, whole-text numbers and chunk display names.
#include <cmath>

#include "vm_test_support.h"

namespace {

class VmValues : public VmTest {};

TEST_F(VmValues, RawEquality) {
    struct Case {
        int32_t tag_a;
        double num_a;
        uint32_t ptr_a;
        int32_t tag_b;
        double num_b;
        uint32_t ptr_b;
        bool equal;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {2, nan, 0, 2, nan, 0, false},           // NaN equals nothing
        {2, 0.0, 0, 2, -0.0, 0, true},           // 0 equals -0
        {2, 1.0, 0, 2, 1.5, 0, false},
        {1, 0, 0x111, 1, 0, 0x222, true},        // nils, whatever the payload
        {4, 0, 0x1000, 4, 0, 0x2000, false},     // two tables
        {4, 0, 0x1000, 4, 0, 0x1000, true},
        {3, 0, 0x1000, 0, 0, 0x1000, false},     // tags differ
        {6, 0, 0x1000, 6, 0, 0x2000, true},      // call marks and above
        {9, 0, 0x1000, 9, 0, 0x2000, true},
    };
    for (const Case& c : cases) {
        uint32_t a = val(0), b = val(1);
        gmemset(a, 0, 32);
        vm::set_value_tag(a, c.tag_a);
        vm::set_value_tag(b, c.tag_b);
        if (c.tag_a == 2) std_(a + 8, c.num_a); else st32(a + 8, c.ptr_a);
        if (c.tag_b == 2) std_(b + 8, c.num_b); else st32(b + 8, c.ptr_b);
        EXPECT_EQ(ccall(&vm_value_equal, a, b), c.equal ? 1u : 0u) << c.tag_a << " " << c.num_a;
    }
}

TEST_F(VmValues, TextToNumberTakesOnlyWholeTexts) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {{" 12 ", true, 12},   {"12a", false, 0}, {"", false, 0},
                          {"   ", false, 0},    {"-1.5e2\t\n", true, -150},
                          {"0x10", false, 0},   {".5", true, 0.5}};
    for (const Case& c : cases) {
        uint32_t text = cstr(0x00420000, c.text), out = 0x00421000;
        std_(out, 777.0);
        EXPECT_EQ(ccall(&vm_text_to_number, text, out), c.ok ? 1u : 0u) << c.text;
        EXPECT_EQ(ldd(out), c.ok ? c.value : 777.0) << c.text;
    }
}

TEST_F(VmValues, ChunkIdForms) {
    const uint32_t out = 0x00430000, source = 0x00420000;
    struct Case {
        std::string source;
        int32_t size;
        std::string expected;
    };
    const std::string name40 = "dir/dir/dir/dir/dir/dir/dir/dir/game.lua";
    const Case cases[] = {
        {"=stdin", 60, "stdin"},
        {"=0123456789", 6, "01234"},  // cut to size and terminated
        {"@game.lua", 60, "<game.lua>"},
        // Longer than size - 13 = 27: the last 27 characters.
        {"@" + name40, 40, "<..." + name40.substr(13) + ">"},
        {"x = 1", 60, "[x = 1]"},
        // Up to the first stop character, with prefix and suffix.
        {"x = 1\ny = 2", 60, "[chunk \"x = 1...]"},
        // Cut to size - 17 = 3 characters.
        {"abcdef", 20, "[chunk \"abc...]"},
    };
    for (const Case& c : cases) {
        gmemset(out, 'Z', 100);
        cstr(source, c.source);
        ccall(&vm_chunk_id, out, source, static_cast<uint32_t>(c.size));
        EXPECT_EQ(std::string(gstr(out)), c.expected) << c.source;
    }
}

}  // namespace
