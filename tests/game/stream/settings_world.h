// A world for the settings table and the stream objects: heaps, the process
// string pool, the classes the table creates (StringBuffer, SettingsEntry
// with its two StringBuffer members, arrays of the RefArray layout, a
// stream over host texts, PathJoin), the texts of the image the code reads
// (group names, scan and print formats, flag texts) and stand-ins for the
// neighbours that are not built here (the group number of a name, the
// include line, the parser's text reader).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "game/obj/array_append.h"
#include "game/obj/instances.h"
#include "game/obj/interning_test_support.h"
#include "game/obj/release.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"

namespace settings_world {

using namespace intern_test;
using V = std::vector<uint32_t>;
using S = std::vector<std::string>;

// Classes (test class n) and the registrations that stand for theirs.
inline constexpr uint32_t kStringBufferN = 1, kEntryN = 2, kArrayN = 3, kTableN = 4, kStreamN = 5,
                          kJoinN = 6, kTextN = 7, kParserN = 8, kMemoryFileN = 9;
// Member descriptors of the entry (value, name) and their table.
inline constexpr uint32_t kEntryMemberVt = 0x02060000;
inline constexpr uint32_t kMoreStubs = 0x00504000;  // stand-ins placed here
inline constexpr uint32_t kImageTexts = 0x02400000;

// The fixed group names (groups 0..10).
inline const S kFixedNames = {"Global", "System", "Framework", "Video", "Audio", "Input",
                              "Network", "Debug", "Game", "Scene", "Editor"};

// Host texts the test stream can open, by name; and what was tried.
inline std::map<std::string, std::string> g_files;
inline S g_opened_tries;
inline S g_includes;
inline V g_inserts;  // pair-table inserts: key, value, ...

// Host helpers usable from static stand-ins.
inline uint32_t put(uint32_t at, const std::string& s) {
    std::memcpy(gptr(at), s.c_str(), s.size() + 1);
    return at;
}

// The stream object: +12 the opened name, +16 data, +20 size, +24 position.
inline constexpr uint32_t kStreamData = 16, kStreamSize = 20, kStreamPos = 24;

class SettingsWorld : public InterningTest {
protected:
    uint32_t sb_cls = 0, entry_cls = 0, array_cls_ = 0, table_cls = 0, stream_cls = 0,
             join_cls = 0, text_cls = 0, parser_cls = 0, file_cls = 0;
    uint32_t next_stub = kMoreStubs;

    uint32_t stub(mirel_fn fn) {
        const uint32_t at = next_stub;
        next_stub += 16;
        place(at, fn);
        return at;
    }
    uint32_t sized_class(uint32_t n, uint32_t size, std::vector<uint32_t> members = {}) {
        const uint32_t c = test_class(n, 0, members);
        st32(c + obj::kClassInstanceSize, size);
        return c;
    }
    // A table slot pointed at a stand-in.
    void slot_fn(uint32_t cls, uint32_t slot, mirel_fn fn) { st32(cls + 0x800 + 4 * slot, stub(fn)); }

