// Heap descriptors: definitions stored into records, the descriptor list
// rebuilt from records, the descriptors of ids 0-29 from the image's case
// tables and the settings, heap definitions read from a settings group, and
// the configuration entry points.
#include "heap_world.h"

void stream_heap_define();
void stream_heap_list_descriptors();
void stream_new_heap_descriptor();
void stream_heap_build_descriptors();
void stream_heap_config_read_group();
void stream_heap_configure_by_name();
void stream_heap_configure_by_number();
void stream_heap_apply_descriptors();

namespace {

using namespace world;

uint32_t g_slot49_result = 0;
void sv_ctx_setup_id() {  // (out, id, force)
    log("setup " + std::to_string(arg(2)));
    st32(arg(1), g_slot49_result);
    g_cpu.eax = arg(1);
    ret(12);
}
void sv_ctx_describe() {  // (out, id, descriptor)
    const uint32_t id = arg(2);
    st32(arg(3) + 28, id);
    st32(arg(1), id == 7 && g_slot49_result ? 1u : 0u);
    g_cpu.eax = arg(1);
    ret(12);
}

class HeapDescriptors : public World {
protected:
    void SetUp() override {
        World::SetUp();
        for (uint32_t i = 0; i < 46; ++i) st32(kDefaultNames + 4 * i, text("heap" + std::to_string(i)));
        set_slot(kContextVt, 49, &sv_ctx_setup_id);
        set_slot(kContextVt, 34, &sv_ctx_describe);
        st32(kContext + 16, new_configuration());
    }
    uint32_t descriptor(const std::string& name) {
        const uint32_t d = new_object(descriptor_vt);
        if (!name.empty()) st32(d + 8, text(name));
        return d;
    }
    uint32_t define(int32_t id, uint32_t d, uint8_t apply = 0) {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        st32(out, 0xAAAA);
        EXPECT_EQ(thiscall(&stream_heap_define, kContext, out, static_cast<uint32_t>(id), d, uint32_t{apply}), out);
        EXPECT_EQ(g_cpu.esp, esp);
        return ld32(out);
    }
    uint32_t rec(uint32_t id) { return record(kContext, id); }
    uint32_t configuration() { return ld32(kContext + 16); }
};

TEST_F(HeapDescriptors, AutomaticIdsRunFrom30To45ThenFail) {
    for (uint32_t id = 30; id <= 45; ++id) {
        const uint32_t d = descriptor("auto" + std::to_string(id));
        st32(d + 28, id * 100);
        ASSERT_EQ(define(-1, d), 0u) << id;
        EXPECT_EQ(str(ld32(d + 20)), "heap" + std::to_string(id));
        EXPECT_EQ(str(rec(id) + 4), "auto" + std::to_string(id));
        const uint32_t kept = ld32(rec(id) + 132);
        ASSERT_NE(kept, 0u);
        EXPECT_NE(kept, d);  // a new descriptor of the configuration
        EXPECT_EQ(ld32(kept + 28), id * 100);
        EXPECT_EQ(ld32(kContext + 8), id + 1);
    }
    EXPECT_EQ(items(list_of(configuration())).size(), 16u);
    EXPECT_EQ(define(-1, descriptor("one more")), 1u);
    EXPECT_EQ(ld32(kContext + 8), 46u);
}

TEST_F(HeapDescriptors, ExplicitIdsMoveTheCounter) {
    struct Case {
        int32_t id;
        uint32_t status, counter;
    } cases[] = {{40, 0, 41}, {12, 0, 41}, {50, 1, 51}, {-2, 1, 51}, {-1, 1, 51}};
    for (const Case& c : cases) {
        EXPECT_EQ(define(c.id, descriptor("x" + std::to_string(c.id))), c.status) << c.id;
        EXPECT_EQ(ld32(kContext + 8), c.counter) << c.id;
    }
    EXPECT_EQ(str(rec(12) + 4), "x12");
}

TEST_F(HeapDescriptors, NamesAreCutTo127Characters) {
    const std::string long_name(200, 'n');
    ASSERT_EQ(define(5, descriptor(long_name)), 0u);
    EXPECT_EQ(str(rec(5) + 4), long_name.substr(0, 127));
    EXPECT_EQ(ld8(rec(5) + 131), 0u);
    const uint32_t unnamed = descriptor("");
    cstr(kEmptyText, "dflt");
    ASSERT_EQ(define(6, unnamed), 0u);
    EXPECT_EQ(str(rec(6) + 4), "dflt");
}

TEST_F(HeapDescriptors, ExistingDescriptorIsUpdatedAndItselfCopiesNothing) {
    const uint32_t known = descriptor("main");
    list_push(list_of(configuration()), known);
    const uint32_t d = descriptor("main");
    st32(d + 24, text("source"));
    st32(d + 32, 7);
    st32(d + 60, text("kind"));
    st32(d + 80, 0x4000);
    ASSERT_EQ(define(8, d), 0u);
    EXPECT_EQ(ld32(rec(8) + 132), known);
    EXPECT_EQ(str(ld32(known + 24)), "source");
    EXPECT_EQ(ld32(known + 32), 7u);
    EXPECT_EQ(str(ld32(known + 60)), "kind");
    EXPECT_EQ(ld32(known + 80), 0x4000u);
    EXPECT_EQ(ld32(known + 20), 0u);  // names are not copied
    EXPECT_EQ(items(list_of(configuration())).size(), 1u);
    // Defining with the record's own descriptor copies nothing.
    const uint32_t source_text = ld32(known + 24);
    ASSERT_EQ(define(8, known), 0u);
    EXPECT_EQ(ld32(known + 24), source_text);
}

TEST_F(HeapDescriptors, ApplyCallsTheSetUpAndPassesItsFailure) {
    ASSERT_EQ(define(9, descriptor("a"), 1), 0u);
    EXPECT_EQ(g.calls, std::vector<std::string>{"setup 9"});
    g_slot49_result = 1;
    EXPECT_EQ(define(10, descriptor("b"), 1), 1u);
    EXPECT_EQ(str(rec(10) + 4), "b");  // the record was updated before
    g_slot49_result = 0;
}

TEST_F(HeapDescriptors, WithoutAConfigurationNothingIsStored) {
    st32(kContext + 16, 0);
    EXPECT_EQ(define(11, descriptor("c")), 1u);
    EXPECT_EQ(ld8(rec(11) + 4), 0u);
    EXPECT_EQ(ld32(rec(11) + 132), 0u);
}

TEST_F(HeapDescriptors, ListRebuiltFromRecordsInIdOrder) {
    const uint32_t target = new_configuration();
    const uint32_t stale = descriptor("stale");
    list_push(list_of(target), stale);
    st32(rec(7) + 132, descriptor("seven"));
    st32(rec(2) + 132, descriptor("two"));
    const uint32_t out = 0x00E00000;
    thiscall(&stream_heap_list_descriptors, kContext, out, target);
    EXPECT_EQ(ld32(out), 0u);
    std::vector<uint32_t> list = items(list_of(target));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(ld32(list[0] + 28), 2u);
    EXPECT_EQ(ld32(list[1] + 28), 7u);
    EXPECT_EQ(refs(stale), 0u);  // the old element was released
    // A failing description leaves that id out and reports failure.
    g_slot49_result = 1;
    thiscall(&stream_heap_list_descriptors, kContext, out, target);
    EXPECT_EQ(ld32(out), 1u);
    list = items(list_of(target));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(ld32(list[0] + 28), 2u);
    g_slot49_result = 0;
}

TEST_F(HeapDescriptors, NewDescriptorReplacesTheSlot) {
    const uint32_t slot = 0x00E00010, heap_word = 0x00E00020;
    const uint32_t old = descriptor("old");
    st32(slot, old);
    st32(heap_word, 0x00ABC000);
    EXPECT_EQ(thiscall(&stream_new_heap_descriptor, slot, heap_word), slot);
    EXPECT_EQ(refs(old), 0u);
    ASSERT_NE(ld32(slot), 0u);
    EXPECT_EQ(g.class_of[ld32(slot)], 0x00600100u);
    EXPECT_EQ(g.heap_of[ld32(slot)], 0x00ABC000u);
}

// ------------------------------------------------ descriptors of ids 0..29

constexpr uint32_t kCases[7] = {0x000AB0E2, 0x000AB198, 0x000AB221, 0x000AB2AA,
                                0x000AB3B3, 0x000AB46B, 0x000AB537};

void sv_heap_name() {  // context slot 25: (id) -> text
    g_cpu.eax = text("H" + std::to_string(arg(1)));
    ret(4);
}
uint32_t g_granularity = 64;
void sv_granularity() {
    g_cpu.eax = g_granularity;
    ret();
}
void sv_config_read_named() {  // configuration slot 24: (out, table, group)
    log("read " + hex(arg(2)) + " " + str(arg(3)));
    st32(arg(1), 0);
    g_cpu.eax = arg(1);
    ret(12);
}
std::map<std::string, std::string> g_kind_of;
void sv_name_with_kind() {  // obj_set_name_cstr that also presets +60 by name
    const uint32_t d = g_cpu.ecx;
    st32(d + 8, text(gstr(arg(1))));
    auto it = g_kind_of.find(gstr(arg(1)));
    if (it != g_kind_of.end()) st32(d + 60, text(it->second));
    ret(4);
}

class HeapBuild : public HeapDescriptors {
protected:
    void SetUp() override {
        HeapDescriptors::SetUp();
        st32(kContext + 16, 0);
        // Ids 0..6 take cases 1..7; the other ids up to 20 case 7.
        for (uint32_t i = 0; i <= 20; ++i) st8(0x000AB634 + i, i < 7 ? i : 6);
        for (uint32_t k = 0; k < 7; ++k) st32(0x000AB618 + 4 * k, kCases[k]);
        set_slot(kContextVt, 25, &sv_heap_name);
        set_slot(config_vt, 24, &sv_config_read_named);
        cstr(0x00325AD0, "own");
        cstr(0x00325AC0, "shared");
        cstr(0x003264A8, "replaced kind text xx!");
        cstr(0x003261BC, "default");
        setting(kCallerTable, "size2", 0x00326494, "1000");
        setting(kCallerTable, "size3", 0x00326480, "2000");
        setting(kCallerTable, "size5", 0x0032644C, "3000");
        cstr(0x00326470, "size4a");
        cstr(0x0032645C, "size4b");
        g.settings[kTable]["size4a"] = "100";
        st32(0x003B7214, text("sized"));
        const uint32_t memory = new_object(alloc(4 * 32));
        set_slot(ld32(memory), 19, &sv_granularity);
        st32(kMemoryObject, memory);
    }
    void build(uint32_t table, uint32_t group) {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        st32(out, 0xAAAA);
        EXPECT_EQ(thiscall(&stream_heap_build_descriptors, kContext, out, table, group), out);
        EXPECT_EQ(ld32(out), 0u);
        EXPECT_EQ(g_cpu.esp, esp);
    }
    uint32_t d(uint32_t id) { return ld32(rec(id) + 132); }
};

TEST_F(HeapBuild, EveryCaseOfTheDefaultContext) {
    build(kCallerTable, text("heaps"));
    for (uint32_t i = 0; i < 30; ++i) {
        ASSERT_NE(d(i), 0u) << i;
        EXPECT_EQ(str(ld32(d(i) + 8)), "H" + std::to_string(i));
        EXPECT_EQ(str(ld32(d(i) + 20)), "heap" + std::to_string(i));
    }
    EXPECT_EQ(str(ld32(d(0) + 60)), "own");         // case 1, empty kind text
    EXPECT_EQ(ld32(d(1) + 28), 1000u);              // case 2
    EXPECT_EQ(str(ld32(d(1) + 40)), "sized");
    EXPECT_EQ(ld32(d(2) + 28), 2000u);              // case 3
    EXPECT_EQ(ld32(d(3) + 28), 128u);               // case 4: 100 up to 64
    EXPECT_EQ(ld32(d(3) + 24), 0u);
    EXPECT_EQ(str(ld32(d(3) + 52)), "default");
    EXPECT_EQ(str(ld32(d(4) + 24)), "heap1");       // case 5 without record 20
    EXPECT_EQ(str(ld32(d(4) + 52)), "default");
    EXPECT_EQ(ld32(d(4) + 28), 0u);
    for (uint32_t i : {5u, 21u, 29u}) {             // case 6
        EXPECT_EQ(str(ld32(d(i) + 24)), "heap1") << i;
        EXPECT_EQ(str(ld32(d(i) + 52)), "default") << i;
    }
    for (uint32_t i : {6u, 7u, 20u}) {              // case 7
        EXPECT_EQ(ld32(d(i) + 24), 0u) << i;
        EXPECT_EQ(ld32(d(i) + 52), 0u) << i;
    }
    const std::vector<uint32_t> list = items(list_of(ld32(kContext + 16)));
    ASSERT_EQ(list.size(), 30u);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(list[i], d(i));
    EXPECT_EQ(g.calls, std::vector<std::string>{"read " + hex(kCallerTable) + " heaps"});
}

TEST_F(HeapBuild, OtherContextsNeverReadTheCallersTable) {
    st32(0x003B67BC, 0x00ABCDE0);
    build(kCallerTable, 0);
    EXPECT_EQ(ld32(d(1) + 28), 0u);
    EXPECT_EQ(ld32(d(2) + 28), 0u);
    EXPECT_EQ(str(ld32(d(4) + 24)), "heap1");
    EXPECT_TRUE(g.calls.empty());  // no group name: no group read
}

TEST_F(HeapBuild, FrameworkSizeOfZeroNamesHeapOne) {
    g.settings[kTable]["size4b"] = "0";
    build(0, text(""));
    EXPECT_EQ(ld32(d(3) + 28), 0u);
    EXPECT_EQ(str(ld32(d(3) + 24)), "heap1");
    EXPECT_TRUE(g.calls.empty());
    // A size that cannot be rounded within a heap size is refused.
    g.settings[kTable]["size4b"] = "2147483647";
    build(0, 0);
    EXPECT_EQ(ld32(d(3) + 28), 0u);
}

TEST_F(HeapBuild, KindTextOfCaseOne) {
    place(0x00086FE0, &sv_name_with_kind);
    struct Case {
        std::string kind, expected;
    } cases[] = {{"", "own"},
                 {"fast", "replaced kind text xx!"},
                 {"a shared b", "a shared b"},
                 {"xownx", "xownx"},
                 {std::string(300, 'z') + "own", "replaced kind text xx!"}};
    for (const Case& c : cases) {
        g_kind_of["H0"] = c.kind;
        build(0, 0);
        EXPECT_EQ(str(ld32(d(0) + 60)), c.expected) << c.kind;
    }
}

TEST_F(HeapBuild, SecondRunKeepsRecordTwentyAliveForCaseFive) {
    build(kCallerTable, 0);
    const uint32_t first_config = ld32(kContext + 16);
    const uint32_t first20 = d(20);
    const uint32_t first3 = d(3);
    build(kCallerTable, 0);
    EXPECT_NE(ld32(kContext + 16), first_config);
    EXPECT_EQ(refs(first_config), 0u);
    EXPECT_EQ(refs(first3), 0u);             // released with the old list
    EXPECT_EQ(d(4), first20);                // case 5 took record 20's place
    EXPECT_EQ(ld32(first20 + 28), 3000u);
    EXPECT_EQ(refs(first20), 1u);            // held by the new list only
    EXPECT_EQ(std::count(g.destroyed.begin(), g.destroyed.end(), first20), 0);
    const std::vector<uint32_t> list = items(list_of(ld32(kContext + 16)));
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list[4], first20);
    EXPECT_NE(d(20), first20);               // record 20 itself is new
}

