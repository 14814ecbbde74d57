// Configuration texts: parsing elements, storing and applying them into
// settings tables, loading texts and include lines.
#include "game/stream/config_text.h"

#include <cstdio>

#include "game/arr/ref_array.h"
#include "game/arr/text_load.h"
#include "game/core/core.h"
#include "game/core/members/members.h"
#include "game/core/stream/stream.h"
#include "game/heap/front.h"
#include "game/heap/refusal.h"
#include "game/heap/string_buffer.h"
#include "game/obj/owner_arrays.h"
#include "game/obj/ref_release.h"
#include "game/obj/release.h"
#include "game/obj/string_ops.h"
#include "game/reg/string_arrays.h"
#include "runtime/toolkit.h"

using namespace mirel;
using namespace stream::startup;

uint32_t stream::startup::text_of(uint32_t string_object) {
    const uint32_t data = string_object == 0 ? 0 : ld32(string_object + heap::kStringData);
    return data != 0 ? data : ld32(kEmptyTextPtr);
}

uint32_t stream::startup::new_instance(uint32_t reg, uint32_t slot, uint32_t heap) {
    iccall(kObjRunTypeInit, reg);
    const uint32_t cls = ld32(slot);
    return cls == 0 ? 0 : ithiscall(kObjCreateInstance, cls, heap);
}

uint32_t stream::startup::framework_settings() {
    const uint32_t framework = ld32(core::kFrameworkContextPtr);
    return framework == 0 ? 0 : ld32(framework + kContextSettings);
}

