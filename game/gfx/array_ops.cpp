// Removal of the first element equal to a value from a start index on.
#include "game/gfx/array_ops.h"

#include "game/arr/element_array.h"
#include "runtime/toolkit.h"

using namespace mirel;

// The same removal as the element arrays' own.
MIREL_FN(gfx_array_remove_value, 0x00027AF0) { return jump(&arr_remove_value_from); }
