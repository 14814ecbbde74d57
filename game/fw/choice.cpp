// Choices.
#include "game/fw/choice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game/app/app.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/fw/binding.h"
#include "game/fw/fw.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/lookups.h"
#include "game/plist/value_store.h"

using namespace mirel;
using namespace fwchoice;

std::string fwchoice::format_index(const char* format, int32_t value, uint32_t room) {
    std::string out;
    bool filled = false;
    for (const char* p = format; *p != 0 && out.size() + 1 < room; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        bool left = false, zero = false, plus = false;
        const char* q = p + 1;
        for (; *q != 0 && std::strchr("-+ #0", *q) != nullptr; ++q) {
            left = left || *q == '-';
            zero = zero || *q == '0';
            plus = plus || *q == '+';
        }
        size_t width = 0;
        for (; *q >= '0' && *q <= '9'; ++q) width = std::min<size_t>(width * 10 + static_cast<size_t>(*q - '0'), 32);
        if (!filled && *q != 0 && std::strchr("diuxX", *q) != nullptr) {
            std::string sign, digits;
            const uint32_t u = static_cast<uint32_t>(value);
            if (*q == 'd' || *q == 'i') {
                const int64_t v = value;
                digits = std::to_string(v < 0 ? -v : v);
                sign = v < 0 ? "-" : plus ? "+" : "";
            } else if (*q == 'u') {
                digits = std::to_string(u);
            } else {
                const char* hex = *q == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                for (uint32_t v = u; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), hex[v & 15]);
            }
            std::string field = sign + digits;
            if (field.size() < width) {
                const size_t pad = width - field.size();
                if (left) {
                    field.append(pad, ' ');
                } else if (zero) {
                    field = sign + std::string(pad, '0') + digits;
                } else {
                    field.insert(0, pad, ' ');
                }
            }
            out += field;
            filled = true;
            p = q;
        } else {
            out += *p;
        }
    }
    if (out.size() + 1 > room) out.resize(room - 1);
    return out;
}

