// The framework set-up entry on a synthetic image: the context made once, the
// status values, the bootstrap with its registrations in order, the five
// set-up registrations, the configuration (settings text, package manager
// with its first package, start-up line and flush), the revision warning,
// and the game's main reaching the set-up by its guest address.
#include <stdexcept>
#include <tuple>

#include "game/app/app.h"
#include "game/core/globals.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/stream/startup/stream_world.h"

namespace {

using namespace stream_test;
using namespace stream::startup;
using V = std::vector<uint32_t>;

constexpr uint32_t kCtxBlock = 0x02800000;
constexpr uint32_t kClassList = 0x02810000, kEnumList = 0x02811000;
constexpr uint32_t kSettingsTextAt = 0x02820000;
constexpr uint32_t kCallback = 0x00509000;
constexpr uint32_t kMemberListFirst = 0x02812000;

class FrameworkSetup : public StreamWorld {
protected:
    void SetUp() override {
        StreamWorld::SetUp();
        apptest::g_interned.clear();
        apptest::g_next_block = apptest::kBlocks;
        use_settings_model();
        // The context block; the class table and the enumeration table.
        stub<kRtlMalloc>(kCtxBlock);
        stub<kMemberListCreate>();
        g_action[kMemberListCreate] = [this] {
            const uint32_t n = count(kMemberListCreate);
            g_cpu.eax = object_list(n == 1 ? kClassList : kEnumList, {}, n == 1 ? 8 : 2);
        };
        stub<kListReserve, 4>();
        // The shared member list holds three members.
        words(kMemberListFirst, {0, 1, 0, 3});
        st32(kSharedMemberList, kMemberListFirst);
        // Neighbours not under test.
        stub<0x00085400>();                  // context names
        stub<kRegisterMemoryFile>();         // cdecl (name, data, size)
        stub<kSettingsLoadFile, 8>(1);
        stub<kNameTableRefresh, 4>();
        stub<kGroupNumber, 8>(11);
        stub<kTextEntryAdd, 12>();
        stub<kGetObject, 20>();
        stub<kSetSearchPath>();
        stub<0x00063D10>();  // use acquire
        g_action[0x00063D10] = [] { st32(g_cpu.ecx + kTableUses, ld32(g_cpu.ecx + kTableUses) + 1); };
        stub<0x00076D40, 4>();  // push at +28
        stub<0x00011020>(apptest::kChunk + 0x100);  // string pool
        place(0x0007D8B0, &apptest::fake_intern);
        stub<kHeapDebugPrint>();
        stub<kRtlFflush>();
        stub<kHeapChannel1Print>();
        // Classes made by the set-up.
        klass(kSettingsTableReg, kSettingsTableSlot, 24);
        klass(kMemoryStreamReg, kMemoryStreamSlot, 60);
        klass(kConfigParserReg, kConfigParserSlot, 56);
        klass(kNamePairTableReg, kNamePairTableSlot, 24);
        klass(kPackageManagerReg, kPackageManagerSlot, 76);
        klass(kObjectTableReg, kObjectTableSlot, 72);
        klass(kContentReg, kContentSlot, 20);
        klass(kClockReg, kClockSlot, 8);
        klass(kLockReg, kLockSlot, 12);
        klass(kStringBufferReg, kStringBufferSlot, 16);
        klass(kFixedHeapReg, kFixedHeapSlot, 152);
        klass(kBlockAllocatorReg, kBlockAllocatorSlot, 0x40);
        // The main's settings text and its switch.
        st8(kSettingsTextOn, 1);
        st32(kSettingsText, cstr(kSettingsTextAt, "[framework]\nx = 1\n"));
        st32(kStartupValue, 0x1234);
        cstr(kFirstPackageName, "first");
        cstr(kContentName, "content");
        cstr(kDefaultPackageName, "default");
        // Objects that need more than the creator gives: the manager's
        // package array (made by its member registrar in the game), slot
        // forms of the lock, the fixed heap's slots 28 and 33.
        array_class(4, false);
        g_action[0x00076D40] = [] { obj::add_ref(arg(1)); };
        place(kFn + 0x1100, &recorded<21, 1>);
        place(kFn + 0x1110, &recorded<33, 3>);
        place(kFn + 0x1120, &recorded<28, 0>);
        g_made_hook = [this](uint32_t o, uint32_t slot) {
            const uint32_t vt = ld32(o);
            if (slot == kPackageManagerSlot) st32(o + kManagerPackages, ref_array(0x02830000, 0, 2));
            if (slot == kLockSlot) st32(vt + 4 * 21, kFn + 0x1100);
            if (slot == kFixedHeapSlot) {
                st32(vt + 4 * 33, kFn + 0x1110);
                st32(vt + 4 * 28, kFn + 0x1120);
                st32(vt + 4 * 88, kStubs + 16 * 88);
            }
        };
    }
    static V type_inits() {
        V v;
        for (const apptest::Call& c : g_log) {
            if (c.addr == kObjRunTypeInit) v.push_back(c.a1);
        }
        return v;
    }
    uint32_t setup(uint32_t revision) { return plain(&stream_framework_setup, revision); }
};

TEST_F(FrameworkSetup, FirstCallBuildsTheFrameworkSecondOnlyCounts) {
    // Give every new PackageManager its package array at once.
    setup(3200);

    EXPECT_EQ(ld64(kSetupCalls), 1u);
    EXPECT_EQ(ld32(core::kStatusOkWord), 0u);
    EXPECT_EQ(ld32(core::kStatusFailedWord), 1u);
    const uint32_t ctx = ld32(core::kFrameworkContextPtr);
    ASSERT_EQ(ctx, kCtxBlock);
    EXPECT_EQ(first(kRtlMalloc)->a1, kContextSize);
    EXPECT_EQ(ld8(ctx + kCtxReflection), 1u);
    EXPECT_EQ(ld8(ctx + kCtxBootstrap), 1u);
    EXPECT_EQ(ld32(ctx + kCtxClassTable), kClassList);
    EXPECT_EQ(ld32(ctx + kCtxEnums), kEnumList);
    EXPECT_NE(ld32(ctx + kCtxRoutines), 0u);
    EXPECT_NE(ld32(ctx + kCtxListeners), 0u);
    EXPECT_EQ(ld32(ctx + kCtxMembersUp), 3u);
    EXPECT_EQ(ld32(ctx + kCtxMembersConfigured), 3u);
    EXPECT_EQ(ld32(kSystemMemory), kStaticSystemMemory);
    // The class table (capacity 8) was reserved to 1,024 entries.
    ASSERT_EQ(count(kListReserve), 1);
    EXPECT_EQ(first(kListReserve)->ecx, kClassList);
    EXPECT_EQ(first(kListReserve)->a1, kClassTableRoom);

    // Registrations: ClassDescriptor, the 22 of the bootstrap, the default
    // instance's class, the five of the set-up, then the configuration's.
    V expected{kClassDescriptorReg};
    for (uint32_t r : kBootstrapRegistrations) expected.push_back(r);
    expected.push_back(kDefaultInstanceReg);
    for (uint32_t r : kSetupRegistrations) expected.push_back(r);
    for (uint32_t r : {kSettingsTableReg, kMemoryStreamReg, kConfigParserReg, kPackageFileReg,
                       kNamePairTableReg, kStringBufferReg, kPackageManagerReg, kObjectTableReg,
                       kContentReg, kStringBufferReg, kClockReg, kLockReg})
        expected.push_back(r);
    EXPECT_EQ(type_inits(), expected);
    // The default heap context: prepared, finished, asked for its heap word.
    V asked;
    for (uint32_t k : slots_on(kCtxOwn)) {
        if (k != 22) asked.push_back(k);  // 22: the heap of an id
    }
    EXPECT_EQ(asked, (V{40, 41, 44}));

    // The settings table with the main's text registered and loaded.
    const uint32_t table = ld32(ctx + kContextSettings);
    ASSERT_EQ(table, made(kSettingsTableSlot));
    const apptest::Call* reg = first(kRegisterMemoryFile);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->a1, kSettingsName);
    EXPECT_EQ(reg->a2, kSettingsTextAt);
    EXPECT_EQ(reg->a3, 18u);
    const uint32_t source = made(kMemoryStreamSlot);
    EXPECT_EQ(ld32(table + kTableStream), source);
    EXPECT_EQ(ld32(source + 4) & 0x7FFFFF, 1u) << "held by the table alone";
    const apptest::Call* load = first(kSettingsLoadFile);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->ecx, table);
    EXPECT_EQ(load->a1, 0x0030AC04u);
    EXPECT_EQ(load->a2, 0x0030AC04u);
    EXPECT_LT(order({kRegisterMemoryFile, kSettingsLoadFile}), (V{kSettingsLoadFile}));

    // Parser, name pairs, package manager with its first package.
    EXPECT_EQ(ld32(ctx + kCtxParser), made(kConfigParserSlot));
    EXPECT_EQ(ld32(ctx + kCtxNamePairs), made(kNamePairTableSlot));
    const uint32_t manager = ld32(ctx + kCtxPackages);
    ASSERT_NE(manager, 0u);
    EXPECT_EQ(ld32(kPackageManagerPtr), manager);
    const uint32_t package = made(kObjectTableSlot);
    const uint32_t array = ld32(manager + kManagerPackages);
    ASSERT_EQ(lds32(array + 8), 1);
    EXPECT_EQ(ld32(ld32(array + 16)), package);
    EXPECT_EQ(gstr(ld32(package + kTableName)), std::string("first"));
    EXPECT_EQ(ld32(package + kTableUses), 1u);
    EXPECT_EQ(ld32(package + 4) & 0x7FFFFF, 1u) << "held by the array alone";
    const uint32_t content = made(kContentSlot);
    EXPECT_EQ(gstr(ld32(content + 8)), std::string("content"));
    EXPECT_EQ(first(0x00076D40)->ecx, package);
    EXPECT_EQ(first(0x00076D40)->a1, content);
    // Missing switches read as on, missing numbers as 0: no fixed heap.
    EXPECT_EQ(ld8(ctx + kCtxRevisionWarning), 1u);
    EXPECT_EQ(ld8(ctx + kCtxSecondSwitch), 1u);
    EXPECT_EQ(ld32(ctx + kCtxPackageHeapSize), 0u);
    EXPECT_EQ(ld32(ctx + kCtxPackageHeap), 0u);
    EXPECT_EQ(ld32(kFrameworkClock), made(kClockSlot));
    EXPECT_EQ(ld32(kPoolLock), made(kLockSlot));
    // The start-up line, then the flush.
    const apptest::Call* line = first(kHeapDebugPrint);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->a1, kStartupFormat);
    EXPECT_EQ(line->a2, 0x1234u);
    EXPECT_EQ(order({kHeapDebugPrint, kRtlFflush}), (V{kHeapDebugPrint, kRtlFflush}));
    EXPECT_EQ(first(kRtlFflush)->a1, kStdout);
    EXPECT_EQ(count(kHeapChannel1Print), 0);

    // A second call only counts.
    const size_t calls = g_log.size();
    setup(3200);
    EXPECT_EQ(ld64(kSetupCalls), 2u);
    EXPECT_EQ(g_log.size(), calls);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), kCtxBlock);
}

