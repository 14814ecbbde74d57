// A published CallComponent whose named-call methods are stand-ins at their
// guest addresses: every select, push and invoke is written to a log as a
// line of text, and an invoke answers through a test's handler, which fills
// the bool, integer, object and matrix results that the count and get
// stand-ins read back. Texts of the image are written where the functions
// read them.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/fw/script.h"
#include "game/math/math.h"
#include "game/obj/interning_test_support.h"

namespace script_test {

using namespace intern_test;
namespace fs = fw::script;

inline std::vector<std::string> g_log;
struct Results {
    std::vector<uint8_t> bools;
    std::vector<uint32_t> ints, objects, matrices;  // matrices: guest addresses of 64 bytes
};
inline Results g_results;
inline std::function<void(uint32_t key)> g_on_invoke;

inline std::string text(uint32_t a) { return a ? std::string(gstr(a)) : std::string("-"); }
inline void note(const std::string& s) { g_log.push_back(s); }
inline std::string num(int32_t v) { return std::to_string(v); }
inline std::string flt(uint32_t bits) {
    char b[32];
    float f;
    std::memcpy(&f, &bits, 4);
    std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
    return b;
}

inline void select(const char* what, uint32_t name, uint32_t q, uint32_t i) {
    g_results = {};
    note(std::string(what) + " " + text(name) + "/" + text(q) + "/" + num(static_cast<int32_t>(i)));
}
inline void invoke(uint32_t key) {
    note("invoke " + text(key));
    if (g_on_invoke) g_on_invoke(key);
}

class ScriptWorld : public InterningTest {
public:
    static constexpr uint32_t kCallComp = 0x02A00000;

protected:
    void SetUp() override {
        InterningTest::SetUp();
        array_class(4, false);
        g_log.clear();
        g_results = {};
        g_on_invoke = nullptr;
        st32(fs::kCall, kCallComp);
        mirel::fldcw(0x007F);  // the game runs the x87 at 24-bit precision
        using namespace mirel;
        place(fs::kFindMethod, [] { select("find", arg(1), arg(2), arg(3)); ret(12); });
        place(fs::kFindMethodByName, [] { select("find", arg(1), 0, 0xFFFFFFFFu); ret(4); });
        place(fs::kEnterMethod, [] { select("enter", arg(1), arg(2), arg(3)); ret(12); });
        place(fs::kInvoke, [] { invoke(arg(1)); ret(4); });
        place(fs::kCallMethod, [] {
            select("find", arg(1), arg(2), arg(3));
            invoke(arg(4));
            ret(16);
        });
        place(fs::kCallMethodByName, [] {
            select("find", arg(1), 0, 0xFFFFFFFFu);
            invoke(arg(2));
            ret(8);
        });
        place(fs::kPushFrame, [] {
            note("frame " + text(arg(1)) + " " + num(static_cast<int32_t>(arg(2))) + " " + num(static_cast<int32_t>(arg(3))));
            ret(12);
        });
        place(fs::kPushFrameNamed, [] {
            select("enter", arg(1), arg(2), arg(3));
            note("frame " + text(arg(4)) + " " + num(static_cast<int32_t>(arg(5))) + " " + num(static_cast<int32_t>(arg(6))));
            ret(24);
        });
        place(fs::kPushBool, [] { note("bool " + num(static_cast<int32_t>(arg(1) & 0xFF))); ret(4); });
        place(fs::kPushInt, [] { note("int " + num(static_cast<int32_t>(arg(1)))); ret(4); });
        place(fs::kPushFloat, [] { note("float " + flt(arg(1))); ret(4); });
        place(fs::kPushPair, [] {
            note("pair " + std::to_string(uint64_t{arg(1)} | (uint64_t{arg(2)} << 32)));
            ret(8);
        });
        place(fs::kPushVec3, [] { note("vec " + flt(arg(1)) + " " + flt(arg(2)) + " " + flt(arg(3))); ret(12); });
        place(fs::kPushObject, [] {
            char b[16];
            std::snprintf(b, sizeof b, "%08X", arg(1));
            note(std::string("obj ") + b);
            ret(4);
        });
        place(fs::kPushString, [] { note("str " + text(arg(1))); ret(4); });
        place(fs::kCountBools, [] { g_cpu.eax = static_cast<uint32_t>(g_results.bools.size()); ret(); });
        place(fs::kCountInts, [] { g_cpu.eax = static_cast<uint32_t>(g_results.ints.size()); ret(); });
        place(fs::kCountObjects, [] { g_cpu.eax = static_cast<uint32_t>(g_results.objects.size()); ret(); });
        place(fs::kCountMatrices, [] { g_cpu.eax = static_cast<uint32_t>(g_results.matrices.size()); ret(); });
        place(fs::kGetBool, [] { g_cpu.set_al(g_results.bools.at(arg(1))); ret(4); });
        place(fs::kGetInt, [] { g_cpu.eax = g_results.ints.at(arg(1)); ret(4); });
        place(fs::kGetObject, [] { g_cpu.eax = g_results.objects.at(arg(1)); ret(4); });
        place(fs::kGetMatrix, [] {
            gmemcpy(arg(1), g_results.matrices.at(arg(2)), 64);
            g_cpu.eax = arg(1);
            ret(8);
        });
        // The math routines at their guest addresses.
        place(fs::kMat4Identity, &math_mat4_set_identity);
        place(fs::kMat4Copy, &math_mat4_copy);
        place(fs::kMat4Translation, &math_mat4_get_translation);
        place(fs::kMat4TranslateLocal, &math_mat4_translate_local);
        place(fs::kVec3TransformNormal, &math_vec3_transform_normal);
    }
    void TearDown() override {
        g_on_invoke = nullptr;
        InterningTest::TearDown();
    }
    // A Mat4 at `at`: identity with translation (x, y, z).
    void matrix(uint32_t at, float x, float y, float z) {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        for (uint32_t i = 0; i < 16; ++i) stf(at + 4 * i, m[i]);
    }
    static std::vector<std::string> log_from(size_t first) {
        return std::vector<std::string>(g_log.begin() + static_cast<long>(first), g_log.end());
    }
};

}  // namespace script_test
