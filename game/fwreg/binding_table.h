// The script binding table (one global hash table of binding objects keyed
// by their name hash): its sizing and rehash, and the construction of two
// framework binding objects on the script binding heap.
//
// A binding object's link lies at +4: +4 key, +8 next, +12 previous (0 at a
// chain's head); buckets hold object addresses. The bucket of a key is
// ((key >> shift) ^ key) & (count - 1).
#pragma once

#include <cstdint>

void fwreg_binding_table_fit();             // () ; ECX kept
void fwreg_binding_bucket_insert();         // ECX = link; (buckets, count, shift), pops 12 -> EAX index
void fwreg_binding_block_free();            // cdecl (block, ignored): back to the binding heap
void fwreg_binding_named_construct();       // ECX = 92 bytes -> EAX this
void fwreg_binding_named_new();             // () -> EAX new binding or 0
void fwreg_binding_class_construct();       // ECX = 92 bytes -> EAX this
void fwreg_binding_attach_param_methods();  // ECX = binding -> EAX the attach's result

namespace fwreg::bindings {

inline constexpr uint32_t kEntryCount = 0x003BC75C;
inline constexpr uint32_t kWalkCounter = 0x003BC760;
inline constexpr uint32_t kBuckets = 0x003BC764;
inline constexpr uint32_t kBucketCount = 0x003A7CBC;
inline constexpr uint32_t kShift = 0x003A7CC0;
inline constexpr uint32_t kEmptyBucketCount = 128;
// The Heap of the binding objects.
inline constexpr uint32_t kBindingHeap = 0x003BDCA0;
inline constexpr uint32_t kObjectSize = 92;

// Services reached by guest address.
inline constexpr uint32_t kDefaultAlloc = 0x00073090;    // cdecl (size) -> block or 0
inline constexpr uint32_t kOperatorDelete = 0x00064E90;  // cdecl (block)
inline constexpr uint32_t kHeapAllocIn = 0x000587D0;     // cdecl (size, heap)
inline constexpr uint32_t kHeapFreeIn = 0x00058810;      // cdecl (block, heap)
inline constexpr uint32_t kObjectInit = 0x0023BDD0;      // method (name, parent, five words), pops 28
inline constexpr uint32_t kMethodTableAttach = 0x0023D8E0;  // cdecl, seven words
inline constexpr uint32_t kParamDispatch = 0x001B62E0;

inline constexpr uint32_t kNamedName = 0x00368580, kNamedVtable = 0x00368714;
inline constexpr uint32_t kClassName = 0x00364DAC, kClassParentName = 0x0035A2F8, kClassVtable = 0x0036871C;
inline constexpr uint32_t kParamTable = 0x003A7B08, kParamDescriptors = 0x00368728, kParamCount = 116;

// The bucket of a key.
inline uint32_t bucket_of(uint32_t key, uint32_t shift, uint32_t count) {
    return ((key >> shift) ^ key) & (count - 1);
}

}  // namespace fwreg::bindings
