// Fixture of the driver tests above the voices: the image's jump tables of
// the sequencer and the dispatcher, fade steps, a bank with a sequence
// directory, and readers of the event queue.
#pragma once

#include <utility>
#include <vector>

#include "game/snd/dispatch.h"
#include "game/snd/queues.h"
#include "game/snd/tracks.h"
#include "snd_test_support.h"

namespace sndt {

// The image's event-form table and fade steps, and a bank with a sequence
// directory at +0x2000.
class SndDriverTest : public SndTest {
protected:
    static constexpr uint32_t kDir = 0x2000;
    uint32_t bank = 0;
    uint32_t dir = 0;
    uint32_t entries = 0;

    void SetUp() override {
        SndTest::SetUp();
        const uint32_t forms[] = {formcase::kTwoBytes, formcase::kOneByte, formcase::kExtended, formcase::kNoBytes};
        for (uint32_t k = 0; k < 4; ++k) st32(kFormCases + 4 * k, forms[k]);
        const uint8_t by_class[] = {0, 0, 0, 1, 2, 0, 3};  // 0x90..0xF0
        for (uint32_t k = 0; k < 7; ++k) st8(kFormBytes + 0x10 * k, by_class[k]);
        for (uint32_t k = 0; k < 128; ++k) st16(kFadeTable + 2 * k, static_cast<uint16_t>(0x100 * k));
        st8(kStartByte, 0xFF);
        dispatch_tables();
        bank = load_bank();
        dir = bank + kDir;
        st32(bank + 0xA4, kDir);
        st8(dir, 0xFF);  // n: the search stops at the first entry outside the bank
        gmemset(dir + 4, 0xEE, 0x100);
        events_clear();
    }

    // The dispatcher's tables: classes, driver sub-statuses (0 by code, 4
    // effects, 5 sequence start, 6 emitter), driver codes, stop values and
    // standard controllers, each entry naming its handler.
    static void table(uint32_t bytes, uint32_t cases, std::vector<std::pair<uint32_t, uint32_t>> rows,
                      uint32_t span, uint32_t step = 1) {
        std::vector<uint32_t> handlers{dcase::kNone};
        for (uint32_t i = 0; i < span; ++i) st8(bytes + i * step, 0);
        for (auto [at, h] : rows) {
            uint32_t idx = 0;
            while (idx < handlers.size() && handlers[idx] != h) ++idx;
            if (idx == handlers.size()) handlers.push_back(h);
            st8(bytes + at * step, static_cast<uint8_t>(idx));
        }
        for (uint32_t i = 0; i < handlers.size(); ++i) st32(cases + 4 * i, handlers[i]);
    }
    static void dispatch_tables() {
        using namespace dcase;
        table(kClassBytes, kClassCases,
              {{0, kNoteOff}, {1, kNoteOn}, {2, kDriver}, {3, kController}, {4, kProgram}, {6, kPitchBend}}, 7, 16);
        table(kDriverBytes, kDriverCases, {{0, kByCode}, {4, kEffects}, {5, kSequence}, {6, kEmitter}}, 14);
        table(kCodeBytes, kCodeCases,
              {{0x00, kStops}, {0x01, kMasterLevel}, {0x02, kPause}, {0x03, kTrackControl}, {0x04, kChannelStore},
               {0x05, kChannelStore}, {0x09, kTrackControl}, {0x0A, kTrackControl}, {0x10, kChannelStore},
               {0x11, kChannelStore}, {0x12, kChannelUpdate}, {0x1C, kChannelVolume}, {0x20, kProgramChange0},
               {0x21, kProgramChange1}, {0x28, kPartLevel}, {0x29, kPartLevel}, {0x30, kCue}, {0x31, kParamReset},
               {0x32, kBudget}, {0x33, kLayout}, {0x34, kChannelStore}, {0x40, kChannelStore}},
              65);
        table(kStopBytes, kStopCases,
              {{0, kStopAll}, {1, kStop02}, {2, kStop03}, {3, kStopEmitters}, {0x10, kStop11}, {0x11, kStop12},
               {0x12, kStop13}, {0x13, kStopForward}},
              25);
        table(kControllerBytes, kControllerCases,
              {{0x00, kBankSelect}, {0x07, kCoarse}, {0x0A, kCoarse}, {0x11, kCtl11}, {0x27, kFine},
               {0x35, kSlotStopSequence}, {0x36, kSlotMix}, {0x37, kSlotVolume}, {0x38, kSlotStop},
               {0x39, kSlotMixRefresh}, {0x3A, kSlotOffset}, {0x3B, kSlotPitch}, {0x3C, kSlotMixBins},
               {0x40, kSustain}, {0x78, kAllSoundOff}},
              121);
    }

    // Sequence `id` with sub-sequence 0 = the bytes given; returns its data.
    uint32_t sequence(uint16_t id, std::vector<uint8_t> bytes, std::vector<uint32_t> playlist = {}) {
        const uint32_t n = entries++;
        const uint32_t list = 0x200 + 0x100 * n;
        st8(dir, static_cast<uint8_t>(n));
        st16(dir + 4 + 4 * n, static_cast<uint16_t>(list));
        st16(dir + 4 + 4 * n + 2, id);
        st8(dir + list, 0);
        st32(dir + list + 4, list + 0x10);
        const uint32_t data = dir + list + 0x10;
        if (!playlist.empty()) {
            st8(data, bytes[0]);
            for (uint32_t k = 0; k < playlist.size(); ++k) st32(data + 4 + 4 * k, playlist[k]);
            for (uint32_t k = 1; k < bytes.size(); ++k) st8(data + 0x40 + k - 1, bytes[k]);
        } else {
            for (uint32_t k = 0; k < bytes.size(); ++k) st8(data + k, bytes[k]);
        }
        return data;
    }

    void events_clear() {
        gmemset(kStateAddr + kEvents, 0, 0x400);
        st8(kStateAddr + kEventCount, 0);
        st8(kStateAddr + kEventRead, 0);
        st8(kStateAddr + kEventWrite, 0);
    }
    // The queued events {word, argument}, taken out.
    std::vector<std::pair<uint32_t, uint32_t>> events() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const uint32_t s = kStateAddr;
        for (uint32_t k = 0; k < ld8(s + kEventCount); ++k) {
            const uint32_t at = s + kEvents + 8 * ((ld8(s + kEventRead) + k) % 128);
            out.emplace_back(ld32(at), ld8(at + 4));
        }
        events_clear();
        return out;
    }
    static void control(uint32_t w) { mirel::ccall(&snd_driver_control, w); }
    // One tick's clock and step, as the driver tick runs them.
    static void tick() {
        for (uint32_t t = 0; t < 16; ++t) {
            const uint32_t tr = track_rec(t);
            if (ld8(tr) != 0 && !(ld8(tr) & 1)) st32(tr + kTTime, ld32(tr + kTTime) - 5 * ld32(tr + kTRate));
        }
        mirel::ccall(&snd_sequencer_tick);
    }
    using Events = std::vector<std::pair<uint32_t, uint32_t>>;
};

}  // namespace sndt
