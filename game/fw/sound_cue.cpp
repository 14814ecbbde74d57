// Sound cues.
#include "game/fw/sound_cue.h"

#include <bit>
#include <cstring>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_arrays.h"
#include "game/plist/calls.h"
#include "game/plist/deferred.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace fwcue;

namespace {

int32_t count_of(uint32_t list) { return list != 0 ? obj::count_of(list) : 0; }
uint32_t text_of(uint32_t name) { return name != 0 ? name : core::kEmptyText; }
uint32_t f2u(float v) { return std::bit_cast<uint32_t>(v); }
int64_t owner_clock(uint32_t self) {
    return static_cast<int64_t>(ld64(ld32(self + fwbind::kOwner) + kOwnerClock));
}
uint32_t calls_of(uint32_t self) { return ld32(self + fwbind::kCalls); }
uint32_t buffer_text(uint32_t buffer) {
    const uint32_t t = ld32(buffer + 8);
    return t != 0 ? t : ld32(kNoTextPtr);
}
int32_t count(uint32_t calls, mirel_fn f) { return static_cast<int32_t>(thiscall(f, calls)); }

// The definition list answered by the definition-list component, or 0.
uint32_t definition_list(uint32_t calls) {
    thiscall(&plist_call_method_by_name, calls, kListCall, kListWord);
    if (count(calls, &plist_count_objects) < 1) return 0;
    return thiscall(&plist_get_object, calls, 0);
}

uint64_t handle_of(uint32_t eax) { return (static_cast<uint64_t>(g_cpu.edx) << 32) | eax; }

void repost(uint32_t calls, uint32_t track) {
    thiscall(&plist_enter_method_by_name, calls, kBindName);
    thiscall(&plist_push_string, calls, text_of(ld32(track + kTrackName)));
    thiscall(&plist_push_frame, calls, kRepostWord, 11, 0);
}

// Start a track by name (string 0); false when the name is no track.
bool start_track(uint32_t self, uint32_t element) {
    const uint32_t calls = calls_of(self), e = ld32(self + kEmitter);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    const uint32_t s = thiscall(&plist_get_string, calls, 0);
    const int32_t j = static_cast<int32_t>(stdcall(&fw_soundcue_find_track, element, s));
    if (j == -1) return false;
    const uint32_t t = obj::element(ld32(d + kTracks), j);
    const uint16_t kind = ld16(t + kTrackKind);
    const uint32_t named = ld32(d + kNamed);
    if (kind == 1) {
        const uint32_t current = ld32(self + kCurrent);
        if (current != 0 && core::guest_text_equal(current, text_of(ld32(t + kTrackName)))) return true;
        const uint64_t h = handle_of(ithiscall(kStartEntry, e, 0, t, named));
        if (h != 0) {
            thiscall(&app_string_assign, self + kCurrent, ld32(t + kTrackName));
        } else {
            repost(calls, t);
        }
    } else if (kind == 2) {
        if (handle_of(ithiscall(kStartEntry, e, 0, t, named)) == 0) repost(calls, t);
    } else {
        const int64_t now = owner_clock(self);
        const uint32_t marks = ld32(self + kMarks);
        bool busy = false;
        for (int32_t k = 0; k < count_of(marks) && !busy; ++k) {
            const uint32_t m = obj::element(marks, k);
            busy = m != 0 && lds32(m + kMarkTrack) == j && static_cast<int64_t>(ld64(m + kMarkEnd)) > now;
        }
        if (busy) {
            thiscall(&plist_push_int, calls, 0);
            thiscall(&plist_push_pair, calls, 0, 0);
            return true;
        }
        const uint64_t h = handle_of(ithiscall(kPlay, e, named, t));
        thiscall(&plist_push_int, calls, static_cast<uint32_t>(kind));
        thiscall(&plist_push_pair, calls, static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32));
        if (static_cast<int32_t>(h >> 32) >= 0 && h != 0 && marks != 0) {
            Frame f(8);
            const uint32_t slot = f.local(8), heap = f.local(4);
            st32(heap, fw::creation_heap(self));
            thiscall(&fw_new_cue_busy_mark, slot, heap);
            const uint32_t mark = ld32(slot);
            if (mark != 0) {
                st32(mark + kMarkTrack, static_cast<uint32_t>(j));
                st64(mark + kMarkEnd, static_cast<uint64_t>(now + kGuardTime));
                obj::push_ref(marks, mark);
                obj::drop_ref(mark);
            }
            f.leave();
        }
    }
    return true;
}

