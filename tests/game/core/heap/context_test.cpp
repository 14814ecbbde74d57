// Heap context: lookups by id and name with creation on demand and the
// fall-back down the context stack, the push refusal, registration, reverse
// lookups, switching, groups, teardown, the name table and the report.
//
// Contexts are real HeapContext records whose slots 21, 22, 24 and 25 reach
// the translated methods by guest address; the other context slots and all
// heap slots are recording stand-ins.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/core/core_test_support.h"
#include "game/core/core.h"

namespace {

using namespace core;

struct Call {
    uint32_t self, slot, a = 0, b = 0, c = 0;
    bool operator==(const Call&) const = default;
};
std::vector<Call> g_calls;

constexpr uint32_t kCtxVt = 0x00500000, kHeapVt = 0x00501000;
constexpr uint32_t kA = 0x00600000, kB = 0x00610000, kC = 0x00620000;  // contexts
constexpr uint32_t kFnBase = 0x00700000;  // stand-in addresses: kFnBase + 16 x slot

uint32_t g_created_heap;  // what the context's slot 50 registers

template <uint32_t Slot, uint32_t Args>
void record() {
    g_calls.push_back({g_cpu.ecx, Slot, Args > 0 ? mirel::arg(1) : 0, Args > 1 ? mirel::arg(2) : 0,
                       Args > 2 ? mirel::arg(3) : 0});
    mirel::ret(4 * Args);
}
// Context slot 50: creates the heap of the id whose address is passed.
void ctx_create() {
    g_calls.push_back({g_cpu.ecx, 50, ld32(mirel::arg(1)), mirel::arg(2)});
    uint32_t id = mirel::arg(2);
    st32(g_cpu.ecx + kContextSlots + kContextSlotSize * id, g_created_heap);
    mirel::ret(8);
}
// Context slot 49: creation of a group entry; ids 3 and 5 fail.
void ctx_create_group() {
    uint32_t status = mirel::arg(1), id = mirel::arg(2);
    g_calls.push_back({g_cpu.ecx, 49, id, mirel::arg(3)});
    st32(status, ld32(id == 3 || id == 5 ? kStatusFailedWord : kStatusOkWord));
    g_cpu.eax = status;
    mirel::ret(12);
}
// Context slot 43, the teardown's last step, reached with the caller's stack.
void ctx_teardown_end() {
    g_calls.push_back({g_cpu.ecx, 43, mirel::arg(0)});
    g_cpu.eax = 0x43434343;
    mirel::ret();
}
// Heap slots: +0x10 open flag, +0x14 quantity (64-bit), +0x20 attached object.
void heap_is_open() {
    g_calls.push_back({g_cpu.ecx, 31});
    g_cpu.eax = 0xAAAAAA00u | ld8(g_cpu.ecx + 0x10);
    mirel::ret();
}
void heap_quantity() {
    g_calls.push_back({g_cpu.ecx, 45});
    g_cpu.set_edx_eax(ld64(g_cpu.ecx + 0x14));
    mirel::ret();
}
void heap_attached() {
    g_cpu.eax = ld32(g_cpu.ecx + 0x20);
    mirel::ret();
}
// Run-time library stand-ins.
void rtl_strncmp() {
    g_cpu.eax = static_cast<uint32_t>(
        std::strncmp(gstr(mirel::arg(1)), gstr(mirel::arg(2)), mirel::arg(3)));
    mirel::ret();
}
void rtl_strncpy() {
    std::strncpy(reinterpret_cast<char*>(gptr(mirel::arg(1))), gstr(mirel::arg(2)), mirel::arg(3));
    g_cpu.eax = mirel::arg(1);
    mirel::ret();
}
void rtl_sprintf() {  // the label format: "%s" only
    std::string fmt = gstr(mirel::arg(2)), out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
            out += gstr(mirel::arg(3));
            ++i;
        } else {
            out += fmt[i];
        }
    }
    gstrcpy(mirel::arg(1), out.c_str());
    g_cpu.eax = static_cast<uint32_t>(out.size());
    mirel::ret();
}
std::vector<std::string> g_labels;
void report_sink() {  // slot 42 of an attached object
    g_labels.push_back(gstr(mirel::arg(1)));
    mirel::ret(4);
}

