// A game directory and a save directory in a fresh temporary directory,
// with HOME and XDG_DATA_HOME pointing inside it, a synthetic guest memory
// (64 MiB of RAM, the guest heap above the boot stack) and helpers that
// build the guest records of the file exports and call their bridges the
// way the thunk dispatcher does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "kernel/core/kernel.h"
#include "kernel/files/dirs.h"
#include "kernel/files/files.h"
#include "kernel/files/missing.h"
#include "kernel/files/paths.h"
#include "kernel/files/symlinks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "runtime/alloc.h"
#include "runtime/layout.h"
#include "support/guest_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

class FilesTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kArgs = 0x00EFF000;  // guest ESP at the call
    static constexpr uint32_t kStackBase = 0x00700000;
    static constexpr uint32_t kHeapStart = 0x00800000;
    static constexpr uint32_t kScratch = 0x00200000;  // records built by the tests
    static constexpr uint64_t kRam = 64ull << 20;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        saved_ = {g_xbox_total_ram, g_xbox_map_size, g_xbox_stack_base, g_xbox_stack_size, g_heap_next};
        g_xbox_total_ram = kRam;
        g_xbox_map_size = 0;
        g_xbox_stack_base = kStackBase;
        g_xbox_stack_size = kHeapStart - kStackBase;
        guest_alloc_reset();
        g_heap_next = kHeapStart;
        next_ = kScratch;

        ASSERT_FALSE(tmp_.path().empty());
        game_ = tmp_ / "game";
        save_ = tmp_ / "save";
        outside_ = tmp_ / "outside";
        fs::create_directories(game_);
        fs::create_directories(outside_);
        setenv("HOME", (tmp_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1);
        unsetenv("MIREL_SAVE_DIR");
        unsetenv("MIREL_MISSING_FILES");
        unsetenv("MIREL_MISSING_FILES_LIST");
        unsetenv("MIREL_ASYNC_IO");
        xbox_symlinks_reset();
        xbox_missing_reset();
        xbox_files_reset_for_tests();
        xbox_dirs_reset_for_tests();
        kernel_handles_reset_for_tests();
        init();
    }
    void TearDown() override {
        xbox_dirs_reset_for_tests();
        xbox_path_reset_for_tests();
        guest_alloc_reset();
        g_xbox_total_ram = saved_.total_ram;
        g_xbox_map_size = saved_.map_size;
        g_xbox_stack_base = saved_.stack_base;
        g_xbox_stack_size = saved_.stack_size;
        g_heap_next = saved_.heap_next;
        GuestMemoryTest::TearDown();
    }

    void init() { xbox_path_init(game_.c_str(), save_.c_str()); }

    // ---- host files
    static void write_file(const std::string& path, const std::string& data) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }
    static std::string read_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // Everything below `dir`, for "nothing changed" checks.
    static std::string listing(const std::string& dir) {
        std::string s;
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            s += e.path().string();
            if (e.is_regular_file()) s += ":" + std::to_string(e.file_size());
            s += "\n";
        }
        return s;
    }

    // ---- guest records
    uint32_t gnew(uint32_t size) {
        const uint32_t at = next_;
        next_ += (size + 15) & ~15u;
        gmemset(at, 0, size);
        return at;
    }
    // A STRING for `text` (Length = its size).
    uint32_t gstring(const std::string& text) {
        const uint32_t chars = gnew(static_cast<uint32_t>(text.size()) + 1);
        gwrite(chars, text.data(), text.size());
        const uint32_t s = gnew(8);
        st16(s, static_cast<uint16_t>(text.size()));
        st16(s + 2, static_cast<uint16_t>(text.size() + 1));
        st32(s + 4, chars);
        return s;
    }
    // An OBJECT_ATTRIBUTES naming `text` (relative to `root` when given).
    uint32_t goa(const std::string& text, uint32_t root = 0) {
        const uint32_t oa = gnew(12);
        st32(oa, root);
        st32(oa + 4, gstring(text));
        return oa;
    }

    // 1 when all `n` bytes at `at` hold `v`.
    static bool bytes_equal(uint32_t at, uint8_t v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (ld8(at + i) != v) return false;
        }
        return true;
    }

    // Runs a stack-argument bridge; returns EAX.
    uint32_t call(void (*bridge)(), std::initializer_list<uint32_t> args) {
        g_cpu.esp = kArgs;
        words(kArgs, args);
        bridge();
        EXPECT_EQ(g_cpu.esp, kArgs) << "a bridge never moves ESP";
        return g_cpu.eax;
    }

    struct Open {
        uint32_t status;
        uint32_t handle;
        uint32_t io_status;
        uint32_t io_info;
    };
    // NtCreateFile(name, access, disposition, options).
    Open create(const std::string& name, uint32_t access, uint32_t disposition, uint32_t options = 0x20,
                uint32_t root = 0) {
        const uint32_t out = gnew(4), io = gnew(8);
        st32(io, 0xDDDDDDDDu);
        const uint32_t st = call(bridge_NtCreateFile, {out, access, goa(name, root), io, 0, 0x80, 0, disposition, options});
        return {st, ld32(out), ld32(io), ld32(io + 4)};
    }
    Open open_read(const std::string& name) { return create(name, 0x80000000u, FILE_OPEN); }

    // NtReadFile / NtWriteFile: status; the transferred count in *count.
    uint32_t read(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t* count = nullptr,
                  int64_t offset = -1, uint32_t event = 0, uint32_t apc = 0, uint32_t apc_context = 0) {
        const uint32_t io = gnew(8);
        uint32_t off = 0;
        if (offset >= 0) {
            off = gnew(8);
            st64(off, static_cast<uint64_t>(offset));
        }
        const uint32_t st = call(bridge_NtReadFile, {handle, event, apc, apc_context, io, buffer, length, off});
        if (count) *count = ld32(io + 4);
        return st;
    }
    uint32_t write(uint32_t handle, const std::string& data) {
        const uint32_t buf = gnew(static_cast<uint32_t>(data.size()) + 1);
        gwrite(buf, data.data(), data.size());
        const uint32_t io = gnew(8);
        return call(bridge_NtWriteFile, {handle, 0, 0, 0, io, buf, static_cast<uint32_t>(data.size()), 0});
    }
    void close(uint32_t handle) { EXPECT_EQ(call(bridge_NtClose, {handle}), 0u); }

    // Creates a link as the game does (IoCreateSymbolicLink's host side).
    static uint32_t link(const std::string& name, const std::string& target) {
        HostCountedString n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()), name.c_str()};
        HostCountedString t{static_cast<uint16_t>(target.size()), static_cast<uint16_t>(target.size()),
                            target.c_str()};
        return xbox_IoCreateSymbolicLink(&n, &t);
    }
    // Host path of an Xbox path, or "<refused>".
    static std::string translate(const std::string& xbox) {
        char out[kHostPathMax];
        return xbox_translate_path(xbox.c_str(), out, sizeof out) ? std::string(out) : std::string("<refused>");
    }

    TempDir tmp_{"qsg_files"};
    std::string game_, save_, outside_;

private:
    struct Saved {
        uint64_t total_ram, map_size;
        uint32_t stack_base, stack_size, heap_next;
    } saved_{};
    uint32_t next_ = kScratch;
};
