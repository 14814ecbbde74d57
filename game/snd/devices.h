// The device wrappers: the sixteen registered device classes (their glue is
// game/snd/dev_classes.mirel), the USB gamepad, the gamepad set and input
// listeners, the sound device with its buffer slots and sound data, the
// console window and the small classes beside it.
//
// Methods take the object in ECX and remove their stack arguments; getters,
// registrations and creators are cdecl.
#pragma once

#include <cstdint>

#include "game/refl/glue.h"
#include "runtime/toolkit.h"

// ---------------------------------------------------------------- gamepad
void snd_dev_pad_update();            // ECX = pad, (listener or 0), pops 4
void snd_dev_pad_is_button_down();    // ECX = pad, (n), pops 4 -> EAX 0 or 1
void snd_dev_pad_button_value();      // ECX = pad, (id), pops 4 -> ST0 value
void snd_dev_pad_get_stick();         // ECX = pad, (stick, x out, y out), pops 12
void snd_dev_pad_is_connected();      // ECX = pad -> EAX 0 or 1
void snd_dev_pad_set_motor();         // ECX = pad, (motor, speed), pops 8
void snd_dev_pad_reset();             // ECX = pad
void snd_dev_pad_close();             // ECX = pad
void snd_dev_pad_init_usb();          // ECX = pad
void snd_dev_pad_get_window();        // ECX = pad -> EAX window
void snd_dev_pad_set_window();        // ECX = pad, (window or 0), pops 4
void snd_dev_pad_set_setting_a();     // ECX = pad, (value), pops 4
void snd_dev_pad_get_setting_b();     // ECX = pad -> AX
void snd_dev_pad_set_setting_b();     // ECX = pad, (value), pops 4
void snd_dev_pad_get_setting_c();     // ECX = pad -> AX
void snd_dev_pad_set_setting_c();     // ECX = pad, (value), pops 4
void snd_dev_pad_remap_buttons();     // cdecl (physical mask) -> EAX game mask
void snd_dev_pad_analog_to_button();  // ECX = pad, (analog index), pops 4 -> EAX id
void snd_dev_pad_button_to_analog();  // ECX = pad, (id), pops 4 -> EAX index or -1

// ---------------------------------------------------- gamepad set, listeners
void snd_dev_padset_create_pads();       // ECX = set, (window), pops 4
void snd_dev_padset_poll();              // ECX = set, (listener or 0), pops 4
void snd_dev_padset_port_count();        // ECX = set, (word), pops 4 -> EAX 4
void snd_dev_listener_clear_devices();   // ECX = listener
void snd_dev_listener_update_devices();  // ECX = listener

// ---------------------------------------------------------------- sound device
void snd_dev_sound_open();                  // ECX = device, (result), pops 4 -> EAX result
void snd_dev_sound_close();                 // ECX = device
void snd_dev_sound_attach();                // ECX = device
void snd_dev_sound_detach();                // ECX = device
void snd_dev_sound_update_thunk();          // ECX = device
void snd_dev_sound_set_immediate();         // ECX = device, (on), pops 4
void snd_dev_sound_alloc();                 // ECX = device -> EAX slot index
void snd_dev_sound_release();               // ECX = device, (result, index), pops 8 -> EAX result
void snd_dev_sound_trim();                  // ECX = SoundBufferArray
void snd_dev_sound_update();                // ECX = device
void snd_dev_sound_play();                  // ECX = device, (index), pops 4
void snd_dev_sound_stop();                  // ECX = device, (index), pops 4
void snd_dev_sound_prepare();               // ECX = device, (index), pops 4
void snd_dev_sound_set_looping();           // ECX = device, (index, on), pops 8
void snd_dev_sound_set_volume();            // ECX = device, (result, index, gain), pops 12 -> EAX result
void snd_dev_sound_set_pan();               // ECX = device, (result, index, pan), pops 12 -> EAX result
void snd_dev_sound_set_frequency_ratio();   // ECX = device, (result, index, ratio), pops 12 -> EAX result
void snd_dev_sound_set_position();          // ECX = device, (result, index, bytes), pops 12 -> EAX result
void snd_dev_sound_get_position();          // ECX = device, (index), pops 4 -> EAX play cursor or 0
void snd_dev_sound_get_status();            // ECX = device, (index), pops 4 -> EAX status or 0
void snd_dev_sound_create_buffer();         // ECX = device, (slot record), pops 4
void snd_dev_sound_start();                 // ECX = device, (slot record), pops 4
void snd_dev_sound_apply_pan();             // (slot record), pops 4
void snd_dev_sound_apply_frequency();       // (slot record), pops 4
void snd_dev_sound_const_4();               // -> AX 4
void snd_dev_sound_const_36();              // -> EAX 36
void snd_dev_wave_parse_header();           // (slot record, header), pops 8 -> EAX first sample offset
void snd_dev_wave_read_header();            // ECX = device, (slot record, stream), pops 8 -> EAX 1 or 0
void snd_dev_sound_set_format();            // ECX = device, (index, description), pops 8
void snd_dev_sound_set_data();              // ECX = device, (result, index, data, word, size), pops 20 -> EAX result
void snd_dev_sound_load_file();             // ECX = device, (result, index, path, description or 0), pops 16 -> EAX result

