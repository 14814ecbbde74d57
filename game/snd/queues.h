// The driver's queues and the game's senders: the message queue the game
// fills and the tick drains, the event queue of the timer thread, the
// controller-message builder, the effects-selection pair and the sound-slot
// commands.
#pragma once

#include <cstdint>

void snd_enqueue();        // cdecl (message, byte-reversed) -> 0, -1 full, -2 no status, -3 busy
void snd_post_event();     // cdecl (event word, argument byte)
void snd_send_message();   // cdecl (channel, type word, value) -> enqueue result or -2
void snd_send_pair();      // cdecl (type word 0xA4000000, 16-bit value) -> enqueue result or -2
void snd_sound_command();  // cdecl (command 1..8, sound id, value) -> see the command table

namespace snd {

// Queue fields of the driver state.
inline constexpr uint32_t kMessages = 0x01A0;   // 128 x 4
inline constexpr uint32_t kEvents = 0x03A0;     // 128 x {word, argument byte, 3 reserved}
inline constexpr uint32_t kEventCount = 0x07A0;
inline constexpr uint32_t kMessageCount = 0x07A1;
inline constexpr uint32_t kEventRead = 0x07A2;
inline constexpr uint32_t kMessageWrite = 0x07A3;
inline constexpr uint32_t kEventWrite = 0x07B5;
inline constexpr uint32_t kMessageRead = 0x07B6;
inline constexpr uint32_t kEnqueueBusy = 0x07BF;
inline constexpr uint32_t kQueueLength = 128;

// Host forms of the guest entries.
int32_t enqueue(uint32_t reversed);
void post_event(uint32_t word, uint32_t argument);
// A status-0xB0 slot command message for sound `id`.
int32_t send_slot_command(uint32_t id, uint32_t code, uint32_t value);

}  // namespace snd
