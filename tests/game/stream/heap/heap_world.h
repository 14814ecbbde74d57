// A small guest world for the heap configuration routines: a framework
// context with a settings table answered from a host map, objects created
// by class, reference counts, object lists, string setters, and a call log.
// Every service is a stand-in placed at its guest address.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/stream/heap_config.h"
#include "support/guest_fixture.h"

void rtl_sscanf();
void core_parse_bool();

namespace world {

using namespace mirel;
using namespace stream_heap;

inline constexpr uint32_t kFw = 0x00500000, kTable = 0x00510000, kCallerTable = 0x00518000;
inline constexpr uint32_t kContext = 0x00520000;  // a HeapContext (6,644 bytes)
inline constexpr uint32_t kContextVt = 0x00530000;
inline constexpr uint32_t kEmptyTextAddr = 0x00540000;

struct State {
    uint32_t bump = 0x01000000;
    uint32_t next_fn = 0x00800000;
    std::map<uint32_t, std::map<std::string, std::string>> settings;  // table -> name -> text
    std::map<uint32_t, uint32_t> class_vtable;  // descriptor -> instance vtable
    std::map<uint32_t, uint32_t> class_of;      // object -> descriptor
    std::map<uint32_t, uint32_t> heap_of;       // object -> heap it was created on
    std::vector<uint32_t> created;
    std::vector<uint32_t> destroyed;
    std::vector<std::string> calls;
    uint32_t fail_create = 0;  // descriptor whose creation gives 0
};
inline State g;

inline uint32_t alloc(uint32_t size) {
    const uint32_t a = g.bump;
    g.bump += (size + 15) & ~15u;
    gmemset(a, 0, size);
    return a;
}
inline uint32_t text(const std::string& s) {
    const uint32_t a = alloc(static_cast<uint32_t>(s.size()) + 1);
    gstrcpy(a, s.c_str());
    return a;
}
inline std::string str(uint32_t a) { return a ? std::string(gstr(a)) : std::string("<null>"); }
inline void log(const std::string& s) { g.calls.push_back(s); }
inline std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}
inline uint32_t fn(mirel_fn f) {
    const uint32_t a = g.next_fn;
    g.next_fn += 16;
    mirel_manual_register(a, f);
    return a;
}
// A class: its descriptor word in `slot`, instances get a vtable of 128
// slots, each a logging stand-in unless set.
inline uint32_t make_class(uint32_t slot, uint32_t descriptor) {
    st32(slot, descriptor);
    const uint32_t vt = alloc(4 * 128);
    g.class_vtable[descriptor] = vt;
    return vt;
}
inline void set_slot(uint32_t vtable, uint32_t slot, mirel_fn f) { st32(vtable + 4 * slot, fn(f)); }
inline uint32_t new_object(uint32_t vtable, uint32_t size = 0x200) {
    const uint32_t o = alloc(size);
    st32(o, vtable);
    st32(o + 4, 1);
    return o;
}
inline uint32_t refs(uint32_t o) { return ld32(o + 4) & 0x7FFFFF; }

