// Host window loop and frame display.
#include "host/window.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/input/input.h"
#include "runtime/env.h"
#include "runtime/memory.h"
#include "runtime/presenter.h"
#include "runtime/win32/win32.h"

namespace fbwin {

// ---------------------------------------------------------------------------
// Frame slots

FrameSlot::~FrameSlot() { std::free(pixels); }

bool guest_pitch_ok(uint32_t pitch) {
    return (pitch >= 1280 && pitch <= 1919) || (pitch >= 2560 && pitch <= 3199);
}

static bool slot_grow(FrameSlot& slot, uint64_t bytes) {
    if (slot.capacity >= bytes) return true;
    void* p = std::realloc(slot.pixels, bytes);
    if (!p) return false;
    slot.pixels = static_cast<uint8_t*>(p);
    slot.capacity = bytes;
    return true;
}

bool slot_fill_guest(FrameSlot& slot, const uint8_t* src, uint32_t pitch) {
    if (!src || !guest_pitch_ok(pitch)) return false;
    const uint32_t bpp = pitch / 640;
    const uint64_t row = 640ull * bpp;
    if (!slot_grow(slot, 307200ull * bpp)) return false;
    for (uint32_t y = 0; y < 480; ++y) {
        std::memcpy(slot.pixels + y * row, src + static_cast<uint64_t>(y) * pitch, row);
    }
    slot.width = 640;
    slot.height = 480;
    slot.bpp = bpp;
    return true;
}

bool slot_fill_pixels(FrameSlot& slot, const void* src, int width, int height, int pitch) {
    if (!src || width <= 0 || height <= 0) return false;
    const uint64_t row = static_cast<uint64_t>(width) * 4;
    if (pitch < 0 || static_cast<uint64_t>(pitch) < row) return false;
    if (!slot_grow(slot, row * static_cast<uint64_t>(height))) return false;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (static_cast<uint64_t>(pitch) == row) {
        std::memcpy(slot.pixels, s, row * height);
    } else {
        for (int y = 0; y < height; ++y) {
            std::memcpy(slot.pixels + y * row, s + static_cast<uint64_t>(y) * pitch, row);
        }
    }
    slot.width = static_cast<uint32_t>(width);
    slot.height = static_cast<uint32_t>(height);
    slot.bpp = 4;
    return true;
}

void FrameSlots::publish() {
    std::lock_guard<std::mutex> g(lock_);
    std::swap(back_, ready_);
    ++ready_seq_;
}

const FrameSlot* FrameSlots::take(uint64_t* shown_seq) {
    std::lock_guard<std::mutex> g(lock_);
    if (ready_seq_ == *shown_seq) return nullptr;
    std::swap(front_, ready_);
    *shown_seq = ready_seq_;
    return &slot_[front_];
}

uint64_t FrameSlots::sequence() {
    std::lock_guard<std::mutex> g(lock_);
    return ready_seq_;
}

// ---------------------------------------------------------------------------
// Window size and display choice

int window_scale(const char* value) {
    if (!value) return 2;
    char* end = nullptr;
    long v = std::strtol(value, &end, 10);
    if (end == value || v < 1 || v > 8) return 2;
    return static_cast<int>(v);
}

void window_size(int scale, const char* size_value, int usable_w, int usable_h,
                 int* width, int* height) {
    int w = 640 * scale;
    int h = 480 * scale;
    int sw = 0, sh = 0;
    if (size_value && std::sscanf(size_value, "%dx%d", &sw, &sh) == 2 && sw >= 160 && sh >= 120) {
        w = sw;
        h = sh;
    }
    if (usable_w > 0 && usable_h > 0 && (w > usable_w || h > usable_h)) {
        double f = 0.94 * std::min(static_cast<double>(usable_h) / h,
                                   static_cast<double>(usable_w) / w);
        w = static_cast<int>(w * f);
        h = static_cast<int>(h * f);
    }
    *width = w;
    *height = h;
}

static bool contains(const DisplayInfo& d, long px, long py) {
    return px >= d.x && px < static_cast<long>(d.x) + d.w && py >= d.y &&
           py < static_cast<long>(d.y) + d.h;
}

int choose_display(const std::vector<DisplayInfo>& displays, const DisplayAsk& ask,
                   const char** rule) {
    const int n = static_cast<int>(displays.size());
    if (ask.name && ask.name[0]) {
        for (int i = 0; i < n; ++i) {
            if (std::strstr(displays[i].name.c_str(), ask.name)) {
                *rule = "name";
                return i;
            }
        }
    }
    int k = 0, total = 0;
    if (ask.rank && std::sscanf(ask.rank, "%d/%d", &k, &total) == 2 && total == n && k >= 0 &&
        k < total) {
        for (int i = 0; i < n; ++i) {
            int before = 0;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                const DisplayInfo& a = displays[j];
                const DisplayInfo& b = displays[i];
                if (a.x < b.x || (a.x == b.x && a.y < b.y) || (a.x == b.x && a.y == b.y && j < i))
                    ++before;
            }
            if (before == k) {
                *rule = "layout order";
                return i;
            }
        }
    }
    int ax = 0, ay = 0;
    if (ask.at && n > 0 && std::sscanf(ask.at, "%d,%d", &ax, &ay) == 2) {
        int minx = displays[0].x, miny = displays[0].y;
        for (const DisplayInfo& d : displays) {
            minx = std::min(minx, d.x);
            miny = std::min(miny, d.y);
        }
        const long px = static_cast<long>(minx) + ax;
        const long py = static_cast<long>(miny) + ay;
        for (int i = 0; i < n; ++i) {
            if (contains(displays[i], px, py)) {
                *rule = "position";
                return i;
            }
        }
    }
    if (ask.index) {
        char* end = nullptr;
        long v = std::strtol(ask.index, &end, 10);
        if (end != ask.index && v >= 0 && v < n) {
            *rule = "index";
            return static_cast<int>(v);
        }
    }
    return -1;
}

