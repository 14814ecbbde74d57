// Screenshots: 24-bit BMP files of the current frame, on request and
// periodically (QSG_SHOT).
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/diag/frame_ring.h"
#include "runtime/env.h"
#include "runtime/stop_flag.h"

namespace frame_ring {

std::vector<uint8_t> bmp_encode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                size_t pitch) {
    if (!pixels || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return {};
    }
    const uint64_t row = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
    const uint64_t size = row * height + 54;
    if (size > 0xFFFFFFFFull) return {};
    std::vector<uint8_t> out;
    try {
        out.assign(static_cast<size_t>(size), 0);
    } catch (...) {
        return {};
    }
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(size));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    put16(26, 1);
    put16(28, 24);
    uint8_t* dst = out.data() + 54;
    for (uint32_t y = 0; y < height; ++y, dst += row) {
        const uint8_t* src = pixels + size_t{height - 1 - y} * pitch;
        for (uint32_t x = 0; x < width; ++x) {
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    return out;
}

bool bmp_write(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
               size_t pitch) {
    const std::vector<uint8_t> bytes = bmp_encode(pixels, width, height, pitch);
    if (bytes.empty() || !path) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    return wrote && closed;
}

}  // namespace frame_ring

using namespace frame_ring;

extern "C" int qsg_screenshot_save_now(const char* path) {
    if (!path) return 0;
    // Encode under the lock (the frame may change once it is released), write
    // after it.
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(host_lock());
        FrameView v;
        if (!frame_source(&v)) return 0;
        bytes = bmp_encode(v.pixels, v.width, v.height, v.pitch);
    }
    if (bytes.empty()) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    return wrote && closed ? 1 : 0;
}

extern "C" int qsg_screenshot_save(const char* path) {
    wait_fresh_frame();
    return qsg_screenshot_save_now(path);
}

namespace {

std::thread s_shot_thread;
StopFlag s_shot_stop;

void shot_thread(std::string prefix, double every) {
    int counter = 0;
    while (s_shot_stop.sleep(every)) {
        char name[4200];
        std::snprintf(name, sizeof name, "%s%03d.bmp", prefix.c_str(), counter);
        wait_fresh_frame();
        if (qsg_screenshot_save_now(name)) {
            std::fprintf(stderr, "[SHOT] %s\n", name);
            ++counter;
        }
    }
}

}  // namespace

void qsg_screenshot_init() {
    const char* prefix = env_text("QSG_SHOT");
    if (!prefix || !prefix[0]) return;
    const double every = env_decimal("QSG_SHOT_EVERY", 5.0, 0.05, 86400.0);
    try {
        if (s_shot_thread.joinable()) return;
        s_shot_stop.reset();
        s_shot_thread = std::thread(shot_thread, std::string(prefix), every);
    } catch (...) {
    }
}

void qsg_screenshot_stop() {
    if (!s_shot_thread.joinable()) return;
    s_shot_stop.request();
    s_shot_thread.join();
}
