// What the framework's object methods share: the named-call services they
// reach by guest address, interning a text, and adding a new object to an
// owner's list under a temporary reference.
#pragma once

#include <cstdint>

#include "game/fw/fw.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

namespace fw {

// Named-method calls, methods of a CallContext.
inline constexpr uint32_t kPlistCallMethod = 0x001C5710;        // (name, qualifier, index, key)
inline constexpr uint32_t kPlistFindMethod = 0x001C52B0;        // (name, qualifier, index)
inline constexpr uint32_t kPlistFindMethodByName = 0x001C56F0;  // (name)
inline constexpr uint32_t kPlistInvoke = 0x001C4AD0;            // (key)
inline constexpr uint32_t kPlistPushInt = 0x001C5060;
inline constexpr uint32_t kPlistPushBool = 0x001C4FD0;
inline constexpr uint32_t kPlistPushFloat = 0x001C50F0;  // (float)
inline constexpr uint32_t kPlistPushString = 0x001C4460;
inline constexpr uint32_t kPlistPushObject = 0x001C43E0;
inline constexpr uint32_t kPlistPushVec3 = 0x001C51C0;    // (x, y, z)
inline constexpr uint32_t kPlistPushMatrix = 0x001C5240;  // (&Mat4)
inline constexpr uint32_t kPlistPushPair = 0x001C5160;    // (low, high)
inline constexpr uint32_t kPlistSetStoreFlag = 0x001C4300;
inline constexpr uint32_t kPlistCountBools = 0x001C4310;
inline constexpr uint32_t kPlistCountObjects = 0x001C43D0;
inline constexpr uint32_t kPlistGetObject = 0x001C4430;  // (index)
inline constexpr uint32_t kPlistGetInt = 0x001C50D0;     // (index)
inline constexpr uint32_t kPlistGetPair = 0x001C51A0;    // (index) -> EDX:EAX

// The process string pool and interning in it.
inline constexpr uint32_t kAppStringPool = 0x00011020;  // cdecl () -> pool
inline constexpr uint32_t kObjInternCstr = 0x0007D8B0;  // method on the pool (text)
// obj_refarray_push: method on the list (object); the list takes a reference.
inline constexpr uint32_t kRefArrayPush = 0x00076420;

// Reports (a few times) that an object for `owner` could not be made.
void report_no_object(uint32_t owner, uint32_t new_instance);

// A pooled copy of `text` with one reference (0 for a null text).
inline uint32_t intern_text(uint32_t text) {
    return mirel::ithiscall(kObjInternCstr, mirel::iccall(kAppStringPool), text);
}

// Runs `body(object)` while a temporary reference (the creation reference
// of `object`) is held under the guest's unwind frame, then drops it.
template <class Body>
void with_temporary_ref(uint32_t object, Body body) {
    using namespace mirel;
    push(0xFFFFFFFFu);  // the frame's state word
    seh_enter(kTemporaryRefHandler);
    const uint32_t state = g_cpu.esp + 8;
    st32(state, 0);
    body(object);
    st32(state, 0xFFFFFFFFu);
    obj::drop_ref(object);
    seh_leave();
    g_cpu.esp += 4;
}

// A new object from `new_instance` (cdecl (heap)) on the framework's heap
// for `owner`, filled by `fill` and appended to `list` (which takes a
// reference) while the creation reference is held; the list ends with the
// only reference. Returns the object, or 0 (one report line) when none
// could be made.
template <class Fill>
uint32_t add_new_to_list(uint32_t owner, uint32_t list, uint32_t new_instance, Fill fill) {
    using namespace mirel;
    const uint32_t object = iccall(new_instance, creation_heap(owner));
    if (object == 0) {
        report_no_object(owner, new_instance);
        return 0;
    }
    with_temporary_ref(object, [&](uint32_t o) {
        fill(o);
        ithiscall(kRefArrayPush, list, o);
    });
    return object;
}

}  // namespace fw
