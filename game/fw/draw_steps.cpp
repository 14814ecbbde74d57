// Shared steps of the group nodes' draw methods.
#include "game/fw/group_nodes.h"

#include "game/math/math.h"
#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace fw {

uint32_t pool_take(uint32_t pool, uint32_t creator) {
    if (pool == 0) return 0;
    if (lds32(pool + kPoolUsed) >= lds32(pool + kPoolCount)) ithiscall(kScenePoolGrow, pool, creator);
    const int32_t used = lds32(pool + kPoolUsed);
    if (used < 0 || used >= lds32(pool + kPoolCount)) return 0;
    st32(pool + kPoolUsed, static_cast<uint32_t>(used + 1));
    return ld32(ld32(pool + kPoolData) + 4 * static_cast<uint32_t>(used));
}

namespace {

uint32_t stack_at(uint32_t sm, uint32_t group, uint32_t slot) {
    const uint32_t stacks = ld32(sm + kSmStacks), bases = ld32(sm + kSmGroupBase);
    if (stacks == 0 || bases == 0) return 0;
    const uint32_t index = ld32(bases + 4 * group) + slot;
    return ld32(ld32(stacks + kListData) + 4 * index);
}

}  // namespace

uint32_t stack_of(uint32_t sm, uint32_t state) {
    return stack_at(sm, ld16(state + kStateGroup), ld16(state + kStateSlot));
}

uint32_t matrix_stack(uint32_t sm) {
    const uint32_t cls = ld32(kMatrixStateSlot);
    if (sm == 0 || cls == 0) return 0;
    return stack_at(sm, ld32(cls + 8), 0);
}

uint32_t top_matrix(uint32_t stack) {
    if (stack == 0) return 0;
    const int32_t n = lds32(stack + kStackCount);
    if (n <= 0) return 0;
    const uint32_t top = ld32(ld32(stack + kStackData) + 4 * static_cast<uint32_t>(n - 1));
    return top == 0 ? 0 : top + kMatrixValue;
}

void parent_matrix(uint32_t stack, uint32_t out) {
    const uint32_t top = top_matrix(stack);
    if (top != 0) {
        ccall(&math_mat4_copy, out, top);
    } else {
        thiscall(&math_mat4_set_identity, out);
    }
}

void push_state(uint32_t sm, uint32_t state) {
    if (state != 0) ithiscall(kStatePush, sm, state);
}

void pop_state(uint32_t sm, uint32_t state) {
    if (state != 0) ithiscall(kStatePop, sm, state);
}

bool push_state_inline(uint32_t sm, uint32_t state) {
    const uint32_t stack = state == 0 ? 0 : stack_of(sm, state);
    if (stack == 0 || lds32(stack + kStackCount) < 0 || !obj::append_word(stack, state)) return false;
    ithiscall(kStateMarkChanged, sm, stack);
    return true;
}

void pop_state_inline(uint32_t sm, uint32_t state) {
    const uint32_t stack = state == 0 ? 0 : stack_of(sm, state);
    if (stack == 0) return;
    const int32_t n = lds32(stack + kStackCount);
    if (n <= 0) return;
    const uint32_t callback = ld32(stack + kStackPopCallback);
    if (callback != 0) {
        iccall(callback, ld32(ld32(stack + kStackData) + 4 * static_cast<uint32_t>(n - 1)), sm + kSmPopArg);
    }
    st32(stack + kStackCount, static_cast<uint32_t>(n - 1));
    ithiscall(kStateMarkChanged, sm, stack);
}

int32_t push_pinned(uint32_t sm, uint32_t list) {
    int32_t i = 0;
    for (; list != 0 && i < lds32(list + kListCount); ++i) {
        ithiscall(kStatePushPinned, sm, ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)));
    }
    return i;
}

void pop_pinned(uint32_t sm, uint32_t list, int32_t pushed) {
    if (list == 0) return;
    const int32_t n = lds32(list + kListCount);
    for (int32_t i = (pushed < n ? pushed : n) - 1; i >= 0; --i) {
        ithiscall(kStatePopPinned, sm, ld32(ld32(list + kListData) + 4 * static_cast<uint32_t>(i)));
    }
}

void set_time(uint32_t time_state, uint64_t t) {
    if (time_state != 0) st64(time_state + kTimeValue, t);
}

void set_matrix(uint32_t matrix_state, uint32_t mat) {
    if (matrix_state != 0) vcall(matrix_state, kMatrixSet, mat);
}

uint64_t current_time(uint32_t message) {
    const uint32_t low = vcall(message, kMsgCurrentTime);
    return static_cast<uint64_t>(g_cpu.edx) << 32 | low;
}

void make_time_current(uint32_t message, uint64_t t) {
    vcall(message, kMsgMakeTime, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32));
}

void restore_time(uint32_t message) { vcall(message, kMsgRestoreTime); }

uint32_t broadcast(uint32_t message, uint32_t node) {
    return iccall(kSceneBroadcast, message, node) == 2 ? 2u : 0u;
}

void install_draw_handler(uint32_t ensure_class, uint32_t handler) {
    const uint32_t table = ld32(kDrawTableGlobal);
    const uint32_t cls = iccall(ensure_class);
    iccall(kDispatchTableSet, table, cls, handler);
}

}  // namespace fw
