// Test world of object archives and the object-file reader: guarded heap
// blocks (16 guard bytes on each side, checked after every case), the two
// integer swappers, a stream that serves a byte file from guest memory, and
// plain arrays.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/heap/archive.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/archive.h"

namespace archive_test {

using namespace intern_test;
using namespace mirel;

inline constexpr uint8_t kGuardByte = 0xFD;
inline constexpr uint32_t kGuard = 16;

struct Block {
    uint32_t at, size, guard;
};
inline std::vector<Block> g_blocks;

inline uint32_t guarded(uint32_t heap, uint32_t size, uint32_t alignment) {
    const uint32_t g = std::max<uint32_t>(kGuard, alignment);
    if (size > 0x100000) return 0;
    const uint32_t raw = bump(heap, size + 2 * g, g);
    if (raw == 0) return 0;
    const uint32_t block = raw + g;
    gmemset(raw, kGuardByte, g);
    gmemset(block + size, kGuardByte, g);
    g_blocks.push_back({block, size, g});
    return block;
}
inline void guarded_alloc() {
    record(52, 1);
    g_cpu.eax = guarded(g_cpu.ecx, arg(1), 4);
    ret(4);
}
inline void guarded_alloc_aligned() {
    record(53, 2);
    g_cpu.eax = guarded(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}
inline void guarded_realloc() {
    record(56, 2);
    const uint32_t old = arg(1), size = arg(2);
    const uint32_t block = guarded(g_cpu.ecx, size, 4);
    if (block != 0 && old != 0) {
        for (const Block& b : g_blocks) {
            if (b.at == old) gmemcpy(block, old, std::min(b.size, size));
        }
    }
    g_cpu.eax = block;
    ret(8);
}

// 32-bit and 16-bit swaps of (address, count) values in place.
inline void swap32_slot() {
    for (uint32_t i = 0; i < arg(2); ++i) st32(arg(1) + 4 * i, __builtin_bswap32(ld32(arg(1) + 4 * i)));
    ret(8);
}
inline void swap16_slot() {
    for (uint32_t i = 0; i < arg(2); ++i) st16(arg(1) + 2 * i, __builtin_bswap16(ld16(arg(1) + 2 * i)));
    ret(8);
}

// Test stream: +0x14 kind, +28 size, +36 alignment, +0x80 file data, +0x84
// read position, +0x88 file length. Slot 25 (buffer, size, count) copies
// whole items while the file holds them and answers their number.
inline constexpr uint32_t kFileData = 0x80, kFilePos = 0x84, kFileLength = 0x88;
inline void stream_close() {
    record(22, 0);
    ret();
}
inline void stream_read() {
    record(25, 3);
    const uint32_t s = g_cpu.ecx, buffer = arg(1), size = arg(2), count = arg(3);
    uint32_t items = 0;
    while (items < count && size != 0 && ld32(s + kFilePos) + size <= ld32(s + kFileLength)) {
        gmemcpy(buffer + items * size, ld32(s + kFileData) + ld32(s + kFilePos), size);
        st32(s + kFilePos, ld32(s + kFilePos) + size);
        ++items;
    }
    g_cpu.eax = items;
    ret(12);
}

class ArchiveWorld : public InterningTest {
public:
    static constexpr uint32_t kMine = kFn + 0x6000;  // placed test functions
    static constexpr uint32_t kSwapVt = 0x02640000, kInt32Default = 0x02641000, kInt16Default = 0x02641100;
    static constexpr uint32_t kStream = 0x02642000, kStreamVt = 0x02643000, kFile = 0x02700000;
    static constexpr uint32_t kArrays = 0x02800000;  // plain arrays, 0x400 apart

protected:
    uint32_t next_array_ = kArrays;
    void SetUp() override {
        InterningTest::SetUp();
        g_blocks.clear();
        heap_slot(52, &guarded_alloc);
        heap_slot(53, &guarded_alloc_aligned);
        heap_slot(56, &guarded_realloc);
        place(kMine + 0x00, &swap32_slot);
        place(kMine + 0x10, &swap16_slot);
        words(kSwapVt + 4 * 50, {kMine});
        words(kSwapVt + 0x100 + 4 * 50, {kMine + 0x10});
        words(kInt32Default, {kSwapVt, 1});
        words(kInt16Default, {kSwapVt + 0x100, 1});
        st32(refl::kInt32MemberDefault, kInt32Default);
        st32(refl::kInt16MemberDefault, kInt16Default);
        place(kMine + 0x20, &stream_read);
        words(kStreamVt + 4 * 25, {kMine + 0x20});
        place(kMine + 0x30, &stream_close);
        words(kStreamVt + 4 * 22, {kMine + 0x30});
        for (uint32_t k : {12u, 14u}) place(kStubs + 16 * k, k == 12 ? &recorded<12, 0> : &recorded<14, 0>);
        place(kStubs + 16 * 24, &recorded<24, 1>);
        words(kStream, {0, 1});
        st32(kStream, kStreamVt);
        st32(kStream + 0x14, heap::kArReadThroughBuffer);
        st32(kStream + 36, 16);
    }
    void TearDown() override {
        EXPECT_TRUE(guards_intact());
        InterningTest::TearDown();
    }
    static bool guards_intact() {
        for (const Block& b : g_blocks) {
            for (uint32_t i = 0; i < b.guard; ++i) {
                if (ld8(b.at - b.guard + i) != kGuardByte || ld8(b.at + b.size + i) != kGuardByte) {
                    ADD_FAILURE() << "guard bytes of the block at 0x" << std::hex << b.at << " changed";
                    return false;
                }
            }
        }
        return true;
    }
    // The bytes the stream serves, from its start.
    void file(const std::vector<uint8_t>& bytes) {
        if (!bytes.empty()) std::memcpy(gptr(kFile), bytes.data(), bytes.size());
        st32(kStream + kFileData, kFile);
        st32(kStream + kFilePos, 0);
        st32(kStream + kFileLength, static_cast<uint32_t>(bytes.size()));
        st32(kStream + 28, static_cast<uint32_t>(bytes.size()));
    }
    // A plain array object (+8 count, +12 capacity, +16 data) of 4-byte
    // values with room for `room` more.
    uint32_t array(const std::vector<uint32_t>& values, uint32_t room = 0) {
        const uint32_t at = next_array_;
        next_array_ += 0x400;
        const uint32_t n = static_cast<uint32_t>(values.size());
        words(at, {core::kObjectBaseVtable, 1, n, n + room, at + 0x20});
        for (uint32_t i = 0; i < n; ++i) st32(at + 0x20 + 4 * i, values[i]);
        return at;
    }
    // An array of 16-bit values.
    uint32_t array16(const std::vector<int16_t>& values) {
        const uint32_t at = next_array_;
        next_array_ += 0x400;
        const uint32_t n = static_cast<uint32_t>(values.size());
        words(at, {core::kObjectBaseVtable, 1, n, n, at + 0x20});
        for (uint32_t i = 0; i < n; ++i) st16(at + 0x20 + 2 * i, static_cast<uint16_t>(values[i]));
        return at;
    }
    // The status a step stored.
    static bool ok(uint32_t status) { return ld32(status) == kOk; }
};

// Little-endian (or swapped) 32-bit words as file bytes.
inline void put32(std::vector<uint8_t>& out, uint32_t v, bool swap) {
    if (swap) v = __builtin_bswap32(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& out, uint16_t v, bool swap) {
    if (swap) v = __builtin_bswap16(v);
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace archive_test
