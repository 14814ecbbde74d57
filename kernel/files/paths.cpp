// Xbox path translation, the symbolic-link step, case matching against the
// host directories and the save area created at start.
#include "kernel/files/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/core/kernel.h"
#include "kernel/files/files.h"
#include "kernel/files/symlinks.h"
#include "runtime/env.h"

namespace {

// ---------------------------------------------------------------- state

constexpr size_t kRootMax = 259;

char s_game_dir[kRootMax + 1];
char s_save_dir[kRootMax + 1];
char s_user_dir[kRootMax + 1];
bool s_udata_in_game = false;
bool s_tdata_in_game = false;
bool s_initialized = false;
std::mutex s_init_lock;

thread_local char32_t t_last_host_path[kHostPathMax];

enum RootKind : int { kGame = 0, kSave = 1, kUser = 2 };

struct PathRule {
    const char* prefix;
    int root;
    const char* sub;
};

// Scanned in order, first match wins; prefixes compare without letter case.
// Rows of the user-data root (1 to 3) match only when `\` or the end follows.
constexpr PathRule s_rules[] = {
    {"\\Device\\CdRom0\\", kGame, ""},
    {"\\Device\\Harddisk0\\Partition1\\UDATA", kUser, "/UDATA"},
    {"\\Device\\Harddisk0\\Partition1\\TDATA", kUser, "/TDATA"},
    {"\\Device\\Harddisk0\\Partition1\\CACHE", kUser, "/TitleCache"},
    {"\\Device\\Harddisk0\\Partition1\\", kGame, ""},
    {"\\Device\\CdRom0", kGame, ""},
    {"\\Device\\Harddisk0\\Partition2\\", kGame, ""},
    {"C:\\", kGame, ""},
    {"\\??\\C:\\", kGame, ""},
    {"\\Device\\Harddisk0\\Partition2", kSave, "/SystemData"},
    {"\\Device\\Harddisk0\\Partition3", kSave, "/Cache"},
    {"\\Device\\Harddisk0\\Partition4", kSave, "/Cache"},
    {"\\Device\\Harddisk0\\Partition5", kSave, "/Cache"},
    {"D:\\", kGame, ""},
    {"d:\\", kGame, ""},
    {"Y:\\", kGame, ""},
    {"y:\\", kGame, ""},
    {"T:\\", kSave, "/TitleData"},
    {"U:\\", kSave, "/UserData"},
    {"Z:\\", kSave, "/Cache"},
    {"\\??\\D:\\", kGame, ""},
    {"\\??\\Y:\\", kGame, ""},
    {"\\??\\y:\\", kGame, ""},
    {"\\??\\T:\\", kSave, "/TitleData"},
};
static_assert(sizeof s_rules / sizeof s_rules[0] == 24);

constexpr int kMaxLinkSteps = 8;

// ---------------------------------------------------------------- helpers

void copy_root(char* dst, const char* src) {
    const size_t n0 = std::strlen(src);
    const size_t k = n0 < kRootMax ? n0 : kRootMax;
    std::memcpy(dst, src, k);
    dst[k] = '\0';
    const size_t n = std::strlen(dst);
    if (n > 1 && dst[n - 1] == '/') dst[n - 1] = '\0';
}

// The rule an Xbox path matches, or null; `rest` receives the text after
// the prefix.
const PathRule* match_rule(const char* path, const char** rest) {
    for (const PathRule& r : s_rules) {
        const size_t n = std::strlen(r.prefix);
        if (strncasecmp(path, r.prefix, n) != 0) continue;
        if (r.root == kUser && path[n] != '\0' && path[n] != '\\') continue;
        if (rest) *rest = path + n;
        return &r;
    }
    return nullptr;
}

int rule_index(const PathRule* r) { return static_cast<int>(r - s_rules); }

// `\Device\Harddisk0\Partition` + one digit + at most one separator: the
// digit, else 0.
char raw_partition(const char* path) {
    static const char kPrefix[] = "\\Device\\Harddisk0\\Partition";
    const size_t n = sizeof kPrefix - 1;
    if (strncasecmp(path, kPrefix, n) != 0) return 0;
    const char d = path[n];
    if (d < '0' || d > '9') return 0;
    const char* p = path + n + 1;
    if (*p == '\\' || *p == '/') ++p;
    return *p == '\0' ? d : 0;
}

// One step of symbolic-link resolution: a drive path (`X:...`, optionally
// behind `\??\`) whose `\??\X:` link exists becomes target + `\` + rest,
// used only when the result begins with a rule's prefix.
bool resolve_link(const char* path, std::string& out) {
    const char* p = path;
    if (std::strncmp(p, "\\??\\", 4) == 0) p += 4;
    if (!std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':') return false;
    char name[8] = {'\\', '?', '?', '\\', static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))),
                    ':', '\0', '\0'};
    char target[kSymlinkTargetMax + 1];
    if (!xbox_LookupSymbolicLink(name, target, sizeof target)) return false;
    const char* rest = p + 2;
    while (*rest == '\\' || *rest == '/') ++rest;
    const size_t tn = std::strlen(target);
    if (tn + std::strlen(rest) >= 511) return false;
    std::string r = target;
    if (tn > 0 && target[tn - 1] != '\\' && target[tn - 1] != '/') r += '\\';
    r += rest;
    if (!match_rule(r.c_str(), nullptr)) return false;
    out = r;
    return true;
}

