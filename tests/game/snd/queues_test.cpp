// The message queue, the message builders and the sound-slot commands.
#include <vector>

#include "game/snd/queues.h"
#include "snd_test_support.h"

using namespace mirel;
using namespace sndt;

namespace {

class SndQueues : public SndTest {
protected:
    // The queued messages, oldest first.
    std::vector<uint32_t> queued() const {
        std::vector<uint32_t> out;
        const uint32_t s = kStateAddr;
        const uint32_t count = ld8(s + kMessageCount);
        for (uint32_t k = 0; k < count; ++k) out.push_back(ld32(s + kMessages + 4 * ((ld8(s + kMessageRead) + k) % 128)));
        return out;
    }
    static int32_t send(uint32_t channel, uint32_t type, uint32_t value) {
        return static_cast<int32_t>(ccall(&snd_send_message, channel, type, value));
    }
    static int32_t command(uint32_t c, uint32_t id, uint32_t value = 0) {
        return static_cast<int32_t>(ccall(&snd_sound_command, c, id, value));
    }
    static uint32_t track(uint32_t t) { return kStateAddr + 0x17E8 + 40 * t; }
};

TEST_F(SndQueues, MessageCoding) {
    struct Case {
        uint32_t channel, type, value, queued;
    };
    const Case cases[] = {
        {3, 0xA0070000, 0, 0xA0074003},    {3, 0xA0070000, 0x7F, 0xA0073F03},
        {0, 0xA0280000, 0, 0xA0280F00},    {0, 0xA0280000, 16, 0xA0280F00},
        {0, 0xA0280000, 1, 0xA0280000},    {5, 0xA0010000, 0xFF, 0xA0017F05},
        {2, 0xA0020000, 0x55, 0xA0020002}, {0x12, 0xA0340000, 500, 0xA0340012},
        {1, 0xA0000000, 0x55, 0xA0000001}, {0x21, 0xB0000000, 0, 0xB0000001},
    };
    for (const Case& c : cases) {
        set_up_state();
        EXPECT_EQ(send(c.channel, c.type, c.value), 0) << std::hex << c.type;
        EXPECT_EQ(queued(), std::vector<uint32_t>{c.queued}) << std::hex << c.type << " " << c.value;
    }
}

TEST_F(SndQueues, DriverTablesWrittenEvenWhenRefused) {
    EXPECT_EQ(send(0x12, 0xA0340000, 500), 0);
    for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(ld16(kStateAddr + 0x44A8 + 2 * c), 500) << c;
    EXPECT_EQ(send(3, 0xA0400000, 9), 0);
    EXPECT_EQ(ld16(kStateAddr + 0x44C8 + 6), 9);
    EXPECT_EQ(ld16(kStateAddr + 0x44C8 + 4), 0);
    for (int k = 0; k < 126; ++k) ASSERT_EQ(send(0, 0xA0020000, 0), 0);
    EXPECT_EQ(send(0, 0xA0310000, 0x1234), -1);
    EXPECT_EQ(ld16(kStateAddr + 0x4406), 0x1234);
}

TEST_F(SndQueues, UnknownTypeQueuesNothing) {
    EXPECT_EQ(send(1, 0xA0060000, 5), -2);
    EXPECT_EQ(send(1, 0xA4010000, 5), -2);
    EXPECT_TRUE(queued().empty());
}

TEST_F(SndQueues, PairAndItsRefusals) {
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_send_pair, 0xA4000000u, 0x1234u)), 0);
    EXPECT_EQ(queued(), (std::vector<uint32_t>{0xA4701200, 0xA4003400}));
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_send_pair, 0xA0000000u, 0x1234u)), -2);
    EXPECT_EQ(queued().size(), 2u);
    // A full queue refuses the first message and the second is not tried.
    for (int k = 0; k < 126; ++k) ASSERT_EQ(send(0, 0xA0020000, 0), 0);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_send_pair, 0xA4000000u, 0x7Fu)), -1);
    EXPECT_EQ(queued().size(), 128u);
}

TEST_F(SndQueues, FullQueueKeepsTheFirstInOrder) {
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(send(k % 16, 0xA0010000, k), 0) << k;
    EXPECT_EQ(send(0, 0xA0010000, 1), -1);
    const std::vector<uint32_t> q = queued();
    ASSERT_EQ(q.size(), 128u);
    for (uint32_t k = 0; k < 128; ++k) EXPECT_EQ(q[k], 0xA0010000u | ((k & 0x7F) << 8) | (k % 16)) << k;
}

