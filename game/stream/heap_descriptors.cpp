// Heap descriptors: the descriptor list of a heap context rebuilt from its
// records, descriptions stored into records, the descriptors of ids 0-29
// built from the game image's tables and the settings, heap definitions read
// from a settings group, and the context's configuration entry points.
#include <string>

#include "game/stream/heap_config.h"

using namespace mirel;
using namespace stream_heap;

namespace {

constexpr uint32_t kSetStringAt20 = 0x000827B0, kSetStringAt52 = 0x000828A0;
constexpr uint32_t kStringSetterStep = 0x30;  // reg_set_string_at40 .. at76
constexpr int32_t kAutoIdCounter = 8;
constexpr uint32_t kFirstAutoId = 30;

// Case tables of the descriptor builder.
constexpr uint32_t kCaseBytes = 0x000AB634, kCaseTable = 0x000AB618;
constexpr uint32_t kCase1 = 0x000AB0E2, kCase2 = 0x000AB198, kCase3 = 0x000AB221,
                   kCase4 = 0x000AB2AA, kCase5 = 0x000AB3B3, kCase6 = 0x000AB46B,
                   kCase7 = 0x000AB537;
constexpr uint32_t kSizeCase2 = 0x00326494, kSizeCase3 = 0x00326480, kSizeCase5 = 0x0032644C,
                   kSizeCase4A = 0x00326470, kSizeCase4B = 0x0032645C;
constexpr uint32_t kWordOwn = 0x00325AD0, kWordShared = 0x00325AC0, kReplacedKind = 0x003264A8;
constexpr uint32_t kDefaultKind = 0x003261BC;
constexpr uint32_t kSizeText = 0x003B7214;  // global: text stored at +40 with a size
constexpr uint32_t kDefaultGroupName = 0x00394678;

uint32_t list_of(uint32_t configuration) { return ld32(configuration + 20); }

void set_text(uint32_t setter, uint32_t object, uint32_t text) { ithiscall(setter, object, text); }

// Drops an InternedString field's text and clears the field.
void clear_text_field(uint32_t object, uint32_t offset) {
    release_interned(ld32(object + offset));
    st32(object + offset, 0);
}

// Ensures the context's configuration (+16): a new one on the heap that
// holds the context when it has none. Returns it (0 when it cannot be made).
uint32_t ensure_configuration(uint32_t context) {
    uint32_t configuration = ld32(context + 16);
    if (configuration == 0) {
        configuration = create_object(kConfigReg, kConfigClass, owner_heap(context));
        st32(context + 16, configuration);
    }
    return configuration;
}

uint32_t list_descriptors(uint32_t context, uint32_t target) {
    const uint32_t list = list_of(target);
    if (list != 0) {
        const uint32_t count = ld32(list + 8);
        ithiscall(kRefArrayReleaseRange, list, 0u, count);
        const uint32_t data = ld32(list + 16);
        for (uint32_t k = 0; k < count && data != 0; ++k) st32(data + 4 * k, 0);
        st32(list + 8, 0);
    }
    uint32_t result = status_ok();
    for (uint32_t i = 0; i < kHeapCount; ++i) {
        if (record_descriptor(context, i) == 0) continue;
        const uint32_t d = create_object(kDescriptorReg, kDescriptorClass, owner_heap(target));
        if (d == 0) {
            static std::atomic<bool> once{false};
            report_once(once, "no heap descriptor could be created for heap id %u", i);
            result = status_failed();
            continue;
        }
        StackWord status;
        vcall(context, kCtxDescribe, status.addr(), i, d);
        if (status.get() != status_failed()) {
            ithiscall(kList20Adopt, target, d);
        } else {
            result = status_failed();
            release_object(d);
        }
    }
    return result;
}

uint32_t define_heap(uint32_t context, int32_t id, uint32_t d, uint8_t apply) {
    if (d == 0) return status_failed();
    const int32_t next = static_cast<int32_t>(ld32(context + kAutoIdCounter));
    if (id == -1) {
        if (next > 45) return status_failed();
        set_text(kSetStringAt20, d, ld32(kDefaultNames + 4 * static_cast<uint32_t>(next)));
        id = next;
        st32(context + kAutoIdCounter, static_cast<uint32_t>(next + 1));
    } else if (!(id < next)) {
        st32(context + kAutoIdCounter, static_cast<uint32_t>(id + 1));
    }
    if (static_cast<uint32_t>(id) > 45) return status_failed();
    const uint32_t configuration = ld32(context + 16);
    if (configuration == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap id %d not defined: the heap context has no configuration", id);
        return status_failed();
    }
    const uint32_t rec = record(context, static_cast<uint32_t>(id));
    const uint32_t name = ld32(d + 8) ? ld32(d + 8) : kEmptyText;
    gmemset(rec + kRecName, 0, 128);
    copy_text_cut(rec + kRecName, name, 128);
    uint32_t target = ithiscall(kFindByName, configuration, name);
    if (target == 0) target = ithiscall(kFindBySecondName, configuration, ld32(d + 20));
    if (target == 0) {
        target = create_object(kDescriptorReg, kDescriptorClass, heap_for_id(ld32(kFrameworkHeapId)));
        if (target == 0) {
            static std::atomic<bool> once{false};
            report_once(once, "heap id %d not defined: no descriptor could be created", id);
            return status_failed();
        }
        ithiscall(kList20Adopt, configuration, target);
    }
    st32(rec + kRecDescriptor, target);
    if (target != d) {
        set_text(kSetStringAt24, target, ld32(d + 24));
        for (uint32_t off : {28u, 32u, 36u}) st32(target + off, ld32(d + off));
        for (uint32_t k = 0; k < 10; ++k)
            set_text(kSetStringAt40 + kStringSetterStep * k, target, ld32(d + 40 + 4 * k));
        st32(target + 80, ld32(d + 80));
    }
    if (apply == 0) return status_ok();
    StackWord status;
    vcall(context, kCtxSetupId, status.addr(), static_cast<uint32_t>(id), 0u);
    return status.get() == status_failed() ? status_failed() : status_ok();
}

// ------------------------------------------------ descriptors of ids 0..29

// A size setting of group 2 of a table: present when it scans.
bool size_setting(uint32_t table, uint32_t name, int32_t& v) { return setting_number(table, name, v); }

void default_kind(uint32_t d) {
    if (text_empty(ld32(d + 52))) set_text(kSetStringAt52, d, kDefaultKind);
}
void source_heap_one(uint32_t d) { set_text(kSetStringAt24, d, ld32(kDefaultNames + 4)); }

void case_kind_words(uint32_t d) {
    // The kind text as the guest's 256-byte buffer holds it: at most 255
    // characters.
    const uint32_t kind = ld32(d + 60);
    const std::string buffer = kind ? std::string(gstr(kind)).substr(0, 255) : std::string();
    if (buffer.find(gstr(kWordOwn)) != std::string::npos ||
        buffer.find(gstr(kWordShared)) != std::string::npos)
        return;
    set_text(kSetStringAt60, d, buffer.empty() ? kWordOwn : kReplacedKind);
}

void case_default_size(uint32_t context, uint32_t d, uint32_t table, uint32_t name) {
    if (context != ld32(kDefaultContext)) return;
    int32_t v = 0;
    if (!size_setting(table, name, v) || v <= 0) return;
    st32(d + 28, static_cast<uint32_t>(v));
    const uint32_t text = ld32(kSizeText);
    if (text != 0) set_text(kSetStringAt40, d, text);
}

void case_framework_size(uint32_t d) {
    const uint32_t table = framework_settings();
    int32_t v = 0;
    if (!size_setting(table, kSizeCase4A, v)) v = 0;
    int32_t w = 0;
    if (size_setting(table, kSizeCase4B, w)) v = w;
    if (v != 0) {
        const uint32_t memory = ld32(kMemoryObject);
        const uint64_t g = memory ? vcall(memory, 19) : 0;
        int64_t rounded = v;
        if (g != 0) rounded = (static_cast<int64_t>(v) + static_cast<int64_t>(g) - 1) & ~static_cast<int64_t>(g - 1);
        if (v < 0 || rounded > INT32_MAX) {
            static std::atomic<bool> once{false};
            report_once(once, "heap size setting %d refused: it does not fit a heap size", v);
        } else {
            st32(d + 28, static_cast<uint32_t>(rounded));
        }
    } else {
        source_heap_one(d);
    }
    default_kind(d);
}

}  // namespace

