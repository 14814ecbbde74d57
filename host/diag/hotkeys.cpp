// Quit and on-screen-display hot keys.
#include "host/diag/hotkeys.h"

#include <SDL.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag/osd.h"
#include "host/diag/profiler.h"
#include "host/input/input.h"
#include "host/input/input_map.h"
#include "runtime/env.h"
#include "runtime/support.h"

namespace hotkeys {
namespace {

Config s_cfg;

// Splits a chord at "+" and spaces into at most `max` names (plus one to
// detect overflow); returns the number of names, or -1 when there are more.
int split(const char* text, char names[][128], int max) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", text ? text : "");
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(buf, "+ ", &save); t; t = strtok_r(nullptr, "+ ", &save)) {
        if (n == max) return -1;
        std::snprintf(names[n++], 128, "%s", t);
    }
    return n;
}

void format_keys(const char* text, char* out, size_t size) {
    std::snprintf(out, size, "%.127s", text);
}

}  // namespace

bool chord_off(const char* text) {
    return !text || !text[0] || strcasecmp(text, "off") == 0 || strcasecmp(text, "none") == 0 ||
           std::strcmp(text, "0") == 0;
}

bool parse_keys(const char* text, int* keys, int* count) {
    char names[4][128];
    const int n = split(text, names, 4);
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i) {
        const int vk = qsg_key_vk(names[i]);
        if (vk <= 0) return false;
        keys[i] = vk;
    }
    *count = n;
    return true;
}

bool parse_pad(const char* text, uint32_t* mask) {
    char names[64][128];
    const int n = split(text, names, 64);
    if (n <= 0) return false;
    uint32_t m = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t bit = qsg_pad_button_bit(names[i]);
        if (bit == 0) return false;
        m |= bit;
    }
    const int distinct = __builtin_popcount(m);
    if (distinct < 2 || distinct > 4) return false;
    *mask = m;
    return true;
}

const Config& config() { return s_cfg; }

int tick(const Config& cfg, TickState* st, uint32_t now, int (*key_down)(int),
         uint32_t (*pad_held)(uint32_t)) {
    qsg_osd_sample();
    if (cfg.osd_nkeys > 0) {
        bool held = true;
        for (int i = 0; i < cfg.osd_nkeys; ++i) held = held && key_down(cfg.osd_keys[i]);
        if (held && !st->osd_key_held) qsg_osd_toggle();
        st->osd_key_held = held;
    }
    if (cfg.nkeys > 0) {
        bool held = true;
        for (int i = 0; i < cfg.nkeys; ++i) held = held && key_down(cfg.keys[i]);
        if (held) return 1;
    }
    if (cfg.pad_mask == 0 && cfg.osd_pad_mask == 0) return 0;
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t held = pad_held(port);
        if (cfg.osd_pad_mask) {
            const bool on = (held & cfg.osd_pad_mask) == cfg.osd_pad_mask;
            if (on && !st->osd_pad_held[port]) qsg_osd_toggle();
            st->osd_pad_held[port] = on;
        }
        if (cfg.pad_mask) {
            if ((held & cfg.pad_mask) == cfg.pad_mask) {
                if (st->pad_since[port] == 0) {
                    st->pad_since[port] = now ? now : 1;
                } else if (now - st->pad_since[port] >= cfg.hold_ms) {
                    return 2 + static_cast<int>(port);
                }
            } else {
                st->pad_since[port] = 0;
            }
        }
    }
    return 0;
}

}  // namespace hotkeys

[[noreturn]] void qsg_quit_now() {
    // The ordered stop writes the profile and closes the audio WAV dump
    // with a correct header.
    mirel_exit(0, "exit");
}

namespace {

SDL_Thread* s_quit_thread = nullptr;
SDL_threadID s_quit_thread_id = 0;
std::atomic<bool> s_quit_stop{false};

int quit_thread(void*) {
    hotkeys::TickState st;
    while (!s_quit_stop.load()) {
        const int source = hotkeys::tick(hotkeys::s_cfg, &st, SDL_GetTicks(), xbox_FramebufferKeyDown,
                                         xbox_InputPadHeld);
        if (source != 0) {
            char what[32];
            if (source == 1) {
                std::snprintf(what, sizeof what, "teclado");
            } else {
                std::snprintf(what, sizeof what, "controle %u", static_cast<unsigned>(source - 1));
            }
            std::fprintf(stderr, "[QUIT] atalho de saida (%s): fechando o jogo\n", what);
            qsg_quit_now();
        }
        SDL_Delay(20);
    }
    return 0;
}

const char* env_or(const char* name, const char* fallback) {
    const char* v = env_text(name);
    return v ? v : fallback;
}

}  // namespace

