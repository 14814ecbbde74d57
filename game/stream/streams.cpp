#include "game/stream/streams.h"

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/array_append.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/obj/type_init.h"
#include "game/stream/settings.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

uint32_t stream::set_status(uint32_t status, bool ok) {
    st32(status, ld32(ok ? core::kStatusOkWord : core::kStatusFailedWord));
    return status;
}

MIREL_FN(stream_register_memory_file, 0x000A2E70) {
    const uint32_t name = arg(1), data = arg(2), size = arg(3);
    ccall(&obj_run_type_init, kMemoryStreamRegistration);
    if (data == 0) return ret();
    const uint32_t list = ld32(kMemoryFileList);
    if (list == 0) {
        heap::refuse("memory file \"%.60s\": there is no memory file list", gstr(name));
        return ret();
    }
    const uint32_t file = create(kMemoryFileRegistration, kMemoryFileSlot, heap::owner_heap(list));
    if (file == 0) return ret();
    obj::string_slot_replace(file + kMemoryFileName, obj::intern(name));
    st32(file + kMemoryFileSize, size);
    st32(file + kMemoryFileData, data);
    thiscall(&obj_refarray_push, list, file);
    obj::drop_ref(file);
    ret();
}

MIREL_FN(stream_create_memory_file_list, 0x0009F510) {
    const uint32_t context = ccall(&core_heap_current_context);
    const uint32_t heap = context == 0 ? 0 : vcall(context, core::kContextHeapForId, ld32(kListHeapId));
    st32(kMemoryFileList, create(kMemoryFileListRegistration, kMemoryFileListSlot, heap));
    ret();
}

namespace {

// Opens `text` (the shared empty text for 0) through the stream.
bool open(uint32_t stream, uint32_t text) {
    if (text == 0) text = ld32(core::kEmptyNamePtr);
    return vcall(stream, kStreamOpen, text, kOpenModeRead) != 0;
}

// One joined attempt: a PathJoin on the owner's heap holding `directory`,
// joined with `name`, the joined text opened.
bool open_joined(uint32_t stream, uint32_t owner, uint32_t directory, uint32_t name) {
    const uint32_t join = create(kPathJoinRegistration, kPathJoinSlot, heap::owner_heap(owner));
    if (join == 0) return false;
    ithiscall(kAssignName, join, directory);
    push(0);
    const uint32_t out = g_cpu.esp;
    vcall(join, kPathJoinJoin, out, name);
    const uint32_t joined = ld32(out);
    g_cpu.esp += 4;
    const bool opened = open(stream, joined == 0 ? 0 : ld32(joined + kTextData));
    obj::drop_ref(joined);
    obj::drop_ref(join);
    return opened;
}

// The search of both loaders: the name (or the default name), then joined
// to the given directory (or the first default one), then to the second
// default directory. `*interned` receives the interned name, which the
// caller releases.
bool search(uint32_t stream, uint32_t owner, uint32_t name, uint32_t directory,
            uint32_t default_name, uint32_t* interned) {
    uint32_t n = name == 0 ? 0 : obj::intern(name);
    if (n == 0 || ld8(n) == 0) {
        const uint32_t fallback = obj::intern(default_name);
        obj::string_drop_ref(n);
        n = fallback;
    }
    *interned = n;
    if (open(stream, n)) return true;
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    uint32_t dir = directory;
    if (dir == 0 || ld8(dir) == 0) dir = framework == 0 ? 0 : ld32(framework + kFirstDirectory);
    if (dir != 0 && ld8(dir) != 0 && open_joined(stream, owner, dir, n)) return true;
    const uint32_t second = obj::intern(framework == 0 ? 0 : ld32(framework + kSecondDirectory));
    const bool opened = open_joined(stream, owner, second, n);
    obj::string_drop_ref(second);
    return opened;
}

}  // namespace

