// Shared services of the sound driver: bank bounds, the run-time conversions
// its formulas use, and the driver lock.
#include <cmath>

#include "game/snd/snd.h"
#include "platform/crt.h"

using namespace mirel;

namespace snd {

uint32_t loaded_bank(uint32_t c) {
    const uint32_t slot = bank_slot(c);
    if (c > 15 || ld32(slot) == 0xFFFFFFFFu) return 0;
    return ld32(slot + 8);
}

bool bank_holds(uint32_t bank, uint32_t addr, uint32_t bytes) {
    if (bank == 0) return false;
    const uint32_t size = ld32(bank + 16);
    const uint32_t at = addr - bank;
    return addr >= bank && at <= size && bytes <= size - at;
}

uint32_t bank_table(uint32_t bank, uint32_t field, uint32_t bytes) {
    if (!bank_holds(bank, bank + field, 4)) return 0;
    const uint32_t t = bank + ld32(bank + field);
    return bank_holds(bank, t, bytes) ? t : 0;
}

int32_t to_int(X87 v) {
    fld(v.v);
    call(&rtl_trunc_double_to_int64);
    return static_cast<int32_t>(g_cpu.eax);
}

X87 xlog10(X87 v) { return X87(std::log10(v.v)); }

X87 db(int32_t v, uint32_t k, uint32_t m) { return xlog10(X87(v) * xf(k)) * xd(m); }

std::mutex& driver_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace snd
