// The compiler's working records over a fresh script state: the reserved
// words registered, a lexer reading a chunk from a memory stream, and a
// function state with a new prototype to compile into, or the whole chunk
// compiled through the parser's entry. Compile errors run under a
// protected run and come back as the status and the message the state's
// message handler was shown.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/vm/code.h"
#include "game/vm/lex.h"
#include "game/vm/load.h"
#include "game/vm/parse.h"
#include "game/vm/stream.h"
#include "vm_fixture.h"

namespace vmtest {

inline constexpr uint32_t kLexRecord = 0x00700000;
inline constexpr uint32_t kStreamRecord = 0x00700100;
inline constexpr uint32_t kFuncRecord = 0x00701000;
inline constexpr uint32_t kExpDescs = 0x00702000;
inline constexpr uint32_t kChunkText = 0x00710000;

// A local-variable record of a prototype.
struct LocalVar {
    std::string name;
    int32_t start = 0, end = 0;
    bool operator==(const LocalVar&) const = default;
};

// The bytes of a string record.
inline std::string string_text(uint32_t s) {
    return std::string(reinterpret_cast<const char*>(gptr(string_chars(s))), string_length(s));
}

// What a finished prototype holds.
inline std::vector<uint32_t> proto_code(uint32_t p) {
    std::vector<uint32_t> words;
    for (int32_t i = 0; i < lds32(p + kProtoCodeSize); ++i)
        words.push_back(ld32(ld32(p + kProtoCode) + 4 * static_cast<uint32_t>(i)));
    return words;
}
inline std::vector<std::string> proto_strings(uint32_t p) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < lds32(p + kProtoStringCount); ++i)
        texts.push_back(string_text(ld32(ld32(p + kProtoStrings) + 4 * static_cast<uint32_t>(i))));
    return texts;
}
inline std::vector<LocalVar> proto_locals(uint32_t p) {
    std::vector<LocalVar> vars;
    for (int32_t i = 0; i < lds32(p + kProtoLocalCount); ++i) {
        const uint32_t r = ld32(p + kProtoLocals) + kLocalVarSize * static_cast<uint32_t>(i);
        vars.push_back({string_text(ld32(r + kLocalVarName)), lds32(r + kLocalVarStartPc), lds32(r + kLocalVarEndPc)});
    }
    return vars;
}
inline std::vector<int32_t> proto_lines(uint32_t p) {
    std::vector<int32_t> entries;
    for (int32_t i = 0; i < lds32(p + kProtoLineInfoCount); ++i)
        entries.push_back(lds32(ld32(p + kProtoLineInfo) + 4 * static_cast<uint32_t>(i)));
    return entries;
}
// Nested prototype i of p.
inline uint32_t proto_nested(uint32_t p, int32_t i) {
    return ld32(ld32(p + kProtoProtos) + 4 * static_cast<uint32_t>(i));
}

// One token as the scanner gave it.
struct Scanned {
    int32_t token = 0;
    double number = 0;
    std::string text;  // name or string
    int32_t line = 0;
};

class CompilerTest : public VmTest {
public:
    const uint32_t ls = kLexRecord, fs = kFuncRecord;
    uint32_t proto = 0;
    std::vector<Scanned> scanned;

    void SetUp() override {
        VmTest::SetUp();
        current_ = this;
        ccall(&vm_lex_register_reserved, L);
        open_chunk("");
        open_function();
    }
    void TearDown() override {
        current_ = nullptr;
        VmTest::TearDown();
    }

    // The lexer set up on a chunk of these bytes, named `name`.
    void open_chunk(const std::string& chunk, const std::string& name = "=demo") {
        const uint32_t name_text = open_stream(chunk, name);
        ccall(&vm_lex_setinput, L, ls, kStreamRecord, string_intern_cstr(L, name_text));
    }
    // A memory stream over the chunk's bytes; returns the name's text.
    uint32_t open_stream(const std::string& chunk, const std::string& name = "=demo") {
        std::memcpy(gptr(kChunkText), chunk.data(), chunk.size());
        const uint32_t name_text = text(name);
        ccall(&vm_stream_open_memory, kStreamRecord, kChunkText, static_cast<uint32_t>(chunk.size()), name_text);
        return name_text;
    }
    // A function state opened on a new prototype, the innermost one.
    void open_function() {
        proto = ccall(&vm_proto_new, L);
        gmemset(fs, 0, kFuncStateSize);
        st32(fs + kFsProto, proto);
        st32(fs + kFsLex, ls);
        st32(fs + kFsVm, L);
        st32(fs + kFsPending, static_cast<uint32_t>(kNoJump));
        st32(ls + kLexFunc, fs);
        st32(ls + kLexToken, static_cast<uint32_t>(kTokEos));
    }

