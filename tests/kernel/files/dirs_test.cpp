// File information, volume size, directory listings and rename.
#include <sys/stat.h>

#include <set>

#include "files_fixture.h"

namespace {
constexpr uint32_t kRead = 0x80000000u;
constexpr uint32_t kWrite = 0x40000000u;
}  // namespace

using FileInfo = FilesTest;

TEST_F(FileInfo, RecordsOfAFileAndADirectory) {
    write_file(game_ + "/one.bin", "1");
    const Open o = create("D:\\one.bin", kRead, FILE_OPEN);
    const uint32_t buf = gnew(64), io = gnew(8);
    gmemset(buf, 0xEE, 64);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 24, 5}), 0u);
    EXPECT_EQ(ld32(io + 4), 24u);
    EXPECT_EQ(ld64(buf), 4096u);
    EXPECT_EQ(ld64(buf + 8), 1u);
    EXPECT_EQ(ld32(buf + 16), 1u);
    EXPECT_EQ(ld8(buf + 21), 0u);
    EXPECT_EQ(ld8(buf + 24), 0xEEu) << "nothing past the record";

    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 56, 34}), 0u);
    EXPECT_EQ(ld64(buf + 32), 4096u);
    EXPECT_EQ(ld64(buf + 40), 1u);
    EXPECT_EQ(ld32(buf + 48), 0x80u);
    struct stat st;
    ASSERT_EQ(stat((game_ + "/one.bin").c_str(), &st), 0);
    EXPECT_EQ(ld64(buf + 16), static_cast<uint64_t>(st.st_mtime) * 10000000ull + 116444736000000000ull);

    chmod((game_ + "/one.bin").c_str(), 0444);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 40, 4}), 0u);
    EXPECT_EQ(ld32(buf + 32), 0x01u);
    EXPECT_EQ(ld32(io + 4), 40u);

    // Position, too small a buffer, an unknown class.
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 8, 14}), 0u);
    EXPECT_EQ(ld64(buf), 0u);
    gmemset(buf, 0xEE, 64);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 23, 5}), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ld32(io), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes_equal(buf, 0xEE, 64), true);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, buf, 64, 9}), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {o.handle, io, 0x800, 24, 5}), STATUS_ACCESS_VIOLATION);
    close(o.handle);

    fs::create_directories(game_ + "/dir");
    const Open d = create("D:\\dir", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {d.handle, io, buf, 24, 5}), 0u);
    EXPECT_EQ(ld8(buf + 21), 1u);
    EXPECT_EQ(call(bridge_NtQueryInformationFile, {d.handle, io, buf, 40, 4}), 0u);
    EXPECT_EQ(ld32(buf + 32) & 0x10u, 0x10u);
    close(d.handle);
}

TEST_F(FileInfo, SetPositionEndOfFileAllocationAndDelete) {
    write_file(game_ + "/f.bin", "0123456789");
    const uint32_t buf = gnew(16), io = gnew(8);
    const Open ro = create("D:\\f.bin", kRead, FILE_OPEN);
    st64(buf, 0);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {ro.handle, io, buf, 8, 20}), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ld32(io), STATUS_ACCESS_DENIED);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {ro.handle, io, buf, 8, 19}), STATUS_ACCESS_DENIED);
    st64(buf, 4);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {ro.handle, io, buf, 8, 14}), 0u);
    uint32_t n = 0;
    const uint32_t rb = gnew(4);
    EXPECT_EQ(read(ro.handle, rb, 2, &n), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gptr(rb)), 2), "45");
    EXPECT_EQ(call(bridge_NtSetInformationFile, {ro.handle, io, buf, 4, 14}), STATUS_INFO_LENGTH_MISMATCH);
    close(ro.handle);

    const Open rw = create("D:\\f.bin", kRead | kWrite, FILE_OPEN);
    st64(buf, 20);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {rw.handle, io, buf, 8, 19}), 0u);
    EXPECT_EQ(fs::file_size(game_ + "/f.bin"), 10u) << "a larger allocation changes nothing";
    st64(buf, 3);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {rw.handle, io, buf, 8, 19}), 0u);
    EXPECT_EQ(read_file(game_ + "/f.bin"), "012");
    st64(buf, 6);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {rw.handle, io, buf, 8, 20}), 0u);
    EXPECT_EQ(fs::file_size(game_ + "/f.bin"), 6u);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {rw.handle, io, buf, 8, 99}), STATUS_NOT_IMPLEMENTED);
    st8(buf, 1);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {rw.handle, io, buf, 1, 13}), 0u);
    EXPECT_FALSE(exists(game_ + "/f.bin"));
    close(rw.handle);
}

