// Native closures from stack values, two-operand tag methods and string
// order.
#include "game/vm/interp_support.h"
#include "vm_test_support.h"

namespace {

// What a two-operand method saw: which method ran, its operands' pointers
// and the event name.
struct TmCall {
    uint32_t method;
    uint32_t first, second;
    std::string event;
};
std::vector<TmCall> g_tm_calls;

constexpr uint32_t kMethods[3] = {0x00610000, 0x00610010, 0x00610020};

template <int k>
void record_method() {
    uint32_t L = arg(1);
    uint32_t base = ld32(L + vm::kStateNativeBase);
    g_tm_calls.push_back({kMethods[k], vm::value_ptr(base), vm::value_ptr(base + 16),
                          gstr(vm::string_chars(vm::value_ptr(base + 32)))});
    g_cpu.eax = 0;
    ret();
}

class VmInterpreterSupport : public VmTest {
public:
    uint32_t L = 0;
    void SetUp() override {
        VmTest::SetUp();
        g_tm_calls.clear();
        place(kMethods[0], &record_method<0>);
        place(kMethods[1], &record_method<1>);
        place(kMethods[2], &record_method<2>);
        L = make_state();
    }
    uint32_t top() { return ld32(L + vm::kStateTop); }
};

TEST_F(VmInterpreterSupport, NativeClosureTakesTheTopValuesAsUpvalues) {
    push_value(L, num(1));
    push_value(L, num(2));
    push_value(L, obj(vm::kTagString, intern(L, "three")));
    uint32_t base = top();
    for (uint32_t n : {0u, 2u}) {
        uint32_t before = top();
        g_cpu.esi = L;
        g_cpu.eax = n;
        g_cpu.ecx = 0xC0FFEE;
        uint32_t esp = g_cpu.esp;
        call(&vm_new_cclosure);
        EXPECT_EQ(g_cpu.esp, esp);
        uint32_t c = g_cpu.eax;
        EXPECT_EQ(g_cpu.ecx, 0xC0FFEEu);
        EXPECT_EQ(lds16(c + vm::kClosureUpvalueCount), static_cast<int16_t>(n));
        EXPECT_EQ(top(), before - vm::kValueSize * n + vm::kValueSize);
        EXPECT_EQ(vm::value_tag(top() - vm::kValueSize), vm::kTagFunction);
        EXPECT_EQ(vm::value_ptr(top() - vm::kValueSize), c);
        if (n == 0) {
            EXPECT_EQ(top(), base + vm::kValueSize);
        } else {
            // The two values below the first closure: the string and that closure.
            EXPECT_EQ(vm::value_tag(c + vm::kClosureUpvalues), vm::kTagString);
            EXPECT_EQ(vm::value_tag(c + vm::kClosureUpvalues + 16), vm::kTagFunction);
            EXPECT_EQ(vm::value_number(top() - 2 * vm::kValueSize), 2.0);
        }
    }
}

TEST_F(VmInterpreterSupport, BinaryTagMethodChoice) {
    int32_t six = new_tag(L), seven = new_tag(L);
    uint32_t u6 = userdata(L, 0x6000, six), u7 = userdata(L, 0x7000, seven);
    uint32_t closures[3];
    for (int i = 0; i < 3; ++i) closures[i] = native_closure(L, kMethods[i]);
    struct Case {
        int first, second, fallback;  // closure index for tags 6, 7 and 0; -1 none
        int expected;                 // -1: none ran
    };
    const Case cases[] = {
        {0, 1, 2, 0},  // the first operand's tag wins
        {-1, 1, 2, 1},
        {-1, -1, 2, 2},  // tag 0 serves any operands
        {-1, -1, -1, -1},
    };
    auto closure = [&](int i) { return i < 0 ? 0u : closures[i]; };
    for (const Case& c : cases) {
        g_tm_calls.clear();
        st32(vm::tag_method_addr(L, six, vm::kEventAdd), closure(c.first));
        st32(vm::tag_method_addr(L, seven, vm::kEventAdd), closure(c.second));
        st32(vm::tag_method_addr(L, 0, vm::kEventAdd), closure(c.fallback));
        uint32_t operands = ld32(L + vm::kStateStackBase);
        vm::set_object(operands, vm::kTagUserdata, u6);
        vm::set_object(operands + 16, vm::kTagUserdata, u7);
        g_cpu.edi = L;
        g_cpu.ebx = vm::kEventAdd;
        uint32_t ran = ccall(&vm_call_binary_tm, operands + 32);
        EXPECT_EQ(g_cpu.edi, L);
        EXPECT_EQ(ran, c.expected >= 0 ? 1u : 0u);
        if (c.expected >= 0) {
            ASSERT_EQ(g_tm_calls.size(), 1u);
            EXPECT_EQ(g_tm_calls[0].method, kMethods[c.expected]);
            EXPECT_EQ(g_tm_calls[0].first, u6);
            EXPECT_EQ(g_tm_calls[0].second, u7);
            EXPECT_EQ(g_tm_calls[0].event, "add");
            // The one result (nil) replaces the operands.
            EXPECT_EQ(top(), operands + 16);
            EXPECT_EQ(vm::value_tag(operands), vm::kTagNil);
        } else {
            EXPECT_TRUE(g_tm_calls.empty());
            EXPECT_EQ(top(), operands + 32);
        }
        st32(L + vm::kStateTop, operands);
    }
}

TEST_F(VmInterpreterSupport, StringOrder) {
    struct Case {
        std::string a, b;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abd", -1},
        {"ab", "abc", -1},                                   // a prefix orders first
        {"abc", "ab", 1},
        {"same", "same", 0},
        {std::string("a\0b", 3), std::string("a\0c", 3), -1},  // past an embedded NUL
        {std::string("a\0", 2), std::string("a", 1), 1},
        {"\xE9", "A", 1},                                    // unsigned bytes
        {"", "", 0},
    };
    for (const Case& c : cases) {
        g_cpu.ecx = intern(L, c.a);
        g_cpu.eax = intern(L, c.b);
        uint32_t esp = g_cpu.esp;
        call(&vm_string_compare);
        g_cpu.esp = esp;
        int32_t r = static_cast<int32_t>(g_cpu.eax);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << "|" << c.b;
    }
}

}  // namespace
