// The game's main function, its main-loop object with the two frame loops,
// the interned-string and reference helpers that the whole game calls, and
// the static initialisers and exit-time destructors of the game's globals.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and guest
// memory; the comments give the guest calling form. Methods take the object
// in ECX and remove their own stack arguments ("pops n").
#pragma once

#include <cstdint>

#include "runtime/memory.h"

// ------------------------------------------------------------ game main
void app_main();                      // cdecl (argc, argv, envp) -> EAX 0
void app_main_prelude();              // () : start-up text
void app_startup_text();              // () -> EAX image text
void app_framework_shutdown_thunk();  // tail jump to the framework shutdown
void app_application_acquire();       // () -> EAX Application (one more use) or 0
void app_application_release();       // () : drops one use
void app_application_destruct();      // method (): destructor body

// ------------------------------------------------------------ main loop
void app_mainloop_construct();         // method ()
void app_mainloop_destruct();          // method ()
void app_mainloop_set_refs();          // method (for +40, for +36), pops 8
void app_mainloop_collect_names();     // method ()
void app_mainloop_rebuild_managers();  // method ()
void app_frame_loop();                 // method ()
void app_timed_frame_loop();           // method ()

// ------------------------------------------------------------ values
void app_heap_id_resolve();     // method on &id (default heap), pops 4 -> EAX heap
void app_string_pool();         // () -> EAX StringPool
void app_string_release_ref();  // method on a block header ()
void app_string_construct();    // method on a slot (text), pops 4 -> EAX slot
void app_object_release();      // method on an object ()
void app_ref_release();         // cdecl (object or 0)
void app_copy4_assign();        // method (source), pops 4 -> EAX this
void app_string_release();      // method on a slot ()
void app_string_copy_assign();  // method on a slot (source slot), pops 4 -> EAX slot
void app_array_append();        // method on a RefArray (&value), pops 4
void app_string_assign();       // method on a slot (text), pops 4 -> EAX slot
void app_strarray_get();        // method (out slot, index), pops 8 -> EAX out
void app_strarray_append();     // method (handle by value), pops 4
void app_strarray_remove_at();  // method (index), pops 4
void app_string_assign_at8();   // method (text), pops 4
void app_string_assign_at60();  // method (text), pops 4

