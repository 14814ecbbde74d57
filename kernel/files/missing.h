// The missing-file report: every failed read-only open (and, when asked,
// every failed attribute probe) is recorded once per name, the important
// ones (a file of the game directory that should exist) are printed, and a
// summary is written when the program ends.
#pragma once

#include <cstdint>

constexpr uint32_t kMissingSlots = 1024;

// Records one failed open (probe 0) or attribute query (probe 1).
void xbox_missing_note(const char* xbox_name, uint32_t status, uint32_t access, uint32_t disposition,
                       uint32_t options, int probe);
// 1 when, in the default mode, the name was already reported as a missing
// game file (the repeat is counted); else 0.
int xbox_missing_is_reported(const char* xbox_name);
// 1 when MIREL_MISSING_FILES is "all".
int xbox_missing_verbose();
// Writes the list file (MIREL_MISSING_FILES_LIST) and the summary, each at
// most once; `occasion` is "exit", "bugcheck" or "firmware".
void xbox_missing_summary(const char* occasion);
// Reads the high, low and attempt counters (null pointers skipped).
void xbox_missing_counts(uint32_t* high, uint32_t* low, uint32_t* attempts);
// Empties the table, zeroes the counters and one-time flags and forgets the
// mode (tests).
void xbox_missing_reset();
// 1 when the text before the last `/` of `host_path` (not the first
// character, at most 259 characters) names an existing directory.
int xbox_host_parent_exists(const char* host_path);
