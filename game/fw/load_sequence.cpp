// The load sequence component: requests, the per-name load step and the
// per-frame state machine that brings a scene in.
#include "game/fw/load_sequence.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <unordered_map>

#include "game/fw/arrange.h"
#include "game/fw/fw.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "platform/crt.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwload;

namespace {

void log_once(std::atomic<bool>& told, const char* message, uint32_t value) {
    if (!told.exchange(true)) std::fprintf(stderr, "[FW] load sequence: %s (%08X)\n", message, value);
}

using fwarr::count_of;
using fwarr::item;
uint32_t text_or_empty(uint32_t text) { return text != 0 ? text : kEmpty; }
// The characters of an object's +0x14 string (+0x08), the empty string when absent.
uint32_t path_text(uint32_t object) {
    const uint32_t s = ld32(object + kResPath);
    return s != 0 ? text_or_empty(ld32(s + 8)) : kEmpty;
}
uint32_t class_of(uint32_t object) { return vcall(object, 0x50 / 4); }
uint32_t manager() { return ld32(kManager); }
uint32_t child_of_class(uint32_t self, uint32_t slot) {
    return ithiscall(kFindChild, ld32(self + kOwner), ld32(slot));
}

uint32_t intern(uint32_t text) { return ithiscall(kIntern, iccall(kStringPool), text); }

// Releases every element of a RefArray, zeroes its slots and empties it.
void release_all(uint32_t list) {
    const uint32_t n = count_of(list);
    ithiscall(kRefArrayReleaseRange, list, 0u, n);
    for (uint32_t i = 0; i < n; ++i) st32(ld32(list + 16) + 4 * i, 0);
    st32(list + 8, 0);
}

void push(uint32_t list, uint32_t object) { ithiscall(kPush, list, object); }

// The string buffer's characters (the shared empty text when it has none).
uint32_t buffer_chars(uint32_t buffer) {
    const uint32_t c = ld32(buffer + 8);
    return c != 0 ? c : ld32(0x003946FC);
}

// The buffer holds exactly `text` afterwards.
void buffer_assign(uint32_t buffer, uint32_t text) {
    ithiscall(0x00068130, buffer);  // heap_string_clear
    ithiscall(kStringAppend, buffer, text, 0u, static_cast<uint32_t>(std::strlen(gstr(text))));
}

// Polls of a file that keeps loading, by resource: reported once after ten
// seconds of 16 ms waits.
std::mutex g_poll_lock;
std::unordered_map<uint32_t, uint32_t> g_polls;
constexpr uint32_t kPollsPerReport = 10000 / 16;

void wait_for(uint32_t resource) {
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(g_poll_lock);
        report = ++g_polls[resource] == kPollsPerReport;
    }
    if (report) {
        std::fprintf(stderr, "[FW] load sequence: %s still loading after 10 s\n", gstr(text_or_empty(ld32(resource + kResPath))));
    }
    istdcall(kSleep, 16u);
}
void loaded(uint32_t resource) {
    std::lock_guard<std::mutex> hold(g_poll_lock);
    g_polls.erase(resource);
}
bool still_loading(uint32_t resource) { return iccall(kLoadingTest, resource) == 0; }

// Asks the manager for a file; a file it cannot give is noted (0).
uint32_t acquire(uint32_t path) {
    const uint32_t r = ithiscall(kAcquire, manager(), path);
    if (r == 0) {
        static std::atomic<bool> told{false};
        log_once(told, "a resource file could not be had; taken as empty", path);
    }
    return r;
}
void release_file(uint32_t resource) { ithiscall(kRelease, manager(), ld32(resource + kResPath)); }

}  // namespace

MIREL_FN(fw_string_prepend_cstr, 0x001CC080) {
    const uint32_t text = arg(1);
    ithiscall(kStringAppend, g_cpu.ecx, text, 0u, static_cast<uint32_t>(std::strlen(gstr(text))));
    ret(4);
}