namespace {

uint32_t text_of(uint32_t name) { return name != 0 ? name : core::kEmptyText; }
uint32_t calls_of(uint32_t self) { return ld32(self + fwbind::kCalls); }
int32_t count(uint32_t calls, mirel_fn f) { return static_cast<int32_t>(thiscall(f, calls)); }
uint32_t state_of(uint32_t element) { return thiscall(&fw_child_find_by_name, element, kStateName); }
uint32_t qualifier_of(uint32_t element) {
    return text_of(ld32(ld32(element + fwbind::kElemDefinition) + 8));
}

void next_step(uint32_t element, uint32_t sub) {
    st32(element + kSubStep, sub);
    st32(element + kCounter, 0);
    st32(element + kPending, 0);
}
void next_phase(uint32_t element, uint32_t phase) {
    st32(element + kPhase, phase);
    next_step(element, 0);
}

void send(uint32_t self, uint32_t element, uint32_t key) {
    thiscall(&plist_call_method, calls_of(self), kTargetMethod, qualifier_of(element),
             ld32(element + fwbind::kElemIndex), key);
}
uint8_t answer(uint32_t self, uint32_t element, uint32_t text) {
    const uint32_t calls = calls_of(self);
    thiscall(&plist_find_method, calls, kTargetMethod, qualifier_of(element), ld32(element + fwbind::kElemIndex));
    thiscall(&plist_push_string, calls, text);
    thiscall(&plist_invoke, calls, kAskKey);
    return static_cast<uint8_t>(thiscall(&plist_get_bool, calls, 0) & 0xFF);
}
bool ask(uint32_t self, uint32_t element, uint32_t text) { return answer(self, element, text) != 0; }

// The record's text set to what `format` makes of `value`.
void set_formatted(uint32_t record, uint32_t format, int32_t value) {
    const std::string t = format_index(gstr(format), value, kTextRoom);
    Frame f(kTextRoom);
    const uint32_t buf = f.local(kTextRoom);
    for (size_t k = 0; k <= t.size(); ++k) st8(buf + static_cast<uint32_t>(k), k < t.size() ? t[k] : 0);
    thiscall(&fw_set_text_at28, record, buf);
    f.leave();
}

void refuse(uint32_t self, uint32_t element) {
    const uint32_t calls = calls_of(self);
    thiscall(&plist_find_method_by_name, calls, kRefuseMethod);
    thiscall(&plist_push_string, calls, kRefuseText);
    thiscall(&plist_invoke, calls, kRefuseKey);
    next_step(element, 2);
}

// The enabled flags rebuilt from the call's bools when they are as many as
// the options.
void take_flags(uint32_t self, uint32_t record) {
    const uint32_t calls = calls_of(self);
    const int32_t n = count(calls, &plist_count_bools);
    if (n <= 0 || n != lds32(record + kCount)) return;
    Frame f(8);
    const uint32_t holder = f.local(8), heap = f.local(4);
    st32(heap, fw::creation_heap(self));
    thiscall(&fw_hold_new_byte_array, holder, heap);
    const uint32_t flags = ld32(holder);
    thiscall(&fw_set_ref_at32, record, flags);
    if (flags != 0) {
        for (int32_t i = 0; i < n; ++i) {
            ithiscall(kBytePush, flags, thiscall(&plist_get_bool, calls, static_cast<uint32_t>(i)) & 0xFF);
        }
    }
    obj::drop_ref(flags);
    f.leave();
}

// An option's enabled flag; an index outside the flag array is not enabled.
bool enabled_option(uint32_t record, int32_t index) {
    const uint32_t flags = ld32(record + kFlags);
    if (flags == 0) return true;
    if (index < 0 || index >= obj::count_of(flags)) return false;
    return ld8(ld32(flags + core::kArrayData) + static_cast<uint32_t>(index)) != 0;
}

void select_step(uint32_t self, uint32_t element, uint32_t s, uint32_t r, uint32_t pad) {
    const uint32_t sub = ld32(element + kSubStep);
    if (sub == 1) {
        if (!ask(self, element, text_of(ld32(r + kText)))) next_phase(element, ld32(element + kPhase) + 1);
        return;
    }
    if (sub == 2) {
        if (lds32(element + kCounter) > 15) {
            next_step(element, 0);
        } else {
            st32(element + kCounter, ld32(element + kCounter) + 1);
            st32(element + kPending, 0);
        }
        return;
    }
    if (sub != 0) return;
    const uint32_t a = pad != 0 ? ld32(pad + kDirA) : 0, b = pad != 0 ? ld32(pad + kDirB) : 0;
    const uint32_t actions = pad != 0 ? ld32(pad + kActions) : 0;
    if (a != 0 || (b & 0xF0) != 0) {
        if (ld32(element + kPending) == 0) {
            const bool turned = ld8(s + kOrientation) != 0;
            const bool back = turned ? ((a & 0x1) != 0 || (b & 0x10) != 0) : ((a & 0x8) != 0 || (b & 0x80) != 0);
            const bool forward = turned ? ((a & 0x4) != 0 || (b & 0x40) != 0) : ((a & 0x2) != 0 || (b & 0x20) != 0);
            const int32_t sel = lds32(s + kSelected);
            int32_t to = sel;
            uint32_t format = 0;
            if (back) {
                if (sel != 0) {
                    to = sel - 1;
                    format = kFmtBack;
                }
            } else if (forward && sel != lds32(r + kCount) - 1) {
                to = sel + 1;
                format = kFmtForward;
            }
            if (format != 0) {
                set_formatted(r, format, to);
                st32(s + kSelected, static_cast<uint32_t>(to));
                send(self, element, text_of(ld32(r + kText)));
                st32(element + kPending, ld32(element + kPending) + 1);
            }
        } else if (!ask(self, element, text_of(ld32(r + kText)))) {
            st32(element + kPending, 0);
        }
    }
    if ((actions & kActBack) != 0) {
        if (ld8(r + kBackOut) != 0) {
            st32(s + kSelected, 0xFFFFFFFFu);
            next_phase(element, ld32(element + kPhase) + 1);
        } else {
            refuse(self, element);
        }
    } else if ((actions & kActConfirm) != 0) {
        if (enabled_option(r, lds32(s + kSelected))) {
            set_formatted(r, kFmtConfirm, lds32(s + kSelected));
            send(self, element, text_of(ld32(r + kText)));
            next_step(element, ld32(element + kSubStep) + 1);
        } else {
            refuse(self, element);
        }
    }
}

void end_prompt(uint32_t element, uint32_t s) {
    st8(element + kEnabled, 0);
    if (s != 0) thiscall(&fw_set_ref_at28, s, 0);
}

// The restart case from its integer read on: the option count and, when
// the bools match it, the flags; then the selection restarts.
void restart_rest(uint32_t self, uint32_t element, uint32_t s, int32_t options) {
    const uint32_t r = ld32(s + kRecord);
    if (r != 0) {
        st32(r + kCount, static_cast<uint32_t>(options));
        take_flags(self, r);
    }
    next_phase(element, 10);
    thiscall(&plist_push_bool, calls_of(self), 1);
}

bool open_prompt(uint32_t self, uint32_t element, uint32_t s) {
    const uint32_t calls = calls_of(self);
    st8(element + kEnabled, 1);
    next_phase(element, 0);
    const uint32_t r = iccall(kNewRecord, fw::creation_heap(self));
    thiscall(&fw_set_ref_at28, s, r);
    obj::drop_ref(r);
    st32(s + kSelected, 0);
    if (r == 0) return true;
    const int32_t ints = count(calls, &plist_count_ints);
    if (ints >= 1) {
        st32(r + kCount, thiscall(&plist_get_int, calls, 0));
        if (ints == 2) {
            const int32_t first = static_cast<int32_t>(thiscall(&plist_get_int, calls, 1));
            st32(s + kSelected, first >= 0 && first < lds32(r + kCount) ? static_cast<uint32_t>(first) : 0);
        }
    } else {
        st32(r + kCount, ld32(s + kDefaultCount));
    }
    if (count(calls, &plist_count_vec3s) >= 1) {
        thiscall(&plist_get_vec3, calls, r + kPosition, 0);
    } else {
        for (uint32_t k = 0; k < 3; ++k) st32(r + kPosition + 4 * k, ld32(kDefaultPosition + 4 * k));
    }
    if (count(calls, &plist_count_strings) >= 1 &&
        core::guest_text_equal(text_of(thiscall(&plist_get_string, calls, 0)), kNoBackOutText)) {
        st8(r + kBackOut, 0);
    }
    take_flags(self, r);
    return true;
}

}  // namespace