namespace {

// Depth of the node elements being parsed and applied on this thread.
thread_local int t_parse_depth = 0;
thread_local int t_apply_depth = 0;
// Whether the last element parsed on this thread failed (rather than the
// text ending): a text that ends inside an element is not a whole parse.
thread_local bool t_element_failed = false;

struct DepthScope {
    int& depth;
    explicit DepthScope(int& d) : depth(d) { ++depth; }
    ~DepthScope() { --depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

uint32_t cursor(uint32_t parser) { return ld32(parser + kParserCursor); }
uint8_t current(uint32_t parser) { return ld8(cursor(parser)); }
void advance(uint32_t parser) { st32(parser + kParserCursor, cursor(parser) + 1); }
void skip_space(uint32_t parser) { thiscall(&core_text_skip, parser); }

// Appends `element` to an element array, growing it as the arrays grow;
// false when it cannot grow.
bool append_element(uint32_t array, uint32_t element) {
    const int32_t count = obj::count_of(array);
    if (count < lds32(array + core::kArrayCapacity)) {
        st32(array + core::kArrayCount, static_cast<uint32_t>(count + 1));
    } else if (!arr::reserve(array, count + 1, 4)) {
        return false;
    }
    obj::set_element(array, count, element);
    return true;
}

// Deletes a parsed element through its deleting destructor.
void delete_element(uint32_t element) { vcall(element, 0, 1u); }

}  // namespace

// ------------------------------------------------------------ element parser

MIREL_FN(stream_text_parse_all, 0x0009FDF0) {
    const uint32_t parser = g_cpu.ecx;
    const uint32_t list = new_instance(kArrayBaseReg, kArrayBaseSlot, heap::owner_heap(parser));
    if (list == 0) {
        heap::refuse("parser 0x%08X: no element list", parser);
        g_cpu.eax = 0;
        ret();
        return;
    }
    st32(parser + kParserLine, 1);
    st32(parser + kParserCursor, text_of(ld32(parser + kParserText)));
    for (;;) {
        const uint32_t element = thiscall(&stream_text_parse_element, parser);
        if (element == 0) break;
        if (!append_element(list, element)) {
            heap::refuse("parser 0x%08X: the element list cannot grow", parser);
            delete_element(element);
            break;
        }
    }
    g_cpu.eax = list;
    ret();
}

MIREL_FN(stream_text_parse_element, 0x0009EF80) {
    const uint32_t parser = g_cpu.ecx;
    Frame f(4);
    const uint32_t token_slot = f.local(4);
    uint32_t element = 0;
    skip_space(parser);
    t_element_failed = current(parser) != 0;
    if (current(parser) != 0 && (ithiscall(kReadToken, parser, token_slot) & 0xFF) != 0) {
        const uint32_t token = ld32(token_slot);
        const uint32_t heap = heap::owner_heap(parser);
        bool ok = false;
        if ((thiscall(&core_name_compare, token, kBlockKeyword) & 0xFF) != 0) {
            const uint32_t block = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kBlockSize);
            if (block != 0) {
                ithiscall(kBlockConstruct, block);
                element = block;
                ok = (ithiscall(kParseBlock, parser, block) & 0xFF) != 0;
            }
        } else {
            for (uint32_t i = 0; i < kParserKeywords; ++i) {
                if ((thiscall(&core_name_compare, token, ld32(kNodeKeywordTable + 4 * i)) & 0xFF) == 0)
                    continue;
                const uint32_t node = heap == 0 ? 0 : vcall(heap, core::kHeapAlloc, kNodeSize);
                if (node == 0) break;
                ithiscall(kNodeConstruct, node, i);
                element = node;
                if (t_parse_depth >= kMaxElementDepth) {
                    std::fprintf(stderr,
                                 "[CONFIG] element nested deeper than %d levels refused (line %d)\n",
                                 kMaxElementDepth, lds32(parser + kParserLine));
                } else {
                    DepthScope scope(t_parse_depth);
                    ok = (thiscall(&stream_text_parse_node, parser, node) & 0xFF) != 0;
                }
                break;
            }
        }
        if (element != 0 && !ok) {
            delete_element(element);
            element = 0;
        }
        if (element == 0 && heap == 0) heap::refuse("parser 0x%08X: no heap for its elements", parser);
        t_element_failed = element == 0;
        obj::drop_ref(token);
    }
    f.leave();
    g_cpu.eax = element;
    ret();
}

MIREL_FN(stream_text_parse_node, 0x0009F0B0) {
    const uint32_t parser = g_cpu.ecx, node = arg(1);
    Frame f(8);
    const uint32_t word = f.local(4);
    uint8_t ok = 0;
    [&] {
        skip_space(parser);
        if (current(parser) == '(') {
            advance(parser);
            if ((ithiscall(kReadToken, parser, node + kNodeName) & 0xFF) != 0) {
                skip_space(parser);
                // The closing character, whatever it is; never the end of the text.
                if (current(parser) != 0) advance(parser);
            }
        }
        if ((thiscall(&core_text_read_keyword, parser, word) & 0xFF) == 0) return;
        st32(node + kNodeKindIndex, ld32(word));
        st32(word, 0);
        if ((ithiscall(kReadValue, parser, word) & 0xFF) == 0) return;
        const uint32_t value = ld32(word);
        const uint32_t target = ld32(node + kNodeValue);
        if (target != 0) {
            thiscall(&heap_string_assign, target, text_of(value),
                     value == 0 ? 0u : ld32(value + heap::kStringLength));
        }
        obj::drop_ref(value);
        skip_space(parser);
        if (current(parser) != '{') return;
        advance(parser);
        skip_space(parser);
        for (;;) {
            const uint8_t c = current(parser);
            if (c == '}') {
                advance(parser);
                ok = 1;
                return;
            }
            if (c == 0) return;
            const uint32_t child = thiscall(&stream_text_parse_element, parser);
            if (child == 0) {
                if (current(parser) == '}') {
                    advance(parser);
                    ok = 1;
                }
                return;
            }
            if (!append_element(ld32(node + kNodeChildren), child)) {
                heap::refuse("parser 0x%08X: a node's child list cannot grow", parser);
                delete_element(child);
                return;
            }
            skip_space(parser);
        }
    }();
    f.leave();
    g_cpu.set_al(ok);
    ret(4);
}

// ------------------------------------------------------------ storing and applying

MIREL_FN(stream_config_resolve_group, 0x000A2120) {
    const uint32_t parser = g_cpu.ecx, name = arg(1), table = arg(2);
    const int32_t fallback = static_cast<int32_t>(arg(3));
    const bool strict = lds32(parser + kParserStrict) == 1;
    int32_t group = -1;
    if (name == 0 || ld32(name + heap::kStringLength) == 0) {
        group = strict ? -1 : fallback;
    } else {
        Frame f(4);
        const uint32_t slot = f.local(4);
        st32(slot, new_instance(kStringBufferReg, kStringBufferSlot, heap::owner_heap(parser)));
        const uint32_t aliases = ld32(parser + kParserAliases);
        bool found = true;
        if (aliases != 0) {
            const uint32_t text = text_of(name);
            found = (ithiscall(kGetObject, aliases, ld32(parser + kParserAliasGroup), text, slot, text,
                               0u) & 0xFF) != 0;
        } else if (ld32(slot) != 0) {
            thiscall(&heap_string_assign, ld32(slot), text_of(name), ld32(name + heap::kStringLength));
        }
        if (found || !strict) {
            group = static_cast<int32_t>(ithiscall(kGroupNumber, table, text_of(ld32(slot)), 1u));
        }
        obj::drop_ref(ld32(slot));
        f.leave();
    }
    g_cpu.eax = static_cast<uint32_t>(group);
    ret(12);
}

MIREL_FN(stream_config_store_pairs, 0x000A2010) {
    const uint32_t list = arg(1), table = arg(2), group = arg(3);
    for (int32_t i = 0; list != 0 && i < obj::count_of(list); ++i) {
        const uint32_t record = obj::element(list, i);
        if (record == 0) continue;
        const uint32_t entry = ithiscall(kConfigLookup, table, group, text_of(ld32(record + 4)), 1u);
        if (entry != 0) thiscall(&obj_string_assign_cstr, ld32(entry + kEntryValue), text_of(ld32(record + 8)));
    }
    ret(12);
}

MIREL_FN(stream_parser_apply_element, 0x000A4170) {
    const uint32_t parser = g_cpu.ecx, element = arg(1), table = arg(2), group = arg(3);
    [&] {
        if (ld32(element + kElementKind) == 1) {
            const uint32_t g = thiscall(&stream_config_resolve_group, parser, ld32(element + kBlockName),
                                        table, group);
            if (static_cast<int32_t>(g) != -1)
                thiscall(&stream_config_store_pairs, parser, ld32(element + kBlockPairs), table, g);
            return;
        }
        if (t_apply_depth >= kMaxElementDepth) {
            std::fprintf(stderr, "[CONFIG] element nested deeper than %d levels not applied\n",
                         kMaxElementDepth);
            return;
        }
        DepthScope scope(t_apply_depth);
        const uint32_t keyword = ld32(element + kNodeKeyword);
        const uint32_t name = ld32(element + kNodeName);
        uint32_t target = 0;
        if (name != 0 && ld32(name + heap::kStringLength) != 0) {
            target = thiscall(&reg_name_table_lookup, parser, keyword, text_of(name));
            if (target == 0) return;
        } else {
            const uint32_t names = ld32(parser + kParserNames);
            if (names == 0 || keyword >= kParserKeywords ||
                static_cast<int32_t>(keyword) >= obj::count_of(names))
                return;
            target = text_of(obj::element(names, static_cast<int32_t>(keyword)));
        }
        if (ld8(target) == 0) return;
        const uint32_t code = thiscall(&core_member_type_category, parser, keyword) & 0xFF;
        if ((ithiscall(kApplyValue, parser, code, target, ld32(element + kNodeKindIndex),
                       text_of(ld32(element + kNodeValue))) & 0xFF) == 0)
            return;
        const uint32_t children = ld32(element + kNodeChildren);
        for (int32_t i = 0; children != 0 && i < obj::count_of(children); ++i)
            thiscall(&stream_parser_apply_element, parser, obj::element(children, i), table, group);
    }();
    ret(12);
}

// ------------------------------------------------------------ loading

MIREL_FN(stream_load_resource, 0x000A60C0) {
    const uint32_t parser = g_cpu.ecx, table = arg(1), mode = arg(2), overwrite = arg(3);
    const uint32_t temp = new_instance(kSettingsTableReg, kSettingsTableSlot, heap::owner_heap(parser));
    const uint32_t list = thiscall(&stream_text_parse_all, parser);
    if (list != 0 && temp != 0) {
        for (int32_t i = 0; i < obj::count_of(list); ++i)
            thiscall(&stream_parser_apply_element, parser, obj::element(list, i), temp, mode);
    }
    if (temp != 0) {
        ithiscall(kConfigMerge, table, temp, overwrite);
    } else {
        heap::refuse("parser 0x%08X: no settings table to collect its elements", parser);
    }
    // The whole text was read when the parse stopped on its end, not on an
    // element that failed there (a text ending inside braces).
    const uint32_t at = cursor(parser);
    const uint8_t whole = list != 0 && at != 0 && ld8(at) == 0 && !t_element_failed ? 1 : 0;
    if (list != 0) stdcall(&obj_refarray_delete_all, list);
    const uint32_t text = ld32(parser + kParserText);
    if (text != 0) {
        const uint32_t data = ld32(text + heap::kStringData);
        if (data != 0) {
            const uint32_t heap = heap::owner_heap(text);
            if (heap != 0) vcall(heap, core::kHeapFree, data);
        }
        st32(text + heap::kStringData, 0);
        st32(text + heap::kStringLength, 0);
    }
    obj::drop_ref(temp);
    g_cpu.set_al(whole);
    ret(12);
}

MIREL_FN(stream_load_builtin_resource, 0x000A61B0) {
    const uint32_t parser = g_cpu.ecx;
    const uint32_t text = ld32(kBuiltinText);
    uint8_t result = 0;
    if (text != 0) {
        const uint32_t source = ld32(parser + kParserSourceName);
        if (source != 0) thiscall(&obj_string_assign_cstr, source, kBuiltinName);
        thiscall(&arr_text_load_from_memory, parser, text);
        result = thiscall(&stream_load_resource, parser, arg(1), arg(2), arg(3)) & 0xFF;
    }
    g_cpu.set_al(result);
    ret(12);
}

namespace {

// The include depth, raised for the time of one include and lowered again
// on every way out.
struct IncludeLevel {
    IncludeLevel() { st32(kIncludeDepth, ld32(kIncludeDepth) + 1); }
    ~IncludeLevel() { st32(kIncludeDepth, ld32(kIncludeDepth) - 1); }
    IncludeLevel(const IncludeLevel&) = delete;
    IncludeLevel& operator=(const IncludeLevel&) = delete;
};

// Locals of an include: the two delimiters and the name (the line reader
// delivers at most 4,095 characters, so the name always fits).
constexpr uint32_t kIncludeNameSize = 4096;
constexpr uint32_t kIncludeLocals = kIncludeNameSize + 8;

void include_file(uint32_t table, uint32_t stream_object, uint32_t name, uint32_t overwrite) {
    const uint32_t heap = heap::owner_heap(table);
    const uint32_t temp = new_instance(kSettingsTableReg, kSettingsTableSlot, heap);
    const uint32_t dir = new_instance(kStringBufferReg, kStringBufferSlot, heap);
    if (temp == 0 || dir == 0) {
        heap::refuse("include \"%.64s\": no temporary table", gstr(name));
    } else {
        const uint32_t path = stream_object == 0 ? 0 : ld32(stream_object + 12);
        thiscall(&obj_string_assign_cstr, dir, path);
        thiscall(&obj_path_strip_file_name, dir);
        bool loaded = false;
        if (ld32(dir + heap::kStringLength) != 0)
            loaded = (ithiscall(kSettingsLoadFile, temp, name, text_of(dir)) & 0xFF) != 0;
        if (!loaded) loaded = (ithiscall(kSettingsLoadFile, temp, name, kEmptyText) & 0xFF) != 0;
        if (loaded) ithiscall(kConfigMerge, table, temp, overwrite);
    }
    obj::drop_ref(dir);
    obj::drop_ref(temp);
}

}  // namespace

MIREL_FN(stream_config_include, 0x000A6200) {
    const uint32_t table = g_cpu.ecx, source = arg(1), line = arg(2), overwrite = arg(4);
    Frame f(kIncludeLocals);
    const uint32_t open = f.local(4), close = f.local(8), name = f.local(kIncludeLocals);
    const int32_t fields = static_cast<int32_t>(iccall(kRtlSscanf, line, kIncludeFormat, open, name, close));
    const uint8_t o = ld8(open), c = ld8(close);
    const bool delimited = fields == 3 && ((o == '"' && c == '"') || (o == '<' && c == '>'));
    if (delimited) {
        if (lds32(kIncludeDepth) >= kMaxIncludeDepth) {
            std::fprintf(stderr, "[CONFIG] include \"%.64s\" ignored: more than %d nested includes\n",
                         gstr(name), kMaxIncludeDepth);
        } else {
            IncludeLevel level;
            include_file(table, source, name, overwrite);
        }
    }
    f.leave();
    ret(16);
}