TEST_F(FrameworkSetup, RevisionWarningUntilTheCallbackAnswersTwo) {
    setup(3199);
    // The first warning comes after the whole set-up.
    ASSERT_EQ(count(kHeapChannel1Print), 1);
    EXPECT_EQ(order().back(), kHeapChannel1Print);
    const apptest::Call* w = first(kHeapChannel1Print);
    EXPECT_EQ(w->a1, kRevisionFormat);
    EXPECT_EQ(w->a2, 3200u);
    EXPECT_EQ(w->a3, 3199u);
    setup(3200);
    EXPECT_EQ(count(kHeapChannel1Print), 1) << "3200 prints nothing";
    setup(3199);
    EXPECT_EQ(count(kHeapChannel1Print), 2) << "an answer of 0 lets it print again";
    g_answer[kHeapChannel1Print] = 2;
    setup(3199);
    EXPECT_EQ(count(kHeapChannel1Print), 3);
    EXPECT_EQ(ld8(kRevisionWarned), 1u);
    setup(3199);
    setup(1);
    EXPECT_EQ(count(kHeapChannel1Print), 3) << "suppressed for good";
    EXPECT_EQ(ld64(kSetupCalls), 6u);
}

TEST_F(FrameworkSetup, RevisionWarningSwitchedOffBySetting) {
    // The switch is read from the framework's table once it exists: a
    // setting "false" in group 2 turns the warning off.
    g_action[kSettingsLoadFile] = [this] {
        g_cpu.eax = 1;
        setting(g_cpu.ecx, 2, gstr(kRevisionSwitchName), "false");
    };
    cstr(kRevisionSwitchName, "revision warning");
    setup(3199);
    EXPECT_EQ(ld8(ld32(core::kFrameworkContextPtr) + kCtxRevisionWarning), 0u);
    EXPECT_EQ(count(kHeapChannel1Print), 0);
}