int pick_display_from(const std::vector<DisplayInfo>& displays, const DisplayAsk& ask) {
    if (displays.empty() || !ask.any()) return 0;
    const char* rule = "";
    const int chosen = choose_display(displays, ask, &rule);
    std::fprintf(stderr, "  [FBWIN] display asked: name=\"%s\" rank=%s at=%s index=%s\n",
                 ask.name ? ask.name : "", ask.rank ? ask.rank : "-", ask.at ? ask.at : "-",
                 ask.index ? ask.index : "-");
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo& d = displays[i];
        std::fprintf(stderr, "  [FBWIN] display %d: \"%s\" %dx%d at %d,%d%s\n",
                     static_cast<int>(i), d.name.empty() ? "?" : d.name.c_str(), d.w, d.h, d.x,
                     d.y, static_cast<int>(i) == chosen ? " <- chosen" : "");
    }
    if (chosen < 0) {
        std::fprintf(stderr, "  [FBWIN] the requested display was not found; using the primary\n");
        return 0;
    }
    std::fprintf(stderr, "  [FBWIN] window on display %d (by %s)\n", chosen, rule);
    return chosen;
}

size_t title_from_utf16(const uint16_t* units, int count, char* out, size_t out_size) {
    if (!units || !out || out_size < 2 || count <= 0 || units[0] == 0) return 0;
    size_t len = 0;
    for (int i = 0; i < count && units[i] != 0; ++i) {
        const uint16_t u = units[i];
        char buf[3];
        size_t n;
        if (u >= 0xD800 && u <= 0xDFFF) {
            buf[0] = '?';
            n = 1;
        } else if (u < 0x80) {
            buf[0] = static_cast<char>(u);
            n = 1;
        } else if (u < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (u >> 6));
            buf[1] = static_cast<char>(0x80 | (u & 0x3F));
            n = 2;
        } else {
            buf[0] = static_cast<char>(0xE0 | (u >> 12));
            buf[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (u & 0x3F));
            n = 3;
        }
        if (len + n > out_size - 1) break;
        std::memcpy(out + len, buf, n);
        len += n;
    }
    out[len] = 0;
    return len;
}

// ---------------------------------------------------------------------------
// Shared state of the loop and the producers

static FrameSlots s_frames;
static std::atomic<int> s_running{0};
static std::atomic<int> s_in_present{0};
static std::atomic<int> s_wake_pending{0};
static std::atomic<int> s_external{0};
static std::atomic<SDL_Window*> s_vk_window{nullptr};
static std::atomic<int> s_vk_claimed{0};
static std::atomic<uint32_t> s_shape_w{0};
static std::atomic<uint32_t> s_shape_h{0};
static std::atomic<uint64_t> s_flips{0};
static std::atomic<uint32_t> s_frame_draws{0};
static std::atomic<uint32_t> s_fb_va{0};
static std::atomic<uint32_t> s_fb_pitch{0};

