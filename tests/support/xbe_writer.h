// A small writer of synthetic XBE images for tests.
//
// It lays out the image header, the certificate, the section headers and
// names in the headers block (loaded at the base address), then each
// section's raw data at a file offset aligned to 0x1000. Addresses in the
// header are guest addresses (base + file offset for header structures);
// the kernel thunk address is stored XOR-encoded as the format requires.
// Tests corrupt a built image with put32 at the field offsets below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace xbe {

constexpr uint32_t kRetailThunkKey = 0x5B6D40B6u;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152u;
constexpr uint32_t kRetailEntryKey = 0xA8FC57ABu;

// Header fields (file offsets).
constexpr uint32_t kMagic = 0x000;
constexpr uint32_t kBaseAddress = 0x104;
constexpr uint32_t kHeadersSize = 0x108;
constexpr uint32_t kImageSize = 0x10C;
constexpr uint32_t kImageHeaderSize = 0x110;
constexpr uint32_t kCertificate = 0x118;
constexpr uint32_t kSectionCount = 0x11C;
constexpr uint32_t kSectionHeaders = 0x120;
constexpr uint32_t kInitFlags = 0x124;
constexpr uint32_t kEntryPoint = 0x128;
constexpr uint32_t kTlsAddress = 0x12C;
constexpr uint32_t kKernelThunk = 0x158;

constexpr uint32_t kHeaderEnd = 0x178;        // size of the image header
constexpr uint32_t kCertificateSize = 0x1D0;  // title name at +0x0C, 40 units
constexpr uint32_t kSectionHeaderSize = 56;   // flags, va, vsize, raw, rsize, name, ...

constexpr uint32_t kSectionExecutable = 4;

inline void put32(std::vector<uint8_t>& image, size_t off, uint32_t v) {
    if (image.size() < off + 4) image.resize(off + 4);
    std::memcpy(image.data() + off, &v, 4);
}
inline uint32_t get32(const std::vector<uint8_t>& image, size_t off) {
    uint32_t v = 0;
    std::memcpy(&v, image.data() + off, 4);
    return v;
}

struct Section {
    std::string name;
    uint32_t va = 0;
    uint32_t vsize = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;  // raw data; its size is the raw size

    // Writes a 32-bit word into the raw data at `off` from the section start.
    Section& word(uint32_t off, uint32_t v) {
        put32(data, off, v);
        return *this;
    }
};

class Writer {
public:
    uint32_t base = 0x00010000;
    std::u16string title = u"Quelvane Saga";
    uint32_t init_flags = 0;
    uint32_t entry = 0x000121A4;
    uint32_t tls = 0;    // guest address of the TLS directory, 0 = none
    uint32_t thunk = 0;  // guest address of the kernel import table
    uint32_t thunk_key = kRetailThunkKey;
    std::vector<Section> sections;

    // File offsets of the header structures, valid after build().
    uint32_t cert_off = 0;
    uint32_t table_off = 0;
    std::vector<uint32_t> name_offs;
    std::vector<uint32_t> raw_offs;

    Section& add(const std::string& name, uint32_t va, uint32_t vsize, uint32_t flags = 0) {
        sections.push_back(Section{name, va, vsize, flags, {}});
        return sections.back();
    }

