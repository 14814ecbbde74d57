// The framework's start-up and the package manager's name resolution.
#include "game/stream/framework_setup.h"

#include <cstdio>
#include <cstring>

#include "game/arr/ref_array.h"
#include "game/core/core.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/reg/context.h"
#include "game/stream/config_text.h"
#include "runtime/crash.h"
#include "runtime/support.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream::startup;

namespace {

// Neighbours reached by guest address.
constexpr uint32_t kAppStringPool = 0x00011020;
constexpr uint32_t kObjInternCstr = 0x0007D8B0;
constexpr uint32_t kContextResetNames = 0x00085400;
constexpr uint32_t kUseAcquire = 0x00063D10;
constexpr uint32_t kPushAt28 = 0x00076D40;
constexpr uint32_t kStrtableAppend = 0x0007A160;
constexpr uint32_t kListFindByName = 0x00058410;
constexpr uint32_t kArrayFindByName = 0x0005A7D0;
constexpr uint32_t kClassCopyVtable = 0x00067670;

// The text interned in the process pool, one reference for the caller.
uint32_t intern(uint32_t text) { return ithiscall(kObjInternCstr, iccall(kAppStringPool), text); }

// Replaces the object held at `slot` by `object`, taking a reference.
void hold(uint32_t slot, uint32_t object) {
    obj::add_ref(object);
    const uint32_t old = ld32(slot);
    st32(slot, object);
    obj::drop_ref(old);
}

// Runs the type initialisation of each registration, pushing its argument
// before the call and removing the pushed arguments `batch` at a time.
void run_registrations(const uint32_t* regs, size_t n, size_t batch) {
    size_t pending = 0;
    for (size_t i = 0; i < n; ++i) {
        push(regs[i]);
        icall(kObjRunTypeInit, 0);
        if (++pending == batch) {
            g_cpu.esp += 4 * static_cast<uint32_t>(pending);
            pending = 0;
        }
    }
    g_cpu.esp += 4 * static_cast<uint32_t>(pending);
}

}  // namespace

// ------------------------------------------------------------ package manager

MIREL_FN(stream_manager_default_package, 0x000A7F60) {
    const uint32_t manager = g_cpu.ecx;
    if (ld32(manager + kManagerDefault) == 0) {
        const uint32_t table = new_instance(kObjectTableReg, kObjectTableSlot, heap::owner_heap(manager));
        if (table == 0) {
            heap::refuse("package manager 0x%08X: no default package", manager);
        } else {
            st32(manager + kManagerDefault, table);
            obj::string_slot_replace(table + kTableName, intern(kDefaultPackageName));
            st32(table + kTableOwner, manager);
            const uint32_t packages = ld32(manager + kManagerPackages);
            if (packages == 0 || !obj::push_ref(packages, table))
                heap::refuse("package manager 0x%08X: the package array cannot take the default package",
                             manager);
        }
    }
    iccall(kRtlFflush, kStdout);
    g_cpu.eax = ld32(manager + kManagerDefault);
    ret();
}

MIREL_FN(stream_package_lookup, 0x000A83D0) {
    const uint32_t manager = g_cpu.ecx, result = arg(1), name = arg(2);
    uint32_t found = 0;
    if (name != 0) {
        if (std::strcmp(gstr(name), gstr(kDefaultPackageName)) == 0) {
            found = thiscall(&stream_manager_default_package, manager);
        } else if (const uint32_t packages = ld32(manager + kManagerPackages)) {
            found = ithiscall(kArrayFindByName, packages, ld32(kPackageNamePtr), name);
        }
    }
    st32(result, found);
    obj::add_ref(found);
    g_cpu.eax = result;
    ret(8);
}

// ------------------------------------------------------------ bootstrap