static std::mutex s_title_lock;
static char s_title[128] = "Tallowmere";

static uint32_t s_guest_done_event = 0;
static std::atomic<uint32_t> s_frame_event{0};
static int (*s_guest_main)() = nullptr;
static std::atomic<int> s_guest_rc{0};
// Also set when the guest returned, so that a lost event cannot keep the
// loop alive.
static std::atomic<int> s_guest_done{0};

static std::mutex s_stats_lock;
static LoopStats s_stats;

LoopStats loop_stats() {
    std::lock_guard<std::mutex> g(s_stats_lock);
    return s_stats;
}

uint64_t frames_published() { return s_frames.sequence(); }

// Queues one frame event unless one is already outstanding.
static void wake_loop() {
    int expected = 0;
    if (!s_wake_pending.compare_exchange_strong(expected, 1)) return;
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = s_frame_event.load();
    if (SDL_PushEvent(&ev) != 1) s_wake_pending.store(0);
}

static void title_copy(char* out, size_t size) {
    std::lock_guard<std::mutex> g(s_title_lock);
    std::snprintf(out, size, "%s", s_title);
}

// ---------------------------------------------------------------------------
// Guest thread

static void* guest_thread(void*) {
    w32_signal_stack_install();  // the crash report still runs after a stack overflow
    s_guest_rc.store(s_guest_main());
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = s_guest_done_event;
    SDL_PushEvent(&ev);
    // Set after the push, so that the loop never shuts SDL down under it.
    s_guest_done.store(1);
    return nullptr;
}

static int start_guest() {
    size_t stack = 0x4000000;
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > stack)
        stack = rl.rlim_cur;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int ok = pthread_attr_setstacksize(&attr, stack) == 0;
    pthread_t t;
    if (ok) ok = pthread_create(&t, &attr, guest_thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

static int pick_display() {
    const int count = SDL_GetNumVideoDisplays();
    DisplayAsk ask;
    ask.name = env_text("MIREL_DISPLAY_NAME");
    ask.rank = env_text("MIREL_DISPLAY_RANK");
    ask.at = env_text("MIREL_DISPLAY_AT");
    ask.index = env_text("MIREL_DISPLAY");
    if (count < 1 || !ask.any()) return 0;
    std::vector<DisplayInfo> displays;
    for (int i = 0; i < count && i < 16; ++i) {
        DisplayInfo d;
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0) {
            d.x = r.x;
            d.y = r.y;
            d.w = r.w;
            d.h = r.h;
        }
        const char* name = SDL_GetDisplayName(i);
        if (name) d.name = name;
        displays.push_back(d);
    }
    return pick_display_from(displays, ask);
}

static bool window_fixed(SDL_Window* win) {
    return (SDL_GetWindowFlags(win) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0;
}

// Gives the window the aspect w:h, keeping its height, and centres it.
static bool reshape_window(SDL_Window* win, int display, uint32_t w, uint32_t h) {
    if (window_fixed(win)) return false;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(win, &ww, &wh);
    if (wh <= 0) return false;
    const int nw = static_cast<int>(static_cast<int64_t>(w) * wh / h);
    if (nw == ww) return false;
    SDL_SetWindowSize(win, nw, wh);
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    return true;
}

static const Uint32 kSdlSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER;

}  // namespace fbwin

using namespace fbwin;

// ---------------------------------------------------------------------------
// The window loop