// ---------------------------------------------------------------- console window
void snd_dev_window_open();           // ECX = window, (width, height), pops 8 -> EAX 1
void snd_dev_window_open_default();   // ECX = window -> EAX 1
void snd_dev_window_set_context();    // ECX = window, (context or 0), pops 4 -> EAX 1 or 0
void snd_dev_window_get_size();       // ECX = window, (width out, height out), pops 8
void snd_dev_window_get_origin();     // ECX = window, (x out, y out), pops 8
void snd_dev_window_accept_mode();    // ECX = window, (four words), pops 16 -> EAX 1
void snd_dev_window_clear_open();     // ECX = window
void snd_dev_window_is_open();        // ECX = window -> EAX the open byte
void snd_dev_script_install();        // ECX = module, (word), pops 4
void snd_dev_script_remove();         // ECX = module
void snd_dev_pair_set();              // cdecl (first, second) -> EAX first, ECX second
void snd_dev_pair_get();              // cdecl (second out or 0) -> EAX first

namespace snd::dev {

// Class slots.
inline constexpr uint32_t kSlotWindow = 0x003BDB6C, kSlotConsoleWindow = 0x003BDBB8,
                          kSlotUsbGamepad = 0x003BDBC4, kSlotUsbGamepadSet = 0x003BDBBC,
                          kSlotCallbackListener = 0x003BDBA0, kSlotSoundDevice = 0x003BDC00,
                          kSlotDirectSoundDevice = 0x003BDC0C;
inline constexpr uint32_t kRegisterUsbGamepad = 0x002375F0;
inline constexpr uint32_t kModuleByte = 0x003BDBC8;

// ---- UsbGamepad fields.
inline constexpr uint32_t kPadRemapTable = 8, kPadUseRemap = 12, kPadSticks = 16, kPadSettingA = 32,
                          kPadSettingB = 36, kPadSettingC = 38, kPadMotors = 40, kPadMask = 48,
                          kPadAnalog = 52, kPadWindow = 60, kPadHandle = 64, kPadPort = 68,
                          kPadState = 72, kPadButtons = 76, kPadStateAnalog = 78, kPadAxes = 86,
                          kPadRumble = 94, kPadRumbleEvent = 98, kPadMotorWords = 160;
inline constexpr uint32_t kRumblePending = 997;
// Listener event slots.
inline constexpr uint32_t kEvStick = 30, kEvDown = 31, kEvUp = 32, kEvAnalog = 33,
                          kEvPlugged = 34, kEvPulled = 35;
// Device update slot (pads and listed devices); pad slots called at creation.
inline constexpr uint32_t kSlotUpdate = 21, kSlotIsDown = 26, kSlotPadPort = 31, kSlotPadWindow = 34;
// The USB device stack's once-per-run flag and the device types.
inline constexpr uint32_t kUsbInitialised = 0x003BDBC9;
inline constexpr uint32_t kGamepadType = 0x00301FD4, kMemoryUnitType = 0x00301F58;
// Image constants.
inline constexpr uint32_t kStickAdd = 0x0030B1B4, kStickMul = 0x00377B18, kDeadZone = 0x003187E8,
                          kByteScale = 0x003113D0, kMotorScale = 0x00311128, kOn = 0x0030AD14,
                          kOff = 0x0030AD18;
// Set and listener fields.
inline constexpr uint32_t kSetPads = 8, kListenerDevices = 8;
inline constexpr uint32_t kRefArrayRelease = 0x00017E10;  // ECX = array, (start, count), pops 8

// ---- DirectSoundDevice.
inline constexpr uint32_t kDevImmediate = 8, kDevWord16 = 16, kDevSlots = 20, kDevDs = 24;
inline constexpr uint32_t kSlotSize = 36;
inline constexpr uint32_t kSFormat = 0, kSBuffer = 4, kSData = 8, kSBytes = 12, kSFlags = 16,
                          kSPending = 17, kSRatio = 20, kSVolume = 24, kSPan = 28, kSPosition = 32;
inline constexpr uint8_t kOwned = 0x01, kPlaying = 0x02, kLooping = 0x04, kInUse = 0x08, kRaw = 0x10,
                         kCreate = 0x20;
inline constexpr uint8_t kPendFrequency = 0x01, kPendVolume = 0x02, kPendPan = 0x04,
                         kPendPosition = 0x08, kPendPlay = 0x10, kPendCreate = 0x20;
inline constexpr uint32_t kDevSlotClose = 23, kDevSlotRelease = 27, kDevSlotSetFormat = 28,
                          kDevSlotUpdate = 44;
inline constexpr uint32_t kDsLibraryByte = 0x00301690;
inline constexpr uint32_t kGainZero = 0x0030AD18, kK1 = 0x00377DD0, kK2 = 0x00377DCC,
                          kWrap = 0x00311244;
inline constexpr uint16_t kAdpcmTag = 0x69;
// DirectSound entry points beyond the driver's.
inline constexpr uint32_t kDsCreate = 0x002E7D76, kDsRelease = 0x002E5C70,
                          kDsBufferRelease = 0x002E5C8B, kDsUnlock = 0x002E5C86,
                          kDsLock = 0x002E6B43, kDsSetFrequency = 0x002E6FDE,
                          kDsGetPosition = 0x002E6B07;
// Streams.
inline constexpr uint32_t kStreamNew = 0x000A1D00, kStreamOpenMode = 0x003124E0;
inline constexpr uint32_t kStreamDone = 22, kStreamOpen = 23, kStreamRead = 25, kStreamSeek = 36,
                          kStreamTell = 37;

// ---- ConsoleWindow.
inline constexpr uint32_t kWinContext = 16, kWinMode = 20, kWinOpen = 24;
inline constexpr uint32_t kGfxNewContext = 0x00028D50;
inline constexpr uint32_t kGfxSlotArea = 30, kGfxSlotModeRequest = 44, kGfxSlotCurrentMode = 48;
inline constexpr uint32_t kBindInstall = 0x0023D010, kBindRemove = 0x0023E5A0;
inline constexpr uint32_t kPairFirst = 0x003BDC30, kPairSecond = 0x003BDC34;

// The slot record of `index`, 0 when the device's array has no such slot.
uint32_t slot_at(uint32_t device, uint32_t index);
// Stores the success or failure word in the DeviceResult; EAX = result.
uint32_t answer(uint32_t result, bool ok);
// Creates and fills the slot's DirectSound buffer; false (no buffer) when
// the slot has no format, the device is closed or the creation fails.
bool create_buffer(uint32_t device, uint32_t slot);
// Creates the buffer when asked, applies every setting and plays.
void start(uint32_t device, uint32_t slot);

// Listener forwarding: the callback at `field` of the listener, called
// cdecl with the method's `words` stack arguments in order; 0 without one.
void forward_body(uint32_t field, uint32_t words);
// The object event (field +32): the callback's value when present and its
// low byte is 0; otherwise the object's slot 24.
void forward_or_slot24_body(uint32_t field);

}  // namespace snd::dev

// Listener forwarders: (name, entry, callback field, argument words).
#ifndef SND_FORWARD
#define SND_FORWARD(name, entry, field, words) \
    void name() { snd::dev::forward_body(field, words); }
#endif
#ifndef SND_FORWARD_OR_SLOT24
#define SND_FORWARD_OR_SLOT24(name, entry, field) \
    void name() { snd::dev::forward_or_slot24_body(field); }
#endif
