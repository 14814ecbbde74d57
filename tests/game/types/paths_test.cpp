// StringBuffer path operations, and directory listings of a temporary game
// directory through the kit's file search and the kernel's path translation.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kernel/files/dirs.h"
#include "kernel/files/paths.h"
#include "platform/xapi.h"
#include "support/temp_dir.h"
#include "text_world.h"

namespace {

using namespace text_world;
namespace fs = std::filesystem;

constexpr uint32_t kSlot = 0x02550000, kHolder = 0x02551000, kBase = 0x02552000, kName = 0x02553000,
                   kEmptyText = 0x02554000, kRecord = 0x02555000;

// The kernel's directory services, counting the searches open.
int g_open_searches = 0;
uint64_t counted_open(const char* pattern) {
    const uint64_t s = xbox_xapi_dir_ops()->open(pattern);
    if (s != 0) ++g_open_searches;
    return s;
}
bool counted_next(uint64_t s, XapiFindEntry* e) { return xbox_xapi_dir_ops()->next(s, e); }
void counted_close(uint64_t s) {
    --g_open_searches;
    xbox_xapi_dir_ops()->close(s);
}
const XapiDirOps kCounted{counted_open, counted_next, counted_close};

class Paths : public TextWorld {
protected:
    TempDir tmp_{"qsg_paths"};
    std::string game_;
    void SetUp() override {
        TextWorld::SetUp();
        cstr(types::kCombineFormat, "%s%s");
        cstr(types::kJoinNameFormat, "%s");
        cstr(types::kJoinFormat, "%s\\%s");
        cstr(types::kListPatternFormat, "%s\\*");
        game_ = tmp_.path() + "/game";
        fs::create_directories(game_ + "/data/sub1");
        fs::create_directories(game_ + "/data/sub2");
        fs::create_directories(game_ + "/data/empty_dirs/only");
        fs::create_directories(tmp_.path() + "/outside");
        for (const char* f : {"a.bin", "b.txt", "c"}) std::ofstream(game_ + "/data/" + f) << "x";
        std::ofstream(tmp_.path() + "/outside/secret") << "x";
        xbox_path_init(game_.c_str(), (tmp_.path() + "/save").c_str());
        g_open_searches = 0;
        xapi_set_dir_ops(&kCounted);
    }
    void TearDown() override {
        xapi_search_reset();
        xapi_set_dir_ops(nullptr);
        xbox_dirs_reset_for_tests();
        xbox_path_reset_for_tests();
        TextWorld::TearDown();
    }
    // The names in a StringArray, in order.
    static std::vector<std::string> names(uint32_t array) {
        std::vector<std::string> v;
        for (int32_t i = 0; i < lds32(array + 8); ++i) v.push_back(gstr(ld32(ld32(array + 16) + 4 * i)));
        return v;
    }
    // The kit's own search order of a directory, keeping entries whose
    // directory bit equals `dirs` (or every entry).
    std::vector<std::string> search_order(const std::string& dir, int dirs) {
        std::vector<std::string> v;
        const uint32_t h = mirel::stdcall(&xdk_xapi_find_first_file, cstr(kName, dir + "\\*"), kRecord);
        if (h == 0xFFFFFFFFu) return v;
        do {
            const bool is_dir = (ld32(kRecord) & 0x10) != 0;
            if (dirs < 0 || is_dir == (dirs == 1)) v.push_back(gstr(kRecord + 44));
        } while (mirel::stdcall(&xdk_xapi_find_next_file, h, kRecord) != 0);
        mirel::stdcall(&xdk_xapi_close_handle, h);
        return v;
    }
    uint32_t list(mirel_fn f, const std::string& dir) {
        const uint32_t s = string(dir);
        st32(kSlot, 0xAAAA);
        EXPECT_EQ(method(f, s, kSlot), kSlot);
        return ld32(kSlot);
    }
};

TEST_F(Paths, ListingsKeepFilesDirectoriesOrAllInSearchOrder) {
    struct Case {
        mirel_fn f;
        int dirs;
    } cases[] = {{&types_string_list_files, 0}, {&types_string_list_dirs, 1}, {&types_string_list_entries, -1}};
    for (const Case& c : cases) {
        const uint32_t array = list(c.f, "D:\\data");
        ASSERT_NE(array, 0u);
        EXPECT_EQ(ld32(array), array_cls + 0x800);
        EXPECT_EQ(names(array), search_order("D:\\data", c.dirs)) << c.dirs;
        for (int32_t i = 0; c.dirs == 0 && i < lds32(array + 8); ++i) {  // the first listing
            EXPECT_EQ(ld32(ld32(ld32(array + 16) + 4 * i) - 4), 1u) << "the array holds the one reference";
        }
        EXPECT_EQ(g_open_searches, 0);
    }
    const std::vector<std::string> files = names(list(&types_string_list_files, "D:\\data"));
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), (std::set<std::string>{"a.bin", "b.txt", "c"}));
    const std::vector<std::string> dirs = names(list(&types_string_list_dirs, "D:\\data"));
    EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()), (std::set<std::string>{"sub1", "sub2", "empty_dirs"}));
    EXPECT_EQ(names(list(&types_string_list_entries, "D:\\data")).size(), 6u);
}

