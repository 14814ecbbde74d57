#include "runtime/env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/report.h"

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

namespace {

ReportBudget s_refused{32};

// Reads the whole of `v` as an integer in `base`; false for text that is not
// one number (empty, trailing characters) or does not fit.
bool parse_number(const char* v, int base, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, base);
    if (end == v || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end) return false;
    *out = n;
    return true;
}

void report_refused(const char* name, const char* v, long long lo, long long hi, long long used) {
    if (!s_refused.take()) return;
    std::fprintf(stderr, "[ENV] %s=\"%.64s\" ignored: not a whole number in %lld..%lld; using %lld\n", name, v,
                 lo, hi, used);
}

void report_refused_decimal(const char* name, const char* v, double lo, double hi, double used) {
    if (!s_refused.take()) return;
    std::fprintf(stderr, "[ENV] %s=\"%.64s\" ignored: not a number in %g..%g; using %g\n", name, v, lo, hi, used);
}

}  // namespace

long long env_number(const char* name, long long fallback, int base, long long lo, long long hi) {
    const char* v = env_text(name);
    if (!v || !v[0]) return fallback;
    long long n = 0;
    if (parse_number(v, base, &n) && n >= lo && n <= hi) return n;
    report_refused(name, v, lo, hi, fallback);
    return fallback;
}

long long env_number_clamped(const char* name, long long fallback, int base, long long lo, long long hi) {
    const char* v = env_text(name);
    if (!v || !v[0]) return fallback;
    long long n = 0;
    if (!parse_number(v, base, &n)) {
        // A number too large for the type is the bound on its side.
        char* end = nullptr;
        errno = 0;
        const long long edge = std::strtoll(v, &end, base);
        if (errno != ERANGE) {
            report_refused(name, v, lo, hi, fallback);
            return fallback;
        }
        n = edge;
    }
    if (n >= lo && n <= hi) return n;
    const long long used = n < lo ? lo : hi;
    report_refused(name, v, lo, hi, used);
    return used;
}

double env_decimal(const char* name, double fallback, double lo, double hi) {
    const char* v = env_text(name);
    if (!v || !v[0]) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    while (end != v && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    // NaN fails both comparisons; infinities and overflow fall outside.
    if (end != v && !*end && d >= lo && d <= hi) return d;
    report_refused_decimal(name, v, lo, hi, fallback);
    return fallback;
}

uint32_t env_refused_count() { return s_refused.count(); }