MIREL_FN(stream_framework_bootstrap, 0x000A6980) {
    const uint32_t context = g_cpu.ecx;
    st8(context + kCtxBootstrap, 1);
    if (ld32(kSystemMemory) == 0) st32(kSystemMemory, kStaticSystemMemory);
    st32(context + kCtxVtableOffset, 0);
    if (ld32(kDefaultHeapContext) == 0) {
        const uint32_t framework = ld32(core::kFrameworkContextPtr);
        const uint32_t block = framework != 0 && ld8(framework + kCtxReflection) != 0
                                   ? iccall(kAllocWithHeaderDefault, kHeapContextSize, 0u)
                                   : iccall(kRtlMalloc, kHeapContextSize);
        if (block != 0) ithiscall(kHeapContextConstruct, block);
        st32(kDefaultHeapContext, block);
    }
    const uint32_t heap_context = ld32(kDefaultHeapContext);
    if (heap_context == 0) {
        std::fprintf(stderr, "[BOOT] framework bootstrap without a default heap context\n");
    } else {
        vcall(heap_context, kContextPrepare);
    }

    const uint32_t classes = iccall(kMemberListCreate, ccall(&core_heap_for_id, ld32(kClassHeapId)));
    st32(context + kCtxClassTable, classes);
    if (classes != 0) {
        const uint32_t data = ld32(classes + core::kListData);
        uint32_t capacity = 0;
        if (data != 0) {
            const uint32_t owner = iccall(kFindOwnerHeap, data);
            capacity = owner == 0 ? 0 : vcall(owner, heap::kSlotUsableSize, data) / 4;
        }
        if (data == 0 || capacity <= kClassTableRoom) ithiscall(kListReserve, classes, kClassTableRoom);
    }
    st32(context + kCtxEnums, iccall(kMemberListCreate, ccall(&core_heap_for_id, ld32(kClassHeapId))));
    for (uint32_t field : {kCtxRoutines, kCtxListeners}) {
        const uint32_t heap = ccall(&core_heap_for_id, 2u);
        const uint32_t list = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, 12u);
        if (list != 0) gmemset(list, 0, 12);
        st32(context + field, list);
    }
    iccall(kObjRunTypeInit, kClassDescriptorReg);
    st8(context + kCtxReflection, 1);
    st32(context + kCtxClassesUp, classes == 0 ? 0 : ld32(classes + core::kListCount));
    const uint32_t shared = ld32(kSharedMemberList);
    st32(context + kCtxMembersUp, shared == 0 ? 0 : ld32(shared + core::kListCount));
    for (uint32_t reg : kBootstrapRegistrations) iccall(kObjRunTypeInit, reg);
    if (ld32(kDefaultInstance) == 0) iccall(kObjRunTypeInit, kDefaultInstanceReg);
    st32(kDefaultInstanceCopy, ld32(kDefaultInstance));
    if (heap_context == 0) {
        g_cpu.eax = 0;
        ret();
        return;
    }
    vcall(heap_context, kContextFinish);
    ret();
}

// ------------------------------------------------------------ configuration

