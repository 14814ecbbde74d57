// A state with the base and string libraries opened as the game opens them:
// the image's registration tables, texts and switch tables written by the
// test, and console output captured.
#pragma once

#include <string>
#include <utility>

#include "game/vm/base_lib.h"
#include "interp_fixture.h"
#include "lib_fixture.h"
#include "platform/crt.h"

namespace vmtest {

inline std::string g_stdout;
inline std::string g_stderr;
inline void capture_console(uint32_t file, const char* text, uint32_t length) {
    (file == kCrtStderr ? g_stderr : g_stdout).append(text, length);
}

// Stand-in texts of the base library.
inline constexpr std::pair<uint32_t, const char*> kBaseTexts[] = {
    {vm::kTextVersion, "Script 4.0"},
    {vm::kTextVersionName, "_VERSION"},
    {vm::kFmtWithdrawn, "function `%.20s' is withdrawn"},
    {vm::kTextAlertName, "_ALERT"},
    {vm::kTextReportPrefix, "error: "},
    {vm::kTextInfoOptions, "Sl"},
    {vm::kFmtLocation, " [%.60s:%d]"},
    {vm::kTextLineEnd, "\n"},
    {vm::kTextToStringName, "tostring"},
    {vm::kTextSeparator, "\t"},
    {vm::kMsgNoText, "tostring must return a string"},
    {vm::kFmtAssert, "assertion failed!  %.90s"},
    {vm::kTextReservedEvent, "gc"},
    {vm::kMsgSetReserved, "cannot set this tag method from script"},
    {vm::kMsgGetReserved, "cannot get this tag method from script"},
    {vm::kMsgMethodExpected, "function or nil expected"},
    {vm::kMsgBaseRange, "base out of range"},
    {vm::kFmtTablePointer, "table: %p"},
    {vm::kFmtFunctionPointer, "function: %p"},
    {vm::kFmtUserdata, "userdata(%d): %p"},
    {vm::kTextNil, "nil"},
    {vm::kMsgCompiledChunk, "compiled chunks refused"},
    {vm::kMsgCallStack, "too many arguments"},
    {vm::kMsgOptionP, "option `p' not supported"},
    {vm::kMsgBadOrder, "invalid order function for sorting"},
    {vm::kFormatPattern, "[-+ #0]*(%d*)%.?(%d*)"},
    {vm::kMsgFormatTooLong, "invalid format (repeat flags or width too long)"},
    {vm::kMsgBadConversion, "invalid option in `format'"},
    {vm::kTextQuotedReplacement, "\\000"},
};
inline constexpr const char* kStatusTexts[] = {"ok", "run-time error", "file error", "syntax error", "memory error"};
inline constexpr const char* kWithdrawnNames[] = {"oldcall", "oldread", "oldwrite", "oldseek"};

// The base table: name, routine. Two routines stand under a second name.
inline constexpr std::pair<const char*, uint32_t> kBaseRows[] = {
    {"_ERRORMESSAGE_TEXT", 0x00241D50}, {"_ERRORMESSAGE_REPORT", 0x00241D80}, {"print", 0x00241E60},
    {"error", 0x00242040}, {"assert", 0x00242920}, {"setglobal", 0x00242060}, {"getglobal", 0x00242090},
    {"globals", 0x002421B0}, {"rawget", 0x002421F0}, {"rawset", 0x00242220}, {"next", 0x00242420},
    {"type", 0x002423F0}, {"gcinfo", 0x00242370}, {"collectgarbage", 0x002423C0}, {"tag", 0x002420B0},
    {"settag", 0x002420F0}, {"newtag", 0x00242130}, {"copytagmethods", 0x00242160},
    {"settagmethod", 0x00242260}, {"gettagmethod", 0x00242300}, {"tonumber", 0x00241F10},
    {"tostring", 0x002426C0}, {"dostring", 0x00242460}, {"dofile", 0x00242500}, {"call", 0x00242570},
    {"getn", 0x00242960}, {"foreachi", 0x002427E0}, {"foreach", 0x00242890}, {"tinsert", 0x002429A0},
    {"tremove", 0x00242A50}, {"sort", 0x00242F20}, {"rawgettable", 0x002421F0}, {"rawsettable", 0x00242220},
};
inline constexpr std::pair<const char*, uint32_t> kStrRows[] = {
    {"strlen", 0x002407E0}, {"strsub", 0x00240820}, {"strlower", 0x002408D0}, {"strupper", 0x00240970},
    {"strrep", 0x00240A10},  {"strbyte", 0x00240A90}, {"strchar", 0x00240B20}, {"strfind", 0x00241410},
    {"gsub", 0x00241730},    {"format", 0x00241A50},  {"strlen2", 0x002407E0},
};
inline constexpr uint32_t kBaseNameTexts = 0x00394000;

inline uint32_t write_rows(uint32_t row, uint32_t name, const std::pair<const char*, uint32_t>* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        st32(row + kLibEntryName, image_text(name, rows[i].first));
        st32(row + kLibEntryFunction, rows[i].second);
        row += kLibEntrySize;
        name += 24;
    }
    return name;
}

