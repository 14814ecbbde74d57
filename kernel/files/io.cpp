// I/O-manager exports and their bridges.
#include "kernel/files/io.h"

#include <cstdio>
#include <cstring>

#include "kernel/core/kargs.h"
#include "kernel/core/kernel.h"
#include "kernel/files/files.h"
#include "kernel/files/symlinks.h"
#include "kernel/threads/handles.h"
#include "kernel/threads/sync.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {

void* hostp(uint32_t guest) { return guest ? gptr(guest) : nullptr; }

void clear_io(void* io_status) {
    if (io_status) std::memset(io_status, 0, 8);
}

// Host copy of a guest STRING for the link routines; false when the string
// pointer is 0. Characters outside guest memory leave the text absent.
bool host_string(uint32_t guest, HostCountedString* out) {
    if (guest == 0) return false;
    out->length = ld16(guest);
    out->maximum = ld16(guest + 2);
    const uint32_t buffer = ld32(guest + 4);
    out->text = nullptr;
    if (buffer != 0 && bridge_buf_ok(buffer, out->length, "STRING")) {
        out->text = reinterpret_cast<const char*>(gptr(buffer));
    }
    return true;
}

constexpr uint32_t kDeviceHeader = 56;

}  // namespace

// ---------------------------------------------------------------- host side

void xbox_IoInitializeIrp(void* irp, uint16_t packet_size, uint8_t) {
    if (irp) std::memset(irp, 0, packet_size);
}

void xbox_IoStartNextPacket(void*, uint8_t) {}
void xbox_IoStartNextPacketByKey(void*, uint8_t, uint32_t) {}
void xbox_IoStartPacket(void*, void*, void*, void*) {}
void xbox_IoMarkIrpMustComplete(void*) {}
void xbox_IofCompleteRequest(void*, uint8_t) {}

uint32_t xbox_IoSetIoCompletion(void* completion, void*, void*, uint32_t status, uint32_t) {
    xbox_log(XBOX_LOG_TRACE, "IO", "IoSetIoCompletion: completion=%p status=0x%08X (stubbed)", completion, status);
    return STATUS_SUCCESS;
}

uint32_t xbox_IoSynchronousDeviceIoControlRequest(uint32_t code, void* device, void*, uint32_t, void*, uint32_t,
                                                  uint32_t* returned, uint8_t) {
    if (returned) *returned = 0;
    xbox_log(XBOX_LOG_TRACE, "IO", "IoSynchronousDeviceIoControlRequest: ioctl=0x%08X device=%p (stubbed)", code,
             device);
    return STATUS_SUCCESS;
}

void* xbox_IoBuildDeviceIoControlRequest(uint32_t, void*, void*, uint32_t, void*, uint32_t, uint8_t, HANDLE,
                                         void* io_status) {
    clear_io(io_status);
    return nullptr;
}

uint32_t xbox_IoSynchronousFsdRequest(uint32_t major, void* device, void*, uint32_t, void*) {
    xbox_log(XBOX_LOG_TRACE, "IO", "IoSynchronousFsdRequest: major=%u device=%p (stubbed)", major, device);
    return STATUS_SUCCESS;
}

void* xbox_IoBuildSynchronousFsdRequest(uint32_t major, void*, void*, uint32_t length, void*, HANDLE,
                                        void* io_status) {
    clear_io(io_status);
    xbox_log(XBOX_LOG_WARN, "IO", "IoBuildSynchronousFsdRequest: major=%u len=%u - no driver stack, returning NULL",
             major, length);
    return nullptr;
}

uint32_t xbox_IofCallDriver(void* device, void* irp) {
    xbox_log(XBOX_LOG_TRACE, "IO", "IofCallDriver: device=%p irp=%p (stubbed)", device, irp);
    return STATUS_SUCCESS;
}

uint32_t xbox_IoInvalidDeviceRequest(void*, void*) { return STATUS_INVALID_DEVICE_REQUEST; }

