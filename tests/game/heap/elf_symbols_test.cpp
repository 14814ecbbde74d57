// ELF symbol file: the symbol table and string table choice, loading in
// both byte orders (files built here and files made by the assembler), the
// dumps, and the refusal of damaged files.
#include "game/heap/elf_symbols.h"

#include <algorithm>
#include <string>
#include <vector>

#include "game/heap/elf_test_support.h"
#include "game/heap/print_test_support.h"

namespace {

using namespace mirel;
using namespace heap;
using namespace elf_test;

constexpr uint32_t kElf = 0x00200000, kElfVt = 0x00201000, kOut = 0x00202000,
                   kNames = 0x00210000;

void not_found_slot() {
    front_test::record(kElfSlotNotFound, 1);
    ret(4);
}

class ElfSymbols : public print_test::PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        gmemset(kElf, 0, 0x100);
        st32(kElf, kElfVt);
        st32(kElf + kElfName, cstr(kElf + 0xC0, "game.sym"));
        st32(kElfVt + 4 * kElfSlotRead, kFn + 0x3000);
        st32(kElfVt + 4 * kElfSlotNotFound, kFn + 0x3010);
        place(kFn + 0x3000, &read_slot);
        place(kFn + 0x3010, &not_found_slot);
        st8(kHostOrderByte, 0);
        cstr(core::kEmptyText, "");
        cstr(kElfNoSymbolTable, "no symbol table in %s");
        cstr(kElfNoStringTable, "no string table in %s");
        // Name tables: one entry each that the tests use.
        name_table(kElfClassNames, {{1, "ELF32"}});
        name_table(kElfEncodingNames, {{1, "LSB"}, {2, "MSB"}});
        name_table(kElfTypeNames, {{1, "REL"}});
        name_table(kElfMachineNames, {{3, "386"}});
        name_table(kElfSectionTypeNames, {{2, "SYMTAB"}, {3, "STRTAB"}});
        name_table(kElfSectionFlagNames, {});
        name_table(kElfBindingNames, {{0, "LOCAL"}, {1, "GLOBAL"}});
        name_table(kElfSymbolTypeNames, {{1, "OBJECT"}, {2, "FUNC"}});
        // Line formats: a prefix and the conversions of the line's values.
        const char* header[] = {"", "", "%x", "%x", "%x", "%x", "%s", "%s", "%x", "", "%s", "%s",
                                "%x", "%x", "%x", "%x", "%x", "%x", "%x", "%x", "%x", "%x", "%x"};
        const char* section[] = {"%x", "%x %s", "%s", "%x %s", "%x", "%x", "%x", "%x", "%x", "%x", "%x"};
        const char* symbol[] = {"%x", "%x %s", "%x", "%x", "%x", "%s", "%s", "%x", "%x %s"};
        formats(kElfHeaderLines, header, "h");
        formats(kElfSectionLines, section, "s");
        formats(kElfSymbolLines, symbol, "y");
        cstr(kElfDumpEnd, "end");
    }
    template <size_t N>
    void formats(const uint32_t (&at)[N], const char* (&conversions)[N], const std::string& prefix) {
        for (size_t k = 0; k < N; ++k) cstr(at[k], prefix + std::to_string(k) + " " + conversions[k]);
    }
    void name_table(uint32_t at, std::vector<std::pair<uint32_t, std::string>> entries) {
        static uint32_t text = kNames + 0x8000;
        for (size_t i = 0; i < entries.size(); ++i) {
            st32(at + 8 * i, entries[i].first);
            st32(at + 8 * i + 4, cstr(text, entries[i].second));
            text += 0x20;
        }
        st32(at + 8 * entries.size() + 4, 0);
    }
    uint32_t load() {
        st32(kOut, 0);
        EXPECT_EQ(method(&heap_elf_load_symbols, kElf, kOut), kOut);
        return ld32(kOut);
    }
    // Symbol i as loaded: (name, value, size, info, section).
    std::vector<uint32_t> symbol(uint32_t i) const {
        const uint32_t s = ld32(kElf + kElfSymbols) + 16 * i;
        return {ld32(s), ld32(s + 4), ld32(s + 8), ld8(s + 12), ld16(s + 14)};
    }
    std::string symbol_name(uint32_t i) const {
        return gstr(ld32(kElf + kElfStrings) + symbol(i)[0]);
    }
    static std::vector<std::string> printed() { return print_test::first_stream_lines(); }
    static std::string strtab() { return std::string("\0main\0tick\0", 11); }
    static std::vector<Symbol> syms() {
        return {{0, 0, 0, 0, 0, 0}, {1, 0x11000, 0x40, 0x12, 0, 1}, {6, 0x22000, 8, 0x11, 0, 2}};
    }
};

