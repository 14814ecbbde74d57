// SHA-1, HMAC-SHA-1 and RC4 through their bridges, with contexts in guest
// memory, against the published test vectors (FIPS 180 SHA-1, RFC 2202
// HMAC-SHA-1, RFC 6229 RC4).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/hal/crypto.h"
#include "kernel/hal/hal_bridges.h"
#include "tests/kernel/hal/hal_fixture.h"

namespace {

constexpr uint32_t kCtx = 0x00900000;
constexpr uint32_t kData = 0x00A00000;
constexpr uint32_t kKey = 0x00910000;
constexpr uint32_t kDigest = 0x00920000;
constexpr uint32_t kCtxArea = 128;  // the caller's context area is larger than what is used

class CryptoTest : public BridgeTest {
protected:
    // SHA-1 of `message` fed in pieces of `piece` bytes (0 = one update).
    std::string sha1(const std::string& message, size_t piece = 0) {
        put(kData, message);
        fill(kCtx, 0xA5, kCtxArea);
        call(bridge_XcSHAInit, {kCtx});
        if (piece == 0) piece = message.size() ? message.size() : 1;
        for (size_t at = 0; at < message.size(); at += piece) {
            const size_t n = std::min(piece, message.size() - at);
            call(bridge_XcSHAUpdate, {kCtx, kData + static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
        }
        call(bridge_XcSHAFinal, {kCtx, kDigest});
        EXPECT_EQ(bytes(kCtx + 92, kCtxArea - 92), std::vector<uint8_t>(kCtxArea - 92, 0xA5))
            << "bytes from +92 on are not touched";
        return hex(bytes(kDigest, 20));
    }

    std::string hmac(const std::string& key, const std::string& data1, const std::string& data2 = "") {
        put(kKey, key);
        put(kData, data1);
        put(kData + 0x10000, data2);
        fill(kDigest, 0, 20);
        EXPECT_EQ(call(bridge_XcHMAC, {kKey, static_cast<uint32_t>(key.size()), data1.empty() ? 0 : kData,
                                       static_cast<uint32_t>(data1.size()), kData + 0x10000,
                                       static_cast<uint32_t>(data2.size()), kDigest}),
                  0u);
        return hex(bytes(kDigest, 20));
    }
};

TEST_F(CryptoTest, Sha1PublishedVectors) {
    const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1(two_block), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1(std::string(1000000, 'a'), 4093), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // The same digest whatever the pieces.
    for (size_t piece : {1u, 3u, 7u, 55u, 56u, 63u, 64u, 65u}) {
        EXPECT_EQ(sha1(two_block, piece), "84983e441c3bd26ebaae4aa1f95129e5e54670f1") << piece;
    }
}

TEST_F(CryptoTest, Sha1ContextLayout) {
    call(bridge_XcSHAInit, {kCtx});
    EXPECT_EQ(ld32(kCtx + 0), 0x67452301u);
    EXPECT_EQ(ld32(kCtx + 16), 0xC3D2E1F0u);
    put(kData, "abc");
    call(bridge_XcSHAUpdate, {kCtx, kData, 3});
    EXPECT_EQ(ld32(kCtx + 20), 24u) << "bit count, low word";
    EXPECT_EQ(ld32(kCtx + 24), 0u);
    EXPECT_EQ(std::string(gstr(kCtx + 28), 3), "abc") << "partial block at +28";

    // An update of 0 bytes or without data changes nothing.
    const std::vector<uint8_t> before = bytes(kCtx, 92);
    call(bridge_XcSHAUpdate, {kCtx, kData, 0});
    call(bridge_XcSHAUpdate, {kCtx, 0, 5});
    EXPECT_EQ(bytes(kCtx, 92), before);
    call(bridge_XcSHAUpdate, {0, kData, 3});
    call(bridge_XcSHAInit, {0});
    call(bridge_XcSHAFinal, {kCtx, 0});
    EXPECT_EQ(bytes(kCtx, 92), before);

    // The high word of the bit count takes the carry.
    st32(kCtx + 20, 0xFFFFFFF8u);
    call(bridge_XcSHAUpdate, {kCtx, kData, 1});
    EXPECT_EQ(ld32(kCtx + 20), 0u);
    EXPECT_EQ(ld32(kCtx + 24), 1u);
}

TEST_F(CryptoTest, HmacRfc2202Vectors) {
    struct Case {
        std::string key, data, digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hmac(c.key, c.data), c.digest) << c.data;
        // Data 1 followed by data 2 is the same message.
        for (size_t split : {size_t{0}, size_t{1}, c.data.size() / 2, c.data.size()}) {
            EXPECT_EQ(hmac(c.key, c.data.substr(0, split), c.data.substr(split)), c.digest) << split;
        }
    }
}

TEST_F(CryptoTest, HmacLongKeyEqualsItsDigestAsKey) {
    std::string key(100, '\0');
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 13 + 1);
    put(kData, key);
    call(bridge_XcSHAInit, {kCtx});
    call(bridge_XcSHAUpdate, {kCtx, kData, 100});
    call(bridge_XcSHAFinal, {kCtx, kDigest});
    const std::vector<uint8_t> d = bytes(kDigest, 20);
    const std::string digest_key(d.begin(), d.end());
    EXPECT_EQ(hmac(key, "save data"), hmac(digest_key, "save data"));

