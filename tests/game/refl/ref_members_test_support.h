// Test world of the member operations: objects of one test class that clone
// themselves (slot 19: a new object of the class, count 1, carrying the
// source's word +0x20) and record their copies (slots 3 and 4), and member
// descriptors whose dump slot (39) records its call.
#pragma once

#include "game/heap/object_model_test_support.h"
#include "game/heap/print_test_support.h"

namespace members_test {

using namespace om_test;
using V = std::vector<uint32_t>;

inline constexpr uint32_t kPayload = 0x20;  // the word a clone carries
inline std::vector<uint32_t> g_clones;

// The run-time library's sprintf: (buffer, format, values...).
inline void rtl_sprintf() {
    g_cpu.eax = static_cast<uint32_t>(crt_vsnprintf(mirel::arg(1), 0x1000, mirel::arg(2), mirel::argp(3)));
    mirel::ret();
}

inline void clone_object() {
    record(19, 1);
    const uint32_t source = g_cpu.ecx;
    const uint32_t c = bump(front_test::FrontTest::kHeaps, 0x40, 4);
    gmemset(c, 0, 0x40);
    st32(c, ld32(source));
    st32(c + 4, 1);
    st32(c + kPayload, ld32(source + kPayload));
    g_clones.push_back(c);
    g_cpu.eax = c;
    mirel::ret(4);
}

class MembersTest : public ObjectModelTest {
public:
    static constexpr uint32_t kClone = kFn + 0x1800, kLogs = 0x00A80000;

protected:
    uint32_t obj_cls = 0;
    void SetUp() override {
        ObjectModelTest::SetUp();
        g_clones.clear();
        place(kClone, &clone_object);
        place(kStubs + 16 * 3, &recorded<3, 1>);
        place(kStubs + 16 * 4, &recorded<4, 1>);
        place(kStubs + 16 * 39, &recorded<39, 3>);
        place(core::kRtlSprintf, &rtl_sprintf);
        obj_cls = test_class(40);
        st32(obj_cls + 0x800 + 4 * 19, kClone);
    }
    // `n` objects of the cloning class with count words `count`, payloads
    // 0x100, 0x101, ...
    std::vector<uint32_t> objs(size_t n, uint32_t count = 1) {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < n; ++i) {
            v.push_back(instance(obj_cls));
            st32(v.back() + 4, count);
            st32(v.back() + kPayload, 0x100 + static_cast<uint32_t>(i));
        }
        return v;
    }
    // Whether `self` received slot `slot` with the one argument `a`.
    static bool received(uint32_t self, uint32_t slot, uint32_t a) {
        for (const Call& c : calls_of(slot)) {
            if (c.self == self && c.args == V{a}) return true;
        }
        return false;
    }
    void logs() { print_test::install_logs(kLogs, kLogs + 0x1000, kFn + 0x2000); }
    static size_t lines() {
        size_t n = 0;
        for (const std::string& e : print_test::g_journal) n += e.rfind("1:", 0) == 0 ? 1 : 0;
        return n;
    }
};

}  // namespace members_test
