// Host window loop and frame display.
//
// The main thread owns the SDL window: it starts the guest thread, pumps
// events into the input layer and shows the newest finished frame. Frames
// come from the GPU thread through three slots (back, ready, front) that
// change roles under one short lock, so the producer never waits for the
// display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Runs the boot function under the SDL window loop (or directly, headless).
// Returns the boot function's result; closing the window ends the process
// with status 0 instead.
int xbox_HostWindowMain(int (*boot)());

void xbox_FramebufferWindowSet(uint32_t guest_address, uint32_t pitch);
void xbox_FramebufferWindowSetAA(int factor);
void xbox_FramebufferWindowStart();
void xbox_FramebufferWindowPresent(uint32_t guest_address, uint32_t pitch);
void xbox_FramebufferWindowFrameStats(uint32_t draws);
void xbox_FramebufferWindowSetTitle(const uint16_t* units, int count);
// The window as the presenter of the GPU and the kernel (registered by the
// machine at start-up).
struct MirelPresenter;
const MirelPresenter* xbox_FramebufferWindowPresenter();

// Called by the back-end modules (exported from the program).
extern "C" {
void xbox_FramebufferWindowPresentPixels(const void* pixels, int width, int height, int pitch);
int xbox_FramebufferWindowVulkan();
int xbox_FramebufferWindowVkExtensions(const char** names, unsigned* count);
int xbox_FramebufferWindowVkSurface(void* instance, uint64_t* surface);
int xbox_FramebufferWindowVkRelease();
void xbox_FramebufferWindowVkDrawableSize(int* width, int* height);
void xbox_FramebufferWindowFrameShape(uint32_t width, uint32_t height);
}

int xbox_VideoPlayFile(const char* path);
int xbox_VideoIsPlaying();

// The current window title (tests).
const char* xbox_FramebufferWindowTitle();

// Building blocks of the window loop.
namespace fbwin {

// One frame buffer: packed rows, pitch = width * bytes per pixel. The buffer
// grows and is never shrunk.
struct FrameSlot {
    uint8_t* pixels = nullptr;
    uint64_t capacity = 0;
    uint32_t bpp = 0;
    uint32_t width = 0;   // 0 means 640
    uint32_t height = 0;  // 0 means 480

    FrameSlot() = default;
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;
    ~FrameSlot();
};

// Pitches of a 640-pixel guest frame the window shows: 1280..1919 (RGB565)
// or 2560..3199 (XRGB8888).
bool guest_pitch_ok(uint32_t pitch);

// Copies a 640x480 guest frame with the given pitch into the slot.
// false (slot unchanged) for a pitch the window does not show or when the
// buffer cannot grow.
bool slot_fill_guest(FrameSlot& slot, const uint8_t* src, uint32_t pitch);

// Copies host pixels (4 bytes each) into the slot. false for empty or
// negative sizes, a pitch below width * 4, or when the buffer cannot grow.
bool slot_fill_pixels(FrameSlot& slot, const void* src, int width, int height, int pitch);

// The three slots and their roles. One producer writes back() and calls
// publish(); one consumer calls take().
class FrameSlots {
public:
    FrameSlot& back() { return slot_[back_]; }
    // Hands the back slot over as the newest frame.
    void publish();
    // When a frame newer than *shown_seq is ready, makes it the front slot,
    // updates *shown_seq and returns it; otherwise null.
    const FrameSlot* take(uint64_t* shown_seq);
    uint64_t sequence();

private:
    FrameSlot slot_[3];
    int back_ = 0;
    int ready_ = 1;
    int front_ = 2;
    uint64_t ready_seq_ = 0;
    std::mutex lock_;
};

// Window scale from MIREL_WINDOW_SCALE's value (null when unset): 1..8, else 2.
int window_scale(const char* value);

// Window size: 640x480 times the scale, or MIREL_WINDOW_SIZE's "WxH" when it
// is at least 160x120; fitted into the usable bounds (when known, i.e.
// positive) at 94%.
void window_size(int scale, const char* size_value, int usable_w, int usable_h,
                 int* width, int* height);

struct DisplayInfo {
    int x = 0, y = 0, w = 0, h = 0;
    std::string name;
};

// The display switches, null when unset.
struct DisplayAsk {
    const char* name = nullptr;   // MIREL_DISPLAY_NAME
    const char* rank = nullptr;   // MIREL_DISPLAY_RANK
    const char* at = nullptr;     // MIREL_DISPLAY_AT
    const char* index = nullptr;  // MIREL_DISPLAY
    bool any() const { return name || rank || at || index; }
};

// The display the switches name, or -1; *rule receives the rule's word.
int choose_display(const std::vector<DisplayInfo>& displays, const DisplayAsk& ask,
                   const char** rule);

// choose_display with the report on standard error; 0 when nothing was
// asked or nothing matched.
int pick_display_from(const std::vector<DisplayInfo>& displays, const DisplayAsk& ask);

// Converts a UTF-16 title (up to count units, stopping at a zero unit) to
// UTF-8 in out (out_size bytes, terminated); surrogates become '?'. Returns
// the number of bytes written, 0 when there is nothing to convert.
size_t title_from_utf16(const uint16_t* units, int count, char* out, size_t out_size);

// What the loop has shown (tests and diagnostics).
struct LoopStats {
    uint64_t frames_shown = 0;  // frames taken from the slots
    uint32_t width = 0, height = 0, bpp = 0;
    int window_w = 0, window_h = 0;  // size the window was created with
    std::string window_title;
};
LoopStats loop_stats();

// Number of frames handed over by the producers so far.
uint64_t frames_published();

}  // namespace fbwin
