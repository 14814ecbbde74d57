// Crash reports, the thread dump, the watchdog, the memory watch and the
// sampler. Everything that installs handlers, crashes or ends the process
// runs in a forked child; the test reads what the child wrote and how it
// ended.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/crash.h"
#include "runtime/crash/child.h"
#include "runtime/dispatch.h"
#include "runtime/layout.h"
#include "runtime/traps.h"
#include "support/guest_fixture.h"
#include "support/xbe_writer.h"

namespace {

using child::count;
using child::has;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---------------------------------------------------------------- signals

// A real integer division, also under the undefined-behaviour sanitizer
// (which would report a division by zero before the processor faults).
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int divide(int a, int b) {
    volatile int x = a, y = b;
    return x / y;
}

TEST(CrashReport, EachSignalIsNamedReportedOnceAndEndsTheProcess) {
    struct Case {
        const char* name;
        int signal;
        void (*act)();
    };
    const Case cases[] = {
        {"SIGSEGV", SIGSEGV,
         [] {
             static volatile uintptr_t bad = 8;
             *reinterpret_cast<volatile int*>(bad) = 1;
         }},
        {"SIGILL", SIGILL, [] { __builtin_trap(); }},
        {"SIGFPE", SIGFPE,
         [] {
             volatile int x = divide(7, 0);
             (void)x;
         }},
        {"SIGABRT (abort da libc)", SIGABRT, [] { std::abort(); }},
        {"SIGBUS", SIGBUS, [] { raise(SIGBUS); }},  // sent, not a fault: raised again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const child::Result r = child::run([&] {
            qsg_os_install_crash_handlers();
            c.act();
            std::puts("survived");
        });
        EXPECT_EQ(r.signal, c.signal) << r.err;
        EXPECT_FALSE(has(r.out, "survived"));
        EXPECT_EQ(count(r.err, "[CRASH]"), 1u) << r.err;
        EXPECT_TRUE(has(r.err, std::string("\n[CRASH] ") + c.name + " em RIP=0x")) << r.err;
        EXPECT_TRUE(has(r.err, "  guest: eax=00000000 ecx=00000000 edx=00000000 ebx=00000000\n"
                               "         esi=00000000 edi=00000000 ebp=00000000 esp=00000000\n"
                               "  em: "))
            << r.err;
        EXPECT_TRUE(has(r.err, "  ICALLs recentes: 00000000")) << r.err;
        EXPECT_TRUE(has(r.err, "  backtrace do host:\n")) << r.err;
    }
}

// A crash on guest page 0x00ABC000 with a guest stack at 0x00100000.
class CrashGuest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kEsp = 0x00100000;
    static constexpr uint32_t kBad = 0x00ABC000;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        ASSERT_EQ(mprotect(gptr(kBad), 4096, PROT_NONE), 0);
    }
    // Runs in the child: registers, code bounds, ring, then the fault.
    static void crash(uint64_t mapped) {
        g_layout.ram_size = mapped;
        g_xbox_code_lo = 0x00011000;
        g_xbox_code_hi = 0x00300000;
        for (uint32_t i = 0; i < 16; ++i) g_icall_trace[i] = 0xA0 + i;
        g_icall_trace_idx = 18;
        g_cpu.eax = 0x11111111;
        g_cpu.ecx = 0x22222222;
        g_cpu.edx = 0x33333333;
        g_cpu.ebx = 0x44444444;
        g_cpu.esi = 0x55555555;
        g_cpu.edi = 0x66666666;
        g_cpu.ebp = 0x77777777;
        g_cpu.esp = kEsp;
        qsg_os_install_crash_handlers();
        *reinterpret_cast<volatile uint32_t*>(gptr(kBad + 0x10)) = 1;
    }
};

TEST_F(CrashGuest, ReportShowsRegistersReturnAddressesAndRing) {
    words(kEsp, {5, 0, 0x00012345, 0x00011000});  // the lower bound itself is no code
    st32(kEsp + 1020, 0x00020000);
    st32(kEsp + 1024, 0x00020004);  // past the 256 words scanned
    const child::Result r = child::run([] { crash(0x04000000); });
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    const std::string head = fmt("endereco=0x%llx (VA guest 0x00ABC010)\n", 0ull + g_xbox_mem_offset + kBad + 0x10);
    EXPECT_TRUE(has(r.err, head)) << r.err;
    EXPECT_TRUE(has(r.err, "\n[CRASH] SIGSEGV em RIP=0x")) << r.err;
    EXPECT_TRUE(has(r.err, "  guest: eax=11111111 ecx=22222222 edx=33333333 ebx=44444444\n"
                           "         esi=55555555 edi=66666666 ebp=77777777 esp=00100000\n  em: "))
        << r.err;
    EXPECT_TRUE(has(r.err, "\n  pilha do guest (enderecos de retorno):\n"
                           "    [esp+8   ] 0x00012345\n"
                           "    [esp+1020] 0x00020000\n"
                           "  ICALLs recentes: 000000A2 000000A3 000000A4 000000A5 000000A6 000000A7 "
                           "000000A8 000000A9 000000AA 000000AB 000000AC 000000AD 000000AE 000000AF "
                           "000000A0 000000A1\n"
                           "  backtrace do host:\n"))
        << r.err;
}

