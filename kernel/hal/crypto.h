// The kernel's Xc crypto exports: SHA-1, HMAC-SHA-1 and RC4, and the
// public-key and block-cipher exports that have nothing to work with
// without the console's keys.
//
// Every context lives in the caller's memory in the console's layout, so
// the guest can keep, copy and resume a context between calls:
// - SHA-1 (92 bytes used): H0..H4 at +0..+16, the message length in bits
//   (low word +20, high word +24), the partial 64-byte block at +28..+91;
//   all integers little-endian. Bytes from +92 on are never touched.
// - RC4 (258 bytes): the permutation at +0, i at +256, j at +257.
//
// Pointers are host addresses (the bridges translate guest pointers, 0 stays
// null); a null pointer or a zero length makes a call do nothing.
#pragma once

#include <cstdint>

constexpr uint32_t kXcShaContextBytes = 92;
constexpr uint32_t kXcShaDigestBytes = 20;
constexpr uint32_t kXcRc4ContextBytes = 258;

void xbox_XcSHAInit(uint8_t* context);
void xbox_XcSHAUpdate(uint8_t* context, const uint8_t* data, uint32_t length);
void xbox_XcSHAFinal(uint8_t* context, uint8_t* digest);

void xbox_XcRC4Key(uint8_t* context, uint32_t key_length, const uint8_t* key);
void xbox_XcRC4Crypt(uint8_t* context, uint32_t length, uint8_t* buffer);

// HMAC-SHA-1 over data1 followed by data2 (each skipped when null or empty).
void xbox_XcHMAC(const uint8_t* key, uint32_t key_length, const uint8_t* data1, uint32_t length1,
                 const uint8_t* data2, uint32_t length2, uint8_t* digest);

// Public-key exports: no keys exist here.
uint32_t xbox_XcPKGetKeyLen(const uint8_t* public_key);
uint32_t xbox_XcPKEncPublic(const uint8_t* public_key, const uint8_t* input, uint8_t* output);
uint32_t xbox_XcPKDecPrivate(const uint8_t* private_key, const uint8_t* input, uint8_t* output);
// Never claims a signature is valid: without the console's public keys
// nothing can be checked, so the answer is always 0 ("not verified").
uint32_t xbox_XcVerifyPKCS1Signature(const uint8_t* signature, const uint8_t* public_key,
                                     const uint8_t* digest);
uint32_t xbox_XcModExp(uint32_t* a, const uint32_t* b, const uint32_t* c, const uint32_t* d,
                       uint32_t length);
