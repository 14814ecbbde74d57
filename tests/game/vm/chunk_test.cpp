// Chunk loading: compiled chunks as bytes (both byte orders, the header's
// refusals, strings of size 0 and 1), buffers and strings of source text,
// the guarded parse and its nesting bound, and script files read through a
// fake stream class.
#include <map>

#include "interp_fixture.h"

namespace {

using namespace vmtest;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class VmChunk : public InterpTest {
public:
    void SetUp() override {
        InterpTest::SetUp();
        g_cpu.fp_control_word = 0x027F;
    }
};

// return 1 + 2.5, "x", "" (a string of size 1), with no source (size 0).
ChunkFunction compiled_main() {
    using namespace vm;
    ChunkFunction f;
    f.source = std::nullopt;
    f.max_stack = 3;
    f.strings = {std::string("x"), std::string("")};
    f.numbers = {2.5};
    f.code = {S(vmop_push_int, 1), U(vmop_push_number, 0), N(vmop_add), U(vmop_push_string, 0),
              U(vmop_push_string, 1), U(vmop_return, 0), 0};
    return f;
}

TEST_F(VmChunk, CompiledChunksRunInEitherByteOrder) {
    for (const bool swapped : {false, true}) {
        EXPECT_EQ(run_chunk(ChunkWriter::chunk(compiled_main(), swapped)), 0u) << out;
        EXPECT_EQ(out, "3.5 'x' ''") << swapped;
        EXPECT_EQ(gettop(), 0);
    }
}

TEST_F(VmChunk, RefusedChunksGiveStatus3AndLeaveTheStack) {
    const std::string good = ChunkWriter::chunk(compiled_main());
    struct Bad {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::vector<Bad> bad;
    std::string v41 = good, v3f = good;
    v41[4] = 0x41;
    v3f[4] = 0x3F;
    bad.push_back({"version 4.1", v41, "file too new: version 4.1; expected at most 4.0"});
    bad.push_back({"version 3.15", v3f, "file too old: version 3.15; expected at least 4.0"});
    ChunkFunction last = compiled_main();
    last.code.back() = encode_u(vm::vmop_end, 1);
    bad.push_back({"last word not 0", ChunkWriter::chunk(last), "bad code in file"});
    bad.push_back({"two chunks", good + good, "file holds more than one chunk"});
    const char* names[] = {"int", "size_t", "Instruction", "SIZE_INSTRUCTION", "SIZE_OP", "SIZE_B", "Number"};
    for (int k = 0; k < 7; ++k) {
        std::string b = good;
        b[6 + k] = static_cast<char>(b[6 + k] + 1);
        static std::string messages[7];
        messages[k] = std::string("file: ") + names[k] + " mismatch: expected " + std::to_string(vm::kSizeValues[k]) +
                      ", read " + std::to_string(vm::kSizeValues[k] + 1);
        bad.push_back({names[k], b, messages[k].c_str()});
    }
    bad.push_back({"cut in the header", good.substr(0, 12), "unexpected end of file in file"});
    const uint32_t name = text("@file");
    push_number(7);
    for (const Bad& b : bad) {
        EXPECT_EQ(run_chunk(b.bytes, name), 3u) << b.name;
        EXPECT_EQ(out, b.message) << b.name;
        EXPECT_EQ(gettop(), 1) << b.name;
        EXPECT_EQ(num_at(1), 7.0) << b.name;
    }
}

TEST_F(VmChunk, BuffersAndStrings) {
    // A buffer starting with 27 is a compiled chunk even if it is text.
    EXPECT_EQ(run_chunk("\x1b" "return 1"), 3u);
    EXPECT_EQ(out, "bad signature in ?");
    // A parse error leaves nothing; a run-time error removes the function.
    push_number(7);
    EXPECT_EQ(run_chunk("x = = 1"), 3u);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(run_chunk("x = 1 + nil"), 1u);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(num_at(1), 7.0);
    ccall(&vm_settop, L, 0);
    // No buffer, an empty buffer.
    EXPECT_EQ(ccall(&vm_protected_parse, L, 0, 5, 0), 3u);
    EXPECT_EQ(gettop(), 0);
    EXPECT_EQ(run_chunk(""), 0u);
    EXPECT_EQ(out, "");
    // A string is named by its own text.
    const uint32_t source = text("return 'a' .. 'b', x");
    EXPECT_EQ(ccall(&vm_dobuffer, L, source), 0u);
    EXPECT_EQ(finish(0, 0), 0u);
    EXPECT_EQ(out, "'ab' nil");
    EXPECT_EQ(ccall(&vm_dobuffer, L, text("return +")), 3u);
    EXPECT_NE(message().find("[return +]"), std::string::npos) << message();
}

TEST_F(VmChunk, GuardedParseBoundsNesting) {
    for (const int levels : {200, 201}) {
        open_stream(repeat("do ", levels) + repeat("end ", levels));
        g_cpu.esi = L;
        g_cpu.eax = kStreamRecord;
        g_cpu.ecx = 0;
        const uint32_t threshold = ld32(L + kStateGcThreshold), bytes = state_bytes(L);
        mirel::call(&vm_parse_guarded);
        EXPECT_EQ(g_cpu.eax, levels == 200 ? 0u : 3u) << levels;
        // A new function's memory is added to the threshold; a failed parse
        // leaves the threshold alone.
        EXPECT_EQ(ld32(L + kStateGcThreshold) - threshold, levels == 200 ? state_bytes(L) - bytes : 0u);
        EXPECT_EQ(g_cpu.esi, L);
        EXPECT_EQ(gettop(), levels == 200 ? 1 : 0) << levels;
        ccall(&vm_settop, L, 0);
    }
}

// ------------------------------------------------------------ script files

constexpr uint32_t kStreamObject = 0x00430000;
constexpr uint32_t kStreamVtable = 0x00430100;

struct FakeFiles {
    std::map<std::string, std::string> files;
    std::string open_name;
    const std::string* file = nullptr;
    uint32_t position = 0;
    uint32_t short_by = 0;  // bytes a read leaves out
    uint32_t buffer = 0;    // where the last read went
    int opens = 0, closes = 0, destroys = 0;
};
FakeFiles g_files;

void fake_new_stream() {
    gatomic_add32(kStreamObject + 4, 1);
    g_cpu.eax = kStreamObject;
    ret();
}
void fake_destroy() {
    ++g_files.destroys;
    ret();
}
void fake_open() {
    const std::string name = gstr(arg(1));
    EXPECT_EQ(std::string(gstr(arg(2))), "rb");
    const auto it = g_files.files.find(name);
    g_files.file = it == g_files.files.end() ? nullptr : &it->second;
    if (g_files.file) ++g_files.opens;
    g_files.position = 0;
    g_cpu.eax = g_files.file ? kStreamObject : 0;
    ret(8);
}
void fake_close() {
    ++g_files.closes;
    ret();
}
void fake_read() {
    const uint32_t buffer = arg(1), n = arg(2) * arg(3);
    g_files.buffer = buffer;
    const uint32_t left = static_cast<uint32_t>(g_files.file->size()) - g_files.position;
    uint32_t m = n < left ? n : left;
    m = m > g_files.short_by ? m - g_files.short_by : 0;
    std::memcpy(gptr(buffer), g_files.file->data() + g_files.position, m);
    g_files.position += m;
    g_cpu.eax = m;
    ret(12);
}
void fake_seek() {
    g_files.position = arg(2) == 2 ? static_cast<uint32_t>(g_files.file->size()) + arg(1) : arg(1);
    ret(8);
}
void fake_tell() {
    g_cpu.eax = g_files.position;
    ret();
}

class VmDofile : public VmChunk {
public:
    void SetUp() override {
        VmChunk::SetUp();
        g_files = FakeFiles{};
        place(vm::kStreamNewStream, fake_new_stream);
        place(vm::kObjDestroy, fake_destroy);
        words(kStreamObject, {kStreamVtable, 1});
        st32(kStreamVtable + 4 * vm::kStreamSlotOpen, native(fake_open));
        st32(kStreamVtable + 4 * vm::kStreamSlotClose, native(fake_close));
        st32(kStreamVtable + 4 * vm::kStreamSlotRead, native(fake_read));
        st32(kStreamVtable + 4 * vm::kStreamSlotSeek, native(fake_seek));
        st32(kStreamVtable + 4 * vm::kStreamSlotTell, native(fake_tell));
    }
};

TEST_F(VmDofile, StatusesResultsAndTheStreamGivenBack) {
    struct Case {
        const char* name;
        const char* file;         // nullptr: no such file
        const char* contents;
        uint32_t short_by;
        bool refuse_alloc, default_heap;
        uint32_t status;
        const char* out;
    };
    const Case cases[] = {
        {"missing file", "a.lua", nullptr, 0, false, false, 2, ""},
        {"short read", "a.lua", "return 1", 2, false, false, 2, ""},
        {"no buffer from the game heap", "a.lua", "return 1", 0, true, false, 4, ""},
        {"no buffer from the default heap", "a.lua", "return 1", 0, true, true, 4, ""},
        {"empty file", "a.lua", "", 0, false, false, 4, ""},
        {"results", "a.lua", "return 1, 'two'", 0, false, false, 0, "1 'two'"},
        {"script error", "a.lua", "f()", 0, false, false, 1, "attempt to call global 'f' (a nil value)"},
        {"syntax error", "a.lua", "return +", 0, false, false, 3, ""},
    };
    for (const Case& c : cases) {
        g_files.files.clear();
        if (c.contents) g_files.files[c.file] = c.contents;
        g_files.short_by = c.short_by;
        g_files.opens = g_files.closes = 0;
        g_files.buffer = 0;
        g_messages.clear();
        st32(L + kStateHeap, c.default_heap ? 0 : kHeapObject);
        push_number(7);
        g_allocs_left = c.refuse_alloc ? 0 : -1;
        const uint32_t status = ccall(&vm_dofile, L, text(c.file));
        g_allocs_left = -1;
        st32(L + kStateHeap, kHeapObject);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(num_at(1), 7.0) << c.name;
        if (status == 0) {
            finish(0, 1);
            EXPECT_EQ(out, c.out) << c.name;
        } else if (status == 1) {
            EXPECT_EQ(message(), c.out) << c.name;
        }
        EXPECT_EQ(gettop(), 1) << c.name;
        ccall(&vm_settop, L, 0);
        EXPECT_EQ(ld32(kStreamObject + 4), 1u) << c.name;
        EXPECT_EQ(g_files.destroys, 0) << c.name;
        EXPECT_EQ(g_files.closes, g_files.opens) << c.name;
        EXPECT_EQ(g_live.count(g_files.buffer), 0u) << c.name;  // the file's buffer was given back
    }
    EXPECT_EQ(ccall(&vm_dofile, L, 0), 2u);
}

TEST_F(VmDofile, TheLastReferenceDestroysTheStream) {
    st32(kStreamObject + 4, 0x03000000);  // heap byte 3, no reference held
    g_files.files["b.lua"] = "return 5";
    EXPECT_EQ(ccall(&vm_dofile, L, text("b.lua")), 0u);
    EXPECT_EQ(g_files.destroys, 1);
    EXPECT_EQ(ld32(kStreamObject + 4), 0x03000000u);
    EXPECT_EQ(ccall(&vm_dofile, L, text("none.lua")), 2u);
    EXPECT_EQ(g_files.destroys, 2);
}

}  // namespace
