// The spawner: a runner that creates objects in waves from authored steps
// and a kind table, through its call context, and leaves weighted drops
// behind the objects that went inactive.
//
// FwSpawner: the component base, then +28 steps (an array of SpawnSteps).
// FwSpawnerRunner: the runner base, then +32 target holder (cached, not
// counted), +36 re-roll byte.
// SpawnStep: +8 name, +12 origin (x, y, z), +24 absolute byte, +28 points
// (12-byte vectors), +32 angles (floats), +36 table row, +40 spawn name,
// +44 start command, +48 start value, +52 repeat command, +56 repeat
// value, +60 completion target, +64 batches.
// SpawnBatch: +8 total, +12 first batch, +16 drop list A, +20 drop list B.
// SpawnWave: +8 held, +9 paused, +12 batch count, +16 remaining, +20
// spawned (object array), +24 next point, +28 kind name, +32 table row, +36
// kind value.
// Drop table: +8 entries. Drop entry: +8 name, +12 table row, +16 weight.
// The state: key = the current step, scratch word 1 = the phase 0..3,
// step = the finished mark, target = the wave.
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_spawner_get_class();      // () -> EAX the class of FwSpawner
void fw_spawner_bind();           // ECX = FwSpawner, (state), pops 4
void fw_spawner_target_holder();  // ECX = runner, () -> EAX the sibling component
void fw_spawner_update();         // ECX = runner, (state), pops 4
void fw_spawner_handle_call();    // ECX = runner, (state, call record), pops 8 -> AL 1

namespace fw::spawner {

inline constexpr uint32_t kSlotSpawner = 0x003BC58C;
// fwreg_new_3bc584: the SpawnWave's new-instance thunk, cdecl (heap).
inline constexpr uint32_t kNewWave = 0x001B5050;

inline constexpr uint32_t kSteps = 28;
inline constexpr uint32_t kTargetHolder = 32, kReRoll = 36;
inline constexpr uint32_t kStepName = 8, kOrigin = 12, kAbsolute = 24, kPoints = 28, kAngles = 32,
                          kStepRow = 36, kSpawnName = 40, kStartCommand = 44, kStartValue = 48,
                          kRepeatCommand = 52, kRepeatValue = 56, kCompletion = 60, kBatches = 64;
inline constexpr uint32_t kTotal = 8, kFirstBatch = 12, kDropListA = 16, kDropListB = 20;
inline constexpr uint32_t kHeld = 8, kPaused = 9, kBatchCount = 12, kRemaining = 16, kSpawned = 20,
                          kNextPoint = 24, kKindName = 28, kWaveRow = 32, kKindValue = 36;
inline constexpr uint32_t kDropEntries = 8, kDropName = 8, kDropRow = 12, kDropWeight = 16;
// A spawned object: +8 name, +12 owner (whose +8 is its name), +20 active
// byte. A game parameter element: +12 its value word.
inline constexpr uint32_t kObjectName = 8, kObjectOwner = 12, kObjectActive = 20, kParamValue = 12;
// The run state's random source (+48) and its draw (slot 22, () -> EAX).
inline constexpr uint32_t kRandomSource = 48, kRandomDraw = 22;

inline constexpr int32_t kRollRange = 10000;
inline constexpr int32_t kMaxRolls = 64;

// Data of the game (guest addresses of texts, words and tables) and the
// two float scales.
struct Data {
    uint32_t names_getter = 0x0019DE20, entry_name = 0;
    uint32_t count_method = 0, count_word = 0;
    uint32_t kind_method = 0, kind_qualifier = 0, kind_word = 0, kind_column = 0, value_column = 0;
    uint32_t object_method = 0, create_word = 0, setup_word = 0, query_word = 0, recall_word = 0;
    uint32_t start_timer = 0, repeat_timer = 0, default_spawn_name = 0;
    uint32_t view_name = 0, view_mode = 0;
    uint32_t param_node = 0, param_arg = 0, param_name = 0;
    uint32_t drop_names = 0;        // {name, replacement} pairs, ended by a null name
    uint32_t find_target_param = 0;  // the word cleared before a completion call
    uint32_t sibling_slot = 0;       // the class slot of the target holder's class
    float time_scale = 1.0f;         // game-time units per second
    float angle_scale = 1.0f;
};
inline Data g_data;

// Creates up to `count` objects (-1: until none is offered) for the
// state's wave; the number created.
int32_t spawn_batch(uint32_t runner, uint32_t state, int32_t count);
// Drops the wave's inactive objects, rolling each one's drop (list B for
// the last object when `last_list` is set).
void upkeep(uint32_t runner, uint32_t state, bool last_list);

}  // namespace fw::spawner
