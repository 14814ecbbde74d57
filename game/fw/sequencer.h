// The sequencer: a controller that runs sequences of commands (play, loop,
// wait, fade, flash) on players, each with its own clock (a time node) and
// a SequenceState that remembers the sequence, the next command, the loop
// range and the pending wait.
//
// Controller (FwSequencer's runner): the runner base, +12 owner node (its
// +80 the game time), +16 the random holder (its +48 the random source,
// whose slot 22 answers a 32-bit number).
// Player (the runner's bound state): +8 entry index, +12 model, +16 the
// component, +20 enabled byte, +40 NamedChildList (timers), +44 time node
// (+120 rate, +128 base), +48 reported object, +52 model instances, +56
// the SequenceState reference.
// SequenceState (96 bytes): +8 sequence, +12 next command, +16 first play,
// +17 played, +20 entry change, +28 loop mode, +32 loop start, +40 loop
// end, +48 end reached, +52 fade mode, +56 fade target, +60 fade speed,
// +64 fade value, +68 wait, +72 flash, +76 paused, +80..+92 effect states.
// A sequence: +8 name, +12 its command list (RefArray: +8 count, +16 data).
// Commands: +8 name, then play (+12 flags text, +16 blend seconds, +20
// loop text), loop (+12 start, +16 end seconds, +20 mode text), fade (+12
// seconds, +16 target), wait (+12 seconds), flash (nothing).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_seq_check_loop();  // 0x1D9CA0 ECX = controller, (player), pops 4
void fw_seq_run();         // 0x1DA9D0 ECX = controller, (player), pops 4
void fw_seq_wait_step();   // 0x1DB020 ECX = controller, (player), pops 4
void fw_seq_update();      // virtual: ECX = controller, (player), pops 4
void fw_seq_bind_player(); // 0x1D9AE0 ECX = controller, (player), pops 4
void fw_seq_entry_change_step();  // 0x1D9ED0 ECX = controller, (player), pops 4
void fw_seq_cmd_play();           // 0x1D9DF0 ECX = controller, (player, command), pops 8 -> AL 1
void fw_seq_command();            // 0x1DAAF0 ECX = controller, (player, name), pops 8 -> EAX 1
void fw_anim_track_cycle();       // 0x1DA0B0 ECX = track, (&cycles, &period), pops 8 -> EDX:EAX

