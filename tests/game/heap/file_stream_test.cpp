// File stream methods on a memory image and on a stand-in device, the
// device choice by path prefix, memory-file lookup and the open switch.
#include "game/heap/file_stream.h"

#include <string>
#include <vector>

#include "game/arr/named_collection.h"
#include "game/core/core.h"
#include "game/heap/front_test_support.h"
#include "runtime/dispatch.h"

namespace {

using namespace mirel;
using namespace heap;

// A stand-in device: a file of +0x10 bytes at +0x100 of the device, its
// position at +0x14, the prefix it serves at +0x40; calls are recorded.
constexpr uint32_t kDevLen = 0x10, kDevPos = 0x14, kDevPrefix = 0x40, kDevData = 0x100;
uint32_t dev_of_handle() { return g_cpu.ecx; }

void dev_read() {
    front_test::record(kDevRead, 3);
    const uint32_t d = dev_of_handle(), address = arg(2), bytes = arg(3);
    const uint32_t pos = ld32(d + kDevPos), len = ld32(d + kDevLen);
    const uint32_t n = std::min(bytes, len - std::min(pos, len));
    gmemcpy(address, d + kDevData + pos, n);
    st32(d + kDevPos, pos + n);
    g_cpu.eax = n;
    ret(12);
}
void dev_seek() {
    front_test::record(kDevSeek, 3);
    const uint32_t d = dev_of_handle();
    const int32_t offset = static_cast<int32_t>(arg(2));
    const uint32_t origin = arg(3);
    const int32_t base = origin == 0 ? 0 : origin == 1 ? lds32(d + kDevPos) : lds32(d + kDevLen);
    st32(d + kDevPos, static_cast<uint32_t>(base + offset));
    g_cpu.eax = 0;
    ret(12);
}
void dev_tell() {
    front_test::record(kDevTell, 1);
    g_cpu.eax = ld32(dev_of_handle() + kDevPos);
    ret(4);
}
void dev_serves() {
    front_test::record(kDevServes, 2);
    const std::string path = gstr(arg(1));
    const std::string own = gstr(g_cpu.ecx + kDevPrefix);
    g_cpu.eax = 0x77777700u | (path.substr(0, arg(2)) == own ? 1u : 0u);
    ret(8);
}
void dev_write() {
    front_test::record(kDevWrite, 3);
    g_cpu.eax = arg(3);
    ret(12);
}
void dev_read_notify() {
    front_test::record(kDevReadNotify, 5);
    g_cpu.eax = 0;
    ret(20);
}
// Completion function: records (cookie, value) in the guest words below
// and answers the value plus 0x1000.
constexpr uint32_t kCompletions = 0x00140000;
void completion() {
    const uint32_t n = ld32(kCompletions);
    st32(kCompletions + 4 + 8 * n, arg(1));
    st32(kCompletions + 8 + 8 * n, arg(2));
    st32(kCompletions, n + 1);
    g_cpu.eax = arg(2) + 0x1000;
    ret();
}

class FileStream : public front_test::FrontTest {
protected:
    static constexpr uint32_t kStream = 0x00100000, kStreamVt = 0x00101000, kImage = 0x00110000,
                              kDevVt = 0x00102000, kDevices = 0x00120000, kDevList = 0x00130000,
                              kStubs = kFn + 0x1000, kOut = 0x00150000, kBuf = 0x00160000;

