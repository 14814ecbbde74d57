// The USB frame thread: the bus side of the served OpenHCI controller. Every
// 4 ms it advances the frame number, plugs the emulated gamepads into
// root-hub ports one after another, walks the periodic, bulk and control
// lists that the guest's USB stack builds in guest memory, completes
// transfer descriptors with the gamepads' answers, writes the done queue and
// raises the controller's interrupt through the kernel's interrupt protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/threads/threads.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/guest_invoke.h"
#include "runtime/memory.h"
#include "runtime/win32/win32.h"
#include "usb/usb_gamepad.h"
#include "usb/usb_irq.h"
#include "usb/usb_ohci_internal.h"

// ---------------------------------------------------------------- kernel services

namespace {

int def_zero() { return 0; }
int def_post(int) { return 2; }
void def_line(int) {}
void def_set_handler(int, void (*)()) {}
int def_gate_enter() { return 1; }
void def_void() {}
int def_irql_enter(int) { return 0; }
void def_irql_leave(int) {}
uint32_t def_connected(uint32_t) { return 0; }

const UsbInterruptServices kDefaults{
    def_zero,        def_post,       def_line,        def_set_handler,
    def_zero,        def_gate_enter, def_void,        def_zero,
    def_zero,        def_void,       def_irql_enter,  def_irql_leave,
    def_connected,   xbox_worker_stack_alloc, xbox_worker_stack_top, xbox_worker_stack_free,
};

// Installed copies alternate between two buffers so that a reader never
// sees a half-written record.
UsbInterruptServices s_installed[2];
std::atomic<int> s_install_count{0};
std::atomic<const UsbInterruptServices*> s_services{&kDefaults};

// The controller whose interrupt is pending for the gate holder.
std::atomic<int> s_posting{0};

template <class T>
void keep_default(T& field, T fallback) {
    if (!field) field = fallback;
}

}  // namespace

void xbox_UsbSetInterruptServices(const UsbInterruptServices* services) {
    if (!services) {
        s_services.store(&kDefaults);
        return;
    }
    UsbInterruptServices& s = s_installed[s_install_count.fetch_add(1) & 1];
    s = *services;
    keep_default(s.safe_points_on, kDefaults.safe_points_on);
    keep_default(s.post, kDefaults.post);
    keep_default(s.note_ungated, kDefaults.note_ungated);
    keep_default(s.set_handler, kDefaults.set_handler);
    keep_default(s.gate_on, kDefaults.gate_on);
    keep_default(s.gate_try_enter, kDefaults.gate_try_enter);
    keep_default(s.gate_leave, kDefaults.gate_leave);
    keep_default(s.irql_blocks, kDefaults.irql_blocks);
    keep_default(s.irql_raised_count, kDefaults.irql_raised_count);
    keep_default(s.irql_dump_holders, kDefaults.irql_dump_holders);
    keep_default(s.irql_enter, kDefaults.irql_enter);
    keep_default(s.irql_leave, kDefaults.irql_leave);
    keep_default(s.connected_interrupt, kDefaults.connected_interrupt);
    keep_default(s.worker_stack_alloc, kDefaults.worker_stack_alloc);
    keep_default(s.worker_stack_top, kDefaults.worker_stack_top);
    keep_default(s.worker_stack_free, kDefaults.worker_stack_free);
    s_services.store(&s);
}

const UsbInterruptServices& xbox_UsbInterruptServices() { return *s_services.load(); }

// ---------------------------------------------------------------- helpers

