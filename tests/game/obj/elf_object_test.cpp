// ELF object: releasing the tables and the image, the table dumps, and the
// address symbol index built from its symbols (files made by the assembler
// and built here).
#include "game/obj/elf_object.h"

#include <string>
#include <vector>

#include "game/heap/elf_test_support.h"
#include "game/heap/object_model_test_support.h"
#include "game/heap/print_test_support.h"
#include "game/obj/bucket_tables.h"
#include "game/obj/string_table.h"
#include "game/obj/symbol_index.h"

namespace {

using namespace om_test;
using namespace mirel;
using namespace obj;
using V = std::vector<uint32_t>;

constexpr uint32_t kElf = 0x02500000, kElfVt = 0x02501000, kIndex = 0x02510000,
                   kIndexVt = 0x02511000, kNamesVt = 0x02512000, kFirst = 0x02520000,
                   kSecond = 0x02521000, kRecords = 0x02530000, kHeads = 0x02531000,
                   kBytes1 = 0x02532000, kBytes2 = 0x02533000, kOut = 0x02540000,
                   kStream = 0x02550000, kStreamVt = 0x02551000;
constexpr uint32_t kFns = ObjectModelTest::kFn + 0x6000;

// Index slot 28: the home bucket of an address, (address - low) / width,
// kept below the bucket count.
void home_bucket() {
    record(kSymSlotBucket, 1);
    const uint32_t x = g_cpu.ecx, width = std::max(ld32(x + kSymWidth), 1u);
    const uint32_t n = std::max(ld32(x + kSymBucketCount), 1u);
    g_cpu.eax = std::min((arg(1) - ld32(x + kSymLow)) / width, n - 1);
    ret(4);
}
// ELF slot 27: the name with a "fn:" prefix, cut to the buffer's size.
void convert_name() {
    record(kElfSlotConvertName, 5);
    const std::string name = "fn:" + std::string(gstr(arg(2)));
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(name.size()), arg(4));
    gwrite(arg(3), name.data(), n);
    st8(arg(3) + n, 0);
    heap::write_status(arg(1), true);
    g_cpu.eax = arg(1);
    ret(20);
}

