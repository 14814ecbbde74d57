// The kernel handle table: guest handle tokens for host handles, the
// translation of guest handle words, and the guest buffer check.
#include "kernel/threads/handles.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/threads/threads.h"
#include "runtime/guest_map.h"
#include "runtime/layout.h"
#include "runtime/vmem.h"

namespace {

// Spin lock: a word taken by compare-and-exchange 0 -> 1, yielding between
// attempts, released by storing 0.
class SpinLock {
public:
    void lock() {
        uint32_t expected = 0;
        while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            SwitchToThread();
        }
    }
    void unlock() { word_.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> word_{0};
};

SpinLock s_handle_lock;
HANDLE s_handle_table[kHandleSlots];
uint32_t s_token_thobj[kHandleSlots];
uint32_t s_handle_used = 0;

uint32_t slot_of(uint32_t token) {
    if ((token & 0xFF000000u) != kHandleTokenBase) return 0;
    const uint32_t n = token & 0x00FFFFFFu;
    return n >= 1 && n < kHandleSlots ? n : 0;
}

}  // namespace

uint32_t bridge_handle_token_ex(HANDLE host, int always_new) {
    if (host == nullptr || host == INVALID_HANDLE_VALUE) return 0;
    {
        std::lock_guard<SpinLock> g(s_handle_lock);
        if (!always_new) {
            for (uint32_t n = 1; n < kHandleSlots; ++n) {
                if (s_handle_table[n] == host) return kHandleTokenBase | n;
            }
        }
        for (uint32_t n = 1; n < kHandleSlots; ++n) {
            if (s_handle_table[n] == nullptr) {
                s_handle_table[n] = host;
                ++s_handle_used;
                return kHandleTokenBase | n;
            }
        }
    }
    std::fputs("  [BRIDGE] handle table full\n", stderr);
    std::fflush(stderr);
    return 0;
}

int kernel_handle_is_token(uint32_t word) { return slot_of(word) != 0 ? 1 : 0; }

HANDLE kernel_handle_host(uint32_t token) {
    const uint32_t n = slot_of(token);
    if (!n) return nullptr;
    std::lock_guard<SpinLock> g(s_handle_lock);
    return s_handle_table[n];
}

HANDLE kernel_handle_release(uint32_t token) {
    const uint32_t n = slot_of(token);
    if (!n) return nullptr;
    HANDLE host;
    uint32_t object;
    {
        std::lock_guard<SpinLock> g(s_handle_lock);
        host = s_handle_table[n];
        if (host) --s_handle_used;
        s_handle_table[n] = nullptr;
        object = s_token_thobj[n];
        s_token_thobj[n] = 0;
    }
    if (object) thobj_unref(object);
    return host;
}

uint32_t kernel_handle_count() {
    std::lock_guard<SpinLock> g(s_handle_lock);
    return s_handle_used;
}

HANDLE bridge_translate_handle(uint32_t word) {
    if (word >= 0x48000000u && word <= 0x48FFFFFFu) {
        const uint32_t n = word & 0x00FFFFFFu;
        if (n == 0 || n >= kHandleSlots) return nullptr;
        std::lock_guard<SpinLock> g(s_handle_lock);
        return s_handle_table[n];
    }
    if (word >= 0xFFFFFFF0u) {
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(word)));
    }
    return word == 0 ? nullptr : kernel_invalid_handle();
}

void thobj_attach_token(uint32_t token, uint32_t thread_object) {
    const uint32_t n = slot_of(token);
    if (!n || thread_object == 0) return;
    thobj_ref(thread_object);
    uint32_t old;
    {
        std::lock_guard<SpinLock> g(s_handle_lock);
        old = s_token_thobj[n];
        s_token_thobj[n] = thread_object;
    }
    if (old) thobj_unref(old);
}

uint32_t kernel_handle_thread_object(uint32_t token) {
    const uint32_t n = slot_of(token);
    if (!n) return 0;
    std::lock_guard<SpinLock> g(s_handle_lock);
    return s_token_thobj[n];
}

uint32_t kernel_handle_detach_thread_object(uint32_t token) {
    const uint32_t n = slot_of(token);
    if (!n) return 0;
    std::lock_guard<SpinLock> g(s_handle_lock);
    const uint32_t object = s_token_thobj[n];
    s_token_thobj[n] = 0;
    return object;
}

void kernel_handles_reset_for_tests() {
    std::lock_guard<SpinLock> g(s_handle_lock);
    std::memset(s_handle_table, 0, sizeof s_handle_table);
    std::memset(s_token_thobj, 0, sizeof s_token_thobj);
    s_handle_used = 0;
}

// ---------------------------------------------------------------- buffer check

namespace {

std::mutex s_buf_log_lock;
const char* s_buf_logged[16];
int s_buf_logged_count = 0;

void buf_report(uint32_t address, uint32_t length, const char* name) {
    bool print = true;
    {
        std::lock_guard<std::mutex> g(s_buf_log_lock);
        for (int i = 0; i < s_buf_logged_count; ++i) {
            if (std::strcmp(s_buf_logged[i], name) == 0) print = false;
        }
        if (print && s_buf_logged_count < 16) s_buf_logged[s_buf_logged_count++] = name;
    }
    if (!print) return;
    std::fprintf(stderr,
                 "  [KERNEL] %s: buffer 0x%08X length %u is not mapped guest memory; returning "
                 "STATUS_ACCESS_VIOLATION\n",
                 name, address, length);
    std::fflush(stderr);
}

}  // namespace

int bridge_buf_ok(uint32_t address, uint32_t length, const char* name) {
    if (length == 0) return 1;
    if (!name) name = "?";
    if (address >= 4096) {
        const uint64_t mapped = g_xbox_map_size ? g_xbox_map_size : g_xbox_total_ram;
        if (guest_span_ok(address, length, 0, mapped)) return 1;
        GuestMemoryBasicInfo info{};
        if (guest_vmem_active() && guest_vmem_query(address, &info)) {
            const uint64_t region_end = uint64_t{info.BaseAddress} + info.RegionSize;
            if (info.State == 0x1000u && guest_span_ok(address, length, info.BaseAddress, region_end)) return 1;
        } else if (guest_span_ok(address, length, guest_map::kContigBase, guest_map::kContigEnd)) {
            return 1;
        }
    }
    buf_report(address, length, name);
    return 0;
}
