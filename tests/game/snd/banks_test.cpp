// Bank areas, bank loading and unloading, program 0's parts and the driver
// lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "snd_test_support.h"

using namespace mirel;
using namespace sndt;

namespace {

class SndBanks : public SndTest {
protected:
    int32_t areas(std::initializer_list<std::pair<uint32_t, uint32_t>> changes) {
        const uint32_t sizes = 0x00800000;
        for (uint32_t k = 0; k < 16; ++k) st32(sizes + 4 * k, ld32(kStateAddr + kAreaSize + 4 * k));
        for (auto [k, size] : changes) st32(sizes + 4 * k, size);
        return static_cast<int32_t>(ccall(&snd_set_bank_areas, sizes));
    }
    int32_t load(uint32_t slot, uint32_t image = kImage) {
        return static_cast<int32_t>(ccall(&snd_bank_load, slot, image));
    }
};

TEST_F(SndBanks, EightAreasOfOneMebibyte) {
    EXPECT_EQ(lay_out_areas(), 0);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(ld32(kStateAddr + kAreaSize + 4 * k), k < 8 ? 0x100000u : 0u) << k;
        EXPECT_EQ(ld32(kStateAddr + kAreaStart + 4 * k), kSampleMemory + 0x100000 * (k < 8 ? k : 8)) << k;
    }
    EXPECT_EQ(ld32(kStateAddr + kAreasEnd), kSampleMemory + 0x800000);
    EXPECT_EQ(ld32(kStateAddr + kMemLeft), 0u);
    EXPECT_EQ(ld8(kStateAddr + kAreasDefined), 1);
}

TEST_F(SndBanks, LayoutRefusals) {
    EXPECT_EQ(areas({{0, 0x100010}}), -2);
    EXPECT_EQ(ld32(kStateAddr + kAreaSize), 0u);
    EXPECT_EQ(ld8(kStateAddr + kAreasDefined), 0);
    // Area 1 does not fit: area 0 keeps its new size.
    EXPECT_EQ(areas({{0, 0x700000}, {1, 0x200000}}), -1);
    EXPECT_EQ(ld32(kStateAddr + kAreaSize), 0x700000u);
    EXPECT_EQ(ld32(kStateAddr + kAreaSize + 4), 0u);
}

TEST_F(SndBanks, LayoutNeverMovesALoadedBank) {
    ASSERT_EQ(lay_out_areas(), 0);
    build_image();
    ASSERT_EQ(load(1), 0);
    ASSERT_EQ(load(5), 0);
    const uint32_t start5 = ld32(kStateAddr + kAreaStart + 20);
    EXPECT_EQ(areas({{3, 0x80000}}), -2);   // would move area 5
    EXPECT_EQ(areas({{1, 0x80000}}), -2);   // resizes area 1
    EXPECT_EQ(areas({{5, 0x80000}}), -2);
    EXPECT_EQ(ld32(kStateAddr + kAreaStart + 20), start5);
    EXPECT_EQ(ld32(kStateAddr + kAreaSize + 12), 0x100000u);
    EXPECT_EQ(areas({{6, 0x80000}}), 0);    // above every loaded bank
    EXPECT_EQ(ld32(kStateAddr + kAreaSize + 24), 0x80000u);
}