void ramp(uint32_t self) {
    const uint32_t calls = calls_of(self), e = ld32(self + kEmitter);
    const uint32_t s = thiscall(&plist_get_string, calls, 0);
    const bool up = core::guest_text_equal(s, kL2), down = !up && core::guest_text_equal(s, kL4);
    const uint32_t from = f2u(up ? 0.0f : 1.0f), to = f2u(up ? 1.0f : 0.0f), time = f2u(10.0f);
    if (count(calls, &plist_count_pairs) > 0) {
        thiscall(&plist_get_pair, calls, 0);
        const uint32_t lo = g_cpu.eax, hi = g_cpu.edx;
        if (up || down) ithiscall(kFadeByKeys, e, lo, hi, from, to, time);
    } else if (count(calls, &plist_count_strings) >= 2) {
        const uint32_t n = thiscall(&plist_get_string, calls, 1);
        if (up || down) ithiscall(kFadeByName, e, n, from, to, time);
        const uint32_t current = ld32(self + kCurrent);
        if (current != 0 && core::guest_text_equal(current, text_of(n))) {
            thiscall(&app_string_assign, self + kCurrent, 0);
        }
    }
}

enum class Stage { kName, kDefinition, kObject, kCompare };

// The collection's search, from `stage` with the indices held in the frame
// at `fp`: each collected name picks the first same-named object of the
// listed definitions' track lists for the sound system's entry list.
void collect_search(uint32_t fp, Stage stage) {
    const uint32_t names = ld32(fp - kFrNames), list = ld32(fp - kFrList), e = ld32(fp - kFrEmitter);
    int32_t ui = lds32(fp - kFrName), li = lds32(fp - kFrDefinition), oi = lds32(fp - kFrObject);
    for (;;) {
        st32(fp - kFrName, static_cast<uint32_t>(ui));
        st32(fp - kFrDefinition, static_cast<uint32_t>(li));
        st32(fp - kFrObject, static_cast<uint32_t>(oi));
        if (stage == Stage::kName) {
            if (ui >= count_of(names)) return;
            li = 0;
            stage = Stage::kDefinition;
            continue;
        }
        const uint32_t definition = li < count_of(list) ? obj::element(list, li) : 0;
        const uint32_t objects = definition != 0 ? ld32(definition + kTracks) : 0;
        if (stage == Stage::kDefinition) {
            if (li >= count_of(list)) {
                ++ui;
                stage = Stage::kName;
                continue;
            }
            oi = 0;
            stage = Stage::kObject;
            continue;
        }
        if (stage == Stage::kObject) {
            if (oi >= count_of(objects)) {
                ++li;
                stage = Stage::kDefinition;
                continue;
            }
            stage = Stage::kCompare;
            continue;
        }
        const uint32_t o = oi < count_of(objects) ? obj::element(objects, oi) : 0;
        const uint32_t u = obj::element(names, ui);
        if (o != 0 && u != 0 && core::guest_text_equal(text_of(ld32(o + kTrackName)), u)) {
            if (const uint32_t entries = ld32(e + kEntries); entries != 0) obj::push_ref(entries, o);
            ++ui;
            stage = Stage::kName;
            continue;
        }
        ++oi;
        stage = Stage::kObject;
    }
}

