// The save-data component: named calls, the per-frame run of an element and
// the free-space test.
#include "game/fw/save_data.h"

#include <optional>

#include "game/fw/binding.h"
#include "game/fw/counter.h"
#include "game/fw/fw.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::save;
using fwcount::hold;

namespace {

// Guest functions of other subsystems.
constexpr uint32_t kBindByName = 0x001C4AA0;   // method (element, name, text, index)
constexpr uint32_t kClearFlags = 0x001B75F0;   // ECX = scan job, (status), pops 4
constexpr uint32_t kScanDevices = 0x001B7600;  // ECX = scan job, ()
constexpr uint32_t kFillUnits = 0x001B82B0;    // ECX = scan job, (status), pops 4
constexpr uint32_t kArrayAppend = 0x00011330;  // ECX = array, (address of the value), pops 4
constexpr uint32_t kPushBool = 0x001C4FD0, kPushInt = 0x001C5060, kPushObject = 0x001C43E0;
constexpr uint32_t kCountBools = 0x001C4310, kCountInts = 0x001C4360, kCountObjects = 0x001C43D0;
constexpr uint32_t kGetInt = 0x001C50D0, kGetObject = 0x001C4430;
// The kit's save-game search and volume queries (stdcall).
constexpr uint32_t kFindFirstSave = 0x0029E2D1, kFindClose = 0x0029E3DB;
constexpr uint32_t kDiskFreeSpace = 0x00013963, kClusterSize = 0x00013E04;

// Image data.
constexpr uint32_t kBindName = 0x0036E8D8, kSaveRoot = 0x003A7E8C, kDefinitionSlot = 0x003BC2D0;
constexpr uint32_t kFindRecordSize = 0x344;
constexpr fwbind::CallCases kCases{0x0019A480, 0x001D414C, 0, 18};

void set_run(uint32_t el, uint32_t phase, uint32_t mode, uint32_t step) {
    st32(el + kPhase, phase);
    st32(el + kMode, mode);
    st32(el + kStep, step);
    st32(el + kLocal, 0);
}

void release_job(uint32_t self) {
    const uint32_t job = ld32(self + kJob);
    st32(self + kJob, 0);
    obj::drop_ref(job);
}

bool job_done(uint32_t self) {
    const uint32_t job = ld32(self + kJob);
    return job != 0 && (vcall(job, kPollSlot) & 0xFF) != 0;
}

// A new job of one class, started on the status record and held at +32.
void start_held(uint32_t self, uint32_t creator, uint32_t status) {
    const uint32_t job = iccall(creator, fw::creation_heap(self));
    if (job == 0) return;
    vcall(job, kStartSlot, status);
    hold(self + kJob, job);
    obj::drop_ref(job);
}

void clear_counts(uint32_t status, unsigned arrays) {
    for (unsigned i = 0; i < arrays; ++i) {
        const uint32_t a = ld32(status + kUnitArrays[i]);
        if (a != 0 && lds32(a + 8) > 0) st32(a + 8, 0);
    }
}

uint32_t count_of(uint32_t calls, uint32_t counter) { return ithiscall(counter, calls); }

// A job case: a job of the class made, its unit and data object set, and
// started unless another job runs.
void job_case(uint32_t self, uint32_t el, uint32_t creator, int object_rule) {
    const uint32_t calls = ld32(self + kCalls), status = ld32(el + kStatus);
    const uint32_t job = iccall(creator, fw::creation_heap(self));
    if (job == 0 || status == 0) {
        obj::drop_ref(job);
        return;
    }
    st32(status + kUnit, 0xFFFFFFFFu);
    if (count_of(calls, kCountInts) != 0) st32(status + kUnit, ithiscall(kGetInt, calls, 0u));
    if (object_rule == 2 || (object_rule == 1 && count_of(calls, kCountObjects) != 0))
        hold(status + kData, ithiscall(kGetObject, calls, 0u));
    thiscall(&fw_save_start_job, self, el, job);
    obj::drop_ref(job);
}

}  // namespace

uint32_t fw::save::cluster_shortfall(uint32_t size, uint64_t free_bytes, uint32_t cluster) {
    if (cluster == 0) {
        cluster = kFallbackCluster;
        free_bytes = 0;
    }
    const uint64_t s = cluster;
    uint64_t needed = (size + s - 1) / s + (s + 0xFFF) / s + 6;
    uint64_t free_clusters = free_bytes / s;
    if (needed > 0x7FFFFFFF) needed = 0x7FFFFFFF;
    if (free_clusters > 0x7FFFFFFF) free_clusters = 0x7FFFFFFF;
    return needed <= free_clusters ? 0 : static_cast<uint32_t>(needed - free_clusters);
}