class CoreHeapContext : public CoreGuestTest {
protected:
    void SetUp() override {
        CoreGuestTest::SetUp();
        g_calls.clear();
        g_labels.clear();
        g_created_heap = 0;
        auto slot = [&](uint32_t vt, uint32_t n, mirel_fn fn) {
            st32(vt + 4 * n, kFnBase + (vt == kHeapVt ? 0x1000 : 0) + 16 * n);
            place(kFnBase + (vt == kHeapVt ? 0x1000 : 0) + 16 * n, fn);
        };
        slot(kCtxVt, 21, &core_context_heap_for_name);
        slot(kCtxVt, 22, &core_context_heap_for_id);
        slot(kCtxVt, 24, &core_context_name_of_heap);
        slot(kCtxVt, 25, &core_context_name_of_id);
        slot(kCtxVt, 36, &record<36, 1>);
        slot(kCtxVt, 43, &ctx_teardown_end);
        slot(kCtxVt, 47, &record<47, 0>);
        slot(kCtxVt, 49, &ctx_create_group);
        slot(kCtxVt, 50, &ctx_create);
        slot(kCtxVt, 51, &record<51, 1>);
        slot(kCtxVt, 53, &record<53, 0>);
        slot(kHeapVt, 28, &record<28, 0>);
        slot(kHeapVt, 29, &record<29, 0>);
        slot(kHeapVt, 30, &record<30, 0>);
        slot(kHeapVt, 31, &heap_is_open);
        slot(kHeapVt, 45, &heap_quantity);
        slot(kHeapVt, 85, &record<85, 1>);
        slot(kHeapVt, 87, &heap_attached);
        place(kRtlStrncmp, &rtl_strncmp);
        place(kRtlStrncpy, &rtl_strncpy);
        place(kRtlSprintf, &rtl_sprintf);
        for (uint32_t c : {kA, kB, kC}) context(c);
        words(kStatusOkWord, {0});
        words(kStatusFailedWord, {1});
    }
    // A constructed context: count 1, id bound 30, empty slots.
    void context(uint32_t c) {
        words(c, {kCtxVt, 1, 30, 0, 0});
        gmemset(c + kContextSlots, 0, kContextSlotCount * kContextSlotSize);
    }
    uint32_t slot_of(uint32_t c, uint32_t id) { return c + kContextSlots + kContextSlotSize * id; }
    uint32_t heap(uint32_t n, uint32_t count = 1) {
        uint32_t h = 0x00800000 + 0x100 * n;
        words(h, {kHeapVt, count});
        return h;
    }
    void put(uint32_t c, uint32_t id, uint32_t h, const char* name = nullptr, uint32_t flags = 0) {
        st32(slot_of(c, id), h);
        if (name) cstr(slot_of(c, id) + kSlotName, name);
        st32(slot_of(c, id) + kSlotFlags, flags);
    }
    void stack(std::initializer_list<uint32_t> pushed) {
        uint32_t k = 0;
        for (uint32_t c : pushed) st32(kContextStack + 4 * ++k, c);
        st32(kContextStackIndex, k);
    }
    uint32_t text(const char* s) { return cstr(0x00900000, s); }
};

TEST_F(CoreHeapContext, HeapForIdRangeAndCreationOnDemand) {
    uint32_t h = heap(1);
    put(kA, 5, h);
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 5), h);
    // Out of range: 0 without looking at any slot (slot 46 would be past the
    // record).
    st32(slot_of(kA, 46), 0xBAD);
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 46), 0u);
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 0xFFFFFFFF), 0u);

    g_created_heap = heap(2);
    put(kA, 9, 0, nullptr, kSlotOnDemand);
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 9), g_created_heap);
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 9), g_created_heap);
    ASSERT_EQ(g_calls.size(), 1u) << "created once";
    EXPECT_EQ(g_calls[0], (Call{kA, 50, 9, 9}));
}