    void SetUp() override {
        FrontTest::SetUp();
        slot(kStreamVt, kStreamSlotRead, &heap_file_stream_read, 0);
        slot(kStreamVt, kStreamSlotTell, &heap_file_stream_tell, 1);
        slot(kDevVt, kDevRead, &dev_read, 2);
        slot(kDevVt, kDevSeek, &dev_seek, 3);
        slot(kDevVt, kDevTell, &dev_tell, 4);
        slot(kDevVt, kDevServes, &dev_serves, 5);
        slot(kDevVt, kDevWrite, &dev_write, 6);
        slot(kDevVt, kDevReadNotify, &dev_read_notify, 7);
        place(kStubs + 0x80, &completion);
        st32(kStream, kStreamVt);
        st8(kStream + kFsOpen, 1);
    }
    void slot(uint32_t vt, uint32_t n, mirel_fn fn, uint32_t k) {
        st32(vt + 4 * n, kStubs + 16 * k);
        place(kStubs + 16 * k, fn);
    }
    // The stream on an image holding `bytes`, at `position`.
    void on_image(const std::string& bytes, int32_t position) {
        for (size_t i = 0; i < bytes.size(); ++i) st8(kImage + i, static_cast<uint8_t>(bytes[i]));
        st8(kStream + kFsOnDevice, 0);
        st32(kStream + kFsImage, kImage);
        st32(kStream + kFsSize, static_cast<uint32_t>(bytes.size()));
        st32(kStream + kFsPosition, static_cast<uint32_t>(position));
    }
    // Device k serving `prefix`, holding the file `bytes`.
    uint32_t device(uint32_t k, const std::string& prefix, const std::string& bytes = "") {
        const uint32_t d = kDevices + 0x1000 * k;
        gmemset(d, 0, 0x100);
        st32(d, kDevVt);
        cstr(d + kDevPrefix, prefix);
        for (size_t i = 0; i < bytes.size(); ++i) st8(d + kDevData + i, static_cast<uint8_t>(bytes[i]));
        st32(d + kDevLen, static_cast<uint32_t>(bytes.size()));
        return d;
    }
    // The stream through device d (its handle is the device itself).
    void on_device(uint32_t d) {
        st8(kStream + kFsOnDevice, 1);
        st32(kStream + kFsDevice, d);
        st32(kStream + kFsHandle, d);
    }
    int32_t read(uint32_t size, uint32_t count) {
        return static_cast<int32_t>(method(&heap_file_stream_read, kStream, kBuf, size, count));
    }
    int32_t pos() const { return lds32(kStream + kFsPosition); }
};

TEST_F(FileStream, ImageReadTakesWholeElementsThatFit) {
    struct Case {
        int32_t position;
        uint32_t size, count;
        int32_t result, copied;
    } cases[] = {
        {4, 4, 3, 1, 4},     // 6 bytes left: one element of 4
        {0, 2, 5, 5, 10},    // exactly the image
        {10, 1, 1, 0, 0},    // at the end
        {7, 4, 1, 0, 0},     // less than one element left
        {2, 0, 3, 0, 0},     // element size 0 reads nothing
        {-5, 1, 4, 0, 0},    // a damaged position reads nothing
        {0, 0x40000000, 8, 0, 0},  // a size x count past 32 bits
    };
    for (const Case& c : cases) {
        on_image("0123456789", c.position);
        gmemset(kBuf, '.', 16);
        EXPECT_EQ(read(c.size, c.count), c.result) << c.position << " " << c.size;
        EXPECT_EQ(pos(), c.position + c.copied);
        const std::string got(reinterpret_cast<const char*>(gptr(kBuf)), 16);
        const std::string want = std::string("0123456789").substr(
            static_cast<size_t>(std::max(c.position, 0)), static_cast<size_t>(c.copied));
        EXPECT_EQ(got, want + std::string(16 - want.size(), '.'));
    }
    st8(kStream + kFsOpen, 0);
    EXPECT_EQ(read(1, 1), -1);
}

TEST_F(FileStream, DeviceReadStepsBackOverAPartialElement) {
    const uint32_t d = device(0, "", "abcdefg");
    on_device(d);
    EXPECT_EQ(read(2, 5), 3);
    EXPECT_EQ(ld32(d + kDevPos), 6u);
    EXPECT_EQ(std::string(gstr(kBuf), 6), "abcdef");
    const auto seeks = calls_of(kDevSeek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].args, (std::vector<uint32_t>{d, 0xFFFFFFFFu, 1}));
    // A whole read moves nothing back.
    st32(d + kDevPos, 0);
    EXPECT_EQ(read(7, 1), 1);
    EXPECT_EQ(calls_of(kDevSeek).size(), 1u);
}

TEST_F(FileStream, GetcAndTell) {
    on_image("xy", 1);
    EXPECT_EQ(method(&heap_file_stream_getc, kStream), uint32_t{'y'});
    EXPECT_EQ(method(&heap_file_stream_getc, kStream), 0xFFFFFFFFu);
    EXPECT_EQ(method(&heap_file_stream_tell, kStream), 2u);
    const uint32_t d = device(0, "", "\xF0");
    on_device(d);
    EXPECT_EQ(method(&heap_file_stream_getc, kStream), 0xF0u);
    EXPECT_EQ(method(&heap_file_stream_getc, kStream), 0xFFFFFFFFu);
    EXPECT_EQ(method(&heap_file_stream_tell, kStream), 1u);
}

TEST_F(FileStream, ImageSeekClampsToTheImage) {
    struct Case {
        int32_t start, offset;
        uint32_t origin;
        int32_t result, position;
    } cases[] = {
        {0, -3, 2, 0, 7}, {0, 5, 2, 0, 10}, {4, 3, 1, 0, 7}, {4, -9, 1, 0, 0},
        {4, 2, 0, 0, 2},  {4, 99, 0, 0, 10}, {4, 1, 3, -1, 4}, {4, 1, 0xFFFFFFFFu, -1, 4},
    };
    for (const Case& c : cases) {
        on_image("0123456789", c.start);
        EXPECT_EQ(static_cast<int32_t>(method(&heap_file_stream_seek, kStream,
                                              static_cast<uint32_t>(c.offset), c.origin)),
                  c.result);
        EXPECT_EQ(pos(), c.position) << c.offset << " " << c.origin;
    }
}