MIREL_FN(fw_save_check_free_space, 0x001D3400) {
    const uint32_t size = arg(1), shortfall = arg(2);
    const uint32_t root = ld32(kSaveRoot);
    const uint32_t record = stack_alloc(kFindRecordSize + 24), free_at = record + kFindRecordSize;
    uint32_t answer = 1, missing = 0;
    const uint32_t search = istdcall(kFindFirstSave, root, record);
    if (search != 0xFFFFFFFFu) {
        istdcall(kFindClose, search);
    } else {
        istdcall(kDiskFreeSpace, root, free_at, free_at + 8, free_at + 16);
        const uint32_t cluster = istdcall(kClusterSize, root);
        missing = cluster_shortfall(size, ld64(free_at), cluster);
        answer = missing == 0 ? 1 : 0;
    }
    g_cpu.esp += kFindRecordSize + 24;
    if (shortfall != 0) st32(shortfall, missing);
    g_cpu.eax = answer;
    ret(8);
}

MIREL_FN(fw_save_definition_class, 0x001D34D0) {
    g_cpu.eax = ld32(kDefinitionSlot);
    ret();
}

MIREL_FN(fw_save_bind_element, 0x001D34E0) {
    const uint32_t self = g_cpu.ecx, el = arg(1);
    ithiscall(kBindByName, ld32(self + kCalls), el, kBindName);
    ret(4);
}

MIREL_FN(fw_save_reset_scan_job, 0x001D3500) {
    const uint32_t holder = g_cpu.ecx;
    const uint32_t old = ld32(holder);
    st32(holder, 0);
    obj::drop_ref(old);
    st32(holder, iccall(kNewScanJob, ld32(arg(1))));
    g_cpu.eax = holder;
    ret(4);
}

MIREL_FN(fw_save_refresh_units, 0x001D3640) {
    const uint32_t self = g_cpu.ecx, status = ld32(arg(1) + kStatus);
    const uint32_t scan = ld32(self + kScanJob);
    if (scan != 0 && status != 0) {
        ithiscall(kClearFlags, scan, status);
        ithiscall(kScanDevices, scan);
        ithiscall(kFillUnits, scan, status);
    }
    ret(4);
}

MIREL_FN(fw_save_start_job, 0x001D3670) {
    const uint32_t self = g_cpu.ecx, el = arg(1), job = arg(2);
    if (ld32(self + kJob) != 0 || job == 0) {
        g_cpu.eax = 0;
        return ret(8);
    }
    hold(self + kJob, job);
    const uint32_t status = ld32(el + kStatus);
    vcall(job, kStartSlot, status);
    if (status != 0) {
        st32(status + kJobWord, ld32(job + 12));
        st8(status + kJobFlag, 0);
    }
    set_run(el, 1, 1, 1);
    g_cpu.eax = 1;
    ret(8);
}

MIREL_FN(fw_save_reset, 0x001D36F0) {
    const uint32_t self = g_cpu.ecx;
    release_job(self);
    const uint32_t scan = ld32(self + kScanJob);
    st32(self + kScanJob, 0);
    obj::drop_ref(scan);
    ret();
}

