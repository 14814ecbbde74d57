// Member walkers: the generic object operations (initialise, construct,
// visit, release, copy, compare, measure, walk) done member by member
// through the member descriptors of the object's class.
//
// Every walker visits the members that a class adds to `ObjectBase` only: the
// range starts at the member count of `ObjectBase`'s own class and ends at the
// member count of the object's class. The class is read once per call; the
// member array is read entry by entry in index order.
//
// All walkers are methods: the object in ECX, their own stack arguments
// removed; verdicts in AL only.
#include "game/core/members/members.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace core;

namespace {

uint32_t class_of(uint32_t object) { return vcall(object, kObjectGetClass); }

// Member count of a class. A missing class has no members: a walk over an
// object without a class then touches nothing instead of reading the
// descriptor at address 0.
int32_t member_count(uint32_t c) {
    return c != 0 ? lds32(ld32(c + kClassMembers) + kListCount) : 0;
}

uint32_t member_at(uint32_t c, int32_t i) {
    return ld32(ld32(ld32(c + kClassMembers) + kListData) + 4 * static_cast<uint32_t>(i));
}

// Calls visit(member) for each member of `c` past `ObjectBase`'s own, in
// index order, while visit answers true. Returns false when a visit stopped
// the walk.
template <class Visit>
bool for_each_member(uint32_t c, Visit visit) {
    int32_t first = member_count(ld32(kObjectBaseClass));
    int32_t end = member_count(c);
    for (int32_t i = first; i < end; ++i) {
        if (!visit(member_at(c, i))) return false;
    }
    return true;
}

// One member visit by kind: kind 0, 2 and 3 have their own slots.
void visit_member(uint32_t member, uint32_t object) {
    switch (ld8(member + kMemberKind)) {
        case 0: vcall(member, kMemberVisitKind0, object); break;
        case 2: vcall(member, kMemberVisitKind2, object); break;
        case 3: vcall(member, kMemberVisitKind3, object); break;
        default: break;
    }
}

// Copies every member of the destination's class from `source` with the
// copy mode held at `mode_field` of each descriptor.
void copy_members(uint32_t dest, uint32_t source, uint32_t mode_field) {
    uint32_t c = class_of(dest);
    for_each_member(c, [&](uint32_t member) {
        uint32_t mode = static_cast<uint32_t>(static_cast<int32_t>(lds8(member + mode_field)));
        thiscall(&core_member_copy_by_mode, member, dest, source, mode);
        return true;
    });
}

// The common part of the three compare walkers: false when the classes
// differ or a member answers "different" for the compare mode held at
// `mode_field`; true when all members are equal.
bool members_equal(uint32_t self, uint32_t other, uint32_t mode_field) {
    uint32_t c1 = class_of(other);
    uint32_t c2 = class_of(self);
    if (c1 != c2) return false;
    uint32_t c = class_of(self);
    return for_each_member(c, [&](uint32_t member) {
        uint32_t mode = static_cast<uint32_t>(static_cast<int32_t>(lds8(member + mode_field)));
        return (thiscall(&core_member_compare_by_mode, member, self, other, mode) & 0xFF) != 0;
    });
}

}  // namespace

// () : member slot 31 (object) for each member, when the class is registered
// or the framework allows an unregistered class to be initialised.
MIREL_FN(core_object_init_members, 0x0005A130) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    bool walk;
    if (c != 0 && (ld32(c + kClassFlags) & kClassRegistered) != 0) {
        walk = true;
    } else {
        uint32_t fw = ld32(kFrameworkContextPtr);
        walk = ld8(fw + kFrameworkInitByte) == 0 || ld8(fw + kFrameworkReflectionUp) != 0;
    }
    if (walk) {
        for_each_member(c, [&](uint32_t member) {
            vcall(member, kMemberInit, self);
            return true;
        });
    }
    ret();
}

// () : member slot 29 (object) for each member, then the object's slot 1 (1).
MIREL_FN(core_object_construct_members, 0x0005A190) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    for_each_member(c, [&](uint32_t member) {
        vcall(member, kMemberConstruct, self);
        return true;
    });
    vcall(self, kObjectMembersBuilt, 1u);
    ret();
}

// () : each member visited by its kind, then the object's slot 11 (1).
MIREL_FN(core_object_visit_members, 0x0005A1D0) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    for_each_member(c, [&](uint32_t member) {
        visit_member(member, self);
        return true;
    });
    vcall(self, kObjectMembersVisited, 1u);
    ret();
}

// () : as core_object_visit_members, skipping the members whose slot 58
// answers a non-zero AL.
MIREL_FN(core_object_visit_members_unless, 0x0005A240) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    for_each_member(c, [&](uint32_t member) {
        if ((vcall(member, kMemberSkipVisit) & 0xFF) == 0) visit_member(member, self);
        return true;
    });
    vcall(self, kObjectMembersVisited, 1u);
    ret();
}

// () : the object's slot 2, then member slot 30 (object) for each member.
MIREL_FN(core_object_release_members, 0x0005A2C0) {
    uint32_t self = g_cpu.ecx;
    vcall(self, kObjectBeforeRelease);
    uint32_t c = class_of(self);
    for_each_member(c, [&](uint32_t member) {
        vcall(member, kMemberRelease, self);
        return true;
    });
    ret();
}

