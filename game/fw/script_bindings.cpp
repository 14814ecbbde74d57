// Script bindings of the published components.
#include "game/fw/script_bindings.h"

#include <cstdlib>
#include <vector>

#include "game/app/app.h"
#include "game/fw/region_watch.h"
#include "game/fw/script.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::script;

namespace {

// Image data.
constexpr uint32_t kUntilFalseModes[2] = {0x0036E410, 0x0036E40C};
constexpr uint32_t kUntilTrueModes[2] = {0x0036E408, 0x0036E404};
constexpr uint32_t kPost = 0x001CD250;  // fw_callseq_post
constexpr uint32_t kIdleMethod = 0x0036E644, kIdleKey = 0x0035D8D0;

// Guest functions of other subsystems.
constexpr uint32_t kStringPool = 0x00011020;     // cdecl () -> pool
constexpr uint32_t kIntern = 0x0007D8B0;         // ECX = pool, (text) -> characters
constexpr uint32_t kStrArrayGet = 0x000113C0;    // method (out, index)
constexpr uint32_t kStrArrayAppend = 0x000113F0; // method (characters)
constexpr uint32_t kReleaseRange = 0x000825E0;   // method (start, count)

// RunStateComponent fields.
constexpr uint32_t kStop = 16, kRandom = 48, kSceneNames = 52, kSceneCode = 56, kPending = 60;
constexpr uint32_t kSceneRunning = 64, kPublishedNames = 16;

// 0 for an unknown mode, else the step kind.
int32_t wait_kind(uint32_t mode) {
    for (uint32_t s : kUntilFalseModes)
        if (texts_equal(mode, s)) return fw::callseq::kUntilFalse;
    for (uint32_t s : kUntilTrueModes)
        if (texts_equal(mode, s)) return fw::callseq::kUntilTrue;
    return 0;
}

void post_wait(uint32_t text, uint32_t mode) {
    const int32_t kind = wait_kind(mode);
    if (kind == 0) {
        g_cpu.eax = 0;
        return ret();
    }
    ithiscall(kPost, ld32(kCallSequence), static_cast<uint32_t>(kind), arg(1), arg(2), arg(3), arg(4), text,
              0u, 0u);
    ret();
}

// Releases every name of a string list, and its storage.
void empty_names(uint32_t list) {
    if (list == 0) return;
    ithiscall(kReleaseRange, list, 0u, ld32(list + 8));
    st32(list + 8, 0);
    ithiscall(fw::callseq::kSetCapacity, list, 0u, 4u);
}

// Runs a query of the published region watch with the binding's arguments.
template <mirel_fn Query, unsigned Args>
void region_query() {
    const uint32_t watch = ld32(kRegionWatch);
    if constexpr (Args == 0) {
        thiscall(Query, watch);
    } else {
        thiscall(Query, watch, arg(1));
    }
    ret();
}

}  // namespace

void fw::script::forward_to_sequence(uint32_t method, const char* arguments) {
    std::vector<uint32_t> values;
    for (const char* p = arguments; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char* end = nullptr;
        if (*p == 'a') {
            values.push_back(arg(static_cast<unsigned>(std::strtoul(p + 1, &end, 10))));
        } else {
            values.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 0)));
        }
        p = end;
    }
    for (auto it = values.rbegin(); it != values.rend(); ++it) push(*it);
    g_cpu.ecx = ld32(kCallSequence);
    icall(method, 4 * static_cast<uint32_t>(values.size()));
    ret();
}

MIREL_FN(fw_script_post_wait_text, 0x001CE150) { post_wait(arg(5), arg(6)); }

MIREL_FN(fw_script_post_wait, 0x001CE200) { post_wait(0, arg(5)); }

