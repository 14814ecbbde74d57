// Files and directories, clocks and calendar conversion, text conversion,
// UTF-16 helpers and the process and inert calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/win32/win32.h"
#include "support/temp_dir.h"
#include "w32_test_util.h"

using namespace w32test;

namespace {

int open_flags(HANDLE h) { return fcntl(w32_handle_fd(h), F_GETFL); }

std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

void write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

}  // namespace

TEST(Win32Files, CreateFileDispositionsAndAccess) {
    TempDir dir;
    mkdir((dir / "sub").c_str(), 0755);
    const std::string win_path = dir.path() + "/sub\\save.bin";
    write_file(dir / "sub/save.bin", "old contents");

    // Backslashes become slashes; read access with create-always opens
    // read-write, created and truncated; the handle keeps the caller's path.
    HANDLE h = CreateFileA(win_path.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_flags(h) & O_ACCMODE, O_RDWR);
    EXPECT_STREQ(w32_handle_path(h), win_path.c_str());
    EXPECT_EQ(slurp(dir / "sub/save.bin"), "");
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(FlushFileBuffers(h));
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    CloseHandle(h);

    struct Case {
        DWORD access, disposition;
        int accmode;
    };
    const Case cases[] = {
        {GENERIC_READ, OPEN_EXISTING, O_RDONLY},
        {GENERIC_WRITE, OPEN_EXISTING, O_WRONLY},
        {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, O_RDWR},
        {GENERIC_ALL, OPEN_EXISTING, O_RDWR},
        {GENERIC_READ, OPEN_ALWAYS, O_RDWR},
        {GENERIC_WRITE, OPEN_ALWAYS, O_WRONLY},
    };
    for (const Case& c : cases) {
        HANDLE f = CreateFileA(win_path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        EXPECT_EQ(open_flags(f) & O_ACCMODE, c.accmode) << std::hex << c.access << " " << c.disposition;
        CloseHandle(f);
    }
    EXPECT_EQ(slurp(dir / "sub/save.bin"), "hello") << "none of these truncates";

    // Reading back.
    h = CreateFileA(win_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[16] = {};
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "hello");
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr)) << "read-only descriptor";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    CloseHandle(h);

    // Truncate-existing; create-new of an existing file fails.
    h = CreateFileA(win_path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(slurp(dir / "sub/save.bin"), "");
    SetLastError(0);
    EXPECT_EQ(CreateFileA(win_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Win32Files, FailuresAndBadHandles) {
    TempDir dir;
    SetLastError(0);
    EXPECT_EQ(CreateFileA((dir / "missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE ev = CreateEventA(nullptr, 0, 0, nullptr);
    char buf[4];
    DWORD n = 99;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(ev, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    n = 99;
    EXPECT_FALSE(WriteFile(nullptr, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetFileSize(ev, nullptr), INVALID_FILE_SIZE);
    LARGE_INTEGER size;
    SetLastError(0);
    EXPECT_FALSE(GetFileSizeEx(ev, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FlushFileBuffers(ev));
    CloseHandle(ev);
}

TEST(Win32Files, WidePathsAreConvertedToUtf8) {
    TempDir dir;
    const std::u16string name = u"/caf\u00e9\u20ac.txt";
    std::u16string wide(dir.path().begin(), dir.path().end());
    wide += name;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/caf\xC3\xA9\xE2\x82\xAC.txt").c_str(), &st), 0);

    // A path too long for the conversion buffer becomes empty and fails.
    std::u16string longpath(2000, u'a');
    SetLastError(0);
    EXPECT_EQ(CreateFileW(longpath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Win32Files, DirectoriesAttributesAndErrors) {
    TempDir dir;
    const std::string d = dir / "a";
    EXPECT_TRUE(CreateDirectoryA(d.c_str(), nullptr));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(d.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileAttributesA(d.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    write_file(d + "/f", "x");
    EXPECT_EQ(GetFileAttributesA((dir.path() + "/a\\f").c_str()), FILE_ATTRIBUTE_NORMAL);

    SetLastError(0);
    EXPECT_FALSE(RemoveDirectoryA(d.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(GetFileAttributesA((d + "/f/g").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(DeleteFileA((d + "/f").c_str()));
    EXPECT_FALSE(DeleteFileA((d + "/f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA((d + "/f").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryA(d.c_str()));

    for (auto fn : {+[](const char* p) { return CreateDirectoryA(p, nullptr); }, &RemoveDirectoryA, &DeleteFileA}) {
        SetLastError(0);
        EXPECT_FALSE(fn(nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

    EXPECT_EQ(w32_map_errno(EPERM), ERROR_ACCESS_DENIED);
    EXPECT_EQ(w32_map_errno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(w32_map_errno(EIO), ERROR_GEN_FAILURE);
}

TEST(Win32Files, TempPath) {
    char buf[64];
    setenv("TMPDIR", "/tmp/abc/", 1);  // nine characters
    EXPECT_EQ(GetTempPathA(5, buf), 11u);
    EXPECT_EQ(GetTempPathA(sizeof buf, nullptr), 11u);
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 9u);
    EXPECT_STREQ(buf, "/tmp/abc/");
    setenv("TMPDIR", "/var/t", 1);
    EXPECT_EQ(GetTempPathA(8, buf), 7u);
    EXPECT_STREQ(buf, "/var/t/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 5u);
    EXPECT_STREQ(buf, "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 5u);
}

TEST(Win32Time, CalendarConversions) {
    struct Case {
        uint64_t filetime;
        SYSTEMTIME st;
    };
    const Case cases[] = {
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2000-02-29 12:34:56.789, a Tuesday.
        {116444736000000000ull + 951827696ull * 10000000ull + 7890000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
        // 2038-01-19 03:14:08, past the 32-bit second count.
        {116444736000000000ull + 2147483648ull * 10000000ull, {2038, 1, 2, 19, 3, 14, 8, 0}},
    };
    for (const Case& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.filetime), static_cast<DWORD>(c.filetime >> 32)};
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0) << st.wYear << "-" << st.wMonth << "-" << st.wDay << " "
                                                          << st.wHour << ":" << st.wMinute << ":" << st.wSecond
                                                          << "." << st.wMilliseconds << " wd " << st.wDayOfWeek;
        SYSTEMTIME in = c.st;
        in.wDayOfWeek = 6;  // ignored
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&in, &back));
        EXPECT_EQ((uint64_t{back.dwHighDateTime} << 32) | back.dwLowDateTime, c.filetime);
    }
    FILETIME early{0, 1};
    SYSTEMTIME st;
    std::memset(&st, 0xAB, sizeof st);
    EXPECT_FALSE(FileTimeToSystemTime(&early, &st));
    EXPECT_EQ(st.wYear, 0);
    EXPECT_EQ(st.wMilliseconds, 0);
}

TEST(Win32Time, ClocksAgreeWithTheHost) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t v = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    const int64_t host = static_cast<int64_t>(time(nullptr));
    EXPECT_NEAR(static_cast<double>((v - kFileTime1970) / 10000000u), static_cast<double>(host), 2.0);

    SYSTEMTIME st, from_ft;
    GetSystemTime(&st);
    FileTimeToSystemTime(&ft, &from_ft);
    EXPECT_EQ(st.wYear, from_ft.wYear);
    EXPECT_LT(st.wDayOfWeek, 7);
    EXPECT_LT(st.wMilliseconds, 1000);

    setenv("TZ", "UTC", 1);
    tzset();
    SYSTEMTIME local;
    GetLocalTime(&local);
    GetSystemTime(&st);
    EXPECT_EQ(local.wYear, st.wYear);
    EXPECT_EQ(local.wMonth, st.wMonth);

    const uint64_t t64 = GetTickCount64();
    EXPECT_LE(GetTickCount() - static_cast<DWORD>(t64), 1000u) << "the 64-bit count cut to 32 bits";
}

TEST(Win32Text, WideToMultiByte) {
    const char16_t text[] = u"A\u00e9\u20ac";
    char out[16];
    // 8-bit code page: units below 256 as bytes, others '?', with the terminator.
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(out, 4), std::string("A\xE9?\0", 4));
    // UTF-8: 1, 2 and 3 bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, nullptr, 0, nullptr, nullptr), 6);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, out, sizeof out, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(out, 6), "A\xC3\xA9\xE2\x82\xAC");
    // A surrogate pair is encoded unit by unit.
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pair, 2, out, sizeof out, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(out, 3), "\xED\xA0\xBD");
    // Too small a buffer gives 0; size 0 only measures.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, out, 5, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, out, 5, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 0, out, 5, nullptr, nullptr), 0);
}

TEST(Win32Text, MultiByteToWide) {
    char16_t out[16];
    // Three characters plus terminator do not fit in two units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 2), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 4), 4);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc", 4));

    struct Case {
        const char* in;
        int len;
        std::u16string want;
    };
    const Case cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC", 6, u"A\u00e9\u20ac"},
        {"\xF0\x9F\x98\x80x", 5, u"?x"},           // above U+FFFF
        {"\xC3", 1, u"\u00c3"},                    // lead byte without room: its own value
        {"\xE2\x82", 2, u"\u00e2\u0082"},
        {"\x80z", 2, u"\u0080z"},                  // stray continuation byte
    };
    for (const Case& c : cases) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.in, c.len, out, 16);
        EXPECT_EQ(std::u16string(out, n), c.want) << c.in;
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.in, c.len, nullptr, 0), n) << "measuring agrees";
    }
    // 8-bit code pages widen byte by byte.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE9\xC3\xA9", 3, out, 16), 3);
    EXPECT_EQ(std::u16string(out, 3), u"\u00e9\u00c3\u00a9");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, out, 16), 0);
}

TEST(Win32Text, WideStringHelpers) {
    char16_t buf[32];
    EXPECT_EQ(xbox_wcscpy(buf, u"save"), buf);
    EXPECT_EQ(xbox_wcslen(buf), 4u);
    xbox_wcscat(buf, u"01");
    EXPECT_EQ(std::u16string(buf), u"save01");
    EXPECT_EQ(xbox_wcslen(nullptr), 0u);
    EXPECT_EQ(xbox_wcsncmp(u"abc", u"abd", 2), 0);
    EXPECT_LT(xbox_wcsncmp(u"abc", u"abd", 3), 0);
    EXPECT_EQ(xbox_wcsncmp(u"ab\0x", u"ab\0y", 4), 0) << "a common terminator ends the comparison";
    EXPECT_EQ(xbox_wcsncmp(u"\u00e9", u"e", 1), 0xE9 - 'e');
    EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
}

TEST(Win32Process, DebugOutputAndInertCalls) {
    testing::internal::CaptureStderr();
    OutputDebugStringA("plain\n");
    OutputDebugStringA(nullptr);
    OutputDebugStringW(u"w\u00e9!\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain\nw?!\n");

    EXPECT_EQ(IsDebuggerPresent(), 0);
    unsigned char secret[8];
    std::memset(secret, 0xFF, sizeof secret);
    SecureZeroMemory(secret, sizeof secret);
    for (unsigned char b : secret) EXPECT_EQ(b, 0);
    EXPECT_EQ(_clearfp(), 0u);
    RtlUnwind(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(AddVectoredExceptionHandler(1, nullptr), nullptr);
    EXPECT_EQ(RemoveVectoredExceptionHandler(nullptr), 1u);

    unsigned char state[16];
    std::memset(state, 0xFF, sizeof state);
    EXPECT_EQ(XInputGetState(0, state), 1167u);
    for (unsigned char b : state) EXPECT_EQ(b, 0);
    EXPECT_EQ(XInputGetState(1, nullptr), 1167u);
    EXPECT_EQ(GetAsyncKeyState(0x20), 0);
    EXPECT_EQ(FindWindowA("x", "y"), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_TRUE(SetWindowTextA(nullptr, "t"));
    EXPECT_EQ(GetWindowTextA(nullptr, nullptr, 0), 0);
    EXPECT_FALSE(EnumWindows(nullptr, 0));
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, 0));
    EXPECT_TRUE(TranslateMessage(nullptr));
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
}

TEST(Win32Process, ExitProcessUsesTheCode) {
    EXPECT_EXIT(ExitProcess(3), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 4), testing::ExitedWithCode(4), "");
    EXPECT_EXIT(DebugBreak(), testing::KilledBySignal(SIGTRAP), "");
}
