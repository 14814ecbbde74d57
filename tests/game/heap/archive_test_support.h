// Test world of the object archive: an archive on a stand-in file stream
// whose writes append to a file area and whose reads take from a file
// image, a word type and element types whose swap slot really reverses the
// bytes of each element, and conversion slots that mark what they touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/heap/archive.h"
#include "game/heap/object_model_test_support.h"

namespace archive_test {

using namespace mirel;
using namespace heap;
using om_test::record;
using front_test::g_calls;

// Stream stand-in fields: +0x200 bytes written, +0x204 read cursor, +0x208
// image length, +0x20C write answer override (0xFFFFFFFF: the count),
// +0x210 read answer override; written bytes at +0x10000, the image at
// +0x20000.
inline constexpr uint32_t kWritten = 0x200, kCursor = 0x204, kImageLen = 0x208,
                          kWriteAnswer = 0x20C, kReadAnswer = 0x210, kFileOut = 0x10000,
                          kFileIn = 0x20000;
inline constexpr uint32_t kAsCount = 0xFFFFFFFFu;

inline void stream_write() {
    record(kStreamWrite, 3);
    const uint32_t s = g_cpu.ecx, bytes = arg(2) * arg(3), at = ld32(s + kWritten);
    gmemcpy(s + kFileOut + at, arg(1), bytes);
    st32(s + kWritten, at + bytes);
    g_cpu.eax = ld32(s + kWriteAnswer) == kAsCount ? arg(3) : ld32(s + kWriteAnswer);
    ret(12);
}
inline void stream_read() {
    record(kStreamRead, 3);
    const uint32_t s = g_cpu.ecx, size = arg(2), count = arg(3), at = ld32(s + kCursor);
    const uint32_t left = ld32(s + kImageLen) - std::min(at, ld32(s + kImageLen));
    const uint32_t whole = size == 0 ? 0 : std::min(count, left / size);
    gmemcpy(arg(1), s + kFileIn + at, whole * size);
    st32(s + kCursor, at + whole * size);
    g_cpu.eax = ld32(s + kReadAnswer) == kAsCount ? whole : ld32(s + kReadAnswer);
    ret(12);
}
// Type slot 50 (address, count): reverses the bytes of each element of the
// type's element size (+20).
inline void type_swap() {
    record(kTypeSlotSwap, 2);
    const uint32_t size = ld16(g_cpu.ecx + kTypeElementSize);
    for (uint32_t e = 0; e < arg(2); ++e) {
        const uint32_t at = arg(1) + e * size;
        for (uint32_t i = 0; i < size / 2; ++i) {
            const uint8_t lo = ld8(at + i), hi = ld8(at + size - 1 - i);
            st8(at + i, hi);
            st8(at + size - 1 - i, lo);
        }
    }
    ret(8);
}
// Conversion slots 48 / 49 (destination, source, archive, swap flag): copy
// one element adding / subtracting 1 to each byte; the type's flag byte
// (+60) at the call goes into the record's last argument.
template <uint32_t Slot, int Delta>
void type_convert() {
    front_test::Call c{g_cpu.ecx, Slot, {arg(1), arg(2), arg(3), arg(4), ld8(g_cpu.ecx + kTypeFlag)}};
    g_calls.push_back(c);
    const uint32_t size = ld16(g_cpu.ecx + kTypeElementSize);
    for (uint32_t i = 0; i < size; ++i) st8(arg(1) + i, static_cast<uint8_t>(ld8(arg(2) + i) + Delta));
    ret(16);
}
inline void copy_text() {
    record(kHeapSlotCopyText, 1);
    const uint32_t n = static_cast<uint32_t>(gstrlen(arg(1))) + 1;
    const uint32_t block = om_test::bump(g_cpu.ecx, n, 4);
    if (block != 0) gmemcpy(block, arg(1), n);
    g_cpu.eax = block;
    ret(4);
}

class ArchiveTest : public om_test::ObjectModelTest {
public:
    static constexpr uint32_t kArchive = 0x00100000, kStreamObj = 0x00110000,
                              kStreamVt = 0x00140000, kWordType = 0x00150000,
                              kTypeBase = 0x00160000, kOut = 0x00170000, kText = 0x00180000,
                              kSlots2 = kFn + 0x3000;

protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        heap_slot(kHeapSlotCopyText, &copy_text);
        gmemset(kArchive, 0, 0x200);
        st32(kArchive + kArHeap, main_heap);
        st32(kArchive + kArStream, kStreamObj);
        gmemset(kStreamObj, 0, 0x300);
        st32(kStreamObj, kStreamVt);
        words(kStreamObj + kWritten, {0, 0, 0, kAsCount, kAsCount});
        stub(kStreamVt, kStreamWrite, &stream_write, 0);
        stub(kStreamVt, kStreamRead, &stream_read, 1);
        st32(kArchive + kArWordType, type(0, 4));
    }
    void stub(uint32_t vt, uint32_t slot, mirel_fn fn, uint32_t k) {
        st32(vt + 4 * slot, kSlots2 + 16 * k);
        place(kSlots2 + 16 * k, fn);
    }
    // Element type n of class `cls` (0: a class of its own) with elements
    // of `size` bytes.
    uint32_t type(uint32_t n, uint32_t size, uint32_t cls = 0) {
        const uint32_t t = kTypeBase + 0x1000 * n;
        if (cls == 0) cls = test_class(20 + n);
        object_table(t + 0x800, cls);
        words(t, {t + 0x800, 1});
        gmemset(t + 8, 0, 0x80);
        st16(t + kTypeElementSize, static_cast<uint16_t>(size));
        stub(t + 0x800, kTypeSlotSwap, &type_swap, 2);
        stub(t + 0x800, kTypeSlotToArchive, &type_convert<kTypeSlotToArchive, 1>, 3);
        stub(t + 0x800, kTypeSlotFromArchive, &type_convert<kTypeSlotFromArchive, -1>, 4);
        return t;
    }
    // The stream's written bytes.
    std::string written() const {
        return std::string(reinterpret_cast<const char*>(gptr(kStreamObj + kFileOut)),
                           ld32(kStreamObj + kWritten));
    }
    void image(const std::string& bytes) {
        std::memcpy(gptr(kStreamObj + kFileIn), bytes.data(), bytes.size());
        st32(kStreamObj + kImageLen, static_cast<uint32_t>(bytes.size()));
        st32(kStreamObj + kCursor, 0);
    }
    static std::string bytes_at(uint32_t at, uint32_t n) {
        return std::string(reinterpret_cast<const char*>(gptr(at)), n);
    }
    static std::string le(std::initializer_list<uint32_t> ws) {
        std::string s;
        for (uint32_t w : ws) {
            for (int i = 0; i < 4; ++i) s += static_cast<char>((w >> (8 * i)) & 0xFF);
        }
        return s;
    }
};

}  // namespace archive_test
