// The group builder: on command its runner builds scene group nodes for the
// authored members, links them into other scene nodes and records them per
// state key, takes them apart again, or answers the component's name.
//
// FwGroupBuilder: the component base, then +28 members, +32 member names,
// +36 labels (object arrays). A label: +8 name, +12 text.
// FwGroupBuilderRunner: the runner base, then +32 records (the list of the
// four FwGroupRecords, null until the first binding).
// FwGroupRecord: +8 built nodes, +12 link sources (object arrays).
#pragma once

#include <cstdint>

#include "runtime/toolkit.h"

void fw_group_builder_get_class();     // () -> EAX the class of FwGroupBuilder
void fw_group_builder_build_list();    // ECX = runner, (state), pops 4
void fw_group_builder_release_list();  // ECX = runner, (unused word), pops 4
void fw_group_builder_handle_call();   // ECX = runner, (state, call record), pops 8 -> AL

namespace fw::group_builder {

inline constexpr uint32_t kSlotGroupBuilder = 0x003BC1E4;
inline constexpr uint32_t kMembers = 28, kMemberNames = 32, kLabels = 36;
inline constexpr uint32_t kRecords = 32;
inline constexpr uint32_t kBuiltNodes = 8, kLinkSources = 12;
inline constexpr uint32_t kLabelName = 8, kLabelText = 12;
inline constexpr int32_t kRecordCount = 4;
// A LinkedGroupNode's value; a node's index query (name) -> index or < 0.
inline constexpr uint32_t kNodeValue = 32, kIndexOfName = 25;

// The record list and the record: new-instance thunks, cdecl (heap); the
// record's two lists: class getters that register first, cdecl () -> class.
inline constexpr uint32_t kNewRecordList = 0x001A1350, kNewRecord = 0x001A1390;
inline constexpr uint32_t kBuiltNodesClass = 0x001A1440, kLinkSourcesClass = 0x001A1460;
// obj_create_instance: ECX = class, (heap), pops 4.
inline constexpr uint32_t kCreateInstance = 0x0007E410;
// scene_node_append_child: ECX = group, (node), pops 4.
inline constexpr uint32_t kAppendChild = 0x000C8CD0;

// Data of the game and scene routines still reached through the table:
// the command-name enumeration getter, the entry name, the method names and
// invoke words of the build, and the scene node routines
// (scene_new_linked_group cdecl (heap); scene_node_link_add and
// scene_node_link_remove, ECX = node, (object), pops 4).
struct Data {
    uint32_t names_getter = 0x00199380, entry_name = 0;
    uint32_t base_method = 0;                  // handed to the base handler
    uint32_t query_method = 0, query_word = 0;  // answers the one string
    uint32_t nodes_method = 0, nodes_word = 0;  // answers the link source and the index node
    uint32_t label_method = 0, label_word = 0;  // takes each label's name and text
    uint32_t new_linked_group = 0, link_add = 0, link_remove = 0;
};
inline Data g_data;

}  // namespace fw::group_builder
