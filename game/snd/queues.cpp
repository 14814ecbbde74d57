// The message queue (game thread to timer thread), the event queue (timer
// thread only), the message builders and the sound-slot commands.
#include "game/snd/queues.h"

#include "game/snd/snd.h"

using namespace mirel;

namespace snd {
namespace {

uint8_t* busy_flag() { return static_cast<uint8_t*>(gptr(state() + kEnqueueBusy)); }

// The busy flag is one guest byte shared by every game thread that enqueues:
// taking it is one indivisible exchange.
bool take_busy() {
    uint8_t idle = 0;
    return __atomic_compare_exchange_n(busy_flag(), &idle, 0xFF, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
void drop_busy() { __atomic_store_n(busy_flag(), 0, __ATOMIC_RELEASE); }

}  // namespace

int32_t enqueue(uint32_t w) {
    if (!take_busy()) return -3;
    if ((w & 0xFF) < 0x80) {
        drop_busy();
        return -2;
    }
    int32_t result = -1;
    {
        std::lock_guard<std::mutex> hold(driver_lock());
        const uint32_t s = state();
        const uint32_t count = ld8(s + kMessageCount);
        const uint32_t at = s + kMessages + 4 * (ld8(s + kMessageWrite) % kQueueLength);
        if (count < kQueueLength && ld32(at) == 0) {
            st32(at, __builtin_bswap32(w));
            st8(s + kMessageWrite, static_cast<uint8_t>((ld8(s + kMessageWrite) + 1) % kQueueLength));
            st8(s + kMessageCount, static_cast<uint8_t>(count + 1));
            result = 0;
        }
    }
    drop_busy();
    return result;
}

void post_event(uint32_t word, uint32_t argument) {
    const uint32_t s = state();
    const uint32_t count = ld8(s + kEventCount);
    if (count >= kQueueLength) return;
    const uint32_t at = s + kEvents + 8 * (ld8(s + kEventWrite) % kQueueLength);
    st32(at, word);
    st8(at + 4, static_cast<uint8_t>(argument));
    st8(s + kEventWrite, static_cast<uint8_t>((ld8(s + kEventWrite) + 1) % kQueueLength));
    st8(s + kEventCount, static_cast<uint8_t>(count + 1));
}

int32_t send_slot_command(uint32_t id, uint32_t code, uint32_t value) {
    const uint32_t m = 0xB0000000u | (code << 16) | ((value & 0xFF) << 8) | (id & 0xFF);
    return enqueue(__builtin_bswap32(m));
}

}  // namespace snd

using namespace snd;

MIREL_FN(snd_enqueue, 0x0025E220) {
    g_cpu.eax = static_cast<uint32_t>(enqueue(arg(1)));
    ret();
}

MIREL_FN(snd_post_event, 0x0025ED60) {
    post_event(arg(1), arg(2));
    ret();
}

namespace {

int32_t send_message(uint32_t channel, uint32_t type, uint32_t value) {
    uint32_t m = type + (channel & 0x1F);
    const uint32_t s = state();
    if ((type & 0x00FF0000u) != 0) {
        switch (type) {
            case 0xA0010000: case 0xA0040000: case 0xA0090000: case 0xA00A0000: case 0xA0100000:
                m += (value & 0x7F) << 8;
                break;
            case 0xA0020000: case 0xA0030000:
                break;
            case 0xA0050000: case 0xA0070000: case 0xA0110000:
                m += ((value & 0x7F) ^ 0x40) << 8;
                break;
            case 0xA0280000: case 0xA0290000:
                m += ((value - 1) & 0x0F) << 8;
                break;
            case 0xA0310000:
                st16(s + 0x4406, static_cast<uint16_t>(value));
                break;
            case 0xA0340000: case 0xA0400000: {
                const uint32_t table = s + (type == 0xA0340000 ? 0x44A8 : 0x44C8);
                if (channel & 0x10) {
                    for (uint32_t c = 0; c < 16; ++c) st16(table + 2 * c, static_cast<uint16_t>(value));
                } else {
                    st16(table + 2 * (channel & 0x0F), static_cast<uint16_t>(value));
                }
                break;
            }
            default:
                return -2;
        }
    }
    return enqueue(__builtin_bswap32(m));
}

}  // namespace

MIREL_FN(snd_send_message, 0x0025E660) {
    g_cpu.eax = static_cast<uint32_t>(send_message(arg(1), arg(2), arg(3)));
    ret();
}

MIREL_FN(snd_send_pair, 0x0025E800) {
    const uint32_t type = arg(1);
    const uint32_t value = arg(2);
    int32_t r = -2;
    if (type == 0xA4000000u) {
        r = enqueue(__builtin_bswap32(0xA4700000u | (((value >> 8) & 0x7F) << 8)));
        if (r == 0) r = enqueue(__builtin_bswap32(0xA4000000u | ((value & 0x7F) << 8)));
    }
    g_cpu.eax = static_cast<uint32_t>(r);
    ret();
}

namespace {

// Bit 1: a track runs the slot's sequence as an effect; bit 0: a voice
// sounds for the slot.
uint32_t slot_query(uint32_t id, uint32_t slot) {
    uint32_t r = 0;
    const uint32_t cue = ld32(slot + 8);
    const uint32_t key = __builtin_bswap32(cue) | id;
    const uint32_t s = state();
    if (cue != 0) {
        for (uint32_t t = 0; t < 16; ++t) {
            const uint32_t tr = s + 0x17E8 + 40 * t;
            if (ld32(tr + 8) == key) {
                if (ld8(tr + 1) & 0x80) r |= 2;
                break;
            }
        }
    }
    for (uint32_t v = 0; v < kVoiceCount; ++v) {
        if (ld8(voice_rec(v) + kVSlot) == id) {
            r |= 1;
            break;
        }
    }
    return r;
}

int32_t sound_command(uint32_t command, uint32_t id, uint32_t value) {
    const uint32_t slot = sound_slot(id);
    std::unique_lock<std::mutex> hold(driver_lock());
    const uint32_t slot_state = ld8(slot);
    switch (command) {
        case 1: {
            int32_t r = 0;
            if (slot_state >= 2) {
                st32(slot + 12, __builtin_bswap32(ld32(slot + 8)) | id);
                hold.unlock();
                r = send_slot_command(id, 0x38, 0);
                hold.lock();
            }
            st32(slot + 8, value & 0x7FFFFFFF);
            st8(slot, 1);
            return r;
        }
        case 2: {
            const uint32_t cue = ld32(slot + 8);
            if (cue == 0 || slot_state == 0) return -3;
            hold.unlock();
            return enqueue((id << 24) | cue);
        }
        case 3:
            if (slot_state < 2) return -4;
            hold.unlock();
            return send_slot_command(id, 0x35, 0);
        case 4:
            hold.unlock();
            return send_slot_command(id, 0x37, value & 0x7F);
        case 5:
            hold.unlock();
            return send_slot_command(id, 0x36, value & 0x7F);
        case 6:
            hold.unlock();
            return send_slot_command(id, 0x39, 0);
        case 7:
            return static_cast<int32_t>(slot_query(id, slot));
        case 8: {
            hold.unlock();
            const int32_t v = static_cast<int32_t>(value);
            const int32_t q = v / 100;
            const int32_t rem = v - 100 * q;
            send_slot_command(id, 0x3A, (static_cast<uint32_t>(q) & 0x7F) ^ 0x40);
            return send_slot_command(id, 0x3B, (static_cast<uint32_t>(rem * 64 / 100) & 0x7F) ^ 0x40);
        }
        default:
            return 0;
    }
}

}  // namespace

// The slot fields are shared with the dispatcher on the timer thread: the
// command reads and writes them under the driver lock, and queues its
// message after letting the lock go.
MIREL_FN(snd_sound_command, 0x0025E340) {
    g_cpu.eax = static_cast<uint32_t>(sound_command(arg(1), arg(2) & 0xFF, arg(3)));
    ret();
}
