#include "runtime/env.h"

#include <cstdlib>
#include <cstring>

const char* env_text(const char* name) { return std::getenv(name); }

bool env_set(const char* name) { return env_text(name) != nullptr; }

bool env_on(const char* name) {
    const char* v = env_text(name);
    return v && v[0] && v[0] != '0';
}

bool env_on_unless_zero(const char* name) {
    const char* v = env_text(name);
    return !(v && v[0] == '0');
}

bool env_is(const char* name, const char* text) {
    const char* v = env_text(name);
    return v && std::strcmp(v, text) == 0;
}

long long env_number(const char* name, long long fallback, int base, long long lo, long long hi) {
    const char* v = env_text(name);
    if (!v || !v[0]) return fallback;
    const long long n = std::strtoll(v, nullptr, base);
    return n < lo || n > hi ? fallback : n;
}
