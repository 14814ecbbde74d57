// The load sequence component: load requests offered to the owner node turn,
// one step per frame, into loaded scene content: the scene file named by the
// request's code, the fixed and named resource files, the set-up calls
// through the owner's CallComponent, the scene's call targets and the
// finishing flags of the run state. Methods take `this` in ECX and pop their
// arguments.
//
// LoadSequenceComponent (64 bytes): +0x0C owner node, +0x10 run state,
// +0x14 CallComponent, +0x18 module-E component (cached, not counted),
// +0x1C fixed-names flag, +0x20 heap countdown, +0x24 name list (interned
// strings), +0x28 requests (element 0 the current LoadRequest), +0x2C the
// file being loaded, +0x30 pending objects, +0x34 held scene objects, +0x38
// next name index, +0x3C state (-1 idle).
#pragma once

#include <cstdint>

void fw_string_prepend_cstr();      // ECX = string buffer, (text), pops 4
void fw_cast_clocked_object();      // cdecl (object) -> EAX object or 0
void fw_loadseq_bind_components();  // ()
void fw_loadseq_reset();            // ()
void fw_loadseq_release_pending();  // () -> EAX 1
void fw_loadseq_accept_object();    // (object), pops 4 -> AL taken
void fw_loadseq_load_step();        // (name list), pops 4 -> EAX 1 done, 0 not yet
void fw_loadseq_update();           // ()

namespace fwload {

inline constexpr uint32_t kOwner = 0x0C, kRunState = 0x10, kCalls = 0x14, kModuleE = 0x18, kFixedNames = 0x1C,
                          kCountdown = 0x20, kNames = 0x24, kRequests = 0x28, kLoading = 0x2C, kPending = 0x30,
                          kHeld = 0x34, kIndex = 0x38, kState = 0x3C;
// Run state fields.
inline constexpr uint32_t kRsRunning = 0x2C, kRsNames = 0x34, kRsCode = 0x38, kRsBuffer = 0x48, kRsBusy = 0x58,
                          kRsFlagA = 0x62, kRsFlagB = 0x63;
// Resource objects (packages): +0x14 the interned name they were asked
// for, +0x1C the list of objects they hold, +0x30 loading byte.
inline constexpr uint32_t kResPath = 0x14, kResObjects = 0x1C;

// Globals and class slots.
inline constexpr uint32_t kManager = 0x003B7204;
inline constexpr uint32_t kSlotRunState = 0x003BC258, kSlotCalls = 0x003BC4AC, kSlotModuleE = 0x003BADC8,
                          kSlotRequest = 0x003BC5EC, kSlotFontSource = 0x003B6F5C, kSlotText = 0x003BC5DC,
                          kSlotDefinition = 0x003BC4FC, kSlotSceneSet = 0x003B8570, kSlotClock = 0x003BC3C0,
                          kSlotTargets = 0x003BC510;
inline constexpr uint32_t kFirstHeapId = 0x00394A1C, kHeapId = 0x00394A20, kOwnerHeapByte = 0x003B7240;
inline constexpr uint32_t kEmpty = 0x0030AC04, kHoldName = 0x0036E274;
inline constexpr uint32_t kStepHandler = 0x002A34A0, kUpdateHandler = 0x002A3500;
inline constexpr uint32_t kCaseBytes = 0x001CD041, kCaseTable = 0x001CCFFC;
inline constexpr uint32_t kTargetNameSize = 32;

// Routines reached by guest address.
inline constexpr uint32_t kFindChild = 0x00183F10, kOffer = 0x00183F70, kIsKindOf = 0x0005A740;
inline constexpr uint32_t kRefArrayReleaseRange = 0x00017E10, kRefArrayClear = 0x00018110,
                          kRefArrayRemoveAt = 0x000180C0, kSetCapacity = 0x000706E0, kInsertAt = 0x00070A70,
                          kPush = 0x00076420, kStrArrayReleaseRange = 0x000825E0, kStrArrayClear = 0x000826E0,
                          kStrArrayGet = 0x000113C0, kRemoveAt = 0x00057790;
inline constexpr uint32_t kStringPool = 0x00011020, kIntern = 0x0007D8B0, kStringAppend = 0x00068170,
                          kStringErase = 0x0009D8A0, kAppendCstr = 0x0001A2D0, kRefptrRelease = 0x000BE730;
inline constexpr uint32_t kAcquire = 0x000A8690, kRelease = 0x000A8830, kRenew = 0x000A9700,
                          kDetach = 0x0007ED10, kAssignAt60 = 0x0007B000, kAssignAt64 = 0x0007B040,
                          kLoadingTest = 0x0005B060, kSleep = 0x00016A9C, kHeapForId = 0x00059780,
                          kOwnerHeap = 0x0005A770, kHeapResolve = 0x00011000;
inline constexpr uint32_t kCollectFonts = 0x001C8B40, kClockPassed = 0x001B89D0, kClockFreeze = 0x001B89C0;
inline constexpr uint32_t kSetCode = 0x001BE310, kCallByName = 0x001C5770, kFindMethodByName = 0x001C56F0,
                          kPushString = 0x001C4460, kInvoke = 0x001C4AD0, kGetBool = 0x001C5040,
                          kCountBools = 0x001C4310, kFindTarget = 0x001C5CD0, kResetTargets = 0x001C5E90,
                          kAppendChild = 0x000C8CD0, kClassEquals = 0x00017DF0;

}  // namespace fwload
