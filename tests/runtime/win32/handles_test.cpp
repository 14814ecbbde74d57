// Handle table, object lifetime, pseudo handles, thread-local values and the
// file-handle accessors. Every case runs in its own process, so the table
// starts empty in each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "runtime/win32/win32.h"

namespace {

HANDLE hv(uint64_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }
uint64_t val(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

const HANDLE kProcess = hv(~uint64_t{0});
const HANDLE kThread = hv(~uint64_t{0} - 1);

int32_t refs(W32Object* o) { return __atomic_load_n(&o->refcount, __ATOMIC_SEQ_CST); }

// A fresh event-kind object that has a handle.
W32Object* new_handled(HANDLE* h) {
    W32Object* o = obj_new(W32_EVENT);
    *h = obj_handle(o);
    return o;
}

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Win32Handles, NewObjectIsInitialised) {
    W32Object* o = obj_new(W32_SEMAPHORE);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, W32_SEMAPHORE);
    EXPECT_EQ(o->refcount, 1);
    EXPECT_EQ(o->handle, 0u);
    EXPECT_EQ(o->fd, -1);
    EXPECT_EQ(o->signaled, 0u);
    EXPECT_EQ(o->path, nullptr);
    // The mutex and condition variables are usable as created.
    EXPECT_EQ(pthread_mutex_lock(&o->lock), 0);
    EXPECT_EQ(pthread_cond_broadcast(&o->cond), 0);
    EXPECT_EQ(pthread_cond_broadcast(&o->resume_cond), 0);
    EXPECT_EQ(pthread_mutex_unlock(&o->lock), 0);
    obj_release(o);
}

TEST(Win32Handles, ValuesSlotsAndGrowth) {
    EXPECT_EQ(w32_handle_table_size(), 0u);
    EXPECT_EQ(obj_handle(nullptr), nullptr);

    HANDLE first;
    W32Object* o = new_handled(&first);
    EXPECT_EQ(val(first), 0x5A000004u);
    EXPECT_EQ(w32_handle_table_size(), 256u);
    // One handle per object for life.
    EXPECT_EQ(obj_handle(o), first);
    EXPECT_EQ(o->handle, 0x5A000004u);
    EXPECT_EQ(obj_from_handle(first), o);

    std::vector<HANDLE> hs{first};
    for (int i = 1; i < 256; ++i) {
        HANDLE h;
        new_handled(&h);
        EXPECT_EQ(val(h), 0x5A000000u | ((i + 1u) * 4u));
        hs.push_back(h);
    }
    EXPECT_EQ(w32_handle_table_size(), 256u);
    HANDLE h257;
    W32Object* o257 = new_handled(&h257);
    EXPECT_EQ(w32_handle_table_size(), 512u);
    EXPECT_EQ(val(h257), 0x5A000000u | (257u * 4u));
    EXPECT_EQ(obj_from_handle(h257), o257);
    // Earlier values survive the growth.
    EXPECT_EQ(obj_from_handle(first), o);
    for (HANDLE h : hs) EXPECT_NE(obj_from_handle(h), nullptr);
}

TEST(Win32Handles, FreedSlotIsReusedLowestFirst) {
    HANDLE a, b, c;
    new_handled(&a);
    new_handled(&b);
    new_handled(&c);
    EXPECT_EQ(CloseHandle(c), 1);
    EXPECT_EQ(CloseHandle(a), 1);
    EXPECT_EQ(obj_from_handle(a), nullptr);
    HANDLE d, e, f;
    new_handled(&d);
    new_handled(&e);
    new_handled(&f);
    EXPECT_EQ(d, a);
    EXPECT_EQ(e, c);
    EXPECT_EQ(val(f), 0x5A000010u);
}

TEST(Win32Handles, MalformedValuesNameNoObject) {
    HANDLE h;
    W32Object* o = new_handled(&h);
    ASSERT_EQ(val(h), 0x5A000004u);
    EXPECT_EQ(obj_from_handle(h), o);

    const uint64_t bad[] = {
        0,
        0x5A000006,             // bit 1 set
        0x5A000005,             // bit 0 set
        0x15A000004ull,         // bit 32 set
        0x800000005A000004ull,  // bit 63 set
        0x5B000004,             // wrong tag
        0x4A000004,
        0x5A000000,             // slot bits all 0
        0x5A000008,             // empty slot
        0x5AFFFFFC,             // beyond the table
        ~uint64_t{0},
        ~uint64_t{0} - 1,
    };
    for (uint64_t v : bad) {
        SCOPED_TRACE(v);
        EXPECT_EQ(obj_from_handle(hv(v)), nullptr);
        EXPECT_EQ(CloseHandle(hv(v)), 1);
    }
    // None of those closes touched the real object.
    EXPECT_EQ(refs(o), 1);
    EXPECT_EQ(obj_from_handle(h), o);
}

