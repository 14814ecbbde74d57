// The game's POSIX threads calls over the host's POSIX threads: semaphores
// through a side table from the guest slot to a host semaphore, thread keys
// with per-thread values, and the exit of a guest thread.
#include "platform/guest_pthreads.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/toolkit.h"

using namespace mirel;

namespace {

struct HostSem {
    sem_t sem;
    explicit HostSem(unsigned value) { sem_init(&sem, 0, value); }
    ~HostSem() { sem_destroy(&sem); }
    HostSem(const HostSem&) = delete;
    HostSem& operator=(const HostSem&) = delete;
};

std::mutex g_sem_lock;
std::unordered_map<uint32_t, std::shared_ptr<HostSem>> g_sems;

std::shared_ptr<HostSem> sem_of(uint32_t sem) {
    std::lock_guard<std::mutex> g(g_sem_lock);
    auto it = g_sems.find(sem);
    return it == g_sems.end() ? nullptr : it->second;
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
    if (sem == 0 || shared != 0 || value > static_cast<uint32_t>(SEM_VALUE_MAX)) return -1;
    auto s = std::make_shared<HostSem>(value);
    std::lock_guard<std::mutex> g(g_sem_lock);
    g_sems[sem] = std::move(s);  // a slot initialised again gets a new semaphore
    return 0;
}

int32_t guest_sem_destroy(uint32_t sem) {
    std::lock_guard<std::mutex> g(g_sem_lock);
    return g_sems.erase(sem) ? 0 : -1;
}

int32_t guest_sem_wait(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    while (sem_wait(&s->sem) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int32_t guest_sem_trywait(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    return sem_trywait(&s->sem) == 0 ? 0 : -1;
}

int32_t guest_sem_post(uint32_t sem) {
    auto s = sem_of(sem);
    if (!s) return -1;
    return sem_post(&s->sem) == 0 ? 0 : -1;
}

int32_t guest_sem_value(uint32_t sem) {
    auto s = sem_of(sem);
    int v = 0;
    if (!s || sem_getvalue(&s->sem, &v) != 0) return -1;
    return v;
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
    if (GuestThreadExit fn = g_thread_exit.load()) fn(value);
    pthread_exit(nullptr);
}

void guest_pthreads_reset() {
    {
        std::lock_guard<std::mutex> g(g_sem_lock);
        g_sems.clear();
    }
    std::lock_guard<std::mutex> g(g_key_lock);
    g_key_live.clear();
    g_key_destructors.clear();
    g_key_generation.fetch_add(1);
}
