// The game's POSIX threads calls over the host's threads: semaphores
// through a side table from the guest slot to a host semaphore, thread keys
// with per-thread values, guest threads on the kernel's guest threads with
// deferred cancellation, and the exit of a guest thread.
#include "platform/guest_pthreads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/threads/threads.h"
#include "platform/startup.h"
#include "runtime/alloc.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

struct HostSem {
    std::mutex m;
    std::condition_variable cv;
    uint32_t count;
    explicit HostSem(uint32_t value) : count(value) {}
};

std::mutex g_sem_lock;
std::unordered_map<uint32_t, std::shared_ptr<HostSem>> g_sems;

std::shared_ptr<HostSem> sem_of(uint32_t sem) {
    std::lock_guard<std::mutex> g(g_sem_lock);
    auto it = g_sems.find(sem);
    return it == g_sems.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- thread records

struct GuestThread {
    uint32_t handle = 0;
    bool created = false;  // made by guest_pthread_create (acts on cancellation)
    uint32_t routine = 0, argument = 0;
    std::mutex m;
    std::condition_variable cv;  // the end of the thread; a sleep of its own
    bool finished = false;
    uint32_t exit_value = 0;
    std::atomic<bool> cancel_pending{false};
    // Where the thread blocks now, so that a cancellation request wakes it
    // (guarded by m).
    std::mutex* wait_m = nullptr;
    std::condition_variable* wait_cv = nullptr;
    std::shared_ptr<void> wait_keep;
};

std::mutex g_threads_lock;
std::unordered_map<uint32_t, std::shared_ptr<GuestThread>> g_threads;
uint32_t g_next_handle = 0x00010000;
std::atomic<int> g_running{0};

// Per host thread: its record (made on first need), cancellation state and
// clean-up routines.
struct ThreadState {
    std::shared_ptr<GuestThread> self;
    uint32_t cancel_state = kGuestCancelEnable;
    bool ending = false;
    std::vector<std::pair<uint32_t, uint32_t>> cleanup;
    ~ThreadState() {
        if (self && !self->created) {
            std::lock_guard<std::mutex> g(g_threads_lock);
            g_threads.erase(self->handle);
        }
    }
};
thread_local ThreadState t_state;

uint32_t new_handle_locked() {
    while (g_next_handle == 0 || g_threads.count(g_next_handle)) ++g_next_handle;
    return g_next_handle++;
}

std::shared_ptr<GuestThread> self_record() {
    if (!t_state.self) {
        auto t = std::make_shared<GuestThread>();
        std::lock_guard<std::mutex> g(g_threads_lock);
        t->handle = new_handle_locked();
        g_threads[t->handle] = t;
        t_state.self = t;
    }
    return t_state.self;
}

std::shared_ptr<GuestThread> record_of(uint32_t handle) {
    std::lock_guard<std::mutex> g(g_threads_lock);
    auto it = g_threads.find(handle);
    return it == g_threads.end() ? nullptr : it->second;
}

bool cancel_due() {
    const auto& t = t_state.self;
    return t && t->created && !t_state.ending && t_state.cancel_state == kGuestCancelEnable &&
           t->cancel_pending.load();
}

[[noreturn]] void act_on_cancel() { guest_pthread_exit(kGuestThreadCanceled); }

// Marks where the calling thread blocks for the length of a wait.
class BlockedOn {
public:
    BlockedOn(std::mutex& m, std::condition_variable& cv, std::shared_ptr<void> keep) : t_(t_state.self) {
        if (!t_) return;
        std::lock_guard<std::mutex> g(t_->m);
        t_->wait_m = &m;
        t_->wait_cv = &cv;
        t_->wait_keep = std::move(keep);
    }
    ~BlockedOn() {
        if (!t_) return;
        std::lock_guard<std::mutex> g(t_->m);
        t_->wait_m = nullptr;
        t_->wait_cv = nullptr;
        t_->wait_keep.reset();
    }
    BlockedOn(const BlockedOn&) = delete;
    BlockedOn& operator=(const BlockedOn&) = delete;

private:
    std::shared_ptr<GuestThread> t_;
};

// Wakes `t` from the wait it is in, if any.
void wake(GuestThread& t) {
    std::mutex* m = nullptr;
    std::condition_variable* cv = nullptr;
    std::shared_ptr<void> keep;
    {
        std::lock_guard<std::mutex> g(t.m);
        m = t.wait_m;
        cv = t.wait_cv;
        keep = t.wait_keep;
    }
    if (m) {
        std::lock_guard<std::mutex> g(*m);
        cv->notify_all();
    }
}

// The end of a thread: its exit value for a join, its waiters released.
void mark_finished(GuestThread& t, uint32_t value) {
    std::lock_guard<std::mutex> g(t.m);
    if (t.finished) return;
    t.finished = true;
    t.exit_value = value;
    t.cv.notify_all();
}

constexpr uint32_t kMaxKeys = 1024;
std::mutex g_key_lock;
std::vector<uint32_t> g_key_destructors;  // index = key - 1
std::vector<uint8_t> g_key_live;
std::atomic<uint32_t> g_key_generation{0};

struct ThreadValues {
    uint32_t generation = 0;
    std::unordered_map<uint32_t, uint32_t> values;
};
thread_local ThreadValues t_values;

std::unordered_map<uint32_t, uint32_t>& values() {
    const uint32_t gen = g_key_generation.load();
    if (t_values.generation != gen) {
        t_values.values.clear();
        t_values.generation = gen;
    }
    return t_values.values;
}

bool key_live(uint32_t key) {
    std::lock_guard<std::mutex> g(g_key_lock);
    return key >= 1 && key <= g_key_live.size() && g_key_live[key - 1];
}

std::atomic<GuestThreadExit> g_thread_exit{nullptr};

}  // namespace

