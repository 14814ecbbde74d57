// Guest memory layout.
//
// The guest's whole 32-bit space lives inside one 4 GiB host reservation, so
// guest address A is host address base + A for every A and no guest address
// can reach host memory outside the window. Inside it: RAM (a shared-memory
// object) at 0 and its mirrors, the contiguous window at 0x80000000 (a second
// object) and its tiled alias at 0xF0000000, and zeroed private blocks for the
// device registers. The XBE image is loaded into RAM and the boot thread's
// thread block, thread-local storage and stack are laid out above it.
//
// The XBE image is outside input: every offset and size taken from it is
// checked before use, with 64-bit arithmetic so that no sum can wrap. An
// image whose header points outside the file, or whose thread-local storage
// lies outside guest RAM or would overrun the boot stack, is refused.
#include "runtime/layout.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/crash.h"
#include "runtime/dispatch.h"
#include "runtime/env.h"
#include "runtime/guest_map.h"
#include "runtime/memory.h"
#include "runtime/vmem.h"

uint64_t g_xbox_total_ram = 0x4000000;
uint64_t g_xbox_map_size = 0;
uint32_t g_xbox_region_base = 0x00700000;
uint32_t g_xbox_stack_base = 0x00780000;
uint32_t g_xbox_stack_size = 0x00800000;
uint32_t g_heap_next = 0;
uint32_t g_xbox_image_lo = 0;
uint32_t g_xbox_image_hi = 0;
uint32_t g_tls_template_va = 0;
uint32_t g_tls_total = 0;

GuestMemoryLayout g_layout{};

