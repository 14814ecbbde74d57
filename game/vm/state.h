// Opening and closing a script state: the record, its set-up under a
// protected run (a memory failure there closes the half-built state), the
// default error-message function the set-up installs, and the ordered close.
#pragma once

#include <cstdint>

namespace vm {

// Stack slots of a state opened with size 0; any other request n gets n + 20.
inline constexpr int32_t kDefaultStackSlots = 1024;
inline constexpr int32_t kStackExtra = 20;
// The collection threshold while the set-up runs: no collection.
inline constexpr uint32_t kThresholdSetUp = 0x7FFFFFFD;
inline constexpr int32_t kGlobalsSize = 10;

// Texts of the game image.
inline constexpr uint32_t kFmtDefaultHandler = 0x00378F48;
inline constexpr uint32_t kTextNoMessage = 0x00378F54;

// The set-up routine, reached by address through the protected run.
inline constexpr uint32_t kVmStateInitStep = 0x00243040;
inline constexpr uint32_t kVmDefaultErrorHandler = 0x00243010;

// `size_arg`: guest address of the requested stack size.
uint32_t open_state(uint32_t heap, uint32_t size_arg);
void close_state(uint32_t L);

}  // namespace vm

void vm_open();                  // cdecl (stack size, heap) -> EAX state or 0
void vm_close();                 // cdecl (state)
void vm_state_init_step();       // cdecl (state, address of the requested stack size)
void vm_default_error_handler(); // native function: writes its argument to standard error
