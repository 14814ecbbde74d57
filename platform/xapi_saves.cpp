// The development kit's saved-game search and volume queries.
#include <sys/statvfs.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel/files/paths.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Search handles of saved games, apart from the kit's file searches.
constexpr uint32_t kSaveTag = 0x47000000u;
// Record layout: the find data's name at +44, the save's directory (root and
// name with a trailing separator) at +0x140.
constexpr uint32_t kNameAt = 44, kDirectoryAt = 0x140, kTextMax = 259;

std::mutex g_lock;
std::map<uint32_t, uint64_t> g_searches;
uint32_t g_next = 1;

void put_text(uint32_t at, const std::string& s) {
    const size_t n = s.size() < kTextMax ? s.size() : kTextMax;
    gwrite(at, s.data(), n);
    st8(at + static_cast<uint32_t>(n), 0);
}

// The host volume below an Xbox path; false when the path is refused.
bool volume_of(uint32_t path, struct statvfs* vfs) {
    if (path == 0) return false;
    char host[kHostPathMax];
    const std::string guest(gstr(path), strnlen(gstr(path), kHostPathMax));
    return xbox_translate_path(guest.c_str(), host, sizeof host) == 1 && statvfs(host, vfs) == 0;
}

}  // namespace

void xapi_save_search_reset() {
    std::map<uint32_t, uint64_t> old;
    {
        std::lock_guard<std::mutex> g(g_lock);
        old.swap(g_searches);
    }
    if (const XapiDirOps* ops = xapi_dir_ops()) {
        for (auto& [handle, search] : old) ops->close(search);
    }
}

MIREL_FN(xdk_xapi_find_first_save_game, 0x0029E2D1) {
    const uint32_t root = arg(1), record = arg(2);
    uint32_t result = 0xFFFFFFFFu;
    const XapiDirOps* ops = xapi_dir_ops();
    const size_t root_len = root != 0 ? strnlen(gstr(root), kTextMax) : kTextMax;
    if (ops != nullptr && record != 0 && root_len < kTextMax - 2) {
        std::string dir(gstr(root), root_len);
        if (!dir.empty() && dir.back() != '\\') dir += '\\';
        if (const uint64_t search = ops->open((dir + "*").c_str())) {
            XapiFindEntry e;
            bool found = false;
            while (!found && ops->next(search, &e))
                found = (e.attributes & 0x10) != 0 && e.name != "." && e.name != "..";
            if (found) {
                std::lock_guard<std::mutex> g(g_lock);
                result = xapi_search_handle(g_searches, kSaveTag, g_next, search);
            }
            if (result != 0xFFFFFFFFu) {
                gmemset(record, 0, kXapiSaveFindSize);
                st32(record, e.attributes);
                put_text(record + kNameAt, e.name);
                put_text(record + kDirectoryAt, dir + e.name + "\\");
            }
            if (result == 0xFFFFFFFFu) ops->close(search);
        }
    }
    g_cpu.eax = result;
    ret(8);
}

MIREL_FN(xdk_xapi_find_close, 0x0029E3DB) {
    uint64_t search = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_searches.find(arg(1));
        if (it != g_searches.end()) {
            search = it->second;
            g_searches.erase(it);
        }
    }
    if (search != 0) {
        if (const XapiDirOps* ops = xapi_dir_ops()) ops->close(search);
    }
    g_cpu.eax = search != 0 ? 1 : 0;
    ret(4);
}

MIREL_FN(xdk_xapi_get_disk_free_space, 0x00013963) {
    const uint32_t path = arg(1), available = arg(2), total = arg(3), total_free = arg(4);
    struct statvfs vfs;
    uint32_t ok = 0;
    if (volume_of(path, &vfs)) {
        const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
        if (available != 0) st64(available, static_cast<uint64_t>(vfs.f_bavail) * unit);
        if (total != 0) st64(total, static_cast<uint64_t>(vfs.f_blocks) * unit);
        if (total_free != 0) st64(total_free, static_cast<uint64_t>(vfs.f_bfree) * unit);
        ok = 1;
    }
    g_cpu.eax = ok;
    ret(16);
}

MIREL_FN(xdk_xapi_get_disk_cluster_size, 0x00013E04) {
    struct statvfs vfs;
    g_cpu.eax = volume_of(arg(1), &vfs) ? kXapiClusterBytes : 0;
    ret(4);
}