TEST_F(ElfSymbols, LoadsTheSymbolsInEitherByteOrder) {
    for (bool big : {false, true}) {
        open(kElf, build(big, {{".text", 1, "code"},
                               {".symtab", 2, symbols(big, syms())},
                               {".strtab", 3, strtab()}}));
        EXPECT_EQ(load(), front_test::FrontTest::kOk) << big;
        EXPECT_EQ(ld32(kElf + kElfSymbolCount), 3u);
        EXPECT_EQ(ld32(kElf + kElfStringsSize), 11u);
        EXPECT_EQ(symbol(1), (std::vector<uint32_t>{1, 0x11000, 0x40, 0x12, 1}));
        EXPECT_EQ(symbol(2), (std::vector<uint32_t>{6, 0x22000, 8, 0x11, 2}));
        EXPECT_EQ(symbol_name(2), "tick");
    }
    // A host whose order byte is 18 (most significant first) swaps the
    // little-endian file instead.
    st8(kHostOrderByte, 18);
    open(kElf, build(false, {{".symtab", 2, symbols(true, syms())}, {".strtab", 3, strtab()}}));
    EXPECT_EQ(load(), front_test::FrontTest::kOk);
    EXPECT_EQ(symbol(1), (std::vector<uint32_t>{1, 0x11000, 0x40, 0x12, 1}));
}

TEST_F(ElfSymbols, TableChoice) {
    const std::string sym = symbols(false, syms());
    const std::string shstr_sized(std::string(".text\0.symtab\0.strtab\0.symtab\0.strtab\0.shstrtab\0", 48));
    struct Case {
        const char* what;
        std::vector<Section> sections;
        uint32_t strings_size;   // 0: no string table qualifies
        uint32_t symbols;
    } cases[] = {
        {"after", {{".symtab", 2, sym}, {".strtab", 3, strtab()}}, 11, 3},
        {"before", {{".strtab", 3, std::string("\0a\0", 3)}, {".symtab", 2, sym}, {".text", 1, "x"}}, 3, 3},
        {"two after", {{".symtab", 2, sym}, {".text", 1, "x"}, {".strtab", 3, std::string("\0ab\0", 4)}}, 4, 3},
        {"first of two", {{".symtab", 2, sym.substr(0, 32)}, {".strtab", 3, std::string("\0b\0", 3)},
                          {".symtab", 2, sym}, {".strtab", 3, strtab()}}, 3, 2},
        {"three after", {{".symtab", 2, sym}, {".text", 1, "x"}, {".data", 1, "y"},
                         {".strtab", 3, strtab()}}, 0, 0},
    };
    for (const Case& c : cases) {
        print_test::g_journal.clear();
        front_test::g_calls.clear();
        gmemset(kElf + kElfStringsSize, 0, 16);
        open(kElf, build(false, c.sections));
        const uint32_t status = load();
        EXPECT_EQ(status, c.strings_size != 0 ? front_test::FrontTest::kOk : front_test::FrontTest::kFailed)
            << c.what;
        EXPECT_EQ(ld32(kElf + kElfStringsSize), c.strings_size) << c.what;
        EXPECT_EQ(ld32(kElf + kElfSymbolCount), c.symbols) << c.what;
        if (c.strings_size == 0) {
            EXPECT_EQ(printed(), std::vector<std::string>{"no string table in game.sym"});
            EXPECT_EQ(front_test::FrontTest::calls_of(kElfSlotNotFound).size(), 1u);
        }
    }
    // A string table as long as the section names is never the symbols'.
    open(kElf, build(false, {{".symtab", 2, sym}, {".strtab", 3, std::string(39, 'n')}}));
    const uint32_t shstr = ld32(kElf + kElfSectionNamesSize);
    open(kElf, build(false, {{".symtab", 2, sym}, {".strtab", 3, std::string(shstr, '\0')}}));
    EXPECT_EQ(load(), front_test::FrontTest::kFailed);
    // No symbol table at all.
    print_test::g_journal.clear();
    open(kElf, build(false, {{".strtab", 3, strtab()}}));
    EXPECT_EQ(load(), front_test::FrontTest::kFailed);
    EXPECT_EQ(printed(), std::vector<std::string>{"no symbol table in game.sym"});
    // A symbol table at index 0: the one after it is tried first.
    open(kElf, build(false, {{".strtab", 3, strtab()}, {".symtab", 2, sym}}));
    st32(ld32(kElf + kElfSections) + kShType, 2);
    st32(ld32(kElf + kElfSections) + kShSize, 32);
    st32(ld32(kElf + kElfSections) + kShOffset, ld32(ld32(kElf + kElfSections) + 80 + kShOffset));
    EXPECT_EQ(load(), front_test::FrontTest::kOk);
    EXPECT_EQ(ld32(kElf + kElfSymbolCount), 2u);
    EXPECT_EQ(ld32(kElf + kElfStringsSize), 11u);
}

