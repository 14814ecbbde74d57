// Missing-file report.
#include "kernel/files/missing.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/files/paths.h"
#include "runtime/env.h"
#include "runtime/support.h"

namespace {

enum SlotState : uint32_t { kFree = 0, kFilling = 1, kHigh = 2, kLow = 3, kOther = 4, kProbe = 5 };

constexpr size_t kKeyMax = 159;

struct MissingSlot {
    uint32_t state;
    uint32_t count;
    uint32_t hash;
    char key[kKeyMax + 1];
    char name[kKeyMax + 1];
    char host[kHostPathMax];
    int tree;
};

std::mutex s_lock;
MissingSlot s_slots[kMissingSlots];

std::atomic<int> s_mode{-1};
std::atomic<uint32_t> s_high{0}, s_low{0}, s_other{0}, s_probe{0}, s_attempts{0}, s_repeats{0}, s_unnamed{0};
std::atomic<bool> s_registered{false}, s_full_said{false}, s_list_written{false}, s_summary_printed{false};

const char* tree_name(int tree) {
    switch (tree) {
    case 1: return "game";
    case 2: return "hdd";
    case 3: return "user";
    case 4: return "device";
    default: return "unknown";
    }
}

const char* state_word(uint32_t state) {
    switch (state) {
    case kHigh: return "high";
    case kLow: return "low";
    case kOther: return "other";
    default: return "probe";
    }
}

int mode() {
    int m = s_mode.load();
    if (m >= 0) return m;
    const char* v = env_text("MIREL_MISSING_FILES");
    if (!v) m = 1;
    else if (std::strcmp(v, "0") == 0) m = 0;
    else if (std::strcmp(v, "all") == 0) m = 2;
    else m = 1;
    s_mode.store(m);
    return m;
}

void make_key(const char* name, char* key) {
    size_t i = 0;
    for (; name[i] && i < kKeyMax; ++i) key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    key[i] = '\0';
}

uint32_t fnv1a(const char* s) {
    uint32_t h = 0x811C9DC5u;
    for (; *s; ++s) {
        h ^= static_cast<unsigned char>(*s);
        h *= 16777619u;
    }
    return h;
}

void summary_at_exit() { xbox_missing_summary("exit"); }
void summary_hook(const char* occasion) { xbox_missing_summary(occasion); }

void register_summary() {
    if (s_registered.exchange(true)) return;
    std::atexit(summary_at_exit);
    mirel_exit_hook_set(summary_hook);
}

const char* plural(uint32_t n) { return n == 1 ? "" : "s"; }

// A short line assembled piece by piece; what does not fit is cut.
struct Appender {
    char text[160] = "";
    size_t n = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (n >= sizeof text) return;
        va_list ap;
        va_start(ap, fmt);
        const int k = std::vsnprintf(text + n, sizeof text - n, fmt, ap);
        va_end(ap);
        if (k > 0) n += static_cast<size_t>(k);
    }
};

}  // namespace

