// stdio on guest FILE records over temporary files, through a test double
// of the file layer that maps the guest's "D:\" paths into a temporary
// directory: read, write, seek, tell, ungetc, lines, text mode, fscanf,
// vfprintf, flush of every stream and the translated entries.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform_fixture.h"
#include "support/temp_dir.h"

extern void rtl_fopen();
extern void rtl_fclose();
extern void rtl_fread();
extern void rtl_fseek();
extern void rtl_ftell();
extern void rtl_fgets();
extern void rtl_fscanf();
extern void rtl_vfprintf();
extern void rtl_fflush();

namespace {

TempDir* g_dir = nullptr;
std::vector<CrtOpenRequest> g_opens;

uint64_t double_open(const CrtOpenRequest& r) {
    g_opens.push_back(r);
    std::string p = r.path;
    if (p.rfind("D:\\", 0) != 0) return 0;  // only the test's drive
    const std::string host = *g_dir / p.substr(3);
    int flags = r.read && r.write ? O_RDWR : r.write ? O_WRONLY : O_RDONLY;
    if (r.disposition == kCrtCreateAlways) flags |= O_CREAT | O_TRUNC;
    if (r.disposition == kCrtOpenAlways) flags |= O_CREAT;
    const int fd = ::open(host.c_str(), flags, 0644);
    return fd < 0 ? 0 : static_cast<uint64_t>(fd) + 1;
}
int64_t double_read(uint64_t h, void* b, uint32_t n) { return ::read(int(h - 1), b, n); }
int64_t double_write(uint64_t h, const void* b, uint32_t n) { return ::write(int(h - 1), b, n); }
int64_t double_seek(uint64_t h, int64_t o, int origin) {
    return ::lseek(int(h - 1), o, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
int double_close(uint64_t h) { return ::close(int(h - 1)) == 0 ? 0 : -1; }
const CrtFileOps kDouble{double_open, double_read, double_write, double_seek, double_close};

class CrtStdio : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        g_dir = &dir_;
        g_opens.clear();
        crt_set_file_ops(&kDouble);
    }
    void TearDown() override {
        PlatformTest::TearDown();  // closes what is still open
        crt_set_file_ops(nullptr);
        g_dir = nullptr;
    }
    void put_file(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    uint32_t open(const std::string& path, const std::string& mode) {
        return crt_fopen(cstr(kText + 0x100, path), cstr(kText + 0x200, mode));
    }
    TempDir dir_{"qsg_crt"};
};

TEST_F(CrtStdio, OpenGoesThroughTheFileLayerOnly) {
    put_file("a.txt", "x");
    EXPECT_EQ(open("a.txt", "r"), 0u);  // not a drive path: the layer refuses it
    EXPECT_EQ(open("D:\\missing.txt", "r"), 0u);
    EXPECT_EQ(open("D:\\a.txt", "q"), 0u);  // unknown mode: no open at all
    const uint32_t f = open("D:\\a.txt", "rb");
    ASSERT_NE(f, 0u);
    ASSERT_EQ(g_opens.size(), 3u);
    EXPECT_STREQ(g_opens.back().path, "D:\\a.txt");
    EXPECT_TRUE(g_opens.back().read);
    EXPECT_FALSE(g_opens.back().write);
    EXPECT_EQ(g_opens.back().share, 0x40u);
    EXPECT_EQ(xbox_HeapBlockSize(f), 32u);  // the record is a guest heap block
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(crt_fclose(f), -1);  // a second close finds no stream

    crt_set_file_ops(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open("D:\\a.txt", "rb"), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[CRT]"), std::string::npos);
}

TEST_F(CrtStdio, ReadSeekTellAsTheScriptLoaderDoes) {
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
    put_file("s.lua", body);
    const uint32_t f = open("D:\\s.lua", "rb");
    ASSERT_NE(f, 0u);
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_fseek, f, 0, 2), 0u);
    EXPECT_EQ(ccall(&rtl_ftell, f), 3000u);
    EXPECT_EQ(ccall(&rtl_fseek, f, 0, 0), 0u);
    const uint32_t buf = xbox_HeapAlloc(3000, 16);
    EXPECT_EQ(ccall(&rtl_fread, buf, 1, 3000, f), 3000u);
    EXPECT_EQ(std::string(gstr(buf), 3000), body);
    EXPECT_EQ(ccall(&rtl_fread, buf, 1, 10, f), 0u);  // at the end
    EXPECT_EQ(ccall(&rtl_fclose, f), 0u);
    EXPECT_EQ(g_cpu.esp, esp);
}

struct SeekCase {
    int32_t offset, origin;
    int32_t result, tell;
    int next;  // the character read afterwards
};

TEST_F(CrtStdio, SeekTellTable) {
    put_file("n.bin", "0123456789");
    const uint32_t f = open("D:\\n.bin", "rb");
    ASSERT_NE(f, 0u);
    ASSERT_EQ(crt_fgetc(f), '0');
    ASSERT_EQ(crt_fgetc(f), '1');
    EXPECT_EQ(crt_ftell(f), 2);
    const SeekCase cases[] = {
        {4, 0, 0, 4, '4'},   // from the start
        {2, 1, 0, 7, '7'},   // after reading '4' the position is 5
        {-3, 2, 0, 7, '7'},  // from the end
        {-20, 0, -1, 8, '8'},  // before the start: refused, position kept
        {0, 7, -1, 9, '9'},    // bad origin
        {5, 2, 0, 15, -1},     // past the end: allowed, nothing to read
    };
    for (const SeekCase& c : cases) {
        EXPECT_EQ(crt_fseek(f, c.offset, c.origin), c.result) << c.offset << "," << c.origin;
        EXPECT_EQ(crt_ftell(f), c.tell) << c.offset << "," << c.origin;
        EXPECT_EQ(crt_fgetc(f), c.next) << c.offset << "," << c.origin;
    }
}

TEST_F(CrtStdio, UngetcGivesBackOneCharacter) {
    put_file("u.txt", "ab");
    const uint32_t f = open("D:\\u.txt", "rb");
    EXPECT_EQ(crt_fgetc(f), 'a');
    EXPECT_EQ(crt_ungetc('x', f), 'x');
    EXPECT_EQ(crt_ungetc('y', f), -1);  // one slot
    EXPECT_EQ(crt_ftell(f), 0);
    EXPECT_EQ(crt_fgetc(f), 'x');
    EXPECT_EQ(crt_fgetc(f), 'b');
    EXPECT_EQ(crt_fgetc(f), -1);
    EXPECT_EQ(crt_ungetc(-1, f), -1);
    EXPECT_EQ(crt_ungetc('z', f), 'z');  // at the end as well
    EXPECT_EQ(crt_fgetc(f), 'z');
    EXPECT_EQ(crt_fgetc(f), -1);
}

TEST_F(CrtStdio, LinesInTextMode) {
    put_file("l.txt", "one\r\ntwo\nthree-long-line\r\nlast");
    const uint32_t f = open("D:\\l.txt", "r");
    const uint32_t b = kOut;
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_fgets, b, 64, f), b);
    EXPECT_EQ(text_at(b), "one\n");  // CR LF reads as LF in text mode
    EXPECT_EQ(ccall(&rtl_fgets, b, 64, f), b);
    EXPECT_EQ(text_at(b), "two\n");
    EXPECT_EQ(ccall(&rtl_fgets, b, 6, f), b);
    EXPECT_EQ(text_at(b), "three");  // n - 1 characters
    EXPECT_EQ(ccall(&rtl_fgets, b, 1, f), b);
    EXPECT_EQ(text_at(b), "");  // n = 1: only the terminator
    EXPECT_EQ(ccall(&rtl_fgets, b, 64, f), b);
    EXPECT_EQ(text_at(b), "-long-line\n");
    EXPECT_EQ(ccall(&rtl_fgets, b, 64, f), b);
    EXPECT_EQ(text_at(b), "last");
    cstr(b, "kept");
    EXPECT_EQ(ccall(&rtl_fgets, b, 64, f), 0u);
    EXPECT_EQ(text_at(b), "kept");
    EXPECT_EQ(g_cpu.esp, esp);
    crt_fclose(f);

    const uint32_t g = open("D:\\l.txt", "rb");
    EXPECT_EQ(crt_fgets(b, 64, g), b);
    EXPECT_EQ(text_at(b), "one\r\n");  // binary keeps the CR
}

