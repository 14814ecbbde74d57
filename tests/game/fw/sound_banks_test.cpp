// Banks: one bank into its driver slot, the list's load, poll and unload,
// presets and the bank class's initialiser.
#include "tests/game/fw/sound_world.h"

namespace {

using namespace snd_world;

class SoundBanks : public SoundWorld {
protected:
    static inline int32_t s_areas_answer = 0, s_load_answer = 0;
    static inline std::vector<uint32_t> s_status;  // answers of the status query, in turn
    void SetUp() override {
        SoundWorld::SetUp();
        s_areas_answer = 0;
        s_load_answer = 0;
        s_status.clear();
        place(kDrvSetBankAreas, [] {
            record<kDrvSetBankAreas, 1, false>();
            g_cpu.eax = static_cast<uint32_t>(s_areas_answer);
            ret();
        });
        place(kDrvBankLoad, [] {
            record<kDrvBankLoad, 2, false>();
            g_cpu.eax = static_cast<uint32_t>(s_load_answer);
            ret();
        });
        place(kDrvRequestStatus, [] {
            record<kDrvRequestStatus, 1, false>();
            g_cpu.eax = s_status.empty() ? 0 : s_status.front();
            if (!s_status.empty()) s_status.erase(s_status.begin());
            ret();
        });
        st32(kSys + kBankMode, 1);
    }
    uint32_t bank(uint32_t cls = kBankCls) {
        const uint32_t b = new_object(cls);
        const uint32_t n = ld32(kResourceList + 8);
        st32(b + kBankData, 0x02700000 + 0x1000 * n);
        st32(b + kBankWordA, 0x100 + n);
        st32(b + kBankWordB, 0x200 + n);
        push(kResourceList, b);
        return b;
    }
    bool load_one(uint32_t b) { return (sys(&fw_sound_bank_load, b) & 0xFF) != 0; }
};

TEST_F(SoundBanks, OneBankIntoItsSlot) {
    const uint32_t b = bank();
    st32(b + kBankSlot, 3);
    st32(kSlotTableA + 12, 9);  // the slot held another bank
    EXPECT_TRUE(load_one(b));
    EXPECT_EQ(calls_to(kDrvBankUnload).at(0).args, (std::vector<uint32_t>{3}));
    EXPECT_EQ(calls_to(kDrvSetBankAreas).at(0).args, (std::vector<uint32_t>{kSlotTableA}));
    EXPECT_EQ(calls_to(kDrvBankLoad).at(0).args, (std::vector<uint32_t>{3, 0x02700000}));
    EXPECT_EQ(calls_to(kHeapDelete).at(0).args, (std::vector<uint32_t>{0x02700000}));
    EXPECT_EQ(ld32(kSlotTableA + 12), 0x100u);
    EXPECT_EQ(ld32(kSlotTableB + 12), 0x200u);
    EXPECT_EQ(ld32(b + kBankData), 0u);
    EXPECT_EQ(ld8(b + kBankLoaded), 1);
    // Loaded: untouched.
    g_calls.clear();
    EXPECT_TRUE(load_one(b));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SoundBanks, RefusalsAndSlotsOutsideTheTables) {
    const uint32_t b = bank();
    struct Case {
        uint32_t slot;
        int32_t areas, load;
        uint32_t word_a, word_b;  // slot 2's table words after the refusal
    } cases[] = {{2, -1, 0, 0x7, 0x8}, {2, 0, -3, 0x100, 0x200}, {16, 0, 0, 0x7, 0x8}, {0xFFFFFFFFu, 0, 0, 0x7, 0x8}};
    for (const Case& c : cases) {
        st32(kSlotTableA + 8, 0x7);
        st32(kSlotTableB + 8, 0x8);
        st32(b + kBankSlot, c.slot);
        s_areas_answer = c.areas;
        s_load_answer = c.load;
        g_calls.clear();
        EXPECT_FALSE(load_one(b)) << c.slot;
        EXPECT_EQ(ld32(b + kBankData), 0x02700000u);
        EXPECT_EQ(ld8(b + kBankLoaded), 0);
        EXPECT_TRUE(calls_to(kHeapDelete).empty());
        EXPECT_EQ(ld32(kSlotTableA + 8), c.word_a) << c.slot;
        EXPECT_EQ(ld32(kSlotTableB + 8), c.word_b) << c.slot;
        EXPECT_EQ(ld32(kSlotTableB) | ld32(kSlotTableB + 64), 0u);  // where slot 16 of A and B would land
        if (c.slot >= 16) {
            EXPECT_TRUE(g_calls.empty());
        }
    }
}

TEST_F(SoundBanks, LoadAllByMode) {
    const uint32_t b0 = bank(), b1 = bank(kPlainCls), b2 = bank();
    st32(kSys + kBankMode, 0);
    EXPECT_EQ(sys(&fw_sound_banks_load_all) & 0xFF, 1u);
    EXPECT_TRUE(g_calls.empty());
    st32(kSys + kBankMode, 1);
    EXPECT_EQ(sys(&fw_sound_banks_load_all) & 0xFF, 0u);  // another class in the list
    EXPECT_EQ(ld32(b0 + kBankSlot), 0u);
    EXPECT_EQ(ld32(b2 + kBankSlot), 2u);
    EXPECT_EQ(ld8(b0 + kBankLoaded), 1);
    EXPECT_EQ(ld8(b2 + kBankLoaded), 1);
    EXPECT_EQ(ld32(b1 + kBankSlot), 0u);
    // An empty list.
    st32(kResourceList + 8, 0);
    EXPECT_EQ(sys(&fw_sound_banks_load_all) & 0xFF, 1u);
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 1u);
    EXPECT_EQ(sys(&fw_sound_banks_unload, 1u) & 0xFF, 1u);
}

