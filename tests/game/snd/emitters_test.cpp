#include "snd_test_support.h"