uint32_t xbox_IoCreateDevice(void* driver, uint32_t extension_size, const char* name, uint32_t type, uint8_t,
                             HostDeviceObject** out) {
    if (!out) return STATUS_INVALID_PARAMETER;
    const size_t total = sizeof(HostDeviceObject) + extension_size;
    auto* d = static_cast<HostDeviceObject*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total));
    if (!d) {
        *out = nullptr;
        return STATUS_NO_MEMORY;
    }
    d->device_type = type;
    d->size = static_cast<uint32_t>(total);
    d->extension = extension_size ? d + 1 : nullptr;
    d->driver = driver;
    *out = d;
    xbox_log(XBOX_LOG_DEBUG, "IO", "IoCreateDevice: '%s' type=%u ext_size=%u \xE2\x86\x92 %p", name ? name : "<null>",
             type, extension_size, static_cast<void*>(d));
    return STATUS_SUCCESS;
}

void xbox_IoDeleteDevice(HostDeviceObject* device) {
    xbox_log(XBOX_LOG_DEBUG, "IO", "IoDeleteDevice: %p", static_cast<void*>(device));
    if (device) HeapFree(GetProcessHeap(), 0, device);
}

// ---------------------------------------------------------------- bridges with their own work

void bridge_IoAllocateIrp() {
    const uint64_t size = uint64_t{karg(1)} * 32 + 40;
    uint32_t irp = 0;
    if (size <= 0x10000000ull) irp = xbox_HeapAlloc(static_cast<uint32_t>(size), 16);
    if (irp == 0) {
        std::fprintf(stderr, "  [KERNEL] IoAllocateIrp: %u bytes REFUSED\n", static_cast<uint32_t>(size));
    } else {
        gmemset(irp, 0, static_cast<uint32_t>(size));
    }
    g_cpu.eax = irp;
}

void bridge_IoFreeIrp() {
    if (const uint32_t irp = karg(1)) xbox_HeapFree(irp);
    g_cpu.eax = 0;
}

