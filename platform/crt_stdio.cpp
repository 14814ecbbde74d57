// stdio of the run-time library on guest FILE records.
//
// A guest FILE record (32 bytes, from the guest heap) names a host-side
// stream: its file handle from the file layer (crt.h), its access, the text
// or binary mode, a read buffer, a write buffer and one pushed-back
// character. The console streams (the records at kCrtStdout and kCrtStderr
// in the game image) write to the console sink. Each routine holds the
// stream's lock for the length of the call.
//
// Text mode works as on the console: CR LF reads as LF, and LF is written as
// CR LF. Positions are byte offsets in the file.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/rtl/rtl.h"
#include "platform/crt.h"
#include "runtime/alloc.h"
#include "runtime/report.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

constexpr uint32_t kBufferSize = 4096;

struct Stream {
    std::mutex lock;
    uint32_t record = 0;
    bool console = false;
    uint64_t handle = 0;
    bool can_read = false, can_write = false, append = false, text = false;
    bool eof = false, error = false;
    enum { None, Reading, Writing } last = None;
    std::vector<uint8_t> rbuf;
    uint32_t rpos = 0, rlen = 0;
    std::vector<uint8_t> wbuf;
    int pushback = -1;
};

std::atomic<const CrtFileOps*> g_ops{nullptr};
std::atomic<CrtConsoleSink> g_sink{nullptr};
std::mutex g_table_lock;
std::map<uint32_t, std::shared_ptr<Stream>> g_streams;
uint32_t g_next_id = 3;

std::shared_ptr<Stream> find_stream(uint32_t record) {
    std::lock_guard<std::mutex> g(g_table_lock);
    auto it = g_streams.find(record);
    if (it != g_streams.end()) return it->second;
    if (record == kCrtStdout || record == kCrtStderr) {
        auto s = std::make_shared<Stream>();
        s->record = record;
        s->console = true;
        s->can_write = true;
        g_streams[record] = s;
        return s;
    }
    return nullptr;
}

void console_write(uint32_t record, const char* text, uint32_t length) {
    if (CrtConsoleSink sink = g_sink.load()) {
        sink(record, text, length);
        return;
    }
    std::FILE* out = record == kCrtStderr ? stderr : stdout;
    std::fwrite(text, 1, length, out);
}