TEST_F(CrashGuest, StackReportLimitsAndFallsBackToRawWords) {
    // At most 24 return addresses.
    for (uint32_t i = 0; i < 30; ++i) st32(kEsp + 4 * i, 0x00020000 + i);
    child::Result r = child::run([] { crash(0x04000000); });
    EXPECT_EQ(count(r.err, "    [esp+"), 24u) << r.err;
    EXPECT_TRUE(has(r.err, "    [esp+92  ] 0x00020017\n  ICALLs")) << r.err;

    // None in the code range: the first 16 words raw.
    for (uint32_t i = 0; i < 256; ++i) st32(kEsp + 4 * i, 0xF0000000u + i);
    r = child::run([] { crash(0x04000000); });
    std::string raw = "  pilha do guest (enderecos de retorno):\n"
                      "    (nenhum endereco de retorno no intervalo)\n";
    for (int i = 0; i < 16; ++i) raw += fmt("    raw[esp+%-3llu] 0x%08llX\n", 4ull * i, 0xF0000000ull + i);
    EXPECT_TRUE(has(r.err, raw + "  ICALLs recentes:")) << r.err;

    // Without a mapped size the stack is not read; the ring still is.
    r = child::run([] { crash(0); });
    EXPECT_FALSE(has(r.err, "pilha do guest")) << r.err;
    EXPECT_TRUE(has(r.err, "  ICALLs recentes: 000000A2")) << r.err;
}

TEST_F(CrashGuest, FaultInsideTheReportEndsWithoutASecondReport) {
    ASSERT_EQ(mprotect(gptr(kEsp), 4096, PROT_NONE), 0);  // the scan of the stack faults
    const child::Result r = child::run([] { crash(0xF0000000ull); });
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_EQ(count(r.err, "[CRASH]"), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "  pilha do guest (enderecos de retorno):\n")) << r.err;
    EXPECT_FALSE(has(r.err, "ICALLs recentes")) << r.err;
}

// ---------------------------------------------------------------- device traps

constexpr uint32_t kDevPage = 0xFED00000u;
volatile uint32_t s_dev_word;  // written by the signal handler

uint64_t word_read(void*, uint32_t, int) { return s_dev_word; }
void word_write(void*, uint32_t, uint64_t v, int) { s_dev_word = static_cast<uint32_t>(v); }
int dev_owns(uint32_t g) { return g >= kDevPage && g < kDevPage + 4096; }
int dev_fault(ucontext_t* uc, uint32_t g, int) {
    static MmioUndecodedList list;
    return mmio_x86_emulate(uc, g, MmioDevice{nullptr, word_read, word_write}, &list);
}