void bridge_IoCreateDevice() {
    const uint32_t driver = karg(1), extension = karg(2), type = karg(4), out = karg(6);
    if (out == 0) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const uint64_t size = uint64_t{kDeviceHeader} + extension;
    const uint32_t dev = size <= 0x10000000ull ? xbox_HeapAlloc(static_cast<uint32_t>(size), 16) : 0;
    if (dev == 0) {
        g_cpu.eax = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    gmemset(dev, 0, static_cast<uint32_t>(size));
    st16(dev + 2, kDeviceHeader);
    st32(dev + 4, 1);
    st32(dev + 8, driver);
    st32(dev + 24, extension ? dev + kDeviceHeader : 0);
    st8(dev + 28, static_cast<uint8_t>(type));
    st8(dev + 29, 1);
    st32(out, dev);
    g_cpu.eax = 0;
}

void bridge_IoDeleteDevice() {
    if (const uint32_t dev = karg(1)) xbox_HeapFree(dev);
    g_cpu.eax = 0;
}

void bridge_IoCreateSymbolicLink() {
    HostCountedString link{}, device{};
    if (!host_string(karg(1), &link)) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    const bool has_device = host_string(karg(2), &device);
    g_cpu.eax = xbox_IoCreateSymbolicLink(&link, has_device ? &device : nullptr);
}

void bridge_IoDeleteSymbolicLink() {
    HostCountedString link{};
    if (!host_string(karg(1), &link)) {
        g_cpu.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    g_cpu.eax = xbox_IoDeleteSymbolicLink(&link);
}

void bridge_IoCreateFile() {
    g_cpu.eax = bridge_create_file_impl(karg(1), karg(2), karg(3), karg(4), karg(6), karg(7), karg(8), karg(9), 0);
}

void bridge_NtOpenSymbolicLinkObject() {
    if (const uint32_t out = karg(1)) st32(out, kSymlinkObjectHandle);
    g_cpu.eax = STATUS_SUCCESS;
}

// ---------------------------------------------------------------- forwarding bridges

void bridge_IoInitializeIrp() {
    const uint32_t irp = karg(1);
    const uint16_t size = static_cast<uint16_t>(karg(2));
    // The packet is zeroed only where it is real guest memory.
    if (irp && bridge_buf_ok(irp, size, "IoInitializeIrp")) {
        xbox_IoInitializeIrp(gptr(irp), size, static_cast<uint8_t>(karg(3)));
    }
    g_cpu.eax = 0;
}

void bridge_IoBuildDeviceIoControlRequest() {
    void* irp = xbox_IoBuildDeviceIoControlRequest(karg(1), hostp(karg(2)), hostp(karg(3)), karg(4), hostp(karg(5)),
                                                   karg(6), static_cast<uint8_t>(karg(7)),
                                                   bridge_translate_handle(karg(8)), hostp(karg(9)));
    g_cpu.eax = irp ? static_cast<uint32_t>(static_cast<uint8_t*>(irp) - gptr(0)) : 0;
}

void bridge_IoBuildSynchronousFsdRequest() {
    void* irp = xbox_IoBuildSynchronousFsdRequest(karg(1), hostp(karg(2)), hostp(karg(3)), karg(4), hostp(karg(5)),
                                                  bridge_translate_handle(karg(6)), hostp(karg(7)));
    g_cpu.eax = irp ? static_cast<uint32_t>(static_cast<uint8_t*>(irp) - gptr(0)) : 0;
}

void bridge_IoSynchronousDeviceIoControlRequest() {
    const uint32_t returned = karg(7);
    uint32_t n = 0;
    const uint32_t status =
        xbox_IoSynchronousDeviceIoControlRequest(karg(1), hostp(karg(2)), hostp(karg(3)), karg(4), hostp(karg(5)),
                                                 karg(6), returned ? &n : nullptr, static_cast<uint8_t>(karg(8)));
    if (returned) st32(returned, n);
    g_cpu.eax = status;
}

void bridge_IoSynchronousFsdRequest() {
    g_cpu.eax = xbox_IoSynchronousFsdRequest(karg(1), hostp(karg(2)), hostp(karg(3)), karg(4), hostp(karg(5)));
}

void bridge_IoSetIoCompletion() {
    g_cpu.eax = xbox_IoSetIoCompletion(hostp(karg(1)), hostp(karg(2)), hostp(karg(3)), karg(4), karg(5));
}

void bridge_IoInvalidDeviceRequest() { g_cpu.eax = xbox_IoInvalidDeviceRequest(hostp(karg(1)), hostp(karg(2))); }

void bridge_IoStartNextPacket() {
    xbox_IoStartNextPacket(hostp(karg(1)), static_cast<uint8_t>(karg(2)));
    g_cpu.eax = 0;
}

void bridge_IoStartNextPacketByKey() {
    xbox_IoStartNextPacketByKey(hostp(karg(1)), static_cast<uint8_t>(karg(2)), karg(3));
    g_cpu.eax = 0;
}

void bridge_IoStartPacket() {
    xbox_IoStartPacket(hostp(karg(1)), hostp(karg(2)), hostp(karg(3)), hostp(karg(4)));
    g_cpu.eax = 0;
}

void bridge_IoMarkIrpMustComplete() {
    xbox_IoMarkIrpMustComplete(hostp(karg(1)));
    g_cpu.eax = 0;
}

void bridge_IofCallDriver() { g_cpu.eax = xbox_IofCallDriver(hostp(g_cpu.ecx), hostp(g_cpu.edx)); }

void bridge_IofCompleteRequest() {
    xbox_IofCompleteRequest(hostp(g_cpu.ecx), static_cast<uint8_t>(g_cpu.edx));
    g_cpu.eax = 0;
}

// ---------------------------------------------------------------- stubs

void bridge_IoCheckShareAccess() { g_cpu.eax = 0; }
void bridge_IoQueueThreadIrp() { g_cpu.eax = 0; }
void bridge_IoDismountVolume() { g_cpu.eax = 0; }
void bridge_IoDismountVolumeByName() { g_cpu.eax = 0; }
void bridge_IoBuildAsynchronousFsdRequest() { g_cpu.eax = 0; }
void bridge_IoQueryFileInformation() { g_cpu.eax = STATUS_INVALID_PARAMETER; }
void bridge_IoQueryVolumeInformation() { g_cpu.eax = STATUS_INVALID_PARAMETER; }
void bridge_IoSetShareAccess() {}
void bridge_IoRemoveShareAccess() {}