TEST_F(HeapBuild, NegativeSharedSizeIsRefused) {
    build(kCallerTable, 0);
    const uint32_t first20 = d(20);
    g.settings[kCallerTable]["size5"] = "-7";
    build(kCallerTable, 0);
    EXPECT_NE(d(4), first20);
    EXPECT_EQ(str(ld32(d(4) + 24)), "heap1");
    EXPECT_EQ(ld32(first20 + 28), 0u);
    EXPECT_EQ(refs(first20), 0u);  // released at the end of the run
}

TEST_F(HeapBuild, MissingDescriptorsLeaveTheirRecordsEmpty) {
    g.fail_create = 0x00600100;
    build(kCallerTable, 0);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(d(i), 0u);
    EXPECT_TRUE(items(list_of(ld32(kContext + 16))).empty());
}

// ------------------------------------------------ heap definitions by group

struct Entry {
    int32_t group;
    std::string name, value;
};
std::vector<Entry> g_entries;
int32_t g_default_group = -1;

uint32_t string_buffer(const std::string& s) {
    const uint32_t b = new_object(alloc(64));
    st32(b + 8, text(s));
    st32(b + 12, static_cast<uint32_t>(s.size()));
    return b;
}
void sv_strlist() {  // this = table; (name, add)
    g_cpu.eax = static_cast<uint32_t>(g_default_group);
    ret(8);
}
void sv_count() {  // this = table; (group)
    uint32_t n = 0;
    for (const Entry& e : g_entries) n += e.group == static_cast<int32_t>(arg(1));
    g_cpu.eax = n;
    ret(4);
}
void sv_key_pair() {  // this = table; (group, k, slot)
    uint32_t k = arg(2);
    for (const Entry& e : g_entries) {
        if (e.group != static_cast<int32_t>(arg(1))) continue;
        if (k-- == 0) {
            release(ld32(arg(3)));
            st32(arg(3), string_buffer(e.name));
            g_cpu.eax = 1;
            ret(12);
            return;
        }
    }
    g_cpu.eax = 0;
    ret(12);
}
void sv_get_object() {  // this = table; (group, name, slot, default, back)
    for (const Entry& e : g_entries) {
        if (e.group == static_cast<int32_t>(arg(1)) && e.name == gstr(arg(2))) {
            release(ld32(arg(3)));
            st32(arg(3), string_buffer(e.value));
            g_cpu.eax = 1;
            ret(20);
            return;
        }
    }
    g_cpu.eax = 0;
    ret(20);
}
void sv_ref_assign() {  // this = slot; (object)
    const uint32_t o = arg(1);
    if (o) st32(o + 4, ld32(o + 4) + 1);
    release(ld32(g_cpu.ecx));
    st32(g_cpu.ecx, o);
    g_cpu.eax = g_cpu.ecx;
    ret(4);
}
// A descriptor reads its group: "second=S" sets +20, "size=N" +28,
// "fail" reports failure.
void sv_descriptor_read() {  // (out, table, group text)
    const uint32_t self = g_cpu.ecx;
    const std::string t = gstr(arg(3));
    log("read " + t);
    if (t.rfind("second=", 0) == 0) st32(self + 20, text(t.substr(7)));
    if (t.rfind("size=", 0) == 0) st32(self + 28, static_cast<uint32_t>(std::stoi(t.substr(5))));
    st32(arg(1), t == "fail" ? 1u : 0u);
    g_cpu.eax = arg(1);
    ret(12);
}
uint32_t owner_heap_of_anything() {
    return 0x00ABC000;
}
void sv_owner_heap() {
    g_cpu.eax = owner_heap_of_anything();
    ret();
}