namespace {

using namespace guest_map;

constexpr uint64_t kSectionLimit = kRamMaxSize;  // sections must end inside 64 MiB
constexpr uint32_t kContigVa = kContigBase;
constexpr uint32_t kTiledVa = kTiledBase;
constexpr uint32_t kNv2aVa = kNv2aBase;
constexpr uint32_t kMcpxVa = kMcpxBase;
constexpr uint32_t kAc97Va = kAc97Base;
constexpr uint32_t kFlashVa = kFlashBase;
constexpr uint32_t kMaxThunks = 378;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6u;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152u;

// Fixed header of the XBE image: everything up to and including the kernel
// thunk field.
constexpr size_t kXbeFixedHeader = 0x15C;
constexpr uint32_t kSectionHeaderSize = 56;
constexpr uint32_t kTlsDirectorySize = 0x14;
constexpr uint32_t kCertTitleEnd = 0x5C;

bool s_breached = false;  // a hole in the window was taken by another mapping

// ---------------------------------------------------------------- image

struct Image {
    const uint8_t* p;
    size_t n;
    // [off, off + len) lies inside the file.
    bool has(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
    uint32_t u32(uint64_t off) const {
        uint32_t v;
        std::memcpy(&v, p + off, 4);
        return v;
    }
};

// File offset of a header address (a guest address inside the headers), or
// false when it lies below the image's base address.
bool file_offset(uint32_t addr, uint32_t base, uint64_t* off) {
    if (addr < base) return false;
    *off = uint64_t{addr} - base;
    return true;
}

bool refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool refuse(const char* fmt, ...) {
    std::fputs("[BOOT] XBE recusado: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    return false;
}

// Checks of the header fields the loader reads from the file itself, made
// before anything is mapped.
bool check_headers(const Image& im) {
    if (im.n < kXbeFixedHeader) {
        return refuse("imagem de %zu bytes, menor que o cabecalho fixo de 0x%zX bytes\n", im.n,
                      kXbeFixedHeader);
    }
    const uint32_t base = im.u32(0x104);
    const uint32_t headers = im.u32(0x108);
    if (headers < kXbeFixedHeader || headers > im.n) {
        return refuse("tamanho dos cabecalhos 0x%X fora de 0x%zX..0x%zX (o arquivo tem %zu bytes)\n",
                      headers, kXbeFixedHeader, im.n, im.n);
    }
    const uint32_t cert = im.u32(0x118);
    uint64_t off = 0;
    if (!file_offset(cert, base, &off) || !im.has(off, kCertTitleEnd)) {
        return refuse("certificado em 0x%08X fora do arquivo (base 0x%08X, %zu bytes)\n", cert, base,
                      im.n);
    }
    const uint32_t count = im.u32(0x11C);
    const uint32_t table = im.u32(0x120);
    if (count != 0 && (!file_offset(table, base, &off) || !im.has(off, kSectionHeaderSize))) {
        return refuse("tabela de secoes em 0x%08X fora do arquivo (base 0x%08X, %zu bytes)\n", table,
                      base, im.n);
    }
    return true;
}

// ---------------------------------------------------------------- window

uint8_t* host_of(uint32_t guest) { return g_layout.base + guest; }
uint32_t g32(uint32_t guest) {
    uint32_t v;
    std::memcpy(&v, host_of(guest), 4);
    return v;
}
void s32(uint32_t guest, uint32_t v) { std::memcpy(host_of(guest), &v, 4); }

bool in_window(uint32_t guest, uint64_t len) {
    return g_layout.whole_window && guest_span_ok(guest, len);
}

// Closes a hole again after the mapping meant for it failed. When another
// mapping of the process took part of it meanwhile, guest addresses there
// would reach host memory: the build is then refused.
void reseal(uint32_t guest, uint64_t len) {
    if (!in_window(guest, len)) return;
    void* want = host_of(guest);
    void* p = mmap(want, len, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want) {
        if (p != MAP_FAILED) munmap(p, len);
        s_breached = true;
    }
}

// Inside the window a view or block replaces the reservation's pages in one
// step (MAP_FIXED over our own range): the range is never a hole that a
// mapping of another thread (a new thread's stack, a malloc arena) could
// take meanwhile. Outside it the Win32-style calls place it.

// A view of `object` (from `offset`, `len` bytes) at guest address `guest`.
void* layout_map_view(HANDLE object, uint64_t offset, uint32_t guest, uint64_t len) {
    if (!in_window(guest, len)) {
        return MapViewOfFileEx(object, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset), len, host_of(guest));
    }
    W32Object* o = obj_acquire(object);
    if (!o || o->kind != W32_FILE_MAPPING) {
        obj_release(o);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    pthread_mutex_lock(&o->lock);
    const int fd = o->fd;
    const uint64_t size = o->map_size;
    pthread_mutex_unlock(&o->lock);
    void* v = nullptr;
    if (offset < size && len <= size - offset) {
        void* p = mmap(host_of(guest), len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                       static_cast<off_t>(offset));
        if (p != MAP_FAILED) v = p;
    }
    obj_release(o);  // the mapping keeps its own reference to the memory file
    if (!v) {
        reseal(guest, len);  // a failed MAP_FIXED may have left a hole
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view_register(v, len);
    return v;
}

// Zeroed read-write private memory at guest address `guest`.
void* layout_commit_at(uint32_t guest, uint64_t len) {
    if (!in_window(guest, len)) {
        return VirtualAlloc(host_of(guest), len, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    void* p = mmap(host_of(guest), len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0);
    if (p == MAP_FAILED) {
        reseal(guest, len);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    view_register(p, len);
    return p;
}

// Drops a view or block of the layout. Inside the window its pages go with
// the window's release, which leaves no hole for another mapping meanwhile;
// only its record is dropped here.
void layout_drop_view(void* p) {
    if (!p) return;
    if (g_layout.reservation) {
        view_take(p);
    } else {
        UnmapViewOfFile(p);
    }
}
void layout_drop_block(void* p) {
    if (!p) return;
    if (g_layout.reservation) {
        view_take(p);
    } else {
        VirtualFree(p, 0, MEM_RELEASE);
    }
}

long host_page_size() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? page : 4096;
}

// Releases whatever the layout holds, in the order of the shutdown.
void layout_release() {
    layout_drop_block(g_layout.kernel_page_own ? g_layout.kernel_page : nullptr);
    g_layout.kernel_page = nullptr;
    g_layout.kernel_page_own = 0;
    layout_drop_block(g_layout.nv2a_block);
    g_layout.nv2a_block = nullptr;
    for (void*& m : g_layout.mirrors) {
        layout_drop_view(m);
        m = nullptr;
    }
    layout_drop_view(g_layout.base);
    g_layout.ram_size = 0;
    layout_drop_view(g_layout.tiled_view);
    g_layout.tiled_view = nullptr;
    g_layout.tiled_size = 0;
    if (g_layout.contig_shared) {
        layout_drop_view(g_layout.contig_view);
    } else {
        layout_drop_block(g_layout.contig_view);
    }
    g_layout.contig_view = nullptr;
    g_layout.contig_shared = 0;
    layout_drop_block(g_layout.mcpx_block);
    g_layout.mcpx_block = nullptr;
    g_layout.apu_trapped = 0;
    if (g_layout.ac97_alias) munmap(g_layout.ac97_alias, g_layout.ac97_len);
    g_layout.ac97_alias = nullptr;
    g_layout.ac97_page = nullptr;
    g_layout.ac97_len = 0;
    layout_drop_block(g_layout.flash_block);
    g_layout.flash_block = nullptr;
    if (g_layout.contig_object) CloseHandle(g_layout.contig_object);
    g_layout.contig_object = nullptr;
    if (g_layout.ram_object) CloseHandle(g_layout.ram_object);
    g_layout.ram_object = nullptr;
    guest_vmem_shutdown();
    if (g_layout.reservation) {
        VirtualFree(g_layout.reservation, g_layout.reservation_size, MEM_RELEASE);
    }
    g_layout.reservation = nullptr;
    g_layout.reservation_size = 0;
    g_layout.whole_window = 0;
    g_layout.base = nullptr;
}

// A build that cannot go on: everything made so far is released.
int fail_build() {
    layout_release();
    return 0;
}

// Overlap of [a, a + len) with [lo, hi).
bool overlaps(uint64_t a, uint64_t len, uint64_t lo, uint64_t hi) { return a < hi && lo < a + len; }

void load_sections(const Image& im, uint32_t base) {
    const uint32_t count = im.u32(0x11C);
    const uint32_t table = im.u32(0x120);
    uint64_t table_off = 0;
    file_offset(table, base, &table_off);  // checked before the build
    std::fprintf(stderr, "  XBE sections: %u (headers at file offset 0x%08X)\n", count,
                 static_cast<uint32_t>(table_off));

    int failed = 0;
    size_t copied = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = table_off + uint64_t{i} * kSectionHeaderSize;
        if (!im.has(h, kSectionHeaderSize)) break;
        const uint32_t flags = im.u32(h + 0);
        const uint32_t va = im.u32(h + 4);
        const uint32_t vsize = im.u32(h + 8);
        const uint32_t raw = im.u32(h + 12);
        const uint32_t rsize = im.u32(h + 16);
        const uint32_t name_addr = im.u32(h + 20);

        if (va < kHeadersVa || uint64_t{va} + vsize > kSectionLimit) continue;
        std::memset(host_of(va), 0, vsize);

        const uint32_t len = std::min(rsize, vsize);
        if (len > 0) {
            if (im.has(raw, len)) {
                std::memcpy(host_of(va), im.p + raw, len);
                copied += len;
            } else {
                // Name read below; the warning names the section too.
                ++failed;
            }
        }

        const uint32_t end = va + vsize;
        if (g_xbox_image_lo == 0 || va < g_xbox_image_lo) g_xbox_image_lo = va;
        if (g_xbox_image_hi == 0 || end > g_xbox_image_hi) g_xbox_image_hi = end;
        if (flags & 4) {
            if (g_xbox_code_lo == 0 || va < g_xbox_code_lo) g_xbox_code_lo = va;
            if (g_xbox_code_hi == 0 || end > g_xbox_code_hi) g_xbox_code_hi = end;
        }

        // The name: a zero-terminated string inside the file, cut at its end.
        const char* name = "?";
        int name_len = 1;
        uint64_t name_off = 0;
        if (file_offset(name_addr, base, &name_off) && im.has(name_off, 8)) {
            name = reinterpret_cast<const char*>(im.p + name_off);
            name_len = static_cast<int>(strnlen(name, std::min<size_t>(im.n - name_off, 4096)));
        }
        if (len > 0 && !im.has(raw, len)) {
            std::fprintf(stderr,
                         "  WARNING: section %u (%.*s) raw data 0x%08X+%u runs past the %zu-byte "
                         "image -- left zeroed\n",
                         i, name_len, name, raw, len, im.n);
        }
        // %-12s with a bounded string: pad by hand.
        std::fprintf(stderr, "  [%2u] %-12.*s VA=0x%08X vsize=%-8u raw=0x%08X rsize=%-8u%s\n", i,
                     name_len, name, va, vsize, raw, rsize, rsize < vsize ? " (BSS)" : "");
    }
    // 64-bit: a damaged count near 2^31 must not overflow the difference.
    std::fprintf(stderr, "  Loaded %lld/%u sections (%zu bytes total)\n",
                 static_cast<long long>(count) - failed, count, copied);
    if (failed) {
        std::fprintf(stderr,
                     "  ERROR: %d section(s) had no data in the image -- the XBE is truncated or "
                     "was read short; the title will not run\n",
                     failed);
    }
}

}  // namespace

// ---------------------------------------------------------------- build

int xbox_MemoryLayoutInit(const uint8_t* image, size_t image_size) {
    if (g_layout.base) {
        std::fputs("xbox_MemoryLayoutInit: already initialized\n", stderr);
        return 0;
    }
    const Image im{image, image ? image_size : 0};
    if (!check_headers(im)) return 0;
    g_layout.xbe_init_flags = 0;
    g_layout.kernel_thunks = 0;
    g_layout.kernel_thunk_count = 0;
    std::memset(g_layout.title, 0, sizeof g_layout.title);

    const uint64_t ram = g_xbox_map_size ? g_xbox_map_size : g_xbox_total_ram;
    if (ram == 0 || ram > kContigVa || (ram & 0xFFFF) != 0) {
        std::fprintf(stderr, "xbox_MemoryLayoutInit: RAM size 0x%llx is not usable\n",
                     static_cast<unsigned long long>(ram));
        return 0;
    }
    s_breached = false;
    g_xbox_image_lo = g_xbox_image_hi = 0;
    g_xbox_code_lo = g_xbox_code_hi = 0;
    g_tls_template_va = g_tls_total = 0;

    // RAM object.
    HANDLE ram_object = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                           static_cast<DWORD>(ram >> 32), static_cast<DWORD>(ram),
                                           "xbox_ram");
    if (!ram_object) {
        std::fprintf(stderr, "xbox_MemoryLayoutInit: CreateFileMapping failed (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    g_layout.ram_object = ram_object;
    g_layout.ram_size = ram;

    // The whole 4 GiB window and an inaccessible 4 GiB guard above it:
    // without them a stray guest address, or a guest range running past
    // 0xFFFFFFFF, could reach host memory, so there is no smaller fallback.
    void* window = VirtualAlloc(nullptr, kReservationSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!window) {
        std::fprintf(stderr,
                     "xbox_MemoryLayoutInit: cannot reserve the 4 GiB guest window (error %lu); "
                     "refusing to run without it\n",
                     static_cast<unsigned long>(GetLastError()));
        return fail_build();
    }
    g_layout.reservation = window;
    g_layout.reservation_size = kReservationSize;
    if (mprotect(static_cast<uint8_t*>(window) + kWindowSize, kGuardSize, PROT_NONE) != 0) {
        std::fprintf(stderr,
                     "xbox_MemoryLayoutInit: cannot close the guard above the guest window "
                     "(errno %d); refusing to run without it\n",
                     errno);
        return fail_build();
    }
    g_layout.whole_window = 1;
    g_layout.base = static_cast<uint8_t*>(window);

    if (!layout_map_view(ram_object, 0, 0, ram)) {
        std::fprintf(stderr, "xbox_MemoryLayoutInit: failed to map base view (%zu KB)\n",
                     static_cast<size_t>(ram / 1024));
        return fail_build();
    }
    uint8_t* const base = g_layout.base;

    if (env_set("MIREL_TRAP_NULL")) {
        long page = host_page_size();
        if (page > 0x4000) {
            std::fprintf(stderr,
                         "  MIREL_TRAP_NULL: not available -- the host page is %ld bytes, so "
                         "trapping guest page zero would also trap the TIB at 0x%08X\n",
                         page, 0x4000u);
        } else if (VirtualProtect(base, 4096, PAGE_NOACCESS, nullptr)) {
            std::fputs("  guest page 0 is PAGE_NOACCESS (null dereferences fault)\n", stderr);
        }
    }
    std::fprintf(stderr, "xbox_MemoryLayoutInit: mapped %zu KB at 0x%p (offset %+td from Xbox base)\n",
                 static_cast<size_t>(ram / 1024), static_cast<void*>(base),
                 reinterpret_cast<ptrdiff_t>(base));

    // Headers at 0x00010000.
    const uint32_t base_addr = im.u32(0x104);
    const uint32_t headers = im.u32(0x108);
    size_t hcopy = headers <= 0x10000 ? headers : 4096;
    hcopy = std::min(hcopy, im.n);
    std::memcpy(host_of(kHeadersVa), im.p, hcopy);
    std::fprintf(stderr, "  XBE header: %u bytes at %p (Xbox VA 0x%08X)\n",
                 static_cast<unsigned>(hcopy), static_cast<void*>(host_of(kHeadersVa)), kHeadersVa);

    g_layout.xbe_init_flags = im.u32(0x124);

    {
        uint64_t cert_off = 0;
        file_offset(im.u32(0x118), base_addr, &cert_off);  // checked before the build
        std::memcpy(g_layout.title, im.p + cert_off + 0x0C, sizeof g_layout.title);
    }

    load_sections(im, base_addr);

    // Toolkit region and boot stack.
    const uint32_t image_end = g_xbox_image_hi;
    const uint32_t region =
        std::max<uint32_t>(kRegionMin, static_cast<uint32_t>((uint64_t{image_end} + 0xFFFF) & ~0xFFFFull));
    const uint64_t stack_base = uint64_t{region} + 0x80000;
    const uint64_t ram_end = ram;
    const uint64_t room = ram_end > stack_base ? ram_end - stack_base : 0;
    if (room < 0x200000) {
        std::fprintf(stderr,
                     "  ERROR: the title image ends at 0x%08X; with the toolkit region at 0x%08X "
                     "that leaves %u KB below the end of RAM (0x%08X), less than the 1 MB stack + "
                     "1 MB heap minimum\n",
                     image_end, region, static_cast<unsigned>(room / 1024),
                     static_cast<uint32_t>(ram_end));
        return fail_build();
    }
    uint64_t stack_size;
    if (room >= 0x1800000) {
        stack_size = 0x800000;
    } else if (room <= 0x1100000) {
        stack_size = 0x100000;
    } else {
        stack_size = std::max<uint64_t>((room & ~0xFFFFull) - 0x1000000, 0x100000);
    }
    g_xbox_region_base = region;
    g_xbox_stack_base = static_cast<uint32_t>(stack_base);
    g_xbox_stack_size = static_cast<uint32_t>(stack_size);
    g_heap_next = static_cast<uint32_t>(stack_base + stack_size);
    guest_alloc_reset();  // fresh allocators; the reserve cursor starts at the total RAM
    std::fprintf(stderr, "  Toolkit region: 0x%08X (image ends 0x%08X)%s\n", region, image_end,
                 region > kRegionMin ? " -- moved above the image" : "");
    if (stack_size != 0x800000) {
        std::fprintf(stderr, "  Stack shrunk to %u KB so the heap keeps %u MB\n",
                     static_cast<unsigned>(stack_size / 1024),
                     static_cast<unsigned>((room - stack_size) >> 20));
    }

    // Kernel import table.
    {
        const uint32_t stored = im.u32(0x158);
        uint32_t thunk = stored ^ kRetailThunkKey;
        if (thunk - 0x10000u >= 0x3FF0000u) thunk = stored ^ kDebugThunkKey;
        if (thunk < 0x00010000u || thunk >= 0x04000000u) {
            std::fprintf(stderr, "  WARNING: kernel thunk VA 0x%08X out of range (raw=0x%08X)\n",
                         thunk, stored);
        } else {
            const uint64_t limit = std::min<uint64_t>(ram, 0x04000000u);
            uint32_t n = 0;
            while (n < kMaxThunks && uint64_t{thunk} + 4ull * (n + 1) <= limit &&
                   g32(thunk + 4 * n) != 0) {
                ++n;
            }
            g_layout.kernel_thunks = thunk;
            g_layout.kernel_thunk_count = n;
            std::fprintf(stderr, "  Kernel thunks: %u entries at Xbox VA 0x%08X\n", n, thunk);
        }
    }

    // Boot stack.
    g_xbox_mem_offset = reinterpret_cast<uint64_t>(base);
    const uint32_t stack_top = g_xbox_stack_base + g_xbox_stack_size - 16;
    g_cpu.esp = stack_top;
    std::fprintf(stderr, "  Stack: %u KB at Xbox VA 0x%08X (ESP = 0x%08X)\n",
                 g_xbox_stack_size / 1024, g_xbox_stack_base, stack_top);

    // Boot thread block.
    const uint32_t fs = g_cpu.fs_base;
    s32(fs + 0x00, 0xFFFFFFFFu);
    s32(fs + 0x04, stack_top);
    s32(fs + 0x08, g_xbox_stack_base);
    s32(fs + 0x18, fs);
    std::memset(host_of(region + 0x61000), 0, 1024);
    s32(fs + 0x20, region + 0x61000);
    s32(fs + 0x28, region + 0x60000);
    s32(region + 0x60028, region);

    // Thread-local storage.
    const uint32_t tls = im.u32(0x12C);
    if (tls != 0) {
        if (uint64_t{tls} + kTlsDirectorySize > ram) {
            refuse("diretorio TLS em 0x%08X fora da RAM do guest\n", tls);
            return fail_build();
        }
        const uint32_t start = g32(tls + 0x00);
        const uint32_t end = g32(tls + 0x04);
        const uint32_t zero_fill = g32(tls + 0x10);
        const uint32_t n = end >= start ? end - start : 0;
        if (n > 0 && end > ram) {
            refuse("modelo TLS 0x%08X..0x%08X fora da RAM do guest\n", start, end);
            return fail_build();
        }
        const uint64_t s = (uint64_t{zero_fill} + n + 15) & ~15ull;
        if (s + 4 > 0x10000) {
            refuse("bloco TLS de %llu bytes em 0x%08X invadiria a pilha em 0x%08X\n",
                   static_cast<unsigned long long>(s + 4), region + 0x70000, g_xbox_stack_base);
            return fail_build();
        }
        const uint32_t block = region + 0x70000;
        std::memset(host_of(block), 0, s + 4);
        std::memset(host_of(region + 0x70200), 0, 64);
        std::memmove(host_of(block), host_of(start), n);
        s32(block, region + 0x70200);
        s32(fs + 0x04, static_cast<uint32_t>(block + 4 + s));
        g_tls_template_va = block;
        g_tls_total = static_cast<uint32_t>(s + 4);
        std::fprintf(stderr, "  TLS: %u-byte block at 0x%08X, fs:[4] = 0x%08X (index will be %d)\n",
                     static_cast<unsigned>(s + 4), block, static_cast<uint32_t>(block + 4 + s),
                     -static_cast<int>((s + 4) / 4));
    }
    std::fprintf(stderr, "  TIB: fake TIB at VA 0x%X, TLS at 0x%08X, RW data at 0x%08X\n", fs,
                 region + 0x60000, region);

    // Contiguous window.
    g_layout.contig_object = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                static_cast<DWORD>(kContigSize), "xbox_contig");
    if (g_layout.contig_object) {
        g_layout.contig_view = layout_map_view(g_layout.contig_object, 0, kContigVa, kContigSize);
        g_layout.contig_shared = g_layout.contig_view != nullptr;
    }
    if (!g_layout.contig_view) g_layout.contig_view = layout_commit_at(kContigVa, kContigSize);
    if (g_layout.contig_view) {
        std::fprintf(stderr, "  Contiguous window: %u MB at Xbox VA 0x%08X\n", 64u, kContigVa);
    } else {
        std::fprintf(stderr,
                     "  WARNING: contiguous window at 0x%08X (native %p) failed (error %lu); "
                     "pinned physical allocations will fault\n",
                     kContigVa, static_cast<void*>(host_of(kContigVa)),
                     static_cast<unsigned long>(GetLastError()));
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(host_of(kContigVa), &mbi, sizeof mbi)) {
            std::fprintf(stderr,
                         "    occupant: base %p alloc-base %p size 0x%zx state 0x%lx type 0x%lx\n",
                         reinterpret_cast<void*>(mbi.BaseAddress),
                         reinterpret_cast<void*>(mbi.AllocationBase),
                         static_cast<size_t>(mbi.RegionSize), static_cast<unsigned long>(mbi.State),
                         static_cast<unsigned long>(mbi.Type));
        }
    }

    // NV2A registers.
    g_layout.nv2a_block = layout_commit_at(kNv2aVa, kNv2aSize);
    if (g_layout.nv2a_block) {
        std::fprintf(stderr,
                     "  NV2A register aperture: %u MB at Xbox VA 0x%08X (zeroed, no register "
                     "semantics)\n",
                     16u, kNv2aVa);
    } else {
        std::fprintf(stderr,
                     "  WARNING: NV2A aperture at 0x%08X failed (error %lu); D3D register access "
                     "will fault\n",
                     kNv2aVa, static_cast<unsigned long>(GetLastError()));
    }

    // MCPX devices.
    g_layout.mcpx_block = layout_commit_at(kMcpxVa, kMcpxSize);
    if (g_layout.mcpx_block) {
        if (env_set("MIREL_AC97_READY")) {
            if (VirtualProtect(host_of(kMcpxVa), kApuTrapSize, PAGE_NOACCESS, nullptr)) {
                g_layout.apu_trapped = 1;
                std::fprintf(stderr,
                             "  APU: 0x%08X..0x%08X trapped for MMIO (GP/EP DSP memory left as "
                             "RAM)\n",
                             kMcpxVa, static_cast<uint32_t>(kMcpxVa + kApuTrapSize));
            }
            s32(kAc97ReadyVa, g32(kAc97ReadyVa) | 0x100);
            ac97_arm_write_trap();
            std::fprintf(stderr,
                         "  AC97: codec reported ready at 0x%08X (DirectSound will initialise)\n",
                         kAc97ReadyVa);
        }
        std::fprintf(stderr,
                     "  MCPX device aperture: %u MB at Xbox VA 0x%08X (APU/AC97/USB/NIC, zeroed)\n",
                     8u, kMcpxVa);
    } else {
        std::fprintf(stderr,
                     "  WARNING: MCPX aperture at 0x%08X failed (error %lu); USB/audio register "
                     "access will fault\n",
                     kMcpxVa, static_cast<unsigned long>(GetLastError()));
    }

    // Flash.
    g_layout.flash_block = layout_commit_at(kFlashVa, kFlashSize);
    if (g_layout.flash_block) {
        std::fprintf(stderr,
                     "  Flash ROM aperture: %u MB at Xbox VA 0x%08X (zeroed, not a real BIOS "
                     "image)\n",
                     1u, kFlashVa);
    } else {
        std::fprintf(stderr,
                     "  WARNING: flash aperture at 0x%08X failed (error %lu); a title reading "
                     "flash will fault\n",
                     kFlashVa, static_cast<unsigned long>(GetLastError()));
    }

    // Fake kernel image header.
    if (g_layout.contig_view) {
        g_layout.kernel_page = host_of(kKernelPageVa);
        g_layout.kernel_page_own = 0;
    } else {
        g_layout.kernel_page = layout_commit_at(kKernelPageVa, 4096);
        g_layout.kernel_page_own = g_layout.kernel_page != nullptr;
    }
    if (g_layout.kernel_page) {
        std::memset(g_layout.kernel_page, 0, 4096);
        s32(kKernelPageVa + 0x3C, 0x80);
        std::fprintf(stderr, "  Kernel: fake PE header at Xbox VA 0x%08X (native %p)\n", kKernelPageVa,
                     g_layout.kernel_page);
    } else {
        std::fprintf(stderr, "  WARNING: could not map Xbox kernel VA 0x%08X\n", kKernelPageVa);
    }

    const uint32_t stack_end = g_xbox_stack_base + g_xbox_stack_size;
    std::fprintf(stderr, "  Heap: %u MB at Xbox VA 0x%08X-0x%08X\n",
                 static_cast<unsigned>((ram_end - stack_end) >> 20), stack_end,
                 static_cast<uint32_t>(ram_end));

    // RAM mirrors.
    int mapped = 0;
    for (int i = 1; i <= kMirrors; ++i) {
        const uint64_t a = uint64_t(i) * ram;
        if (overlaps(a, ram, kTiledVa, kTiledVa + std::min(ram, kTiledSpan))) {
            std::fprintf(stderr, "  Mirror %d: skipped, overlaps the tiled aperture at 0x%08X\n", i,
                         kTiledVa);
            continue;
        }
        if (overlaps(a, ram, kContigVa, kContigVa + kContigSize)) {
            std::fprintf(stderr, "  Mirror %d: skipped, overlaps the contiguous window at 0x%08X\n",
                         i, kContigVa);
            continue;
        }
        if (overlaps(a, ram, kNv2aVa, kDevicesEnd) || a + ram > kWindowSize) {
            std::fprintf(stderr, "  Mirror %d: skipped, overlaps the device apertures at 0x%08X\n", i,
                         kNv2aVa);
            continue;
        }
        void* v = layout_map_view(ram_object, 0, static_cast<uint32_t>(a), ram);
        if (!v) {
            std::fprintf(stderr, "  Mirror %d: FAILED at %p (error %lu)\n", i,
                         static_cast<void*>(host_of(static_cast<uint32_t>(a))),
                         static_cast<unsigned long>(GetLastError()));
            continue;
        }
        g_layout.mirrors[i - 1] = v;
        ++mapped;
    }
    std::fprintf(stderr, "  RAM mirror: %d/%d views mapped (covers %d MB)\n", mapped, kMirrors,
                 static_cast<int>(((mapped + 1) * ram) >> 20));
    // Guest virtual memory, from the last mirror up to 0x7FFE0000
    // (MIREL_EXT_VMA). The range stays part of the window: the manager takes
    // that memory over in place, so it never stands open to other mappings.
    guest_vmem_init(reinterpret_cast<uint64_t>(base), ram, 29 * ram);

    // Tiled aperture.
    if (g_layout.contig_object) {
        const uint64_t tiled = std::min<uint64_t>(ram, kContigSize);
        g_layout.tiled_view = layout_map_view(g_layout.contig_object, 0, kTiledVa, tiled);
        if (g_layout.tiled_view) g_layout.tiled_size = tiled;
    }
    if (!g_layout.tiled_view) {
        std::fprintf(stderr,
                     "  WARNING: tiled aperture at 0x%08X failed (error %lu); rendering writes "
                     "will fault\n",
                     kTiledVa, static_cast<unsigned long>(GetLastError()));
    } else {
        if (g_layout.contig_shared) {
            // Volatile: the two addresses differ, so the compiler would
            // otherwise take the restore below for a dead store.
            volatile uint32_t* contig = reinterpret_cast<volatile uint32_t*>(host_of(kContigVa + 0x1000));
            volatile uint32_t* tiled = reinterpret_cast<volatile uint32_t*>(host_of(kTiledVa + 0x1000));
            const uint32_t saved = *contig;
            *tiled = 0xA5C30F17u;
            const uint32_t seen = *contig;
            if (seen == 0xA5C30F17u) {
                std::fprintf(stderr,
                             "  Tiled aperture alias verified (tiled 0x%08X == contiguous 0x%08X)\n",
                             kTiledVa + 0x1000, kContigVa + 0x1000);
            } else {
                std::fprintf(stderr,
                             "  WARNING: tiled aperture does NOT alias the contiguous window (wrote "
                             "A5C30F17, read %08X) -- the GPU will sample empty textures\n",
                             seen);
            }
            *contig = saved;
        } else {
            std::fputs("  WARNING: tiled aperture alias not checked: contiguous window is not mapped\n",
                       stderr);
        }
        std::fprintf(stderr,
                     "  Tiled aperture: %u MB at Xbox VA 0x%08X (aliases the contiguous window)\n",
                     static_cast<unsigned>(g_layout.tiled_size >> 20), kTiledVa);
    }

    if (s_breached) {
        std::fprintf(stderr,
                     "xbox_MemoryLayoutInit: part of the guest window at %p was taken by another "
                     "mapping; refusing to run\n",
                     static_cast<void*>(base));
        return fail_build();
    }
    xbox_WatchInit();
    std::fputs("xbox_MemoryLayoutInit: complete\n", stderr);
    return 1;
}

namespace {

// Replaces [page, page + len) by a read-only view of a new memory file that
// holds the same bytes; returns a second, writable view of that file, or
// null (the page unchanged) when either view cannot be made.
void* seal_with_alias(void* page, size_t len) {
    const int fd = memfd_create("xbox_ac97", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* alias = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(len)) == 0) {
        alias = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (alias != MAP_FAILED) {
        std::memcpy(alias, page, len);
        if (mmap(page, len, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != page) {
            munmap(alias, len);
            alias = MAP_FAILED;
        }
    }
    close(fd);
    return alias == MAP_FAILED ? nullptr : alias;
}

}  // namespace

void ac97_disarm_write_trap() {
    if (!g_layout.ac97_page) return;
    void* page = g_layout.ac97_page;
    const size_t len = g_layout.ac97_len;
    if (g_layout.ac97_alias) {
        void* p = mmap(page, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p == page) std::memcpy(page, g_layout.ac97_alias, len);
        munmap(g_layout.ac97_alias, len);
    }
    g_layout.ac97_page = nullptr;
    g_layout.ac97_len = 0;
    g_layout.ac97_alias = nullptr;
}

void ac97_arm_write_trap() {
    if (!g_layout.mcpx_block || g_layout.ac97_page) return;
    const size_t len = static_cast<size_t>(std::max<long>(4096, host_page_size()));
    void* page = host_of(kAc97Va);
    if (void* alias = seal_with_alias(page, len)) {
        g_layout.ac97_page = page;
        g_layout.ac97_len = len;
        g_layout.ac97_alias = alias;
        std::fprintf(stderr,
                     "  AC97: bus-master writes trapped at 0x%08X (POSIX; channel reset completes "
                     "on write)\n",
                     kAc97Va);
    } else {
        std::fputs("  AC97: could not arm the bus-master write trap; a channel reset will spin\n",
                   stderr);
    }
}

void xbox_MemoryLayoutShutdown() {
    if (!g_layout.base && !g_layout.ram_object) return;
    layout_release();
    std::fputs("xbox_MemoryLayoutShutdown: released\n", stderr);
}

// ---------------------------------------------------------------- queries

void* xbox_GetMemoryBase() { return g_layout.base; }
uint64_t xbox_GetMemoryOffset() { return reinterpret_cast<uint64_t>(g_layout.base); }
uint64_t xbox_GetMappedSize() { return g_layout.ram_size; }
HANDLE xbox_GetMappingHandle() { return g_layout.ram_object; }

void xbox_SetTotalRam(uint64_t bytes) {
    if (!g_layout.base) g_xbox_total_ram = bytes;
}
void xbox_SetMapSize(uint64_t bytes) {
    if (!g_layout.base) g_xbox_map_size = bytes;
}

int xbox_IsXboxAddress(uint32_t address) {
    return guest_span_ok(address, 1, kHeadersVa, g_layout.ram_size + kHeadersVa) ? 1 : 0;
}

void xbox_ProtectMirrorsForDebug() {
    int changed = 0;
    for (void* m : g_layout.mirrors) {
        if (m && VirtualProtect(m, g_layout.ram_size, PAGE_READONLY, nullptr)) ++changed;
    }
    std::fprintf(stderr, "  Mirrors: %d/%d made read-only (debug)\n", changed, kMirrors);
}