// ----------------------------------------------------------- stand-ins
inline void sv_create() {  // this = descriptor; (heap)
    const uint32_t cls = g_cpu.ecx, heap = arg(1);
    uint32_t o = 0;
    if (cls != g.fail_create && g.class_vtable.count(cls)) {
        o = new_object(g.class_vtable[cls]);
        g.class_of[o] = cls;
        g.heap_of[o] = heap;
        if (cls == 0x00600200) st32(o + 20, alloc(20));  // a configuration's list
        g.created.push_back(o);
    }
    g_cpu.eax = o;
    ret(4);
}
inline void sv_release() {  // this = object
    const uint32_t o = g_cpu.ecx;
    const uint32_t c = ld32(o + 4) - 1;
    st32(o + 4, c);
    if ((c & 0x7FFFFF) == 0) g.destroyed.push_back(o);
    ret();
}
inline void sv_lookup() {  // this = table; (group, name, add)
    const uint32_t table = g_cpu.ecx, group = arg(1), name = arg(2);
    uint32_t entry = 0;
    auto t = g.settings.find(table);
    if (group == 2 && t != g.settings.end()) {
        auto it = t->second.find(gstr(name));
        if (it != t->second.end()) {
            entry = alloc(20);
            const uint32_t value = alloc(16);
            st32(value + 8, text(it->second));
            st32(value + 12, static_cast<uint32_t>(it->second.size()));
            st32(entry + 8, 2);
            st32(entry + 12, value);
        }
    }
    g_cpu.eax = entry;
    ret(12);
}
inline void sv_get_string() {  // this = table; (group, name, slot, default, back)
    const uint32_t table = g_cpu.ecx, name = arg(2), slot = arg(3), fallback = arg(4);
    auto t = g.settings.find(table);
    uint32_t v = fallback;
    uint32_t ok = 0;
    if (t != g.settings.end()) {
        auto it = t->second.find(gstr(name));
        if (it != t->second.end()) {
            v = text(it->second);
            ok = 1;
        }
    }
    st32(slot, v);
    g_cpu.eax = ok;
    ret(20);
}
template <uint32_t Off>
inline void sv_set_text() {  // this = object; (text)
    const uint32_t t = arg(1);
    st32(g_cpu.ecx + Off, t ? text(gstr(t)) : 0);
    ret(4);
}
inline uint32_t list_of(uint32_t holder) { return ld32(holder + 20); }
inline void list_push(uint32_t list, uint32_t o) {
    uint32_t n = ld32(list + 8), cap = ld32(list + 12), data = ld32(list + 16);
    if (n == cap) {
        const uint32_t bigger = alloc(4 * (cap * 2 + 4));
        for (uint32_t i = 0; i < n; ++i) st32(bigger + 4 * i, ld32(data + 4 * i));
        st32(list + 16, bigger);
        st32(list + 12, cap * 2 + 4);
        data = bigger;
    }
    st32(data + 4 * n, o);
    st32(list + 8, n + 1);
}
inline std::vector<uint32_t> items(uint32_t list) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < ld32(list + 8); ++i) v.push_back(ld32(ld32(list + 16) + 4 * i));
    return v;
}
inline void release(uint32_t o) {
    if (o == 0) return;
    const uint32_t esp = g_cpu.esp, ecx = g_cpu.ecx, eax = g_cpu.eax;
    g_cpu.ecx = o;
    push(0);
    sv_release();
    g_cpu.esp = esp;
    g_cpu.ecx = ecx;
    g_cpu.eax = eax;
}
inline void sv_adopt() {  // this = holder; (object)
    if (arg(1)) list_push(list_of(g_cpu.ecx), arg(1));
    ret(4);
}
inline void sv_append() {
    if (arg(1)) {
        list_push(list_of(g_cpu.ecx), arg(1));
        st32(arg(1) + 4, ld32(arg(1) + 4) + 1);
    }
    ret(4);
}
inline void sv_remove() {
    const uint32_t list = list_of(g_cpu.ecx), o = arg(1);
    std::vector<uint32_t> v = items(list);
    auto it = std::find(v.begin(), v.end(), o);
    if (it != v.end()) {
        v.erase(it);
        for (uint32_t i = 0; i < v.size(); ++i) st32(ld32(list + 16) + 4 * i, v[i]);
        st32(ld32(list + 16) + 4 * v.size(), 0);
        st32(list + 8, static_cast<uint32_t>(v.size()));
        release(o);
    }
    ret(4);
}
inline void sv_release_all() {  // this = holder
    const uint32_t list = list_of(g_cpu.ecx);
    for (uint32_t o : items(list)) release(o);
    for (uint32_t i = 0; i < ld32(list + 8); ++i) st32(ld32(list + 16) + 4 * i, 0);
    st32(list + 8, 0);
    ret();
}
inline void sv_release_range() {  // this = list; (start, count)
    const uint32_t list = g_cpu.ecx, start = arg(1), count = arg(2);
    for (uint32_t i = start; i < start + count; ++i) release(ld32(ld32(list + 16) + 4 * i));
    ret(8);
}
inline void sv_find_name() {  // this = configuration; (name)
    uint32_t found = 0;
    for (uint32_t d : items(list_of(g_cpu.ecx)))
        if (d && ld32(d + 8) && arg(1) && std::strcmp(gstr(ld32(d + 8)), gstr(arg(1))) == 0) {
            found = d;
            break;
        }
    g_cpu.eax = found;
    ret(4);
}
inline void sv_find_second() {
    uint32_t found = 0;
    if (arg(1) && ld8(arg(1)))
        for (uint32_t d : items(list_of(g_cpu.ecx)))
            if (d && ld32(d + 20) && std::strcmp(gstr(ld32(d + 20)), gstr(arg(1))) == 0) {
                found = d;
                break;
            }
    g_cpu.eax = found;
    ret(4);
}
inline void sv_heap_for_id() {  // cdecl (id): slot 22 of the default context
    g_cpu.eax = vcall(ld32(0x003B67BC), 22, arg(1));
    ret();
}