TEST_F(SndQueues, EnqueueRefusals) {
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_enqueue, 0x0000007Fu)), -2);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(ld8(kStateAddr + kEnqueueBusy), 0);
    st8(kStateAddr + kEnqueueBusy, 0xFF);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_enqueue, 0x000000A0u)), -3);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(ld8(kStateAddr + kEnqueueBusy), 0xFF);
    st8(kStateAddr + kEnqueueBusy, 0);
    // An entry still holding a message is full too.
    st32(kStateAddr + kMessages, 0xA0000000);
    EXPECT_EQ(static_cast<int32_t>(ccall(&snd_enqueue, 0x000000A0u)), -1);
}

TEST_F(SndQueues, EventQueueDropsThe129th) {
    for (uint32_t k = 0; k < 129; ++k) post_event(0x90000000u + k, k);
    EXPECT_EQ(ld8(kStateAddr + kEventCount), 128);
    EXPECT_EQ(ld32(kStateAddr + kEvents + 8 * 127), 0x9000007Fu);
    EXPECT_EQ(ld8(kStateAddr + kEvents + 8 * 127 + 4), 0x7F);
    EXPECT_EQ(ld8(kStateAddr + kEventWrite), 0);
}

TEST_F(SndQueues, SlotCommandsQueueTheirMessages) {
    struct Case {
        uint32_t command, value;
        std::vector<uint32_t> queued;
    };
    const Case cases[] = {
        {4, 0x1FF, {0xB0377F09}},
        {5, 0x41, {0xB0364109}},
        {6, 7, {0xB0390009}},
        {8, 250, {0xB03A4209, 0xB03B6009}},
        {8, static_cast<uint32_t>(-250), {0xB03A3E09, 0xB03B2009}},
        {8, 0, {0xB03A4009, 0xB03B4009}},
        {0, 1, {}},
        {9, 1, {}},
    };
    for (const Case& c : cases) {
        set_up_state();
        EXPECT_EQ(command(c.command, 0x109, c.value), 0) << c.command;
        EXPECT_EQ(queued(), c.queued) << c.command << " " << c.value;
    }
}

TEST_F(SndQueues, StoreStartAndStop) {
    const uint32_t slot = sound_slot(9);
    EXPECT_EQ(command(2, 9), -3);  // fresh slot
    EXPECT_EQ(command(3, 9), -4);
    EXPECT_EQ(command(1, 9, 0x801234C6u), 0);
    EXPECT_EQ(ld32(slot + 8), 0x001234C6u);
    EXPECT_EQ(ld8(slot), 1);
    EXPECT_EQ(command(3, 9), -4);
    EXPECT_EQ(command(2, 9), 0);
    EXPECT_EQ(queued(), std::vector<uint32_t>{0xC6341209});
    // Playing: a new cue first stops the running sequence.
    st8(slot, 2);
    EXPECT_EQ(command(3, 9), 0);
    EXPECT_EQ(command(1, 9, 0x000000C0), 0);
    EXPECT_EQ(ld32(slot + 12), 0xC6341209u);
    EXPECT_EQ(queued(), (std::vector<uint32_t>{0xC6341209, 0xB0350009, 0xB0380009}));
    EXPECT_EQ(ld32(slot + 8), 0xC0u);
    EXPECT_EQ(ld8(slot), 1);
    // Cue 0 with a stored state: nothing to start.
    EXPECT_EQ(command(1, 9, 0), 0);
    EXPECT_EQ(command(2, 9), -3);
}

TEST_F(SndQueues, FailedEnqueueStillStoresTheCue) {
    const uint32_t slot = sound_slot(4);
    st8(slot, 3);
    st32(slot + 8, 0x0011B0);
    for (int k = 0; k < 128; ++k) ASSERT_EQ(send(0, 0xA0020000, 0), 0);
    EXPECT_EQ(command(1, 4, 0x2233C1), -1);
    EXPECT_EQ(ld32(slot + 8), 0x2233C1u);
    EXPECT_EQ(ld8(slot), 1);
    EXPECT_EQ(ld32(slot + 12), 0xB0110004u);
}

TEST_F(SndQueues, QueryFindsEffectTracksAndVoices) {
    const uint32_t slot = sound_slot(6);
    st32(slot + 8, 0x000201C0);
    EXPECT_EQ(command(7, 6), 0);
    st32(track(3) + 8, 0xC0010206);  // the key, music track: first match, bit 7 clear
    st32(track(5) + 8, 0xC0010206);
    st8(track(5) + 1, 0x80);
    EXPECT_EQ(command(7, 6), 0);
    st32(track(3) + 8, 0);
    EXPECT_EQ(command(7, 6), 2);
    st8(voice_rec(40) + kVSlot, 6);
    EXPECT_EQ(command(7, 6), 3);
    // Cue 0: only the voices are looked at.
    st32(slot + 8, 0);
    st32(track(5) + 8, 6);
    EXPECT_EQ(command(7, 6), 1);
    EXPECT_TRUE(queued().empty());
}

}  // namespace
