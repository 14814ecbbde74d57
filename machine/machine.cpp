// The machine: ordered start, wiring and ordered stop.
#include "machine/machine.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "apu/apu.h"
#include "game/port/hooks.h"
#include "host/diag/frame_ring.h"
#include "host/diag/hotkeys.h"
#include "host/diag/input_script.h"
#include "host/diag/osd.h"
#include "host/diag/profiler.h"
#include "host/diag/stall.h"
#include "host/input/input.h"
#include "host/renderer/renderer.h"
#include "host/window.h"
#include "kernel/core/kernel.h"
#include "kernel/files/paths.h"
#include "kernel/hal/video.h"
#include "kernel/irq/irq.h"
#include "kernel/irq/ktimer.h"
#include "kernel/irq/vblank.h"
#include "kernel/threads/threads.h"
#include "machine/boot.h"
#include "nv2a/nv2a.h"
#include "platform/dsound.h"
#include "platform/startup.h"
#include "platform/xapi.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/layout.h"
#include "runtime/memory.h"
#include "runtime/presenter.h"
#include "runtime/support.h"
#include "runtime/traps.h"
#include "usb/gamepad_state.h"
#include "usb/usb_irq.h"
#include "usb/usb_ohci.h"

namespace {

std::mutex s_lock;  // one start or stop at a time
std::atomic<int> s_running{0};

// Longest waits for the guest threads and for a device thread to end at the
// stop.
constexpr uint32_t kGuestThreadWaitMs = 2000;
constexpr uint32_t kDeviceThreadWaitMs = 2000;

// ---------------------------------------------------------------- registrations

// The kernel's interrupt services: the interrupt sink of the USB frame
// thread.
const UsbInterruptServices kUsbInterruptServices = {
    xbox_IrqSafePointsOn,
    xbox_IrqPost,
    xbox_IrqNoteUngated,
    xbox_IrqSetHandler,
    xbox_DispatchGateOn,
    xbox_DispatchGateTryEnter,
    xbox_DispatchGateLeave,
    xbox_IrqlBlocksInterrupts,
    [] { return static_cast<int>(xbox_IrqlRaisedCount()); },
    xbox_IrqlDumpHolders,
    [](int level) { return static_cast<int>(xbox_IrqlEnterInterrupt(static_cast<uint8_t>(level))); },
    [](int old_level) { xbox_IrqlLeaveInterrupt(static_cast<uint8_t>(old_level)); },
    xbox_GetConnectedInterrupt,
    xbox_worker_stack_alloc,
    xbox_worker_stack_top,
    xbox_worker_stack_free,
};

// The host's video player for the kernel.
const XboxVideoPlayer kVideoPlayer = {xbox_VideoPlayFile, xbox_VideoIsPlaying};

// What the image told the layout goes to the kernel and the window; the
// GPU thread starts on the register block.
void hand_on_the_image() {
    xbox_file_set_init_flags(g_layout.xbe_init_flags);
    if (g_layout.kernel_thunks) xbox_kernel_set_thunk_address(g_layout.kernel_thunks, g_layout.kernel_thunk_count);
    xbox_FramebufferWindowSetTitle(g_layout.title, 40);
    nv2a_trace_flags_set(env_set("MIREL_NV2A_TRACE"),
                         env_set("MIREL_NV2A_TRACE") || env_set("MIREL_PB_SCAN") || env_set("MIREL_PB_EXEC"));
    if (g_layout.nv2a_block) xbox_Nv2aAckStart();
}

// The devices meet the kernel's vertical blank and interrupt delivery: the
// GPU thread wakes at every vertical blank and follows its count and
// acknowledgement; flip pacing decides the vertical-blank mode; the USB
// controller posts through the kernel; the window presents and plays movies;
// the pads read the host's input and answer the kit's USB input calls.
void connect_devices() {
    nv2a_vblank_source_set(xbox_VblankCount, xbox_VblankAckHeld);
    xbox_vblank_set_callback(xbox_Nv2aAckWake);
    xbox_vblank_set_flip_pacing_source(nv2a_pb_exec_flip_pacing);
    xbox_UsbSetInterruptServices(&kUsbInterruptServices);
    mirel_presenter_set(xbox_FramebufferWindowPresenter());
    xbox_video_player_set(&kVideoPlayer);
    usb_set_pad_source(xbox_InputPadSource());
    xapi_set_usb_provider(xapi_usb_pads());
}

void disconnect_devices() {
    xapi_usb_reset();
    xapi_set_usb_provider(nullptr);
    usb_set_pad_source(nullptr);
    xbox_video_player_set(nullptr);
    mirel_presenter_set(nullptr);
}

}  // namespace

// The port's hooks and the host's features, in their order.
void qsg_hooks_init() {
    qsg_gl_backend_init();
    qsg_port_init();
    qsg_screenshot_init();
    qsg_input_script_init();
    qsg_stall_watch_init();
    qsg_osd_init();
    qsg_quit_hotkey_init();
    qsg_prof_init();
}

