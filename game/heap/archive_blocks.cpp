// Archive data blocks: the raw data of the blocks that archived objects own
// moves between memory and the stream through the archive's buffer ring.
//
// The ring's fields and the block's length come from the archive and the
// file: a block that needs more bytes than the stream holds (before the
// transfer end at +156), an element size of 0 where elements are counted,
// an empty load, a ring position outside its load and a type index outside
// the type list are each refused with one report line. A short read fails
// the block: its unread rest is zeroed, never left with stale bytes.
// Converted elements that would straddle the end of a load are converted
// in a scratch area and carried over, never written past the buffer.
#include <algorithm>

#include "game/core/core.h"
#include "game/heap/archive.h"
#include "game/heap/member_blocks.h"
#include "game/heap/refusal.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace heap;

namespace {

bool type_of_class(uint32_t type, uint32_t class_slot) {
    return type != 0 &&
           class_is_or_derives(vcall(type, core::kObjectGetClass), ld32(class_slot));
}
uint32_t element_size(uint32_t type) { return ld16(type + kTypeElementSize); }

// The archive's buffer ring, loaded at the start of a transfer and stored
// back at its end.
class Ring {
public:
    explicit Ring(uint32_t archive)
        : a_(archive),
          stream_(ld32(archive + kArStream)),
          buffer_(ld32(archive + kArBuffer)),
          pos_(lds32(archive + kArRingPos)),
          load_(lds32(archive + kArBufferSize)),
          moved_(lds32(archive + kArMoved)),
          left_(lds32(archive + kArRingLeft)),
          end_(lds32(archive + kArTransferEnd)) {}
    ~Ring() {
        st32(a_ + kArRingPos, static_cast<uint32_t>(pos_));
        st32(a_ + kArBufferSize, static_cast<uint32_t>(load_));
        st32(a_ + kArMoved, static_cast<uint32_t>(moved_));
        st32(a_ + kArRingLeft, static_cast<uint32_t>(left_));
    }
    // Whether the ring's fields describe a place inside the current load.
    bool sound(int32_t bytes) const {
        if (load_ < 0 || left_ < 0 || left_ > load_ || pos_ < 0 || pos_ > load_ ||
            (bytes > 0 && (buffer_ == 0 || load_ == 0)) || left_ > load_ - pos_) {
            refuse("archive block: ring of load %d at %d with %d left refused", load_, pos_, left_);
            return false;
        }
        return true;
    }
    // Writing: the full load goes out as one item and the next load
    // starts, no longer than what the stream takes before its end.
    void flush() {
        const int32_t items = static_cast<int32_t>(
            vcall(stream_, kStreamWrite, buffer_, static_cast<uint32_t>(load_), 1u));
        moved_ += load_ * std::max(items, 0);
        start_load();
    }
    // A ring with nothing left takes its next load (reading: reads it);
    // false (reported) at the stream's end or on a short read.
    bool next(bool reading) {
        if (left_ > 0) return true;
        if (reading) {
            start_load();
        } else {
            flush();
        }
        if (load_ == 0) {
            refuse("archive block runs past the end of the stream (%d bytes)", end_);
            return false;
        }
        if (reading) {
            const uint32_t items = vcall(stream_, kStreamRead, buffer_, static_cast<uint32_t>(load_), 1u);
            if (items != 1) {
                left_ = 0;
                refuse("archive block: short read of a %d-byte load", load_);
                return false;
            }
            moved_ += load_;
        }
        return true;
    }
    int32_t left() const { return left_; }
    uint32_t here() const { return buffer_ + static_cast<uint32_t>(pos_); }
    // Contiguous bytes from the position to the load's end.
    int32_t run() const { return std::min(left_, load_ - pos_); }
    void advance(int32_t n) {
        pos_ = (pos_ + n) % load_;
        left_ -= n;
    }
    // Moves `n` bytes between memory at `at` and the ring (into the ring
    // when writing); false when the ring cannot go on.
    bool move(uint32_t at, int32_t n, bool reading) {
        while (n > 0) {
            if (!next(reading)) return false;
            const int32_t chunk = std::min(run(), n);
            if (reading) {
                gmemcpy(at, here(), static_cast<uint32_t>(chunk));
            } else {
                gmemcpy(here(), at, static_cast<uint32_t>(chunk));
            }
            advance(chunk);
            at += static_cast<uint32_t>(chunk);
            n -= chunk;
            if (!reading && left_ == 0) flush();
        }
        return true;
    }
    // The padding to a multiple of 4 (used when writing, skipped when
    // reading); a full load is written out.
    void pad(bool reading) {
        if (load_ <= 0) return;
        const int32_t aligned = (pos_ + 3) & ~3;
        advance(std::min(aligned - pos_, left_));
        if (!reading && left_ == 0) flush();
    }

private:
    void start_load() {
        load_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{end_} - moved_, 0, load_));
        pos_ = 0;
        left_ = load_;
    }
    uint32_t a_, stream_, buffer_;
    int32_t pos_, load_, moved_, left_, end_;
};

}  // namespace

