// Opening files along the search path: the candidates the standard-I/O
// open tries (through a logging fopen), the buffered open through a file
// device, the failure report, and setting or dropping the search path.
#include <string>
#include <vector>

#include "game/core/stream/stream.h"
#include "game/heap/file_stream.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/search_path.h"

namespace {

using namespace intern_test;
using namespace mirel;
using namespace refl;

constexpr uint32_t kStream = 0x02400000, kStreamVt = 0x02401000, kName = 0x02402000,
                   kMode = 0x02403000, kDefaultPath = 0x02404000, kPathText = 0x02405000,
                   kFile = 0x02410000, kDevice = 0x02420000, kDeviceVt = 0x02421000,
                   kStatus = 0x02430000, kFormat = 0x02440000, kTables = 0x02450000;
constexpr uint32_t kPathSlotFn = ObjectModelTest::kFn + 0x1000,
                   kDevFn = ObjectModelTest::kFn + 0x1100;
constexpr uint32_t kHandle = 0x77, kFileHandle = 0x5000;

std::vector<std::string> g_tried;
std::string g_opens;           // the candidate that opens
uint32_t g_file_size = 0;
uint32_t g_read_short = 0;     // bytes a read leaves out
uint32_t g_print_answer = 0;
int g_prints = 0;
std::vector<std::string> g_device_calls;

void test_strchr() {
    const uint32_t s = arg(1);
    const uint8_t c = static_cast<uint8_t>(arg(2));
    uint32_t p = s;
    for (; ld8(p) != c && ld8(p) != 0; ++p) {}
    g_cpu.eax = ld8(p) == c ? p : 0;
    ret();
}
void test_fopen() {
    const std::string path = gstr(arg(1));
    g_tried.push_back(path);
    g_cpu.eax = path == g_opens ? kFileHandle : 0;
    ret();
}
void path_slot() {  // slot 39: the candidate as it is
    g_cpu.eax = arg(1);
    ret(4);
}
void dev_new_handle() {
    g_device_calls.push_back("new");
    g_cpu.eax = kHandle;
    ret();
}
void dev_drop_handle() {
    g_device_calls.push_back("drop " + std::to_string(arg(1)));
    ret(4);
}
void dev_open() {
    const uint32_t status = arg(1), name = arg(3);
    const std::string path = gstr(name);
    g_tried.push_back(path);
    obj::string_drop_ref(name);  // passed by value: the device owns it
    st32(status, ld32(path == g_opens ? core::kStatusOkWord : core::kStatusFailedWord));
    g_cpu.eax = status;
    ret(16);
}
void dev_read() {
    const uint32_t buffer = arg(2), n = arg(3);
    const uint32_t got = n - g_read_short;
    for (uint32_t i = 0; i < got; ++i) st8(buffer + i, static_cast<uint8_t>('a' + i % 26));
    g_cpu.eax = got;
    ret(12);
}
void dev_seek() {
    g_device_calls.push_back("seek " + std::to_string(arg(3)));
    ret(12);
}
void dev_tell() {
    g_cpu.eax = g_file_size;
    ret(4);
}
void test_message_sink() {  // (channel, text)
    ++g_prints;
    g_cpu.eax = g_print_answer;
    ret();
}

class SearchPathOpen : public InterningTest {
protected:
    void SetUp() override {
        InterningTest::SetUp();
        g_tried.clear();
        g_device_calls.clear();
        g_opens.clear();
        g_file_size = 0;
        g_read_short = 0;
        g_print_answer = 0;
        g_prints = 0;
        place(cio::kRtlStrchr, &test_strchr);
        place(kRtlFopen, &test_fopen);
        place(kFn + 0x1200, &test_message_sink);
        st32(0x003946F0, kFn + 0x1200);
        place(0x00293ACE, [] {  // the line formatter: nothing to format here
            g_cpu.eax = 0;
            ret();
        });
        cstr(cio::kNoPrefixEntry, ".");
        cstr(cio::kPathSeparator, "/");
        st32(kSearchPathHeapId, kPoolHeapId);
        st32(kDefaultSearchPathPtr, cstr(kDefaultPath, "p1,p2"));
        place(kPathSlotFn, &path_slot);
        st32(kStreamVt + 4 * kStdioSlotPath, kPathSlotFn);
        words(kStream, {kStreamVt, 1});
        // The device and the buffered file.
        const std::pair<uint32_t, mirel_fn> slots[] = {
            {kDevNewHandle, &dev_new_handle}, {kDevDropHandle, &dev_drop_handle},
            {kDevOpen, &dev_open},            {kDevRead, &dev_read},
            {kDevSeek, &dev_seek},            {kDevTell, &dev_tell}};
        for (auto [slot, fn] : slots) {
            place(kDevFn + 16 * slot, fn);
            st32(kDeviceVt + 4 * slot, kDevFn + 16 * slot);
        }
        words(kDevice, {kDeviceVt, 100});
        st32(heap::kDefaultDevice, kDevice);
        st32(heap::kDeviceList, 0);
        words(kFile, {0x1234, 1});
        cstr(kFormat, "no file %s");
        // Mode tables: mode 2 buffered with write access, mode 0 buffered read.
        words(kModeDirectTable, {0xAAAA0000, 0xBBBB0000});
        for (uint32_t m = 0; m <= kBfMaxMode; ++m) {
            st8(kModeDirectBytes + m, m >= 5 ? 1 : 0);
            st8(kModeAccess + m, m == 2 ? 2 : 0);
        }
        (void)kTables;
    }
    void search_path(const std::string& text) {
        cstr(kPathText, text);
        plain(&refl_set_search_path, kPathText);
    }
    uint32_t stdio_open(const std::string& name) {
        cstr(kName, name);
        cstr(kMode, "rb");
        return method(&refl_stdio_stream_open, kStream, kName, kMode);
    }
    uint32_t buffered_open(const std::string& name, uint32_t mode) {
        obj::string_slot_replace(kFile + kBfName, intern(name, kName));
        st32(kStatus, 0);
        EXPECT_EQ(method(&refl_buffered_file_open, kFile, kStatus, mode), kStatus);
        return ld32(kStatus);
    }
    using Tried = std::vector<std::string>;
};

}  // namespace

