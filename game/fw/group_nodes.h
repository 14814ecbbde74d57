// Scene group nodes of the framework class set: local and pausable clocks,
// the time-scaled transform, the reset, repeater and proximity-fade groups
// and the follow-transform nodes. Each draw method takes its render states
// from the draw message's pools, pushes them, has the children drawn and
// pops every state it pushed again, in reverse order; each class's draw
// handler goes into the scene's draw dispatch table when the class
// registers. All of it runs on the game's main thread.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

// ---------------------------------------------------------------- clocks
void fw_clock_rebase();              // 0x1B8860 method (a lo, a hi, t lo, t hi): base = a - s(t)
void fw_clock_local_time();          // 0x1B88B0 method (t lo, t hi) -> EDX:EAX local time
void fw_clock_freeze();              // 0x1B89C0 method (): fixed time = freeze value
void fw_clock_limit_passed();        // 0x1B89D0 method () -> AL: accumulated > limit
void fw_clock_group_draw();          // 0x1B89F0 method (message) -> EAX 0 / 2
void fw_clock_group_draw_handler();  // 0x1B8AE0 cdecl (message, node)
void fw_clock_limit_group_install(); // 0x1B8AC0 ()
void fw_clock_group_install();       // 0x1B8AF0 ()
void fw_clock_scale_time();          // 0x1B9700 method (t lo, t hi) -> EDX:EAX scaled + offset

// ---------------------------------------------------------------- groups
void fw_reset_group_draw();           // 0x1B8410 method (message) -> EAX 0 / 2
void fw_reset_group_draw_handler();   // 0x1B85A0 cdecl (message, node)
void fw_reset_group_install();        // 0x1B85B0 ()
void fw_timed_group_draw();           // 0x1B9750 method (message) -> EAX 0 / 2
void fw_timed_group_draw_handler();   // 0x1B99A0 cdecl (message, node)
void fw_timed_group_install();        // 0x1B99B0 ()
void fw_repeater_draw();              // 0x1B99D0 method (message, node) -> EAX 0 / 2
void fw_repeater_draw_handler();      // 0x1B9CB0 cdecl (message, node)
void fw_repeater_install();           // 0x1B9CC0 ()
void fw_fader_draw();                 // 0x1B9CE0 method (message) -> EAX 0 / 2
void fw_fader_draw_handler();         // 0x1B9F40 cdecl (message, node)
void fw_fader_install();              // 0x1B9F50 ()

// ---------------------------------------------------------------- followers
void fw_xform_node_draw();             // 0x1BB930 method (message) -> EAX 0 / 2
void fw_xform_node_draw_cb();          // 0x1BBA20 cdecl (message, node)
void fw_xform_node_register();         // 0x1BBA30 ()
void fw_xform_state_node_draw();       // 0x1BBA50 method (message) -> EAX 0 / 2
void fw_xform_state_node_draw_cb();    // 0x1BBBB0 cdecl (message, node)
void fw_xform_state_node_register();   // 0x1BBBC0 ()

// ---------------------------------------------------------------- pausable clock
void fw_pause_clock_draw();          // 0x1BC3E0 method (message) -> EAX the subtree's answer
void fw_pause_clock_draw_handler();  // 0x1BC4B0 cdecl (message, node) -> EAX answer or 0
void fw_pause_clock_install();       // 0x1BC510 ()