// The rest of the collection once the search is done: the names and the
// scratch buffer are released and the sound system loads its entries.
void collect_finish(uint32_t fp) {
    obj::drop_ref(ld32(fp - kFrNames));
    obj::drop_ref(ld32(fp - kFrScratch));
    ithiscall(kLoadAll, ld32(fp - kFrEmitter));
}

// Whether `names` holds an equal text.
bool holds(uint32_t names, uint32_t text) {
    for (int32_t k = 0; k < count_of(names); ++k) {
        const uint32_t s = obj::element(names, k);
        if (s != 0 && core::guest_text_equal(s, text)) return true;
    }
    return false;
}

bool collect(uint32_t self, uint32_t element) {
    const uint32_t calls = calls_of(self), e = ld32(self + kEmitter);
    const uint32_t d = ld32(element + fwbind::kElemDefinition);
    const uint32_t tag = ld32(d + kTag);
    if (tag == 0) return false;
    const uint32_t list = definition_list(calls);
    if (list == 0) return false;
    const uint32_t run = ld32(self + fwbind::kRunState);
    const uint32_t scratch = run != 0 ? ld32(run + kRunScratch) : 0;
    if (scratch == 0) return false;
    Frame f(kFrSize + 4);
    const uint32_t fp = g_cpu.ebp;
    st32(fp - kFrSelf, self);
    st32(fp - kFrElement, element);
    st32(fp - kFrEmitter, e);
    st32(fp - kFrList, list);
    st32(fp - kFrHeap, fw::creation_heap(self));
    ithiscall(kNewStringArray, fp - kFrNames, fp - kFrHeap);
    const uint32_t names = ld32(fp - kFrNames);
    if (names == 0) {
        f.leave();
        return false;
    }
    obj::add_ref(scratch);
    st32(fp - kFrScratch, scratch);
    const uint32_t named = ld32(d + kNamed);
    for (int32_t k = 0; k < count_of(named); ++k) {
        const uint32_t o = obj::element(named, k);
        const uint32_t m = o != 0 ? text_of(ld32(o + kTrackName)) : core::kEmptyText;
        ithiscall(kStringAssign, scratch, m);
        ithiscall(kSplitExtension, scratch);
        ithiscall(kErase, scratch, 0, 1);
        if (!core::guest_text_equal(buffer_text(scratch), tag)) continue;
        ithiscall(kStringAssign, scratch, m);
        ithiscall(kSplitDir, scratch);
        ithiscall(kToLower, scratch);
        const uint32_t text = buffer_text(scratch);
        if (holds(names, text)) continue;
        const int32_t n = count_of(names);
        const uint32_t s = thiscall(&obj_intern_cstr, ccall(&app_string_pool), text);
        if (obj::strarray_set_count(names, n + 1)) {
            obj::set_element(names, n, s);
        } else {
            obj::drop_ref(s);
        }
    }
    st32(fp - kFrName, 0);
    collect_search(fp, Stage::kName);
    collect_finish(fp);
    f.leave();
    return true;
}

// A loop head entered from the handler's frame: finish the handler.
void collect_resume(Stage stage) {
    const uint32_t fp = g_cpu.ebp;
    collect_search(fp, stage);
    collect_finish(fp);
    g_cpu.esp = fp;
    g_cpu.ebp = pop();
    g_cpu.set_al(1);
    ret(8);
}

void push_playing(uint32_t self, uint32_t name) {
    const uint32_t r = ithiscall(kIsPlaying, ld32(self + kEmitter), name);
    thiscall(&plist_push_bool, calls_of(self), r & 0xFF);
}

uint32_t voice_name(uint32_t voice) { return voice != 0 ? text_of(ld32(voice + kVoiceName)) : core::kEmptyText; }

}  // namespace

MIREL_FN(fw_get_class_sound_cue_definition, 0x001D1710) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_new_cue_busy_mark, 0x001D1720) {
    const uint32_t slot = g_cpu.ecx;
    st32(slot, iccall(kNewBusyMark, ld32(arg(1))));
    g_cpu.eax = slot;
    ret(4);
}

