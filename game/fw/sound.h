// The sound system: a framework component that owns 52 pooled playing-sound
// slots (entries 0-3 file streams, 4-51 sequencer voices) and two dedicated
// stream entries A and B, loads its bank list into the sequencer driver's
// sixteen bank slots, hands out 64-bit keys for started sounds, fades, stops,
// pauses and resumes them, and applies a reverb preset to the audio output.
//
// SoundSystem: +12 owner node, +16 context (+72 scratch string buffer, +88
// pause counter), +20 paused flag, +24/+28 key counter, +32 entry A, +36
// entry B, +40 entry list, +44 preset list, +48 resource (bank) list, +52
// volume base, +56 master level (written once), +60 start-paused byte, +64
// bank mode (0 memory streams, 1 sequencer banks).
// SoundEntry: +8 name, +12 voice, +16 fade, +24/+28 key (0, 0 = free), +32
// type (16 bits), +34 priority (16 bits, signed).
// SoundVoice: +8 stream wrapper, +12 sequencer handle, +16 kind (1 file
// stream, 2 memory stream, 3 sequencer). SoundFade: +8 state (3 running),
// +12 volume offset, +20 start level, +24 target level.
// SoundBank: +8 name, +16 data block, +24 driver slot, +28/+32 slot-table
// words, +36 loaded byte. ReverbPreset: +8 name, +24 driver value, +32
// reverb record (twelve listener words at +8).
// SoundDescriptor (read only): +8 name, +16 type, +18 file-name index, +20
// sound number (-1 file stream), +26 volume offset, +28 priority.
//
// The system runs on the game's main thread and takes no lock of its own;
// the driver's entry points take the driver's lock. Every voice, fade,
// middleware and class-registration routine is reached by guest address.
// Methods take the system in ECX and remove their stack arguments.
#pragma once

#include <cstdint>

#include "game/obj/ref_release.h"
#include "runtime/toolkit.h"

// ---- pool and set-up
void fw_sound_init();             // ()
void fw_sound_entries_create();   // ()
void fw_sound_release_entries();  // ()
void fw_sound_stop_all();         // ()
void fw_sound_entry_alloc();      // (byte kind, int16 priority), pops 8 -> EAX index or -1

// ---- banks, entries, presets
void fw_sound_bank_load();        // (bank), pops 4 -> AL 1 loaded, 0 failed
void fw_sound_set_master_once();  // (level), pops 4
void fw_sound_bank_class_init();  // cdecl ()
void fw_sound_add_preset();       // (object), pops 4 -> AL 1 added, 0 refused
void fw_sound_entry_start();      // (unused, descriptor, name list), pops 12 -> EDX:EAX key or 0
void fw_sound_entry_stop();       // (entry), pops 4
void fw_sound_stop_by_keys();     // (key low, key high), pops 8
void fw_sound_stop_group();       // (group), pops 4
void fw_sound_resume_by_name();   // (name or 0), pops 4

// ---- starting a sound
void fw_sound_play();  // (name list, descriptor), pops 8 -> EDX:EAX key, 0, or -1 (empty pool)

// ---- bank list
void fw_sound_banks_load_all();           // () -> AL
void fw_sound_banks_poll();               // () -> AL
void fw_sound_banks_unload();             // (byte all), pops 4 -> AL 1
void fw_sound_reset_presets_and_banks();  // ()

// ---- update, fades, presets, queries
void fw_sound_update();             // ()
void fw_sound_fade_by_name();       // (name or 0, float start, float target, float time), pops 16
void fw_sound_fade_by_keys();       // (key low, key high, float start, float target, float time), pops 20
void fw_sound_set_type4_audible();  // (byte on), pops 4
void fw_sound_preset_select();      // (name or 0 for the default), pops 4
void fw_sound_is_playing();         // (name or 0), pops 4 -> AL

