// String, memory, character and allocation routines, the sort with a guest
// comparator, the double-to-integer conversion and atexit's order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform_fixture.h"

extern void rtl_strncpy();
extern void rtl_strncmp();
extern void rtl_stricmp();
extern void rtl_strchr();
extern void rtl_strstr();
extern void rtl_strrchr();
extern void rtl_strncat();
extern void rtl_memmove();
extern void rtl_isspace();
extern void rtl_isdigit();
extern void rtl_isalpha();
extern void rtl_isupper();
extern void rtl_islower();
extern void rtl_isxdigit();
extern void rtl_ispunct();
extern void rtl_isalnum();
extern void rtl_iscntrl();
extern void rtl_tolower();
extern void rtl_toupper();
extern void rtl_memchr();
extern void rtl_strpbrk();
extern void rtl_qsort();
extern void rtl_trunc_double_to_int64();
extern void rtl_malloc();
extern void rtl_calloc();
extern void rtl_realloc();
extern void rtl_free();
extern void rtl_operator_new();
extern void rtl_operator_delete();

namespace {

class CrtString : public PlatformTest {};

TEST_F(CrtString, CopiesAndComparisons) {
    const uint32_t a = cstr(0x00630000, "abc"), d = 0x00631000;
    gmemset(d, 'Z', 8);
    EXPECT_EQ(ccall(&rtl_strncpy, d, a, 6), d);
    EXPECT_EQ(std::string(gstr(d), 7), std::string("abc\0\0\0Z", 7));  // zero fill to count
    gmemset(d, 'Z', 8);
    ccall(&rtl_strncpy, d, a, 2);
    EXPECT_EQ(std::string(gstr(d), 3), "abZ");  // a cut copy is not terminated

    struct Cmp { const char* x; const char* y; uint32_t n; int32_t r; };
    const Cmp cmps[] = {{"abc", "abd", 3, -1}, {"abc", "abd", 2, 0}, {"b", "a", 5, 1},
                        {"ab", "abc", 5, -1}, {"\xE0", "a", 1, 1}, {"x", "y", 0, 0}};
    for (const Cmp& c : cmps) {
        EXPECT_EQ(static_cast<int32_t>(ccall(&rtl_strncmp, cstr(0x00632000, c.x), cstr(0x00633000, c.y), c.n)), c.r)
            << c.x << " " << c.y;
    }
    EXPECT_EQ(ccall(&rtl_stricmp, cstr(0x00632000, "HeLLo"), cstr(0x00633000, "hello")), 0u);
    EXPECT_EQ(static_cast<int32_t>(ccall(&rtl_stricmp, cstr(0x00632000, "Ab"), cstr(0x00633000, "aC"))), 'b' - 'c');

    const uint32_t t = cstr(0x00634000, "path/to:file");
    EXPECT_EQ(ccall(&rtl_strchr, t, ':'), t + 7);
    EXPECT_EQ(ccall(&rtl_strchr, t, 'q'), 0u);
    EXPECT_EQ(ccall(&rtl_strchr, t, 0), t + 12);
    const uint32_t p = cstr(0x00634100, "a/b\\c/d");
    EXPECT_EQ(ccall(&rtl_strrchr, p, '/'), p + 5) << "the last occurrence";
    EXPECT_EQ(ccall(&rtl_strrchr, p, 'a'), p);
    EXPECT_EQ(ccall(&rtl_strrchr, p, 'q'), 0u);
    EXPECT_EQ(ccall(&rtl_strrchr, p, 0), p + 7) << "the terminator";
    EXPECT_EQ(ccall(&rtl_strstr, t, cstr(0x00635000, "to:")), t + 5);
    EXPECT_EQ(ccall(&rtl_strstr, t, cstr(0x00635000, "zz")), 0u);
    EXPECT_EQ(ccall(&rtl_strstr, t, cstr(0x00635000, "")), t);

    const uint32_t s = cstr(0x00636000, "ab");
    EXPECT_EQ(ccall(&rtl_strncat, s, cstr(0x00635000, "cdef"), 2), s);
    EXPECT_EQ(text_at(s), "abcd");

    const uint32_t m = cstr(0x00637000, "0123456789");
    ccall(&rtl_memmove, m + 2, m, 5);  // overlapping, destination above
    EXPECT_EQ(text_at(m), "0101234789");
    ccall(&rtl_memmove, m, m + 3, 4);
    EXPECT_EQ(text_at(m), "1234234789");
}

TEST_F(CrtString, CharacterClasses) {
    struct Cls { void (*fn)(); const char* members; };
    const Cls classes[] = {
        {rtl_isspace, " \t\n\v\f\r"}, {rtl_isdigit, "0123456789"},
        {rtl_isalpha, "AZaz"}, {rtl_isupper, "AMZ"}, {rtl_islower, "amz"},
        {rtl_isxdigit, "09afAF"}, {rtl_ispunct, "!/:@[`{~"}, {rtl_isalnum, "09AZaz"},
        {rtl_iscntrl, "\x01\x1F\x7F"},
    };
    for (const Cls& c : classes) {
        for (const char* p = c.members; *p; ++p) EXPECT_NE(ccall(c.fn, uint8_t(*p)), 0u) << int(*p);
        for (uint32_t x : {0xE9u, 0x80u, 0xFFFFFFFFu}) EXPECT_EQ(ccall(c.fn, x), 0u) << x;
    }
    EXPECT_EQ(ccall(&rtl_isspace, 'x'), 0u);
    EXPECT_EQ(ccall(&rtl_isdigit, 'a'), 0u);
    EXPECT_EQ(ccall(&rtl_ispunct, ' '), 0u);
    EXPECT_EQ(ccall(&rtl_iscntrl, ' '), 0u);
}

TEST_F(CrtString, CaseMappingOfTheDefaultLocale) {
    const struct {
        uint32_t c, lower, upper;
    } rows[] = {{'A', 'a', 'A'}, {'z', 'z', 'Z'}, {'5', '5', '5'}, {'@', '@', '@'}, {'[', '[', '['},
                {0, 0, 0},       {0xC4, 0xC4, 0xC4}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const auto& r : rows) {
        EXPECT_EQ(ccall(&rtl_tolower, r.c), r.lower) << r.c;
        EXPECT_EQ(ccall(&rtl_toupper, r.c), r.upper) << r.c;
    }
}

TEST_F(CrtString, MemchrAndStrpbrk) {
    const uint32_t at = 0x00100000;
    const char bytes[] = {'a', 0, 'b', 'c', 'b'};
    std::memcpy(gptr(at), bytes, sizeof bytes);
    const struct {
        uint32_t c, count, found;  // found: offset + 1, 0 for none
    } finds[] = {{'b', 5, 3}, {0, 5, 2}, {'c', 3, 0}, {'c', 4, 4}, {'a', 0, 0}, {0x162, 5, 3}, {'z', 5, 0}};
    for (const auto& f : finds) {
        EXPECT_EQ(ccall(&rtl_memchr, at, f.c, f.count), f.found ? at + f.found - 1 : 0u) << f.c << " in " << f.count;
    }
    const uint32_t text = 0x00100100, set = 0x00100200, empty = 0x00100300;
    cstr(text, "hello.world(");
    cstr(set, "(.");
    cstr(empty, "");
    EXPECT_EQ(ccall(&rtl_strpbrk, text, set), text + 5);
    EXPECT_EQ(ccall(&rtl_strpbrk, text, empty), 0u);
    EXPECT_EQ(ccall(&rtl_strpbrk, empty, set), 0u);
    cstr(set, "xyz");
    EXPECT_EQ(ccall(&rtl_strpbrk, text, set), 0u);
}

// A guest comparator of 32-bit signed values: cdecl (a, b).
void compare_ints() {
    const int32_t a = lds32(mirel::arg(1)), b = lds32(mirel::arg(2));
    g_cpu.eax = static_cast<uint32_t>(a < b ? -1 : a > b ? 1 : 0);
    g_cpu.ebx = 0xBAD;  // a comparator may clobber registers the caller keeps
    mirel::ret();
}
// A comparator that answers at random: the sort must stay in the array.
uint32_t g_seed = 1;
void compare_random() {
    g_seed = g_seed * 1103515245u + 12345u;
    g_cpu.eax = (g_seed >> 16) % 3 - 1;
    mirel::ret();
}

TEST_F(CrtString, SortWithAGuestComparator) {
    place(0x00500000, compare_ints);
    place(0x00500010, compare_random);
    const std::vector<int32_t> in = {5, -3, 9, 0, 5, 12, -7, 1, 8, 2, 2, -1};
    const uint32_t base = 0x00638000;
    for (size_t i = 0; i < in.size(); ++i) st32(base + 4 * uint32_t(i), uint32_t(in[i]));
    st32(base + 4 * uint32_t(in.size()), 0xCAFEF00D);  // guard after the array
    g_cpu.ebx = 0x1234;
    ccall(&rtl_qsort, base, uint32_t(in.size()), 4, 0x00500000);
    EXPECT_EQ(g_cpu.ebx, 0x1234u);
    std::vector<int32_t> sorted = in;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(lds32(base + 4 * uint32_t(i)), sorted[i]);

    ccall(&rtl_qsort, base, uint32_t(in.size()), 4, 0x00500010);
    std::vector<int32_t> after;
    for (size_t i = 0; i < in.size(); ++i) after.push_back(lds32(base + 4 * uint32_t(i)));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sorted);  // a permutation, nothing lost or invented
    EXPECT_EQ(ld32(base + 4 * uint32_t(in.size())), 0xCAFEF00Du);
}