namespace fw {

// Scene services reached by guest address.
inline constexpr uint32_t kDrawTableGlobal = 0x003B8884;     // the draw dispatch table
inline constexpr uint32_t kDispatchTableSet = 0x000DF300;    // cdecl (table, class, handler)
inline constexpr uint32_t kScenePoolGrow = 0x000CBAC0;       // method of a pool (creator)
inline constexpr uint32_t kSceneBroadcast = 0x000E9660;      // cdecl (message, node) -> 0 / 2
inline constexpr uint32_t kSceneDeliver = 0x000E95B0;        // method of a message (node)
inline constexpr uint32_t kStatePush = 0x000E9D50;           // method of a StateManager (state)
inline constexpr uint32_t kStatePop = 0x000F0160;            // method of a StateManager (state)
inline constexpr uint32_t kStatePushPinned = 0x000EBAD0;     // method of a StateManager (state)
inline constexpr uint32_t kStatePopPinned = 0x000E9E60;      // method of a StateManager (state)
inline constexpr uint32_t kStateMarkChanged = 0x000D2540;    // method of a StateManager (stack)
inline constexpr uint32_t kCurrentStateValue = 0x000CD840;   // method of a message -> matrix
inline constexpr uint32_t kPassDrawSubtree = 0x000FA5B0;     // cdecl (message, node) -> answer
inline constexpr uint32_t kNewTimeState = 0x001048C0;        // pool creator of TimeState
inline constexpr uint32_t kNewMatrixState = 0x0010F140;      // pool creator of MatrixState
inline constexpr uint32_t kMatrixStateSlot = 0x003B91A8;     // class slot of MatrixState
inline constexpr uint32_t kViewCameraSlot = 0x003B86DC;      // class slot of ViewCamera
inline constexpr uint32_t kPausableClockSlot = 0x003BC730;   // class slot of PausableClockNode

// Image data: the unsigned-load correction (2^32) and the fade's clock
// factor, ceiling and jump table.
inline constexpr uint32_t kUnsignedCorrection = 0x00311244;
inline constexpr uint32_t kClockToSeconds = 0x00368E34;
inline constexpr uint32_t kFadeCeiling = 0x0030AD14;
inline constexpr uint32_t kFadeActions = 0x001B9F2C;
inline constexpr uint32_t kFadeProximity = 0x001B9D1A;
inline constexpr uint32_t kFadeFall = 0x001B9D7F;
inline constexpr uint32_t kFadeRise = 0x001B9DD5;

// Draw message.
inline constexpr uint32_t kMsgStates = 52;        // StateManager
inline constexpr uint32_t kMsgMatrixPool = 72;    // ObjectPool of MatrixState
inline constexpr uint32_t kMsgTimePool = 76;      // ObjectPool of TimeState
inline constexpr uint32_t kMsgReference = 100;    // reference Mat4
inline constexpr uint32_t kMsgClockHolder = 240;  // +16 points at the pass's 64-bit clock
inline constexpr uint32_t kMsgCurrentTime = 24;   // virtual slot: () -> EDX:EAX
inline constexpr uint32_t kMsgMakeTime = 30;      // virtual slot: (lo, hi)
inline constexpr uint32_t kMsgRestoreTime = 31;   // virtual slot: ()

// ObjectPool: +8 count, +16 data, +20 used count.
inline constexpr uint32_t kPoolCount = 8;
inline constexpr uint32_t kPoolData = 16;
inline constexpr uint32_t kPoolUsed = 20;

// RefArray-layout lists: +8 count, +16 element data.
inline constexpr uint32_t kListCount = 8;
inline constexpr uint32_t kListData = 16;

// StateManager and StateStack.
inline constexpr uint32_t kSmStacks = 16;     // RefArray of StateStack
inline constexpr uint32_t kSmPopArg = 48;     // address handed to pop callbacks
inline constexpr uint32_t kSmGroupBase = 68;  // table of group base indices
inline constexpr uint32_t kStackCount = 8;
inline constexpr uint32_t kStackData = 16;
inline constexpr uint32_t kStackPopCallback = 28;

// Render states: 16-bit group and slot keys; a MatrixState keeps its Mat4
// at +12 and takes a new one through slot 30; a TimeState keeps its time
// at +16.
inline constexpr uint32_t kStateGroup = 8;
inline constexpr uint32_t kStateSlot = 10;
inline constexpr uint32_t kMatrixValue = 12;
inline constexpr uint32_t kMatrixSet = 30;
inline constexpr uint32_t kTimeValue = 16;

// Group nodes: the child list at +28; the transform group's matrix at +32.
inline constexpr uint32_t kChildren = 28;
inline constexpr uint32_t kNodeMatrix = 32;

// LocalClockGroup and LocalClockLimitGroup.
inline constexpr uint32_t kClockStart = 32;
inline constexpr uint32_t kClockLoopStart = 40;
inline constexpr uint32_t kClockLoopLength = 48;
inline constexpr uint32_t kClockFixed = 56;
inline constexpr uint32_t kClockRestart = 64;
inline constexpr uint32_t kClockRate = 80;
inline constexpr uint32_t kClockBase = 88;
inline constexpr uint32_t kClockPrevious = 96;
inline constexpr uint32_t kClockAccumulated = 104;
inline constexpr uint32_t kClockFreezeValue = 112;
inline constexpr uint32_t kClockLimit = 120;
inline constexpr int64_t kClockMaxStep = 33333333;

// ResetGroup.
inline constexpr uint32_t kResetTime = 32;
inline constexpr uint32_t kResetOrientation = 33;

// TimedTransformGroup (and every clock that fw_clock_scale_time scales).
inline constexpr uint32_t kTimedLocalTime = 112;
inline constexpr uint32_t kTimedRate = 120;
inline constexpr uint32_t kTimedOffset = 128;
inline constexpr uint32_t kTimedStates = 136;

// RepeaterGroup.
inline constexpr uint32_t kRepeatSingle = 32;
inline constexpr uint32_t kRepeatTimes = 36;
inline constexpr uint32_t kRepeatStep = 40;

// ProximityFadeGroup.
inline constexpr uint32_t kFadeTrigger = 32;
inline constexpr uint32_t kFadeFloor = 36;
inline constexpr uint32_t kFadeSpeed = 40;
inline constexpr uint32_t kFadeLast = 48;
inline constexpr uint32_t kFadeState = 56;
inline constexpr uint32_t kFadeColour = 60;
inline constexpr uint32_t kFadeValue = 72;
inline constexpr uint32_t kFadeList = 76;
inline constexpr uint32_t kFadeObjects = 80;  // three owned states at +80, +84, +88
inline constexpr uint32_t kFadeColourState = 88;

// Follow-transform nodes.
inline constexpr uint32_t kFollowed = 108;
inline constexpr uint32_t kFollowedMatrix = 32;
inline constexpr uint32_t kFollowedTime = 112;

// PausableClockNode.
inline constexpr uint32_t kPauseRunning = 44;
inline constexpr uint32_t kPauseBase = 48;
inline constexpr uint32_t kPauseLast = 56;

// s(t) of the clock whose float rate is at `rate`: t >> 18 (low 32 bits,
// read as unsigned), times the rate in the x87's precision, truncated and
// shifted back left by 18.
int64_t scale_time(uint32_t rate, int64_t t);

// ---------------------------------------------------------------- shared draw steps
// The next object of a pool (ObjectPool: +8 count, +16 data, +20 used
// count), grown first with `creator` when every object is in use; 0 when
// the pool is missing or could not grow.
uint32_t pool_take(uint32_t pool, uint32_t creator);
inline uint32_t take_time_state(uint32_t message) { return pool_take(ld32(message + kMsgTimePool), kNewTimeState); }
inline uint32_t take_matrix_state(uint32_t message) {
    return pool_take(ld32(message + kMsgMatrixPool), kNewMatrixState);
}

// The StateStack of a render state's (group, slot) in a StateManager.
uint32_t stack_of(uint32_t sm, uint32_t state);
// The pass's MatrixState stack (its group's first slot); 0 when none.
uint32_t matrix_stack(uint32_t sm);
// The Mat4 of a stack's top entry; 0 when the stack is missing or empty.
uint32_t top_matrix(uint32_t stack);
// `out` = the matrix of the stack's top entry, or identity when the stack
// is empty.
void parent_matrix(uint32_t stack, uint32_t out);

// scene_state_push / scene_state_pop by guest address; a missing state is
// neither pushed nor popped.
void push_state(uint32_t sm, uint32_t state);
void pop_state(uint32_t sm, uint32_t state);
// The same two written out: the state appended to its stack's array
// (false when the array could not take it), and the top taken off again
// through the stack's pop callback.
bool push_state_inline(uint32_t sm, uint32_t state);
void pop_state_inline(uint32_t sm, uint32_t state);
// The pinned states of a list (RefArray layout, or 0 = empty) pushed in
// list order; the count pushed. Popping takes them back in reverse order.
int32_t push_pinned(uint32_t sm, uint32_t list);
void pop_pinned(uint32_t sm, uint32_t list, int32_t pushed);

// TimeState and MatrixState values.
void set_time(uint32_t time_state, uint64_t t);
void set_matrix(uint32_t matrix_state, uint32_t mat);

// The message's time operations: slot 24, slot 30 (low, high), slot 31.
uint64_t current_time(uint32_t message);
void make_time_current(uint32_t message, uint64_t t);
void restore_time(uint32_t message);

// scene_broadcast_children (message, node) -> 2 on abort, else 0.
uint32_t broadcast(uint32_t message, uint32_t node);

// A class's extra initialiser: its draw handler into the draw dispatch
// table at the class that `ensure_class` returns (registering it first).
void install_draw_handler(uint32_t ensure_class, uint32_t handler);

}  // namespace fw
