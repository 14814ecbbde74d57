// Test world of the framework's start-up code: the object-model world's main
// heap (grown to 8 MiB) as the heap of every id, stand-ins that record their
// calls at the guest addresses of the neighbours, a type initialisation that
// gives each class slot a test class, an instance creator that makes zeroed
// objects of those classes, and a small model of settings tables (entries
// found by group and name, with value texts).
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/app/app_test_support.h"
#include "game/heap/object_model_test_support.h"
#include "game/stream/config_text.h"
#include "game/stream/framework_setup.h"

namespace stream_test {

using namespace om_test;
using apptest::count;
using apptest::first;
using apptest::g_action;
using apptest::g_answer;
using apptest::g_log;
using apptest::order;
using mirel::arg;
using mirel::ret;

inline constexpr uint32_t kRegion = 0x03000000, kRegionSize = 0x00800000;

// Class slot -> instance size of the classes the code under test creates.
inline std::map<uint32_t, uint32_t> g_sizes;
// Registration -> class slot.
inline std::map<uint32_t, uint32_t> g_slots;
// Registration functions in the order of their first type initialisation.
inline std::vector<uint32_t> g_registered;
// Objects made by the creator, in order, with their class slot.
inline std::vector<std::pair<uint32_t, uint32_t>> g_made;

// Settings model: a table's entries by (group, name) -> entry address.
struct Entry {
    int32_t group;
    std::string name;
    uint32_t at;
};
inline std::map<uint32_t, std::vector<Entry>> g_tables;
// Run after the creator made an object (object, class slot).
inline std::function<void(uint32_t, uint32_t)> g_made_hook;

class StreamWorld : public ObjectModelTest {
public:
    static constexpr uint32_t kCtxOwn = 0x00702000;  // the heap context of the world
    static constexpr uint32_t kTexts = 0x04000000;
    static constexpr uint32_t kEntries = 0x04100000;

protected:
    static inline StreamWorld* s_world = nullptr;
    uint32_t next_class = 1;
    uint32_t next_text = kTexts;
    uint32_t next_entry = kEntries;
    uint32_t buffer_class = 0;

    void SetUp() override {
        ObjectModelTest::SetUp();
        s_world = this;
        g_log.clear();
        g_answer.clear();
        g_action.clear();
        g_sizes.clear();
        g_slots.clear();
        g_registered.clear();
        g_made.clear();
        g_tables.clear();
        g_made_hook = nullptr;
        words(main_heap + 0x14, {kRegion, kRegion + kRegionSize, kRegion});
        buffer_class = test_class(90);
        base_context(context(2, {{0, main_heap}, {2, main_heap}, {3, main_heap}, {7, main_heap}}));
        for (uint32_t k : {40u, 41u, 44u}) ctx_slot(k);
        st32(stream::startup::kClassHeapId, 7);
        st32(stream::startup::kOperatorNewHeapId, 2);
        st32(stream::startup::kPackageHeapIdHolder, 2);
        st32(stream::startup::kContentHeapIdHolder, 2);
        cstr(0x0030AC04, "");
        cstr(stream::startup::kNumberFormat, "%d");
        st32(stream::startup::kEmptyTextPtr, 0x0030AC04);
        // Object slots the code under test calls that the world records.
#define SW_STUB(k, n) place(kStubs + 16 * (k), &recorded<k, n>)
        SW_STUB(22, 5); SW_STUB(40, 0); SW_STUB(88, 1); SW_STUB(19, 0); SW_STUB(24, 0);
        SW_STUB(34, 0); SW_STUB(35, 0); SW_STUB(36, 0);
#undef SW_STUB
        place(stream::startup::kObjRunTypeInit, &type_init);
        place(stream::startup::kObjCreateInstance, &create);
    }

    // Slot k of the world's heap context records its call.
    void ctx_slot(uint32_t k) {
        st32(kCtxVt + 4 * k, kFn + 0x800 + 16 * k);
        place(kFn + 0x800 + 16 * k, k == 44 ? &recorded<44, 1> : k == 40 ? &recorded<40, 0>
                                                                          : &recorded<41, 0>);
    }