MIREL_FN(fw_soundcue_bind_element, 0x001D1740) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    const uint32_t d = ld32(element + fwbind::kElemDefinition), e = ld32(self + kEmitter);
    thiscall(&plist_bind_entry, calls_of(self), element, kBindName, 0, 0xFFFFFFFFu);
    if (e != 0) {
        st32(e + kValue, static_cast<uint32_t>(static_cast<int32_t>(lds16(d + kEmitterValue))));
        ithiscall(kSetLevelOnce, e, static_cast<uint32_t>(static_cast<int32_t>(lds16(d + kEmitterLevel))));
    }
    if (ld32(d + kTag) == 0) st32(d + kTag, thiscall(&obj_intern_cstr, ccall(&app_string_pool), kDefaultTag));
    if (e != 0) {
        const bool same = std::memcmp(gptr(ld32(d + kTag)), gptr(kDefaultTag), 4) == 0;
        st32(e + kFlag64, same ? 0 : 1);
    }
    ret(4);
}

MIREL_FN(fw_soundcue_update_element, 0x001D17E0) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    uint32_t state = ld32(element + fwbind::kElemState);
    if (state == 0) {
        const uint32_t list = definition_list(calls_of(self));
        if (list == 0) return ret(4);
        for (int32_t i = 0; i < count_of(list);) {
            const uint32_t def = obj::element(list, i);
            const uint32_t name = def != 0 ? text_of(ld32(def + 8)) : core::kEmptyText;
            if (std::memcmp(gptr(name), gptr(kKeptName), 8) == 0) {
                ++i;
                continue;
            }
            if (def != 0) {
                if (const uint32_t tracks = ld32(def + kTracks); tracks != 0) obj::release_all_free(tracks);
            }
            obj::remove_at(list, i);
        }
        if (const uint32_t e = ld32(self + kEmitter); e != 0) ithiscall(kSelectSet, e, kDefaultSet);
        st32(element + fwbind::kElemState, 1);
        st32(element + fwbind::kElemLocalC, 0);
        st32(element + fwbind::kElemLocalB, 0);
        st32(element + fwbind::kElemLocalA, 0);
        state = 1;
    }
    if (state == 1) {
        const int64_t now = owner_clock(self);
        const uint32_t marks = ld32(self + kMarks);
        for (int32_t i = 0; i < count_of(marks);) {
            const uint32_t m = obj::element(marks, i);
            if (m != 0 && static_cast<int64_t>(ld64(m + kMarkEnd)) < now) {
                obj::remove_at(marks, i);
            } else {
                ++i;
            }
        }
    }
    ret(4);
}

MIREL_FN(fw_soundcue_find_track, 0x001D1920) {
    const uint32_t element = arg(1), name = arg(2);
    const uint32_t tracks = ld32(ld32(element + fwbind::kElemDefinition) + kTracks);
    int32_t found = -1;
    for (int32_t i = 0; i < count_of(tracks) && found < 0; ++i) {
        const uint32_t t = obj::element(tracks, i);
        if (t != 0 && core::guest_text_equal(text_of(ld32(t + kTrackName)), text_of(name))) found = i;
    }
    g_cpu.eax = static_cast<uint32_t>(found);
    ret(8);
}

MIREL_FN(fw_soundcue_reset, 0x001D19A0) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kEmitter) == 0) {
        const uint32_t e = ithiscall(fwbind::kFindChildByClass, ld32(self + fwbind::kOwner), ld32(0x003BC670));
        obj::add_ref(e);
        const uint32_t old = ld32(self + kEmitter);
        st32(self + kEmitter, e);
        obj::drop_ref(old);
    }
    if (const uint32_t marks = ld32(self + kMarks); marks != 0) obj::release_all_free(marks);
    ret();
}