class ElfObject : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        array_class(4, false);
        print_test::install_logs(0x02560000, 0x02561000, kFns + 0x800);
        gmemset(kElf, 0, 0x100);
        object_table(kElfVt, test_class(50));
        words(kElf, {kElfVt, 1});
        st32(kElf + heap::kElfName, cstr(kElf + 0xC0, "game.sym"));
        slot(kElfVt, heap::kElfSlotRead, &elf_test::read_slot, 0);
        slot(kElfVt, kElfSlotLoad, &heap_elf_load_symbols, 1);
        slot(kElfVt, kElfSlotConvertName, &convert_name, 2);
        st8(heap::kHostOrderByte, 0);
        cstr(core::kEmptyText, "");
        cstr(kElfNoSymbols, "no symbols in %s");
        cstr(kElfSectionsTitle, "%d sections (%d)");
        cstr(kElfSymbolsTitle, "%d symbols (%d)");
        for (uint32_t f : heap::kElfSectionLines) cstr(f, "s");
        for (uint32_t f : heap::kElfSymbolLines) cstr(f, "y");
        cstr(heap::kElfSectionLines[0], "section %u");
        cstr(heap::kElfSymbolLines[0], "symbol %u");
        cstr(heap::kElfSymbolLines[1], "name %x %s");
        cstr(heap::kElfDumpEnd, "-");
        // The index: its own slots, records and heads, two string tables.
        object_table(kIndexVt, test_class(51));
        slot(kIndexVt, kSymSlotAdd, &obj_symindex_add, 3);
        slot(kIndexVt, kSymSlotBucket, &home_bucket, 4);
        slot(kIndexVt, kSymSlotEnter, &obj_symindex_enter, 5);
        slot(kIndexVt, kSymSlotBuckets, &obj_symindex_set_buckets, 6);
        object_table(kNamesVt, test_class(52));
        place(kFns + 16 * 7, &recorded<21, 1>);
        place(kFns + 16 * 8, &recorded<23, 1>);
        st32(kNamesVt + 4 * 21, kFns + 16 * 7);
        st32(kNamesVt + 4 * 23, kFns + 16 * 8);
        gmemset(kIndex, 0, 0x40);
        words(kIndex, {kIndexVt, 1});
        st32(kIndex + kSymRanges, ref_array(kRecords, 0, 0));
        st32(kIndex + kSymBuckets, ref_array(kHeads, 0, 0));
        for (auto [table, bytes] : {std::pair{kFirst, kBytes1}, {kSecond, kBytes2}}) {
            gmemset(table, 0, 0x20);
            words(table, {kNamesVt, 1});
            st32(table + kStrTableBytes, ref_array(bytes, 0, 0));
        }
        st32(kIndex + kSymFirstNames, kFirst);
        st32(kIndex + kSymSecondNames, kSecond);
    }
    void slot(uint32_t vt, uint32_t n, mirel_fn fn, uint32_t k) {
        st32(vt + 4 * n, kFns + 16 * k);
        place(kFns + 16 * k, fn);
    }
    uint32_t build(bool functions_only) {
        st32(kOut, 0);
        EXPECT_EQ(method(&obj_elf_build_symbol_index, kElf, kOut, kIndex, functions_only ? 0xFFFFFF01u : 0xFFFFFF00u),
                  kOut);
        return ld32(kOut);
    }
    V layout() const {
        return {ld32(kIndex + kSymPrepared), ld32(kIndex + kSymBucketCount), ld32(kIndex + kSymLow),
                ld32(kIndex + kSymEnd), ld32(kIndex + kSymWidth)};
    }
    std::string first_name(uint32_t offset) const { return gstr(ld32(kBytes1 + 16) + offset); }
    static std::vector<std::string> printed() { return print_test::first_stream_lines(); }
};

TEST_F(ElfObject, IndexOfTwoFunctions) {
    const std::string file = elf_test::read_file(std::string(QSG_ELF_FIXTURES) + "/elf_functions.o");
    if (file.empty()) GTEST_SKIP() << "no assembler output";
    elf_test::open(kElf, file);
    EXPECT_EQ(build(true), kOk);
    EXPECT_EQ(layout(), (V{2, 8, 0x1000, 0x5800, 0x900}));
    ASSERT_EQ(elements(kRecords).size(), 8u);
    const V r = elements(kRecords);
    EXPECT_EQ((V{r[1], r[2], r[3], r[5], r[6], r[7]}), (V{0x1234, 0, 0xFFFFFFFF, 0x5678, 0, 0xFFFFFFFF}));
    EXPECT_EQ(first_name(r[0]), "fn:low_fn");
    EXPECT_EQ(first_name(r[4]), "fn:high_fn");
    V heads = elements(kHeads);
    ASSERT_EQ(heads.size(), 8u);
    EXPECT_EQ(heads[0], 0u);
    EXPECT_EQ(heads[7], 1u);
    EXPECT_EQ(std::count(heads.begin(), heads.end(), 0xFFFFFFFFu), 6);
    // Looking an address up finds the function's range.
    EXPECT_EQ(method(&obj_symindex_lookup, kIndex, 0x5678u), 1u);

    // Every symbol: the whole count and all four records, the null symbol
    // and the data object (value 0) included, the bounds as before.
    st32(kIndex + kSymRanges, ref_array(kRecords, 0, 0));
    EXPECT_EQ(build(false), kOk);
    EXPECT_EQ(layout(), (V{4, 16, 0x1000, 0x5800, 0x480}));
    EXPECT_EQ(elements(kRecords).size(), 16u);
}

