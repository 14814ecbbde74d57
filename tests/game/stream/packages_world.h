// A world for packages: the settings world's heaps, string pool, arrays and
// streams, plus a package manager, the package classes (PackageFile,
// ObjectTable), lock objects over host mutexes, a work queue over a host
// queue, and stand-ins for the neighbours that are built elsewhere (name
// resolution, opening in the search directories, the loader thread start).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "game/heap/member_blocks.h"
#include "game/stream/packages.h"
#include "tests/game/stream/settings_world.h"

namespace packages_world {

using namespace settings_world;

inline constexpr uint32_t kPackageN = 20, kTableN2 = 21, kManagerN = 22, kLockN = 23, kQueueN = 24,
                          kThreadN = 25;
inline constexpr uint32_t kType16N = 64, kMemberMapN = 65;
inline constexpr uint32_t kType16 = 0x02C00000;    // the 16-bit element type
inline constexpr uint32_t kNames = 0x02800000;      // texts the tests pass
inline constexpr uint32_t kKindRecord = 0x02810000; // class-name kind record (+8 = 0x1C)
inline constexpr uint32_t kPkgNameRecord = 0x02810100;

// What the stand-ins saw.
inline std::recursive_mutex g_world_lock;  // serialises the recording stand-ins of the world
inline std::vector<std::string> g_loads;   // package names loaded (slot 27), in order
inline std::deque<uint32_t> g_queue;       // the work queue's items
inline std::mutex g_queue_lock;
inline std::condition_variable g_queue_wait;
inline bool g_real_thread = false;
inline std::unique_ptr<std::thread> g_loader;
inline int32_t g_load_result = 1;
inline int g_load_delay_us = 0;

inline std::mutex& lock_of(uint32_t lock) {
    static std::mutex registry;
    static std::map<uint32_t, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> g(registry);
    auto& m = locks[lock];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

template <mirel_fn F>
void locked() {
    std::lock_guard<std::recursive_mutex> g(g_world_lock);
    F();
}

class PackagesWorld : public SettingsWorld {
protected:
    uint32_t pkg_cls = 0, table_cls2 = 0, manager_cls = 0, lock_cls = 0, queue_cls = 0, thread_cls = 0;
    uint32_t manager = 0;

    void SetUp() override {
        SettingsWorld::SetUp();
        g_loads.clear();
        g_queue.clear();
        g_real_thread = false;
        g_load_result = 1;
        g_load_delay_us = 0;
        // Packages and tables are object arrays: the array class's data member.
        pkg_cls = sized_class(kPackageN, 308, {data_member});
        table_cls2 = sized_class(kTableN2, 72, {data_member});
        manager_cls = sized_class(kManagerN, 76);
        lock_cls = sized_class(kLockN, 12);
        queue_cls = sized_class(kQueueN, 16);
        thread_cls = sized_class(kThreadN, 48);
        st32(stream::kPackageFileSlot, pkg_cls);
        st32(stream::kObjectTableSlot, table_cls2);
        st32(stream::kWorkQueueSlot, queue_cls);
        for (uint32_t s : {stream::kClassListSlot, stream::kMapListSlot, stream::kTypeTableSlot,
                           stream::kKeyArraySlot, stream::kObjArraySlot}) {
            st32(s, array_cls_);
        }
        // Member maps (and the import's shift array) hold 16-bit elements.
        const uint32_t map_member = member(15);
        object_table(kType16 + 0x100, test_class(kType16N, 0));
        words(kType16, {kType16 + 0x100, 1});
        st32(kType16 + kAnswer23, 0xFFFF0000u | 2);
        st32(kType16 + kAnswer25, 2);
        st32(map_member + 8, core::kArrayData);
        st32(map_member + heap::kMemberType, kType16);
        st32(stream::kMemberMapSlot, sized_class(kMemberMapN, 20, {map_member}));
        for (uint32_t reg : {stream::kPackageFileRegistration, stream::kObjectTableRegistration,
                             stream::kWorkQueueRegistration, stream::kClassListRegistration,
                             stream::kMapListRegistration, stream::kMemberMapRegistration,
                             stream::kTypeTableRegistration, stream::kKeyArrayRegistration,
                             stream::kObjArrayRegistration}) {
            place(reg, &registration);
        }
        slot_fn(pkg_cls, stream::kPkgSlotLoad, &package_load);
        slot_fn(lock_cls, 21, &lock_nothing<1>);
        slot_fn(lock_cls, 31, &lock_take);
        slot_fn(lock_cls, 29, &lock_give);
        slot_fn(lock_cls, 23, &lock_nothing<0>);
        slot_fn(queue_cls, 21, &lock_nothing<0>);
        slot_fn(queue_cls, 24, &queue_push);
        slot_fn(queue_cls, 25, &queue_take);
        place(stream::kLookupFn, &lookup);
        place(stream::kOpenInDirsFn, &open_in_dirs);
        place(stream::kEnsureLockFn, &ensure_lock);
        place(stream::kStartWorkerFn, &start_worker);
        words(kKindRecord, {0, 0, 0x1C});
        st32(stream::kClassKindRecord, kKindRecord);
        manager = make(manager_cls);
        st32(manager + stream::kMgrPackages, new_array());
        s_lock_cls = lock_cls;
        s_thread_cls = thread_cls;
    }
    void TearDown() override {
        stop_loader();
        SettingsWorld::TearDown();
    }

    // Serialises every recording stand-in of the world (heaps, object slots)
    // so that guest threads may run at once.
    void make_thread_safe() {
        heap_slot(52, &locked<om_alloc>);
        heap_slot(53, &locked<om_alloc_aligned>);
        heap_slot(56, &locked<om_realloc>);
        heap_slot(64, &locked<heaps_test_free>);
        heap_slot(82, &locked<heap_usable_size>);
        heap_slot(83, &locked<heap_contains>);
        heap_slot(89, &locked<heap_byte_get>);
        heap_slot(31, &locked<heap_is_open>);
        heap_slot(27, &locked<heap_list_choice>);
        place(kStubs + 16 * 20, &locked<class_getter>);
#define PW_STUB(k, n) place(kStubs + 16 * (k), &locked<recorded<k, n>>)
        PW_STUB(0, 0); PW_STUB(1, 1); PW_STUB(2, 0); PW_STUB(5, 1); PW_STUB(7, 1);
        PW_STUB(8, 0); PW_STUB(9, 0); PW_STUB(10, 0); PW_STUB(11, 1); PW_STUB(16, 0);
        PW_STUB(18, 1); PW_STUB(29, 1); PW_STUB(30, 1); PW_STUB(31, 1); PW_STUB(32, 1);
        PW_STUB(26, 1); PW_STUB(27, 1); PW_STUB(28, 1); PW_STUB(33, 1); PW_STUB(58, 0);
#undef PW_STUB
    }
    static void heaps_test_free() {
        heaps_test::record(64, 1);
        mirel::ret(4);
    }

    uint32_t name(const std::string& s, uint32_t k = 0) { return put(kNames + 0x100 * k, s); }
    std::vector<std::string> package_names() {
        std::vector<std::string> v;
        for (uint32_t p : elements(ld32(manager + stream::kMgrPackages))) {
            const uint32_t n = ld32(p + stream::kPkgName);
            v.push_back(n == 0 ? "" : gstr(n));
        }
        return v;
    }
    uint32_t acquire(const std::string& n, bool now = false) {
        return mirel::thiscall(now ? &stream_package_acquire_now : &stream_package_acquire, manager, name(n));
    }
    void release(const std::string& n) { mirel::thiscall(&stream_package_release, manager, name(n)); }
    static int32_t uses(uint32_t p) { return lds32(p + stream::kPkgUses); }

    // Starts the loader thread (a real one when `real`).
    void start_loader(bool real) {
        g_real_thread = real;
        mirel::thiscall(&stream_package_start_background_loading, manager);
    }
    void stop_loader() {
        if (!g_loader) return;
        {
            std::lock_guard<std::mutex> g(g_queue_lock);
            g_queue.push_back(0);
        }
        g_queue_wait.notify_all();
        g_loader->join();
        g_loader.reset();
    }
    // Runs the loader's handler on the next queued item here.
    uint32_t run_handler_once() {
        const uint32_t item = g_queue.front();
        g_queue.pop_front();
        stream::StackWord status;
        mirel::ccall(&stream_loader_handle_item, status.at, item);
        return ld32(status.at);
    }

    // ---- stand-ins
    static inline uint32_t s_lock_cls = 0, s_thread_cls = 0;

    // Package slot 27: (path), pops 4 -> the load result; records the name.
    static void package_load() {
        if (g_load_delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_load_delay_us));
        {
            std::lock_guard<std::recursive_mutex> g(g_world_lock);
            g_loads.push_back(gstr(mirel::arg(1)));
        }
        g_cpu.eax = static_cast<uint32_t>(g_load_result);
        mirel::ret(4);
    }
    // Name resolution: (slot, name), pops 8.
    static void lookup() {
        const uint32_t self = g_cpu.ecx, slot = mirel::arg(1), n = mirel::arg(2);
        const uint32_t array = ld32(self + stream::kMgrPackages);
        uint32_t found = 0;
        for (int32_t i = 0; i < lds32(array + 8) && found == 0; ++i) {
            const uint32_t p = ld32(ld32(array + 16) + 4 * static_cast<uint32_t>(i));
            const uint32_t pn = ld32(p + stream::kPkgName);
            if (pn != 0 && std::strcmp(gstr(pn), gstr(n)) == 0) found = p;
        }
        obj::add_ref(found);
        st32(slot, found);
        g_cpu.eax = slot;
        mirel::ret(8);
    }
    // Opening in the search directories: (package), pops 4 -> the package.
    static void open_in_dirs() {
        const uint32_t p = mirel::arg(1);
        mirel::vcall(p, stream::kPkgSlotLoad, ld32(p + stream::kPkgName));
        g_cpu.eax = p;
        mirel::ret(4);
    }
    static void ensure_lock() {
        const uint32_t table = g_cpu.ecx;
        if (ld32(table + stream::kPkgLock) == 0) {
            std::lock_guard<std::recursive_mutex> g(g_world_lock);
            st32(table + stream::kPkgLock, obj::create_instance(s_lock_cls, 0));
        }
        mirel::ret();
    }
    template <unsigned N>
    static void lock_nothing() {
        g_cpu.eax = 0;
        mirel::ret(4 * N);
    }
    static void lock_take() {
        lock_of(g_cpu.ecx).lock();
        st32(mirel::arg(1), ld32(core::kStatusOkWord));
        g_cpu.eax = mirel::arg(1);
        mirel::ret(8);
    }
    static void lock_give() {
        lock_of(g_cpu.ecx).unlock();
        g_cpu.eax = mirel::arg(1);
        mirel::ret(4);
    }
    static void queue_push() {  // (status, item, 1), pops 12
        {
            std::lock_guard<std::mutex> g(g_queue_lock);
            g_queue.push_back(mirel::arg(2));
        }
        g_queue_wait.notify_all();
        st32(mirel::arg(1), ld32(core::kStatusOkWord));
        mirel::ret(12);
    }
    static void queue_take() {  // (status, item slot, 1), pops 12
        std::unique_lock<std::mutex> g(g_queue_lock);
        g_queue_wait.wait(g, [] { return !g_queue.empty(); });
        st32(mirel::arg(2), g_queue.front());
        g_queue.pop_front();
        st32(mirel::arg(1), ld32(core::kStatusOkWord));
        mirel::ret(12);
    }
    // The worker start: (handler, value), pops 8 -> a thread object. With
    // a real thread, the loop of the worker routine runs on a new guest
    // thread: take an item, call the handler, stop on a failure.
    static void start_worker() {
        const uint32_t queue = g_cpu.ecx, handler = mirel::arg(1);
        uint32_t thread = 0;
        {
            std::lock_guard<std::recursive_mutex> g(g_world_lock);
            thread = obj::create_instance(s_thread_cls, 0);
        }
        if (g_real_thread) {
            g_loader = std::make_unique<std::thread>([queue, handler] {
                g_cpu.esp = 0x00D00000;
                for (;;) {
                    stream::StackWord status, item;
                    mirel::vcall(queue, 25, status.at, item.at, 1u);
                    mirel::iccall(handler, status.at, ld32(item.at));
                    if (ld32(status.at) != ld32(core::kStatusOkWord)) break;
                }
            });
        }
        g_cpu.eax = thread;
        mirel::ret(8);
    }
};

}  // namespace packages_world
