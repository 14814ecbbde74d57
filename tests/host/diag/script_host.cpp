// A small program for the input script's end-to-end test: the window loop
// runs a boot function that shows a fixed host frame, starts the script and
// notes a flip every 10 ms, printing every change of the Enter, A, Up and Z
// keys with the time since the script started and the flip count.
#include <time.h>

#include <cstdio>
#include <vector>

#include "host/diag/frame_ring.h"
#include "host/diag/input_script.h"
#include "host/input/input.h"
#include "host/window.h"

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int boot() {
    static std::vector<uint32_t> pixels(640 * 480, 0x00336699);
    qsg_frame_note_host(pixels.data(), 640, 480, 640 * 4);
    const double start = now();
    qsg_input_script_init();
    const int keys[] = {13, 'A', 38, 'Z'};
    int held[4] = {};
    for (int i = 0; i < 3000; ++i) {
        qsg_frame_note(0, 0);
        for (int k = 0; k < 4; ++k) {
            const int down = xbox_FramebufferKeyDown(keys[k]);
            if (down != held[k]) {
                held[k] = down;
                std::printf("key %d %d %.3f %llu\n", keys[k], down, now() - start,
                            static_cast<unsigned long long>(qsg_frame_count()));
                std::fflush(stdout);
            }
        }
        timespec ts{0, 10000000};
        nanosleep(&ts, nullptr);
    }
    return 7;  // the script never quit
}

}  // namespace

int main() { return xbox_HostWindowMain(boot); }