// (out, target HeapConfiguration) -> out.
MIREL_FN(stream_heap_list_descriptors, 0x000A9370) {
    const uint32_t out = arg(1), target = arg(2), context = g_cpu.ecx;
    st32(out, target ? list_descriptors(context, target) : status_failed());
    g_cpu.eax = out;
    ret(8);
}

// (out, id or -1, HeapDescriptor, apply byte) -> out.
MIREL_FN(stream_heap_define, 0x000A9460) {
    const uint32_t out = arg(1), context = g_cpu.ecx;
    const int32_t id = static_cast<int32_t>(arg(2));
    const uint32_t d = arg(3);
    const uint8_t apply = static_cast<uint8_t>(arg(4));
    st32(out, define_heap(context, id, d, apply));
    g_cpu.eax = out;
    ret(16);
}

// this = a reference slot; (address of the word holding the heap) -> slot.
MIREL_FN(stream_new_heap_descriptor, 0x000A9810) {
    const uint32_t slot = g_cpu.ecx, heap_word = arg(1);
    const uint32_t old = ld32(slot);
    if (old != 0) release_object(old);
    st32(slot, create_object(kDescriptorReg, kDescriptorClass, ld32(heap_word)));
    g_cpu.eax = slot;
    ret(4);
}

namespace {

uint32_t build_descriptors(uint32_t context, uint32_t table, uint32_t group) {
    // The descriptor of record 20 that a previous run left: the run keeps it
    // alive until it ends, since case 5 may still write into it after the
    // previous configuration's list has been released.
    uint32_t kept20 = 0;
    uint32_t old = ld32(context + 16);
    if (old != 0) {
        kept20 = record_descriptor(context, 20);
        if (kept20 != 0) add_reference(kept20);
        ithiscall(kListReleaseAll, old);
        release_object(old);
        st32(context + 16, 0);
    }
    uint32_t live20 = kept20;
    const uint32_t configuration =
        create_object(kConfigReg, kConfigClass, heap_for_id(ld32(kFrameworkHeapId)));
    st32(context + 16, configuration);
    if (configuration == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "no heap configuration could be created: heap records 0-29 stay undescribed");
    }
    const bool is_default = context == ld32(kDefaultContext);
    for (uint32_t i = 0; i < 30; ++i) {
        uint32_t d = create_object(kDescriptorReg, kDescriptorClass, heap_for_id(ld32(kFrameworkHeapId)));
        bool fresh = true;
        if (d != 0) {
            ithiscall(kSetNameCstr, d, vcall(context, kCtxHeapName, i));
            set_text(kSetStringAt20, d, ld32(kDefaultNames + 4 * i));
            const uint32_t which = i > 20 ? kCase6 : jt8(kCaseBytes, kCaseTable, i);
            switch (which) {
                case kCase1: case_kind_words(d); break;
                case kCase2: case_default_size(context, d, table, kSizeCase2); break;
                case kCase3: case_default_size(context, d, table, kSizeCase3); break;
                case kCase4: case_framework_size(d); break;
                case kCase5: {
                    int32_t v = 0;
                    const bool present = is_default && size_setting(table, kSizeCase5, v) && v != 0;
                    if (present && v < 0) {
                        static std::atomic<bool> once{false};
                        report_once(once, "shared heap size %d refused: sizes are positive", v);
                    }
                    if (present && v > 0 && live20 != 0) {
                        st32(live20 + 28, static_cast<uint32_t>(v));
                        release_object(d);
                        d = live20;
                        fresh = false;
                    } else {
                        source_heap_one(d);
                    }
                    default_kind(d);
                    break;
                }
                case kCase6:
                    default_kind(d);
                    source_heap_one(d);
                    break;
                case kCase7: break;
                default: {
                    static std::atomic<bool> once{false};
                    report_once(once, "heap id %u: case address 0x%08X is not a known case", i, which);
                    break;
                }
            }
            if (configuration != 0) {
                ithiscall(fresh ? kList20Adopt : kList20Append, configuration, d);
            } else if (fresh) {
                release_object(d);
                d = 0;
            }
        } else {
            static std::atomic<bool> once{false};
            report_once(once, "no heap descriptor could be created for heap id %u", i);
        }
        st32(record(context, i) + kRecDescriptor, d);
        if (i == 20) live20 = d;
    }
    if (configuration != 0 && table != 0 && !text_empty(group)) {
        StackWord status;
        vcall(configuration, 24, status.addr(), table, group);
    }
    release_object(kept20);
    return status_ok();
}

