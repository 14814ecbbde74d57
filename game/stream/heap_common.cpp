// Shared helpers of the heap configuration routines.
#include <cstring>
#include <set>

#include "game/stream/heap_config.h"

using namespace mirel;

namespace stream_heap {

uint32_t create_object(uint32_t registration, uint32_t class_slot, uint32_t heap) {
    iccall(kRunTypeInit, registration);
    const uint32_t descriptor = ld32(class_slot);
    if (descriptor == 0) return 0;
    return ithiscall(kCreateInstance, descriptor, heap);
}

void release_object(uint32_t object) {
    if (object != 0) ithiscall(kObjectRelease, object);
}

uint32_t owner_heap(uint32_t object) { return ithiscall(0x0005A770, object); }
uint32_t setting_entry(uint32_t table, uint32_t name) {
    if (table == 0) return 0;
    return ithiscall(kConfigLookup, table, 2u, name, 0u);
}

uint32_t entry_text(uint32_t entry) {
    const uint32_t value = entry ? ld32(entry + 12) : 0;
    const uint32_t text = value ? ld32(value + 8) : 0;
    return text ? text : ld32(kEmptyName);
}

bool setting_number(uint32_t table, uint32_t name, int32_t& out) {
    const uint32_t entry = setting_entry(table, name);
    if (entry == 0) return false;
    const uint32_t text = entry_text(entry);
    if (text == 0) return false;
    StackWord value;
    value.set(static_cast<uint32_t>(out));
    if (iccall(kRtlSscanf, text, kScanInt, value.addr()) != 1) return false;
    out = static_cast<int32_t>(value.get());
    return true;
}

bool setting_switch(uint32_t table, uint32_t name, uint8_t& out) {
    const uint32_t entry = setting_entry(table, name);
    if (entry == 0 || ld32(entry + 12) == 0) return false;
    StackWord byte;
    st8(byte.addr(), out);
    if ((ithiscall(kParseBool, ld32(entry + 12), byte.addr()) & 0xFF) == 0) return false;
    out = ld8(byte.addr());
    return true;
}

bool text_empty(uint32_t text) { return text == 0 || ld8(text) == 0; }

bool text_contains(uint32_t text, uint32_t word) {
    if (text == 0 || word == 0) return false;
    return std::strstr(gstr(text), gstr(word)) != nullptr;
}

bool text_equals(uint32_t text, uint32_t other) {
    if (text == 0 || other == 0) return false;
    return std::strcmp(gstr(text), gstr(other)) == 0;
}

void copy_text_cut(uint32_t dest, uint32_t text, uint32_t size) {
    if (size == 0) return;
    uint32_t n = 0;
    if (text != 0) {
        while (n + 1 < size && ld8(text + n) != 0) {
            st8(dest + n, ld8(text + n));
            ++n;
        }
    }
    st8(dest + n, 0);
    st8(dest + size - 1, 0);
}

uint32_t intern(uint32_t text) {
    if (text == 0) return 0;
    const uint32_t pool = iccall(kStringPool);
    return ithiscall(kIntern, pool, text);
}

void release_interned(uint32_t text) {
    if (text != 0) ithiscall(kStringRelease, text - 8);
}

namespace {
// The ids being set up on this thread, keyed by context and id: a guest
// thread that reaches an id again while it is still setting it up has met a
// cycle of descriptors.
thread_local std::set<uint64_t> t_in_progress;
uint64_t setup_key(uint32_t context, uint32_t id) { return (uint64_t{context} << 32) | id; }
}  // namespace

SetupGuard::SetupGuard(uint32_t context, uint32_t id)
    : context_(context), id_(id), entered_(t_in_progress.insert(setup_key(context, id)).second) {}

SetupGuard::~SetupGuard() {
    if (entered_) t_in_progress.erase(setup_key(context_, id_));
}

uint32_t new_block_allocator(uint32_t heap, uint32_t size) {
    const uint32_t allocator = create_object(kAllocatorReg, kAllocatorClass, heap);
    if (allocator == 0) return 0;
    st32(allocator + 36, size);
    vcall(allocator, 21);
    return allocator;
}

}  // namespace stream_heap
