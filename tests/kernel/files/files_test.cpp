// File open, read, write, close and delete through the bridges.
#include <atomic>

#include <sys/resource.h>
#include <sys/wait.h>

#include "files_fixture.h"
#include "runtime/crash.h"
#include "kernel/threads/sync.h"
#include "runtime/toolkit.h"

using FileBridge = FilesTest;

namespace {
constexpr uint32_t kRead = 0x80000000u;
constexpr uint32_t kWrite = 0x40000000u;
std::atomic<uint32_t> s_apc_calls{0};
uint32_t s_apc_args[3];
}  // namespace

TEST_F(FileBridge, DataFileOpensCaseInsensitivelyAndReadsToTheEnd) {
    write_file(game_ + "/data/file.bin", "HELLO");
    const Open o = open_read("D:\\DATA\\File.BIN");
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(kernel_handle_is_token(o.handle));
    EXPECT_EQ(o.io_status, 0u);
    EXPECT_EQ(o.io_info, 1u);  // FILE_OPENED

    const uint32_t buf = gnew(16);
    uint32_t n = 0;
    EXPECT_EQ(read(o.handle, buf, 3, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gptr(buf)), 3), "HEL");
    EXPECT_EQ(read(o.handle, buf, 16, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(read(o.handle, buf, 16, &n), STATUS_END_OF_FILE);
    EXPECT_EQ(read(o.handle, buf, 0, &n), 0u) << "a read of 0 bytes at the end succeeds";
    // An offset reads there; a negative one at the current position.
    EXPECT_EQ(read(o.handle, buf, 2, &n, 1), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gptr(buf)), 2), "EL");
    EXPECT_EQ(read(o.handle, buf, 2, &n, -2), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gptr(buf)), 2), "LO");
    close(o.handle);
    EXPECT_EQ(kernel_handle_host(o.handle), nullptr);
}

