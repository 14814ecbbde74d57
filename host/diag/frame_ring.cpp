// Frame counter, frame source, frame ring with flash detection and dumps.
#include "host/diag/frame_ring.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "nv2a/nv2a.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"

namespace frame_ring {
namespace {

// ---------------------------------------------------------------- frame source

std::mutex s_host_lock;
const uint8_t* s_host_pixels = nullptr;
uint32_t s_host_w = 0, s_host_h = 0;
size_t s_host_pitch = 0;
std::atomic<uint64_t> s_host_seq{0};

std::atomic<uint32_t> s_guest_addr{0};
std::atomic<uint32_t> s_guest_pitch{0};

std::atomic<uint64_t> s_frames{0};
std::atomic<int> s_on_demand{0};
std::atomic<int> s_want{0};

double mono_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------- settings

struct RingSettings {
    bool on = false;
    int flash_max = 12;
    int flash_cells = 14;
    int flash_thr = 18;
};
RingSettings s_cfg;
std::once_flag s_cfg_once;

const RingSettings& settings() {
    std::call_once(s_cfg_once, [] {
        s_cfg.on = env_on("QSG_FRAME_RING");
        s_cfg.flash_max = static_cast<int>(env_number("QSG_FLASH_MAX", 12));
        s_cfg.flash_cells = static_cast<int>(env_number("QSG_FLASH_CELLS", 14));
        s_cfg.flash_thr = static_cast<int>(env_number("QSG_FLASH_THR", 18));
        if (s_cfg.on) std::fputs("[FLASH] caixa-preta de quadros ligada (QSG_FRAME_RING)\n", stderr);
    });
    return s_cfg;
}

// ---------------------------------------------------------------- the ring

constexpr size_t kTagMax = 319;
constexpr size_t kDetailMax = 24574;

struct Slot {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    uint64_t flip = 0;
    uint8_t sig[kCells] = {};
    float diff = 0.0f;
    float ms = 0.0f;
    char tag[kTagMax + 1] = {};
    std::string detail;
    bool picture() const { return w != 0 && h != 0 && !pixels.empty(); }
};

std::mutex s_ring_lock;  // guards the ring and the busy flag
Slot s_ring[kRingSlots];
int s_head = 0;
int s_count = 0;
bool s_busy = false;

std::mutex s_pending_lock;
char s_pending_tag[kTagMax + 1] = {};
std::string s_pending_detail;

// Flash detector.
double s_last_push = -1.0;
uint8_t s_ref[kCells] = {};
int s_cand = -1;
int s_cand_strength = 0;
int s_cand_ttl = 0;
uint64_t s_last_dump_flip = 0;
int s_dumps_left = -1;  // from QSG_FLASH_MAX on first use
int s_dump_wait = -1;
int s_mark_slot = -1;

std::atomic<int> s_dumps_written{0};
std::mutex s_dump_dir_lock;
std::string s_last_dump_dir;

int diff_cells(const uint8_t* a, const uint8_t* b, int threshold) {
    int n = 0;
    for (int c = 0; c < kCells; ++c) {
        if (std::abs(int{a[c]} - int{b[c]}) > threshold) ++n;
    }
    return n;
}

const char* shot_dir() {
    const char* d = env_text("QSG_SHOT_DIR");
    return d && d[0] ? d : "build/shots";
}

bool path_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Writes the ring out. Runs with s_busy set, so nothing writes the slots.
void ring_dump_thread(int marked, bool requested) {
    const std::string base = shot_dir();
    std::string dir;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/flash-%03d", i);
        dir = base + name;
        if (!path_exists(dir)) break;
    }
    // One level each: the parent of the shot directory must exist.
    mkdir(base.c_str(), 0755);
    mkdir(dir.c_str(), 0755);

