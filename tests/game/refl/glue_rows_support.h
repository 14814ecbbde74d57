// Helpers of the tests that run family rows: a row's function found by its
// guest address through the table, and an address as text for messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runtime/dispatch.h"

inline mirel_fn at(uint32_t entry) {
    const mirel_fn fn = mirel_lookup(entry);
    EXPECT_NE(fn, nullptr) << std::hex << entry;
    return fn;
}
inline std::string hex(uint32_t v) {
    char s[16];
    snprintf(s, sizeof s, "0x%05X", v);
    return s;
}
