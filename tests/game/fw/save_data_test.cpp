// The save-data component over stand-in jobs and a stand-in call context:
// the free-space test, the one-job-at-a-time rule, the run of an element
// from open to closed, and the answers of the named calls.
#include <string>
#include <vector>

#include "game/core/globals.h"
#include "game/fw/save_data.h"
#include "game/fw/save_holders.mirel"
#include "game/plist/lookups.h"
#include "tests/game/fw/text_world.h"

namespace {

using namespace text_world;
using namespace fw::save;

constexpr uint32_t kEl = 0x01100000, kStatusRec = 0x01100100, kJobVt = 0x01100200;

struct Jobs {
    std::vector<uint32_t> made;   // the creator of each job, in order
    std::vector<uint32_t> jobs;   // the jobs
    std::vector<uint32_t> started, collected;
    bool done = false;
    // The kit's save search and volume.
    bool save_exists = false;
    uint64_t free_bytes = 0;
    uint32_t cluster = 16384;
    int free_queries = 0, closes = 0;
    std::vector<uint32_t> bools, objects_pushed;
};
Jobs* j = nullptr;

template <uint32_t Creator>
void new_job() {
    EXPECT_EQ(arg(1), kHeap);  // the framework heap (the owner's here)
    const uint32_t job = alloc(64);
    gmemset(job, 0, 64);
    st32(job, kJobVt);
    st32(job + 4, 1);
    st32(job + 12, Creator);
    j->made.push_back(Creator);
    j->jobs.push_back(job);
    g_cpu.eax = job;
    ret();
}

const std::vector<std::string> kNames = {"j330", "j328", "j31c", "j334", "j32c", "j320", "j324", "status", "open",
                                         "close", "busy", "answer", "scanned", "pair", "answer2", "space", "none",
                                         "none2"};

class SaveData : public TextWorld {
protected:
    Jobs jobs;
    std::vector<uint32_t> arrays;
    void SetUp() override {
        TextWorld::SetUp();
        j = &jobs;
        st32(kComponent + fw::save::kCalls, text_world::kCalls);
        st32(kEl + kStatus, kStatusRec);
        for (uint32_t a : kUnitArrays) {
            arrays.push_back(list({7, 7}, 8));
            st32(kStatusRec + a, arrays.back());
        }
        st32(kStatusRec + kUnits, list({0x10, 0x20, 0x30}));
        place(0x001A2B50, &new_job<0x001A2B50>);
        place(0x001A2C30, &new_job<0x001A2C30>);
        place(0x001A2C80, &new_job<0x001A2C80>);
        place(0x001A2CD0, &new_job<0x001A2CD0>);
        place(0x001A2D20, &new_job<0x001A2D20>);
        place(0x001A2DE0, &new_job<0x001A2DE0>);
        place(0x001A2FB0, &new_job<0x001A2FB0>);
        place(0x001A3000, &new_job<0x001A3000>);
        place(0x001A3050, &new_job<0x001A3050>);
        place(0x001A30A0, &new_job<0x001A30A0>);
        words(kJobVt + 0x54, {0x00500000, 0x00500010, 0x00500020});
        place(0x00500000, [] { j->started.push_back(g_cpu.ecx); EXPECT_EQ(arg(1), kStatusRec); ret(4); });
        place(0x00500010, [] { g_cpu.eax = 0xFFFFFF00u | (j->done ? 1 : 0); ret(); });
        place(0x00500020, [] { j->collected.push_back(g_cpu.ecx); ret(4); });
        place(0x001B75F0, [] { note({0x001B75F0, g_cpu.ecx, arg(1)}); ret(4); });
        place(0x001B7600, [] { note({0x001B7600, g_cpu.ecx}); ret(); });
        place(0x001B82B0, [] { note({0x001B82B0, g_cpu.ecx, arg(1)}); ret(4); });
        place(0x00011330, [] {  // app_array_append (&value)
            const uint32_t a = g_cpu.ecx, n = ld32(a + 8);
            st32(ld32(a + 16) + 4 * n, ld32(arg(1)));
            st32(a + 8, n + 1);
            ret(4);
        });
        // Call context extras.
        place(0x001C4310, [] { g_cpu.eax = static_cast<uint32_t>(g->bool_count); ret(); });
        place(0x001C4FD0, [] { j->bools.push_back(arg(1)); ret(4); });
        place(0x001C43E0, [] { j->objects_pushed.push_back(arg(1)); ret(4); });
        world.bool_count = 0;
        // The call names and the image's jump table.
        place(0x0019A480, [] { g_cpu.eax = 0x7777; ret(); });
        place(plist::kEnumLookupName, [] {
            const std::string name = gstr(arg(2));
            int32_t p = -1;
            for (size_t i = 0; i < kNames.size(); ++i)
                if (kNames[i] == name) p = static_cast<int32_t>(i);
            st32(arg(1), ld32(p >= 0 ? core::kStatusOkWord : core::kStatusFailedWord));
            if (p >= 0) st32(arg(3), static_cast<uint32_t>(p));
            g_cpu.eax = arg(1);
            ret(12);
        });
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        words(0x001D414C, {0x001D3B92, 0x001D3C05, 0x001D3C75, 0x001D3CE5, 0x001D3D75, 0x001D3DE5, 0x001D3EA7,
                           0x001D3F67, 0x001D3F8E, 0x001D3FE0, 0x001D4001, 0x001D4033, 0x001D405D, 0x001D4076,
                           0x001D40DC, 0x001D40FF, 0x001D4132, 0x001D4132});
        // The kit.
        st32(0x003A7E8C, text("U:\\"));
        place(0x0029E2D1, [] { g_cpu.eax = j->save_exists ? 0x46000001u : 0xFFFFFFFFu; ret(8); });
        place(0x0029E3DB, [] { ++j->closes; g_cpu.eax = 1; ret(4); });
        place(0x00013963, [] {
            ++j->free_queries;
            st64(arg(2), j->free_bytes);
            g_cpu.eax = 1;
            ret(16);
        });
        place(0x00013E04, [] { g_cpu.eax = j->cluster; ret(4); });
    }
    void TearDown() override {
        j = nullptr;
        TextWorld::TearDown();
    }
    uint8_t named(const std::string& name) {
        const uint32_t record = alloc(24);
        st32(record + 20, text(name));
        return static_cast<uint8_t>(thiscall(&fw_save_on_call, kComponent, kEl, record));
    }
    void update() { thiscall(&fw_save_update_element, kComponent, kEl); }
    std::vector<uint32_t> run() { return {ld32(kEl + kPhase), ld32(kEl + kMode), ld32(kEl + kStep)}; }
    uint32_t space(uint32_t size, uint32_t* shortfall) {
        const uint32_t word = alloc(4);
        st32(word, 0xAAAA);
        const uint32_t r = thiscall(&fw_save_check_free_space, 0u, size, word);
        *shortfall = ld32(word);
        return r;
    }
};

TEST_F(SaveData, FreeSpace) {
    uint32_t missing = 0;
    jobs.save_exists = true;
    EXPECT_EQ(space(kSaveSize, &missing), 1u);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(jobs.free_queries, 0);  // answered without measuring
    EXPECT_EQ(jobs.closes, 1);
    jobs.save_exists = false;
    struct Row {
        uint64_t free_bytes;
        uint32_t cluster, answer, shortfall;
    };
    const Row rows[] = {
        {0, 16384, 0, 12},                 // 5 + 1 + 6 clusters
        {12ull * 16384, 16384, 1, 0},      // exactly enough
        {11ull * 16384 + 16383, 16384, 0, 1},
        {1ull << 40, 0, 0, 12},            // no cluster size: 16 KiB clusters short
        {4ull << 40, 512, 1, 0},           // a large volume with small clusters fits
    };
    for (const Row& r : rows) {
        jobs.free_bytes = r.free_bytes;
        jobs.cluster = r.cluster;
        EXPECT_EQ(space(kSaveSize, &missing), r.answer) << r.free_bytes << " " << r.cluster;
        EXPECT_EQ(missing, r.shortfall) << r.free_bytes << " " << r.cluster;
    }
    // The named call pushes the answer and the shortfall.
    jobs.free_bytes = 0;
    jobs.cluster = 16384;
    EXPECT_EQ(named("space"), 1u);
    EXPECT_EQ(world.pushed_ints, (std::vector<uint32_t>{0, 12}));
}

TEST_F(SaveData, OpenScanWatchCloseOnStandInJobs) {
    EXPECT_EQ(named("open"), 1u);
    EXPECT_EQ(jobs.bools, (std::vector<uint32_t>{1}));
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 0, 0}));
    update();  // scan job made, arrays reset to one zero per unit, units job started
    ASSERT_EQ(jobs.made, (std::vector<uint32_t>{0x001A2B50, 0x001A2C80}));
    EXPECT_EQ(ld32(kComponent + kScanJob), jobs.jobs[0]);
    EXPECT_EQ(ld32(kComponent + kJob), jobs.jobs[1]);
    for (uint32_t a : arrays) {
        ASSERT_EQ(ld32(a + 8), 3u);
        EXPECT_EQ(ld32(ld32(a + 16)), 0u);
    }
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 0, 1}));
    update();  // not done yet
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 0, 1}));
    jobs.done = true;
    update();
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ(ld8(kEl + kScanned), 1u);
    EXPECT_EQ(ld32(kComponent + kJob), 0u);
    EXPECT_EQ(ld32(jobs.jobs[1] + 4), 0u);  // released
    // Watching: the units are refreshed through the scan job.
    jobs.done = false;
    world.calls.clear();
    update();
    const uint32_t scan = jobs.jobs[0];
    EXPECT_EQ(world.calls, (std::vector<std::vector<uint32_t>>{
                               {0x001B75F0, scan, kStatusRec}, {0x001B7600, scan}, {0x001B82B0, scan, kStatusRec}}));
    // A write job with unit -1: started, a second one is dropped.
    EXPECT_EQ(named("j330"), 1u);
    ASSERT_EQ(jobs.jobs.size(), 3u);
    const uint32_t first = jobs.jobs[2];
    EXPECT_EQ(ld32(kStatusRec + kUnit), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kStatusRec + kJobWord), 0x001A3050u);
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 1, 1}));
    world.ints = {2};
    EXPECT_EQ(named("j328"), 1u);
    ASSERT_EQ(jobs.jobs.size(), 4u);
    EXPECT_EQ(ld32(kComponent + kJob), first);
    EXPECT_EQ(ld32(jobs.jobs[3] + 4), 0u);  // the refused job is dropped at once
    EXPECT_EQ(jobs.started, (std::vector<uint32_t>{jobs.jobs[1], first}));
    update();
    EXPECT_TRUE(jobs.collected.empty());
    jobs.done = true;
    update();
    EXPECT_EQ(jobs.collected, (std::vector<uint32_t>{first}));
    EXPECT_EQ(ld32(kComponent + kJob), 0u);
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 1, 0}));
    // Close: the closing job, then phase 2 and 3.
    EXPECT_EQ(named("close"), 1u);
    jobs.done = false;
    update();
    EXPECT_EQ(jobs.made.back(), 0x001A2C30u);
    EXPECT_EQ(run(), (std::vector<uint32_t>{1, 2, 1}));
    jobs.done = true;
    update();
    EXPECT_EQ(run(), (std::vector<uint32_t>{2, 0, 0}));
    update();
    EXPECT_EQ(run(), (std::vector<uint32_t>{3, 0, 0}));
    EXPECT_EQ(ld8(kEl + kScanned), 0u);
    EXPECT_EQ(ld32(arrays[0] + 8), 0u);
    EXPECT_EQ(ld32(arrays[4] + 8), 3u);  // the fifth array keeps its count
    update();
    EXPECT_EQ(run(), (std::vector<uint32_t>{3, 0, 0}));
    thiscall(&fw_save_reset, kComponent);
    EXPECT_EQ(ld32(kComponent + kScanJob), 0u);
}