MIREL_FN(heap_archive_block_needs_conversion, 0x00065120) {
    g_cpu.set_al(type_of_class(ld32(g_cpu.ecx + kBlkType), kConvertedClassSlot) ? 1 : 0);
    ret();
}

MIREL_FN(heap_archive_block_write, 0x00065150) {
    const uint32_t block = g_cpu.ecx, a = arg(1);
    const uint32_t type = ld32(block + kBlkType), data = ld32(block + kBlkData);
    const int32_t n = lds32(block + kBlkLength);
    const bool converted = type_of_class(type, kConvertedClassSlot);
    const bool swap = !converted && ld8(a + kArSwap) != 0;
    const uint32_t size = element_size(type);
    {
        Ring ring(a);
        if (n < 0 || ((converted || swap) && size == 0 && n > 0)) {
            refuse("archive block of %d bytes with elements of %u bytes refused", n, size);
        } else if (ring.sound(n)) {
            const bool swapped = swap && n > 0;
            if (swapped) vcall(type, kTypeSlotSwap, data, static_cast<uint32_t>(n) / size);
            bool going = true;
            if (converted) {
                const uint32_t count = static_cast<uint32_t>(n) / size;
                Frame f(size);
                const uint32_t scratch = f.local(size);
                const uint32_t flag = ld8(a + kArSwap);
                for (uint32_t i = 0; i < count && going; ++i) {
                    const uint32_t source = data + i * size;
                    going = ring.next(false);
                    if (!going) break;
                    if (ring.run() >= static_cast<int32_t>(size)) {
                        vcall(type, kTypeSlotToArchive, ring.here(), source, a, flag);
                        ring.advance(static_cast<int32_t>(size));
                        if (ring.left() == 0) ring.flush();
                    } else {
                        vcall(type, kTypeSlotToArchive, scratch, source, a, flag);
                        going = ring.move(scratch, static_cast<int32_t>(size), false);
                    }
                }
                const int32_t tail = n - static_cast<int32_t>(count * size);
                if (going && tail > 0) going = ring.move(data + count * size, tail, false);
                f.leave();
            } else {
                going = ring.move(data, n, false);
            }
            if (going) ring.pad(false);
            if (swapped) vcall(type, kTypeSlotSwap, data, static_cast<uint32_t>(n) / size);
        }
    }
    ret(4);
}

MIREL_FN(heap_archive_block_read, 0x00065440) {
    const uint32_t block = g_cpu.ecx, a = arg(1);
    const uint32_t data = ld32(block + kBlkData);
    const int32_t n = lds32(block + kBlkLength);
    {
        Ring ring(a);
        if (n < 0) {
            refuse("archive block of %d bytes refused", n);
        } else if (!ring.sound(n)) {
            gmemset(data, 0, static_cast<uint32_t>(n));
        } else {
            int32_t done = 0;
            bool going = true;
            while (done < n && going) {
                going = ring.next(true);
                if (!going) break;
                const int32_t chunk = std::min(ring.run(), n - done);
                gmemcpy(data + static_cast<uint32_t>(done), ring.here(), static_cast<uint32_t>(chunk));
                ring.advance(chunk);
                done += chunk;
            }
            if (going) {
                ring.pad(true);
            } else {
                gmemset(data + static_cast<uint32_t>(done), 0, static_cast<uint32_t>(n - done));
            }
        }
    }
    ret(4);
}

MIREL_FN(heap_archive_block_resolve, 0x00065590) {
    const uint32_t block = g_cpu.ecx, a = arg(1);
    const uint32_t types = ld32(a + kArTypes);
    const uint32_t index = ld32(block + kBlkTypeIndex);
    const int32_t n = lds32(block + kBlkLength);
    if (types == 0 || static_cast<int32_t>(index) < 0 ||
        static_cast<int32_t>(index) >= lds32(types + core::kArrayCount)) {
        refuse("archive block: type index %d outside the type list", static_cast<int32_t>(index));
        return ret(4);
    }
    const uint32_t type = ld32(ld32(types + core::kArrayData) + 4 * index);
    st32(block + kBlkType, type);
    const bool converted = type_of_class(type, kConvertedClassSlot);
    const bool swap = ld8(a + kArSwap) != 0;
    const uint32_t size = type == 0 ? 0 : element_size(type);
    if (type == 0 || n < 0 || (size == 0 && n > 0 && (converted || swap))) {
        if (n != 0 || type == 0) refuse("archive block of %d bytes: element size %u refused", n, size);
        return ret(4);
    }
    const uint32_t data = ld32(block + kBlkData);
    if (!converted) {
        if (swap && n > 0) vcall(type, kTypeSlotSwap, data, static_cast<uint32_t>(n) / size);
        return ret(4);
    }
    const uint32_t count = n == 0 ? 0 : static_cast<uint32_t>(n) / size;
    const bool flagged = type_of_class(type, kFlaggedClassSlot);
    const uint8_t kept = ld8(type + kTypeFlag);
    if (flagged) st8(type + kTypeFlag, ld8(block + kBlkFlag));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t element = data + i * size;
        vcall(type, kTypeSlotFromArchive, element, element, a, static_cast<uint32_t>(swap));
    }
    if (flagged) st8(type + kTypeFlag, kept);
    ret(4);
}