namespace {

// A boolean setting of group 2: its parsed value, 1 when missing or not a
// boolean.
uint8_t bool_setting(uint32_t table, uint32_t name, uint32_t scratch) {
    const uint32_t entry = ithiscall(kConfigLookup, table, 2u, name, 0u);
    const uint32_t value = entry == 0 ? 0 : ld32(entry + kEntryValue);
    st8(scratch, 1);
    if (value != 0 && (thiscall(&core_parse_bool, value, scratch) & 0xFF) != 0) return ld8(scratch);
    return 1;
}
// A number setting of group 2: its value, 0 when missing or not a number.
uint32_t number_setting(uint32_t table, uint32_t name, uint32_t scratch) {
    const uint32_t entry = ithiscall(kConfigLookup, table, 2u, name, 0u);
    if (entry != 0 && iccall(kRtlSscanf, text_of(ld32(entry + kEntryValue)), kNumberFormat, scratch) == 1)
        return ld32(scratch);
    return 0;
}

// The fixed-size package heap over a zeroed buffer of `size` bytes.
void fixed_package_heap(uint32_t context, uint32_t manager, uint32_t info) {
    const uint32_t size = ld32(context + kCtxPackageHeapSize);
    const uint32_t heap = new_instance(kFixedHeapReg, kFixedHeapSlot, 0);
    st32(context + kCtxPackageHeap, heap);
    if (heap == 0) {
        heap::refuse("framework: no fixed-size package heap");
        return;
    }
    const uint32_t source = ccall(&core_heap_for_id, 2u);
    const uint32_t buffer = source == 0 ? 0 : vcall(source, core::kHeapAlloc, size);
    if (buffer == 0) {
        std::fprintf(stderr, "[BOOT] no %d-byte buffer for the fixed-size package heap; it is left out\n",
                     static_cast<int32_t>(size));
        st32(context + kCtxPackageHeap, 0);
        obj::drop_ref(heap);
        return;
    }
    gmemset(buffer, 0, size);
    vcall(heap, 22, info, buffer, size, 0u, 1u);
    vcall(heap, 40);
    const uint32_t lo = g_cpu.eax, hi = g_cpu.edx;
    vcall(heap, 33, info, lo, hi);
    if (ld8(context + kCtxAllocatorA) != 0 && ld8(context + kCtxAllocatorB) != 0) {
        const uint32_t allocator =
            new_instance(kBlockAllocatorReg, kBlockAllocatorSlot, ccall(&heap_subheap_3));
        if (allocator != 0) {
            st32(allocator + 0x24, kBlockAllocatorSize);
            vcall(allocator, 21);
            vcall(heap, 88, allocator);
        }
    }
    vcall(heap, 28);
    if (manager != 0) hold(manager + kManagerFileHeap, heap);
}

// The name table of one settings group, and the classes named there given
// private virtual tables.
void group_name_table(uint32_t context, uint32_t table, uint32_t heap, uint32_t result) {
    const int32_t group = static_cast<int32_t>(ithiscall(kGroupNumber, table, kGroupTableName, 1u));
    if (group == -1) return;
    const uint32_t names = new_instance(kStringTableReg, kStringTableSlot, heap);
    st32(context + kCtxGroupTable, names);
    if (names == 0) return;
    st32(names + 8, 512);
    st32(names + 12, 16);
    const uint32_t chars = ld32(names + 0x10);
    if (chars != 0 && 512 >= obj::count_of(chars)) arr::set_capacity(chars, 512, 1);
    vcall(names, 23, ld32(names + 12));
    const uint32_t entries = ld32(table + kTableEntries);
    const int32_t n = entries == 0 ? 0 : obj::count_of(entries);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t e = obj::element(entries, i);
        if (e == 0 || lds32(e + kEntryGroup) != group) continue;
        const uint32_t value = ld32(e + kEntryValue);
        const uint32_t value_text = value == 0 ? 0 : ld32(value + 8);
        if (value_text != 0 && ld8(value_text) == '0') continue;
        const uint32_t name = text_of(ld32(e + kEntryName));
        ithiscall(kStrtableAppend, names, name);
        const uint32_t heap7 = ld32(context + kCtxHeap7);
        if (heap7 != 0 && ld8(context + kCtxReflection) != 0) {
            const uint32_t cls = ithiscall(kListFindByName, ld32(context + kCtxClassTable),
                                           ld32(kClassKindRecordPtr), name);
            if (cls != 0) ithiscall(kClassCopyVtable, cls, result, heap7);
        }
    }
}

}  // namespace