TEST_F(SaveData, JobCasesSetUnitAndDataObject) {
    struct Row {
        std::string name;
        uint32_t creator;
        bool object;
    };
    const Row rows[] = {{"j330", 0x001A3050, false}, {"j328", 0x001A2FB0, false}, {"j31c", 0x001A2CD0, false},
                        {"j334", 0x001A30A0, true},  {"j32c", 0x001A3000, false}, {"j320", 0x001A2D20, true},
                        {"j324", 0x001A2DE0, true}};
    const uint32_t data = alloc(16);
    for (const Row& r : rows) {
        thiscall(&fw_save_reset, kComponent);
        st32(kStatusRec + kData, 0);
        words(data, {0, 5});
        world.ints = {4, 9};
        world.objects = {data};
        EXPECT_EQ(named(r.name), 1u) << r.name;
        EXPECT_EQ(jobs.made.back(), r.creator) << r.name;
        EXPECT_EQ(ld32(kComponent + kJob), jobs.jobs.back()) << r.name;
        EXPECT_EQ(ld32(kStatusRec + kUnit), 4u) << r.name;
        EXPECT_EQ(ld32(kStatusRec + kData), r.object ? data : 0u) << r.name;
        EXPECT_EQ(ld8(kStatusRec + kJobFlag), 0u);
    }
}

