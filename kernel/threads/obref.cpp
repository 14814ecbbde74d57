// Object-manager reference exports.
#include "kernel/threads/obref.h"

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

void xbox_ObfReferenceObject(void*) {}
void xbox_ObfDereferenceObject(void*) {}

uint32_t xbox_ObReferenceObjectByHandle(void* handle, void*, void** out_object) {
    if (!out_object) return STATUS_INVALID_PARAMETER;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        *out_object = nullptr;
        return STATUS_INVALID_HANDLE;
    }
    *out_object = handle;
    return STATUS_SUCCESS;
}

uint32_t xbox_ObReferenceObjectByName(const HostCountedString* name, uint32_t, void*, void*, void** out_object) {
    if (!out_object) return STATUS_INVALID_PARAMETER;
    *out_object = nullptr;
    const int length = name && name->text ? name->length : 0;
    const char* text = name && name->text ? name->text : "<null>";
    xbox_log(XBOX_LOG_WARN, "OB", "ObReferenceObjectByName: '%.*s' (not found - stubbed)", name ? length : 6, text);
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// ---------------------------------------------------------------- bridges

// ObReferenceObjectByHandle(handle, object type, out object): the thread
// object behind the handle (the caller's own for -2, a token's attached
// object otherwise) with one more reference, or 0.
void bridge_ObReferenceObjectByHandle() {
    const uint32_t word = karg(1), out = karg(3);
    uint32_t object = 0;
    if (word == 0xFFFFFFFEu) {
        object = xbox_current_thread_object();
    } else if (kernel_handle_is_token(word)) {
        object = kernel_handle_thread_object(word);
    }
    if (object && thobj_ref(object) == 0) object = 0;
    if (out) st32(out, object);
    g_cpu.eax = 0;
}

void bridge_ObReferenceObjectByName() {
    const uint32_t name = karg(1), attributes = karg(2);
    const uint32_t type = karg(3), parse = karg(4), out = karg(5);
    if (name == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const uint32_t buffer = ld32(name + 4);
    const HostCountedString s{ld16(name), ld16(name + 2),
                              buffer ? reinterpret_cast<const char*>(gptr(buffer)) : nullptr};
    void* object = nullptr;
    g_cpu.eax = xbox_ObReferenceObjectByName(&s, attributes, type ? gptr(type) : nullptr,
                                             parse ? gptr(parse) : nullptr, &object);
    if (out) st32(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
}

void bridge_ObfReferenceObject() {
    const uint32_t object = g_cpu.ecx;
    thobj_ref(object);
    xbox_ObfReferenceObject(object ? gptr(object) : nullptr);
    g_cpu.eax = 0;
}

void bridge_ObfDereferenceObject() {
    const uint32_t object = g_cpu.ecx;
    thobj_unref(object);
    xbox_ObfDereferenceObject(object ? gptr(object) : nullptr);
    g_cpu.eax = 0;
}
