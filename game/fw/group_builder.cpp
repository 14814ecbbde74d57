// The group-builder component's runner.
#include "game/fw/group_builder.h"

#include <cstdio>

#include "game/fw/behaviour.h"
#include "game/fw/fw.h"
#include "game/fw/named.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"

using namespace mirel;
using namespace fw::behaviour;
using namespace fw::group_builder;

namespace {

uint32_t text_or_empty(uint32_t text) { return text != 0 ? text : fwnamed::kEmptyText; }

// The record of a state key; 0 (one report line) for a key outside 0..3 or
// before the records exist.
uint32_t record_of(uint32_t runner, uint32_t state) {
    const uint32_t records = ld32(runner + kRecords);
    const int32_t key = lds32(state + kKey);
    if (records == 0 || key < 0 || key >= obj::count_of(records)) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            std::fprintf(stderr, "fw: group builder: no record for key %d\n", key);
        }
        return 0;
    }
    return obj::element(records, key);
}

// The record's list at `field`, made (on the framework's heap) when missing.
uint32_t record_list(uint32_t runner, uint32_t record, uint32_t field, uint32_t class_getter) {
    if (ld32(record + field) == 0) {
        const uint32_t cls = iccall(class_getter);
        st32(record + field, ithiscall(kCreateInstance, cls, fw::creation_heap(runner)));
    }
    return ld32(record + field);
}

void clear_list(uint32_t list) {
    if (list == 0) return;
    const int32_t n = obj::count_of(list);
    obj::release_range(list, 0, n);
    for (int32_t i = 0; i < n; ++i) obj::set_element(list, i, 0);
    st32(list + core::kArrayCount, 0);
}

void build(uint32_t self, uint32_t state) {
    const Data& d = g_data;
    const uint32_t calls = calls_of(self), holder = ld32(state + kItem), key = ld32(state + kKey);
    vcall(self, fwbind::kBaseHandler, state, d.base_method);
    ithiscall(kCallMethodAlt, calls, d.query_method, key, d.query_word);
    if (ithiscall(kCountStrings, calls) != 1) return;
    const uint32_t s = ithiscall(kGetString, calls, 0u);
    ithiscall(kCallMethod, calls, d.nodes_method, s, key, d.nodes_word);
    const uint32_t a = ithiscall(kGetObject, calls, 0u), b = ithiscall(kGetObject, calls, 1u);
    if (const uint32_t labels = ld32(holder + kLabels)) {
        for (int32_t i = 0; i < obj::count_of(labels); ++i) {
            const uint32_t g = obj::element(labels, i);
            ithiscall(kFindMethod, calls, d.label_method, s, key);
            ithiscall(kPushString, calls, text_or_empty(ld32(g + kLabelName)));
            ithiscall(kPushString, calls, ld32(g + kLabelText));
            ithiscall(kInvoke, calls, d.label_word);
        }
    }
    const uint32_t members = ld32(holder + kMembers), names = ld32(holder + kMemberNames);
    const uint32_t record = record_of(self, state);
    if (members == 0 || names == 0 || b == 0 || record == 0 || d.new_linked_group == 0) return;
    const uint32_t nodes = record_list(self, record, kBuiltNodes, kBuiltNodesClass);
    const uint32_t sources = record_list(self, record, kLinkSources, kLinkSourcesClass);
    const int32_t n = obj::count_of(members) < obj::count_of(names) ? obj::count_of(members) : obj::count_of(names);
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t name = text_or_empty(ld32(obj::element(names, j) + kName));
        const int32_t r = static_cast<int32_t>(vcall(b, kIndexOfName, name));
        if (r < 0) continue;
        const uint32_t node = iccall(d.new_linked_group, fw::creation_heap(self));
        if (node == 0) continue;
        st32(node + kNodeValue, static_cast<uint32_t>(r));
        ithiscall(kAppendChild, node, obj::element(members, j));
        if (a != 0 && d.link_add != 0) {
            for (int32_t y = 0; y < obj::count_of(a); ++y) ithiscall(d.link_add, obj::element(a, y), node);
        }
        obj::push_ref(nodes, node);
        obj::push_ref(sources, a);
        obj::drop_ref(node);
    }
}

void take_apart(uint32_t self, uint32_t state) {
    const uint32_t record = record_of(self, state);
    if (record == 0) return;
    const uint32_t nodes = ld32(record + kBuiltNodes), sources = ld32(record + kLinkSources);
    if (nodes != 0 && sources != 0) {
        const int32_t n = obj::count_of(nodes);
        for (int32_t i = 0; i < n && i < obj::count_of(sources); ++i) {
            const uint32_t x = obj::element(nodes, i), z = obj::element(sources, i);
            if (x == 0 || z == 0 || g_data.link_remove == 0) continue;
            for (int32_t k = 0; k < obj::count_of(z); ++k) ithiscall(g_data.link_remove, obj::element(z, k), x);
        }
    }
    clear_list(nodes);
    clear_list(sources);
}

}  // namespace

MIREL_FN(fw_group_builder_get_class, 0x001DB150) {
    g_cpu.eax = ld32(kSlotGroupBuilder);
    ret();
}

MIREL_FN(fw_group_builder_build_list, 0x001DB4E0) {
    const uint32_t self = g_cpu.ecx, state = arg(1);
    if (ld32(self + kRecords) == 0) {
        const uint32_t list = iccall(kNewRecordList, fw::creation_heap(self));
        if (list != 0) {
            st32(self + kRecords, list);  // the creation reference is the field's
            for (int32_t i = 0; i < kRecordCount; ++i) {
                const uint32_t record = iccall(kNewRecord, fw::creation_heap(self));
                if (record == 0) break;
                obj::push_ref(list, record);
                obj::drop_ref(record);
            }
        }
    }
    ithiscall(kBindEntryByName, calls_of(self), state, g_data.entry_name);
    ret(4);
}

void fw_group_builder_release_list() {
    const uint32_t self = g_cpu.ecx;
    const uint32_t records = ld32(self + kRecords);
    st32(self + kRecords, 0);
    obj::drop_ref(records);
    ret(4);
}

MIREL_FN(fw_group_builder_handle_call, 0x001DB160) {
    const uint32_t self = g_cpu.ecx, state = arg(1), record = arg(2);
    const int32_t position = call_position(g_data.names_getter, record, 3);
    switch (position) {
        case 0:
            build(self, state);
            break;
        case 1:
            take_apart(self, state);
            break;
        case 2:
            ithiscall(kPushString, calls_of(self), text_or_empty(ld32(ld32(state + kItem) + kName)));
            break;
        default:
            break;
    }
    answer_call(position >= 0);
}