MIREL_FN(fw_cast_clocked_object, 0x001CC0B0) {
    const uint32_t object = arg(1);
    g_cpu.eax = object != 0 && (ithiscall(kIsKindOf, object, ld32(kSlotClock)) & 0xFF) != 0 ? object : 0;
    ret();
}

MIREL_FN(fw_loadseq_bind_components, 0x001CC0E0) {
    const uint32_t self = g_cpu.ecx;
    st32(self + kRunState, child_of_class(self, kSlotRunState));
    st32(self + kCalls, child_of_class(self, kSlotCalls));
    st32(self + kModuleE, child_of_class(self, kSlotModuleE));
    ret();
}

MIREL_FN(fw_loadseq_reset, 0x001CC120) {
    const uint32_t self = g_cpu.ecx;
    release_all(ld32(self + kRequests));
    release_all(ld32(self + kLoading));
    const uint32_t names = ld32(self + kNames);
    ithiscall(kStrArrayReleaseRange, names, 0u, count_of(names));
    st32(names + 8, 0);
    release_all(ld32(self + kHeld));
    release_all(ld32(self + kPending));
    for (uint32_t field : {kRequests, kLoading, kHeld, kPending}) {
        const uint32_t list = ld32(self + field);
        if (static_cast<int32_t>(ld32(list + 8)) <= 0) ithiscall(kSetCapacity, list, 0u, 4u);
    }
    st32(self + kIndex, 0);
    if (ld32(self + kRunState) != 0) st8(ld32(self + kRunState) + kRsFlagA, 0);
    ret();
}

MIREL_FN(fw_loadseq_release_pending, 0x001CC230) {
    const uint32_t self = g_cpu.ecx, list = ld32(self + kPending);
    for (uint32_t i = 0; i < count_of(list); ++i) {
        const uint32_t o = item(list, i);
        if (o != 0) ithiscall(kOffer, ld32(self + kOwner), o);
    }
    const uint32_t n = count_of(list);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = ld32(list + 16) + 4 * i;
        const uint32_t o = ld32(slot);
        st32(slot, 0);
        obj::drop_ref(o);
    }
    st32(list + 8, 0);
    g_cpu.eax = 1;
    ret();
}

MIREL_FN(fw_loadseq_accept_object, 0x001CC2C0) {
    const uint32_t self = g_cpu.ecx, object = arg(1);
    const uint32_t cls = class_of(object);
    uint8_t taken = 0;
    if (cls == ld32(kSlotRequest)) {
        const uint32_t requests = ld32(self + kRequests);
        if (count_of(requests) == 0) {
            push(requests, object);
        } else {
            obj::add_ref(object);
            const uint32_t local = stack_alloc(4);
            st32(local, object);
            ithiscall(kInsertAt, requests, 0u, 1u, local);
            g_cpu.esp += 4;
        }
        st32(self + kState, 0);
        if (ld32(self + kRunState) != 0) st8(ld32(self + kRunState) + kRsFlagB, 0);
        taken = 1;
    } else if (cls == ld32(kSlotFontSource)) {
        const uint32_t text = child_of_class(self, kSlotText);
        if (text != 0) {
            ithiscall(kCollectFonts, text, object);
            taken = 1;
        }
    }
    g_cpu.set_al(taken);
    ret(4);
}

