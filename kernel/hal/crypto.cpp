// SHA-1 (FIPS 180-1), HMAC-SHA-1 (RFC 2104) and RC4, over contexts kept in
// the caller's memory in the console kernel's layouts (see crypto.h).
#include "kernel/hal/crypto.h"

#include <cstring>

#include "kernel/core/kernel.h"
#include "runtime/win32/win32.h"

namespace {

// ---------------------------------------------------------------- byte access

// Context words are little-endian and need not be aligned.
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// ---------------------------------------------------------------- SHA-1

constexpr uint32_t kShaH = 0;       // H0..H4
constexpr uint32_t kShaBitsLo = 20;
constexpr uint32_t kShaBitsHi = 24;
constexpr uint32_t kShaBlock = 28;  // 64 bytes

// One 64-byte block into H0..H4 of the context.
void sha1_block(uint8_t* ctx, const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = get_be32(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = get_le32(ctx + kShaH), b = get_le32(ctx + kShaH + 4), c = get_le32(ctx + kShaH + 8),
             d = get_le32(ctx + kShaH + 12), e = get_le32(ctx + kShaH + 16);
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    put_le32(ctx + kShaH, get_le32(ctx + kShaH) + a);
    put_le32(ctx + kShaH + 4, get_le32(ctx + kShaH + 4) + b);
    put_le32(ctx + kShaH + 8, get_le32(ctx + kShaH + 8) + c);
    put_le32(ctx + kShaH + 12, get_le32(ctx + kShaH + 12) + d);
    put_le32(ctx + kShaH + 16, get_le32(ctx + kShaH + 16) + e);
    SecureZeroMemory(w, sizeof w);
}

// ---------------------------------------------------------------- RC4

constexpr uint32_t kRc4I = 256;
constexpr uint32_t kRc4J = 257;

}  // namespace

void xbox_XcSHAInit(uint8_t* ctx) {
    if (!ctx) return;
    put_le32(ctx + 0, 0x67452301u);
    put_le32(ctx + 4, 0xEFCDAB89u);
    put_le32(ctx + 8, 0x98BADCFEu);
    put_le32(ctx + 12, 0x10325476u);
    put_le32(ctx + 16, 0xC3D2E1F0u);
    std::memset(ctx + kShaBitsLo, 0, kXcShaContextBytes - kShaBitsLo);
}

void xbox_XcSHAUpdate(uint8_t* ctx, const uint8_t* data, uint32_t length) {
    if (!ctx || !data || length == 0) return;
    const uint32_t lo = get_le32(ctx + kShaBitsLo);
    uint32_t fill = (lo >> 3) & 63;  // bytes already in the partial block
    const uint64_t bits = (uint64_t{get_le32(ctx + kShaBitsHi)} << 32 | lo) + uint64_t{length} * 8;
    put_le32(ctx + kShaBitsLo, static_cast<uint32_t>(bits));
    put_le32(ctx + kShaBitsHi, static_cast<uint32_t>(bits >> 32));

    uint8_t* partial = ctx + kShaBlock;
    while (length > 0) {
        if (fill == 0 && length >= 64) {
            sha1_block(ctx, data);
            data += 64;
            length -= 64;
            continue;
        }
        const uint32_t n = length < 64 - fill ? length : 64 - fill;
        std::memcpy(partial + fill, data, n);
        fill += n;
        data += n;
        length -= n;
        if (fill == 64) {
            sha1_block(ctx, partial);
            fill = 0;
        }
    }
}

void xbox_XcSHAFinal(uint8_t* ctx, uint8_t* digest) {
    if (!ctx || !digest) return;
    uint8_t length_be[8];
    put_be32(length_be, get_le32(ctx + kShaBitsHi));
    put_be32(length_be + 4, get_le32(ctx + kShaBitsLo));
    const uint32_t fill = (get_le32(ctx + kShaBitsLo) >> 3) & 63;
    // 0x80, then zeros up to 56 bytes modulo 64, then the 64-bit length.
    static const uint8_t pad[64] = {0x80};
    const uint32_t pad_len = fill < 56 ? 56 - fill : 120 - fill;
    xbox_XcSHAUpdate(ctx, pad, pad_len);
    xbox_XcSHAUpdate(ctx, length_be, 8);
    for (int i = 0; i < 5; ++i) put_be32(digest + 4 * i, get_le32(ctx + kShaH + 4 * i));
}

void xbox_XcRC4Key(uint8_t* ctx, uint32_t key_length, const uint8_t* key) {
    if (!ctx || !key || key_length == 0) return;
    for (int i = 0; i < 256; ++i) ctx[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + ctx[i] + key[i % key_length]);
        const uint8_t t = ctx[i];
        ctx[i] = ctx[j];
        ctx[j] = t;
    }
    ctx[kRc4I] = 0;
    ctx[kRc4J] = 0;
}

