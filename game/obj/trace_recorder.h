// TraceRecorder: turns typed event records (TraceRecord, 148 bytes) into a
// compact byte stream kept in a growing byte array, with the texts a record
// carries entered into string tables and referenced by byte offset. The
// heap's tracked operations describe the blocks they obtain and release in
// the same record (kinds 1 and 3).
//
// Stream format of one record (LEB128 unsigned, SLEB128 signed):
//   type (LEB128, one byte), body length (record length - 2), presence word P,
//   the form payload, the sequence number, then the optional name offsets,
//   context index and list under the bits of P.
//
// Methods take the recorder in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "game/core/core.h"
#include "runtime/toolkit.h"

void obj_trace_write_record();  // (record, depth), pops 8 -> EAX record offset or -1
void obj_trace_set_name_a();    // (text or 0), pops 4
void obj_trace_set_name_b();    // (text or 0), pops 4
void obj_trace_reset();         // ()

namespace trace {

// ---------------------------------------------------------------- TraceRecord
inline constexpr uint32_t kRecordSize = 148, kRecordWords = 37;
inline constexpr uint32_t kRType = 0, kRSequence = 4, kRObject = 8, kRValue = 12, kRValue2 = 16,
                          kRSub13 = 20, kRSigned13 = 24, kRText13 = 28, kRSub14 = 32,
                          kRSigned14 = 36, kRText14 = 40, kRName1 = 44, kRName2 = 48, kRName3 = 52,
                          kRName4 = 56, kRSlotA = 60, kRName6 = 64, kRName5 = 68, kRName5Value = 72,
                          kRStack = 76, kRListMask = 80, kRListItems = 84;
inline constexpr uint32_t kListItems = 16;

// Presence word bits.
inline constexpr uint32_t kPObject = 0x01, kPName1 = 0x02, kPName4 = 0x04, kPName5 = 0x08,
                          kPName6 = 0x10, kPContext = 0x20, kPName2 = 0x40, kPName3 = 0x80,
                          kPSlotA = 0x100, kP13Sub = 0x200, kP13Signed = 0x400, kP13Text = 0x800,
                          kP14Sub = 0x1000, kP14Signed = 0x2000, kP14Text = 0x4000,
                          kPList = 0x8000;

// ---------------------------------------------------------------- TraceRecorder
inline constexpr uint32_t kLock = 0x08, kState = 0x0C, kTypeMask = 0x10, kFields = 0x14,
                          kMask13 = 0x18, kMask14 = 0x1C, kMask4 = 0x20, kSequence = 0x28,
                          kForward = 0x2C, kTableV = 0x30, kTable1 = 0x34, kTable2 = 0x38,
                          kTable3 = 0x3C, kTable4 = 0x40, kTable5 = 0x44, kContextIndex = 0x48,
                          kOutput = 0x50, kKeyIndex = 0x54, kContextSource = 0x5C,
                          kTemplates = 0x60, kGroup1Template = 0xE0, kTypeNames = 0xE4,
                          kNames164 = 0x164, kNames1E4 = 0x1E4, kNames224 = 0x224,
                          kTextBuffer = 0x324, kSlotA = 0x2328, kSlotAOffset = 0x2428,
                          kSlotB = 0x242C, kSlotBOffset = 0x252C;
inline constexpr uint32_t kSlotTextSize = 256;
inline constexpr uint32_t kTextBufferOutput = 0x2003;

// State bits and field-enable bits.
inline constexpr uint32_t kBusy = 0x02, kFixedNameLookup = 0x08;
inline constexpr uint32_t kFName1 = 0x02, kFName4 = 0x04, kFName5 = 0x08, kFName6 = 0x10,
                          kFContext = 0x20, kFName2 = 0x40, kFName3 = 0x80, kFSlotA = 0x100,
                          kFList = 0x8000;

// Own virtual slots.
inline constexpr uint32_t kSlotWrite = 24, kSlotDecode = 25, kSlotKindOf = 26, kSlotValueOf = 28,
                          kSlotIndexOf = 29, kSlotReadKey = 27, kSlotSummarize = 30,
                          kSlotFindNamed = 31, kSlotNext = 32, kSlotFormat = 36,
                          kSlotDescribe = 37, kSlotResolve = 38, kSlotPrint = 39, kSlotHash = 46,
                          kSlotNoteObject = 47, kSlotRebuildIndex = 48;

// Guest data.
inline constexpr uint32_t kLengthLimit = 0x00394350;  // signed limit of the body length byte
inline constexpr uint32_t kContextKey = 0x00394354;
inline constexpr uint32_t kFixedObjectName = 0x0031E300;
inline constexpr uint32_t kNameLists = 0x00394370;  // 32, 32, 16 and 64 text addresses
inline constexpr uint32_t kStopPrefix = 0x0031B50C;

// A record can be at most this long; the work buffer has room to spare.
inline constexpr uint32_t kMaxRecord = 155;

// Types of records that are not listed (released blocks and forwarded copies).
inline bool visible(uint32_t type) { return type > 8 || ((0x18Cu >> type) & 1) == 0; }

// The recorder's lock, re-entrant for its holder: the holder takes it again
// by counting a level, and only the outermost release posts the SyncObject
// (+0x08; 0 = no locking). `scratch` is a guest word for the status.
class Lock {
public:
    Lock(uint32_t recorder, uint32_t scratch);
    ~Lock() { release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void release();

private:
    uint32_t recorder_, scratch_;
    bool held_ = false;
};

// The byte offset of `text` in a string table (entered when absent); -1 for
// a null or empty text, a missing table or a refused entry.
int32_t intern(uint32_t table, uint32_t text);
// The string at byte offset `o` of a string table, or 0 when `o` starts no string.
uint32_t string_at(uint32_t table, int32_t o);

// Reads LEB128 forms from guest memory, never at or past `end`.
struct StreamReader {
    uint32_t p, end;
    bool ok = true;
    uint8_t byte() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return ld8(p++);
    }
    uint32_t uleb(bool* sign = nullptr) {
        uint32_t v = 0, shift = 0;
        uint8_t b;
        do {
            b = byte();
            if (!ok) return 0;
            if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        if (sign != nullptr) *sign = (b & 0x40) != 0 && shift < 32;
        if (sign != nullptr && *sign) v |= ~0u << shift;
        return v;
    }
    int32_t sleb() {
        bool sign = false;
        return static_cast<int32_t>(uleb(&sign));
    }
    uint32_t le32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    // A record's type and body length byte: false for a type of 32 or more,
    // a negative length or one above the limit word. `type` is set when read.
    bool header(uint32_t* type) {
        *type = uleb();
        if (!ok) return false;
        const int8_t length = static_cast<int8_t>(byte());
        return ok && *type < 32 && length >= 0 && length <= lds32(kLengthLimit);
    }
};

// Encodes `record` (guest address) and appends it; -1 when filtered or busy.
int32_t write_record(uint32_t recorder, uint32_t record, int32_t depth);
// The filter alone: whether a record of this content would be written.
bool accepts(uint32_t recorder, uint32_t record);

}  // namespace trace
