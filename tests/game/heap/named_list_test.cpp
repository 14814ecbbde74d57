// Named entry lookup in an object's entry list: exact names, and names
// compared without the two fixed prefixes.
#include "game/heap/named_list.h"

#include <string>

#include "game/core/core.h"
#include "game/core/core_test_support.h"

namespace {

using namespace mirel;
using namespace heap;

constexpr uint32_t kOwner = 0x00100000, kList = 0x00110000, kSlots = 0x00120000,
                   kEntries = 0x00130000, kNames = 0x00140000, kKey = 0x00150000;
constexpr const char* kLong = "GAME_PREFIX13";  // 13 characters
constexpr const char* kShort = "Short_";        // 6 characters

class NamedList : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        cstr(kLongNamePrefix, kLong);
        cstr(kShortNamePrefix, kShort);
        cstr(core::kEmptyText, "");
        st32(kOwner + kNamedListOwnerList, kList);
    }
    // Entries named `names` (nullptr: no name; "-": an empty slot) at
    // `offset` of each entry.
    void entries(std::initializer_list<const char*> names, uint32_t offset) {
        uint32_t i = 0;
        for (const char* n : names) {
            const uint32_t e = kEntries + 0x40 * i;
            gmemset(e, 0, 0x40);
            st32(kSlots + 4 * i, n != nullptr && std::string(n) == "-" ? 0 : e);
            if (n != nullptr) st32(e + offset, cstr(kNames + 0x40 * i, n));
            ++i;
        }
        words(kList, {0, 1, i, i, kSlots});
    }
    // Index of the entry found for `name` (0: no name), -1 for none.
    int find(mirel_fn f, const char* name) {
        const uint32_t key = name == nullptr ? 0 : cstr(kKey, name);
        const uint32_t e = method(f, kOwner, key);
        return e == 0 ? -1 : static_cast<int>((e - kEntries) / 0x40);
    }
};

TEST_F(NamedList, ExactNames) {
    entries({"-", "bolt", nullptr, "", "nut", "bolt"}, kNamedEntryName);
    struct Case {
        const char* name;
        int found;
    } cases[] = {{"bolt", 1}, {"nut", 4}, {"", 2}, {"bol", -1}, {"bolts", -1}, {"Bolt", -1}};
    for (const Case& c : cases) EXPECT_EQ(find(&heap_named_list_find, c.name), c.found) << c.name;
    words(kList, {0, 1, 0, 0, kSlots});
    EXPECT_EQ(find(&heap_named_list_find, "bolt"), -1);
    st32(kOwner + kNamedListOwnerList, 0);  // no list at all
    EXPECT_EQ(find(&heap_named_list_find, "bolt"), -1);
    EXPECT_EQ(find(&heap_named_list_find_stripped, "bolt"), -1);
}

TEST_F(NamedList, NamesWithoutThePrefixes) {
    const std::string l = kLong, s = kShort;
    const std::string names[] = {"door", l + s + "lamp", s, s + "key", l + "gate", "", "lamp"};
    entries({"-", nullptr, names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str(),
             names[4].c_str(), names[5].c_str(), names[6].c_str()},
            kStrippedEntryName);
    struct Case {
        std::string name;
        int found;
    } cases[] = {
        {"door", 2},
        {l + "door", 2},
        {s + "door", 2},
        {l + s + "door", 2},
        {"lamp", 3},            // both prefixes gone on the entry's side; the first of two
        {s, 4},                 // the short prefix alone stays
        {l + s, 4},
        {"key", 5},
        {"gate", 6},
        {s + "gate", 6},
        {"", -1},               // an empty name finds nothing
        {s + s + "key", -1},    // the short prefix goes once
        {"doo", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(find(&heap_named_list_find_stripped, c.name.c_str()), c.found) << c.name;
    EXPECT_EQ(find(&heap_named_list_find_stripped, nullptr), -1);
}

}  // namespace