TEST_F(FileStream, DeviceSeekChecksThePositionReached) {
    const uint32_t d = device(0, "", "0123456789");
    on_device(d);
    EXPECT_EQ(method(&heap_file_stream_seek, kStream, 4u, 0u), 0u);
    EXPECT_EQ(ld32(d + kDevPos), 4u);
    EXPECT_EQ(method(&heap_file_stream_seek, kStream, 3u, 1u), 0u);
    EXPECT_EQ(ld32(d + kDevPos), 7u);
    // The device lands elsewhere than asked: -1 for origins 0 and 1, 0 for 2.
    st32(d + kDevLen, 0xFFFFFFF0u);  // the stand-in adds the offset to this
    EXPECT_EQ(method(&heap_file_stream_seek, kStream, 0u, 2u), 0u);
    EXPECT_EQ(method(&heap_file_stream_seek, kStream, 5u, 7u), 0xFFFFFFFFu);
}

TEST_F(FileStream, DeviceChosenByPrefix) {
    const uint32_t fallback = device(0, "none"), disk = device(1, "d"), cd = device(2, "cd"),
                   late = device(3, "d");
    st32(kDefaultDevice, fallback);
    words(kDevList + 0x100, {disk, cd, 0, late});
    words(kDevList, {0, 1, 4, 4, kDevList + 0x100});
    struct Case {
        const char* path;
        uint32_t device;
    } cases[] = {{"d:\\save.bin", late}, {"cd:a:b", cd}, {"x:\\file", fallback},
                 {"plain.txt", fallback}, {":rooted", fallback}};
    // Without a device list every path goes to the default device.
    for (const Case& c : cases) {
        EXPECT_EQ(plain(&heap_stream_device_for_path, cstr(kOut, c.path)), fallback) << c.path;
    }
    st32(kDeviceList, kDevList);
    uint32_t at = kOut;
    for (const Case& c : cases) {
        EXPECT_EQ(plain(&heap_stream_device_for_path, cstr(at, c.path)), c.device) << c.path;
        at += 0x40;
    }
    // Prefix lengths the devices were asked with.
    ASSERT_FALSE(calls_of(kDevServes).empty());
    for (const auto& call : calls_of(kDevServes)) {
        const std::string path = gstr(call.args[0]);
        EXPECT_EQ(call.args[1], path.find(':')) << path;
    }
}

TEST_F(FileStream, ReadNotifyReportsTheSynchronousCount) {
    on_image("abcdef", 0);
    st32(kCompletions, 0);
    EXPECT_EQ(method(&heap_file_stream_read_notify, kStream, kBuf, 4u, kStubs + 0x80, 0xC0C0u),
              0x1004u);
    EXPECT_EQ(ld32(kCompletions), 1u);
    EXPECT_EQ(ld32(kCompletions + 4), 0xC0C0u);
    EXPECT_EQ(ld32(kCompletions + 8), 4u);
    // Closed: -1 first, then the read's own -1.
    st8(kStream + kFsOpen, 0);
    method(&heap_file_stream_read_notify, kStream, kBuf, 4u, kStubs + 0x80, 0xC0C0u);
    EXPECT_EQ(ld32(kCompletions), 3u);
    EXPECT_EQ(ld32(kCompletions + 16), 0xFFFFFFFFu);
    EXPECT_EQ(ld32(kCompletions + 24), 0xFFFFFFFFu);
    // A device also gets the started read.
    st8(kStream + kFsOpen, 1);
    const uint32_t d = device(0, "", "zz");
    on_device(d);
    method(&heap_file_stream_read_notify, kStream, kBuf, 2u, kStubs + 0x80, 7u);
    const auto started = calls_of(kDevReadNotify);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].args, (std::vector<uint32_t>{d, kBuf, 2, kStubs + 0x80, 7}));
    EXPECT_EQ(ld32(kCompletions + 32), 2u);
}

TEST_F(FileStream, WriteBackOnlyForAMarkedImage) {
    const uint32_t d = device(0, "");
    on_image("hello", 3);
    st32(kStream + kFsDevice, d);
    st32(kStream + kFsHandle, d);
    EXPECT_EQ(method(&heap_file_stream_write_back, kStream), 0u);
    EXPECT_TRUE(calls_of(kDevWrite).empty());
    st8(kStream + kFsWriteBack, 1);
    EXPECT_EQ(method(&heap_file_stream_write_back, kStream), 0u);
    const auto writes = calls_of(kDevWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args, (std::vector<uint32_t>{d, kImage, 5}));
    EXPECT_EQ(calls_of(kDevSeek)[0].args, (std::vector<uint32_t>{d, 0, 0}));
}

