// Records of the script machine in guest memory: the tagged value, the state,
// strings and userdata, hash tables and their nodes, tag-method records,
// references, prototypes, closures and the instruction word.
//
// Every record is a fixed guest layout (little-endian, 32-bit guest
// pointers): other translated code and the game image's data rely on the
// offsets below. Records are named by their guest address throughout; the
// accessors read and write guest memory afresh on every use.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace vm {

// ------------------------------------------------------------ VmValue
// 16 bytes: 32-bit signed tag at +0, payload at +8 (a double for numbers,
// else a 32-bit guest pointer in its first four bytes). +4 and +12 unread.
inline constexpr uint32_t kValueSize = 16;
inline constexpr uint32_t kValueTag = 0;
inline constexpr uint32_t kValuePayload = 8;

enum ValueTag : int32_t {
    kTagUserdata = 0,
    kTagNil = 1,
    kTagNumber = 2,
    kTagString = 3,
    kTagTable = 4,
    kTagFunction = 5,
    kTagCallMark = 6,  // stack slots of running functions: the call record
};
// Tags 0..5 are the built-in types; tags that scripts create start here.
inline constexpr int32_t kFirstUserTag = 6;

inline int32_t value_tag(uint32_t v) { return lds32(v + kValueTag); }
inline uint32_t value_ptr(uint32_t v) { return ld32(v + kValuePayload); }
inline double value_number(uint32_t v) { return ldd(v + kValuePayload); }
inline void set_value_tag(uint32_t v, int32_t tag) { st32(v + kValueTag, static_cast<uint32_t>(tag)); }
inline void set_nil(uint32_t v) { set_value_tag(v, kTagNil); }
inline void set_number(uint32_t v, double d) {
    set_value_tag(v, kTagNumber);
    std_(v + kValuePayload, d);
}
inline void set_object(uint32_t v, int32_t tag, uint32_t p) {
    set_value_tag(v, tag);
    st32(v + kValuePayload, p);
}
// Copies a whole 16-byte value (tag, the unread words and the payload).
inline void copy_value(uint32_t dst, uint32_t src) {
    st64(dst, ld64(src));
    st64(dst + 8, ld64(src + 8));
}

// The absent constant: a nil value in the game image's data. Table lookups
// that find nothing return its address; it is never written.
inline constexpr uint32_t kNilConstant = 0x00379150;

// ------------------------------------------------------------ VmState (116 bytes)
inline constexpr uint32_t kStateSize = 116;
inline constexpr uint32_t kStateTop = 0;             // first free stack slot
inline constexpr uint32_t kStateStackBase = 4;       // first stack slot
inline constexpr uint32_t kStateStackEnd = 8;        // last usable stack slot
inline constexpr uint32_t kStateStackSlots = 12;     // signed: stack size in slots
inline constexpr uint32_t kStateNativeBase = 16;     // base slot of the running native function
inline constexpr uint32_t kStateErrorHandler = 20;   // innermost error-recovery record or 0
inline constexpr uint32_t kStateScratch = 24;        // shared scratch byte buffer
inline constexpr uint32_t kStateScratchSize = 28;    // its size in bytes
inline constexpr uint32_t kStateAllProtos = 32;      // list through VmProto +40
inline constexpr uint32_t kStateAllClosures = 36;    // list through VmClosure +4
inline constexpr uint32_t kStateAllTables = 40;      // list through VmTable +16
inline constexpr uint32_t kStateStrings = 44;        // VmStringTable of interned strings
inline constexpr uint32_t kStateUserdata = 56;       // VmStringTable of userdata records
inline constexpr uint32_t kStateGlobals = 68;        // table of global variables
inline constexpr uint32_t kStateTmTable = 72;        // VmTagMethods array, index = tag
inline constexpr uint32_t kStateMaxTag = 76;         // signed: highest tag in use
inline constexpr uint32_t kStateRefs = 80;           // VmRef array
inline constexpr uint32_t kStateRefCount = 84;       // signed: entries handed out
inline constexpr uint32_t kStateRefFree = 88;        // signed: first free entry, -1 none
inline constexpr uint32_t kStateGcThreshold = 92;    // unsigned
inline constexpr uint32_t kStateBytesInUse = 96;     // unsigned
inline constexpr uint32_t kStateCallHook = 100;      // guest routine or 0
inline constexpr uint32_t kStateLineHook = 104;      // guest routine or 0
inline constexpr uint32_t kStateHooksEnabled = 108;  // signed: 1 while hooks may run
inline constexpr uint32_t kStateHeap = 112;          // game Heap object or 0