    void SetUp() override {
        InterningTest::SetUp();
        // A roomier region for the main heap (settings texts and buffers).
        st32(main_heap + kRegionEnd, ld32(main_heap + kRegion) + 0x400000);
        base_context(context(0, {{2, main_heap}, {kPoolHeapId, main_heap}}));
        g_files.clear();
        g_opened_tries.clear();
        g_includes.clear();
        g_inserts.clear();
        sb_cls = sized_class(kStringBufferN, 16);
        // Entry members: value at +12, name at +16; slot 31 makes the buffer,
        // slot 30 releases it.
        for (uint32_t k = 0; k < 64; ++k) st32(kEntryMemberVt + 4 * k, kStubs + 16 * k);
        st32(kEntryMemberVt + 4 * core::kMemberInit, stub(&member_make_buffer));
        st32(kEntryMemberVt + 4 * core::kMemberRelease, stub(&member_release_buffer));
        const uint32_t value = member(1), name = member(2);
        st32(value, kEntryMemberVt);
        st32(name, kEntryMemberVt);
        st32(value + 8, stream::kEntryValue);
        st32(name + 8, stream::kEntryName);
        entry_cls = sized_class(kEntryN, 20, {value, name});
        array_class(4, false);
        st32(array_cls + obj::kClassInstanceSize, 20);
        array_cls_ = array_cls;
        table_cls = sized_class(kTableN, 24);
        stream_cls = sized_class(kStreamN, 48);
        join_cls = sized_class(kJoinN, 12);
        text_cls = sized_class(kTextN, 16);
        parser_cls = sized_class(kParserN, 56);
        file_cls = sized_class(kMemoryFileN, 20);
        slot_fn(stream_cls, 23, &stream_open);
        slot_fn(stream_cls, 24, &stream_close);
        slot_fn(stream_cls, 31, &stream_next);
        slot_fn(stream_cls, 21, &stream_open_code);
        slot_fn(stream_cls, 25, &stream_read);
        slot_fn(stream_cls, 36, &stream_seek);
        slot_fn(stream_cls, 37, &stream_position);
        slot_fn(join_cls, 21, &join);
        st32(stream::kStringBufferSlot, sb_cls);
        st32(stream::kEntrySlot, entry_cls);
        st32(stream::kStreamSlot, stream_cls);
        st32(stream::kPathJoinSlot, join_cls);
        st32(stream::kMemoryFileSlot, file_cls);
        st32(stream::kMemoryFileListSlot, array_cls_);
        for (uint32_t reg : {stream::kStringBufferRegistration, stream::kEntryRegistration,
                             stream::kStreamRegistration, stream::kPathJoinRegistration,
                             stream::kMemoryFileRegistration, stream::kMemoryFileListRegistration,
                             stream::kMemoryStreamRegistration, stream::kNameListRegistration,
                             stream::kValueListRegistration, stream::kWordArrayRegistration,
                             stream::kNewArrayRegistration}) {
            place(reg, &registration);
        }
        for (uint32_t slot : {stream::kNameListSlot, stream::kValueListSlot, stream::kWordArraySlot,
                              stream::kNewArraySlot}) {
            st32(slot, array_cls_);
        }
        // Texts of the image.
        uint32_t at = kImageTexts;
        for (size_t i = 0; i < kFixedNames.size(); ++i) {
            st32(stream::kFixedGroupNames + 4 * static_cast<uint32_t>(i), at);
            at = text(at, kFixedNames[i]);
        }
        cstr(stream::kScanWord, "%s");
        cstr(stream::kScanGroup, "[%[^]]]");
        cstr(stream::kScanSetting, "%[^= \t] %c %[^\n]");
        cstr(stream::kReadFlagName, "SettingsReadFlag");
        cstr(stream::kScanInt, "%d");
        cstr(stream::kPrintInt, "%d");
        cstr(stream::kScanFloat, "%f");
        cstr(stream::kPrintFloat, "%f");
        cstr(stream::kTrueText, "true");
        cstr(stream::kFalseText, "false");
        cstr(stream::kListJoin, ",");
        cstr(stream::kOpenModeRead, "r");
        cstr(stream::kDefaultSettingsName, "default.ini");
        cstr(stream::kDefaultConfigName, "default.cfg");
        st32(core::kEmptyNamePtr, cstr(0x02480000, ""));
        place(stream::kGroupOfName, &group_of_name);
        place(stream::kConfigInclude, &include);
        st32(kFramework + stream::kFrameworkSettings, 0);
        g_calls.clear();
    }

    static uint32_t text(uint32_t at, const std::string& s) {
        std::memcpy(gptr(at), s.c_str(), s.size() + 1);
        return (at + static_cast<uint32_t>(s.size()) + 4) & ~3u;
    }

    // Objects of the test classes, made as the code makes them.
    static uint32_t make(uint32_t cls) { return obj::create_instance(cls, 0); }
    uint32_t new_array(std::initializer_list<uint32_t> items = {}) {
        const uint32_t a = make(array_cls_);
        for (uint32_t i : items) mirel::thiscall(&obj_refarray_push, a, i);
        return a;
    }
    uint32_t new_table(bool case_sensitive = true) {
        const uint32_t t = make(table_cls);
        st32(t + stream::kTableEntries, new_array());
        st32(t + stream::kTableStream, make(stream_cls));
        st32(t + stream::kTableGroupNames, new_array());
        st8(t + stream::kTableReadFlag, 0);
        st8(t + stream::kTableCaseSensitive, case_sensitive ? 1 : 0);
        return t;
    }
    uint32_t new_buffer(const std::string& s) {
        const uint32_t b = make(sb_cls);
        cstr(0x02470000, s);
        stream::assign(b, 0x02470000);
        return b;
    }

