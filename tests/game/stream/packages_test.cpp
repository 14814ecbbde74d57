#include <sys/mman.h>

#include <array>
#include <atomic>
#include <set>

#include "game/obj/ref_release.h"
#include "game/heap/archive.h"
#include "game/obj/lists.h"
#include "game/obj/instances.h"
#include "game/refl/archive.h"
#include "game/types/stream_reader.h"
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
    std::atomic<int> holding{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 2; ++t) {
        users.emplace_back([this, t, &names, &at, &holding] {
            g_cpu.esp = 0x00E00000 - 0x10000 * static_cast<uint32_t>(t);
            // Hold every package while the loader opens them, acquire and
            // release them meanwhile, then let go of them.
            for (size_t k = 0; k < names.size(); ++k) thiscall(&stream_package_acquire, manager, at(k + t));
            holding.fetch_add(1);
            while (holding.load() < 2) std::this_thread::yield();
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

namespace {

using namespace mirel;

// ------------------------------------------------------------ class table

constexpr uint32_t kGuard = 0x03011000;   // a no-access page; sections end at it
constexpr uint32_t kClassNames = 0x02820000;

// One class record of a test file: the name, words 1.. of the record, the
// member entries, the name block's length (0: the name's length + 1), and
// whether the block holds no NUL.
struct Record {
    std::string name;
    std::vector<uint32_t> words;
    std::vector<std::array<int16_t, 3>> entries;
    uint32_t name_block;
    bool no_nul;
};
Record rec(std::string name, std::vector<uint32_t> words, std::vector<std::array<int16_t, 3>> entries = {},
           uint32_t name_block = 0, bool no_nul = false) {
    return Record{std::move(name), std::move(words), std::move(entries), name_block, no_nul};
}

class ClassTable : public PackagesWorld {
protected:
    uint32_t pkg = 0, base_cls = 0, alpha_cls = 0, classes_before = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        base_cls = named_class(30, "Base", 0, {});
        alpha_cls = named_class(31, "Alpha", 0x55, {member(3), member(4), member(5)});
        const uint32_t table = object_list(kFramework + 0x800, {base_cls, alpha_cls});
        st32(kFramework + stream::kFwClassTable, table);
        classes_before = 2;
        pkg = make(pkg_cls);
        st32(pkg + stream::kPkgHeap, main_heap);
        st32(pkg + stream::kPkgTypes, new_array());
        st32(pkg + stream::kPkgMaps, new_array());
        ASSERT_EQ(mprotect(gptr(kGuard), 0x1000, PROT_NONE), 0);
    }
    void TearDown() override {
        mprotect(gptr(kGuard), 0x1000, PROT_READ | PROT_WRITE);
        PackagesWorld::TearDown();
    }
    uint32_t named_class(uint32_t n, const std::string& text, uint32_t check, std::vector<uint32_t> members) {
        const uint32_t c = test_class(n, 0, members);
        st32(c + 0x1C, put(kClassNames + 0x40 * n, text));
        st32(c + 0x10, 1);
        st32(c + 0x14, check);
        return c;
    }
    // Lays the records out as the file does, the section ending at the guard
    // page; answers the section's size.
    uint32_t section(uint32_t version, const std::vector<Record>& records, int32_t count_override = -2,
                     uint32_t size_cut = 0) {
        std::vector<uint8_t> bytes;
        auto word = [&](uint32_t w) {
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
        };
        const uint32_t len = version >= 4 ? 6 : 3;
        for (const Record& r : records) {
            const uint32_t block = r.name_block != 0 ? r.name_block : static_cast<uint32_t>(r.name.size() + 1);
            word(block);
            for (uint32_t k = 0; k + 1 < len; ++k) word(k < r.words.size() ? r.words[k] : 0);
        }
        for (const Record& r : records) {
            const uint32_t block = r.name_block != 0 ? r.name_block : static_cast<uint32_t>(r.name.size() + 1);
            // A block longer than its name is laid out with the name alone
            // (unless it holds no NUL): its length then points past it.
            const uint32_t laid = r.no_nul ? block : std::min<uint32_t>(block, static_cast<uint32_t>(r.name.size() + 1));
            for (uint32_t k = 0; k < laid; ++k) {
                bytes.push_back(k < r.name.size() ? static_cast<uint8_t>(r.name[k]) : (r.no_nul ? 'x' : 0));
            }
            if (version >= 4) {
                for (const auto& e : r.entries) {
                    for (int16_t h : e) {
                        bytes.push_back(static_cast<uint8_t>(h & 0xFF));
                        bytes.push_back(static_cast<uint8_t>((h >> 8) & 0xFF));
                    }
                }
            }
        }
        const uint32_t size = static_cast<uint32_t>(bytes.size()) - size_cut;
        const uint32_t at = kGuard - size;
        std::memcpy(gptr(at), bytes.data(), size);
        st32(pkg + stream::kPkgVersion, version);
        st32(pkg + stream::kPkgClassCount,
             count_override == -2 ? static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(count_override));
        st32(pkg + stream::kPkgClassBytes, size);
        st32(pkg + stream::kPkgClassRecords, at);
        return size;
    }
    uint32_t run() {
        stream::StackWord status;
        thiscall(&stream_package_read_class_table, pkg, status.at);
        return ld32(status.at);
    }
    V class_list() { return elements(ld32(pkg + stream::kPkgClasses)); }
    std::vector<int32_t> map(int32_t k) {
        const uint32_t m = obj::element(ld32(pkg + stream::kPkgMaps), k);
        std::vector<int32_t> v;
        for (int32_t i = 0; i < lds32(m + 8); ++i) v.push_back(static_cast<int16_t>(ld16(ld32(m + 16) + 2 * i)));
        return v;
    }
    int32_t published() { return lds32(ld32(kFramework + stream::kFwClassTable) + 12); }
};

const uint32_t kNone = 0xFFFFFFFFu;

std::vector<Record> good_v4() {
    return {rec("Base", {1, 0, 0, kNone, 0}), rec("Alpha", {0, 0x55, 2, 0, 2}, {{0, 0, 1}, {0, 1, 1}})};
}

TEST_F(ClassTable, KnownClassesOfAVersionThreeFile) {
    section(3, {rec("Alpha", {1, 0x55}), rec("Base", {0, 0})});
    EXPECT_EQ(run(), kOk);
    EXPECT_EQ(class_list(), (V{alpha_cls, base_cls}));
    EXPECT_EQ(lds32(ld32(pkg + stream::kPkgMaps) + 8), 0) << "no member maps before version 4";
    EXPECT_EQ(ld32(pkg + stream::kPkgClassRecords), 0u);
}

TEST_F(ClassTable, KnownClassesOfAVersionFourFileGetTheirMemberMaps) {
    section(4, good_v4());
    EXPECT_EQ(run(), kOk);
    EXPECT_EQ(class_list(), (V{base_cls, alpha_cls}));
    EXPECT_EQ(map(0), std::vector<int32_t>{});
    EXPECT_EQ(map(1), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(published(), 2);
}

TEST_F(ClassTable, AVersionOrCheckWordThatDiffersFails) {
    section(3, {rec("Alpha", {2, 0x55})});
    EXPECT_EQ(run(), kFailed);
    section(3, {rec("Alpha", {1, 0x56})});
    EXPECT_EQ(run(), kFailed);
    section(3, {rec("Unknown", {1, 0})});
    EXPECT_EQ(run(), kFailed) << "no building before version 4";
}

TEST_F(ClassTable, EnteringInsideTheImportEndsLikeAWholeRun) {
    section(4, good_v4());
    // The frame as the set-up before the record loop leaves it.
    st32(pkg + stream::kPkgClasses, new_array());
    const uint32_t esp0 = g_cpu.esp;
    const uint32_t frame = esp0 - 0x5C;
    gmemset(frame, 0, 0x5C);
    words(frame, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    st8(frame + 0x13, 1);
    st32(frame + 0x18, new_array());
    st32(frame + 0x1C, pkg);
    st32(frame + 0x20, 3);
    st32(frame + 0x34, 6);
    st32(frame + 0x54, 0x00012345);
    const uint32_t status = kNames + 0x9000;
    st32(status, 0);
    st32(frame + 0x58, status);
    g_cpu.esp = frame;
    g_cpu.esi = pkg;
    g_cpu.ebx = 6;
    g_cpu.ecx = 2;
    g_cpu.eax = ld32(pkg + stream::kPkgClassRecords);
    g_cpu.ebp = 0;
    stream_package_read_class_table_a0072();
    EXPECT_EQ(g_cpu.esp, frame + 0x5C);
    EXPECT_EQ(g_cpu.eax, status);
    EXPECT_EQ(ld32(status), kOk);
    EXPECT_EQ(g_cpu.edi, 0x11111111u);
    EXPECT_EQ(g_cpu.ebx, 0x44444444u);
    EXPECT_EQ(class_list(), (V{base_cls, alpha_cls}));
    EXPECT_EQ(map(1), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(ld32(pkg + stream::kPkgClassRecords), 0u);
    g_cpu.esp = esp0;
}

struct BadTable {
    const char* what;
    uint32_t version;
    std::vector<Record> records;
    int32_t count;
    uint32_t cut;
};

TEST_F(ClassTable, MalformedTablesAreRefusedBeforeAnythingIsBuilt) {
    st8(stream::kBuildSwitch, 1);
    const std::vector<BadTable> cases = {
        {"records past the section", 4, good_v4(), 3, 0},
        {"negative count", 4, good_v4(), -1, 0},
        {"huge count", 4, good_v4(), 0x7FFFFFFF, 0},
        {"truncated in the names", 4, good_v4(), -2, 8},
        {"truncated in the records", 3, {rec("Alpha", {1, 0x55})}, -2, 8},
        {"name without NUL", 4, {rec("Base", {1, 0, 0, kNone, 0}, {}, 0, true)}, -2, 0},
        {"name block past the section", 4, {rec("Base", {1, 0, 0, kNone, 0}, {}, 400)}, -2, 0},
        {"entries past the section", 4, {rec("Base", {1, 0, 40, kNone, 0})}, -2, 0},
        {"parent not earlier", 4, {rec("Base", {1, 0, 0, kNone, 0}), rec("New", {1, 0, 0, 1, 0})}, -2, 0},
        {"negative parent", 4, {rec("Base", {1, 0, 0, kNone, 0}), rec("New", {1, 0, 0, kNone, 0})}, -2, 0},
        {"type outside the table", 4,
         {rec("Base", {1, 0, 0, kNone, 0}), rec("New", {1, 0, 1, 0, 1}, {{7, 0, 1}})}, -2, 0},
        {"chain without end", 4, {rec("Alpha", {0, 0x55, 1, kNone, 2}, {{0, 0, 1}})}, -2, 0},
        {"member beyond its class", 4,
         {rec("Base", {1, 0, 0, kNone, 0}), rec("Alpha", {0, 0x55, 1, 0, 2}, {{0, 5, 1}})}, -2, 0},
    };
    for (const BadTable& c : cases) {
        SCOPED_TRACE(c.what);
        section(c.version, c.records, c.count, c.cut);
        EXPECT_EQ(run(), kFailed);
        EXPECT_TRUE(class_list().empty()) << "nothing entered";
        EXPECT_EQ(published(), 2) << "no class published";
    }
}

// ------------------------------------------------------------ dependencies

class Dependencies : public PackagesWorld {
protected:
    uint32_t pkg = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        pkg = make(pkg_cls);
        st32(pkg + stream::kPkgHeap, main_heap);
        st32(pkg + stream::kPkgDependencies, new_array());
        st32(pkg + stream::kPkgOwner, manager);
        st8(pkg + stream::kPkgHasDependencies, 1);
        st32(pkg + stream::kPkgDirectory, put(kNames + 0x8000, "levels/one"));
        st32(manager + stream::kMgrFirstDir, obj::intern(put(kNames + 0x8100, "base")));
        slot_fn(pkg_cls, stream::kPkgSlotLoad, &load_seeing_directory);
        g_dirs.clear();
    }
    static inline S g_dirs;
    static inline uint32_t s_manager = 0;
    static void load_seeing_directory() {
        g_dirs.push_back(gstr(ld32(s_manager + stream::kMgrFirstDir)));
        package_load();
    }
    uint32_t read(const std::vector<uint32_t>& head, const std::string& block) {
        std::string bytes;
        for (uint32_t w : head) bytes.append(reinterpret_cast<const char*>(&w), 4);
        bytes += block;
        const uint32_t s = make(stream_cls);
        set_stream_text(s, bytes);
        st32(pkg + stream::kPkgStream, s);
        s_manager = manager;
        stream::StackWord status;
        thiscall(&stream_package_read_dependencies, pkg, status.at);
        return ld32(status.at);
    }
    static std::string lengths(std::vector<uint32_t> v) {
        std::string s;
        for (uint32_t w : v) s.append(reinterpret_cast<const char*>(&w), 4);
        return s;
    }
};

TEST_F(Dependencies, EachNameIsAcquiredNextToTheFileFirst) {
    const std::string block = lengths({4, 8}) + std::string("dA\0\0", 4) + std::string("dB\0xxxxx", 8);
    EXPECT_EQ(read({12 + static_cast<uint32_t>(block.size()), 1, 2}, block), kOk);
    EXPECT_EQ(g_loads, (S{"dA", "dB"}));
    EXPECT_EQ(g_dirs, (S{"levels/one", "levels/one"}));
    EXPECT_EQ(gstr(ld32(manager + stream::kMgrFirstDir)), std::string("base")) << "restored";
    EXPECT_EQ(ld32(pkg + stream::kPkgSavedDir), 0u);
    EXPECT_EQ(ld32(pkg + stream::kPkgDepBlock), 0u);
    const V deps = elements(ld32(pkg + stream::kPkgDependencies));
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(package_names(), (S{"dA", "dB"}));
    for (uint32_t d : deps) EXPECT_EQ(uses(d), 1);
}

TEST_F(Dependencies, AnEmptySectionReadsOnlyItsHead) {
    EXPECT_EQ(read({12, 1, 0}, ""), kOk);
    EXPECT_TRUE(g_loads.empty());
    EXPECT_TRUE(elements(ld32(pkg + stream::kPkgDependencies)).empty());
}

TEST_F(Dependencies, MalformedSectionsAreRefusedBeforeAnyAcquisition) {
    struct Case {
        const char* what;
        std::vector<uint32_t> head;
        std::string block;
    };
    const std::string two = lengths({4, 4}) + std::string("dA\0\0dB\0\0", 8);
    const std::vector<Case> cases = {
        {"total below the head", {8, 1, 0}, ""},
        {"negative count", {12 + 8, 1, 0xFFFFFFFFu}, lengths({4, 4})},
        {"lengths past the block", {12 + 4, 1, 2}, lengths({4})},
        {"a slot past the block", {12 + 12, 1, 2}, lengths({4, 400}) + std::string("dA\0\0", 4)},
        {"a name without NUL in its slot", {12 + 16, 1, 2}, lengths({4, 4}) + std::string("dA\0\0dBBB", 8)},
        {"an empty slot", {12 + 12, 1, 2}, lengths({0, 4}) + std::string("dA\0\0", 4)},
        {"a block shorter than its size", {12 + 400, 1, 2}, two},
        {"a head cut short", {12}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.head, c.block), kFailed);
        EXPECT_TRUE(g_loads.empty());
        EXPECT_TRUE(package_names().empty());
        EXPECT_EQ(gstr(ld32(manager + stream::kMgrFirstDir)), std::string("base"));
    }
}

// ------------------------------------------------------------ objects

TEST_F(Packages, ObjectCountsOutsideTheObjectSectionAreRefused) {
    const uint32_t pkg = make(pkg_cls);
    st32(pkg + stream::kPkgHeap, main_heap);
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 3u}) {
        SCOPED_TRACE(count);
        st32(pkg + stream::kPkgObjectCount, count);
        st32(pkg + stream::kPkgObjectBytes, 8);
        stream::StackWord status;
        thiscall(&stream_package_read_objects, pkg, status.at);
        EXPECT_EQ(ld32(status.at), kFailed);
        EXPECT_EQ(ld32(pkg + stream::kPkgObjectTable), 0u) << "no table made";
    }
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ load sequence

std::vector<uint32_t> g_steps;
uint32_t g_fail_at = 0;
uint32_t g_header[3];  // version, flags D5, D6

template <uint32_t Address>
void step() {
    g_steps.push_back(Address);
    const uint32_t self = g_cpu.ecx;
    if (Address == 0x0008CCD0) {
        st32(self + stream::kPkgVersion, g_header[0]);
        st8(self + stream::kPkgHasDependencies, static_cast<uint8_t>(g_header[1]));
        st8(self + stream::kPkgPrepared, static_cast<uint8_t>(g_header[2]));
    }
    if (Address == 0x0007D760 || Address == 0x0007D480 || Address == 0x0007D4C0) {
        g_cpu.eax = 0xFFFFFFFFu;
        return ret();
    }
    st32(arg(1), ld32(g_fail_at == Address ? core::kStatusFailedWord : core::kStatusOkWord));
    g_cpu.eax = arg(1);
    ret(4);
}
template <uint32_t Slot>
void package_slot() {
    g_steps.push_back(Slot);
    st32(arg(1), ld32(core::kStatusOkWord));
    ret(4);
}

class LoadSequence : public PackagesWorld {
protected:
    uint32_t pkg = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        g_steps.clear();
        g_fail_at = 0;
#define LS_STEP(a) place(a, &step<a>)
        LS_STEP(0x0008CCD0); LS_STEP(0x0009B570); LS_STEP(0x0008F8C0); LS_STEP(0x000722E0);
        LS_STEP(0x0009FEC0); LS_STEP(0x00064780); LS_STEP(0x000A8D90); LS_STEP(0x0008FB90);
        LS_STEP(0x000A7DE0); LS_STEP(0x0007CFB0); LS_STEP(0x0009CFA0); LS_STEP(0x0009D060);
        LS_STEP(0x0007D690); LS_STEP(0x0007D2C0); LS_STEP(0x00072350); LS_STEP(0x000648B0);
        LS_STEP(0x000724C0); LS_STEP(0x0007D760); LS_STEP(0x0007D480); LS_STEP(0x0007D4C0);
#undef LS_STEP
        slot_fn(pkg_cls, 31, &package_slot<31>);
        slot_fn(pkg_cls, 28, &package_slot<28>);
        cstr(stream::kTitleFormat, "loading %s");
        pkg = make(pkg_cls);
        st32(pkg + stream::kPkgStream, make(stream_cls));  // already open
        words(pkg + stream::kPkgCount, {7});
    }
    int32_t load(uint32_t version, bool d5, bool d6) {
        g_header[0] = version;
        g_header[1] = d5;
        g_header[2] = d6;
        g_steps.clear();
        return static_cast<int32_t>(thiscall(&stream_package_load, pkg, name("dir/file.pkg")));
    }
};

using Steps = std::vector<uint32_t>;

TEST_F(LoadSequence, TheVersionOrders) {
    struct Case {
        uint32_t version;
        bool d6;
        Steps steps;
    };
    const std::vector<Case> cases = {
        {5, true, {0x8CCD0, 0x9B570, 0x8F8C0, 0x722E0, 0x9FEC0, 0x64780, 0xA8D90, 0xA7DE0, 0x7CFB0, 0x9CFA0,
                   0x7D690, 0x7D2C0, 31, 0x72350, 0x648B0, 0x724C0, 0x7D480, 0x7D4C0}},
        {4, false, {0x8CCD0, 0x9B570, 0x8F8C0, 0x722E0, 0x9FEC0, 0x64780, 0x9D060, 0x7D2C0, 31, 0x7D690,
                    0xA8D90, 0x72350, 0x648B0, 0x724C0, 0x7D480, 0x7D4C0}},
        {3, true, {0x8CCD0, 0x9B570, 0x8F8C0, 0x722E0, 0x9FEC0, 0x64780, 0xA7DE0, 0x7CFB0, 0x9CFA0, 0x7D2C0,
                   31, 0x7D690, 0xA8D90, 0x72350, 0x648B0, 0x724C0, 0x7D480, 0x7D4C0}},
        {2, false, {0x8CCD0, 0x722E0, 0x9FEC0, 0x64780, 0x9D060, 0x7D2C0, 31, 0x9B570, 0x7D690, 0xA8D90,
                    0x72350, 0x648B0, 0x724C0, 0x7D480, 0x7D4C0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(load(c.version, false, c.d6), 7);
        EXPECT_EQ(g_steps, c.steps);
        EXPECT_EQ(ld8(pkg + stream::kPkgLoaded), 1u);
        EXPECT_EQ(ld8(pkg + stream::kPkgLoading), 0u);
    }
    EXPECT_EQ(gstr(stream::kTitleBuffer), std::string("loading dir/file.pkg"));
}

TEST_F(LoadSequence, SlotTwentyEightOnlyWhenTheByteIsOne) {
    for (uint8_t v : {0, 1, 2}) {
        st8(pkg + stream::kPkgEndSlot28, v);
        load(5, false, true);
        const bool called = std::find(g_steps.begin(), g_steps.end(), 28u) != g_steps.end();
        EXPECT_EQ(called, v == 1) << int(v);
    }
}

TEST_F(LoadSequence, AFailedStepEndsTheLoadWithMinusOne) {
    g_fail_at = 0x9FEC0;
    EXPECT_EQ(load(5, false, true), -1);
    EXPECT_EQ(g_steps, (Steps{0x8CCD0, 0x9B570, 0x8F8C0, 0x722E0, 0x9FEC0, 0x7D760}));
    g_fail_at = 0x724C0;
    EXPECT_EQ(load(5, false, true), 7) << "the notification's status is not examined";
}

TEST_F(LoadSequence, AnOldFileWithDependenciesIsRefused) {
    EXPECT_EQ(load(4, true, true), -1);
    EXPECT_EQ(g_steps, (Steps{0x8CCD0, 0x7D760}));
    EXPECT_EQ(load(5, true, true), 7);
}

TEST_F(LoadSequence, TheTitleIsBoundedByItsBuffer) {
    st32(stream::kTitleBuffer + stream::kTitleBytes, 0xA5A5A5A5);
    const std::string long_path(600, 'p');
    g_header[0] = 5;
    thiscall(&stream_package_load, pkg, put(kNames, long_path));
    EXPECT_EQ(std::strlen(gstr(stream::kTitleBuffer)), stream::kTitleBytes - 1);
    EXPECT_EQ(ld32(stream::kTitleBuffer + stream::kTitleBytes), 0xA5A5A5A5u) << "the next global is untouched";
}

// ------------------------------------------------- queries, completion, teardown

class Queries : public PackagesWorld {
protected:
    uint32_t a_cls = 0, b_cls = 0, a2_cls = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        a_cls = sized_class(32, 16);
        b_cls = sized_class(33, 16);
        a2_cls = sized_class(34, 16);
        st32(a2_cls + core::kClassParent, a_cls);
        st32(a_cls + 0x1C, put(kNames + 0x4000, "A"));
        st32(b_cls + 0x1C, put(kNames + 0x4100, "B"));
        st32(a2_cls + 0x1C, put(kNames + 0x4200, "A2"));
        st32(kFramework + stream::kFwClassTable, object_list(kFramework + 0x800, {a_cls, b_cls, a2_cls}));
    }
    uint32_t nth(const std::string& package, const std::string& cls, int32_t n) {
        return thiscall(&stream_package_nth_object, manager, name(package, 1), name(cls, 2), static_cast<uint32_t>(n));
    }
};

TEST_F(Queries, NthObjectOfAClassCountsDerivedClasses) {
    const uint32_t p = acquire("P");
    const uint32_t a = make(a_cls), b = make(b_cls), a2 = make(a2_cls);
    st32(p + stream::kPkgContents, new_array({a, b, a2}));
    const V before = counts({p, a, b, a2, a_cls, a2_cls});
    EXPECT_EQ(nth("P", "A", 0), a);
    EXPECT_EQ(nth("P", "A", 1), a2);
    EXPECT_EQ(nth("P", "A", 2), 0u);
    EXPECT_EQ(nth("P", "A2", 0), a2);
    EXPECT_EQ(nth("P", "B", -1), 0u);
    EXPECT_EQ(nth("Q", "A", 0), 0u);
    EXPECT_EQ(nth("P", "Z", 0), 0u);
    EXPECT_EQ(counts({p, a, b, a2, a_cls, a2_cls}), before) << "references as before";
    st8(kFramework, 0);
    EXPECT_EQ(nth("P", "A", 0), 0u) << "no class lookup while reflection is down";
}

std::vector<uint32_t> g_fixups;
void fixup_first() {
    g_fixups.push_back(1);
    ret();
}
void fixup_second() {
    g_fixups.push_back(2);
    ret();
}
void complete_entries() {
    g_fixups.push_back(0);
    st32(arg(1), ld32(core::kStatusOkWord));
    g_cpu.eax = arg(1);
    ret(4);
}

TEST_F(Queries, CompletionRunsOnceAndFixesUpWhenSwitchedOn) {
    g_fixups.clear();
    place(stream::kFixupFirstFn, &fixup_first);
    place(stream::kFixupSecondFn, &fixup_second);
    place(stream::kCompleteEntriesFn, &complete_entries);
    const uint32_t p = acquire("P");
    stream::StackWord status;
    thiscall(&stream_package_complete, p, status.at);
    EXPECT_EQ(g_fixups, (V{0})) << "the switch is off";
    EXPECT_EQ(ld8(p + stream::kPkgFixedUp), 0u);
    const uint32_t q = acquire("Q");
    st8(manager + stream::kMgrFixup, 1);
    g_fixups.clear();
    thiscall(&stream_package_complete, q, status.at);
    thiscall(&stream_package_complete, q, status.at);
    EXPECT_EQ(ld32(status.at), kOk);
    EXPECT_EQ(g_fixups, (V{0, 1, 2})) << "once";
    EXPECT_EQ(ld8(q + stream::kPkgFixedUp), 1u);
    EXPECT_EQ(ld8(q + stream::kPkgCompleted), 1u);
}

TEST_F(Queries, TeardownReleasesDependenciesAndDetachesContents) {
    const uint32_t p = acquire("P"), d1 = acquire("D1"), d2 = acquire("D2");
    acquire("D2");
    st32(p + stream::kPkgDependencies, new_array({d1, 0, d2}));
    const uint32_t mine = make(a_cls), other = make(a_cls);
    st32(mine + 12, p);
    st32(other + 12, d1);
    st32(p + stream::kPkgContents, new_array({mine, other}));
    thiscall(&stream_package_release_contents, p);
    EXPECT_EQ(package_names(), (S{"P", "D2"})) << "D1 left, D2 keeps one use; the null one is skipped";
    EXPECT_EQ(uses(d2), 1);
    EXPECT_EQ(ld32(mine + 12), 0u);
    EXPECT_EQ(ld32(other + 12), d1) << "another package's content keeps its pointer";
    // Without an owner nothing is released, the contents are still detached.
    const uint32_t t = make(table_cls2);
    st32(t + stream::kPkgDependencies, new_array({d2}));
    st32(mine + 12, t);
    st32(t + stream::kPkgContents, new_array({mine}));
    thiscall(&stream_package_release_contents, t);
    EXPECT_EQ(uses(d2), 1);
    EXPECT_EQ(ld32(mine + 12), 0u);
}

}  // namespace

namespace {

using namespace mirel;

void swap32_slot() {
    for (uint32_t i = 0; i < arg(2); ++i) st32(arg(1) + 4 * i, __builtin_bswap32(ld32(arg(1) + 4 * i)));
    ret(8);
}
void swap16_slot() {
    for (uint32_t i = 0; i < arg(2); ++i) st16(arg(1) + 2 * i, __builtin_bswap16(ld16(arg(1) + 2 * i)));
    ret(8);
}

class SavedTables : public ClassTable {
protected:
    void SetUp() override {
        ClassTable::SetUp();
        const uint32_t s32 = sized_class(35, 8), s16 = sized_class(36, 8);
        slot_fn(s32, 50, &swap32_slot);
        slot_fn(s16, 50, &swap16_slot);
        st32(stream::kSwap32Default, make(s32));
        st32(stream::kSwap16Default, make(s16));
    }
};

TEST_F(SavedTables, WhatTheClassTableWriterSavesLoadsBackInBothByteOrders) {
    st32(alpha_cls + core::kClassParent, base_cls);
    const uint32_t members[3] = {kMembers + 0x300, kMembers + 0x400, kMembers + 0x500};
    for (uint32_t i = 0; i < 3; ++i) {
        st16(members[i] + 0x10, 0);
        st16(members[i] + 0x12, static_cast<uint16_t>(i));
        st16(members[i] + 0x14, 1);
        st8(members[i] + 0x25, 0);
        st8(members[i] + 0x26, 1);
    }
    for (uint8_t swap : {0, 1}) {
        SCOPED_TRACE(int(swap));
        const uint32_t writer = make(pkg_cls);
        st32(writer + stream::kPkgHeap, main_heap);
        st32(writer + stream::kPkgClasses, new_array({base_cls, alpha_cls}));
        st8(writer + stream::kPkgSwap, swap);
        stream::StackWord status;
        thiscall(&refl_archive_build_class_table, writer, status.at);
        ASSERT_EQ(ld32(status.at), kOk);
        const uint32_t size = ld32(writer + stream::kPkgClassBytes);
        const uint32_t at = kGuard - size;
        gmemcpy(at, ld32(writer + stream::kPkgClassRecords), size);
        st32(pkg + stream::kPkgVersion, 4);
        st32(pkg + stream::kPkgClassCount, ld32(writer + stream::kPkgClassCount));
        st32(pkg + stream::kPkgClassBytes, size);
        st32(pkg + stream::kPkgClassRecords, at);
        st8(pkg + stream::kPkgSwap, swap);
        st32(pkg + stream::kPkgMaps, new_array());
        EXPECT_EQ(run(), kOk);
        EXPECT_EQ(class_list(), (V{base_cls, alpha_cls}));
        EXPECT_EQ(map(1), (std::vector<int32_t>{0, 1, 2}));
    }
}

// ------------------------------------------------------------ type table

class TypeTable : public PackagesWorld {
protected:
    uint32_t pkg = 0, handler = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        const uint32_t h_cls = sized_class(37, 16);
        st32(h_cls + 28, put(kNames + 0x5000, "Alpha"));
        handler = make(h_cls);
        st32(0x003B7244, object_list(kNames + 0x5100, {handler}));
        pkg = make(pkg_cls);
        st32(pkg + stream::kPkgHeap, main_heap);
        st32(pkg + stream::kPkgSetting164, 0x100);
    }
    uint32_t read(int32_t n, std::vector<uint32_t> distances, const std::string& names) {
        std::string bytes;
        for (uint32_t d : distances) {
            const uint32_t rec[3] = {d, 0, 0};
            bytes.append(reinterpret_cast<const char*>(rec), 12);
        }
        bytes += names;
        const uint32_t s = make(stream_cls);
        set_stream_text(s, bytes);
        st32(s + 36, 4);
        st32(pkg + stream::kPkgStream, s);
        st32(pkg + stream::kPkgTypeCount, static_cast<uint32_t>(n));
        st32(pkg + stream::kPkgTypeBytes, static_cast<uint32_t>(bytes.size()));
        stream::StackWord status;
        thiscall(&types_stream_resolve_type_table, pkg, status.at);
        return ld32(status.at);
    }
};

TEST_F(TypeTable, NamesBecomeHandlersByClassName) {
    const std::string names("Alpha\0Nope\0", 11);
    EXPECT_EQ(read(2, {6, 5}, names), kOk);
    EXPECT_EQ(elements(ld32(pkg + stream::kPkgTypes)), (V{handler, 0}));
    EXPECT_EQ(ld32(handler + 4) & core::kObjectCountMask, 2u);
    EXPECT_EQ(ld32(pkg + stream::kPkgTypeRecords), 0u);
    EXPECT_EQ(read(0, {}, ""), kOk);
    EXPECT_TRUE(elements(ld32(pkg + stream::kPkgTypes)).empty());
}

TEST_F(TypeTable, RecordsAndNamesOutsideTheTableAreRefused) {
    const std::string names("Alpha\0Nope\0", 11);
    EXPECT_EQ(read(5, {6, 5}, names), kFailed) << "records past the table";
    EXPECT_EQ(read(-1, {6, 5}, names), kFailed) << "negative count";
    EXPECT_EQ(read(2, {600, 5}, names), kFailed) << "a distance leaving the table";
    EXPECT_EQ(read(2, {6, 5}, std::string("Alpha\0Nope", 10)), kFailed) << "a last name without its NUL";
    EXPECT_EQ(ld32(pkg + stream::kPkgTypes), 0u) << "no table made";
}

// ------------------------------------------------------------ save sequence

TEST_F(LoadSequence, TheSaveStagesInOrder) {
#define SV_STEP(a) place(a, &step<a>)
    SV_STEP(0x0009CEC0); SV_STEP(0x000582F0); SV_STEP(0x00064200); SV_STEP(0x00058350);
    SV_STEP(0x0008F460); SV_STEP(0x00071F10); SV_STEP(0x0007CCC0); SV_STEP(0x00064340);
    SV_STEP(0x000A7920); SV_STEP(0x0008E210); SV_STEP(0x00072180); SV_STEP(0x0008E310);
    SV_STEP(0x00072250); SV_STEP(0x000644B0); SV_STEP(0x000645C0); SV_STEP(0x0007CE50);
    SV_STEP(0x0007CEB0);
#undef SV_STEP
    place(stream::kSwap32Registration, &registration);
    place(stream::kSwap16Registration, &registration);
    slot_fn(pkg_cls, 30, &package_slot<30>);
    const uint32_t path = name("out.pkg");
    g_steps.clear();
    EXPECT_EQ(thiscall(&stream_package_save, pkg, path), 7u);
    const Steps head = {0x9CEC0, 0x582F0, 0x64200, 0x58350, 0x8F460, 0x71F10, 0x7CCC0, 0x64340};
    const Steps tail = {0x72250, 0x644B0, 0x645C0, 0x7CE50, 0x7CEB0};
    Steps plain = head;
    plain.push_back(0x8E310);
    plain.insert(plain.end(), tail.begin(), tail.end());
    EXPECT_EQ(g_steps, plain);
    st8(pkg + stream::kPkgPrepareOn, 1);
    st8(pkg + stream::kPkgEndSlot30, 1);
    g_steps.clear();
    EXPECT_EQ(thiscall(&stream_package_save, pkg, path), 7u);
    Steps prepared = head;
    prepared.insert(prepared.end(), {0xA7920, 0x8E210, 0x72180});
    prepared.insert(prepared.end(), tail.begin(), tail.end());
    prepared.push_back(30);
    EXPECT_EQ(g_steps, prepared);
    g_fail_at = 0x8F460;
    g_steps.clear();
    EXPECT_EQ(thiscall(&stream_package_save, pkg, path), 0u) << "a failed stage gives 0";
    EXPECT_EQ(g_steps.back(), 0x8F460u);
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ built classes

constexpr uint32_t kBuilt = 0x02900000;  // classes made by the stand-in
void put_words(uint32_t at, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        st32(at, v);
        at += 4;
    }
}
uint32_t g_next_class = 0, g_next_member = 0, g_list_heap = 0;
std::vector<uint32_t> g_added;

class BuiltClasses : public ClassTable {
protected:
    uint32_t member_cls = 0, prototype = 0;
    void SetUp() override {
        ClassTable::SetUp();
        g_next_class = kBuilt;
        g_next_member = kBuilt + 0x80000;
        g_list_heap = main_heap;
        g_added.clear();
        st8(stream::kBuildSwitch, 1);
        st32(base_cls + obj::kClassInstanceSize, 8);
        st16(base_cls + 0x58, 4);
        place(0x00092620, &descriptor_create);
        place(0x00086DD0, &set_parent);
        place(0x0008DF50, &placeholder_create);
        place(0x00073C80, &nothing);
        place(0x0008AB80, &member_init);
        place(0x00079070, &member_bind);
        const uint32_t cb = kNames + 0x6000;
        words(cb, {cb + 8, 1, kNames + 0x6100});
        place(kNames + 0x6100, &class_added);
        st32(kFramework + stream::kFwAddedCallbacks, cb);
        member_cls = sized_class(38, 0x40);
        slot_fn(member_cls, 25, &four);
        slot_fn(member_cls, 23, &four);
        slot_fn(member_cls, 21, &zero);
        prototype = make(member_cls);
        st32(pkg + stream::kPkgTypes, new_array({prototype}));
    }
    static void four() {
        g_cpu.eax = 4;
        ret();
    }
    static void zero() {
        g_cpu.eax = 0;
        ret();
    }
    static void nothing() { ret(); }
    static void descriptor_create() {
        const uint32_t c = g_next_class;
        g_next_class += 0x1000;
        gmemset(c, 0, 0x100);
        put_words(c, {core::kObjectBaseVtable, 1});
        st32(c + 0x10, 1);
        st32(c + obj::kClassInstanceSize, 0xFFFFFFFFu);
        st16(c + 0x58, 4);
        const uint32_t data = bump(g_list_heap, 32, 4);
        put_words(c + 0x200, {core::kObjectBaseVtable, 1, data, 0});
        st32(c + core::kClassMembers, c + 0x200);
        g_cpu.eax = c;
        ret();
    }
    static void set_parent() {
        const uint32_t c = g_cpu.ecx, p = arg(1);
        st32(c + core::kClassParent, p);
        st16(c + 0x58, ld16(p + 0x58));
        st32(c + obj::kClassInstanceSize, ld32(p + obj::kClassInstanceSize));
        ret(4);
    }
    static void placeholder_create() {
        const uint32_t m = g_next_member;
        g_next_member += 0x100;
        gmemset(m, 0, 0x100);
        put_words(m, {kMemberVt, 1});
        st32(m + kAnswer25, 4);
        st32(m + kAnswer23, 4);
        g_cpu.eax = m;
        ret();
    }
    static void member_init() {  // (name, word, offset, class), pops 16
        const uint32_t m = g_cpu.ecx;
        obj::string_slot_replace(m + 0xC, obj::intern(arg(1)));
        st32(m + 0x1C, arg(2));
        st32(m + 8, arg(3));
        st32(m + 0x18, arg(4));
        ret(16);
    }
    static void member_bind() {  // (member), pops 4
        const uint32_t c = g_cpu.ecx, m = arg(1);
        st16(m + 0x14, static_cast<uint16_t>(vcall(m, 23)));
        obj::add_ref(m);
        thiscall(&obj_list_add, ld32(c + core::kClassMembers), m);
        ret(4);
    }
    static void class_added() {
        g_added.push_back(arg(1));
        ret();
    }
};

TEST_F(BuiltClasses, AnUnknownClassIsBuiltWithPlaceholdersForTheGaps) {
    cstr(stream::kPlaceholderName, "placeholder");
    cstr(stream::kBuiltMemberName, "member");
    section(4, {rec("Base", {1, 0, 0, kNone, 0}), rec("Fresh", {0, 0, 2, 0, 4}, {{0, 1, 1}, {0, 3, 2}})});
    EXPECT_EQ(run(), kOk);
    const V list = class_list();
    ASSERT_EQ(list.size(), 2u);
    const uint32_t fresh = list[1];
    EXPECT_EQ(fresh, kBuilt);
    EXPECT_EQ(gstr(ld32(fresh + 0x1C)), std::string("Fresh"));
    EXPECT_EQ(ld32(fresh + core::kClassParent), base_cls);
    EXPECT_NE(ld32(fresh + 0x24) & 4, 0u) << "registered";
    EXPECT_EQ(published(), 3);
    EXPECT_EQ(g_added, V{fresh});
    const uint32_t members = ld32(fresh + core::kClassMembers);
    ASSERT_EQ(lds32(members + 12), 4);
    const V expected_offsets = {8, 12, 16, 20};
    for (int32_t i = 0; i < 4; ++i) {
        const uint32_t m = ld32(ld32(members + 8) + 4 * i);
        SCOPED_TRACE(i);
        EXPECT_EQ(ld32(m + 8), expected_offsets[i]);
        EXPECT_EQ(ld16(m + 0x12), static_cast<uint32_t>(i));
        EXPECT_EQ(gstr(ld32(m + 0xC)), std::string(i % 2 == 0 ? "placeholder" : "member"));
    }
    EXPECT_EQ(ld32(fresh + obj::kClassInstanceSize), 24u);
    EXPECT_EQ(map(1), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ld32(fresh + 4) & core::kObjectCountMask, 3u) << "its own, the class list's and the class table's";
}

TEST_F(BuiltClasses, NothingIsBuiltWhenTheSwitchIsOffOrTheParentIsAbstract) {
    section(4, {rec("Base", {1, 0, 0, kNone, 0}), rec("Fresh", {0, 0, 1, 0, 1}, {{0, 0, 1}})});
    st8(stream::kBuildSwitch, 0);
    EXPECT_EQ(run(), kFailed);
    st8(stream::kBuildSwitch, 1);
    st8(base_cls + obj::kClassAbstract, 1);
    EXPECT_EQ(run(), kFailed);
    EXPECT_EQ(published(), 2);
    EXPECT_EQ(g_next_class, kBuilt);
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ object tables

constexpr uint32_t kTables = 0x02A00000;
std::vector<uint32_t> g_set_class;

class ObjectTables : public PackagesWorld {
protected:
    uint32_t ref_cls = 0, obj_entry_cls = 0, block_entry_cls = 0, thing_cls = 0;
    static void set_key() {
        st32(g_cpu.ecx + 0x18, arg(1));
        ret(4);
    }
    static void set_heap_id() {
        st32(g_cpu.ecx + 0x30, arg(1));
        ret(4);
    }
    static void set_class() {
        g_set_class.push_back(arg(1));
        ret(4);
    }
    static void set_descriptor() {
        st32(g_cpu.ecx + 0x24, arg(1));
        ret(4);
    }
    static inline uint32_t s_id = 0;
    static void id_of_heap() {
        g_cpu.eax = s_id;
        ret(4);
    }
    void SetUp() override {
        PackagesWorld::SetUp();
        g_set_class.clear();
        ref_cls = sized_class(41, 40);
        obj_entry_cls = sized_class(42, 52);
        block_entry_cls = sized_class(43, 56);
        thing_cls = sized_class(44, 16);
        for (uint32_t c : {ref_cls, obj_entry_cls, block_entry_cls}) {
            slot_fn(c, 21, &set_key);
            slot_fn(c, 27, &set_heap_id);
        }
        st32(stream::kReferenceEntrySlot, ref_cls);
        st32(stream::kObjectEntrySlot, obj_entry_cls);
        st32(stream::kBlockEntrySlot, block_entry_cls);
        for (uint32_t reg : {stream::kReferenceEntryRegistration, stream::kObjectEntryRegistration,
                             stream::kBlockEntryRegistration}) {
            place(reg, &registration);
        }
        place(0x00087010, &set_class);
        place(0x000732D0, &set_descriptor);
        st32(kCtxVt + 4 * 27, kFn + 0x800 + 16 * 27);
        place(kFn + 0x800 + 16 * 27, &id_of_heap);
        words(kNames + 0x7000, {0, 0, 0x18});
        st32(stream::kEntryKeyMember, kNames + 0x7000);
        cstr(stream::kImageEmptyText, "");
    }
    uint32_t table(uint32_t k) {
        const uint32_t t = ref_array(kTables + 0x1000 * k, 0, 0);
        gmemset(t + 20, 0, 0x40);
        return t;
    }
    static V keys(uint32_t t) {
        V v;
        for (int32_t i = 0; i < lds32(t + 8); ++i) v.push_back(ld32(ld32(ld32(t + 16) + 4 * i) + 0x18));
        return v;
    }
    uint8_t record(uint32_t t, uint32_t owner, const std::string& n, uint32_t target) {
        return static_cast<uint8_t>(ccall(&stream_record_reference, t, owner, name(n, 3), target));
    }
};

TEST_F(ObjectTables, ReferencesAreRecordedOncePerTargetInAddressOrder) {
    const uint32_t t = table(0);
    const uint32_t owner = make(thing_cls), dep = table(1), other = table(2);
    st32(owner + 8, put(kNames + 0x7100, "owner"));
    st32(owner + 0xC, dep);
    st32(t + stream::kPkgDependencies, new_array({other, dep}));
    EXPECT_EQ(record(t, owner, "link", 0x5000), 1u);
    EXPECT_EQ(record(t, owner, "again", 0x5000), 0u);
    EXPECT_EQ(record(t, owner, "low", 0x1000), 1u);
    EXPECT_EQ(record(t, 0x02A80000, "high", 0x9000), 1u);
    EXPECT_EQ(keys(t), (V{0x1000, 0x5000, 0x9000}));
    const uint32_t e = ld32(ld32(t + 16) + 4);
    EXPECT_EQ(gstr(ld32(e + 0x1C)), std::string("link"));
    EXPECT_EQ(gstr(ld32(e + 0x24)), std::string("owner"));
    EXPECT_EQ(lds32(e + 0x20), 1) << "the owner's package in the dependency list";
    EXPECT_EQ(lds32(ld32(ld32(t + 16) + 8) + 0x20), -1);
    EXPECT_EQ(gstr(ld32(ld32(ld32(t + 16) + 8) + 0x24)), std::string("")) << "an unnamed owner";
    EXPECT_EQ(ld32(e + 4) & core::kObjectCountMask, 1u) << "the table holds the only reference";
    // With a key array, the duplicate test reads it.
    st32(t + stream::kPkgKeys, new_array({0x1000, 0x7000, 0x9000}));
    EXPECT_EQ(record(t, owner, "keyed", 0x7000), 0u);
}

TEST_F(ObjectTables, ObjectsAreAddedOnceWithTheirHeapIds) {
    const uint32_t t = table(0);
    st8(t + stream::kPkgHeapIds, 1);
    const uint32_t a = make(thing_cls), b = make(thing_cls);
    s_id = 2;
    const uint32_t pos_b = thiscall(&stream_table_add_object, t, std::max(a, b), name("named"), 9u);
    EXPECT_EQ(pos_b, 0u);
    s_id = 5;
    EXPECT_EQ(thiscall(&stream_table_add_object, t, std::min(a, b), 0u, 0u), 0u);
    EXPECT_EQ(thiscall(&stream_table_add_object, t, a, 0u, 0u), 0xFFFFFFFFu) << "already present";
    EXPECT_EQ(thiscall(&stream_table_add_object, t, 0u, 0u, 0u), 0xFFFFFFFFu);
    EXPECT_EQ(keys(t), (V{std::min(a, b), std::max(a, b)}));
    const uint32_t first = ld32(ld32(t + 16)), second = ld32(ld32(t + 16) + 4);
    EXPECT_EQ(lds32(first + 0x30), 5);
    EXPECT_EQ(lds32(second + 0x30), -1) << "heap ids 1 and 2 are stored as -1";
    EXPECT_EQ(gstr(ld32(second + 8)), std::string("named"));
    EXPECT_EQ(ld32(second + 0x10), 9u);
    EXPECT_EQ(g_set_class, (V{thing_cls, thing_cls}));
}

TEST_F(ObjectTables, APointerArrayMemberAddsItsBlockThenItsNonNullElements) {
    const uint32_t t = table(0);
    const uint32_t array_kind = sized_class(45, 16), element_desc_cls = sized_class(46, 16);
    st32(element_desc_cls + core::kClassParent, array_kind);
    st32(stream::kPointerArrayKindSlot, array_kind);
    st32(stream::kDefaultElement, 0x02A90000);
    const uint32_t element_desc = make(element_desc_cls);
    const uint32_t block = bump(main_heap, 12, 4);
    words(block, {0x02AA0000, 0, 0x02AB0000});
    const uint32_t member_at = kNames + 0x7200;
    gmemset(member_at, 0, 0x50);
    st32(member_at + 8, 4);
    st8(member_at + 0x26, 1);
    st32(member_at + 0x3C, element_desc);
    const uint32_t object = kNames + 0x7300;
    st32(object + 4, block);
    EXPECT_EQ(thiscall(&stream_member_collect_pointer, member_at, object, t), 0u);
    EXPECT_EQ(keys(t), (V{block, 0x02AA0000, 0x02AB0000}));
    EXPECT_EQ(ld32(ld32(ld32(t + 16)) + 0x1C), 12u) << "the block's usable size";
    st8(member_at + 0x26, 0);
    EXPECT_EQ(thiscall(&stream_member_collect_pointer, member_at, object, t), 0xFFFFFFFFu);
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ opening

class Opening : public PackagesWorld {
protected:
    uint32_t pkg = 0;
    void SetUp() override {
        PackagesWorld::SetUp();
        pkg = make(pkg_cls);
        g_files["levels/first.pkg"] = "data";
    }
    uint32_t open(mirel_fn fn, uint32_t path) {
        stream::StackWord status;
        thiscall(fn, pkg, status.at, path);
        return ld32(status.at);
    }
};

TEST_F(Opening, ALoadOpensOnceAndNamesThePackageFromItsFile) {
    EXPECT_EQ(open(&stream_package_open_for_load, name("levels/first.pkg")), kOk);
    const uint32_t s = ld32(pkg + stream::kPkgStream);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(ld32(pkg + stream::kPkgOpened), 1u);
    EXPECT_EQ(ld32(s + 0x14), 4u);
    EXPECT_EQ(gstr(ld32(pkg + stream::kPkgName)), std::string("first.pkg"));
    EXPECT_EQ(g_opened_tries, S{"levels/first.pkg"});
    EXPECT_EQ(open(&stream_package_open_for_save, 0), kOk) << "a held stream is not opened again";
    EXPECT_EQ(ld32(s + 0x14), 5u);
    EXPECT_EQ(g_opened_tries.size(), 1u);
}

TEST_F(Opening, ARefusedOpenLeavesNoStream) {
    EXPECT_EQ(open(&stream_package_open_for_load, name("missing.pkg")), kFailed);
    EXPECT_EQ(ld32(pkg + stream::kPkgStream), 0u);
    EXPECT_EQ(open(&stream_package_open_for_load, 0), kFailed) << "no path, no stream";
    st32(pkg + stream::kPkgName, obj::intern(name("kept")));
    EXPECT_EQ(open(&stream_package_open_for_load, name("levels/first.pkg")), kOk);
    EXPECT_EQ(gstr(ld32(pkg + stream::kPkgName)), std::string("kept"));
}

// ------------------------------------------------------------ links and object saves

std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> g_files_entries;
uint32_t g_entry_cls = 0;

class Links : public PackagesWorld {
protected:
    uint32_t link_cls = 0;
    static void load_entries() {
        const uint32_t f = g_cpu.ecx;
        const std::string path = gstr(arg(1));
        g_loads.push_back(path);
        const auto it = g_files_entries.find(path);
        if (it != g_files_entries.end()) {
            for (const auto& [n, target] : it->second) {
                const uint32_t e = obj::create_instance(g_entry_cls, 0);
                obj::string_slot_replace(e + 8, obj::intern(put(kNames + 0xA000, n)));
                st32(e + 24, target);
                obj::push_ref(f, e);
                obj::drop_ref(e);
            }
        }
        g_cpu.eax = static_cast<uint32_t>(lds32(f + 8));
        ret(4);
    }
    static void set_key() {
        st32(g_cpu.ecx + 24, arg(1));
        ret(4);
    }
    static void set_key_at24() {
        st32(g_cpu.ecx + 0x18, arg(1));
        ret(4);
    }
    static void new_entry() {
        g_cpu.eax = obj::create_instance(g_entry_cls, 0);
        ret(4);
    }
    static void load_target() {
        st32(g_cpu.ecx + 24, 0x02B00000);
        ret(4);
    }
    void SetUp() override {
        PackagesWorld::SetUp();
        g_files_entries.clear();
        g_entry_cls = sized_class(47, 48);
        link_cls = sized_class(48, 48);
        slot_fn(link_cls, 21, &set_key);
        slot_fn(link_cls, 19, &new_entry);
        slot_fn(link_cls, 42, &load_target);
        slot_fn(g_entry_cls, 21, &set_key);
        slot_fn(pkg_cls, stream::kPkgSlotLoad, &load_entries);
        words(kNames + 0x9000, {0, 0, 8});
        st32(stream::kEntryNameMember, kNames + 0x9000);
        cstr(stream::kLinkSeparator, "/");
        cstr(stream::kLinkFallbackName, "root");
        st32(kFramework + stream::kFwManager, manager);
        // The entries an object save collects.
        const uint32_t object_entry = sized_class(50, 52);
        slot_fn(object_entry, 21, &set_key_at24);
        st32(stream::kObjectEntrySlot, object_entry);
        place(stream::kObjectEntryRegistration, &registration);
        words(kNames + 0x9100, {0, 0, 0x18});
        st32(stream::kEntryKeyMember, kNames + 0x9100);
    }
    uint32_t link(const std::string& file, const std::string& object, const std::string& dir, uint32_t k) {
        const uint32_t e = make(link_cls);
        st32(e + 28, put(kNames + 0xB000 + 0x300 * k, file));
        st32(e + 32, put(kNames + 0xB100 + 0x300 * k, object));
        st32(e + 40, put(kNames + 0xB200 + 0x300 * k, dir));
        return e;
    }
};

TEST_F(Links, ALinkLoadsItsFileAndTakesTheNamedObject) {
    g_files_entries["a.pkg"] = {{"x", 0x1111}, {"y", 0x2222}};
    const uint32_t e = link("a.pkg", "y", "dir", 0);
    EXPECT_EQ(thiscall(&stream_link_load, e, 7u) & 0xFF, 1u);
    EXPECT_EQ(ld32(e + 24), 0x2222u);
    EXPECT_EQ(g_loads, S{"a.pkg"}) << "the directory is not tried when the name alone loads";
}

TEST_F(Links, TheDirectoryIsTriedSecondAndTheFallbackNameLast) {
    g_files_entries["dir/b.pkg"] = {{"root", 0x3333}};
    const uint32_t e = link("b.pkg", "missing", "dir", 0);
    EXPECT_EQ(thiscall(&stream_link_load, e, 0u) & 0xFF, 1u);
    EXPECT_EQ(ld32(e + 24), 0x3333u);
    EXPECT_EQ(g_loads, (S{"b.pkg", "dir/b.pkg"}));
    g_loads.clear();
    const uint32_t none = link("c.pkg", "z", "", 1);
    EXPECT_EQ(thiscall(&stream_link_load, none, 0u) & 0xFF, 0u);
    EXPECT_EQ(g_loads, (S{"c.pkg", "/c.pkg"}));
    const uint32_t null_texts = make(link_cls);
    EXPECT_EQ(thiscall(&stream_link_load, null_texts, 0u) & 0xFF, 0u) << "null texts read as empty";
}

TEST_F(Links, RegisteringTwoLinksOfOnePackageMakesOneTable) {
    const uint32_t a = link("shared", "one", "", 0), b = link("shared", "two", "", 1);
    EXPECT_EQ(thiscall(&stream_link_register, a, 0u) & 0xFF, 1u);
    EXPECT_EQ(thiscall(&stream_link_register, b, 0u) & 0xFF, 1u);
    EXPECT_EQ(package_names(), S{"shared"});
    const uint32_t t = elements(ld32(manager + stream::kMgrPackages))[0];
    const V entries = elements(t);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(ld32(entries[0] + 12), 0u);
    EXPECT_EQ(ld32(entries[1] + 12), 1u);
    EXPECT_EQ(gstr(ld32(entries[1] + 8)), std::string("two"));
    EXPECT_EQ(ld32(entries[1] + 24), 0x02B00000u);
}

uint32_t g_saved_path = 0;
void save_slot() {
    g_saved_path = arg(1);
    g_cpu.eax = 5;
    ret(4);
}

TEST_F(Links, SavingAnObjectRestoresItsFlagAndPassesTheResultOn) {
    slot_fn(pkg_cls, stream::kPkgSlotSave, &save_slot);
    const uint32_t thing_cls = sized_class(49, 32);
    const uint32_t x = make(thing_cls);
    st32(x + 12, 4);  // the pre-save hook skipped
    const uint32_t path = name("out.pkg");
    stream::StackWord out;
    thiscall(&stream_save_object, x, out.at, path);
    EXPECT_EQ(ld32(out.at), 5u);
    EXPECT_EQ(g_saved_path, path);
    EXPECT_EQ(ld32(x + 12), 4u) << "bit 1 back to clear, bit 2 kept";
    EXPECT_EQ(ld32(x + 4) & core::kObjectCountMask, 1u) << "the private package is gone";
    st32(x + 12, 2);
    thiscall(&stream_save_object, x, out.at, path);
    EXPECT_EQ(ld32(x + 12), 2u) << "a nested save finds bit 1 set and leaves it set";
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ whole files

constexpr uint32_t kMagic = 0x31474B50;

// A test-side writer of package files: header, type records, string
// section, class records with their names and member entries, dependency
// section, an empty object section and no entry bodies; words in either
// byte order.
struct FileWriter {
    bool big = false;
    std::string out;
    void w32(uint32_t v) {
        if (big) v = __builtin_bswap32(v);
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
    void w16(uint16_t v) {
        if (big) v = __builtin_bswap16(v);
        out.append(reinterpret_cast<const char*>(&v), 2);
    }
    void bytes(const std::string& s) { out += s; }

    std::string write(uint32_t version, const std::vector<Record>& classes, const std::vector<std::string>& types,
                      const std::vector<std::string>& deps) {
        // Sections first, to know their sizes.
        FileWriter t{big, {}};
        std::string names;
        for (size_t i = 0; i < types.size(); ++i) {
            t.w32(static_cast<uint32_t>(types[i].size() + 1));
            t.w32(0);
            t.w32(0);
            names += types[i] + std::string(1, '\0');
        }
        t.bytes(names);
        FileWriter c{big, {}};
        const uint32_t len = version >= 4 ? 6 : 3;
        for (const Record& r : classes) {
            c.w32(static_cast<uint32_t>(r.name.size() + 1));
            for (uint32_t k = 0; k + 1 < len; ++k) c.w32(k < r.words.size() ? r.words[k] : 0);
        }
        for (const Record& r : classes) {
            c.bytes(r.name + std::string(1, '\0'));
            if (version >= 4) {
                for (const auto& e : r.entries) {
                    for (int16_t h : e) c.w16(static_cast<uint16_t>(h));
                }
            }
        }
        FileWriter d{big, {}};
        if (!deps.empty()) {
            std::string dn;
            for (const std::string& n : deps) dn += n + std::string(1, '\0');
            d.w32(static_cast<uint32_t>(12 + 4 * deps.size() + dn.size()));
            d.w32(1);
            d.w32(static_cast<uint32_t>(deps.size()));
            for (const std::string& n : deps) d.w32(static_cast<uint32_t>(n.size() + 1));
            d.bytes(dn);
        }
        const uint32_t flags = deps.empty() ? 0 : 0x40000000u;
        const uint32_t header[12] = {0, 0, static_cast<uint32_t>(c.out.size()), static_cast<uint32_t>(classes.size()),
                                     0, 0, 0, 0, static_cast<uint32_t>(t.out.size()),
                                     static_cast<uint32_t>(types.size()), kMagic, version | flags};
        for (uint32_t h : header) w32(h);
        bytes(t.out);
        w32(12);  // the string section: no names
        w32(1);
        w32(0);
        bytes(c.out);
        bytes(d.out);
        return out;
    }
};

// A file stream: +0x80 data, +0x84 read position, +0x88 length (clear of
// the StreamObject fields +0xC name and +0x14 open mode).
constexpr uint32_t kFsData = 0x80, kFsPos = 0x84, kFsLength = 0x88;
void file_open_code() {  // (status, mode), pops 8
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const uint32_t n = ld32(self + stream::kStreamOpenedName);
    const auto it = n == 0 ? g_files.end() : g_files.find(gstr(n));
    if (it != g_files.end()) {
        const uint32_t data = vcall(heap::owner_heap(self), core::kHeapAlloc,
                                    static_cast<uint32_t>(it->second.size() + 1));
        std::memcpy(gptr(data), it->second.data(), it->second.size());
        st32(self + kFsData, data);
        st32(self + kFsPos, 0);
        st32(self + kFsLength, static_cast<uint32_t>(it->second.size()));
    }
    st32(status, ld32(it != g_files.end() ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = status;
    ret(8);
}
void heap_copy_text() {  // heap slot 58: (text), pops 4 -> a copy
    const uint32_t text = arg(1);
    const uint32_t n = static_cast<uint32_t>(std::strlen(gstr(text))) + 1;
    const uint32_t copy = vcall(g_cpu.ecx, core::kHeapAlloc, n);
    if (copy != 0) gmemcpy(copy, text, n);
    g_cpu.eax = copy;
    ret(4);
}
void file_read() {  // (buffer, size, count), pops 12
    const uint32_t self = g_cpu.ecx, buffer = arg(1), size = arg(2), count = arg(3);
    const uint32_t pos = ld32(self + kFsPos), left = ld32(self + kFsLength) - pos;
    // Empty elements are all read.
    const uint32_t n = size == 0 ? count : std::min(count, left / size);
    gmemcpy(buffer, ld32(self + kFsData) + pos, n * size);
    st32(self + kFsPos, pos + n * size);
    g_cpu.eax = n;
    ret(12);
}

class WholeFiles : public BuiltClasses {
protected:
    uint32_t file_pkg = 0;
    void SetUp() override {
        BuiltClasses::SetUp();
        const uint32_t fs_cls = sized_class(51, 0x90);
        slot_fn(fs_cls, 21, &file_open_code);
        slot_fn(fs_cls, 25, &file_read);
        slot_fn(fs_cls, 22, &nothing);
        st32(stream::kStreamSlot, fs_cls);
        heap_slot(58, &heap_copy_text);
        st32(member_cls + 28, put(kNames + 0xC000, "IntMember"));
        st32(0x003B7244, object_list(kNames + 0xC100, {prototype}));
        cstr(stream::kPlaceholderName, "placeholder");
        cstr(stream::kBuiltMemberName, "member");
        cstr(stream::kTitleFormat, "%s");
        slot_fn(stream_cls, 22, &nothing);
        slot_fn(pkg_cls, 31, &package_slot<31>);
        const uint32_t s32 = sized_class(35, 8), s16 = sized_class(36, 8);
        slot_fn(s32, 50, &swap32_slot);
        slot_fn(s16, 50, &swap16_slot);
        st32(stream::kSwap32Default, make(s32));
        st32(stream::kSwap16Default, make(s16));
        st32(kFramework + stream::kFwManager, manager);
    }
    int32_t load(const std::string& bytes) {
        g_files["game/level.pkg"] = bytes;
        file_pkg = make(pkg_cls);
        st32(file_pkg + stream::kPkgMagicField, kMagic);
        st32(file_pkg + stream::kPkgHeap, main_heap);
        st32(file_pkg + stream::kPkgDependencies, new_array());
        st32(file_pkg + stream::kPkgOwner, manager);
        return static_cast<int32_t>(thiscall(&stream_package_load, file_pkg, name("game/level.pkg", 5)));
    }
    uint32_t published_named(const std::string& n) {
        const uint32_t table = ld32(kFramework + stream::kFwClassTable);
        for (int32_t i = 0; i < lds32(table + 12); ++i) {
            const uint32_t c = ld32(ld32(table + 8) + 4 * i);
            if (ld32(c + 0x1C) != 0 && gstr(ld32(c + 0x1C)) == n) return c;
        }
        return 0;
    }
};

const std::vector<Record> kBuiltFile = {rec("Base", {1, 0, 0, kNone, 0}),
                                        rec("Fresh", {0, 0, 2, 0, 4}, {{0, 1, 1}, {0, 3, 2}})};

TEST_F(WholeFiles, VersionThreeFilesLoadInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        FileWriter w{big, {}};
        EXPECT_EQ(load(w.write(3, {rec("Alpha", {1, 0x55}), rec("Base", {0, 0})}, {"IntMember"}, {})), 0);
        EXPECT_EQ(ld8(file_pkg + stream::kPkgLoaded), 1u);
        EXPECT_EQ(ld8(file_pkg + stream::kPkgSwap), big ? 1u : 0u);
        EXPECT_EQ(ld32(file_pkg + stream::kPkgClasses), 0u) << "the load state is given back";
        EXPECT_EQ(ld32(file_pkg + stream::kPkgStream), 0u);
    }
}

TEST_F(WholeFiles, AVersionFourFileBuildsItsMissingClass) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        FileWriter w{big, {}};
        EXPECT_EQ(load(w.write(4, kBuiltFile, {"IntMember"}, {})), 0);
        const uint32_t fresh = published_named("Fresh");
        ASSERT_NE(fresh, 0u);
        EXPECT_EQ(fresh, kBuilt) << "built once; the second file finds it";
        EXPECT_EQ(lds32(ld32(fresh + core::kClassMembers) + 12), 4);
        EXPECT_EQ(ld32(fresh + obj::kClassInstanceSize), 24u);
    }
}

TEST_F(WholeFiles, AVersionFiveFileAcquiresItsDependencies) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        g_loads.clear();
        FileWriter w{big, {}};
        EXPECT_EQ(load(w.write(5, kBuiltFile, {"IntMember"}, {"common", "sky"})), 0);
        EXPECT_EQ(g_loads, (S{"common", "sky"}));
        const V deps = elements(ld32(file_pkg + stream::kPkgDependencies));
        ASSERT_EQ(deps.size(), 2u);
        EXPECT_EQ(gstr(ld32(deps[1] + stream::kPkgName)), std::string("sky"));
        release("common");
        release("sky");
    }
}

TEST_F(WholeFiles, TruncatedFilesAreRefusedWithMinusOne) {
    FileWriter w{false, {}};
    const std::string whole = w.write(5, kBuiltFile, {"IntMember"}, {"common"});
    // Cut inside the header, the type records, the string section, the class
    // records, and then inside the dependency section.
    for (size_t cut : std::vector<size_t>{20, 50, 75, 120, whole.size() - 3}) {
        SCOPED_TRACE(cut);
        g_loads.clear();
        EXPECT_EQ(load(whole.substr(0, cut)), -1);
        EXPECT_EQ(ld8(file_pkg + stream::kPkgLoaded), 0u);
        EXPECT_EQ(ld8(file_pkg + stream::kPkgLoading), 0u);
        EXPECT_EQ(ld32(file_pkg + stream::kPkgStream), 0u) << "the stream is closed and released";
        EXPECT_EQ(ld32(file_pkg + stream::kPkgClasses), 0u) << "the load state is given back";
        EXPECT_TRUE(g_loads.empty()) << "no dependency acquired";
        EXPECT_TRUE(package_names().empty());
        if (cut <= 120) {
            EXPECT_EQ(published_named("Fresh"), 0u) << "no class built before its section is whole";
        }
    }
}

TEST_F(WholeFiles, AVersionFourFileWithDependenciesIsRefused) {
    FileWriter w{false, {}};
    EXPECT_EQ(load(w.write(4, kBuiltFile, {"IntMember"}, {"common"})), -1);
    EXPECT_TRUE(g_loads.empty());
    EXPECT_EQ(published_named("Fresh"), 0u);
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ reader passes

class ReaderPasses : public PackagesWorld {};

TEST_F(ReaderPasses, TheClassListHoldsTheRootsAncestorsTheRootAndItsSubtree) {
    const uint32_t top = sized_class(52, 16), root = sized_class(53, 16), child = sized_class(54, 16),
                   grandchild = sized_class(55, 16);
    st32(root + core::kClassParent, top);
    st32(child + core::kClassParent, root);
    st32(grandchild + core::kClassParent, child);
    st32(root + core::kClassChildren, object_list(kNames + 0xD000, {child}));
    st32(child + core::kClassChildren, object_list(kNames + 0xD100, {grandchild}));
    st32(stream::kTableEntrySlot, root);
    const uint32_t reader = make(pkg_cls);
    st32(reader + stream::kPkgHeap, main_heap);
    stream::StackWord status;
    thiscall(&types_reader_collect_classes, reader, status.at);
    EXPECT_EQ(ld32(status.at), kOk);
    EXPECT_EQ(elements(ld32(reader + stream::kPkgClasses)), (V{top, root, child, grandchild}));
}

TEST_F(ReaderPasses, TheLinkPassGivesEveryObjectItsIndexAndTheReader) {
    const uint32_t cls = sized_class(56, 32);
    const uint32_t reader = make(pkg_cls);
    st32(reader + stream::kPkgHeap, main_heap);
    const uint32_t a = make(cls), b = make(cls);
    for (uint32_t o : {a, b}) thiscall(&obj_refarray_push, reader, o);
    g_calls.clear();
    stream::StackWord status;
    thiscall(&types_reader_link_objects, reader, status.at);
    EXPECT_EQ(ld32(status.at), kOk);
    EXPECT_EQ(ld32(a + 12), 0u);
    EXPECT_EQ(ld32(b + 12), 1u);
    const uint32_t values = ld32(reader + 44);
    ASSERT_NE(values, 0u);
    EXPECT_EQ(lds32(values + 8), 2);
    EXPECT_EQ(slots_on(a), (V{21, 29}));
    EXPECT_EQ(slots_on(b), (V{21, 29}));
}

TEST_F(ReaderPasses, AnAnnouncedCountBeyondTheEntrySectionIsRefused) {
    const uint32_t reader = make(pkg_cls);
    st32(reader + stream::kPkgHeap, main_heap);
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
        st32(reader + stream::kPkgObjectCount, n);
        st32(reader + stream::kPkgObjectBytes, 64);
        stream::StackWord status;
        thiscall(&types_reader_read_objects, reader, status.at);
        EXPECT_EQ(ld32(status.at), kFailed) << n;
        EXPECT_EQ(lds32(reader + 8), 0);
    }
}

}  // namespace

namespace {

using namespace mirel;

class SavedDependencies : public Dependencies {};

// In the file's own byte order. (The writer swaps n + 2 words of a swapped
// block, one length short of what the reader swaps back: such a file is
// refused by the reader's checks.)
TEST_F(SavedDependencies, WhatTheDependencyWriterSavesIsAcquiredOnLoad) {
    const uint32_t s32 = sized_class(35, 8);
    slot_fn(s32, 50, &swap32_slot);
    st32(stream::kSwap32Default, make(s32));
    const uint32_t writer = make(pkg_cls);
    st32(writer + stream::kPkgHeap, main_heap);
    st32(writer + stream::kPkgSwap32, ld32(stream::kSwap32Default));
    const uint32_t d1 = make(table_cls2), d2 = make(table_cls2);
    st32(d1 + stream::kPkgName, put(kNames + 0xE000, "common"));
    st32(d2 + stream::kPkgName, put(kNames + 0xE100, "sky"));
    st32(writer + stream::kPkgDependencies, new_array({d1, d2}));
    stream::StackWord status;
    thiscall(&heap_archive_build_name_table, writer, status.at);
    ASSERT_EQ(ld32(status.at), kOk);
    ASSERT_EQ(ld8(writer + stream::kPkgHasDependencies), 1u);
    const uint32_t block = ld32(writer + stream::kPkgDepBlock), size = ld32(writer + stream::kPkgDepSize);
    std::string bytes(size, '\0');
    std::memcpy(bytes.data(), gptr(block), size);
    const uint32_t s = make(stream_cls);
    set_stream_text(s, bytes);
    st32(pkg + stream::kPkgStream, s);
    s_manager = manager;
    thiscall(&stream_package_read_dependencies, pkg, status.at);
    EXPECT_EQ(ld32(status.at), kOk);
    EXPECT_EQ(g_loads, (S{"common", "sky"}));
    EXPECT_EQ(package_names(), (S{"common", "sky"}));
}

}  // namespace

namespace {

using namespace mirel;

// ------------------------------------------------------------ round trip
//
// A small object graph saved through the whole save sequence into a file
// and loaded back through the whole load sequence, in the machine's byte
// order: a Leaf and a Holder (two stored classes under the entry root),
// the Holder's reference to the Leaf, one dependency.

constexpr uint32_t kIntVt = 0x02C10000, kRefVt = 0x02C11000;
constexpr uint32_t kValueAt = 0x20, kRefAt = 0x24;

// Integer members: 4 bytes, written and read as they are.
void int_member_size() {
    g_cpu.eax = 4;
    ret(4);
}
void int_member_write() {  // (field, to, archive, swap), pops 16
    st32(arg(2), ld32(arg(1)));
    g_cpu.eax = 4;
    ret(16);
}
void int_member_read() {  // (field, from, archive, swap), pops 16
    st32(arg(1), ld32(arg(2)));
    g_cpu.eax = 4;
    ret(16);
}
// Reference members: the target's position among the package's entries
// (-1 for none); read back as the loaded entry of that position.
void ref_member_write() {
    const uint32_t target = ld32(arg(1));
    st32(arg(2), target == 0 ? 0xFFFFFFFFu : ld32(target + 12));
    g_cpu.eax = 4;
    ret(16);
}
void ref_member_read() {
    const int32_t i = lds32(arg(2));
    const uint32_t archive = arg(3);
    const uint32_t target = i < 0 || i >= obj::count_of(archive) ? 0 : obj::element(archive, i);
    obj::add_ref(target);
    st32(arg(1), target);
    g_cpu.eax = 4;
    ret(16);
}
template <unsigned N>
void no_op() {
    g_cpu.eax = 0;
    ret(4 * N);
}
// The saving stream's write slot: (data, size, count), pops 12 -> count;
// appends to the host file of the stream's name.
void file_write() {
    const uint32_t self = g_cpu.ecx, data = arg(1), size = arg(2), count = arg(3);
    std::string& f = g_files[gstr(ld32(self + stream::kStreamOpenedName))];
    f.append(reinterpret_cast<const char*>(gptr(data)), static_cast<size_t>(size) * count);
    g_cpu.eax = count;
    ret(12);
}

class RoundTrip : public WholeFiles {
protected:
    uint32_t root_cls = 0, leaf_cls = 0, holder_cls = 0;
    void SetUp() override {
        WholeFiles::SetUp();
        for (uint32_t k = 0; k < 64; ++k) {
            st32(kIntVt + 4 * k, kStubs + 16 * k);
            st32(kRefVt + 4 * k, kStubs + 16 * k);
        }
        st32(kIntVt + 4 * 47, stub(&int_member_size));
        st32(kIntVt + 4 * 48, stub(&int_member_write));
        st32(kIntVt + 4 * 49, stub(&int_member_read));
        st32(kRefVt + 4 * 47, stub(&int_member_size));
        st32(kRefVt + 4 * 48, stub(&ref_member_write));
        st32(kRefVt + 4 * 49, stub(&ref_member_read));
        const uint32_t leaf_value = stored_member(10, kIntVt, kValueAt, 0);
        const uint32_t holder_value = stored_member(11, kIntVt, kValueAt, 0);
        const uint32_t holder_ref = stored_member(12, kRefVt, kRefAt, 1);
        root_cls = named_class(57, "Entry", 0, {});
        leaf_cls = named_class(58, "Leaf", 0x1EAF, {leaf_value});
        holder_cls = named_class(59, "Holder", 0x401D, {holder_value, holder_ref});
        for (uint32_t c : {root_cls, leaf_cls, holder_cls}) {
            st8(c + refl::kClassStored, 1);
            st32(c + obj::kClassInstanceSize, 0x30);
            // Write and load hooks; numbering, measuring, body and pass slots.
            for (uint32_t s : {12u, 14u}) slot_fn(c, s, &no_op<0>);
            for (uint32_t s : {30u, 31u, 32u, 34u, 35u, 36u, 37u, 38u}) slot_fn(c, s, &no_op<1>);
        }
        st32(leaf_cls + core::kClassParent, root_cls);
        st32(holder_cls + core::kClassParent, root_cls);
        st32(root_cls + core::kClassChildren, object_list(kNames + 0xF000, {leaf_cls, holder_cls}));
        st32(stream::kTableEntrySlot, root_cls);
        const uint32_t table = ld32(kFramework + stream::kFwClassTable);
        for (uint32_t c : {root_cls, leaf_cls, holder_cls}) thiscall(&obj_list_add, table, c);
        // Entries sort by their key (+24): each stands for itself.
        const uint32_t key = member(13);
        st32(key + 8, 24);
        st32(stream::kEntryKeyMember, key);
        const uint32_t fs_cls = ld32(stream::kStreamSlot);
        slot_fn(fs_cls, 27, &file_write);
        st32(kCtxVt + 4 * heap::kContextSlotHeapName, stub(&no_op<1>));
    }
    uint32_t stored_member(uint32_t n, uint32_t vt, uint32_t offset, uint16_t index) {
        const uint32_t m = member(n);
        st32(m, vt);
        st32(m + 8, offset);
        st16(m + 16, 0);  // the first type
        st16(m + 18, index);
        st16(m + 20, 1);
        st8(m + refl::kMemberStored, 1);
        return m;
    }
    uint32_t object(uint32_t cls, uint32_t value) {
        const uint32_t o = make(cls);
        st32(o + 24, o);
        st32(o + kValueAt, value);
        return o;
    }
};

TEST_F(RoundTrip, ASavedGraphLoadsBackWithItsObjectsReferencesAndDependencies) {
    // The graph: the Leaf made first (the lower address, so first after the
    // sort by key), the Holder referring to it.
    const uint32_t leaf = object(leaf_cls, 0x1234);
    const uint32_t holder = object(holder_cls, 0x5678);
    st32(holder + kRefAt, leaf);
    obj::add_ref(leaf);
    const uint32_t writer = make(pkg_cls);
    st32(writer + stream::kPkgHeap, main_heap);
    st32(writer + stream::kPkgMagicField, kMagic);
    st32(writer + stream::kPkgVersion, 5);
    thiscall(&obj_refarray_push, writer, holder);
    thiscall(&obj_refarray_push, writer, leaf);
    const uint32_t dep = make(table_cls2);
    st32(dep + stream::kPkgName, put(kNames + 0xF100, "common"));
    st32(writer + stream::kPkgDependencies, new_array({dep}));
    g_files["game/saved.pkg"] = "";
    ASSERT_EQ(thiscall(&stream_package_save, writer, name("game/saved.pkg", 6)), 2u);
    EXPECT_EQ(ld32(writer + stream::kPkgStream), 0u) << "the stream is closed and released";
    const std::string saved = g_files["game/saved.pkg"];
    ASSERT_GT(saved.size(), 48u);

    g_loads.clear();
    const int32_t classes = published();
    ASSERT_EQ(load(saved), 2);
    EXPECT_EQ(published(), classes) << "every class was found; none built";
    const V loaded = elements(file_pkg);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(vcall(loaded[0], core::kObjectGetClass), leaf_cls);
    EXPECT_EQ(vcall(loaded[1], core::kObjectGetClass), holder_cls);
    EXPECT_NE(loaded[0], leaf) << "made anew";
    EXPECT_EQ(ld32(loaded[0] + kValueAt), 0x1234u);
    EXPECT_EQ(ld32(loaded[1] + kValueAt), 0x5678u);
    EXPECT_EQ(ld32(loaded[1] + kRefAt), loaded[0]) << "the reference restored";
    EXPECT_EQ(g_loads, (S{"common"}));
    const V deps = elements(ld32(file_pkg + stream::kPkgDependencies));
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(gstr(ld32(deps[0] + stream::kPkgName)), std::string("common"));
    release("common");
}

}  // namespace