TEST_F(SearchPathOpen, RecordMadeOnFirstUseWithTheDefaultText) {
    EXPECT_EQ(plain(&refl_search_path), kSearchPathPtr);
    const uint32_t record = ld32(kSearchPathPtr);
    ASSERT_NE(record, 0u);
    EXPECT_STREQ(gstr(ld32(record)), "p1,p2");
    EXPECT_EQ(plain(&refl_search_path), kSearchPathPtr);
    EXPECT_EQ(ld32(kSearchPathPtr), record);
}

TEST_F(SearchPathOpen, SetReplacesTheTextAndZeroDropsTheRecord) {
    search_path("q1,q2");
    const uint32_t record = ld32(kSearchPathPtr);
    const uint32_t text = ld32(record);
    EXPECT_STREQ(gstr(text), "q1,q2");
    EXPECT_EQ(refs(text), 1u);
    plain(&refl_set_search_path, 0u);
    EXPECT_EQ(ld32(kSearchPathPtr), 0u);
    EXPECT_TRUE(texts().empty());  // both texts went back to the pool
    plain(&refl_search_path);
    EXPECT_STREQ(gstr(ld32(ld32(kSearchPathPtr))), "p1,p2");
}

TEST_F(SearchPathOpen, StdioCandidates) {
    search_path("p1,.,p2");
    struct Case {
        std::string name;
        Tried tried;
    };
    const Case cases[] = {
        {"d:\\data\\x.bin", {"d:\\data\\x.bin"}},
        {"/abs/x.bin", {"/abs/x.bin"}},
        {"\\abs\\x.bin", {"\\abs\\x.bin"}},
        {"sub/x.bin", {"sub/x.bin", "p1/sub/x.bin", "sub/x.bin", "p2/sub/x.bin"}},
        {"x.bin", {"p1/x.bin", "x.bin", "p2/x.bin"}},
        // A name that steps out of the search directories is tried nowhere.
        {"../x.bin", {}},
        {"sub/../../x.bin", {}},
        {"d:\\..\\x.bin", {}},
        {"..x/y..", {"..x/y..", "p1/..x/y..", "..x/y..", "p2/..x/y.."}},
    };
    for (const Case& c : cases) {
        g_tried.clear();
        st32(kStream + kStdioFileHandle, 0xDEAD);
        EXPECT_EQ(stdio_open(c.name), 0u) << c.name;
        EXPECT_EQ(g_tried, c.tried) << c.name;
        EXPECT_EQ(ld32(kStream + kStdioFileHandle), 0u) << c.name;
        EXPECT_STREQ(gstr(ld32(kStream + kStdioName)), c.name.c_str());
    }
}

TEST_F(SearchPathOpen, StdioOpensAtTheFirstCandidateThatOpens) {
    search_path("p1,p2,p3");
    g_opens = "p2/x.bin";
    EXPECT_EQ(stdio_open("x.bin"), kStream);
    EXPECT_EQ(g_tried, (Tried{"p1/x.bin", "p2/x.bin"}));
    EXPECT_EQ(ld32(kStream + kStdioFileHandle), kFileHandle);
    EXPECT_EQ(method(&refl_stdio_stream_open, kStream, 0u, kMode), 0u);
}

TEST_F(SearchPathOpen, StdioTriesAtMost256Candidates) {
    std::string path;
    for (int i = 0; i < 300; ++i) path += (i == 0 ? "" : ",") + std::string("d") + std::to_string(i);
    std::vector<char> big(path.begin(), path.end());
    big.push_back(0);
    std::memcpy(gptr(0x02500000), big.data(), big.size());
    plain(&refl_set_search_path, 0x02500000u);
    EXPECT_EQ(stdio_open("x"), 0u);
    ASSERT_EQ(g_tried.size(), 256u);
    EXPECT_EQ(g_tried.back(), "d255/x");
}

