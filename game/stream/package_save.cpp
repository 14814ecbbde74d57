// Saving a package file: the save sequence and its entry preparation, the
// class initialiser of the entry classes, link entries (loading a linked
// object from its file, registering it in the manager's package) and
// saving one object with everything it references.
#include <cstring>
#include <iterator>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/globals.h"
#include "game/heap/front.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/refarray_ops.h"
#include "game/obj/release.h"
#include "game/obj/type_init.h"
#include "game/stream/packages.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {


// The save stages after the preparation, by guest address.
constexpr uint32_t kStagesHead[] = {0x0009CEC0, 0x000582F0, 0x00064200, 0x00058350,
                                    0x0008F460, 0x00071F10, 0x0007CCC0, 0x00064340};
constexpr uint32_t kStagesPrepared[] = {0x000A7920, 0x0008E210, 0x00072180};
constexpr uint32_t kStagesPlain[] = {0x0008E310};
constexpr uint32_t kStagesTail[] = {0x00072250, 0x000644B0, 0x000645C0, 0x0007CE50, 0x0007CEB0};
// A link's text: a null one reads as the shared empty text.
uint32_t text_or_empty(uint32_t text) { return text != 0 ? text : ld32(core::kEmptyNamePtr); }

constexpr uint32_t kSortedFindFn = 0x00027B50;    // sorted array: (&value), pops 4 -> EAX index
constexpr uint32_t kInsertAtFn = 0x0007AFA0;      // array: (index, &value), pops 8

}  // namespace

MIREL_FN(stream_package_save, 0x000A7B00) {
    const uint32_t self = g_cpu.ecx;
    const uint32_t status = argp(1);  // the path's slot serves as the status word
    const uint32_t path = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t settings = framework == 0 ? 0 : ld32(framework + kFwSettings);
    const uint32_t entry = settings == 0 ? 0 : ithiscall(kSettingsLookupFn, settings, 2u, kSaveSettingName, 0u);
    {
        StackWord flag;
        const bool parsed = entry != 0 && (ithiscall(kParseBoolFn, ld32(entry + 12), flag.at) & 0xFF) != 0;
        st8(self + kPkgPreferNamed, parsed ? ld8(flag.at) : 0);
    }
    auto done = [&](uint32_t result) {
        if (result == 0) {
            std::fprintf(stderr, "[PKG] package 0x%08X: saving \"%.120s\" failed\n", self,
                         path == 0 ? "" : gstr(path));
        }
        g_cpu.eax = result;
        ret(4);
    };
    thiscall(&stream_package_open_for_save, self, status, path);
    if (failed(status)) return done(0);
    const uint32_t contents = ld32(self + kPkgContents);
    if (contents != 0 && obj::count_of(contents) > 0) {
        st32(self + kPkgRoot, thiscall(&stream_table_collect_graph, self, contents, 0u, 0u));
        st8(self + kPkgCollected, 1);
    }
    if (failed(status)) return done(0);
    thiscall(&obj_refarray_sort_by_member, self, ld32(kEntryKeyMember));
    if (ld32(kSwap32Default) == 0) ccall(&obj_run_type_init, kSwap32Registration);
    set_ref(self + kPkgSwap32, ld32(kSwap32Default));
    if (ld32(kSwap16Default) == 0) ccall(&obj_run_type_init, kSwap16Registration);
    set_ref(self + kPkgSwap16, ld32(kSwap16Default));
    auto run = [&](const uint32_t* stages, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ithiscall(stages[i], self, status);
            if (failed(status)) return false;
        }
        return true;
    };
    bool ok = run(kStagesHead, std::size(kStagesHead));
    if (ok) {
        ok = ld8(self + kPkgPrepareOn) != 0 ? run(kStagesPrepared, std::size(kStagesPrepared))
                                            : run(kStagesPlain, std::size(kStagesPlain));
    }
    if (ok) ok = run(kStagesTail, std::size(kStagesTail));
    if (!ok) return done(0);
    if (ld8(self + kPkgEndSlot30) == 1) vcall(self, kPkgSlotEnd30, status);
    done(ld32(self + kPkgCount));
}

