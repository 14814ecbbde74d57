// Native closures from stack values, two-operand tag methods and string
// order.
#include "vm_test_support.h"

namespace {

struct TmCall {
    uint32_t pushed_name;
    uint32_t method;
    uint32_t args, results;
};
std::vector<TmCall> g_tm_calls;
uint32_t g_last_pushed = 0;

void fake_pushstring() {
    g_last_pushed = arg(2);
    ret();
}
void fake_call_tag_method() {
    g_tm_calls.push_back({g_last_pushed, arg(2), arg(3), arg(4)});
    ret();
}

class VmInterpreterSupport : public VmTest {
public:
    uint32_t L = 0;
    void SetUp() override {
        VmTest::SetUp();
        g_tm_calls.clear();
        place(vm::kVmPushstring, &fake_pushstring);
        place(vm::kVmCallTagMethod, &fake_call_tag_method);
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
    struct Case {
        uint32_t first_method, second_method, fallback;  // for tags 6, 7 and 0
        uint32_t expected;                               // 0: none ran
    };
    const Case cases[] = {
        {0x100, 0x200, 0x300, 0x100},  // the first operand's tag wins
        {0, 0x200, 0x300, 0x200},
        {0, 0, 0x300, 0x300},          // tag 0 serves any operands
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_tm_calls.clear();
        st32(vm::tag_method_addr(L, six, vm::kEventAdd), c.first_method);
        st32(vm::tag_method_addr(L, seven, vm::kEventAdd), c.second_method);
        st32(vm::tag_method_addr(L, 0, vm::kEventAdd), c.fallback);
        uint32_t operands = ld32(L + vm::kStateStackBase);
        vm::set_object(operands, vm::kTagUserdata, u6);
        vm::set_object(operands + 16, vm::kTagUserdata, u7);
        g_cpu.edi = L;
        g_cpu.ebx = vm::kEventAdd;
        uint32_t ran = ccall(&vm_call_binary_tm, operands + 32);
        EXPECT_EQ(ran, c.expected ? 1u : 0u);
        EXPECT_EQ(top(), operands + 32);
        if (c.expected) {
            ASSERT_EQ(g_tm_calls.size(), 1u);
            EXPECT_EQ(g_tm_calls[0].method, c.expected);
            EXPECT_EQ(g_tm_calls[0].pushed_name, ld32(vm::kEventNames + 4 * vm::kEventAdd));
            EXPECT_EQ(g_tm_calls[0].args, 3u);
            EXPECT_EQ(g_tm_calls[0].results, 1u);
        } else {
            EXPECT_TRUE(g_tm_calls.empty());
        }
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