MIREL_FN(fw_save_update_element, 0x001D3750) {
    const uint32_t self = g_cpu.ecx, el = arg(1);
    const uint32_t status = ld32(el + kStatus);
    const uint32_t phase = ld32(el + kPhase), mode = ld32(el + kMode), step = ld32(el + kStep);
    if (status == 0) return ret(4);
    if (phase == 2) {
        clear_counts(status, 4);
        st8(el + kScanned, 0);
        set_run(el, 3, 0, 0);
        return ret(4);
    }
    if (phase != 1) return ret(4);
    if (mode == 0 && step == 0) {
        if (ld32(self + kScanJob) == 0) {
            const uint32_t heap_word = stack_alloc(4);
            st32(heap_word, fw::creation_heap(self));
            thiscall(&fw_save_reset_scan_job, self + kScanJob, heap_word);
            g_cpu.esp += 4;
        }
        clear_counts(status, 5);
        const uint32_t units = ld32(status + kUnits);
        const uint32_t n = units != 0 ? ld32(units + 8) : 0;
        const uint32_t zero = stack_alloc(4);
        for (uint32_t u = 0; u < n; ++u) {
            for (uint32_t a : kUnitArrays) {
                if (ld32(status + a) != 0) ithiscall(kArrayAppend, ld32(status + a), zero);
            }
        }
        g_cpu.esp += 4;
        start_held(self, kNewUnitsJob, status);
        st32(el + kStep, 1);
        st32(el + kLocal, 0);
    } else if (mode == 0 && step == 1) {
        if (job_done(self)) {
            release_job(self);
            st8(el + kScanned, 1);
            set_run(el, 1, 1, 0);
        }
    } else if (mode == 1) {
        thiscall(&fw_save_refresh_units, self, el);
        if (step == 1) {
            if (ld32(self + kJob) == 0) {
                st32(el + kStep, 0);
                st32(el + kLocal, 0);
            } else if (job_done(self)) {
                vcall(ld32(self + kJob), kCollectSlot, status);
                st32(el + kStep, 0);
                st32(el + kLocal, 0);
                release_job(self);
            }
        }
    } else if (mode == 2 && step == 0) {
        start_held(self, kNewCloseJob, status);
        st32(el + kStep, 1);
        st32(el + kLocal, 0);
    } else if (mode == 2 && step == 1) {
        if (job_done(self)) {
            release_job(self);
            set_run(el, 2, 0, 0);
        }
    }
    ret(4);
}

MIREL_FN(fw_save_on_call, 0x001D3B50) {
    fwbind::handle_call(kCases, [](uint32_t target, uint32_t self, uint32_t el, uint32_t) -> std::optional<bool> {
        const uint32_t calls = ld32(self + kCalls), status = ld32(el + kStatus);
        const auto none = [calls](uint32_t counter) { return count_of(calls, counter) == 0; };
        switch (target) {
            case 0x001D3B92: job_case(self, el, kNewJob330, 0); return true;
            case 0x001D3C05: job_case(self, el, kNewJob328, 0); return true;
            case 0x001D3C75: job_case(self, el, kNewJob31C, 0); return true;
            case 0x001D3CE5: job_case(self, el, kNewJob334, 1); return true;
            case 0x001D3D75: job_case(self, el, kNewJob32C, 0); return true;
            case 0x001D3DE5: job_case(self, el, kNewJob320, 2); return true;
            case 0x001D3EA7: job_case(self, el, kNewJob324, 2); return true;
            case 0x001D4132: return false;
            default: break;
        }
        if (status == 0) return true;
        switch (target) {
            case 0x001D3F67:
                if (none(kCountObjects)) ithiscall(kPushObject, calls, status);
                break;
            case 0x001D3F8E:
                set_run(el, 1, 0, 0);
                if (!none(kCountInts)) st32(status + kOpenValue, ithiscall(kGetInt, calls, 0u));
                if (none(kCountBools)) ithiscall(kPushBool, calls, 1u);
                break;
            case 0x001D3FE0: set_run(el, 1, 2, 0); break;
            case 0x001D4001:
                if (none(kCountBools)) ithiscall(kPushBool, calls, ld8(status + kJobFlag) != 1 ? 1u : 0u);
                break;
            case 0x001D4033:
            case 0x001D40DC:
                if (none(kCountInts)) ithiscall(kPushInt, calls, ld32(status + kAnswer));
                break;
            case 0x001D405D:
                if (none(kCountBools)) ithiscall(kPushBool, calls, ld8(el + kScanned) == 1 ? 1u : 0u);
                break;
            case 0x001D4076:
                if (none(kCountBools)) {
                    ithiscall(kPushInt, calls, ld32(status + kAnswerA));
                    ithiscall(kPushInt, calls, ld32(status + kAnswerB));
                    ithiscall(kPushBool, calls, ld8(status + kAnswerFlagA) == 1 ? 1u : 0u);
                    ithiscall(kPushBool, calls, ld8(status + kAnswerFlagB) == 1 ? 1u : 0u);
                }
                break;
            case 0x001D40FF: {
                const uint32_t word = stack_alloc(4);
                const uint32_t fits = thiscall(&fw_save_check_free_space, self, kSaveSize, word);
                const uint32_t missing = ld32(word);
                g_cpu.esp += 4;
                ithiscall(kPushInt, calls, fits);
                ithiscall(kPushInt, calls, missing);
                break;
            }
            default: return std::nullopt;
        }
        return true;
    });
}