namespace {

constexpr uint32_t kPtrMask = 0xFFFFFFF0u;
constexpr int kMaxEds = 63;
constexpr int kMaxTds = 63;
constexpr uint32_t kWaitTicksMax = 1501;
constexpr int kArrivalTicks = 51;
constexpr int kHeldOffMax = 500;
constexpr int kRepeatMax = 200;

uint32_t port_reg(int port) { return HcRhPortStatus1 + 4u * static_cast<uint32_t>(port); }

void plug(OhciThreadState& st, OhciController& c, int port) {
    c.set_bits(port_reg(port), 0x1u | 0x10000u);  // CurrentConnectStatus, ConnectStatusChange
    c.set_bits(HcInterruptStatus, 0x40);            // RootHubStatusChange
    ++st.plugged;
}

void device_arrival(OhciThreadState& st, OhciController& c) {
    if (st.plugged == 0) {
        if (!(c.reg(HcInterruptEnable) & 0x40)) return;
        plug(st, c, st.first_port);
        std::fprintf(stderr, "  [OHCI0] operational after %u ms; device arriving on port %u\n",
                     st.wait_ticks * 4u, static_cast<unsigned>(st.first_port + 1));
        return;
    }
    if (st.plugged >= g_ohci_cfg.pads || !usb_gamepad_configured(st.plugged - 1)) return;
    if (++st.arrival_ticks < static_cast<uint32_t>(kArrivalTicks)) return;
    const int n = st.plugged;
    const int port = (st.first_port + n) % g_ohci_cfg.ndp;
    plug(st, c, port);
    st.arrival_ticks = 0;
    std::fprintf(stderr, "  [OHCI0] pad %d arriving on port %u%c", n + 1, static_cast<unsigned>(port + 1), '\n');
}

// The plugged pad that answers function address `fa`, or -1.
int pad_for_address(const OhciThreadState& st, uint32_t fa) {
    for (int p = 0; p < st.plugged && p < 4; ++p) {
        if (static_cast<uint32_t>(usb_gamepad_address(p)) == fa) return p;
    }
    return -1;
}

struct TdResult {
    uint32_t cc;
    uint32_t transferred;
    bool cbp_changes;
};

TdResult offer_td(OhciThreadState& st, OhciController& c, uint32_t ed_ctrl, uint32_t td, uint32_t td_ctrl,
                  uint32_t cbp, uint32_t be, uint32_t len) {
    const uint32_t fa = ed_ctrl & 0x7F;
    const uint32_t ep = (ed_ctrl >> 7) & 0xF;
    const uint32_t dp = (td_ctrl >> 19) & 3;
    const int pad = pad_for_address(st, fa);
    if (g_ohci_cfg.trace && st.td_traces < 80) {
        ++st.td_traces;
        std::fprintf(stderr, "  [OHCI%d] TD %08X dp=%u ep=%u cbp=%08X be=%08X len=%d\n", c.index, td, dp, ep,
                     cbp, be, static_cast<int>(len));
    }
    TdResult r{0, 0, false};
    if (pad < 0) return r;
    OhciPadControl& pc = st.pads[pad];

    if (dp == 0) {  // SETUP
        ++st.setups;
        r.cbp_changes = true;
        if (len < 8 || !ohci_bus_read(cbp, pc.setup, 8)) return r;
        pc.pending = true;
        pc.reply_len = -1;
        pc.sent = 0;
        r.transferred = 8;
        if (g_ohci_cfg.trace) {
            std::fprintf(stderr, "  [OHCI%d] SETUP %02X %02X value %04X index %04X len %u\n", c.index,
                         pc.setup[0], pc.setup[1], pc.setup[2] | (pc.setup[3] << 8),
                         pc.setup[4] | (pc.setup[5] << 8), static_cast<unsigned>(pc.setup[6] | (pc.setup[7] << 8)));
        }
        return r;
    }

    if (dp == 2) {  // IN
        if (ep == 0) {
            if (!pc.pending) return r;
            if (pc.reply_len < 0) {
                const int n = usb_gamepad_control(pad, pc.setup, pc.reply, sizeof pc.reply);
                if (n < 0) {
                    std::fprintf(stderr,
                                 "  [OHCI%d] STALL: unhandled control request %02X %02X value %04X index %04X len %u\n",
                                 c.index, pc.setup[0], pc.setup[1], pc.setup[2] | (pc.setup[3] << 8),
                                 pc.setup[4] | (pc.setup[5] << 8),
                                 static_cast<unsigned>(pc.setup[6] | (pc.setup[7] << 8)));
                    pc.pending = false;
                    r.cc = 4;  // Stall
                    return r;
                }
                pc.reply_len = n;
                pc.sent = 0;
            }
            int n = pc.reply_len - pc.sent;
            if (static_cast<uint32_t>(n) > len && n > 0) n = static_cast<int>(len);
            if (n < 1) n = 0;
            if (n > 0 && ohci_bus_write(cbp, pc.reply + pc.sent, static_cast<uint32_t>(n))) {
                pc.sent += n;
            } else {
                n = 0;
            }
            r.transferred = static_cast<uint32_t>(n);
            if (g_ohci_cfg.trace) {
                std::fprintf(stderr, "  [OHCI%d] IN ep0 %d bytes (%d/%d)\n", c.index, n, pc.sent, pc.reply_len);
            }
        } else {
            ++st.reports;
            uint8_t scratch[32];
            const int n = usb_gamepad_report(pad, scratch, sizeof scratch);
            uint32_t take = n > 0 ? static_cast<uint32_t>(n) : 0;
            if (take > len) take = len;
            if (take > 0 && !ohci_bus_write(cbp, scratch, take)) take = 0;
            r.transferred = take;
        }
        r.cbp_changes = true;
        if (!(td_ctrl & (1u << 18)) && r.transferred < len) r.cc = 9;  // DataUnderrun
        return r;
    }

    // OUT (and the reserved direction 3).
    uint8_t out[6];
    const bool setup_is_set_report = pc.pending && pc.setup[0] == 0x21 && pc.setup[1] == 9;
    if (len >= 6 && (ep != 0 || setup_is_set_report) && ohci_bus_read(cbp, out, 6)) {
        if (st.rumble && out[0] == 0 && out[1] >= 6) {
            struct {
                uint16_t left, right;
            } speeds{static_cast<uint16_t>(out[2] | (out[3] << 8)), static_cast<uint16_t>(out[4] | (out[5] << 8))};
            usb_gamepad_rumble(pad, speeds.left, speeds.right);
            if (g_ohci_cfg.trace) {
                std::fprintf(stderr, "  [OHCI%d] rumble pad %d left %u right %u (ep %u)\n", c.index, pad,
                             speeds.left, speeds.right, ep);
            }
        }
    }
    if (ep != 0) {
        ++st.outn;
    } else {
        pc.pending = false;
        ++st.out0;
    }
    r.transferred = len;
    r.cbp_changes = true;
    return r;
}

void report_stats(OhciThreadState& st, OhciController& c) {
    const UsbInterruptServices& k = xbox_UsbInterruptServices();
    const int depth = k.irql_raised_count();
    std::fprintf(stderr,
                 "  [OHCI%d] stats: %u periodic transfers; reports %lu setups %lu out0 %lu outN %lu; "
                 "ctl=%08X ien=%08X ists=%08X irql-depth=%d",
                 c.index, static_cast<unsigned>(st.periodic_transfers), st.reports, st.setups, st.out0, st.outn,
                 c.reg(HcControl), c.reg(HcInterruptEnable), c.reg(HcInterruptStatus), depth);
    std::fprintf(stderr, " cmd=%08X ctlhead=%08X", c.reg(HcCommandStatus), c.reg(HcControlHeadED));
    uint32_t ed = c.reg(HcControlHeadED) & kPtrMask;
    for (int i = 0; i < 4 && ed && ohci_guest_ok(ohci_bus_to_guest(ed), 16); ++i) {
        std::fprintf(stderr, " [cED %08X info=%08X head=%08X tail=%08X]", ed, rd32(ed), rd32(ed + 8), rd32(ed + 4));
        ed = rd32(ed + 12) & kPtrMask;
    }
    const uint32_t hcca = c.reg(HcHCCA);
    uint32_t seen[8];
    int nseen = 0;
    for (int e = 0; e < 32 && hcca && nseen < 8; ++e) {
        uint32_t p = rd32(hcca + 4u * static_cast<uint32_t>(e)) & kPtrMask;
        for (int hops = 0; p && hops < kMaxEds && nseen < 8; ++hops) {
            if (!ohci_guest_ok(ohci_bus_to_guest(p), 16)) break;
            const uint32_t info = rd32(p);
            bool dup = false;
            for (int i = 0; i < nseen; ++i) dup = dup || seen[i] == p;
            if (!dup && (info & 0x7FF)) {
                seen[nseen++] = p;
                std::fprintf(stderr, " | ED %08X info=%08X head=%08X tail=%08X", p, info, rd32(p + 8), rd32(p + 4));
            }
            p = rd32(p + 12) & kPtrMask;
        }
    }
    std::fputc('\n', stderr);
    if (depth > 0) k.irql_dump_holders();
}

// Runs the guest routine on a worker stack of this thread. Result 1 claimed,
// 0 declined, -1 not callable.
int call_on_worker_stack(OhciController& c) {
    const UsbInterruptServices& k = xbox_UsbInterruptServices();
    if (!k.connected_interrupt(kUsbIrqVector)) return -1;
    const int slot = k.worker_stack_alloc();
    if (slot < 0) {
        std::fprintf(stderr, "  [OHCI%d] no worker stack for the ISR\n", c.index);
        return -1;
    }
    int r = -1;
    guest_invoke_body(k.worker_stack_top(slot), [&] { r = ohci_isr_call(c.index); });
    k.worker_stack_free(slot);
    return r;
}

enum class Delivery { Gated, Ungated, Deferred, HeldOff };

// Raises `pending`; false when the runaway guard stops the thread.
bool deliver(OhciThreadState& st, OhciController& c, uint32_t pending) {
    const UsbInterruptServices& k = xbox_UsbInterruptServices();
    k.set_handler(kUsbIrqLine, ohci_isr_on_holder);
    s_posting.store(c.index);

    Delivery how;
    if (k.safe_points_on()) {
        const int r = k.post(kUsbIrqLine);
        if (r == 0) return true;  // the gate holder runs it at a safe point
        if (r == 1) {
            how = Delivery::Gated;
        } else {
            k.note_ungated(kUsbIrqLine);
            how = Delivery::Ungated;
        }
    } else if (k.gate_on()) {
        how = k.gate_try_enter() ? Delivery::Gated : Delivery::HeldOff;
    } else {
        how = k.irql_blocks() ? Delivery::HeldOff : Delivery::Ungated;
    }

    if (how == Delivery::HeldOff) {
        if (++st.held_off <= kHeldOffMax) {
            if (!st.held_reported) {
                st.held_reported = true;
                std::fprintf(stderr, "  [OHCI%d] irq held off by guest IRQL (depth %d, status=0x%02X)\n", c.index,
                             k.irql_raised_count(), pending);
            }
            return true;
        }
        if (!st.never_reported) {
            st.never_reported = true;
            std::fprintf(stderr, "  [OHCI%d] guest IRQL never dropped (depth %d); delivering anyway\n", c.index,
                         k.irql_raised_count());
        }
        k.note_ungated(kUsbIrqLine);
        how = Delivery::Ungated;
    }
    st.held_off = 0;

    // Runaway guard: a status that the guest never acknowledges.
    const uint32_t acks = c.acks.load();
    if (st.have_last && pending == st.last_pending && acks == st.last_acks) {
        ++st.repeats;
    } else {
        st.have_last = true;
        st.last_pending = pending;
        st.last_acks = acks;
        st.repeats = 0;
    }
    if (st.repeats > kRepeatMax) {
        std::fprintf(stderr, "  [OHCI%d] status %08X delivered 200 times with no acknowledgement; stopping\n",
                     c.index, pending);
        if (how == Delivery::Gated) k.gate_leave();
        return false;
    }

    c.set_bits(HcInterruptStatus, pending);
    const uint32_t ien = c.reg(HcInterruptEnable);
    if ((ien & 0x80000000u) && (ien & pending)) {
        const int r = call_on_worker_stack(c);
        if ((g_ohci_cfg.trace || r >= 0) && st.raise_reports < 20) {
            ++st.raise_reports;
            std::fprintf(stderr, "  [OHCI%d] raised %08X -> ISR %s\n", c.index, pending,
                         r == 1 ? "claimed it" : r == 0 ? "declined it" : "not callable");
        }
    }
    if (how == Delivery::Gated) k.gate_leave();
    return true;
}

}  // namespace

