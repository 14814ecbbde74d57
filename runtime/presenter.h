// The presenter: where the GPU and the kernel's display exports hand the
// frame to be shown. The host's window registers itself at start-up; with
// none registered (tests, a program without a window) the calls do nothing.
#pragma once

#include <cstdint>

struct MirelPresenter {
    void (*set)(uint32_t guest_address, uint32_t pitch);   // surface shown from now on
    void (*set_aa)(int factor);                            // its anti-aliasing factor
    void (*start)();                                       // first display mode set
    void (*present)(uint32_t guest_address, uint32_t pitch);  // a finished frame
    void (*frame_stats)(uint32_t draws);                   // the frame's draw count
};

// Registration (null removes it). The record must outlive its use.
void mirel_presenter_set(const MirelPresenter* presenter);

void mirel_present_set(uint32_t guest_address, uint32_t pitch);
void mirel_present_set_aa(int factor);
void mirel_present_start();
void mirel_present_frame(uint32_t guest_address, uint32_t pitch);
void mirel_present_frame_stats(uint32_t draws);
