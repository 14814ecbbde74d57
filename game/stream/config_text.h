// Configuration texts of the framework: the element parser (nodes and
// blocks), storing and applying parsed elements into a SettingsTable, the
// loaders of configuration texts and include lines, the readers of the
// framework's own options and the settings-driven readers (name pairs,
// objects configured from their settings group, the class-build switch).
//
// Each routine runs on the calling thread's guest registers (g_cpu) and
// guest memory; the comments give the guest calling form. Methods take the
// object in ECX and remove their own stack arguments ("pops n").
#pragma once

#include <cstdint>

// ------------------------------------------------------------ element parser
// ECX = the ConfigParser.
void stream_text_parse_all();      // () -> EAX element list
void stream_text_parse_element();  // () -> EAX element or 0
void stream_text_parse_node();     // (node), pops 4 -> AL

// ------------------------------------------------------------ storing and applying
void stream_config_resolve_group();  // parser (group name, table, default), pops 12 -> EAX group or -1
void stream_config_store_pairs();    // parser (pair list, table, group), pops 12
void stream_parser_apply_element();  // parser (element, table, default group), pops 12

// ------------------------------------------------------------ loading
void stream_load_resource();          // parser (table, mode, overwrite), pops 12 -> AL
void stream_load_builtin_resource();  // parser (table, mode, overwrite), pops 12 -> AL
void stream_config_include();         // table (stream, line, counter, overwrite), pops 16

// ------------------------------------------------------------ option readers
void stream_config_read_report_options();  // cdecl ()
void stream_config_read_path_option();     // cdecl ()
void stream_config_parser_setup();         // parser ()

// ------------------------------------------------------------ settings-driven readers
void stream_name_pairs_load();                // NamePairTable ()
void stream_configure_from_settings();        // named object (out, table, group name), pops 12 -> EAX out
void stream_settings_record_configure();      // SettingsRecord (out, table, group), pops 12 -> EAX out
void stream_read_class_build_switch();        // cdecl ()
void stream_read_class_build_switch_a3a22();  // inner entry: EAX = value object, [ESP] = &switch

