// Environment switches and values: one reader per rule a variable follows.
// docs/environment.md lists every variable; tools/check_env.py keeps the two
// in step.
#pragma once

#include <climits>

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

// The value read as an integer in `base` (0: C prefixes) when set, non-empty
// and within [lo, hi]; `fallback` otherwise.
long long env_number(const char* name, long long fallback, int base = 10, long long lo = LLONG_MIN,
                     long long hi = LLONG_MAX);
