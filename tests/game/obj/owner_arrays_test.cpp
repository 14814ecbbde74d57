#include "game/heap/object_model_test_support.h"
