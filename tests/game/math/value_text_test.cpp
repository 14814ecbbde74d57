// Math values printed into the process string pool: each routine's
// components and their order, doubles passed bit for bit (negative zero,
// NaN), the print cut at the buffer with the frame around it intact, the
// pool created on first need, and a pool that cannot be created.
#include <cstring>
#include <string>
#include <vector>

#include "game/math/class_glue.h"
#include "game/obj/interning_test_support.h"

namespace {

using namespace mirel;
using namespace intern_test;

constexpr uint32_t kVec2Format = 0x00326DAC, kVec3Format = 0x00326DB4, kVec4Format = 0x00326DC0,
                   kBytes4Format = 0x00326DCC, kMat4Format = 0x00326D74;
constexpr uint32_t kSlot = 0x02500000, kValue = 0x02510000;

class ValueText : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        cstr(kVec2Format, "%g %g");
        cstr(kVec3Format, "%g,%g,%g");  // each text fits before the next
        cstr(kVec4Format, "%g|%g|%g|%g");
        cstr(kBytes4Format, "%u.%u.%u.%u");
        std::string m;
        for (int i = 0; i < 16; ++i) m += i == 0 ? "%g" : " %g";
        cstr(kMat4Format, m);
        st32(kSlot, 0xEEEEEEEE);
    }
    void floats(std::initializer_list<float> fs) {
        uint32_t at = kValue;
        for (float f : fs) {
            stf(at, f);
            at += 4;
        }
    }
    // The routine as a guest caller calls it; answers the text it left in
    // the slot.
    std::string print(mirel_fn fn) {
        EXPECT_EQ(stdcall(fn, kSlot, kValue, 0xDEADBEEFu), kSlot);
        const uint32_t p = ld32(kSlot);
        return p == 0 ? std::string("<none>") : std::string(gstr(p));
    }
};

TEST_F(ValueText, EachRoutinePrintsItsComponentsInOrderIntoThePool) {
    floats({1.5f, -2, 0.25f, 8});
    EXPECT_EQ(print(&math_format_vec2), "1.5 -2");
    EXPECT_EQ(print(&math_format_vec3), "1.5,-2,0.25");
    EXPECT_EQ(print(&math_format_vec4), "1.5|-2|0.25|8");
    const uint32_t pooled = ld32(kSlot);
    EXPECT_EQ(intern("1.5|-2|0.25|8"), pooled) << "the pool's own string";
    for (int i = 0; i < 16; ++i) stf(kValue + 4 * i, static_cast<float>(i) + 0.5f);
    EXPECT_EQ(print(&math_format_mat4),
              "0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5 14.5 15.5");
}

TEST_F(ValueText, BytesArePrintedInMemoryOrderAsUnsignedIntegers) {
    st32(kValue, 0x04030201);
    EXPECT_EQ(print(&math_format_bytes4), "1.2.3.4");
    st32(kValue, 0x80FF7F00);
    EXPECT_EQ(print(&math_format_bytes4), "0.127.255.128");
}

TEST_F(ValueText, NegativeZeroAndNanArePassedOnAsDoubles) {
    // The words of each double argument, low word first.
    cstr(kVec2Format, "%08X %08X %08X %08X");
    uint32_t nan = 0x7FC00001;
    std::memcpy(gptr(kValue), "\0\0\0\x80", 4);
    st32(kValue + 4, nan);
    EXPECT_EQ(print(&math_format_vec2), "00000000 80000000 20000000 7FF80000");
}

TEST_F(ValueText, AnOverlongPrintIsCutAtTheBufferWithTheFrameIntact) {
    cstr(kVec2Format, "%1100g%g");
    floats({1, 2});
    // Guard words above the caller's arguments.
    const uint32_t esp0 = g_cpu.esp;
    push(0x6A6A6A6A);
    push(0x6B6B6B6B);
    const std::string text = print(&math_format_vec2);
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.back(), ' ') << "the padding of the first value, cut";
    EXPECT_EQ(ld32(g_cpu.esp), 0x6B6B6B6Bu);
    EXPECT_EQ(ld32(g_cpu.esp + 4), 0x6A6A6A6Au);
    g_cpu.esp = esp0;
    // The matrix form aligns its frame down first and still comes back whole.
    g_cpu.esp -= 4;
    cstr(kMat4Format, "%1100g");
    EXPECT_EQ(print(&math_format_mat4).size(), 1023u);
    g_cpu.esp += 4;
}

TEST_F(ValueText, ThePoolIsCreatedOnFirstNeedAndThenReused) {
    st32(obj::kProcessStringPool, 0);
    floats({3, 4});
    EXPECT_EQ(print(&math_format_vec2), "3 4");
    const uint32_t pool = ld32(obj::kProcessStringPool);
    ASSERT_NE(pool, 0u);
    EXPECT_NE(pool, kPool);
    EXPECT_EQ(print(&math_format_vec2), "3 4");
    EXPECT_EQ(ld32(obj::kProcessStringPool), pool);
}

TEST_F(ValueText, APoolThatCannotBeCreatedLeavesTheSlotEmpty) {
    st32(obj::kProcessStringPool, 0);
    st32(heap::kOperatorNewHeapId, 63);  // no heap under this id
    floats({3, 4});
    EXPECT_EQ(print(&math_format_vec2), "<none>");
    EXPECT_EQ(ld32(kSlot), 0u);
    EXPECT_EQ(ld32(obj::kProcessStringPool), 0u);
    EXPECT_EQ(print(&math_format_vec3), "<none>") << "tried again, still none";
}

}  // namespace