namespace fwsnd {

// ---- SoundSystem fields.
inline constexpr uint32_t kOwner = 12, kContext = 16, kPaused = 20, kKeyLow = 24, kKeyHigh = 28,
                          kEntryA = 32, kEntryB = 36, kEntries = 40, kPresets = 44, kResources = 48,
                          kVolumeBase = 52, kMaster = 56, kStartPaused = 60, kBankMode = 64;
// Context fields.
inline constexpr uint32_t kContextScratch = 72, kContextPause = 88;
// ---- SoundEntry fields.
inline constexpr uint32_t kName = 8, kVoice = 12, kFade = 16, kEntryKeyLow = 24, kEntryKeyHigh = 28,
                          kType = 32, kPriority = 34;
// ---- SoundVoice fields and kinds.
inline constexpr uint32_t kWrapper = 8, kSequencer = 12, kKind = 16;
inline constexpr uint32_t kKindFile = 1, kKindMemory = 2, kKindSequencer = 3;
// Volumes: a sequencer voice runs 0 (silent) to 127 (full), a stream voice
// 0 (full) down to -999 (silent).
inline constexpr int32_t kSeqSilent = 0, kSeqFull = 127, kStreamSilent = -999, kStreamFull = 0;
// ---- SoundFade fields.
inline constexpr uint32_t kFadeState = 8, kFadeOffset = 12, kFadeTarget = 24;
inline constexpr uint32_t kFadeRunning = 3;
// ---- SoundBank fields.
inline constexpr uint32_t kBankData = 16, kBankSlot = 24, kBankWordA = 28, kBankWordB = 32,
                          kBankLoaded = 36;
// ---- ReverbPreset fields; the reverb record's listener words.
inline constexpr uint32_t kPresetValue = 24, kPresetRecord = 32, kRecordWords = 8;
// ---- SoundDescriptor fields.
inline constexpr uint32_t kDescName = 8, kDescType = 16, kDescFileIndex = 18, kDescNumber = 20,
                          kDescVolume = 26, kDescPriority = 28;

// ---- Globals: the driver's bank slot tables (sixteen words each), the
// reverb-pending byte, the DirectSound object.
inline constexpr uint32_t kBankSlots = 16;
inline constexpr uint32_t kSlotTableA = 0x003BCB20, kSlotTableB = 0x003BCB60, kSlotState = 0x003BCBA8;
inline constexpr uint32_t kReverbPending = 0x003BCBE8;
inline constexpr uint32_t kDirectSound = 0x003BB280;
// Image data: the empty string, the silence level of a fade-out, the
// default preset name, the name that asks for every stream, the text of a
// string buffer without one, the jump tables of the start and stop switches.
inline constexpr uint32_t kEmptyText = 0x0030AC04, kSilenceLevel = 0x0030AD18,
                          kDefaultPreset = 0x00327B9C, kAllStreamsName = 0x00356438,
                          kNoTextPtr = 0x003946FC;
inline constexpr uint32_t kStartTable = 0x001BA2A0, kStartA = 0x001BA1AF, kStartB = 0x001BA1B4,
                          kStartNone = 0x001BA1E7;
inline constexpr uint32_t kGroupTable = 0x001BA430, kGroupA = 0x001BA3A5, kGroupB = 0x001BA3B5,
                          kGroupList = 0x001BA3C5;
// Floors of a fade-out to silence, by voice kind.
inline constexpr int32_t kSeqFloor = 12, kStreamFloor = -210;
// Reverb: setter calls per update at most.
inline constexpr int kListenerTries = 8;

// ---- Class slots.
inline constexpr uint32_t kSlotEntry = 0x003BC658, kSlotPreset = 0x003BC65C, kSlotBank = 0x003BC650,
                          kSlotPlainResource = 0x003BC66C, kSlotContext = 0x003BC258,
                          kSlotMemberKind = 0x003B6F8C;
// ---- Heap choice: the owner's heap while the byte is set, else the
// sub-heap under the id in the global.
inline constexpr uint32_t kUseOwnerHeap = 0x003B7240, kHeapIdGlobal = 0x00394A1C;
// ---- Name registry: the global holding it, the name and value bound to
// the bank class's member, and the member's name.
inline constexpr uint32_t kNameRegistry = 0x003B7204, kBankValueName = 0x00368E38,
                          kBankMemberName = 0x0035CFF8, kBankValue = 32;

// ---- Routines reached by guest address.
// Object model.
inline constexpr uint32_t kOwnerHeap = 0x0005A770;       // method () -> heap
inline constexpr uint32_t kHeapForId = 0x00059780;       // cdecl (id) -> heap
inline constexpr uint32_t kCreateInstance = 0x0007E410;  // ECX = class, (heap), pops 4 -> object
inline constexpr uint32_t kSetName = 0x00086FE0;         // ECX = object, (text or 0), pops 4
inline constexpr uint32_t kHeapDelete = 0x00064E90;      // cdecl (block)
inline constexpr uint32_t kSetCapacity = 0x000706E0;     // ECX = array, (n, width), pops 8
inline constexpr uint32_t kStringAssign = 0x00074290;    // ECX = buffer, (text), pops 4
inline constexpr uint32_t kSplitDir = 0x000743F0;        // ECX = buffer
inline constexpr uint32_t kToLower = 0x0005B290;         // ECX = buffer
inline constexpr uint32_t kRegistryAdd = 0x000A0A70;     // ECX = registry, (name, value), pops 8
inline constexpr uint32_t kFindMember = 0x0005A010;      // ECX = class, (name), pops 4 -> member
inline constexpr uint32_t kIsKindOf = 0x0005A740;        // ECX = object, (class), pops 4 -> AL
inline constexpr uint32_t kGlobalListFind = 0x0007E350;  // ECX = member, (name), pops 4
inline constexpr uint32_t kFindChildByClass = 0x00183F10;  // ECX = node, (class), pops 4 -> child
inline constexpr uint32_t kRegisterEntryClass = 0x001B39A0;  // ()
// Sound driver (cdecl).
inline constexpr uint32_t kDrvBankLoad = 0x0025E890, kDrvSetBankAreas = 0x0025EBE0,
                          kDrvBankUnload = 0x0025EAC0, kDrvSendMessage = 0x0025E660,
                          kDrvSendPair = 0x0025E800, kDrvRequestStatus = 0x0025F260;
inline constexpr uint32_t kMasterCode = 0xA0010000u, kReverbCode = 0xA4000000u;
// DirectSound's listener setter: stdcall (object, block, apply) -> 0 accepted.
inline constexpr uint32_t kSetListener = 0x002E7BB0;
// Middleware: the server tick, cdecl (byte 1); a stream wrapper's state,
// method () -> 3 while it plays.
inline constexpr uint32_t kServerTick = 0x001953B0, kStreamState = 0x00197190;
// Voice methods.
inline constexpr uint32_t kVoiceOpenStream = 0x001DB620, kVoicePlayMemory = 0x001DB650,
                          kVoicePlaySequence = 0x001DB670, kVoiceStop = 0x001DB6F0,
                          kVoiceSetVolume = 0x001DB790, kVoiceState = 0x001DB800,
                          kVoicePauseSwitch = 0x001DB8B0, kVoiceStreamPaused = 0x001DB8F0,
                          kVoicePause = 0x001DB920, kVoiceResume = 0x001DB9A0,
                          kVoiceSetup = 0x001DB9F0, kVoiceRelease = 0x001DBB30;
// Fade methods.
inline constexpr uint32_t kFadeStart = 0x001DBB90, kFadeLevelStream = 0x001DBD60,
                          kFadeLevelSeq = 0x001DBE30;

inline constexpr int32_t kPoolStreams = 4, kPoolSequencers = 48;

// ---- Steps the sound modules share.
// The text of an interned name, the empty string for 0.
inline uint32_t text_of(uint32_t name) { return name != 0 ? name : kEmptyText; }
// Byte comparison of two zero-terminated guest texts (as strcmp == 0).
bool same_text(uint32_t a, uint32_t b);
// Whether the entry's key words are not both 0.
inline bool keyed(uint32_t entry) {
    return ld32(entry + kEntryKeyLow) != 0 || ld32(entry + kEntryKeyHigh) != 0;
}
// Whether the entry carries a name that is not empty.
inline bool has_name(uint32_t entry) {
    const uint32_t name = ld32(entry + kName);
    return name != 0 && ld8(name) != 0;
}
inline uint64_t key_of(uint32_t entry) { return ld64(entry + kEntryKeyLow); }
// The silent volume of the voice's kind.
inline int32_t silent_volume(uint32_t voice) {
    return ld32(voice + kKind) == kKindSequencer ? kSeqSilent : kStreamSilent;
}
// Voice operations.
inline void voice_set_volume(uint32_t voice, int32_t v) {
    mirel::ithiscall(kVoiceSetVolume, voice, static_cast<uint32_t>(v));
}
inline void voice_pause_switch(uint32_t voice, uint32_t on) { mirel::ithiscall(kVoicePauseSwitch, voice, on); }
inline int32_t voice_state(uint32_t voice) { return static_cast<int32_t>(mirel::ithiscall(kVoiceState, voice)); }
// Starts the fade with the system's volume base and three float words.
void fade_start(uint32_t system, uint32_t entry, uint32_t start, uint32_t target, uint32_t time);
// The entry list's count (0 without a list).
int32_t list_count(uint32_t list);
// Takes the next key: the counter + 1 (carry into the high word), stored.
uint64_t next_key(uint32_t system);
// Marks a started entry: its key, type and name (the descriptor's or the
// empty string).
void mark_started(uint32_t entry, uint64_t key, uint32_t descriptor);
// The file name of element `index` of the name list: its +8, the empty
// string for an index outside the list, a missing element or no name.
uint32_t file_name(uint32_t names, int32_t index);
// The heap for objects the framework creates for `owner`: the owner's own
// heap while the byte kUseOwnerHeap is set, else the sub-heap registered
// under the id held in `heap_id_word`.
uint32_t heap_for(uint32_t owner, uint32_t heap_id_word = kHeapIdGlobal);
// The exact class of an object (its slot-20 operation); 0 for no object.
uint32_t class_of(uint32_t object);
// Releases every element of an object array, zeroes its words, empties it
// and frees its storage.
void empty_list(uint32_t list);
// Stops the entry (its key, type, fade cleared, voice silenced and
// stopped, name dropped).
void entry_stop(uint32_t system, uint32_t entry);
// Visits every entry: the pool in list order (count read on every pass),
// then A, then B (appended to the list for the walk and taken out again).
// The visitor answers false to end the walk.
template <class Visit>
void visit_all(uint32_t system, Visit visit) {
    const uint32_t list = ld32(system + kEntries);
    if (list == 0) return;
    const uint32_t a = ld32(system + kEntryA), b = ld32(system + kEntryB);
    const bool with_a = a != 0 && obj::push_ref(list, a);
    const bool with_b = b != 0 && obj::push_ref(list, b);
    for (int32_t i = 0; i < obj::count_of(list); ++i) {
        const uint32_t e = obj::element(list, i);
        if (e != 0 && !visit(e)) break;
    }
    if (with_a) obj::remove_at(list, obj::index_of(list, a));
    if (with_b) obj::remove_at(list, obj::index_of(list, b));
}

// Acts on entry A when `match_ab` picks it, else on B when it picks B,
// else on every pool entry that `match_list` picks (count read on every
// pass).
template <class MatchAB, class MatchList, class Act>
void dedicated_then_list(uint32_t system, MatchAB match_ab, MatchList match_list, Act act) {
    for (uint32_t field : {kEntryA, kEntryB}) {
        const uint32_t e = ld32(system + field);
        if (e != 0 && match_ab(e)) return act(e);
    }
    const uint32_t list = ld32(system + kEntries);
    for (int32_t i = 0; i < list_count(list); ++i) {
        const uint32_t e = obj::element(list, i);
        if (e != 0 && match_list(e)) act(e);
    }
}
// Whether the entry's name (the empty string for none) is the text.
inline bool name_is(uint32_t entry, uint32_t text) { return same_text(text_of(ld32(entry + kName)), text); }
// Whether the entry has a name that is not empty and equals the text.
inline bool named_is(uint32_t entry, uint32_t text) { return has_name(entry) && same_text(ld32(entry + kName), text); }

}  // namespace fwsnd