    fill(kDigest, 0x77, 20);
    call(bridge_XcHMAC, {0, 4, kData, 4, 0, 0, kDigest});
    EXPECT_EQ(bytes(kDigest, 20), std::vector<uint8_t>(20, 0x77)) << "no key: nothing";
}

TEST_F(CryptoTest, Rc4Rfc6229Vectors) {
    struct Case {
        std::vector<uint8_t> key;
        std::string stream;  // keystream from offset 0
    } cases[] = {
        {{1, 2, 3, 4, 5}, "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "97ab8a1bf0afb96132f2f67258da15a8"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const Case& c : cases) {
        gwrite(kKey, c.key.data(), c.key.size());
        EXPECT_EQ(call(bridge_XcRC4Key, {kCtx, static_cast<uint32_t>(c.key.size()), kKey}), 0u);
        EXPECT_EQ(ld8(kCtx + 256), 0);
        EXPECT_EQ(ld8(kCtx + 257), 0);
        const uint32_t n = static_cast<uint32_t>(c.stream.size() / 2);
        fill(kData, 0, n);
        // Two calls continue one keystream: i and j live in the context.
        call(bridge_XcRC4Crypt, {kCtx, n / 2, kData});
        call(bridge_XcRC4Crypt, {kCtx, n - n / 2, kData + n / 2});
        EXPECT_EQ(hex(bytes(kData, n)), c.stream);
    }
}

TEST_F(CryptoTest, Rc4EncryptsAndDecryptsInPlace) {
    put(kKey, "Key");
    put(kData, "Plaintext");
    call(bridge_XcRC4Key, {kCtx, 3, kKey});
    call(bridge_XcRC4Crypt, {kCtx, 9, kData});
    EXPECT_EQ(hex(bytes(kData, 9)), "bbf316e8d940af0ad3");
    call(bridge_XcRC4Key, {kCtx, 3, kKey});
    call(bridge_XcRC4Crypt, {kCtx, 9, kData});
    EXPECT_EQ(std::string(gstr(kData), 9), "Plaintext");

    const std::vector<uint8_t> before = bytes(kCtx, kXcRc4ContextBytes);
    call(bridge_XcRC4Key, {kCtx, 0, kKey});
    call(bridge_XcRC4Crypt, {kCtx, 0, kData});
    call(bridge_XcRC4Crypt, {kCtx, 9, 0});
    EXPECT_EQ(bytes(kCtx, kXcRc4ContextBytes), before);
}

TEST_F(CryptoTest, PublicKeyExportsNeverClaimSuccess) {
    fill(kData, 0x5A, 64);
    EXPECT_EQ(call(bridge_XcVerifyPKCS1Signature, {kData, kData + 16, kData + 32}), 0u)
        << "a signature is never reported valid unchecked";
    EXPECT_EQ(call(bridge_XcPKGetKeyLen, {kData}), 0u);
    EXPECT_EQ(call(bridge_XcPKEncPublic, {kData, kData, kData + 32}), 0u);
    EXPECT_EQ(call(bridge_XcPKDecPrivate, {kData, kData, kData + 32}), 0u);
    EXPECT_EQ(call(bridge_XcModExp, {kData, kData, kData, kData, 4}), 0u);
    EXPECT_EQ(call(bridge_XcBlockCrypt, {0, kData, kData, kData, 1}), 0u);
    EXPECT_EQ(call(bridge_XcBlockCryptCBC, {0, 16, kData, kData, kData, 1, kData}), 0u);
    EXPECT_EQ(bytes(kData, 64), std::vector<uint8_t>(64, 0x5A)) << "buffers are left unchanged";
}

}  // namespace