TEST_F(CoreHeapContext, PushedContextFallsBackToTheOneBelowOnly) {
    uint32_t h = heap(1);
    put(kA, 5, h);
    stack({kA, kB});
    EXPECT_EQ(method(&core_context_heap_for_id, kB, 5), h) << "B at entry 2 asks A";
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 6), 0u) << "A at entry 1 has nobody below";
    st32(kBaseContext, kC);
    EXPECT_EQ(method(&core_context_heap_for_id, kC, 5), 0u) << "the base context is not on the stack";
    stack({kA, kA});
    EXPECT_EQ(method(&core_context_heap_for_id, kA, 6), 0u) << "the same context below";
    stack({kA, kB, kC});
    EXPECT_EQ(method(&core_context_heap_for_id, kC, 5), h) << "C asks B, which asks A";
    EXPECT_EQ(method(&core_context_heap_for_id, kB, 5), h);

    // An index beyond the table never reads past it: entry 4 is another
    // global of the game.
    stack({kA, kB, kC});
    st32(kContextStackIndex, 4);
    st32(kContextStack + 16, 0x00DDDDDD);
    EXPECT_EQ(method(&core_context_heap_for_id, kB, 5), h);

    // Names of heaps held below are answered by the context below.
    stack({kA, kB});
    put(kA, 5, h, "sound");
    EXPECT_STREQ(gstr(method(&core_context_name_of_heap, kB, h)), "sound");
    EXPECT_EQ(method(&core_context_name_of_heap, kA, heap(7)), kEmptyText);
}

TEST_F(CoreHeapContext, FourthPushIsRefused) {
    st32(kContextStackIndex, 0);
    for (uint32_t c : {kA, kB, kC}) EXPECT_TRUE(push_heap_context(c));
    EXPECT_EQ(ld32(kContextStackIndex), 3u);
    EXPECT_EQ(ld32(kContextStack + 12), kC);
    EXPECT_EQ(ld32(kA + 4), 2u);
    st32(kContextStack + 16, 0x5EED);
    EXPECT_FALSE(push_heap_context(kA));
    EXPECT_EQ(ld32(kContextStackIndex), 3u);
    EXPECT_EQ(ld32(kContextStack + 16), 0x5EEDu) << "the word after the table is left alone";
    EXPECT_EQ(ld32(kA + 4), 2u);
    EXPECT_EQ(current_heap_context(), kC);
}

TEST_F(CoreHeapContext, NameLookupsAndReverseLookups) {
    uint32_t h1 = heap(1), h2 = heap(2);
    put(kA, 3, h1, "gfx");
    put(kA, 8, h2, "sound");
    put(kA, 9, h2, "sound2");
    EXPECT_EQ(method(&core_context_heap_for_name, kA, text("sound")), h2);
    EXPECT_EQ(method(&core_context_heap_for_name, kA, text("Sound")), 0u);
    EXPECT_EQ(method(&core_context_heap_for_name, kA, text("")), 0u);
    EXPECT_EQ(method(&core_context_heap_for_name, kA, 0), 0u);
    EXPECT_STREQ(gstr(method(&core_context_name_of_id, kA, 8)), "sound");
    EXPECT_EQ(method(&core_context_name_of_id, kA, 46), kEmptyText);
    EXPECT_STREQ(gstr(method(&core_context_name_of_heap, kA, h2)), "sound") << "first slot wins";
    EXPECT_EQ(method(&core_context_id_of_name, kA, text("sound2")), 9u);
    EXPECT_EQ(method(&core_context_id_of_name, kA, text("none")), 0xFFFFFFFFu);
    EXPECT_EQ(method(&core_context_id_of_name, kA, 0), 0xFFFFFFFFu);
    EXPECT_EQ(method(&core_context_id_of_heap, kA, h2), 8u);
    EXPECT_EQ(method(&core_context_id_of_heap, kA, 0), 0xFFFFFFFFu);
    EXPECT_EQ(method(&core_context_id_of_heap, kA, heap(5)), 0xFFFFFFFFu);
}