    const int count = s_count;
    const int oldest = (s_head - count + kRingSlots) % kRingSlots;
    if (FILE* info = std::fopen((dir + "/info.txt").c_str(), "w")) {
        for (int j = 0; j < count; ++j) {
            const int k = (oldest + j) % kRingSlots;
            const Slot& s = s_ring[k];
            if (!s.picture()) continue;
            const bool mark = k == marked;
            char file[64];
            std::snprintf(file, sizeof file, "/%03u%s.bmp", static_cast<unsigned>(j),
                          mark ? "-SUSPEITO" : "");
            bmp_write((dir + file).c_str(), reinterpret_cast<const uint8_t*>(s.pixels.data()), s.w,
                      s.h, size_t{s.w} * 4);
            std::fprintf(info, "%03u flip=%llu dt=%.1fms dif=%.1f %s%s\n", static_cast<unsigned>(j),
                         static_cast<unsigned long long>(s.flip), s.ms, s.diff, s.tag,
                         mark ? "  <== SUSPEITO" : "");
        }
        std::fclose(info);
    }
    if (FILE* lots = std::fopen((dir + "/lotes.txt").c_str(), "w")) {
        for (int j = 0; j < count; ++j) {
            const int k = (oldest + j) % kRingSlots;
            const Slot& s = s_ring[k];
            std::fprintf(lots, "== %03u flip=%llu%s\n%s", static_cast<unsigned>(j),
                         static_cast<unsigned long long>(s.flip), k == marked ? " SUSPEITO" : "",
                         s.detail.c_str());
        }
        std::fclose(lots);
    }
    std::fprintf(stderr, "[FLASH] %u quadros gravados em %s/%s\n", static_cast<unsigned>(count),
                 dir.c_str(), requested ? " (F12)" : " (clarao detectado)");
    {
        std::lock_guard<std::mutex> g(s_dump_dir_lock);
        s_last_dump_dir = dir;
    }
    s_dumps_written.fetch_add(1);
    std::lock_guard<std::mutex> g(s_ring_lock);
    s_busy = false;
}

// Starts a dump; call with s_ring_lock held.
bool start_dump_locked(int marked, bool requested) {
    if (s_busy || s_count == 0) return false;
    s_busy = true;
    try {
        std::thread(ring_dump_thread, marked, requested).detach();
    } catch (...) {
        s_busy = false;
        return false;
    }
    return true;
}

// Records the current frame into the head slot (ring on).
void ring_record(uint64_t flip) {
    const RingSettings& cfg = settings();
    std::lock_guard<std::mutex> ring(s_ring_lock);
    if (s_busy) return;
    if (s_dumps_left < 0) s_dumps_left = cfg.flash_max;
    Slot& slot = s_ring[s_head];
    {
        std::lock_guard<std::mutex> g(s_host_lock);
        FrameView v;
        if (!frame_source(&v) || v.width < 64 || v.height < 64) return;
        const uint32_t W = v.width < 640 ? v.width : 640;
        uint32_t H = static_cast<uint32_t>(uint64_t{v.height} * W / v.width);
        if (H > 480) H = 480;
        if (H == 0) return;
        if (slot.w != W || slot.h != H || slot.pixels.size() != size_t{W} * H) {
            try {
                slot.pixels.assign(size_t{W} * H, 0);
            } catch (...) {
                slot.pixels.clear();
                slot.w = slot.h = 0;
                return;
            }
            slot.w = W;
            slot.h = H;
        }
        for (uint32_t i = 0; i < H; ++i) {
            const uint8_t* row = v.pixels + size_t{static_cast<uint32_t>(uint64_t{v.height} * i / H)} * v.pitch;
            uint32_t* out = slot.pixels.data() + size_t{i} * W;
            for (uint32_t j = 0; j < W; ++j) {
                std::memcpy(&out[j], row + size_t{static_cast<uint32_t>(uint64_t{j} * v.width / W)} * 4, 4);
            }
        }
        uint32_t sum[kCells] = {};
        uint32_t cnt[kCells] = {};
        for (uint32_t i = 0; i < H; i += 4) {
            for (uint32_t j = 0; j < W; j += 4) {
                const int c = static_cast<int>(j * 16 / W + 16 * (i * 12 / H));
                sum[c] += brightness(slot.pixels[size_t{i} * W + j]);
                ++cnt[c];
            }
        }
        for (int c = 0; c < kCells; ++c) slot.sig[c] = static_cast<uint8_t>(sum[c] / (cnt[c] ? cnt[c] : 1));
    }
    const double now = mono_seconds();
    slot.ms = s_last_push < 0 ? 0.0f : static_cast<float>((now - s_last_push) * 1000.0);
    s_last_push = now;
    slot.flip = flip;
    {
        std::lock_guard<std::mutex> g(s_pending_lock);
        std::memcpy(slot.tag, s_pending_tag, sizeof slot.tag);
        slot.detail.swap(s_pending_detail);
        s_pending_detail.clear();
    }

    const int prev = (s_head + kRingSlots - 1) % kRingSlots;
    const bool prev_ok = s_count > 0 && s_ring[prev].picture();
    slot.diff = 0.0f;
    if (prev_ok) {
        double d = 0;
        for (int c = 0; c < kCells; ++c) d += std::abs(int{slot.sig[c]} - int{s_ring[prev].sig[c]});
        slot.diff = static_cast<float>(d / 192.0);
    }

    if (s_cand >= 0) {
        const int back = diff_cells(slot.sig, s_ref, (2 * cfg.flash_thr) / 3);
        const int limit = s_cand_strength < 15 ? 2 : s_cand_strength / 5;
        if (back <= limit) {
            const Slot& c = s_ring[s_cand];
            const Slot& before = s_ring[(s_cand + kRingSlots - 1) % kRingSlots];
            s_mark_slot = s_cand;
            --s_dumps_left;
            s_dump_wait = 30;
            s_last_dump_flip = flip;
            std::fprintf(stderr,
                         "[FLASH] flip %llu: %d de %d celulas mudaram e a tela voltou em %d "
                         "quadro(s) (dif media %.1f, dt %.1f ms, anterior %.1f ms) %s\n",
                         static_cast<unsigned long long>(c.flip), s_cand_strength, kCells,
                         13 - s_cand_ttl, c.diff, c.ms, before.ms, c.tag);
            s_cand = -1;
        } else if (--s_cand_ttl <= 0) {
            s_cand = -1;
        }
    }
    if (s_cand < 0 && prev_ok && s_dumps_left > 0 && s_dump_wait < 0 &&
        flip > s_last_dump_flip + kRingSlots) {
        const int changed = diff_cells(slot.sig, s_ring[prev].sig, cfg.flash_thr);
        if (changed >= cfg.flash_cells) {
            std::memcpy(s_ref, s_ring[prev].sig, kCells);
            s_cand = s_head;
            s_cand_strength = changed;
            s_cand_ttl = 12;
        }
    }
    s_head = (s_head + 1) % kRingSlots;
    if (s_count < kRingSlots) ++s_count;
    if (s_dump_wait >= 0 && --s_dump_wait <= 0) {
        s_dump_wait = -1;
        start_dump_locked(s_mark_slot, false);
    }
}

}  // namespace

