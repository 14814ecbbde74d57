// Every family shape of the per-class glue defined to expand to nothing, so
// that a test reading the rows of one shape can include whole family files
// (include game/refl/glue.h and the headers the files include first).
// Included once per test source, before its row tables.
#undef GLUE_ENSURE_CLASS
#undef GLUE_CLASS_SLOT
#undef GLUE_VTABLE
#undef GLUE_INIT_TYPE
#undef GLUE_RELEASE
#undef GLUE_READ
#undef GLUE_RESULT_FAILED
#undef GLUE_REGISTER
#undef GLUE_VTABLE_KIND
#undef GLUE_CREATOR
#undef GLUE_CLONE
#undef GLUE_ARRAY_MEMBERS
#undef GLUE_ENSURE_DEFAULT
#undef GLUE_NEW
#undef GLUE_SINGLETON
#undef GLUE_SWAP_EXT
#undef GLUE_ADD_EXIT
#undef GLUE_ENUM
#undef GLUE_HOLDER_NEW
#undef HEAP_CLASS_SLOT
#undef GLUE_JUMP
#undef GLUE_VTABLE_CTOR
#undef GLUE_DTOR
#undef GLUE_REGISTER_MARKED
#undef HEAP_CLASS_ACCESSOR
#define GLUE_ENSURE_CLASS(name, entry, slot, reg)
#define GLUE_CLASS_SLOT(name, entry, slot)
#define GLUE_VTABLE(name, entry, size, vtable, zeroed, teardown)
#define GLUE_INIT_TYPE(name, entry, reg)
#define GLUE_RELEASE(name, entry, ...)
#define GLUE_READ(name, entry, as, offset)
#define GLUE_RESULT_FAILED(name, entry, arg_bytes)
#define GLUE_REGISTER(name, entry, form, abstract, slot, parent_reg, parent_get, own_get, text, \
                      size, vtable_get, members, extra, inits)
#define GLUE_VTABLE_KIND(name, entry, size, vtable, kind)
#define GLUE_CREATOR(name, entry, slot, reg, size, bootstrap)
#define GLUE_CLONE(name, entry, reg, size, bootstrap)
#define GLUE_ARRAY_MEMBERS(name, entry, array_slot, element_word, element_reg, publish)
#define GLUE_ENSURE_DEFAULT(name, entry, word, reg)
#define GLUE_NEW(name, entry, slot, reg)
#define GLUE_SINGLETON(name, entry, class_slot)
#define GLUE_SWAP_EXT(name, entry, element_word, element_reg, count_offset)
#define GLUE_ADD_EXIT(name, entry, routine)
#define GLUE_ENUM(name, entry, cache, text, names, values, count)
#define GLUE_HOLDER_NEW(name, entry, slot, reg)
#define HEAP_CLASS_SLOT(name, entry, slot)
#define HEAP_CLASS_ACCESSOR(name, entry, slot)
#define GLUE_JUMP(name, entry, target)
#define GLUE_VTABLE_CTOR(name, entry, size, ctor, vtable, zeroed, teardown)
#define GLUE_DTOR(name, entry, handler, fields, then)
// Member registrars.
#undef GLUE_MEMBERS
#define GLUE_MEMBERS(name, entry, slot, creators, count, names, slots, offsets, items)
#undef GLUE_CLONE_POINTER
#define GLUE_CLONE_POINTER(name, entry, reg, size, vtable, bytes)
#define GLUE_REGISTER_MARKED(name, entry, module_byte, abstract, slot, parent_reg, parent_get, \
                             own_get, text, size, vtable_get, members, extra, inits)