    // Runs a routine (cdecl (state, argument)) under a protected run.
    uint32_t protect(mirel_fn routine) { return run_protected(L, native(routine), 0); }
    // The last message shown to the handler.
    std::string message() const { return g_messages.empty() ? "<none>" : g_messages.back(); }

    // Compiles a whole chunk through the parser's entry under a protected
    // run; `main` is then the main function's prototype (0 after an error).
    uint32_t main = 0;
    uint32_t compile(const std::string& chunk) {
        open_stream(chunk);
        return compile_stream();
    }
    // The same on the stream record as it stands.
    uint32_t compile_stream() {
        g_messages.clear();
        main = 0;
        const uint32_t status = protect(parse_all);
        if (status == 0 && main != 0) {
            EXPECT_EQ(upvalues_needed(main), 0);
            expect_verified(main);
        }
        return status;
    }
    // Every prototype the compiler makes passes the loader's verifier.
    static void expect_verified(uint32_t p) {
        for (int32_t i = 0; i < lds32(p + kProtoProtoCount); ++i) expect_verified(proto_nested(p, i));
        int32_t pc = -1;
        const char* rule = verify_proto(p, &pc);
        EXPECT_EQ(rule, nullptr) << rule << " at instruction " << pc;
    }

    // Scans a whole chunk (up to the end token) under a protected run.
    uint32_t scan(const std::string& chunk) {
        scanned.clear();
        g_messages.clear();
        open_chunk(chunk);
        return protect(scan_all);
    }

    // The code written so far.
    std::vector<uint32_t> code() const {
        std::vector<uint32_t> words;
        const uint32_t at = ld32(proto + kProtoCode);
        for (int32_t i = 0; i < lds32(fs + kFsPc); ++i) words.push_back(ld32(at + 4 * static_cast<uint32_t>(i)));
        return words;
    }
    std::vector<int32_t> line_info() const {
        std::vector<int32_t> entries;
        const uint32_t at = ld32(proto + kProtoLineInfo);
        for (uint32_t i = 0; i < ld32(proto + kProtoLineInfoCount); ++i) entries.push_back(lds32(at + 4 * i));
        return entries;
    }
    int32_t level() const { return lds16(fs + kFsStackLevel); }
    int32_t max_stack() const { return lds16(proto + kProtoMaxStack); }
    int32_t pc() const { return lds32(fs + kFsPc); }

    int32_t emit(uint32_t op, int32_t x = 0, int32_t y = 0) {
        return static_cast<int32_t>(ccall(&vm_code_emit, fs, op, static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    }
    void push_number_const(double r) {
        uint64_t bits;
        std::memcpy(&bits, &r, 8);
        ccall(&vm_code_push_number, fs, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    }
    // Expression descriptor n.
    uint32_t exp(uint32_t n, int32_t kind, int32_t info = kNoJump, int32_t f = kNoJump) {
        const uint32_t e = kExpDescs + kExpDescSize * n;
        st32(e + kExpKind, static_cast<uint32_t>(kind));
        st32(e + kExpInfo, static_cast<uint32_t>(info));
        st32(e + kExpFalse, static_cast<uint32_t>(f));
        return e;
    }

protected:
    static inline CompilerTest* current_ = nullptr;

private:
    static void parse_all() {
        current_->main = ccall(&vm_parse, current_->L, kStreamRecord);
        g_cpu.eax = 0;
        ret();
    }
    static void scan_all() {
        CompilerTest& t = *current_;
        const uint32_t slot = t.ls + kLexTokenValue;
        for (int i = 0; i < 1000; ++i) {
            Scanned s;
            s.token = static_cast<int32_t>(ccall(&vm_lex_next, t.ls, slot));
            s.line = lds32(t.ls + kLexLine);
            if (s.token == kTokNumber) s.number = ldd(slot);
            if (s.token == kTokName || s.token == kTokString) s.text = string_text(ld32(slot));
            t.scanned.push_back(s);
            if (s.token == kTokEos) break;
        }
        g_cpu.eax = 0;
        ret();
    }
};

}  // namespace vmtest
