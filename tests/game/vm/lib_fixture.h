// The script libraries' image data (constants, messages, the pattern
// matcher's switch tables, the math library's registration table) and a
// fixture that calls a library function by a global name and reads back
// its results or its error message.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "game/vm/math_lib.h"
#include "game/vm/pattern.h"
#include "game/vm/str_lib.h"
#include "vm_fixture.h"

namespace vmtest {

// Stand-in texts of the libraries' messages.
inline constexpr std::pair<uint32_t, const char*> kLibTexts[] = {
    {vm::kMsgIntervalEmpty, "interval is empty"},
    {vm::kMsgWrongArgCount, "wrong number of arguments"},
    {vm::kMsgOutOfRange, "out of range"},
    {vm::kMsgInvalidValue, "invalid value"},
    {vm::kMsgInvalidCaptureIndex, "invalid capture index"},
    {vm::kMsgInvalidPatternCapture, "invalid pattern capture"},
    {vm::kMsgPatternEndsWithPercent, "malformed pattern (ends with '%')"},
    {vm::kMsgPatternMissingBracket, "malformed pattern (missing ']')"},
    {vm::kMsgPatternUnbalanced, "unbalanced pattern"},
    {vm::kMsgTooManyCaptures, "too many captures"},
    {vm::kMsgUnfinishedCapture, "unfinished capture"},
    {vm::kPatternSpecials, "^$*+?.([%-"},
    {vm::kMsgBadReplacement, "string or function expected"},
    {vm::kTextPowEvent, "pow"},
    {vm::kTextPiName, "PI"},
};

// The math library's registration table: name, guest entry.
inline constexpr std::pair<const char*, uint32_t> kMathRows[] = {
    {"abs", 0x002400E0},   {"sin", 0x00240110},   {"cos", 0x00240140},    {"tan", 0x00240170},
    {"asin", 0x002401A0},  {"acos", 0x002401D0},  {"atan", 0x00240200},   {"atan2", 0x00240230},
    {"ceil", 0x00240280},  {"floor", 0x002402B0}, {"mod", 0x002402E0},    {"sqrt", 0x00240330},
    {"log", 0x002403B0},   {"log10", 0x002403E0}, {"exp", 0x00240410},    {"deg", 0x00240450},
    {"rad", 0x00240480},   {"frexp", 0x002404B0}, {"ldexp", 0x00240500},  {"min", 0x00240540},
    {"max", 0x002405C0},   {"random", 0x00240640}, {"randomseed", 0x00240770},
};
inline constexpr uint32_t kLibNameTexts = 0x00392000;

// The pattern matcher's three switch tables; `rotate` permutes the case
// order as the image may hold it.
inline void write_pattern_tables(uint32_t rotate = 0) {
    using namespace vm;
    namespace pc = patcase;
    static constexpr uint32_t kClass[] = {pc::kAlpha, pc::kCntrl, pc::kDigit,  pc::kLower,
                                          pc::kPunct, pc::kSpace, pc::kUpper,  pc::kAlnum,
                                          pc::kXdigit, pc::kZero, pc::kClassDefault};
    write_case_table(kClassCaseBytes + 'a', kClassCases, kClass, 11, 'a', 'z', rotate, [](int32_t k) {
        const char* letters = "acdlpsuwxz";
        for (uint32_t i = 0; letters[i] != 0; ++i)
            if (letters[i] == k) return i;
        return 10u;
    });
    static constexpr uint32_t kItem[] = {pc::kOpen, pc::kClose, pc::kPercent, pc::kEnd, pc::kDollar, pc::kItemDefault};
    write_case_table(kItemCaseBytes, kItemCases, kItem, 6, 0, 41, rotate, [](int32_t k) {
        switch (k) {
            case '(': return 0u;
            case ')': return 1u;
            case '%': return 2u;
            case 0: return 3u;
            case '$': return 4u;
            default: return 5u;
        }
    });
    static constexpr uint32_t kRepeat[] = {pc::kOptional, pc::kStar, pc::kPlus, pc::kMinus, pc::kSingle};
    write_case_table(kRepeatCaseBytes, kRepeatCases, kRepeat, 5, 42, 63, rotate, [](int32_t k) {
        switch (k) {
            case '?': return 0u;
            case '*': return 1u;
            case '+': return 2u;
            case '-': return 3u;
            default: return 4u;
        }
    });
}

inline void write_library_image(uint32_t rotate = 0) {
    using namespace vm;
    for (const auto& [address, text] : kLibTexts) image_text(address, text);
    std_(kRadiansPerDegree, M_PI / 180.0);
    std_(kDegreesPerRadian, 180.0 / M_PI);
    std_(kRandomScale, 1.0 / 32767.0);
    std_(kPi, M_PI);
    std_(kTwoTo32, 4294967296.0);
    std_(kDefaultLast, -1.0);
    std_(kDefaultFirst, 1.0);
    uint32_t name = kLibNameTexts;
    uint32_t row = kMathLibTable;
    for (const auto& [text, entry] : kMathRows) {
        st32(row + kLibEntryName, image_text(name, text));
        st32(row + kLibEntryFunction, entry);
        row += kLibEntrySize;
        name += 16;
    }
    write_pattern_tables(rotate);
    // The number tag takes a power method: the math library installs it.
    st8(kEventValidity + 15 * kTagNumber + kEventPow, 1);
}

// A result of a library call: a number or a string (nil is absent).
using LibValue = std::variant<double, std::string>;

class LibTest : public VmTest {
public:
    void SetUp() override {
        VmTest::SetUp();
        write_library_image();
    }

