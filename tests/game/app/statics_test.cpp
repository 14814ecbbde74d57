// Static initialisers and exit-time destructors: the run-time library's walk
// over the 44 initialisers (called by guest address, as the walk calls them),
// the 36 atexit registrations, and the destructors in reverse order.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "app_test_support.h"
#include "game/app/statics.h"
#include "platform/crt.h"

namespace {

using namespace apptest;
using namespace app;

// Initialiser table entries in the image's order.
constexpr uint32_t kInitialisers[44] = {
    0x2A5B10, 0x2A5B20, 0x2A5B30, 0x2A5B40, 0x2A5C40, 0x2A5CF0, 0x2A5D00, 0x2A5D10, 0x2A5D20,
    0x2A5D30, 0x2A5D40, 0x2A5D50, 0x2A5D60, 0x2A5D70, 0x2A5D80, 0x2A5D90, 0x2A5DA0, 0x2A5DB0,
    0x2A5DC0, 0x2A5DD0, 0x2A5DE0, 0x2A5DF0, 0x2A5E00, 0x2A5E10, 0x2A5E20, 0x2A5E30, 0x2A5E40,
    0x2A5E50, 0x2A5E60, 0x2A5E70, 0x2A5E80, 0x2A5E90, 0x2A5EA0, 0x2A5EB0, 0x2A5EC0, 0x2A5ED0,
    0x2A5EE0, 0x2A5EF0, 0x2A5F00, 0x2A5F10, 0x2A5F20, 0x2A5F30, 0x2A5F50, 0x2A5F70};

// Destructor -> global, in registration order.
struct Exit {
    uint32_t destructor, global;
};
constexpr Exit kExits[36] = {
    {0x2A5F90, 0x3B72C4}, {0x2A5F80, 0x394A60}, {0x2A5FC0, 0x3B72CC}, {0x2A5FE0, 0x3B8B28},
    {0x2A6010, 0x3B8B10}, {0x2A6040, 0x3B8B48}, {0x2A6070, 0x3B8B54}, {0x2A60A0, 0x3B8AC4},
    {0x2A60D0, 0x3B8B24}, {0x2A6100, 0x3B8B18}, {0x2A6130, 0x3B8B44}, {0x2A6160, 0x3B8B38},
    {0x2A6190, 0x3B8B3C}, {0x2A61C0, 0x3B8B58}, {0x2A61F0, 0x3B8B50}, {0x2A6220, 0x3B8B4C},
    {0x2A6250, 0x3B8B30}, {0x2A6280, 0x3B8B2C}, {0x2A62B0, 0x3B8B1C}, {0x2A62E0, 0x3B8AC8},
    {0x2A6310, 0x3B8B34}, {0x2A6340, 0x3B8B20}, {0x2A6370, 0x3B8B40}, {0x2A63A0, 0x3B8B14},
    {0x2A63D0, 0x3B92EC}, {0x2A6400, 0x3B92E8}, {0x2A6430, 0x3B92F0}, {0x2A6460, 0x3B92E4},
    {0x2A6490, 0x3B92F4}, {0x2A64C0, 0x3BA508}, {0x2A64F0, 0x3BA510}, {0x2A6520, 0x3BA50C},
    {0x2A6550, 0x3BA898}, {0x2A6580, 0x3BB2B4}, {0x2A65B0, 0x3BB2B0}, {0x2A65E0, 0x3BB2B8}};

// The rows of statics.mirel.
struct Row {
    uint32_t entry, target;  // registrar: its destructor; release: its global
};
#undef APP_AT_EXIT
#undef APP_EXIT_RELEASE
#define APP_AT_EXIT(name, entry, destructor) {entry, destructor},
#define APP_EXIT_RELEASE(name, entry, global)
const Row kRegistrarRows[] = {
#include "game/app/statics.mirel"
};
#undef APP_AT_EXIT
#undef APP_EXIT_RELEASE
#define APP_AT_EXIT(name, entry, destructor)
#define APP_EXIT_RELEASE(name, entry, global) {entry, global},
const Row kReleaseRows[] = {
#include "game/app/statics.mirel"
};
#undef APP_AT_EXIT
#undef APP_EXIT_RELEASE

TEST(AppStaticsRows, FamilyRowsMatchTheRegistrationTable) {
    // Every registrar in the initialiser table's order, each with its
    // destructor in registration order.
    ASSERT_EQ(std::size(kRegistrarRows), 36u);
    size_t k = 0;
    for (uint32_t a : kInitialisers) {
        if (k < 36 && kRegistrarRows[k].entry == a) {
            EXPECT_EQ(kRegistrarRows[k].target, kExits[k].destructor) << std::hex << a;
            ++k;
        }
    }
    EXPECT_EQ(k, 36u);
    // Every destructor but the table reset and the string release drops the
    // reference of its global.
    ASSERT_EQ(std::size(kReleaseRows), 34u);
    for (const Row& r : kReleaseRows) {
        const Exit* e = std::find_if(std::begin(kExits), std::end(kExits),
                                     [&](const Exit& x) { return x.destructor == r.entry; });
        ASSERT_NE(e, std::end(kExits)) << std::hex << r.entry;
        EXPECT_EQ(e->global, r.target) << std::hex << r.entry;
        EXPECT_NE(e->global, 0x394A60u);
        EXPECT_NE(e->global, 0x3B72CCu);
    }
}

std::vector<uint32_t> g_registered;

class AppStatics : public AppGuestTest {
protected:
    void SetUp() override {
        AppGuestTest::SetUp();
        g_registered.clear();
        crt_atexit_reset();
        stub<kGfxMatrixCopyFrom, 16>();
        g_action[kGfxMatrixCopyFrom] = [] {
            for (uint32_t r = 0; r < 4; ++r)
                gmemcpy(g_cpu.ecx + 16 * r, mirel::arg(r + 1), 16);
        };
        stub<kMathMat4SetIdentity>();
        stub<kModDefaultsConstruct>();
        stub<kSbindStaticNodeLink, 8>();
        stub<kObjDestroy>();
    }
    // The run-time library's walk: every entry called by guest address.
    void run_initialisers() {
        for (uint32_t a : kInitialisers) {
            uint32_t esp = g_cpu.esp;
            mirel::iccall(a);
            ASSERT_EQ(g_cpu.esp, esp) << std::hex << a;
        }
        // What the run-time library's atexit now holds, oldest first.
        g_registered.clear();
        for (uint32_t i = 0; i < crt_atexit_count(); ++i) g_registered.push_back(crt_atexit_routine(i));
    }
    void run_exit() {
        for (auto it = g_registered.rbegin(); it != g_registered.rend(); ++it) {
            uint32_t esp = g_cpu.esp;
            mirel::iccall(*it);
            ASSERT_EQ(g_cpu.esp, esp) << std::hex << *it;
        }
    }
};

TEST_F(AppStatics, InitialisersComputeTheirGlobalsAndRegisterDestructorsInOrder) {
    st64(0x003110D8, 0x400921FB54442D18ull);  // pi
    stf(0x0035BAA8, 1.25f);
    gmemset(0x003B7788, 0xFF, 64);
    run_initialisers();

    ASSERT_EQ(g_registered.size(), 36u);
    for (size_t i = 0; i < 36; ++i) EXPECT_EQ(g_registered[i], kExits[i].destructor) << i;

    for (uint32_t a = 0x003B7708; a < 0x003B7788; a += 8) EXPECT_EQ(ld64(a), 0x400921FB54442D18ull);
    for (uint32_t a = 0x003B7788; a < 0x003B77C8; a += 4) EXPECT_EQ(ld32(a), 0u) << "zero matrix";
    EXPECT_EQ(ldf(0x003BAE4C), 2.5f);

    // The constructions, in table order, on their globals.
    EXPECT_EQ(order({kGfxMatrixCopyFrom, kMathMat4SetIdentity, kModDefaultsConstruct,
                     kSbindStaticNodeLink}),
              (std::vector<uint32_t>{kGfxMatrixCopyFrom, kMathMat4SetIdentity,
                                     kModDefaultsConstruct, kSbindStaticNodeLink,
                                     kSbindStaticNodeLink, kMathMat4SetIdentity}));
    std::vector<std::array<uint32_t, 3>> got;
    for (const Call& c : g_log) {
        if (c.addr == kMathMat4SetIdentity || c.addr == kModDefaultsConstruct) got.push_back({c.ecx, 0, 0});
        if (c.addr == kSbindStaticNodeLink) got.push_back({c.ecx, c.a1, c.a2});
    }
    EXPECT_EQ(got, (std::vector<std::array<uint32_t, 3>>{{0x003B8AD0, 0, 0},
                                                         {0x003BAE50, 0, 0},
                                                         {0x003BC77C, 0x001B7160, 0},
                                                         {0x003BC768, 0x001B6230, 0},
                                                         {0x003BCC08, 0, 0}}));
}

TEST_F(AppStatics, DestructorsRunInReverseAndDropOneReferenceEach) {
    run_initialisers();
    use_fake_pool();
    // Every object global holds an object of its own with one reference;
    // 0x3B8B48 holds 0, and 0x3B8B10 shares its object with another holder.
    uint32_t obj = 0x00900000;
    for (const Exit& e : kExits) {
        if (e.global == 0x394A60 || e.global == 0x3B72CC) continue;
        words(obj, {0x00400000, 1});
        st32(e.global, obj);
        obj += 0x100;
    }
    st32(0x003B8B48, 0);
    uint32_t shared = ld32(0x003B8B10);
    st32(shared + 4, 2);
    uint32_t name = intern("exit");
    st32(0x003B72CC, name);
    st32(0x00394A60, 0x00DEAD00);

    run_exit();

    std::vector<uint32_t> destroyed;
    for (const Call& c : g_log)
        if (c.addr == kObjDestroy) destroyed.push_back(c.ecx);
    std::vector<uint32_t> expected;
    for (int i = 35; i >= 0; --i) {
        uint32_t g = kExits[i].global;
        if (g == 0x394A60 || g == 0x3B72CC || g == 0x3B8B48 || g == 0x3B8B10) continue;
        expected.push_back(ld32(g));
    }
    EXPECT_EQ(destroyed, expected);
    EXPECT_EQ(ld32(shared + 4), 1u) << "the other holder's reference survives";
    EXPECT_EQ(ld32(0x003B8B10), shared) << "globals keep their value";
    EXPECT_EQ(g_freed, std::vector<uint32_t>{name - 8});
    EXPECT_EQ(ld32(0x00394A60), 0x00318708u);

    // Globals holding 0 at exit: nothing happens.
    g_log.clear();
    for (const Exit& e : kExits)
        if (e.global != 0x394A60) st32(e.global, 0);
    run_exit();
    EXPECT_EQ(count(kObjDestroy), 0);
    EXPECT_EQ(count(kObjStrpoolFree), 0);
}

}  // namespace
