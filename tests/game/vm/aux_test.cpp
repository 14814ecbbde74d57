// The auxiliary library: registration, the argument checks and their
// messages as a native function called from a global reports them, the
// error buffer's cut, and the string buffer's pieces.
#include <functional>

#include "vm_fixture.h"

namespace {

using namespace vmtest;

class VmAux : public VmTest {
public:
    // What the native function `f` does when called.
    static inline std::function<void(uint32_t)> body;
    static inline uint32_t state_ = 0;
    static uint32_t current_L() { return state_; }

    void SetUp() override {
        VmTest::SetUp();
        state_ = L;
        ccall(&vm_pushcclosure, L, native([] {
                  body(arg(1));
                  g_cpu.eax = 0;
                  ret();
              }),
              0u);
        ccall(&vm_setglobal, L, text("f"));
    }
    // Calls f with the values the pusher pushes; the status.
    uint32_t call_f(const std::function<void()>& push_args) {
        ccall(&vm_settop, L, 0);
        ccall(&vm_getglobal, L, text("f"));
        const int32_t before = gettop();
        push_args();
        g_messages.clear();
        return call(gettop() - before, 0);
    }
};

TEST_F(VmAux, NumberChecks) {
    struct Case {
        const char* what;
        std::function<void(VmAux&)> push;
        bool optional;
        double expected;     // when it passes
        const char* message; // when it fails
    } cases[] = {
        {"5", [](VmAux& t) { t.push_number(5); }, false, 5, nullptr},
        {"0", [](VmAux& t) { t.push_number(0); }, false, 0, nullptr},
        {"\"0\"", [](VmAux& t) { t.push_text("0"); }, false, 0, nullptr},
        {"\" 12 \"", [](VmAux& t) { t.push_text(" 12 "); }, false, 12, nullptr},
        {"table", [](VmAux& t) { ccall(&vm_newtable, t.L); }, false, 0,
         "bad argument #1 to 'f' (number expected, got table)"},
        {"absent", [](VmAux&) {}, false, 0, "bad argument #1 to 'f' (number expected, got no value)"},
        {"absent, optional", [](VmAux&) {}, true, 7.5, nullptr},
        {"nil, optional", [](VmAux& t) { ccall(&vm_pushnil, t.L); }, true, 0,
         "bad argument #1 to 'f' (number expected, got nil)"},
    };
    for (const Case& c : cases) {
        static double got;
        static bool optional;
        optional = c.optional;
        got = -1;
        body = [](uint32_t S) {
            if (optional) {
                const double def = 7.5;
                uint64_t bits;
                std::memcpy(&bits, &def, 8);
                ccall(&vm_aux_opt_number, S, 1u, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
            } else {
                ccall(&vm_aux_check_number, S, 1u);
            }
            got = fpop();
        };
        const uint32_t status = call_f([&] { c.push(*this); });
        if (c.message == nullptr) {
            EXPECT_EQ(status, 0u) << c.what << ": " << (g_messages.empty() ? "" : g_messages.back());
            EXPECT_EQ(got, c.expected) << c.what;
        } else {
            EXPECT_EQ(status, kStatusRun) << c.what;
            ASSERT_FALSE(g_messages.empty()) << c.what;
            EXPECT_EQ(g_messages.back(), c.message) << c.what;
        }
    }
}

TEST_F(VmAux, StringTypeAndPresenceChecks) {
    static std::string got;
    static uint32_t length;
    // A number becomes a string in place.
    body = [](uint32_t S) {
        length = 99;
        got = gstr(ccall(&vm_aux_check_string, S, 1u, 0x00610000u));
        length = ld32(0x00610000);
        EXPECT_EQ(ccall(&vm_type, S, 1u), static_cast<uint32_t>(kTagString));
    };
    EXPECT_EQ(call_f([&] { push_number(12); }), 0u);
    EXPECT_EQ(got, "12");
    EXPECT_EQ(length, 2u);
    // An absent optional string with no default stores a length of 0.
    body = [](uint32_t S) {
        st32(0x00610000, 99);
        EXPECT_EQ(ccall(&vm_aux_opt_string, S, 2u, 0u, 0x00610000u), 0u);
        length = ld32(0x00610000);
    };
    EXPECT_EQ(call_f([&] { push_number(1); }), 0u);
    EXPECT_EQ(length, 0u);
    struct Case {
        std::function<void(uint32_t)> check;
        const char* message;
    } failures[] = {
        {[](uint32_t S) { ccall(&vm_aux_check_string, S, 1u, 0u); }, "bad argument #1 to 'f' (string expected, got table)"},
        {[](uint32_t S) { ccall(&vm_aux_check_type, S, 1u, static_cast<uint32_t>(kTagFunction)); },
         "bad argument #1 to 'f' (function expected, got table)"},
        {[](uint32_t S) { ccall(&vm_aux_check_any, S, 2u); }, "bad argument #2 to 'f' (value expected)"},
        {[](uint32_t S) { ccall(&vm_aux_opt_string, S, 1u, 0u, 0u); }, "bad argument #1 to 'f' (string expected, got table)"},
    };
    for (const Case& c : failures) {
        body = c.check;
        EXPECT_EQ(call_f([&] { ccall(&vm_newtable, L); }), kStatusRun);
        ASSERT_FALSE(g_messages.empty());
        EXPECT_EQ(g_messages.back(), c.message);
    }
    body = [](uint32_t S) { ccall(&vm_aux_check_type, S, 1u, static_cast<uint32_t>(kTagTable)); };
    EXPECT_EQ(call_f([&] { ccall(&vm_newtable, L); }), 0u);
}

TEST_F(VmAux, StackCheckAndErrorsOutsideAFunction) {
    static uint32_t message;
    message = text("deep");
    body = [](uint32_t S) {
        const uint32_t free = ccall(&vm_stackspace, S);
        ccall(&vm_aux_check_stack, S, free, message);
        ccall(&vm_aux_check_stack, S, free + 1, message);
    };
    EXPECT_EQ(call_f([] {}), kStatusRun);
    EXPECT_EQ(g_messages.back(), "stack overflow (deep)");
    // No active function: the placeholder name.
    g_messages.clear();
    EXPECT_EQ(run_protected(L, native([] { ccall(&vm_aux_arg_error, current_L(), 3u, message); }), 0), kStatusRun);
    EXPECT_EQ(g_messages.back(), "bad argument #3 to '?' (deep)");
    // A long message is cut to the buffer.
    static uint32_t long_text;
    long_text = text(std::string(600, 'x'));
    g_messages.clear();
    EXPECT_EQ(run_protected(L, native([] { ccall(&vm_aux_error, current_L(), kFmtChunkFile, long_text); }), 0),
              kStatusRun);
    EXPECT_EQ(g_messages.back(), "<" + std::string(kAuxErrorSize - 2, 'x'));
}

TEST_F(VmAux, OpenLibraryRegistersInOrder) {
    constexpr uint32_t kEntries = 0x00611000;
    words_at(kEntries, {text("one"), 0x00430000, text("two"), 0x00430010, text("one"), 0x00430020});
    ccall(&vm_aux_open_library, L, kEntries, 0u);
    EXPECT_EQ(value_tag(ccall(&vm_table_get_global, L, text("one"))), kTagNil);
    ccall(&vm_aux_open_library, L, kEntries, 3u);
    const uint32_t one = ccall(&vm_table_get_global, L, text("one"));
    ASSERT_EQ(value_tag(one), kTagFunction);
    EXPECT_EQ(ld32(value_ptr(one) + kClosureFunction), 0x00430020u) << "the later entry wins";
    EXPECT_EQ(ld32(value_ptr(ccall(&vm_table_get_global, L, text("two"))) + kClosureFunction), 0x00430010u);
    EXPECT_EQ(gettop(), 0);
}

class VmBuffer : public VmTest {
public:
    static constexpr uint32_t kB = 0x00612000;
    static constexpr uint32_t kBytes = 0x00613000;
    void SetUp() override {
        VmTest::SetUp();
        ccall(&vm_buf_init, L, kB);
        gmemset(kBytes, 'a', 4096);
    }
    int32_t level() const { return lds32(kB + kBufferLevel); }
    uint32_t used() const { return ld32(kB + kBufferPtr) - (kB + kBufferArea); }
    void add(uint32_t n) { ccall(&vm_buf_add_chars, kB, kBytes, n); }
};

TEST_F(VmBuffer, ResultOfNothingIsTheEmptyString) {
    ccall(&vm_buf_push_result, kB);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(str_at(-1), "");
    EXPECT_EQ(level(), 1);
}

TEST_F(VmBuffer, TheAreaHolds512Bytes) {
    add(512);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(used(), 512u);
    add(1);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(used(), 1u);
    EXPECT_EQ(str_at(-1), std::string(512, 'a'));
    ccall(&vm_buf_push_result, kB);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(str_at(-1), std::string(513, 'a'));
}

TEST_F(VmBuffer, AValueIsCopiedWhenItFitsElseItBecomesAPiece) {
    add(500);
    push_text(std::string(12, 'b'));
    ccall(&vm_buf_add_value, kB);
    EXPECT_EQ(used(), 512u);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(gettop(), 0);
    ccall(&vm_buf_init, L, kB);
    add(500);
    push_text(std::string(13, 'b'));
    ccall(&vm_buf_add_value, kB);
    EXPECT_EQ(used(), 0u);
    // The area's 500 bytes lie below the value; the longer piece below
    // keeps the two apart.
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(str_at(1), std::string(500, 'a'));
    EXPECT_EQ(str_at(2), std::string(13, 'b'));
    ccall(&vm_buf_push_result, kB);
    EXPECT_EQ(str_at(-1), std::string(500, 'a') + std::string(13, 'b'));
}

TEST_F(VmBuffer, ManySmallPiecesStayAtMostNine) {
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        st8(kBytes + 4096, static_cast<uint8_t>(c));
        ccall(&vm_buf_add_chars, kB, kBytes + 4096, 1u);
        ccall(&vm_buf_prepare, kB);
        expected += c;
        EXPECT_LE(level(), 9) << i;
        EXPECT_EQ(gettop(), level());
    }
    ccall(&vm_buf_push_result, kB);
    EXPECT_EQ(gettop(), 1);
    EXPECT_EQ(str_at(-1), expected);
}

}  // namespace
