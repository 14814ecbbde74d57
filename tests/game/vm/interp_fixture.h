// Running script functions on a fresh state: prototypes placed in guest
// memory straight from a host model (no verifier in between, so any word
// can be run), source text and compiled chunks run through the chunk
// loader, and the values a run leaves described as text.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "compiler_fixture.h"
#include "game/vm/chunk.h"
#include "game/vm/execute.h"

namespace vmtest {

inline constexpr uint32_t kSourceText = 0x00720000;

inline std::string describe_number(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.14g", d);
    return buf;
}

// One value as text: nil, a number (%.14g), 'string', table or function.
inline std::string describe(uint32_t v) {
    switch (value_tag(v)) {
    case kTagNil: return "nil";
    case kTagNumber: return describe_number(value_number(v));
    case kTagString: return "'" + string_text(value_ptr(v)) + "'";
    case kTagTable: return "table";
    case kTagFunction: return "function";
    default: return "tag" + std::to_string(value_tag(v));
    }
}

class InterpTest : public CompilerTest {
public:
    // A prototype holding the model's arrays, its nested functions placed
    // first; code count as the model gives it.
    uint32_t place_proto(const ChunkFunction& f) {
        const uint32_t p = ccall(&vm_proto_new, L);
        auto array = [&](uint32_t field, uint32_t count_field, size_t n, uint32_t size) {
            const uint32_t at = n ? mem_realloc(L, 0, static_cast<uint32_t>(n) * size) : 0;
            st32(p + field, at);
            st32(p + count_field, static_cast<uint32_t>(n));
            return at;
        };
        const uint32_t nums = array(kProtoNumbers, kProtoNumberCount, f.numbers.size(), 8);
        for (size_t i = 0; i < f.numbers.size(); ++i) std_(nums + 8 * static_cast<uint32_t>(i), f.numbers[i]);
        const uint32_t strs = array(kProtoStrings, kProtoStringCount, f.strings.size(), 4);
        for (size_t i = 0; i < f.strings.size(); ++i) st32(strs + 4 * static_cast<uint32_t>(i), intern(*f.strings[i]));
        std::vector<uint32_t> nested;
        for (const ChunkFunction& n : f.protos) nested.push_back(place_proto(n));
        const uint32_t protos = array(kProtoProtos, kProtoProtoCount, nested.size(), 4);
        for (size_t i = 0; i < nested.size(); ++i) st32(protos + 4 * static_cast<uint32_t>(i), nested[i]);
        const uint32_t lines = array(kProtoLineInfo, kProtoLineInfoCount, f.lines.size(), 4);
        for (size_t i = 0; i < f.lines.size(); ++i) st32(lines + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(f.lines[i]));
        const uint32_t code = array(kProtoCode, kProtoCodeSize, f.code.size(), 4);
        for (size_t i = 0; i < f.code.size(); ++i) st32(code + 4 * static_cast<uint32_t>(i), f.code[i]);
        st16(p + kProtoParamCount, static_cast<uint16_t>(f.params));
        st16(p + kProtoIsVararg, f.vararg);
        st16(p + kProtoMaxStack, static_cast<uint16_t>(f.max_stack));
        if (f.source) st32(p + kProtoSource, intern(*f.source));
        return p;
    }
    uint32_t intern(const std::string& s) {
        const uint32_t at = text(s);
        return ccall(&vm_string_intern, L, at, static_cast<uint32_t>(s.size()));
    }

    // Calls a script function of the model with number arguments under
    // protection; returns the status, the results (or the message) in `out`.
    std::string out;
    uint32_t run(const ChunkFunction& f, const std::vector<double>& args = {}) {
        const uint32_t p = place_proto(f);
        const int32_t below = gettop();
        make_closure(L, p, 0, false);
        for (double a : args) push_number(a);
        return finish(call(static_cast<int32_t>(args.size()), -1), below);
    }
    // Runs source text or chunk bytes through the chunk loader.
    uint32_t run_chunk(const std::string& bytes, uint32_t name = 0) {
        std::memcpy(gptr(kSourceText), bytes.data(), bytes.size());
        const int32_t before = gettop();
        const uint32_t status = ccall(&vm_protected_parse, L, kSourceText, static_cast<uint32_t>(bytes.size()), name);
        return finish(status, before);
    }
    // The values above stack index `below` as text (then dropped), or the
    // handler's message after an error.
    uint32_t finish(uint32_t status, int32_t below) {
        out.clear();
        if (status != 0) {
            out = message();
            return status;
        }
        for (int32_t i = below + 1; i <= gettop(); ++i) {
            if (!out.empty()) out += ' ';
            out += describe(index_slot(L, i));
        }
        ccall(&vm_settop, L, static_cast<uint32_t>(below));
        return status;
    }
    // Sets a global to the value on top of the stack.
    void set_global(const std::string& name) { ccall(&vm_setglobal, L, text(name)); }
};

// Instruction words.
inline uint32_t U(uint32_t op, uint32_t u) { return encode_u(op, u); }
inline uint32_t S(uint32_t op, int32_t s) { return encode_s(op, s); }
inline uint32_t AB(uint32_t op, uint32_t a, uint32_t b) { return encode_ab(op, a, b); }
inline uint32_t N(uint32_t op) { return encode_none(op); }

}  // namespace vmtest