TEST_F(CoreHeapContext, IdForNameStripsAPrefixAndKnowsTheBuiltInNames) {
    cstr(kHeapNamePrefixLong, "MemoryManager::Heap");  // 19 characters
    cstr(kHeapNamePrefixShort, "MemoryHeap_::");       // 13 characters
    for (uint32_t i = 0; i < kContextSlotCount; ++i)
        st32(kBuiltinHeapNames + 4 * i, cstr(0x00910000 + 0x40 * i, ("builtin" + std::to_string(i)).c_str()));
    put(kA, 4, 0, "renamed");
    struct Case {
        const char* name;
        int32_t id;
    } cases[] = {{"renamed", 4},
                 {"builtin4", 4},  // the slot's name was changed; the built-in still counts
                 {"builtin12", 12},
                 {"MemoryManager::Heapbuiltin7", 7},
                 {"MemoryHeap_::renamed", 4},
                 {"MemoryHeap_:renamed", -1},
                 {"", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int32_t>(method(&core_context_id_for_name, kA, text(c.name))), c.id)
            << c.name;
    EXPECT_EQ(method(&core_context_id_for_name, kA, 0), 0xFFFFFFFFu);
}

TEST_F(CoreHeapContext, RegistrationHoldsOneReferenceAndRaisesTheBound) {
    uint32_t h = heap(1), other = heap(2);
    method(&core_context_set_heap, kA, 12, h);
    method(&core_context_set_heap, kA, 12, h);
    EXPECT_EQ(ld32(h + 4), 2u) << "one reference for two registrations";
    EXPECT_EQ(ld32(kA + kContextIdBound), 30u);
    EXPECT_TRUE(g_calls.empty());

    method(&core_context_set_heap, kA, 12, other);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kA, 51, 12}}));
    EXPECT_EQ(ld32(slot_of(kA, 12)), other);

    method(&core_context_set_heap, kA, 40, h);
    EXPECT_EQ(ld32(kA + kContextIdBound), 41u);
    method(&core_context_set_heap, kA, 46, h);
    EXPECT_EQ(ld32(h + 4), 3u) << "out of range changes nothing";
}

TEST_F(CoreHeapContext, SwitchingOpensClosesAndResetsWhatTheContextAloneHolds) {
    uint32_t open = heap(1), closed = heap(2), shared = heap(3, 2), busy = heap(4);
    st8(open + 0x10, 1);
    st64(busy + 0x14, 0x100000000ull);  // a quantity only in the high word
    put(kA, 0, open);
    put(kA, 2, closed);
    put(kA, 7, shared);
    put(kA, 9, busy);
    st32(kA + kContextFlags, 0x41);

    method(&core_context_switch_on, kA);
    EXPECT_EQ(g_calls, (std::vector<Call>{{open, 31}, {closed, 31}, {closed, 28}, {shared, 31},
                                          {shared, 28}, {busy, 31}, {busy, 28}, {kA, 36, 0x49}}));

    g_calls.clear();
    method(&core_context_switch_off, kA);
    EXPECT_EQ(g_calls, (std::vector<Call>{{open, 45}, {open, 30}, {closed, 45}, {closed, 30},
                                          {busy, 45}, {busy, 85, 0}, {busy, 30}, {kA, 36, 0x41}}));

    g_calls.clear();
    method(&core_context_reset_sole, kA);
    EXPECT_EQ(g_calls, (std::vector<Call>{{open, 29}, {closed, 29}, {busy, 29}}));
}

TEST_F(CoreHeapContext, GroupStateCreatesOrReleasesTheGroupsSlots) {
    uint32_t h1 = heap(1), h2 = heap(2);
    put(kA, 1, 0, nullptr, 7 | kSlotInGroup);
    put(kA, 3, 0, nullptr, 7 | kSlotInGroup);                      // creation fails
    put(kA, 4, h1, nullptr, 7 | kSlotInGroup | kSlotResetOnRelease);
    put(kA, 5, 0, nullptr, 8 | kSlotInGroup);                      // other group
    put(kA, 6, h2, nullptr, 7);                                    // not created by the group
    put(kA, 10, 0, nullptr, kSlotOnDemand);                        // group 0 but no other flags
    constexpr uint32_t kResult = 0x00920000;

    EXPECT_EQ(method(&core_context_group_state, kA, kResult, 7, 0), kResult);
    EXPECT_EQ(ld32(kResult), 1u) << "one failed creation fails the group";
    EXPECT_EQ(g_calls, (std::vector<Call>{{kA, 49, 1, 1}, {kA, 49, 3, 1}, {kA, 49, 4, 1}}));

    g_calls.clear();
    EXPECT_EQ(method(&core_context_group_state, kA, kResult, 0, 0), kResult);
    EXPECT_EQ(ld32(kResult), 0u);
    EXPECT_TRUE(g_calls.empty()) << "a slot with only the on-demand flag takes no part";

    g_calls.clear();
    put(kA, 1, heap(5), nullptr, 7 | kSlotInGroup);
    method(&core_context_group_state, kA, kResult, 7, 0x101);
    EXPECT_EQ(ld32(kResult), 0u);
    EXPECT_EQ(g_calls, (std::vector<Call>{{kA, 51, 1}, {h1, 29}, {kA, 51, 4}}));
}

