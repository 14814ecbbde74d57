// Text on string buffers: assignment, path parts, trimming and number
// formatting; text fields and text loading with ";" comments; processor
// names; and name resolution with its once-only warnings.
#include <string>

#include "game/arr/named_collection.h"
#include "game/arr/text_load.h"
#include "game/core/stream/stream.h"
#include "game/heap/object_model_test_support.h"
#include "game/obj/string_ops.h"
#include "game/obj/text_fields.h"
#include "game/refl/name_index.h"
#include "platform/crt.h"

namespace {

using namespace om_test;
using namespace mirel;

constexpr uint32_t kBuf = 0x02300000, kText = 0x02310000, kDefault = 0x02320000,
                   kObject = 0x02330000, kBody = 0x02340000, kName = 0x02350000,
                   kStream = 0x02360000, kStreamVt = 0x02361000, kCursor = 0x02362000,
                   kRecord = 0x02370000, kList = 0x02380000;
constexpr uint32_t kStreamGetCharAt = ObjectModelTest::kFn + 0x1800;

// A stream whose get-character slot reads the text at the cursor word.
void stream_getc() {
    const uint32_t p = ld32(kCursor);
    const uint8_t c = ld8(p);
    g_cpu.eax = c == 0 ? 0xFFFFFFFFu : c;
    if (c != 0) st32(kCursor, p + 1);
    ret();
}

class StringText : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        st32(core::kEmptyNamePtr, cstr(kDefault, "<none>"));
        for (uint32_t b : {kBuf, kBody, kName}) words(b, {0x1234, 1, 0, 0});
    }
    void set(uint32_t buffer, const std::string& text) {
        method(&obj_string_assign_cstr, buffer, cstr(kText, text));
        g_calls.clear();
    }
    static std::string text_of(uint32_t buffer) {
        const uint32_t data = ld32(buffer + 8);
        return data == 0 ? "<null>" : std::string(gstr(data), ld32(buffer + 12));
    }
};

TEST_F(StringText, AssignAndFlagTexts) {
    set(kBuf, "hello");
    EXPECT_EQ(text_of(kBuf), "hello");
    const uint32_t old = ld32(kBuf + 8);
    method(&obj_string_assign_cstr, kBuf, 0u);
    EXPECT_EQ(text_of(kBuf), "<null>");
    EXPECT_EQ(calls_of(64).at(0).args, std::vector<uint32_t>{old});
    g_calls.clear();
    st32(kBuf + 12, 7);  // a length left over without a block
    method(&obj_string_assign_cstr, kBuf, 0u);
    EXPECT_EQ(ld32(kBuf + 12), 0u);
    EXPECT_TRUE(calls_of(64).empty());

    struct Case {
        uint32_t v, s;
        uint32_t text;
    } cases[] = {{0, 0, 0x003185A0}, {1, 0, 0x003185A8}, {0, 1, 0x0031BCA8}, {0x101, 0x100, 0x003185A8}, {1, 1, 0x0031BCB0}};
    for (const Case& c : cases) cstr(c.text, "t" + std::to_string(c.text & 0xFFF));
    for (const Case& c : cases) {
        method(&obj_string_assign_flag_text, kBuf, c.v, c.s);
        EXPECT_EQ(text_of(kBuf), gstr(c.text)) << c.v << " " << c.s;
    }
}

TEST_F(StringText, PathParts) {
    struct Case {
        mirel_fn op;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {&obj_path_split_extension, "dir.v/file", "<none>"},
        {&obj_path_split_extension, "a.b.c", ".c"},
        {&obj_path_split_extension, ".rc", "<none>"},
        {&obj_path_split_extension, "a", "<none>"},
        {&obj_path_split_extension, "x\\y.z", ".z"},
        {&obj_path_strip_file_name, "a/b/c", "a/b"},
        {&obj_path_strip_file_name, "/abc", "<none>"},
        {&obj_path_strip_file_name, "abc", "<none>"},
        {&obj_path_strip_file_name, "a", "<none>"},
        {&obj_path_strip_file_name, "d\\e", "d"},
        {&obj_path_split_dir, "a\\b.txt", "b.txt"},
        {&obj_path_split_dir, "a/", "<null>"},
        {&obj_path_split_dir, "/abc", "/abc"},
        {&obj_path_split_dir, "a/b/c", "c"},
        {&obj_path_split_dir, "a", "a"},
    };
    for (const Case& c : cases) {
        set(kBuf, c.before);
        method(c.op, kBuf);
        EXPECT_EQ(text_of(kBuf), c.after) << c.before;
    }
    // Empty buffers stay as they are.
    for (mirel_fn op : {&obj_path_split_extension, &obj_path_strip_file_name, &obj_path_split_dir}) {
        method(&obj_string_assign_cstr, kBuf, 0u);
        g_calls.clear();
        method(op, kBuf);
        EXPECT_EQ(text_of(kBuf), "<null>");
        EXPECT_TRUE(g_calls.empty());
    }
    // A refused block: the directory part keeps the whole text.
    set(kBuf, "a/b");
    st8(main_heap + kRefuse, 1);
    method(&obj_path_strip_file_name, kBuf);
    EXPECT_EQ(text_of(kBuf), "a/b");
}

