// Searches of object lists and RefArrays by name and by a key field, the
// sorted-array insertion index and the string-pointer comparison.
#include <cstdint>
#include <vector>

#include "core_test_support.h"
#include "game/core/core.h"

namespace {

constexpr uint32_t kDesc = 0x00200000;  // field descriptor: key at +4
constexpr uint32_t kList = 0x00210000, kArray = 0x00220000, kData = 0x00230000;
constexpr uint32_t kElems = 0x00240000;  // element i at kElems + 0x100 i

class CoreListSearch : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        st32(kDesc + 8, 4);
    }
    // Elements with the given names (nullptr: no name) or keys.
    uint32_t elem(uint32_t i) { return kElems + 0x100 * i; }
    void named(const std::vector<const char*>& names) {
        for (uint32_t i = 0; i < names.size(); ++i) {
            st32(elem(i) + 4, names[i] ? cstr(elem(i) + 0x40, names[i]) : 0);
            st32(kData + 4 * i, elem(i));
        }
        set_count(static_cast<uint32_t>(names.size()));
    }
    void keyed(const std::vector<uint32_t>& keys) {
        for (uint32_t i = 0; i < keys.size(); ++i) {
            st32(elem(i) + 4, keys[i]);
            st32(kData + 4 * i, elem(i));
        }
        set_count(static_cast<uint32_t>(keys.size()));
    }
    void set_count(uint32_t n) {
        words(kList + 8, {kData, n});
        words(kArray + 8, {n, n, kData});
    }
    uint32_t name(const char* s) { return cstr(0x00250000, s); }
};

TEST_F(CoreListSearch, NameSearchesCompareExactly) {
    named({"abc", "ab", "AB"});
    EXPECT_EQ(method(&core_list_find_by_name, kList, kDesc, name("ab")), elem(1));
    EXPECT_EQ(method(&core_array_find_by_name, kArray, kDesc, name("ab")), elem(1));
    EXPECT_EQ(method(&core_list_find_by_name, kList, kDesc, name("Ab")), 0u);
    EXPECT_EQ(method(&core_array_find_by_name, kArray, kDesc, name("abcd")), 0u);

    // The array search passes elements without a name and refuses a null
    // name or descriptor without reading the array.
    named({nullptr, "x"});
    EXPECT_EQ(method(&core_array_find_by_name, kArray, kDesc, name("x")), elem(1));
    // So does the list search: a nameless element (a member not bound yet)
    // matches no name and its name word 0 is never read as text.
    st8(0, 'x');
    st8(1, 0);
    EXPECT_EQ(method(&core_list_find_by_name, kList, kDesc, name("x")), elem(1));
    named({nullptr});
    EXPECT_EQ(method(&core_list_find_by_name, kList, kDesc, name("x")), 0u);
    words(kArray + 8, {5, 5, 0});
    EXPECT_EQ(method(&core_array_find_by_name, kArray, kDesc, 0), 0u);
    EXPECT_EQ(method(&core_array_find_by_name, kArray, 0, name("x")), 0u);
}

TEST_F(CoreListSearch, SecondEntriesOfTheNameSearches) {
    named({"a", "b"});
    // After the prologue: ECX saved on the stack, EAX = the descriptor.
    uint32_t esp0 = g_cpu.esp;
    mirel::push(name("b"));
    mirel::push(kDesc);
    mirel::push(0);            // return address
    mirel::push(0x5EC5EC5E);   // the saved ECX
    g_cpu.ecx = kArray;
    g_cpu.eax = kDesc;
    core_array_find_by_name_entry2();
    EXPECT_EQ(g_cpu.eax, elem(1));
    EXPECT_EQ(g_cpu.ecx, 0x5EC5EC5Eu);
    EXPECT_EQ(g_cpu.esp, esp0);

    // The bare return removes the two arguments and leaves EAX alone.
    g_cpu.eax = 0x42;
    EXPECT_EQ(method(&core_list_find_by_name_return, kList, 1, 2), 0x42u);
}

TEST_F(CoreListSearch, IndexAndFieldSearches) {
    set_count(0);
    EXPECT_EQ(method(&core_list_index_of, kList, elem(0)), 0xFFFFFFFFu);
    words(kData, {7, 9, 7});
    words(kList + 8, {kData, 3});
    EXPECT_EQ(method(&core_list_index_of, kList, 7), 0u);
    EXPECT_EQ(method(&core_list_index_of, kList, 9), 1u);
    EXPECT_EQ(method(&core_list_index_of, kList, 8), 0xFFFFFFFFu);

    keyed({10, 20, 20});
    st32(kData, 0);  // a null element is passed over
    EXPECT_EQ(method(&core_array_find_by_field, kArray, kDesc, 20), elem(1));
    EXPECT_EQ(method(&core_array_find_by_field, kArray, kDesc, 10), 0u);
    EXPECT_EQ(method(&core_array_find_by_field, kArray, 0, 20), 0u);
}

TEST_F(CoreListSearch, SortedIndexIsAnInsertionPosition) {
    keyed({1, 3, 5, 7});
    struct Case {
        uint32_t key, index;
    } cases[] = {{5, 2}, {6, 3}, {0, 0}, {9, 4}, {1, 0}, {7, 3}, {2, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, c.key), c.index) << c.key;

    keyed({0x7FFFFFFF, 0x80000000});
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, 0x80000000), 1u);
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, 0x90000000), 2u);
    keyed({4});
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, 5), 1u);
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, 4), 0u);
    keyed({});
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, kDesc, 4), 0u);
    EXPECT_EQ(method(&core_array_sorted_index_by_field, kArray, 0, 4), 0xFFFFFFFFu);
}

TEST_F(CoreListSearch, StringPointerCompare) {
    struct Case {
        const char *a, *b;
        int32_t r;
    } cases[] = {{"a", "ab", -1}, {"ab", "a", 1}, {"same", "same", 0}, {"\xE0", "a", 1}, {"", "", 0}};
    for (const Case& c : cases) {
        words(0x00260000, {cstr(0x00261000, c.a), cstr(0x00262000, c.b)});
        EXPECT_EQ(static_cast<int32_t>(plain(&core_strptr_compare, 0x00260000, 0x00260004)), c.r)
            << c.a << " " << c.b;
    }
}

}  // namespace