    // Calls as the guest does.
    static uint32_t lookup(uint32_t table, int32_t group, const std::string& name, bool add) {
        put(0x02450000, name);
        return mirel::thiscall(&stream_config_lookup, table, static_cast<uint32_t>(group), 0x02450000u,
                               add ? 1u : 0u);
    }
    static std::string value(uint32_t entry) { return gstr(stream::text_of(ld32(entry + stream::kEntryValue))); }
    static std::string name_of(uint32_t entry) { return gstr(stream::text_of(ld32(entry + stream::kEntryName))); }
    // The table's settings: "group:name=value" in slot order, "-" for an empty slot.
    static S dump(uint32_t table) {
        S out;
        const uint32_t a = ld32(table + stream::kTableEntries);
        for (int32_t i = 0; i < lds32(a + 8); ++i) {
            const uint32_t e = ld32(ld32(a + 16) + 4 * i);
            out.push_back(e == 0 ? "-" : std::to_string(lds32(e + 8)) + ":" + name_of(e) + "=" + value(e));
        }
        return out;
    }
    static S group_names(uint32_t table) {
        S out;
        const uint32_t a = ld32(table + stream::kTableGroupNames);
        for (int32_t i = 0; i < lds32(a + 8); ++i) out.push_back(gstr(stream::text_of(ld32(ld32(a + 16) + 4 * i))));
        return out;
    }
    // Reads `text` through a fresh stream into the table (overwrite flag).
    uint32_t read_text(uint32_t table, const std::string& body, bool overwrite = true) {
        const uint32_t s = make(stream_cls);
        set_stream_text(s, body);
        mirel::thiscall(&stream_config_read_file, table, s, overwrite ? 1u : 0u);
        return s;
    }
    void set_stream_text(uint32_t s, const std::string& body) {
        const uint32_t data = mirel::vcall(main_heap, core::kHeapAlloc, static_cast<uint32_t>(body.size() + 1));
        std::memcpy(gptr(data), body.data(), body.size());
        words(s + kStreamData, {data, static_cast<uint32_t>(body.size()), 0});
    }

