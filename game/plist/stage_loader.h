// The stage loader: a component that resets itself to the default stage,
// loads its built-in resource from a memory file, loads pending stages
// frame by frame through the resource manager and hands their objects to
// the owner, and runs the four-step overlay transition (suspend and park
// the scene, mark the selected slot, wait for it, restore).
//
// StageLoader: +12 owner node, +24/+28 clock at the previous update, +32/+36
// elapsed count (signed 64-bit), +40 frame time (float), +44 running byte,
// +45 finished byte, +46 input frozen byte, +56 name, +60 pending stage name
// (InternedStrings), +68 the stage object being loaded (one reference), +76
// stage object list (RefArray), +80 holding group node, +84 selected code,
// +88 overlay state, +93 suspended byte, +94 second-call byte, +98 start
// request byte.
//
// Methods take the loader in ECX and remove their stack arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "game/stream/packages.h"

void plist_stage_reset();             // ()
void plist_stage_load_builtin();      // ()
void plist_stage_step_overlay();      // () -> AL 1 when the overlay is idle
void plist_stage_is_running();        // () -> EAX 0/1
void plist_stage_mark_finished();     // ()
void plist_stage_free_objects();      // ()
void plist_set_name_at56();           // (text or 0), pops 4
void plist_code_index();              // stdcall (code) -> EAX 0..3 or -1
void plist_memstream_class();         // cdecl () -> EAX the memory-stream class
void plist_get_class_suspendable();   // cdecl () -> EAX SuspendableComponent's class
void plist_stage_update();            // ()


namespace plist {

inline constexpr uint32_t kStageClock = 24, kStageElapsed = 32, kStageFrameTime = 40;
inline constexpr uint32_t kStageRunning = 44, kStageFinished = 45, kStageFrozen = 46;
inline constexpr uint32_t kStageName = 56, kStagePending = 60, kStageLoading = 68, kStageObjects = 76;
inline constexpr uint32_t kStageHolding = 80, kStageCode = 84, kStageOverlay = 88;
inline constexpr uint32_t kStageSuspended = 93, kStageSecondCall = 94, kStageStartRequest = 98;

// Stage objects: +20 path, +28 object list, +48 loading byte.
inline constexpr uint32_t kObjectPath = 20, kObjectList = 28;

// The resource manager, its heap references and the reader's limit.
inline constexpr uint32_t kResourceManager = 0x003B7204, kReaderLimit = 0x003946F8;
inline constexpr uint32_t kReaderLimitValue = 100000;
inline constexpr uint32_t kManagerByte = 8, kManagerHeapA = 56, kManagerHeapB = 60, kManagerHeapC = 64;
inline constexpr uint32_t kDefaultHeapId = 0x00394A1C, kStageHeapId = 0x00394A20, kManagerHeapIdA = 0x003949C8;
inline constexpr uint32_t kDefaultStageName = 0x0030A09C;
inline constexpr uint32_t kDefaultStageNameBytes = 9;
inline constexpr uint32_t kFrameTimeScale = 0x00368E34;

// The built-in resource: a memory file read through a memory stream while
// the stream class's substitute getter (+60 of its descriptor) names the
// memory-stream class.
inline constexpr uint32_t kStreamClassPtr = 0x003B7034, kSubstituteGetter = 60;
inline constexpr uint32_t kMemoryStreamClassPtr = 0x003B6FB0;
inline constexpr uint32_t kBuiltinName = 0x00368ED0, kBuiltinData = 0x00368EE0, kBuiltinSize = 0x51AA;
inline constexpr uint32_t kBuiltinHandler = 0x002A3138;
inline constexpr uint32_t kSuspendableClassPtr = 0x003BC490;

// Neighbours reached by guest address.
inline constexpr uint32_t kNewMemoryStream = 0x000A39E0;     // cdecl (heap)
inline constexpr uint32_t kRegisterMemoryFile = 0x000A2E70;  // cdecl (name, data, size)
inline constexpr uint32_t kPackageAcquire = 0x000A8690;      // manager (path) -> EAX object
inline constexpr uint32_t kPackageRelease = 0x000A8830;      // manager (path)
inline constexpr uint32_t kOpenLoadBatch = 0x000A9700;       // manager ()
inline constexpr uint32_t kCloseLoadBatch = 0x0007ED10;      // manager ()
inline constexpr uint32_t kFlag48IsClear = 0x0005B060;       // stdcall (object) -> EAX
inline constexpr uint32_t kSleep = 0x00016A9C;               // stdcall (milliseconds)
inline constexpr uint32_t kOfferObject = 0x00183F70;         // node (object)
inline constexpr uint32_t kSetRate = 0x00183730;             // node (float)
inline constexpr uint32_t kHolderRebuild = 0x001914A0;       // holder ()
inline constexpr uint32_t kAppendChild = 0x000C8CD0;         // group (node) -> EAX
inline constexpr uint32_t kTakeChildAt = 0x000D82A0;         // group (&out, index)
inline constexpr uint32_t kFlagsClearAll = 0x000CBAB0;       // node ()
inline constexpr uint32_t kFlagsSetBit = 0x000DDA60;         // node (bit)
inline constexpr uint32_t kPollSleepMs = 16;

// The overlay: the scene holder (+20: its +12 the scene group; +24 the
// holder rebuilt), the pad input and call components, the suspendable
// classes (enable byte +28), the scene classes of the slot marks, and the
// named calls.
inline constexpr uint32_t kSceneHolderClassPtr = 0x003BADC8, kPadInputClassPtr = 0x003BC388;
inline constexpr uint32_t kSuspendableClassPtrs[3] = {0x003BC490, 0x003BC724, 0x003BC5B4};
inline constexpr uint32_t kSlotNodeClassPtr = 0x003B8728, kSlotFlagsClassPtr = 0x003B84D0;
inline constexpr uint32_t kHolderScene = 20, kHolderRebuilt = 24, kSceneGroup = 12, kEnableByte = 28;
inline constexpr uint32_t kGroupChildren = 28;  // GroupNode: its child list
inline constexpr uint32_t kNodeChildren = 8;    // component node: list object, +8 the array
inline constexpr uint32_t kOverlayMethod = 0x0036E0A8, kOverlayText = 0x0036E0A0;
inline constexpr uint32_t kOverlaySecondText = 0x0035EA1C, kOverlayCloseText = 0x0035EA24;
inline constexpr uint32_t kOverlayTag = 0x0036E094;
inline constexpr uint32_t kSuspendMethod = 0x0036E08C, kPauseMethod = 0x00368DE4;
inline constexpr uint32_t kSuspendTag = 0x0035D070, kResumeTag = 0x0035D07C;
inline constexpr uint32_t kPadConnected = 8, kPadPressed = 72, kPressedBit = 0x08;
inline constexpr uint32_t kPadBankByte = 29;

// Loads that stay incomplete are reported once after this long.
inline constexpr std::chrono::seconds kSlowLoadReport{10};
// The clock the slow-load report measures with (tests put their own).
using PollClock = std::chrono::steady_clock::time_point (*)();
void set_stage_poll_clock(PollClock clock);
// Slow-load reports made so far.
uint32_t slow_load_reports();

}  // namespace plist
