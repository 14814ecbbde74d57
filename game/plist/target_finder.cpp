// The target finder.
#include "game/plist/target_finder.h"

#include <initializer_list>

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/obj/array_append.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/calls.h"
#include "game/plist/value_store.h"
#include "platform/crt.h"

using namespace mirel;
using namespace plist;

namespace {

// Formats into the name buffer; false (one line logged) when the text does
// not fit its 255 characters.
bool format_name(uint32_t buffer, uint32_t format, std::initializer_list<uint32_t> values) {
    const uint32_t n = static_cast<uint32_t>(values.size()) * 4;
    const uint32_t args = stack_alloc(n);
    uint32_t at = args;
    for (const uint32_t v : values) {
        st32(at, v);
        at += 4;
    }
    const int32_t length = crt_vsnprintf(buffer, kNameBufferSize - 1, format, args);
    g_cpu.esp += n;
    if (length < 0) {
        heap::refuse("target finder: a generated name longer than %u characters", kNameBufferSize - 1);
        return false;
    }
    st8(buffer + static_cast<uint32_t>(length), 0);
    return true;
}

int32_t find_or_create(uint32_t finder, uint32_t target_name, uint32_t instance_name) {
    const uint32_t buffer = stack_alloc(kNameBufferSize);
    int32_t result = -1;
    uint32_t instance = 0;
    bool named = true;
    if (instance_name == 0) {
        named = format_name(buffer, kInstanceFormat, {ld32(ld32(finder + kFinderLoader) + kLoaderName)});
        if (named) instance = obj::intern(buffer);
    } else {
        instance = obj::intern(instance_name);
    }
    const uint32_t resolver = ld32(finder + kFinderResolver);
    if (resolver == 0) {
        heap::refuse("target finder %08X: a look-up without a resolver", finder);
        named = false;
    }
    if (named) {
        const uint32_t groups = ld32(finder + kFinderGroups);
        for (int32_t g = 0; g < obj::count_of(groups); ++g) {
            const uint32_t items = ld32(obj::element(groups, g) + kGroupItems);
            for (int32_t i = 0; i < obj::count_of(items); ++i) {
                const uint32_t item = obj::element(items, i);
                uint32_t name = ld32(item + kItemName);
                if (name == 0) name = kDefaultQualifier;
                if (!core::guest_text_equal(name, target_name)) continue;
                const uint32_t record = ld32(item + kItemRecord);
                result = static_cast<int32_t>(
                    vcall(resolver, kResolverFind, ld32(record + 12), ld32(record + 8), target_name));
                break;
            }
        }
        if (result == -1 && format_name(buffer, kTargetFormat, {instance, target_name})) {
            result = static_cast<int32_t>(vcall(resolver, kResolverCreate, buffer));
        }
    }
    obj::string_drop_ref(instance);
    g_cpu.esp += kNameBufferSize;
    return result;
}

void drop_resolver(uint32_t finder) {
    const uint32_t old = ld32(finder + kFinderResolver);
    st32(finder + kFinderResolver, 0);
    obj::drop_ref(old);
}

}  // namespace

MIREL_FN(plist_find_or_create_target, 0x001C5CD0) {
    g_cpu.eax = static_cast<uint32_t>(find_or_create(g_cpu.ecx, arg(1), arg(2)));
    ret(8);
}

MIREL_FN(plist_finder_create_resolver, 0x001C5E90) {
    const uint32_t finder = g_cpu.ecx;
    const uint32_t made = create(finder, kNewTargetResolver);
    drop_resolver(finder);
    st32(finder + kFinderResolver, made);
    ret();
}

MIREL_FN(plist_finder_offer, 0x001C5EE0) {
    const uint32_t finder = g_cpu.ecx, object = arg(1);
    const bool group = object != 0 &&
                       (thiscall(&core_object_is_kind_of, object, ld32(kTargetGroupClassPtr)) & 0xFF) != 0;
    if (group) obj::push_ref(ld32(finder + kFinderGroups), object);
    g_cpu.set_al(group ? 1 : 0);
    ret(4);
}

MIREL_FN(plist_finder_attach, 0x001C5F10) {
    const uint32_t finder = g_cpu.ecx;
    st32(finder + kFinderLoader, ithiscall(kFindChildByClass, ld32(finder + kOwner), ld32(kStageLoaderClassPtr)));
    drop_resolver(finder);
    ret();
}

MIREL_FN(plist_finder_release, 0x001C5F50) {
    const uint32_t finder = g_cpu.ecx;
    release_objects(ld32(finder + kFinderGroups));
    drop_resolver(finder);
    ret();
}