TEST_F(SaveData, QueriesAnswerOnlyWithoutArgumentsOfTheirType) {
    words(kStatusRec + kAnswer, {41});
    words(kStatusRec + kAnswerA, {3, 4});
    st8(kStatusRec + kAnswerFlagA, 1);
    st8(kStatusRec + kAnswerFlagB, 2);
    st8(kStatusRec + kJobFlag, 1);
    EXPECT_EQ(named("answer"), 1u);
    EXPECT_EQ(named("answer2"), 1u);
    EXPECT_EQ(world.pushed_ints, (std::vector<uint32_t>{41, 41}));
    EXPECT_EQ(named("busy"), 1u);
    EXPECT_EQ(named("scanned"), 1u);
    EXPECT_EQ(named("pair"), 1u);
    EXPECT_EQ(jobs.bools, (std::vector<uint32_t>{0, 0, 1, 0}));
    EXPECT_EQ(world.pushed_ints, (std::vector<uint32_t>{41, 41, 3, 4}));
    EXPECT_EQ(named("status"), 1u);
    EXPECT_EQ(jobs.objects_pushed, (std::vector<uint32_t>{kStatusRec}));
    // With arguments of the answer's type nothing is pushed.
    world.ints = {1};
    world.bool_count = 1;
    world.objects = {5};
    world.pushed_ints.clear();
    jobs.bools.clear();
    for (const char* n : {"answer", "busy", "scanned", "pair", "status"}) EXPECT_EQ(named(n), 1u);
    EXPECT_TRUE(world.pushed_ints.empty());
    EXPECT_TRUE(jobs.bools.empty());
    EXPECT_EQ(jobs.objects_pushed.size(), 1u);
    // Open with an integer keeps it and pushes no bool when one was given.
    EXPECT_EQ(named("open"), 1u);
    EXPECT_EQ(ld32(kStatusRec + kOpenValue), 1u);
    EXPECT_TRUE(jobs.bools.empty());
    EXPECT_EQ(named("none"), 0u);
    EXPECT_EQ(named("unknown"), 0u);
}