MIREL_FN(stream_package_prepare_entries, 0x000A7920) {
    const uint32_t self = g_cpu.ecx, status = arg(1);
    if (ld8(self + kPkgPrepared) == 0) {
        const uint32_t heap = ld32(self + kPkgHeap);
        const uint32_t keys = create(kKeyArrayRegistration, kKeyArraySlot, heap);
        replace_created(self + kPkgKeys, keys);
        const int32_t count = obj::count_of(self);
        if (keys != 0 && count >= 0) {
            if (count > lds32(keys + core::kArrayCapacity)) arr::reserve(keys, count, 4);
            else st32(keys + core::kArrayCount, static_cast<uint32_t>(count));
        }
        replace_created(self + kPkgEmptyArray, create(kObjArrayRegistration, kObjArraySlot, heap));
        const uint32_t table = create(kObjectTableRegistration, kObjectTableSlot, heap);
        replace_created(self + kPkgObjectTable, table);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t e = obj::element(self, i);
            if (e == 0) continue;
            if (vcall(e, 24, self) == e && table != 0) {
                obj::add_ref(e);
                StackWord value;
                st32(value.at, e);
                const uint32_t at = ithiscall(kSortedFindFn, table, value.at);
                ithiscall(kInsertAtFn, table, at, value.at);
            }
            if (keys != 0 && i < obj::count_of(keys)) obj::set_element(keys, i, ld32(e + 0x18));
            vcall(e, 25, ld32(e + 0x18));
            vcall(e, 21, 0u);
            st32(e + 0xC, static_cast<uint32_t>(i));
            const uint32_t stand_in = vcall(e, 24, self);
            obj::add_ref(stand_in);
            obj::drop_ref(obj::element(self, i));
            if (i < obj::count_of(self)) obj::set_element(self, i, stand_in);
        }
        st8(self + kPkgPrepared, 1);
    }
    st32(status, ld32(core::kStatusOkWord));
    g_cpu.eax = status;
    ret(4);
}

MIREL_FN(stream_table_ensure_entry_classes, 0x000A7410) {
    static constexpr uint32_t kPairs[][2] = {
        {0x003B70AC, 0x00098FC0}, {0x003B6F54, 0x00099CE0}, {0x003B6FBC, 0x00099D80},
        {0x003B7040, 0x00099F60}, {0x003B703C, 0x00099EE0}, {0x003B7038, 0x00099E60},
        {0x003B7010, 0x000A7650}, {0x003B6EFC, 0x000A6740}};
    for (const auto& p : kPairs) {
        const uint32_t cls = ld32(p[0]);
        if (cls == 0 || (ld32(cls + 0x24) & 4) == 0) ccall(&obj_run_type_init, p[1]);
    }
    ret();
}

// ------------------------------------------------------------ link entries

MIREL_FN(stream_link_load, 0x000A8220) {
    const uint32_t e = g_cpu.ecx, value = arg(1);
    const uint32_t heap = heap::owner_heap(e);
    const uint32_t f = create(kPackageFileRegistration, kPackageFileSlot, heap);
    if (f == 0) {
        g_cpu.set_al(0);
        return ret(4);
    }
    st32(f + kPkgLinkValue, value);
    const uint32_t file = text_or_empty(ld32(e + 28)), directory = text_or_empty(ld32(e + 40)),
                   object_name = text_or_empty(ld32(e + 32));
    vcall(f, kPkgSlotLoad, file);
    if (obj::count_of(f) == 0 && heap != 0) {
        const uint32_t dl = static_cast<uint32_t>(std::strlen(gstr(directory)));
        const uint32_t fl = static_cast<uint32_t>(std::strlen(gstr(file)));
        const uint32_t sep = static_cast<uint32_t>(std::strlen(gstr(kLinkSeparator)));
        const uint32_t block = vcall(heap, core::kHeapAlloc, dl + fl + sep + 1);
        if (block != 0) {
            gmemcpy(block, directory, dl);
            gmemcpy(block + dl, kLinkSeparator, sep);
            gmemcpy(block + dl + sep, file, fl);
            st8(block + dl + sep + fl, 0);
            vcall(f, kPkgSlotLoad, block);
            vcall(heap, core::kHeapFree, block);
        }
    }
    auto find = [&](uint32_t name) {
        const uint32_t found = thiscall(&core_array_find_by_name, f, ld32(kEntryNameMember), name);
        return found == 0 ? 0u : ld32(found + 24);
    };
    vcall(e, 21, find(object_name));
    if (ld32(e + 24) == 0) vcall(e, 21, find(kLinkFallbackName));
    const bool linked = ld32(e + 24) != 0;
    obj::drop_ref(f);
    g_cpu.set_al(linked ? 1 : 0);
    ret(4);
}

