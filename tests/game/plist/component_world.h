// The framework components' neighbours in the call test world: the owner
// node with its children found by class (stand-in at the look-up's guest
// address), stand-ins that record their calls under tags for the node,
// scene, stream and pad routines reached by guest address, and group nodes
// whose child lists the scene stand-ins keep.
#pragma once

#include <map>
#include <string>

#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/plist/lookups.h"
#include "game/plist/call_world.h"
#include "game/plist/pad_input.h"
#include "game/plist/stage_loader.h"

namespace plist_test {

// Tags of the recorded stand-ins.
enum Tag : uint32_t {
    kTagFind = 300, kTagOffer, kTagRate, kTagRebuild, kTagAppend, kTagTake, kTagClearAll, kTagSetBit,
    kTagNewStream, kTagRegisterFile, kTagAcquire, kTagRelease, kTagOpenBatch, kTagCloseBatch, kTagFlag48,
    kTagSleep, kTagNewPad, kTagAddPair, kTagRemovePair, kTagListAdd, kTagListRemove, kTagKeyRemove,
    kTagRefresh, kTagStickA, kTagStickB, kTagButtons, kTagAnyInput,
};

template <uint32_t T, unsigned N>
void recorded_method() {
    record(T, N);
    g_cpu.eax = 0;
    ret(4 * N);
}
template <uint32_t T, unsigned N>
void recorded_cdecl() {
    g_cpu.ecx = 0;
    record(T, N);
    g_cpu.eax = 0;
    ret();
}

class ComponentWorld : public Calls {
public:
    static constexpr uint32_t kStub = kFn + 0x9000;  // stand-ins 16 apart by tag
    static constexpr uint32_t kNodes = 0x03400000;   // group nodes and their lists, 0x100 apart
    static inline std::map<uint32_t, uint32_t> s_children;  // class pointer -> child

protected:
    uint32_t next_node = kNodes;
    void SetUp() override {
        Calls::SetUp();
        s_children.clear();
        next_node = kNodes;
        place(plist::kFindChildByClass, [] {
            record(kTagFind, 1);
            const auto it = s_children.find(arg(1));
            g_cpu.eax = it == s_children.end() ? 0 : it->second;
            ret(4);
        });
        stub(plist::kOfferObject, &recorded_method<kTagOffer, 1>);
        stub(plist::kSetRate, &recorded_method<kTagRate, 1>);
        stub(plist::kHolderRebuild, &recorded_method<kTagRebuild, 0>);
        stub(plist::kFlagsClearAll, &recorded_method<kTagClearAll, 0>);
        stub(plist::kFlagsSetBit, &recorded_method<kTagSetBit, 1>);
        stub(plist::kOpenLoadBatch, &recorded_method<kTagOpenBatch, 0>);
        stub(plist::kCloseLoadBatch, &recorded_method<kTagCloseBatch, 0>);
        stub(plist::kPackageRelease, &recorded_method<kTagRelease, 1>);
        // Group nodes: append keeps a reference in the child list; take hands
        // the child with the list's reference to *out.
        place(plist::kAppendChild, [] {
            record(kTagAppend, 1);
            const uint32_t list = ld32(g_cpu.ecx + plist::kGroupChildren);
            obj::push_ref(list, arg(1));
            g_cpu.eax = ld32(list + 8);
            ret(4);
        });
        place(plist::kTakeChildAt, [] {
            record(kTagTake, 2);
            const uint32_t list = ld32(g_cpu.ecx + plist::kGroupChildren);
            const int32_t i = static_cast<int32_t>(arg(2));
            uint32_t child = 0;
            if (i >= 0 && i < obj::count_of(list)) {
                child = obj::element(list, i);
                obj::add_ref(child);
                obj::remove_at(list, i);
            }
            st32(arg(1), child);
            g_cpu.eax = arg(1);
            ret(8);
        });
    }
    void stub(uint32_t at, mirel_fn f) { place(at, f); }
    // A class pointer in its slot, and the owner's child of that class.
    void child(uint32_t slot, uint32_t cls, uint32_t object) {
        st32(slot, cls);
        s_children[cls] = object;
    }
    // A group node with an empty child list.
    uint32_t group() {
        const uint32_t g = next_node;
        next_node += 0x100;
        gmemset(g, 0, 0x100);
        words(g, {0x0DEAD000, 1});
        ref_array(g + 0x40, 0, 8);
        st32(g + plist::kGroupChildren, g + 0x40);
        return g;
    }
    static std::vector<uint32_t> tags_of(std::initializer_list<uint32_t> tags) {
        std::vector<uint32_t> v;
        for (const Call& c : g_calls) {
            for (const uint32_t t : tags) {
                if (c.slot == t) v.push_back(t);
            }
        }
        return v;
    }
};

}  // namespace plist_test
