// Frame counter, frame ring, frame signatures and screenshots.
//
// Every presented frame is counted. With QSG_FRAME_RING on, a thumbnail of
// each frame with a 16 x 12 brightness grid, its timing, a tag and free
// detail text is kept for the last 240 frames; a one-frame flash (the
// picture jumps and comes back within a few frames) dumps the ring to a
// directory of BMP files and text reports. Screenshots are written on
// request and periodically (QSG_SHOT). The C-named functions are looked up
// by name by the renderer modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

extern "C" {
// Called at every flip; a non-zero address (and its pitch) becomes the
// guest frame source.
void qsg_frame_note(uint32_t guest_address, uint32_t pitch);
uint64_t qsg_frame_count();
// Registers the newest host frame (32-bit pixels); a null pointer or a zero
// size clears it, so the guest frame is used again.
void qsg_frame_note_host(const void* pixels, int width, int height, int pitch);
void qsg_frame_on_demand(int on);
int qsg_frame_wanted();
int qsg_frame_ring_on();
void qsg_frame_tag(const char* text);
void qsg_frame_detail(const char* text);
void qsg_frame_ring_dump();
// 1 and the 192 cell values of the current frame, or 0 without a frame of at
// least 16 x 12 pixels.
int qsg_frame_signature(uint8_t* out);
int qsg_screenshot_save(const char* path);
int qsg_screenshot_save_now(const char* path);
}

// Starts the periodic screenshot thread when QSG_SHOT is set.
void qsg_screenshot_init();
// Ends and joins the timed screenshots (nothing when they do not run).
void qsg_screenshot_stop();
// Waits for a running ring dump to finish (at the stop).
void qsg_frame_ring_wait_dump();

namespace frame_ring {

constexpr int kRingSlots = 240;
constexpr int kCells = 192;  // 16 columns x 12 rows

// A frame to read: 32-bit pixels, rows `pitch` bytes apart.
struct FrameView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t pitch = 0;
};

// The lock over the frame source; take it around frame_source.
std::mutex& host_lock();
// The current frame (host frame, else the guest frame); false when there is
// none. Call with host_lock() held.
bool frame_source(FrameView* view);
// In on-demand mode asks the module for frames and waits (at most 300 ms)
// for a new host frame.
void wait_fresh_frame();

// Brightness of a 0xAARRGGBB pixel: (blue + 6 green + 3 red) / 10.
inline uint32_t brightness(uint32_t p) {
    return ((p & 0xFF) + 6 * ((p >> 8) & 0xFF) + 3 * ((p >> 16) & 0xFF)) / 10;
}

// The 24-bit BMP of a frame (rows bottom-up, padded to 4 bytes). Empty when
// the sizes are zero or the file would pass 4 GiB.
std::vector<uint8_t> bmp_encode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                size_t pitch);
// Writes bmp_encode's bytes to path; false when anything fails.
bool bmp_write(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
               size_t pitch);

// Signature of a frame: cells width/16 by height/12, each the average
// brightness of every 4th pixel of every 4th row from the cell's corner.
// false when the frame is smaller than 16 x 12.
bool signature_of(const FrameView& view, uint8_t* out);

// The number of directories dumped so far and the last one (tests).
int dumps_written();
void last_dump_dir(char* out, size_t size);
// Whether a dump thread is running.
bool dump_running();

}  // namespace frame_ring
