// Opening 32-bit ELF files written by the test in both byte orders, and the
// files that must fail cleanly.
#include <cstring>

#include "game/stream/elf.h"
#include "settings_world.h"

namespace {

using namespace settings_world;

// An ELF32 image: a header, `sections` headers at `shoff` (null, .text,
// .shstrtab), the name table after the headers.
struct Image {
    bool big = false;
    uint16_t shentsize = 40;
    bool no_shoff = false;
    bool names_past_end = false;
    bool names_without_nul = false;
    std::string bytes = {};

    void put(size_t at, uint32_t v, int width) {
        if (bytes.size() < at + width) bytes.resize(at + width, '\0');
        for (int i = 0; i < width; ++i) {
            const int shift = big ? 8 * (width - 1 - i) : 8 * i;
            bytes[at + i] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    std::string build() {
        const std::string names = names_without_nul ? std::string("\0.text\0.shstrtab", 16)
                                                    : std::string("\0.text\0.shstrtab\0", 17);
        const uint32_t shoff = 64, count = 3, names_at = shoff + count * shentsize;
        bytes.assign(names_at, '\0');
        const char ident[] = {0x7F, 'E', 'L', 'F', 1, static_cast<char>(big ? 2 : 1), 1};
        std::memcpy(bytes.data(), ident, sizeof ident);
        put(16, 2, 2);                      // e_type
        put(18, 3, 2);                      // e_machine
        put(20, 1, 4);                      // e_version
        put(24, 0x11000, 4);                // e_entry
        put(32, no_shoff ? 0 : shoff, 4);   // e_shoff
        put(40, 52, 2);                     // e_ehsize
        put(46, shentsize, 2);
        put(48, count, 2);
        put(50, 2, 2);                      // e_shstrndx
        const uint32_t text = shoff + shentsize;
        put(text + 0, 1, 4);
        put(text + 4, 1, 4);
        put(text + 8, 6, 4);
        put(text + 16, 0x1234, 4);
        put(text + 20, 0x56, 4);
        const uint32_t strtab = shoff + 2 * shentsize;
        put(strtab + 0, 7, 4);
        put(strtab + 4, 3, 4);
        put(strtab + 16, names_at, 4);
        put(strtab + 20, names_past_end ? 400 : static_cast<uint32_t>(names.size()), 4);
        bytes += names;
        return bytes;
    }
};

class ElfFile : public SettingsWorld {
protected:
    static inline V s_slots;
    static void give_up() {
        s_slots.push_back(21);
        mirel::ret();
    }
    static void check_failed() {
        s_slots.push_back(23);
        mirel::ret(4);
    }
    // Slot 24: (status, offset, bytes, &block), pops 16: a new block of the
    // range from the stream's file.
    static void read_range() {
        s_slots.push_back(24);
        const uint32_t self = g_cpu.ecx, status = mirel::arg(1), offset = mirel::arg(2), bytes = mirel::arg(3);
        const uint32_t s = ld32(self + stream::kElfStream);
        const bool ok = uint64_t{offset} + bytes <= ld32(s + kStreamSize);
        if (ok) {
            const uint32_t block = mirel::vcall(heap::owner_heap(self), core::kHeapAlloc, bytes + 1);
            gmemcpy(block, ld32(s + kStreamData) + offset, bytes);
            st32(mirel::arg(4), block);
        }
        st32(status, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
        g_cpu.eax = status;
        mirel::ret(16);
    }
    uint32_t elf = 0;
    void SetUp() override {
        SettingsWorld::SetUp();
        s_slots.clear();
        const uint32_t cls = sized_class(30, 0x60);
        slot_fn(cls, stream::kElfRelease, &give_up);
        slot_fn(cls, stream::kElfCheckFailed, &check_failed);
        slot_fn(cls, stream::kElfReadRange, &read_range);
        elf = make(cls);
        for (uint32_t format : {stream::kElfNoStream, stream::kElfShortHeader, stream::kElfBadMagic,
                                stream::kElfNoSections}) {
            put(format, "elf report: %s\n");
        }
    }
    uint32_t open(const std::string& name) {
        const uint32_t status = 0x02570000, esp0 = g_cpu.esp;
        EXPECT_EQ(mirel::thiscall(&stream_elf_open, elf, status, put(0x02510000, name)), status);
        EXPECT_EQ(g_cpu.esp, esp0);
        return ld32(status);
    }
    std::string bytes_at(uint32_t at, uint32_t n) { return std::string(reinterpret_cast<const char*>(gptr(at)), n); }
};

TEST_F(ElfFile, BothByteOrdersReadTheSame) {
    g_files["little.elf"] = Image{}.build();
    g_files["big.elf"] = Image{.big = true}.build();
    ASSERT_EQ(open("little.elf"), kOk);
    const std::string header = bytes_at(elf + stream::kElfHeader + 16, 36);
    const std::string sections = bytes_at(ld32(elf + stream::kElfSections), 120);
    const std::string names = bytes_at(ld32(elf + stream::kElfNames), 17);
    EXPECT_EQ(ld32(elf + stream::kElfCount), 3u);
    EXPECT_EQ(ld32(elf + stream::kElfNamesSize), 17u);
    EXPECT_EQ(names, std::string("\0.text\0.shstrtab\0", 17));
    EXPECT_EQ(ld32(ld32(elf + stream::kElfSections) + 40 + 16), 0x1234u);
    EXPECT_EQ(s_slots, (V{21, 24, 24}));
    EXPECT_STREQ(gstr(ld32(elf + stream::kElfName)), "little.elf");
    ASSERT_EQ(open("big.elf"), kOk);
    EXPECT_EQ(bytes_at(elf + stream::kElfHeader + 16, 36), header);
    EXPECT_EQ(bytes_at(ld32(elf + stream::kElfSections), 120), sections);
    EXPECT_EQ(bytes_at(ld32(elf + stream::kElfNames), 17), names);
    EXPECT_EQ(ld8(elf + stream::kElfData), 2) << "e_ident is not swapped";
}

struct BadFile {
    const char* what;
    Image image;
    size_t cut;      // 0: whole
    V slots;         // ElfFile slots called
};
class ElfFailure : public ElfFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ElfFailure, FailsCleanly) {
    Image image = GetParam().image;
    std::string bytes = image.build();
    if (GetParam().cut != 0) bytes.resize(GetParam().cut);
    if (std::string(GetParam().what) == "bad magic") bytes[1] = 'X';
    g_files["bad.elf"] = bytes;
    EXPECT_EQ(open("bad.elf"), kFailed);
    EXPECT_EQ(s_slots, GetParam().slots);
}
INSTANTIATE_TEST_SUITE_P(
    Files, ElfFailure,
    ::testing::Values(BadFile{"no section table", Image{.no_shoff = true}, 0, {21, 23}},
                      BadFile{"a 30-byte file", Image{}, 30, {21, 23}},
                      BadFile{"bad magic", Image{}, 0, {21, 23}},
                      BadFile{"32-byte section headers", Image{.shentsize = 32}, 0, {21, 23}},
                      BadFile{"section table cut off", Image{}, 100, {21}},
                      BadFile{"names past the end", Image{.names_past_end = true}, 0, {21, 24}},
                      BadFile{"names without NUL", Image{.names_without_nul = true}, 0, {21, 24, 24}}));

TEST_F(ElfFile, AMissingFileFailsAtTheStream) {
    EXPECT_EQ(open("nowhere.elf"), kFailed);
    EXPECT_EQ(s_slots, (V{21}));
    const uint32_t s = ld32(elf + stream::kElfStream);
    ASSERT_NE(s, 0u);
    EXPECT_STREQ(gstr(ld32(s + stream::kStreamOpenedName)), "nowhere.elf");
}

}  // namespace