// A duplicate is a value of its own with its own reference; closing one
// value twice drops only the reference that value held.
TEST(Win32Handles, CloseDropsOneReferenceAndDestroysAtZero) {
    HANDLE h;
    W32Object* o = new_handled(&h);
    HANDLE dup = nullptr;
    ASSERT_EQ(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, 0, 0), 1);
    EXPECT_NE(dup, h);
    EXPECT_EQ(obj_from_handle(dup), o);
    EXPECT_EQ(refs(o), 2);
    EXPECT_EQ(CloseHandle(dup), 1);
    EXPECT_EQ(obj_from_handle(dup), nullptr);
    EXPECT_EQ(obj_from_handle(h), o);
    EXPECT_EQ(refs(o), 1);
    // The second close of the same value finds its slot empty: the reference
    // of the original handle stays.
    EXPECT_EQ(CloseHandle(dup), 1);
    EXPECT_EQ(refs(o), 1);
    EXPECT_EQ(obj_from_handle(h), o);
    EXPECT_EQ(CloseHandle(h), 1);
    EXPECT_EQ(obj_from_handle(h), nullptr);
    // A stale value is ignored.
    EXPECT_EQ(CloseHandle(h), 1);
}

TEST(Win32Handles, ReleaseWithoutHandleFreesRecord) {
    W32Object* o = obj_new(W32_MUTEX);
    obj_release(o);  // never given a handle: the table is not touched
    EXPECT_EQ(w32_handle_table_size(), 0u);
    obj_release(nullptr);
}

TEST(Win32Handles, DuplicateHandleCases) {
    HANDLE out = hv(0x1234);
    EXPECT_EQ(DuplicateHandle(kProcess, kProcess, kProcess, nullptr, 0, 0, 0), 0);

    EXPECT_EQ(DuplicateHandle(kProcess, kProcess, kProcess, &out, 0, 0, 0), 1);
    EXPECT_EQ(out, kProcess);
    EXPECT_EQ(DuplicateHandle(kProcess, nullptr, kProcess, &out, 0, 0, 0), 1);
    EXPECT_EQ(out, nullptr);
    // No thread object: the pseudo handle is passed through.
    EXPECT_EQ(DuplicateHandle(kProcess, kThread, kProcess, &out, 0, 0, 0), 1);
    EXPECT_EQ(out, kThread);

    SetLastError(0);
    out = hv(0x1234);
    EXPECT_EQ(DuplicateHandle(kProcess, hv(0x5A000040), kProcess, &out, 0, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, hv(0x1234));
}

TEST(Win32Handles, DuplicateWithCloseSourceKeepsCount) {
    W32Object* t = obj_new(W32_THREAD);
    t->refcount = 2;  // handle + running thread
    HANDLE h = obj_handle(t);
    HANDLE out = nullptr;
    EXPECT_EQ(DuplicateHandle(kProcess, h, kProcess, &out, 0, 0, DUPLICATE_CLOSE_SOURCE), 1);
    EXPECT_NE(out, h);
    EXPECT_EQ(refs(t), 2);
    EXPECT_EQ(obj_from_handle(out), t);
    EXPECT_EQ(obj_from_handle(h), nullptr);  // the source is closed
}

TEST(Win32Handles, CurrentThreadPseudoAndOwnObject) {
    EXPECT_EQ(GetCurrentProcess(), kProcess);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetCurrentThread(), kThread);

    std::thread([] {
        W32Object* self = obj_new(W32_THREAD);
        HANDLE h = obj_handle(self);  // as the thread's creation does
        t_self_obj = self;
        EXPECT_EQ(GetCurrentThread(), h);
        EXPECT_EQ(val(h), 0x5A000004u);
        // Duplicating -2 yields a handle of the thread's own, with a new
        // reference.
        HANDLE out = nullptr;
        EXPECT_EQ(DuplicateHandle(kProcess, kThread, kProcess, &out, 0, 0, 0), 1);
        EXPECT_NE(out, h);
        EXPECT_EQ(obj_from_handle(out), self);
        EXPECT_EQ(refs(self), 2);
        // With its handle closed the thread names itself by the pseudo handle.
        CloseHandle(h);
        EXPECT_EQ(GetCurrentThread(), kThread);
        EXPECT_EQ(refs(self), 1);
        t_self_obj = nullptr;
        CloseHandle(out);
        EXPECT_EQ(obj_from_handle(out), nullptr);
    }).join();
}

TEST(Win32Handles, ThreadIdsAndLastErrorArePerThread) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, 1001u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    EXPECT_EQ(t_tid, mine);

    SetLastError(87);
    DWORD other = 0, other_again = 0, other_error = 99;
    std::thread([&] {
        other_error = GetLastError();
        SetLastError(5);
        other = GetCurrentThreadId();
        other_again = GetCurrentThreadId();
    }).join();
    EXPECT_EQ(other_error, 0u);
    EXPECT_EQ(other, 1002u);
    EXPECT_EQ(other_again, other);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(w32_next_tid(), 1003u);
}