TEST_F(ElfSymbols, DamagedFilesAreRefusedWithOneLine) {
    const std::string sym = symbols(false, syms());
    struct Case {
        const char* what;
        std::string file;
        uint32_t strings_size, symbols;
    } cases[] = {
        {"entry size 0", build(false, {{".symtab", 2, sym}, {".strtab", 3, strtab()}}, 0), 0, 0},
        {"entry size 32", build(false, {{".symtab", 2, sym}, {".strtab", 3, strtab()}}, 32), 0, 0},
    };
    for (const Case& c : cases) {
        gmemset(kElf + kElfStringsSize, 0, 16);
        open(kElf, c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(), front_test::FrontTest::kFailed) << c.what;
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << c.what << report;
        EXPECT_EQ(ld32(kElf + kElfStringsSize), c.strings_size);
        EXPECT_EQ(ld32(kElf + kElfStrings), 0u);
    }
    // A table past the end of the file: the read fails, the earlier fields stay.
    open(kElf, build(false, {{".symtab", 2, sym}, {".strtab", 3, strtab()}}));
    const uint32_t symtab = ld32(kElf + kElfSections) + 40;
    st32(symtab + kShOffset, 0x7FFFFFF0);
    st32(kElf + kElfSymbolCount, 0);
    EXPECT_EQ(load(), front_test::FrontTest::kFailed);
    EXPECT_EQ(ld32(kElf + kElfStringsSize), 11u);
    EXPECT_NE(ld32(kElf + kElfStrings), 0u);
    EXPECT_EQ(ld32(kElf + kElfSymbols), 0u);
}

TEST_F(ElfSymbols, AssembledFilesLoad) {
    const std::string file = read_file(std::string(QSG_ELF_FIXTURES) + "/elf_functions.o");
    if (file.empty()) GTEST_SKIP() << "no assembler output";
    open(kElf, file);
    ASSERT_EQ(load(), front_test::FrontTest::kOk);
    ASSERT_EQ(ld32(kElf + kElfSymbolCount), 4u);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (uint32_t i = 1; i < 4; ++i) got.emplace_back(symbol_name(i), symbol(i)[1]);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {"low_fn", 0x1234}, {"high_fn", 0x5678}, {"table", 0}}));
    EXPECT_EQ(symbol(1)[3], 0x12u);
    EXPECT_EQ(symbol(1)[4], 0xFFF1u);   // absolute

    const std::string code = read_file(std::string(QSG_ELF_FIXTURES) + "/elf_code.o");
    open(kElf, code);
    ASSERT_EQ(load(), front_test::FrontTest::kOk);
    print_test::g_journal.clear();
    for (uint32_t i = 0; i < ld32(kElf + kElfSymbolCount); ++i) {
        if (symbol_name(i) == "start") {
            method(&heap_elf_dump_symbol, kElf, i, ld32(kElf + kElfSymbols) + 16 * i);
        }
    }
    const auto lines = printed();
    ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "start");
    EXPECT_EQ(lines[2], "y2 0");
    EXPECT_EQ(lines[3], "y3 2");
    EXPECT_EQ(lines[5], "y5 GLOBAL");
    EXPECT_EQ(lines[6], "y6 FUNC");
    EXPECT_EQ(lines[8].substr(0, 5), "y8 1 ");
    EXPECT_EQ(lines[8].substr(5), ".text");
}