int xbox_HostWindowMain(int (*boot)()) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!env_on("MIREL_FB_WINDOW") || env_on("MIREL_HEADLESS")) return boot();

    const char* vs = env_text("MIREL_PRESENT_VSYNC");
    const bool vsync = !vs || env_on("MIREL_PRESENT_VSYNC");
    const int scale = window_scale(env_text("MIREL_WINDOW_SCALE"));

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(kSdlSubsystems) != 0) {
        std::fprintf(stderr, "  [FBWIN] SDL video unavailable (%s); running headless\n",
                     SDL_GetError());
        return boot();
    }

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (env_on("MIREL_FULLSCREEN")) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int display = pick_display();

    int usable_w = 0, usable_h = 0;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0) {
        usable_w = usable.w;
        usable_h = usable.h;
    }
    int win_w = 0, win_h = 0;
    window_size(scale, env_text("MIREL_WINDOW_SIZE"), usable_w, usable_h, &win_w, &win_h);

    char title[128];
    title_copy(title, sizeof title);
    const int pos = SDL_WINDOWPOS_CENTERED_DISPLAY(display);
    const Uint32 renderer_flags = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;

    SDL_Window* win = nullptr;
    SDL_Renderer* renderer = nullptr;
    s_vk_window.store(nullptr);
    if (env_on("MIREL_WINDOW_VULKAN")) {
        win = SDL_CreateWindow(title, pos, pos, win_w, win_h, flags | SDL_WINDOW_VULKAN);
        if (win) {
            s_vk_window.store(win);
            std::fprintf(stderr,
                         "  [FBWIN] window open for a Vulkan surface (%dx%d); guest runs on a "
                         "pthread\n",
                         win_w, win_h);
        } else {
            std::fprintf(stderr, "  [FBWIN] no Vulkan window (%s); using the SDL renderer\n",
                         SDL_GetError());
        }
    }
    if (!win) {
        win = SDL_CreateWindow(title, pos, pos, win_w, win_h, flags);
        if (win) renderer = SDL_CreateRenderer(win, -1, renderer_flags);
        if (!win || !renderer) {
            std::fprintf(stderr, "  [FBWIN] SDL window/renderer failed (%s); running headless\n",
                         SDL_GetError());
            if (win) SDL_DestroyWindow(win);
            SDL_QuitSubSystem(kSdlSubsystems);
            return boot();
        }
        SDL_RenderSetLogicalSize(renderer, 640, 480);
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer, &info) == 0) {
            std::fprintf(stderr,
                         "  [FBWIN] framebuffer window open (%ux%u, SDL %s renderer, vsync %s); "
                         "guest runs on a pthread\n",
                         640u, 480u, info.name, vsync ? "on" : "off");
        }
    }

    auto teardown = [&]() {
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        s_vk_window.store(nullptr);
        SDL_DestroyWindow(win);
        SDL_QuitSubSystem(kSdlSubsystems);
    };

    const Uint32 first_event = SDL_RegisterEvents(2);
    if (first_event == static_cast<Uint32>(-1)) {
        std::fprintf(stderr, "  [FBWIN] SDL_RegisterEvents failed; running headless\n");
        teardown();
        return boot();
    }
    s_guest_done_event = first_event;
    s_frame_event.store(first_event + 1);

    {
        std::lock_guard<std::mutex> g(s_stats_lock);
        s_stats = LoopStats{};
        s_stats.window_w = win_w;
        s_stats.window_h = win_h;
    }

    s_guest_main = boot;
    s_guest_done.store(0);
    bool redraw = true;
    xbox_InputSetMainPump(1);
    xbox_InputSdlInit();
    xbox_InputSdlDeviceEvent(nullptr);
    s_running.store(1);

    if (!start_guest()) {
        std::fprintf(stderr, "  [FBWIN] cannot start the guest thread; running headless\n");
        s_running.store(0);
        xbox_InputSetMainPump(0);
        teardown();
        return boot();
    }

    using Clock = std::chrono::steady_clock;
    bool quit = false;
    bool done = false;
    bool shown_any = false;
    uint64_t shown_seq = 0;
    SDL_Texture* tex = nullptr;
    uint32_t tex_w = 0, tex_h = 0, tex_bpp = 0;
    uint32_t prev_w = 640, prev_h = 480;
    uint32_t shape_w = 0, shape_h = 0;
    bool vk_renderer_failed = false;
    bool titled = false;
    Clock::time_point title_time;
    uint64_t title_flips = 0;

    while (!quit && !done) {
        SDL_Event ev;
        if (SDL_WaitEventTimeout(&ev, shown_any ? 100 : 16)) {
            do {
                xbox_InputSdlEvent(&ev);
                xbox_InputSdlDeviceEvent(&ev);
                if (ev.type == SDL_QUIT) {
                    quit = true;
                } else if (ev.type == s_guest_done_event) {
                    done = true;
                } else if (ev.type == s_frame_event.load()) {
                    s_wake_pending.store(0);
                } else if (ev.type == SDL_WINDOWEVENT &&
                           (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
                            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                    redraw = true;
                }
            } while (SDL_PollEvent(&ev));
        }
        if (s_guest_done.load()) done = true;

        // Aspect requested by the Vulkan module for its surface.
        if (s_vk_claimed.load()) {
            const uint32_t sw = s_shape_w.load(), sh = s_shape_h.load();
            if (sw && sh && (sw != shape_w || sh != shape_h)) {
                shape_w = sw;
                shape_h = sh;
                reshape_window(win, display, sw, sh);
                std::fprintf(stderr, "  [FBWIN] frame shape %ux%u\n", sw, sh);
            }
        }

        // The newest finished frame, or the guest framebuffer until one arrives.
        const uint8_t* px = nullptr;
        uint32_t fw = 640, fh = 480, bpp = 4, pitch = 0;
        if (const FrameSlot* f = s_frames.take(&shown_seq)) {
            px = f->pixels;
            fw = f->width ? f->width : 640;
            fh = f->height ? f->height : 480;
            bpp = f->bpp;
            pitch = fw * bpp;
            shown_any = true;
            std::lock_guard<std::mutex> g(s_stats_lock);
            ++s_stats.frames_shown;
            s_stats.width = fw;
            s_stats.height = fh;
            s_stats.bpp = bpp;
        } else if (!shown_any) {
            const uint32_t va = s_fb_va.load(), p = s_fb_pitch.load();
            if (va && guest_pitch_ok(p)) {
                px = gptr(va);
                bpp = p / 640;
                pitch = p;
            }
        }

        SDL_Window* vk_win = s_vk_window.load();
        if (px && !renderer && vk_win && !s_vk_claimed.load()) {
            renderer = SDL_CreateRenderer(vk_win, -1, renderer_flags);
            if (!renderer) {
                if (!vk_renderer_failed) {
                    std::fprintf(stderr, "  [FBWIN] SDL renderer on the Vulkan window failed (%s)\n",
                                 SDL_GetError());
                    vk_renderer_failed = true;
                }
            } else {
                SDL_RenderSetLogicalSize(renderer, prev_w, prev_h);
                std::fprintf(stderr, "  [FBWIN] no Vulkan presenter: SDL renderer after all\n");
            }
        }

        if (px && renderer) {
            if (!tex || bpp != tex_bpp || fw != tex_w || fh != tex_h) {
                if (tex) SDL_DestroyTexture(tex);
                tex = nullptr;
                if (fw != prev_w || fh != prev_h) {
                    prev_w = fw;
                    prev_h = fh;
                    SDL_RenderSetLogicalSize(renderer, fw, fh);
                    reshape_window(win, display, fw, fh);
                    std::fprintf(stderr, "  [FBWIN] frame size %ux%u\n", fw, fh);
                }
                tex = SDL_CreateTexture(renderer,
                                        bpp == 4 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565,
                                        SDL_TEXTUREACCESS_STREAMING, fw, fh);
                if (tex && !(fw == 640 && fh == 480)) SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
                tex_w = fw;
                tex_h = fh;
                tex_bpp = bpp;
            }
            if (tex) SDL_UpdateTexture(tex, nullptr, px, static_cast<int>(pitch));
            redraw = true;
        }

        if (redraw && renderer) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            if (tex) SDL_RenderCopy(renderer, tex, nullptr, nullptr);
            SDL_RenderPresent(renderer);
            redraw = false;
        }

        const Clock::time_point now = Clock::now();
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - title_time).count();
        if (!titled || elapsed >= 1000) {
            const uint64_t flips = s_flips.load();
            const double fps =
                titled ? static_cast<double>(flips - title_flips) * 1000.0 / elapsed : 0.0;
            char base[128];
            title_copy(base, sizeof base);
            char line[192];
            std::snprintf(line, sizeof line, "%s | FPS: %.1f | draws: %u", base, fps,
                          s_frame_draws.load());
            SDL_SetWindowTitle(win, line);
            titled = true;
            title_time = now;
            title_flips = flips;
            std::lock_guard<std::mutex> g(s_stats_lock);
            s_stats.window_title = line;
        }
    }

    s_running.store(0);
    while (s_in_present.load() != 0) sched_yield();
    std::fprintf(stderr, "  [FBWIN] %s\n", quit ? "window closed" : "guest returned");
    std::fflush(stdout);
    std::fflush(stderr);
    if (tex) SDL_DestroyTexture(tex);
    if (renderer) SDL_DestroyRenderer(renderer);
    s_vk_window.store(nullptr);
    if (!s_vk_claimed.load()) {
        SDL_DestroyWindow(win);
        if (xbox_InputAnyOpen())
            SDL_QuitSubSystem(kSdlSubsystems);
        else
            SDL_Quit();
    }
    if (quit) std::exit(0);
    return s_guest_rc.load();
}

