// Second entries of the region listings and the alignment filler between
// the slot getters.
#include "game/reg/regions.h"
#include "runtime/toolkit.h"

using namespace mirel;

// Same registers, same guest stack: the target returns to our caller.
MIREL_FN(reg_forward_info_areas, 0x00089060) { return jump(&reg_regions_add_info_areas); }
MIREL_FN(reg_forward_page_runs, 0x00089070) { return jump(&reg_regions_add_page_runs); }

MIREL_NOP(reg_empty_entry, 0x0008958D)
