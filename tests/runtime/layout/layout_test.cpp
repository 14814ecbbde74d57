// Guest memory layout: the map built from an XBE image, the boot thread's
// records, the device blocks, shutdown, and the refusal of corrupt images.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/window.h"
#include "kernel/core/kernel.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "support/xbe_writer.h"

namespace {

using xbe::StandardGame;

constexpr uint64_t kMiB = 1024 * 1024;

// Protection string ("rw-p", "---p", ...) of the host mapping holding `p`,
// empty when nothing is mapped there.
std::string host_prot(const void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
            return perms;
        }
    }
    return {};
}

// True when every byte of [p, p + len) lies in some host mapping.
// Every page of [p, p + len) is mapped with no access at all.
bool inaccessible(const uint8_t* p, uint64_t len) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(p);
    const uintptr_t hi = lo + len;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t covered = lo;
    while (std::getline(maps, line)) {
        unsigned long a = 0, b = 0;
        char perms[8] = "";
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &a, &b, perms) != 3) continue;
        if (b <= covered || a >= hi) continue;
        if (a > covered || std::strncmp(perms, "---", 3) != 0) return false;
        covered = b;
        if (covered >= hi) return true;
    }
    return false;
}

bool fully_mapped(const uint8_t* p, uint64_t len) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(p);
    const uintptr_t hi = lo + len;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t covered = lo;  // maps are sorted by address
    while (std::getline(maps, line)) {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &a, &b) != 2) continue;
        if (b <= covered || a > covered) {
            if (a > covered && a < hi) return false;
            continue;
        }
        covered = b;
        if (covered >= hi) return true;
    }
    return covered >= hi;
}

bool unmapped(const uint8_t* p) {
    unsigned char v;
    return mincore(const_cast<uint8_t*>(p), 4096, &v) != 0;
}

struct Built {
    int ok;
    std::string log;
};

Built build(const std::vector<uint8_t>& image) {
    testing::internal::CaptureStderr();
    int ok = xbox_MemoryLayoutInit(image.data(), image.size());
    return {ok, testing::internal::GetCapturedStderr()};
}

std::string shutdown_log() {
    testing::internal::CaptureStderr();
    xbox_MemoryLayoutShutdown();
    return testing::internal::GetCapturedStderr();
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("MIREL_AC97_READY");
        unsetenv("MIREL_TRAP_NULL");
        unsetenv("MIREL_EXT_VMA");
    }
    void TearDown() override {
        if (xbox_GetMemoryBase()) shutdown_log();
    }
};