bool flush_writes(Stream& s) {
    if (s.console) {
        if (!g_sink.load()) std::fflush(s.record == kCrtStderr ? stderr : stdout);
        return true;
    }
    const CrtFileOps* ops = g_ops.load();
    if (s.wbuf.empty()) return true;
    if (!ops) {
        s.error = true;
        return false;
    }
    if (s.append && ops->seek(s.handle, 0, 2) < 0) {
        s.error = true;
        return false;
    }
    size_t done = 0;
    while (done < s.wbuf.size()) {
        const int64_t n = ops->write(s.handle, s.wbuf.data() + done,
                                     static_cast<uint32_t>(s.wbuf.size() - done));
        if (n <= 0) {
            s.error = true;
            s.wbuf.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    s.wbuf.clear();
    return true;
}

// Gives the unread part of the read buffer back to the file, so that the
// file's position is the stream's position again.
bool drop_read_buffer(Stream& s) {
    const uint32_t unread = s.rlen - s.rpos + (s.pushback >= 0 ? 1 : 0);
    s.rpos = s.rlen = 0;
    s.pushback = -1;
    if (unread == 0 || s.console) return true;
    const CrtFileOps* ops = g_ops.load();
    return ops && ops->seek(s.handle, -static_cast<int64_t>(unread), 1) >= 0;
}

bool put_bytes(Stream& s, const uint8_t* p, size_t n) {
    if (!s.can_write) {
        s.error = true;
        return false;
    }
    if (s.console) {
        console_write(s.record, reinterpret_cast<const char*>(p), static_cast<uint32_t>(n));
        return true;
    }
    if (s.last == Stream::Reading && !drop_read_buffer(s)) {
        s.error = true;
        return false;
    }
    s.last = Stream::Writing;
    for (size_t i = 0; i < n; ++i) {
        if (s.text && p[i] == '\n') s.wbuf.push_back('\r');
        s.wbuf.push_back(p[i]);
    }
    return s.wbuf.size() < kBufferSize || flush_writes(s);
}

bool fill(Stream& s) {
    const CrtFileOps* ops = g_ops.load();
    if (!ops) {
        s.error = true;
        return false;
    }
    if (s.rbuf.size() != kBufferSize) s.rbuf.resize(kBufferSize);
    const int64_t n = ops->read(s.handle, s.rbuf.data(), kBufferSize);
    s.rpos = 0;
    s.rlen = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (n < 0) s.error = true;
    if (n == 0) s.eof = true;
    return n > 0;
}

int raw_get(Stream& s) {
    if (s.rpos < s.rlen) return s.rbuf[s.rpos++];
    if (!fill(s)) return -1;
    return s.rbuf[s.rpos++];
}

// One character (0..255), or -1 at the end of the file or on an error.
int get_char(Stream& s) {
    if (!s.can_read || s.console) {
        s.error = true;
        return -1;
    }
    if (s.last == Stream::Writing && !flush_writes(s)) return -1;
    s.last = Stream::Reading;
    if (s.pushback >= 0) {
        const int c = s.pushback;
        s.pushback = -1;
        return c;
    }
    const int c = raw_get(s);
    if (c == '\r' && s.text) {
        const int d = raw_get(s);
        if (d == '\n') return '\n';
        if (d >= 0) --s.rpos;  // not a pair: keep the next byte
    }
    return c;
}

int64_t position(Stream& s) {
    if (s.console) return -1;
    const CrtFileOps* ops = g_ops.load();
    if (!ops) return -1;
    if (s.last == Stream::Writing && !flush_writes(s)) return -1;
    const int64_t at = ops->seek(s.handle, 0, 1);
    if (at < 0) return -1;
    const int64_t pos = at - (s.rlen - s.rpos) - (s.pushback >= 0 ? 1 : 0);
    return pos < 0 ? 0 : pos;
}

struct Locked {
    std::shared_ptr<Stream> s;
    std::unique_lock<std::mutex> g;
    explicit Locked(uint32_t record) : s(find_stream(record)) {
        if (s) g = std::unique_lock<std::mutex>(s->lock);
    }
    explicit operator bool() const { return s != nullptr; }
    Stream* operator->() const { return s.get(); }
    Stream& operator*() const { return *s; }
};

// Parses an fopen mode text; false for a text the library does not know.
bool parse_mode(const char* m, Stream& s, CrtOpenRequest& r) {
    switch (*m) {
    case 'r': s.can_read = true; r.disposition = kCrtOpenExisting; break;
    case 'w': s.can_write = true; r.disposition = kCrtCreateAlways; break;
    case 'a': s.can_write = true; s.append = true; r.disposition = kCrtOpenAlways; break;
    default: return false;
    }
    s.text = true;
    for (++m; *m; ++m) {
        switch (*m) {
        case '+': s.can_read = s.can_write = true; break;
        case 'b': s.text = false; break;
        case 't': s.text = true; break;
        case 'c': case 'n': case 'S': case 'R': case 'T': case 'D': break;  // hints
        default: return false;
        }
    }
    r.read = s.can_read;
    r.write = s.can_write;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- host side

const CrtFileOps* crt_set_file_ops(const CrtFileOps* ops) { return g_ops.exchange(ops); }

void crt_set_console_sink(CrtConsoleSink sink) { g_sink.store(sink); }

void crt_stdio_reset() {
    std::map<uint32_t, std::shared_ptr<Stream>> old;
    {
        std::lock_guard<std::mutex> g(g_table_lock);
        old.swap(g_streams);
    }
    const CrtFileOps* ops = g_ops.load();
    for (auto& [record, s] : old) {
        std::lock_guard<std::mutex> g(s->lock);
        if (!s->console && ops) ops->close(s->handle);
    }
}

uint32_t crt_fopen(uint32_t path, uint32_t mode) {
    if (path == 0 || mode == 0) return 0;
    auto s = std::make_shared<Stream>();
    CrtOpenRequest request{gstr(path), false, false, kCrtOpenExisting, 0x40};
    if (!parse_mode(gstr(mode), *s, request)) return 0;
    const CrtFileOps* ops = g_ops.load();
    if (!ops) {
        static ReportBudget reported{4};
        if (reported.take()) {
            std::fprintf(stderr, "[CRT] fopen sem camada de arquivos: \"%s\"\n", request.path);
        }
        return 0;
    }
    s->handle = ops->open(request);
    if (s->handle == 0) return 0;
    const uint32_t record = xbox_HeapAlloc(kCrtFileRecordSize, 16);
    if (record == 0) {
        ops->close(s->handle);
        return 0;
    }
    gmemset(record, 0, kCrtFileRecordSize);
    s->record = record;
    std::lock_guard<std::mutex> g(g_table_lock);
    st32(record + 12, (s->can_read ? 1u : 0u) | (s->can_write ? 2u : 0u));
    st32(record + 16, g_next_id++);
    g_streams[record] = s;
    return record;
}

int32_t crt_fclose(uint32_t file) {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard<std::mutex> g(g_table_lock);
        auto it = g_streams.find(file);
        if (it == g_streams.end()) return file == kCrtStdout || file == kCrtStderr ? 0 : -1;
        s = it->second;
        if (!s->console) g_streams.erase(it);
    }
    std::lock_guard<std::mutex> g(s->lock);
    bool ok = flush_writes(*s);
    if (s->console) return ok ? 0 : -1;
    const CrtFileOps* ops = g_ops.load();
    if (!ops || ops->close(s->handle) != 0) ok = false;
    gmemset(file, 0, kCrtFileRecordSize);
    xbox_HeapFree(file);
    return ok ? 0 : -1;
}

int32_t crt_fflush(uint32_t file) {
    if (file == 0) {
        std::vector<std::shared_ptr<Stream>> all;
        {
            std::lock_guard<std::mutex> g(g_table_lock);
            for (auto& [record, s] : g_streams) all.push_back(s);
        }
        bool ok = true;
        for (auto& s : all) {
            std::lock_guard<std::mutex> g(s->lock);
            if (!flush_writes(*s)) ok = false;
        }
        if (!g_sink.load()) {
            std::fflush(stdout);
            std::fflush(stderr);
        }
        return ok ? 0 : -1;
    }
    Locked s(file);
    if (!s) return -1;
    return flush_writes(*s) ? 0 : -1;
}

uint32_t crt_fread(uint32_t buffer, uint32_t size, uint32_t count, uint32_t file) {
    const uint64_t total = uint64_t{size} * count;
    if (total == 0 || total > 0xFFFFFFFFull) return 0;
    Locked s(file);
    if (!s) return 0;
    uint8_t* out = gptr(buffer);
    uint64_t done = 0;
    if (!s->text && s->can_read && !s->console) {
        // Binary: the pushed-back character and the buffer first, then large
        // reads straight into guest memory.
        if (s->last == Stream::Writing && !flush_writes(*s)) return 0;
        s->last = Stream::Reading;
        if (s->pushback >= 0 && done < total) {
            out[done++] = static_cast<uint8_t>(s->pushback);
            s->pushback = -1;
        }
        while (done < total) {
            if (s->rpos < s->rlen) {
                const uint64_t n = std::min<uint64_t>(s->rlen - s->rpos, total - done);
                std::memcpy(out + done, s->rbuf.data() + s->rpos, n);
                s->rpos += static_cast<uint32_t>(n);
                done += n;
            } else if (total - done >= kBufferSize) {
                const CrtFileOps* ops = g_ops.load();
                const int64_t n = ops ? ops->read(s->handle, out + done,
                                                  static_cast<uint32_t>(total - done))
                                      : -1;
                if (n <= 0) {
                    (n < 0 ? s->error : s->eof) = true;
                    break;
                }
                done += static_cast<uint64_t>(n);
            } else if (!fill(*s)) {
                break;
            }
        }
    } else {
        while (done < total) {
            const int c = get_char(*s);
            if (c < 0) break;
            out[done++] = static_cast<uint8_t>(c);
        }
    }
    return static_cast<uint32_t>(done / size);
}

uint32_t crt_fwrite(uint32_t buffer, uint32_t size, uint32_t count, uint32_t file) {
    const uint64_t total = uint64_t{size} * count;
    if (total == 0 || total > 0xFFFFFFFFull) return 0;
    Locked s(file);
    if (!s) return 0;
    return put_bytes(*s, gptr(buffer), static_cast<size_t>(total)) ? count : 0;
}

int32_t crt_fseek(uint32_t file, int32_t offset, int32_t origin) {
    Locked s(file);
    if (!s || s->console || origin < 0 || origin > 2) return -1;
    const CrtFileOps* ops = g_ops.load();
    if (!ops) return -1;
    int64_t target = offset;
    if (origin == 1) {
        const int64_t here = position(*s);
        if (here < 0) return -1;
        target += here;
        origin = 0;
    }
    if (!flush_writes(*s)) return -1;
    if (origin == 0 && target < 0) return -1;
    s->rpos = s->rlen = 0;
    s->pushback = -1;
    s->last = Stream::None;
    if (ops->seek(s->handle, target, origin) < 0) return -1;
    s->eof = false;
    return 0;
}

int32_t crt_ftell(uint32_t file) {
    Locked s(file);
    if (!s) return -1;
    const int64_t pos = position(*s);
    return pos < 0 || pos > 0x7FFFFFFF ? -1 : static_cast<int32_t>(pos);
}

int32_t crt_fgetc(uint32_t file) {
    Locked s(file);
    return s ? get_char(*s) : -1;
}

int32_t crt_ungetc(int32_t c, uint32_t file) {
    Locked s(file);
    if (!s || c == -1 || !s->can_read || s->pushback >= 0) return -1;
    s->pushback = c & 0xFF;
    s->eof = false;
    return c & 0xFF;
}

int32_t crt_fputc(int32_t c, uint32_t file) {
    Locked s(file);
    if (!s) return -1;
    const uint8_t b = static_cast<uint8_t>(c);
    return put_bytes(*s, &b, 1) ? b : -1;
}

uint32_t crt_fgets(uint32_t buffer, int32_t n, uint32_t file) {
    if (buffer == 0 || n <= 0) return 0;
    Locked s(file);
    if (!s) return 0;
    int32_t i = 0;
    while (i < n - 1) {
        const int c = get_char(*s);
        if (c < 0) {
            if (i == 0) return 0;
            break;
        }
        st8(buffer + static_cast<uint32_t>(i++), static_cast<uint8_t>(c));
        if (c == '\n') break;
    }
    st8(buffer + static_cast<uint32_t>(i), 0);
    return buffer;
}

int32_t crt_fputs(uint32_t text, uint32_t file) {
    if (text == 0) return -1;
    Locked s(file);
    if (!s) return -1;
    return put_bytes(*s, gptr(text), gstrlen(text)) ? 0 : -1;
}

int32_t crt_vfprintf(uint32_t file, uint32_t format, uint32_t args) {
    if (format == 0) return -1;
    Locked s(file);
    if (!s) return -1;
    char small[1024];
    GuestFormatResult r = guest_format(small, sizeof small, gstr(format), args);
    bool ok;
    if (!r.truncated()) {
        ok = put_bytes(*s, reinterpret_cast<uint8_t*>(small), r.written);
    } else {
        std::vector<char> text(static_cast<size_t>(r.full) + 1);
        r = guest_format(text.data(), static_cast<uint32_t>(text.size()), gstr(format), args);
        ok = put_bytes(*s, reinterpret_cast<uint8_t*>(text.data()), r.written);
    }
    return ok ? static_cast<int32_t>(r.written) : -1;
}

namespace {

class StreamSource : public CrtScanSource {
public:
    explicit StreamSource(Stream& s) : s_(s) {}
    int get() override { return get_char(s_); }
    void unget(int c) override { s_.pushback = c & 0xFF; }

private:
    Stream& s_;
};

}  // namespace

int32_t crt_fscanf(uint32_t file, uint32_t format, uint32_t args) {
    if (format == 0) return -1;
    Locked s(file);
    if (!s) return -1;
    StreamSource src(*s);
    return crt_scan(src, gstr(format), args).assigned;
}

// ---------------------------------------------------------------- translated routines

// fopen(path, mode) -> FILE record or 0. The path goes to the file layer as
// the guest wrote it (opened with sharing mode 0x40, deny none).
MIREL_FN(rtl_fopen, 0x00294492) {
    g_cpu.eax = crt_fopen(arg(1), arg(2));
    ret();
}
// fclose(stream) -> 0 or -1.
MIREL_FN(rtl_fclose, 0x00293678) {
    g_cpu.eax = static_cast<uint32_t>(crt_fclose(arg(1)));
    ret();
}
// fread(buffer, size, count, stream) -> whole items read.
MIREL_FN(rtl_fread, 0x00292C8E) {
    g_cpu.eax = crt_fread(arg(1), arg(2), arg(3), arg(4));
    ret();
}
// fwrite(buffer, size, count, stream) -> whole items written.
MIREL_FN(rtl_fwrite, 0x00292DF1) {
    g_cpu.eax = crt_fwrite(arg(1), arg(2), arg(3), arg(4));
    ret();
}
// fflush(stream) -> 0 or -1; a null stream flushes every stream.
MIREL_FN(rtl_fflush, 0x00293EA0) {
    g_cpu.eax = static_cast<uint32_t>(crt_fflush(arg(1)));
    ret();
}
// fseek(stream, offset, origin) -> 0 or -1.
MIREL_FN(rtl_fseek, 0x00292ECC) {
    g_cpu.eax = static_cast<uint32_t>(crt_fseek(arg(1), static_cast<int32_t>(arg(2)),
                                                static_cast<int32_t>(arg(3))));
    ret();
}
// ftell(stream) -> position or -1.
MIREL_FN(rtl_ftell, 0x00293077) {
    g_cpu.eax = static_cast<uint32_t>(crt_ftell(arg(1)));
    ret();
}
// fgetc(stream) -> 0..255 or -1.
MIREL_FN(rtl_fgetc, 0x00293F66) {
    g_cpu.eax = static_cast<uint32_t>(crt_fgetc(arg(1)));
    ret();
}
// ungetc(character, stream) -> the character or -1.
MIREL_FN(rtl_ungetc, 0x00294022) {
    g_cpu.eax = static_cast<uint32_t>(crt_ungetc(static_cast<int32_t>(arg(1)), arg(2)));
    ret();
}
// fputc(character, stream) -> the character or -1.
MIREL_FN(rtl_fputc, 0x00294067) {
    g_cpu.eax = static_cast<uint32_t>(crt_fputc(static_cast<int32_t>(arg(1)), arg(2)));
    ret();
}
// fgets(buffer, n, stream) -> buffer or 0.
MIREL_FN(rtl_fgets, 0x002940BF) {
    g_cpu.eax = crt_fgets(arg(1), static_cast<int32_t>(arg(2)), arg(3));
    ret();
}
// fputs(text, stream) -> 0 or -1.
MIREL_FN(rtl_fputs, 0x00294145) {
    g_cpu.eax = static_cast<uint32_t>(crt_fputs(arg(1), arg(2)));
    ret();
}
