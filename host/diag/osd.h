// On-screen performance display: frame rate, host CPU load and host GPU
// load in a 5 x 7 pixel font on a dark box in the top-left corner, drawn by
// the renderer host as one extra batch through the back-end module.
#pragma once

#include <cstdint>

#include "backends/common/module_abi.h"

void qsg_osd_init();
void qsg_osd_toggle();
int qsg_osd_visible();
// Takes a sample at most every 500 ms while the display is on.
void qsg_osd_sample();
// Builds the display's batch for the given target and render state; 1 when
// it holds vertices.
int qsg_osd_batch(const SurfaceDesc* surface, const GpuDrawState* state, DrawBatch* batch);

namespace osd {
// The shared values: frames per second x 10, CPU and GPU percent (-1
// unknown).
int fps10();
int cpu_percent();
int gpu_percent();
// Sets the shown values (tests).
void set_values(int fps10, int cpu, int gpu);
// The aspect widening factor from QSG_ASPECT's text (null: unset).
float aspect_factor(const char* value);
// One sample with the given tick, frame count and CPU times (ok = 0 when
// they could not be read) and GPU percent.
void sample_with(uint32_t tick, uint64_t frames, int ok, double busy, double total, int gpu);
}  // namespace osd
