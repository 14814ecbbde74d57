// Shift_JIS conversion: 4 KiB of mixed text (ASCII, hiragana, katakana,
// full-width forms, line breaks and characters outside the table) converted
// into a WideString, beside a host loop that does the same conversion with
// a linear scan of the 424 pairs per character and a length measured before
// every character, in the same run. Every result is compared with the
// scan's, so the timed work really happened.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/guest_memory.h"
#include "game/fw/text.h"
#include "runtime/toolkit.h"

namespace {

using namespace mirel;

constexpr uint32_t kComponent = 0x00600000, kSource = 0x00700000, kResult = 0x00600100;
constexpr uint32_t kHeapBase = 0x01000000;
uint32_t g_next = kHeapBase;

std::string mixed_text() {
    const std::string pieces[] = {"Score 1200\r\n", "\x82\xA0\x82\xA2\x82\xA4", "\x83\x41\x83\x43",
                                  "\x82\x60\x82\x61", "\x88\xA2\x88\xB5", "\x89\x40?!", "\xE9\x41 abc ",
                                  "\x81\x40\x81\x41\n"};
    std::string s;
    for (size_t i = 0; s.size() < 4096; ++i) s += pieces[i % std::size(pieces)];
    s.resize(4096);
    if ((static_cast<uint8_t>(s.back()) & 0x80) != 0) s.back() = 'x';
    return s;
}

// The Part's conversion: a linear scan of the table, the source length
// measured before every character.
std::vector<uint16_t> scan_convert(const char* src) {
    auto find = [](uint32_t code) -> int {
        for (int k = 0; k < fwtext::kSjisPairs; ++k)
            if (fwtext::kSjisTable[static_cast<size_t>(k)].sjis == code) return k;
        return -1;
    };
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    std::vector<uint16_t> out;
    for (size_t i = 0; i < std::strlen(src);) {
        const uint32_t c = s[i];
        if (c == 0x0D) {
            ++i;
        } else if (c == 0x0A) {
            if (out.size() >= 2) out.push_back(0x0A);
            ++i;
        } else if (c & 0x80) {
            const int k = find((c << 8) | s[i + 1]);
            if (k >= 0) out.push_back(fwtext::kSjisTable[static_cast<size_t>(k)].utf16);
            i += 2;
        } else {
            const int k = find(c);
            if (k >= 0) out.push_back(static_cast<uint16_t>(c));
            ++i;
        }
    }
    return out;
}

class World : public BenchGuestMemory {
public:
    World() {
        mirel_dispatch_init();
        st8(0x003B7240, 1);
        mirel_manual_register(0x0005A770, [] { g_cpu.eax = 0x1000; ret(); });
        mirel_manual_register(0x000587F0, [] {
            g_cpu.eax = g_next;
            st32(g_next - 4, arg(1));
            g_next += (arg(1) + 31) & ~15u;
            ret();
        });
        mirel_manual_register(0x00064E00, [] { g_cpu.eax = ld32(g_cpu.ecx - 4); ret(); });
        mirel_manual_register(0x001A7830, [] {
            g_cpu.eax = g_next + 16;
            g_next += 48;
            st32(g_cpu.eax + 4, 1);
            ret();
        });
        const std::string text = mixed_text();
        std::memcpy(gptr(kSource), text.data(), text.size() + 1);
    }
};

bool same(uint32_t wide, const std::vector<uint16_t>& expect) {
    const uint32_t codes = ld32(wide + 12);
    for (size_t i = 0; i < expect.size(); ++i)
        if (ld16(codes + 2 * static_cast<uint32_t>(i)) != expect[i]) return false;
    return ld16(codes + 2 * static_cast<uint32_t>(expect.size())) == 0;
}

void BM_SjisConvert4K(benchmark::State& state) {
    World w;
    const std::vector<uint16_t> expect = scan_convert(gstr(kSource));
    int64_t right = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g_next = kHeapBase + 16;
        thiscall(&fw_text_from_sjis, kComponent, kResult, kSource);
        right += same(ld32(kResult), expect);
    }
    const double guest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (right != state.iterations()) state.SkipWithError("a conversion answered wrongly");
    int64_t host_right = 0;
    const auto host_start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        const char* src = gstr(kSource);
        benchmark::DoNotOptimize(src);
        host_right += scan_convert(src) == expect;
    }
    const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    if (host_right != state.iterations()) state.SkipWithError("the scan answered wrongly");
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4096);
    state.counters["texts_per_s"] = guest > 0 ? n / guest : 0;
    state.counters["scan_texts_per_s"] = host > 0 ? n / host : 0;
    if (guest > 0) state.counters["speedup_over_scan"] = host / guest;
}

BENCHMARK(BM_SjisConvert4K);

}  // namespace

BENCHMARK_MAIN();