class HeapGroup : public HeapDescriptors {
protected:
    void SetUp() override {
        HeapDescriptors::SetUp();
        g_entries.clear();
        g_default_group = -1;
        place(kStrlistBuild, &sv_strlist);
        place(kCountValue, &sv_count);
        place(kFindByKeyPair, &sv_key_pair);
        place(kConfigGetObject, &sv_get_object);
        place(kRefAssign, &sv_ref_assign);
        place(0x000A9810, &stream_new_heap_descriptor);
        place(0x0005A770, &sv_owner_heap);
        set_slot(descriptor_vt, 24, &sv_descriptor_read);
        st32(0x00394678, text("heaps"));
    }
    uint32_t read(uint32_t table, int32_t group) {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        thiscall(&stream_heap_config_read_group, configuration(), out, table, static_cast<uint32_t>(group));
        EXPECT_EQ(g_cpu.esp, esp);
        return ld32(out);
    }
    std::vector<uint32_t> list() { return items(list_of(configuration())); }
};

TEST_F(HeapGroup, SecondEntryOfTheSameNameRedefines) {
    // The getter finds an entry by its name: both entries read the value
    // of the first.
    g_entries = {{12, "alpha", "size=64"}, {12, "alpha", "second=A"}, {11, "other", "size=1"}};
    const uint32_t seen = descriptor("alpha");
    st32(seen + 32, 9);
    st32(seen + 52, text("kind"));
    list_push(list_of(configuration()), seen);
    ASSERT_EQ(read(kTable, 12), 0u);
    const std::vector<uint32_t> l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], seen);
    EXPECT_EQ(ld32(seen + 32), 0u);  // cleared, then read again
    EXPECT_EQ(ld32(seen + 52), 0u);
    EXPECT_EQ(ld32(seen + 28), 64u);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"read size=64", "read size=64"}));
    g.calls.clear();
    g_entries = {{12, "beta", "size=8"}};
    ASSERT_EQ(read(kTable, 12), 0u);
    const std::vector<uint32_t> l2 = list();
    ASSERT_EQ(l2.size(), 2u);
    EXPECT_EQ(str(ld32(l2[1] + 8)), "beta");
    EXPECT_EQ(g.heap_of[l2[1]], 0x00ABC000u);
    EXPECT_EQ(refs(l2[1]), 1u);  // only the list holds it after the run
}

