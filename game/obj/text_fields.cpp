// Text fields, text sources and processor names.
#include "game/obj/text_fields.h"

#include <iterator>

#include "game/arr/text_load.h"
#include "game/core/core.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "game/obj/string_ops.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace obj;

namespace {

uint32_t cpu_query(uint32_t code) { return iccall(kCpuQuery, code); }

// The name that a jump-table body assigns; 0 for a body outside the row.
template <size_t N>
uint32_t name_of(const CpuNameBody (&row)[N], uint32_t body) {
    for (const CpuNameBody& b : row) {
        if (b.body == body) return b.name;
    }
    heap::refuse("processor name: table body %08X is not one of its row", body);
    return 0;
}

// Assigns the name (or the default text for 0); AL = whether a name was
// found.
void answer_name(uint32_t string, uint32_t name) {
    assign_cstr(string, name != 0 ? name : kCpuDefaultName);
    g_cpu.set_al(name != 0 ? 1 : 0);
}

}  // namespace

MIREL_FN(obj_format_version4, 0x00076E10) {
    const uint32_t record = g_cpu.ecx, string = arg(1);
    const uint32_t format = (arg(2) & 0xFF) != 0 ? kVersionFormatFlagged : kVersionFormat;
    ccall(&obj_string_printf, string, format, uint32_t{ld16(record + 8)}, uint32_t{ld16(record + 0x0A)},
          uint32_t{ld16(record + 0x0C)}, uint32_t{ld16(record + 0x0E)});
    ret(8);
}

MIREL_FN(obj_text_clear, 0x00076E60) {
    heap::string_clear(ld32(g_cpu.ecx + kTextBodyObject));
    ret();
}

MIREL_FN(obj_strlist_set_text, 0x00076EA0) {
    const uint32_t array = ld32(g_cpu.ecx + kStringListArray);
    const uint32_t element = ld32(ld32(array + core::kArrayData) + 4 * arg(1));
    assign_cstr(element, arg(2));
    ret(8);
}

MIREL_FN(obj_text_load, 0x00076EC0) {
    const uint32_t object = g_cpu.ecx, text = arg(1), name = arg(2);
    if (text != 0) {
        assign_cstr(ld32(object + kTextName), name);
        thiscall(&arr_text_load_from_memory, object, text);
    }
    g_cpu.eax = text != 0 ? 1 : 0;
    ret(8);
}

MIREL_FN(obj_cpu_vendor_name, 0x00076F50) {
    const uint32_t v = cpu_query(0);
    answer_name(arg(1), v - 1 < std::size(kVendorNames) ? name_of(kVendorNames, jt32(kVendorTable, v - 1)) : 0);
    ret();
}

MIREL_FN(obj_cpu_model_name, 0x00076FD0) {
    const uint32_t v = cpu_query(0);
    uint32_t name = 0;
    if (v == 1 || v == 2) {
        const uint32_t c = cpu_query(1);
        if (v == 1 && c - 2 <= 6) name = name_of(kVendor1Models, jt32(kVendor1ModelTable, c - 2));
        if (v == 2 && c - 9 <= 14) {
            name = name_of(kVendor2Models, jt8(kVendor2ModelBytes, kVendor2ModelTable, c));
        }
    }
    answer_name(arg(1), name);
    ret();
}
