// The sequenced sound driver's state record, its sub-records and the
// helpers every driver module shares: where a record lives, bounds checks of
// bank data, the DirectSound entry points the driver calls, and the driver
// lock.
//
// All driver state is guest memory: one SndDriverState reached through the
// pointer at kStatePtr, the SndEmitter array at kEmitters, and game image
// data (tables and constants) read at run time.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/toolkit.h"

namespace snd {

// ---------------------------------------------------------------- globals
inline constexpr uint32_t kStatePtr = 0x003FF6A4;   // driver-state pointer
inline constexpr uint32_t kStateAddr = 0x003BEBB0;  // the record itself
inline constexpr uint32_t kEmitters = 0x003C8CE8;   // 16 SndEmitter of 84 bytes
inline constexpr uint32_t kNoiseTablePtr = 0x003AF850;  // address of built-in wave 0
inline constexpr uint32_t kWaveTablePtr = 0x00380318;   // base of built-in waves 1..255

// ---------------------------------------------------------------- SndDriverState
inline constexpr uint32_t kStateSize = 0x9D28;
inline constexpr uint32_t kBankSlots = 0x0000;    // 16 x SndBankSlot (16 bytes)
inline constexpr uint32_t kMemBase = 0x0100;
inline constexpr uint32_t kAreaStart = 0x0104;    // 16 x 4
inline constexpr uint32_t kAreaSize = 0x0144;     // 16 x 4
inline constexpr uint32_t kAreaLoaded = 0x0184;   // 16 x 1
inline constexpr uint32_t kMemSize = 0x0194;
inline constexpr uint32_t kAreasEnd = 0x0198;
inline constexpr uint32_t kMemLeft = 0x019C;
inline constexpr uint32_t kEvent = 0x07A4;        // current event word
inline constexpr uint32_t kLastEvent = 0x07AC;
inline constexpr uint32_t kHeadroom = 0x07B0;
inline constexpr uint32_t kPartChannel = 0x07B7;  // channel of the part being changed
inline constexpr uint32_t kAreasDefined = 0x07BB;
inline constexpr uint32_t kPartsInUse = 0x07BC;
inline constexpr uint32_t kMaster = 0x07BD;
inline constexpr uint32_t kSurroundOn = 0x07BE;
inline constexpr uint32_t kRearSetting = 0x07C4;
inline constexpr uint32_t kCentreSetting = 0x07C6;
inline constexpr uint32_t kFxPresent = 0x08DC;
inline constexpr uint32_t kFxKey = 0x08DD;
inline constexpr uint32_t kFxImage = 0x08DE;
inline constexpr uint32_t kFxIndexes = 0x08E0;    // two words
inline constexpr uint32_t kChannels = 0x08E8;     // 16 x SndChannel (16 bytes)
inline constexpr uint32_t kParts = 0x09E8;        // 64 x SndPart (40 bytes)
inline constexpr uint32_t kRouting = 0x13E8;      // 16 channels x 16 groups x 4 part bytes
inline constexpr uint32_t kFreeList = 0x1A68;     // {count, head, tail, reserved}
inline constexpr uint32_t kList1 = 0x1A6C;
inline constexpr uint32_t kList2 = 0x1A70;
inline constexpr uint32_t kVoices = 0x1A7C;       // 96 x SndVoice (60 bytes)
inline constexpr uint32_t kMasterOffset = 0x4404;
inline constexpr uint32_t kSlotOffsetA = 0x4428;  // 16 x signed 16-bit
inline constexpr uint32_t kSlotOffsetB = 0x4448;
inline constexpr uint32_t kEmitterOffset = 0x4468;   // 16 x signed 16-bit
inline constexpr uint32_t kEmitterOffsetDefault = 0x44E8;
inline constexpr uint32_t kSoundSlots = 0x4508;   // 256 x SndSoundSlot (88 bytes)
inline constexpr uint32_t kDirectSound = 0x9D08;
inline constexpr uint32_t kFxDescription = 0x9D0C;

inline constexpr uint32_t kVoiceCount = 96;
inline constexpr uint32_t kPartCount = 64;
inline constexpr uint8_t kNone = 0xFF;

// SndVoice fields.
inline constexpr uint32_t kVKind = 0, kVPlay = 1, kVPart = 2, kVFlags = 3, kVGroup = 4, kVMode = 5,
                          kVOwner = 6, kVLink = 7, kVLevelByte = 8, kVStereo = 9, kVNegative = 10,
                          kVLoop = 11, kVPrev = 12, kVNext = 13, kVBankKey = 14, kVSlot = 15,
                          kVLeft = 16, kVRight = 20, kVBackL = 24, kVBackR = 28, kVSend1 = 32,
                          kVSend2 = 36, kVStart = 40, kVBase = 44, kVRegion = 48, kVLayer = 52,
                          kVBuffer = 56;

// ---------------------------------------------------------------- addresses
inline uint32_t state() { return ::ld32(kStatePtr); }
inline uint32_t bank_slot(uint32_t c) { return state() + kBankSlots + 16 * (c & 0x0F); }
inline uint32_t channel_rec(uint32_t c) { return state() + kChannels + 16 * (c & 0x0F); }
inline uint32_t part_rec(uint32_t p) { return state() + kParts + 40 * p; }
inline uint32_t voice_rec(uint32_t v) { return state() + kVoices + 60 * v; }
inline uint32_t emitter_rec(uint32_t e) { return kEmitters + 84 * (e & 0x0F); }
inline uint32_t sound_slot(uint32_t id) { return state() + kSoundSlots + 88 * (id & 0xFF); }
inline uint32_t routing(uint32_t c, uint32_t g) { return state() + kRouting + 64 * (c & 0x0F) + 4 * (g & 0x0F); }
inline uint32_t event_word() { return ::ld32(state() + kEvent); }

// Guest address of the bank loaded in slot c, 0 when the slot is empty.
uint32_t loaded_bank(uint32_t c);

// Bank bounds: a loaded bank's copy spans its image size (word +16). Every
// offset or index read from a bank is checked with these before use.
bool bank_holds(uint32_t bank, uint32_t addr, uint32_t bytes);
// bank + the 32-bit offset at bank + field, when that lies inside the bank
// with `bytes` bytes; 0 otherwise.
uint32_t bank_table(uint32_t bank, uint32_t field, uint32_t bytes);

// ---------------------------------------------------------------- DirectSound
// The kit's entry points (they remove their own arguments).
inline constexpr uint32_t kDsSetFormat = 0x002E75DA;
inline constexpr uint32_t kDsSetBufferData = 0x002E75F6;
inline constexpr uint32_t kDsSetOutputBuffer = 0x002E6FFA;
inline constexpr uint32_t kDsSetHeadroom = 0x002E6A33;
inline constexpr uint32_t kDsSetVolume = 0x002E69C3;
inline constexpr uint32_t kDsSetPitch = 0x002E69DF;
inline constexpr uint32_t kDsSetEnvelope = 0x002E69FB;
inline constexpr uint32_t kDsSetFilter = 0x002E6A17;
inline constexpr uint32_t kDsSetMixBins = 0x002E7016;
inline constexpr uint32_t kDsSetMixBinVolumes = 0x002E6A4F;
inline constexpr uint32_t kDsSetRegion = 0x002E6ACB;
inline constexpr uint32_t kDsSetPosition = 0x002E6B27;
inline constexpr uint32_t kDsPlay = 0x002E6A6B;
inline constexpr uint32_t kDsStop = 0x002E6A8F;
inline constexpr uint32_t kDsStopEx = 0x002E6AA7;
inline constexpr uint32_t kDsDownloadEffects = 0x002E699C;
inline constexpr uint32_t kDsGetStatus = 0x002E6AEB;      // (buffer, out status word) -> result
inline constexpr uint32_t kDsCreateBuffer = 0x002E7B8C;   // (DirectSound, description, out buffer, 0)

template <class... A>
inline void ds(uint32_t entry, A... args) {
    mirel::istdcall(entry, args...);
}

// ---------------------------------------------------------------- numbers
// The run-time's truncating conversion (low 32 bits), as the driver calls it.
int32_t to_int(mirel::X87 v);
// log10 of an x87 value (FYL2X with log10(2); not rounded by the precision
// control).
mirel::X87 xlog10(mirel::X87 v);
// FLD of the 64-bit double at guest address a.
inline mirel::X87 xd(uint32_t a) { return mirel::X87(::ldd(a)); }
// The decibel form of the level formulas: log10(v x K) x M, K the float at
// guest k and M the double at guest m.
mirel::X87 db(int32_t v, uint32_t k, uint32_t m);

// Game image constants of the level formulas.
inline constexpr uint32_t kVelocityScale = 0x003113D0;  // float
inline constexpr uint32_t kLevelScale = 0x00380320;     // float
inline constexpr uint32_t kZeroCurveLevel = 0x00377DCC; // float
inline constexpr uint32_t kZeroLevelPenalty = 0x0038031C;  // float
inline constexpr uint32_t kVolumeScale = 0x00368EB0;    // float
inline constexpr uint32_t kPanScale = 0x003124FC;       // float
inline constexpr uint32_t kDecibels = 0x00380328;       // double
inline constexpr uint32_t kHundredths = 0x00336500;     // double
inline constexpr int32_t kSilence = -10000;

// ---------------------------------------------------------------- lock
// The driver's critical section: the tick holds it for its whole work, and
// the bank routines of the game thread take it.
std::mutex& driver_lock();

}  // namespace snd