int32_t guest_sem_init(uint32_t sem, uint32_t shared, uint32_t value) {
    if (sem == 0 || shared != 0 || value > 0x7FFFFFFFu) return -1;
    auto s = std::make_shared<HostSem>(value);
    std::lock_guard<std::mutex> g(g_sem_lock);
    g_sems[sem] = std::move(s);  // a slot initialised again gets a new semaphore
    return 0;
}

int32_t guest_sem_destroy(uint32_t sem) {
    std::lock_guard<std::mutex> g(g_sem_lock);
    return g_sems.erase(sem) ? 0 : -1;
}

// A cancellation point while it blocks.
int32_t guest_sem_wait(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    if (cancel_due()) act_on_cancel();
    {
        BlockedOn blocked(s->m, s->cv, s);
        std::unique_lock<std::mutex> l(s->m);
        s->cv.wait(l, [&] { return s->count != 0 || cancel_due(); });
        if (s->count != 0) {
            --s->count;
            return 0;
        }
    }
    act_on_cancel();
}

int32_t guest_sem_trywait(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    std::lock_guard<std::mutex> l(s->m);
    if (s->count == 0) return -1;
    --s->count;
    return 0;
}

int32_t guest_sem_post(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    std::lock_guard<std::mutex> l(s->m);
    if (s->count == 0x7FFFFFFFu) return -1;
    ++s->count;
    s->cv.notify_one();
    return 0;
}

int32_t guest_sem_value(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    std::lock_guard<std::mutex> l(s->m);
    return static_cast<int32_t>(s->count);
}

int32_t guest_pthread_key_create(uint32_t key_out, uint32_t destructor) {
    if (key_out == 0) return -1;
    std::lock_guard<std::mutex> g(g_key_lock);
    uint32_t key = 0;
    for (uint32_t i = 0; i < g_key_live.size(); ++i) {
        if (!g_key_live[i]) {
            key = i + 1;
            break;
        }
    }
    if (key == 0) {
        if (g_key_live.size() >= kMaxKeys) return -1;
        g_key_live.push_back(0);
        g_key_destructors.push_back(0);
        key = static_cast<uint32_t>(g_key_live.size());
    }
    g_key_live[key - 1] = 1;
    g_key_destructors[key - 1] = destructor;
    st32(key_out, key);
    return 0;
}