// () : member slot 32 (object) for each member.
MIREL_FN(core_object_release_members2, 0x0005A300) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    for_each_member(c, [&](uint32_t member) {
        vcall(member, kMemberRelease2, self);
        return true;
    });
    ret();
}

// () -> EAX = the byte size of the object's archive record: 8 for the header
// plus, for each stored member (+38 set, +37 clear), its data size (slot 47)
// rounded up to 4 bytes, as the record writer lays the values down; 0 when
// the class has no data size. A class may name a routine (+64) that gives
// the class to measure with.
MIREL_FN(core_object_data_size, 0x0005A340) {
    uint32_t self = g_cpu.ecx;
    uint32_t c = class_of(self);
    if (c != 0) {
        uint32_t measure = ld32(c + kClassMeasureWith);
        if (measure != 0) c = iccall(measure);
    }
    uint32_t total = 0;
    if (c != 0 && ld8(c + kClassHasDataSize) != 0) {
        total = 8;
        for_each_member(c, [&](uint32_t member) {
            if (ld8(member + kMemberFlag38) == 1 && ld8(member + kMemberUnk_25) == 0) {
                total += (vcall(member, kMemberDataSize, self) + 3) & ~3u;
            }
            return true;
        });
    }
    g_cpu.eax = total;
    ret();
}

// (source) -> EAX of the final slot 4: members by the copy mode at +39, then
// the destination's slot 4 (source).
MIREL_FN(core_object_copy_members_m39, 0x0005A470) {
    uint32_t self = g_cpu.ecx;
    uint32_t source = arg(1);
    copy_members(self, source, kMemberCopyModes + 0);
    vcall(self, kObjectCopied39, source);
    ret(4);
}

// (source) -> EAX of the final slot 3: both objects' slot 16, the members by
// the copy mode at +40, then the destination's slot 3 (source).
MIREL_FN(core_object_copy_members, 0x0005A400) {
    uint32_t self = g_cpu.ecx;
    uint32_t source = arg(1);
    vcall(self, kObjectPrepare);
    vcall(source, kObjectPrepare);
    copy_members(self, source, kMemberCopyModes + 1);
    vcall(self, kObjectCopied40, source);
    ret(4);
}

// (source): members by the copy mode at +41, nothing after.
MIREL_FN(core_object_copy_members_m41, 0x0005A3B0) {
    uint32_t self = g_cpu.ecx;
    uint32_t source = arg(1);
    copy_members(self, source, kMemberCopyModes + 2);
    ret(4);
}

// (source, mode): mode 0, 1 and 2 choose the +39, +40 and +41 walkers; any
// other mode copies nothing.
MIREL_FN(core_object_copy_by_mode, 0x0005A700) {
    uint32_t self = g_cpu.ecx;
    uint32_t source = arg(1);
    switch (arg(2)) {
        case 0: thiscall(&core_object_copy_members_m39, self, source); break;
        case 1: thiscall(&core_object_copy_members, self, source); break;
        case 2: thiscall(&core_object_copy_members_m41, self, source); break;
        default: break;
    }
    ret(8);
}

// (other) -> AL = 1 when both objects are of one class and every member
// compares equal by the compare mode at +42.
MIREL_FN(core_object_compare_members_m42, 0x0005A5E0) {
    uint32_t self = g_cpu.ecx;
    uint32_t other = arg(1);
    bool equal = members_equal(self, other, kMemberCompareModes + 0);
    g_cpu.set_al(equal ? 1 : 0);
    ret(4);
}

// (other) -> AL of the object's slot 5 (other) when all members compare
// equal by the mode at +43; AL = 0 otherwise.
MIREL_FN(core_object_compare_members_m43, 0x0005A4C0) {
    uint32_t self = g_cpu.ecx;
    uint32_t other = arg(1);
    if (members_equal(self, other, kMemberCompareModes + 1)) {
        vcall(self, kObjectCompare43, other);
    } else {
        g_cpu.set_al(0);
    }
    ret(4);
}

// (other) -> AL of the object's slot 6 (other) when all members compare
// equal by the mode at +44; AL = 0 otherwise.
MIREL_FN(core_object_compare_members, 0x0005A550) {
    uint32_t self = g_cpu.ecx;
    uint32_t other = arg(1);
    if (members_equal(self, other, kMemberCompareModes + 2)) {
        vcall(self, kObjectCompare44, other);
    } else {
        g_cpu.set_al(0);
    }
    ret(4);
}

// (callback, context) -> EAX of the last call. The callback (cdecl: object,
// member or 0, context) answers 1 when it handled the element; otherwise
// the member's slot 40 carries the walk into what the member holds.
MIREL_FN(core_object_walk, 0x0005A670) {
    uint32_t self = g_cpu.ecx;
    uint32_t callback = arg(1);
    uint32_t context = arg(2);
    if (iccall(callback, self, 0u, context) != 1) {
        vcall(self, kObjectPrepare);
        uint32_t c = class_of(self);
        for_each_member(c, [&](uint32_t member) {
            if (iccall(callback, self, member, context) != 1) {
                vcall(member, kMemberWalk, self, callback, context);
            }
            return true;
        });
    }
    ret(8);
}