void qsg_quit_hotkey_init() {
    using namespace hotkeys;
    if (const char* v = env_text("QSG_QUIT_HOLD_MS")) {
        const long ms = std::strtol(v, nullptr, 10);
        if (ms >= 0) s_cfg.hold_ms = static_cast<uint32_t>(ms);
    }
    const char* osd_keys = env_or("QSG_OSD_KEYS", "f2");
    const char* osd_pad = env_or("QSG_OSD_PAD", "l3+r3");
    const char* quit_keys = env_or("QSG_QUIT_KEYS", "ctrl+q");
    const char* quit_pad = env_or("QSG_QUIT_PAD", "back+start");
    char osd_keys_txt[128], osd_pad_txt[128], quit_keys_txt[128], quit_pad_txt[128];
    format_keys(osd_keys, osd_keys_txt, sizeof osd_keys_txt);
    format_keys(osd_pad, osd_pad_txt, sizeof osd_pad_txt);
    format_keys(quit_keys, quit_keys_txt, sizeof quit_keys_txt);
    format_keys(quit_pad, quit_pad_txt, sizeof quit_pad_txt);

    if (!chord_off(osd_keys) && !parse_keys(osd_keys_txt, s_cfg.osd_keys, &s_cfg.osd_nkeys)) {
        std::fprintf(stderr,
                     "[OSD] QSG_OSD_KEYS=\"%s\" nao entendido: tecla do mostrador desligada\n",
                     osd_keys);
        s_cfg.osd_nkeys = 0;
    }
    if (!chord_off(osd_pad) && !parse_pad(osd_pad_txt, &s_cfg.osd_pad_mask)) {
        std::fprintf(stderr,
                     "[OSD] QSG_OSD_PAD=\"%s\" nao entendido (2 a 4 botoes): botoes do mostrador "
                     "desligados\n",
                     osd_pad);
        s_cfg.osd_pad_mask = 0;
    }
    if (!chord_off(quit_keys) && !parse_keys(quit_keys_txt, s_cfg.keys, &s_cfg.nkeys)) {
        std::fprintf(stderr,
                     "[QUIT] QSG_QUIT_KEYS=\"%s\" nao entendido: atalho de teclado desligado\n",
                     quit_keys);
        s_cfg.nkeys = 0;
    }
    if (!chord_off(quit_pad) && !parse_pad(quit_pad_txt, &s_cfg.pad_mask)) {
        std::fprintf(stderr,
                     "[QUIT] QSG_QUIT_PAD=\"%s\" nao entendido (2 a 4 botoes): atalho de controle "
                     "desligado\n",
                     quit_pad);
        s_cfg.pad_mask = 0;
    }
    if (s_cfg.nkeys == 0 && s_cfg.pad_mask == 0 && s_cfg.osd_nkeys == 0 && s_cfg.osd_pad_mask == 0 &&
        !qsg_osd_visible()) {
        return;
    }
    std::fprintf(stderr, "[QUIT] atalho de saida: teclado=%s controle=%s (segurar %u ms)\n",
                 s_cfg.nkeys ? quit_keys_txt : "desligado",
                 s_cfg.pad_mask ? quit_pad_txt : "desligado", s_cfg.hold_ms);
    std::fprintf(stderr, "[OSD] mostrador de desempenho: teclado=%s controle=%s%s\n",
                 s_cfg.osd_nkeys ? osd_keys_txt : "desligado",
                 s_cfg.osd_pad_mask ? osd_pad_txt : "desligado",
                 qsg_osd_visible() ? " (ja visivel)" : "");
    if (s_quit_thread) return;
    s_quit_stop.store(false);
    s_quit_thread = SDL_CreateThread(quit_thread, "qsg-quit", nullptr);
    if (s_quit_thread) s_quit_thread_id = SDL_GetThreadID(s_quit_thread);
}

void qsg_quit_hotkey_stop() {
    if (!s_quit_thread) return;
    s_quit_stop.store(true);
    if (SDL_ThreadID() == s_quit_thread_id) {
        // The hot key itself ends the process.
        SDL_DetachThread(s_quit_thread);
    } else {
        SDL_WaitThread(s_quit_thread, nullptr);
    }
    s_quit_thread = nullptr;
    s_quit_thread_id = 0;
}
