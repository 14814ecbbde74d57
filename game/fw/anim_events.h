// Animation events: an event record delivered to an FwAnimEvents turns
// every marker of the matching set whose name is the event's marker name
// into a named-method call on the component's call context.
//
// FwAnimEvents: the component base, +20 its call context.
// Event source: +12 its model; the model: +8 name, +12 its marker sets
// (RefArray: +8 count, +16 data). A marker set: +8 name, +12 its markers
// (RefArray). AnimEventMarker: +8 name, +12 text, +16 integer, +20 vector
// (three floats), +32 and +33 the two flags; AnimEventMarkerEx adds a
// second vector at +36.
// Event: +0 set name, +4 index, +8 marker name.
// Names are interned strings and compared by reference (null reads as the
// shared empty string).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_anim_events_get_class();  // 0x1D9850 () -> EAX the class of FwAnimEvents
void fw_sequencer_get_class();    // 0x1D9AD0 () -> EAX the class of FwSequencer
void fw_anim_events_forward();    // ECX = component, (source, event), pops 8 -> AL 1

namespace fw::anim_events {

inline constexpr uint32_t kCalls = 20;
inline constexpr uint32_t kSourceModel = 12, kModelName = 8, kModelSets = 12, kSetName = 8, kSetMarkers = 12;
inline constexpr uint32_t kMarkerName = 8, kMarkerText = 12, kMarkerInt = 16, kMarkerVector = 20,
                          kMarkerFlagA = 32, kMarkerFlagB = 33, kMarkerVector2 = 36;
inline constexpr uint32_t kEventSet = 0, kEventIndex = 4, kEventMarker = 8;
inline constexpr uint32_t kListCount = 8, kListData = 16;
inline constexpr uint32_t kGetClass = 20;

// The class slot of AnimEventMarkerEx, the forwarding method's name (a
// guest text) and the word handed to plist_invoke: game data.
struct Data {
    uint32_t marker_ex_slot = 0;
    uint32_t method_name = 0;
    uint32_t invoke_word = 0;
};
inline Data g_data;

}  // namespace fw::anim_events
