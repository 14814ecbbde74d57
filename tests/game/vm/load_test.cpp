// The compiled-chunk loader: the header's checks, both byte orders, strings
// of size 0 and 1, and the verifier refusing broken chunks without reading
// past them. Every prototype the compiler makes passes the verifier and
// loads back unchanged.
#include "chunk_writer.h"
#include "compiler_fixture.h"

namespace {

using namespace vmtest;

constexpr int32_t kEnd = static_cast<int32_t>(kLineInfoEnd);

class VmLoad : public CompilerTest {
public:
    uint32_t loaded = 0;
    size_t chunk_size = 0;

    void SetUp() override {
        CompilerTest::SetUp();
        loader_ = native(load_all);
    }

    // Loads the bytes through the loader under a protected run.
    uint32_t load(const std::string& chunk) {
        open_stream(chunk);
        chunk_size = chunk.size();
        g_messages.clear();
        loaded = 0;
        return run_protected(L, loader_, 0);
    }
    uint32_t load(const ChunkFunction& f, bool swapped = false) { return load(ChunkWriter::chunk(f, swapped)); }
    // The stream never moved past the chunk's bytes.
    bool stayed_inside() const { return ld32(kStreamRecord + kStreamPtr) <= kChunkText + chunk_size; }

private:
    uint32_t loader_ = 0;
    static void load_all() {
        auto* t = static_cast<VmLoad*>(current_);
        t->loaded = ccall(&vm_load_compiled_chunk, t->L, kStreamRecord);
        g_cpu.eax = 0;
        ret();
    }
};

// A main function: x = 1 + n; with one nested function reading upvalue 0.
ChunkFunction sample() {
    ChunkFunction inner;
    inner.line = 3;
    inner.params = 1;
    inner.max_stack = 2;
    inner.locals = {{std::string("a"), 0, 2}};
    inner.lines = {-2, 0, kEnd};
    inner.code = {encode_u(vmop_push_upvalue, 0), encode_u(vmop_return, 1), 0};
    ChunkFunction f;
    f.max_stack = 3;
    f.lines = {0, 2, kEnd};
    f.strings = {std::string("x"), std::string("")};
    f.numbers = {2.5};
    f.protos = {inner};
    f.code = {encode_s(vmop_push_int, 1),
              encode_u(vmop_push_number, 0),
              encode_none(vmop_add),
              encode_u(vmop_set_global, 0),
              encode_u(vmop_get_global, 1),
              encode_ab(vmop_closure, 0, 1),
              encode_u(vmop_pop, 1),
              encode_u(vmop_return, 0),
              0};
    return f;
}

TEST_F(VmLoad, BothByteOrdersGiveEqualPrototypes) {
    const ChunkFunction f = sample();
    ASSERT_EQ(load(f, false), 0u) << message();
    const uint32_t native = loaded;
    ASSERT_EQ(load(f, true), 0u) << message();
    EXPECT_NE(loaded, native);
    EXPECT_EQ(read_proto(native), f);
    EXPECT_EQ(read_proto(loaded), f);
    // Accounted as a finished prototype: its code size is set.
    EXPECT_EQ(lds32(loaded + kProtoCodeSize), 9);
}

TEST_F(VmLoad, StringsOfSizeZeroAndOne) {
    ChunkFunction f = sample();
    f.source = std::nullopt;
    ASSERT_EQ(load(f), 0u) << message();
    EXPECT_EQ(ld32(loaded + kProtoSource), 0u) << "size 0: no string";
    const uint32_t empty = ld32(ld32(loaded + kProtoStrings) + 4);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(string_length(empty), 0u) << "size 1: the empty string";
}

TEST_F(VmLoad, HeaderChecks) {
    struct Case {
        uint8_t version;
        double test;
        std::string expected;  // empty: loads
    } cases[] = {
        {0x40, 314159265.9, ""},
        {0x40, 314159266.0, "=demo: unknown number format: read 314159266.0, expected 314159265.4"},
        {0x41, 314159265.0, "=demo too new: version 4.1; expected at most 4.0"},
        {0x3F, 314159265.0, "=demo too old: version 3.15; expected at least 4.0"},
    };
    for (const Case& c : cases) {
        ChunkWriter w;
        w.header(c.version, c.test);
        w.function(sample());
        const uint32_t status = load(w.out);
        if (c.expected.empty()) {
            EXPECT_EQ(status, 0u) << message();
        } else {
            EXPECT_EQ(status, kStatusRun);
            EXPECT_EQ(message(), c.expected);
        }
    }
    // A size byte and the signature.
    std::string chunk = ChunkWriter::chunk(sample());
    std::string sized = chunk;
    sized[8] = 8;  // size of an instruction
    EXPECT_EQ(load(sized), kStatusRun);
    EXPECT_EQ(message(), "=demo: Instruction mismatch: expected 4, read 8");
    std::string signed_ = chunk;
    signed_[2] = 'X';
    EXPECT_EQ(load(signed_), kStatusRun);
    EXPECT_EQ(message(), "bad signature in =demo");
    EXPECT_EQ(load(chunk + "!"), kStatusRun);
    EXPECT_EQ(message(), "=demo holds more than one chunk");
}

TEST_F(VmLoad, ABrokenChunkIsRefusedWithTheBadCodeError) {
    struct Case {
        const char* rule;
        void (*change)(ChunkFunction&, ChunkWriter&);
    } cases[] = {
        {"negative count", [](ChunkFunction&, ChunkWriter& w) { w.main_count[kCountLocals] = -1; }},
        {"huge count", [](ChunkFunction&, ChunkWriter& w) { w.main_count[kCountStrings] = 0x40000000; }},
        {"huge code count", [](ChunkFunction&, ChunkWriter& w) { w.main_count[kCountCode] = 0x7FFFFFFF; }},
        {"zero code count", [](ChunkFunction& f, ChunkWriter&) { f.code.clear(); }},
        {"last word not the end word", [](ChunkFunction& f, ChunkWriter&) { f.code.back() = encode_u(vmop_end, 1); }},
        {"opcode 49", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = 49; }},
        {"string index", [](ChunkFunction& f, ChunkWriter&) { f.code[4] = encode_u(vmop_get_global, 2); }},
        {"number index", [](ChunkFunction& f, ChunkWriter&) { f.code[1] = encode_u(vmop_push_number, 1); }},
        {"local index", [](ChunkFunction& f, ChunkWriter&) { f.code[4] = encode_u(vmop_get_local, 3); }},
        {"nested index", [](ChunkFunction& f, ChunkWriter&) { f.code[5] = encode_ab(vmop_closure, 1, 1); }},
        {"upvalue index", [](ChunkFunction& f, ChunkWriter&) { f.code[5] = encode_ab(vmop_closure, 0, 0); }},
        {"upvalue in main", [](ChunkFunction& f, ChunkWriter&) { f.code[4] = encode_u(vmop_push_upvalue, 0); }},
        {"jump outside", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = encode_s(vmop_jump, 5); }},
        {"jump before the start", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = encode_s(vmop_jump, -8); }},
        {"stack underflow", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = encode_u(vmop_pop, 4); }},
        {"stack above max_stack", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = encode_u(vmop_push_nil, 3); }},
        {"stack above the replay", [](ChunkFunction& f, ChunkWriter&) {
             f.max_stack = 300;
             f.code[6] = encode_u(vmop_push_nil, 260);
         }},
        {"push-nil 0", [](ChunkFunction& f, ChunkWriter&) { f.code[6] = encode_u(vmop_push_nil, 0); }},
        {"kept value of an empty stack", [](ChunkFunction& f, ChunkWriter&) { f.code[0] = encode_s(vmop_jump_on_true, 1); }},
        {"no line end mark", [](ChunkFunction& f, ChunkWriter&) { f.lines = {0, 2}; }},
        {"no line information", [](ChunkFunction& f, ChunkWriter&) { f.lines.clear(); }},
        {"local pc outside", [](ChunkFunction& f, ChunkWriter&) { f.locals = {{std::string("v"), 0, 10}}; }},
        {"local without a name", [](ChunkFunction& f, ChunkWriter&) { f.locals = {{std::nullopt, 0, 1}}; }},
        {"absent string constant", [](ChunkFunction& f, ChunkWriter&) { f.strings[1] = std::nullopt; }},
        {"broken nested function", [](ChunkFunction& f, ChunkWriter&) { f.protos[0].code[0] = 63; }},
        {"deep nesting", [](ChunkFunction& f, ChunkWriter&) {
             ChunkFunction leaf;
             for (int i = 0; i < kMaxNesting + 1; ++i) {
                 ChunkFunction up;
                 up.protos = {leaf};
                 leaf = up;
             }
             f.protos[0].protos = {leaf};
         }},
    };
    for (const Case& c : cases) {
        ChunkFunction f = sample();
        ChunkWriter w;
        c.change(f, w);
        w.header();
        w.function(f);
        EXPECT_EQ(load(w.out), kStatusRun) << c.rule;
        EXPECT_EQ(message(), "bad code in =demo") << c.rule;
        EXPECT_TRUE(stayed_inside()) << c.rule;
    }
}

