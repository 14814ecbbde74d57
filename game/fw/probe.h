// Collision probes: the pooled query of one probe pass (segments, box,
// filter flags and the hits the traversal reports), the probe's small
// methods and bound clamp, and the gathering pass that hands every shape
// that may meet the segments to the traversal context.
#pragma once

#include <cstdint>

void fw_probe_hit_record_copy();    // ECX = destination record; (source), pops 4 -> EAX this
void fw_probe_query_reset();        // ECX = ProbeQuery -> EAX 0
void fw_probe_hit_callback();       // cdecl (context, unused, record) -> EAX 0
void fw_probe_query_add_hit();      // ECX = ProbeQuery; (record), pops 4
void fw_probe_query_add_segment();  // ECX = ProbeQuery; (p0, p1), pops 8
void fw_probe_accepted_class();     // () -> EAX the ProbeTarget class
void fw_probe_bind_entry();         // ECX = CollisionProbe; (object), pops 4
void fw_probe_bind_entry_alt();     // ECX = CollisionProbe; (object), pops 4
void fw_probe_reset();              // ECX = CollisionProbe
void fw_probe_clamp_float();        // (value*, limit*, mode), pops 12
void fw_probe_boxes_overlap_xz();   // (a upper, b upper, c lower, d lower), pops 16 -> AL
void fw_probe_gather();             // ECX = CollisionProbe; (query), pops 4
void fw_probe_move();               // ECX = CollisionProbe
void fw_probe_sweep();              // ECX = CollisionProbe
void fw_probe_ground();             // ECX = CollisionProbe
void fw_probe_setup();              // ECX = CollisionProbe
void fw_probe_handle_call();        // ECX = CollisionProbe; (element, call record), pops 8 -> AL
void fw_collision_probe_handle_call();  // ECX = the runner; (state, call record), pops 8 -> AL

namespace fwprobe {

// ProbeQuery.
inline constexpr uint32_t kQueryUpper = 0x08;
inline constexpr uint32_t kQueryLower = 0x14;
inline constexpr uint32_t kQueryName = 0x20;
inline constexpr uint32_t kQueryShape = 0x24;
inline constexpr uint32_t kQueryFlags = 0x28;
inline constexpr uint32_t kQuerySegments = 0x2C;
inline constexpr uint32_t kQuerySegmentPool = 0x30;
inline constexpr uint32_t kQueryHits = 0x34;
inline constexpr uint32_t kQueryHitPool = 0x38;
inline constexpr uint32_t kQueryAddSegmentSlot = 0x54 / 4;
inline constexpr uint32_t kQueryAddHitSlot = 0x58 / 4;

// ProbeHit and its record.
inline constexpr uint32_t kHitName = 0x08;
inline constexpr uint32_t kHitShape = 0x0C;
inline constexpr uint32_t kHitRecord = 0x10;
inline constexpr uint32_t kRecordSize = 72;
inline constexpr uint32_t kRecordMatrix = 0x0C;
inline constexpr uint32_t kRecordDistance = 0x14;
inline constexpr uint32_t kRecordHeight = 0x1C;
inline constexpr uint32_t kRecordNormal = 0x30;

// CollisionProbe.
inline constexpr uint32_t kProbeCalls = 0x14;
inline constexpr uint32_t kProbeTargets = 0x18;
inline constexpr uint32_t kProbeQuery = 0x20;
inline constexpr uint32_t kProbeTraversal = 0x24;
inline constexpr uint32_t kProbeRays = 0x28;
inline constexpr uint32_t kProbeEnabled = 0x2C;
inline constexpr uint32_t kProbeTurn = 0x30;

// ProbeTarget and its shapes.
inline constexpr uint32_t kTargetName = 0x08;
inline constexpr uint32_t kTargetShapes = 0x24;
inline constexpr uint32_t kTargetFlags = 0x28;
inline constexpr uint32_t kFollowsOwner = 0x400;
inline constexpr uint32_t kFilterSkip = 0x800;
inline constexpr uint32_t kFilterOnly = 0x1000;

// ProbeTraversal.
inline constexpr uint32_t kTravRays = 0x28;
inline constexpr uint32_t kTravFlags = 0x2C;
inline constexpr uint32_t kTravCallback = 0x30;
inline constexpr uint32_t kTravQuery = 0x40;
inline constexpr uint32_t kTravVisitSlot = 0x5C / 4;

// The value store of the CallComponent (+0x10): typed stacks (array
// objects) of bools, ints, floats and vectors.
inline constexpr uint32_t kCallsStore = 0x10;
inline constexpr uint32_t kStoreBools = 0x10, kStoreInts = 0x14, kStoreFloats = 0x18, kStoreVectors = 0x20;

// Constants of the game image read at each call.
inline constexpr uint32_t kMoveSize = 0x0036E240, kMoveWidth = 0x0030B1B4, kMoveAhead = 0x0032B688;
inline constexpr uint32_t kSweepNear = 0x0036E248, kSweepFar = 0x0036E244;
inline constexpr uint32_t kGroundNear = 0x0030AD18;

// Guest addresses reached through the dispatch.
inline constexpr uint32_t kNewProbeHit = 0x001A6E70;      // cdecl (heap)
inline constexpr uint32_t kNewSegment = 0x000B6860;       // cdecl (heap)
inline constexpr uint32_t kMatrixStackReset = 0x000C9890; // method on the traversal
inline constexpr uint32_t kHitCallback = 0x001C6180;
inline constexpr uint32_t kVec3Normalize = 0x00028130;    // method on a vector
inline constexpr uint32_t kProbeTargetClass = 0x003BC550;  // class slot
inline constexpr uint32_t kBindName = 0x0036E230;
inline constexpr uint32_t kBindNameAlt = 0x0036E24C;
inline constexpr uint32_t kEmptyName = 0x0030AC04;

// The probe-driving runner's state: the body (whose matrix is at its
// +0x20) and the fields that follow it.
inline constexpr uint32_t kStateBody = 44, kStateMask = 48, kStateParams = 52, kStateContact = 64;
inline constexpr uint32_t kStateZeroA = 68, kStateZeroB = 72, kStateLast = 76, kStateSaved = 88;
inline constexpr uint32_t kStateSavedValid = 100;
inline constexpr uint32_t kBodyMatrix = 0x20;
// The runner's commands (five names, made on first use) and the probe
// method it calls.
inline constexpr uint32_t kRunnerCommands = 0x0019DB20;
inline constexpr uint32_t kProbeMethodName = kBindName;
// The probe's operation names and its case table: a command invokes the
// operation whose case the table gives.
inline constexpr uint32_t kOperationNames = 0x003A48E0, kOperationCases = 0x001C8994;
inline constexpr uint32_t kCaseMove = 0x001C86AD, kCaseSweep = 0x001C86C4, kCaseGround = 0x001C86F6;
inline constexpr uint32_t kCaseShapeOn = 0x001C8706, kCaseShapeOff = 0x001C884E;
// The contact value's two states: in contact, and free (also the height
// below which a body without ground is set back to 0).
inline constexpr float kContact = 0.0f, kFree = -1.0f;

}  // namespace fwprobe
