// The action runner: an actor's command list runs section by section between
// labels; the label lookup through the actor's property table; the keyword
// and entry-pick commands; actor events through the shared event block.
#include <mutex>
#include <set>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/plist/actor.h"
#include "game/plist/calls.h"
#include "platform/crt.h"

using namespace mirel;
using namespace plist;

namespace {

// A command of a class the runner does not know counts as a no-op; each
// such class is logged once.
void report_unknown_class(uint32_t command, uint32_t cls) {
    static std::mutex lock;
    static std::set<uint32_t> seen;
    std::lock_guard<std::mutex> guard(lock);
    if (seen.insert(cls).second) {
        heap::refuse("action runner: command %08X of unknown class %08X skipped", command, cls);
    }
}

bool is_class(uint32_t command, uint32_t slot) { return vcall(command, kClassSlotOf) == ld32(slot); }

}  // namespace

void plist::post_actor_event(uint32_t director, uint32_t node, uint32_t a2, uint32_t a3, uint32_t a4,
                             uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) {
    const uint32_t body = actor_body(node);
    const uint32_t state = ld32(body + kBodyState);
    st32(kEvNode, node);
    st32(kEvWord, ld32(node + kNodeWord));
    st32(kEvMatrix, ld32(body + kBodyTransform) + kXformMatrix);
    st32(kEvMax, ld32(ld32(state + kStMaxRecord) + kRecordValue));
    const uint32_t current = ld32(state + kStCurRecord);
    st32(kEvCur, ld32(current + kRecordValue));
    st32(kEvState16, ld32(state + kStWord16));
    const uint32_t words[6] = {a4, a5, a6, a7, a8, a9};
    for (uint32_t k = 0; k < 6; ++k) st32(kEvArg4 + 4 * k, words[k]);
    st8(kEvPosted, 1);
    st32(kEvArg3, a3);
    const uint32_t before = ld32(current + kRecordValue);

    const uint32_t buffer = stack_alloc(kEventNameSize);
    const uint32_t args = stack_alloc(8);
    st32(args, a2);
    st32(args + 4, a4);
    const int32_t length = crt_vsnprintf(buffer, kEventNameSize - 1, kEventFormat, args);
    if (length < 0) {
        heap::refuse("actor event: a target name longer than %u characters", kEventNameSize - 1);
    } else {
        st8(buffer + static_cast<uint32_t>(length), 0);
        ithiscall(kFindOrCreateTarget, ld32(director + kDirFinder), buffer, 0u);
    }
    g_cpu.esp += kEventNameSize + 8;

    if (ld32(current + kRecordValue) == before) st32(current + kRecordValue, ld32(kEvCur));
}

MIREL_FN(plist_post_actor_event, 0x001C1330) {
    post_actor_event(g_cpu.ecx, arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8), arg(9));
    ret(36);
}

MIREL_FN(plist_cmd_keyword, 0x001C1420) {
    const uint32_t director = g_cpu.ecx;
    const uint32_t v = arg(1), n = arg(2), s = arg(3), m = arg(4);
    const uint32_t keyword = ld32(m + kCmdArg);
    uint32_t setter = 0;
    if (keyword != 0) {
        if (bytes_equal(keyword, kKeyword48, 5)) {
            setter = kSetName48;
        } else if (bytes_equal(keyword, kKeyword52, 5)) {
            setter = kSetName52;
        } else if (bytes_equal(keyword, kKeyword56, 5)) {
            setter = kSetName56;
        }
    }
    if (setter != 0) {
        ithiscall(setter, s, text_of(m));
    } else {
        post_actor_event(director, n, text_of(m), keyword, text_of(v), 0, 0, 0, 0, 0);
    }
    g_cpu.set_al(1);
    ret(16);
}

MIREL_FN(plist_cmd_pick_entry, 0x001C1510) {
    const uint32_t director = g_cpu.ecx;
    const uint32_t v = arg(1), n = arg(2), s = arg(3), m = arg(4);
    const uint32_t descriptor = ld32(kEntryDescriptorPtr);
    const uint32_t entry = ithiscall(kArrayFindByName, ld32(v + kScriptEntries), descriptor, kEntryName);
    uint32_t element = 0;
    int32_t index = -1;
    if (entry == 0) {
        heap::refuse("entry pick: script %08X holds no entry of the pick name", v);
    } else {
        const uint32_t elements = ld32(entry + kEntryElements);
        element = ithiscall(kArrayFindByName, elements, descriptor, text_of(m));
        if (element != 0) index = obj::index_of(elements, element);
    }
    const uint32_t reaction = ld32(s + kStReaction);
    if (reaction != 0) {
        st32(reaction + kReactIndex, static_cast<uint32_t>(index));
        const uint32_t kind = element == 0 ? 0 : ld32(element + kEntryKindText);
        if (kind != 0 && bytes_equal(kind, kPickKind, 5)) {
            const uint32_t vec = stack_alloc(12);
            gmemset(vec, 0, 12);
            st32(kEvVec, vec);
            post_actor_event(director, n, kPickEventA, kPickEventB, text_of(v), 0, 0, 0, 0, 0);
            gmemcpy(reaction + kReactVec, vec, 12);
            st32(kEvVec, 0);
            g_cpu.esp += 12;
        }
    }
    ithiscall(kFwChildRemove, n, kPickRemoveChild);
    g_cpu.set_al(1);
    ret(16);
}