void xbox_XcRC4Crypt(uint8_t* ctx, uint32_t length, uint8_t* buffer) {
    if (!ctx || !buffer || length == 0) return;
    uint8_t i = ctx[kRc4I], j = ctx[kRc4J];
    for (uint32_t n = 0; n < length; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + ctx[i]);
        const uint8_t t = ctx[i];
        ctx[i] = ctx[j];
        ctx[j] = t;
        buffer[n] ^= ctx[static_cast<uint8_t>(ctx[i] + ctx[j])];
    }
    ctx[kRc4I] = i;
    ctx[kRc4J] = j;
}

void xbox_XcHMAC(const uint8_t* key, uint32_t key_length, const uint8_t* data1, uint32_t length1,
                 const uint8_t* data2, uint32_t length2, uint8_t* digest) {
    if (!key || !digest) return;
    uint8_t key_block[64] = {};
    uint8_t pad[64];
    uint8_t inner[kXcShaDigestBytes];
    uint8_t ctx[kXcShaContextBytes];

    if (key_length > 64) {
        xbox_XcSHAInit(ctx);
        xbox_XcSHAUpdate(ctx, key, key_length);
        xbox_XcSHAFinal(ctx, key_block);
    } else {
        std::memcpy(key_block, key, key_length);
    }

    for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x36;
    xbox_XcSHAInit(ctx);
    xbox_XcSHAUpdate(ctx, pad, 64);
    xbox_XcSHAUpdate(ctx, data1, length1);
    xbox_XcSHAUpdate(ctx, data2, length2);
    xbox_XcSHAFinal(ctx, inner);

    for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x5C;
    xbox_XcSHAInit(ctx);
    xbox_XcSHAUpdate(ctx, pad, 64);
    xbox_XcSHAUpdate(ctx, inner, sizeof inner);
    xbox_XcSHAFinal(ctx, digest);

    SecureZeroMemory(key_block, sizeof key_block);
    SecureZeroMemory(pad, sizeof pad);
    SecureZeroMemory(inner, sizeof inner);
    SecureZeroMemory(ctx, sizeof ctx);
}

uint32_t xbox_XcPKGetKeyLen(const uint8_t*) { return 0; }

uint32_t xbox_XcPKEncPublic(const uint8_t*, const uint8_t*, uint8_t*) {
    xbox_log(XBOX_LOG_WARN, "CRYPTO", "XcPKEncPublic: stubbed (no Xbox Live)");
    return 0;
}

uint32_t xbox_XcPKDecPrivate(const uint8_t*, const uint8_t*, uint8_t*) {
    xbox_log(XBOX_LOG_WARN, "CRYPTO", "XcPKDecPrivate: stubbed (no Xbox Live)");
    return 0;
}

uint32_t xbox_XcVerifyPKCS1Signature(const uint8_t*, const uint8_t*, const uint8_t*) { return 0; }

uint32_t xbox_XcModExp(uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t) {
    xbox_log(XBOX_LOG_WARN, "CRYPTO", "XcModExp: stubbed");
    return 0;
}
