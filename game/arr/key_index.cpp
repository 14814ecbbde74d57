// Hashed and linear search of the key index, and insertion into its bucket
// table with a rebuild once a key's neighbourhood is full.
#include "game/arr/key_index.h"

#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace arr;

namespace {

int32_t count_of(uint32_t a) { return a == 0 ? 0 : lds32(a + core::kArrayCount); }
uint32_t word_at(uint32_t a, int32_t i) {
    return ld32(ld32(a + core::kArrayData) + 4 * static_cast<uint32_t>(i));
}

// Whether the stored key at `stored` equals the asked key, word by word.
bool same_key(uint32_t stored, uint32_t asked) {
    uint32_t s = ld32(stored), k = ld32(asked);
    while (s != 0 && k != 0 && s == k) {
        stored += 4;
        asked += 4;
        s = ld32(stored);
        k = ld32(asked);
    }
    return s == k;
}

// The key's home bucket; -1 (one line reported) when the hash answers
// outside the table.
int32_t home_bucket(uint32_t index, uint32_t key, int32_t n) {
    const uint32_t b = vcall(index, kKeyHomeBucket, key);
    if (b >= static_cast<uint32_t>(n)) {
        heap::refuse("key index 0x%08X: home bucket %u of %d", index, b, n);
        return -1;
    }
    return static_cast<int32_t>(b);
}

int32_t find(uint32_t index, uint32_t key) {
    const uint32_t words = ld32(index + kKeyWords);
    const uint32_t buckets = ld32(index + kKeyBuckets);
    const int32_t n = count_of(buckets);
    if (n > 0) {
        int32_t b = home_bucket(index, key, n);
        if (b < 0) return -1;
        const int32_t stored = count_of(words);
        for (int32_t probes = 0; probes < n; ++probes) {
            const uint32_t p = word_at(buckets, b);
            if (p == kKeyBucketEmpty) return -1;
            if (static_cast<int32_t>(p) >= 0 && static_cast<int32_t>(p) < stored &&
                same_key(ld32(words + core::kArrayData) + 4 * p, key)) {
                return static_cast<int32_t>(p);
            }
            b = b + 1 == n ? 0 : b + 1;
        }
        return -1;
    }
    const int32_t end = count_of(words);
    for (int32_t p = 0; p < end;) {
        if (same_key(ld32(words + core::kArrayData) + 4 * static_cast<uint32_t>(p), key)) return p;
        while (p < end && word_at(words, p) != 0) ++p;
        ++p;
    }
    return -1;
}

}  // namespace

MIREL_FN(arr_keyindex_find, 0x00070520) {
    g_cpu.eax = static_cast<uint32_t>(find(g_cpu.ecx, arg(1)));
    ret(4);
}

// Tries the home bucket and up to n / 2 - 1 neighbours (none for fewer than
// four buckets); a full neighbourhood rebuilds the table at twice the size
// without storing the position.
MIREL_FN(arr_keyindex_insert, 0x00070660) {
    const uint32_t index = g_cpu.ecx, key = arg(1), position = arg(2);
    const uint32_t buckets = ld32(index + kKeyBuckets);
    const int32_t n = count_of(buckets);
    const int32_t b = n > 0 ? home_bucket(index, key, n) : -1;
    if (b >= 0) {
        const uint32_t data = ld32(buckets + core::kArrayData);
        auto bucket = [&](int32_t i) { return data + 4 * static_cast<uint32_t>(i); };
        if (ld32(bucket(b)) == kKeyBucketEmpty) {
            st32(bucket(b), position);
        } else {
            int32_t k = n / 2 < 2 ? 1 : n / 2;
            for (int32_t c = b + 1 == n ? 0 : b + 1;; c = c + 1 == n ? 0 : c + 1) {
                if (k == 1) {
                    vcall(index, kKeyRebuild, static_cast<uint32_t>(n) * 2);
                    break;
                }
                if (ld32(bucket(c)) == kKeyBucketEmpty) {
                    st32(bucket(c), position);
                    break;
                }
                --k;
            }
        }
    }
    ret(8);
}