inline uint32_t state_bytes(uint32_t L) { return ld32(L + kStateBytesInUse); }
// Adds a signed amount to the byte count (wrapping as the guest's 32-bit add).
inline void state_count_bytes(uint32_t L, int64_t delta) {
    st32(L + kStateBytesInUse, ld32(L + kStateBytesInUse) + static_cast<uint32_t>(delta));
}

// ------------------------------------------------------------ VmRef (24 bytes)
inline constexpr uint32_t kRefSize = 24;
inline constexpr uint32_t kRefValue = 0;   // VmValue
inline constexpr uint32_t kRefState = 16;  // signed: below, or the next free entry (>= 0)
inline constexpr int32_t kRefLocked = -4;     // a root of the collector
inline constexpr int32_t kRefCollected = -3;  // a held object that died
inline constexpr int32_t kRefHeld = -2;       // does not keep the object alive
inline constexpr int32_t kRefFreeEnd = -1;    // end of the free list

// ------------------------------------------------------------ VmString
// One record per interned string (length + 21 bytes) or userdata (24 bytes).
inline constexpr uint32_t kStringHash = 0;        // string: unsigned hash
inline constexpr uint32_t kStringConstIndex = 4;  // string: the parser's constant index
inline constexpr uint32_t kStringLength = 8;      // string: bytes; userdata: 0
inline constexpr uint32_t kStringChainNext = 12;  // next in the bucket / collected list
inline constexpr uint32_t kStringMark = 16;       // signed mark, below
inline constexpr uint32_t kStringChars = 20;      // length bytes, then a NUL
inline constexpr uint32_t kUserTag = 0;           // userdata: signed tag
inline constexpr uint32_t kUserPointer = 4;       // userdata: the guest pointer
inline constexpr uint32_t kStringOverhead = 21;   // record bytes beyond the characters
inline constexpr uint32_t kUserdataSize = 24;     // allocated for a userdata record
inline constexpr uint32_t kUserdataCounted = 21;  // counted in bytes_in_use for one

inline constexpr int32_t kMarkNone = 0;
inline constexpr int32_t kMarkLive = 1;      // marked by the running collection
inline constexpr int32_t kMarkFixed = 2;     // never collected until close
inline constexpr int32_t kMarkReserved = 3;  // 3 + i: reserved word i of the lexer

inline uint32_t string_length(uint32_t s) { return ld32(s + kStringLength); }
inline uint32_t string_chars(uint32_t s) { return s + kStringChars; }

// ------------------------------------------------------------ VmStringTable (12 bytes)
inline constexpr uint32_t kStringTableSize = 0;     // signed: buckets, a power of two
inline constexpr uint32_t kStringTableCount = 4;    // signed: records
inline constexpr uint32_t kStringTableBuckets = 8;  // array of chain heads
// Largest size that still doubles when the table becomes crowded.
inline constexpr int32_t kStringTableMaxGrow = 0x3FFFFFFD;

// ------------------------------------------------------------ VmTable (24 bytes)
inline constexpr uint32_t kTableSize = 24;
inline constexpr uint32_t kTableNodes = 0;       // array of size VmNode records
inline constexpr uint32_t kTableTag = 4;         // signed: 4 or a user tag
inline constexpr uint32_t kTableNodeCount = 8;   // signed: nodes, a power of two >= 4
inline constexpr uint32_t kTableFreeCursor = 12; // every node above it has a key
inline constexpr uint32_t kTableNext = 16;       // next in all_tables
inline constexpr uint32_t kTableGcLink = 20;     // the table itself while unmarked

// VmNode (40 bytes): key, value, chain link; +36 unread.
inline constexpr uint32_t kNodeSize = 40;
inline constexpr uint32_t kNodeKey = 0;
inline constexpr uint32_t kNodeValue = 16;
inline constexpr uint32_t kNodeNext = 32;

// ------------------------------------------------------------ VmTagMethods (64 bytes)
inline constexpr uint32_t kTagMethodsSize = 64;
inline constexpr uint32_t kTagMethodsCollected = 60;  // dead userdata of the tag
inline constexpr uint32_t tag_method_slot(uint32_t event) { return 4 * event; }

