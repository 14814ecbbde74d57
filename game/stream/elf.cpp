#include "game/stream/elf.h"

#include "game/core/globals.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/print.h"
#include "game/heap/refusal.h"
#include "game/obj/interning.h"
#include "game/obj/release.h"
#include "game/stream/settings.h"
#include "game/stream/streams.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream;

namespace {

bool failed(uint32_t status) { return ld32(status) == ld32(core::kStatusFailedWord); }

// A report of the game's format with the file name, then the log flushed.
void report(uint32_t format, uint32_t name) {
    ccall(&heap_debug_print, format, name);
    ccall(&core_log_flush);
}

// A failed header check: the report, the object's slot 23, failure.
uint32_t header_failed(uint32_t self, uint32_t status, uint32_t format, uint32_t name) {
    report(format, name);
    vcall(self, kElfCheckFailed, status);
    return set_status(status, false);
}

// The size of the stream's file: its end position, the position restored.
uint64_t file_size(uint32_t stream) {
    const uint32_t at = vcall(stream, kStreamPosition);
    vcall(stream, kStreamSeek, 0u, 2u);
    const uint32_t size = vcall(stream, kStreamPosition);
    vcall(stream, kStreamSeek, at, 0u);
    return size;
}

// A range the file must deliver whole.
bool in_file(uint64_t offset, uint64_t bytes, uint64_t size, uint32_t name, const char* what) {
    if (offset + bytes <= size) return true;
    heap::refuse("ELF file \"%.80s\": its %s (%llu bytes at %llu) lies past the end (%llu bytes)",
                 gstr(name), what, static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
    return false;
}

uint32_t open(uint32_t self, uint32_t status, uint32_t name) {
    thiscall(&stream_elf_open_stream, self, status, name);
    if (failed(status)) return status;
    const uint32_t stream = ld32(self + kElfStream);
    if (vcall(stream, kStreamRead, self + kElfHeader, kElfHeaderSize, 1u) != 1) {
        return header_failed(self, status, kElfShortHeader, name);
    }
    const uint8_t expected = ld8(kHostOrder) == 0x12 ? 2 : 1;
    const bool swapped = ld8(self + kElfData) != expected;
    if (swapped) {
        g_cpu.eax = self + kElfHeader;
        call(&core_elf_swap_file_header);
    }
    if (ld32(self + kElfHeader) != 0x464C457Fu) return header_failed(self, status, kElfBadMagic, name);
    const uint32_t shoff = ld32(self + kElfShoff);
    if (shoff == 0) return header_failed(self, status, kElfNoSections, name);
    const uint32_t entry = ld16(self + kElfShentsize), count = ld16(self + kElfShnum);
    if (entry < kElfSectionSize) {
        heap::refuse("ELF file \"%.80s\": section headers of %u bytes are too short", gstr(name), entry);
        vcall(self, kElfCheckFailed, status);
        return set_status(status, false);
    }
    const uint64_t size = file_size(stream);
    if (!in_file(shoff, uint64_t{entry} * count, size, name, "section-header table")) {
        return set_status(status, false);
    }
    vcall(self, kElfReadRange, status, shoff, entry * count, self + kElfSections);
    if (failed(status)) return status;
    const uint32_t sections = ld32(self + kElfSections);
    if (swapped && sections != 0) {
        for (uint32_t i = 0; i < count; ++i) {
            g_cpu.eax = 1;
            g_cpu.ecx = sections + i * entry;
            call(&core_elf_swap_section_headers);
        }
    }
    st32(self + kElfCount, count);
    const uint32_t names_index = ld16(self + kElfShstrndx);
    const uint32_t header = names_index == 0 ? 0 : thiscall(&core_elf_section_header, self, names_index);
    if (header != 0 && ld32(header + kShType) == kShStrtab) {
        const uint32_t bytes = ld32(header + kShSize), offset = ld32(header + kShOffset);
        if (bytes == 0 || !in_file(offset, bytes, size, name, "section-name table")) {
            if (bytes == 0) heap::refuse("ELF file \"%.80s\": its section-name table is empty", gstr(name));
            return set_status(status, false);
        }
        st32(self + kElfNamesSize, bytes);
        vcall(self, kElfReadRange, status, offset, bytes, self + kElfNames);
        if (failed(status)) return status;
        const uint32_t block = ld32(self + kElfNames);
        if (block == 0 || ld8(block + bytes - 1) != 0) {
            heap::refuse("ELF file \"%.80s\": its section-name table does not end in NUL", gstr(name));
            return set_status(status, false);
        }
    }
    return set_status(status, true);
}

}  // namespace

MIREL_FN(stream_elf_open_stream, 0x000A5250) {
    const uint32_t self = g_cpu.ecx, status = arg(1), name = arg(2);
    vcall(self, kElfRelease);
    obj::string_slot_replace(self + kElfName, obj::intern(name));
    const uint32_t old = ld32(self + kElfStream);
    st32(self + kElfStream, 0);
    obj::drop_ref(old);
    const uint32_t stream = create(kStreamRegistration, kStreamSlot, heap::owner_heap(self));
    st32(self + kElfStream, stream);
    bool ok = stream != 0;
    if (ok) {
        obj::string_slot_replace(stream + kStreamOpenedName, obj::intern(name));
        push(ld32(core::kStatusFailedWord));  // a skipped call reads as failed
        const uint32_t local = g_cpu.esp;
        vcall(stream, kStreamOpenCode, local, kElfAccessMode);
        ok = !failed(local);
        g_cpu.esp += 4;
    }
    if (!ok) report(kElfNoStream, name);
    g_cpu.eax = set_status(status, ok);
    ret(8);
}

MIREL_FN(stream_elf_open, 0x000A5A70) {
    g_cpu.eax = open(g_cpu.ecx, arg(1), arg(2));
    ret(8);
}
