// Encoded type and function names, ELF32 byte-order conversion and flag sets
// as text.
#include "streams_test_support.h"

using namespace mirel;
using namespace cio;

namespace {

class CoreDecode : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        cstr(kDecoderSeparator, "__");
        cstr(kDecoderCtorName, "__ct");
        cstr(kDecoderDtorName, "__dt");
        // Operator table: {encoded, readable}, ended by a zero word.
        words(kOperatorTable, {cstr(kText + 0x100, "__pl"), cstr(kText + 0x110, "operator+"),
                               cstr(kText + 0x120, "__as"), 0,  // no readable name: skipped
                               cstr(kText + 0x130, "__as"), cstr(kText + 0x140, "operator="), 0, 0});
    }
    std::string type_name(const std::string& source, uint32_t room) {
        cstr(kText, source);
        gmemset(kBuf, 0x77, room + 16);
        plain(&core_decode_type_name, kText, kBuf, room);
        EXPECT_EQ(ld8(kBuf + room), 0x77) << source << " wrote past its room";
        return room == 0 ? std::string() : text(kBuf);
    }
    std::string function_name(const std::string& name, uint32_t room) {
        cstr(kText, name);
        gmemset(kBuf, 0x77, room + 16);
        st32(kStatus, 0xDEAD);
        EXPECT_EQ(stdcall(&core_decode_function_name, kStatus, kText, kBuf, room, 0u), kStatus);
        EXPECT_TRUE(ok_status());
        EXPECT_EQ(ld8(kBuf + room), 0x77) << name << " wrote past its room";
        return room == 0 ? std::string() : text(kBuf);
    }
};

TEST_F(CoreDecode, TypeNames) {
    struct Case {
        const char* source;
        uint32_t room;
        const char* want;
    } cases[] = {
        {"Q23Abc4Defg", 64, "Abc::Defg"},
        {"Q23Abc4Defg", 5, "AbcD"},
        {"PPQ21A1B", 64, "A::B**"},
        {"PPQ11X", 3, "X*"},
        {"int", 64, ""},
        {"Q0Abc", 64, ""},
        {"", 64, ""},
        {"Q111Vec<Q21A1B>", 64, "Vec<A::B>"},
        {"Q29Vec<Q11T>4Iter", 64, "Vec<T>::Iter"},  // the text after a template goes on
        {"Q11AiQ11B", 64, "AB"},  // names follow each other, plain text dropped
        {"PQ", 64, "*"},
        {"Q15Short", 64, "Short"},
        {"Q19Short", 64, "Short"},  // a length beyond the text stops at its end
    };
    for (const Case& c : cases) EXPECT_EQ(type_name(c.source, c.room), c.want) << c.source;
    EXPECT_EQ(type_name("Q23Abc4Defg", 1), "");
    type_name("Q23Abc4Defg", 0);
    EXPECT_EQ(ld8(kBuf), 0x77);
}

TEST_F(CoreDecode, TemplateArgumentsStayInTheScratchBuffer) {
    const std::string comp = "Big<Q13zzz>";
    // A component whose argument text is longer than the scratch buffer.
    std::string longer = "X<" + std::string(400, 'y') + ">";
    const std::string source = "Q1" + std::to_string(longer.size()) + longer;
    const std::string got = type_name(source, 1024);
    EXPECT_EQ(got, "X<>");
    EXPECT_EQ(type_name("Q1" + std::to_string(comp.size()) + comp, 64), "Big<zzz>");
}

TEST_F(CoreDecode, FunctionNames) {
    struct Case {
        const char* name;
        uint32_t room;
        const char* want;
    } cases[] = {
        {"f__Q23Abc4Defg", 64, "Abc::Defg::f"},
        {"__ct__Q23Abc4Defg", 64, "Abc::Defg::Defg"},
        {"__dt__Q23Abc4Defg", 64, "Abc::Defg::~Defg"},
        {"__pl__Q23Abc4Defg", 64, "Abc::Defg::operator+"},
        {"__as__Q11A", 64, "A::operator="},
        {"__xx__Q11A", 64, "A::__xx"},
        {"plain_name", 64, "plain_name"},
        {"plain_name", 6, "plain"},
        {"f__3Abc", 64, "f"},    // a class part that is not qualified
        {"__ct__3Abc", 64, ""},  // ... leaves the constructor's class name empty
        {"__", 64, "__"},        // the separator is looked for after the first character
        {"f__Q23Abc4Defg", 8, "Abc::De"},
        {"__dt__Q11A", 5, "A::~"},
        {"__dt__Q11A", 4, "A::"},
    };
    for (const Case& c : cases) EXPECT_EQ(function_name(c.name, c.room), c.want) << c.name << " " << c.room;
    function_name("f__Q11A", 0);
    EXPECT_EQ(ld8(kBuf), 0x77);
}