TEST_F(CrtStdio, WriteModesAndFormattedOutput) {
    uint32_t f = open("D:\\w.txt", "w");
    cstr(kText, "%s=%d\n");
    const uint32_t name = cstr(0x00630000, "speed");
    const uint32_t esp = g_cpu.esp;
    EXPECT_EQ(ccall(&rtl_vfprintf, f, kText, va({name, 12})), 9u);
    EXPECT_EQ(g_cpu.esp, esp);
    EXPECT_EQ(crt_fputc('A', f), 'A');
    EXPECT_EQ(crt_fputs(cstr(0x00630100, "B\n"), f), 0);
    EXPECT_EQ(crt_fgetc(f), -1);  // not open for reading
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(file("w.txt"), "speed=12\r\nAB\r\n");  // text mode writes CR LF

    f = open("D:\\w.txt", "ab");
    EXPECT_EQ(crt_fwrite(cstr(0x00630200, "xyz"), 1, 3, f), 3u);
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(file("w.txt"), "speed=12\r\nAB\r\nxyz");

    f = open("D:\\w.txt", "r+b");
    EXPECT_EQ(crt_fgetc(f), 's');
    EXPECT_EQ(crt_fseek(f, 0, 1), 0);
    EXPECT_EQ(crt_fputc('P', f), 'P');  // overwrites at the position
    EXPECT_EQ(crt_ftell(f), 2);
    EXPECT_EQ(crt_fseek(f, -3, 2), 0);
    EXPECT_EQ(crt_fgetc(f), 'x');
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(file("w.txt"), "sPeed=12\r\nAB\r\nxyz");

    f = open("D:\\w.txt", "wb");
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(file("w.txt"), "");
}

