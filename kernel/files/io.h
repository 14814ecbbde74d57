// The I/O manager without a driver stack: request packets and device
// objects in guest memory, requests that complete at once, the symbolic-link
// exports and IoCreateFile.
#pragma once

#include <cstdint>

#include "runtime/win32/win32.h"

// Host implementations (pointers are host views of guest memory; status
// blocks are guest IO_STATUS_BLOCK records).
void xbox_IoInitializeIrp(void* irp, uint16_t packet_size, uint8_t stack_size);
void xbox_IoStartNextPacket(void* device, uint8_t cancelable);
void xbox_IoStartNextPacketByKey(void* device, uint8_t cancelable, uint32_t key);
void xbox_IoStartPacket(void* device, void* irp, void* key, void* cancel_routine);
void xbox_IoMarkIrpMustComplete(void* irp);
void xbox_IofCompleteRequest(void* irp, uint8_t boost);
uint32_t xbox_IoSetIoCompletion(void* completion, void* key_context, void* apc_context, uint32_t status,
                                uint32_t information);
uint32_t xbox_IoSynchronousDeviceIoControlRequest(uint32_t code, void* device, void* input, uint32_t input_length,
                                                  void* output, uint32_t output_length, uint32_t* returned,
                                                  uint8_t internal);
void* xbox_IoBuildDeviceIoControlRequest(uint32_t code, void* device, void* input, uint32_t input_length,
                                         void* output, uint32_t output_length, uint8_t internal, HANDLE event,
                                         void* io_status);
uint32_t xbox_IoSynchronousFsdRequest(uint32_t major, void* device, void* buffer, uint32_t length, void* offset);
void* xbox_IoBuildSynchronousFsdRequest(uint32_t major, void* device, void* buffer, uint32_t length, void* offset,
                                        HANDLE event, void* io_status);
uint32_t xbox_IofCallDriver(void* device, void* irp);
uint32_t xbox_IoInvalidDeviceRequest(void* device, void* irp);

// Host-process device records (the host table's forms).
struct HostDeviceObject {
    uint32_t device_type;
    uint32_t size;
    void* extension;
    void* driver;
};
uint32_t xbox_IoCreateDevice(void* driver, uint32_t extension_size, const char* name, uint32_t type,
                             uint8_t exclusive, HostDeviceObject** out);
void xbox_IoDeleteDevice(HostDeviceObject* device);

// Bridges.
void bridge_IoAllocateIrp();                        // 59, 8
void bridge_IoBuildAsynchronousFsdRequest();        // 60, 28
void bridge_IoBuildDeviceIoControlRequest();        // 61, 36
void bridge_IoBuildSynchronousFsdRequest();         // 62, 28
void bridge_IoCheckShareAccess();                   // 63, 20
void bridge_IoCreateDevice();                       // 65, 24
void bridge_IoCreateFile();                         // 66, 40
void bridge_IoCreateSymbolicLink();                 // 67, 8
void bridge_IoDeleteDevice();                       // 68, 4
void bridge_IoDeleteSymbolicLink();                 // 69, 4
void bridge_IoFreeIrp();                            // 72, 4
void bridge_IoInitializeIrp();                      // 73, 12
void bridge_IoInvalidDeviceRequest();               // 74, 8
void bridge_IoQueryFileInformation();               // 75, 20
void bridge_IoQueryVolumeInformation();             // 76, 20
void bridge_IoQueueThreadIrp();                     // 77, 4
void bridge_IoRemoveShareAccess();                  // 78, 8
void bridge_IoSetIoCompletion();                    // 79, 20
void bridge_IoSetShareAccess();                     // 80, 20
void bridge_IoStartNextPacket();                    // 81, 8
void bridge_IoStartNextPacketByKey();               // 82, 12
void bridge_IoStartPacket();                        // 83, 16
void bridge_IoSynchronousDeviceIoControlRequest();  // 84, 32
void bridge_IoSynchronousFsdRequest();              // 85, 20
void bridge_IofCallDriver();                        // 86, ECX/EDX
void bridge_IofCompleteRequest();                   // 87, ECX/EDX
void bridge_IoDismountVolume();                     // 90, 4
void bridge_IoDismountVolumeByName();               // 91, 4
void bridge_IoMarkIrpMustComplete();                // 359, 4
void bridge_NtOpenSymbolicLinkObject();             // 203, 8