TEST_F(CrtString, TruncDoubleToInt64) {
    struct T { double v; uint64_t r; };
    const T cases[] = {{2.9, 2}, {-2.9, uint64_t(-2)}, {1e15 + 0.5, 1000000000000000ull},
                       {-0.4, 0}, {9.3e18, 0x8000000000000000ull}, {NAN, 0x8000000000000000ull},
                       {-9223372036854775808.0, 0x8000000000000000ull}};
    for (const T& c : cases) {
        mirel::fld(7.0);
        mirel::fld(c.v);
        const uint32_t esp = g_cpu.esp;
        mirel::call(&rtl_trunc_double_to_int64);
        EXPECT_EQ(g_cpu.esp, esp);  // the return address popped, no arguments
        EXPECT_EQ((uint64_t{g_cpu.edx} << 32) | g_cpu.eax, c.r) << c.v;
        EXPECT_EQ(mirel::fpop(), 7.0);  // the value was popped
    }
}

TEST_F(CrtString, Allocation) {
    const uint32_t a = ccall(&rtl_malloc, 24);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 16, 0u);
    gmemset(a, 0x5A, 24);
    const uint32_t b = ccall(&rtl_realloc, a, 4000);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(ld32(b + 20), 0x5A5A5A5Au);  // contents kept up to the old size
    EXPECT_EQ(ccall(&rtl_realloc, b, 8), b);  // shrinking keeps the block
    EXPECT_EQ(ccall(&rtl_realloc, b, 0), 0u);  // size 0 frees
    const uint32_t c = ccall(&rtl_calloc, 10, 10);
    ASSERT_NE(c, 0u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ld8(c + i), 0);
    EXPECT_EQ(ccall(&rtl_calloc, 0x10000, 0x10001), 0u);  // product overflows
    EXPECT_EQ(ccall(&rtl_realloc, 0, 16) != 0, true);
    ccall(&rtl_free, 0);  // accepted
    ccall(&rtl_free, c);
    const uint32_t o = ccall(&rtl_operator_new, 240);
    ASSERT_NE(o, 0u);
    EXPECT_GE(xbox_HeapBlockSize(o), 240u);
    ccall(&rtl_operator_delete, o);
    ccall(&rtl_operator_delete, 0);
}