TEST_F(HeapGroup, DuplicateSecondNameLeavesTheList) {
    const uint32_t older = descriptor("older");
    st32(older + 20, text("S"));
    list_push(list_of(configuration()), older);
    g_entries = {{12, "newer", "second=S"}};
    ASSERT_EQ(read(kTable, 12), 0u);
    const std::vector<uint32_t> l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(str(ld32(l[0] + 8)), "newer");
    EXPECT_EQ(refs(older), 0u);
}

TEST_F(HeapGroup, FailedReadStillAddsANewDescriptorAndEmptyValuesAreSkipped) {
    g_entries = {{12, "bad", "fail"}, {12, "empty", ""}};
    ASSERT_EQ(read(0, 12), 0u);  // 0: the framework's table
    const std::vector<uint32_t> l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(ld32(l[0] + 8), 0u);  // not named after a failed read
    EXPECT_EQ(g.calls, std::vector<std::string>{"read fail"});
}

TEST_F(HeapGroup, GroupsThatGiveNothingOrFail) {
    g_entries = {{12, "alpha", "size=1"}};
    EXPECT_EQ(read(kTable, 30), 0u);  // no entries
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(read(kTable, -1), 1u);  // no default group
    g_default_group = 12;
    EXPECT_EQ(read(kTable, -1), 0u);
    EXPECT_EQ(list().size(), 1u);
    st32(kFw + 0x38, 0);
    EXPECT_EQ(read(0, 12), 1u);  // no table at all
}