TEST_F(ElfObject, IndexWithoutFunctions) {
    const std::string strings("\0data\0", 6);
    elf_test::open(kElf, elf_test::build(false, {{".symtab", 2, elf_test::symbols(false, {{0, 0, 0, 0, 0, 0},
                                                                                            {1, 0x8000, 4, 0x11, 0, 1}})},
                                                 {".strtab", 3, strings}}));
    EXPECT_EQ(build(true), kOk);
    EXPECT_EQ(layout(), (V{0, 0, 0xFFFFFC00, 0x400, 1}));
    EXPECT_TRUE(elements(kRecords).empty());
    EXPECT_TRUE(elements(kHeads).empty());
    // A symbol value of 0xFFFFFFFF leaves the bounds alone but gets a record.
    elf_test::open(kElf, elf_test::build(false, {{".symtab", 2, elf_test::symbols(false, {{1, 0x2345, 4, 0x12, 0, 1},
                                                                                            {1, 0xFFFFFFFF, 4, 0x12, 0, 1}})},
                                                 {".strtab", 3, strings}}));
    st32(kElf + heap::kElfSymbolCount, 0);
    EXPECT_EQ(build(true), kOk);
    EXPECT_EQ(layout(), (V{1, 4, 0x2000, 0x2400, 0x100}));
    EXPECT_EQ(elements(kRecords).size(), 8u);
    // No symbols after loading: the line, failure, the index untouched.
    elf_test::open(kElf, elf_test::build(false, {{".symtab", 2, ""}, {".strtab", 3, strings}}));
    st32(kElf + heap::kElfSymbolCount, 0);
    print_test::g_journal.clear();
    EXPECT_EQ(build(true), kFailed);
    EXPECT_EQ(printed(), std::vector<std::string>{"no symbols in game.sym"});
    EXPECT_EQ(layout(), (V{1, 4, 0x2000, 0x2400, 0x100}));
}

