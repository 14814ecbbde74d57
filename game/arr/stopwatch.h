// The stopwatch: a signed 64-bit count of nanosecond ticks from a clock that
// each subclass supplies (its slot 35), paused and resumed, reset to a
// settable initial value, and converted to and from seconds on the x87
// stack.
//
// Fields: +8 start tick, +16 accumulated ticks, +24 initial value (64 bits,
// low word first), +32 paused byte. Methods take the stopwatch in ECX.
#pragma once

#include <cstdint>

void arr_stopwatch_elapsed();         // () -> EDX:EAX ticks
void arr_stopwatch_resume();          // ()
void arr_stopwatch_pause();           // ()
void arr_stopwatch_reset();           // ()
void arr_stopwatch_reset_paused();    // ()
void arr_stopwatch_reset_running();   // ()
void arr_stopwatch_set_initial();     // (low, high), pops 8
void arr_stopwatch_initial();         // () -> EDX:EAX initial value
void arr_stopwatch_set_seconds();     // (double seconds), pops 8 -> EAX of slot 30
void arr_stopwatch_seconds_slot22();  // () -> x87 top: seconds of slot 22's ticks
void arr_stopwatch_seconds_slot24();  // () -> x87 top: seconds of slot 24's ticks
void arr_stopwatch_seconds_slot33();  // () -> x87 top: seconds of slot 33's ticks

namespace arr {

// Image constants: the sub-second factor (ticks to seconds) and the
// seconds-to-ticks factor, doubles.
inline constexpr uint32_t kTicksToSeconds = 0x0031B148;
inline constexpr uint32_t kSecondsToTicks = 0x0031B150;
// Slots: 35 the clock (() -> EDX:EAX), 30 takes a tick value (low, high).
inline constexpr uint32_t kStopwatchClock = 35, kStopwatchSetTicks = 30;

}  // namespace arr