MIREL_FN(plist_find_label_index, 0x001C1AE0) {
    const uint32_t s = arg(1);
    int32_t result = 0;
    const uint32_t keys = ld32(s + kStKeys);
    if (keys != 0) {
        const uint32_t name = obj::intern(ld32(s + kStListName));
        const int32_t k = name == 0 ? -1 : obj::index_of(keys, name);
        obj::string_drop_ref(name);
        const uint32_t marks = ld32(s + kStMarks);
        const uint32_t values = ld32(s + kStValues);
        const bool marked = k >= 0 && marks != 0 && k < obj::count_of(marks);
        if (k < 0) {
            // not a key: the start of the list
        } else if (marked && lds32(ld32(marks + core::kArrayData) + 4 * static_cast<uint32_t>(k)) != -1) {
            result = lds32(ld32(marks + core::kArrayData) + 4 * static_cast<uint32_t>(k));
        } else if (values == 0 || k >= obj::count_of(values)) {
            heap::refuse("label lookup: property %d has no value", k);
        } else {
            uint32_t label = obj::element(values, k);
            if (label == 0) label = kDefaultQualifier;
            const uint32_t commands = ld32(ld32(s + kStList) + 12);
            const int32_t count = obj::count_of(commands);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t command = obj::element(commands, i);
                if (!is_class(command, kClsLabel) || !core::guest_text_equal(text_of(command), label)) continue;
                result = i;
                if (marked) st32(ld32(marks + core::kArrayData) + 4 * static_cast<uint32_t>(k), static_cast<uint32_t>(i));
                break;
            }
        }
    }
    g_cpu.eax = static_cast<uint32_t>(result);
    ret(4);
}

MIREL_FN(plist_run_command_list, 0x001C1610) {
    const uint32_t director = g_cpu.ecx;
    const uint32_t v = arg(1), n = arg(2), s = arg(3);
    const uint32_t list = ld32(s + kStList);
    int32_t i = lds32(s + kStPos);
    while (true) {
        const uint32_t commands = ld32(list + 12);
        if (i < 0 || i >= obj::count_of(commands)) break;
        const uint32_t m = obj::element(commands, i);
        const uint32_t cls = vcall(m, kClassSlotOf);
        const auto is = [cls](uint32_t slot) { return cls == ld32(slot); };
        uint32_t go_on = 1;
        if (is(kClsSetMode)) {
            go_on = thiscall(&plist_cmd_set_mode, director, s, m);
        } else if (is(kClsCall)) {
            go_on = thiscall(&plist_cmd_call_method, director, v, n, m);
        } else if (is(kClsMotionA) || is(kClsMotionB) || is(kClsMotionC)) {
            go_on = ithiscall(kRunMotionCommand, director, n, s, m);
        } else if (is(kClsValuePair)) {
            go_on = ithiscall(kRunValuePairCommand, director, n, s, m);
        } else if (is(kClsName76)) {
            go_on = thiscall(&plist_cmd_set_name_at76, director, s, m);
        } else if (is(kClsAttach)) {
            go_on = thiscall(&plist_cmd_attach, director, n, s, m);
        } else if (is(kClsFlag)) {
            go_on = thiscall(&plist_cmd_set_flag_or_delay, director, n, s, m);
        } else if (is(kClsProperty)) {
            go_on = ithiscall(kRunPropertyCommand, director, n, s, m);
        } else if (is(kClsKeyword)) {
            go_on = thiscall(&plist_cmd_keyword, director, v, n, s, m);
        } else if (is(kClsPick)) {
            go_on = thiscall(&plist_cmd_pick_entry, director, v, n, s, m);
        } else if (is(kClsNoop)) {
            go_on = 1;
        } else if (is(kClsLabel)) {
            if (ld32(s + kStGate) != 0) break;
            st32(s + kStGate, 1);
            ++i;
            continue;
        } else if (is(kClsSend)) {
            thiscall(&plist_cmd_send, director, n, m);
            ret(12);
            return;
        } else {
            report_unknown_class(m, cls);
        }
        ++i;
        if ((go_on & 0xFF) == 0) break;
    }
    st32(s + kStPos, static_cast<uint32_t>(i));
    ret(12);
}
