// The script-facing layer of the framework: the published component
// globals, the current call context, argument texts and named calls, the
// game-parameter tree, the parameter service's commands and context
// reports, the number display, and the call sequence component.
//
// Plain functions take their arguments on the guest stack (the caller
// removes them); methods take `this` in ECX and remove their own.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/toolkit.h"

// ---------------------------------------------------------------- published components
void fw_component_register_with_owner_parent();    // method ()
void fw_component_unregister_from_owner_parent();  // method ()
void fw_publish_component_globals();               // method ()

// ---------------------------------------------------------------- call context
void fw_ctx_add_amount();            // (delta)
void fw_ctx_id_class_name();         // () -> EAX text or 0
void fw_ctx_set_flag();              // (value)
void fw_ctx_tag_is();                // (text) -> AL
void fw_ctx_answer_vector();         // (x, y, z)
void fw_ctx_answer_vector_text();    // (text)
void fw_ctx_distance_sq();           // (x, y, z) -> x87 top
void fw_ctx_id_is_listed();          // () -> AL
void fw_ctx_offset_position_text();  // (x, y, z) -> EAX text
void fw_ctx_heading_text();          // (a, turn, c) -> EAX text
void fw_ctx_object_tag_is();         // (text) -> AL

// ---------------------------------------------------------------- argument texts and named calls
void fw_script_push_arg_text();        // (text)
void fw_script_call_with_args();       // (name, qualifier, index, key, text)
void fw_script_enter_with_args();      // (name, qualifier, index, key, text, delay low, delay high)
void fw_script_call_context();         // (key, text)
void fw_script_call_context_plain();   // (key)
void fw_script_call_method();          // (name, qualifier, index, key)
void fw_script_enter_method();         // (name, qualifier, index, key, delay low, delay high)
void fw_script_ask_any_true();         // (qualifier, index) -> AL
void fw_script_ask_with_text();        // (qualifier, index, text) -> AL
void fw_script_ask_number();           // () -> EAX
void fw_script_send_number();          // (value)
void fw_script_pose_text();            // (a, b, turn) -> EAX text
void fw_script_matrix_point_text();    // (index, x, y, z) -> EAX text or 0

// ---------------------------------------------------------------- game parameters
void fw_param_category();               // (category index) -> EAX list or 0
void fw_param_slot_string_list_get();   // (slot, index) -> EAX characters or 0
void fw_param_set_fixed_pair();         // (text, number)
void fw_param_slot0_flags_op();         // (operation, index) -> EAX
void fw_param_slot0_flags_op_return();  // EAX unchanged
void fw_param_slot_entry_op();          // (operation, slot, index) -> EAX
void fw_param_fixed_flag_get();         // (index) -> AL
void fw_param_fixed_flag_toggle();      // (index)
void fw_param_fixed_word_list_get();    // (index) -> EAX
void fw_param_word_list_read();         // EAX = list, (index) -> EAX

// ---------------------------------------------------------------- service reports
void fw_ctx_rate_level();       // (value, b) -> EAX 0..3
void fw_ctx_answer_name();      // () -> EAX text or 0
void fw_show_number();          // (amount, style)
void fw_show_number_style0();   // (amount)
void fw_show_number_style3();   // (amount)
void fw_show_number_style1();   // (amount)

