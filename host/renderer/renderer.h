// Renderer host: chooses the renderer at start (the Vulkan or OpenGL
// back-end module, loaded from the executable's directory, or the CPU
// rasteriser), registers the host's clear, draw and flip with the GPU
// executor and forwards them to the module, watches the module file and
// reloads it when it changes, and draws the on-screen display's batch into
// each frame.
#pragma once

#include <cstdint>

#include "backends/common/module_abi.h"

// Chooses and starts the renderer; called once on the guest thread during
// boot, before the GPU thread executes anything.
void qsg_gl_backend_init();

// The same with the directory that holds the module files (null when it
// could not be found).
void qsg_gl_backend_init_in(const char* exe_dir);

// The routines registered with the GPU executor (GPU thread).
void host_clear(const void* surface, const void* render_state, uint32_t flags, uint32_t argb,
                uint32_t zs);
void host_draw(const void* surface, const void* batch);
void host_flip();
void host_present_sync();
void sw_flip();

namespace renderer {
// The active module, null with the CPU rasteriser or after a failed reload.
const ModuleRecord* active_module();
// Number of modules loaded so far.
uint32_t generation();
}  // namespace renderer