namespace {

// One call of the load step on `list`: 1 when every name is done.
uint32_t load_step(uint32_t self, uint32_t list) {
    const int32_t index = static_cast<int32_t>(ld32(self + kIndex));
    if (static_cast<int32_t>(count_of(list)) <= index) return 1;
    const uint32_t loading = ld32(self + kLoading);
    if (count_of(loading) == 0) {
        const int32_t countdown = static_cast<int32_t>(ld32(self + kCountdown));
        if (countdown >= 0) {
            uint32_t heap = 0;
            if (countdown == 2) heap = fw::creation_heap(self, kFirstHeapId);
            if (countdown == 0) heap = fw::creation_heap(self, kHeapId);
            if (countdown != 1) {
                ithiscall(kAssignAt64, manager(), heap);
                ithiscall(kAssignAt60, manager(), heap);
            }
            st32(self + kCountdown, static_cast<uint32_t>(countdown - 1));
        }
        seh_enter(kStepHandler);
        const uint32_t local = stack_alloc(4);
        ithiscall(kStrArrayGet, list, local, static_cast<uint32_t>(index));
        const uint32_t name = ld32(local);
        const uint32_t resource = acquire(text_or_empty(name));
        if (resource != 0) {
            push(loading, resource);
        } else {
            st32(self + kIndex, static_cast<uint32_t>(index + 1));  // nothing to wait for
        }
        obj::string_drop_ref(name);
        g_cpu.esp += 4;
        seh_leave();
        return 0;
    }
    const uint32_t resource = item(loading, 0);
    if (still_loading(resource)) {
        wait_for(resource);
        return 0;
    }
    loaded(resource);
    seh_enter(kStepHandler);
    const uint32_t hold = intern(kHoldName);
    const uint32_t objects = ld32(resource + kResObjects);
    for (uint32_t i = 0; i < count_of(objects); ++i) {
        const uint32_t o = item(objects, i);
        const uint32_t cls = class_of(o);
        if (cls == ld32(kSlotDefinition)) {
            ithiscall(kOffer, ld32(self + kOwner), o);
        } else if (cls == ld32(kSlotSceneSet)) {
            const uint32_t children = ld32(o + kResObjects);
            const uint32_t s = ld32(o + kResPath);
            const uint32_t name = s != 0 ? text_or_empty(ld32(s + 8)) : kEmpty;
            if ((children != 0 && static_cast<int32_t>(ld32(children + 8)) > 0) || name == hold) {
                push(ld32(self + kHeld), o);
            } else {
                push(ld32(self + kRequests), o);
            }
        } else {
            push(ld32(self + kPending), o);
        }
    }
    release_file(resource);
    ithiscall(kRefArrayClear, loading);
    st32(self + kIndex, static_cast<uint32_t>(index + 1));
    obj::string_drop_ref(hold);
    seh_leave();
    return 0;
}

}  // namespace

MIREL_FN(fw_loadseq_load_step, 0x001CC370) {
    g_cpu.eax = load_step(g_cpu.ecx, arg(1));
    ret(4);
}