TEST_F(CrashGuest, AStoreToATrappedDevicePageIsNoCrash) {
    ASSERT_EQ(mprotect(gptr(kDevPage), 4096, PROT_NONE), 0);
    const child::Result r = child::run([] {
        qsg_os_install_crash_handlers();
        xbox_MmioSetUsbHandler(dev_owns, dev_fault);
        st32(kDevPage + 0x40, 0x600DF00Du);
        asm volatile("" ::: "memory");  // the handler wrote s_dev_word meanwhile
        std::printf("device %08X\n", s_dev_word);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "device 600DF00D\n");
    EXPECT_FALSE(has(r.err, "[CRASH]")) << r.err;
}

// ---------------------------------------------------------------- thread dump

std::atomic<int> s_ready{0};
std::atomic<int> s_release{0};

void* parked_thread(void* arg) {
    const uint32_t i = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    g_cpu.esp = 0x00100000 + i * 0x1000;
    g_cpu.eax = 0xE0 + i;
    g_cpu.esi = 0x5E0 + i;
    st32(g_cpu.esp + 4, 0x00012340 + i);
    std::printf("tid %u %ld\n", i, static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
    s_ready.fetch_add(1);
    while (!s_release.load()) usleep(1000);
    return nullptr;
}

TEST_F(CrashGuest, DumpAllThreadsWritesEveryOtherThread) {
    const child::Result r = child::run([] {
        g_layout.ram_size = 0x04000000;
        g_xbox_code_lo = 0x00011000;
        g_xbox_code_hi = 0x00300000;
        qsg_os_install_crash_handlers();
        pthread_t t[2];
        for (uintptr_t i = 0; i < 2; ++i) pthread_create(&t[i], nullptr, parked_thread, reinterpret_cast<void*>(i + 1));
        while (s_ready.load() < 2) usleep(1000);
        qsg_dump_all_threads();
        s_release.store(1);
        for (pthread_t& x : t) pthread_join(x, nullptr);
        std::printf("main %ld\n", static_cast<long>(syscall(SYS_gettid)));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 2; ++i) {
        long tid = 0;
        const size_t at = r.out.find(fmt("tid %d ", i));
        ASSERT_NE(at, std::string::npos) << r.out;
        tid = std::strtol(r.out.c_str() + at + 6, nullptr, 10);
        char want[256];
        std::snprintf(want, sizeof want,
                      "\n[DUMP] thread %ld  guest esp=%08X eax=%08X ecx=00000000 esi=%08X edi=00000000 "
                      "ebp=00000000\n  em: ",
                      tid, 0x00100000 + i * 0x1000, 0xE0 + i, 0x5E0 + i);
        EXPECT_TRUE(has(r.err, want)) << r.err;
    }
    EXPECT_TRUE(has(r.err, "  retornos do guest: 00012341\n")) << r.err;
    EXPECT_TRUE(has(r.err, "  retornos do guest: 00012342\n")) << r.err;
    EXPECT_EQ(count(r.err, "[DUMP] thread"), 2u) << r.err;  // not the caller
}

// ---------------------------------------------------------------- watchdog

int task_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(CrashWatchdog, UnsetEmptyOrZeroStartsNoThread) {
    const char* const values[] = {"", "0", nullptr};
    for (const char* v : values) {
        if (v) setenv("MIREL_WATCHDOG_SECS", v, 1);
        else unsetenv("MIREL_WATCHDOG_SECS");
        const int before = task_count();
        xbox_WatchdogStart();
        EXPECT_EQ(task_count(), before) << (v ? v : "unset");
    }
}

// A child with the real guest memory layout of the synthetic game.
void build_layout() {
    const std::vector<uint8_t> image = xbe::StandardGame::image();
    if (!xbox_MemoryLayoutInit(image.data(), image.size())) {
        std::puts("layout failed");
        _exit(9);
    }
    g_xbox_mem_offset = xbox_GetMemoryOffset();
}

// ---------------------------------------------------------------- stack overflow

// Recurses until the host stack runs out (the limit only stops the compiler
// from calling the recursion endless).
volatile int s_dive_limit = 1 << 30;
__attribute__((noinline)) int dive(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= s_dive_limit) return 0;
    return dive(depth + 1) + frame[0];
}

DWORD dive_thread(void*) { return static_cast<DWORD>(dive(0)); }

// A host stack overflow, on the first thread and on a thread of the Win32
// layer, still ends in the report: the handler runs on its own stack.
TEST(CrashReport, HostStackOverflowEndsInTheReport) {
    struct Case {
        const char* name;
        void (*act)();
    };
    const Case cases[] = {
        {"first thread", [] { (void)dive(0); }},
        {"win32 thread", [] {
             HANDLE t = CreateThread(nullptr, 0, dive_thread, nullptr, 0, nullptr);
             WaitForSingleObject(t, INFINITE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const child::Result r = child::run([&] {
            qsg_os_install_crash_handlers();
            c.act();
            std::puts("survived");
        });
        EXPECT_EQ(r.signal, SIGSEGV) << r.err;
        EXPECT_EQ(count(r.err, "[CRASH] SIGSEGV em RIP=0x"), 1u) << r.err;
        EXPECT_TRUE(has(r.err, "  backtrace do host:\n")) << r.err;
    }
}

// ---------------------------------------------------------------- the guard

// A guest copy, fill or string walk that runs past 0xFFFFFFFF faults in the
// guard above the guest window and ends in the crash report; a page of host
// memory placed right after the reservation keeps every byte.
TEST(CrashGuard, GuestRangesPastTheWindowFaultIntoTheReport) {
    struct Case {
        const char* name;
        void (*act)();
    };
    const Case cases[] = {
        {"copy", [] { gmemcpy(0xFFFFF000u, 0x00100000u, 0x2000); }},
        {"fill", [] { gmemset(0xFFFFFFF0u, 0xCC, 0xFFFFFFFFu); }},
        {"host write", [] { gwrite(0xFFFFFFFCu, std::string(64, 'x').data(), 64); }},
        {"string walk", [] {
             std::memset(gptr(0xFFFFF000u), 'a', 0x1000);  // no terminator before the end
             std::printf("%zu\n", gstrlen(0xFFFFF000u));
         }},
    };
    // The sentinel page: one memory file, seen by the test and mapped by the
    // child right after its reservation.
    const int fd = memfd_create("qsg_sentinel", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    auto* sentinel = static_cast<uint8_t*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(sentinel, MAP_FAILED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(sentinel, 0x5A, 4096);
        const child::Result r = child::run([&] {
            build_layout();
            ASSERT_EQ(g_layout.reservation_size, 0x200000000ull);
            void* after = g_layout.base + g_layout.reservation_size;
            void* m = mmap(after, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
            if (m == after) std::puts("sentinel placed");
            std::fflush(stdout);
            qsg_os_install_crash_handlers();
            c.act();
            std::puts("survived");
        });
        EXPECT_EQ(r.signal, SIGSEGV) << r.err;
#ifndef __SANITIZE_ADDRESS__
        // (The address sanitizer's own mappings may hold that page.)
        EXPECT_TRUE(has(r.out, "sentinel placed")) << r.out;
#endif
        EXPECT_FALSE(has(r.out, "survived")) << r.out;
        EXPECT_TRUE(has(r.err, "\n[CRASH] SIGSEGV em RIP=0x")) << r.err;
        EXPECT_TRUE(has(r.err, "(na guarda acima do espaco do guest: +0x")) << r.err;
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(sentinel[i], 0x5A) << i;
    }
    munmap(sentinel, 4096);
    close(fd);
}

TEST(CrashWatchdog, ReportsAndEndsTheProcessWithStatus3) {
    const auto start = std::chrono::steady_clock::now();
    const child::Result r = child::run([] {
        setenv("MIREL_WATCHDOG_SECS", "1", 1);
        setenv("MIREL_PEEK", "0x80001000,0x8000,[0x300000]+4,[0x310000]", 1);
        build_layout();
        st32(0x80001000, 0xAABBCCDD);
        st32(0x300000, 0x320000);
        st32(0x320004, 0x77);
        st32(0xFD800040, 0x1234);
        st32(0xFD00324C, 0x5678);
        g_icall_count = 42;
        const uint32_t top = g_xbox_stack_base + g_xbox_stack_size;
        g_cpu.esp = top - 24;
        st32(top - 24, 0xA1);
        st32(top - 20, 0xA2);
        g_cpu.eax = 1;
        g_cpu.ecx = 2;
        g_cpu.edx = 3;
        g_cpu.ebx = 4;
        g_cpu.esi = 5;
        g_cpu.edi = 6;
        xbox_WatchdogStart();
        std::fprintf(stderr, "top %08X\n", top);
        for (;;) pause();  // the game "runs" normally
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_GE(secs, 0.9);
    const size_t at = r.err.find("top ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const uint32_t top = static_cast<uint32_t>(std::strtoul(r.err.c_str() + at + 4, nullptr, 16));
    const std::string want =
        fmt("[WATCHDOG] no exit after 1s; guest esp=0x%08X\n", top - 24) +
        "  regs: eax=00000001 ecx=00000002 edx=00000003 ebx=00000004 esi=00000005 edi=00000006\n"
        "  icalls so far: 42\n"
        "  recent ICALL targets: 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000\n"
        "  peek: [80001000]=AABBCCDD [00008000]=?? [00320004]=00000077 [00310000]=??\n"
        "  NV2A USER  PUT=00001234 GET=";
    // GET is wherever the GPU thread has got to by then.
    const std::string rest =
        "\n  NV2A PFIFO PUT=00000000 GET=00000000 REF=00000000 SUBR=00005678\n" +
        fmt("    GS %08X 000000A1\n", top - 24) + fmt("    GS %08X 000000A2\n", top - 20);
    EXPECT_TRUE(has(r.err, want)) << r.err;
    EXPECT_TRUE(has(r.err, rest)) << r.err;
    EXPECT_FALSE(has(r.err, fmt("    GS %08X", top - 16))) << r.err;
}

// ---------------------------------------------------------------- memory watch

TEST(CrashWatch, WritesToTheWatchedWordsAreReported) {
    const child::Result r = child::run([] {
        setenv("MIREL_WATCH", "0x300000", 1);
        setenv("MIREL_WATCH_LEN", "8", 1);
        build_layout();
        g_cpu.esp = 0x00123450;
        st32(0x300010, 1);  // same page, not watched
        usleep(20000);
        st32(0x300004, 0xBEEF);
        usleep(50000);
        st32(0x300000, 0x1);
        usleep(50000);
        std::printf("read back %08X %08X\n", ld32(0x300000), ld32(0x300004));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read back 00000001 0000BEEF\n");
    EXPECT_TRUE(has(r.err, "  WATCH: writes to 8 bytes at 0x00300000 are trapped (POSIX, current 00000000)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] write to 00300004 (+0x4) esp=00123450\n"
                           "         (host stack not available on this host)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] [00300004] 00000000 -> 0000BEEF\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] write to 00300000 (+0x0) esp=00123450\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] [00300000] 00000000 -> 00000001\n")) << r.err;
    EXPECT_FALSE(has(r.err, "write to 00300010")) << r.err;
    EXPECT_FALSE(has(r.err, "[00300010]")) << r.err;
}

TEST(CrashWatch, APointerChainResolvesBeforeArming) {
    const child::Result r = child::run([] {
        setenv("MIREL_WATCH", "[[0x300000+8", 1);  // closing brackets are optional
        build_layout();
        usleep(50000);  // the resolver finds nothing yet
        st32(0x310000, 0x320000);
        st32(0x300000, 0x310000);
        usleep(100000);
        st32(0x320008, 5);
        usleep(50000);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "  WATCH: resolving 2-deep chain from 0x00300000 +0x8\n")) << r.err;
    EXPECT_TRUE(has(r.err, "  WATCH: writes to 4 bytes at 0x00320008 are trapped (POSIX, current 00000000)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] write to 00320008 (+0x0)")) << r.err;
    EXPECT_TRUE(has(r.err, "[WATCH] [00320008] 00000000 -> 00000005\n")) << r.err;
}

TEST(CrashWatch, AddressesOutsideEveryWindowAreRefused) {
    for (const char* where : {"0x90000000", "0x8000", "0xFE800010"}) {
        const child::Result r = child::run([&] {
            setenv("MIREL_WATCH", where, 1);
            setenv("MIREL_AC97_READY", "1", 1);  // the audio registers trapped
            build_layout();
        });
        char want[128];
        std::snprintf(want, sizeof want, "  WATCH: 0x%08lX is not in a mapped window; not armed\n",
                      std::strtoul(where, nullptr, 0));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, want)) << r.err;
    }
}

TEST(CrashWatch, ReadableWordsFollowTheLayout) {
    const child::Result r = child::run([] {
        std::printf("%d", qsg_watch_readable(0x20000));  // no layout yet
        setenv("MIREL_AC97_READY", "1", 1);
        build_layout();
        const uint32_t probes[] = {0xFFFC,     0x10000,    0x03FFFFFC, 0x0400FFFC, 0x0400FFFE,
                                   0x80000000, 0x83FFFFFC, 0x84000000, 0xFD000000, 0xFE82FFFC,
                                   0xFE830000, 0xFEC00000, 0xFF0FFFFC, 0xFF100000};
        for (uint32_t p : probes) std::printf(" %d", qsg_watch_readable(p));
    });
    EXPECT_EQ(r.out, "0 0 1 1 1 0 1 1 0 1 0 1 1 1 0") << r.err;
}

// ---------------------------------------------------------------- host helpers

TEST(CrashHost, CpuTimesAndGpuLoad) {
    double busy = -1, total = -1;
    ASSERT_EQ(qsg_os_cpu_times(&busy, &total), 1);
    EXPECT_GE(busy, 0);
    EXPECT_GT(total, 0);
    EXPECT_LE(busy, total);
    const int a = qsg_os_gpu_percent();
    const int b = qsg_os_gpu_percent();
    EXPECT_GE(a, -1);
    EXPECT_LE(a, 100);
    EXPECT_GE(b, -1);
    EXPECT_LE(b, 100);
}

TEST(CrashHost, MessageShims) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "disk full", "Save"), 1);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr), 1);
    RaiseException(0xC0000005u, 0, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Save] disk full\n[MessageBox] \n"
              "[win32_compat] RaiseException(0xC0000005): SEH not emulated\n");
}

}  // namespace
