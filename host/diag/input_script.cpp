// Input script player.
#include "host/diag/input_script.h"

#include <SDL.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/diag/frame_ring.h"
#include "host/diag/hotkeys.h"
#include "host/diag/profiler.h"
#include "host/input/input.h"
#include "host/input/input_map.h"
#include "runtime/env.h"
#include "runtime/stop_flag.h"

namespace input_script {
namespace {

double s_start = 0.0;
int s_vpad_index = -1;

double mono_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double elapsed() { return mono_seconds() - s_start; }

StopFlag s_stop;
std::thread s_thread;

// Sleeps unless the script is being stopped (then at once).
void sleep_seconds(double s) {
    if (!(s > 0)) return;
    s_stop.sleep(s);
}

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Splits "key*S" into the key text and the duration (default when absent).
std::string strip_duration(const std::string& text, double fallback, double* seconds) {
    const size_t star = text.find('*');
    *seconds = fallback;
    if (star == std::string::npos) return text;
    *seconds = step_seconds(text.substr(star + 1), fallback);
    return text.substr(0, star);
}

void press(int vk, double seconds) {
    xbox_InputKeySet(vk, 1);
    sleep_seconds(seconds);
    xbox_InputKeySet(vk, 0);
}

// ---------------------------------------------------------------- screen changes

struct Baseline {
    uint8_t value[192];
    uint8_t tolerance[192];
    uint32_t valid;
};
static_assert(sizeof(Baseline) == 388);

int baseline_take(Baseline* b) {
    std::memset(b, 0, sizeof *b);
    b->valid = static_cast<uint32_t>(qsg_frame_signature(b->value));
    if (!b->valid) return 0;
    for (int i = 0; i < 5; ++i) {
        sleep_seconds(0.16);
        uint8_t s[192];
        if (!qsg_frame_signature(s)) continue;
        for (int c = 0; c < 192; ++c) {
            const int d = std::abs(int{s[c]} - int{b->value[c]});
            if (d > b->tolerance[c]) b->tolerance[c] = static_cast<uint8_t>(d);
        }
    }
    uint8_t last[192];
    if (qsg_frame_signature(last)) std::memcpy(b->value, last, sizeof last);
    int agitation = 0;
    for (int c = 0; c < 192; ++c) agitation += b->tolerance[c] > 12 ? 1 : 0;
    return agitation;
}

bool wait_changed(const Baseline& b, double limit) {
    const double end = mono_seconds() + limit;
    int run = 0;
    while (mono_seconds() < end && !s_stop.requested()) {
        sleep_seconds(0.1);
        uint8_t s[192];
        const int got = qsg_frame_signature(s);
        int changed = 0;
        if (got && b.valid) {
            for (int c = 0; c < 192; ++c) {
                if (std::abs(int{s[c]} - int{b.value[c]}) > 3 * int{b.tolerance[c]} + 10) ++changed;
            }
        }
        if (changed >= 3) {
            if (++run >= 2) return true;
        } else {
            run = 0;
        }
    }
    return false;
}

// ---------------------------------------------------------------- virtual controller

void joystick_up() {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

void vpad_on() {
    joystick_up();
    if (s_vpad_index >= 0) return;
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 21;
    d.nhats = 0;
    d.vendor_id = 0x045E;
    d.product_id = 0x028E;
    d.name = "QSG virtual pad";
    s_vpad_index = SDL_JoystickAttachVirtualEx(&d);
    std::fprintf(stderr, "[SCRIPT] vpad: controle virtual %s (t=%.1fs)\n",
                 s_vpad_index >= 0 ? "conectado" : SDL_GetError(), elapsed());
}

void vpad_off() {
    joystick_up();
    if (s_vpad_index < 0) return;
    SDL_JoystickDetachVirtual(s_vpad_index);
    s_vpad_index = -1;
    std::fprintf(stderr, "[SCRIPT] vpad_off: controle virtual desconectado (t=%.1fs)\n", elapsed());
}

void hold_many(const char* command, const std::string& argument, bool pad) {
    double seconds = 0.3;
    const std::string names = strip_duration(argument, 0.3, &seconds);
    std::fprintf(stderr, "[SCRIPT] %s %s por %.2f s (t=%.1fs)\n", command, names.c_str(), seconds,
                 elapsed());
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= names.size()) {
        size_t plus = names.find('+', at);
        if (plus == std::string::npos) plus = names.size();
        parts.push_back(names.substr(at, plus - at));
        at = plus + 1;
    }
    if (!pad) {
        int keys[8];
        int n = 0;
        for (const std::string& p : parts) {
            const int vk = qsg_key_vk(p.c_str());
            if (vk <= 0 || n == 8) {
                std::fprintf(stderr, "[SCRIPT] tecla desconhecida: %s\n", p.c_str());
                return;
            }
            keys[n++] = vk;
        }
        for (int i = 0; i < n; ++i) xbox_InputKeySet(keys[i], 1);
        sleep_seconds(seconds);
        for (int i = 0; i < n; ++i) xbox_InputKeySet(keys[i], 0);
        return;
    }
    uint32_t mask = 0;
    for (const std::string& p : parts) {
        const uint32_t bit = qsg_pad_button_bit(p.c_str());
        if (bit == 0 || (bit & ~0x1FFFFFu) != 0) {
            std::fprintf(stderr, "[SCRIPT] botao desconhecido: %s\n", p.c_str());
            return;
        }
        mask |= bit;
    }
    SDL_Joystick* js = s_vpad_index >= 0 ? SDL_JoystickOpen(s_vpad_index) : nullptr;
    if (!js) {
        std::fputs("[SCRIPT] vpad_hold sem controle virtual (use vpad antes)\n", stderr);
        return;
    }
    for (int b = 0; b <= 20; ++b) {
        if (mask & (1u << b)) SDL_JoystickSetVirtualButton(js, b, 1);
    }
    sleep_seconds(seconds);
    for (int b = 0; b <= 20; ++b) {
        if (mask & (1u << b)) SDL_JoystickSetVirtualButton(js, b, 0);
    }
    SDL_JoystickClose(js);
}

// ---------------------------------------------------------------- steps

void step_press_until_change(const std::string& key_text) {
    const int vk = key_vk(key_text.c_str());
    if (vk == 0) {
        std::fprintf(stderr, "[SCRIPT] tecla desconhecida: %s\n", key_text.c_str());
        return;
    }
    for (int attempt = 1; attempt <= 8; ++attempt) {
        Baseline b;
        int agitation = baseline_take(&b);
        for (int i = 0; i < 37 && agitation >= 39; ++i) agitation = baseline_take(&b);
        const char* suffix = agitation >= 39 ? ", TELA NAO ACALMOU" : "";
        press(vk, 0.15);
        if (wait_changed(b, 2.5)) {
            std::fprintf(stderr, "[SCRIPT] %s! ok na tentativa %d (t=%.1fs, agitacao %d/%d%s)\n",
                         key_text.c_str(), attempt, elapsed(), agitation, 192, suffix);
            sleep_seconds(0.5);
            return;
        }
        std::fprintf(stderr, "[SCRIPT] %s! tentativa %d sem mudanca (t=%.1fs, agitacao %d)\n",
                     key_text.c_str(), attempt, elapsed(), agitation);
    }
    std::fprintf(stderr, "[SCRIPT] %s! SEM EFEITO apos 8 tentativas (t=%.1fs)\n", key_text.c_str(),
                 elapsed());
}

void step_command(const std::string& command, const std::string& arg) {
    const char* c = command.c_str();
    if (same(c, "sleep")) {
        sleep_seconds(step_seconds(arg, 0.0));
    } else if (same(c, "wait_change")) {
        Baseline b;
        baseline_take(&b);
        const bool ok = wait_changed(b, step_seconds(arg, 0.0));
        std::fprintf(stderr, "[SCRIPT] wait_change %s (t=%.1fs)\n", ok ? "ok" : "TEMPO ESGOTADO",
                     elapsed());
    } else if (same(c, "wait_flips")) {
        const unsigned long long n = std::strtoull(arg.c_str(), nullptr, 10);
        const uint64_t from = qsg_frame_count();
        const double end = mono_seconds() + 120.0;
        while (qsg_frame_count() - from < n && mono_seconds() < end && !s_stop.requested()) sleep_seconds(0.01);
    } else if (same(c, "shot")) {
        const char* dir = env_text("QSG_SHOT_DIR");
        if (!dir || !dir[0]) dir = "build/shots";
        const std::string path = std::string(dir) + "/" + arg + ".bmp";
        const int ok = qsg_screenshot_save(path.c_str());
        std::fprintf(stderr, "[SCRIPT] shot %s %s\n", path.c_str(), ok ? "ok" : "FALHOU");
    } else if (same(c, "combo")) {
        hold_many("combo", arg, false);
    } else if (same(c, "vpad_hold")) {
        hold_many("vpad_hold", arg, true);
    } else if (same(c, "mark")) {
        std::fprintf(stderr, "[SCRIPT] mark %s (t=%.1fs, %llu flips)\n", arg.c_str(), elapsed(),
                     static_cast<unsigned long long>(qsg_frame_count()));
    } else {
        std::fprintf(stderr, "[SCRIPT] comando desconhecido: %s\n", c);
    }
}

void play_step(const std::string& step) {
    const char* s = step.c_str();
    if (same(s, "vpad")) return vpad_on();
    if (same(s, "vpad_off")) return vpad_off();
    if (same(s, "ringdump")) {
        qsg_frame_ring_dump();
        sleep_seconds(1.5);
        return;
    }
    if (same(s, "quit")) {
        std::fprintf(stderr, "[SCRIPT] quit (t=%.1fs, %llu flips)\n", elapsed(),
                     static_cast<unsigned long long>(qsg_frame_count()));
        qsg_quit_now();
    }
    const size_t colon = step.find(':');
    if (colon != std::string::npos) {
        const unsigned char c0 = static_cast<unsigned char>(s[0]);
        if ((c0 == 'f' || c0 == 'F') && std::isdigit(static_cast<unsigned char>(s[1]))) {
            const unsigned long long target = std::strtoull(s + 1, nullptr, 10);
            double seconds;
            const std::string key = strip_duration(step.substr(colon + 1), 0.15, &seconds);
            const int vk = key_vk(key.c_str());
            if (vk == 0) {
                std::fprintf(stderr, "[SCRIPT] tecla desconhecida: %s\n", key.c_str());
                return;
            }
            const double end = mono_seconds() + 600.0;
            while (qsg_frame_count() < target && mono_seconds() < end && !s_stop.requested()) sleep_seconds(0.004);
            std::fprintf(stderr, "[SCRIPT] f%llu %s (t=%.1fs)\n",
                         static_cast<unsigned long long>(qsg_frame_count()), key.c_str(), elapsed());
            press(vk, seconds);
            return;
        }
        if (std::isalpha(c0)) return step_command(step.substr(0, colon), step.substr(colon + 1));
        const double at = step_seconds(step.substr(0, colon), 0.0);
        double seconds;
        const std::string key = strip_duration(step.substr(colon + 1), 0.15, &seconds);
        const int vk = key_vk(key.c_str());
        if (vk == 0) {
            std::fprintf(stderr, "[SCRIPT] tecla desconhecida: %s\n", key.c_str());
            return;
        }
        const double wait = at - elapsed();
        if (wait > 0) sleep_seconds(wait);
        std::fprintf(stderr, "[SCRIPT] t=%.1fs %s\n", at, key.c_str());
        press(vk, seconds);
        return;
    }
    if (step.size() >= 2 && step.back() == '!') {
        return step_press_until_change(step.substr(0, step.size() - 1));
    }
    double seconds;
    const std::string key = strip_duration(step, 0.15, &seconds);
    const int vk = key_vk(key.c_str());
    if (vk == 0) {
        std::fprintf(stderr, "[SCRIPT] passo desconhecido: %s\n", s);
        return;
    }
    std::fprintf(stderr, "[SCRIPT] %s (t=%.1fs)\n", key.c_str(), elapsed());
    press(vk, seconds);
}

}  // namespace

double step_seconds(const std::string& text, double fallback) {
    const char* s = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end || std::isnan(v)) {
        std::fprintf(stderr, "[SCRIPT] duracao invalida: %s (usando %.2f s)\n", s, fallback);
        return fallback;
    }
    if (v < 0 || v > kMaxStepSeconds) {
        const double used = v < 0 ? 0.0 : kMaxStepSeconds;
        std::fprintf(stderr, "[SCRIPT] duracao %s fora de 0..%.0f s (usando %.0f s)\n", s, kMaxStepSeconds, used);
        return used;
    }
    return v;
}

