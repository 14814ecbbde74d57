// GLUE_MEMBERS rows read as data: a test defines GLUE_MEMBERS as
// GLUE_MEMBERS_AS_ROW and includes the `.mirel` file inside an array of
// refl_test::MembersRow.
#pragma once

#include <cstdint>
#include <vector>

#include "game/refl/glue.h"

namespace refl_test {

struct MembersRow {
    const char* name;
    uint32_t entry, slot, creators, count, names, slots, offsets;
    std::vector<refl::MemberItem> items;
};

}  // namespace refl_test

#define GLUE_MEMBERS_AS_ROW(name, entry, slot, creators, count, names, slots, offsets, items) \
    {#name, entry, slot, creators, count, names, slots, offsets, {GLUE_UNPAREN items}},