// ------------------------------------------------ configuration entry points

void sv_apply_config() {  // context slot 33: (out, configuration, 1)
    log("apply " + hex(arg(2)) + " " + std::to_string(arg(3)));
    st32(arg(1), 5);
    g_cpu.eax = arg(1);
    ret(12);
}
uint32_t g_read_status = 0;
void sv_read_by() {  // configuration slots 23/24: (out, table, group)
    log("group " + hex(arg(2)) + " " + hex(arg(3)));
    st32(arg(1), g_read_status);
    g_cpu.eax = arg(1);
    ret(12);
}
void sv_key() {  // context slot 29: (second name, descriptor, flag) -> value
    log("key " + str(arg(1)) + " " + std::to_string(arg(3)));
    g_cpu.eax = ld32(arg(2) + 28);
    ret(12);
}
void sv_apply_key() {  // context slot 35: (out, value)
    log("apply " + std::to_string(arg(2)));
    st32(arg(1), arg(2) == 2 ? 1u : 0u);
    g_cpu.eax = arg(1);
    ret(8);
}

class HeapEntryPoints : public HeapDescriptors {
protected:
    void SetUp() override {
        HeapDescriptors::SetUp();
        st32(kContext + 16, 0);
        g_read_status = 0;
        place(0x0005A770, &sv_owner_heap);
        set_slot(kContextVt, 33, &sv_apply_config);
        set_slot(kContextVt, 29, &sv_key);
        set_slot(kContextVt, 35, &sv_apply_key);
        set_slot(config_vt, 23, &sv_read_by);
        set_slot(config_vt, 24, &sv_read_by);
    }
    uint32_t call(mirel_fn f, uint32_t a, uint32_t b) {
        const uint32_t out = 0x00E00000, esp = g_cpu.esp;
        EXPECT_EQ(thiscall(f, kContext, out, a, b), out);
        EXPECT_EQ(g_cpu.esp, esp);
        return ld32(out);
    }
};