int xbox_host_parent_exists(const char* host_path) {
    if (!host_path) return 0;
    const char* slash = std::strrchr(host_path, '/');
    if (!slash || slash == host_path) return 0;
    const size_t n = static_cast<size_t>(slash - host_path);
    if (n > 259) return 0;
    char parent[kHostPathMax];
    std::memcpy(parent, host_path, n);
    parent[n] = '\0';
    struct stat st;
    return stat(parent, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

void xbox_missing_note(const char* xbox_name, uint32_t status, uint32_t access, uint32_t disposition,
                       uint32_t options, int probe) {
    const int m = mode();
    if (m == 0 || !xbox_name || !xbox_name[0]) return;
    if (status != 0xC000003Au && status != 0xC0000034u) return;
    if (disposition != 1 || (access & 0x50010116u) != 0 || (options & 1u) != 0) return;

    const bool drive = std::isalpha(static_cast<unsigned char>(xbox_name[0])) && xbox_name[1] == ':';
    const int tree = (xbox_name[0] == '\\' || drive) ? xbox_path_tree(xbox_name) : 0;
    if (m == 1 && (probe || tree != 1)) return;
    const bool hard = !probe && tree == 1;
    if (hard) s_attempts.fetch_add(1);

    char key[kKeyMax + 1];
    make_key(xbox_name, key);
    const uint32_t hash = fnv1a(key);

    MissingSlot* slot = nullptr;
    {
        std::lock_guard<std::mutex> g(s_lock);
        uint32_t i = hash & (kMissingSlots - 1);
        for (uint32_t probes = 0; probes < kMissingSlots; ++probes, i = (i + 1) & (kMissingSlots - 1)) {
            MissingSlot& s = s_slots[i];
            if (s.state != kFree && s.hash == hash && std::strcmp(s.key, key) == 0) {
                ++s.count;
                return;
            }
            if (s.state == kFree) {
                s.state = kFilling;
                s.count = 1;
                s.hash = hash;
                std::memcpy(s.key, key, sizeof key);
                std::strncpy(s.name, xbox_name, kKeyMax);
                s.name[kKeyMax] = '\0';
                s.host[0] = '\0';
                s.tree = tree;
                slot = &s;
                break;
            }
        }
    }
    if (!slot) {
        s_unnamed.fetch_add(1);
        if (!s_full_said.exchange(true)) {
            std::fprintf(stderr,
                         "  [FILE] missing-file table full (%d paths): further misses are counted, not named\n",
                         static_cast<int>(kMissingSlots));
        }
        return;
    }
    register_summary();

    char host[kHostPathMax];
    if (tree == 0 || tree == 4) std::strcpy(host, "?");
    else xbox_last_host_path_narrow(host, sizeof host);
    if (host[0] == '\0') std::strcpy(host, "?");

    uint32_t state;
    if (hard) {
        if (xbox_host_parent_exists(host)) {
            state = kHigh;
            s_high.fetch_add(1);
            std::fprintf(stderr, "  [FILE] missing %s -> %s\n", xbox_name, host);
        } else {
            state = kLow;
            s_low.fetch_add(1);
            if (m == 2) std::fprintf(stderr, "  [FILE] not found (no such directory) %s -> %s\n", xbox_name, host);
        }
    } else if (!probe) {
        state = kOther;
        s_other.fetch_add(1);
        std::fprintf(stderr, "  [FILE] not found (%s) %s -> %s\n", tree_name(tree), xbox_name, host);
    } else {
        state = kProbe;
        s_probe.fetch_add(1);
        std::fprintf(stderr, "  [FILE] not found (%s, probe) %s -> %s\n", tree_name(tree), xbox_name, host);
    }
    std::lock_guard<std::mutex> g(s_lock);
    std::memcpy(slot->host, host, sizeof host);
    slot->state = state;
}

int xbox_missing_is_reported(const char* xbox_name) {
    if (mode() != 1 || !xbox_name || !xbox_name[0]) return 0;
    char key[kKeyMax + 1];
    make_key(xbox_name, key);
    const uint32_t hash = fnv1a(key);
    std::lock_guard<std::mutex> g(s_lock);
    uint32_t i = hash & (kMissingSlots - 1);
    for (uint32_t probes = 0; probes < kMissingSlots; ++probes, i = (i + 1) & (kMissingSlots - 1)) {
        const MissingSlot& s = s_slots[i];
        if (s.state == kFree) return 0;
        if (s.hash == hash && std::strcmp(s.key, key) == 0) {
            if (s.state != kHigh) return 0;
            s_repeats.fetch_add(1);
            return 1;
        }
    }
    return 0;
}

int xbox_missing_verbose() { return mode() == 2 ? 1 : 0; }

void xbox_missing_counts(uint32_t* high, uint32_t* low, uint32_t* attempts) {
    if (high) *high = s_high.load();
    if (low) *low = s_low.load();
    if (attempts) *attempts = s_attempts.load();
}

void xbox_missing_summary(const char* occasion) {
    const int m = mode();
    if (m == 0) return;

    const char* list = env_text("MIREL_MISSING_FILES_LIST");
    if (list && list[0] && !s_list_written.exchange(true)) {
        if (FILE* f = std::fopen(list, "w")) {
            std::lock_guard<std::mutex> g(s_lock);
            for (const MissingSlot& s : s_slots) {
                if (s.state < kHigh) continue;
                std::fprintf(f, "%s %ld %s %s\n", state_word(s.state), static_cast<long>(s.count), s.name, s.host);
            }
            std::fclose(f);
        } else {
            std::fprintf(stderr, "  [FILE] MIREL_MISSING_FILES_LIST: cannot write %s\n", list);
        }
    }

    const uint32_t high = s_high.load(), low = s_low.load(), other = s_other.load(), probe = s_probe.load();
    const uint32_t attempts = s_attempts.load(), repeats = s_repeats.load(), unnamed = s_unnamed.load();
    const bool say = m == 1 ? high != 0 : (high + low + other + probe + unnamed) != 0;
    if (!say || s_summary_printed.exchange(true)) return;

    Appender extra;
    if (repeats) extra.add(", %ld repeat%s not printed", static_cast<long>(repeats), plural(repeats));
    if (m == 2 && other) extra.add(", %ld other", static_cast<long>(other));
    if (m == 2 && probe) extra.add(", %ld probe%s", static_cast<long>(probe), plural(probe));
    if (unnamed) extra.add(", %ld past the %d-path table", static_cast<long>(unnamed), static_cast<int>(kMissingSlots));

    std::fprintf(stderr,
                 "  [FILE] summary: %ld game file%s missing, %ld not found under absent directories, %ld failed "
                 "open%s%s%s%s%s%s\n",
                 static_cast<long>(high), plural(high), static_cast<long>(low), static_cast<long>(attempts),
                 plural(attempts), extra.text, m == 1 && low ? " (MIREL_MISSING_FILES=all lists them)" : "",
                 m == 2 ? " [at " : "", m == 2 && occasion ? occasion : "", m == 2 ? "]" : "");
    std::fflush(stderr);
}

void xbox_missing_reset() {
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(s_slots, 0, sizeof s_slots);
    for (auto* c : {&s_high, &s_low, &s_other, &s_probe, &s_attempts, &s_repeats, &s_unnamed}) c->store(0);
    for (auto* f : {&s_registered, &s_full_said, &s_list_written, &s_summary_printed}) f->store(false);
    s_mode.store(-1);
}
