// The framework class set's registration run through the real type
// initialisation with stand-ins at the 147 registration functions, the
// bootstrap's own cases (a new default heap context, a full class table, an
// existing default instance) and the package manager's name resolution.
#include <set>

#include "game/core/globals.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/stream/startup/stream_world.h"

namespace {

using namespace stream_test;
using namespace stream::startup;
using V = std::vector<uint32_t>;

// ------------------------------------------------------------ class set

// Registration stand-ins: the first run of a function registers its class
// (recorded, with the depth of the guest stack at its entry); later runs
// register nothing.
std::vector<uint32_t> g_classes;
std::vector<uint32_t> g_depths;
std::set<uint32_t> g_done;
uint32_t g_esp0 = 0;
uint32_t last_target() { return g_icall_trace[(g_icall_trace_idx.load() - 1) & 15].load(); }
void registration() {
    const uint32_t reg = last_target();
    g_depths.push_back(g_esp0 - g_cpu.esp);
    if (g_done.insert(reg).second) g_classes.push_back(reg);
    g_cpu.eax = 0;
    ret();
}

class FrameworkClassSet : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_classes.clear();
        g_depths.clear();
        g_done.clear();
        for (uint32_t r : kFrameworkClassSet) place(r, &registration);
    }
};

TEST_F(FrameworkClassSet, RegistersTheDistinctClassesInFirstOccurrenceOrderOnce) {
    V distinct;
    std::set<uint32_t> seen;
    for (uint32_t r : kFrameworkClassSet) {
        if (seen.insert(r).second) distinct.push_back(r);
    }
    ASSERT_EQ(distinct.size(), 147u);
    EXPECT_EQ(kFrameworkClassSet[0], 0x98240u);
    EXPECT_EQ(kFrameworkClassSet[157], 0x99BC0u);

    g_esp0 = g_cpu.esp;
    plain(&stream_register_framework_classes);
    EXPECT_EQ(g_classes, distinct);
    ASSERT_EQ(g_depths.size(), 158u);
    // The pushed arguments pile up for fifteen calls and are then removed.
    for (size_t k = 0; k < g_depths.size(); ++k)
        EXPECT_EQ(g_depths[k] - g_depths[0], 4 * (k % 15)) << "call " << k;

    // A second run registers nothing.
    plain(&stream_register_framework_classes);
    EXPECT_EQ(g_classes.size(), 147u);
    EXPECT_EQ(g_depths.size(), 316u);
}

// ------------------------------------------------------------ bootstrap

constexpr uint32_t kNewCtx = 0x02840000;

class Bootstrap : public StreamWorld {
protected:
    static constexpr uint32_t kFw = 0x02800000;
    void SetUp() override {
        StreamWorld::SetUp();
        words(kFw, {0});
        gmemset(kFw, 0, 928);
        st32(core::kFrameworkContextPtr, kFw);
        stub<kMemberListCreate>();
        g_action[kMemberListCreate] = [this] {
            const uint32_t n = count(kMemberListCreate);
            g_cpu.eax = object_list(0x02810000 + 0x1000 * n, {}, n == 1 ? room_ : 2);
        };
        stub<kListReserve, 4>();
        stub<kRtlMalloc>(kNewCtx);
        stub<kAllocWithHeaderDefault>(kNewCtx);
        stub<kHeapContextConstruct>();
        // The new heap context answers like the world's.
        g_action[kHeapContextConstruct] = [this] {
            const uint32_t c = g_cpu.ecx;
            gmemcpy(c, kCtxOwn, 0x200);
        };
    }
    uint32_t room_ = 8;
};

TEST_F(Bootstrap, MakesTheDefaultHeapContextWhenMissing) {
    for (bool reflection : {false, true}) {
        SCOPED_TRACE(reflection);
        g_log.clear();
        g_calls.clear();
        st8(kFw, reflection ? 1 : 0);
        st32(kDefaultHeapContext, 0);
        st32(core::kContextStackIndex, 0);
        method(&stream_framework_bootstrap, kFw);
        EXPECT_EQ(ld32(kDefaultHeapContext), kNewCtx);
        EXPECT_EQ(count(kRtlMalloc), reflection ? 0 : 1);
        EXPECT_EQ(count(kAllocWithHeaderDefault), reflection ? 1 : 0);
        const apptest::Call* alloc = first(reflection ? kAllocWithHeaderDefault : kRtlMalloc);
        ASSERT_NE(alloc, nullptr);
        EXPECT_EQ(alloc->a1, kHeapContextSize);
        EXPECT_EQ(first(kHeapContextConstruct)->ecx, kNewCtx);
        V asked;
        for (uint32_t k : slots_on(kNewCtx)) {
            if (k != 22) asked.push_back(k);
        }
        EXPECT_EQ(asked, (V{40, 41}));
        EXPECT_EQ(ld8(kFw), 1u);
    }
}

TEST_F(Bootstrap, KeepsWhatExistsAndReservesOnlyASmallClassTable) {
    const uint32_t memory = 0x02850000, instance = 0x02860000;
    st32(kSystemMemory, memory);
    st32(kDefaultInstance, instance);
    room_ = 1025;
    // The class table counts two classes when reflection comes up; the
    // later registrations do not change the count kept.
    method(&stream_framework_bootstrap, kFw);
    EXPECT_EQ(ld32(kSystemMemory), memory);
    EXPECT_EQ(ld32(kDefaultHeapContext), kCtxOwn);
    EXPECT_EQ(count(kListReserve), 0) << "a table above 1,024 entries";
    EXPECT_EQ(ld32(kDefaultInstanceCopy), instance);
    V regs;
    for (const apptest::Call& c : g_log) {
        if (c.addr == kObjRunTypeInit) regs.push_back(c.a1);
    }
    EXPECT_EQ(regs.size(), 23u) << "no default-instance registration";
    EXPECT_EQ(regs.front(), kClassDescriptorReg);
    EXPECT_EQ(ld8(kFw + kCtxBootstrap), 1u);
    EXPECT_EQ(ld32(kFw + kCtxVtableOffset), 0u);

    // Exactly 1,024 entries still get the reservation.
    g_log.clear();
    room_ = 1024;
    method(&stream_framework_bootstrap, kFw);
    EXPECT_EQ(count(kListReserve), 1);
}