enum TagEvent : int32_t {
    kEventGettable = 0,
    kEventSettable = 1,
    kEventIndex = 2,
    kEventGetglobal = 3,
    kEventSetglobal = 4,
    kEventAdd = 5,
    kEventSub = 6,
    kEventMul = 7,
    kEventDiv = 8,
    kEventPow = 9,
    kEventUnm = 10,
    kEventLt = 11,
    kEventConcat = 12,
    kEventGc = 13,
    kEventFunction = 14,
};
inline constexpr int32_t kEventCount = 15;

// Address of the method of (tag, event) in the state's tag-method table.
inline uint32_t tag_method_addr(uint32_t L, int32_t tag, int32_t event) {
    return ld32(L + kStateTmTable) + static_cast<uint32_t>(tag) * kTagMethodsSize +
           4 * static_cast<uint32_t>(event);
}

// ------------------------------------------------------------ VmProto (68 bytes)
inline constexpr uint32_t kProtoSize = 68;
inline constexpr uint32_t kProtoNumbers = 0;         // doubles
inline constexpr uint32_t kProtoNumberCount = 4;
inline constexpr uint32_t kProtoStrings = 8;         // VmString pointers
inline constexpr uint32_t kProtoStringCount = 12;
inline constexpr uint32_t kProtoProtos = 16;         // nested VmProto pointers
inline constexpr uint32_t kProtoProtoCount = 20;
inline constexpr uint32_t kProtoCode = 24;           // instruction words
inline constexpr uint32_t kProtoCodeSize = 28;       // 0 while unfinished
inline constexpr uint32_t kProtoParamCount = 32;     // int16
inline constexpr uint32_t kProtoIsVararg = 34;       // int16
inline constexpr uint32_t kProtoMaxStack = 36;       // int16
inline constexpr uint32_t kProtoMark = 38;           // int16
inline constexpr uint32_t kProtoNext = 40;           // all_protos
inline constexpr uint32_t kProtoLineInfo = 44;       // int32 entries
inline constexpr uint32_t kProtoLineInfoCount = 48;
inline constexpr uint32_t kProtoLocalCount = 52;
inline constexpr uint32_t kProtoLocals = 56;         // VmLocalVar array
inline constexpr uint32_t kProtoLineDefined = 60;
inline constexpr uint32_t kProtoSource = 64;         // VmString

// VmLocalVar (12 bytes).
inline constexpr uint32_t kLocalVarSize = 12;
inline constexpr uint32_t kLocalVarName = 0;     // VmString
inline constexpr uint32_t kLocalVarStartPc = 4;  // first pc where active
inline constexpr uint32_t kLocalVarEndPc = 8;    // first pc where no longer active

// ------------------------------------------------------------ VmClosure (16 + 16 n bytes)
inline constexpr uint32_t kClosureHeader = 16;
inline constexpr uint32_t kClosureFunction = 0;      // VmProto or native routine address
inline constexpr uint32_t kClosureNext = 4;          // all_closures
inline constexpr uint32_t kClosureGcLink = 8;        // the closure itself while unmarked
inline constexpr uint32_t kClosureIsNative = 12;     // int16
inline constexpr uint32_t kClosureUpvalueCount = 14; // int16
inline constexpr uint32_t kClosureUpvalues = 16;     // VmValue x n
inline uint32_t closure_size(int32_t upvalues) {
    return kClosureHeader + kValueSize * static_cast<uint32_t>(upvalues);
}

// The call record of a running function (payload of a call mark): +0 the
// closure.
inline constexpr uint32_t kCallInfoClosure = 0;

// ------------------------------------------------------------ instruction word
// opcode bits 0..5; U (and its signed view S) bits 6..31; A bits 15..31;
// B bits 6..14.
using Instruction = uint32_t;
inline constexpr uint32_t kOpMask = 0x3F;
inline constexpr uint32_t kOperandShift = 6;
inline constexpr uint32_t kAShift = 15;
inline constexpr uint32_t kBMask = 0x7FC0;  // B in place
inline constexpr uint32_t kMaxU = 0x3FFFFFF;
inline constexpr uint32_t kMaxA = 0x1FFFF;
inline constexpr uint32_t kMaxB = 0x1FF;
inline constexpr int32_t kSBias = 0x1FFFFFF;  // S = U - kSBias
inline constexpr int32_t kNoJump = -1;        // S that ends a jump list
inline constexpr uint32_t kMultRet = 255;     // B of a call that wants every result

