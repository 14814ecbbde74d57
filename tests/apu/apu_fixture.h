// A device over synthetic guest memory, with the voice array, notifier
// area, scatter-gather and stream-segment tables at fixed guest addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "apu/apu.h"
#include "runtime/traps.h"
#include "runtime/memory.h"
#include "support/guest_fixture.h"

class ApuTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kVoiceBase = 0x00100000;
    static constexpr uint32_t kNotify = 0x00200000;
    static constexpr uint32_t kSge = 0x00300000;
    static constexpr uint32_t kSsl = 0x00310000;
    static constexpr uint32_t kData = 0x00400000;

    MCPXAPUState* d = nullptr;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        d = mcpx_apu_init_standalone(gptr(0));
        ASSERT_NE(d, nullptr);
        g_apu_state = d;
        set_reg(apu::VOICEBASE, kVoiceBase);
        set_reg(apu::FENOTIFYBASE, kNotify);
        set_reg(apu::SGEBASE, kSge);
        set_reg(apu::SSLBASE, kSsl);
        // The scatter-gather space maps linearly onto kData.
        for (uint32_t i = 0; i < 64; ++i) st32(kSge + i * 8, kData + i * 4096);
        // Every list empty.
        for (uint32_t k = 0; k < 3; ++k) set_reg(apu::LIST0TOP + 12 * k, 0xFFFF);
    }
    void TearDown() override {
        mcpx_apu_shutdown(d);
        g_apu_state = nullptr;
        GuestMemoryTest::TearDown();
    }

    void set_reg(uint32_t offset, uint32_t value) { apu_reg_set(d, offset, value); }
    uint32_t reg(uint32_t offset) { return apu_reg(d, offset); }
    static uint32_t voice_at(uint32_t v) { return kVoiceBase + v * 128; }
    uint32_t vw(uint32_t v, uint32_t offset) { return ld32(voice_at(v) + offset); }
    void set_vw(uint32_t v, uint32_t offset, uint32_t value) { st32(voice_at(v) + offset, value); }
    void method(uint32_t m, uint32_t p) { fe_method(d, m, p); }
    // Byte 15 (status) of the notifier of voice v, slot s.
    uint8_t notified(uint32_t v, uint32_t s) { return ld8(kNotify + 32 + (v * 4 + s) * 16 + 15); }

    // A buffer voice of format `fmt` (word 4) playing kData from offset 0,
    // active, envelopes off, link 0xFFFF.
    void buffer_voice(uint32_t v, uint32_t fmt, uint32_t end, uint32_t loop = 0) {
        for (uint32_t o = 0; o < 128; o += 4) set_vw(v, o, 0);
        set_vw(v, apu::VW_FORMAT, fmt);
        set_vw(v, apu::VW_BUFBASE, 0);
        set_vw(v, apu::VW_LOOP, loop);
        set_vw(v, apu::VW_CUR, 0);
        set_vw(v, apu::VW_END, end);
        set_vw(v, apu::VW_HRTF, 0xFFFF);
        set_vw(v, apu::VW_STATE, apu::ST_ACTIVE);
        set_vw(v, apu::VW_LINK, 0xFFFF);
        // Every slot silent.
        set_vw(v, apu::VW_VOL0, 0xFFFFFFFF);
        set_vw(v, apu::VW_VOL1, 0xFFFFFFFF);
        set_vw(v, apu::VW_VOL2, 0xFFFFFFFF);
    }
    // 16-bit mono PCM samples at kData.
    void pcm16(std::initializer_list<int> samples, uint32_t at = kData) {
        for (int s : samples) {
            st16(at, static_cast<uint16_t>(s));
            at += 2;
        }
    }
};

constexpr uint32_t kFmtPcm16 = (1u << 28) | (1u << 30);  // 16-bit samples, 2-byte container