namespace {

// Image strings of the sequence.
constexpr uint32_t kPathHead = 0x0036E30C, kPathPrefix = 0x0036E318, kPathTail = 0x00356D9C;
constexpr uint32_t kFixedA = 0x0036E300, kFixedB = 0x0036E2E8;
constexpr uint32_t kMethodSetUp = 0x00368DE4, kMethodScene = 0x0036E25C, kMethodReady = 0x0036E24C;
constexpr uint32_t kKeyQuery = 0x0036E220, kKeyStart = 0x0035D064, kKeyPoll = 0x0035D058, kKeyHasScene = 0x0035E2AC,
                   kKeyReady = 0x0035E440, kKeyPrepare = 0x0035E2A4, kKeyFind = 0x0035E288;
constexpr uint32_t kArgA = 0x0036E2C8, kArgB = 0x0035E278, kTargetFormat = 0x0036E228;
constexpr uint32_t kKindA = 0x0036E2DC, kKindB = 0x0036E2D0, kKindReady = 0x0036E2BC, kKindDone = 0x0036E2B0;
constexpr uint32_t kQuietCodes[4] = {0x0036E2A4, 0x0036E298, 0x0036E28C, 0x0036E280};
constexpr uint32_t kStrArrayAppend = 0x000113F0;

struct Seq {
    uint32_t self, rs, calls;
    // The current request (0 when a reset emptied the list meanwhile).
    uint32_t request() const {
        const uint32_t requests = ld32(self + kRequests);
        return count_of(requests) != 0 ? item(requests, 0) : 0;
    }
    // The current request's list of name objects, 0 when there is none.
    uint32_t request_names() const { return request() != 0 ? ld32(request() + 0x18) : 0; }
    void set_state(int32_t s) const { st32(self + kState, static_cast<uint32_t>(s)); }
    uint32_t call_by_name(uint32_t method, uint32_t key) const {
        return ithiscall(kCallByName, calls, method, key);
    }
    bool bool0() const { return (ithiscall(kGetBool, calls, 0u) & 0xFF) != 0; }
    uint32_t code() const { return text_or_empty(ld32(rs + kRsCode)); }
};

// Appends an interned copy of `text` to the name list.
void append_name(uint32_t names, uint32_t text) { ithiscall(kStrArrayAppend, names, intern(text)); }

// The owner's target holder with the current scene's target name formatted
// into `buffer`; 0 when there is no holder or the scene code does not fit
// the 32-byte name (refused, nothing made).
uint32_t target_holder(const Seq& q, uint32_t buffer) {
    const uint32_t holder = child_of_class(q.self, kSlotTargets);
    if (holder == 0) return 0;
    const uint32_t args = stack_alloc(4);
    st32(args, q.code());
    const int32_t n = crt_vsnprintf(buffer, kTargetNameSize, kTargetFormat, args);
    g_cpu.esp += 4;
    if (n < 0 || n >= static_cast<int32_t>(kTargetNameSize)) {
        st8(buffer, 0);
        static std::atomic<bool> told{false};
        log_once(told, "scene code too long for its target name; no targets made", ld32(q.rs + kRsCode));
        return 0;
    }
    return holder;
}

void start_request(const Seq& q) {
    const uint32_t requests = ld32(q.self + kRequests);
    if (count_of(requests) == 0) return q.set_state(-1);
    st8(q.rs + kRsRunning, 0);
    ithiscall(kSetCode, q.rs, text_or_empty(ld32(q.request() + 8)));
    ithiscall(kRenew, manager());
    const uint32_t buffer = ld32(q.rs + kRsBuffer);
    if (buffer == 0) {
        static std::atomic<bool> told{false};
        log_once(told, "run state has no string buffer; no scene path", q.rs);
        return q.set_state(1);
    }
    obj::add_ref(buffer);
    buffer_assign(buffer, q.code());
    ithiscall(kStringErase, buffer, 0u, 2u);
    thiscall(&fw_string_prepend_cstr, buffer, kPathPrefix);
    ithiscall(kAppendCstr, buffer, kPathTail);
    thiscall(&fw_string_prepend_cstr, buffer, kPathHead);
    const uint32_t resource = acquire(buffer_chars(buffer));
    if (resource != 0) push(ld32(q.self + kLoading), resource);
    const uint32_t word = stack_alloc(4);
    st32(word, buffer);
    ithiscall(kRefptrRelease, word);
    g_cpu.esp += 4;
    q.set_state(1);
}

void scene_file_loaded(const Seq& q) {
    const uint32_t loading = ld32(q.self + kLoading);
    if (count_of(loading) != 0) {
        const uint32_t resource = item(loading, 0);
        if (still_loading(resource)) return wait_for(resource);
        loaded(resource);
        const uint32_t objects = ld32(resource + kResObjects);
        for (uint32_t i = 0; i < count_of(objects); ++i) ithiscall(kOffer, ld32(q.self + kOwner), item(objects, i));
        release_file(resource);
        ithiscall(kRefArrayClear, loading);
    }
    const uint32_t names = ld32(q.self + kNames);
    if (ld8(q.self + kFixedNames) == 0) {
        append_name(names, kFixedA);
        append_name(names, kFixedB);
        st8(q.self + kFixedNames, 1);
        st32(q.self + kCountdown, 2);
    }
    bool moved = false;
    const uint32_t list = q.request_names();
    const uint32_t buffer = ld32(q.rs + kRsBuffer);
    for (int32_t i = 0; list != 0 && i < static_cast<int32_t>(count_of(list)); ++i) {
        const uint32_t o = item(list, static_cast<uint32_t>(i));
        const uint32_t name = intern(o != 0 ? text_or_empty(ld32(o + 8)) : kEmpty);
        const uint32_t chars = text_or_empty(name);
        uint32_t p = 0;
        if (buffer != 0) {
            buffer_assign(buffer, chars);
            const std::string b(gstr(buffer_chars(buffer)));
            const size_t slash = b.find('/');
            p = slash == std::string::npos ? 0 : static_cast<uint32_t>(slash);
        }
        const std::string n(gstr(chars));
        if (p + 1 <= n.size() && ld8(chars + p + 1) == 's') {
            append_name(names, chars);
            const uint32_t at = ld32(list + 16) + 4 * static_cast<uint32_t>(i);
            const uint32_t gone = ld32(at);
            ithiscall(kRemoveAt, list, static_cast<uint32_t>(i));
            st32(ld32(list + 16) + 4 * count_of(list), 0);
            obj::drop_ref(gone);
            --i;
            moved = true;
        }
        obj::string_drop_ref(name);
    }
    q.set_state(moved ? 100 : 102);
}

void names_loaded(const Seq& q) {
    if (load_step(q.self, ld32(q.self + kNames)) == 0) return;
    thiscall(&fw_loadseq_release_pending, q.self);
    ithiscall(kRefArrayClear, ld32(q.self + kPending));
    st32(q.self + kIndex, 0);
    ithiscall(kStrArrayClear, ld32(q.self + kNames));
    q.call_by_name(kMethodSetUp, kKeyQuery);
    if (!q.bool0()) return q.set_state(102);
    q.call_by_name(kMethodSetUp, kKeyStart);
    q.set_state(101);
}

void queue_names(const Seq& q) {
    const uint32_t list = q.request_names();
    for (uint32_t i = 0; i < count_of(list); ++i) {
        const uint32_t o = item(list, i);
        append_name(ld32(q.self + kNames), o != 0 ? text_or_empty(ld32(o + 8)) : kEmpty);
    }
    q.set_state(2);
}

void scene_state_resources(const Seq& q) {
    uint32_t clock = 0;
    const uint32_t e = ld32(q.self + kModuleE);
    const uint32_t a = e != 0 ? ld32(e + 0x14) : 0;
    const uint32_t b = a != 0 ? ld32(a + 0x0C) : 0;
    const uint32_t children = b != 0 ? ld32(b + 0x1C) : 0;
    if (children != 0 && static_cast<int32_t>(ld32(children + 8)) > 0) {
        clock = ccall(&fw_cast_clocked_object, item(children, 0));
    }
    const bool ready = clock == 0 || (ithiscall(kClockPassed, clock) & 0xFF) != 0;
    const uint32_t done = load_step(q.self, ld32(q.rs + kRsNames));
    if (!ready || done != 1) return;
    st32(q.self + kIndex, 0);
    q.set_state(20);
    if (clock != 0) ithiscall(kClockFreeze, clock);
    const uint32_t held = ld32(q.self + kHeld);
    while (count_of(held) != 0) {
        push(ld32(q.self + kPending), item(held, 0));
        ithiscall(kRefArrayRemoveAt, held, 0u);
    }
    ithiscall(kDetach, manager());
}

// The object results of the last invoke.
uint32_t object_results(const Seq& q) {
    const uint32_t store = ld32(q.calls + 0x10);
    return store != 0 ? ld32(store + 0x28) : 0;
}

void attach_scene_objects(const Seq& q) {
    q.call_by_name(kMethodScene, kKeyHasScene);
    if (static_cast<int32_t>(ithiscall(kCountBools, q.calls)) > 0) {
        ithiscall(kFindMethodByName, q.calls, kMethodScene);
        ithiscall(kPushString, q.calls, kArgA);
        ithiscall(kPushString, q.calls, kArgB);
        ithiscall(kInvoke, q.calls, kKeyPrepare);
        const uint32_t requests = ld32(q.self + kRequests);
        for (uint32_t i = 1; i < count_of(requests); ++i) {
            const uint32_t o = item(requests, i);
            if ((ithiscall(kClassEquals, o, ld32(kSlotSceneSet)) & 0xFF) == 0) continue;
            ithiscall(kFindMethodByName, q.calls, kMethodScene);
            ithiscall(kPushString, q.calls, path_text(o));
            ithiscall(kInvoke, q.calls, kKeyFind);
            const uint32_t results = object_results(q);
            if (count_of(results) > 0) ithiscall(kAppendChild, item(results, 0), o);
        }
    }
    q.set_state(7);
}

void finish(const Seq& q, uint32_t buffer) {
    if (const uint32_t h = target_holder(q, buffer)) ithiscall(kFindTarget, h, kKindDone, buffer);
    q.set_state(-1);
    uint32_t codes[4];
    for (int k = 0; k < 4; ++k) codes[k] = intern(kQuietCodes[k]);
    const uint32_t code = intern(q.code());
    if (code != codes[0] && code != codes[1] && code != codes[2]) {
        st8(q.rs + kRsFlagA, 1);
        if (code != codes[3]) st8(q.rs + kRsFlagB, 1);
    }
    for (uint32_t c : codes) obj::string_drop_ref(c);
    obj::string_drop_ref(code);
}

}  // namespace