// Splits a guest name on `\` and `/` and resolves `.` and `..` onto `parts`;
// false when a `..` would climb above the start.
bool push_components(std::vector<std::string>& parts, const char* text) {
    const char* p = text;
    while (*p) {
        while (*p == '\\' || *p == '/') ++p;
        if (!*p) break;
        const char* e = p;
        while (*e && *e != '\\' && *e != '/') ++e;
        const std::string c(p, e);
        p = e;
        if (c == ".") continue;
        if (c == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    return true;
}

std::string join(const std::string& base, const std::vector<std::string>& parts) {
    std::string r = base;
    for (const std::string& c : parts) {
        if (r.empty() || r.back() != '/') r += '/';
        r += c;
    }
    return r;
}

// Replaces each component after `base_len` characters of `path` with the
// host's spelling when only letter case differs, going on while the
// component exists.
void match_case(std::string& path, size_t base_len) {
    size_t pos = base_len;
    while (pos < path.size() && path[pos] == '/') ++pos;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const size_t len = end - pos;
        const std::string dir = pos <= 1 ? std::string("/") : path.substr(0, pos - 1);
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        bool exact = false;
        std::string folded;
        while (struct dirent* ent = readdir(d)) {
            if (std::strlen(ent->d_name) != len) continue;
            if (std::strncmp(ent->d_name, path.data() + pos, len) == 0) {
                exact = true;
                break;
            }
            if (folded.empty() && len < 256 && strncasecmp(ent->d_name, path.data() + pos, len) == 0) {
                folded = ent->d_name;
            }
        }
        closedir(d);
        if (!exact) {
            if (folded.empty()) return;
            path.replace(pos, len, folded);
        }
        if (end >= path.size()) return;
        pos = end + 1;
    }
}

void set_last_host_path(const char* host) {
    size_t i = 0;
    for (; host[i] && i < kHostPathMax - 1; ++i) t_last_host_path[i] = static_cast<unsigned char>(host[i]);
    t_last_host_path[i] = 0;
}

void ensure_init() {
    bool done;
    {
        std::lock_guard<std::mutex> g(s_init_lock);
        done = s_initialized;
    }
    if (!done) xbox_path_init(nullptr, nullptr);
}

// 1 when `path` is `root` or lies below it.
bool inside(const char* root, const char* path) {
    const size_t n = std::strlen(root);
    if (n == 0 || std::strncmp(path, root, n) != 0) return false;
    if (root[n - 1] == '/') return true;
    return path[n] == '\0' || path[n] == '/';
}

void write_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

struct Partition {
    const char* name;
    uint32_t first;
    uint32_t sectors;
};
// The table's entries, in table order.
constexpr Partition kPartitions[] = {
    {"XBOX_PART_X", 1024, 1536000},    {"XBOX_PART_Y", 1537024, 1536000},
    {"XBOX_PART_Z", 3073024, 1536000}, {"XBOX_PART_C", 4609024, 1024000},
    {"XBOX_PART_E", 5633024, 4609024},
};
// Image n (1..5) holds the partition of this table entry.
constexpr int kImageEntry[6] = {-1, 4, 3, 0, 1, 2};

void write_partition_table() {
    uint8_t block[512] = {};
    std::memcpy(block, "****PARTINFO****", 16);
    for (int n = 0; n < 5; ++n) {
        uint8_t* e = block + 48 + 32 * n;
        std::memset(e, ' ', 16);
        std::memcpy(e, kPartitions[n].name, std::strlen(kPartitions[n].name));
        write_le32(e + 16, 0x80000000u);
        write_le32(e + 20, kPartitions[n].first);
        write_le32(e + 24, kPartitions[n].sectors);
    }
    char path[kHostPathMax + 32];
    std::snprintf(path, sizeof path, "%s/Partition0.img", s_save_dir);
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        xbox_log(XBOX_LOG_WARN, "PATH", "%s: %s", path, std::strerror(errno));
        return;
    }
    if (pwrite(fd, block, sizeof block, 2048) != static_cast<ssize_t>(sizeof block)) {
        xbox_log(XBOX_LOG_WARN, "PATH", "%s: partition table write failed: %s", path, std::strerror(errno));
    }
    close(fd);
    for (int n = 1; n <= 5; ++n) {
        std::snprintf(path, sizeof path, "%s/Partition%d.img", s_save_dir, n);
        const int f = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (f < 0) continue;
        const off_t size = static_cast<off_t>(kPartitions[kImageEntry[n]].sectors) * 512;
        if (ftruncate(f, size) != 0) xbox_log(XBOX_LOG_WARN, "PATH", "%s: ftruncate: %s", path, std::strerror(errno));
        close(f);
    }
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------- start-up

void mkdir_p(const char* path) {
    if (!path) return;
    const size_t n = std::strlen(path);
    if (n == 0 || n >= kHostPathMax) return;
    char buf[kHostPathMax];
    std::memcpy(buf, path, n + 1);
    auto make = [](const char* p) {
        if (mkdir(p, 0755) != 0 && errno != EEXIST) xbox_log(XBOX_LOG_WARN, "PATH", "mkdir %s: %s", p, std::strerror(errno));
    };
    for (size_t i = 1; i < n; ++i) {
        if (buf[i] != '/') continue;
        buf[i] = '\0';
        make(buf);
        buf[i] = '/';
    }
    make(buf);
}

void xbox_path_init(const char* game_dir, const char* save_dir) {
    std::lock_guard<std::mutex> g(s_init_lock);
    char buf[4096];
    if (game_dir && game_dir[0]) {
        copy_root(s_game_dir, game_dir);
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
        std::snprintf(buf, sizeof buf, "%s/game", cwd);
        copy_root(s_game_dir, buf);
    }
    if (save_dir && save_dir[0]) {
        copy_root(s_save_dir, save_dir);
    } else {
        const char* xdg = env_text("XDG_DATA_HOME");
        const char* home = env_text("HOME");
        if (xdg && xdg[0]) {
            std::snprintf(buf, sizeof buf, "%s/tallowmere", xdg);
        } else {
            std::snprintf(buf, sizeof buf, "%s/.local/share/tallowmere", home && home[0] ? home : ".");
        }
        copy_root(s_save_dir, buf);
    }

    mkdir_p(s_save_dir);
    for (const char* sub : {"TitleData", "UserData", "Cache", "SystemData"}) {
        std::snprintf(buf, sizeof buf, "%s/%s", s_save_dir, sub);
        mkdir_p(buf);
    }
    write_partition_table();

    const char* user = env_text("MIREL_SAVE_DIR");
    const bool user_set = user && user[0];
    if (user_set) {
        copy_root(s_user_dir, user);
        mkdir_p(s_user_dir);
    } else {
        std::memcpy(s_user_dir, s_save_dir, sizeof s_user_dir);
    }

    s_udata_in_game = s_tdata_in_game = false;
    if (!user_set) {
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "UDATA" : "TDATA";
            const std::string save_side = std::string(s_save_dir) + "/" + name;
            const std::string game_side = std::string(s_game_dir) + "/" + name;
            struct stat st;
            if (lstat(save_side.c_str(), &st) == 0 || !is_dir(game_side)) continue;
            (i == 0 ? s_udata_in_game : s_tdata_in_game) = true;
            xbox_log(XBOX_LOG_WARN, "PATH",
                     "%s: saves found here and not in the save dir; kept here (move it to %s to use the save dir)",
                     game_side.c_str(), save_side.c_str());
        }
    }
    s_initialized = true;
    xbox_log(XBOX_LOG_INFO, "PATH", "Path init: game=%s, save=%s, user data=%s", s_game_dir, s_save_dir,
             s_user_dir);
}