// ---------------------------------------------------------------- interrupt routine

int ohci_isr_call(int index) {
    const UsbInterruptServices& k = xbox_UsbInterruptServices();
    const uint32_t kint = k.connected_interrupt(kUsbIrqVector);
    if (!kint || !ohci_guest_ok(kint, 8)) return -1;
    const uint32_t routine = ld32(kint);
    const uint32_t context = ld32(kint + 4);
    if (!routine) return -1;
    if (!mirel_lookup(routine) && !mirel_lookup_manual(routine)) {
        std::fprintf(stderr, "  [OHCI%d] ISR 0x%08X has no translation\n", index, routine);
        return -1;
    }
    const int old = k.irql_enter(kUsbIsrIrql);
    mirel_call_guest(routine, {kint, context}, 0xDEADBEEFu);
    k.irql_leave(old);
    return static_cast<int>(g_cpu.eax & 1);
}

void ohci_isr_on_holder() {
    // Runs on the gate holder's thread, on its guest state; the holder's
    // registers are its own and are kept.
    guest_invoke_body(0, [] { ohci_isr_call(s_posting.load()); });
}

// ---------------------------------------------------------------- lists

int ohci_walk_eds(OhciThreadState& st, OhciController& c, uint32_t first, uint32_t* done_head) {
    int retired = 0;
    uint32_t ed = first & kPtrMask;
    for (int visited = 0; ed && visited < kMaxEds; ++visited) {
        if (!ohci_guest_ok(ohci_bus_to_guest(ed), 16)) break;
        const uint32_t ctrl = rd32(ed);
        const uint32_t tail = rd32(ed + 4) & kPtrMask;
        uint32_t head = rd32(ed + 8);
        const uint32_t next = rd32(ed + 12) & kPtrMask;
        if (g_ohci_cfg.trace && st.ed_traces < 60) {
            ++st.ed_traces;
            std::fprintf(stderr, "  [OHCI%d] ED %08X info=%08X head=%08X tail=%08X next=%08X\n", c.index, ed, ctrl,
                         head, tail, next);
        }
        if ((ctrl & (1u << 14)) || (head & 1)) {  // skip, or halted
            ed = next;
            continue;
        }
        const uint32_t carry = head & 2;
        uint32_t td = head & kPtrMask;
        int n = 0;
        bool halted = false;
        while (td != tail && td != 0 && n < kMaxTds && ohci_guest_ok(ohci_bus_to_guest(td), 16)) {
            const uint32_t td_ctrl = rd32(td);
            uint32_t cbp = rd32(td + 4);
            const uint32_t next_td = rd32(td + 8);
            const uint32_t be = rd32(td + 12);
            const uint32_t len = (cbp != 0 && cbp <= be) ? be - cbp + 1 : 0;
            const TdResult r = offer_td(st, c, ctrl, td, td_ctrl, cbp, be, len);
            if (r.cbp_changes) {
                cbp = r.transferred >= len ? 0 : cbp + r.transferred;
                wr32(td + 4, cbp);
            }
            wr32(td, (td_ctrl & 0x0FFFFFFFu) | (r.cc << 28));
            wr32(td + 8, *done_head);
            *done_head = td;
            ++n;
            head = (next_td & kPtrMask) | carry;
            if (r.cc != 0) {
                halted = true;
                break;
            }
            td = next_td & kPtrMask;
        }
        if (n > 0) wr32(ed + 8, head | (halted ? 1u : 0u));
        retired += n;
        ed = next;
    }
    return retired;
}