namespace fw::script {

// Published component globals.
inline constexpr uint32_t kCallSequence = 0x003BCCAC, kRunState = 0x003BCCB0;
inline constexpr uint32_t kPublisher = 0x003BCCF4, kCall = 0x003BCCF8, kRegionWatch = 0x003BCCFC;
// Class slots of the published components.
inline constexpr uint32_t kRunStateClass = 0x003BC258, kCallClass = 0x003BC4AC;
inline constexpr uint32_t kRegionWatchClass = 0x003BC4F4, kCallSequenceClass = 0x003BC5F8;
inline constexpr uint32_t kTargetFinderClass = 0x003BC510;

// Call-context globals.
inline constexpr uint32_t kIdRow = 0x003BCCB4, kObject = 0x003BCCB8, kIndex = 0x003BCCBC;
inline constexpr uint32_t kTransform = 0x003BCCC0, kLimit = 0x003BCCC4, kAmount = 0x003BCCC8;
inline constexpr uint32_t kRecordWord = 0x003BCCCC, kQualifier = 0x003BCCD0, kId = 0x003BCCD4;
inline constexpr uint32_t kSixth = 0x003BCCD8, kQualifier2 = 0x003BCCDC, kIndex2 = 0x003BCCE0;
inline constexpr uint32_t kNinth = 0x003BCCE4, kFlag = 0x003BCCE8, kTag = 0x003BCCEC;
inline constexpr uint32_t kVectorAnswer = 0x003BCCF0;
// Kept answers of the reports.
inline constexpr uint32_t kKept0 = 0x003BCD00, kKept1 = 0x003BCD04, kKept2 = 0x003BCD08;
// Result texts, 64 bytes each.
inline constexpr uint32_t kOffsetText = 0x003BCD10, kHeadingText = 0x003BCD50;
inline constexpr uint32_t kPoseText = 0x003BCD90, kPointText = 0x003BCDD0;
inline constexpr uint32_t kTextSize = 64;

// Image data.
inline constexpr uint32_t kClassNames = 0x003A7DC4;     // ten text addresses
inline constexpr uint32_t kTransformChild = 0x0035DDC4;  // child name
inline constexpr uint32_t kFormat3 = 0x0036E414, kFormat4 = 0x0036E480, kVecFormat = 0x003556B4;
inline constexpr uint32_t kDegrees = 0x00327AD0, kForward = 0x003974C4;
inline constexpr uint32_t kContextMethod = 0x00368DD8;
inline constexpr uint32_t kTypeLetters = 0x001CFBAA, kTypeCases = 0x001CFBDC;
inline constexpr uint32_t kDefaultText = 0x0030AC04;

// Guest functions reached by address.
inline constexpr uint32_t kFindChildByClass = 0x00183F10;  // method (class) -> child
inline constexpr uint32_t kMember12AddUnique = 0x00183AC0, kMember12RemoveIfHeld = 0x00183AF0;
inline constexpr uint32_t kChildFindByName = 0x001B91B0;   // method (name) -> child
inline constexpr uint32_t kParseVec3 = 0x00172260;         // cdecl (text, out, format) -> AL
inline constexpr uint32_t kListFindByName = 0x001DC380;    // method (name) -> element
inline constexpr uint32_t kByteArraySet = 0x00178DC0;      // method (index, &byte)
inline constexpr uint32_t kStringAssign = 0x00074290;      // method (text)
inline constexpr uint32_t kStringErase = 0x0009D8A0;       // method (start, n) -> AL
inline constexpr uint32_t kScanFloat = 0x0005B2D0;         // method (&float) -> AL
inline constexpr uint32_t kMat4Copy = 0x000AE820, kMat4Translation = 0x000AE900;
inline constexpr uint32_t kMat4TranslateLocal = 0x000AE920, kVec3TransformNormal = 0x000B0220;
inline constexpr uint32_t kMat4Identity = 0x000AE310;

// plist methods on the CallComponent.
inline constexpr uint32_t kFindMethod = 0x001C52B0, kFindMethodByName = 0x001C56F0;
inline constexpr uint32_t kEnterMethod = 0x001C4D70, kInvoke = 0x001C4AD0;
inline constexpr uint32_t kCallMethod = 0x001C5710, kCallMethodByName = 0x001C5770;
inline constexpr uint32_t kPushFrame = 0x001C5790, kPushFrameNamed = 0x001C5970;
inline constexpr uint32_t kPushBool = 0x001C4FD0, kPushInt = 0x001C5060, kPushFloat = 0x001C50F0;
inline constexpr uint32_t kPushPair = 0x001C5160, kPushVec3 = 0x001C51C0, kPushObject = 0x001C43E0;
inline constexpr uint32_t kPushString = 0x001C4460;
inline constexpr uint32_t kCountBools = 0x001C4310, kCountInts = 0x001C4360;
inline constexpr uint32_t kCountMatrices = 0x001C43C0, kCountObjects = 0x001C43D0;
inline constexpr uint32_t kGetBool = 0x001C5040, kGetInt = 0x001C50D0, kGetObject = 0x001C4430;
inline constexpr uint32_t kGetMatrix = 0x001C5280;

// The published CallComponent.
inline uint32_t call() { return ld32(kCall); }
// Whether two zero-terminated guest texts are equal byte for byte (an
// address 0 equals only 0).
bool texts_equal(uint32_t a, uint32_t b);
// Formats up to `values` doubles into a 64-byte result text, cut and
// terminated when longer.
void format_doubles(uint32_t buffer, uint32_t format, std::initializer_list<double> values);
// The context transform's translation (0s when there is none).
void context_position(uint32_t out);

// Plain readers of a context global: () -> EAX the word.
template <uint32_t Global>
void ctx_read_fn() {
    g_cpu.eax = ld32(Global);
    mirel::ret();
}

// ---------------------------------------------------------------- game parameters
inline constexpr uint32_t kParamMethod = 0x0036E358, kCategoryKeys = 0x003A7DB4;
inline constexpr uint32_t kFixedKey = 0x0036E34C;
inline constexpr uint32_t kGlobalWordA = 0x0036E374;
inline constexpr uint32_t kValue = 12;
// Category kinds of a parameter row.
enum class Cat { kSlot, kGlobal, kFixedNamed, kFixedCall };
// Operations of a parameter row.
enum class Op { kGetByte, kGetWord, kSetWord, kElemByte, kElemWord, kSetElemByte, kSetElemWord };
// The list of category index `index` (0 global, slot + 1); 0 for an index
// outside 0..3 or when the service answers no list.
uint32_t category(int32_t index);
uint32_t fixed_category(bool by_name);
// A node of a category list, 0 when the list or node is missing.
uint32_t node(uint32_t list, uint32_t name);
// Element `index` of a byte or word list object; 0 outside.
uint32_t list_element(uint32_t list, int32_t index, uint32_t width);
// Stores into element `index` when inside; false otherwise.
bool list_store(uint32_t list, int32_t index, uint32_t width, uint32_t value);
void param_fn(Cat cat, Op op, uint32_t node_name);
template <Cat C, Op O, uint32_t Node>
void param_row_fn() {
    param_fn(C, O, Node);
}

}  // namespace fw::script