const char* xbox_game_dir() { return s_game_dir; }
const char* xbox_save_dir() { return s_save_dir; }
const char* xbox_user_dir() { return s_user_dir; }

void xbox_path_reset_for_tests() {
    std::lock_guard<std::mutex> g(s_init_lock);
    s_game_dir[0] = s_save_dir[0] = s_user_dir[0] = '\0';
    s_udata_in_game = s_tdata_in_game = false;
    s_initialized = false;
    t_last_host_path[0] = 0;
}

// ---------------------------------------------------------------- translation

namespace {

int translate(const char* xbox_path, char* out, size_t size) {

    std::string path = xbox_path;
    int steps = 0;
    for (std::string next; resolve_link(path.c_str(), next); path = next) {
        if (++steps > kMaxLinkSteps) {
            xbox_log(XBOX_LOG_WARN, "PATH", "Xbox path refused (symbolic links nested too deep): %s", xbox_path);
            return 0;
        }
    }

    if (const char d = raw_partition(path.c_str())) {
        const int n = std::snprintf(out, size, "%s/Partition%c.img", s_save_dir, d);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            xbox_log(XBOX_LOG_WARN, "PATH", "Xbox path refused (too long): %s", xbox_path);
            out[0] = '\0';
            return 0;
        }
        std::fprintf(stderr, "  [PATH] %s -> partition image\n", xbox_path);
        return 1;
    }

