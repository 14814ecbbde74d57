// Object reference entries: the object-manager exports. The runtime keeps no
// object directory; guest handles are kernel handle tokens and thread objects
// carry their own reference counts.
#pragma once

#include <cstdint>

struct HostCountedString {
    uint16_t length;
    uint16_t maximum;
    const char* text;
};

void xbox_ObfReferenceObject(void* object);
void xbox_ObfDereferenceObject(void* object);
uint32_t xbox_ObReferenceObjectByHandle(void* handle, void* object_type, void** out_object);
uint32_t xbox_ObReferenceObjectByName(const HostCountedString* name, uint32_t attributes, void* object_type,
                                      void* parse_context, void** out_object);

void bridge_ObReferenceObjectByHandle();  // 246, 12
void bridge_ObReferenceObjectByName();    // 247, 20
void bridge_ObfReferenceObject();         // 251, ECX
void bridge_ObfDereferenceObject();       // 250, ECX