std::mutex& host_lock() { return s_host_lock; }

bool frame_source(FrameView* view) {
    if (s_host_pixels && s_host_w && s_host_h) {
        view->pixels = s_host_pixels;
        view->width = s_host_w;
        view->height = s_host_h;
        view->pitch = s_host_pitch;
        return true;
    }
    if (g_xbox_mem_offset == 0) return false;
    uint32_t addr = s_guest_addr.load();
    uint32_t pitch = s_guest_pitch.load();
    uint32_t display_pitch = 0;
    const uint32_t display = xbox_GetDisplayFramebuffer(&display_pitch);
    if (addr == 0) {
        uint32_t crtc = 0;
        if (g_layout.nv2a_block) {
            std::memcpy(&crtc, static_cast<const uint8_t*>(g_layout.nv2a_block) + 0x600800, 4);
        }
        uint32_t a26 = crtc & 0x3FFFFFFu;
        if (a26 == 0) a26 = display & 0x3FFFFFFu;
        if (a26 == 0) return false;
        addr = 0x80000000u + a26;
    }
    if (pitch == 0) pitch = display_pitch;
    if (pitch == 0) pitch = 2560;
    // The 480 rows of 640 pixels must lie inside RAM or the contiguous window.
    const uint64_t limit = addr >= 0x80000000u ? 0x84000000ull : xbox_GetMappedSize();
    const uint64_t span = uint64_t{479} * pitch + 2560;
    const uint64_t rows = uint64_t{480} * pitch;
    if (uint64_t{addr} + (span > rows ? span : rows) > limit) return false;
    view->pixels = gptr(addr);
    view->width = 640;
    view->height = 480;
    view->pitch = pitch;
    return true;
}

