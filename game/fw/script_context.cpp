// The published component globals and the call-context values that scripts
// read while the game hands them an event.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/fw/script.h"
#include "game/fw/script_log.h"
#include "platform/crt.h"

using namespace mirel;
using namespace fw::script;

namespace fw::script {

bool texts_equal(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return a == b;
    return std::strcmp(gstr(a), gstr(b)) == 0;
}

void format_doubles(uint32_t buffer, uint32_t format, std::initializer_list<double> values) {
    const uint32_t n = static_cast<uint32_t>(values.size()) * 8;
    const uint32_t args = stack_alloc(n);
    uint32_t at = args;
    for (const double v : values) {
        std_(at, v);
        at += 8;
    }
    // Cut to the buffer and always terminated.
    st8(buffer, 0);
    crt_format_into(buffer, kTextSize, format, args);
    st8(buffer + kTextSize - 1, 0);
    g_cpu.esp += n;
}

void context_position(uint32_t out) {
    const uint32_t m = ld32(kTransform);
    if (m == 0) {
        log_once("call context: no transform");
        for (uint32_t i = 0; i < 12; i += 4) st32(out + i, 0);
        return;
    }
    ithiscall(kMat4Translation, m, out);
}

}  // namespace fw::script

namespace {

// A copy of the context transform moved by (x, y, z) in its own axes, its
// translation written to `out`; false when there is no transform.
bool moved_position(uint32_t v, uint32_t out) {
    const uint32_t m = ld32(kTransform);
    if (m == 0) {
        fw::script::log_once("call context: no transform");
        return false;
    }
    const uint32_t local = stack_alloc(64);
    ithiscall(kMat4Identity, local);
    iccall(kMat4Copy, local, m);
    ithiscall(kMat4TranslateLocal, local, v);
    ithiscall(kMat4Translation, local, out);
    g_cpu.esp += 64;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- published components
MIREL_FN(fw_component_register_with_owner_parent, 0x001CD0B0) {
    const uint32_t self = g_cpu.ecx;
    ithiscall(kMember12AddUnique, ld32(self + 12), self);
    ret();
}

MIREL_FN(fw_component_unregister_from_owner_parent, 0x001CD0C0) {
    const uint32_t self = g_cpu.ecx;
    ithiscall(kMember12RemoveIfHeld, ld32(self + 12), self);
    ret();
}

MIREL_FN(fw_publish_component_globals, 0x001CD9E0) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t owner = ld32(self + 12);
    const uint32_t order[4][2] = {{kRunStateClass, kRunState},
                                  {kCallClass, kCall},
                                  {kRegionWatchClass, kRegionWatch},
                                  {kCallSequenceClass, kCallSequence}};
    for (const auto& [slot, global] : order) st32(global, ithiscall(kFindChildByClass, owner, ld32(slot)));
    st32(kPublisher, self);
    ret();
}

// ---------------------------------------------------------------- call context
MIREL_FN(fw_ctx_add_amount, 0x001CE4E0) {
    const int32_t sum = static_cast<int32_t>(ld32(kAmount) + arg(1));
    st32(kAmount, static_cast<uint32_t>(sum < 0 ? 0 : sum));
    ret();
}

// The name of the id's class; nil outside the ten classes of the table.
MIREL_FN(fw_ctx_id_class_name, 0x001CE5B0) {
    const int32_t cls = static_cast<int32_t>(ld32(kId)) / 10000;
    g_cpu.eax = (cls >= 0 && cls <= 9) ? ld32(kClassNames + 4 * static_cast<uint32_t>(cls)) : 0;
    ret();
}

MIREL_FN(fw_ctx_set_flag, 0x001CE5E0) {
    st8(kFlag, arg(1) == 1 ? 1 : 0);
    ret();
}

MIREL_FN(fw_ctx_tag_is, 0x001CE5F0) {
    const uint32_t tag = ld32(kTag), text = arg(1);
    g_cpu.set_al(tag == 0 ? text == 0 : (text != 0 && texts_equal(tag, text)));
    ret();
}

MIREL_FN(fw_ctx_answer_vector, 0x001CE650) {
    if (const uint32_t v = ld32(kVectorAnswer)) {
        st32(v, arg(1));
        st32(v + 4, arg(2));
        st32(v + 8, arg(3));
    }
    ret();
}

MIREL_FN(fw_ctx_answer_vector_text, 0x001CE670) {
    const uint32_t v = ld32(kVectorAnswer), text = arg(1);
    if (v != 0 && text != 0) iccall(kParseVec3, text, v, kFormat3);
    ret();
}

MIREL_FN(fw_ctx_distance_sq, 0x001CE6B0) {
    const float x = argf(1), y = argf(2), z = argf(3);
    const uint32_t p = stack_alloc(12);
    context_position(p);
    const X87 dz = xf(p + 8) - X87(z), dy = xf(p + 4) - X87(y), dx = xf(p) - X87(x);
    g_cpu.esp += 12;
    const X87 sum = dx * dx + dy * dy;
    fld((sum + dz * dz).v);
    ret();
}

MIREL_FN(fw_ctx_id_is_listed, 0x001CE880) {
    const int32_t v = static_cast<int32_t>(ld32(kId));
    bool listed = false;
    if (v <= 999) listed = true;
    else if (v <= 9999) listed = false;
    else if (v <= 59999) listed = true;
    else if (v <= 79999) listed = false;
    else if (v <= 89999) listed = true;
    g_cpu.set_al(listed);
    ret();
}

MIREL_FN(fw_ctx_offset_position_text, 0x001CE3B0) {
    const uint32_t v = argp(1);
    const uint32_t p = stack_alloc(12);
    const bool have = moved_position(v, p);
    if (have) format_doubles(kOffsetText, kFormat3, {ldf(p), ldf(p + 4), ldf(p + 8)});
    g_cpu.esp += 12;
    g_cpu.eax = have ? kOffsetText : 0;
    ret();
}

MIREL_FN(fw_ctx_heading_text, 0x001CE440) {
    const uint32_t m = ld32(kTransform);
    if (m == 0) {
        log_once("call context: no transform");
        g_cpu.eax = 0;
        return ret();
    }
    const float a = argf(1), turn = argf(2), c = argf(3);
    const uint32_t local = stack_alloc(64 + 12);
    const uint32_t d = local + 64;
    ithiscall(kMat4Identity, local);
    iccall(kMat4Copy, local, m);
    ithiscall(kVec3TransformNormal, d, kForward, local);
    const float h = fl(X87(fl(xatan2(xf(d), xf(d + 8)) * xf(kDegrees))) + X87(turn));
    g_cpu.esp += 64 + 12;
    format_doubles(kHeadingText, kFormat3, {static_cast<double>(a), static_cast<double>(h), static_cast<double>(c)});
    g_cpu.eax = kHeadingText;
    ret();
}

MIREL_FN(fw_ctx_object_tag_is, 0x001D0390) {
    const uint32_t object = ld32(kObject), text = arg(1);
    uint32_t tag = 0;
    bool found = false;
    if (object != 0) {
        const uint32_t child = ithiscall(kChildFindByName, object, kTransformChild);
        const uint32_t record = child ? ld32(child + 20) : 0;
        if (record != 0) {
            tag = ld32(record + 20);
            found = true;
        }
    }
    if (!found) log_once("call context: no object record for a tag test");
    g_cpu.set_al(found && tag != 0 && text != 0 && texts_equal(tag, text));
    ret();
}