MIREL_FN(fw_choice_definition_class, 0x001D27A0) {
    g_cpu.eax = ld32(kClassSlot);
    ret();
}

MIREL_FN(fw_choice_bind_element, 0x001D27B0) {
    thiscall(&plist_bind_entry_by_name, calls_of(g_cpu.ecx), arg(1), kBindName);
    ret(4);
}

MIREL_FN(fw_hold_new_byte_array, 0x001D27D0) {
    const uint32_t holder = g_cpu.ecx;
    st32(holder, iccall(kNewByteArray, ld32(arg(1))));
    g_cpu.eax = holder;
    ret(4);
}

namespace {

void set_ref(uint32_t object, uint32_t field, uint32_t value) {
    obj::add_ref(value);
    const uint32_t old = ld32(object + field);
    st32(object + field, value);
    obj::drop_ref(old);
}

}  // namespace

MIREL_FN(fw_set_ref_at32, 0x001D27F0) {
    set_ref(g_cpu.ecx, 32, arg(1));
    ret(4);
}

MIREL_FN(fw_set_ref_at28, 0x001D2830) {
    set_ref(g_cpu.ecx, 28, arg(1));
    ret(4);
}

MIREL_FN(fw_set_text_at28, 0x001D7650) {
    const uint32_t self = g_cpu.ecx;
    obj::string_slot_replace(self + 28, thiscall(&obj_intern_cstr, ccall(&app_string_pool), arg(1)));
    ret(4);
}