TEST_F(FrameworkSetup, SettingsDriveSwitchesNumbersAndTheFixedPackageHeap) {
    cstr(kSecondSwitchName, "second");
    cstr(kPackageHeapSizeName, "heap size");
    cstr(kNumberSettingName, "number");
    g_action[kSettingsLoadFile] = [this] {
        g_cpu.eax = 1;
        setting(g_cpu.ecx, 2, "second", "tRUE");
        setting(g_cpu.ecx, 2, "heap size", "4096");
        setting(g_cpu.ecx, 2, "number", "x12");
    };
    // The heap context's configuration sets both allocator bytes.
    st32(kCtxVt + 4 * 41, kFn + 0x1000);
    place(kFn + 0x1000, [] {
        const uint32_t ctx = ld32(core::kFrameworkContextPtr);
        st8(ctx + kCtxAllocatorA, 1);
        st8(ctx + kCtxAllocatorB, 1);
        ret();
    });
    setup(3200);
    const uint32_t ctx = ld32(core::kFrameworkContextPtr);
    EXPECT_EQ(ld8(ctx + kCtxSecondSwitch), 1u);
    EXPECT_EQ(ld32(ctx + kCtxPackageHeapSize), 4096u);
    EXPECT_EQ(ld32(ctx + kCtxNumber), 0u) << "text that is no number stores 0";
    const uint32_t heap = ld32(ctx + kCtxPackageHeap);
    ASSERT_EQ(heap, made(kFixedHeapSlot));
    const uint32_t allocator = made(kBlockAllocatorSlot);
    ASSERT_NE(allocator, 0u);
    EXPECT_EQ(ld32(allocator + 0x24), kBlockAllocatorSize);
    EXPECT_EQ(slots_on(heap), (V{22, 40, 33, 88, 28}));
    EXPECT_EQ(slots_on(allocator), (V{21}));
    for (const auto& c : calls_of(22)) {
        if (c.self != heap) continue;
        EXPECT_EQ(c.args[2], 4096u) << "the buffer's size";
        EXPECT_EQ((std::vector<uint32_t>{c.args[3], c.args[4]}), (V{0, 1}));
        for (uint32_t i = 0; i < 4096; i += 512) EXPECT_EQ(ld32(c.args[1] + i), 0u);
    }
    EXPECT_EQ(calls_of(88)[0].args[0], allocator);
    const uint32_t manager = ld32(ctx + kCtxPackages);
    EXPECT_EQ(ld32(manager + kManagerFileHeap), heap);
    EXPECT_EQ(ld32(heap + 4) & 0x7FFFFF, 2u) << "the context's and the manager's reference";
}