MIREL_FN(stream_link_register, 0x000A8BB0) {
    const uint32_t e = g_cpu.ecx, callback = arg(1);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t manager = framework == 0 ? 0 : ld32(framework + kFwManager);
    if (manager == 0) {
        g_cpu.set_al(1);
        return ret(4);
    }
    uint32_t t = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(manager_lock(manager));
        StackWord slot;
        ithiscall(kLookupFn, manager, slot.at, text_or_empty(ld32(e + 28)));
        t = ld32(slot.at);
        if (t == 0) {
            t = create(kObjectTableRegistration, kObjectTableSlot, heap::owner_heap(e));
            if (t != 0) {
                obj::string_slot_replace(t + kPkgName, obj::intern(text_or_empty(ld32(e + 28))));
                obj::push_ref(ld32(manager + kMgrPackages), t);
            }
        }
    }
    if (t == 0) {
        g_cpu.set_al(1);
        return ret(4);
    }
    vcall(t, kPkgSlotAddEntry, e);
    if (ld32(e + 24) == 0) {
        vcall(e, 42, callback);
        if (ld32(e + 24) == 0 && callback != 0) iccall(callback, e);
    }
    bool linked = true;
    if (ld32(e + 24) != 0) {
        const uint32_t k = vcall(e, 19, 1u);
        if (k == 0) {
            // No entry to enter: the link fails.
            std::fprintf(stderr, "[PKG] link entry 0x%08X: no new entry for \"%.120s\"\n", e,
                         gstr(text_or_empty(ld32(e + 32))));
            linked = false;
        } else {
            obj::string_slot_replace(k + 8, obj::intern(text_or_empty(ld32(e + 32))));
            st32(k + 20, 0);
            vcall(k, 21, ld32(e + 24));
            st32(k + 12, static_cast<uint32_t>(obj::count_of(t)));
            obj::push_ref(t, k);
            obj::drop_ref(k);
        }
    }
    obj::drop_ref(t);
    g_cpu.set_al(linked ? 1 : 0);
    ret(4);
}

MIREL_FN(stream_save_object, 0x000A8080) {
    const uint32_t x = g_cpu.ecx, out = arg(1), path = arg(2);
    const uint32_t w = ld32(x + 12);
    const uint32_t bit1 = w & 2;
    st32(x + 12, w | 2);
    if ((w & 4) == 0) vcall(x, 43);
    const uint32_t heap = heap::owner_heap(x);
    const uint32_t f = create(kPackageFileRegistration, kPackageFileSlot, heap);
    uint32_t result = 0;
    if (f != 0) {
        set_ref(f + kPkgHeap, heap);
        set_ref(f + kPkgShared288, heap);
        set_ref(f + kPkgShared284, heap);
        st8(f + 65, 1);
        thiscall(&stream_table_collect_graph, f, x, ld32(kSaveRootName), 0u);
        result = vcall(f, kPkgSlotSave, path);
        obj::drop_ref(f);
    }
    st32(out, result);
    st32(x + 12, (ld32(x + 12) & ~2u) | bit1);
    g_cpu.eax = out;
    ret(8);
}
