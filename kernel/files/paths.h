// Xbox path translation and the save area.
//
// The game names files with Xbox object paths (`D:\data\x.bin`,
// `\??\T:\...`, `\Device\Harddisk0\Partition1\UDATA\...`). They map to
// three host directories: the game directory (the disc), the save directory
// (the hard disk and its partition images) and the user-data directory (the
// user and title data areas). Guest paths are outside input: every
// translated path is normalised (`.` and `..` resolved) and must stay inside
// the directory its rule gives; anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHostPathMax = 260;  // host path buffers, terminator included
constexpr uint32_t STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003Au;

// Start-up: records the directories (null or empty: the defaults below the
// working directory and below XDG_DATA_HOME or HOME), creates the save area
// (sub-directories, the partition table image and the partition images) and
// the legacy-save flags. Runs again on every call (tests); never fails.
void xbox_path_init(const char* game_dir, const char* save_dir);

// Host path of an Xbox path into `out` (`size` bytes, 260 in practice): 1 on
// success; 0 for missing arguments and for every refused path (no rule,
// leaving its root, too long, links nested too deep), with a log line.
int xbox_translate_path(const char* xbox_path, char* out, size_t size);

// The tree of an Xbox path: 0 unknown, 1 game, 2 save ("hdd"), 3 user,
// 4 device (a raw partition or the DVD device itself).
int xbox_path_tree(const char* xbox_path);

// The calling thread's host path of its last translation that matched a
// rule (at most 259 characters and a terminating zero).
const char32_t* xbox_LastHostPath();
// The same narrowed to 8-bit characters (at most size - 1 characters).
void xbox_last_host_path_narrow(char* out, size_t size);

// Creates a directory and its parents (mode 0755); paths that are empty or
// 260 characters or longer are ignored.
void mkdir_p(const char* path);

// The directories recorded at start (empty before it).
const char* xbox_game_dir();
const char* xbox_save_dir();
const char* xbox_user_dir();

// Joins a host directory that lies inside one of the three roots with a
// guest name relative to it (`\` or `/` separators, `.` and `..` resolved).
// 1 with the joined path in `out`; 0 when `base` lies in no root, when the
// name would leave the root that holds `base`, or when the result does not
// fit `size` bytes. A leading separator of the name is ignored.
int xbox_host_join_inside(const char* base, const char* name, char* out, size_t size);

// 1 when `host_path` is one of the roots or lies below one of them.
int xbox_host_path_inside_roots(const char* host_path);

// Forgets the start-up (tests).
void xbox_path_reset_for_tests();
