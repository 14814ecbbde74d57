// Entries inside three lazy class getters.
#include "game/heap/ensure_class.h"

#include "game/refl/glue.h"

using namespace mirel;

namespace {

constexpr uint32_t kSlot3b7084 = 0x003B7084, kRegistration3b7084 = 0x000A3A40;
constexpr uint32_t kSlot3b70b4 = 0x003B70B4, kRegistration3b70b4 = 0x0009FC00;

}  // namespace

// The return instruction of the getter of slot 0x3B70C4.
MIREL_FN(heap_ensure_class_3b70c4_return, 0x00061A06) { ret(); }

// The getter of slot 0x3B7084 after its load: EAX stands for the slot.
MIREL_FN(heap_ensure_class_3b7084_loaded, 0x00062985) {
    refl::ensure_class_from(g_cpu.eax, kSlot3b7084, kRegistration3b7084,
                            0x00062980 + refl::kEnsureReturnOffset);
}

// The getter of slot 0x3B70B4 from its push: registers whatever the class's
// state, then answers the slot.
MIREL_FN(heap_ensure_class_3b70b4_register, 0x00062A84) {
    refl::register_and_answer(kSlot3b70b4, kRegistration3b70b4,
                              0x00062A70 + refl::kEnsureReturnOffset);
}