TEST_F(SoundBanks, SeventeenBanksStayInsideTheTables) {
    std::vector<uint32_t> banks;
    for (int k = 0; k < 17; ++k) banks.push_back(bank());
    st32(0x003BCBA0, 0x11111111);
    st32(0x003BCBA4, 0x22222222);
    st32(0x003BCBE8, 0x33333333);
    EXPECT_EQ(sys(&fw_sound_banks_load_all) & 0xFF, 0u);
    EXPECT_EQ(calls_to(kDrvBankLoad).size(), 16u);
    EXPECT_EQ(ld8(banks[16] + kBankLoaded), 0);
    EXPECT_EQ(ld32(banks[16] + kBankSlot), 0u);
    for (uint32_t k = 0; k < 16; ++k) st32(kSlotState + 4 * k, 1);
    s_status.assign(17, 3);
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 0u);
    EXPECT_EQ(calls_to(kDrvRequestStatus).size(), 16u);
    // Element 16 claims slot 15 in its own word: it is still never unloaded.
    st8(banks[16] + kBankLoaded, 1);
    st32(banks[16] + kBankSlot, 15);
    g_calls.clear();
    sys(&fw_sound_banks_unload, 1u);
    EXPECT_EQ(calls_to(kDrvBankUnload).size(), 16u);
    EXPECT_EQ(ld32(0x003BCBA0), 0x11111111u);
    EXPECT_EQ(ld32(0x003BCBA4), 0x22222222u);
    EXPECT_EQ(ld32(0x003BCBE8), 0x33333333u);
}

TEST_F(SoundBanks, PollFinishingSlotZeroStartsSlotOne) {
    const uint32_t b0 = bank(), b1 = bank(), b2 = bank();
    st32(b0 + kBankSlot, 0);
    st32(b1 + kBankSlot, 1);
    st32(b2 + kBankSlot, 2);
    st32(kSlotState, 1);
    st32(kSlotState + 8, 1);
    s_status = {2, 1};
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 0u);  // slot 2 still loading
    EXPECT_EQ(ld32(kSlotState), 2u);
    EXPECT_EQ(ld8(b0 + kBankLoaded), 1);
    EXPECT_EQ(ld32(b0 + kBankData), 0u);
    EXPECT_EQ(calls_to(kHeapDelete).at(0).args, (std::vector<uint32_t>{0x02700000}));
    // Slot 1 loaded in the same call (the stand-in driver holds it at once).
    ASSERT_EQ(calls_to(kDrvBankLoad).size(), 1u);
    EXPECT_EQ(calls_to(kDrvBankLoad)[0].args[0], 1u);
    EXPECT_EQ(ld8(b1 + kBankLoaded), 1);
    EXPECT_EQ(calls_to(kDrvRequestStatus).size(), 2u);  // slot 0, then slot 2
    EXPECT_EQ(ld32(kSlotState + 8), 1u);
    // Failed statuses answer 0 and are kept.
    s_status = {0xFFFFFFFEu};
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 0u);
    EXPECT_EQ(ld32(kSlotState + 8), 0xFFFFFFFEu);
    s_status = {0};
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 0u);
    EXPECT_EQ(sys(&fw_sound_banks_poll) & 0xFF, 1u);
}