// The formatter's and quoted writer's switches, the to-string switch.
inline void write_base_switches(uint32_t rotate) {
    using namespace vm;
    static constexpr uint32_t kConv[] = {fmtcase::kInteger, fmtcase::kDouble, fmtcase::kQuoted, fmtcase::kString,
                                         fmtcase::kInvalid};
    write_case_table(kFormatCaseBytes + 'E', kFormatCases, kConv, 5, 'E', 'x', rotate, [](int32_t c) {
        switch (c) {
        case 'c': case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': return 0u;
        case 'e': case 'E': case 'f': case 'g': case 'G': return 1u;
        case 'q': return 2u;
        case 's': return 3u;
        default: return 4u;
        }
    });
    static constexpr uint32_t kQuote[] = {esccase::kBackslash, esccase::kReplacement, esccase::kPlain};
    write_case_table(kQuoteCaseBytes, kQuoteCases, kQuote, 3, 0, 92, rotate, [](int32_t c) {
        switch (c) {
        case '"': case '\\': case '\n': return 0u;
        case 0: return 1u;
        default: return 2u;
        }
    });
    static constexpr uint32_t kByType[] = {tscase::kUserdata, tscase::kNil, tscase::kNumber,
                                           tscase::kString, tscase::kTable, tscase::kFunction};
    for (uint32_t t = 0; t < 6; ++t) st32(kToStringCases + 4 * t, kByType[t]);
}

inline void write_base_image(uint32_t rotate = 0) {
    using namespace vm;
    for (const auto& [address, t] : kBaseTexts) image_text(address, t);
    std_(kDefaultBase, 10.0);
    uint32_t name = write_rows(kBaseLibTable, kBaseNameTexts, kBaseRows, std::size(kBaseRows));
    name = write_rows(kStrLibTable, name, kStrRows, std::size(kStrRows));
    for (uint32_t i = 0; i < 4; ++i, name += 16) st32(kWithdrawnTable + 8 * i, image_text(name, kWithdrawnNames[i]));
    for (uint32_t i = 0; i < 5; ++i, name += 24) st32(kStatusNames + 4 * i, image_text(name, kStatusTexts[i]));
    write_base_switches(rotate);
}

class BaseLibTest : public InterpTest {
public:
    void SetUp() override {
        InterpTest::SetUp();
        write_library_image();
        write_base_image(1);
        g_stdout.clear();
        g_stderr.clear();
        crt_set_console_sink(capture_console);
        ccall(&vm_baselib_open, L);
        ccall(&vm_strlib_open, L);
    }
    void TearDown() override {
        crt_set_console_sink(nullptr);
        InterpTest::TearDown();
    }
    // Runs a chunk: its results as text, or the handler's message.
    std::string eval(const std::string& chunk) {
        g_messages.clear();
        const uint32_t status = run_chunk(chunk);
        return status == 0 ? out : "error(" + std::to_string(status) + "): " + out;
    }
};

}  // namespace vmtest
