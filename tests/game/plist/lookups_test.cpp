// The cached name look-up, pad selection by code and the flag table.
#include "game/plist/lookups.h"

#include <string>

#include "game/core/globals.h"
#include "game/plist/call_world.h"

namespace {

using namespace plist_test;

class Lookups : public CallWorld {
protected:
    static constexpr uint32_t kEnumA = 0x02C00000, kEnumB = 0x02C01000, kName = 0x02C02000;
    static constexpr uint32_t kPad = 0x02C03000, kPadList = 0x02C03100, kFlags = 0x02C04000;
    // A stand-in enumeration look-up: "walk" is 3 and "run" 7 in every
    // enumeration; it counts its calls.
    static inline int s_lookups = 0;
    void SetUp() override {
        CallWorld::SetUp();
        s_lookups = 0;
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        place(plist::kEnumLookupName, [] {
            ++s_lookups;
            const std::string name = gstr(arg(2));
            const int32_t position = name == "walk" ? 3 : name == "run" ? 7 : name.size() > 60 ? 9 : -1;
            if (position >= 0) {
                st32(arg(1), 0x600D);
                st32(arg(3), static_cast<uint32_t>(position));
            }
            g_cpu.eax = arg(1);
            ret(12);
        });
    }
    uint32_t lookup(uint32_t names, const std::string& name) {
        return stdcall(&plist_find_name_index_cached, names, cstr(kName, name));
    }
};

TEST_F(Lookups, TheLastFoundPairIsCached) {
    EXPECT_EQ(lookup(kEnumA, "walk"), 3u);
    EXPECT_EQ(lookup(kEnumA, "walk"), 3u);
    EXPECT_EQ(s_lookups, 1) << "a repeated look-up asks the enumeration once";
    EXPECT_EQ(lookup(kEnumB, "walk"), 3u);
    EXPECT_EQ(s_lookups, 2) << "another enumeration misses";
    EXPECT_EQ(lookup(kEnumB, "fly"), 0xFFFFFFFFu);
    EXPECT_EQ(lookup(kEnumB, "walk"), 3u);
    EXPECT_EQ(s_lookups, 3) << "a failed look-up leaves the found pair cached";
    const std::string long_name(70, 'x');
    EXPECT_EQ(lookup(kEnumB, long_name), 9u);
    EXPECT_EQ(lookup(kEnumB, long_name), 9u);
    EXPECT_EQ(s_lookups, 5) << "names that do not fit the cache are looked up each time";
    EXPECT_EQ(lookup(kEnumB, "walk"), 3u);
    EXPECT_EQ(s_lookups, 5);
}

TEST_F(Lookups, PadStateByCode) {
    words(plist::kPadCodeTable, {100, 200, 300, 400});
    ref_array(kPadList, 9, 9, 0x500);  // elements 0x500 .. 0x508
    st32(kPad + plist::kPadStates, kPadList);
    struct Case {
        int32_t code;
        uint8_t bank;
        uint32_t element;
    };
    for (const Case& c : {Case{-12, 0, 2}, Case{-12, 1, 6}, Case{-10, 1, 4}, Case{-13, 0, 3}, Case{300, 0, 2},
                          Case{400, 1, 7}, Case{-9, 0, 8}, Case{-14, 1, 8}, Case{999, 0, 8}, Case{999, 1, 8}}) {
        SCOPED_TRACE(testing::Message() << c.code << " bank " << int(c.bank));
        st8(kPad + plist::kPadBank, c.bank);
        EXPECT_EQ(method(&plist_slot_for_code, kPad, static_cast<uint32_t>(c.code)), 0x500 + c.element);
    }
}

TEST_F(Lookups, FlagTableHolds209Bytes) {
    ref_array(kFlags + 0x40, 0, 0);
    st32(kFlags + plist::kFlagBytes, kFlags + 0x40);
    method(&plist_flags_init, kFlags, 0u);
    EXPECT_EQ(lds32(kFlags + 0x40 + 8), 209);
    const uint32_t data = ld32(kFlags + 0x40 + 16);
    gmemset(data, 0, 209);
    struct Case {
        int32_t index;
        bool stored;
    };
    for (const Case& c : {Case{208, true}, Case{0, true}, Case{209, false}, Case{-1, false}}) {
        g_cpu.eax = 0xFFFFFFFF;
        EXPECT_EQ(method(&plist_flags_set, kFlags, static_cast<uint32_t>(c.index), 0x5Au), 0xFFFFFF00u);
        if (c.stored) {
            EXPECT_EQ(ld8(data + static_cast<uint32_t>(c.index)), 0x5Au);
        }
    }
    EXPECT_EQ(ld8(data + 209), 0u) << "nothing past the end";
    // A table that already has room keeps its storage.
    method(&plist_flags_init, kFlags, 0u);
    EXPECT_EQ(ld32(kFlags + 0x40 + 16), data);
    EXPECT_EQ(ld8(data + 208), 0x5Au);
}

}  // namespace
