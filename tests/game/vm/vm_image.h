// The game image's data that the script machine reads, written into
// synthetic guest memory for the machine's tests: the nil constant, the
// event and type names, the event validity rows, the opcode properties, and
// the messages and formats. Texts are stand-ins: tests compare addresses
// and format arguments, never the texts of messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "game/vm/api.h"
#include "game/vm/calls.h"
#include "game/vm/ops.h"
#include "game/vm/records.h"
#include "game/vm/tags.h"
#include "game/vm/vm.h"
#include "runtime/memory.h"

namespace vmtest {

// Where the texts of the event and type names go.
inline constexpr uint32_t kImageTexts = 0x00390000;
// Event names as the image lists them: the 15 events, then obsolete ones.
inline constexpr const char* kImageEvents[] = {
    "gettable", "settable", "index", "getglobal", "setglobal", "add", "sub", "mul", "div",
    "pow",      "unm",      "lt",    "concat",    "gc",        "function", "le", "gt"};
inline constexpr uint32_t kImageEventCount = 17;

inline uint32_t image_text(uint32_t at, const char* text) {
    std::memcpy(gptr(at), text, std::strlen(text) + 1);
    return at;
}

inline void write_vm_image() {
    using namespace vm;
    set_nil(kNilConstant);
    std_(kZeroDouble, 0.0);
    uint32_t at = kImageTexts;
    for (uint32_t i = 0; i < kImageEventCount; ++i, at += 16)
        st32(kEventNames + 4 * i, image_text(at, kImageEvents[i]));
    st32(kEventNames + 4 * kImageEventCount, 0);
    static const char* const kTypes[] = {"userdata", "nil", "number", "string", "table", "function"};
    for (uint32_t i = 0; i < 6; ++i, at += 16) st32(kTypeNames + 4 * i, image_text(at, kTypes[i]));
    // Validity rows: everything allowed but the rows below.
    gmemset(kEventValidity, 1, 6 * 15);
    for (uint32_t e = kEventAdd; e <= kEventConcat; ++e) {
        st8(kEventValidity + 15 * kTagNumber + e, 0);  // numbers do their own arithmetic
        st8(kEventValidity + 15 * kTagString + e, e == kEventConcat ? 0 : 1);
    }
    st8(kEventValidity + 15 * kTagFunction + kEventFunction, 0);
    st8(kEventValidity + 15 * kTagTable + kEventGc, 0);
    // Opcode properties {form, pushed, popped}; the variable counts as 0.
    static constexpr uint8_t kProps[kOpcodeCount][3] = {
        {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 1, 0},
        {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 2},
        {1, 1, 1}, {1, 1, 1}, {1, 2, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {3, 0, 0},
        {3, 0, 0}, {1, 0, 0}, {0, 1, 2}, {2, 1, 1}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2},
        {0, 1, 2}, {1, 0, 0}, {0, 1, 1}, {0, 1, 1}, {2, 0, 2}, {2, 0, 2}, {2, 0, 2},
        {2, 0, 2}, {2, 0, 2}, {2, 0, 2}, {2, 0, 1}, {2, 0, 1}, {2, 0, 1}, {2, 0, 1},
        {2, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 0, 3}, {2, 2, 0}, {2, 0, 3}, {3, 0, 0},
    };
    for (uint32_t op = 0; op < kOpcodeCount; ++op)
        for (uint32_t b = 0; b < 3; ++b) st8(kOpProperties + kOpPropertySize * op + b, kProps[op][b]);
    const std::pair<uint32_t, const char*> texts[] = {
        {kFormatNumber, "%.14g"},
        {kTextStackOverflow, "stack overflow"},
        {kTextLineEvent, "line"},
        {kTextReturnEvent, "return"},
        {kTextCallEvent, "call"},
        {kTextErrorHandler, "_ERRORMESSAGE"},
        {kTextLastMessage, "error outside protection"},
        {kTextNoValue, "no value"},
        {kFormatBadUserTag, "bad userdata tag %d"},
        {kTextTooManyRefs, "too many references"},
        {kFormatBadSettag, "%s cannot have tags"},
        {kTextCountField, "n"},
        {kFmtInvalidTag, "%d: no such tag"},
        {kFormatNotCreated, "%d: tag not created"},
        {kFormatEventRefused, "event %s refused for %s%s"},
        {kTextDefaultTagSuffix, " (default)"},
        {kTextOtherTagSuffix, ""},
        {kTextMethodNotFunction, "method is not a function"},
        {kTextTooManyTags, "too many tags"},
        {kWordIndex, "index"},
        {kWordConcat, "concat"},
        {kTextConcatTooLong, "string too long"},
        {kFmtInvalidEvent, "no event %s"},
        {kMsgGcOnTables, "no gc event for tables"},
        {kFmtObsoleteEvent, "event %s refused"},
        {kMsgBlockTooLarge, "block too big"},
        {kMsgInvalidKey, "nil index"},
        {kMsgInvalidNextKey, "bad key for next"},
        {kMsgTableOverflow, "table overflow"},
        {kFmtChunkFileCut, "<...%s>"},
        {kFmtChunkFile, "<%s>"},
        {kFmtChunkString, "[%s]"},
        {kChunkStopSet, "\n\r"},
        {kChunkCutPrefix, "[chunk \""},
        {kChunkCutSuffix, "...]"},
    };
    for (const auto& [address, text] : texts) image_text(address, text);
}

}  // namespace vmtest