// ---------------------------------------------------------------- the thread

void ohci_thread_state_init(OhciThreadState& st) {
    st = OhciThreadState{};
    st.hc = g_ohci_cfg.hc;
    for (OhciPadControl& p : st.pads) p.reply_len = -1;
    const int ndp = g_ohci_cfg.ndp;
    int port = ndp >= 4 ? 2 : 0;
    if (const char* v = env_text("MIREL_USB_PORT")) {
        if (*v) port = std::atoi(v);
    }
    if (port > ndp - 1) port = ndp - 1;
    if (port < 0) port = 0;
    st.first_port = port;
    st.stats = env_set("MIREL_USB_STATS");
    st.rumble = env_on_unless_zero("MIREL_RUMBLE");
}

bool ohci_tick(OhciThreadState& st) {
    OhciController& c = g_ohci[st.hc & 1];
    uint32_t done = 0;

    // Not operational: count the wait from the guest's first access.
    if (((c.reg(HcControl) >> 6) & 3) != 2) {
        if (c.touched.load() && ++st.wait_ticks >= kWaitTicksMax) return false;
        return true;
    }
    const uint32_t ien = c.reg(HcInterruptEnable);
    if (!(ien & 0x80000000u)) return true;

    device_arrival(st, c);

    const uint32_t fm = (c.reg(HcFmNumber) + 4) & 0xFFFFu;
    c.set(HcFmNumber, fm);
    const uint32_t hcca = c.reg(HcHCCA);
    if (hcca) wr32(hcca + 0x80, fm);

    const uint32_t before = c.set_bits(HcInterruptStatus, 0x4);  // StartOfFrame
    if (!(before & 0x2)) {
        int retired = 0;
        const uint32_t ctl = c.reg(HcControl);
        if (ctl & 0x4) {  // PeriodicListEnable
            if (!c.periodic_reported.exchange(1)) {
                std::fprintf(stderr, "  [OHCI%d] periodic list enabled (HcControl=%08X HCCA=%08X)\n", c.index, ctl,
                             hcca);
            }
            if (hcca) {
                int periodic = 0;
                for (uint32_t e = 0; e < 32; ++e) {
                    const uint32_t first = rd32(hcca + 4 * e) & kPtrMask;
                    if (!first) continue;
                    if (!c.slot_reported.exchange(1)) {
                        std::fprintf(stderr, "  [OHCI%d] periodic slot %u -> ED %08X info=%08X\n", c.index, e, first,
                                     rd32(first));
                    }
                    periodic += ohci_walk_eds(st, c, first, &done);
                }
                st.periodic_transfers += static_cast<uint64_t>(periodic);
                retired += periodic;
                if (st.stats) {
                    const uint32_t now = GetTickCount();
                    if (!st.stats_any || now - st.stats_last >= 5000) {
                        st.stats_any = true;
                        st.stats_last = now;
                        report_stats(st, c);
                    }
                }
            }
        }
        if (ctl & 0x20) {  // BulkListEnable
            const uint32_t head = c.reg(HcBulkHeadED);
            if (ohci_guest_ok(head, 16)) {
                const int n = ohci_walk_eds(st, c, head, &done);
                if (n) c.clear_bits(HcCommandStatus, 0x4);
                retired += n;
            }
        }
        if (ctl & 0x10) {  // ControlListEnable
            const uint32_t head = c.reg(HcControlHeadED);
            if (ohci_guest_ok(head, 16)) {
                const int n = ohci_walk_eds(st, c, head, &done);
                if (n) c.clear_bits(HcCommandStatus, 0x2);
                retired += n;
            }
        }
        if (retired > 0) {
            if (hcca) wr32(hcca + 0x84, done);
            c.set(HcDoneHead, done);
            c.set_bits(HcInterruptStatus, 0x2);  // WritebackDoneHead
        }
    }

    const uint32_t pending = ien & c.reg(HcInterruptStatus) & 0x7Fu;
    if (pending) return deliver(st, c, pending);
    return true;
}

uint32_t ohci_thread(void*) {
    static OhciThreadState st;
    ohci_thread_state_init(st);
    const OhciController& c = g_ohci[st.hc & 1];
    uint32_t tib = 0;
    while (!g_ohci_stop.load()) {
        Sleep(4);
        if (g_ohci_stop.load()) break;
        if (!tib) {
            // Nothing happens on the bus before the guest's first access to
            // the controller, so guest memory is not touched before then
            // (a program whose guest never uses USB may release its memory
            // while this thread sleeps). The guest thread block that the
            // interrupt routine runs on is taken at that moment.
            if (!c.touched.load()) continue;
            tib = xbox_AllocThreadTib();
            if (!tib) {
                std::fprintf(stderr, "  [OHCI0] no TIB for the controller thread; not delivering interrupts\n");
                return 0;
            }
            g_cpu.fs_base = tib;
        }
        if (!ohci_tick(st)) break;
    }
    return 0;
}