TEST_F(Paths, FilteredOutEntriesGiveAnEmptyArray) {
    const uint32_t array = list(&types_string_list_files, "D:\\data\\empty_dirs");
    ASSERT_NE(array, 0u);
    EXPECT_EQ(lds32(array + 8), 0);
    EXPECT_EQ(g_open_searches, 0);
}

TEST_F(Paths, MissingOrEscapingPathsListAsNull) {
    for (const char* dir : {"D:\\nothere", "D:\\..\\outside", "D:\\data\\..\\..\\outside", "Q:\\data"}) {
        for (mirel_fn f : {&types_string_list_files, &types_string_list_dirs, &types_string_list_entries}) {
            EXPECT_EQ(list(f, dir), 0u) << dir;
            EXPECT_EQ(g_open_searches, 0) << dir;
        }
    }
}

TEST_F(Paths, CombineAndJoin) {
    const uint32_t abc = string("abc");
    method(&types_string_combine, abc, kSlot, cstr(kName, "def"));
    EXPECT_EQ(text_of(ld32(kSlot)), "abcdef");
    EXPECT_EQ(ld32(ld32(kSlot) + 4) & 0x7FFFFF, 1u);

    method(&types_string_join, string("D:\\dir"), kSlot, cstr(kName, "name"));
    EXPECT_EQ(text_of(ld32(kSlot)), "D:\\dir\\name");
    // A base whose text is empty: the name alone.
    words(kBase, {0x1234, 1, cstr(kEmptyText, ""), 0});
    method(&types_string_join, kBase, kSlot, cstr(kName, "name"));
    EXPECT_EQ(text_of(ld32(kSlot)), "name");
    // A base without characters: an empty string.
    words(kBase, {0x1234, 1, 0, 0});
    method(&types_string_join, kBase, kSlot, cstr(kName, "name"));
    EXPECT_NE(ld32(kSlot), 0u);
    EXPECT_EQ(text_of(ld32(kSlot)), "<null>");
}

TEST_F(Paths, EraseRanges) {
    struct Case {
        const char* text;
        uint32_t start, count;
        uint32_t al;
        const char* after;
    } cases[] = {
        {"hello", 0, 5, 1, ""},        {"hello", 1, 2, 1, "hlo"},      {"hello", 4, 1, 1, "hell"},
        {"hello", 5, 0, 0, "hello"},   {"hello", 4, 2, 0, "hello"},    {"hello", 0xFFFFFFFFu, 2, 0, "hello"},
        {"hello", 1, 0xFFFFFFFFu, 0, "hello"}, {"hello", 2, 0, 1, "hello"}, {"", 0, 0, 1, ""},
        {"", 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        const uint32_t s = string(c.text);
        EXPECT_EQ(method(&types_string_erase, s, c.start, c.count) & 0xFF, c.al) << c.text << " " << c.start;
        const uint32_t chars = ld32(s + 8);
        EXPECT_EQ(chars == 0 ? std::string() : std::string(gstr(chars)), c.after) << c.text << " " << c.start;
        EXPECT_EQ(ld32(s + 12), std::string(c.after).size());
    }
}

TEST_F(Paths, ResolveAgainstTheBaseDirectory) {
    words(kHolder, {0x1234, 1});
    st32(kHolder + types::kBaseDirectory, cstr(kBase, "D:\\media\\"));
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"sub/file.bin", "D:\\media\\sub\\file.bin"},
        {"/abs/x", "\\abs\\x"},
        {"\\abs/y", "\\abs\\y"},
        {"c:x/y", "c:x\\y"},
        {"plain", "D:\\media\\plain"},
    };
    for (const Case& c : cases) {
        const uint32_t before = ld32(kHolder + types::kResolvedPath);
        const uint32_t held = before == 0 ? 0 : ld32(before - 4);
        method(&types_path_resolve, kHolder, cstr(kName, c.name));
        const uint32_t p = ld32(kHolder + types::kResolvedPath);
        EXPECT_EQ(std::string(gstr(p)), c.path);
        EXPECT_EQ(ld32(p - 4), 1u);
        if (before != 0 && held > 1) {
            EXPECT_EQ(ld32(before - 4), held - 1) << "the old path is released";
        }
    }
}

}  // namespace
