// Entry relays: a named entry of the definition selected by a named call and
// handed on, each frame, to a sibling component or to the owner's holder of
// call targets; with a sibling the selection also offers a presentation
// object to the owner and moves its node where a named method says.
#include <cstring>
#include <string_view>

#include "game/fw/arrange.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/fw/objects.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fwarr;

namespace {

uint32_t text_or_empty(uint32_t t) { return t != 0 ? t : kEmpty; }
bool same_text(uint32_t a, uint32_t b) { return std::string_view(gstr(a)) == std::string_view(gstr(b)); }
uint32_t child_of(uint32_t self, uint32_t slot) {
    return ithiscall(kFindChild, ld32(self + fwbind::kOwner), ld32(slot));
}

// The first entry of the element's definition named `name`, walking only
// while the list holds entry records; 0 when none.
uint32_t entry_named(uint32_t element, uint32_t name) {
    const uint32_t definition = ld32(element + fwbind::kElemDefinition);
    const uint32_t list = definition != 0 ? ld32(definition + 20) : 0;
    for (uint32_t i = 0; i < count_of(list); ++i) {
        const uint32_t x = item(list, i);
        if (x == 0 || (ithiscall(kIsKindOf, x, ld32(kSlotEntry)) & 0xFF) == 0) return 0;
        if (same_text(text_or_empty(ld32(x + 8)), name)) return x;
    }
    return 0;
}

void set_pending(uint32_t self, uint32_t text) { ithiscall(kStringAssign, self + kPendingName, text); }

// Select: the entry named by string 0 becomes pending (with a sibling, once
// its presentation object's node has found its place).
bool select(uint32_t self, uint32_t element) {
    const uint32_t calls = ld32(self + fwbind::kCalls);
    const uint32_t s = ithiscall(kGetString, calls, 0u);
    if (ld32(self + kPendingName) != 0) return true;
    const uint32_t x = entry_named(element, text_or_empty(s));
    if (x == 0) return true;
    const uint32_t name = text_or_empty(ld32(x + 8));
    if (ld32(self + kSibling) == 0) {
        set_pending(self, name);
        return true;
    }
    const uint32_t o = iccall(kNewPresentation, fw::creation_heap(self));
    if (o == 0) {
        fw::report_no_object(self, kNewPresentation);
        return true;
    }
    ithiscall(kSetName, o, kPresentationName);
    thiscall(&fw_presentation_set_name68, o, kPresentationName68);
    ithiscall(kSetStringAt20, o, name);
    ithiscall(kOffer, ld32(self + fwbind::kOwner), o);
    ithiscall(kFindMethodByName, calls, kAttachMethod);
    ithiscall(kPushString, calls, text_or_empty(ld32(x + 16)));
    ithiscall(kInvoke, calls, kAttachKey);
    uint32_t b = 0, a = 0;
    if (static_cast<int32_t>(ithiscall(kCountBools, calls)) > 0) {
        const uint32_t g = iccall(kAsGroupNode, ithiscall(kGetObject, calls, 0u));
        const uint32_t children = g != 0 ? ld32(g + 28) : 0;
        a = count_of(children) > 0 ? iccall(kAsNode3b8728, item(children, 0)) : 0;
        if (a != 0 && ld32(o + 80) != 0) b = iccall(kAsNode3b8728, ld32(ld32(o + 80) + 20));
    }
    if (b != 0) {
        ithiscall(kAppendChild, a, b);
        const uint32_t module = child_of(self, kSlotModuleE);
        const uint32_t scene = module != 0 ? ld32(module + 20) : 0;
        const uint32_t root = scene != 0 ? ld32(scene + 12) : 0;
        if (root != 0) ithiscall(kRemoveChild, root, b);
    }
    obj::drop_ref(o);
    if (b != 0) set_pending(self, name);
    return true;
}

}  // namespace

MIREL_FN(fw_presentation_set_name68, 0x001D4F80) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t p = ithiscall(kIntern, iccall(kStringPool), arg(1));
    obj::string_slot_replace(self + 68, p);
    ret(4);
}

MIREL_FN(fw_entry_relay_update_element, 0x001D4FC0) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    const uint32_t pending = ld32(self + kPendingName);
    if (pending == 0) return ret(4);
    const uint32_t sibling = ld32(self + kSibling);
    const uint32_t stacks = child_of(self, kSlotValueStacks);
    for (int32_t k = -10; stacks != 0 && k >= -13; --k) {
        const uint32_t st = ithiscall(kStackForType, stacks, static_cast<uint32_t>(k));
        if (st == 0 || ld8(st + 8) == 0 || (ld32(st + 72) & 0x4008u) == 0) continue;
        if (sibling != 0) vcall(sibling, 0x68 / 4);
        break;
    }
    if (sibling != 0 && vcall(sibling, 0x78 / 4, pending) != 2) return ret(4);
    const uint32_t holder = child_of(self, kSlotTargets);
    const uint32_t x = entry_named(element, pending);
    if (x != 0 && holder != 0) ithiscall(kFindTarget, holder, ld32(x + 20), 0u);
    obj::string_slot_replace(self + kPendingName, ithiscall(kIntern, iccall(kStringPool), 0u));
    ret(4);
}

MIREL_FN(fw_entry_relay_on_message, 0x001D5120) {
    const fwbind::CallCases cases{kRelayNames, kRelayTable, 0, 4};
    fwbind::handle_call(cases, [](uint32_t target, uint32_t self, uint32_t element, uint32_t) -> std::optional<bool> {
        if (target == 0x001D5360) return true;
        if (target == 0x001D5169) return select(self, element);
        return std::nullopt;
    });
}

MIREL_FN(fw_entry_relay_reset, 0x001D5390) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t s = child_of(self, kSlotSibling);
    obj::add_ref(s);
    const uint32_t old = ld32(self + kSibling);
    st32(self + kSibling, s);
    obj::drop_ref(old);
    ret();
}