TEST(Win32Handles, FileHandleOwnsDescriptorAndPath) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char path[] = "/save/a.bin";
    HANDLE h = w32_open_handle(p[0], path);
    ASSERT_NE(h, nullptr);
    path[1] = 'X';  // the handle keeps its own copy
    EXPECT_EQ(w32_handle_fd(h), p[0]);
    EXPECT_STREQ(w32_handle_path(h), "/save/a.bin");
    W32Object* o = obj_from_handle(h);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, W32_FILE);

    w32_handle_set_path(h, "/save/b.bin");
    EXPECT_STREQ(w32_handle_path(h), "/save/b.bin");
    w32_handle_set_path(h, nullptr);
    EXPECT_EQ(w32_handle_path(h), nullptr);

    HANDLE nameless = w32_open_handle(p[1], nullptr);
    EXPECT_EQ(w32_handle_path(nameless), nullptr);

    // Closing the handle closes the descriptor.
    EXPECT_EQ(CloseHandle(h), 1);
    EXPECT_FALSE(fd_open(p[0]));
    EXPECT_EQ(w32_handle_fd(h), -1);
    EXPECT_TRUE(fd_open(p[1]));
    CloseHandle(nameless);
    EXPECT_FALSE(fd_open(p[1]));
}

TEST(Win32Handles, FileAccessorsIgnoreOtherHandles) {
    HANDLE ev;
    W32Object* o = new_handled(&ev);
    o->fd = 0;  // a stray descriptor on a non-file object is not reported
    EXPECT_EQ(w32_handle_fd(ev), -1);
    EXPECT_EQ(w32_handle_path(ev), nullptr);
    w32_handle_set_path(ev, "/x");
    EXPECT_EQ(o->path, nullptr);
    o->fd = -1;
    for (HANDLE h : {hv(0), kProcess, kThread, hv(0x5A000008)}) {
        EXPECT_EQ(w32_handle_fd(h), -1);
        EXPECT_EQ(w32_handle_path(h), nullptr);
        w32_handle_set_path(h, "/x");
    }
}

TEST(Win32Handles, ConcurrentCreateAndCloseKeepValuesUnique) {
    constexpr int kThreads = 8, kRounds = 2000, kHeld = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            std::vector<std::pair<HANDLE, W32Object*>> held;
            for (int r = 0; r < kRounds; ++r) {
                W32Object* o = obj_new(W32_EVENT);
                HANDLE h = obj_handle(o);
                if (!h || obj_from_handle(h) != o) failures++;
                held.emplace_back(h, o);
                if (static_cast<int>(held.size()) > kHeld || (r + t) % 3 == 0) {
                    auto [oh, oo] = held.front();
                    held.erase(held.begin());
                    if (obj_from_handle(oh) != oo) failures++;
                    CloseHandle(oh);
                }
            }
            for (auto [h, o] : held) {
                if (obj_from_handle(h) != o) failures++;
                CloseHandle(h);
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Everything was closed: the first new object takes slot 0 again.
    HANDLE h;
    new_handled(&h);
    EXPECT_EQ(val(h), 0x5A000004u);
}

TEST(Win32Handles, RaiseFdLimit) {
    uint64_t a = 7, b = 7;
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const uint64_t target = rl.rlim_max < 65536 ? rl.rlim_max : 65536;
    if (target <= 64) GTEST_SKIP() << "hard limit too low";
    rl.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);

    EXPECT_EQ(w32_raise_fd_limit(&a, &b), 1);
    EXPECT_EQ(a, 64u);
    EXPECT_EQ(b, target);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, target);

    // Already there: nothing to do, both outputs hold the current limit.
    EXPECT_EQ(w32_raise_fd_limit(&a, &b), 0);
    EXPECT_EQ(a, target);
    EXPECT_EQ(b, target);
}

// A close racing a wait on the same handle: the waiter either never got the
// object (a failed wait) or holds a reference of its own until it wakes; the
// record lives until the last value is closed and the waiter is gone.
TEST(Win32Handles, CloseRacingAWaitKeepsTheObjectAliveForTheWaiter) {
    for (int round = 0; round < 200; ++round) {
        HANDLE ev = CreateEventA(nullptr, 1, 0, nullptr);
        ASSERT_NE(ev, nullptr);
        HANDLE keep = nullptr;
        ASSERT_EQ(DuplicateHandle(kProcess, ev, kProcess, &keep, 0, 0, 0), 1);
        W32Object* o = obj_from_handle(ev);
        std::atomic<DWORD> result{0xFFFF};
        std::thread waiter([&] { result = WaitForSingleObject(ev, 5000); });
        if (round & 1) std::this_thread::yield();
        EXPECT_EQ(CloseHandle(ev), 1);
        EXPECT_EQ(CloseHandle(ev), 1);  // the second close finds nothing to drop
        EXPECT_EQ(obj_from_handle(keep), o);
        SetEvent(keep);
        waiter.join();
        EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED) << result;
        EXPECT_EQ(refs(o), 1);  // only the duplicate's reference is left
        EXPECT_EQ(CloseHandle(keep), 1);
        EXPECT_EQ(obj_from_handle(keep), nullptr);
    }
}