TEST_F(SoundBanks, UnloadKeepsSlotZeroUnlessAll) {
    const uint32_t b0 = bank(), b1 = bank(kPlainCls), b2 = bank();
    st32(b2 + kBankSlot, 2);
    st8(b0 + kBankLoaded, 1);
    st8(b2 + kBankLoaded, 1);
    st8(b1 + kBankLoaded, 1);
    for (uint32_t s : {0u, 1u, 2u}) {
        st32(kSlotTableA + 4 * s, 5);
        st32(kSlotTableB + 4 * s, 6);
        st32(kSlotState + 4 * s, 2);
    }
    place(kDrvBankUnload, &answer_const<kDrvBankUnload, 1, false, 0xFFFFFFFEu>);  // refused: cleared anyway
    EXPECT_EQ(sys(&fw_sound_banks_unload, 0u) & 0xFF, 1u);
    ASSERT_EQ(calls_to(kDrvBankUnload).size(), 1u);
    EXPECT_EQ(calls_to(kDrvBankUnload)[0].args[0], 2u);
    EXPECT_EQ(ld32(kSlotTableA + 8) | ld32(kSlotTableB + 8) | ld32(kSlotState + 8), 0u);
    EXPECT_EQ(ld32(kSlotTableA), 5u);   // slot 0 keeps its bank
    EXPECT_EQ(ld32(kSlotTableA + 4), 5u);  // the plain resource is skipped
    EXPECT_EQ(lds32(kResourceList + 8), 0);
    EXPECT_EQ(ld32(b0 + 4), 0u);  // every element released
    EXPECT_EQ(ld32(b1 + 4), 0u);
    EXPECT_EQ(ld32(kResourceList + 16), 0u);
    EXPECT_EQ(calls_to(kSetCapacity).at(0).args, (std::vector<uint32_t>{0, 4}));
}

TEST_F(SoundBanks, ResetSelectsTheDefaultEmptiesPresetsAndUnloads) {
    const uint32_t p = new_object(kPresetCls);
    st32(p + kName, text("default"));
    st32(p + kPresetValue, 0x1234);
    EXPECT_EQ(sys(&fw_sound_add_preset, p) & 0xFF, 1u);
    EXPECT_EQ(ld32(p + 4), 2u);
    const uint32_t b = bank();
    sys(&fw_sound_reset_presets_and_banks);
    EXPECT_EQ(calls_to(kDrvSendPair).at(0).args, (std::vector<uint32_t>{kReverbCode, 0x1234}));
    EXPECT_EQ(ld8(kReverbPending), 1);
    EXPECT_EQ(lds32(kPresetList + 8), 0);
    EXPECT_EQ(ld32(p + 4), 1u);
    EXPECT_EQ(lds32(kResourceList + 8), 0);
    EXPECT_EQ(ld32(b + 4), 0u);
}

TEST_F(SoundBanks, PresetsOfExactlyTheClass) {
    struct Case {
        uint32_t cls;
        uint32_t want;
    } cases[] = {{kPresetCls, 1}, {kOtherCls, 0}, {kBankCls, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(sys(&fw_sound_add_preset, new_object(c.cls)) & 0xFF, c.want) << c.cls;
    }
    EXPECT_EQ(sys(&fw_sound_add_preset, 0u) & 0xFF, 0u);
    EXPECT_EQ(lds32(kPresetList + 8), 1);
}

TEST_F(SoundBanks, ClassInitialiserBindsOnlyAMemberOfTheKind) {
    constexpr uint32_t kRegistry = 0x02800000, kMember = 0x02800100, kKind = 0x02800200;
    st32(kNameRegistry, kRegistry);
    st32(kSlotMemberKind, kKind);
    static uint32_t s_member;
    static bool s_kind;
    place(kRegistryAdd, &answer_const<kRegistryAdd, 2, true>);
    place(kFindMember, [] {
        record<kFindMember, 1, true>();
        g_cpu.eax = s_member;
        ret(4);
    });
    place(kIsKindOf, [] {
        record<kIsKindOf, 1, true>();
        g_cpu.eax = 0xABCDEF00u | (s_kind ? 1 : 0);
        ret(4);
    });
    place(kGlobalListFind, &answer_const<kGlobalListFind, 1, true>);
    struct Case {
        uint32_t member;
        bool kind;
        size_t binds;
    } cases[] = {{kMember, true, 1}, {kMember, false, 0}, {0, true, 0}};
    for (const Case& c : cases) {
        s_member = c.member;
        s_kind = c.kind;
        g_calls.clear();
        const uint32_t esp0 = g_cpu.esp;
        ccall(&fw_sound_bank_class_init);
        EXPECT_EQ(g_cpu.esp, esp0);
        EXPECT_EQ(calls_to(kRegistryAdd).at(0).self, kRegistry);
        EXPECT_EQ(calls_to(kRegistryAdd).at(0).args, (std::vector<uint32_t>{kBankValueName, 32}));
        EXPECT_EQ(calls_to(kFindMember).at(0).self, kBankCls);
        EXPECT_EQ(calls_to(kFindMember).at(0).args[0], kBankMemberName);
        const auto binds = calls_to(kGlobalListFind);
        ASSERT_EQ(binds.size(), c.binds);
        if (c.binds) {
            EXPECT_EQ(binds[0].self, kMember);
            EXPECT_EQ(binds[0].args[0], kBankValueName);
        }
    }
}

}  // namespace