MIREL_FN(stream_framework_configure, 0x000A98F0) {
    const uint32_t context = g_cpu.ecx;
    Frame f(12);
    const uint32_t info = f.local(4), scratch = f.local(8), result = f.local(12);
    const auto framework_heap = [] { return ccall(&core_heap_for_id, ld32(kClassHeapId)); };
    const auto package_heap = [] {
        const uint32_t fallback = ccall(&core_heap_default);
        return ld8(kHeapBypass) != 0 ? fallback : ccall(&core_heap_for_id, ld32(kPackageHeapIdHolder));
    };

    ithiscall(kContextResetNames, context);
    const uint32_t table = new_instance(kSettingsTableReg, kSettingsTableSlot, framework_heap());
    st32(context + kContextSettings, table);
    if (table != 0 && ld8(kSettingsTextOn) != 0) {
        const uint32_t text = ld32(kSettingsText);
        if (text != 0) {
            const uint32_t source = new_instance(kMemoryStreamReg, kMemoryStreamSlot, package_heap());
            iccall(kRegisterMemoryFile, kSettingsName, text, static_cast<uint32_t>(gstrlen(text)));
            hold(table + kTableStream, source);
            obj::drop_ref(source);
        }
        ithiscall(kSettingsLoadFile, table, kEmptyText, kEmptyText);
    }

    const uint32_t parser = new_instance(kConfigParserReg, kConfigParserSlot, framework_heap());
    st32(context + kCtxParser, parser);
    if (parser != 0) ithiscall(kNameTableRefresh, parser, 0u);
    iccall(kObjRunTypeInit, kPackageFileReg);

    const uint32_t pairs = new_instance(kNamePairTableReg, kNamePairTableSlot, framework_heap());
    st32(context + kCtxNamePairs, pairs);
    if (pairs != 0) {
        thiscall(&stream_name_pairs_load, pairs);
        ithiscall(kTextEntryAdd, pairs, kFixedPairName, kFixedPairValue, 1u);
    }
    const uint32_t classes = ld32(context + kCtxClassTable);
    st32(context + kCtxClassesConfigured, classes == 0 ? 0 : ld32(classes + core::kListCount));
    const uint32_t shared = ld32(kSharedMemberList);
    st32(context + kCtxMembersConfigured, shared == 0 ? 0 : ld32(shared + core::kListCount));
    ccall(&stream_config_read_report_options);

    const uint32_t manager = new_instance(kPackageManagerReg, kPackageManagerSlot, framework_heap());
    st32(context + kCtxPackages, manager);
    st32(kPackageManagerPtr, manager);
    const uint32_t first = new_instance(kObjectTableReg, kObjectTableSlot, package_heap());
    if (first != 0) {
        obj::string_slot_replace(first + kTableName, intern(kFirstPackageName));
        const uint32_t packages = manager == 0 ? 0 : ld32(manager + kManagerPackages);
        if (packages == 0 || !obj::push_ref(packages, first))
            heap::refuse("framework: the package array cannot take the first package");
        ithiscall(kUseAcquire, first);
    }
    const uint32_t content =
        new_instance(kContentReg, kContentSlot, ccall(&core_heap_for_id, ld32(kContentHeapIdHolder)));
    if (content != 0) {
        obj::string_slot_replace(content + 8, intern(kContentName));
        if (first != 0) ithiscall(kPushAt28, first, content);
    }

    if (table != 0) {
        st8(context + kCtxRevisionWarning, bool_setting(table, kRevisionSwitchName, scratch));
        st8(context + kCtxSecondSwitch, bool_setting(table, kSecondSwitchName, scratch));
        st32(context + kCtxPackageHeapSize, number_setting(table, kPackageHeapSizeName, scratch));
    }
    if (const uint32_t heap_context = ld32(kDefaultHeapContext)) vcall(heap_context, kContextHeapInfo, info);
    if (ld32(context + kCtxPackageHeapSize) != 0) fixed_package_heap(context, manager, info);
    if (table != 0) st32(context + kCtxNumber, number_setting(table, kNumberSettingName, scratch));
    ccall(&stream_config_read_path_option);

    iccall(kObjRunTypeInit, kClockReg);
    const uint32_t clock_class = ld32(kClockSlot);
    const uint32_t clock =
        clock_class == 0 ? 0 : ithiscall(kObjCreateInstance, clock_class, ld32(context + kCtxInitHeap));
    st32(kFrameworkClock, clock);
    if (clock != 0) vcall(clock, 25);

    iccall(kHeapDebugPrint, kStartupFormat, ld32(kStartupValue));
    if (const uint32_t log = ld32(kLogObject)) vcall(log, 30);
    iccall(kRtlFflush, kStdout);

    if (ld32(context + kCtxGroupTableOn) != 0 && table != 0)
        group_name_table(context, table, framework_heap(), result);
    if (ld32(kPoolLock) == 0) {
        const uint32_t lock = new_instance(kLockReg, kLockSlot, package_heap());
        if (lock != 0) vcall(lock, 21, result);
        st32(kPoolLock, lock);
    }
    obj::drop_ref(first);
    obj::drop_ref(content);
    f.leave();
    ret();
}

// ------------------------------------------------------------ set-up entry