namespace stream::startup {

// ConfigParser fields.
inline constexpr uint32_t kParserNames = 8;       // StringBufferArray: keyword default names
inline constexpr uint32_t kParserNameLists = 12;  // per-keyword name lists
inline constexpr uint32_t kParserTranslations = 16;
inline constexpr uint32_t kParserAliases = 20;     // alias SettingsTable or 0
inline constexpr uint32_t kParserAliasGroup = 24;  // signed
inline constexpr uint32_t kParserStrict = 28;      // signed: 1 = strict
inline constexpr uint32_t kParserSourceName = 36;  // string object
inline constexpr uint32_t kParserText = 40;        // string object
inline constexpr uint32_t kParserLine = 44;        // signed line number
inline constexpr uint32_t kParserCursor = 52;      // guest address of the next character
inline constexpr uint32_t kParserFlag = 48;        // byte
inline constexpr uint32_t kParserKeywords = 13;

// Elements: TextNode (28 bytes, +4 = 0) and TextBlock (16 bytes, +4 = 1).
inline constexpr uint32_t kElementKind = 4;
inline constexpr uint32_t kNodeKeyword = 8, kNodeValue = 0xC, kNodeChildren = 0x10,
                          kNodeKindIndex = 0x14, kNodeName = 0x18;
inline constexpr uint32_t kBlockPairs = 8, kBlockName = 0xC;
inline constexpr uint32_t kNodeSize = 28, kBlockSize = 16;
// Deepest nesting of node elements that parsing and applying accept: the
// texts are outside input, and each level is a host recursion.
inline constexpr int kMaxElementDepth = 64;

// Include lines: the process-wide nesting depth and its limit.
inline constexpr uint32_t kIncludeDepth = 0x003B7394;
inline constexpr int32_t kMaxIncludeDepth = 12;

// SettingsTable and SettingsEntry fields.
inline constexpr uint32_t kTableEntries = 8, kTableStream = 12, kTableGroupNames = 16;
inline constexpr uint32_t kEntryGroup = 8, kEntryValue = 12, kEntryName = 16;

// FrameworkContext fields read by the readers.
inline constexpr uint32_t kContextSettings = 0x38;

// Classes used here: (registration function, class slot).
inline constexpr uint32_t kStringBufferReg = 0x00098540, kStringBufferSlot = 0x003B6EC8;
inline constexpr uint32_t kSettingsTableReg = 0x000A1C70, kSettingsTableSlot = 0x003B6F00;
inline constexpr uint32_t kArrayBaseReg = 0x0008EDB0, kArrayBaseSlot = 0x003B70C0;
inline constexpr uint32_t kStringArrayReg = 0x00090700, kStringArraySlot = 0x003B6EBC;

// Neighbours called by guest address.
inline constexpr uint32_t kObjRunTypeInit = 0x00079330;     // cdecl (registration)
inline constexpr uint32_t kObjCreateInstance = 0x0007E410;  // class (heap), pops 4
inline constexpr uint32_t kReadToken = 0x0009B130;          // parser (&slot), pops 4 -> AL
inline constexpr uint32_t kReadValue = 0x0009B1E0;          // parser (&slot), pops 4 -> AL
inline constexpr uint32_t kBlockConstruct = 0x0009B360;     // raw block () -> EAX
inline constexpr uint32_t kNodeConstruct = 0x0009B460;      // raw block (keyword), pops 4 -> EAX
inline constexpr uint32_t kParseBlock = 0x0009CA00;         // parser (block), pops 4 -> AL
inline constexpr uint32_t kApplyValue = 0x0009CC60;         // parser (code, name, kind, value), pops 16 -> AL
inline constexpr uint32_t kGroupNumber = 0x0009D580;        // table (name, add8), pops 8 -> EAX
inline constexpr uint32_t kNamePairAdd = 0x0009D380;        // pair table (name, value), pops 8
inline constexpr uint32_t kConfigLookup = 0x0009F870;       // table (group, name, add8), pops 12
inline constexpr uint32_t kConfigMerge = 0x000A0FB0;        // table (source, overwrite8), pops 8
inline constexpr uint32_t kGetObject = 0x000A1220;          // table (g, name, &slot, default, wb), pops 20
inline constexpr uint32_t kGetString = 0x000A1340;          // table (g, name, &slot, default, wb), pops 20
inline constexpr uint32_t kGetList = 0x000A1410;            // table (g, name, list, wb), pops 16
inline constexpr uint32_t kGetBool = 0x000A1760;            // table (g, name, &byte, default, wb), pops 20
inline constexpr uint32_t kSettingsLoadFile = 0x000A3670;   // table (name, directory), pops 8 -> AL
inline constexpr uint32_t kRtlSscanf = 0x00293786;
inline constexpr uint32_t kSetSearchPath = 0x0008C230;     // cdecl (text)

// Texts and tables of the game image.
inline constexpr uint32_t kEmptyTextPtr = 0x003946FC;  // address of the shared empty text
inline constexpr uint32_t kEmptyText = 0x0030AC04;
inline constexpr uint32_t kBlockKeyword = 0x00325784;
inline constexpr uint32_t kNodeKeywordTable = 0x00316BD0;  // 13 text pointers
inline constexpr uint32_t kBuiltinText = 0x00394340;       // pointer or 0
inline constexpr uint32_t kBuiltinName = 0x00326068;
inline constexpr uint32_t kIncludeFormat = 0x00326084;
inline constexpr uint32_t kNumberFormat = 0x00318694;

// Option readers.
inline constexpr uint32_t kReportOptionsRead = 0x003B725A;  // byte
inline constexpr uint32_t kReportFlag = 0x003946F4;         // byte
inline constexpr uint32_t kReportLevel = 0x003946EC;        // signed
inline constexpr uint32_t kDefaultPathPtr = 0x003945B0;
inline constexpr uint32_t kReportFlagName = 0x00325920, kReportLevelName = 0x0032590C,
                          kPathName = 0x003259A8, kParserFlagName = 0x00325990;
inline constexpr uint32_t kHeapBypass = 0x003B7240;       // byte
inline constexpr uint32_t kOperatorNewHeapId = 0x003949BC;
struct LevelName {
    uint32_t text;
    int32_t level;
};
inline constexpr LevelName kLevelNames[5] = {
    {0x00325904, 6}, {0x003258FC, 5}, {0x003258F4, 4}, {0x0032333C, 2}, {0x00323334, 1}};

// Settings-driven readers.
inline constexpr uint32_t kPairsGroupName = 0x00325A48;
inline constexpr uint32_t kDefaultGroupNamePtr = 0x00394678;
inline constexpr uint32_t kRecordNamePtrs = 0x0039467C;  // 17 text pointers
inline constexpr uint32_t kClassBuildSwitch = 0x003B6650;  // byte
inline constexpr uint32_t kClassBuildSwitchName = 0x003259B8;
inline constexpr uint32_t kObjectConfigure = 23;  // virtual slot (out, table, group)
struct RecordField {
    uint32_t offset;
    bool number;
};
inline constexpr RecordField kRecordFields[17] = {
    {0x08, false}, {0x14, false}, {0x18, false}, {0x1C, true},  {0x20, true},  {0x24, true},
    {0x28, false}, {0x2C, false}, {0x30, false}, {0x34, false}, {0x38, false}, {0x3C, false},
    {0x40, false}, {0x44, false}, {0x48, false}, {0x4C, false}, {0x50, true}};

// Host helpers shared by the framework's start-up code.
// The text of a string object: its data, or the shared empty text when the
// object or its data is 0.
uint32_t text_of(uint32_t string_object);
// The class registered through `reg`, then an instance of the class in
// `slot` created on `heap`; both calls go by guest address. 0 when the slot
// stays empty or no instance is made.
uint32_t new_instance(uint32_t reg, uint32_t slot, uint32_t heap);
// The framework's SettingsTable, or 0.
uint32_t framework_settings();

}  // namespace stream::startup
