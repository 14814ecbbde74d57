// The particle batch update: local time, context, writer and the two
// alternating buffers, then every element of the range as quadratics of
// its own time.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "game/fw/fw.h"
#include "game/fw/particles.h"
#include "game/obj/release.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace fw::particles;

namespace {

uint32_t f2u(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// The run-time library's fmod on two x87 values.
X87 rtl_fmod(X87 x, X87 y) {
    fld(x.v);
    fld(y.v);
    iccall(kFmod);
    return X87(fpop());
}

// b + r t + c t2 for the attribute whose three terms are at `base`, `rate`
// and `square` of the record.
float quadratic(uint32_t p, uint32_t base, uint32_t rate, uint32_t square, X87 t, X87 t2) {
    return fl(xf(p + base) + xf(p + rate) * t + xf(p + square) * t2);
}

// A pair value snapped to its grid when the grid's step count is above the
// unit.
float snapped(float v, uint32_t grid) {
    if (!(ldf(grid) > ldf(kGridUnit))) return v;
    return fl(X87(v) - rtl_fmod(X87(v), xf(kGridUnit) / xf(grid)));
}

// The context's writer into +48 (with the slot's reference).
void fetch_writer(uint32_t b) {
    const uint32_t writer = vcall(ld32(b + kContext), kContextWriter, kWriterId);
    ithiscall(kRefAssign, b + kWriter, writer);
}

void report(uint32_t b, const char* what) {
    static std::atomic<int> told{0};
    if (told.fetch_add(1) < 4) std::fprintf(stderr, "[FW] particle batch %08X: %s; update skipped\n", b, what);
}

// The two buffers on the framework's heap; false (both slots emptied) when
// either cannot be made.
bool make_buffers(uint32_t b, uint32_t heap_word) {
    for (const uint32_t slot : {kBufferA, kBufferB}) {
        st32(heap_word, fw::creation_heap(b));
        thiscall(&fw_refptr_assign_new, b + slot, heap_word);
    }
    if (ld32(b + kBufferA) != 0 && ld32(b + kBufferB) != 0) return true;
    for (const uint32_t slot : {kBufferA, kBufferB}) {
        obj::drop_ref(ld32(b + slot));
        st32(b + slot, 0);
    }
    return false;
}

// Frame locals (EBP - offset).
constexpr uint32_t kLocHeap = 4, kLocFormat = 8, kLocRecord = 36, kLocPosition = 48, kLocColour = 64, kLocPair = 72;

}  // namespace

// (time, count, first, &status) -> AL 1 handled (status 0 filled, 1 past
// the end, 2 before the start), 0 without a context or writer (status 1).
MIREL_FN(fw_particle_batch_update, 0x001BBC70) {
    const uint32_t b = g_cpu.ecx;
    const float time = argf(1);
    const uint32_t count = arg(2), first = arg(3), status = arg(4);
    auto finish = [&](uint32_t st, uint8_t al) {
        st32(status, st);
        g_cpu.set_al(al);
        ret(16);
    };

    // The local time: looped, then taken from the start delay on.
    float x = time;
    if (ld8(b + kLoop) != 0) x = fl(rtl_fmod(X87(time), xf(b + kDelay) + xf(b + kPeriod)));
    stf(b + kLocalTime, x);
    if (x > (xf(b + kDelay) + xf(b + kPeriod)).v) return finish(1, 1);
    if (x < ldf(b + kDelay)) return finish(2, 1);
    stf(b + kLocalTime, fl(X87(x) - xf(b + kDelay)));

    if ((vcall(b, kSlotBaseUpdate) & 0xFF) != 0) {
        ithiscall(kBaseUpdate, b, ld32(b + kLocalTime), count, first, status);
        return ret(16);
    }

    const uint32_t def = ld32(b + kDefinition);
    if (ld32(b + kContext) == 0) {
        ithiscall(kRefAssign, b + kContext, iccall(kFindContext));
        if (ld32(b + kContext) != 0 && ld8(b + kSetupDone) != 0 && ld32(def + 32) != 0 && ld32(b + kWriter) == 0) {
            fetch_writer(b);
        }
        if (ld32(b + kContext) == 0) return finish(1, 0);
        if (ld8(b + kSetupDone) == 0) {
            vcall(b, kSlotSetup, def, ld32(b + kCapacity), ld32(b + kSetupWord), ld32(b + kPeriod),
                  ld32(b + kContext));
        }
    }
    st32(b + kCount, count);
    st32(b + kCount2, count);
    st32(b + kFirst, first);
    if (ld32(b + kWriter) == 0) fetch_writer(b);
    if (ld32(b + kWriter) == 0) {
        report(b, "its context gave no writer");
        return finish(1, 0);
    }

    Frame f(kLocPair);
    if (ld32(b + kBufferA) == 0) {
        if (!make_buffers(b, f.local(kLocHeap))) {
            report(b, "no heap space for its buffers");
            f.leave();
            return finish(1, 0);
        }
        uint32_t format = ld32(def + 24) != 0 ? 0x10005u : 5u;
        format = (format | 0x200000u) & ~0x100000u;
        st32(f.local(kLocFormat), format);
        vcall(ld32(b + kWriter), kWriterCreate, ld32(b + kBufferA), f.local(kLocFormat), ld32(b + kCapacity), 4);
        vcall(ld32(b + kWriter), kWriterCreate, ld32(b + kBufferB), f.local(kLocFormat), ld32(b + kCapacity), 4);
        ithiscall(kSetTarget, ld32(b + kWriter), ld32(b + kBufferA));
        ithiscall(kRefAssignFrom, b + kCurrent, b + kBufferA);
    }

    const uint32_t record = f.local(kLocRecord);
    ithiscall(kClearRecord, record);
    vcall(ld32(b + kCurrent), kBufferOpA, record, 1);
    vcall(ld32(b + kCurrent), kBufferOpB, record, 2);

    const uint8_t old = ld8(b + kNextByte);
    st8(b + kNextByte, old == 0 ? 1 : 0);
    ithiscall(kRefAssignFrom, b + kCurrent, b + (old != 0 ? kBufferA : kBufferB));
    const uint32_t filled = b + (old != 0 ? kFilledA : kFilledB);
    ithiscall(kSetTarget, ld32(b + kWriter), ld32(b + kCurrent));
    const uint32_t target = vcall(b, kSlotTarget);
    vcall(ld32(b + kWriter), kWriterStream, ld32(target + 36));

    const bool colours = ld8(filled) == 0 || static_cast<int32_t>(ld32(def + 12)) >= 2;
    const bool sizes = ld8(filled) == 0 || static_cast<int32_t>(ld32(def + 16)) > 1 ||
                       static_cast<int32_t>(ld32(def + 20)) > 1;
    const bool pairs = ld8(filled) == 0 || static_cast<int32_t>(ld32(def + 24)) >= 2;
    const uint32_t pos = f.local(kLocPosition), colour = f.local(kLocColour), pair = f.local(kLocPair);
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t p = vcall(b, kSlotRecord, i);
        if (p == 0) continue;
        const float phase = ldf(p + 144);
        float tp = ldf(b + kLocalTime);
        if (!(phase == ldf(kNoPhase))) tp = fl(rtl_fmod(xf(b + kLocalTime) + X87(phase), xf(b + kPeriod)));
        const X87 t(tp);
        const X87 t2 = t * t;
        for (uint32_t c = 0; c < 3; ++c) stf(pos + 4 * c, quadratic(p, 4 * c, 12 + 4 * c, 24 + 4 * c, t, t2));
        vcall(ld32(b + kWriter), kWriterPosition, i, pos);
        if (colours) {
            for (uint32_t c = 0; c < 4; ++c) {
                stf(colour + 4 * c, quadratic(p, 36 + 4 * c, 52 + 4 * c, 68 + 4 * c, t, t2));
            }
            const uint32_t packed = ithiscall(kColorPack, colour, 1);
            vcall(ld32(b + kWriter), kWriterColour, i, packed);
        }
        if (sizes) {
            const float s0 = quadratic(p, 84, 92, 100, t, t2), s1 = quadratic(p, 88, 96, 104, t, t2);
            ithiscall(kSetElementPair, ld32(b + kWriter), i, f2u(s0), f2u(s1));
        }
        if (pairs) {
            // Pair A: bases +108/+112; pair B: bases +116/+120.
            const uint32_t terms[2][6] = {{108, 148, 156, 112, 152, 160}, {116, 164, 172, 120, 168, 176}};
            for (uint32_t n = 0; n < 2; ++n) {
                const uint32_t* k = terms[n];
                stf(pair, snapped(quadratic(p, k[0], k[1], k[2], t, t2), b + kGridA));
                stf(pair + 4, snapped(quadratic(p, k[3], k[4], k[5], t, t2), b + kGridB));
                vcall(ld32(b + kWriter), kWriterPair, n, i, pair);
            }
        }
    }

    const uint32_t writer = ld32(b + kWriter);
    obj::drop_ref(ld32(writer + 24));
    st32(writer + 24, 0);
    st8(filled, 1);
    f.leave();
    finish(0, 1);
}
