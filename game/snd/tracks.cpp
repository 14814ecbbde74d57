// Sequence tracks. A track reads a playlist of segments from its channel's
// bank and, every tick, at most one event group of the current segment,
// posting each event to the event queue. Every position a track reads is
// checked against that bank: a start that points outside it is ignored and
// a running track that leaves it ends.
#include "game/snd/tracks.h"

#include <cstdio>

#include "game/snd/queues.h"
#include "runtime/report.h"

using namespace mirel;

namespace snd {
namespace {

ReportBudget g_playlist_loops(4);
ReportBudget g_outside_bank(4);

// The bank of channel c while one is present, else 0.
uint32_t present_bank(uint32_t c) {
    const uint32_t s = state();
    if (ld8(s + kAreaLoaded + c) == 0) return 0;
    return ld32(s + kBankSlots + 16 * c + 8);
}

// Byte reader of a track: inside the bank, plus the image's start byte a
// music track begins on.
struct Reader {
    uint32_t bank;
    uint32_t p;
    bool byte(uint8_t& out) {
        if (p != kStartByte && !bank_holds(bank, p, 1)) return false;
        out = static_cast<uint8_t>(ld8(p++));
        return true;
    }
};

// The track ends as an exhausted playlist ends it: its sound slot is left
// ending (state 3) and owned by no track.
void end_track(uint32_t tr) {
    st8(tr + kTFlags, 0);
    const uint32_t id = ld32(tr + kTStart) & 0xFF;
    if (id != 0) {
        st8(sound_slot(id), 3);
        st8(sound_slot(id) + 4, kNone);
    }
    st32(tr + kTStart, 0);
}

void leave_bank(uint32_t tr, uint32_t at) {
    if (g_outside_bank.take()) {
        std::fprintf(stderr, "[SND] track %u reads 0x%08X outside its bank; track ended\n",
                     (tr - state() - kTracks) / 40, at);
    }
    end_track(tr);
}

void fade(uint32_t tr) {
    const uint32_t ch = ld8(tr + kTChannel);
    int64_t vol = static_cast<int64_t>(static_cast<int32_t>(ld32(tr + kTVolume))) +
                  static_cast<int32_t>(ld32(tr + kTStep));
    if (vol < 0) vol = 0;
    else if (vol > 0x7F0000) vol = 0x7F0000;
    st32(tr + kTVolume, static_cast<uint32_t>(vol));
    const uint32_t v = static_cast<uint32_t>(vol) & 0x7F0000;
    if (v == ld32(tr + kTSent)) return;
    st32(tr + kTSent, v);
    post_event(0xA01C0000u | (v >> 8) | ch, 0);
    if (v == 0) {
        post_event(0xA0001200u | ch, 0);
        st8(tr + kTFlags, 0);
        st32(tr + kTStart, 0);
    } else if (vol == 0x7F0000) {
        st8(tr + kTFlags, ld8(tr + kTFlags) & ~0x06u);
    }
}

// Playlist entries up to the next segment; false when the track stopped.
bool next_segment(uint32_t tr, uint32_t bank, uint32_t& reads, uint32_t& p) {
    const uint32_t ch = ld8(tr + kTChannel);
    const uint32_t base = ld32(tr + kTBase);
    uint32_t pl = ld32(tr + kTList);
    if (pl == 0xFF000000u) {
        end_track(tr);
        return false;
    }
    for (;;) {
        if (++reads > kPlaylistBudget) {
            if (g_playlist_loops.take()) {
                std::fprintf(stderr, "[SND] track %u: playlist reaches no segment in %u entries; track ended\n",
                             (tr - state() - kTracks) / 40, kPlaylistBudget);
            }
            end_track(tr);
            return false;
        }
        if (!bank_holds(bank, pl, 4)) {
            leave_bank(tr, pl);
            return false;
        }
        const uint32_t e = ld32(pl);
        pl += 4;
        const uint32_t type = e >> 24;
        const uint32_t value = e & 0x00FFFFFF;
        if (type == 0x00) {
            st32(tr + kTList, pl);
            p = base + value;
            return true;
        }
        if (type == 0x80) {
            post_event((value << 8) | 0x80 | ch, 0);
            const uint32_t flags = ld8(tr + kTFlags);
            if (flags & 0x18) {
                st8(tr + kTFlags, flags & ~0x18u);
                post_event((flags & 0x08 ? 0xA01C0000u : 0xA01C7F00u) | ch, 0);
            }
        } else if (type == 0x90) {
            pl = base + value;
        } else if (value == 0) {
            st8(tr + kTFlags, 0);
            st32(tr + kTStart, 0);
            return false;
        } else {
            st32(tr + kTList, 0xFF000000u);
            p = base + value;
            return true;
        }
    }
}

// Reads one event group and its delta time.
void step(uint32_t tr) {
    const uint32_t ch = ld8(tr + kTChannel);
    const uint32_t bank = present_bank(ch & 0x0F);
    Reader r{bank, ld32(tr + kTStream)};
    uint32_t reads = 0;
    for (;;) {
        const uint32_t at = r.p;
        uint8_t b;
        if (!r.byte(b)) return leave_bank(tr, at);
        if (b == 0xFF) {
            if (!next_segment(tr, bank, reads, r.p)) return;
            continue;
        }
        r.p = at;
        uint32_t status = ld8(tr + kTRunning);
        if (b & 0x80) {
            status = b;
            st8(tr + kTRunning, b);
            ++r.p;
        }
        uint8_t d1;
        if (!r.byte(d1)) return leave_bank(tr, r.p);
        uint32_t more = d1 & 0x80;
        uint32_t word = status << 24 | (d1 & 0x7Fu) << 16;
        if (status >= 0x90) {
            const uint32_t form = jt8(kFormBytes, kFormCases, (status & 0xF0) - 0x90);
            switch (form) {
                case formcase::kTwoBytes: {
                    uint8_t d2;
                    if (!r.byte(d2)) return leave_bank(tr, r.p);
                    word |= (d2 & 0x7Fu) << 8;
                    more = d2 & 0x80;
                    break;
                }
                case formcase::kOneByte:
                    word = (word & 0xFF00FFFFu) | (d1 & 0x7Fu) << 8;
                    break;
                case formcase::kExtended: {
                    if (!(ld8(tr + kTGroup) & 0x80)) break;
                    uint8_t c, a;
                    if (!r.byte(c) || !r.byte(a)) return leave_bank(tr, r.p);
                    word = (word & 0xBFFFFFFFu) | (c & 0x7Fu) << 8 | (a & 0x7Fu) << 4;
                    more = a & 0x80;
                    break;
                }
                case formcase::kNoBytes:
                    break;
                default:
                    // An entry naming none of the forms completes the word itself.
                    word = iccall(form, word);
                    break;
            }
        }
        post_event(word | ch, ld32(tr + kTStart) & 0xFF);
        if (more) continue;
        uint8_t d;
        if (!r.byte(d)) return leave_bank(tr, r.p);
        uint32_t delta = d;
        if (d & 0x80) {
            uint8_t d2;
            if (!r.byte(d2)) return leave_bank(tr, r.p);
            delta = (d & 0x7Fu) << 7 | (d2 & 0x7Fu);
        }
        st32(tr + kTTime, ld32(tr + kTTime) + (delta << 16));
        st32(tr + kTStream, r.p);
        return;
    }
}

void sequencer_tick() {
    for (uint32_t t = 0; t < kTrackCount; ++t) {
        const uint32_t tr = track_rec(t);
        if (ld8(tr + kTFlags) == 0) continue;
        if (ld8(tr + kTFlags) & 0x02) fade(tr);
        if (static_cast<int32_t>(ld32(tr + kTTime)) >= 0x10000) continue;
        step(tr);
    }
}

// Sequence data of (id, sub) in the first present bank that lists id; 0
// when none does or the data lies outside that bank.
uint32_t find_sequence(uint32_t id, uint32_t sub, uint32_t& channel) {
    for (uint32_t c = 0; c < 16; ++c) {
        const uint32_t bank = present_bank(c);
        const uint32_t dir = bank_table(bank, 0xA4, 4);
        if (dir == 0) continue;
        const uint32_t n = ld8(dir);
        for (uint32_t i = 0; i <= n; ++i) {
            const uint32_t e = dir + 4 + 4 * i;
            if (!bank_holds(bank, e, 4)) break;
            if (ld16(e + 2) != id) continue;
            const uint32_t list = dir + ld16(e);
            if (!bank_holds(bank, list, 4) || sub > ld8(list)) return 0;
            if (!bank_holds(bank, list + 4 + 4 * sub, 4)) return 0;
            const uint32_t off = ld32(list + 4 + 4 * sub);
            if (off == 0) return 0;
            const uint32_t data = dir + off;
            const bool music = bank_holds(bank, data, 1) && !(ld8(data) & 0x80);
            if (!bank_holds(bank, data, music ? 8 : 2)) return 0;
            channel = c;
            return data;
        }
    }
    return 0;
}

int32_t pick_track(uint32_t c, uint32_t g) {
    auto first = [](auto pred) -> int32_t {
        for (uint32_t t = 0; t < kTrackCount; ++t) {
            if (pred(track_rec(t))) return static_cast<int32_t>(t);
        }
        return -1;
    };
    int32_t t = -1;
    if (!(g & 0x80)) {
        t = first([c](uint32_t tr) {
            return ld8(tr + kTFlags) != 0 && ld8(tr + kTChannel) == c && !(ld8(tr + kTGroup) & 0x80);
        });
    } else if (g & 0x10) {
        t = first([g](uint32_t tr) { return ld8(tr + kTFlags) != 0 && (ld8(tr + kTGroup) & 0x0F) == (g & 0x0F); });
    }
    if (t < 0) t = first([](uint32_t tr) { return ld8(tr + kTFlags) == 0; });
    if (t < 0) t = first([](uint32_t tr) { return (ld8(tr + kTGroup) & 0x80) != 0; });
    return t;
}

void start_sequence(uint32_t w) {
    uint32_t c = 0;
    const uint32_t data = find_sequence(w >> 16, (w >> 8) & 0xFF, c);
    if (data == 0) return;
    const uint32_t g = ld8(data);
    const int32_t t = pick_track(c, g);
    if (t < 0) return;
    const uint32_t s = state();
    const uint32_t tr = track_rec(static_cast<uint32_t>(t));
    st8(tr + kTChannel, static_cast<uint8_t>(c));
    st32(tr + kTRate, 0x10000);
    st32(tr + kTStart, w);
    if ((w & 0xFF) != 0) {
        st8(sound_slot(w & 0xFF), 2);
        st8(sound_slot(w & 0xFF) + 4, static_cast<uint8_t>(t));
    }
    st32(tr + kTTime, 0);
    st8(tr + kTGroup, static_cast<uint8_t>(g));
    if (g & 0x80) {
        st8(tr + kTFlags, 0x80);
        st32(tr + kTList, 0xFF000000u);
        st32(tr + kTStream, data + 1);
    } else {
        st8(tr + kTFlags, 0x90);
        st32(tr + kTBase, data);
        st32(tr + kTList, data + 4);
        st32(tr + kTStream, kStartByte);
        const uint32_t pending = ld32(s + kFadeStep);
        if (pending != 0 && ld8(s + kFadeChannel) == c) {
            st32(tr + kTStep, pending);
            st32(tr + kTVolume, 0);
            st32(tr + kTSent, 0);
            st8(tr + kTFlags, 0x9A);
            st32(s + kFadeStep, 0);
        } else {
            st32(tr + kTVolume, 0x7F0000);
            st32(tr + kTSent, 0x7F0000);
        }
    }
    sequencer_tick();
}

void driver_control(uint32_t w);

void each_music_track(uint32_t c, void (*f)(uint32_t tr, uint32_t w), uint32_t w) {
    for (uint32_t t = 0; t < kTrackCount; ++t) {
        const uint32_t tr = track_rec(t);
        if (ld8(tr + kTFlags) != 0 && ld8(tr + kTChannel) == c && !(ld8(tr + kTGroup) & 0x80)) f(tr, w);
    }
}

uint32_t fade_table(uint32_t w) { return ld16(kFadeTable + 2 * ((w >> 8) & 0x7F)); }

void driver_control(uint32_t w) {
    if ((w >> 24) != 0xA0) return start_sequence(w);
    const uint32_t c = w & 0x0F;
    const uint32_t s = state();
    switch ((w >> 16) & 0xFF) {
        case 0x00:
            ccall(&snd_seq_players_stop, w);
            break;
        case 0x02:
            each_music_track(c, [](uint32_t tr, uint32_t) { st8(tr + kTFlags, ld8(tr + kTFlags) | 0x01); }, w);
            break;
        case 0x03:
            each_music_track(c, [](uint32_t tr, uint32_t) { st8(tr + kTFlags, ld8(tr + kTFlags) & ~0x01u); }, w);
            break;
        case 0x09:
            st8(s + kFadeChannel, static_cast<uint8_t>(c));
            st32(s + kFadeStep, fade_table(w));
            break;
        case 0x0A:
            each_music_track(c, [](uint32_t tr, uint32_t word) {
                st8(tr + kTFlags, ld8(tr + kTFlags) | 0x06);
                st32(tr + kTStep, 0u - fade_table(word));
            }, w);
            break;
        default:
            break;
    }
}

// Which players a stop command stops: whole (state and start word), state
// only, or none.
enum class Stop { None, Whole, StateOnly };

Stop player_stop(uint32_t command, bool f, uint32_t g, uint32_t tr) {
    const bool marked = (ld8(tr + kTGroup) & 0x80) != 0;
    const bool in_g = ld8(tr + kTChannel) == g;
    auto when = [](bool b) { return b ? Stop::Whole : Stop::None; };
    switch (command) {
        case 0xA0000100:
            if (!f || !in_g) return Stop::Whole;
            return marked ? Stop::StateOnly : Stop::None;
        case 0xA0000200: return when(!marked && (!f || !in_g));
        case 0xA0000300: return when(marked);
        case 0xA0001100: return when(in_g && (!f || marked));
        case 0xA0001200: return when(!f && in_g && !marked);
        case 0xA0001300: return when(in_g && marked);
        default: return Stop::None;
    }
}

}  // namespace
}  // namespace snd

using namespace snd;

MIREL_FN(snd_sequencer_tick, 0x00262BE0) {
    sequencer_tick();
    ret();
}

MIREL_FN(snd_driver_control, 0x00263040) {
    driver_control(arg(1));
    ret();
}

MIREL_FN(snd_seq_players_stop, 0x00262950) {
    const uint32_t w = arg(1);
    if ((w >> 16) == 0xA000 && ((w >> 8) & 0xFF) <= 0x19) {
        for (uint32_t t = 0; t < kTrackCount; ++t) {
            const uint32_t tr = track_rec(t);
            const Stop how = player_stop(w & 0xFFFFFF00u, (w & 0x80) != 0, w & 0x0F, tr);
            if (how == Stop::None) continue;
            st8(tr + kTFlags, 0);
            if (how == Stop::Whole) st32(tr + kTStart, 0);
        }
    }
    ret();
}