uint32_t read_group(uint32_t configuration, uint32_t table, int32_t group) {
    if (table == 0) table = framework_settings();
    if (table == 0) return status_failed();
    if (group == -1) {
        group = static_cast<int32_t>(ithiscall(kStrlistBuild, table, ld32(kDefaultGroupName), 0u));
        if (group == -1) return status_failed();
    }
    const uint32_t n = ithiscall(kCountValue, table, static_cast<uint32_t>(group));
    StackWord name_slot, value_slot, descriptor_slot;
    name_slot.set(0);
    value_slot.set(0);
    descriptor_slot.set(0);
    for (uint32_t k = 0; k < n; ++k) {
        if ((ithiscall(kFindByKeyPair, table, static_cast<uint32_t>(group), k, name_slot.addr()) & 0xFF) == 0)
            break;
        const uint32_t name_buffer = name_slot.get();
        const uint32_t name = name_buffer && ld32(name_buffer + 8) ? ld32(name_buffer + 8) : ld32(kEmptyName);
        const uint32_t got = ithiscall(kConfigGetObject, table, static_cast<uint32_t>(group), name,
                                       value_slot.addr(), kEmptyText, 0u) & 0xFF;
        const uint32_t value = value_slot.get();
        if (got == 0 || value == 0 || ld32(value + 12) == 0) continue;
        ithiscall(kRefAssign, descriptor_slot.addr(), ithiscall(kFindByName, configuration, name));
        bool fresh = false;
        uint32_t d = descriptor_slot.get();
        if (d == 0) {
            StackWord heap;
            heap.set(owner_heap(configuration));
            ithiscall(0x000A9810, descriptor_slot.addr(), heap.addr());
            d = descriptor_slot.get();
            fresh = true;
            if (d == 0) {
                static std::atomic<bool> once{false};
                report_once(once, "heap definition skipped: no descriptor could be created");
                continue;
            }
        } else {
            clear_text_field(d, 24);
            for (uint32_t off : {28u, 32u, 36u}) st32(d + off, 0);
            for (uint32_t off : {40u, 44u, 48u, 52u}) clear_text_field(d, off);
        }
        StackWord status;
        vcall(d, 24, status.addr(), table, ld32(value + 8));
        if (status.get() == status_ok()) {
            if (text_empty(ld32(d + 8))) ithiscall(kSetNameCstr, d, name);
            if (!text_empty(ld32(d + 20))) {
                const uint32_t other = ithiscall(kFindBySecondName, configuration, ld32(d + 20));
                if (other != 0 && other != d) ithiscall(kList20Remove, configuration, other);
            }
        }
        if (fresh) ithiscall(kList20Append, configuration, d);
    }
    for (const StackWord* slot : {&descriptor_slot, &value_slot, &name_slot}) {
        release_object(slot->get());
        slot->set(0);
    }
    return status_ok();
}

