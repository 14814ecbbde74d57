// Links between the kernel timer thread and the vertical blank.
#pragma once

#include <cstdint>

// Tick vertical blank (mode 1): `now_ms` on the millisecond tick count.
void vblank_tick_pass(uint64_t now_ms);
// Paced vertical blank (mode 2) at `now_ns` (monotonic); returns the due
// time of the next one.
uint64_t vblank_paced_pass(uint64_t now_ns);
// Installs the count as the port I/O emulation's vertical-blank source.
void vblank_install_sources();
// Stops the acknowledge thread and forgets the vertical-blank state (tests).
void vblank_reset_for_tests();
// The stop request of the timer and acknowledge threads (tests).
bool ktimer_stopping();