    // Calls the native function at `entry` under the global `name` with the
    // values the pusher pushes. The status; results in `results`, the
    // message of a failure in `message`.
    template <class Push>
    uint32_t run(const char* name, uint32_t entry, Push push) {
        ccall(&vm_settop, L, 0u);
        ccall(&vm_pushcclosure, L, entry, 0u);
        ccall(&vm_setglobal, L, text(name));
        ccall(&vm_getglobal, L, text(name));
        push();
        g_messages.clear();
        results.clear();
        message.clear();
        const uint32_t status = call(gettop() - 1, kMultRetAll);
        if (status != 0) {
            message = g_messages.empty() ? "" : g_messages.back();
            return status;
        }
        for (int32_t i = 1; i <= gettop(); ++i) {
            const int32_t t = static_cast<int32_t>(ccall(&vm_type, L, static_cast<uint32_t>(i)));
            if (t == kTagNumber) {
                results.emplace_back(num_at(i));
            } else if (t == kTagString) {
                results.emplace_back(str_at(i));
            } else {
                results.emplace_back(std::string("<nil>"));
            }
        }
        return status;
    }
    // Pushes each argument: numbers as numbers, strings as strings.
    void push_values(const std::vector<LibValue>& args) {
        for (const LibValue& v : args) {
            if (std::holds_alternative<double>(v)) {
                push_number(std::get<double>(v));
            } else {
                push_text(std::get<std::string>(v));
            }
        }
    }
    uint32_t run_with(const char* name, uint32_t entry, const std::vector<LibValue>& args) {
        return run(name, entry, [&] { push_values(args); });
    }
    // The expected message of an argument error.
    static std::string bad_argument(int n, const char* name, const char* what) {
        return "bad argument #" + std::to_string(n) + " to '" + name + "' (" + what + ")";
    }

    std::vector<LibValue> results;
    std::string message;
};

inline std::string describe(const std::vector<LibValue>& values) {
    std::string out;
    for (const LibValue& v : values) {
        if (!out.empty()) out += ", ";
        if (std::holds_alternative<double>(v)) {
            char b[64];
            std::snprintf(b, sizeof b, "%.17g", std::get<double>(v));
            out += b;
        } else {
            out += "'" + std::get<std::string>(v) + "'";
        }
    }
    return out;
}

}  // namespace vmtest
