// The package manager's by-name operations: acquire (at once or through the
// loader thread), release, background loading and its handler, the n-th
// object of a class, the fix-up passes, completion and teardown.
//
// The manager's lock covers its package array and default slot: every
// lookup, creation, append and removal runs under it, so a release on the
// loader thread never removes an element while another thread resolves or
// appends. A package's use count changes under its lock object (indivisibly
// without one).
#include <map>
#include <memory>

#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/stream/packages.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

std::recursive_mutex& stream::manager_lock(uint32_t manager) {
    static std::mutex registry_lock;
    static std::map<uint32_t, std::unique_ptr<std::recursive_mutex>> locks;
    std::lock_guard<std::mutex> guard(registry_lock);
    auto& slot = locks[manager];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

std::mutex& stream::title_lock() {
    static std::mutex lock;
    return lock;
}

std::recursive_mutex& stream::stream_class_lock() {
    static std::recursive_mutex lock;
    return lock;
}

void stream::refuse_file(uint32_t package, const char* section, const char* format, ...) {
    static std::atomic<int> budget{256};
    if (budget.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
    const uint32_t stream = package == 0 ? 0 : ld32(package + kPkgStream);
    const uint32_t name = stream == 0 ? 0 : ld32(stream + kStreamOpenedName);
    char detail[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    std::fprintf(stderr, "[PKG] package file \"%.120s\" refused, %s section: %s\n",
                 name == 0 ? "" : gstr(name), section, detail);
}

void stream::set_ref(uint32_t slot, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(slot);
    st32(slot, object);
    obj::drop_ref(old);
}

void stream::replace_created(uint32_t slot, uint32_t object) {
    const uint32_t old = ld32(slot);
    st32(slot, object);
    obj::drop_ref(old);
}

uint32_t stream::answer(uint32_t status, bool ok) {
    st32(status, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
    return status;
}

bool stream::failed(uint32_t status) { return ld32(status) == ld32(core::kStatusFailedWord); }

stream::StackWord::StackWord() {
    g_cpu.esp -= 4;
    at = g_cpu.esp;
    st32(at, 0);
}
stream::StackWord::~StackWord() { g_cpu.esp += 4; }

namespace {

// The package of `name` with one reference for the caller, or 0.
uint32_t lookup(uint32_t manager, uint32_t name) {
    StackWord slot;
    ithiscall(kLookupFn, manager, slot.at, name);
    return ld32(slot.at);
}

uint32_t release_status(bool ok) { return ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord); }

// Steps 3 to 10 of both acquisitions: a new PackageFile named `name`,
// entered in the array with its first use. `now` selects the at-once form.
uint32_t create_package(uint32_t manager, uint32_t name, bool now) {
    uint32_t heap = ld32(manager + kMgrHeap);
    const uint32_t owner_heap = heap::owner_heap(manager);
    if (now && heap == 0) heap = owner_heap;
    const uint32_t f = create(kPackageFileRegistration, kPackageFileSlot, heap);
    if (f == 0) return 0;
    st8(f + kPkgPrepareOn, ld8(manager + kMgrFileSetting36));
    st32(f + kPkgSetting164, ld32(manager + kMgrFileSetting164));
    st8(f + 65, ld8(manager + kMgrFileSetting65));
    const uint32_t shared[3][2] = {{kPkgHeap, kMgrHeap}, {kPkgShared284, kMgrShared284}, {kPkgShared288, kMgrShared288}};
    for (const auto& s : shared) {
        uint32_t value = ld32(manager + s[1]);
        if (now && value == 0) value = owner_heap;
        if (value != 0) set_ref(f + s[0], value);
    }
    if (ld8(manager + kMgrBackground) == 1) {
        st8(f + kPkgEndSlot28, ld8(manager + kMgrFileSetting277));
        if (!now) ithiscall(kEnsureLockFn, f);
    }
    st8(f + kPkgCreated49, 0);
    st8(f + kPkgCreated48, 1);
    obj::string_slot_replace(f + kPkgName, obj::intern(name));
    st32(f + kPkgOwner, manager);
    ithiscall(kUseAcquireFn, f);
    const uint32_t array = ld32(manager + kMgrPackages);
    if (array == 0 || !obj::push_ref(array, f)) {
        heap::refuse("package manager 0x%08X: no room for package \"%.60s\"", manager, gstr(name));
    }
    return f;
}

void acquire(bool now) {
    const uint32_t manager = g_cpu.ecx, name = arg(1);
    std::unique_lock<std::recursive_mutex> guard(manager_lock(manager));
    const uint32_t p = lookup(manager, name);
    obj::drop_ref(p);  // the array keeps it
    if (p != 0) {
        ithiscall(kUseAcquireFn, p);
        g_cpu.eax = p;
        return ret(4);
    }
    const uint32_t f = create_package(manager, name, now);
    if (f == 0) {
        g_cpu.eax = 0;
        return ret(4);
    }
    if (!now && ld8(manager + kMgrBackground) != 0) {
        ithiscall(kUseAcquireFn, f);  // the loader's use
        const uint32_t queue = ld32(manager + kMgrQueue);
        if (queue != 0) {
            StackWord status;
            vcall(queue, 24, status.at, f, 1u);
        }
        obj::drop_ref(f);
        g_cpu.eax = f;
        return ret(4);
    }
    const uint32_t result = ithiscall(kOpenInDirsFn, manager, f);
    obj::drop_ref(f);
    g_cpu.eax = result;
    ret(4);
}

}  // namespace

MIREL_FN(stream_package_acquire, 0x000A8690) { acquire(false); }

MIREL_FN(stream_package_acquire_now, 0x000A8450) { acquire(true); }

MIREL_FN(stream_package_release, 0x000A8830) {
    const uint32_t manager = g_cpu.ecx, name = arg(1);
    std::unique_lock<std::recursive_mutex> guard(manager_lock(manager));
    const uint32_t p = lookup(manager, name);
    if (p == 0) return ret(4);
    const bool is_default = p == ld32(manager + kMgrDefault);
    if (ld32(p + kPkgOwner) == 0) st32(p + kPkgOwner, manager);
    const int32_t uses = static_cast<int32_t>(ithiscall(kUseReleaseFn, p));
    if (is_default && uses <= 0) {
        const uint32_t held = ld32(manager + kMgrDefault);
        st32(manager + kMgrDefault, 0);
        obj::drop_ref(held);
    }
    obj::drop_ref(p);  // under the lock: a destroyed package releases its dependencies by name
    ret(4);
}

MIREL_FN(stream_package_start_background_loading, 0x000A9700) {
    const uint32_t manager = g_cpu.ecx;
    const uint32_t queue = create(kWorkQueueRegistration, kWorkQueueSlot, heap::owner_heap(manager));
    const uint32_t old_queue = ld32(manager + kMgrQueue);
    st32(manager + kMgrQueue, queue);
    obj::drop_ref(old_queue);
    if (queue == 0) return ret();
    vcall(queue, 21);
    const uint32_t thread = ithiscall(kStartWorkerFn, queue, 0x000A96B0u, ld32(kLoaderValue));
    set_ref(manager + kMgrThread, thread);
    st8(manager + kMgrBackground, 1);
    const uint32_t heap = heap::subheap_for_id(ld32(kLoaderHeapId));
    if (heap != 0) {
        StackWord status;
        vcall(heap, 32, status.at, 1u);
    }
    ret();
}

MIREL_FN(stream_loader_handle_item, 0x000A96B0) {
    const uint32_t status = arg(1), p = arg(2);
    if (p == 0) {
        st32(status, release_status(false));
        g_cpu.eax = status;
        return ret();
    }
    const uint32_t owner = ld32(p + kPkgOwner);
    const uint32_t lock = ld32(p + kPkgLock);
    int32_t uses = 0;
    if (lock != 0) {
        StackWord word;
        vcall(lock, kLockTake, word.at, 1u);
        uses = lds32(p + kPkgUses);
        vcall(lock, kLockGive, word.at);
    } else {
        uses = static_cast<int32_t>(gatomic_add32(p + kPkgUses, 0));
    }
    if (uses >= 2 && owner != 0) {
        // The package is kept alive by the loader's use until the release.
        {
            std::lock_guard<std::recursive_mutex> guard(manager_lock(owner));
            ithiscall(kOpenInDirsFn, owner, p);
        }
        thiscall(&stream_package_release, owner, ld32(p + kPkgName));
    }
    st32(status, release_status(true));
    g_cpu.eax = status;
    ret();
}

MIREL_FN(stream_package_nth_object, 0x000A88C0) {
    const uint32_t manager = g_cpu.ecx, name = arg(1), class_name = arg(2);
    const int32_t n = static_cast<int32_t>(arg(3));
    std::lock_guard<std::recursive_mutex> guard(manager_lock(manager));
    const uint32_t p = lookup(manager, name);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    uint32_t d = 0;
    if (framework != 0 && ld8(framework + kFwReflection) != 0) {
        d = thiscall(&core_list_find_by_name, ld32(framework + kFwClassTable), ld32(kClassKindRecord), class_name);
        obj::add_ref(d);
    }
    uint32_t result = 0;
    const uint32_t contents = p == 0 ? 0 : ld32(p + kPkgContents);
    if (p != 0 && d != 0 && contents != 0 && n >= 0) {
        int32_t m = 0;
        for (int32_t i = 0; i < obj::count_of(contents); ++i) {
            const uint32_t element = obj::element(contents, i);
            if (element == 0) continue;
            const uint32_t cls = vcall(element, core::kObjectGetClass);
            if (cls == 0 || !obj::class_derives(cls, d)) continue;
            if (m == n) {
                result = element;
                break;
            }
            ++m;
        }
    }
    obj::drop_ref(d);
    obj::drop_ref(p);
    g_cpu.eax = result;
    ret(12);
}

MIREL_FN(stream_package_fixup, 0x000A8A30) {
    const uint32_t manager = g_cpu.ecx, name = arg(1);
    if (ld8(manager + kMgrFixup) == 0) return ret(4);
    std::lock_guard<std::recursive_mutex> guard(manager_lock(manager));
    const uint32_t p = lookup(manager, name);
    if (p == 0) return ret(4);
    iccall(kFixupFirstFn, p, kFixupClassA, kFixupClassB);
    iccall(kFixupSecondFn, p);
    st8(p + kPkgFixedUp, 1);
    obj::drop_ref(p);
    ret(4);
}

MIREL_FN(stream_package_complete, 0x000A9320) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    if (ld8(self + kPkgCompleted) == 0) {
        StackWord local;
        ithiscall(kCompleteEntriesFn, self, local.at);
        const uint32_t owner = ld32(self + kPkgOwner);
        if (owner != 0) thiscall(&stream_package_fixup, owner, ld32(self + kPkgName));
        st8(self + kPkgCompleted, 1);
        st32(status, ld32(local.at));
    } else {
        st32(status, release_status(true));
    }
    g_cpu.eax = status;
    ret(4);
}

MIREL_FN(stream_package_release_contents, 0x000A8B10) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t owner = ld32(self + kPkgOwner);
    const uint32_t deps = ld32(self + kPkgDependencies);
    if (owner != 0 && deps != 0) {
        for (int32_t i = 0; i < obj::count_of(deps); ++i) {
            const uint32_t dep = obj::element(deps, i);
            if (dep == 0) continue;  // a dependency that could not be acquired
            thiscall(&stream_package_release, owner, ld32(dep + kPkgName));
        }
    }
    const uint32_t contents = ld32(self + kPkgContents);
    const int32_t n = contents == 0 ? 0 : obj::count_of(contents);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t element = obj::element(contents, i);
        if (element != 0 && ld32(element + 12) == self) st32(element + 12, 0);
    }
    const uint32_t lock = ld32(self + kPkgLock);
    if (lock != 0 && (vcall(lock, kLockAsk) & 0xFF) != 0) {
        StackWord word;
        vcall(lock, kLockEnd, word.at);
    }
    ret();
}
