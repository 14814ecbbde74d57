// Stage entry points whose code has not joined the program yet. Each one
// does nothing; when its stage lands, its definition here is deleted.
#include "nv2a/stages.h"