    // A stand-in recording (address, ECX, first three arguments) and popping
    // `Pops` bytes.
    template <uint32_t A, uint32_t Pops = 0>
    void stub(uint32_t answer = 0) {
        place(A, &apptest::stand_in<A, Pops>);
        if (answer != 0) g_answer[A] = answer;
    }

    // A class the code under test may create.
    void klass(uint32_t reg, uint32_t slot, uint32_t size) {
        g_slots[reg] = slot;
        g_sizes[slot] = size;
    }

    static void type_init() {
        const uint32_t reg = arg(1);
        g_log.push_back({stream::startup::kObjRunTypeInit, g_cpu.ecx, reg, 0, 0});
        bool seen = false;
        for (uint32_t r : g_registered) seen = seen || r == reg;
        if (!seen) g_registered.push_back(reg);
        auto it = g_slots.find(reg);
        if (it != g_slots.end() && ld32(it->second) == 0)
            st32(it->second, s_world->test_class(s_world->next_class++));
        g_cpu.eax = 0;
        ret();
    }
    static void create() {
        const uint32_t cls = g_cpu.ecx, heap = arg(1);
        uint32_t slot = 0;
        for (auto& [reg, s] : g_slots) {
            if (ld32(s) == cls) slot = s;
        }
        g_log.push_back({stream::startup::kObjCreateInstance, cls, heap, slot, 0});
        const uint32_t size = g_sizes.count(slot) ? g_sizes[slot] : 0x40;
        const uint32_t self = s_world->instance(cls, size < 8 ? 8 : size);
        g_made.push_back({self, slot});
        if (g_made_hook) g_made_hook(self, slot);
        g_cpu.eax = self;
        ret(4);
    }
    // The first object made of the class in `slot` (0 when none).
    static uint32_t made(uint32_t slot, size_t nth = 0) {
        for (auto& [o, s] : g_made) {
            if (s == slot && nth-- == 0) return o;
        }
        return 0;
    }

    // A text in the world's text area.
    uint32_t text(const std::string& s) {
        const uint32_t at = next_text;
        next_text += (static_cast<uint32_t>(s.size()) + 16) & ~7u;
        return cstr(at, s);
    }
    // A StringBuffer-like object (count word 1, heap byte 0) holding `s`.
    uint32_t buffer(const std::string& s) {
        const uint32_t b = instance(buffer_class, 16);
        const uint32_t t = text(s);
        st32(b + 8, s.empty() ? 0 : t);
        st32(b + 12, static_cast<uint32_t>(s.size()));
        return b;
    }

    // Settings model: a setting (group, name) = value in `table`, with a
    // SettingsEntry in guest memory (+8 group, +12 value buffer, +16 name
    // buffer).
    uint32_t setting(uint32_t table, int32_t group, const std::string& name, const std::string& value) {
        for (Entry& e : g_tables[table]) {
            if (e.group == group && e.name == name) {
                st32(e.at + 12, buffer(value));
                return e.at;
            }
        }
        const uint32_t at = next_entry;
        next_entry += 0x20;
        words(at, {0, 1, static_cast<uint32_t>(group), buffer(value), buffer(name)});
        g_tables[table].push_back({group, name, at});
        return at;
    }
    std::string value(uint32_t table, int32_t group, const std::string& name) {
        for (Entry& e : g_tables[table]) {
            if (e.group == group && e.name == name) return gstr(stream::startup::text_of(ld32(e.at + 12)));
        }
        return "<missing>";
    }
    // The lookup of the settings table: method (group, name, add8), pops 12.
    static void lookup() {
        const uint32_t table = g_cpu.ecx, group = arg(1), name = arg(2), add = arg(3) & 0xFF;
        g_log.push_back({stream::startup::kConfigLookup, table, group, name, add});
        uint32_t found = 0;
        for (Entry& e : g_tables[table]) {
            if (e.group == static_cast<int32_t>(group) && e.name == gstr(name)) found = e.at;
        }
        if (found == 0 && add != 0) found = s_world->setting(table, static_cast<int32_t>(group), gstr(name), "");
        g_cpu.eax = found;
        ret(12);
    }
    void use_settings_model() { place(stream::startup::kConfigLookup, &lookup); }
};

}  // namespace stream_test
