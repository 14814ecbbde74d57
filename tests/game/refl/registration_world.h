// The test world of class registration: heaps for the ids it asks for, the
// framework's class table, the bootstrap tables of descriptors and member
// lists (reflection not up), and new object lists made at test addresses by
// a stand-in for the object-list creation.
#pragma once

#include <cstdint>

#include "game/arr/object_list.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/refl/descriptors.h"

class RegistrationWorld : public intern_test::InterningTest {
protected:
    // The world, with the class table at `class_table` and new lists from
    // `lists` on.
    void world(uint32_t class_table, uint32_t lists) {
        base_context(context(0, {{2, other_heap}, {kPoolHeapId, main_heap}, {7, main_heap}}));
        st32(heap::kClassHeapId, 7);
        st32(heap::kHeaderHeapId, 7);
        st8(kFramework, 0);  // reflection not up: the bootstrap paths
        st32(kFramework + obj::kFrameworkClassTable, object_list(class_table, {}, 32));
        object_table(refl::kClassVtable, 0);
        object_table(arr::kMemberListVtable, 0);
        list_at_ = lists;
        s_world = this;
        place(refl::kObjectListNew, &object_list_new);
    }

private:
    static inline RegistrationWorld* s_world = nullptr;
    uint32_t list_at_ = 0;
    // cdecl (heap) -> EAX a new empty object list.
    static void object_list_new() {
        s_world->list_at_ += 0x40;
        g_cpu.eax = s_world->object_list(s_world->list_at_, {}, 4);
        mirel::ret();
    }
};