int key_vk(const char* name) {
    static const struct {
        const char* name;
        int vk;
    } kNames[] = {{"enter", 13}, {"start", 13}, {"back", 8},   {"up", 38},   {"down", 40},
                  {"left", 37},  {"right", 39}, {"shift", 16}, {"ctrl", 17}};
    if (!name || !name[0]) return 0;
    for (const auto& k : kNames) {
        if (same(name, k.name)) return k.vk;
    }
    if (name[1] == 0 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        return std::toupper(static_cast<unsigned char>(name[0]));
    }
    return 0;
}

bool load(const char* value, std::string* text) {
    text->clear();
    if (!value || !value[0]) return false;
    if (value[0] != '@') {
        *text = value;
        return true;
    }
    FILE* f = std::fopen(value + 1, "r");
    if (!f) {
        std::fprintf(stderr, "[SCRIPT] nao abriu %s\n", value + 1);
        return false;
    }
    char piece[1024];
    while (std::fgets(piece, sizeof piece, f)) {
        if (char* hash = std::strchr(piece, '#')) *hash = 0;
        text->append(piece);
        text->push_back(' ');
    }
    std::fclose(f);
    return true;
}

std::vector<std::string> split_steps(const std::string& text) {
    std::vector<std::string> steps;
    size_t at = 0;
    const char* seps = " \t\r\n,;";
    while (at < text.size()) {
        at = text.find_first_not_of(seps, at);
        if (at == std::string::npos) break;
        size_t end = text.find_first_of(seps, at);
        if (end == std::string::npos) end = text.size();
        steps.push_back(text.substr(at, end - at));
        at = end;
    }
    return steps;
}

void run(const std::string& text) {
    s_start = mono_seconds();
    for (const std::string& step : split_steps(text)) {
        if (s_stop.requested()) return;
        play_step(step);
    }
    std::fprintf(stderr, "[SCRIPT] fim do roteiro (t=%.1fs)\n", elapsed());
}

}  // namespace input_script

void qsg_input_script_init() {
    std::string text;
    if (!input_script::load(env_text("QSG_INPUT_SCRIPT"), &text)) return;
    try {
        if (input_script::s_thread.joinable()) return;
        input_script::s_stop.reset();
        input_script::s_thread = std::thread([t = std::move(text)] { input_script::run(t); });
    } catch (...) {
    }
}

void qsg_input_script_stop() {
    if (!input_script::s_thread.joinable()) return;
    input_script::s_stop.request();
    // A script step may itself end the process.
    if (input_script::s_thread.get_id() == std::this_thread::get_id()) {
        input_script::s_thread.detach();
    } else {
        input_script::s_thread.join();
    }
}