TEST_F(FileBridge, EndOfFileStillSetsTheEventAndRunsTheApc) {
    write_file(game_ + "/a.bin", "");
    const Open o = open_read("D:\\a.bin");
    ASSERT_EQ(o.status, 0u);
    HANDLE ev = CreateEventA(nullptr, 1, 0, nullptr);
    const uint32_t ev_word = bridge_handle_token(ev);
    place(0x00150000, [] {
        s_apc_args[0] = mirel::arg(1);
        s_apc_args[1] = mirel::arg(2);
        s_apc_args[2] = mirel::arg(3);
        s_apc_calls.fetch_add(1);
        mirel::ret(12);
    });
    const uint32_t buf = gnew(8);
    EXPECT_EQ(read(o.handle, buf, 8, nullptr, 0, ev_word, 0x00150000, 0x1234), STATUS_END_OF_FILE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(s_apc_calls.load(), 1u);
    EXPECT_EQ(s_apc_args[0], 0x1234u);
    EXPECT_NE(s_apc_args[1], 0u);
    EXPECT_EQ(ld32(s_apc_args[1]), STATUS_END_OF_FILE) << "the APC sees the status block";

    // Deferred APCs wait in the thread's queue.
    xbox_SetDeferredIoApc(1);
    EXPECT_EQ(read(o.handle, buf, 8, nullptr, 0, 0, 0x00150000, 0x1234), STATUS_END_OF_FILE);
    EXPECT_EQ(s_apc_calls.load(), 1u);
    EXPECT_EQ(xbox_io_apc_drain(), 1u);
    EXPECT_EQ(s_apc_calls.load(), 2u);
    xbox_SetDeferredIoApc(0);
    close(o.handle);
    close(ev_word);
}

TEST_F(FileBridge, OverwriteTruncatesOnFirstAccessOnly) {
    write_file(game_ + "/s.dat", "0123456789");
    Open o = create("D:\\s.dat", kWrite, FILE_OVERWRITE_IF);
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(read_file(game_ + "/s.dat"), "0123456789") << "kept until the first access";
    close(o.handle);
    EXPECT_EQ(read_file(game_ + "/s.dat"), "");

    write_file(game_ + "/s.dat", "0123456789");
    o = create("D:\\s.dat", kRead | kWrite, FILE_OVERWRITE);
    const uint32_t buf = gnew(16);
    EXPECT_EQ(read(o.handle, buf, 16), STATUS_END_OF_FILE);
    EXPECT_EQ(write(o.handle, "new"), 0u);
    close(o.handle);
    EXPECT_EQ(read_file(game_ + "/s.dat"), "new");
}

TEST_F(FileBridge, DispositionsAndOpenFailures) {
    Open o = create("D:\\n.dat", kWrite, FILE_OPEN_IF);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.io_info, 1u) << "FILE_OPEN_IF reports FILE_OPENED even when it created";
    close(o.handle);
    o = create("D:\\c.dat", kWrite, FILE_CREATE);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.io_info, 2u);
    close(o.handle);
    o = create("D:\\c.dat", kWrite, FILE_CREATE);
    EXPECT_EQ(o.status, STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(xbox_LastFileError(), 80u);
    EXPECT_EQ(o.io_status, STATUS_OBJECT_NAME_COLLISION);

    fs::create_directories(game_ + "/dir");
    o = open_read("D:\\dir\\missing.bin");
    EXPECT_EQ(o.status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(xbox_LastFileError(), 2u);
    o = open_read("D:\\nodir\\missing.bin");
    EXPECT_EQ(o.status, STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(xbox_LastFileError(), 3u);
    o = create("D:\\dir", kRead, FILE_OPEN, 0x40);
    EXPECT_EQ(o.status, STATUS_ACCESS_DENIED) << "a non-directory open of a directory";

    // A directory open of a cache partition image opens the save directory.
    o = create("\\Device\\Harddisk0\\Partition3", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    ASSERT_EQ(o.status, 0u);
    EXPECT_TRUE(file_is_cache_volume(kernel_handle_host(o.handle)));
    EXPECT_STREQ(w32_handle_path(kernel_handle_host(o.handle)), save_.c_str());
    close(o.handle);
    // Directory creation.
    o = create("T:\\NewDir", kRead, FILE_CREATE, FILE_DIRECTORY_FILE);
    EXPECT_EQ(o.status, 0u);
    EXPECT_TRUE(fs::is_directory(save_ + "/TitleData/NewDir"));
    close(o.handle);
}

TEST_F(FileBridge, DvdDeviceNameGivesTheSyntheticHandle) {
    for (const char* name : {"\\Device\\CdRom0", "\\??\\\\device\\cdrom0"}) {
        const Open o = open_read(name);
        EXPECT_EQ(o.status, 0u) << name;
        EXPECT_EQ(o.handle, kDvdDeviceHandle);
        close(o.handle);
    }
    EXPECT_EQ(open_read("\\Device\\CdRom0\\nothing.bin").status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(FileBridge, BadGuestBuffersAndNamesFailCleanly) {
    write_file(game_ + "/a.bin", "abc");
    const Open o = open_read("D:\\a.bin");
    const uint32_t io = gnew(8);
    EXPECT_EQ(call(bridge_NtReadFile, {o.handle, 0, 0, 0, io, 0x800, 4, 0}), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(ld32(io), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(call(bridge_NtWriteFile, {o.handle, 0, 0, 0, io, 0x7FFFF000u, 0x10000, 0}), STATUS_ACCESS_VIOLATION);
    close(o.handle);
    // No object attributes, no name, a name outside guest memory.
    const uint32_t out = gnew(4);
    EXPECT_EQ(call(bridge_NtCreateFile, {out, kRead, 0, io, 0, 0, 0, 1, 0}), STATUS_OBJECT_PATH_NOT_FOUND);
    const uint32_t oa = gnew(12), s = gnew(8);
    st32(oa + 4, s);
    st16(s, 10);
    st16(s + 2, 11);
    st32(s + 4, 0x200);
    EXPECT_EQ(call(bridge_NtCreateFile, {out, kRead, oa, io, 0, 0, 0, 1, 0}), STATUS_OBJECT_PATH_NOT_FOUND);
    // A read of a handle that names nothing.
    EXPECT_EQ(read(0x48000123u, gnew(4), 4), STATUS_INVALID_HANDLE);
}

TEST_F(FileBridge, SaveThroughTheUDriveLandsInTheUserDataArea) {
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004"), 0u);
    // The kit creates the title's save directory first, then the slot.
    Open d = create("U:\\", kRead, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
    ASSERT_EQ(d.status, 0u);
    close(d.handle);
    d = create("U:\\Slot1", kRead, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
    ASSERT_EQ(d.status, 0u);
    close(d.handle);
    const Open o = create("U:\\Slot1\\save.dat", kWrite, FILE_OVERWRITE_IF);
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(write(o.handle, "savedata"), 0u);
    close(o.handle);
    EXPECT_EQ(read_file(save_ + "/UDATA/4d530004/Slot1/save.dat"), "savedata");
}

TEST_F(FileBridge, EscapingNamesAreRefusedAndTouchNothing) {
    write_file(outside_ + "/secret", "keep");
    fs::create_directories(game_ + "/sub");
    const Open dir = create("D:\\sub", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    ASSERT_EQ(dir.status, 0u);
    ASSERT_EQ(link("\\??\\U:", "\\Device\\Harddisk0\\Partition1\\UDATA\\4d530004"), 0u);
    const std::string before = listing(tmp_.path());

    const char* names[] = {"D:\\..\\outside\\secret", "D:\\..\\..\\etc\\passwd", "\\etc\\passwd",
                           "E:\\x",  "U:\\..\\..\\..\\outside\\secret", "relative.txt"};
    for (const char* n : names) {
        for (uint32_t disposition : {FILE_OPEN, FILE_OPEN_IF, FILE_OVERWRITE_IF, FILE_SUPERSEDE}) {
            const Open o = create(n, kRead | kWrite, disposition);
            EXPECT_EQ(o.status, STATUS_OBJECT_PATH_NOT_FOUND) << n;
            EXPECT_EQ(o.io_status, STATUS_OBJECT_PATH_NOT_FOUND);
        }
        EXPECT_EQ(call(bridge_NtDeleteFile, {goa(n)}), STATUS_OBJECT_PATH_NOT_FOUND) << n;
    }
    // Relative to a directory handle.
    for (const char* n : {"..\\..\\outside\\secret", "..\\..\\x", "a\\..\\..\\..\\x"}) {
        const Open o = create(n, kRead | kWrite, FILE_OPEN_IF, 0x20, dir.handle);
        EXPECT_EQ(o.status, STATUS_OBJECT_PATH_NOT_FOUND) << n;
    }
    const Open ok = create("..\\sub\\inside.txt", kWrite, FILE_CREATE, 0x20, dir.handle);
    EXPECT_EQ(ok.status, 0u) << "a relative name that stays inside the game directory";
    close(ok.handle);
    fs::remove(game_ + "/sub/inside.txt");
    EXPECT_EQ(listing(tmp_.path()), before);
    EXPECT_EQ(read_file(outside_ + "/secret"), "keep");
    close(dir.handle);
}

TEST_F(FileBridge, DeleteRemovesFilesAndEmptyDirectories) {
    write_file(game_ + "/d/x.txt", "1");
    EXPECT_EQ(call(bridge_NtDeleteFile, {goa("D:\\D\\X.TXT")}), 0u);
    EXPECT_FALSE(exists(game_ + "/d/x.txt"));
    EXPECT_EQ(call(bridge_NtDeleteFile, {goa("D:\\d")}), 0u);
    EXPECT_FALSE(exists(game_ + "/d"));
    EXPECT_EQ(call(bridge_NtDeleteFile, {goa("D:\\d")}), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(call(bridge_NtDeleteFile, {0}), STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(FileBridge, AsynchronousHandlesAnswerPendingWhenAsked) {
    setenv("MIREL_ASYNC_IO", "1", 1);
    write_file(game_ + "/a.bin", "abcd");
    const Open async = create("D:\\a.bin", kRead, FILE_OPEN, 0);
    const Open sync = create("D:\\a.bin", kRead, FILE_OPEN, 0x20);
    const uint32_t buf = gnew(8);
    uint32_t n = 0;
    EXPECT_EQ(read(async.handle, buf, 2, &n), STATUS_PENDING);
    EXPECT_EQ(n, 2u) << "the transfer is complete all the same";
    EXPECT_EQ(read(sync.handle, buf, 2, &n), 0u);
    close(async.handle);
    close(sync.handle);
    // A closed word leaves the table; a new handle reusing it is synchronous.
    const Open again = create("D:\\a.bin", kRead, FILE_OPEN, 0x20);
    EXPECT_EQ(again.handle, async.handle);
    EXPECT_EQ(read(again.handle, buf, 2, &n), 0u);
    close(again.handle);
}

TEST_F(FileBridge, CloseOfSpecialWordsAndFlush) {
    EXPECT_EQ(call(bridge_NtClose, {0}), 0u);
    EXPECT_EQ(call(bridge_NtClose, {0xDEAD0001u}), 0u);
    EXPECT_EQ(call(bridge_NtClose, {0xBEEF0010u}), 0u);
    EXPECT_EQ(call(bridge_NtClose, {0x12345678u}), 0u);
    const Open o = create("D:\\f.bin", kWrite, FILE_OPEN_IF);
    const uint32_t io = gnew(8);
    st32(io, 0xFFFFFFFFu);
    EXPECT_EQ(call(bridge_NtFlushBuffersFile, {o.handle, io}), 0u);
    EXPECT_EQ(ld32(io), 0u);
    close(o.handle);
}

TEST(FileStatus, ErrnoTableAndCachePartitionNames) {
    EXPECT_EQ(errno_to_status(EACCES), STATUS_ACCESS_DENIED);
    EXPECT_EQ(errno_to_status(ENOENT), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(errno_to_status(ENOTDIR), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(errno_to_status(EMFILE), STATUS_TOO_MANY_OPENED_FILES);
    EXPECT_EQ(errno_to_status(EEXIST), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(errno_to_status(ENOSPC), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(errno_to_status(1000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(xbox_is_cache_partition_image("partition4.Img"));
    EXPECT_FALSE(xbox_is_cache_partition_image("Partition2.img"));
    EXPECT_FALSE(xbox_is_cache_partition_image("Partition3.img.bak"));
}

// Under a file-size limit the program's signal set-up turns the limit into a
// failed write: the game gets a failure status with the count written, the
// failure is reported, and what was saved before stays whole.
TEST_F(FileBridge, WritesPastTheFileSizeLimitFailAndAreReported) {
    init();
    Open o = create("T:\\before.sav", kWrite, FILE_OVERWRITE_IF);
    ASSERT_EQ(o.status, 0u);
    ASSERT_EQ(write(o.handle, std::string(3000, 'a')), 0u);
    close(o.handle);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        qsg_os_install_crash_handlers();
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const Open big = create("T:\\big.sav", kWrite, FILE_OVERWRITE_IF);
        if (big.status != 0) _exit(11);
        if (write(big.handle, std::string(3000, 'b')) != 0) _exit(12);
        const uint32_t buf = gnew(3000);
        const uint32_t io = gnew(8);
        const uint32_t before = xbox_file_write_failures();
        const uint32_t st = call(bridge_NtWriteFile, {big.handle, 0, 0, 0, io, buf, 3000, 0});
        if (st == 0) _exit(13);               // never success
        if (ld32(io) != st) _exit(14);        // the status block says the same
        if (ld32(io + 4) != 1096) _exit(15);  // what did fit
        if (xbox_file_write_failures() != before + 1) _exit(16);
        // A write that cannot write anything fails too.
        if (write(big.handle, "c") == 0) _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(save_ + "/TitleData/before.sav"), 3000u);
    EXPECT_EQ(fs::file_size(save_ + "/TitleData/big.sav"), 4096u);
}
