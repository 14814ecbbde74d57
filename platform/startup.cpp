// The development kit's start-up code: the game's entry point and the
// routine of its main thread.
//
// The entry point runs the compiler run-time library's initialisers (the
// game's static constructors and the registrations of its exit-time
// destructors), then asks the kernel for the game's main thread. The kernel
// runs the first thread a game creates on the calling thread and returns
// when it ends; the main-thread routine calls the game's main function and
// then the run-time library's exit steps, so the entry point returns to the
// boot sequence once the game is over.
#include "platform/startup.h"

#include <cstdio>

#include "kernel/threads/threads.h"
#include "platform/crt.h"
#include "platform/guest_pthreads.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace crt {

const uint32_t kInitialisers[44] = {
    0x002A5B10, 0x002A5B20, 0x002A5B30, 0x002A5B40, 0x002A5C40, 0x002A5CF0, 0x002A5D00, 0x002A5D10,
    0x002A5D20, 0x002A5D30, 0x002A5D40, 0x002A5D50, 0x002A5D60, 0x002A5D70, 0x002A5D80, 0x002A5D90,
    0x002A5DA0, 0x002A5DB0, 0x002A5DC0, 0x002A5DD0, 0x002A5DE0, 0x002A5DF0, 0x002A5E00, 0x002A5E10,
    0x002A5E20, 0x002A5E30, 0x002A5E40, 0x002A5E50, 0x002A5E60, 0x002A5E70, 0x002A5E80, 0x002A5E90,
    0x002A5EA0, 0x002A5EB0, 0x002A5EC0, 0x002A5ED0, 0x002A5EE0, 0x002A5EF0, 0x002A5F00, 0x002A5F10,
    0x002A5F20, 0x002A5F30, 0x002A5F50, 0x002A5F70,
};

}  // namespace crt

MIREL_FN(crt_main_thread, 0x00012130) {
    iccall(crt::kAppMain, 0, 0, 0);
    const uint32_t result = g_cpu.eax;
    crt_exit_steps();
    g_cpu.eax = result;
    ret(8);
}

// Entered without a guest return address: it leaves the guest stack as it
// found it and returns to the boot sequence.
MIREL_FN(xbe_entry_point, 0x000121A4) {
    const uint32_t esp = g_cpu.esp;
    // pthread_exit in a guest thread ends it through the kernel, which keeps
    // the thread object's exit status.
    guest_pthread_set_thread_exit(xbox_guest_thread_exit);
    for (uint32_t initialiser : crt::kInitialisers) icall_fixed(initialiser, 0);

    const uint32_t locals = stack_alloc(8);  // thread handle, thread id
    const uint32_t status = istdcall_fixed(crt::kImportPsCreateSystemThreadEx, locals, 0, 0, crt::tls_size(),
                                           locals + 4, crt::kAppMain, 0, 0, 0, crt::kMainThreadRoutine);
    if (status != 0) {
        std::fprintf(stderr, "  [CRT] the game's main thread could not be created (status 0x%08X)\n", status);
        std::fflush(stderr);
    }
    g_cpu.esp = esp;
}