// atexit: guest routines run in the reverse order of registration, each once.
std::vector<int> g_ran;
void exit_a() { g_ran.push_back(1); mirel::ret(); }
void exit_b() { g_ran.push_back(2); mirel::ret(); }
void exit_c() {
    g_ran.push_back(3);
    crt_atexit(0x00500040);  // registered while the exit steps run
    mirel::ret();
}
void exit_d() { g_ran.push_back(4); mirel::ret(); }

class CrtExit : public PlatformTest {};

TEST_F(CrtExit, RoutinesRunInReverseOrderOnce) {
    g_ran.clear();
    place(0x00500010, exit_a);
    place(0x00500020, exit_b);
    place(0x00500030, exit_c);
    place(0x00500040, exit_d);
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_atexit, 0x00500010), 0u);
    EXPECT_EQ(ccall(&rtl_atexit, 0x00500020), 0u);
    EXPECT_EQ(ccall(&rtl_atexit, 0x00500030), 0u);
    EXPECT_EQ(ccall(&rtl_atexit, 0), uint32_t(-1));
    EXPECT_EQ(g_cpu.esp, esp);
    crt_exit_steps();
    EXPECT_EQ(g_ran, (std::vector<int>{3, 4, 2, 1}));
    crt_exit_steps();
    EXPECT_EQ(g_ran.size(), 4u);  // nothing runs twice
    EXPECT_EQ(g_cpu.esp, esp);
}


