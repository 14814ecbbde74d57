// Files, directories, clocks, calendar conversion, text conversion, debug
// output and process services of the Win32-style layer, plus inert answers for
// the window, message and controller calls the runtime never needs.
//
// Paths given to the 8-bit file calls are cut to 1,023 bytes and every
// backslash becomes a slash; nothing else is translated.
#include <fcntl.h>
#include <fenv.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/env.h"
#include "runtime/win32/w32_internal.h"
#include "runtime/win32/win32.h"

using namespace w32;

namespace {

constexpr size_t kPathMax = 1024;

// The host form of a file-call path in `out`.
void host_path(const char* path, char (&out)[kPathMax]) {
    const size_t n = strnlen(path, kPathMax - 1);
    std::memcpy(out, path, n);
    out[n] = '\0';
    for (size_t i = 0; i < n; ++i)
        if (out[i] == '\\') out[i] = '/';
}

BOOL fail_errno() {
    SetLastError(w32_map_errno(errno));
    return 0;
}

uint64_t filetime_value(const FILETIME* t) {
    return (uint64_t{t->dwHighDateTime} << 32) | t->dwLowDateTime;
}

void set_filetime(FILETIME* t, uint64_t v) {
    t->dwLowDateTime = static_cast<DWORD>(v);
    t->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void to_calendar(const tm& t, long nsec, SYSTEMTIME* out) {
    out->wYear = static_cast<uint16_t>(t.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
    out->wDay = static_cast<uint16_t>(t.tm_mday);
    out->wHour = static_cast<uint16_t>(t.tm_hour);
    out->wMinute = static_cast<uint16_t>(t.tm_min);
    out->wSecond = static_cast<uint16_t>(t.tm_sec);
    out->wMilliseconds = static_cast<uint16_t>(nsec / 1000000);
}

// UTF-8 bytes of one UTF-16 unit (surrogates are encoded on their own).
int utf8_unit(char16_t u, unsigned char* b) {
    if (u < 0x80) {
        b[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    b[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
}

}  // namespace

DWORD w32_map_errno(int err) {
    switch (err) {
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// ---- directories and files

BOOL CreateDirectoryA(const char* path, void*) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char p[kPathMax];
    host_path(path, p);
    return mkdir(p, 0777) == 0 ? 1 : fail_errno();
}

BOOL RemoveDirectoryA(const char* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char p[kPathMax];
    host_path(path, p);
    return rmdir(p) == 0 ? 1 : fail_errno();
}

BOOL DeleteFileA(const char* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char p[kPathMax];
    host_path(path, p);
    return unlink(p) == 0 ? 1 : fail_errno();
}

DWORD GetFileAttributesA(const char* path) {
    if (!path) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_FILE_ATTRIBUTES;
    }
    char p[kPathMax];
    host_path(path, p);
    struct stat st;
    if (stat(p, &st) != 0) {
        SetLastError(w32_map_errno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetTempPathA(DWORD size, char* buffer) {
    const char* dir = env_text("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    const size_t len = strlen(dir);
    if (!buffer || size < len + 2) return static_cast<DWORD>(len + 2);
    std::memcpy(buffer, dir, len);
    size_t n = len;
    if (buffer[n - 1] != '/') buffer[n++] = '/';
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = 0;
    switch (disposition) {
    case CREATE_NEW:
        flags = O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags = O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags = O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags = O_TRUNC;
        break;
    default:
        break;
    }
    const bool reads = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool writes = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    if (reads && writes)
        flags |= O_RDWR;
    else if (writes)
        flags |= O_WRONLY;
    else
        flags |= (flags & (O_CREAT | O_TRUNC)) ? O_RDWR : O_RDONLY;

    char p[kPathMax];
    host_path(path, p);
    const int fd = open(p, flags, 0644);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = w32_open_handle(fd, path);
    if (!h) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share, void* attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
    if (!path) return CreateFileA(nullptr, access, share, attributes, disposition, flags, template_file);
    char p[kPathMax];
    size_t n = 0;
    for (const char16_t* u = path; *u; ++u) {
        unsigned char b[3];
        const int k = utf8_unit(*u, b);
        if (n + k >= kPathMax) {
            n = 0;  // does not fit: the path becomes empty
            break;
        }
        std::memcpy(p + n, b, k);
        n += k;
    }
    p[n] = '\0';
    return CreateFileA(p, access, share, attributes, disposition, flags, template_file);
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* count, void*) {
    if (count) *count = 0;
    const int fd = w32_handle_fd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const ssize_t n = read(fd, buffer, size);
    if (n < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    if (count) *count = static_cast<DWORD>(n);
    return 1;
}

BOOL WriteFile(HANDLE h, const void* data, DWORD size, DWORD* count, void*) {
    if (count) *count = 0;
    const int fd = w32_handle_fd(h);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    if (count) *count = static_cast<DWORD>(n);
    return 1;
}

DWORD GetFileSize(HANDLE h, DWORD* high) {
    const int fd = w32_handle_fd(h);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return INVALID_FILE_SIZE;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    const int fd = w32_handle_fd(h);
    if (fd < 0 || !size) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    size->QuadPart = st.st_size;
    return 1;
}

BOOL FlushFileBuffers(HANDLE h) { return fsync(w32_handle_fd(h)) == 0 ? 1 : 0; }

// ---- time

void GetSystemTimeAsFileTime(FILETIME* out) {
    const timespec ts = clock_now(CLOCK_REALTIME);
    set_filetime(out, static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100 +
                          kFileTime1970);
}

void GetSystemTime(SYSTEMTIME* out) {
    const timespec ts = clock_now(CLOCK_REALTIME);
    tm t;
    gmtime_r(&ts.tv_sec, &t);
    to_calendar(t, ts.tv_nsec, out);
}

void GetLocalTime(SYSTEMTIME* out) {
    const timespec ts = clock_now(CLOCK_REALTIME);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    to_calendar(t, ts.tv_nsec, out);
}

uint64_t GetTickCount64() {
    const timespec ts = clock_now(CLOCK_MONOTONIC);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* out) {
    out->QuadPart = static_cast<int64_t>(xbox_HostNowNs());
    return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out) {
    out->QuadPart = 1000000000;
    return 1;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* calendar, FILETIME* out) {
    tm t{};
    t.tm_year = calendar->wYear - 1900;
    t.tm_mon = calendar->wMonth - 1;
    t.tm_mday = calendar->wDay;
    t.tm_hour = calendar->wHour;
    t.tm_min = calendar->wMinute;
    t.tm_sec = calendar->wSecond;
    const int64_t secs = timegm(&t);
    set_filetime(out, static_cast<uint64_t>(secs * 10000000 + int64_t{calendar->wMilliseconds} * 10000) +
                          kFileTime1970);
    return 1;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
    const uint64_t v = filetime_value(time);
    if (v < kFileTime1970) {
        std::memset(out, 0, sizeof *out);
        return 0;
    }
    const uint64_t since = v - kFileTime1970;
    const time_t secs = static_cast<time_t>(since / 10000000u);
    tm t;
    if (!gmtime_r(&secs, &t)) {
        std::memset(out, 0, sizeof *out);
        return 0;
    }
    to_calendar(t, 0, out);
    out->wMilliseconds = static_cast<uint16_t>(since % 10000000u / 10000u);
    return 1;
}

// ---- text

int WideCharToMultiByte(unsigned code_page, DWORD, const char16_t* source, int count, char* destination,
                        int size, const char*, BOOL*) {
    if (!source) return 0;
    const size_t n = count < 0 ? xbox_wcslen(source) + 1 : static_cast<size_t>(count);
    if (size > 0 && !destination) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int out = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b[3];
        int k = 1;
        if (code_page == CP_UTF8)
            k = utf8_unit(source[i], b);
        else
            b[0] = source[i] < 256 ? static_cast<unsigned char>(source[i]) : '?';
        if (size > 0) {
            if (out + k > size) return 0;
            std::memcpy(destination + out, b, k);
        }
        out += k;
    }
    return out;
}

int MultiByteToWideChar(unsigned code_page, DWORD, const char* source, int length, char16_t* destination,
                        int count) {
    if (!source) return 0;
    const size_t n = length < 0 ? strlen(source) + 1 : static_cast<size_t>(length);
    if (count > 0 && !destination) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    int out = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned b = s[i];
        uint32_t v = b;
        size_t used = 1;
        if (code_page == CP_UTF8) {
            if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
                v = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
                used = 2;
            } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
                v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                used = 3;
            } else if (b >= 0xF0 && b <= 0xF7 && i + 3 < n) {
                v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                    (s[i + 3] & 0x3Fu);
                used = 4;
            }
        }
        if (v > 0xFFFF) v = '?';
        if (count > 0) {
            if (out >= count) return 0;
            destination[out] = static_cast<char16_t>(v);
        }
        ++out;
        i += used;
    }
    return out;
}

size_t xbox_wcslen(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

int xbox_wcsncmp(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (a[i] == 0) break;
    }
    return 0;
}

char16_t* xbox_wcscat(char16_t* destination, const char16_t* source) {
    xbox_wcscpy(destination + xbox_wcslen(destination), source);
    return destination;
}

char16_t* xbox_wcscpy(char16_t* destination, const char16_t* source) {
    size_t i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++]);
    return destination;
}

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int _strnicmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// ---- debugging and process

void OutputDebugStringA(const char* text) {
    if (text) fputs(text, stderr);
}

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    for (; *text; ++text) fputc(*text < 128 ? static_cast<char>(*text) : '?', stderr);
}

BOOL IsDebuggerPresent() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    BOOL traced = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            traced = strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    fclose(f);
    return traced;
}

void DebugBreak() { raise(SIGTRAP); }

void ExitProcess(unsigned code) { exit(static_cast<int>(code)); }

BOOL TerminateProcess(HANDLE, unsigned code) { exit(static_cast<int>(code)); }

void SecureZeroMemory(void* buffer, size_t n) { explicit_bzero(buffer, n); }

unsigned _clearfp() {
    feclearexcept(FE_ALL_EXCEPT);
    return 0;
}

void RtlUnwind(void*, void*, void*, void*) {}

void* AddVectoredExceptionHandler(uint32_t, void*) { return nullptr; }

uint32_t RemoveVectoredExceptionHandler(void*) { return 1; }

// ---- inert window, message and controller calls

short GetAsyncKeyState(int) { return 0; }
HWND FindWindowA(const char*, const char*) { return nullptr; }
HWND GetActiveWindow() { return nullptr; }
BOOL SetWindowTextA(HWND, const char*) { return 1; }
int GetWindowTextA(HWND, char*, int) { return 0; }
BOOL EnumWindows(void*, intptr_t) { return 0; }
BOOL PeekMessageA(void*, HWND, unsigned, unsigned, unsigned) { return 0; }
BOOL TranslateMessage(const void*) { return 1; }
intptr_t DispatchMessageA(const void*) { return 0; }

DWORD XInputGetState(DWORD, void* state) {
    if (state) std::memset(state, 0, 16);
    return ERROR_DEVICE_NOT_CONNECTED;
}