TEST_F(CoreDecode, ElfFileHeaderSwap) {
    uint8_t header[52];
    for (uint32_t i = 0; i < 52; ++i) header[i] = static_cast<uint8_t>(i);
    header[0x10] = 0x00;
    header[0x11] = 0x02;  // e_type 2, big-endian
    gwrite(kBuf, header, 52);
    g_cpu.eax = kBuf;
    plain(&core_elf_swap_file_header);
    uint8_t got[52];
    gread(got, kBuf, 52);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], header[i]);  // e_ident
    EXPECT_EQ(got[0x10], 0x02);
    EXPECT_EQ(got[0x11], 0x00);
    EXPECT_EQ(ld32(kBuf + 0x18), 0x18191A1Bu);
    EXPECT_EQ(ld16(kBuf + 0x32), 0x3233u);
    g_cpu.eax = kBuf;
    plain(&core_elf_swap_file_header);  // twice restores the header
    gread(got, kBuf, 52);
    EXPECT_EQ(std::memcmp(got, header, 52), 0);
}

TEST_F(CoreDecode, ElfSectionsAndSymbols) {
    for (uint32_t i = 0; i < 80; ++i) st8(kBuf + i, static_cast<uint8_t>(i));
    g_cpu.eax = 2;
    g_cpu.ecx = kBuf;
    plain(&core_elf_swap_section_headers);
    EXPECT_EQ(ld32(kBuf), 0x00010203u);
    EXPECT_EQ(ld32(kBuf + 76), 0x4C4D4E4Fu);
    for (uint32_t count : {0u, 0xFFFFFFFFu}) {
        st32(kBuf + 0x100, 0x11223344);
        g_cpu.eax = count;
        g_cpu.ecx = kBuf + 0x100;
        plain(&core_elf_swap_section_headers);
        g_cpu.eax = count;
        g_cpu.ecx = kBuf + 0x100;
        plain(&core_elf_swap_symbols);
        EXPECT_EQ(ld32(kBuf + 0x100), 0x11223344u);
    }

    // A symbol: st_info and st_other stay, st_shndx 0x0001 becomes 0x0100.
    gwrite(kBuf + 0x200, "\x00\x00\x00\x01\x00\x00\x10\x00\x00\x00\x00\x20\x12\x00\x00\x01", 16);
    g_cpu.eax = 1;
    g_cpu.ecx = kBuf + 0x200;
    plain(&core_elf_swap_symbols);
    EXPECT_EQ(ld32(kBuf + 0x200), 1u);
    EXPECT_EQ(ld32(kBuf + 0x204), 0x1000u);
    EXPECT_EQ(ld32(kBuf + 0x208), 0x20u);
    EXPECT_EQ(ld8(kBuf + 0x20C), 0x12);
    EXPECT_EQ(ld8(kBuf + 0x20D), 0x00);
    EXPECT_EQ(ld16(kBuf + 0x20E), 0x0001u);
}

TEST_F(CoreDecode, ElfSectionHeaderLookup) {
    const uint32_t reader = kObj;
    st16(reader + 62, 40);
    st32(reader + 76, 3);
    st32(reader + 80, 0x00670000);
    struct Case {
        uint32_t index, want;
    } cases[] = {{0, 0x00670000}, {3, 0x00670078}, {4, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& c : cases) EXPECT_EQ(method(&core_elf_section_header, reader, c.index), c.want) << c.index;
    st32(reader + 80, 0);
    EXPECT_EQ(method(&core_elf_section_header, reader, 0u), 0u);
}

TEST_F(CoreDecode, FlagSetsToText) {
    cstr(kFlagSeparator, "|");
    cstr(kFlagFirst, "");
    cstr(kFlagFormat, "%s%s");
    const uint32_t table = kText + 0x400;
    words(table, {0x1, cstr(kText + 0x500, "X"), 0x3, cstr(kText + 0x510, "BOTH"), 0x4,
                  cstr(kText + 0x520, "Y"), 0x8, cstr(kText + 0x530, ""), 0, 0,
                  0x10, cstr(kText + 0x540, "AFTER_END")});
    struct Case {
        uint32_t flags;
        const char* want;
    } cases[] = {{0, ""}, {0x5, "X|Y"}, {0x2, ""}, {0xC, "Y"}, {0x1D, "X|Y"}, {0xFFFFFFFFu, "X|Y"}};
    for (const Case& c : cases) {
        gmemset(kBuf, 0x55, 64);
        const uint32_t ebx = g_cpu.ebx = kBuf;
        EXPECT_EQ(mirel::ccall(&core_flags_to_text, c.flags, table), kBuf);
        EXPECT_EQ(g_cpu.ebx, ebx);
        EXPECT_EQ(text(kBuf), c.want) << c.flags;
    }
    cstr(kFlagFirst, "<");
    g_cpu.ebx = kBuf;
    mirel::ccall(&core_flags_to_text, 0x4u, table);
    EXPECT_EQ(text(kBuf), "<Y");
}

}  // namespace