TEST_F(LayoutTest, StandardImageBuildsTheWholeMap) {
    xbe::Writer w = StandardGame::writer();
    const std::vector<uint8_t> image = w.build();
    Built b = build(image);
    ASSERT_EQ(b.ok, 1) << b.log;

    uint8_t* base = static_cast<uint8_t*>(xbox_GetMemoryBase());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(g_xbox_mem_offset, reinterpret_cast<uint64_t>(base));
    EXPECT_EQ(xbox_GetMemoryOffset(), reinterpret_cast<uint64_t>(base));
    EXPECT_EQ(xbox_GetMappedSize(), 64 * kMiB);
    EXPECT_EQ(g_layout.whole_window, 1);
    EXPECT_EQ(g_layout.reservation_size, 0x200000000ull);
    // No guest address reaches outside the reservation: the whole window is
    // mapped, and the gaps between the regions are plain zeroed memory.
    EXPECT_TRUE(fully_mapped(base, 0x100000000ull));
    // Above it, 4 GiB that nothing may touch: no 32-bit address plus a 32-bit
    // length gets past them.
    EXPECT_TRUE(inaccessible(base + 0x100000000ull, 0x100000000ull));
    EXPECT_EQ(ld32(0x7FFF0000), 0u);
    EXPECT_EQ(ld32(0xC0000000), 0u);
    EXPECT_EQ(ld32(0xFFFFFFFC), 0u);

    // Headers and sections.
    const uint32_t headers = xbe::get32(image, xbe::kHeadersSize);
    EXPECT_EQ(std::memcmp(gptr(0x00010000), image.data(), headers), 0);
    EXPECT_EQ(ld8(StandardGame::kTextVa + 0x1234), 0x34);
    EXPECT_EQ(ld8(StandardGame::kDataVa + 0xFF), 0x5A);
    EXPECT_EQ(ld32(StandardGame::kDataVa + 0x100), 0u);  // BSS
    EXPECT_EQ(g_xbox_image_lo, StandardGame::kTextVa);
    EXPECT_EQ(g_xbox_image_hi, StandardGame::kImageEnd);
    EXPECT_EQ(g_xbox_code_lo, StandardGame::kTextVa);
    EXPECT_EQ(g_xbox_code_hi, StandardGame::kTextVa + 0x2000);

    // Toolkit region, stack and heap.
    const uint32_t r = 0x00700000;
    EXPECT_EQ(g_xbox_region_base, r);
    EXPECT_EQ(g_xbox_stack_base, 0x00780000u);
    EXPECT_EQ(g_xbox_stack_size, 0x00800000u);
    EXPECT_EQ(g_heap_next, 0x00F80000u);
    EXPECT_EQ(g_cpu.esp, 0x00F7FFF0u);

    // Boot thread block and thread-local storage.
    const uint32_t f = 0x00004000;
    EXPECT_EQ(ld32(f + 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(f + 0x08), 0x00780000u);
    EXPECT_EQ(ld32(f + 0x18), f);
    EXPECT_EQ(ld32(f + 0x20), r + 0x61000);
    EXPECT_EQ(ld32(f + 0x28), r + 0x60000);
    EXPECT_EQ(ld32(r + 0x60028), r);
    const uint32_t block = r + 0x70000;
    const uint32_t s = StandardGame::kTlsBlock - 4;
    EXPECT_EQ(ld32(f + 0x04), block + 4 + s);
    EXPECT_EQ(ld32(block), r + 0x70200);
    for (uint32_t i = 4; i < StandardGame::kTlsEnd - StandardGame::kTlsStart; ++i) {
        EXPECT_EQ(ld8(block + i), 0xA0 + i) << i;
    }
    EXPECT_EQ(ld32(block + 0x20), 0u);  // zero fill
    EXPECT_EQ(g_tls_template_va, block);
    EXPECT_EQ(g_tls_total, StandardGame::kTlsBlock);

    // What the image tells the machine, which hands it to the kernel and
    // the window.
    EXPECT_EQ(g_layout.kernel_thunks, StandardGame::kThunks);
    EXPECT_EQ(g_layout.kernel_thunk_count, StandardGame::kThunkCount);
    EXPECT_EQ(g_layout.xbe_init_flags, 5u);
    const std::u16string title(reinterpret_cast<const char16_t*>(g_layout.title), 40);
    EXPECT_EQ(title.substr(0, title.find(u'\0')), u"Quelvane Saga");

    // RAM mirrors are the same memory, both ways.
    st32(0x00123450, 0xC0FFEE01u);
    for (uint32_t i = 1; i <= 28; ++i) {
        EXPECT_EQ(ld32(i * 0x04000000u + 0x00123450), 0xC0FFEE01u) << "mirror " << i;
    }
    st32(28 * 0x04000000u + 0x00200000, 0x5EED0028u);
    EXPECT_EQ(ld32(0x00200000), 0x5EED0028u);
    EXPECT_EQ(ld32(0x74000000 + 0x00200000), 0u);  // past the last mirror

    // The tiled aperture is the contiguous window; the alias test left its
    // probe word untouched.
    EXPECT_EQ(ld32(0x80001000), 0u);
    st32(0x80002000, 0x11223344u);
    EXPECT_EQ(ld32(0xF0002000), 0x11223344u);
    st32(0xF3FFFFFC, 0x55667788u);
    EXPECT_EQ(ld32(0x83FFFFFC), 0x55667788u);
    EXPECT_EQ(ld32(0x80010000 + 0x3C), 0x80u);
    EXPECT_EQ(ld32(0x80010000), 0u);

    // Device blocks: zeroed and writable (no traps without MIREL_AC97_READY).
    for (uint32_t a : {0xFD000000u, 0xFDFFFFFCu, 0xFE800000u, 0xFEC00130u, 0xFEFFFFFCu, 0xFF000000u,
                       0xFF0FFFFCu}) {
        EXPECT_EQ(ld32(a), 0u) << std::hex << a;
        st32(a, 0xA5A5A5A5u);
        EXPECT_EQ(ld32(a), 0xA5A5A5A5u) << std::hex << a;
    }
    EXPECT_EQ(g_layout.apu_trapped, 0);

    EXPECT_TRUE(has(b.log, "  XBE sections: 3 (headers at file offset 0x00000348)\n"));
    char line[160];
    std::snprintf(line, sizeof line,
                  "  [ 0] .text        VA=0x00011000 vsize=8192     raw=0x%08X rsize=8192    \n",
                  w.raw_offs[0]);
    EXPECT_TRUE(has(b.log, line)) << b.log;
    std::snprintf(line, sizeof line,
                  "  [ 2] .data        VA=0x00014000 vsize=12288    raw=0x%08X rsize=256      (BSS)\n",
                  w.raw_offs[2]);
    EXPECT_TRUE(has(b.log, line)) << b.log;
    EXPECT_TRUE(has(b.log, "  Loaded 3/3 sections (" + std::to_string(0x2000 + 0x300 + 0x100) +
                               " bytes total)\n"));
    EXPECT_TRUE(has(b.log, "  Toolkit region: 0x00700000 (image ends 0x00017000)\n"));
    EXPECT_TRUE(has(b.log, "  Kernel thunks: 7 entries at Xbox VA 0x00013200\n"));
    EXPECT_TRUE(has(b.log, "  Stack: 8192 KB at Xbox VA 0x00780000 (ESP = 0x00F7FFF0)\n"));
    EXPECT_TRUE(has(b.log,
                    "  TLS: 68-byte block at 0x00770000, fs:[4] = 0x00770044 (index will be -17)\n"));
    EXPECT_TRUE(has(b.log, "  TIB: fake TIB at VA 0x4000, TLS at 0x00760000, RW data at 0x00700000\n"));
    EXPECT_TRUE(has(b.log, "  Heap: 48 MB at Xbox VA 0x00F80000-0x04000000\n"));
    EXPECT_TRUE(has(b.log, "  RAM mirror: 28/28 views mapped (covers 1856 MB)\n"));
    EXPECT_TRUE(has(b.log, "  Tiled aperture alias verified (tiled 0xF0001000 == contiguous 0x80001000)\n"));
    EXPECT_TRUE(has(b.log, "  Tiled aperture: 64 MB at Xbox VA 0xF0000000 (aliases the contiguous window)\n"));
    EXPECT_TRUE(has(b.log, "xbox_MemoryLayoutInit: complete\n"));
    EXPECT_FALSE(has(b.log, "WARNING")) << b.log;

    // A second build while one exists is refused and changes nothing.
    Built again = build(image);
    EXPECT_EQ(again.ok, 0);
    EXPECT_EQ(again.log, "xbox_MemoryLayoutInit: already initialized\n");
    EXPECT_EQ(xbox_GetMemoryBase(), base);

    // Shutdown releases the whole window; a new build works afterwards.
    EXPECT_EQ(shutdown_log(), "xbox_MemoryLayoutShutdown: released\n");
    EXPECT_EQ(xbox_GetMemoryBase(), nullptr);
    EXPECT_EQ(xbox_GetMappedSize(), 0u);
    EXPECT_TRUE(unmapped(base));
    EXPECT_TRUE(unmapped(base + 0x80000000u));
    EXPECT_TRUE(unmapped(base + 0xFF000000u));
    ASSERT_EQ(build(image).ok, 1);
    EXPECT_EQ(ld32(0x00123450), 0u);  // fresh RAM
}

TEST_F(LayoutTest, Ac97ReadyTrapsTheApuAndTheAc97Page) {
    setenv("MIREL_AC97_READY", "0", 1);  // presence alone counts
    Built b = build(StandardGame::image());
    ASSERT_EQ(b.ok, 1) << b.log;
    EXPECT_EQ(host_prot(gptr(0xFE800000)), "---p");
    EXPECT_EQ(host_prot(gptr(0xFE82F000)), "---p");
    EXPECT_EQ(host_prot(gptr(0xFE830000)), "rw-p");
    EXPECT_EQ(host_prot(gptr(0xFEC00000)), "r--s");  // a read-only view; the trap writes through its alias
    ASSERT_NE(g_layout.ac97_alias, nullptr);
    EXPECT_EQ(std::memcmp(g_layout.ac97_alias, gptr(0xFEC00000), 4096), 0);
    EXPECT_EQ(host_prot(gptr(0xFEC01000)), "rw-p");
    EXPECT_EQ(ld32(0xFEC00130), 0x100u);
    EXPECT_EQ(g_layout.apu_trapped, 1);
    EXPECT_TRUE(has(b.log, "  APU: 0xFE800000..0xFE830000 trapped for MMIO (GP/EP DSP memory left as RAM)\n"));
    EXPECT_TRUE(has(b.log, "  AC97: bus-master writes trapped at 0xFEC00000 (POSIX; channel reset completes on write)\n"));
    EXPECT_TRUE(has(b.log, "  AC97: codec reported ready at 0xFEC00130 (DirectSound will initialise)\n"));
    // Arming twice changes nothing.
    testing::internal::CaptureStderr();
    ac97_arm_write_trap();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LayoutTest, TrapNullMakesGuestPageZeroInaccessible) {
    setenv("MIREL_TRAP_NULL", "", 1);
    Built b = build(StandardGame::image());
    ASSERT_EQ(b.ok, 1) << b.log;
    EXPECT_EQ(host_prot(gptr(0)), "---s");
    EXPECT_EQ(host_prot(gptr(0x1000)), "rw-s");
    EXPECT_TRUE(has(b.log, "  guest page 0 is PAGE_NOACCESS (null dereferences fault)\n"));
}

TEST_F(LayoutTest, AddressQueriesAndDebugMirrorProtection) {
    ASSERT_EQ(build(StandardGame::image()).ok, 1);
    struct Case {
        uint32_t address;
        int expect;
    };
    for (Case c : {Case{0, 0}, Case{0xFFFF, 0}, Case{0x10000, 1}, Case{0x0400FFFF, 1},
                   Case{0x04010000, 0}, Case{0xFFFFFFFF, 0}}) {
        EXPECT_EQ(xbox_IsXboxAddress(c.address), c.expect) << std::hex << c.address;
    }
    testing::internal::CaptureStderr();
    xbox_ProtectMirrorsForDebug();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Mirrors: 28/28 made read-only (debug)\n");
    EXPECT_EQ(host_prot(gptr(0x04000000)), "r--s");
    EXPECT_EQ(host_prot(gptr(0x00000000)), "rw-s");
}

// Where the image ends decides the toolkit region and how the room above it
// is split between the boot stack and the heap.
TEST_F(LayoutTest, ImageEndPlacesTheRegionAndSizesTheStack) {
    struct Case {
        uint32_t image_end;
        int ok;
        uint32_t region;
        uint32_t stack;
        const char* remark;
    };
    const Case cases[] = {
        {0x00017000, 1, 0x00700000, 0x800000, nullptr},
        {0x00700001, 1, 0x00710000, 0x800000, "  Toolkit region: 0x00710000 (image ends 0x00700001) -- moved above the image\n"},
        // Room 0x1800000: still the full stack.
        {0x02780000, 1, 0x02780000, 0x800000, nullptr},
        // Room 0x1200000: the heap keeps 16 MiB.
        {0x02D80000, 1, 0x02D80000, 0x200000, "  Stack shrunk to 2048 KB so the heap keeps 16 MB\n"},
        {0x02D7F001, 1, 0x02D80000, 0x200000, nullptr},
        // Room 3 MiB: 1 MiB stack, the rest heap.
        {0x03C80000, 1, 0x03C80000, 0x100000, "  Stack shrunk to 1024 KB so the heap keeps 2 MB\n"},
        // Room below 2 MiB: refused.
        {0x03D90000, 0, 0, 0, "  ERROR: the title image ends at 0x03D90000; with the toolkit region at 0x03D90000 that leaves 1984 KB below the end of RAM (0x04000000), less than the 1 MB stack + 1 MB heap minimum\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "image end 0x" << c.image_end);
        xbe::Writer w;
        w.add(".text", 0x00011000, 0x1000, xbe::kSectionExecutable).data.assign(0x10, 0xCC);
        w.add(".bss", 0x00012000, c.image_end - 0x00012000);
        Built b = build(w.build());
        ASSERT_EQ(b.ok, c.ok) << b.log;
        if (c.remark) {
            EXPECT_TRUE(has(b.log, c.remark)) << b.log;
        }
        if (!c.ok) {
            EXPECT_EQ(xbox_GetMemoryBase(), nullptr);
            continue;
        }
        EXPECT_EQ(g_xbox_region_base, c.region);
        EXPECT_EQ(g_xbox_stack_base, c.region + 0x80000);
        EXPECT_EQ(g_xbox_stack_size, c.stack);
        EXPECT_EQ(g_heap_next, c.region + 0x80000 + c.stack);
        EXPECT_EQ(g_cpu.esp, c.region + 0x80000 + c.stack - 16);
        EXPECT_FALSE(has(b.log, "  TLS:"));  // no TLS directory: fs:[4] is the stack top
        EXPECT_EQ(ld32(0x4004), c.region + 0x80000 + c.stack - 16);
        EXPECT_EQ(ld32(0x11000), 0xCCCCCCCCu);
        shutdown_log();
    }
}

// Corrupt and truncated images: each is either refused with a message or
// loaded with the warning the loader gives, and nothing crashes.
TEST_F(LayoutTest, CorruptImagesAreRefusedOrWarnedNeverCrash) {
    using Mutate = std::function<void(xbe::Writer&, std::vector<uint8_t>&)>;
    struct Case {
        const char* name;
        Mutate mutate;
        int ok;
        const char* message;
    };
    auto tls_dir = [](xbe::Writer& w) { return w.raw_offs[1]; };  // .rdata starts with it
    const Case cases[] = {
        {"empty file", [](auto&, auto& img) { img.clear(); }, 0,
         "[BOOT] XBE recusado: imagem de 0 bytes, menor que o cabecalho fixo de 0x15C bytes\n"},
        {"truncated in the header", [](auto&, auto& img) { img.resize(0x15B); }, 0,
         "[BOOT] XBE recusado: imagem de 347 bytes"},
        {"headers size zero", [](auto&, auto& img) { xbe::put32(img, xbe::kHeadersSize, 0); }, 0,
         "[BOOT] XBE recusado: tamanho dos cabecalhos 0x0 fora de 0x15C.."},
        {"headers size below the fixed header", [](auto&, auto& img) { xbe::put32(img, xbe::kHeadersSize, 0x100); }, 0,
         "[BOOT] XBE recusado: tamanho dos cabecalhos 0x100"},
        {"headers size past the file", [](auto&, auto& img) { xbe::put32(img, xbe::kHeadersSize, img.size() + 1); }, 0,
         "[BOOT] XBE recusado: tamanho dos cabecalhos"},
        {"truncated inside the headers", [](auto&, auto& img) { img.resize(0x300); }, 0,
         "[BOOT] XBE recusado: tamanho dos cabecalhos"},
        {"certificate below the base", [](auto&, auto& img) { xbe::put32(img, xbe::kCertificate, 0x100); }, 0,
         "[BOOT] XBE recusado: certificado em 0x00000100 fora do arquivo"},
        {"certificate past the file", [](auto&, auto& img) { xbe::put32(img, xbe::kCertificate, 0x10000 + img.size()); }, 0,
         "[BOOT] XBE recusado: certificado em"},
        {"certificate title past the file", [](auto&, auto& img) { xbe::put32(img, xbe::kCertificate, 0x10000 + img.size() - 0x20); }, 0,
         "[BOOT] XBE recusado: certificado em"},
        {"certificate address wraps", [](auto&, auto& img) { xbe::put32(img, xbe::kCertificate, 0xFFFFFFF0); }, 0,
         "[BOOT] XBE recusado: certificado em 0xFFFFFFF0"},
        {"section table below the base", [](auto&, auto& img) { xbe::put32(img, xbe::kSectionHeaders, 0x8000); }, 0,
         "[BOOT] XBE recusado: tabela de secoes em 0x00008000 fora do arquivo"},
        {"section table past the file", [](auto&, auto& img) { xbe::put32(img, xbe::kSectionHeaders, 0x10000 + img.size()); }, 0,
         "[BOOT] XBE recusado: tabela de secoes em"},
        {"section table wraps", [](auto&, auto& img) { xbe::put32(img, xbe::kSectionHeaders, 0xFFFFFFF8); }, 0,
         "[BOOT] XBE recusado: tabela de secoes em 0xFFFFFFF8"},
        {"TLS directory outside RAM", [](auto&, auto& img) { xbe::put32(img, xbe::kTlsAddress, 0xFFFFFFF0); }, 0,
         "[BOOT] XBE recusado: diretorio TLS em 0xFFFFFFF0 fora da RAM do guest\n"},
        {"TLS directory across the end of RAM", [](auto&, auto& img) { xbe::put32(img, xbe::kTlsAddress, 0x03FFFFF8); }, 0,
         "[BOOT] XBE recusado: diretorio TLS em 0x03FFFFF8"},
        {"TLS template outside RAM", [&](auto& w, auto& img) { xbe::put32(img, tls_dir(w) + 4, 0x90000000); }, 0,
         "[BOOT] XBE recusado: modelo TLS 0x00013100..0x90000000 fora da RAM do guest\n"},
        {"TLS block into the stack", [&](auto& w, auto& img) { xbe::put32(img, tls_dir(w) + 0x10, 0x10000); }, 0,
         "[BOOT] XBE recusado: bloco TLS de 65572 bytes em 0x00770000 invadiria a pilha em 0x00780000\n"},
        {"TLS zero fill wraps", [&](auto& w, auto& img) { xbe::put32(img, tls_dir(w) + 0x10, 0xFFFFFFF0); }, 0,
         "[BOOT] XBE recusado: bloco TLS de"},
        // What the loader tolerates, with its own warnings.
        {"TLS end below start", [&](auto& w, auto& img) { xbe::put32(img, tls_dir(w) + 4, 0x100); }, 1,
         "  TLS: 36-byte block at 0x00770000"},
        {"section raw data past the file", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 12, img.size() - 0x10); }, 1,
         "  WARNING: section 0 (.text) raw data"},
        {"section raw address wraps", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 12, 0xFFFFFFF0); }, 1,
         "  ERROR: 1 section(s) had no data in the image -- the XBE is truncated or was read short; the title will not run\n"},
        {"section size wraps the address space", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 8, 0xFFFFF000); }, 1,
         "  Loaded 3/3 sections"},
        {"section below the headers", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 4, 0x8000); }, 1,
         "  Loaded 3/3 sections"},
        {"section name past the file", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 20, 0x10000 + img.size() - 4); }, 1,
         "  [ 0] ?            VA=0x00011000"},
        {"section name below the base", [](auto& w, auto& img) { xbe::put32(img, w.table_off + 20, 0x10); }, 1,
         "  [ 0] ?            VA=0x00011000"},
        {"section count past the table", [](auto& w, auto& img) {
             xbe::put32(img, xbe::kSectionCount, 1000);
             xbe::put32(img, xbe::kSectionHeaders, 0x10000 + img.size() - 2 * xbe::kSectionHeaderSize);
             (void)w;
         }, 1, "  Loaded 1000/1000 sections (0 bytes total)\n"},
        {"kernel thunk not decodable", [](auto&, auto& img) { xbe::put32(img, xbe::kKernelThunk, 0); }, 1,
         "  WARNING: kernel thunk VA 0xEFB1F152 out of range (raw=0x00000000)\n"},
        {"kernel thunk with the debug key", [](auto&, auto& img) {
             xbe::put32(img, xbe::kKernelThunk, StandardGame::kThunks ^ xbe::kDebugThunkKey);
         }, 1, "  Kernel thunks: 7 entries at Xbox VA 0x00013200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xbe::Writer w = StandardGame::writer();
        std::vector<uint8_t> img = w.build();
        c.mutate(w, img);
        Built b = build(img);
        EXPECT_EQ(b.ok, c.ok) << b.log;
        EXPECT_TRUE(has(b.log, c.message)) << b.log;
        if (b.ok) {
            shutdown_log();
        } else {
            EXPECT_EQ(xbox_GetMemoryBase(), nullptr);
            EXPECT_EQ(xbox_GetMappedSize(), 0u);
        }
    }
    // Nothing was left behind by the refusals.
    Built good = build(StandardGame::image());
    EXPECT_EQ(good.ok, 1) << good.log;
}

