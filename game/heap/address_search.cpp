// Address description, first-word comparison, 8-byte element search and the
// negated class test.
#include "game/heap/address_search.h"

#include "game/core/core.h"
#include "game/heap/status.h"
#include "runtime/toolkit.h"

using namespace mirel;

namespace {

// Guest stack scratch of the description: status, symbol start, second word,
// then the formatted address.
constexpr uint32_t kScratchStatus = 0, kScratchStart = 4, kScratchSecond = 8, kScratchText = 16;
constexpr uint32_t kScratchTextSize = 64;

// Ends `buffer` inside `size` bytes: a text that fills them loses its last
// character to the NUL.
void terminate_within(uint32_t buffer, uint32_t size) {
    if (buffer == 0 || size == 0) return;
    for (uint32_t i = 0; i < size; ++i) {
        if (ld8(buffer + i) == 0) return;
    }
    st8(buffer + size - 1, 0);
}

}  // namespace

int32_t heap::array8_find(uint32_t array, uint32_t key, int32_t first) {
    const int32_t count = lds32(array + core::kArrayCount);
    const uint32_t data = ld32(array + core::kArrayData);
    const uint32_t k0 = ld32(key), k1 = ld32(key + 4);
    for (int32_t i = first < 0 ? 0 : first; i < count; ++i) {
        const uint32_t e = data + 8 * static_cast<uint32_t>(i);
        if (ld32(e) == k0 && ld32(e + 4) == k1) return i;
    }
    return -1;
}

// The name buffer always ends with a NUL inside its size; out pointers that
// are 0 are not written.
MIREL_FN(heap_describe_code_address, 0x00060920) {
    const uint32_t out = arg(1), address = arg(2), name = arg(3), name_size = arg(4),
                   offset_out = arg(5), file = arg(6), file_size = arg(7), line_out = arg(8);
    if (name != 0 && name_size != 0) st8(name, 0);
    if (offset_out != 0) st32(offset_out, 0);
    if (file != 0 && file_size != 0) st8(file, 0);
    if (line_out != 0) st32(line_out, 0);

    g_cpu.esp -= kScratchText + kScratchTextSize;
    const uint32_t scratch = g_cpu.esp;
    gmemset(scratch, 0, kScratchText + kScratchTextSize);
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    const uint32_t provider = framework == 0 ? 0 : ld32(framework + heap::kSymbolProvider);
    bool described = false;
    if (provider != 0 && vcall(provider, heap::kProviderReady) != 0) {
        const uint32_t status =
            vcall(provider, heap::kProviderDescribe, scratch + kScratchStatus, address, name,
                  name_size, scratch + kScratchStart, scratch + kScratchSecond, file, file_size,
                  line_out);
        described = status != 0 && heap::is_ok(status);
    }
    if (described) {
        if (offset_out != 0) st32(offset_out, address - ld32(scratch + kScratchStart));
        terminate_within(name, name_size);
    } else if (name != 0 && name_size != 0) {
        const uint32_t text = scratch + kScratchText;
        iccall(core::kRtlSprintf, text, heap::kAddressFormat, address);
        st8(text + kScratchTextSize - 1, 0);
        uint32_t i = 0;
        for (; i + 1 < name_size && ld8(text + i) != 0; ++i) st8(name + i, ld8(text + i));
        st8(name + i, 0);
    }
    terminate_within(file, file_size);
    g_cpu.esp += kScratchText + kScratchTextSize;
    heap::write_status(out, described);
    g_cpu.eax = out;
    ret(32);
}

MIREL_FN(heap_compare_first_words, 0x00060720) {
    g_cpu.eax = ld32(ld32(arg(1))) - ld32(ld32(arg(2)));
    ret();
}

MIREL_FN(heap_array8_find, 0x000613C0) {
    g_cpu.eax = static_cast<uint32_t>(heap::array8_find(g_cpu.ecx, arg(1), static_cast<int32_t>(arg(2))));
    ret(8);
}

MIREL_FN(heap_object_not_kind_of, 0x00061400) {
    const uint32_t wanted = arg(1);
    uint32_t c = vcall(g_cpu.ecx, core::kObjectGetClass);
    bool found = false;
    for (; c != 0 && !found; c = ld32(c + core::kClassParent)) found = c == wanted;
    g_cpu.set_al(found ? 0 : 1);
    ret(4);
}

MIREL_FN(heap_object_not_kind_of_tail, 0x00061424) {
    g_cpu.set_al(g_cpu.ecx & 0xFF);
    ret(4);
}