// ---------------------------------------------------------------------------
// Producers and small services

void xbox_FramebufferWindowSet(uint32_t guest_address, uint32_t pitch) {
    s_fb_va.store(guest_address);
    if (pitch) s_fb_pitch.store(pitch);
}

void xbox_FramebufferWindowSetAA(int) {}

void xbox_FramebufferWindowStart() {}

void xbox_FramebufferWindowPresent(uint32_t guest_address, uint32_t pitch) {
    if (!guest_address || !pitch || !s_running.load() || s_external.load() || s_vk_claimed.load())
        return;
    s_in_present.fetch_add(1);
    // The 480 rows must lie inside the 4 GiB guest space.
    const uint64_t end = guest_address + 479ull * pitch + 640ull * (pitch / 640);
    if (s_running.load() && guest_pitch_ok(pitch) && end <= 0x100000000ull) {
        if (slot_fill_guest(s_frames.back(), gptr(guest_address), pitch)) {
            s_frames.publish();
            wake_loop();
        }
    }
    s_in_present.fetch_sub(1);
}

void xbox_FramebufferWindowPresentPixels(const void* pixels, int width, int height, int pitch) {
    s_external.store(1);
    if (!pixels || width <= 0 || height <= 0 || !s_running.load()) return;
    if (pitch < 0 || static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * 4) return;
    s_in_present.fetch_add(1);
    if (s_running.load()) {
        if (slot_fill_pixels(s_frames.back(), pixels, width, height, pitch)) {
            s_frames.publish();
            wake_loop();
        }
    }
    s_in_present.fetch_sub(1);
}