class MemoryFiles : public FileStream {
protected:
    static constexpr uint32_t kFiles = 0x00170000, kNameMember = 0x00180000;
    void SetUp() override {
        FileStream::SetUp();
        // One named file: the lookup member names entries by their word +8.
        cstr(kFiles + 0x200, "boot.ini");
        words(kFiles + 0x100, {0, 0, kFiles + 0x200, 0x00AB0000, 321});
        words(kFiles + 0x80, {kFiles + 0x100});
        words(kFiles, {0, 1, 1, 1, kFiles + 0x80});
        words(kNameMember, {0, 0, 8});
        st32(kMemoryFileNameMember, kNameMember);
        // The open switch: mode k -> case byte; case 0 memory file, 1 failed.
        const uint8_t bytes[7] = {1, 0, 1, 1, 0, 1, 1};
        for (uint32_t k = 0; k < 7; ++k) st8(kOpenModeBytes + k, bytes[k]);
        words(kOpenModeCases, {kOpenCaseMemoryFile, kOpenCaseFailed});
        place(kStubs + 0x90, &case_body);
        cstr(kBuf, "boot.ini");
        st32(kStream + kFsPath, kBuf);
    }
    // A case body of the game's own: marks the stream and completes the call.
    static void case_body() {
        st32(g_cpu.ecx + 0x60, 0xB0D1);
        st32(arg(1), 0x5A5A);
        g_cpu.eax = arg(1);
        ret(8);
    }
    uint32_t open(uint32_t mode) {
        st32(kOut, 0);
        EXPECT_EQ(method(&heap_file_stream_open_memory, kStream, kOut, mode), kOut);
        return ld32(kOut);
    }
};

TEST_F(MemoryFiles, LookupFindsByName) {
    words(kOut, {0xDEAD, 0xDEAD});
    plain(&heap_memory_file_lookup, cstr(kBuf, "boot.ini"), kOut, kOut + 4);
    EXPECT_EQ(ld32(kOut), 0u);  // no list yet
    EXPECT_EQ(ld32(kOut + 4), 0u);
    st32(kMemoryFileList, kFiles);
    plain(&heap_memory_file_lookup, cstr(kBuf, "boot.ini"), kOut, kOut + 4);
    EXPECT_EQ(ld32(kOut), 0x00AB0000u);
    EXPECT_EQ(ld32(kOut + 4), 321u);
    plain(&heap_memory_file_lookup, cstr(kBuf, "boot.in"), kOut, kOut + 4);
    EXPECT_EQ(ld32(kOut), 0u);
}

TEST_F(MemoryFiles, OpenThroughTheGamesModeSwitch) {
    st32(kMemoryFileList, kFiles);
    struct Case {
        uint32_t mode, kept, status;
        bool opened;
    } cases[] = {
        {1, 0, kOk, true},      {4, 0, kOk, true},      {0, 0, kFailed, false},
        {6, 0, kFailed, false}, {7, 0, kFailed, false}, {0xFFFFFFFFu, 0, kFailed, false},
        {8, 1, kOk, true},      {8, 2, kFailed, false}, {8, 8, kFailed, false},
    };
    for (const Case& c : cases) {
        on_image("", 0);
        st32(kStream + kFsMode, c.kept);
        st32(kStream + kFsPosition, 5);
        EXPECT_EQ(open(c.mode), c.status) << c.mode << " " << c.kept;
        EXPECT_EQ(ld8(kStream + kFsOnDevice), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(pos(), 0);
            EXPECT_EQ(ld32(kStream + kFsMemoryFile), 0x00AB0000u);
            EXPECT_EQ(ld32(kStream + kFsHandle), 0x00AB0000u);
            EXPECT_EQ(ld32(kStream + kFsSize), 321u);
        }
    }
    // Already on a device: success without a look.
    st8(kStream + kFsOnDevice, 1);
    EXPECT_EQ(open(0xFFFFFFFFu), kOk);
    // A path that names no memory file fails.
    on_image("", 0);
    cstr(kBuf, "other.ini");
    EXPECT_EQ(open(1), kFailed);
    EXPECT_EQ(ld8(kStream + kFsOnDevice), 0u);
    // The case bodies are entries by their guest addresses.
    EXPECT_EQ(mirel_lookup(kOpenCaseMemoryFile), &heap_file_stream_open_memory_file);
    EXPECT_EQ(mirel_lookup(kOpenCaseFailed), &heap_file_stream_open_refused);
    // Other cases are the game's code and complete the call themselves.
    st32(kOpenModeCases + 4, kStubs + 0x90);
    EXPECT_EQ(open(3), 0x5A5Au);
    EXPECT_EQ(ld32(kStream + 0x60), 0xB0D1u);
}

}  // namespace
