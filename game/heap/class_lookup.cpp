// Class and member lookups. Names are compared byte for byte; a class or
// member name word of 0 reads as the empty text.
#include "game/heap/class_lookup.h"

#include <cstring>

#include "game/core/core.h"
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kClassName = 28;          // ClassDescriptor: name text
constexpr uint32_t kMemberName = 12;         // MemberDescriptor: name text
constexpr uint32_t kFrameworkClasses = 24;   // FrameworkContext: address of the class table (object list)
constexpr uint32_t kClassNameKind = 0x003B6588;
constexpr uint32_t kPathPrefixPtr = 0x003946C0;
constexpr uint32_t kPathSeparatorPtr = 0x003946C4;
constexpr uint32_t kObjectEntries = 20;      // object: its named-entry list {+8 count, +16 data}
constexpr uint32_t kEntryName = 8;

const char* text_of(uint32_t address) { return address == 0 ? "" : gstr(address); }

uint32_t entry(uint32_t list, int32_t i) {
    return ld32(ld32(list + core::kListData) + 4 * static_cast<uint32_t>(i));
}

// The first member of `cls` named `name`, or 0.
uint32_t member_named(uint32_t cls, const char* name) {
    const uint32_t members = ld32(cls + core::kClassMembers);
    const int32_t count = members == 0 ? 0 : lds32(members + core::kListCount);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t member = entry(members, i);
        if (std::strcmp(text_of(ld32(member + kMemberName)), name) == 0) return member;
    }
    return 0;
}

}  // namespace

// Pre-order positions: the class is 0, then each child's subtree in list order.
MIREL_FN(heap_class_tree_walk, 0x000675E0) {
    uint32_t current = g_cpu.ecx;
    int32_t n = static_cast<int32_t>(arg(1));
    while (current != 0 && n != 0) {
        const uint32_t children = ld32(current + core::kClassChildren);
        const int32_t count = children == 0 ? 0 : lds32(children + core::kListCount);
        uint32_t next = 0;
        int32_t base = 1;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t child = entry(children, i);
            const int32_t size = static_cast<int32_t>(thiscall(&core_class_count_subclasses, child));
            if (n < base + size) {
                next = child;
                n -= base;
                break;
            }
            base += size;
        }
        current = next;
    }
    g_cpu.eax = current;
    ret(4);
}

MIREL_FN(heap_find_class_by_name, 0x00067640) {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    uint32_t found = 0;
    const uint32_t classes = framework != 0 && ld8(framework) != 0 ? ld32(framework + kFrameworkClasses) : 0;
    if (classes != 0) {
        found = thiscall(&core_list_find_by_name, classes, ld32(kClassNameKind), arg(1));
    }
    g_cpu.eax = found;
    ret();
}

// prefix, class name, separator, member name: every class whose name starts
// the text after the prefix is searched; a later class's member wins.
MIREL_FN(heap_find_member_by_path, 0x00067340) {
    const char* path = gstr(arg(1));
    const char* prefix = text_of(ld32(kPathPrefixPtr));
    const char* separator = text_of(ld32(kPathSeparatorPtr));
    uint32_t found = 0;
    const size_t prefix_length = std::strlen(prefix);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    if (std::strncmp(path, prefix, prefix_length) == 0 && framework != 0) {
        const char* rest = path + prefix_length;
        const char* at = std::strstr(rest, separator);
        if (at != nullptr) {
            const char* member_name = at + std::strlen(separator);
            const uint32_t classes = ld32(framework + kFrameworkClasses);
            const int32_t count = classes == 0 ? 0 : lds32(classes + core::kListCount);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t cls = entry(classes, i);
                const char* class_name = text_of(ld32(cls + kClassName));
                if (std::strncmp(rest, class_name, std::strlen(class_name)) != 0) continue;
                const uint32_t member = member_named(cls, member_name);
                if (member != 0) found = member;
            }
        }
    }
    g_cpu.eax = found;
    ret();
}

// An object without an entry list goes straight to its class's members.
MIREL_FN(heap_find_named_entry_or_member, 0x00067720) {
    const uint32_t self = g_cpu.ecx, name = arg(1);
    uint32_t found = 0;
    if (name != 0) {
        const char* wanted = gstr(name);
        const uint32_t entries = ld32(self + kObjectEntries);
        const int32_t count = entries == 0 ? 0 : lds32(entries + 8);
        bool hit = false;
        for (int32_t i = 0; i < count && !hit; ++i) {
            const uint32_t e = ld32(ld32(entries + 16) + 4 * static_cast<uint32_t>(i));
            if (std::strcmp(text_of(ld32(e + kEntryName)), wanted) == 0) {
                found = e;
                hit = true;
            }
        }
        if (!hit) {
            const uint32_t cls = vcall(self, core::kObjectGetClass);
            const uint32_t members = cls == 0 ? 0 : ld32(cls + core::kClassMembers);
            const uint32_t member =
                members == 0 ? 0
                             : thiscall(&core_list_find_by_name, members,
                                        ld32(core::kMemberNameField), name);
            if (member != 0) found = ld32(self + ld32(member + core::kMemberOffset));
        }
    }
    g_cpu.eax = found;
    ret(4);
}
