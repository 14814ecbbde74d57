#include <set>

#include "tests/game/stream/packages_world.h"

using namespace packages_world;
using namespace mirel;

namespace {

class Packages : public PackagesWorld {};

TEST_F(Packages, AcquireTwiceReleaseTwiceRemovesThePackage) {
    const uint32_t p = acquire("maps");
    ASSERT_NE(p, 0u);
    EXPECT_EQ(acquire("maps"), p);
    EXPECT_EQ(uses(p), 2);
    EXPECT_EQ(package_names(), S{"maps"});
    EXPECT_EQ(g_loads, S{"maps"}) << "opened once, at once";
    EXPECT_EQ(ld32(p + stream::kPkgOwner), manager);
    EXPECT_EQ(ld8(p + stream::kPkgCreated48), 1u);
    EXPECT_EQ(ld32(p + stream::kPkgLock), 0u) << "no lock object without background loading";
    EXPECT_EQ(ld32(p + 4) & core::kObjectCountMask, 1u) << "the array holds the only reference";
    obj::add_ref(p);  // keep it to look at after its removal
    release("maps");
    EXPECT_EQ(uses(p), 1);
    EXPECT_EQ(package_names(), S{"maps"});
    release("maps");
    EXPECT_EQ(uses(p), 0);
    EXPECT_TRUE(package_names().empty());
    EXPECT_EQ(ld32(p + 4) & core::kObjectCountMask, 1u) << "only the test's reference is left";
    release("maps");  // a name no package bears
    EXPECT_TRUE(package_names().empty());
}

TEST_F(Packages, ManagerSettingsAndSharedObjectsReachTheNewPackage) {
    const uint32_t shared = make(table_cls2);
    st8(manager + stream::kMgrFileSetting36, 7);
    st32(manager + stream::kMgrFileSetting164, 0x1234);
    st8(manager + stream::kMgrFileSetting65, 1);
    st32(manager + stream::kMgrShared288, shared);
    const uint32_t p = acquire("a");
    EXPECT_EQ(ld8(p + stream::kPkgPrepareOn), 7u);
    EXPECT_EQ(ld32(p + stream::kPkgSetting164), 0x1234u);
    EXPECT_EQ(ld8(p + 65), 1u);
    EXPECT_EQ(ld32(p + stream::kPkgShared288), shared);
    EXPECT_EQ(ld32(p + stream::kPkgShared284), 0u) << "acquire leaves an unset shared object at 0";
    EXPECT_EQ(ld32(p + stream::kPkgHeap), 0u);
    const uint32_t q = acquire("b", true);
    EXPECT_EQ(ld32(q + stream::kPkgShared284), heap::owner_heap(manager)) << "acquire_now fills in the owner heap";
    EXPECT_EQ(ld32(q + stream::kPkgHeap), heap::owner_heap(manager));
    EXPECT_EQ(ld32(shared + 4) & core::kObjectCountMask, 3u);
}

TEST_F(Packages, ReleasingTheDefaultPackageClearsTheManagersSlot) {
    const uint32_t p = acquire("default");
    obj::add_ref(p);
    st32(manager + stream::kMgrDefault, p);  // the manager's own reference
    release("default");
    EXPECT_EQ(ld32(manager + stream::kMgrDefault), 0u);
    EXPECT_TRUE(package_names().empty());
    EXPECT_EQ(ld32(p + 4) & core::kObjectCountMask, 0u) << "destroyed once nothing holds it";
}

TEST_F(Packages, BackgroundLoadingCountsTheLoadersUse) {
    start_loader(false);
    EXPECT_EQ(ld8(manager + stream::kMgrBackground), 1u);
    EXPECT_NE(ld32(manager + stream::kMgrQueue), 0u);
    EXPECT_NE(ld32(manager + stream::kMgrThread), 0u);
    const uint32_t p = acquire("world");
    EXPECT_EQ(uses(p), 2) << "the caller's use and the loader's";
    EXPECT_NE(ld32(p + stream::kPkgLock), 0u);
    EXPECT_TRUE(g_loads.empty()) << "not opened yet";
    EXPECT_EQ(g_queue.size(), 1u);
    EXPECT_EQ(run_handler_once(), ld32(core::kStatusOkWord));
    EXPECT_EQ(g_loads, S{"world"});
    EXPECT_EQ(uses(p), 1);
    EXPECT_EQ(package_names(), S{"world"});
    // acquire_now opens at once and makes no lock object.
    const uint32_t q = acquire("now", true);
    EXPECT_EQ(uses(q), 1);
    EXPECT_EQ(ld32(q + stream::kPkgLock), 0u);
    EXPECT_EQ(g_loads, (S{"world", "now"}));
}

TEST_F(Packages, APackageReleasedBeforeTheLoaderStaysUnopened) {
    start_loader(false);
    const uint32_t p = acquire("late");
    release("late");
    EXPECT_EQ(uses(p), 1);
    run_handler_once();
    EXPECT_TRUE(g_loads.empty());
    EXPECT_EQ(uses(p), 1);
    EXPECT_EQ(package_names(), S{"late"});
    g_queue.push_back(0);
    EXPECT_EQ(run_handler_once(), ld32(core::kStatusFailedWord)) << "a null item ends the loader";
}

TEST_F(Packages, AcquireAndReleaseOnTwoThreadsWhileTheLoaderRuns) {
    make_thread_safe();
    g_load_delay_us = 200;
    start_loader(true);
    constexpr int kRounds = 300;
    const S names = {"n0", "n1", "n2", "n3", "n4", "n5"};
    auto at = [](size_t k) { return kNames + 0x1000 + 0x100 * static_cast<uint32_t>(k % 6); };
    for (size_t k = 0; k < names.size(); ++k) put(at(k), names[k]);
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([this, t, &names, &at] {
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
            // Hold every package while the loader opens them, acquire and
            // release them meanwhile, then let go of them.
            for (size_t k = 0; k < names.size(); ++k) thiscall(&stream_package_acquire, manager, at(k + t));
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t n = at(static_cast<size_t>(i + 3 * t));
                EXPECT_NE(thiscall(&stream_package_acquire, manager, n), 0u);
                thiscall(&stream_package_release, manager, n);
            }
            while (true) {
                std::lock_guard<std::mutex> g(g_queue_lock);
                if (g_queue.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (size_t k = 0; k < names.size(); ++k) thiscall(&stream_package_release, manager, at(k + t));
        });
    }
    for (auto& th : users) th.join();
    stop_loader();
    std::lock_guard<std::recursive_mutex> g(g_world_lock);
    EXPECT_EQ(std::multiset<std::string>(g_loads.begin(), g_loads.end()),
              std::multiset<std::string>(names.begin(), names.end()))
        << "each package opened once, by the loader";
    EXPECT_TRUE(package_names().empty()) << "every package left when its last use went";
}

}  // namespace