// Fixture base: framework, settings, classes and the common services.
class World : public GuestMemoryTest {
protected:
    uint32_t descriptor_vt = 0, config_vt = 0, allocator_vt = 0, default_heap_vt = 0, sub_heap_vt = 0;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        g = State{};
        st32(kFramework, kFw);
        st32(kFw + 0x38, kTable);
        st32(kStatusOk, 0);
        st32(kStatusFailed, 1);
        cstr(kEmptyTextAddr, "");
        st32(kEmptyName, kEmptyTextAddr);
        cstr(kEmptyText, "");
        cstr(kScanInt, "%d");
        g.settings[kTable];
        place(kRtlSscanf, &rtl_sscanf);
        place(kParseBool, &core_parse_bool);
        place(kConfigLookup, &sv_lookup);
        place(kConfigGetString, &sv_get_string);
        place(kCreateInstance, &sv_create);
        place(kObjectRelease, &sv_release);
        place(kList20Adopt, &sv_adopt);
        place(kList20Append, &sv_append);
        place(kList20Remove, &sv_remove);
        place(kListReleaseAll, &sv_release_all);
        place(kRefArrayReleaseRange, &sv_release_range);
        place(kFindByName, &sv_find_name);
        place(kFindBySecondName, &sv_find_second);
        place(kHeapForId, &sv_heap_for_id);
        place(0x00086FE0, &sv_set_text<8>);
        place(0x000827B0, &sv_set_text<20>);
        place(0x000827E0, &sv_set_text<24>);
        place(0x00082810, &sv_set_text<40>);
        place(0x00082840, &sv_set_text<44>);
        place(0x00082870, &sv_set_text<48>);
        place(0x000828A0, &sv_set_text<52>);
        place(0x000828D0, &sv_set_text<56>);
        place(0x00082900, &sv_set_text<60>);
        place(0x00082930, &sv_set_text<64>);
        place(0x00082960, &sv_set_text<68>);
        place(0x00082990, &sv_set_text<72>);
        place(0x000829C0, &sv_set_text<76>);
        descriptor_vt = make_class(kDescriptorClass, 0x00600100);
        config_vt = make_class(kConfigClass, 0x00600200);
        allocator_vt = make_class(kAllocatorClass, 0x00600300);
        default_heap_vt = make_class(kDefaultHeapClass, 0x00600400);
        sub_heap_vt = make_class(kSubHeapClass, 0x00600500);
        // The context: records zeroed, automatic ids from 30.
        gmemset(kContext, 0, 6644);
        st32(kContext, kContextVt);
        st32(kContext + 4, 1);
        st32(kContext + 8, 30);
        st32(0x003B67BC, kContext);
        st32(0x003B723C, 0);
    }
    void setting(uint32_t table, const std::string& name_text, uint32_t name_at, const std::string& value) {
        cstr(name_at, name_text);
        g.settings[table][name_text] = value;
    }
    // A configuration object whose +20 is an empty list.
    uint32_t new_configuration() {
        const uint32_t c = new_object(config_vt);
        g.class_of[c] = 0x00600200;
        st32(c + 20, alloc(20));
        return c;
    }
};

}  // namespace world
