// The game's main function and the `Application` singleton, the game-wide
// settings record that the frame loops and the start-up code share.
//
// Main fixes the heap sizes and print gates, starts the framework, the scene
// module and the start-up object, makes the three manager objects, builds
// the main loop, runs one of its two frame loops and tears everything down
// in reverse order, also when an exception leaves it.
#include "game/app/app.h"
#include "game/core/core.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace app;

namespace app {

uint32_t heap_choice(uint32_t id_global) {
    uint32_t heap = ccall(&core_heap_default);
    if (ld8(kHeapBypass) == 0) heap = ccall(&core_heap_for_id, ld32(id_global));
    return heap;
}

void recreate_managers() {
    struct Manager {
        uint32_t global, factory;
        const char* what;
    };
    static constexpr Manager kManagers[3] = {
        {kMainObject, kSceneNewMainObject, "scene main object"},
        {kNestedRecordPool, kSceneNewNestedRecordPool, "nested draw record pool"},
        {kDrawRecordPool, kSceneNewDrawRecordPool, "draw record pool"},
    };
    for (const Manager& m : kManagers) {
        object_release(ld32(m.global));
        st32(m.global, 0);
        uint32_t heap = heap_choice(kManagerHeapId);
        uint32_t object = iccall(m.factory, heap);
        st32(m.global, object);
        if (object == 0) {
            report_missing(m.what, m.factory);
        } else if (m.global == kNestedRecordPool) {
            st8(object + 28, 0);
        }
    }
}

void application_drop_use() {
    uint32_t app = ld32(kApplication);
    if (app == 0) return;
    int32_t uses = lds32(app + kAppUses) - 1;
    st32(app + kAppUses, static_cast<uint32_t>(uses));
    if (uses < 1) {
        thiscall(&app_application_destruct, app);
        iccall(kRtlOperatorDelete, app);
        st32(kApplication, 0);
    }
}

}  // namespace app

// () -> EAX = the image's start-up text.
MIREL_FN(app_startup_text, 0x00011E60) {
    g_cpu.eax = kStartupTextImage;
    ret();
}

MIREL_FN(app_main_prelude, 0x00011E70) {
    ccall(&core_set_startup_text, ccall(&app_startup_text));
    ret();
}

// Clean-up action of main's framework scope: ends the framework start-up.
MIREL_FN(app_framework_shutdown_thunk, 0x00011E50) { ijump(kTypesFrameworkShutdown); }

// () -> EAX = the Application with one more use, made on first use. When
// its block cannot be allocated this is reported and EAX = 0.
MIREL_FN(app_application_acquire, 0x00011130) {
    uint32_t app = ld32(kApplication);
    if (app == 0) {
        app = iccall(kRtlOperatorNew, kAppSize);
        if (app == 0) {
            report_missing("Application (240 bytes)", kApplication);
            g_cpu.eax = 0;
            return ret();
        }
        ithiscall(kModApplicationConstruct, app);
        st32(kApplication, app);
    }
    st32(app + kAppUses, ld32(app + kAppUses) + 1);
    g_cpu.eax = app;
    ret();
}

// Drops one use; the last one destroys and frees the Application.
MIREL_FN(app_application_release, 0x00011A20) {
    application_drop_use();
    ret();
}

// method: the destructor body, which releases the two interned strings.
MIREL_FN(app_application_destruct, 0x00011520) {
    uint32_t self = g_cpu.ecx;
    string_release(ld32(self + 236));
    string_release(ld32(self + 0));
    ret();
}

// cdecl (argument count, argument vector, environment) -> EAX = 0.
MIREL_FN(app_main, 0x00011E90) {
    constexpr uint32_t kLocals = 0x140;
    Frame f(kLocals);
    const uint32_t frame_ebp = g_cpu.ebp;
    const uint32_t startup = f.local(0x100);  // 256 bytes
    const uint32_t loop = f.local(0x140);     // 64 bytes
    const uint32_t argc = f.arg(1);
    const uint32_t argv = f.arg(2);

    ccall(&app_main_prelude);
    st32(kHeapSize6340, 0x40000);
    st32(kHeapSize6DFC, 0x50000);
    st32(kHeapSize6964, 0xC0000);
    st32(kHeapSize6598, 0x80000);
    st8(kConsolePrintGate, 0);
    st8(kDebuggerPrintGate, 0);

    // The scopes built so far, torn down in reverse order when an exception
    // leaves main.
    bool framework_open = false, startup_built = false, loop_built = false;
    try {
        iccall(kStreamFrameworkStartup, kFrameworkVersion);
        framework_open = true;
        iccall(kSceneModuleStartup);

        ithiscall(kModStartupConstruct, startup);
        startup_built = true;
        ithiscall(kModStartupConfigure, startup, argc, argv);

        iccall(kGfxSetDefaultHeap, heap_choice(kManagerHeapId));
        recreate_managers();

        thiscall(&app_mainloop_construct, loop);
        loop_built = true;
        thiscall(&app_mainloop_set_refs, loop, ld32(startup + kStartupRef236),
                 ld32(startup + kStartupRef232));

        // Without an Application (reported by acquire) the defaults hold:
        // the normal loop.
        uint32_t app = ccall(&app_application_acquire);
        if (app != 0 && ld8(app + kAppLoopChoice) != 0) {
            thiscall(&app_timed_frame_loop, loop);
        } else {
            thiscall(&app_frame_loop, loop);
        }
        application_drop_use();

        loop_built = false;
        thiscall(&app_mainloop_destruct, loop);
        startup_built = false;
        ithiscall(kModSharedUserDestroy, startup);
        framework_open = false;
        iccall(kTypesFrameworkShutdown);
    } catch (...) {
        // Back on main's own frame: the unwound callees left the stack as it
        // was at the throw.
        g_cpu.ebp = frame_ebp;
        g_cpu.esp = frame_ebp - kLocals;
        if (loop_built) thiscall(&app_mainloop_destruct, loop);
        if (startup_built) ithiscall(kModSharedUserDestroy, startup);
        if (framework_open) call(&app_framework_shutdown_thunk);
        f.leave();
        throw;
    }

    g_cpu.eax = 0;
    f.leave();
    ret();
}
