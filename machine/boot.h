// Program entry and the boot sequence.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's main: logging, game directory, default.xbe, save directory,
// environment defaults, then the window loop with guest_main. Returns the
// process exit status.
int qsg_main(int argc, char** argv);

// The boot function, run once on the guest thread by the window loop: reads
// the XBE, builds guest memory, starts the services and calls the game's
// entry point. 0 after the game returned, 1 when the XBE cannot be read or
// the memory layout cannot be built.
int guest_main();

// Resolved paths, written by qsg_main before any other thread reads them.
extern char s_game_dir[4096];
extern char s_xbe_path[4096];
extern char s_save_dir[4096];

// Host helpers of the boot sequence.
int qsg_os_exe_dir(char* buffer, size_t size);
int qsg_os_abspath(const char* path, char* buffer, size_t size);
void qsg_os_mkdir(const char* path);
void qsg_os_env_default(const char* name, const char* value);
void qsg_os_env_defaults();
void qsg_hooks_set_env_defaults();

// The steps of qsg_main, in order (each one is also usable on its own).
// Logging: 64 KiB fully buffered streams flushed every 250 ms, or unbuffered
// with QSG_LOG_UNBUFFERED.
void qsg_log_setup();
// Ends and joins the log flusher and flushes both streams (the stop).
void qsg_log_stop();
// Finds the game directory into s_game_dir; 0 (with the message) when none.
int qsg_find_game_dir(int argc, char** argv);
// Finds default.xbe (any case) in s_game_dir into s_xbe_path; 0 when none.
int qsg_find_xbe();
// Chooses and creates s_save_dir (MIREL_SAVE_DIR when set and not empty),
// prints the two directories and says on standard error when files cannot
// be written there. 0 (with the message) when the directory's path is too
// long for the kernel's paths.
int qsg_choose_save_dir();

// The game's entry point (the development kit's start-up code).
void xbe_entry_point();
