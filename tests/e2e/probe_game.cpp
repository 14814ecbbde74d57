// The probe program's game: an entry point that looks at the guest memory
// the boot sequence built and reports what it found on standard output, one
// "[PROBE]" line per check ("ok" or "FAIL") plus the raw values the test
// compares with what it expects. It writes only where the game may write.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/layout.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Volatile accesses: the aliasing checks read one memory through two
// different addresses, which the compiler would otherwise fold.
uint32_t rd(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(gptr(a)); }
void wr(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(gptr(a)) = v; }

void report(const char* what, bool ok) { std::printf("[PROBE] %s %s\n", what, ok ? "ok" : "FAIL"); }

// Protection of the host mapping that holds guest address `a` ("rw-p", ...).
std::string prot(uint32_t a) {
    const uintptr_t host = reinterpret_cast<uintptr_t>(gptr(a));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && host >= lo && host < hi) {
            return perms;
        }
    }
    return "none";
}

// Every page of the 4 GiB window belongs to some mapping.
bool window_covered() {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(gptr(0));
    const uintptr_t hi = lo + 0x100000000ull;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t covered = lo;
    while (std::getline(maps, line) && covered < hi) {
        unsigned long a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &a, &b) != 2 || b <= covered) continue;
        if (a > covered) return false;
        covered = b;
    }
    return covered >= hi;
}

}  // namespace

MIREL_FN(xbe_entry_point, 0x000121A4) {
    const bool main_thread = getpid() == static_cast<pid_t>(syscall(SYS_gettid));
    std::printf("[PROBE] esp=0x%08X fs=0x%08X main-thread=%d\n", g_cpu.esp, g_cpu.fs_base,
                main_thread ? 1 : 0);

    // The image: headers, code, data and BSS.
    bool ok = rd(0x00010000) == 0x48454258u            // "XBEH"
              && rd(0x00011010) == 0x13121110u         // .text bytes i & 0xFF
              && rd(0x000140FC) == 0x5A5A5A5Au         // .data raw bytes
              && rd(0x00014100) == 0 && rd(0x00016FFC) == 0;  // BSS
    report("image", ok);

    // RAM and its 28 mirrors are one memory, in both directions.
    ok = true;
    for (uint32_t i = 1; i <= 28; ++i) {
        const uint32_t tag = 0x4D000000u | i;
        wr(0x00300000 + 4 * i, tag);
        ok = ok && rd(i * 0x04000000u + 0x00300000 + 4 * i) == tag;
        wr(i * 0x04000000u + 0x00310000 + 4 * i, ~tag);
        ok = ok && rd(0x00310000 + 4 * i) == ~tag;
    }
    ok = ok && rd(0x74000000u + 0x00300004) == 0;  // no 29th mirror
    report("mirror", ok);

    // The contiguous window and the tiled aperture are one memory.
    ok = true;
    for (uint32_t off : {0x0u, 0x1000u, 0x123454u, 0x3FFFFFCu}) {
        wr(0x80000000u + off, 0x7E57A000u + off);
        ok = ok && rd(0xF0000000u + off) == 0x7E57A000u + off;
        wr(0xF0000000u + off, ~off);
        ok = ok && rd(0x80000000u + off) == ~off;
        wr(0x80000000u + off, 0);
    }
    ok = ok && rd(0x8001003C) == 0x80;  // the kernel's image header
    report("tiled", ok);

    // Device blocks: zeroed, writable, the AC97 codec reported ready and the
    // audio registers trapped.
    // The GPU's registers hold what the GPU front end set; the flash and the
    // top of the device block are still zero.
    ok = rd(0xFF0FFFFCu) == 0 && rd(0xFEFFFFFCu) == 0;
    wr(0xFDFFFF00u, 0x12345678u);  // a word no register logic touches
    wr(0xFF000010u, 0x9ABCDEF0u);
    ok = ok && rd(0xFDFFFF00u) == 0x12345678u && rd(0xFF000010u) == 0x9ABCDEF0u;
    ok = ok && rd(0xFEC00130u) == 0x100u;
    report("devices", ok);
    std::printf("[PROBE] prot ram=%s apu=%s mcpx=%s ac97=%s nv2a=%s flash=%s\n", prot(0).c_str(),
                prot(0xFE800000u).c_str(), prot(0xFE830000u).c_str(), prot(0xFEC00000u).c_str(),
                prot(0xFD000000u).c_str(), prot(0xFF000000u).c_str());

    // The boot thread's block, its current-thread record and its TLS block.
    const uint32_t fs = g_cpu.fs_base;
    std::printf("[PROBE] tib %08X %08X %08X %08X %08X %08X\n", rd(fs + 0x00), rd(fs + 0x04),
                rd(fs + 0x08), rd(fs + 0x18), rd(fs + 0x20), rd(fs + 0x28));
    const uint32_t thread = rd(fs + 0x28);
    std::printf("[PROBE] thread+0x28=%08X tls[0]=%08X\n", rd(thread + 0x28), rd(thread + 0x10000));
    const uint32_t block = thread + 0x10000;
    ok = true;
    for (uint32_t i = 4; i < 0x20; ++i) {
        ok = ok && *gptr(block + i) == static_cast<uint8_t>(0xA0 + i);
    }
    for (uint32_t i = 0x20; i < 0x44; ++i) ok = ok && *gptr(block + i) == 0;
    report("tls", ok);

    // The stack: writable from its base to ESP, and part of RAM.
    ok = true;
    const uint32_t base = rd(fs + 0x08);
    for (uint32_t a : {base, g_cpu.esp - 0x1000, g_cpu.esp + 12}) {
        wr(a, 0x57AC0000u ^ a);
        ok = ok && rd(a) == (0x57AC0000u ^ a) && rd(0x04000000u + a) == (0x57AC0000u ^ a);
    }
    report("stack", ok);

    report("window", window_covered());
    std::fflush(stdout);
}