MIREL_FN(stream_settings_load_file, 0x000A3670) {
    const uint32_t self = g_cpu.ecx, name = arg(1), directory = arg(2);
    const uint32_t stream = ld32(self + kTableStream);
    if (stream == 0) {
        heap::refuse("settings table 0x%08X has no stream to load a file with", self);
        g_cpu.set_al(0);
        return ret(8);
    }
    uint32_t n = 0;
    const bool found = search(stream, self, name, directory, kDefaultSettingsName, &n);
    if (found) {
        ithiscall(kTableClear, self);
        thiscall(&stream_config_read_file, self, stream, 1u);
        vcall(stream, kStreamClose);
    }
    obj::string_drop_ref(n);
    g_cpu.set_al(found ? 1 : 0);
    ret(8);
}

MIREL_FN(stream_parser_load_file, 0x000A3E60) {
    const uint32_t self = g_cpu.ecx, name = arg(1), directory = arg(2);
    const uint32_t stream = create(kStreamRegistration, kStreamSlot, heap::owner_heap(self));
    obj::drop_ref(ld32(self + kParserStream));
    st32(self + kParserStream, stream);
    uint32_t n = 0;
    const bool found = stream != 0 && search(stream, self, name, directory, kDefaultConfigName, &n);
    if (found) {
        assign(ld32(self + kParserSourceName), ld32(stream + kStreamOpenedName));
        ithiscall(kParserReadText, self, stream);
        vcall(stream, kStreamClose);
    }
    obj::drop_ref(ld32(self + kParserStream));
    st32(self + kParserStream, 0);
    obj::string_drop_ref(n);
    g_cpu.set_al(found ? 1 : 0);
    ret(8);
}

MIREL_FN(stream_manager_add_named_value, 0x000A0A70) {
    const uint32_t self = g_cpu.ecx, name = arg(1), value = arg(2);
    const uint32_t heap = heap::owner_heap(self);
    if (ld32(self + kManagerNames) == 0) {
        const uint32_t names = create(kNameListRegistration, kNameListSlot, heap);
        const uint32_t values = create(kValueListRegistration, kValueListSlot, heap);
        obj::drop_ref(ld32(self + kManagerNames));
        st32(self + kManagerNames, names);
        obj::drop_ref(ld32(self + kManagerValues));
        st32(self + kManagerValues, values);
    }
    const uint32_t names = ld32(self + kManagerNames), values = ld32(self + kManagerValues);
    if (names == 0 || values == 0) {
        heap::refuse("named value \"%.60s\": the manager's lists cannot be made", gstr(name));
        return ret(8);
    }
    const uint32_t buffer = new_string_buffer(self);
    if (buffer == 0) return ret(8);
    assign(buffer, name);
    thiscall(&obj_refarray_push, names, buffer);
    push(value);
    thiscall(&obj_words_append, values, 1u, g_cpu.esp);
    g_cpu.esp += 4;
    obj::drop_ref(buffer);
    ret(8);
}

MIREL_FN(stream_replace_with_new_array, 0x0009FA60) {
    const uint32_t slot = g_cpu.ecx, heap = ld32(arg(1));
    const uint32_t old = ld32(slot);
    obj::drop_ref(old);
    st32(slot, create(kNewArrayRegistration, kNewArraySlot, heap));
    ret(4);
}

MIREL_FN(stream_apply_settings_group, 0x0009F570) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    uint32_t table = arg(2), name = arg(3);
    if (table == 0) {
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        table = framework == 0 ? 0 : ld32(framework + kFrameworkSettings);
    }
    if (table == 0) {
        g_cpu.eax = set_status(status, false);
        return ret(12);
    }
    if (name == 0 || ld8(name) == 0) name = ld32(kDefaultGroupName);
    const int32_t group = static_cast<int32_t>(ithiscall(kGroupOfName, table, name, 0u));
    if (group == -1) {
        g_cpu.eax = set_status(status, false);
        return ret(12);
    }
    push(0);
    const uint32_t local = g_cpu.esp;
    const uint32_t answered = vcall(self, kSlotConfigure, local, table, static_cast<uint32_t>(group));
    const bool ok = answered != 0 && ld32(answered) == ld32(core::kStatusOkWord);
    g_cpu.esp += 4;
    g_cpu.eax = set_status(status, ok);
    ret(12);
}