MIREL_FN(fw_choice_update_element, 0x001D2870) {
    const uint32_t self = g_cpu.ecx, element = arg(1);
    if (ld8(element + kEnabled) == 0) return ret(4);
    const uint32_t s = state_of(element);
    const uint32_t r = s != 0 ? ld32(s + kRecord) : 0;
    const uint32_t padc = ld32(self + kPad);
    const uint32_t pad = padc != 0 ? thiscall(&plist_slot_for_code, padc, ld32(element + fwbind::kElemIndex)) : 0;
    const uint32_t phase = ld32(element + kPhase);
    const uint32_t target = phase > 10 ? kCaseEnd : jt8(kPhaseBytes, kPhaseJumpTable, phase);
    if (s == 0 || r == 0) {
        end_prompt(element, s);
        return ret(4);
    }
    const uint32_t sub = ld32(element + kSubStep);
    switch (target) {
    case kCaseAnnounce:
        if (sub == 0) {
            const uint32_t calls = calls_of(self);
            thiscall(&plist_find_method, calls, kTargetMethod, qualifier_of(element),
                     ld32(element + fwbind::kElemIndex));
            thiscall(&plist_push_vec3, calls, ld32(r + kPosition), ld32(r + kPosition + 4), ld32(r + kPosition + 8));
            thiscall(&plist_push_string, calls, kAnnounceText);
            thiscall(&plist_invoke, calls, kAnnounceKey);
            next_step(element, 1);
        } else if (sub == 1) {
            if (answer(self, element, kAnnounceText) != 1) {
                set_formatted(r, kFmtAnnounce, lds32(s + kSelected));
                send(self, element, text_of(ld32(r + kText)));
                next_phase(element, phase + 1);
            }
        }
        break;
    case kCaseSelect:
        select_step(self, element, s, r, pad);
        break;
    case kCaseResult:
        if (sub == 0) {
            thiscall(&fw_set_text_at28, r, lds32(s + kSelected) == -1 ? kTextBackedOut : kTextChosen);
            send(self, element, text_of(ld32(r + kText)));
            next_step(element, 1);
        } else if (sub == 1 && !ask(self, element, text_of(ld32(r + kText)))) {
            next_phase(element, phase + 1);
        }
        break;
    case kCaseClose:
        if (sub == 0) {
            send(self, element, kTextClose);
            next_step(element, 1);
        } else if (sub == 1 && !ask(self, element, kTextClose)) {
            next_phase(element, 1);
        }
        break;
    case kCaseEnd:
        end_prompt(element, s);
        break;
    default:
        break;
    }
    ret(4);
}

MIREL_FN(fw_choice_on_call, 0x001D2E40) {
    static const fwbind::CallCases cases{kCallNames, kCallJumpTable, 0, 7};
    fwbind::handle_call(cases, [](uint32_t target, uint32_t self, uint32_t element,
                                  uint32_t) -> std::optional<bool> {
        const uint32_t calls = calls_of(self);
        const uint32_t s = state_of(element);
        if (s == 0) return false;
        const uint32_t phase = ld32(element + kPhase), sub = ld32(element + kSubStep);
        const bool enabled = ld8(element + kEnabled) != 0;
        switch (target) {
        case 0x001D2E9A:
            return open_prompt(self, element, s);
        case 0x001D305F:
            thiscall(&plist_push_bool, calls, enabled && phase != 2 && phase != 3 ? 1 : 0);
            return true;
        case 0x001D3090:
            thiscall(&plist_push_bool, calls, enabled ? 0 : 1);
            return true;
        case 0x001D30B6:
            thiscall(&plist_push_int, calls, ld32(s + kSelected));
            return true;
        case 0x001D30C9:
            thiscall(&plist_push_bool, calls, phase == 1 && sub == 0 ? 0 : 1);
            return true;
        case 0x001D30F8: {
            if (phase != 1 || sub != 0) {
                thiscall(&plist_push_bool, calls, 0);
                return true;
            }
            st32(s + kSelected, 0);
            if (count(calls, &plist_count_ints) < 1) {
                next_phase(element, 10);
                thiscall(&plist_push_bool, calls, 1);
                return true;
            }
            Frame f(kFrSize);
            st32(f.local(kFrSelf), self);
            st32(f.local(kFrElement), element);
            st32(f.local(kFrState), s);
            const int32_t options = static_cast<int32_t>(thiscall(&plist_get_int, calls, 0));
            restart_rest(self, element, s, options);
            f.leave();
            return true;
        }
        case 0x001D31EF:
            st32(s + kSelected, 0xFFFFFFFFu);
            next_phase(element, 2);
            return false;
        default:
            return std::nullopt;
        }
    });
}

MIREL_FN(fw_choice_on_call_resume, 0x001D3130) {
    const uint32_t fp = g_cpu.ebp;
    restart_rest(ld32(fp - kFrSelf), ld32(fp - kFrElement), ld32(fp - kFrState), static_cast<int32_t>(g_cpu.eax));
    g_cpu.esp = fp;
    g_cpu.ebp = pop();
    g_cpu.set_al(1);
    ret(8);
}

MIREL_FN(fw_choice_cache_sound_cue, 0x001D3240) {
    const uint32_t self = g_cpu.ecx;
    if (ld32(self + kPad) == 0) {
        st32(self + kPad, ithiscall(fwbind::kFindChildByClass, ld32(self + fwbind::kOwner), ld32(kPadSlot)));
    }
    ret();
}