TEST_F(FileInfo, SettingTheEndOfFileCancelsAPendingOverwrite) {
    write_file(game_ + "/s.dat", "0123456789");
    const Open o = create("D:\\s.dat", kWrite, FILE_OVERWRITE_IF);
    const uint32_t buf = gnew(8), io = gnew(8);
    st64(buf, 4);
    EXPECT_EQ(call(bridge_NtSetInformationFile, {o.handle, io, buf, 8, 20}), 0u);
    close(o.handle);
    EXPECT_EQ(read_file(game_ + "/s.dat"), "0123");
}

TEST_F(FileInfo, VolumeSizeAndFullAttributes) {
    const Open d = create("\\Device\\Harddisk0\\Partition3", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    ASSERT_EQ(d.status, 0u);
    const uint32_t buf = gnew(32), io = gnew(8);
    gmemset(buf, 0xEE, 32);
    xbox_file_set_init_flags(0x40000000u);
    EXPECT_EQ(call(bridge_NtQueryVolumeInformationFile, {d.handle, io, buf, 24, 3}), 0u);
    EXPECT_EQ(ld32(io + 4), 24u);
    EXPECT_EQ(ld32(buf + 16), 64u) << "the utility drive's cluster from the image's flags";
    EXPECT_EQ(ld32(buf + 20), 512u);
    EXPECT_GT(ld64(buf), 0u);
    EXPECT_LE(ld64(buf + 8), ld64(buf));
    EXPECT_EQ(ld32(buf + 24), 0xEEEEEEEEu);
    EXPECT_EQ(call(bridge_NtQueryVolumeInformationFile, {d.handle, io, buf, 20, 3}), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(call(bridge_NtQueryVolumeInformationFile, {d.handle, io, buf, 24, 1}), STATUS_NOT_IMPLEMENTED);
    xbox_file_set_init_flags(0xC0000000u);
    EXPECT_EQ(xbox_utility_sectors_per_cluster(), 128u);
    xbox_file_set_init_flags(0);
    EXPECT_EQ(xbox_utility_sectors_per_cluster(), 32u);
    close(d.handle);

    // A handle of an ordinary directory counts 32 sectors per unit.
    const Open t = create("T:\\", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    EXPECT_EQ(call(bridge_NtQueryVolumeInformationFile, {t.handle, io, buf, 24, 3}), 0u);
    EXPECT_EQ(ld32(buf + 16), 32u);
    close(t.handle);

    write_file(game_ + "/x.bin", "12345");
    const uint32_t rec = gnew(64);
    EXPECT_EQ(call(bridge_NtQueryFullAttributesFile, {goa("D:\\X.BIN"), rec}), 0u);
    EXPECT_EQ(ld64(rec + 40), 5u);
    EXPECT_EQ(call(bridge_NtQueryFullAttributesFile, {goa("D:\\none.bin"), rec}), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(call(bridge_NtQueryFullAttributesFile, {goa("D:\\..\\x"), rec}), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(call(bridge_NtQueryFullAttributesFile, {goa("D:\\X.BIN"), 0x800}), STATUS_ACCESS_VIOLATION);
}

using DirListing = FilesTest;

TEST_F(DirListing, WildcardsIgnoreCaseAndRestartAfterTheEnd) {
    for (const char* f : {"a.bin", "B.BIN", "c.txt", "sub/d.bin"}) write_file(game_ + "/data/" + f, "xy");
    const Open d = create("D:\\data", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    ASSERT_EQ(d.status, 0u);
    const uint32_t buf = gnew(128), io = gnew(8), pattern = gstring("*.bin");
    auto next = [&](uint32_t pat, uint32_t restart, uint32_t length = 128) {
        return call(bridge_NtQueryDirectoryFile, {d.handle, 0, 0, 0, io, buf, length, 1, pat, restart});
    };
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(next(i == 0 ? pattern : 0, 0), 0u);
        const uint32_t len = ld32(buf + 60);
        EXPECT_EQ(ld32(io + 4), 64 + len);
        EXPECT_EQ(ld64(buf + 40), 2u);
        EXPECT_EQ(ld32(buf + 56), 0x80u);
        names.insert(std::string(reinterpret_cast<char*>(gptr(buf + 64)), len));
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "B.BIN"}));
    EXPECT_EQ(next(0, 0), STATUS_NO_MORE_FILES);
    EXPECT_EQ(ld32(io), STATUS_NO_MORE_FILES);
    // A new query starts again; without a pattern everything is listed.
    int all = 0;
    while (next(0, 0) == 0) ++all;
    EXPECT_EQ(all, 4);
    // A restart in the middle starts from the first entry again.
    ASSERT_EQ(next(pattern, 1), 0u);
    ASSERT_EQ(next(pattern, 1), 0u);
    ASSERT_EQ(next(0, 0), 0u);
    EXPECT_EQ(next(0, 0), STATUS_NO_MORE_FILES);
    // Too small for the fixed record: nothing written.
    gmemset(buf, 0xEE, 128);
    EXPECT_EQ(next(0, 1, 63), STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(bytes_equal(buf, 0xEE, 128));
    // Room for the record but not the name: the record without it.
    ASSERT_EQ(next(pattern, 1, 65), 0u);
    EXPECT_EQ(ld32(io + 4), 64 + ld32(buf + 60));
    EXPECT_EQ(ld8(buf + 64), 0u);
    EXPECT_EQ(ld8(buf + 65), 0xEEu);
    EXPECT_EQ(next(0, 0, 0x40000000u), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(call(bridge_NtQueryDirectoryFile, {d.handle, 0, 0, 0, io, buf, 128, 3, 0, 0}), STATUS_INVALID_INFO_CLASS);
    close(d.handle);
}

TEST_F(DirListing, ContextTableIsBounded) {
    fs::create_directories(game_ + "/d");
    write_file(game_ + "/d/x", "1");
    std::vector<uint32_t> handles;
    const uint32_t buf = gnew(128), io = gnew(8);
    for (uint32_t i = 0; i < kDirContexts; ++i) {
        handles.push_back(create("D:\\d", kRead, FILE_OPEN, FILE_DIRECTORY_FILE).handle);
        ASSERT_EQ(call(bridge_NtQueryDirectoryFile, {handles.back(), 0, 0, 0, io, buf, 128, 1, 0, 0}), 0u) << i;
    }
    const Open extra = create("D:\\d", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    st32(io, 0x5555u);
    EXPECT_EQ(call(bridge_NtQueryDirectoryFile, {extra.handle, 0, 0, 0, io, buf, 128, 1, 0, 0}),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ld32(io), 0x5555u);
    close(handles[0]);  // closing frees its context
    EXPECT_EQ(call(bridge_NtQueryDirectoryFile, {extra.handle, 0, 0, 0, io, buf, 128, 1, 0, 0}), 0u);
    for (size_t i = 1; i < handles.size(); ++i) close(handles[i]);
    close(extra.handle);
}

TEST_F(DirListing, FindFileServicesOfTheGuestLibrary) {
    for (const char* f : {"Level1.MAP", "level2.map", "readme.txt"}) write_file(game_ + "/maps/" + f, "abc");
    const XapiDirOps* ops = xbox_xapi_dir_ops();
    const uint64_t s = ops->open("D:\\MAPS\\*.map");
    ASSERT_NE(s, 0u);
    std::set<std::string> names;
    XapiFindEntry e;
    while (ops->next(s, &e)) {
        names.insert(e.name);
        EXPECT_EQ(e.size, 3u);
        EXPECT_EQ(e.attributes, 0x80u);
    }
    ops->close(s);
    EXPECT_EQ(names, (std::set<std::string>{"Level1.MAP", "level2.map"}));
    EXPECT_EQ(ops->open("D:\\..\\*"), 0u);
    EXPECT_EQ(ops->open("E:\\*"), 0u);
    EXPECT_EQ(ops->open("nothing"), 0u);
}

using FileRename = FilesTest;

TEST_F(FileRename, RenameInPlaceReplaceAndRefusals) {
    write_file(game_ + "/save/a.dat", "A");
    write_file(game_ + "/save/b.dat", "B");
    write_file(outside_ + "/secret", "keep");
    const Open o = create("D:\\save\\a.dat", kRead | kWrite, FILE_OPEN);
    ASSERT_EQ(o.status, 0u);
    const uint32_t info = gnew(16), io = gnew(8);
    auto rename_to = [&](const std::string& name, uint8_t replace, uint32_t root = 0, uint32_t length = 16) {
        const uint32_t s = gstring(name);
        st8(info, replace);
        st32(info + 4, root);
        st16(info + 8, ld16(s));
        st16(info + 10, ld16(s + 2));
        st32(info + 12, ld32(s + 4));
        return call(bridge_NtSetInformationFile, {o.handle, io, info, length, 10});
    };
    EXPECT_EQ(rename_to("b.dat", 0), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ld32(io), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(rename_to("b.dat", 1), 0u);
    EXPECT_EQ(read_file(game_ + "/save/b.dat"), "A");
    EXPECT_FALSE(exists(game_ + "/save/a.dat"));
    EXPECT_STREQ(w32_handle_path(kernel_handle_host(o.handle)), (game_ + "/save/b.dat").c_str());
    EXPECT_EQ(rename_to("c.dat", 0), 0u);
    EXPECT_TRUE(exists(game_ + "/save/c.dat"));
    EXPECT_EQ(rename_to("D:\\moved.dat", 0), 0u);
    EXPECT_TRUE(exists(game_ + "/moved.dat"));
    EXPECT_EQ(rename_to("D:\\moved.dat", 0), 0u) << "a rename onto itself";

    const std::string before = listing(tmp_.path());
    for (const char* bad : {"..", "..\\outside\\x", "..\\..\\outside\\secret", "D:\\..\\outside\\x", "E:\\x",
                            "\\Device\\Nowhere\\x"}) {
        EXPECT_EQ(rename_to(bad, 1), STATUS_OBJECT_PATH_NOT_FOUND) << bad;
    }
    EXPECT_EQ(rename_to(std::string(300, 'n'), 1), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(rename_to("x", 1, 0, 15), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(rename_to("", 1), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(listing(tmp_.path()), before);
    EXPECT_EQ(read_file(outside_ + "/secret"), "keep");

    // Relative to a root directory handle.
    const Open dir = create("T:\\", kRead, FILE_OPEN, FILE_DIRECTORY_FILE);
    EXPECT_EQ(rename_to("\\kept.dat", 0, dir.handle), 0u) << "one leading backslash is skipped";
    EXPECT_TRUE(exists(save_ + "/TitleData/kept.dat"));
    EXPECT_EQ(rename_to("..\\..\\outside\\x", 0, dir.handle), STATUS_OBJECT_PATH_NOT_FOUND);
    close(dir.handle);
    close(o.handle);
}