TEST_F(StringText, Trim) {
    struct Case {
        std::string before, after;
    } cases[] = {{"  a b  ", "a b"},
                 {"   ", "<null>"},
                 {"\t\r\nx\v\f", "x"},
                 {"q", "q"},
                 {"\xA0q\xA0", "\xA0q\xA0"}};  // bytes with the top bit set are not white space
    for (const Case& c : cases) {
        set(kBuf, c.before);
        method(&obj_string_trim, kBuf);
        EXPECT_EQ(text_of(kBuf), c.after) << c.before;
        // The working copy went back to its heap, as did the old text.
        EXPECT_EQ(calls_of(64).size(), 2u) << c.before;
    }
    method(&obj_string_assign_cstr, kBuf, 0u);
    g_calls.clear();
    method(&obj_string_trim, kBuf);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(StringText, NumbersAndPrintf) {
    EXPECT_EQ(method(&obj_string_format_int, kBuf, static_cast<uint32_t>(-42), cstr(kText, "[%d]")), 5u);
    EXPECT_EQ(text_of(kBuf), "[-42]");
    const float f = 1.5f;
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(method(&obj_string_format_float, kBuf, bits, cstr(kText, "%.3f|%d")), 7u);
    EXPECT_EQ(text_of(kBuf).substr(0, 6), "1.500|") << "the value went as a double";
    EXPECT_EQ(plain(&obj_string_printf, kBuf, cstr(kText, "%s=%u"), cstr(kText + 0x20, "k"), 9u), 3u);
    EXPECT_EQ(text_of(kBuf), "k=9");
}

TEST_F(StringText, VersionTextAndStringLists) {
    words(kRecord + 8, {0x00020001, 0x0004FFFF});
    cstr(obj::kVersionFormat, "%u.%u.%u.%u");
    cstr(obj::kVersionFormatFlagged, "v%u-%u");
    method(&obj_format_version4, kRecord, kBuf, 0u);
    EXPECT_EQ(text_of(kBuf), "1.2.65535.4");
    method(&obj_format_version4, kRecord, kBuf, 0x100u);  // only the low byte counts
    EXPECT_EQ(text_of(kBuf), "1.2.65535.4");
    method(&obj_format_version4, kRecord, kBuf, 1u);
    EXPECT_EQ(text_of(kBuf), "v1-2");

    const uint32_t elements = kList + 0x100;
    words(kList, {0, 0, kList + 0x40});
    words(kList + 0x40, {0, 1, 2, 2, elements});
    words(elements, {kBody, kName});
    method(&obj_strlist_set_text, kList, 1u, cstr(kText, "second"));
    EXPECT_EQ(text_of(kName), "second");
    EXPECT_EQ(text_of(kBody), "<null>");
}

TEST_F(StringText, LoadingTextCutsComments) {
    words(kObject + 0x24, {kName, kBody});
    struct Case {
        std::string source, text;
    } cases[] = {
        {"abcd;remark\nxyz", "abcd\nxyz\n"},
        {";all\n\nx", "\n\nx\n"},
        {"ab\r\ncd\n", "ab\n\ncd\n"},  // CR LF: an extra empty line
        {"a;b;c\n", "a\n"},
        {"", "<null>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(method(&obj_text_load, kObject, cstr(kText, c.source), cstr(kText + 0x100, "notes")), 1u);
        EXPECT_EQ(text_of(kBody), c.text) << c.source;
        EXPECT_EQ(text_of(kName), "notes");
    }
    // From a stream: the same cut, and the old text goes back first.
    set(kBody, "old");
    const uint32_t old = ld32(kBody + 8);
    place(kStreamGetCharAt, &stream_getc);
    st32(kStreamVt + 4 * cio::kStreamGetChar, kStreamGetCharAt);
    st32(kStream, kStreamVt);
    st32(kCursor, cstr(kText, "one ; two\r\nthree;"));
    EXPECT_EQ(method(&arr_text_load_from_stream, kObject, kStream) & 0xFF, 0u);
    EXPECT_EQ(text_of(kBody), "one \n\nthree\n");
    EXPECT_EQ(calls_of(64).at(0).args, std::vector<uint32_t>{old});

    // A line longer than the line buffer keeps its first 4,094 characters.
    const std::string longer(5000, 'w');
    method(&arr_text_load_from_memory, kObject, cstr(kText, longer + "\nend"));
    EXPECT_EQ(text_of(kBody), longer.substr(0, 4094) + "\nend\n");

    // No text: nothing changes.
    set(kName, "kept");
    EXPECT_EQ(method(&obj_text_load, kObject, 0u, cstr(kText, "other")), 0u);
    EXPECT_EQ(text_of(kName), "kept");
    EXPECT_TRUE(g_calls.empty());
    method(&obj_text_clear, kObject);
    EXPECT_EQ(text_of(kBody), "<null>");
    EXPECT_EQ(calls_of(64).size(), 1u);
    g_calls.clear();
    st32(kBody + 12, 3);
    method(&obj_text_clear, kObject);  // no block: only the zeros
    EXPECT_EQ(ld32(kBody + 12), 0u);
    EXPECT_TRUE(g_calls.empty());
}

// The processor capability query's stand-in: vendor and class from globals.
constexpr uint32_t kVendorWord = 0x02390000, kClassWord = 0x02390004;
void fake_cpu_query() {
    g_cpu.eax = ld32(arg(1) == 0 ? kVendorWord : kClassWord);
    ret();
}

TEST_F(StringText, ProcessorNames) {
    using namespace obj;
    place(kCpuQuery, &fake_cpu_query);
    // The image's jump tables, and a short text at every name address.
    for (uint32_t i = 0; i < 4; ++i) st32(kVendorTable + 4 * i, kVendorNames[i].body);
    for (uint32_t c = 2; c <= 8; ++c) st32(kVendor1ModelTable + 4 * (c - 2), kVendor1Models[(c - 2) % 5].body);
    for (uint32_t i = 0; i < 5; ++i) st32(kVendor2ModelTable + 4 * i, kVendor2Models[i].body);
    for (uint32_t c = 9; c <= 23; ++c) st8(kVendor2ModelBytes + c, static_cast<uint8_t>((c - 9) % 5));
    auto name = [](uint32_t address) {  // three bytes: the names lie 4 bytes apart
        char text[4];
        std::snprintf(text, sizeof text, "%02x", address & 0xFF);
        return std::string(text);
    };
    for (const auto* row : {kVendorNames, kVendor1Models, kVendor2Models}) {
        for (uint32_t i = 0; i < (row == kVendorNames ? 4u : 5u); ++i) cstr(row[i].name, name(row[i].name));
    }
    cstr(kCpuDefaultName, "cpu");
    struct Case {
        uint32_t vendor, cls;
        uint32_t vendor_al;
        std::string vendor_text;
        uint32_t model_al;
        std::string model_text;
    } cases[] = {
        {3, 2, 1, name(0x0031D074), 0, "cpu"},
        {1, 9, 1, name(0x0031D084), 0, "cpu"},
        {2, 8, 1, name(0x0031D07C), 0, "cpu"},
        {1, 2, 1, name(0x0031D084), 1, name(0x0031D0B4)},
        {1, 8, 1, name(0x0031D084), 1, name(0x0031D0B0)},
        {2, 9, 1, name(0x0031D07C), 1, name(0x0031D0E8)},
        {2, 23, 1, name(0x0031D07C), 1, name(0x0031D0B8)},
        {2, 12, 1, name(0x0031D07C), 1, name(0x0031D0C4)},
        {4, 2, 1, name(0x0031D06C), 0, "cpu"},
        {0, 2, 0, "cpu", 0, "cpu"},
        {5, 2, 0, "cpu", 0, "cpu"},
    };
    for (const Case& c : cases) {
        words(kVendorWord, {c.vendor, c.cls});
        EXPECT_EQ(plain(&obj_cpu_vendor_name, kBuf) & 0xFF, c.vendor_al) << c.vendor;
        EXPECT_EQ(text_of(kBuf), c.vendor_text) << c.vendor;
        EXPECT_EQ(plain(&obj_cpu_model_name, kBuf) & 0xFF, c.model_al) << c.vendor << "/" << c.cls;
        EXPECT_EQ(text_of(kBuf), c.model_text) << c.vendor << "/" << c.cls;
    }
}

// Name resolution: a collection with a key index of interned names.
constexpr uint32_t kColl = 0x023A0000, kKeys = 0x023B0000, kOwner = 0x023C0000,
                   kSlotWord = 0x023D0000, kOut = 0x023D0010;
constexpr uint32_t kMessageAt = ObjectModelTest::kFn + 0x1900;
std::vector<std::string> g_messages;
void message_callback() {
    g_messages.push_back(gstr(arg(2)));
    g_cpu.eax = 2;  // do not show again
    ret();
}

void vsnprintf_stand_in() {
    g_cpu.eax = static_cast<uint32_t>(crt_vsnprintf(arg(1), arg(2), arg(3), arg(4)));
    ret();
}

class NameResolution : public StringText {
protected:
    uint32_t self = 0, cls = 0;
    std::vector<uint32_t> entries;
    void SetUp() override {
        StringText::SetUp();
        array_class(4, false);
        cls = test_class(7);
        st32(cls + refl::kClassName, cstr(cls + 0x100, "Lamp"));
        place(kStubs + 16 * 50, &recorded<50, 2>);
        place(kStubs + 16 * 21, &recorded<21, 1>);
        self = instance(cls);
        st32(self + refl::kResolverId, 77);
        entries = objects(2);
        ref_array(kColl, 0, 4);
        set_elements(kColl, entries);
        ref_array(kKeys, 0, 4);
        set_elements(kKeys, {0x100, 0x200});  // the names' addresses, sorted
        st32(kColl + arr::kNamedKeyIndex, kKeys);
        g_messages.clear();
        place(kMessageAt, &message_callback);
        st32(cio::kMessageCallback, kMessageAt);
        place(cio::kRtlVsnprintf, &vsnprintf_stand_in);
        cstr(refl::kWarnPlain, "no %s %08x %x");
        cstr(refl::kWarnWithOwner, "no %s/%d %s");
        g_calls.clear();
    }
    int32_t resolve(uint32_t name, uint32_t collection, uint32_t notify = 0) {
        st32(kSlotWord, name);
        EXPECT_EQ(method(&refl_resolve_name_index, self, kSlotWord, kOut, collection, notify), 4u);
        return lds32(kOut);
    }
};

TEST_F(NameResolution, KnownAndUnknownNames) {
    EXPECT_EQ(resolve(0x200, kColl), 1);
    EXPECT_EQ(resolve(0x100, kColl), 0);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(resolve(0x300, kColl), -1);
    EXPECT_EQ(resolve(0x400, kColl), -1);
    EXPECT_EQ(g_messages, std::vector<std::string>{"no Lamp 023d0000 300"}) << "once after the answer 2";
    EXPECT_EQ(ld8(refl::kWarnPlainOnce), 1);
    // Nothing looked up: -1 without a warning.
    st8(refl::kWarnPlainOnce, 0);
    g_messages.clear();
    EXPECT_EQ(resolve(0, kColl), -1);
    EXPECT_EQ(resolve(0x300, 0), -1);
    EXPECT_TRUE(g_messages.empty());
    // With an owner: the owner's warning and its own byte.
    words(kOwner, {0, 0, 0, 0, 0, 0, 0, cstr(kOwner + 0x40, "Room")});
    st32(self + refl::kResolverOwner, kOwner);
    EXPECT_EQ(resolve(0x300, kColl), -1);
    EXPECT_EQ(resolve(0x300, kColl), -1);
    EXPECT_EQ(g_messages, std::vector<std::string>{"no Room/77 Lamp"});
    EXPECT_EQ(ld8(refl::kWarnWithOwnerOnce), 1);
    EXPECT_EQ(ld8(refl::kWarnPlainOnce), 0);
}

TEST_F(NameResolution, NotifyEvenForAMiss) {
    for (uint32_t name : {0x200u, 0x300u}) {
        g_calls.clear();
        resolve(name, kColl, 0x101);
        const std::vector<Call> notes = calls_of(50);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].self, self);
        EXPECT_EQ(notes[0].args, std::vector<uint32_t>({kOut, 1}));
    }
    g_calls.clear();
    resolve(0x200, kColl, 0x100);  // only the low byte counts
    EXPECT_TRUE(calls_of(50).empty());
}

}  // namespace
