// Timer events: periodic or one-shot calls of a guest routine on a thread of
// their own.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/threads/threads.h"
#include "platform/xapi.h"
#include "runtime/alloc.h"
#include "runtime/guest_invoke.h"
#include "runtime/toolkit.h"

namespace {

struct TimerEvent {
    uint32_t id = 0;
    std::chrono::milliseconds period{1};
    uint32_t callback = 0;
    uint32_t user = 0;
    bool periodic = false;
    uint16_t control_word = 0;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

std::mutex g_events_lock;
std::map<uint32_t, std::shared_ptr<TimerEvent>> g_events;
uint32_t g_next_id = 1;

void run(const std::shared_ptr<TimerEvent>& ev) {
    const int slot = xbox_worker_stack_alloc();
    const uint32_t top = slot >= 0 ? xbox_worker_stack_top(slot) : 0;
    if (top == 0) {
        std::fprintf(stderr, "[XAPI] timer event %u has no guest stack; it will not run\n", ev->id);
        if (slot >= 0) xbox_worker_stack_free(slot);
        return;
    }
    // The thread block copies the image's thread-local template; an image
    // without one leaves the callback none.
    const uint32_t tib = xbox_AllocThreadTib();
    g_cpu.esp = top;
    g_cpu.fs_base = tib;
    g_cpu.fp_control_word = ev->control_word;
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + ev->period;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(ev->lock);
            if (ev->wake.wait_until(hold, due, [&] { return ev->stop; })) break;
        }
        guest_invoke_body(top, [&] { mirel::istdcall(ev->callback, ev->id, 0u, ev->user, 0u, 0u); });
        if (!ev->periodic) break;
        // The next call keeps the period from the one due; periods already
        // missed are dropped, not run back to back.
        due += ev->period;
        const Clock::time_point now = Clock::now();
        if (due <= now) due = now + ev->period - (now - due) % ev->period;
    }
    xbox_worker_stack_free(slot);
}

void end(const std::shared_ptr<TimerEvent>& ev) {
    {
        std::lock_guard<std::mutex> hold(ev->lock);
        ev->stop = true;
    }
    ev->wake.notify_all();
    if (!ev->thread.joinable()) return;
    // A callback that ends its own event cannot wait for itself.
    if (ev->thread.get_id() == std::this_thread::get_id()) ev->thread.detach();
    else ev->thread.join();
}

}  // namespace

uint32_t xapi_time_set_event(uint32_t delay_ms, uint32_t /*resolution*/, uint32_t callback, uint32_t user,
                             uint32_t flags) {
    auto ev = std::make_shared<TimerEvent>();
    ev->period = std::chrono::milliseconds(delay_ms == 0 ? 1 : delay_ms);
    ev->callback = callback;
    ev->user = user;
    ev->periodic = (flags & 1) != 0;
    ev->control_word = g_cpu.fp_control_word;
    std::lock_guard<std::mutex> hold(g_events_lock);
    ev->id = g_next_id++;
    if (g_next_id == 0) g_next_id = 1;
    try {
        ev->thread = std::thread([ev] { run(ev); });
    } catch (const std::system_error&) {
        std::fprintf(stderr, "[XAPI] timer event thread could not start\n");
        return 0;
    }
    g_events[ev->id] = ev;
    return ev->id;
}

bool xapi_time_kill_event(uint32_t id) {
    std::shared_ptr<TimerEvent> ev;
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        auto it = g_events.find(id);
        if (it == g_events.end()) return false;
        ev = it->second;
        g_events.erase(it);
    }
    end(ev);
    return true;
}

void xapi_time_events_stop() {
    std::map<uint32_t, std::shared_ptr<TimerEvent>> events;
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        events.swap(g_events);
    }
    for (auto& [id, ev] : events) end(ev);
}