TEST_F(CoreHeapContext, TeardownDropsEveryIdClearsAndEndsInSlot43) {
    put(kA, 3, heap(1), "x", 0x123);
    uint32_t esp0 = g_cpu.esp;
    mirel::push(0xC0FFEE);  // return address the final slot must see
    g_cpu.ecx = kA;
    core_context_teardown();
    EXPECT_EQ(g_cpu.esp, esp0);
    EXPECT_EQ(g_cpu.eax, 0x43434343u);
    ASSERT_EQ(g_calls.size(), 2u + 46 + 1);
    EXPECT_EQ(g_calls[0].slot, 47u);
    EXPECT_EQ(g_calls[1].slot, 53u);
    for (uint32_t k = 0; k < 46; ++k) EXPECT_EQ(g_calls[2 + k], (Call{kA, 51, 45 - k}));
    EXPECT_EQ(g_calls.back(), (Call{kA, 43, 0xC0FFEE}));
    for (uint32_t a = kA + kContextSlots; a < kA + kContextSlots + 46 * 144; a += 4)
        ASSERT_EQ(ld32(a), 0u);
}

TEST_F(CoreHeapContext, NameTableCopiesTheBuiltInNamesTerminated) {
    std::string long_name(200, 'n');
    for (uint32_t i = 0; i < kContextSlotCount; ++i)
        st32(kBuiltinHeapNames + 4 * i, cstr(0x00910000 + 0x100 * i, i == 5 ? long_name : "id" + std::to_string(i)));
    gmemset(kA + kContextSlots, 0xFF, kContextSlotCount * kContextSlotSize);
    method(&core_name_table_init, kA);
    EXPECT_STREQ(gstr(slot_of(kA, 0) + kSlotName), "id0");
    EXPECT_STREQ(gstr(slot_of(kA, 45) + kSlotName), "id45");
    EXPECT_EQ(std::string(gstr(slot_of(kA, 5) + kSlotName)), std::string(127, 'n'));
}

TEST_F(CoreHeapContext, ReportLabelsEachAttachedObjectOnce) {
    constexpr uint32_t kFc = 0x00930000, kObjVt = 0x00931000, kSink = 0x00708000;
    st32(kFrameworkContextPtr, kFc);
    cstr(kFc + kFrameworkLabel01, "main");
    cstr(kFc + kFrameworkLabel4, "");
    cstr(kReportLabelFormat, "heap %s");
    st32(kObjVt + 4 * 42, kSink);
    place(kSink, &report_sink);
    uint32_t objs[5];
    for (uint32_t i = 0; i < 5; ++i) {
        objs[i] = 0x00940000 + 0x100 * i;
        words(objs[i], {kObjVt, 1});
        st32(objs[i] + 40, 1);
    }
    st32(objs[3] + 40, 0);  // nothing to report
    auto with = [&](uint32_t id, uint32_t n, uint32_t obj) {
        uint32_t h = heap(n);
        st32(h + 0x20, obj);
        put(kA, id, h, ("n" + std::to_string(id)).c_str());
    };
    with(1, 1, objs[0]);   // the first of ids 0 and 1: framework label
    with(2, 2, objs[0]);   // same object again: skipped
    with(4, 3, objs[1]);   // id 4 label is empty: formatted name
    with(6, 4, objs[2]);
    with(7, 5, objs[3]);
    with(8, 6, 0);         // no attached object
    method(&core_context_report, kA);
    EXPECT_EQ(g_labels, (std::vector<std::string>{"main", "heap n4", "heap n6"}));
}

}  // namespace