TEST_F(ElfObject, AddKeepsNamesOnceAndGrowsTheRecords) {
    st32(kIndex + kSymLow, 0);
    st32(kIndex + kSymEnd, 0x1000);
    method(&obj_symindex_set_buckets, kIndex, 4u);
    EXPECT_EQ(ld32(kIndex + kSymWidth), 0x400u);
    EXPECT_EQ(elements(kHeads), (V{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    const uint32_t a = cstr(kOut + 0x100, "alpha"), b = cstr(kOut + 0x200, "beta"), empty = cstr(kOut + 0x300, "");
    EXPECT_EQ(method(&obj_symindex_add, kIndex, a, 0x10u, 4u, b), 0u);
    EXPECT_EQ(method(&obj_symindex_add, kIndex, a, 0x810u, 4u, 0u), 1u);
    EXPECT_EQ(method(&obj_symindex_add, kIndex, 0u, 0xC00u, 4u, empty), 2u);
    EXPECT_EQ(elements(kRecords), (V{0, 0x10, 4, 0, 0, 0x810, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0xC00, 4, 0xFFFFFFFF}));
    EXPECT_EQ(ld32(kBytes1 + 8), 6u);   // "alpha" once
    EXPECT_EQ(ld32(kBytes2 + 8), 5u);
    EXPECT_EQ(elements(kHeads), (V{0, 0xFFFFFFFF, 1, 2}));
    // A re-layout clears the heads and enters every record again; a record
    // that finds no free bucket makes the index lay itself out anew with
    // twice the buckets, until all fit.
    method(&obj_symindex_set_buckets, kIndex, 1u);
    EXPECT_EQ(ld32(kIndex + kSymBucketCount), 4u);
    EXPECT_EQ(ld32(kIndex + kSymWidth), 0x400u);
    EXPECT_EQ(elements(kHeads), (V{0, 0xFFFFFFFF, 1, 2}));
    // The record count setter.
    st32(kOut, 0);
    method(&obj_symindex_set_record_count, kIndex, kOut, 2u);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(ld32(kRecords + 8), 8u);
    method(&obj_symindex_set_record_count, kIndex, kOut, 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kRecords + 8), 8u);
}

TEST_F(ElfObject, ReleaseTablesAndImage) {
    const uint32_t blocks[] = {bump(main_heap, 16, 4), 0, bump(main_heap, 16, 4), bump(main_heap, 16, 4)};
    st32(kElf + heap::kElfSections, blocks[0]);
    st32(kElf + heap::kElfSectionNames, blocks[1]);
    st32(kElf + heap::kElfStrings, blocks[2]);
    st32(kElf + heap::kElfSymbols, blocks[3]);
    object_table(kStreamVt, test_class(53));
    slot(kStreamVt, kElfStreamClose, &recorded<kElfStreamClose, 0>, 9);
    words(kStream, {kStreamVt, 1});
    st32(kElf + kElfStream, kStream);
    st32(kOut, 0);
    g_calls.clear();
    EXPECT_EQ(method(&obj_elf_release_tables, kElf, kOut), kOut);
    EXPECT_EQ(ld32(kOut), kOk);
    EXPECT_EQ(frees(), (std::vector<Call>{{main_heap, 64, {blocks[0]}}, {main_heap, 64, {blocks[2]}},
                                          {main_heap, 64, {blocks[3]}}}));
    EXPECT_EQ(slots_on(kStream), V{22});
    EXPECT_EQ(slots_on(kElf), V{21});
    EXPECT_EQ(ld32(kElf + heap::kElfSections), blocks[0]);

    // The image: freed where a heap holds it; the loaded byte cleared.
    for (uint32_t image : {bump(main_heap, 32, 4), 0x0F000000u, 0u}) {
        st32(kElf + kElfImage, image);
        st8(kElf + kElfImageLoaded, 1);
        g_calls.clear();
        method(&obj_elf_release_image, kElf);
        EXPECT_EQ(ld8(kElf + kElfImageLoaded), 0u);
        EXPECT_EQ(ld32(kElf + kElfImage), image);
        EXPECT_EQ(frees().size(), image != 0 && image != 0x0F000000u ? 1u : 0u);
    }
}

TEST_F(ElfObject, TableDumps) {
    elf_test::open(kElf, elf_test::build(false, {{".symtab", 2, elf_test::symbols(false, {{0, 0, 0, 0, 0, 0},
                                                                                            {1, 0x10, 4, 0x12, 0, 1}})},
                                                 {".strtab", 3, std::string("\0f\0", 3)}}));
    st32(kOut, 0);
    method(&heap_elf_load_symbols, kElf, kOut);
    print_test::g_journal.clear();
    method(&obj_elf_dump_sections, kElf);
    std::vector<std::string> lines = printed();
    EXPECT_EQ(lines[0], "4 sections (4)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "section 3"), 1);
    EXPECT_EQ(lines.size(), 1u + 4 * 12);
    print_test::g_journal.clear();
    method(&obj_elf_dump_symbols, kElf);
    lines = printed();
    EXPECT_EQ(lines[0], "2 symbols (2)");
    EXPECT_EQ(lines[1], "symbol 0");
    EXPECT_EQ(lines[12], "name 1 f");
    EXPECT_EQ(lines.size(), 1u + 2 * 10);
    // Without sections only the header line; short entries are refused.
    st32(kElf + heap::kElfSectionCount, 0);
    print_test::g_journal.clear();
    method(&obj_elf_dump_sections, kElf);
    EXPECT_EQ(printed(), std::vector<std::string>{"0 sections (0)"});
    st32(kElf + heap::kElfSectionCount, 4);
    st16(kElf + heap::kElfSectionEntrySize, 8);
    print_test::g_journal.clear();
    method(&obj_elf_dump_sections, kElf);
    EXPECT_EQ(printed(), std::vector<std::string>{"4 sections (4)"});
}

}  // namespace