enum OpForm : int8_t { kFormNone = 0, kFormU = 1, kFormS = 2, kFormAB = 3 };

enum Opcode : uint32_t {
    vmop_end = 0,
    vmop_return,
    vmop_call,
    vmop_tail_call,
    vmop_push_nil,
    vmop_pop,
    vmop_push_int,
    vmop_push_string,
    vmop_push_number,
    vmop_push_neg_number,
    vmop_push_upvalue,
    vmop_get_local,
    vmop_get_global,
    vmop_get_table,
    vmop_get_dotted,
    vmop_get_indexed,
    vmop_push_self,
    vmop_create_table,
    vmop_set_local,
    vmop_set_global,
    vmop_set_table,
    vmop_set_list,
    vmop_set_map,
    vmop_add,
    vmop_add_int,
    vmop_sub,
    vmop_mul,
    vmop_div,
    vmop_pow,
    vmop_concat,
    vmop_negate,
    vmop_not,
    vmop_jump_ne,
    vmop_jump_eq,
    vmop_jump_lt,
    vmop_jump_le,
    vmop_jump_gt,
    vmop_jump_ge,
    vmop_jump_if_true,
    vmop_jump_if_false,
    vmop_jump_on_true,
    vmop_jump_on_false,
    vmop_jump,
    vmop_push_nil_skip,
    vmop_for_prep,
    vmop_for_loop,
    vmop_table_for_prep,
    vmop_table_for_loop,
    vmop_closure,
};
inline constexpr uint32_t kOpcodeCount = 49;

// Field reads.
constexpr uint32_t op_of(Instruction i) { return i & kOpMask; }
constexpr uint32_t op_u(Instruction i) { return i >> kOperandShift; }
constexpr int32_t op_s(Instruction i) { return static_cast<int32_t>(i >> kOperandShift) - kSBias; }
constexpr uint32_t op_a(Instruction i) { return i >> kAShift; }
constexpr uint32_t op_b(Instruction i) { return (i & kBMask) >> kOperandShift; }

// Word builders, one per form.
constexpr Instruction encode_none(uint32_t op) { return op; }
constexpr Instruction encode_u(uint32_t op, uint32_t u) { return (u << kOperandShift) | op; }
constexpr Instruction encode_s(uint32_t op, int32_t s) {
    return (static_cast<uint32_t>(s) << kOperandShift) + 0x7FFFFFC0u + op;
}
constexpr Instruction encode_ab(uint32_t op, uint32_t a, uint32_t b) {
    return (a << kAShift) | (b << kOperandShift) | op;
}
// Builds a word of the given form from the emitter's two arguments.
constexpr Instruction encode(OpForm form, uint32_t op, int32_t x, int32_t y) {
    switch (form) {
    case kFormU: return encode_u(op, static_cast<uint32_t>(x));
    case kFormS: return encode_s(op, x);
    case kFormAB: return encode_ab(op, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    default: return encode_none(op);
    }
}

// Field rewrites on words already in a code array.
constexpr Instruction with_op(Instruction i, uint32_t op) { return (i & ~kOpMask) | op; }
constexpr Instruction with_b(Instruction i, uint32_t b) { return (i & ~kBMask) | (b << kOperandShift); }
constexpr Instruction with_s(Instruction i, int32_t s) {
    return (i & kOpMask) | (static_cast<uint32_t>(s + kSBias) << kOperandShift);
}
constexpr Instruction add_u(Instruction i, uint32_t n) { return i + (n << kOperandShift); }

// Jump classes of the code generator.
constexpr bool is_jump(uint32_t op) { return op >= vmop_jump_ne && op <= vmop_jump; }
constexpr bool is_test_jump(uint32_t op) { return op >= vmop_jump_if_true && op <= vmop_jump_on_false; }

// The opcode property table in the game image: 49 entries of 3 bytes
// {+0 signed form code, +1 values pushed, +2 values popped}.
inline constexpr uint32_t kOpProperties = 0x00379B98;
inline constexpr uint32_t kOpPropertySize = 3;
inline OpForm op_form(uint32_t op) {
    return static_cast<OpForm>(static_cast<int8_t>(ld8(kOpProperties + kOpPropertySize * op)));
}
inline uint32_t op_pushes(uint32_t op) { return ld8(kOpProperties + kOpPropertySize * op + 1); }
inline uint32_t op_pops(uint32_t op) { return ld8(kOpProperties + kOpPropertySize * op + 2); }

}  // namespace vm
