#include "runtime/cpu.h"

constinit thread_local GuestCpuState g_cpu{};
