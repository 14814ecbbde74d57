// Untranslated call targets at the game's addresses.
#include "game/port/stubs.h"

#include <atomic>
#include <cstdint>

#include "runtime/dispatch.h"

#define MIREL_UNTRANSLATED_STUB(addr, pops)                  \
    void mirel_stub_##addr() {                               \
        static std::atomic<bool> reported{false};            \
        mirel_stub_reached(0x##addr##u, reported, (pops));   \
    }

MIREL_UNTRANSLATED_STUB(00041F28, 8)
MIREL_UNTRANSLATED_STUB(001E0020, 4)
MIREL_UNTRANSLATED_STUB(00204EF8, 4)
MIREL_UNTRANSLATED_STUB(002E4D6D, 4)
MIREL_UNTRANSLATED_STUB(002E4D6F, 4)
MIREL_UNTRANSLATED_STUB(002E4D70, 4)
MIREL_UNTRANSLATED_STUB(002E4D75, 4)
MIREL_UNTRANSLATED_STUB(002E4D83, 4)
MIREL_UNTRANSLATED_STUB(002E4D8B, 4)
