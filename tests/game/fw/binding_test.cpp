// The binding component base over a synthetic component whose own virtual
// operations record their calls, and the call handlers' dispatch on a
// synthetic component class.
#include "game/fw/binding.h"

#include "game/plist/lookups.h"
#include "tests/game/fw/foundation_world.h"

namespace {

using namespace fw_world;
using namespace fwbind;

constexpr uint32_t kAdded = 0x01F01000, kBoundFn = 0x01F01010, kAccepted = 0x01F01020, kUpdate = 0x01F01030,
                   kReset_ = 0x01F01040;
constexpr uint32_t kDefCls = 0x01D01000, kSubCls = 0x01D01100, kRunCls = 0x01D01200, kCallCls = 0x01D01300;

class Binding : public FoundationWorld {
protected:
    uint32_t comp = 0, owner = 0, run = 0, calls_obj = 0;

    void SetUp() override {
        FoundationWorld::SetUp();
        place(kAdded, &answer_const<kAdded, 1, true>);
        place(kBoundFn, &answer_const<kBoundFn, 1, true>);
        place(kAccepted, &answer_const<kAccepted, 0, true, kDefCls>);
        place(kUpdate, &answer_const<kUpdate, 1, true>);
        place(kReset_, &answer_const<kReset_, 0, true>);
        st32(kSlotRunState, kRunCls);
        st32(kSlotCallComponent, kCallCls);
        owner = new_object(kOtherCls);
        run = new_object(kRunCls);
        calls_obj = new_object(kCallCls);
        place(kFindChildByClass, [] {
            record<kFindChildByClass, 1>();
            const uint32_t cls = arg(1);
            g_cpu.eax = cls == kRunCls ? ld32(g_cpu.ecx + 0x100) : cls == kCallCls ? ld32(g_cpu.ecx + 0x104) : 0;
            ret(4);
        });
        st32(owner + 0x100, run);
        st32(owner + 0x104, calls_obj);
        comp = new_object(kOtherCls);
        const uint32_t vt = ld32(comp);
        words(vt + 4 * kDefinitionAdded, {kAdded, kBoundFn, kAccepted, kUpdate, kReset_});
        st32(comp + kOwner, owner);
        st32(comp + kDefinitions, new_array());
    }
    // A definition of `cls` with `n` elements.
    uint32_t definition(uint32_t cls, int n) {
        const uint32_t d = new_object(cls);
        const uint32_t list = new_array();
        for (int i = 0; i < n; ++i) {
            const uint32_t e = new_object(kOtherCls);
            for (uint32_t off = 8; off < 40; off += 4) st32(e + off, 0xEEEEEEEEu);
            push(list, e);
        }
        st32(d + kDefElements, list);
        return d;
    }
    static uint32_t element(uint32_t d, int i) { return at(ld32(d + kDefElements), i); }
    bool bind(uint32_t d) { return (method(&fw_binding_bind_definition, comp, d) & 0xFF) != 0; }
    void running(uint8_t on, uint8_t paused, uint8_t hold) {
        st8(run + 44, on);
        st8(run + 45, paused);
        st8(run + 46, hold);
    }
};

TEST_F(Binding, SetUpResetsAndCachesTheOwnersRunStateAndCallComponent) {
    method(&fw_binding_setup, comp);
    EXPECT_EQ(calls_to(kReset_).size(), 1u);
    EXPECT_EQ(ld32(comp + kRunState), run);
    EXPECT_EQ(ld32(comp + kCalls), calls_obj);
    st32(owner + 0x100, 0);
    method(&fw_binding_setup, comp);
    EXPECT_EQ(ld32(comp + kRunState), 0u) << "an owner without a run state leaves the field at 0";
}

TEST_F(Binding, ASubclassIsRefusedAndLeavesNoTrace) {
    const uint32_t d = definition(kSubCls, 2);
    EXPECT_FALSE(bind(d));
    EXPECT_EQ(count(ld32(comp + kDefinitions)), 0);
    EXPECT_EQ(refs(d), 1u);
    EXPECT_TRUE(calls_to(kAdded).empty());
    EXPECT_TRUE(calls_to(kAddUnique).empty());
    EXPECT_EQ(ld32(element(d, 0) + kElemComponent), 0xEEEEEEEEu);
    EXPECT_EQ(ld8(comp + kBound), 0);
}

TEST_F(Binding, TwoDefinitionsAreNumberedFromZeroAndPointBack) {
    const uint32_t a = definition(kDefCls, 3), b = definition(kDefCls, 2);
    EXPECT_TRUE(bind(a));
    EXPECT_TRUE(bind(b));
    const uint32_t list = ld32(comp + kDefinitions);
    ASSERT_EQ(count(list), 2);
    EXPECT_EQ(at(list, 0), a);
    EXPECT_EQ(at(list, 1), b);
    EXPECT_EQ(refs(a), 2u) << "the component holds a reference";
    for (const auto& [d, n] : {std::pair{a, 3}, std::pair{b, 2}}) {
        for (int i = 0; i < n; ++i) {
            const uint32_t e = element(d, i);
            EXPECT_EQ(ld32(e + kElemIndex), static_cast<uint32_t>(i));
            EXPECT_EQ(ld32(e + kElemDefinition), d);
            EXPECT_EQ(ld32(e + kElemComponent), comp);
            for (uint32_t f : {kElemState, kElemLocalA, kElemLocalB, kElemLocalC}) EXPECT_EQ(ld32(e + f), 0u);
        }
    }
    ASSERT_EQ(calls_to(kBoundFn).size(), 5u);
    EXPECT_EQ(calls_to(kBoundFn)[3].args[0], element(b, 0));
    EXPECT_EQ(calls_to(kAdded).at(1).args[0], b);
    EXPECT_EQ(calls_to(kAddUnique).size(), 2u);
    EXPECT_EQ(calls_to(kAddUnique)[0].self, owner);
    EXPECT_EQ(calls_to(kAddUnique)[0].args[0], comp);
    EXPECT_EQ(ld8(comp + kBound), 1);
}

TEST_F(Binding, ADefinitionWithoutElementsIsStillBound) {
    const uint32_t d = definition(kDefCls, 0);
    EXPECT_TRUE(bind(d));
    EXPECT_EQ(count(ld32(comp + kDefinitions)), 1);
    EXPECT_EQ(calls_to(kAdded).size(), 1u);
    EXPECT_EQ(calls_to(kAddUnique).size(), 1u);
}

TEST_F(Binding, AComponentWithoutADefinitionListRefuses) {
    st32(comp + kDefinitions, 0);
    EXPECT_FALSE(bind(definition(kDefCls, 1)));
    EXPECT_TRUE(calls_to(kAdded).empty());
}

TEST_F(Binding, UpdateOnlyWhileRunningNotPausedNotHeld) {
    const uint32_t d = definition(kDefCls, 2);
    method(&fw_binding_setup, comp);
    running(1, 0, 0);
    method(&fw_binding_update, comp);
    EXPECT_TRUE(calls_to(kUpdate).empty()) << "nothing before the first bind";
    bind(d);
    struct Case {
        uint8_t on, paused, hold;
        size_t updates;
    };
    for (const Case& c : {Case{1, 0, 0, 2}, Case{0, 0, 0, 0}, Case{1, 1, 0, 0}, Case{1, 0, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.on) << int(c.paused) << int(c.hold));
        g_calls.clear();
        running(c.on, c.paused, c.hold);
        method(&fw_binding_update, comp);
        const auto u = calls_to(kUpdate);
        ASSERT_EQ(u.size(), c.updates);
        if (c.updates == 2) {
            EXPECT_EQ(u[0].args[0], element(d, 0));
            EXPECT_EQ(u[1].args[0], element(d, 1));
        }
    }
    st32(comp + kRunState, 0);
    g_calls.clear();
    method(&fw_binding_update, comp);
    EXPECT_TRUE(calls_to(kUpdate).empty()) << "a component without a run state does not update";
}

TEST_F(Binding, UnbindClearsBackPointersReleasesAndFreesStorage) {
    const uint32_t a = definition(kDefCls, 2), b = definition(kDefCls, 1);
    bind(a);
    bind(b);
    g_calls.clear();
    method(&fw_binding_unbind_all, comp);
    const uint32_t list = ld32(comp + kDefinitions);
    EXPECT_EQ(calls_to(kReset_).size(), 1u);
    EXPECT_EQ(count(list), 0);
    EXPECT_EQ(ld32(list + core::kArrayData), 0u) << "storage freed";
    ASSERT_EQ(calls_to(obj::kSetCapacityAddress).size(), 1u);
    EXPECT_EQ(calls_to(obj::kSetCapacityAddress)[0].args, (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 1u);
    for (uint32_t e : {element(a, 0), element(a, 1), element(b, 0)}) {
        EXPECT_EQ(ld32(e + kElemDefinition), 0u);
        EXPECT_EQ(ld32(e + kElemComponent), 0u);
        EXPECT_EQ(ld32(e + kElemIndex), e == element(a, 1) ? 1u : 0u) << "the index stays";
    }
    ASSERT_EQ(calls_to(kRemoveIfHeld).size(), 1u);
    EXPECT_EQ(calls_to(kRemoveIfHeld)[0].self, owner);
    EXPECT_EQ(ld8(comp + kBound), 0);
    running(1, 0, 0);
    st32(comp + kRunState, run);
    g_calls.clear();
    method(&fw_binding_update, comp);
    EXPECT_TRUE(calls_to(kUpdate).empty());
}

// ---------------------------------------------------------------- call handlers

constexpr uint32_t kNamesGetter = 0x01F02000, kEnum = 0x01E10000, kTable = 0x01E20000, kBytes = 0x01E20100;
constexpr uint32_t kCaseA = 0x01F03000, kCaseB = 0x01F03010, kForeign = 0x01F03020, kMissing = 0x01F03030;
constexpr uint32_t kHandler = 0x01F04000;
constexpr CallCases kCases{kNamesGetter, kTable, 0, 3};
constexpr CallCases kByteCases{kNamesGetter, kTable, kBytes, 4};

// A handler of the synthetic class: cases A (answers 1) and B (answers 0)
// written in it, anything else called indirectly.
uint32_t g_seen = 0;
void handler() {
    handle_call(kCases, [](uint32_t target, uint32_t self, uint32_t element, uint32_t record) -> std::optional<bool> {
        g_seen = self ^ element ^ record;
        switch (target) {
            case kCaseA: return true;
            case kCaseB: return false;
            default: return std::nullopt;
        }
    });
}
void byte_handler() {
    handle_call(kByteCases, [](uint32_t target, uint32_t, uint32_t, uint32_t) -> std::optional<bool> {
        if (target == kCaseA) return true;
        return std::nullopt;
    });
}

class CallHandler : public FoundationWorld {
protected:
    static constexpr uint32_t kComp = 0x02F00000, kElem = 0x02F00100, kRecord = 0x02F00200;

    void SetUp() override {
        FoundationWorld::SetUp();
        g_seen = 0;
        place(kNamesGetter, &answer_const<kNamesGetter, 0, false, kEnum>);
        // The enumeration: "alpha" 0, "beta" 1, "gamma" 2, "delta" 3, "omega" 9.
        place(plist::kEnumLookupName, [] {
            const std::string name = gstr(arg(2));
            const int32_t p = name == "alpha"   ? 0
                              : name == "beta"  ? 1
                              : name == "gamma" ? 2
                              : name == "delta" ? 3
                              : name == "omega" ? 9
                                                : -1;
            answer_enum_lookup(p);
        });
        st32(core::kStatusOkWord, 0x600D);
        st32(core::kStatusFailedWord, 0xBAD);
        words(kTable, {kCaseA, kCaseB, kForeign, kMissing});
        words(kBytes, {0x00010203});  // positions 0..3 -> entries 3, 2, 1, 0
        place(kForeign, [] {
            record<kForeign, 2>();
            g_cpu.eax = 0x12345601;
            ret(8);
        });
    }
    uint8_t call(mirel_fn f, const std::string& name) {
        st32(kRecord + kCallName, text(name));
        g_cpu.eax = 0xFFFFFFFF;
        return static_cast<uint8_t>(method(f, kComp, kElem, kRecord));
    }
};

TEST_F(CallHandler, NamesSelectCasesThroughTheImagesTable) {
    EXPECT_EQ(call(&handler, "alpha"), 1);
    EXPECT_EQ(g_seen, kComp ^ kElem ^ kRecord);
    EXPECT_EQ(call(&handler, "beta"), 0);
    EXPECT_EQ(call(&handler, "nothing"), 0) << "a name outside the enumeration goes to the base handler";
    EXPECT_EQ(call(&handler, "delta"), 0) << "a position past the switch has no case";
    EXPECT_EQ(call(&handler, "omega"), 0);
}

TEST_F(CallHandler, AnUnknownCaseAddressIsCalledAsTheHandler) {
    EXPECT_EQ(call(&handler, "gamma"), 1);
    ASSERT_EQ(calls_to(kForeign).size(), 1u);
    EXPECT_EQ(calls_to(kForeign)[0].self, kComp);
    EXPECT_EQ(calls_to(kForeign)[0].args, (std::vector<uint32_t>{kElem, kRecord}));
    words(kTable + 8, {kMissing});
    EXPECT_EQ(call(&handler, "gamma"), 0) << "an address that resolves to nothing answers 0";
}

TEST_F(CallHandler, ATwoLevelSwitchMapsPositionsThroughItsByteTable) {
    EXPECT_EQ(call(&byte_handler, "delta"), 1) << "position 3 -> entry 0";
    EXPECT_EQ(call(&byte_handler, "beta"), 1) << "position 1 -> entry 2, the foreign case";
    EXPECT_EQ(calls_to(kForeign).size(), 1u);
    EXPECT_EQ(call(&byte_handler, "omega"), 0);
}

}  // namespace