MIREL_FN(fw_loadseq_update, 0x001CC670) {
    const Seq q{g_cpu.ecx, ld32(g_cpu.ecx + kRunState), ld32(g_cpu.ecx + kCalls)};
    if (q.rs == 0) {
        static std::atomic<bool> told{false};
        log_once(told, "no run state bound", q.self);
        return ret();
    }
    if (static_cast<int32_t>(ld32(q.rs + kRsBusy)) > 0) return ret();
    const uint32_t position = ld32(q.self + kState) + 1;
    if (position > 103) {
        q.set_state(-1);
        return ret();
    }
    const uint32_t target = jt8(kCaseBytes, kCaseTable, position);
    seh_enter(kUpdateHandler);
    const uint32_t buffer = stack_alloc(kTargetNameSize);
    switch (target) {
        case 0x001CC6B9: start_request(q); break;
        case 0x001CC792: scene_file_loaded(q); break;
        case 0x001CCA27: names_loaded(q); break;
        case 0x001CCA9F:
            q.call_by_name(kMethodSetUp, kKeyPoll);
            if (q.bool0()) q.set_state(102);
            break;
        case 0x001CCADC: queue_names(q); break;
        case 0x001CCB72:
            if (load_step(q.self, ld32(q.self + kNames)) == 1) {
                st32(q.self + kIndex, 0);
                q.set_state(3);
            }
            break;
        case 0x001CCBA2:
            if (const uint32_t h = target_holder(q, buffer)) {
                ithiscall(kResetTargets, h);
                ithiscall(kFindTarget, h, kKindA, buffer);
                ithiscall(kFindTarget, h, kKindB, buffer);
            }
            q.set_state(4);
            break;
        case 0x001CCC13: scene_state_resources(q); break;
        case 0x001CCCD3: q.set_state(21); break;
        case 0x001CCCED: q.set_state(5); break;
        case 0x001CCD07:
            if (thiscall(&fw_loadseq_release_pending, q.self) != 0) {
                ithiscall(kRefArrayClear, ld32(q.self + kPending));
                q.set_state(6);
            }
            break;
        case 0x001CCD38: attach_scene_objects(q); break;
        case 0x001CCE31:
            q.call_by_name(kMethodReady, kKeyReady);
            if (const uint32_t h = target_holder(q, buffer)) ithiscall(kFindTarget, h, kKindReady, buffer);
            q.set_state(8);
            break;
        case 0x001CCE9C:
            st8(q.rs + kRsRunning, 1);
            q.set_state(9);
            break;
        case 0x001CCEBA: finish(q, buffer); break;
        case 0x001CCFE1: q.set_state(-1); break;
        case 0x001CCFE8: break;
        default: ithiscall(target, q.self); break;
    }
    g_cpu.esp += kTargetNameSize;
    seh_leave();
    ret();
}