// The old pair array stays in place until the new one has its storage: a
// rehash that cannot get it leaves the table as it was.
MIREL_FN(stream_pair_table_rehash, 0x0009F3D0) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    const int32_t n = static_cast<int32_t>(arg(2));
    if (n < 0 || n > 0x10000000) {
        heap::refuse("pair table 0x%08X: slot count %d refused", self, n);
        g_cpu.eax = set_status(status, false);
        return ret(8);
    }
    const uint32_t words = 2 * static_cast<uint32_t>(n);
    const uint32_t fresh = create(kWordArrayRegistration, kWordArraySlot, heap::owner_heap(self));
    if (fresh != 0 && words >= ld32(fresh + kArrayCount)) thiscall(&arr_set_capacity, fresh, words, 4u);
    if (fresh == 0 || (words != 0 && ld32(fresh + kArrayData) == 0)) {
        heap::refuse("pair table 0x%08X: no storage for %u slots; the table is kept", self, words / 2);
        obj::drop_ref(fresh);
        g_cpu.eax = set_status(status, false);
        return ret(8);
    }
    if (words > ld32(fresh + kArrayCapacity)) {
        thiscall(&arr_reserve, fresh, words, 4u);
    } else {
        st32(fresh + kArrayCount, words);
    }
    const uint32_t data = ld32(fresh + kArrayData);
    for (uint32_t i = 0; i < words && data != 0; ++i) st32(data + 4 * i, 0);
    const uint32_t old = ld32(self + kPairArray);
    st32(self + kPairSlots, static_cast<uint32_t>(n));
    st32(self + kPairCleared, 0);
    st32(self + kPairArray, fresh);
    st32(self + kPairCount, 0);
    const int32_t old_words = old == 0 ? 0 : lds32(old + kArrayCount);
    const uint32_t old_data = old == 0 ? 0 : ld32(old + kArrayData);
    push(0);
    const uint32_t local = g_cpu.esp;
    for (int32_t i = 0; old_data != 0 && i < (old_words + 1) / 2; ++i) {
        const uint32_t key = ld32(old_data + 8 * static_cast<uint32_t>(i));
        const uint32_t value = 2 * i + 1 < old_words ? ld32(old_data + 8 * static_cast<uint32_t>(i) + 4) : 0;
        if (key != 0) vcall(self, kPairInsert, local, key, value);
    }
    g_cpu.esp += 4;
    obj::drop_ref(old);
    g_cpu.eax = set_status(status, true);
    ret(8);
}

MIREL_FN(stream_registry_add_pair, 0x0009EB80) {
    const uint32_t self = g_cpu.ecx, key = arg(1), value = arg(2);
    const uint32_t pairs = ld32(self + kRegistryPairs);
    if (pairs == 0) {
        heap::refuse("registry 0x%08X has no pair array", self);
        return ret(8);
    }
    const uint32_t count = ld32(pairs + kArrayCount);
    if (count < ld32(pairs + kArrayCapacity)) {
        st32(pairs + kArrayCount, count + 1);
    } else {
        thiscall(&arr_reserve, pairs, count + 1, 8u);
    }
    if (ld32(pairs + kArrayCount) != count + 1 || ld32(pairs + kArrayData) == 0) {
        heap::refuse("registry 0x%08X: its pair array cannot grow", self);
        return ret(8);
    }
    const uint32_t at = ld32(pairs + kArrayData) + 8 * count;
    st32(at, key);
    st32(at + 4, value);
    ithiscall(kRegistryRebuild, self);
    ithiscall(kInstanceListRebuild, self);
    ret(8);
}