TEST_F(ElfSymbols, DumpLines) {
    open(kElf, build(true, {{".symtab", 2, symbols(true, syms())}, {".strtab", 3, strtab()}}));
    ASSERT_EQ(load(), front_test::FrontTest::kOk);
    print_test::g_journal.clear();
    method(&heap_elf_dump_header, kElf);
    auto lines = printed();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[2], "h2 7f");
    EXPECT_EQ(lines[6], "h6 ELF32");
    EXPECT_EQ(lines[7], "h7 MSB");
    EXPECT_EQ(lines[10], "h10 REL");
    EXPECT_EQ(lines[11], "h11 386");
    EXPECT_EQ(lines[20], "h20 28");   // entry size 40
    EXPECT_EQ(lines[23], "end");
    // Every line is followed by the console flush.
    EXPECT_EQ(std::count(print_test::g_journal.begin(), print_test::g_journal.end(), "fflush1"), 24);

    // Section 2 (.strtab): its name, type and fields.
    print_test::g_journal.clear();
    method(&heap_elf_dump_section, kElf, 2u, ld32(kElf + kElfSections) + 80);
    lines = printed();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "s0 2");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " .strtab");
    EXPECT_EQ(lines[2], "s2 STRTAB");
    EXPECT_EQ(lines[6], "s6 b");

    // Symbols: names checked against the strings, sections against the count.
    const uint32_t r = 0x00220000;
    struct Case {
        uint32_t name, section;
        std::string shown, section_name;
        long reports;
    } cases[] = {
        {6, 1, "tick", ".symtab", 0},
        {11, 2, "", ".strtab", 1},            // offset at the table's end
        {0x7FFFFFFF, 0xFFF1, "", "", 1},      // offset far outside, absolute section
        {4, 3, "n", ".shstrtab", 0},          // the tail of a name
        {1, 4, "main", "", 1},                // section index equal to the count
        {1, 0xFEFF, "main", "", 1},           // a huge section index
    };
    for (const Case& c : cases) {
        words(r, {c.name, 0x100, 4, 0x00000112u | (c.section << 16)});
        st8(r + 12, 0x12);
        st8(r + 13, 0);
        st16(r + 14, static_cast<uint16_t>(c.section));
        print_test::g_journal.clear();
        testing::internal::CaptureStderr();
        method(&heap_elf_dump_symbol, kElf, 7u, r);
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), c.reports) << report;
        lines = printed();
        ASSERT_EQ(lines.size(), 10u);
        char expect[64];
        std::snprintf(expect, sizeof expect, "y1 %x %s", c.name, c.shown.c_str());
        EXPECT_EQ(lines[1], expect);
        std::snprintf(expect, sizeof expect, "y8 %x %s", c.section, c.section_name.c_str());
        EXPECT_EQ(lines[8], expect);
    }
    // A name that runs to the end of the strings is cut there.
    st32(kElf + kElfStringsSize, 9);   // "\0main\0tic"
    words(r, {6, 0, 0, 0});
    print_test::g_journal.clear();
    method(&heap_elf_dump_symbol, kElf, 7u, r);
    EXPECT_EQ(printed()[1], "y1 6 tic");
    // Null records print their index line alone.
    print_test::g_journal.clear();
    method(&heap_elf_dump_symbol, kElf, 3u, 0u);
    method(&heap_elf_dump_section, kElf, 4u, 0u);
    EXPECT_EQ(printed(), (std::vector<std::string>{"y0 3", "s0 4"}));
}

}  // namespace