#ifndef FW_CTX_READ
#define FW_CTX_READ(name, entry, global) \
    void name() { fw::script::ctx_read_fn<global>(); }
#endif
#ifndef FW_PARAM
#define FW_PARAM(name, entry, cat, op, node) \
    void name() { fw::script::param_row_fn<fw::script::Cat::cat, fw::script::Op::op, node>(); }
#endif

namespace fw::script {

// ---------------------------------------------------------------- service commands and reports
inline constexpr uint32_t kServiceKey = 0x0036E3BC, kServiceKeyE = 0x0036E3F8, kReportKey = 0x0036E498;
// A command of the parameter service: the command string (0 = none), then
// the texts, integers and object named by the item lists (space-separated
// tokens: aN the N-th argument, bN its low byte, d the default text, 0, or a
// context fact I L W Q D Q2 I2 A9 B), invoked with `key`; `object` is "",
// "partner", "partner2" or "B"; `result` is "bool", "int", "none", "keep3"
// (the three integer results kept), "name14" (result 0 kept, its answer name
// returned) or "int15" (0 becomes 1 when the third kept answer is 1). A
// non-zero `gate` issues the command only for that context id.
struct ServiceRow {
    uint32_t key, command;
    const char* texts;
    const char* ints;
    const char* object;
    const char* result;
    int32_t gate;
};
void service_fn(const ServiceRow& row);

}  // namespace fw::script

#ifndef FW_SVC
#define FW_SVC(name, entry, key, command, texts, ints, object, result, gate)                          \
    void name() {                                                                                     \
        static constexpr fw::script::ServiceRow kRow{key, command, texts, ints, object, result, gate}; \
        fw::script::service_fn(kRow);                                                                 \
    }
#endif

// ---------------------------------------------------------------- call sequence component
void fw_callseq_bind_components();    // method ()
void fw_callseq_post();               // method (kind, name, qualifier, index, key, text, delay low, delay high)
void fw_callseq_post_switch();        // method (name, qualifier, index, key, text)
void fw_callseq_post_case();          // method (value)
void fw_callseq_post_end();           // method ()
void fw_callseq_post_target();        // method (target kind name)
void fw_callseq_post_target_value();  // method (target kind name, value)
void fw_callseq_commit();             // method ()
void fw_callseq_reset();              // method (); virtual slot +0x68
void fw_callseq_run();                // method (); per frame

namespace fw::callseq {

// CallSequenceComponent fields.
inline constexpr uint32_t kOwner = 0x0C, kCall = 0x10, kFinder = 0x14, kOpen = 0x18, kRunning = 0x1C;
inline constexpr uint32_t kSwitchOpen = 0x20, kRunFlag = 0x21, kResetFlag = 0x22;
// CallSequence fields.
inline constexpr uint32_t kCursor = 0x08, kSteps = 0x0C;
// CallStep fields.
inline constexpr uint32_t kKind = 0x08, kDelay = 0x10, kName = 0x18, kQualifier = 0x1C, kValue = 0x20;
inline constexpr uint32_t kKey = 0x24, kText = 0x28;
// Step kinds.
enum : int32_t { kCallKind = 0, kUntilTrue = 1, kUntilFalse = 2, kSwitch = 3, kCase = 4, kEnd = 5,
                 kTargetValue = 6, kTarget = 7 };
// Creators: cdecl (heap) -> a new record with one reference.
inline constexpr uint32_t kNewSequence = 0x001A7E20, kNewStep = 0x001A7EE0;
// The unwind handler of the posting methods' frames.
inline constexpr uint32_t kPostHandler = 0x002A3518;
// The step bodies' table (eight case addresses) and the bodies.
inline constexpr uint32_t kStepTable = 0x001CD8CC;
inline constexpr uint32_t kCallBody = 0x001CD6E8, kSkipBody = 0x001CD802, kTargetBody = 0x001CD814;
inline constexpr uint32_t kNoBody = 0x001CD82C;
inline constexpr uint32_t kResetSlot = 0x68 / 4;
inline constexpr uint32_t kFindOrCreateTarget = 0x001C5CD0;  // method (kind text, name)
inline constexpr uint32_t kRefArrayClear = 0x00018110;        // method ()
inline constexpr uint32_t kSetCapacity = 0x000706E0;          // method (n, element size)

}  // namespace fw::callseq
