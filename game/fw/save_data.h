// The save-data component: named calls on a bound element answer at once
// from the element's status record or start a storage job; once per frame
// each element is stepped through its run: scan the storage units, watch
// the running job, close the run. One job runs at a time: a job requested
// while another runs is dropped. Methods take the component in ECX and pop
// their arguments.
//
// SaveDataComponent: +20 CallComponent, +32 current job, +36 unit-scan job.
// SaveDataElement: +24 phase (0 idle, 1 running, 2 closing, 3 closed), +28
// mode (0 scan, 1 watch, 2 closing job), +32 step, +36 cleared on changes,
// +44 scan-complete byte, +48 SaveStatusRecord.
// SaveStatusRecord: +8 data object, +12/+48/+52/+56/+60 per-unit arrays,
// +16 unit (-1 = none), +20 open value, +24 answer, +28 job word, +32/+36
// answers, +40/+41 flags, +42/+43 answer flags, +44 job flag, +64 units.
// Jobs: virtual +0x54 start(status), +0x58 poll -> AL done, +0x5C collect(status).
#pragma once

#include <cstdint>

void fw_save_definition_class();  // () -> EAX
void fw_save_bind_element();      // (element), pops 4
void fw_save_reset_scan_job();    // ECX = job holder, (address of a heap word), pops 4 -> EAX holder
void fw_save_refresh_units();     // (element), pops 4
void fw_save_start_job();         // (element, job), pops 8 -> EAX 1 started, 0 one already runs
void fw_save_reset();             // ()
void fw_save_update_element();    // (element), pops 4
void fw_save_on_call();           // (element, call record), pops 8 -> AL handled
void fw_save_check_free_space();  // (size, address of the shortfall), pops 8 -> EAX 1 enough

namespace fw::save {

inline constexpr uint32_t kCalls = 20, kJob = 32, kScanJob = 36;
inline constexpr uint32_t kPhase = 24, kMode = 28, kStep = 32, kLocal = 36, kScanned = 44, kStatus = 48;
inline constexpr uint32_t kData = 8, kUnit = 16, kOpenValue = 20, kAnswer = 24, kJobWord = 28;
inline constexpr uint32_t kAnswerA = 32, kAnswerB = 36, kFlagA = 40, kFlagB = 41, kAnswerFlagA = 42;
inline constexpr uint32_t kAnswerFlagB = 43, kJobFlag = 44, kUnits = 64;
inline constexpr uint32_t kUnitArrays[5] = {12, 48, 52, 56, 60};
inline constexpr uint32_t kStartSlot = 0x54 / 4, kPollSlot = 0x58 / 4, kCollectSlot = 0x5C / 4;

// The new-instance functions of the job classes (cdecl (heap)).
inline constexpr uint32_t kNewScanJob = 0x001A2B50;     // 0x3BC310
inline constexpr uint32_t kNewCloseJob = 0x001A2C30;    // 0x3BC314
inline constexpr uint32_t kNewUnitsJob = 0x001A2C80;    // 0x3BC318
inline constexpr uint32_t kNewJob31C = 0x001A2CD0, kNewJob320 = 0x001A2D20, kNewJob324 = 0x001A2DE0;
inline constexpr uint32_t kNewJob328 = 0x001A2FB0, kNewJob32C = 0x001A3000, kNewJob330 = 0x001A3050;
inline constexpr uint32_t kNewJob334 = 0x001A30A0;

// The size a save needs, in bytes, and the cluster size assumed when the
// volume does not answer one.
inline constexpr uint32_t kSaveSize = 0x10400, kFallbackCluster = 16384;

// Clusters a save of `size` bytes needs beyond the `free_bytes` of a volume
// with `cluster`-byte clusters (0 when it fits).
uint32_t cluster_shortfall(uint32_t size, uint64_t free_bytes, uint32_t cluster);

}  // namespace fw::save
