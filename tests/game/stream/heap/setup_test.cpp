#include "heap_world.h"