TEST_F(SearchPathOpen, OverLongCandidatesArePassedOver) {
    const std::string longdir(240, 'L');
    search_path(longdir + ",p2");
    const std::string name(30, 'n');
    EXPECT_EQ(stdio_open(name), 0u);
    EXPECT_EQ(g_tried, (Tried{"p2/" + name}));
    g_tried.clear();
    // An absolute name too long for the buffer is not tried at all.
    EXPECT_EQ(stdio_open("/" + std::string(300, 'a')), 0u);
    EXPECT_TRUE(g_tried.empty());
}

TEST_F(SearchPathOpen, BufferedOpenReadsTheFileAndAppendsInMode2) {
    search_path("p1,p2");
    g_opens = "p2/f.dat";
    g_file_size = 10;
    EXPECT_EQ(buffered_open("f.dat", 2), kOk);
    EXPECT_EQ(g_tried, (Tried{"p1/f.dat", "p2/f.dat"}));
    EXPECT_EQ(ld8(kFile + kBfOpen), 1u);
    EXPECT_EQ(ld8(kFile + kBfDirect), 0u);
    EXPECT_EQ(ld8(kFile + kBfReadable), 0u);
    EXPECT_EQ(ld8(kFile + kBfWritable), 1u);
    EXPECT_EQ(ld32(kFile + kBfSize), 10u);
    EXPECT_EQ(ld32(kFile + kBfPosition), 10u);
    EXPECT_EQ(ld32(kFile + kBfDevice), kDevice);
    EXPECT_EQ(ld32(kDevice + 4), 101u);  // the file's reference
    EXPECT_EQ(ld32(kFile + kBfHandle), kHandle);
    const uint32_t buffer = ld32(kFile + kBfBuffer);
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(std::string(gstr(buffer), 10), "abcdefghij");
    EXPECT_EQ(g_device_calls, (std::vector<std::string>{"new", "seek 2", "seek 0"}));
    // A second open fails and leaves the buffer and the position.
    g_tried.clear();
    EXPECT_EQ(buffered_open("f.dat", 0), kFailed);
    EXPECT_TRUE(g_tried.empty());
    EXPECT_EQ(ld32(kFile + kBfBuffer), buffer);
    EXPECT_EQ(ld32(kFile + kBfPosition), 10u);
    EXPECT_EQ(ld32(kFile + kBfDevice), kDevice);
    // Every interned candidate went back to the pool.
    EXPECT_EQ(texts().size(), 2u);  // the search path and the name
}

TEST_F(SearchPathOpen, BufferedShortReadShrinksTheSize) {
    search_path("p1");
    g_opens = "p1/f.dat";
    g_file_size = 10;
    g_read_short = 4;
    EXPECT_EQ(buffered_open("f.dat", 0), kOk);
    EXPECT_EQ(ld32(kFile + kBfSize), 6u);
    EXPECT_EQ(ld32(kFile + kBfPosition), 0u);
}

TEST_F(SearchPathOpen, BufferedFailureReportedOnceTheCallbackAnswers2) {
    search_path("p1,p2");
    g_print_answer = 2;
    EXPECT_EQ(buffered_open("missing.dat", 0), kFailed);
    EXPECT_EQ(g_tried, (Tried{"p1/missing.dat", "p2/missing.dat"}));
    EXPECT_EQ(g_prints, 1);
    EXPECT_EQ(ld8(kOpenFailureQuiet), 1u);
    // The handle went back and the device reference was dropped.
    EXPECT_EQ(ld32(kFile + kBfDevice), 0u);
    EXPECT_EQ(ld32(kDevice + 4), 100u);
    EXPECT_EQ(g_device_calls, (std::vector<std::string>{"new", "drop 119"}));
    EXPECT_EQ(ld8(kFile + kBfOpen), 0u);
    EXPECT_EQ(buffered_open("missing.dat", 0), kFailed);
    EXPECT_EQ(g_prints, 1);
}

TEST_F(SearchPathOpen, BufferedAbsoluteOnceAndParentStepsRefused) {
    search_path("p1,p2");
    g_opens = "d:\\f.dat";
    g_file_size = 0;
    EXPECT_EQ(buffered_open("d:\\f.dat", 0), kOk);
    EXPECT_EQ(g_tried, (Tried{"d:\\f.dat"}));
    st8(kFile + kBfOpen, 0);
    g_tried.clear();
    EXPECT_EQ(buffered_open("../f.dat", 0), kFailed);
    EXPECT_TRUE(g_tried.empty());
}

TEST_F(SearchPathOpen, BufferedWithoutAMemoryBufferFailsAndGivesItsHandleBack) {
    search_path("p1");
    g_opens = "p1/f.dat";
    g_file_size = 0x7FFFFFF0;  // no heap holds such a buffer
    EXPECT_EQ(buffered_open("f.dat", 0), kFailed);
    EXPECT_EQ(ld8(kFile + kBfOpen), 0u);
    EXPECT_EQ(ld32(kFile + kBfDevice), 0u);
    EXPECT_EQ(ld32(kDevice + 4), 100u);
    EXPECT_EQ(g_device_calls.back(), "drop 119");
}