namespace {

// An exit path must end the process even when a thread the stop waits for
// is stuck (the watchdog exists for hung processes): past the deadline the
// process ends with the exit's status.
constexpr unsigned kExitStopDeadlineSeconds = 15;
volatile sig_atomic_t s_exit_status = 0;

void stop_deadline(int) {
    static const char kMessage[] = "[MACHINE] parada excedeu o prazo; encerrando\n";
    ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(s_exit_status);
}

void stop_with_status(int status, const char* occasion) {
    s_exit_status = status;
    struct sigaction sa {};
    sa.sa_handler = stop_deadline;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kExitStopDeadlineSeconds);
    machine_stop(occasion);
    alarm(0);
}

}  // namespace

int machine_start(const MachineConfig& config) {
    std::lock_guard<std::mutex> g(s_lock);
    if (s_running.load()) return 1;
    if (!xbox_MemoryLayoutInit(config.image, config.image_size)) {
        std::fputs("[BOOT] xbox_MemoryLayoutInit falhou\n", stderr);
        return 0;
    }
    g_xbox_mem_offset = xbox_GetMemoryOffset();
    std::printf("[BOOT] memoria do guest mapeada, offset=0x%llx\n",
                static_cast<unsigned long long>(g_xbox_mem_offset));
    hand_on_the_image();

    // The audio processor (with MIREL_AC97_READY), the USB host controller,
    // the kernel, the Xbox path translation, the run-time library's files
    // and the kernel import bridge start here, in that order.
    if (env_set("MIREL_AC97_READY")) {
        g_apu_state = mcpx_apu_init_standalone(xbox_GetMemoryBase());
        std::fprintf(stderr, "[BOOT] APU emulada %s\n", g_apu_state ? "ativa" : "FALHOU ao inicializar");
    }
    xbox_OhciInit();
    xbox_kernel_init();
    xbox_path_init(config.game_dir, config.save_dir);
    platform_use_kernel_files();
    xbox_kernel_bridge_init();
    connect_devices();

    g_cpu.esp = g_xbox_stack_base + g_xbox_stack_size - 16;

    if (!mirel_dispatch_init()) {
        std::fputs("[BOOT] dispatch plano indisponivel; ICALLs usarao busca binaria\n", stderr);
    }

    // Every exit path ends the process through the ordered stop.
    mirel_stop_set(stop_with_status);
    qsg_hooks_init();
    xbox_WatchdogStart();
    s_running.store(1);
    return 1;
}

int machine_running() { return s_running.load(); }

void machine_stop(const char* occasion) {
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_running.load()) return;
    std::fprintf(stderr, "[MACHINE] parando (%s)\n", occasion ? occasion : "?");

    // The profile first (it names the threads that still run), then the
    // diagnostics threads, which read guest memory and device state: the
    // watchdog, the memory watch, hot keys, input script, stall watch,
    // screenshots and a ring dump in progress.
    qsg_prof_dump();
    xbox_WatchdogStop();
    xbox_WatchStop();
    qsg_quit_hotkey_stop();
    qsg_input_script_stop();
    qsg_stall_watch_stop();
    qsg_screenshot_stop();
    qsg_frame_ring_wait_dump();

    // The output files that must be complete at the end (profile, WAV
    // dump): closed before anything below could wait on a stuck thread.
    mirel_exit_flush_run();

    // The port's fence watch, the timer events' threads (they run guest
    // callbacks), then the guest threads.
    qsg_port_shutdown();
    xapi_time_events_stop();
    const int guests = xbox_guest_threads_wait(kGuestThreadWaitMs);
    if (guests > 0) std::fprintf(stderr, "[MACHINE] %d thread(s) do jogo ainda rodando\n", guests);

    // The devices: USB frame thread, audio frame thread with its output and
    // WAV dump, GPU thread and the rasteriser's workers.
    const bool usb_ended = xbox_OhciShutdown(kDeviceThreadWaitMs) != 0;
    dsound::end_all();  // every voice ends before the audio processor goes
    if (g_apu_state) mcpx_apu_shutdown(static_cast<MCPXAPUState*>(g_apu_state));
    xbox_Nv2aAckStop();
    nv2a_raster_pool_stop();
    disconnect_devices();

    // The kernel's timer and acknowledge threads and the DPCs in flight,
    // then its tables.
    xbox_kernel_timers_stop();
    xbox_host_dpcs_wait(1000);
    xbox_kernel_shutdown();

    // The exit hook (the missing-file summary), the log flusher.
    mirel_exit_hook_run(occasion ? occasion : "exit");
    mirel_stop_set(nullptr);
    qsg_log_stop();

    // Guest memory last; it stays while a guest or device thread could still
    // touch it.
    if (guests == 0 && usb_ended) xbox_MemoryLayoutShutdown();
    s_running.store(0);
}

void machine_exit(int status, const char* occasion) { mirel_exit(status, occasion); }
