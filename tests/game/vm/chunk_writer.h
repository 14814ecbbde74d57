// A test-only writer of compiled chunks: a host model of a function (as a
// prototype holds it, or as a test builds it to break a rule), read from a
// prototype in guest memory and written in either byte order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "game/vm/load.h"
#include "game/vm/parse.h"
#include "game/vm/records.h"
#include "runtime/memory.h"

namespace vmtest {

using Text = std::optional<std::string>;  // nullopt: no string (stored size 0)

struct LocalRecord {
    Text name;
    int32_t start = 0, end = 0;
    bool operator==(const LocalRecord&) const = default;
};

struct ChunkFunction {
    Text source = std::string("=demo");
    int32_t line = 0;
    int32_t params = 0;
    uint8_t vararg = 0;
    int32_t max_stack = 2;
    std::vector<LocalRecord> locals;
    std::vector<int32_t> lines{0, static_cast<int32_t>(vm::kLineInfoEnd)};
    std::vector<Text> strings;
    std::vector<double> numbers;
    std::vector<ChunkFunction> protos;
    std::vector<uint32_t> code{0};
    bool operator==(const ChunkFunction&) const = default;
};

inline Text guest_text(uint32_t s) {
    if (s == 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(gptr(vm::string_chars(s))), vm::string_length(s));
}

// The model of a prototype in guest memory.
inline ChunkFunction read_proto(uint32_t p) {
    using namespace vm;
    ChunkFunction f;
    f.source = guest_text(ld32(p + kProtoSource));
    f.line = lds32(p + kProtoLineDefined);
    f.params = lds16(p + kProtoParamCount);
    f.vararg = static_cast<uint8_t>(ld16(p + kProtoIsVararg));
    f.max_stack = lds16(p + kProtoMaxStack);
    f.locals.clear();
    for (int32_t i = 0; i < lds32(p + kProtoLocalCount); ++i) {
        const uint32_t r = ld32(p + kProtoLocals) + kLocalVarSize * static_cast<uint32_t>(i);
        f.locals.push_back({guest_text(ld32(r + kLocalVarName)), lds32(r + kLocalVarStartPc), lds32(r + kLocalVarEndPc)});
    }
    f.lines.clear();
    for (int32_t i = 0; i < lds32(p + kProtoLineInfoCount); ++i)
        f.lines.push_back(lds32(ld32(p + kProtoLineInfo) + 4 * static_cast<uint32_t>(i)));
    for (int32_t i = 0; i < lds32(p + kProtoStringCount); ++i)
        f.strings.push_back(guest_text(ld32(ld32(p + kProtoStrings) + 4 * static_cast<uint32_t>(i))));
    for (int32_t i = 0; i < lds32(p + kProtoNumberCount); ++i)
        f.numbers.push_back(ldd(ld32(p + kProtoNumbers) + 8 * static_cast<uint32_t>(i)));
    for (int32_t i = 0; i < lds32(p + kProtoProtoCount); ++i)
        f.protos.push_back(read_proto(ld32(ld32(p + kProtoProtos) + 4 * static_cast<uint32_t>(i))));
    f.code.clear();
    for (int32_t i = 0; i < lds32(p + kProtoCodeSize); ++i)
        f.code.push_back(ld32(ld32(p + kProtoCode) + 4 * static_cast<uint32_t>(i)));
    return f;
}

// Count fields that a test may store with another value than the array's
// size (the arrays are written as they are).
enum CountField { kCountLocals, kCountLines, kCountStrings, kCountNumbers, kCountProtos, kCountCode, kCountFields };

struct ChunkWriter {
    bool swap = false;
    std::string out;
    // Stored counts of the main function that differ from its arrays.
    std::optional<int32_t> main_count[kCountFields];

    void byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
    void raw(const void* p, size_t n) {
        std::string bytes(static_cast<const char*>(p), n);
        if (swap) std::reverse(bytes.begin(), bytes.end());
        out += bytes;
    }
    void word(uint32_t w) { raw(&w, 4); }
    void number(double d) { raw(&d, 8); }
    void text(const Text& t) {
        if (!t) {
            word(0);
            return;
        }
        word(static_cast<uint32_t>(t->size() + 1));
        out += *t;
        byte(0);
    }
    void header(uint8_t version = vm::kChunkVersion, double test = 314159265.358979) {
        byte(27);
        out += "Lua";
        byte(version);
        byte(swap ? 0 : 1);
        for (uint8_t s : vm::kSizeValues) byte(s);
        number(test);
    }
    void count(int32_t n, CountField which, bool main) {
        word(static_cast<uint32_t>(main && main_count[which] ? *main_count[which] : n));
    }
    void function(const ChunkFunction& f, bool main = true) {
        text(f.source);
        word(static_cast<uint32_t>(f.line));
        word(static_cast<uint32_t>(f.params));
        byte(f.vararg);
        word(static_cast<uint32_t>(f.max_stack));
        count(static_cast<int32_t>(f.locals.size()), kCountLocals, main);
        for (const LocalRecord& l : f.locals) {
            text(l.name);
            word(static_cast<uint32_t>(l.start));
            word(static_cast<uint32_t>(l.end));
        }
        count(static_cast<int32_t>(f.lines.size()), kCountLines, main);
        for (int32_t e : f.lines) word(static_cast<uint32_t>(e));
        count(static_cast<int32_t>(f.strings.size()), kCountStrings, main);
        for (const Text& s : f.strings) text(s);
        count(static_cast<int32_t>(f.numbers.size()), kCountNumbers, main);
        for (double d : f.numbers) number(d);
        count(static_cast<int32_t>(f.protos.size()), kCountProtos, main);
        for (const ChunkFunction& p : f.protos) function(p, false);
        count(static_cast<int32_t>(f.code.size()), kCountCode, main);
        for (uint32_t i : f.code) word(i);
    }
    // A whole chunk of one main function.
    static std::string chunk(const ChunkFunction& f, bool swapped = false) {
        ChunkWriter w;
        w.swap = swapped;
        w.header();
        w.function(f);
        return w.out;
    }
};

}  // namespace vmtest