TEST_F(VmLoad, TruncationInEveryFieldEndsTheLoad) {
    for (const bool swapped : {false, true}) {
        const std::string chunk = ChunkWriter::chunk(sample(), swapped);
        for (size_t n = 1; n < chunk.size(); ++n) {
            EXPECT_EQ(load(chunk.substr(0, n)), kStatusRun) << n;
            EXPECT_TRUE(message() == "unexpected end of file in =demo" || message() == "bad code in =demo")
                << n << ": " << message();
            EXPECT_TRUE(stayed_inside()) << n;
        }
    }
}

TEST_F(VmLoad, TheStreamNameLosesItsAtSign) {
    open_stream(std::string(1, '\x1b'), "@scripts/a.lua");
    chunk_size = 1;
    g_messages.clear();
    EXPECT_EQ(run_protected(L, native([] {
                                ccall(&vm_load_compiled_chunk, current_->L, kStreamRecord);
                                g_cpu.eax = 0;
                                ret();
                            }),
                            0),
              kStatusRun);
    EXPECT_EQ(message(), "unexpected end of file in scripts/a.lua");
}

TEST_F(VmLoad, EveryCompiledPrototypePassesAndLoadsBackUnchanged) {
    const char* sources[] = {
        "x = 1",
        "local a, b = 1, 2; a = a + b * 3 - 4 / 5 ^ 6; c = -a .. 'z'",
        "if a then b = 1 elseif c then b = 2 else b = 3 end",
        "while a < 10 do a = a + 1; if a == 5 then break end end",
        "repeat local x = f(1, g(2)) until x ~= nil",
        "for i = 1, 10, 2 do print(i) end; for k, v in t do print(k, v) end",
        "local t = {1, 2, 3; x = 1, ['y'] = 2}; t.a.b = t[1]; t:m(1)",
        "function f(a, b, ...) local x = arg; return a and b or x end",
        "function t:c(x) return function(y) return %x + y end end",
        "local s = {}; for i = 1, 100 do s[i] = {i, i * 2; n = i} end",
        "x = not a or (b and c) >= d; y = a <= b, a > b; return f(x)",
        "local a = 1; do local b = a; a = b end; return",
    };
    for (const char* source : sources) {
        ASSERT_EQ(compile(source), 0u) << source << ": " << message();
        const ChunkFunction model = read_proto(main);
        for (const bool swapped : {false, true}) {
            ASSERT_EQ(load(model, swapped), 0u) << source << ": " << message();
            EXPECT_EQ(read_proto(loaded), model) << source;
        }
    }
}

}  // namespace