    std::vector<uint8_t> build() {
        cert_off = kHeaderEnd;
        table_off = cert_off + kCertificateSize;
        uint32_t at = table_off + kSectionHeaderSize * static_cast<uint32_t>(sections.size());
        name_offs.clear();
        for (const Section& s : sections) {
            name_offs.push_back(at);
            at += static_cast<uint32_t>(s.name.size()) + 1;
        }
        const uint32_t headers = (at + 15) & ~15u;
        uint32_t raw = (headers + 0xFFF) & ~0xFFFu;
        raw_offs.clear();
        for (const Section& s : sections) {
            raw_offs.push_back(raw);
            raw = (raw + static_cast<uint32_t>(s.data.size()) + 0xFFF) & ~0xFFFu;
        }

        std::vector<uint8_t> img(std::max(raw, headers), 0);
        std::memcpy(img.data(), "XBEH", 4);
        put32(img, kBaseAddress, base);
        put32(img, kHeadersSize, headers);
        uint32_t image_end = base + headers;
        for (const Section& s : sections) image_end = std::max(image_end, s.va + s.vsize);
        put32(img, kImageSize, image_end - base);
        put32(img, kImageHeaderSize, kHeaderEnd);
        put32(img, kCertificate, base + cert_off);
        put32(img, kSectionCount, static_cast<uint32_t>(sections.size()));
        put32(img, kSectionHeaders, base + table_off);
        put32(img, kInitFlags, init_flags);
        put32(img, kEntryPoint, entry ^ kRetailEntryKey);
        put32(img, kTlsAddress, tls);
        put32(img, kKernelThunk, thunk ^ thunk_key);

        put32(img, cert_off, kCertificateSize);
        for (size_t i = 0; i < title.size() && i < 40; ++i) {
            uint16_t u = static_cast<uint16_t>(title[i]);
            std::memcpy(img.data() + cert_off + 0x0C + 2 * i, &u, 2);
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            const size_t h = table_off + kSectionHeaderSize * i;
            put32(img, h + 0, s.flags);
            put32(img, h + 4, s.va);
            put32(img, h + 8, s.vsize);
            put32(img, h + 12, raw_offs[i]);
            put32(img, h + 16, static_cast<uint32_t>(s.data.size()));
            put32(img, h + 20, base + name_offs[i]);
            std::memcpy(img.data() + name_offs[i], s.name.c_str(), s.name.size() + 1);
            if (!s.data.empty()) std::memcpy(img.data() + raw_offs[i], s.data.data(), s.data.size());
        }
        return img;
    }
};

// A small game image used across the tests:
//   .text  at 0x00011000, 0x2000 bytes, executable, bytes i & 0xFF
//   .rdata at 0x00013000, 0x1000 bytes: the TLS directory at 0x00013000
//          (template 0x00013100..0x00013120, zero fill 0x20: a 0x44-byte
//          block), the template bytes 0xA0 + i, and the kernel import table
//          at 0x00013200 (kThunkCount words 0x80000001.., then 0)
//   .data  at 0x00014000, vsize 0x3000, 0x100 raw bytes 0x5A (the rest BSS)
struct StandardGame {
    static constexpr uint32_t kTextVa = 0x00011000;
    static constexpr uint32_t kRdataVa = 0x00013000;
    static constexpr uint32_t kDataVa = 0x00014000;
    static constexpr uint32_t kImageEnd = 0x00017000;
    static constexpr uint32_t kTlsDir = 0x00013000;
    static constexpr uint32_t kTlsStart = 0x00013100;
    static constexpr uint32_t kTlsEnd = 0x00013120;
    static constexpr uint32_t kTlsZeroFill = 0x20;
    static constexpr uint32_t kTlsBlock = 0x44;  // (0x20 + 0x20 + 15) & ~15, plus 4
    static constexpr uint32_t kThunks = 0x00013200;
    static constexpr uint32_t kThunkCount = 7;

    static Writer writer() {
        Writer w;
        w.init_flags = 0x00000005;
        w.tls = kTlsDir;
        w.thunk = kThunks;
        Section& text = w.add(".text", kTextVa, 0x2000, kSectionExecutable);
        text.data.resize(0x2000);
        for (size_t i = 0; i < text.data.size(); ++i) text.data[i] = static_cast<uint8_t>(i);
        Section& rdata = w.add(".rdata", kRdataVa, 0x1000);
        rdata.data.resize(0x300, 0);
        rdata.word(0x00, kTlsStart).word(0x04, kTlsEnd).word(0x08, 0).word(0x0C, 0);
        rdata.word(0x10, kTlsZeroFill);
        for (uint32_t i = 0; i < kTlsEnd - kTlsStart; ++i) {
            rdata.data[kTlsStart - kRdataVa + i] = static_cast<uint8_t>(0xA0 + i);
        }
        for (uint32_t i = 0; i < kThunkCount; ++i) rdata.word(kThunks - kRdataVa + 4 * i, 0x80000001u + i);
        Section& data = w.add(".data", kDataVa, 0x3000);
        data.data.assign(0x100, 0x5A);
        return w;
    }
    static std::vector<uint8_t> image() { return writer().build(); }
};

inline bool write_file(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(f);
}

}  // namespace xbe