namespace app {

// ------------------------------------------------------------ guest globals
inline constexpr uint32_t kStartupTextImage = 0x0030A0D8;
inline constexpr uint32_t kHeapSize6340 = 0x003B6340;
inline constexpr uint32_t kHeapSize6DFC = 0x003B6DFC;
inline constexpr uint32_t kHeapSize6964 = 0x003B6964;
inline constexpr uint32_t kHeapSize6598 = 0x003B6598;
inline constexpr uint32_t kConsolePrintGate = 0x003946D9;   // byte
inline constexpr uint32_t kDebuggerPrintGate = 0x003946DA;  // byte
inline constexpr uint32_t kHeapBypass = 0x003B7240;         // byte: keep the default heap
inline constexpr uint32_t kManagerHeapId = 0x00394A1C;
inline constexpr uint32_t kRebuildHeapId = 0x00394A20;
inline constexpr uint32_t kMainObject = 0x003B8B54;
inline constexpr uint32_t kNestedRecordPool = 0x003B8B28;
inline constexpr uint32_t kDrawRecordPool = 0x003B8B10;
inline constexpr uint32_t kApplication = 0x003BA8A0;
inline constexpr uint32_t kStringPool = 0x003B7220;
inline constexpr uint32_t kFrameworkContext = 0x003B7200;
inline constexpr uint32_t kRunningLoop = 0x003B55C0;
inline constexpr uint32_t kRatePrintDone = 0x003B55C4;  // byte
inline constexpr uint32_t kFlowNodeClass = 0x003BC258;
inline constexpr uint32_t kManagerNodeClass = 0x003BADC8;
inline constexpr uint32_t kFirstStageName = 0x0030A09C;
inline constexpr uint32_t kNameExtension = 0x0030A098;
inline constexpr uint32_t kRateScale = 0x0030A0D4;   // float
inline constexpr uint32_t kRateFormat = 0x0030A0A8;
inline constexpr uint32_t kTimedMessageCodes[4] = {0x003BAAE4, 0x003BABC0, 0x003BAC5C,
                                                   0x003BACA8};
inline constexpr uint32_t kFrameworkVersion = 3200;

// `Application` fields.
inline constexpr uint32_t kAppSize = 240;
inline constexpr uint32_t kAppLoopChoice = 216;  // byte
inline constexpr uint32_t kAppWarmFrames = 220;
inline constexpr uint32_t kAppTimedFrames = 224;
inline constexpr uint32_t kAppUses = 232;

// `MainLoop` fields.
inline constexpr uint32_t kLoopRoot = 0;
inline constexpr uint32_t kLoopMember4 = 4;
inline constexpr uint32_t kLoopDevice = 24;
inline constexpr uint32_t kLoopQuit = 44;  // byte
inline constexpr uint32_t kLoopNames = 48;
inline constexpr uint32_t kLoopListing = 52;
inline constexpr uint32_t kLoopAux = 56;
inline constexpr uint32_t kLoopSize = 60;

// `FlowNode` fields.
inline constexpr uint32_t kFlowStop = 16;     // byte
inline constexpr uint32_t kFlowStage = 60;    // InternedString
inline constexpr uint32_t kFlowRunning = 64;  // byte

// Start-up object fields handed to the main loop.
inline constexpr uint32_t kStartupRef232 = 232;
inline constexpr uint32_t kStartupRef236 = 236;
inline constexpr uint32_t kStartupSize = 244;

// ------------------------------------------------------------ neighbours
// Routines of other parts of the game, called by guest address.
inline constexpr uint32_t kStreamFrameworkStartup = 0x000AA420;  // cdecl (version)
inline constexpr uint32_t kTypesFrameworkShutdown = 0x00097E80;  // ()
inline constexpr uint32_t kSceneModuleStartup = 0x000FF600;      // ()
inline constexpr uint32_t kModStartupConstruct = 0x00186010;     // method ()
inline constexpr uint32_t kModStartupConfigure = 0x00185C00;     // method (argc, argv)
inline constexpr uint32_t kModSharedUserDestroy = 0x00185B20;    // method ()
inline constexpr uint32_t kGfxSetDefaultHeap = 0x0001DCC0;       // cdecl (heap)
inline constexpr uint32_t kSceneNewMainObject = 0x000EAF60;      // cdecl (heap)
inline constexpr uint32_t kSceneNewNestedRecordPool = 0x000F6C60;
inline constexpr uint32_t kSceneNewDrawRecordPool = 0x000F5540;
inline constexpr uint32_t kModApplicationConstruct = 0x00183520;  // method ()
inline constexpr uint32_t kModCreateDisplayDevice = 0x00184210;   // cdecl (out, heap)
inline constexpr uint32_t kModNodeFindChildByClass = 0x00183F10;  // method (class)
inline constexpr uint32_t kModBroadcastMessage = 0x00180210;      // method (message)
inline constexpr uint32_t kModLoopBaseConstruct = 0x0018C9A0;     // method (device)
inline constexpr uint32_t kModAttachedObjectDestroy = 0x0018C860;  // method ()
inline constexpr uint32_t kModLoopStart = 0x0018C780;
inline constexpr uint32_t kModLoopStop = 0x0018C7A0;
inline constexpr uint32_t kModLoopFrame = 0x0018C7C0;
inline constexpr uint32_t kModLoopContinue = 0x0018C7D0;  // method () -> AL
inline constexpr uint32_t kModLoopPrepareMember4 = 0x0018C840;
inline constexpr uint32_t kModLoopFlushRoot = 0x0018C850;
inline constexpr uint32_t kModNewLoopAux = 0x001895B0;       // cdecl (heap)
inline constexpr uint32_t kModDefaultsConstruct = 0x0018FC20;  // method ()
inline constexpr uint32_t kStreamNewListing = 0x000A0DF0;    // cdecl (heap)
inline constexpr uint32_t kStreamNewTimer = 0x000A5FC0;      // cdecl (heap)
inline constexpr uint32_t kCoreHasExtension = 0x0005B3D0;    // cdecl (name, ext) -> AL
inline constexpr uint32_t kCoreArrayRemoveAt = 0x00057790;   // method (index)
inline constexpr uint32_t kGfxRegisterBoundsClasses = 0x00019D40;
inline constexpr uint32_t kMovieRegisterModuleClass = 0x001922F0;
inline constexpr uint32_t kMovieRegisterClasses = 0x00195180;
inline constexpr uint32_t kFwregRegisterAll = 0x001B5A20;
inline constexpr uint32_t kFwNop = 0x001D6FF0;
inline constexpr uint32_t kGregRegisterAll = 0x001EBDC0;
inline constexpr uint32_t kHeapChannel5Print = 0x00067F20;  // cdecl (format, ...)
inline constexpr uint32_t kHeapOperatorNew = 0x00064A40;    // cdecl (size)
inline constexpr uint32_t kArrStringPoolConstruct = 0x00072990;  // method ()
inline constexpr uint32_t kArrReserve = 0x000707F0;          // method (count, minimum)
inline constexpr uint32_t kObjDestroy = 0x00073DF0;          // method ()
inline constexpr uint32_t kObjInternCstr = 0x0007D8B0;       // method on the pool (text)
inline constexpr uint32_t kObjStrpoolFree = 0x0007EEC0;      // method on the chunk (block)
inline constexpr uint32_t kObjStrarraySetCount = 0x00087EE0;  // method (count)
inline constexpr uint32_t kGfxMatrixCopyFrom = 0x000281E0;   // method (4 row addresses)
inline constexpr uint32_t kMathMat4SetIdentity = 0x000AE310;  // method ()
inline constexpr uint32_t kSbindStaticNodeLink = 0x002391D0;  // method (routine, word)

// The run-time library of the game image.
inline constexpr uint32_t kRtlOperatorNew = 0x00291C0B;     // cdecl (size)
inline constexpr uint32_t kRtlOperatorDelete = 0x00291C06;  // cdecl (block)

// ------------------------------------------------------------ helpers
// The release rules, as the game inlines them everywhere. The counts change
// with atomic read-modify-writes: several guest threads hold the same
// objects and strings.

// Drops one reference of an object; destroys it when the count bits
// (0-22) reach 0. A null object is ignored.
void object_release(uint32_t object);
// Takes one reference of an object (0 ignored).
inline void object_addref(uint32_t object) {
    if (object != 0) gatomic_add32(object + 4, 1);
}
// Drops one reference of an interned string (0 ignored); the last one
// returns the block to its pool.
void string_release(uint32_t handle);
// Takes one reference of an interned string (0 ignored).
inline void string_addref(uint32_t handle) {
    if (handle != 0) gatomic_add32(handle - 4, 1);
}
// Reports a block or object that could not be made (at most a few times).
void report_missing(const char* what, uint32_t from);

// The heap choice of the main function and the manager rebuild: the default
// heap, or, unless the by-id bypass is set, the heap of the id kept in
// `id_global`.
uint32_t heap_choice(uint32_t id_global);
// Recreates the three manager objects in their globals.
void recreate_managers();
// Drops one use of the Application (the inline release of its users).
void application_drop_use();

}  // namespace app