void xbox_FramebufferWindowFrameStats(uint32_t draws) {
    s_flips.fetch_add(1);
    s_frame_draws.store(draws);
}

void xbox_FramebufferWindowSetTitle(const uint16_t* units, int count) {
    char buf[128];
    if (title_from_utf16(units, count, buf, sizeof buf) == 0) return;
    std::lock_guard<std::mutex> g(s_title_lock);
    std::memcpy(s_title, buf, sizeof buf);
}

const char* xbox_FramebufferWindowTitle() {
    std::lock_guard<std::mutex> g(s_title_lock);
    return s_title;
}

void xbox_FramebufferWindowFrameShape(uint32_t width, uint32_t height) {
    if (!width || !height) return;
    if (width == s_shape_w.load() && height == s_shape_h.load()) return;
    s_shape_w.store(width);
    s_shape_h.store(height);
    if (s_running.load()) wake_loop();
}

int xbox_FramebufferWindowVulkan() {
    return s_vk_window.load() && s_running.load() ? 1 : 0;
}

int xbox_FramebufferWindowVkExtensions(const char** names, unsigned* count) {
    SDL_Window* win = s_vk_window.load();
    if (!names || !count || !win) return 0;
    return SDL_Vulkan_GetInstanceExtensions(win, count, names) ? 1 : 0;
}

int xbox_FramebufferWindowVkSurface(void* instance, uint64_t* surface) {
    SDL_Window* win = s_vk_window.load();
    if (!instance || !surface || !win) return 0;
    static_assert(sizeof(VkSurfaceKHR) == sizeof(uint64_t));
    VkSurfaceKHR out{};
    if (!SDL_Vulkan_CreateSurface(win, static_cast<VkInstance>(instance), &out)) {
        std::fprintf(stderr, "  [FBWIN] SDL_Vulkan_CreateSurface: %s\n", SDL_GetError());
        return 0;
    }
    std::memcpy(surface, &out, sizeof *surface);
    s_vk_claimed.store(1);
    return 1;
}

int xbox_FramebufferWindowVkRelease() { return s_vk_claimed.exchange(0); }

void xbox_FramebufferWindowVkDrawableSize(int* width, int* height) {
    int w = 0, h = 0;
    if (SDL_Window* win = s_vk_window.load()) SDL_Vulkan_GetDrawableSize(win, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

int xbox_VideoPlayFile(const char*) { return -1; }

int xbox_VideoIsPlaying() { return 0; }

namespace {
const MirelPresenter kWindowPresenter = {
    xbox_FramebufferWindowSet,     xbox_FramebufferWindowSetAA,      xbox_FramebufferWindowStart,
    xbox_FramebufferWindowPresent, xbox_FramebufferWindowFrameStats,
};
}  // namespace

const MirelPresenter* xbox_FramebufferWindowPresenter() { return &kWindowPresenter; }