// Random header damage: every outcome is a clean refusal or a build.
TEST_F(LayoutTest, RandomHeaderDamageNeverCrashes) {
    xbe::Writer w = StandardGame::writer();
    const std::vector<uint8_t> good = w.build();
    std::vector<uint32_t> fields = {xbe::kBaseAddress, xbe::kHeadersSize, xbe::kCertificate,
                                    xbe::kSectionCount, xbe::kSectionHeaders, xbe::kTlsAddress,
                                    xbe::kKernelThunk};
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t f = 0; f < 24; f += 4) fields.push_back(w.table_off + 56 * i + f);
    }
    for (uint32_t f = 0; f < 0x14; f += 4) fields.push_back(w.raw_offs[1] + f);
    const uint32_t specials[] = {0, 1, 0x10000, 0x15C, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 0xFFFFFFF0, static_cast<uint32_t>(good.size()),
                                 static_cast<uint32_t>(0x10000 + good.size()), 0x03FFFFFF, 0x04000000};
    std::mt19937 rng(12345);
    int built = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> img = good;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const uint32_t field = fields[rng() % fields.size()];
            const uint32_t v = (rng() & 1) ? specials[rng() % std::size(specials)] : static_cast<uint32_t>(rng());
            xbe::put32(img, field, v);
        }
        if (rng() % 8 == 0) img.resize(rng() % img.size());
        Built b = build(img);
        ASSERT_TRUE(b.ok == 0 || b.ok == 1);
        if (b.ok) {
            ++built;
            shutdown_log();
        } else {
            ASSERT_EQ(xbox_GetMemoryBase(), nullptr) << b.log;
        }
    }
    EXPECT_GT(built, 0);
}

}  // namespace