int32_t guest_pthread_key_delete(uint32_t key) {
    std::lock_guard<std::mutex> g(g_key_lock);
    if (key < 1 || key > g_key_live.size() || !g_key_live[key - 1]) return -1;
    g_key_live[key - 1] = 0;
    g_key_destructors[key - 1] = 0;
    return 0;
}

uint32_t guest_pthread_getspecific(uint32_t key) {
    if (!key_live(key)) return 0;
    auto& v = values();
    auto it = v.find(key);
    return it == v.end() ? 0 : it->second;
}

int32_t guest_pthread_setspecific(uint32_t key, uint32_t value) {
    if (!key_live(key)) return -1;
    values()[key] = value;
    return 0;
}

void guest_pthread_set_thread_exit(GuestThreadExit exit_fn) { g_thread_exit.store(exit_fn); }

void guest_pthread_exit(uint32_t value) {
    // No cancellation acts while the thread ends; the clean-up routines run
    // last pushed first, each taken off before it runs.
    t_state.ending = true;
    while (!t_state.cleanup.empty()) {
        const auto [routine, argument] = t_state.cleanup.back();
        t_state.cleanup.pop_back();
        iccall(routine, argument);
    }
    // Destructors run for non-null values, again while they leave new ones,
    // at most four rounds.
    for (int round = 0; round < 4; ++round) {
        bool any = false;
        std::vector<std::pair<uint32_t, uint32_t>> calls;
        {
            std::lock_guard<std::mutex> g(g_key_lock);
            for (auto& [key, v] : values()) {
                if (v != 0 && key <= g_key_live.size() && g_key_live[key - 1] &&
                    g_key_destructors[key - 1] != 0) {
                    calls.emplace_back(g_key_destructors[key - 1], v);
                    v = 0;
                }
            }
        }
        for (auto& [routine, v] : calls) {
            iccall(routine, v);
            any = true;
        }
        if (!any) break;
    }
    if (const auto self = t_state.self) {
        if (self->created) g_running.fetch_sub(1);
        mark_finished(*self, value);
        if (self->created) xbox_guest_thread_exit(value);
    }
    if (GuestThreadExit fn = g_thread_exit.load()) fn(value);
    pthread_exit(nullptr);
}

// ---------------------------------------------------------------- threads

namespace {

constexpr uint32_t kAttrMarker = 0x41545452u;  // "RTTA"

// The kernel guest thread's routine (stdcall (handle, 0)): runs the guest
// start routine on its argument and ends the thread with its result.
void thread_main() {
    const auto t = record_of(arg(1));
    if (!t) return ret(8);
    t_state.self = t;
    const uint32_t value = iccall(t->routine, t->argument);
    guest_pthread_exit(value);
}

}  // namespace

int32_t guest_pthread_attr_init(uint32_t attr) {
    if (attr == 0) return kGuestEInval;
    st32(attr + 0, 0);
    st32(attr + 4, 0);
    st32(attr + 8, kAttrMarker);
    return 0;
}

int32_t guest_pthread_attr_destroy(uint32_t attr) {
    if (attr == 0 || ld32(attr + 8) != kAttrMarker) return kGuestEInval;
    st32(attr + 8, 0);
    return 0;
}

int32_t guest_pthread_attr_setstacksize(uint32_t attr, uint32_t size) {
    if (attr == 0 || ld32(attr + 8) != kAttrMarker || size > kGuestStackMax) return kGuestEInval;
    st32(attr + 0, size);
    return 0;
}

int32_t guest_pthread_attr_setstackaddr(uint32_t attr, uint32_t address) {
    if (attr == 0 || ld32(attr + 8) != kAttrMarker) return kGuestEInval;
    st32(attr + 4, address);
    return kGuestENoSys;
}