namespace fw::seq {

// ---- Controller.
inline constexpr uint32_t kOwner = 12, kRandomHolder = 16, kRandomSource = 48;
inline constexpr uint32_t kRandomSlot = 22, kNodeTime = 80;
// ---- Player.
inline constexpr uint32_t kEntryIndex = 8, kModel = 12, kEnabled = 20, kChildren = 40, kTimeNode = 44,
                          kReported = 48, kInstances = 52, kState = 56;
// ---- Time node.
inline constexpr uint32_t kNodeRate = 120, kNodeBase = 128;
// ---- SequenceState.
inline constexpr uint32_t kSequence = 8, kNextCommand = 12, kFirstPlay = 16, kPlayed = 17, kEntryChange = 20,
                          kLoopMode = 28, kLoopStart = 32, kLoopEnd = 40, kEndReached = 48, kFadeMode = 52,
                          kFadeTarget = 56, kFadeSpeed = 60, kFadeValue = 64, kWait = 68, kFlash = 72,
                          kPaused = 76, kEffects = 80;
inline constexpr int32_t kLoopWrap = 1, kLoopHold = 2;
inline constexpr int32_t kWaitNone = 0, kWaitTimer = 1, kWaitAnimEnd = 2, kWaitLoopEnd = 3;
// ---- Sequence and commands.
inline constexpr uint32_t kName = 8, kCommands = 12, kListCount = 8, kListData = 16;
inline constexpr uint32_t kLoopStartSeconds = 12, kLoopEndSeconds = 16, kLoopModeText = 20;
inline constexpr uint32_t kWaitSeconds = 12;
inline constexpr uint32_t kFadeSeconds = 12, kFadeTargetValue = 16;
inline constexpr uint32_t kPlayFlags = 12, kPlayBlendSeconds = 16, kPlayLoopText = 20;
// ---- Class slots of the five command classes; the class getter slot.
inline constexpr uint32_t kSlotFlash = 0x003BC704, kSlotWait = 0x003BC708, kSlotFade = 0x003BC70C,
                          kSlotLoop = 0x003BC710, kSlotPlay = 0x003BC714;
inline constexpr uint32_t kGetClass = 20;
// ---- Command handlers reached by guest address: ECX = controller,
// (player, command), pops 8 -> AL go on.
inline constexpr uint32_t kCmdPlay = 0x001D9DF0;
// The call context's entry binding by name: ECX = context, (entry, name), pops 8.
inline constexpr uint32_t kBindEntryByName = 0x001C4AA0;
inline constexpr uint32_t kCalls = 20;
// The seven command names (an enumeration getter, cdecl () -> NameEnum).
inline constexpr uint32_t kCommandNames = 0x0019FF10;
enum Command : int32_t { kEnabledQuery, kFinishedQuery, kObjectsQuery, kNodeMatrixQuery, kSequenceNames, kPause,
                         kResume };
// The camera view's shared offset (a float global) and what binding sets: -1/30.
inline constexpr uint32_t kViewSharedOffset = 0x003B893C;
inline constexpr uint32_t kViewSharedOffsetBits = 0xBD088889u;
// The entry-change step: ECX = controller, (player), pops 4.
inline constexpr uint32_t kEntryChangeStep = 0x001D9ED0;
// ---- Animation entries (mixers) and their tracks.
// Entry: +56 the active tracks (RefArray). Track: +8 its clip, +28 the
// start request, +40 its time, +56 rate. Clip: +32 origin, +40 phase, +48
// length (the period).
inline constexpr uint32_t kEntryTracks = 56;
inline constexpr uint32_t kTrackClip = 8, kTrackStartRequest = 28, kTrackTime = 40, kTrackRate = 56;
inline constexpr uint32_t kClipOrigin = 32, kClipPhase = 40, kClipPeriod = 48;
// The entry's update to a time: ECX = entry, (t low, t high), pops 8.
inline constexpr uint32_t kEntryUpdate = 0x000E6440;
// A track's rate change keeping its time at t: ECX = track, (rate, t low, t high), pops 12.
inline constexpr uint32_t kTrackSetRate = 0x000B7C50;
// A track's time at a game time: ECX = track, (t low, t high), pops 8 -> EDX:EAX.
inline constexpr uint32_t kTrackTimeScale = 0x000BA700;
// The cached 64-bit division: cdecl (dividend low, high, divisor low, high, &remainder) -> EAX quotient.
inline constexpr uint32_t kDiv64Cached = 0x000BDCD0;

// The wait kinds of a wait command's first letter 'F'..'R'.
enum class WaitKind : uint8_t { None, Timed, Random, AnimEnd, LoopEnd };
inline constexpr char kWaitFirst = 'F';
inline constexpr int kWaitLetters = 13;

// The sequencer's data: seconds to game time, the random wait's scale and
// step, the first letters' wait kinds, the wait timer's name (a guest
// text), the handlers of fade and flash commands and their per-frame steps
// (guest addresses; 0 = not available: the command goes on, the step is
// skipped) and the shared random minimum.
struct Data {
    float seconds_to_time = 1.0e9f;
    float random_scale = 100.0f, random_step = 0.01f;
    WaitKind wait_kinds[kWaitLetters] = {
        WaitKind::AnimEnd,  // 'F' finish
        WaitKind::None,    WaitKind::Timed,  // 'H' hold
        WaitKind::None,    WaitKind::None,    WaitKind::None,
        WaitKind::LoopEnd,  // 'L' loop
        WaitKind::None,    WaitKind::None,    WaitKind::None,
        WaitKind::Timed,  // 'P' pause
        WaitKind::None,
        WaitKind::Random,  // 'R' random
    };
    uint32_t wait_timer_name = 0;
    uint32_t entry_name = 0;  // the name of a nameless bound player
    // Guest addresses that replace the built-in fade and flash handlers
    // and steps (0 = the built-in ones; tests plant stand-ins here).
    uint32_t fade_handler = 0, flash_handler = 0;
    uint32_t fade_step = 0, flash_step = 0;
    // Effects: the creators of effect states 1..4 (cdecl (heap) -> object;
    // 0 = not available: that state is not made); where state 1 keeps its
    // packed colour (0 = not known) and which of the four channels the fade
    // writes; the value setter slot of states 3 and 4 (0 = none); the flash
    // and fade timers' names (guest texts).
    uint32_t effect_new[4] = {0, 0, 0, 0};
    uint32_t effect_colour = 0, fade_channel = 3, effect_value_slot = 0;
    uint32_t flash_timer_name = 0, fade_timer_name = 0;
    float random_min = 0.0f;
    // Where the model holds its animation set and the set its entry list
    // (RefArray); 0 = not known: the player has no current entry.
    uint32_t model_anim_set = 0, set_entry_list = 0;
    // Further layout of models, animation sets, model instances and their
    // skeletons (byte offsets and virtual slots; 0 = not known: that part
    // of a command does nothing). Lists are RefArrays; the visibility bit
    // set has its word count at +8 and its words at +16.
    uint32_t model_name = 8, model_sequences = 0, model_visibility = 0;
    uint32_t set_animations = 0, set_objects = 0;
    uint32_t instance_matrices = 0, instance_own_matrices = 0, instance_skeleton = 0;
    uint32_t skeleton_matrix_slot = 0, skeleton_names = 0, names_find_slot = 0;
    // Guest texts: the stop name (four characters), the announcing method.
    uint32_t stop_name = 0, announce_name = 0, empty_text = 0;
    // The start of an entry's first animation: ECX = entry, (animation, 0,
    // 4, 0), pops 16 (0 = not available).
    uint32_t anim_start_first = 0;
    // The play command: the zero-blend constant; the entry's release of
    // its other animations (ECX = entry, (float), pops 4) and its start of
    // an animation (ECX = entry, twelve words, pops 48), 0 = not
    // available; the model's own time (64-bit) and, of an animation, its
    // track list and a track's target; the animated-node class slot and
    // the target's repeat and mode words (offsets; 0 = not known).
    float zero = 0.0f;
    uint32_t anim_release_others = 0, anim_start = 0;
    uint32_t model_time = 0, anim_tracks = 0, track_target = 0;
    uint32_t animated_node_slot = 0, target_repeat = 0, target_mode = 0;
};
inline Data g_data;

// Seconds to game-time units: trunc64(seconds x the factor), single
// precision (out of range: the x87's indefinite value).
int64_t to_time(float seconds);
// The game time of the controller's owner node.
int64_t now(uint32_t controller);
// The time node's time at game time t: scaled(t, rate) + base.
int64_t timescale_value(uint32_t node, int64_t t);
// base = value - scaled(t, rate): the node's time at t becomes value.
void timenode_set_value(uint32_t node, int64_t value, int64_t t);
// Re-rates the node keeping its time at t (applied even when unchanged).
void timenode_set_rate(uint32_t node, float rate, int64_t t);
// The slot at `slot` gets a new SequenceState on `heap` (the old one
// released); returns the slot.
uint32_t state_new(uint32_t slot, uint32_t heap);
// The player's state reference becomes `state` (counted).
void player_set_state(uint32_t player, uint32_t state);

// The player's current entry: the element at its entry index of the entry
// list of its model's animation set (0 when there is none).
uint32_t current_entry(uint32_t player);
// The entry's active tracks (0 without a list) and their count.
uint32_t entry_tracks(uint32_t entry);

// Sets or clears the player's entry bit in its model's visibility bit set
// (nothing when the set has no word for it).
void set_visible(uint32_t player, bool on);
// The 4x4 matrix of node `index` of a model instance: its own matrix
// array's (bounded by the array; 0 outside it) or the skeleton's answer.
uint32_t model_node_matrix(uint32_t instance, int32_t index);

// The loop and wait command handlers: 1 to go on with the next command.
bool cmd_loop(uint32_t controller, uint32_t player, uint32_t command);
bool cmd_wait(uint32_t controller, uint32_t player, uint32_t command);

// Flash and fade: the command handlers (1: go on) and the per-frame steps.
// State 1 carries the colour, 2 is the fade's, 3 the flash's, 4 shared.
inline constexpr uint32_t kColourSlot = 30;
inline constexpr int64_t kFlashTime = 66'322'602;
bool cmd_flash(uint32_t controller, uint32_t player, uint32_t command);
bool cmd_fade(uint32_t controller, uint32_t player, uint32_t command);
void flash_step(uint32_t controller, uint32_t player);
void fade_step(uint32_t controller, uint32_t player);

}  // namespace fw::seq