// The running sequences; with none, the answer of the idle question: -1 when
// its first bool is set, else 0.
MIREL_FN(fw_script_sequences_idle, 0x001CFCA0) {
    const uint32_t running = ld32(ld32(kCallSequence) + fw::callseq::kRunning);
    const uint32_t n = running != 0 ? ld32(running + 8) : 0;
    if (n != 0) {
        g_cpu.eax = n;
        return ret();
    }
    const uint32_t c = ld32(kCall);
    ithiscall(kCallMethod, c, kIdleMethod, 0u, 0u, kIdleKey);
    uint32_t answer = 0;
    if (static_cast<int32_t>(ithiscall(kCountBools, c)) >= 1 && (ithiscall(kGetBool, c, 0u) & 0xFF) != 0)
        answer = 0xFFFFFFFFu;
    g_cpu.eax = answer;
    ret();
}

MIREL_FN(fw_script_region_any_inside, 0x001CDFD0) { region_query<&fw_regionwatch_any_inside, 0>(); }
MIREL_FN(fw_script_region_all_inside, 0x001CDFE0) { region_query<&fw_regionwatch_all_inside, 0>(); }
MIREL_FN(fw_script_region_first_entered, 0x001CDFF0) { region_query<&fw_regionwatch_first_entered, 0>(); }
MIREL_FN(fw_script_region_entered, 0x001CE000) { region_query<&fw_regionwatch_entered, 1>(); }
MIREL_FN(fw_script_region_left, 0x001CE020) { region_query<&fw_regionwatch_left, 1>(); }
MIREL_FN(fw_script_region_slot_state, 0x001CE040) { region_query<&fw_regionwatch_slot_state, 1>(); }
MIREL_FN(fw_script_region_set_rearm, 0x001CE060) { region_query<&fw_regionwatch_set_rearm, 1>(); }

MIREL_FN(fw_script_scene_code, 0x001CDF70) {
    g_cpu.eax = ld32(ld32(kRunState) + kSceneCode);
    ret();
}

// A bound of 0 answers 0.
MIREL_FN(fw_script_random_below, 0x001CF800) {
    const uint32_t bound = arg(1);
    const uint32_t v = vcall(ld32(ld32(kRunState) + kRandom), 0x58 / 4);
    g_cpu.eax = bound != 0 ? v % bound : 0;
    ret();
}

MIREL_FN(fw_script_clear_scene_names, 0x001CF8B0) {
    empty_names(ld32(ld32(kRunState) + kSceneNames));
    ret();
}

MIREL_FN(fw_script_clear_published_names, 0x001CF760) {
    empty_names(ld32(ld32(kPublisher) + kPublishedNames));
    ret();
}

// Adds the name unless the list holds it; a null name equals only a null
// entry.
MIREL_FN(fw_script_add_scene_name, 0x001CF8F0) {
    const uint32_t text = arg(1);
    const uint32_t list = ld32(ld32(kRunState) + kSceneNames);
    const uint32_t out = stack_alloc(4);
    bool found = false;
    for (uint32_t i = 0; !found && i < ld32(list + 8); ++i) {
        ithiscall(kStrArrayGet, list, out, i);
        const uint32_t name = ld32(out);
        found = texts_equal(name, text);
        app::string_release(name);
    }
    g_cpu.esp += 4;
    if (!found) {
        const uint32_t interned = text != 0 ? ithiscall(kIntern, iccall(kStringPool), text) : 0;
        ithiscall(kStrArrayAppend, list, interned);
    }
    ret();
}

MIREL_FN(fw_script_request_stop, 0x001CFF60) {
    const uint32_t rs = ld32(kRunState);
    st8(rs + kStop, 1);
    st8(rs + kSceneRunning, 0);
    const uint32_t none = ithiscall(kIntern, iccall(kStringPool), 0u);
    app::string_release(ld32(rs + kPending));
    st32(rs + kPending, none);
    ret();
}

MIREL_FN(fw_param_false_stub, 0x001CDA40) {
    g_cpu.set_al(0);
    ret(4);
}

MIREL_FN(fw_param_const_three, 0x001CDBA0) {
    g_cpu.eax = 3;
    ret();
}

MIREL_FN(fw_param_const_one, 0x001CDBB0) {
    g_cpu.eax = 1;
    ret();
}
