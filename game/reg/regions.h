// Memory-region listing: heap and memory-manager objects describe regions
// (start, size, kind text, owner text) as 168-byte records inserted into a
// caller's list (RefArray layout) at the place a binary search on the start
// gives. The records come from the heap of the id held in guest global
// 0x003949B0 of the current heap context; a region whose record cannot be
// had, or any region while no context is current, is skipped.
//
// All: ECX = the object; (list), pops 4.
#pragma once

#include <cstdint>

void reg_regions_add_self_a();      // start +0x74, size +0x70
void reg_regions_add_self_b();      // start +0x74, size +0x78
void reg_regions_add_self_c();      // start +0x74, size +0x78
void reg_regions_add_self_d();      // start +0x74, size +0x78
void reg_regions_add_boundaries();  // one per boundary pair of the state at +0x70
void reg_regions_add_info_areas();  // areas 1 to 5 of the object's memory information
void reg_regions_add_page_runs();   // one per run of equal page state, then one area

namespace reg {

inline constexpr uint32_t kRegionRecordSize = 168;
inline constexpr uint32_t kRegionStart = 0, kRegionSize = 4, kRegionKind = 8, kRegionOwner = 88;
inline constexpr uint32_t kRegionTextSize = 80;
inline constexpr uint32_t kRegionHeapId = 0x003949B0;
inline constexpr uint32_t kCompareRegionStart = 0x00060720;

// Object fields and slots.
inline constexpr uint32_t kObjRegionStart = 0x74, kObjRegionSizeA = 0x70, kObjRegionSize = 0x78;
inline constexpr uint32_t kObjHeapState = 0x70;
inline constexpr uint32_t kSlotInfo = 23, kSlotListed = 31, kSlotPartName = 34;
inline constexpr uint32_t kContextSlotNameOf = 24;

// Heap state: the boundary array and the count of its words in use.
inline constexpr uint32_t kStateBoundaries = 0x7E4, kStateBoundaryCount = 0x7EC;
inline constexpr uint32_t kBoundaryFormat = 0x00320994;
inline constexpr uint32_t kBoundaryTextSize = 128;

// Memory information record (84 bytes): five (start, size) areas from +0x18
// and one more area, start +0x50 and size +0x14.
inline constexpr uint32_t kInfoSize = 84;
inline constexpr uint32_t kInfoAreas = 0x18, kInfoExtraStart = 0x50, kInfoExtraSize = 0x14;
inline constexpr uint32_t kInfoAreaKinds[5] = {0x00320A7C, 0x00320A64, 0x00320A48, 0x00320A2C,
                                               0x00320A18};
inline constexpr uint32_t kInfoOwner = 0x00320A74;
inline constexpr uint32_t kInfoNone = 0xFFFFFFFFu;

// Page runs: the owner text, the extra area's kind text, and the jump table
// of the page states with its four cases.
inline constexpr uint32_t kPagesOwner = 0x00320AC0, kPagesExtraKind = 0x00320A8C;
inline constexpr uint32_t kPageStateCases = 0x00089048;

}  // namespace reg