TEST_F(SaveData, HoldersMakeAJobOfTheirClassOnTheNamedHeap) {
    struct Row {
        mirel_fn fn;
        uint32_t creator;
    };
    const Row rows[] = {{&fw_save_hold_job_3bc314, 0x001A2C30}, {&fw_save_hold_job_3bc330, 0x001A3050},
                        {&fw_save_hold_job_3bc328, 0x001A2FB0}, {&fw_save_hold_job_3bc31c, 0x001A2CD0},
                        {&fw_save_hold_job_3bc334, 0x001A30A0}, {&fw_save_hold_job_3bc32c, 0x001A3000},
                        {&fw_save_hold_job_3bc320, 0x001A2D20}, {&fw_save_hold_job_3bc324, 0x001A2DE0}};
    const uint32_t holder = alloc(4), heap_word = alloc(4);
    st32(heap_word, kHeap);
    for (const Row& r : rows) {
        EXPECT_EQ(thiscall(r.fn, holder, heap_word), holder);
        EXPECT_EQ(jobs.made.back(), r.creator);
        EXPECT_EQ(ld32(holder), jobs.jobs.back());
    }
    // The scan job's reset releases the old job first.
    const uint32_t old = jobs.jobs.back();
    EXPECT_EQ(thiscall(&fw_save_reset_scan_job, holder, heap_word), holder);
    EXPECT_EQ(ld32(old + 4), 0u);
    EXPECT_EQ(jobs.made.back(), 0x001A2B50u);
    EXPECT_EQ(ld32(holder), jobs.jobs.back());
}

}  // namespace
