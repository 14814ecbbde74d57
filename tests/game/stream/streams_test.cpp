// Loading settings and configuration files by name, memory files, the
// package manager's named values and the framework utility methods.
#include "game/heap/file_stream.h"
#include "settings_world.h"

namespace {

using namespace settings_world;

void words_at(uint32_t at, uint32_t data, uint32_t size) {
    st32(at, data);
    st32(at + 4, size);
    st32(at + 8, 0);
}

constexpr uint32_t kName = 0x02510000, kDir = 0x02520000, kFirstDir = 0x02530000,
                   kSecondDir = 0x02540000;

class Loading : public SettingsWorld {
protected:
    uint32_t t = 0;
    void SetUp() override {
        SettingsWorld::SetUp();
        t = new_table();
        read_text(t, "[Video]\nwidth = 640\n[Mine]\nx = 1\n");
        st32(kFramework + stream::kFirstDirectory, intern("D1", kFirstDir));
        st32(kFramework + stream::kSecondDirectory, intern("D2", kSecondDir));
        g_calls.clear();
    }
    uint32_t load(uint32_t name, uint32_t dir) {
        g_opened_tries.clear();
        const uint32_t esp0 = g_cpu.esp;
        const uint32_t al = mirel::thiscall(&stream_settings_load_file, t, name, dir) & 0xFF;
        EXPECT_EQ(g_cpu.esp, esp0);
        return al;
    }
    uint32_t joins_made() { return ld32(join_cls + core::kClassInstances); }
};

TEST_F(Loading, AMissTriesTheNameThenBothDefaultDirectoriesAndKeepsTheTable) {
    EXPECT_EQ(load(0, 0), 0u);
    EXPECT_EQ(g_opened_tries, (S{"default.ini", "D1/default.ini", "D2/default.ini"}));
    EXPECT_EQ(load(put(kName, ""), put(kDir, "")), 0u);
    EXPECT_EQ(g_opened_tries, (S{"default.ini", "D1/default.ini", "D2/default.ini"}));
    EXPECT_EQ(load(put(kName, "a.ini"), put(kDir, "here")), 0u);
    EXPECT_EQ(g_opened_tries, (S{"a.ini", "here/a.ini", "D2/a.ini"}));
    st32(kFramework + stream::kFirstDirectory, 0);
    EXPECT_EQ(load(kName, 0), 0u);
    EXPECT_EQ(g_opened_tries, (S{"a.ini", "D2/a.ini"})) << "no first directory: attempt 2 skipped";
    st32(kFramework + stream::kSecondDirectory, 0);
    EXPECT_EQ(load(kName, 0), 0u);
    EXPECT_EQ(g_opened_tries, (S{"a.ini", "/a.ini"})) << "attempt 3 is made all the same";
    EXPECT_EQ(dump(t), (S{"3:width=640", "11:x=1"}));
    EXPECT_EQ(group_names(t), (S{"Mine"}));
    EXPECT_TRUE(calls_of(24).empty()) << "nothing opened, nothing closed";
}

TEST_F(Loading, TheFirstNameThatOpensReplacesTheWholeTable) {
    g_files["D1/a.ini"] = "[Audio]\nrate = 22050\n";
    g_files["D2/a.ini"] = "[Audio]\nrate = 1\n";
    EXPECT_EQ(load(put(kName, "a.ini"), 0), 1u);
    EXPECT_EQ(g_opened_tries, (S{"a.ini", "D1/a.ini"}));
    EXPECT_EQ(dump(t), (S{"4:rate=22050", "-"}));
    EXPECT_TRUE(group_names(t).empty());
    EXPECT_EQ(calls_of(24).size(), 1u) << "closed after reading";
    const uint32_t joins = joins_made();
    g_files["a.ini"] = "[Input]\npad = 1\n";
    EXPECT_EQ(load(kName, 0), 1u);
    EXPECT_EQ(g_opened_tries, (S{"a.ini"}));
    EXPECT_EQ(joins_made(), joins) << "the name itself opened: no PathJoin made";
    EXPECT_EQ(dump(t), (S{"5:pad=1", "-"}));
}

class ParserLoading : public Loading {
protected:
    static inline uint32_t s_read_from = 0;
    static void read_text_standin() {
        s_read_from = mirel::arg(1);
        mirel::ret(4);
    }
};

TEST_F(ParserLoading, TheParserRemembersTheOpenedNameAndGivesItsStreamBack) {
    place(stream::kParserReadText, &read_text_standin);
    const uint32_t parser = make(parser_cls);
    const uint32_t source = new_buffer("before");
    st32(parser + stream::kParserSourceName, source);
    EXPECT_EQ(mirel::thiscall(&stream_parser_load_file, parser, 0u, 0u) & 0xFF, 0u);
    EXPECT_EQ(gstr(stream::text_of(source)), std::string("before"));
    EXPECT_EQ(ld32(parser + stream::kParserStream), 0u);
    g_files["D2/default.cfg"] = "element {}";
    EXPECT_EQ(mirel::thiscall(&stream_parser_load_file, parser, 0u, 0u) & 0xFF, 1u);
    EXPECT_EQ(gstr(stream::text_of(source)), std::string("D2/default.cfg"));
    ASSERT_NE(s_read_from, 0u);
    EXPECT_EQ(ld32(parser + stream::kParserStream), 0u) << "held only during the load";
    EXPECT_TRUE(freed(s_read_from)) << "the stream released";
}

class MemoryFiles : public SettingsWorld {
protected:
    static inline int s_stream_class_runs = 0;
    static void memory_stream_registration() {
        ++s_stream_class_runs;
        g_cpu.eax = 0;
        mirel::ret();
    }
    void SetUp() override {
        SettingsWorld::SetUp();
        s_stream_class_runs = 0;
        place(stream::kMemoryStreamRegistration, &memory_stream_registration);
        st32(stream::kListHeapId, 2);
        mirel::ccall(&stream_create_memory_file_list);
        const uint32_t name_member = member(20);
        st32(name_member + 8, stream::kMemoryFileName);
        st32(heap::kMemoryFileNameMember, name_member);
    }
    void reg(const std::string& name, uint32_t data, uint32_t size) {
        const uint32_t esp0 = g_cpu.esp;
        mirel::ccall(&stream_register_memory_file, put(kName, name), data, size);
        EXPECT_EQ(g_cpu.esp, esp0);
    }
    std::pair<uint32_t, uint32_t> find(const std::string& name) {
        g_cpu.esp -= 8;
        const uint32_t out = g_cpu.esp;
        mirel::ccall(&heap_memory_file_lookup, put(kName, name), out, out + 4);
        const std::pair<uint32_t, uint32_t> r{ld32(out), ld32(out + 4)};
        g_cpu.esp += 8;
        return r;
    }
    static int32_t files() { return lds32(ld32(stream::kMemoryFileList) + 8); }
};

TEST_F(MemoryFiles, TheFirstRegistrationOfANameIsTheOneFoundAndNamesAreExact) {
    ASSERT_NE(ld32(stream::kMemoryFileList), 0u);
    reg("settings.ini", 0x03000000, 10);
    reg("settings.ini", 0x03100000, 20);
    reg("Settings.ini", 0x03200000, 30);
    EXPECT_EQ(files(), 3);
    EXPECT_EQ(find("settings.ini"), (std::pair<uint32_t, uint32_t>{0x03000000, 10}));
    EXPECT_EQ(find("Settings.ini"), (std::pair<uint32_t, uint32_t>{0x03200000, 30}));
    EXPECT_EQ(find("other"), (std::pair<uint32_t, uint32_t>{0, 0}));
    const uint32_t first = ld32(ld32(ld32(stream::kMemoryFileList) + 16));
    EXPECT_EQ(ld32(first + 4) & 0x7FFFFF, 1u) << "the list holds the one reference";
    EXPECT_EQ(s_stream_class_runs, 3);
}

TEST_F(MemoryFiles, NoDataRecordsNothingButTheStreamClassIsRegisteredAllTheSame) {
    reg("empty", 0, 5);
    EXPECT_EQ(files(), 0);
    EXPECT_EQ(s_stream_class_runs, 1);
    reg("zero", 0x03000000, 0);
    EXPECT_EQ(files(), 1) << "a size of 0 is a file";
    st32(stream::kMemoryFileList, 0);
    reg("late", 0x03000000, 4);  // no list: refused, nothing written
    EXPECT_EQ(s_stream_class_runs, 3);
}

// A stream over memory files: open finds the name among the registered
// memory files.
void memory_open() {  // (name, mode), pops 8
    const uint32_t self = g_cpu.ecx, name = mirel::arg(1);
    g_opened_tries.push_back(gstr(name));
    g_cpu.esp -= 8;
    const uint32_t out = g_cpu.esp;
    mirel::ccall(&heap_memory_file_lookup, name, out, out + 4);
    const uint32_t data = ld32(out), size = ld32(out + 4);
    g_cpu.esp += 8;
    g_cpu.eax = 0;
    if (data != 0) {
        obj::string_slot_replace(self + stream::kStreamOpenedName, obj::intern(name));
        words_at(self + kStreamData, data, size);
        g_cpu.eax = self;
    }
    mirel::ret(8);
}

TEST_F(MemoryFiles, ASettingsTextRegisteredAsAMemoryFileLoadsUnderTheDefaultName) {
    const std::string text = "; built in\nbefore = 0\n[Framework]\nHeapSize = 4096\n[Video]\nwidth = 640\n"
                             "[Tools]\ngrid = 8\n# extra.ini\n";
    const uint32_t data = 0x03000000;
    std::memcpy(gptr(data), text.data(), text.size());
    st8(data + static_cast<uint32_t>(text.size()), 'X');  // no NUL needed: the size bounds it
    reg("default.ini", data, static_cast<uint32_t>(text.size()));
    const uint32_t t = new_table();
    slot_fn(stream_cls, 23, &memory_open);
    g_opened_tries.clear();
    EXPECT_EQ(mirel::thiscall(&stream_settings_load_file, t, put(kName, ""), 0u) & 0xFF, 1u);
    EXPECT_EQ(g_opened_tries, (S{"default.ini"}));
    EXPECT_EQ(dump(t), (S{"-1:before=0", "2:HeapSize=4096", "3:width=640", "11:grid=8"}));
    EXPECT_EQ(group_names(t), (S{"Tools"}));
    EXPECT_EQ(g_includes, (S{"# extra.ini"}));
}

class Utilities : public SettingsWorld {};

TEST_F(Utilities, NamedValuesAppendPairsToTwoListsMadeOnFirstUse) {
    const uint32_t manager = make(sized_class(20, 64));
    mirel::thiscall(&stream_manager_add_named_value, manager, put(kName, "speed"), 7u);
    const uint32_t names = ld32(manager + stream::kManagerNames), values = ld32(manager + stream::kManagerValues);
    ASSERT_NE(names, 0u);
    EXPECT_EQ(elements(values), (V{7}));
    mirel::thiscall(&stream_manager_add_named_value, manager, kName, 9u);
    EXPECT_EQ(ld32(manager + stream::kManagerNames), names) << "the lists are made once";
    EXPECT_EQ(elements(values), (V{7, 9}));
    S texts;
    for (uint32_t b : elements(names)) {
        texts.push_back(gstr(stream::text_of(b)));
        EXPECT_EQ(ld32(b + 4) & 0x7FFFFF, 1u);
    }
    EXPECT_EQ(texts, (S{"speed", "speed"}));
}

TEST_F(Utilities, ASlotGetsANewEmptyArrayAfterItsObjectIsReleased) {
    const uint32_t slot = 0x02550000, heap_word = 0x02550010;
    st32(heap_word, main_heap);
    st32(slot, 0);
    mirel::thiscall(&stream_replace_with_new_array, slot, heap_word);
    const uint32_t first = ld32(slot);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(lds32(first + 8), 0);
    mirel::thiscall(&stream_replace_with_new_array, slot, heap_word);
    EXPECT_TRUE(freed(first)) << "its last reference dropped";
    EXPECT_NE(ld32(slot), first);
}

class ApplyGroup : public SettingsWorld {
protected:
    static inline V s_configured;
    static inline bool s_ok = true;
    static void configure() {  // (status, table, group) -> status
        s_configured = {mirel::arg(2), mirel::arg(3)};
        st32(mirel::arg(1), ld32(s_ok ? core::kStatusOkWord : core::kStatusFailedWord));
        g_cpu.eax = mirel::arg(1);
        mirel::ret(12);
    }
    uint32_t target = 0;
    void SetUp() override {
        SettingsWorld::SetUp();
        s_configured.clear();
        s_ok = true;
        const uint32_t cls = sized_class(21, 64);
        slot_fn(cls, stream::kSlotConfigure, &configure);
        target = make(cls);
        st32(stream::kDefaultGroupName, put(0x02560000, "video"));
    }
    uint32_t apply(uint32_t table, uint32_t name) {
        const uint32_t status = 0x02570000, esp0 = g_cpu.esp;
        st32(status, 0x12345678);
        EXPECT_EQ(mirel::thiscall(&stream_apply_settings_group, target, status, table, name), status);
        EXPECT_EQ(g_cpu.esp, esp0);
        return ld32(status);
    }
};

TEST_F(ApplyGroup, FailsWithoutATableOrForAnUnknownGroupAndPassesTheSlotsVerdict) {
    EXPECT_EQ(apply(0, 0), kFailed) << "no table at all";
    EXPECT_TRUE(s_configured.empty());
    const uint32_t t = new_table();
    EXPECT_EQ(apply(t, put(kName, "Nowhere")), kFailed);
    EXPECT_TRUE(s_configured.empty());
    EXPECT_TRUE(group_names(t).empty()) << "the group is not added";
    EXPECT_EQ(apply(t, put(kName, "")), kOk);
    EXPECT_EQ(s_configured, (V{t, 3})) << "the default group name";
    st32(kFramework + stream::kFrameworkSettings, t);
    EXPECT_EQ(apply(0, put(kName, "Audio")), kOk);
    EXPECT_EQ(s_configured, (V{t, 4})) << "the framework's table";
    s_ok = false;
    EXPECT_EQ(apply(t, 0), kFailed);
}

class PairTable : public SettingsWorld {
protected:
    static void insert() {  // (status, key, value) -> status
        g_inserts.push_back(mirel::arg(2));
        g_inserts.push_back(mirel::arg(3));
        g_cpu.eax = mirel::arg(1);
        mirel::ret(12);
    }
    uint32_t table = 0;
    void SetUp() override {
        SettingsWorld::SetUp();
        const uint32_t cls = sized_class(22, 64);
        slot_fn(cls, stream::kPairInsert, &insert);
        table = make(cls);
    }
    uint32_t rehash(int32_t n) {
        const uint32_t status = 0x02570000;
        EXPECT_EQ(mirel::thiscall(&stream_pair_table_rehash, table, status, static_cast<uint32_t>(n)), status);
        return ld32(status);
    }
};

TEST_F(PairTable, RehashReinsertsEveryPairWithAKeyIntoTwoNZeroWords) {
    EXPECT_EQ(rehash(4), kOk) << "an empty table";
    const uint32_t first = ld32(table + stream::kPairArray);
    EXPECT_EQ(elements(first), (V(8, 0)));
    EXPECT_EQ(ld32(table + stream::kPairCount), 0u);
    set_elements(first, {11, 110, 0, 999, 33, 330, 44});  // an odd count: the last key has no value
    st32(table + stream::kPairCount, 3);
    st32(table + stream::kPairCleared, 5);
    EXPECT_EQ(rehash(3), kOk);
    EXPECT_EQ(g_inserts, (V{11, 110, 33, 330, 44, 0}));
    EXPECT_EQ(elements(ld32(table + stream::kPairArray)), (V(6, 0)));
    EXPECT_EQ(ld32(table + stream::kPairSlots), 3u);
    EXPECT_EQ(ld32(table + stream::kPairCount), 0u);
    EXPECT_EQ(ld32(table + stream::kPairCleared), 0u);
    EXPECT_TRUE(freed(first)) << "the old array released";
}

TEST_F(PairTable, ARehashWithoutStorageLeavesTheTableAsItWas) {
    EXPECT_EQ(rehash(2), kOk);
    const uint32_t array = ld32(table + stream::kPairArray);
    set_elements(array, {5, 50, 6, 60});
    st32(table + stream::kPairCount, 2);
    st8(main_heap + kRefuse, 1);
    EXPECT_EQ(rehash(64), kFailed);
    st8(main_heap + kRefuse, 0);
    EXPECT_EQ(ld32(table + stream::kPairArray), array);
    EXPECT_EQ(elements(array), (V{5, 50, 6, 60}));
    EXPECT_EQ(ld32(table + stream::kPairSlots), 2u);
    EXPECT_EQ(ld32(table + stream::kPairCount), 2u);
    EXPECT_TRUE(g_inserts.empty());
    EXPECT_EQ(ld32(array + 4) & 0x7FFFFF, 1u);
    EXPECT_EQ(rehash(-1), kFailed);
    EXPECT_EQ(rehash(0x08000000), kFailed) << "an array made, but no storage for its slots";
    EXPECT_EQ(ld32(table + stream::kPairArray), array);
    EXPECT_EQ(ld32(table + stream::kPairSlots), 2u);
}

class Registry : public SettingsWorld {
protected:
    static inline V s_order;
    static void rebuild() {
        s_order.push_back(1);
        mirel::ret();
    }
    static void instances() {
        s_order.push_back(2);
        mirel::ret();
    }
};

TEST_F(Registry, AddingToAFullPairArrayGrowsItKeepingThePairsInOrder) {
    s_order.clear();
    place(stream::kRegistryRebuild, &rebuild);
    place(stream::kInstanceListRebuild, &instances);
    const uint32_t registry = make(sized_class(23, 64));
    const uint32_t pairs = new_array();
    const uint32_t block = bump(main_heap, 16, 4);
    words(block, {1, 10, 2, 20});
    words(pairs + 8, {2, 2, block});
    st32(registry + stream::kRegistryPairs, pairs);
    mirel::thiscall(&stream_registry_add_pair, registry, 3u, 30u);
    EXPECT_EQ(lds32(pairs + 8), 3);
    const uint32_t data = ld32(pairs + 16);
    EXPECT_EQ((V{ld32(data), ld32(data + 4), ld32(data + 8), ld32(data + 12), ld32(data + 16), ld32(data + 20)}),
              (V{1, 10, 2, 20, 3, 30}));
    EXPECT_EQ(s_order, (V{1, 2}));
}

}  // namespace