// The sound system must exist for any case to run; without it the call is
// not handled.
MIREL_FN(fw_soundcue_on_call, 0x001D1A30) {
    static const fwbind::CallCases cases{kCallNames, kJumpTable, 0, 23, 1};
    fwbind::handle_call(cases, [](uint32_t target, uint32_t self, uint32_t element,
                                  uint32_t) -> std::optional<bool> {
        const uint32_t calls = calls_of(self), e = ld32(self + kEmitter);
        const uint32_t d = ld32(element + fwbind::kElemDefinition);
        if (e == 0) return false;
        switch (target) {
        case 0x001D1A89:
            if (count(calls, &plist_count_pairs) == 0) return false;
            thiscall(&plist_get_pair, calls, 0);
            ithiscall(kStopByKeys, e, g_cpu.eax, g_cpu.edx);
            return true;
        case 0x001D1AB4:
            st8(e + kByte60, 1);
            return start_track(self, element);
        case 0x001D1ABB:
            return start_track(self, element);
        case 0x001D1D39:
            ithiscall(kResumeByName, e, thiscall(&plist_get_string, calls, 0));
            return true;
        case 0x001D1D55:
            ramp(self);
            return true;
        case 0x001D1E96: {
            if (count(calls, &plist_count_strings) < 1 || count(calls, &plist_count_floats) < 3) return false;
            float v[3];
            for (uint32_t k = 0; k < 3; ++k) {
                thiscall(&plist_get_float, calls, k);
                v[k] = static_cast<float>(fpop());
            }
            ithiscall(kFadeByName, e, thiscall(&plist_get_string, calls, 0), f2u(v[0]), f2u(v[1]), f2u(v[2]));
            return true;
        }
        case 0x001D1F0B:
            ithiscall(kStopGroup, e, 1);
            thiscall(&app_string_assign, self + kCurrent, 0);
            return true;
        case 0x001D1F25:
            ithiscall(kStopGroup, e, 2);
            return true;
        case 0x001D1F36:
            ithiscall(kStopGroup, e, 4);
            return true;
        case 0x001D1F47:
            ithiscall(kSelectSet, e, thiscall(&plist_get_string, calls, 0));
            return true;
        case 0x001D1F61: {
            const uint32_t tracks = ld32(d + kTracks);
            for (int32_t i = 0; i < count_of(tracks); ++i) {
                const uint32_t t = obj::element(tracks, i);
                thiscall(&plist_push_string, calls, t != 0 ? text_of(ld32(t + kTrackName)) : core::kEmptyText);
            }
            return true;
        }
        case 0x001D1F9C:
            push_playing(self, count(calls, &plist_count_strings) >= 1 ? thiscall(&plist_get_string, calls, 0)
                                                                       : kDefaultName);
            return true;
        case 0x001D1FDA:
            push_playing(self, voice_name(ld32(e + kVoiceA)));
            return true;
        case 0x001D200A:
            push_playing(self, voice_name(ld32(e + kVoiceB)));
            return true;
        case 0x001D2027:
            ithiscall(kSetLevelOnce, e, thiscall(&plist_get_int, calls, 0));
            return true;
        case 0x001D2041:
        case 0x001D2052:
            ithiscall(kSetKind4, e, target == 0x001D2052 ? 1u : 0u);
            return true;
        case 0x001D2062:
            return collect(self, element);
        case 0x001D240C:
            thiscall(&plist_push_bool, calls, ithiscall(kPoll, e) & 0xFF);
            return true;
        case 0x001D2429:
            if (ld32(e + kFlag64) == 1) ithiscall(kUnload, e, 1);
            return true;
        case 0x001D243B:
            return false;
        default:
            return std::nullopt;
        }
    });
}

MIREL_FN(fw_soundcue_collect_next_name, 0x001D22A8) { collect_resume(Stage::kName); }
MIREL_FN(fw_soundcue_collect_next_definition, 0x001D2300) { collect_resume(Stage::kDefinition); }
MIREL_FN(fw_soundcue_collect_next_object, 0x001D2320) { collect_resume(Stage::kObject); }
MIREL_FN(fw_soundcue_collect_compare, 0x001D2322) { collect_resume(Stage::kCompare); }