MIREL_FN(stream_framework_setup, 0x000AA420) {
    const uint32_t revision = arg(1);
    const uint64_t calls = ld64(kSetupCalls);
    st64(kSetupCalls, calls + 1);
    if (calls == 0) {
        st32(core::kStatusOkWord, 0);
        st32(core::kStatusFailedWord, 1);
        const uint32_t block = iccall(kRtlMalloc, kContextSize);
        if (block == 0) {
            std::fprintf(stderr, "[BOOT] no memory for the %u-byte FrameworkContext; the game cannot start\n",
                         kContextSize);
            qsg_crash_report_regs();
            qsg_crash_report_guest_stack();
            mirel_exit(3, "framework set-up");
        }
        st32(core::kFrameworkContextPtr, thiscall(&reg_context_construct, block));
        thiscall(&stream_framework_bootstrap, ld32(core::kFrameworkContextPtr));
        run_registrations(kSetupRegistrations, 5, 5);
        thiscall(&stream_framework_configure, ld32(core::kFrameworkContextPtr));
    }
    if (revision != kFrameworkRevision) {
        const uint32_t context = ld32(core::kFrameworkContextPtr);
        if (context != 0 && ld8(context + kCtxRevisionWarning) == 1 && ld8(kRevisionWarned) == 0) {
            if (iccall(kHeapChannel1Print, kRevisionFormat, kFrameworkRevision, revision) == 2)
                st8(kRevisionWarned, 1);
        }
    }
    ret();
}

// ------------------------------------------------------------ class set

const uint32_t stream::startup::kFrameworkClassSet[158] = {
    0x98240, 0x982C0, 0x98340, 0x983C0, 0x8B770, 0x98440, 0xA3950, 0x981B0, 0x97F80, 0x97F40,
    0x97E40, 0x9FAB0, 0x93B20, 0x9B960, 0x90700, 0x984C0, 0x98540, 0x9A660, 0x985C0, 0xA1B70,
    0x98640, 0x967C0, 0xA1BF0, 0xA6740, 0x99C50, 0x9B9F0, 0xA1C70, 0x986C0, 0x9E500, 0x98740,
    0x9A730, 0xA67C0, 0xA7700, 0x9A7B0, 0x987C0, 0x94010, 0x99CE0, 0x94050, 0xA7780, 0x96670,
    0x98840, 0xA7800, 0x90790, 0x988C0, 0xA7880, 0xA8A90, 0xA9870, 0xAA3A0, 0x98940, 0x9A850,
    0xA0C70, 0x99D80, 0x9BAF0, 0xA0CF0, 0x989C0, 0x9A8D0, 0x9E580, 0x98A40, 0x98AC0, 0x9E600,
    0xA63E0, 0x9E680, 0xA0D70, 0x98B40, 0xA7650, 0x98BC0, 0xA75B0, 0x9E700, 0x98C40, 0x98CC0,
    0x9FB80, 0x99E60, 0x99EE0, 0x99F60, 0xA0E20, 0x966B0, 0x98D40, 0x98DC0, 0xA3A40, 0x98E40,
    0x98EC0, 0xA7530, 0x98F40, 0x98FC0, 0x9AA50, 0x9FC00, 0xA1D30, 0x8EDB0, 0x996C0, 0x99640,
    0x9A320, 0x8EDF0, 0x995C0, 0x99540, 0x9AE80, 0x994C0, 0x9A1F0, 0x99440, 0x9ADD0, 0x993C0,
    0x9AD30, 0x99340, 0x9AC90, 0x9E960, 0x9AC10, 0x992C0, 0x9AB70, 0x99240, 0x9AAD0, 0x991C0,
    0x99140, 0x990C0, 0x99040, 0x96860, 0x966F0, 0x96780, 0x94BE0, 0x96810, 0x99740, 0x9A3B0,
    0x997C0, 0x9EA00, 0x9AF70, 0x99840, 0x9EA80, 0xA64A0, 0xA6520, 0xA65A0, 0x9A430, 0x9EB00,
    0xA6660, 0xA65A0, 0xA0EB0, 0xA0F30, 0x998C0, 0x99940, 0x9A4B0, 0x998C0, 0x999C0, 0xA64A0,
    0x99940, 0x94C80, 0x968A0, 0x965F0, 0xA0EB0, 0xA65A0, 0xA6520, 0xA0F30, 0x9A430, 0x9EB00,
    0xA6660, 0x9C0C0, 0x9C140, 0x99A40, 0xA1DF0, 0x99AC0, 0x99B40, 0x99BC0};

// One table in the function: the pushed arguments are removed after every
// fifteen calls.
MIREL_FN(stream_register_framework_classes, 0x000AA510) {
    run_registrations(kFrameworkClassSet, 158, 15);
    ret();
}