TEST_F(HeapEntryPoints, ByNameAndNumberMakeTheConfigurationOnce) {
    EXPECT_EQ(call(&stream_heap_configure_by_name, 0, text("heaps")), 5u);
    const uint32_t c = configuration();
    ASSERT_NE(c, 0u);
    EXPECT_EQ(g.heap_of[c], 0x00ABC000u);
    EXPECT_EQ(call(&stream_heap_configure_by_number, kCallerTable, 14), 5u);
    EXPECT_EQ(configuration(), c);
    ASSERT_EQ(g.calls.size(), 4u);
    EXPECT_EQ(g.calls[0].rfind("group " + hex(kTable) + " ", 0), 0u);
    EXPECT_EQ(g.calls[1], "apply " + hex(c) + " 1");
    EXPECT_EQ(g.calls[2], "group " + hex(kCallerTable) + " E");
    g.calls.clear();
    g_read_status = 1;
    EXPECT_EQ(call(&stream_heap_configure_by_number, 0, 3), 1u);
    EXPECT_EQ(g.calls.size(), 1u);  // nothing applied
}

TEST_F(HeapEntryPoints, ApplyEveryDescriptorOfAnotherConfiguration) {
    const uint32_t given = new_configuration();
    EXPECT_EQ(call(&stream_heap_apply_descriptors, given, 0), 0u);
    EXPECT_NE(configuration(), 0u);
    EXPECT_TRUE(g.calls.empty());
    for (uint32_t v : {1u, 0u, 2u, 3u}) {
        uint32_t d = 0;
        if (v) {
            d = descriptor("d");
            st32(d + 20, text("s" + std::to_string(v)));
            st32(d + 28, v);
        }
        list_push(list_of(given), d);
    }
    EXPECT_EQ(call(&stream_heap_apply_descriptors, given, 1), 1u);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"key s1 1", "apply 1", "key s2 1", "apply 2", "key s3 1",
                                                 "apply 3"}));
}

}  // namespace