    // ---- stand-ins
    static void registration() {
        g_cpu.eax = 0;
        mirel::ret();
    }
    // Member slot 31 (object): a new StringBuffer at the member's offset.
    static void member_make_buffer() {
        const uint32_t member = g_cpu.ecx, object = mirel::arg(1);
        st32(object + ld32(member + 8),
             obj::create_instance(ld32(stream::kStringBufferSlot), heap::owner_heap(object)));
        mirel::ret(4);
    }
    static void member_release_buffer() {
        const uint32_t member = g_cpu.ecx, object = mirel::arg(1);
        obj::drop_ref(ld32(object + ld32(member + 8)));
        mirel::ret(4);
    }
    // The group number of a name: (name, add), pops 8.
    static void group_of_name() {
        const uint32_t table = g_cpu.ecx, name = mirel::arg(1);
        const bool add = (mirel::arg(2) & 0xFF) != 0;
        auto same = [](const char* a, const char* b) { return strcasecmp(a, b) == 0; };
        int32_t group = -1;
        for (size_t i = 0; i < kFixedNames.size() && group < 0; ++i) {
            if (same(kFixedNames[i].c_str(), gstr(name))) group = static_cast<int32_t>(i);
        }
        const uint32_t names = ld32(table + stream::kTableGroupNames);
        for (int32_t i = 0; group < 0 && i < lds32(names + 8); ++i) {
            if (std::string(gstr(stream::text_of(ld32(ld32(names + 16) + 4 * i)))) == gstr(name)) group = 11 + i;
        }
        if (group < 0 && add) {
            const uint32_t b = stream::new_string_buffer(table);
            stream::assign(b, name);
            mirel::thiscall(&obj_refarray_push, names, b);
            obj::drop_ref(b);
            group = 11 + lds32(names + 8) - 1;
        }
        g_cpu.eax = static_cast<uint32_t>(group);
        mirel::ret(8);
    }
    // Include lines: (stream, line, &counter, overwrite), pops 16.
    static void include() {
        g_includes.push_back(gstr(mirel::arg(2)));
        mirel::ret(16);
    }
    // Stream slot 23: (name, mode), pops 8 -> the stream or 0.
    static void stream_open() {
        const uint32_t self = g_cpu.ecx;
        const std::string name = gstr(mirel::arg(1));
        g_opened_tries.push_back(name);
        const auto it = g_files.find(name);
        g_cpu.eax = 0;
        if (it != g_files.end()) {
            obj::string_slot_replace(self + stream::kStreamOpenedName, obj::intern(mirel::arg(1)));
            const uint32_t data = mirel::vcall(heap::owner_heap(self), core::kHeapAlloc,
                                               static_cast<uint32_t>(it->second.size() + 1));
            std::memcpy(gptr(data), it->second.data(), it->second.size());
            st32(self + kStreamData, data);
            st32(self + kStreamSize, static_cast<uint32_t>(it->second.size()));
            st32(self + kStreamPos, 0);
            g_cpu.eax = self;
        }
        mirel::ret(8);
    }
    // Slot 21: (status, mode), pops 8: opens the name held at +12.
    static void stream_open_code() {
        const uint32_t self = g_cpu.ecx, status = mirel::arg(1);
        const uint32_t name = ld32(self + stream::kStreamOpenedName);
        const auto it = name == 0 ? g_files.end() : g_files.find(gstr(name));
        g_opened_tries.push_back(name == 0 ? "" : gstr(name));
        if (it != g_files.end()) {
            const uint32_t data = mirel::vcall(heap::owner_heap(self), core::kHeapAlloc,
                                               static_cast<uint32_t>(it->second.size() + 1));
            std::memcpy(gptr(data), it->second.data(), it->second.size());
            st32(self + kStreamData, data);
            st32(self + kStreamSize, static_cast<uint32_t>(it->second.size()));
            st32(self + kStreamPos, 0);
        }
        st32(status, ld32(it != g_files.end() ? core::kStatusOkWord : core::kStatusFailedWord));
        g_cpu.eax = status;
        mirel::ret(8);
    }
    // Slot 25: (buffer, size, count), pops 12 -> whole elements read.
    static void stream_read() {
        const uint32_t self = g_cpu.ecx, buffer = mirel::arg(1), size = mirel::arg(2), count = mirel::arg(3);
        const uint32_t pos = ld32(self + kStreamPos), left = ld32(self + kStreamSize) - pos;
        const uint32_t n = size == 0 ? 0 : std::min(count, left / size);
        gmemcpy(buffer, ld32(self + kStreamData) + pos, n * size);
        st32(self + kStreamPos, pos + n * size);
        g_cpu.eax = n;
        mirel::ret(12);
    }
    static void stream_seek() {  // (offset, origin), pops 8
        const uint32_t self = g_cpu.ecx;
        const uint32_t base = mirel::arg(2) == 2 ? ld32(self + kStreamSize) : 0;
        st32(self + kStreamPos, base + mirel::arg(1));
        g_cpu.eax = 0;
        mirel::ret(8);
    }
    static void stream_position() {
        g_cpu.eax = ld32(g_cpu.ecx + kStreamPos);
        mirel::ret();
    }
    static void stream_close() {
        record(24, 0);
        mirel::ret();
    }
    static void stream_next() {
        const uint32_t self = g_cpu.ecx, pos = ld32(self + kStreamPos);
        if (pos >= ld32(self + kStreamSize)) {
            g_cpu.eax = 0xFFFFFFFFu;
        } else {
            g_cpu.eax = ld8(ld32(self + kStreamData) + pos);
            st32(self + kStreamPos, pos + 1);
        }
        mirel::ret();
    }
    // PathJoin slot 21: (out, name), pops 8: a text object "dir/name".
    static void join() {
        const uint32_t self = g_cpu.ecx, out = mirel::arg(1), name = mirel::arg(2);
        const uint32_t dir = ld32(self + 8);
        const std::string joined = std::string(dir == 0 ? "" : gstr(dir)) + "/" + (name == 0 ? "" : gstr(name));
        const uint32_t t = obj::create_instance(ObjectModelTest::kClasses + 0x1000 * kTextN, heap::owner_heap(self));
        put(0x02440000, joined);
        st32(t + 8, obj::intern(0x02440000));
        st32(out, t);
        g_cpu.eax = out;
        mirel::ret(8);
    }
};

}  // namespace settings_world
