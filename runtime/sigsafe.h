// Text output that is safe inside a signal handler: no allocation, no stdio
// lock, only write(2). A SigWriter formats into a buffer the caller owns (on
// the signal stack or preallocated) and writes it out when full and when
// flushed; its destructor flushes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

class SigWriter {
public:
    SigWriter(int fd, char* buffer, size_t size) : fd_(fd), buf_(buffer), cap_(size) {}
    ~SigWriter() { flush(); }
    SigWriter(const SigWriter&) = delete;
    SigWriter& operator=(const SigWriter&) = delete;

    SigWriter& str(const char* s) {
        if (!s) s = "(null)";
        while (*s) put(*s++);
        return *this;
    }
    SigWriter& ch(char c) {
        put(c);
        return *this;
    }
    // Hexadecimal, at least `width` digits (zero-padded).
    SigWriter& hex(uint64_t v, int width = 0, bool upper = true) {
        char t[16];
        int n = 0;
        do {
            const unsigned d = static_cast<unsigned>(v & 15);
            t[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
            v >>= 4;
        } while (v && n < 16);
        for (int i = n; i < width; ++i) put('0');
        while (n) put(t[--n]);
        return *this;
    }
    // Decimal; a positive `width` pads on the left with spaces, a negative
    // one on the right.
    SigWriter& dec(int64_t v, int width = 0) {
        char t[24];
        int n = 0;
        const bool neg = v < 0;
        uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            t[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (neg) t[n++] = '-';
        const int len = n;
        for (int i = len; i < width; ++i) put(' ');
        while (n) put(t[--n]);
        for (int i = len; i < -width; ++i) put(' ');
        return *this;
    }
    void flush() {
        size_t done = 0;
        while (done < len_) {
            const ssize_t w = ::write(fd_, buf_ + done, len_ - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        len_ = 0;
    }

private:
    void put(char c) {
        if (len_ == cap_) flush();
        if (cap_) buf_[len_++] = c;
    }

    int fd_;
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};
