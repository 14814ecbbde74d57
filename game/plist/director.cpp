// The director's default call: named calls addressed to an actor run one of
// the built-in actions (found through the action-name table and the
// dispatch table of the game image) or start the command list of that name.
#include "game/core/core.h"
#include "game/fw/fw.h"
#include "game/obj/interning.h"
#include "game/heap/refusal.h"
#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace plist;

namespace {

// One call on an actor: the director, the target and the records found
// from it. B is 0 when the target has no body; S is 0 once the actor was
// released; X is 0 without a body.
struct Call {
    uint32_t dir, t, tag, b, s, x, v;
    uint32_t comp() const { return ld32(dir + kDirCalls); }
    bool active() const { return ld8(t + kNodeActive) != 0; }
    bool live() const { return active() && s != 0; }
    // Call values (bounded reads: a missing value reads as zero).
    uint32_t str(uint32_t i) const { return ithiscall(kGetString, comp(), i); }
    uint32_t int_(uint32_t i) const { return ithiscall(kGetInt, comp(), i); }
    uint32_t obj(uint32_t i) const { return ithiscall(kGetObject, comp(), i); }
    float flt(uint32_t i) const {
        ithiscall(kGetFloat, comp(), i);
        return static_cast<float>(fpop());
    }
    void vec3(uint32_t out, uint32_t i) const { ithiscall(kGetVec3, comp(), out, i); }
    void matrix(uint32_t out, uint32_t i) const { ithiscall(kGetMatrix, comp(), out, i); }
    uint32_t count(uint32_t fn) const { return ithiscall(fn, comp()); }
    void push(uint32_t fn, uint32_t value) const { ithiscall(fn, comp(), value); }
    // plist_call_method with the actor's script name and bound index.
    void call_method(uint32_t name, uint32_t argument) const {
        call_method_on(name, text_of(v), ld32(t + kNodeWord), argument);
    }
    void call_method_on(uint32_t name, uint32_t qualifier, uint32_t index, uint32_t argument) const {
        ithiscall(kCallMethod, comp(), name, qualifier, index, argument);
    }
};

void refresh_world_box(const Call& c) {
    const uint32_t box = ld32(c.s + kStModelBox);
    if (box != 0) ithiscall(kUpdateWorldBox, c.dir, c.x, box);
}

void release_field(uint32_t self, uint32_t offset) {
    const uint32_t old = ld32(self + offset);
    st32(self + offset, 0);
    obj::drop_ref(old);
}

// The shared end of the shut-down name and of deactivation.
void shut_down(const Call& c, bool release_state) {
    ithiscall(kStorePush, c.comp());
    c.call_method(kCallMethodName, kShutDownArgument);
    if (c.s != 0) ithiscall(kAttachedNotify, ld32(c.s + kStChildren), c.t);
    if (release_state) release_field(c.b, kBodyState);
    if (c.x != 0) release_field(c.x, kXformBox);
    ithiscall(kTimersRemoveAll, c.t);
}

// Starts the command list named by the tag and runs it to its first yield.
void start_list(const Call& c) {
    const uint32_t descriptor = ld32(kEntryDescriptorPtr);
    const uint32_t group = ithiscall(kArrayFindByName, ld32(c.v + kScriptEntries), descriptor, kListGroupName);
    const uint32_t list = group == 0 ? 0 : ithiscall(kArrayFindByName, ld32(group + 16), descriptor, c.tag);
    if (c.s == 0 || list == 0) {
        heap::refuse("director %08X: no command list \"%s\" to start on %08X", c.dir, gstr(c.tag), c.t);
        return;
    }
    const uint32_t s = c.s;
    ithiscall(kSetName20, s, c.tag);
    ithiscall(kSetObject24, s, list);
    st32(s + kStPos, thiscall(&plist_find_label_index, c.dir, s));
    st32(s + kStGate, 0);
    st32(s + kStMode, 0);
    st32(s + kStModeDetail, 0);
    const uint32_t pairs = ld32(s + kStPairs);
    if (pairs != 0) st32(pairs + core::kArrayCount, 0);
    ithiscall(kSetName76, s, 0u);
    ithiscall(kAttachedNotify, ld32(s + kStChildren), c.t);
    ithiscall(kSetName48, s, 0u);
    ithiscall(kSetName52, s, 0u);
    ithiscall(kSetName56, s, 0u);
    st8(s + kStAnnounce, 1);
    st8(s + kStQuery, 1);
    st8(s + kStExchange, 1);
    if (ldf(s + kStDelay) < ldf(kDelayFloor)) stf(s + kStDelay, 0.0f);
    const uint32_t channels = ld32(s + kStChannels);
    if (channels != 0 && obj::count_of(channels) >= 4) {
        const uint32_t ch = obj::element(channels, 3);
        st8(ch + 8, 0);
        st32(ch + 28, 0);
        if (ld8(ch + 32) != 0) ithiscall(kTrackRestart, ch);
    }
    thiscall(&plist_run_command_list, c.dir, c.v, c.t, s);
    vcall(c.dir, kDirAfterListSlot, c.t);
}

void default_path(const Call& c) {
    if (!c.active()) return;
    if (core::guest_text_equal(c.tag, kIdleName)) {
        vcall(c.dir, kDirIdleSlot, c.t);
        if (c.s != 0) ithiscall(kSetName20, c.s, kIdleName);
    } else if (core::guest_text_equal(c.tag, kShutDownName)) {
        shut_down(c, false);
        ithiscall(kStorePop, c.comp());
    } else {
        start_list(c);
    }
}


// A new object of a framework class for the director, through its
// reference-pointer creator (method on the RefPtr, (&heap)); one reference.
uint32_t create_for(const Call& c, uint32_t creator) {
    const uint32_t slots = stack_alloc(8);
    st32(slots, 0);
    st32(slots + 4, fw::creation_heap(c.dir));
    ithiscall(creator, slots, slots + 4);
    const uint32_t made = ld32(slots);
    g_cpu.esp += 8;
    return made;
}

void activate(const Call& c) {
    st8(c.t + kNodeActive, 1);
    const uint32_t strings = c.count(kCountStrings);
    const uint32_t name = strings == 0 ? 0 : obj::intern(c.str(strings == 1 ? 0 : 1));
    vcall(c.dir, kDirActivatedSlot, c.t);
    if (c.s != 0 && c.x != 0) {
        const uint32_t max = ld32(c.s + kStMaxRecord), cur = ld32(c.s + kStCurRecord);
        if (ld32(max + kRecordValue) == 0) {
            st32(max + kRecordValue, 100);
            st32(cur + kRecordValue, 100);
        }
        const uint32_t parts = ld32(c.x + kXformParts);
        const uint32_t first = parts != 0 && obj::count_of(parts) > 0 ? obj::element(parts, 0) : 0;
        ithiscall(kSetObject232, c.s, first == 0 ? 0 : ld32(first + 12));
        release_field(c.x, kXformBox);
        take_facing(c.s, c.x + kXformMatrix);
        if (ithiscall(kFindEntry, c.v, kEntryName) != 0 || ithiscall(kFindEntry, c.v, kReactionEntryAlt) != 0) {
            const uint32_t record = create_for(c, kReactionCreator);
            ithiscall(kSetObject80, c.s, record);
            obj::drop_ref(record);
        }
    } else {
        heap::refuse("director %08X: activating %08X without a state", c.dir, c.t);
    }
    vcall(c.dir, kDirSendSlot, c.t, name == 0 ? kFirstListName : name);
    if (c.s != 0 && c.x != 0) refresh_world_box(c);
    obj::string_drop_ref(name);
}

void deactivate(const Call& c) {
    if (!c.active()) return;
    vcall(c.dir, kDirDeactivatingSlot, c.t);
    shut_down(c, c.b != 0);
    st8(c.t + kNodeActive, 0);
    ithiscall(kStorePop, c.comp());
}

void push_list_names(const Call& c) {
    c.push(kPushString, kIdleName);
    const uint32_t group = ithiscall(kFindEntry, c.v, kListGroupName);
    if (group == 0) {
        heap::refuse("director %08X: script %08X holds no command lists", c.dir, c.v);
        return;
    }
    const uint32_t lists = ld32(group + 16);
    for (int32_t i = 0; i < obj::count_of(lists); ++i) c.push(kPushString, text_of(obj::element(lists, i)));
}

void place_matrix(const Call& c) {
    if (!c.live() || c.x == 0 || c.count(kCountMatrices) == 0) return;
    const uint32_t m = stack_alloc(64);
    c.matrix(m, 0);
    vcall(c.x, kXformSetMatrixSlot, m);
    take_facing(c.s, m);
    g_cpu.esp += 64;
    refresh_world_box(c);
}

void push_placement(const Call& c) {
    c.push(kPushInt, ld32(c.t + kNodeWord));
    c.push(kPushMatrix, c.x + kXformMatrix);
    c.push(kPushObject, c.x);
}

void pause(const Call& c, bool paused) {
    if (!c.live()) return;
    fld(paused ? 0.0 : 1.0);
    const uint32_t rate = stack_alloc(4);
    fstp_m32(rate);
    g_cpu.esp += 4;
    ithiscall(kTimersSetRate, c.t, ld32(rate));
    c.call_method(kCallMethodName, paused ? kPauseArgument : kResumeArgument);
    st8(c.s + kStPaused, paused ? 1 : 0);
    if (paused) vcall(c.dir, kDirPausedSlot, c.t);
}

// The transform's first part, when it is of the part class with three
// entries: its float array +32.
uint32_t first_part(const Call& c) {
    const uint32_t parts = ld32(c.x + kXformParts);
    return parts != 0 && obj::count_of(parts) > 0 ? obj::element(parts, 0) : 0;
}

void save_part_float(const Call& c) {
    if (!c.live() || c.x == 0 || ld32(c.s + kStSaved) != kNothingSaved) return;
    const uint32_t p = first_part(c);
    if (p == 0 || vcall(p, kClassSlotOf) != ld32(kPartClassSlot) || obj::count_of(ld32(p + 28)) != 3) return;
    const uint32_t floats = ld32(p + 32);
    if (obj::count_of(floats) > 2) {
        const uint32_t at = ld32(floats + core::kArrayData) + 8;
        st32(c.s + kStSaved, ld32(at));
        stf(at, 1e8f);
    }
    vcall(p, kPartChangedSlot);
}

void restore_part_float(const Call& c) {
    if (!c.live() || c.x == 0 || ld32(c.s + kStSaved) == kNothingSaved) return;
    const uint32_t p = first_part(c);
    if (p == 0) return;
    const uint32_t floats = ld32(p + 32);
    if (floats != 0 && obj::count_of(floats) > 2) st32(ld32(floats + core::kArrayData) + 8, ld32(c.s + kStSaved));
    st32(c.s + kStSaved, kNothingSaved);
    vcall(p, kPartChangedSlot);
}

void place_with_angles(const Call& c) {
    if (!c.live() || c.x == 0) return;
    const uint32_t p = stack_alloc(12), r = stack_alloc(12), m = stack_alloc(64);
    c.vec3(p, 0);
    c.vec3(r, 1);
    thiscall(&math_mat4_set_identity, m);
    thiscall(&math_mat4_set_translation_matrix, m, p);
    const uint32_t axes[3] = {kAxisX, kAxisY, kAxisZ};
    for (uint32_t k = 0; k < 3; ++k) {
        if (ldf(r + 4 * k) != ldf(kDelayFloor)) iccall(kRotateScaled, m, ld32(r + 4 * k), axes[k]);
    }
    vcall(c.x, kXformSetMatrixSlot, m);
    stf(c.s + kStTarget + 4, fl(xf(r + 4) * xf(kAngleScale)));
    g_cpu.esp += 88;
    ithiscall(kTurnActor, c.dir, c.v, c.t, c.s, 1u);
    refresh_world_box(c);
}

void push_values(const Call& c) {
    if (!c.live()) {
        c.push(kPushInt, 0);
        return;
    }
    c.push(kPushInt, ld32(ld32(c.s + kStCurRecord) + kRecordValue));
    c.push(kPushObject, ld32(c.s + kStCurRecord));
    c.push(kPushObject, ld32(c.s + kStMaxRecord));
}

void set_value(const Call& c) {
    if (!c.live()) return;
    const int32_t n = static_cast<int32_t>(c.int_(0));
    st32(ld32(c.s + kStCurRecord) + kRecordValue, static_cast<uint32_t>(n));
    const uint32_t max = ld32(c.s + kStMaxRecord) + kRecordValue;
    if (lds32(max) < n) st32(max, static_cast<uint32_t>(n));
}

bool bool_value(const Call& c, uint32_t i) { return (ithiscall(kGetBool, c.comp(), i) & 0xFF) != 0; }

// Whether the call value `text` equals the interned name `name` (a missing
// value or name never does).
bool same_text(uint32_t text, uint32_t name) { return text != 0 && name != 0 && core::guest_text_equal(text, name); }

void add_placement(const Call& c) {
    const uint32_t a = stack_alloc(12), b = stack_alloc(12);
    c.vec3(a, 0);
    if (c.count(kCountVec3s) == 2) {
        c.vec3(b, 1);
    } else {
        gmemcpy(b, kDefaultVec3, 12);
    }
    const uint32_t s0 = c.str(0), s1 = c.str(1);
    const uint32_t f = bits_of(c.flt(0));
    const uint32_t b0 = bool_value(c, 0) ? 1 : 0, b1 = bool_value(c, 1) ? 1 : 0;
    ithiscall(kAttachedAddPlacement, ld32(c.s + kStChildren), s0, s1, f, ld32(a), ld32(a + 4), ld32(a + 8), ld32(b),
              ld32(b + 4), ld32(b + 8), b0, b1);
    g_cpu.esp += 24;
}

void contact_reaction(const Call& c) {
    if (c.s == 0 || c.x == 0) return;  // no state: nothing to react with
    const uint32_t s = c.s;
    if (ldf(s + kStDelay) != ldf(kDelayFloor)) {
        const uint32_t vname = ld32(c.v + kScriptName);
        const uint32_t s0 = c.str(0);
        if (vname == 0 || ld8(vname) != 'p' || s0 == 0 || ld8(s0) != 'p' || ld32(s + kStCurRecord) == 0) return;
    }
    if (ld8(s + kStRunSlot38) == 0) return;
    const uint32_t running = ld32(s + kStListName);
    if (running != 0 && core::guest_text_equal(running, kIdleName)) return;

    if (ld32(s + kStBoxes) == 0) {
        const uint32_t list = create_for(c, kBoxListCreator);
        ithiscall(kSetObject212, s, list);
        obj::drop_ref(list);
    }
    const uint32_t o = c.obj(0);
    const uint32_t clock = ld32(c.dir + 12) + 80;
    const uint32_t boxes = ithiscall(kTrackedBoxesUpdate, ld32(s + kStBoxes), c.t, c.x + kXformMatrix, ld32(clock),
                                     ld32(clock + 4));
    int32_t k = -1;
    for (int32_t i = 0; boxes != 0 && i < obj::count_of(boxes); ++i) {
        if ((iccall(kBoxOverlaps, obj::element(boxes, i), o) & 0xFF) != 0) {
            k = i;
            break;
        }
    }
    if (k < 0) return;
    const uint32_t i0 = c.int_(0);
    const uint32_t m = stack_alloc(64), a = stack_alloc(12), self = stack_alloc(12);
    c.matrix(m, 0);
    const uint32_t s0 = c.str(0);
    const uint32_t i1 = c.int_(1);
    int32_t reply = -1;
    thiscall(&math_mat4_get_translation, m, a);
    thiscall(&math_mat4_get_translation, c.x + kXformMatrix, self);
    ithiscall(kStorePush, c.comp());
    bool post = true;
    if (s0 == 0 || ld8(s0) != 'p') {
        c.call_method_on(kContactMethod, s0, i1, kContactArgument);
        if (c.count(kCountInts) == 1) {
            reply = static_cast<int32_t>(c.int_(0));
            post = reply != kNoContactReply;
        } else {
            post = false;
        }
    }
    if (post) {
        post_actor_event(c.dir, c.t, kContactEventA, kContactEventB, text_of(c.v), i0, static_cast<uint32_t>(k), s0,
                         i1, static_cast<uint32_t>(reply));
        if (ld8(kEvPosted) != 0) {
            stf(s + kStTarget + 4, fl(xatan2(xf(a) - xf(self), xf(a + 8) - xf(self + 8))));
            ithiscall(kTurnActor, c.dir, c.v, c.t, s, 1u);
        }
    }
    g_cpu.esp += 88;
    ithiscall(kStorePop, c.comp());
    if (c.count(kCountBools) == 0) c.push(kPushBool, 1);
}

void effect(const Call& c, int kind) {
    if (c.s == 0 || c.x == 0) return;
    const uint32_t s = c.s;
    if (c.int_(0) == 0) {
        release_field(s, kStLink);
        return;
    }
    if (ld32(s + kStLink) != 0) return;
    static constexpr uint32_t kCreators[4] = {0, 0x001BF850, 0x001BF890, 0x001BF8B0};
    const uint32_t e = create_for(c, kCreators[kind]);
    const uint32_t holder = create_for(c, kHolderCreator);
    if (e == 0 || holder == 0) {
        heap::refuse("director %08X: no effect object of kind %d", c.dir, kind);
        obj::drop_ref(e);
        obj::drop_ref(holder);
        return;
    }
    const uint32_t local = stack_alloc(64), t = stack_alloc(12), v = stack_alloc(12);
    uint32_t placement = c.x + kXformMatrix;
    thiscall(&math_mat4_get_translation, c.x + kXformMatrix, t);
    if (kind != 1) {
        ccall(&math_mat4_copy, local, kEffectBase);
        thiscall(&math_mat4_set_translation, local, t);
        placement = local;
    }
    vcall(holder, kXformSetMatrixSlot, placement);
    ithiscall(kSetObject16, e, holder);
    obj::drop_ref(holder);
    if (kind == 1) {
        ithiscall(kSetMatrix20, e, placement);
    } else {
        ccall(&math_mat4_copy, e + 20, placement);
    }
    if (kind == 3) {
        st32(e + 84, ld32(t));
        stf(e + 88, 0.0f);
        st32(e + 92, ld32(t + 8));
        gmemcpy(e + 96, kDefaultVec3, 12);
        stf(e + 108, c.flt(0));
        stf(e + 112, c.flt(1));
    } else {
        c.vec3(v, 0);
        gmemcpy(e + 84, v, 12);
        if (kind == 2) {
            stf(e + 104, c.flt(0));
            stf(e + 108, c.flt(1));
            stf(e + 96, c.flt(2));
            stf(e + 100, c.flt(3));
        }
    }
    g_cpu.esp += 88;
    ithiscall(kSetObject204, s, e);
    obj::drop_ref(e);
}

// Runs the built-in action at `body`; false for the default path (and for
// an address that is no action body).
bool run_action(const Call& c, uint32_t body) {
    switch (body) {
    case 0x001C2096: activate(c); break;
    case 0x001C2242: deactivate(c); break;
    case 0x001C22FB: c.push(kPushBool, ld8(c.t + kNodeActive)); break;
    case 0x001C230E:
        c.push(kPushBool, c.live() && same_text(c.str(0), ld32(c.s + kStListName)) ? 1 : 0);
        break;
    case 0x001C2377:
        if (c.live()) add_placement(c);
        break;
    case 0x001C242B:
        if (c.live()) {
            const uint32_t text = c.str(0);
            ithiscall(kAttachedAddNamedFloat, ld32(c.s + kStChildren), text, bits_of(c.flt(0)));
        }
        break;
    case 0x001C2469: push_list_names(c); break;
    case 0x001C24B9: st8(c.dir + kDirFlag, 1); break;
    case 0x001C24C2: st8(c.dir + kDirFlag, 0); break;
    case 0x001C24CB: c.push(kPushString, text_of(c.v)); break;
    case 0x001C24E9:
        if (c.active()) c.push(kPushString, text_of(c.v));
        break;
    case 0x001C2512: place_matrix(c); break;
    case 0x001C2582:
        if (c.active() && c.x != 0) push_placement(c);
        break;
    case 0x001C258D:
        if (c.x != 0) push_placement(c);
        break;
    case 0x001C25B9:
        if (c.live() && c.x != 0 && ldf(c.s + kStDelay) == ldf(kDelayFloor)) c.push(kPushMatrix, c.x + kXformMatrix);
        break;
    case 0x001C25F4:
        if (c.active()) {
            const uint32_t q = ithiscall(kFwChildFind, c.t, kAttachmentChild);
            if (q != 0) c.push(kPushObject, q);
        }
        break;
    case 0x001C2621:
        if (c.live()) st8(c.s + kStRunSlot38, 1);
        break;
    case 0x001C263D:
        if (c.live()) {
            st8(c.s + kStRunSlot38, 0);
            vcall(c.dir, kDirSlot40, c.t);
        }
        break;
    case 0x001C2665: pause(c, true); break;
    case 0x001C26BD: pause(c, false); break;
    case 0x001C270C: save_part_float(c); break;
    case 0x001C2796: restore_part_float(c); break;
    case 0x001C27F2: place_with_angles(c); break;
    case 0x001C28F5:
        if (c.live()) {
            const uint32_t key = c.str(0);
            ithiscall(kSetNamedProperty, c.dir, c.t, c.s, key, c.str(1));
        }
        break;
    case 0x001C292E: push_values(c); break;
    case 0x001C2974: set_value(c); break;
    case 0x001C29AB:
        if (c.live()) c.push(kPushInt, ld32(c.s + kStWord16));
        break;
    case 0x001C29CF: contact_reaction(c); break;
    case 0x001C2C40: vcall(c.dir, kDirSlot45, c.t); break;
    case 0x001C2C51: effect(c, 1); break;
    case 0x001C2D52: effect(c, 2); break;
    case 0x001C2EBE: effect(c, 3); break;
    default:
        if (body != kDefaultPathEntry) heap::refuse("director: action table entry %08X is no action", body);
        return false;
    }
    return true;
}

}  // namespace

MIREL_FN(plist_director_default_call, 0x001C2010) {
    Call c{};
    c.dir = g_cpu.ecx;
    c.t = arg(1);
    c.tag = arg(2);
    c.b = actor_body(c.t);
    c.s = c.b == 0 ? 0 : ld32(c.b + kBodyState);
    c.x = c.b == 0 ? 0 : ld32(c.b + kBodyTransform);
    c.v = ld32(c.t + kNodeScript);
    if ((vcall(c.dir, kDirHookSlot, c.t, c.tag) & 0xFF) == 0) {
        const uint32_t names = iccall(kActionNames);
        const uint32_t k = istdcall(kFindNameIndexCached, names, c.tag);
        const uint32_t body = k < kActionCount ? jt32(kActionTable, k) : kDefaultPathEntry;
        if (!run_action(c, body)) default_path(c);
    }
    g_cpu.set_al(1);
    ret(8);
}
