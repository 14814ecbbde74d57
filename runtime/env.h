// Environment switches and values: one reader per rule a variable follows.
// docs/environment.md lists every variable; tools/check_env.py keeps the two
// in step.
#pragma once

#include <climits>
#include <cstdint>

// The value, or nullptr when the variable is unset.
const char* env_text(const char* name);

// Set at all, whatever the value (even empty or "0").
bool env_set(const char* name);

// Set, non-empty and not beginning with '0'.
bool env_on(const char* name);

// On unless the value begins with '0' (unset and empty are on).
bool env_on_unless_zero(const char* name);

// The value is exactly `text`.
bool env_is(const char* name, const char* text);

// The value read as a whole integer in `base` (0: C prefixes) when set,
// non-empty and within [lo, hi]; `fallback` otherwise. A set value that is
// refused (not one number, or outside the range) is reported on standard
// error.
long long env_number(const char* name, long long fallback, int base = 10, long long lo = LLONG_MIN,
                     long long hi = LLONG_MAX);

// As env_number, but a number outside [lo, hi] (even one too large to read)
// is taken as the nearer bound, with the report; text that is not a number
// gives `fallback`.
long long env_number_clamped(const char* name, long long fallback, int base, long long lo, long long hi);

// The value read as a decimal fraction (strtod's forms) when set, non-empty,
// a number and within [lo, hi]; `fallback` otherwise, a refused value
// reported as by env_number.
double env_decimal(const char* name, double fallback, double lo, double hi);

// Set values refused or clamped so far (each is reported).
uint32_t env_refused_count();