TEST_F(SndBanks, LoadRefusalsChangeNothing) {
    struct Case {
        const char* name;
        uint32_t slot;
        bool lay_out;
        std::function<void()> change;
        int32_t expected;
    };
    const Case cases[] = {
        {"bad slot", 16, true, [] {}, -1},
        {"slot without area", 9, true, [] {}, -2},
        {"areas not defined", 2, false, [] { st32(kStateAddr + kAreaSize + 8, 0x100000); }, -4},
        {"second word", 0, true, [] { st32(kImage + 4, 0x4454504C); }, -8},
        {"old version", 0, true, [] { st16(kImage + 8, 0x2801); }, -7},
        {"other chunk", 0, true, [] { st32(kImage + 100, 0x534E4445); }, 0},
        {"larger than area", 0, true, [] { st32(kImage + 16, 0x200000); }, -6},
        {"truncated", 0, true, [] { st32(kImage + 16, 150); }, -8},
        {"layout offsets past size", 0, true, [] { st16(kImage + 188, 0x7FFF); }, -8},
        {"table past size", 0, true, [] { st32(kImage + 184, kImageSize); }, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_up_state();
        if (c.lay_out) {
            ASSERT_EQ(lay_out_areas(), 0);
        }
        build_image();
        c.change();
        EXPECT_EQ(load(c.slot), c.expected);
        for (uint32_t k = 0; k < 16; ++k) {
            EXPECT_EQ(ld32(bank_slot(k)), 0xFFFFFFFFu);
            EXPECT_EQ(ld8(kStateAddr + kAreaLoaded + k), 0);
        }
        EXPECT_EQ(ld8(kStateAddr + kPartsInUse), 0);
        EXPECT_EQ(ld32(kSampleMemory), 0u);
    }
}

TEST_F(SndBanks, SecondLoadOfASlotAndThePartBudget) {
    ASSERT_EQ(lay_out_areas(), 0);
    build_image(kImage, 2, 40);
    ASSERT_EQ(load(0), 0);
    EXPECT_EQ(load(0), -3);
    build_image(kImage, 2, 30);
    EXPECT_EQ(load(1), -5);
    EXPECT_EQ(ld8(kStateAddr + kPartsInUse), 40);
    EXPECT_EQ(ld32(bank_slot(1)), 0xFFFFFFFFu);
}

TEST_F(SndBanks, ProgramZeroBuildsAndRoutesItsParts) {
    const uint32_t ch = channel_rec(0);
    st8(ch + 10, 0x30);
    st8(ch + 12, 0x30);
    const uint32_t bank = load_bank();
    EXPECT_EQ(bank, kSampleMemory);
    EXPECT_EQ(ld32(bank), 0x78626F78u);
    EXPECT_EQ(ld32(bank + kImageSize - 4), ld32(kImage + kImageSize - 4));
    const uint32_t bs = bank_slot(0);
    EXPECT_EQ(ld32(bs), 7u);
    EXPECT_EQ(ld8(bs + 12), 2);
    EXPECT_EQ(ld8(bs + 13), kBankId);
    EXPECT_EQ(ld8(bs + 14), 0x33);
    EXPECT_EQ(ld8(kStateAddr + kAreaLoaded), 1);
    EXPECT_EQ(ld8(kStateAddr + kPartsInUse), 2);
    EXPECT_EQ(ld32(ch + 4), bank + kLayout0);
    EXPECT_EQ(ld8(ch + 8), 0xFF);
    EXPECT_EQ(ld8(ch + 9), 0x7F);
    EXPECT_EQ(ld8(ch + 11), 0x50);
    // Entries 0 and 2 are active: parts 0 and 1, routed by group.
    for (uint32_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const uint32_t pr = part_rec(p);
        const uint32_t entry = bank + kLayout0 + 8 + 24 * (2 * p);
        EXPECT_EQ(ld8(pr), 1);
        EXPECT_EQ(ld8(pr + 1), 0x80);
        EXPECT_EQ(ld8(pr + 3), 2 * p);
        EXPECT_EQ(ld8(pr + 6), 0x05);
        EXPECT_EQ(ld8(pr + 7), 0x64);
        for (uint32_t b = 8; b <= 20; ++b) EXPECT_EQ(ld8(pr + b), 0x40 + b);
        EXPECT_EQ(ld8(pr + 21), 0);
        EXPECT_EQ(ld8(pr + 22), 0);
        EXPECT_EQ(ld8(pr + 26), 0);
        EXPECT_EQ(ld8(pr + 27), 0x10);  // 0x30 + 2 x 0x30 - 128
        EXPECT_EQ(ld8(pr + 28), 0x40);
        EXPECT_EQ(ld32(pr + 32), entry);
        EXPECT_EQ(ld32(pr + 36), bank + kProgram);
    }
    EXPECT_EQ(ld8(part_rec(2)), 0);
    EXPECT_EQ(ld32(routing(0, 0)), 0xFFFFFF00u);
    EXPECT_EQ(ld32(routing(0, 1)), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(routing(0, 2)), 0xFFFFFF01u);
}

TEST_F(SndBanks, ProgramChangePastTheHighestChangesNothing) {
    const uint32_t bank = load_bank();
    st32(kStateAddr + kEvent, 0xC0000500);  // program 5 on channel 0
    ccall(&snd_channel_program_change, 1);
    EXPECT_EQ(ld8(channel_rec(0) + 8), 0xFF);
    EXPECT_EQ(ld32(channel_rec(0) + 4), bank + kLayout0);
    EXPECT_EQ(ld8(part_rec(0)), 1);
    EXPECT_EQ(ld32(routing(0, 0)), 0xFFFFFF00u);
}

TEST_F(SndBanks, UnloadReleasesEverythingTheBankUses) {
    load_bank();
    const uint32_t vr = voice_rec(4);
    st8(vr + kVBankKey, 0);
    st8(emitter_rec(3), 0);
    st8(emitter_rec(3) + 1, 1);
    st32(kStateAddr + kLastEvent, 0x90403C00);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_bank_unload, 16)), -1);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_bank_unload, 0)), 0);
    const uint32_t bs = bank_slot(0);
    EXPECT_EQ(ld32(bs), 0xFFFFFFFFu);
    EXPECT_EQ(ld8(bs + 12), 0);
    EXPECT_EQ(ld8(bs + 13), 0xFF);
    EXPECT_EQ(ld8(bs + 14), 0xFF);
    EXPECT_EQ(ld8(kStateAddr + kPartsInUse), 0);
    EXPECT_EQ(ld8(kStateAddr + kAreaLoaded), 0);
    EXPECT_EQ(ld32(kStateAddr + kLastEvent), 0u);
    EXPECT_EQ(ld8(part_rec(0)), 0);
    EXPECT_EQ(ld8(part_rec(1)), 0);
    EXPECT_EQ(ld32(routing(0, 0)), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(routing(0, 2)), 0xFFFFFFFFu);
    EXPECT_EQ(ld8(vr + kVBankKey), 0xFF);
    EXPECT_EQ(ld8(emitter_rec(3)), 0xFF);
    EXPECT_EQ(ld8(emitter_rec(3) + 1), 0);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_bank_unload, 0)), -2);
    // The slot loads again.
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_bank_load, 0, kImage)), 0);
}

TEST_F(SndBanks, BankRoutinesWaitForTheDriverLock) {
    const uint32_t sizes = 0x00800000;
    for (uint32_t k = 0; k < 16; ++k) st32(sizes + 4 * k, k < 8 ? 0x100000 : 0);
    build_image();
    struct Step {
        const char* name;
        std::function<uint32_t()> run;
    };
    const Step steps[] = {
        {"layout", [&] { return ccall(&snd_set_bank_areas, sizes); }},
        {"load", [&] { return ccall(&snd_bank_load, 0, kImage); }},
        {"unload", [&] { return ccall(&snd_bank_unload, 0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::thread holder([&] {
            std::lock_guard<std::mutex> hold(driver_lock());
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            released = true;
        });
        while (!held) std::this_thread::yield();
        EXPECT_EQ(step.run(), 0u);
        EXPECT_TRUE(released);
        holder.join();
    }
    EXPECT_EQ(ld32(bank_slot(0)), 0xFFFFFFFFu);
}

}  // namespace