uint32_t configure(uint32_t context, uint32_t table, uint32_t group, uint32_t reader_slot) {
    const uint32_t configuration = ensure_configuration(context);
    if (configuration == 0) {
        static std::atomic<bool> once{false};
        report_once(once, "heap configuration refused: no configuration object could be created");
        return status_failed();
    }
    if (table == 0) table = framework_settings();
    StackWord status;
    vcall(configuration, reader_slot, status.addr(), table, group);
    if (status.get() != status_ok()) return status.get();
    const uint32_t result = vcall(context, kCtxApplyConfig, status.addr(), configuration, 1u);
    return ld32(result ? result : status.addr());
}

uint32_t apply_descriptors(uint32_t context, uint32_t given, uint32_t flag) {
    uint32_t result = status_ok();
    const uint32_t list = given ? list_of(given) : 0;
    const uint32_t n = list ? ld32(list + 8) : 0;
    ensure_configuration(context);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t d = ld32(ld32(list + 16) + 4 * k);
        if (d == 0) continue;
        const uint32_t value = vcall(context, kCtxDescriptorKey, ld32(d + 20), d, flag);
        StackWord status;
        vcall(context, kCtxApplyKey, status.addr(), value);
        if (status.get() == status_failed()) result = status_failed();
    }
    return result;
}

}  // namespace

// (out, SettingsTable or 0, group name or 0) -> out; always success.
MIREL_FN(stream_heap_build_descriptors, 0x000AADF0) {
    const uint32_t out = arg(1), table = arg(2), group = arg(3), context = g_cpu.ecx;
    st32(out, build_descriptors(context, table, group));
    g_cpu.eax = out;
    ret(12);
}

// this = HeapConfiguration; (out, SettingsTable or 0, group number or -1).
MIREL_FN(stream_heap_config_read_group, 0x000AA130) {
    const uint32_t out = arg(1), table = arg(2), configuration = g_cpu.ecx;
    const int32_t group = static_cast<int32_t>(arg(3));
    st32(out, read_group(configuration, table, group));
    g_cpu.eax = out;
    ret(12);
}

// (out, SettingsTable or 0, group name).
MIREL_FN(stream_heap_configure_by_name, 0x000AAB70) {
    const uint32_t out = arg(1), table = arg(2), group = arg(3), context = g_cpu.ecx;
    st32(out, configure(context, table, group, 24));
    g_cpu.eax = out;
    ret(12);
}

// (out, SettingsTable or 0, group number).
MIREL_FN(stream_heap_configure_by_number, 0x000AAC30) {
    const uint32_t out = arg(1), table = arg(2), group = arg(3), context = g_cpu.ecx;
    st32(out, configure(context, table, group, 23));
    g_cpu.eax = out;
    ret(12);
}

// (out, HeapConfiguration, flag).
MIREL_FN(stream_heap_apply_descriptors, 0x000AACF0) {
    const uint32_t out = arg(1), given = arg(2), flag = arg(3), context = g_cpu.ecx;
    st32(out, apply_descriptors(context, given, flag));
    g_cpu.eax = out;
    ret(12);
}