TEST_F(Bootstrap, ClassCountsAreTakenWhenReflectionComesUp) {
    // The ClassDescriptor registration publishes two classes; the later
    // registrations publish more, which the count kept does not see.
    place(kObjRunTypeInit, [] {
        const uint32_t fw = ld32(core::kFrameworkContextPtr);
        const uint32_t table = ld32(fw + kCtxClassTable);
        st32(table + core::kListCount, ld32(table + core::kListCount) + (arg(1) == kClassDescriptorReg ? 2 : 1));
        ret();
    });
    words(0x02870000, {0, 1, 0, 5});
    st32(kSharedMemberList, 0x02870000);
    method(&stream_framework_bootstrap, kFw);
    EXPECT_EQ(ld32(kFw + kCtxClassesUp), 2u);
    EXPECT_EQ(ld32(kFw + kCtxMembersUp), 5u);
    EXPECT_EQ(ld32(ld32(kFw + kCtxClassTable) + core::kListCount), 2u + 23u);
}

// ------------------------------------------------------------ package lookup

class PackageLookup : public StreamWorld {
protected:
    static constexpr uint32_t kManager = 0x02880000, kResult = 0x02881000;
    static constexpr uint32_t kNameRecord = 0x02882000;
    void SetUp() override {
        StreamWorld::SetUp();
        array_class(4, false);
        apptest::g_interned.clear();
        apptest::g_next_block = apptest::kBlocks;
        stub<0x00011020>(0x00600000);
        place(0x0007D8B0, &apptest::fake_intern);
        stub<kRtlFflush>();
        cstr(kDefaultPackageName, "default");
        klass(kObjectTableReg, kObjectTableSlot, 72);
        // The manager: an ObjectBase in the main heap with a package array.
        const uint32_t m = instance(test_class(93), 76);
        gmemcpy(kManager, m, 76);
        st32(kManager + kManagerPackages, ref_array(0x02883000, 0, 4));
        st32(kNameRecord + 8, kTableName);
        st32(kPackageNamePtr, kNameRecord);
    }
    uint32_t lookup(const std::string& name) {
        return lookup_at(name.empty() ? 0 : text(name));
    }
    uint32_t lookup_at(uint32_t name) {
        st32(kResult, 0xDEADBEEF);
        EXPECT_EQ(method(&stream_package_lookup, kManager, kResult, name), kResult);
        return ld32(kResult);
    }
    // A package named `name` in the array.
    uint32_t package(const std::string& name) {
        const uint32_t p = instance(test_class(94), 72);
        st32(p + kTableName, name.empty() ? 0 : apptest::g_interned.count(name) ? apptest::g_interned[name]
                                                                                 : intern(name));
        obj::push_ref(ld32(kManager + kManagerPackages), p);
        return p;
    }
    uint32_t intern(const std::string& s) { return mirel::ithiscall(0x0007D8B0, 0x00600000, text(s)); }
};

TEST_F(PackageLookup, TheFixedNameMakesTheDefaultPackageOnce) {
    const uint32_t p = lookup("default");
    ASSERT_NE(p, 0u);
    EXPECT_EQ(ld32(kManager + kManagerDefault), p);
    EXPECT_EQ(gstr(ld32(p + kTableName)), std::string("default"));
    EXPECT_EQ(ld32(p + kTableOwner), kManager);
    const uint32_t packages = ld32(kManager + kManagerPackages);
    EXPECT_EQ(lds32(packages + 8), 1);
    EXPECT_EQ(ld32(p + 4) & 0x7FFFFF, 3u) << "the manager's, the array's and the caller's";
    EXPECT_EQ(lookup("default"), p);
    EXPECT_EQ(lds32(packages + 8), 1) << "appended once";
    EXPECT_EQ(ld32(p + 4) & 0x7FFFFF, 4u);
    EXPECT_EQ(count(kRtlFflush), 2) << "flushed on every resolution of the fixed name";
    EXPECT_EQ(first(kRtlFflush)->a1, kStdout);
    EXPECT_EQ(count(kObjCreateInstance), 1);
}

TEST_F(PackageLookup, OtherNamesAreFlatKeysFirstMatchWins) {
    const uint32_t nameless = package("");
    const uint32_t a1 = package("maps/a\\b");
    const uint32_t a2 = package("maps/a\\b");
    const uint32_t b = package("Pack");
    struct Case {
        const char* name;
        uint32_t expected;
    } cases[] = {{"maps/a\\b", a1}, {"Pack", b}, {"pack", 0}, {"maps", 0}, {"", 0}, {"none", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = c.expected == 0 ? 0 : ld32(c.expected + 4);
        EXPECT_EQ(lookup_at(text(c.name)), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(ld32(c.expected + 4), before + 1);
        }
    }
    EXPECT_EQ(ld32(a2 + 4) & 0x7FFFFF, 2u);
    EXPECT_EQ(ld32(nameless + 4) & 0x7FFFFF, 2u);
    EXPECT_EQ(lookup_at(0), 0u) << "a null name finds nothing";
    EXPECT_EQ(count(kRtlFflush), 0);
}

}  // namespace
