// Box volumes: registration with the service and publication of the placed
// box, both through named calls.
#include "game/fw/volume.h"

#include <atomic>
#include <cstdio>

#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::volume;

namespace {

// The placement entry's two objects; all 0 when the entry, or either of
// its objects, is missing.
struct Placement {
    uint32_t placed = 0;  // E+16
    uint32_t u = 0;       // E+20
};
Placement placement(uint32_t ctx) {
    const uint32_t e = ithiscall(kChildFindByName, ctx, kPlacementName);
    if (e == 0 || ld32(e + 16) == 0 || ld32(e + 20) == 0) return {};
    return {ld32(e + 16), ld32(e + 20)};
}

void report_no_placement(uint32_t volume, uint32_t ctx) {
    static std::atomic<int> told{0};
    if (told.fetch_add(1) < 4) {
        std::fprintf(stderr, "[FW] volume %08X: context %08X has no placement entry; nothing published\n", volume,
                     ctx);
    }
}

uint32_t owner_name(uint32_t ctx) {
    const uint32_t name = ld32(ld32(ctx + 12) + 8);
    return name != 0 ? name : kEmptyText;
}

uint32_t call_context(uint32_t ctx) { return ld32(ld32(ctx + 16) + 20); }

void push_vec3(uint32_t cc, uint32_t at) {
    ithiscall(fw::kPlistPushVec3, cc, ld32(at), ld32(at + 4), ld32(at + 8));
}

// The colour row of a kind: rows 0 and 1 for their kinds, row 2 for any
// other; the table is made on first use.
uint32_t colour_row(uint32_t kind) {
    if ((ld32(kColourGuard) & 1) == 0) {
        st32(kColourGuard, ld32(kColourGuard) | 1);
        const float rows[12] = {0, 0, 1, 0.5f, 1, 1, 0, 0.5f, 1, 0, 0, 0.5f};
        for (uint32_t i = 0; i < 12; ++i) stf(kColours + 4 * i, rows[i]);
    }
    return kColours + 16 * (kind < 2 ? kind : 2);
}

}  // namespace

// (context) -> AL: the service's handle for this volume is kept at +20 and
// the volume's data handed over; AL = byte +56 != 0, or 0 when the query
// returned no object.
MIREL_FN(fw_volume_register, 0x001B95B0) {
    const uint32_t v = g_cpu.ecx, ctx = arg(1);
    const uint32_t cc = call_context(ctx);
    ithiscall(fw::kPlistCallMethod, cc, kRegisterMethod, ld32(v + kKind), 0xFFFFFFFFu, kQueryKey);
    if (ithiscall(fw::kPlistCountObjects, cc) == 0) {
        g_cpu.set_al(0);
        return ret(4);
    }
    const uint32_t o = ithiscall(fw::kPlistGetObject, cc, 0);
    st32(v + kHandle, ld32(o + 8));
    ithiscall(fw::kPlistFindMethod, cc, kRegisterMethod, ld32(v + kKind), ld32(o + 8));
    const uint32_t id = ld32(ctx + 8), name = owner_name(ctx);
    const uint32_t u = placement(ctx).u;
    const uint32_t override_name = u != 0 ? ld32(u + 220) : 0;
    ithiscall(fw::kPlistPushInt, cc, id);
    ithiscall(fw::kPlistPushString, cc, name);
    ithiscall(fw::kPlistPushString, cc, ld32(v + kName));
    ithiscall(fw::kPlistPushString, cc, override_name != 0 ? override_name : name);
    ithiscall(fw::kPlistPushInt, cc, id);
    push_vec3(cc, v + kCentre);
    push_vec3(cc, v + kSize);
    ithiscall(fw::kPlistPushBool, cc, static_cast<uint32_t>(ld8(v + kFlag)));
    ithiscall(fw::kPlistInvoke, cc, kRegisterKey);
    g_cpu.set_al(ld8(v + kAnswer) != 0 ? 1 : 0);
    ret(4);
}

// (context) -> AL 1: the box placed by the owner's matrix goes to the
// service with the handle, the matrix and the owner's (or the override's)
// name and identifier; a true answer is followed by a notification.
MIREL_FN(fw_volume_publish, 0x001B9280) {
    const uint32_t v = g_cpu.ecx, ctx = arg(1);
    const Placement pl = placement(ctx);
    if (pl.u == 0) {
        report_no_placement(v, ctx);
        g_cpu.set_al(1);
        return ret(4);
    }
    const uint32_t q = ld32(ctx + 16), u = pl.u, mat = pl.placed + 32;  // the Mat4 itself
    const uint32_t box = iccall(kNewBox, fw::creation_heap(v));
    if (box == 0) {
        fw::report_no_object(v, kNewBox);
        g_cpu.set_al(1);
        return ret(4);
    }
    fw::with_temporary_ref(box, [&](uint32_t s) {
        for (uint32_t c = 0; c < 12; c += 4) {
            st32(s + kP0 + c, ld32(v + kCentre + c));
            st32(s + kP1 + c, ld32(v + kCentre + c));
        }
        iccall(kBoxTransform, s, mat);
        const X87 k = xf(kHalf);
        for (uint32_t c = 0; c < 12; c += 4) {
            const X87 centre = (xf(s + kP0 + c) + xf(s + kP1 + c)) * k;
            const X87 half = xf(v + kSize + c) * k;
            stf(s + kP0 + c, fl(centre - half));
            stf(s + kP1 + c, fl(centre + half));
        }
        if (ld8(q + 40) != 0 && ld32(u + 208) != 0) {
            const uint32_t row = colour_row(ld32(v + kKind));
            ithiscall(kDebugDraw, q, ld32(u + 208), s, ld32(row), ld32(row + 4), ld32(row + 8), ld32(row + 12));
        }
        const uint32_t cc = ld32(q + 20);
        const uint32_t kind = ld32(v + kKind);
        ithiscall(fw::kPlistFindMethodByName, cc,
                  kind == 0 ? kPublishMethod0 : kind == 1 ? kPublishMethod1 : kPublishMethodOther);
        ithiscall(fw::kPlistPushInt, cc, ld32(v + kHandle));
        ithiscall(fw::kPlistPushObject, cc, s);
        ithiscall(fw::kPlistPushMatrix, cc, mat);
        if (ld32(u + 220) != 0) {
            ithiscall(fw::kPlistPushString, cc, ld32(u + 220));
            ithiscall(fw::kPlistPushInt, cc, ld32(u + 224));
        } else {
            ithiscall(fw::kPlistPushString, cc, owner_name(ctx));
            ithiscall(fw::kPlistPushInt, cc, ld32(ctx + 8));
        }
        ithiscall(fw::kPlistSetStoreFlag, cc, 1);
        ithiscall(fw::kPlistInvoke, cc, kPublishKey);
        if (ithiscall(fw::kPlistCountBools, cc) != 0 && ld32(u + 48) != 0) {
            ithiscall(kPostActorEvent, q, ctx, ld32(u + 48), kNotifyName, owner_name(ctx), 0, 0, 0, 0, 0);
        }
    });
    g_cpu.set_al(1);
    ret(4);
}
