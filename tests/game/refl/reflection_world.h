// The test world of class registration: the class descriptors' heap (id 7)
// and the block headers' heap are the main heap, reflection is down (the
// bootstrap paths), the FrameworkContext holds a class table, descriptors
// and member lists have recording object tables, and the lists a new
// descriptor asks for come from a stand-in at the object-list constructor.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "game/arr/object_list.h"
#include "game/heap/class_slots.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/lists.h"
#include "game/refl/descriptors.h"

namespace refl_test {

using namespace intern_test;

class ReflectionWorld : public InterningTest {
public:
    static constexpr uint32_t kObjectListNew = 0x00084030;
    static constexpr uint32_t kLists = 0x02720000;  // lists made by the stand-in
    static constexpr uint32_t kClassTable = 0x02730000;

protected:
    static inline ReflectionWorld* s_world = nullptr;
    uint32_t list_at = kLists;

    void SetUp() override {
        InterningTest::SetUp();
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        st32(heap::kHeaderHeapId, 7);
        st8(kFramework, 0);
        st32(kFramework + obj::kFrameworkClassTable, object_list(kClassTable, {}, 32));
        object_table(refl::kClassVtable, 0);
        object_table(arr::kMemberListVtable, 0);
        s_world = this;
        place(kObjectListNew, &object_list_new);
    }
    static void object_list_new() {
        s_world->list_at += 0x40;
        g_cpu.eax = s_world->object_list(s_world->list_at, {}, 4);
        mirel::ret();
    }

public:
    static std::vector<uint32_t> list_entries(uint32_t list) {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < lds32(list + 12); ++i) v.push_back(ld32(ld32(list + 8) + 4 * i));
        return v;
    }
    static std::vector<uint32_t> members(uint32_t c) {
        return list_entries(ld32(c + refl::kCMembers));
    }

protected:
    // A new, empty ClassDescriptor.
    uint32_t descriptor() { return plain(&refl_descriptor_create, main_heap); }
    // A parent and a class sharing `inherited` (one reference from each list).
    std::pair<uint32_t, uint32_t> parent_and_class(const std::vector<uint32_t>& inherited) {
        const uint32_t parent = descriptor(), cls = descriptor();
        for (uint32_t m : inherited) {
            obj::list_add(ld32(parent + refl::kCMembers), m);
            obj::list_add(ld32(cls + refl::kCMembers), m);
        }
        return {parent, cls};
    }
    // Member descriptor n with an empty 8-byte value buffer.
    uint32_t member_with_buffer(uint32_t n) {
        const uint32_t m = member(n);
        const uint32_t buffer = om_test::bump(main_heap, 8, 4);
        st32(buffer, 0);
        st32(buffer + 4, 0);
        st32(m + refl::kMValueBuffer, buffer);
        return m;
    }
};

}  // namespace refl_test
