// Shared fixture of the stream, reader, print, semaphore and decoder tests:
// synthetic guest memory with a guest heap for the run-time library's FILE
// records, a file layer that maps "D:\" paths into a temporary directory, a
// console sink that captures what the console streams print, and the
// balance checks of CoreGuestTest around every call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/globals.h"
#include "game/core/heap/heap.h"
#include "game/core/stream/stream.h"
#include "platform/crt.h"
#include "platform/guest_pthreads.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "support/temp_dir.h"

namespace streams_test {

inline TempDir* g_dir = nullptr;
inline std::string g_stdout, g_stderr;

inline uint64_t file_open(const CrtOpenRequest& r) {
    std::string p = r.path;
    if (p.rfind("D:\\", 0) != 0 || g_dir == nullptr) return 0;
    const std::string host = *g_dir / p.substr(3);
    int flags = r.read && r.write ? O_RDWR : r.write ? O_WRONLY : O_RDONLY;
    if (r.disposition == kCrtCreateAlways) flags |= O_CREAT | O_TRUNC;
    if (r.disposition == kCrtOpenAlways) flags |= O_CREAT;
    const int fd = ::open(host.c_str(), flags, 0644);
    return fd < 0 ? 0 : static_cast<uint64_t>(fd) + 1;
}
inline int64_t file_read(uint64_t h, void* b, uint32_t n) { return ::read(int(h - 1), b, n); }
inline int64_t file_write(uint64_t h, const void* b, uint32_t n) { return ::write(int(h - 1), b, n); }
inline int64_t file_seek(uint64_t h, int64_t o, int origin) {
    return ::lseek(int(h - 1), o, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
inline int file_close(uint64_t h) { return ::close(int(h - 1)) == 0 ? 0 : -1; }
inline const CrtFileOps kFiles{file_open, file_read, file_write, file_seek, file_close};

inline void console(uint32_t file, const char* text, uint32_t length) {
    (file == kCrtStderr ? g_stderr : g_stdout).append(text, length);
}

}  // namespace streams_test

class StreamTest : public CoreGuestTest {
public:
    static constexpr uint32_t kHeapStart = 0x00800000;
    static constexpr uint32_t kText = 0x00610000;   // texts of a test
    static constexpr uint32_t kBuf = 0x00620000;    // output buffers
    static constexpr uint32_t kObj = 0x00640000;    // objects
    static constexpr uint32_t kVtbl = 0x00650000;   // virtual tables
    static constexpr uint32_t kStatus = 0x00660000; // a status word
    static constexpr uint32_t kFake = 0x00500000;   // spare code addresses for stand-ins

protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        saved_ = {g_xbox_total_ram, g_xbox_map_size, g_xbox_stack_base, g_xbox_stack_size,
                  g_heap_next, g_xbox_image_lo, g_xbox_image_hi};
        g_xbox_total_ram = 64ull << 20;
        g_xbox_map_size = 0;
        g_xbox_stack_base = 0x00700000;
        g_xbox_stack_size = kHeapStart - 0x00700000;
        g_xbox_image_lo = 0x00010000;
        g_xbox_image_hi = 0x00400000;
        guest_alloc_reset();
        g_heap_next = kHeapStart;
        crt_stdio_reset();
        guest_pthreads_reset();
        streams_test::g_dir = &dir_;
        streams_test::g_stdout.clear();
        streams_test::g_stderr.clear();
        crt_set_file_ops(&streams_test::kFiles);
        crt_set_console_sink(streams_test::console);
        // Status words as the framework start-up sets them.
        words(heaps::kStatusSuccess, {0});
        words(heaps::kStatusFailure, {1});
    }
    void TearDown() override {
        crt_stdio_reset();
        crt_set_file_ops(nullptr);
        crt_set_console_sink(nullptr);
        guest_pthreads_reset();
        guest_alloc_reset();
        streams_test::g_dir = nullptr;
        g_xbox_total_ram = saved_.total_ram;
        g_xbox_map_size = saved_.map_size;
        g_xbox_stack_base = saved_.stack_base;
        g_xbox_stack_size = saved_.stack_size;
        g_heap_next = saved_.heap_next;
        g_xbox_image_lo = saved_.image_lo;
        g_xbox_image_hi = saved_.image_hi;
        CoreGuestTest::TearDown();
    }

    void put_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A FILE record of the run-time library for a file of the temporary
    // directory.
    uint32_t fopen_guest(const std::string& name, const std::string& mode) {
        return crt_fopen(cstr(kText + 0xF000, "D:\\" + name), cstr(kText + 0xF800, mode));
    }
    // A guest argument area of 32-bit words.
    uint32_t va(std::initializer_list<uint32_t> ws, uint32_t at = 0x00630000) {
        words(at, ws);
        return at;
    }
    bool ok_status(uint32_t at = kStatus) { return ld32(at) == 0; }
    std::string text(uint32_t at) { return gstr(at); }

    TempDir dir_{"qsg_streams"};

private:
    struct Saved {
        uint64_t total_ram, map_size;
        uint32_t stack_base, stack_size, heap_next, image_lo, image_hi;
    } saved_{};
};