// The game's main calls the set-up through its guest address; the set-up it
// reaches is the translated one. The next neighbour of main stops the run.
TEST_F(FrameworkSetup, GameMainReachesTheTranslatedSetUp) {
    stub<app::kSceneModuleStartup>();
    g_action[app::kSceneModuleStartup] = [] { throw std::runtime_error("stop after the set-up"); };
    stub<app::kTypesFrameworkShutdown>();
    ASSERT_NE(mirel_lookup(app::kStreamFrameworkStartup), nullptr);
    EXPECT_THROW(mirel::ccall(&app_main, 0, 0, 0), std::runtime_error);
    EXPECT_EQ(ld64(kSetupCalls), 1u);
    EXPECT_EQ(ld32(core::kFrameworkContextPtr), kCtxBlock);
    EXPECT_NE(ld32(kPackageManagerPtr), 0u);
    EXPECT_EQ(count(kHeapChannel1Print), 0) << "main passes 3200";
    EXPECT_EQ(count(app::kTypesFrameworkShutdown), 1);
}

}  // namespace

namespace {

using namespace stream_test;
using namespace stream::startup;

TEST_F(FrameworkSetup, NoBufferForTheFixedPackageHeapLeavesItOut) {
    cstr(kPackageHeapSizeName, "heap size");
    g_action[kSettingsLoadFile] = [this] {
        g_cpu.eax = 1;
        setting(g_cpu.ecx, 2, "heap size", "268435456");  // more than the heap holds
    };
    setup(3200);
    const uint32_t ctx = ld32(core::kFrameworkContextPtr);
    EXPECT_EQ(ld32(ctx + kCtxPackageHeapSize), 268435456u);
    EXPECT_EQ(ld32(ctx + kCtxPackageHeap), 0u);
    const uint32_t heap = made(kFixedHeapSlot);
    ASSERT_NE(heap, 0u);
    for (uint32_t k : slots_on(heap)) {
        EXPECT_TRUE(k != 22 && k != 40 && k != 33 && k != 28) << "configured through slot " << k;
    }
    EXPECT_TRUE(freed(heap)) << "its creation reference was given back";
    EXPECT_EQ(ld32(ld32(ctx + kCtxPackages) + kManagerFileHeap), 0u);
    // The rest of the configuration still ran.
    EXPECT_EQ(count(kHeapDebugPrint), 1);
    EXPECT_NE(ld32(kPoolLock), 0u);
}

using FrameworkSetupDeath = FrameworkSetup;

TEST_F(FrameworkSetupDeath, NoContextBlockIsAFatalStartUpError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    g_answer[kRtlMalloc] = 0;
    EXPECT_EXIT(setup(3200), ::testing::ExitedWithCode(3), "FrameworkContext");
}

}  // namespace