void wait_fresh_frame() {
    if (!s_on_demand.load()) return;
    const uint64_t start = s_host_seq.load();
    s_want.store(2);
    for (int i = 0; i < 150 && s_host_seq.load() == start; ++i) {
        struct timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
}

bool signature_of(const FrameView& v, uint8_t* out) {
    if (v.width < 16 || v.height < 12) return false;
    const uint32_t cw = v.width / 16, ch = v.height / 12;
    for (int cy = 0; cy < 12; ++cy) {
        for (int cx = 0; cx < 16; ++cx) {
            uint32_t sum = 0, n = 0;
            for (uint32_t y = 0; y < ch; y += 4) {
                const uint8_t* row = v.pixels + (static_cast<size_t>(cy) * ch + y) * v.pitch;
                for (uint32_t x = 0; x < cw; x += 4) {
                    uint32_t p;
                    std::memcpy(&p, row + (size_t{static_cast<uint32_t>(cx)} * cw + x) * 4, 4);
                    sum += brightness(p);
                    ++n;
                }
            }
            out[cy * 16 + cx] = static_cast<uint8_t>(sum / (n ? n : 1));
        }
    }
    return true;
}

int dumps_written() { return s_dumps_written.load(); }

void last_dump_dir(char* out, size_t size) {
    std::lock_guard<std::mutex> g(s_dump_dir_lock);
    if (size) std::snprintf(out, size, "%s", s_last_dump_dir.c_str());
}

bool dump_running() {
    std::lock_guard<std::mutex> g(s_ring_lock);
    return s_busy;
}

}  // namespace frame_ring

using namespace frame_ring;

extern "C" void qsg_frame_note(uint32_t guest_address, uint32_t pitch) {
    if (guest_address != 0) {
        s_guest_addr.store(guest_address);
        s_guest_pitch.store(pitch);
    }
    const uint64_t flip = s_frames.fetch_add(1) + 1;
    if (settings().on) ring_record(flip);
}

extern "C" uint64_t qsg_frame_count() { return s_frames.load(); }

extern "C" void qsg_frame_note_host(const void* pixels, int width, int height, int pitch) {
    std::lock_guard<std::mutex> g(s_host_lock);
    if (pixels && width > 0 && height > 0 && pitch >= width * 4) {
        s_host_pixels = static_cast<const uint8_t*>(pixels);
        s_host_w = static_cast<uint32_t>(width);
        s_host_h = static_cast<uint32_t>(height);
        s_host_pitch = static_cast<size_t>(pitch);
        s_host_seq.fetch_add(1);
    } else {
        s_host_pixels = nullptr;
        s_host_w = s_host_h = 0;
        s_host_pitch = 0;
    }
}

extern "C" void qsg_frame_on_demand(int on) { s_on_demand.store(on ? 1 : 0); }

extern "C" int qsg_frame_wanted() {
    if (settings().on) return 1;
    int w = s_want.load();
    while (w > 0) {
        if (s_want.compare_exchange_weak(w, w - 1)) return 1;
    }
    return 0;
}

extern "C" int qsg_frame_ring_on() { return settings().on ? 1 : 0; }

extern "C" void qsg_frame_tag(const char* text) {
    std::lock_guard<std::mutex> g(s_pending_lock);
    std::snprintf(s_pending_tag, sizeof s_pending_tag, "%s", text ? text : "");
}

extern "C" void qsg_frame_detail(const char* text) {
    if (!settings().on || !text) return;
    std::lock_guard<std::mutex> g(s_pending_lock);
    const size_t add = std::strlen(text) + 1;
    if (s_pending_detail.size() + add > kDetailMax) return;
    s_pending_detail.append(text);
    s_pending_detail.push_back('\n');
}

extern "C" void qsg_frame_ring_dump() {
    if (!settings().on) {
        std::fputs("[FLASH] a caixa-preta de quadros esta desligada (ligue com QSG_FRAME_RING=1)\n",
                   stderr);
        return;
    }
    std::lock_guard<std::mutex> g(s_ring_lock);
    start_dump_locked(-1, true);
}

extern "C" int qsg_frame_signature(uint8_t* out) {
    wait_fresh_frame();
    std::lock_guard<std::mutex> g(s_host_lock);
    FrameView v;
    if (!frame_source(&v)) return 0;
    return signature_of(v, out) ? 1 : 0;
}

void qsg_frame_ring_wait_dump() {
    for (int i = 0; i < 1000 && frame_ring::dump_running(); ++i) {
        struct timespec ts{0, 10000000};
        nanosleep(&ts, nullptr);
    }
}