// The guest stack is one of the kernel's thread stacks, which hold any size
// up to kGuestStackMax.
int32_t guest_pthread_create(uint32_t handle_out, uint32_t attr, uint32_t routine, uint32_t argument) {
    if (handle_out == 0 || routine == 0) return kGuestEInval;
    if (attr != 0 && (ld32(attr + 8) != kAttrMarker || ld32(attr) > kGuestStackMax)) return kGuestEInval;
    const uint32_t top = xbox_AllocThreadStack();
    if (top == 0) return kGuestEAgain;
    auto t = std::make_shared<GuestThread>();
    t->created = true;
    t->routine = routine;
    t->argument = argument;
    {
        std::lock_guard<std::mutex> g(g_threads_lock);
        t->handle = new_handle_locked();
        g_threads[t->handle] = t;
    }
    const uint32_t old = ld32(handle_out);
    st32(handle_out, t->handle);
    g_running.fetch_add(1);
    // The kernel frees the stack when the start fails.
    if (bridge_spawn_guest_thread(&thread_main, t->handle, 0, top, 0, crt::tls_size()) != 0) {
        g_running.fetch_sub(1);
        st32(handle_out, old);
        std::lock_guard<std::mutex> g(g_threads_lock);
        g_threads.erase(t->handle);
        return kGuestEAgain;
    }
    return 0;
}

// A cancellation point while it waits.
int32_t guest_pthread_join(uint32_t thread, uint32_t value_out) {
    const auto t = record_of(thread);
    if (!t) return kGuestESrch;
    if (t == t_state.self) return kGuestEDeadlock;
    if (cancel_due()) act_on_cancel();
    {
        BlockedOn blocked(t->m, t->cv, t);
        std::unique_lock<std::mutex> l(t->m);
        t->cv.wait(l, [&] { return t->finished || cancel_due(); });
        if (!t->finished) {
            l.unlock();
        } else {
            if (value_out != 0) st32(value_out, t->exit_value);
            l.unlock();
            std::lock_guard<std::mutex> g(g_threads_lock);
            auto it = g_threads.find(thread);
            if (it == g_threads.end() || it->second != t) return kGuestESrch;  // joined meanwhile
            g_threads.erase(it);
            return 0;
        }
    }
    act_on_cancel();
}

uint32_t guest_pthread_self() { return self_record()->handle; }

int32_t guest_pthread_equal(uint32_t a, uint32_t b) { return a == b ? 1 : 0; }

int32_t guest_pthread_cancel(uint32_t thread) {
    const auto t = record_of(thread);
    if (!t) return kGuestESrch;
    t->cancel_pending.store(true);
    wake(*t);
    return 0;
}

int32_t guest_pthread_setcancelstate(uint32_t state, uint32_t old_state_out) {
    if (state != kGuestCancelEnable && state != kGuestCancelDisable) return kGuestEInval;
    if (old_state_out != 0) st32(old_state_out, t_state.cancel_state);
    t_state.cancel_state = state;
    return 0;
}

void guest_pthread_cleanup_push(uint32_t routine, uint32_t argument) {
    t_state.cleanup.emplace_back(routine, argument);
}

void guest_pthread_cleanup_pop(uint32_t execute) {
    if (t_state.cleanup.empty()) return;
    const auto [routine, argument] = t_state.cleanup.back();
    t_state.cleanup.pop_back();
    if (execute != 0) iccall(routine, argument);
}

void guest_pthread_testcancel() {
    if (cancel_due()) act_on_cancel();
}

void guest_pthread_sleep_ms(uint32_t milliseconds) {
    const auto& self = t_state.self;
    if (!self || !self->created) {
        struct timespec t {
            static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
        };
        while (nanosleep(&t, &t) != 0) {
        }
        return;
    }
    if (cancel_due()) act_on_cancel();
    {
        BlockedOn blocked(self->m, self->cv, self);
        std::unique_lock<std::mutex> l(self->m);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!self->cv.wait_until(l, until, [&] { return cancel_due(); })) return;
    }
    act_on_cancel();
}

int guest_pthreads_running() { return g_running.load(); }

void guest_pthreads_reset() {
    {
        std::lock_guard<std::mutex> g(g_sem_lock);
        g_sems.clear();
    }
    {
        std::lock_guard<std::mutex> g(g_threads_lock);
        g_threads.clear();
        t_state.self.reset();
        t_state.cleanup.clear();
        t_state.cancel_state = kGuestCancelEnable;
    }
    std::lock_guard<std::mutex> g(g_key_lock);
    g_key_live.clear();
    g_key_destructors.clear();
    g_key_generation.fetch_add(1);
}
