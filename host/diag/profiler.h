// Sampling profiler: with QSG_PROF naming an output file, SIGPROF samples
// the interrupted instruction address, the word at the stack pointer and
// the thread at QSG_PROF_HZ per second of process CPU time, from flip
// QSG_PROF_FROM on. The profile is written at exit or on request.
#pragma once

#include <signal.h>

#include <cstdint>

void qsg_prof_init();
// Writes the profile once (later calls do nothing).
void qsg_prof_dump();
void prof_handler(int signal, siginfo_t* info, void* context);

namespace prof {
// Samples taken so far (also those past the buffer).
uint64_t sample_count();
// Stores one sample as the handler does (tests).
void record(uint64_t ip, uint64_t stack_word, int32_t tid);
}  // namespace prof