    const char* rest = nullptr;
    const PathRule* rule = match_rule(path.c_str(), &rest);
    if (!rule) {
        xbox_log(XBOX_LOG_WARN, "PATH", "Unrecognized Xbox path: %s", xbox_path);
        return 0;
    }

    std::vector<std::string> parts;
    if (!push_components(parts, rest)) {
        xbox_log(XBOX_LOG_WARN, "PATH", "Xbox path refused (leaves its root): %s", xbox_path);
        return 0;
    }

    std::string base;
    if (rule->root == kGame) {
        base = s_game_dir;
    } else if (rule->root == kSave) {
        base = std::string(s_save_dir) + rule->sub;
    } else {
        const bool in_game = (std::strcmp(rule->sub, "/UDATA") == 0 && s_udata_in_game) ||
                             (std::strcmp(rule->sub, "/TDATA") == 0 && s_tdata_in_game);
        base = std::string(in_game ? s_game_dir : s_user_dir) + rule->sub;
    }
    std::string host = join(base, parts);
    if (host.size() >= size || host.size() >= kHostPathMax) {
        xbox_log(XBOX_LOG_WARN, "PATH", "Xbox path refused (too long): %s", xbox_path);
        return 0;
    }
    if (rule->root != kGame) mkdir_p(base.c_str());
    match_case(host, base.size());
    std::memcpy(out, host.c_str(), host.size() + 1);
    set_last_host_path(out);
    return 1;
}

}  // namespace

