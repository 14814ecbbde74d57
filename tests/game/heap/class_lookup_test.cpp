// Class tree positions, class by name, member by path, named entry or field.
#include "game/heap/class_lookup.h"

#include "game/heap/object_model_test_support.h"

namespace {

using namespace om_test;
using namespace mirel;

class ClassLookup : public ObjectModelTest {
protected:
    static constexpr uint32_t kTexts = 0x02400000;
    static constexpr uint32_t kClassNameKind = 0x003B6588;
    uint32_t text_at = kTexts;
    uint32_t text(const std::string& s) {
        const uint32_t at = cstr(text_at, s);
        text_at += 0x40;
        return at;
    }
    uint32_t named_member(uint32_t n, const std::string& name) {
        const uint32_t m = member(n);
        st32(m + 12, text(name));
        return m;
    }
    uint32_t named_class(uint32_t n, const std::string& name, std::vector<uint32_t> members) {
        const uint32_t c = test_class(n, 0, members);
        st32(c + 28, text(name));
        return c;
    }
    void class_table(std::vector<uint32_t> classes) {
        st32(kFramework + 24, object_list(kFramework + 0x1000, classes));
        const uint32_t kind = 0x02410000;
        words(kind, {0, 0, 28});
        st32(kClassNameKind, kind);
        const uint32_t member_kind = 0x02410010;
        words(member_kind, {0, 0, 12});
        st32(core::kMemberNameField, member_kind);
    }
};

TEST_F(ClassLookup, TreePositionsArePreOrder) {
    const uint32_t root = test_class(1, 0), a = test_class(2, 0), a1 = test_class(3, 0),
                   b = test_class(4, 0);
    st32(root + 52, object_list(root + 0x300, {a, b}));
    st32(a + 52, object_list(a + 0x300, {a1}));
    const uint32_t expected[] = {root, a, a1, b, 0};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(method(&heap_class_tree_walk, root, i), expected[i]) << i;
    EXPECT_EQ(method(&heap_class_tree_walk, a, 1u), a1);
    EXPECT_EQ(method(&heap_class_tree_walk, b, 0u), b);
    EXPECT_EQ(method(&heap_class_tree_walk, b, 1u), 0u);
}

TEST_F(ClassLookup, ClassByNameOnlyWhileReflectionIsUp) {
    const uint32_t foo = named_class(1, "Foo", {}), bar = named_class(2, "Bar", {});
    class_table({foo, bar});
    EXPECT_EQ(plain(&heap_find_class_by_name, text("Bar")), bar);
    EXPECT_EQ(plain(&heap_find_class_by_name, text("Ba")), 0u);
    st8(kFramework, 0);
    EXPECT_EQ(plain(&heap_find_class_by_name, text("Bar")), 0u);
}

TEST_F(ClassLookup, MemberByPathSearchesEveryClassWhoseNameStartsTheRest) {
    st32(0x003946C0, text("P:"));
    st32(0x003946C4, text("::"));
    const uint32_t fx = named_member(1, "x"), fbx = named_member(2, "x"), y = named_member(3, "y");
    const uint32_t foo = named_class(1, "Foo", {y, fx});
    const uint32_t foobar = named_class(2, "FooBar", {fbx});
    struct Case {
        std::vector<uint32_t> table;
        const char* path;
        uint32_t found;
    } cases[] = {{{foo, foobar}, "P:FooBar::x", fbx}, {{foobar, foo}, "P:FooBar::x", fx},
                 {{foo, foobar}, "P:Foo::y", y},      {{foo, foobar}, "Q:Foo::y", 0},
                 {{foo, foobar}, "P:Foo.y", 0},       {{foo, foobar}, "P:Foo::z", 0}};
    for (const Case& c : cases) {
        class_table(c.table);
        EXPECT_EQ(plain(&heap_find_member_by_path, text(c.path)), c.found) << c.path;
    }
}

TEST_F(ClassLookup, NamedEntryWinsOverTheFieldOfThatName) {
    class_table({});
    const uint32_t m = named_member(1, "x");
    st32(m + 8, 0x30);
    const uint32_t cls = test_class(1, 0, {m});
    const uint32_t self = instance(cls);
    st32(self + 0x30, 0xF1E1D);
    const uint32_t entries = 0x02420000, data = 0x02420100;
    const uint32_t ex = 0x02420200, e0 = 0x02420300;
    st32(ex + 8, text("x"));
    st32(e0 + 8, 0);
    words(entries, {0, 0, 2, 2, data});
    words(data, {e0, ex});
    st32(self + 20, entries);
    EXPECT_EQ(method(&heap_find_named_entry_or_member, self, text("x")), ex);
    EXPECT_EQ(method(&heap_find_named_entry_or_member, self, text("")), e0);
    st32(entries + 8, 0);
    EXPECT_EQ(method(&heap_find_named_entry_or_member, self, text("x")), 0xF1E1Du);
    EXPECT_EQ(method(&heap_find_named_entry_or_member, self, text("q")), 0u);
    EXPECT_EQ(method(&heap_find_named_entry_or_member, self, 0u), 0u);
}

}  // namespace