namespace {

using namespace stream_test;
using namespace stream::startup;

// The name table of one settings group: names of the group's entries except
// those whose value begins with '0'; classes of those names get private
// virtual tables on the heap of id 7 when reflection is up.
TEST_F(FrameworkSetup, GroupNameTableTakesTheGroupsEntriesAndHooksTheirClasses) {
    constexpr uint32_t kHeap7 = 0x02890000, kClassB = 0x02891000;
    cstr(kGroupTableName, "class heaps");
    klass(kStringTableReg, kStringTableSlot, 24);
    place(kFn + 0x1130, &recorded<23, 1>);
    const auto base_hook = g_made_hook;
    g_made_hook = [base_hook](uint32_t o, uint32_t slot) {
        base_hook(o, slot);
        if (slot == kStringTableSlot) st32(ld32(o) + 4 * 23, kFn + 0x1130);
    };
    // The heap context's configuration switches the table on and names the
    // heap of id 7.
    st32(kCtxVt + 4 * 41, kFn + 0x1000);
    place(kFn + 0x1000, [] {
        const uint32_t ctx = ld32(core::kFrameworkContextPtr);
        st32(ctx + kCtxGroupTableOn, 1);
        st32(ctx + kCtxHeap7, 0x02890000);
        ret();
    });
    g_action[kSettingsLoadFile] = [this] {
        g_cpu.eax = 1;
        const uint32_t table = g_cpu.ecx;
        const uint32_t entries = ref_array(0x02892000, 0, 8);
        st32(table + kTableEntries, entries);
        for (auto [group, name, value] : std::vector<std::tuple<int32_t, std::string, std::string>>{
                 {11, "a", "1"}, {11, "b", "0"}, {2, "c", "1"}, {11, "d", "0x"}, {11, "e", ""}, {11, "f", "x"}}) {
            obj::append_word(entries, setting(table, group, name, value));
        }
        obj::append_word(entries, 0);
    };
    stub<0x0007A160, 4>();  // string table append
    stub<0x00058410, 8>();  // class by name
    g_action[0x00058410] = [] { g_cpu.eax = std::string(gstr(arg(2))) == "e" ? kClassB : 0; };
    stub<0x00067670, 8>();  // private virtual table
    setup(3200);

    const uint32_t ctx = ld32(core::kFrameworkContextPtr);
    const uint32_t names = ld32(ctx + kCtxGroupTable);
    ASSERT_EQ(names, made(kStringTableSlot));
    EXPECT_EQ(ld32(names + 8), 512u);
    EXPECT_EQ(ld32(names + 12), 16u);
    EXPECT_EQ(slots_on(names), (std::vector<uint32_t>{23}));
    std::vector<std::string> appended;
    for (const apptest::Call& c : g_log) {
        if (c.addr == 0x0007A160) {
            EXPECT_EQ(c.ecx, names);
            appended.push_back(gstr(c.a1));
        }
    }
    EXPECT_EQ(appended, (std::vector<std::string>{"a", "e", "f"}));
    ASSERT_EQ(count(0x00067670), 1);
    EXPECT_EQ(first(0x00067670)->ecx, kClassB);
    EXPECT_EQ(first(0x00067670)->a2, kHeap7);
    EXPECT_EQ(first(0x00058410)->ecx, ld32(ctx + kCtxClassTable));
    // After the start-up line.
    auto at = [](uint32_t addr) {
        for (size_t i = 0; i < g_log.size(); ++i) {
            if (g_log[i].addr == addr) return i;
        }
        return g_log.size();
    };
    EXPECT_LT(at(kRtlFflush), at(0x0007A160));
}

}  // namespace
