// The development kit's sleep, file search, handle close and debugger output.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/guest_pthreads.h"
#include "platform/xapi.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Search handles of the kit, apart from the kernel's handles (0x48000000 | n)
// and from -1, the "no search" answer.
constexpr uint32_t kSearchTag = 0x46000000u;
constexpr uint32_t kSearchMax = 0x00FFFFFFu;

std::atomic<const XapiDirOps*> g_dir_ops{nullptr};
std::atomic<XapiHandleClose> g_handle_close{nullptr};
std::mutex g_lock;
std::map<uint32_t, uint64_t> g_searches;  // guest handle -> search of the directory services
uint32_t g_next_search = 1;

void fill_record(uint32_t record, const XapiFindEntry& e) {
    gmemset(record, 0, kXapiFindDataSize);
    st32(record + 0, e.attributes);
    st64(record + 4, e.creation_time);
    st64(record + 12, e.access_time);
    st64(record + 20, e.write_time);
    st32(record + 28, static_cast<uint32_t>(e.size >> 32));
    st32(record + 32, static_cast<uint32_t>(e.size));
    const size_t n = e.name.size() < 259 ? e.name.size() : 259;
    gwrite(record + 44, e.name.data(), n);
}

bool is_search(uint32_t handle) { return (handle & ~kSearchMax) == kSearchTag; }

}  // namespace

const XapiDirOps* xapi_set_dir_ops(const XapiDirOps* ops) { return g_dir_ops.exchange(ops); }

const XapiDirOps* xapi_dir_ops() { return g_dir_ops.load(); }

uint32_t xapi_search_handle(std::map<uint32_t, uint64_t>& searches, uint32_t tag, uint32_t& next,
                            uint64_t search) {
    if (searches.size() >= kSearchMax) return 0xFFFFFFFFu;
    uint32_t h;
    do {
        h = tag | next;
        next = next % kSearchMax + 1;
    } while (searches.count(h));
    searches[h] = search;
    return h;
}

void xapi_set_handle_close(XapiHandleClose close) { g_handle_close.store(close); }

void xapi_search_reset() {
    std::map<uint32_t, uint64_t> old;
    {
        std::lock_guard<std::mutex> g(g_lock);
        old.swap(g_searches);
    }
    if (const XapiDirOps* ops = g_dir_ops.load()) {
        for (auto& [handle, search] : old) ops->close(search);
    }
}

void xapi_output_debug_string(uint32_t text) {
    if (text == 0) return;
    const char* s = gstr(text);
    const size_t n = std::strlen(s);
    if (n == 0) return;
    std::fprintf(stderr, "[GUEST] %s", s);
    if (s[n - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

void xdk_xapi_output_debug_string() {
    xapi_output_debug_string(arg(1));
    ret(4);
}

// Sleep(milliseconds): 0 gives up the rest of the time slice; a guest
// thread's sleep is a cancellation point.
MIREL_FN(xdk_xapi_sleep, 0x00016A9C) {
    const uint32_t ms = arg(1);
    if (ms == 0) {
        sched_yield();
    } else {
        guest_pthread_sleep_ms(ms);
    }
    ret(4);
}

// FindFirstFile(pattern, find-data record) -> a search handle, or -1 when
// nothing can be listed.
MIREL_FN(xdk_xapi_find_first_file, 0x0029D99E) {
    const uint32_t pattern = arg(1), record = arg(2);
    uint32_t result = 0xFFFFFFFFu;
    const XapiDirOps* ops = g_dir_ops.load();
    if (ops && pattern != 0 && record != 0) {
        if (const uint64_t search = ops->open(gstr(pattern))) {
            XapiFindEntry e;
            if (ops->next(search, &e)) {
                std::lock_guard<std::mutex> g(g_lock);
                result = xapi_search_handle(g_searches, kSearchTag, g_next_search, search);
                if (result != 0xFFFFFFFFu) fill_record(record, e);
            }
            if (result == 0xFFFFFFFFu) ops->close(search);
        }
    }
    g_cpu.eax = result;
    ret(8);
}

// FindNextFile(handle, find-data record) -> non-zero while an entry was
// delivered, 0 at the end (or for a handle that is no search).
MIREL_FN(xdk_xapi_find_next_file, 0x0029DAAB) {
    const uint32_t handle = arg(1), record = arg(2);
    uint32_t result = 0;
    const XapiDirOps* ops = g_dir_ops.load();
    uint64_t search = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_searches.find(handle);
        if (it != g_searches.end()) search = it->second;
    }
    if (ops && search && record != 0) {
        XapiFindEntry e;
        if (ops->next(search, &e)) {
            fill_record(record, e);
            result = 1;
        }
    }
    g_cpu.eax = result;
    ret(8);
}

// CloseHandle(handle) -> true or false. The kit's searches close here; any
// other handle goes to the kernel's handle close.
MIREL_FN(xdk_xapi_close_handle, 0x00012B60) {
    const uint32_t handle = arg(1);
    bool ok = false;
    if (is_search(handle)) {
        uint64_t search = 0;
        {
            std::lock_guard<std::mutex> g(g_lock);
            auto it = g_searches.find(handle);
            if (it != g_searches.end()) {
                search = it->second;
                g_searches.erase(it);
            }
        }
        if (search) {
            if (const XapiDirOps* ops = g_dir_ops.load()) ops->close(search);
            ok = true;
        }
    } else if (XapiHandleClose close = g_handle_close.load()) {
        ok = close(handle);
    }
    g_cpu.eax = ok ? 1u : 0u;
    ret(4);
}