TEST_F(CrtStdio, WritesReachTheFileOnFlushOfEveryStream) {
    const uint32_t a = open("D:\\a.bin", "wb");
    const uint32_t b = open("D:\\b.bin", "wb");
    crt_fputs(cstr(0x00630000, "first"), a);
    crt_fputs(cstr(0x00630100, "second"), b);
    EXPECT_EQ(file("a.bin"), "");  // buffered
    EXPECT_EQ(ccall(&rtl_fflush, 0), 0u);
    EXPECT_EQ(file("a.bin"), "first");
    EXPECT_EQ(file("b.bin"), "second");
    crt_fputs(cstr(0x00630000, "+"), a);
    EXPECT_EQ(crt_fflush(a), 0);
    EXPECT_EQ(file("a.bin"), "first+");
    EXPECT_EQ(crt_fflush(0x00123456), -1);  // no stream there
}

TEST_F(CrtStdio, FscanfReadsFieldByField) {
    put_file("v.txt", "12 3.5 name\n-4");
    const uint32_t f = open("D:\\v.txt", "r");
    cstr(kText, "%d");
    cstr(kText + 0x10, " %f %s");
    const uint32_t out = 0x00640000;
    EXPECT_EQ(ccall(&rtl_fscanf, f, kText, out), 1u);
    EXPECT_EQ(ld32(out), 12u);
    EXPECT_EQ(ccall(&rtl_fscanf, f, kText + 0x10, out + 4, out + 8), 2u);
    EXPECT_EQ(ldf(out + 4), 3.5f);
    EXPECT_EQ(text_at(out + 8), "name");
    EXPECT_EQ(crt_fscanf(f, kText, va({out})), 1);
    EXPECT_EQ(ld32(out), uint32_t(-4));
    EXPECT_EQ(crt_fscanf(f, kText, va({out})), -1);  // the end before a conversion
}

}  // namespace