int xbox_translate_path(const char* xbox_path, char* out, size_t size) {
    if (!xbox_path || !out || size == 0) return 0;
    ensure_init();
    const int ok = translate(xbox_path, out, size);
    if (!ok) {
        // A refused name has no host path: reports of its failure must not
        // show the previous translation's.
        t_last_host_path[0] = 0;
        out[0] = '\0';
    }
    return ok;
}

int xbox_path_tree(const char* xbox_path) {
    if (!xbox_path) return 0;
    const char* p0 = xbox_path;
    if (!(p0[0] == '\\' || (std::isalpha(static_cast<unsigned char>(p0[0])) && p0[1] == ':'))) return 0;
    std::string path = xbox_path;
    for (int i = 0; i < kMaxLinkSteps; ++i) {
        std::string next;
        if (!resolve_link(path.c_str(), next)) break;
        path = next;
    }
    if (raw_partition(path.c_str())) return 4;
    const char* p = path.c_str();
    if (std::strncmp(p, "\\??\\", 4) == 0) p += p[4] == '\\' ? 4 : 3;
    if (strcasecmp(p, "\\Device\\CdRom0") == 0 || strcasecmp(p, "\\Device\\CdRom0\\") == 0) return 4;
    const PathRule* rule = match_rule(path.c_str(), nullptr);
    if (!rule) return 0;
    const int index = rule_index(rule);
    if (index >= 1 && index <= 3) return 3;
    return rule->root == kGame ? 1 : 2;
}

const char32_t* xbox_LastHostPath() { return t_last_host_path; }

void xbox_last_host_path_narrow(char* out, size_t size) {
    if (!out || size == 0) return;
    size_t i = 0;
    for (; t_last_host_path[i] && i + 1 < size; ++i) {
        const char32_t c = t_last_host_path[i];
        out[i] = c < 256 ? static_cast<char>(c) : '?';
    }
    out[i] = '\0';
}

// ---------------------------------------------------------------- host joins

int xbox_host_path_inside_roots(const char* host_path) {
    if (!host_path) return 0;
    return inside(s_game_dir, host_path) || inside(s_save_dir, host_path) || inside(s_user_dir, host_path);
}

int xbox_host_join_inside(const char* base, const char* name, char* out, size_t size) {
    if (!base || !name || !out || size == 0) return 0;
    const char* root = nullptr;
    for (const char* r : {s_game_dir, s_save_dir, s_user_dir}) {
        if (inside(r, base) && (!root || std::strlen(r) > std::strlen(root))) root = r;
    }
    if (!root) {
        xbox_log(XBOX_LOG_WARN, "PATH", "name %s refused: its directory %s lies outside the game and save directories",
                 name, base);
        return 0;
    }
    std::vector<std::string> parts;
    const bool ok = push_components(parts, base + std::strlen(root)) && push_components(parts, name);
    if (!ok) {
        xbox_log(XBOX_LOG_WARN, "PATH", "name %s refused (leaves %s)", name, root);
        return 0;
    }
    const std::string r = join(root, parts);
    if (r.size() >= size || r.size() >= kHostPathMax) {
        xbox_log(XBOX_LOG_WARN, "PATH", "name %s refused (too long)", name);
        return 0;
    }
    std::memcpy(out, r.c_str(), r.size() + 1);
    return 1;
}