// exit(status) hands the program to the installed stop; without one the exit
// steps run (registered routines included) and the process ends.
struct Stopped {
    int32_t status;
};
void stop_by_throwing(int32_t status) { throw Stopped{status}; }

TEST_F(CrtExit, ExitGoesToTheInstalledStop) {
    crt_set_stop(stop_by_throwing);
    int32_t seen = -1;
    try {
        ccall(&rtl_exit, 7);
    } catch (const Stopped& s) {
        seen = s.status;
    }
    crt_set_stop(nullptr);
    EXPECT_EQ(seen, 7);
}

void exit_report() {
    std::fputs("exit routine ran\n", stderr);
    mirel::ret();
}

TEST_F(CrtExit, WithoutAStopTheExitStepsRunAndTheProcessEnds) {
    place(0x00500050, exit_report);
    EXPECT_EQ(ccall(&rtl_atexit, 0x00500050), 0u);
    EXPECT_EXIT(ccall(&rtl_exit, 3), ::testing::ExitedWithCode(3), "exit routine ran");
}

// setjmp fills the guest buffer; longjmp lands at the recovery point that
// holds it with the registers setjmp saw.
class CrtJump : public PlatformTest {};

TEST_F(CrtJump, SetjmpAndLongjmpMeetAtTheRecoveryPoint) {
    constexpr uint32_t kBuf = 0x00630000;
    g_cpu.ebx = 0x0B;
    g_cpu.esi = 0x05;
    g_cpu.edi = 0x0D;
    g_cpu.ebp = 0x00EFF000;
    const uint32_t esp = g_cpu.esp;
    int runs = 0, value = 0;
    const bool set = MIREL_SETJMP(kBuf, v) {
        ++runs;
        value = v;
        if (v == 0) {
            EXPECT_EQ(ccall(&rtl_setjmp, kBuf), 0u);
            EXPECT_EQ(ld32(kBuf + 0), 0x00EFF000u);
            EXPECT_EQ(ld32(kBuf + 4), 0x0Bu);
            EXPECT_EQ(ld32(kBuf + 8), 0x0Du);
            EXPECT_EQ(ld32(kBuf + 12), 0x05u);
            EXPECT_EQ(ld32(kBuf + 16), esp - 8);  // after the argument and the return address
            g_cpu.ebx = g_cpu.esi = g_cpu.edi = g_cpu.ebp = 0;
            ccall(&rtl_longjmp, kBuf, 0);
            ADD_FAILURE() << "longjmp returned";
        }
    };
    EXPECT_TRUE(set);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(value, 1);  // 0 becomes 1
    EXPECT_EQ(g_cpu.ebx, 0x0Bu);
    EXPECT_EQ(g_cpu.esi, 0x05u);
    EXPECT_EQ(g_cpu.edi, 0x0Du);
    EXPECT_EQ(g_cpu.ebp, 0x00EFF000u);
    EXPECT_EQ(g_cpu.esp, esp - 4);  // setjmp's argument is the caller's to remove
}

}  // namespace
