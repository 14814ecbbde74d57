// The settings table's hot path: stream_config_lookup of the last of 64 and
// of 512 group-2 settings (case-sensitive and not) and
// stream_config_get_number, against a host loop with strcmp / strcasecmp
// and a std::unordered_map over the same names, in the same run. Each
// iteration is one lookup: the time per iteration is the time per lookup.
// Goal: the table's lookup within 3x of the host loop.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/guest_memory.h"
#include "game/core/globals.h"
#include "game/stream/settings.h"
#include "runtime/toolkit.h"

namespace {

constexpr uint32_t kTable = 0x01000000, kEntries = 0x01000100, kSlots = 0x01001000,
                   kObjects = 0x01100000, kTexts = 0x01800000, kName = 0x01F00000,
                   kOut = 0x01F00100, kScanInt = stream::kScanInt;

std::string name_of(int i) {
    char b[32];
    std::snprintf(b, sizeof b, "Framework.Setting%03d", i);
    return b;
}

// A table of n group-2 entries "Framework.SettingNNN" = "NNN" (a group-3
// entry of the same name between them, so the group test is exercised).
struct World {
    BenchGuestMemory memory;
    std::vector<std::string> names;
    explicit World(int n, bool case_sensitive) {
        uint32_t obj = kObjects, text = kTexts;
        auto put_text = [&](const std::string& s) {
            std::memcpy(gptr(text), s.c_str(), s.size() + 1);
            const uint32_t at = text;
            text += (static_cast<uint32_t>(s.size()) + 4) & ~3u;
            return at;
        };
        auto buffer = [&](const std::string& s) {
            const uint32_t b = obj;
            obj += 16;
            st32(b + 4, 1);
            st32(b + stream::kTextData, put_text(s));
            st32(b + stream::kTextLength, static_cast<uint32_t>(s.size()));
            return b;
        };
        std::vector<uint32_t> entries;
        for (int i = 0; i < n; ++i) {
            names.push_back(name_of(i));
            for (int group : {3, 2}) {
                const uint32_t e = obj;
                obj += 20;
                st32(e + 4, 1);
                st32(e + stream::kEntryGroup, static_cast<uint32_t>(group));
                st32(e + stream::kEntryValue, buffer(std::to_string(i)));
                st32(e + stream::kEntryName, buffer(names.back()));
                entries.push_back(e);
            }
        }
        for (size_t i = 0; i < entries.size(); ++i) st32(kSlots + 4 * static_cast<uint32_t>(i), entries[i]);
        st32(kEntries + stream::kArrayCount, static_cast<uint32_t>(entries.size()));
        st32(kEntries + stream::kArrayCapacity, static_cast<uint32_t>(entries.size()));
        st32(kEntries + stream::kArrayData, kSlots);
        st32(kTable + 4, 1);
        st32(kTable + stream::kTableEntries, kEntries);
        st8(kTable + stream::kTableCaseSensitive, case_sensitive ? 1 : 0);
        std::memcpy(gptr(kScanInt), "%d", 3);
        st32(core::kEmptyNamePtr, put_text(""));
    }
};

void BM_TableLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    World w(n, state.range(1) != 0);
    const std::string last = name_of(n - 1);
    std::memcpy(gptr(kName), last.c_str(), last.size() + 1);
    const uint32_t expect = ld32(kSlots + 4 * static_cast<uint32_t>(2 * n - 1));
    for (auto _ : state) {
        const uint32_t e = mirel::thiscall(&stream_config_lookup, kTable, 2u, kName, 0u);
        benchmark::DoNotOptimize(e);
        if (e != expect) {
            state.SkipWithError("the lookup found another entry");
            break;
        }
    }
}
BENCHMARK(BM_TableLookup)->ArgsProduct({{64, 512}, {1, 0}})->ArgNames({"n", "exact"});

void BM_GetNumber(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    World w(n, true);
    const std::string last = name_of(n - 1);
    std::memcpy(gptr(kName), last.c_str(), last.size() + 1);
    for (auto _ : state) {
        const uint32_t found = mirel::thiscall(&stream_config_get_number, kTable, 2u, kName, kOut, 0u, 0u) & 0xFF;
        if (found != 1 || lds32(kOut) != n - 1) {
            state.SkipWithError("the number was not read");
            break;
        }
    }
}
BENCHMARK(BM_GetNumber)->Arg(64)->Arg(512)->ArgName("n");

// The host baseline: the same scan over host records (group test first).
struct HostEntry {
    int group;
    const char* name;
};
void BM_HostLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool exact = state.range(1) != 0;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(name_of(i));
    std::vector<HostEntry> entries;
    for (int i = 0; i < n; ++i) {
        entries.push_back({3, names[i].c_str()});
        entries.push_back({2, names[i].c_str()});
    }
    const std::string wanted = name_of(n - 1);
    for (auto _ : state) {
        const HostEntry* found = nullptr;
        const char* w = wanted.c_str();
        benchmark::DoNotOptimize(w);
        for (const HostEntry& e : entries) {
            if (e.group != 2) continue;
            if (exact ? std::strcmp(e.name, w) == 0 : strcasecmp(e.name, w) == 0) {
                found = &e;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        if (found != &entries.back()) {
            state.SkipWithError("the host loop found another entry");
            break;
        }
    }
}
BENCHMARK(BM_HostLoop)->ArgsProduct({{64, 512}, {1, 0}})->ArgNames({"n", "exact"});

void BM_HostMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < n; ++i) map[name_of(i)] = i;
    const std::string wanted = name_of(n - 1);
    for (auto _ : state) {
        const auto it = map.find(wanted);
        benchmark::DoNotOptimize(it);
        if (it == map.end() || it->second != n - 1) {
            state.SkipWithError("the map found another entry");
            break;
        }
    }
}
BENCHMARK(BM_HostMap)->Arg(64)->Arg(512)->ArgName("n");

}  // namespace

BENCHMARK_MAIN();
