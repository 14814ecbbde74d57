// The start method of the framework's large service object: its two set-up
// routines, its record table, its default callback and name, and its place
// in the FrameworkContext.
#pragma once

#include <cstdint>

void types_service_start();  // ECX = service object, ()

namespace types {

// The two set-up routines, method calls without arguments.
inline constexpr uint32_t kServiceSetupA = 0x00085970, kServiceSetupB = 0x00096EA0;
// Service object fields.
inline constexpr uint32_t kServiceLimit = 36, kServiceRecordCount = 9520, kServiceCursor = 9524,
                          kServiceRecords = 9528, kServiceCallback = 9532, kServiceName = 9540,
                          kServiceStarted = 9544;
inline constexpr uint32_t kServiceRecordSize = 12, kServiceLimitValue = 10;
// Defaults: the callback and the name text.
inline constexpr uint32_t kServiceDefaultCallback = 0x0005B080, kServiceDefaultName = 0x00325664;
// StringBuffer: class slot and registration.
inline constexpr uint32_t kStringBufferSlot = 0x003B6EC8, kStringBufferRegistration = 0x00098540;
// FrameworkContext: the started service object.
inline constexpr uint32_t kFrameworkService = 108;

}  // namespace types
