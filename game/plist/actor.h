// The actor director: the records it drives (director, actor node, body,
// transform and state), the command handlers of an actor's script, the
// action runner with its label lookup, and actor events.
//
// ActorDirector: +20 CallComponent, +32 TargetFinder, +40 a byte flag.
// ActorNode: +8 a word passed on as a bound index, +12 the script holder,
// +20 active byte, +40 NamedChildList. Script holder: +8 name, +20 entry
// records. ActorBody (the node's child of the body name): +16 transform,
// +20 state. ActorTransform: +12 world box, +32 Mat4.
//
// Handlers and the runner take the director in ECX (only some use it) and
// remove their stack arguments.
#pragma once

#include <bit>
#include <cstdint>

void plist_cmd_set_mode();           // (S, M), pops 8 -> AL 1
void plist_cmd_call_method();        // director; (V, N, M), pops 12 -> AL 1
void plist_cmd_set_name_at76();      // (S, M), pops 8 -> AL 0
void plist_cmd_attach();             // (N, S, M), pops 12 -> AL 1
void plist_cmd_set_flag_or_delay();  // (N, S, M), pops 12 -> AL 1
void plist_cmd_send();               // director; (N, M), pops 8 -> AL 1
void plist_cmd_delay_left();         // (N, S), pops 8 -> x87 top: the delay left
void plist_cmd_keyword();            // director; (V, N, S, M), pops 16 -> AL 1
void plist_cmd_pick_entry();         // director; (V, N, S, M), pops 16 -> AL 1
void plist_run_command_list();       // director; (V, N, S), pops 12
void plist_find_label_index();       // director; (S), pops 4 -> EAX index or 0
void plist_post_actor_event();       // director; (N, a2 .. a9), pops 36

namespace plist {

// ActorDirector.
inline constexpr uint32_t kDirCalls = 20, kDirFinder = 32, kDirFlag = 40;
inline constexpr uint32_t kDirSendSlot = 33;
// ActorNode and its script holder.
inline constexpr uint32_t kNodeWord = 8, kNodeScript = 12, kNodeActive = 20, kNodeChildren = 40;
inline constexpr uint32_t kScriptName = 8, kScriptEntries = 20;
// ActorBody and ActorTransform.
inline constexpr uint32_t kBodyTransform = 16, kBodyState = 20;
inline constexpr uint32_t kXformBox = 12, kXformMatrix = 32;
// ActorState.
inline constexpr uint32_t kStMaxRecord = 8, kStCurRecord = 12, kStWord16 = 16, kStListName = 20, kStList = 24,
                          kStPos = 28, kStGate = 32, kStKeys = 36, kStValues = 40, kStMarks = 44,
                          kStName48 = 48, kStName52 = 52, kStName56 = 56, kStMode = 60, kStModeDetail = 64,
                          kStRunSlot38 = 68, kStPaused = 69, kStPairs = 72, kStWait = 76, kStReaction = 80,
                          kStHeight = 84, kStReactFlag = 112, kStAction = 116, kStMoved = 120, kStDelay = 124,
                          kStTarget = 128, kStRates = 140, kStAngles = 152, kStSaved = 164, kStAttached = 168,
                          kStAttachObj = 172, kStAttachMember = 176, kStAttachQual = 180, kStAttachArg = 184,
                          kStAttachOffset = 188, kStChannels = 200, kStLink = 204, kStBoxes = 212,
                          kStAnnounce = 216, kStQuery = 217, kStExchange = 218, kStPlaceName = 220,
                          kStPlaceWord = 224, kStChildren = 228, kStModelBox = 232;
// Records whose word +12 the state points at (+8, +12) and the reaction
// record (+80).
inline constexpr uint32_t kRecordValue = 12;
inline constexpr uint32_t kReactIndex = 12, kReactVec = 16;
// Command objects: +8 text; the delay and keyword commands' +12.
inline constexpr uint32_t kCmdText = 8, kCmdArg = 12;
inline constexpr uint32_t kClassSlotOf = 20;  // virtual slot: the ClassDescriptor

// Command class slots.
inline constexpr uint32_t kClsSetMode = 0x003BC468, kClsCall = 0x003BC470, kClsMotionA = 0x003BC460,
                          kClsMotionB = 0x003BC45C, kClsMotionC = 0x003BC458, kClsValuePair = 0x003BC454,
                          kClsName76 = 0x003BC450, kClsAttach = 0x003BC444, kClsFlag = 0x003BC448,
                          kClsProperty = 0x003BC474, kClsKeyword = 0x003BC47C, kClsPick = 0x003BC44C,
                          kClsNoop = 0x003BC464, kClsLabel = 0x003BC478, kClsSend = 0x003BC46C;
inline constexpr uint32_t kClsDetachable = 0x003BC3E0;

// Handlers written elsewhere, reached by their guest addresses.
inline constexpr uint32_t kRunMotionCommand = 0x001C0A40, kRunValuePairCommand = 0x001C0EE0,
                          kRunPropertyCommand = 0x001C1300;
// Services of the framework, reached by their guest addresses.
inline constexpr uint32_t kFwChildFind = 0x001B91B0, kFwChildExists = 0x001DC0B0, kFwTimerStart = 0x001DBF20,
                          kFwTimerDelta = 0x001DC130, kFwChildRemove = 0x001DC2E0,
                          kFwListDetachClass = 0x001B8DD0, kFwNodeAttachList = 0x001B8F90;
inline constexpr uint32_t kCallMethod = 0x001C5710, kFindOrCreateTarget = 0x001C5CD0;
inline constexpr uint32_t kArrayFindByName = 0x0005A7D0;
inline constexpr uint32_t kSetName48 = 0x001BF930, kSetName52 = 0x00218900, kSetName56 = 0x001BE310;

// Strings and constants of the game image.
inline constexpr uint32_t kBodyName = 0x0035DDC4, kCallMethodName = 0x00359A70, kTimerName = 0x0036E108;
inline constexpr uint32_t kDelayFloor = 0x0030AD18;
inline constexpr uint32_t kModeKeywords[6] = {0x0036E0DC, 0x0036E0D4, 0x0036E0CC,
                                             0x0036E0C4, 0x0036E0BC, 0x0036E0B4};
inline constexpr uint32_t kFlagAnnounceOff = 0x0036E100, kFlagAnnounceOn = 0x0036E0F8,
                          kFlagQueryOff = 0x0036E0EC, kFlagQueryOn = 0x0036E0E4;
inline constexpr uint32_t kAttachDetach = 0x0036E11C, kAttachAdd = 0x0036E118;
inline constexpr uint32_t kKeyword48 = 0x00368DF0, kKeyword52 = 0x0036E1A0, kKeyword56 = 0x0036E198;
inline constexpr uint32_t kEntryName = 0x00360BE0, kEntryDescriptorPtr = 0x003B6670;
inline constexpr uint32_t kPickKind = 0x0036E134, kPickEventA = 0x0036E1A8, kPickEventB = 0x0036E1AC,
                          kPickRemoveChild = 0x0036E13C;
inline constexpr uint32_t kEventFormat = 0x0036E18C, kEventNameSize = 32;
inline constexpr uint32_t kEntryElements = 16, kEntryKindText = 44;

// The actor event block.
inline constexpr uint32_t kEvNode = 0x003BCCB8, kEvWord = 0x003BCCBC, kEvMatrix = 0x003BCCC0,
                          kEvMax = 0x003BCCC4, kEvCur = 0x003BCCC8, kEvState16 = 0x003BCCCC,
                          kEvArg4 = 0x003BCCD0, kEvArg5 = 0x003BCCD4, kEvPosted = 0x003BCCE8,
                          kEvArg3 = 0x003BCCEC, kEvVec = 0x003BCCF0;

// A command's (or record's) text at +8, the empty string for null.
uint32_t text_of(uint32_t object);
// The actor's body: N's child of the body name (not tested for null).
uint32_t actor_body(uint32_t node);
// Posts an actor event as plist_post_actor_event does.
void post_actor_event(uint32_t director, uint32_t node, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                      uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9);

}  // namespace plist

void plist_director_default_call();  // director slot 33; (T, tag), pops 8 -> AL 1

namespace plist {

// The director's virtual slots.
inline constexpr uint32_t kDirHookSlot = 47, kDirIdleSlot = 43, kDirAfterListSlot = 44, kDirActivatedSlot = 36,
                          kDirSlot38 = 38, kDirSlot40 = 40, kDirPausedSlot = 41, kDirDeactivatingSlot = 42,
                          kDirSlot45 = 45;
// Action names and the dispatch table of the game image.
inline constexpr uint32_t kActionNames = 0x0019CA20, kFindNameIndexCached = 0x001C4050;
inline constexpr uint32_t kActionTable = 0x001C3280, kActionCount = 33, kDefaultPathEntry = 0x001C305E;
inline constexpr uint32_t kIdleName = 0x0035D8C8, kShutDownName = 0x0036E1B4, kShutDownArgument = 0x0036E1C8;
inline constexpr uint32_t kListGroupName = 0x0035DDDC, kFirstListName = 0x0036E144;
inline constexpr uint32_t kPauseArgument = 0x0035D070, kResumeArgument = 0x0035D07C;
inline constexpr uint32_t kAttachmentChild = 0x0035DDD8, kReactionEntryAlt = 0x0035DE98;
inline constexpr uint32_t kFacingReference = 0x003974C4, kAxisX = 0x003974AC, kAxisY = 0x003974B8,
                          kAxisZ = 0x003974C4, kAngleScale = 0x0030B994, kDefaultVec3 = 0x003B76C8,
                          kEffectBase = 0x003973D0;
inline constexpr uint32_t kContactMethod = 0x00368DD8, kContactArgument = 0x0035DFC0,
                          kContactEventA = 0x0036E1C0, kContactEventB = 0x0036E1C4;
inline constexpr uint32_t kPartClassSlot = 0x003B860C;
// Value store of the director's call component (by guest address).
inline constexpr uint32_t kPushBool = 0x001C4FD0, kPushInt = 0x001C5060, kPushMatrix = 0x001C5240,
                          kPushObject = 0x001C43E0, kPushString = 0x001C4460, kGetInt = 0x001C50D0,
                          kGetFloat = 0x001C5140, kGetVec3 = 0x001C5210, kGetMatrix = 0x001C5280,
                          kGetObject = 0x001C4430, kGetString = 0x001C44B0, kCountBools = 0x001C4310,
                          kCountInts = 0x001C4360, kCountVec3s = 0x001C43A0, kCountMatrices = 0x001C43C0,
                          kStorePush = 0x001C59E0, kStorePop = 0x001C4EE0;
// Field setters, framework services and actor methods of other modules.
inline constexpr uint32_t kSetName20 = 0x001BF8F0, kSetName76 = 0x001BF970, kSetObject16 = 0x001C0060,
                          kSetObject24 = 0x001C00A0, kSetObject204 = 0x001C0160, kSetObject212 = 0x001C01A0,
                          kSetObject232 = 0x001C01E0, kSetObject80 = 0x0018D190;
inline constexpr uint32_t kAttachedNotify = 0x001B8D20, kAttachedAddPlacement = 0x001B8E50,
                          kAttachedAddNamedFloat = 0x001B90E0, kTimersRemoveAll = 0x001DBE90,
                          kTimersSetRate = 0x001DC270;
inline constexpr uint32_t kTrackRestart = 0x001BF4A0, kUpdateWorldBox = 0x001C1F20, kTurnActor = 0x001C1890,
                          kSetNamedProperty = 0x001C0FA0, kRotateScaled = 0x001BF1C0, kSetMatrix20 = 0x001BF1E0,
                          kTrackedBoxesUpdate = 0x001C0220, kBoxOverlaps = 0x000AC030;
inline constexpr uint32_t kReactionCreator = 0x001BF810, kBoxListCreator = 0x001BF830,
                          kHolderCreator = 0x001BF870;

}  // namespace plist

namespace plist {

inline constexpr uint32_t kXformParts = 28, kXformSetMatrixSlot = 35, kPartChangedSlot = 29;
inline constexpr uint32_t kNothingSaved = 0xBF800000u;  // -1.0
inline constexpr int32_t kNoContactReply = -9;
inline constexpr uint32_t kFindEntry = 0x001BF8D0, kGetBool = 0x001C5040, kCountStrings = 0x001C4450;

}  // namespace plist

void plist_apply_transform();   // director; (N), pops 4
void plist_place_actor();       // director; (N), pops 4
void plist_turn_actor();        // (K, N, S, snap), pops 16
void plist_update_world_box();  // heap owner; (T, box), pops 8

namespace plist {

inline constexpr uint32_t kAnglePeriod = 0x00312428, kPlaceArgument = 0x0035D840, kNewSegment = 0x000B6ED0;
inline constexpr uint32_t kSetName220 = 0x001BFA70, kSetObject172 = 0x001C00E0;

// A float as the 32-bit word a guest caller pushes.
inline uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace plist

void plist_actor_update();       // director; (N), pops 4
void plist_actor_mode_step();    // director; (X, N, S), pops 12
void plist_actor_motion_step();  // director; (X, N, S), pops 12
void plist_actor_wait_step();    // director; (X, N, S), pops 12

namespace plist {

// Motion channels (by guest address): start (kind, limit, duration, wait),
// step (dt) -> x87, test (ignored, actor, n) -> AL.
inline constexpr uint32_t kTrackStart = 0x001BF450, kTrackStep = 0x001BF500, kTrackTest = 0x001BFED0;
inline constexpr uint32_t kFindMethod = 0x001C52B0, kInvoke = 0x001C4AD0, kSetName116 = 0x001BF9B0;
inline constexpr uint32_t kAttachedListUpdate = 0x001B8CB0, kLinkStep = 0x001C35B0;
inline constexpr uint32_t kAttachMemberDescriptor = 0x003B7B08, kAttachInvokeArgument = 0x0035EB48;
inline constexpr uint32_t kIdleActionName = 0x0036E14C, kReactActionName = 0x0036E128, kIdleFollowUp = 0x0035CD48;
inline constexpr uint32_t kHeadingRateScale = 0x0036E1F0;
inline constexpr uint32_t kWaitChannel2A = 0x0036E218, kWaitChannel2B = 0x0036E210, kWaitCall = 0x0036E208,
                          kWaitChannel0 = 0x0036E200, kWaitChannel1 = 0x0036E1F4, kWaitCallArgument = 0x0035EB6C;
inline constexpr uint32_t kDirWaitSlot = 39, kDirFrameSlot = 46;
// ActorLink: +8 name, +12 value, +16 the linked object, +20 its matrix when
// last seen; slot 21 sees the actor's matrix. Effect objects derive from it.
inline constexpr uint32_t kLinkName = 8, kLinkValue = 12, kLinkObject = 16, kLinkMatrix = 20, kLinkSeeSlot = 21;
inline constexpr uint32_t kEffectClass1 = 0x003BC3FC, kEffectClass2 = 0x003BC3F8, kEffectClass3 = 0x003BC3F4;
inline constexpr uint32_t kEffectFollowsValue = 104, kEffectPosition = 84;

}  // namespace plist

void plist_actor_link_step();  // director; (X, N, S), pops 12
void plist_link_capture();     // ActorLink; (name, value, CallComponent), pops 12

namespace plist {

inline constexpr uint32_t kLinkMethod = 0x0036E1E0, kAnnounceLinked = 0x0035E370, kAnnounceFree = 0x0035E37C,
                          kLinkQuery = 0x0035E360, kLinkTake = 0x0035E350, kLinkIdleName = 0x0036E1D8,
                          kLinkLostName = 0x0036E1D0;
inline constexpr uint32_t kEntryMatches = 0x001BF3F0, kNewActorLink = 0x001B3D50;
inline constexpr int32_t kLinkKeepAbove = 99;

}  // namespace plist

void plist_run_motion_command();      // director; (N, S, M), pops 12 -> AL 1
void plist_run_value_pair_command();  // director; (N, S, M), pops 12 -> AL 1
void plist_run_property_command();    // director; (N, S, M), pops 12 -> AL 1

namespace plist {

inline constexpr uint32_t kNewMotionChannel = 0x001B0260, kCountObjects = 0x001C43D0;
inline constexpr uint32_t kSetObject176 = 0x001C0120, kSetName180 = 0x001BF9F0, kSetName184 = 0x001BFA30;
inline constexpr uint32_t kAttachByCall = 0x0036E154, kAttachCallArgument = 0x0035DFDC, kPairSecond = 0x0036E17C;

// The facing of the matrix at `m` (the reference vector through its upper
// 3x3, atan2(x, z)) becomes the actor's current and target facing.
void take_facing(uint32_t s, uint32_t m);
// Starts the delay timer (duration 0) on a node that lacks it.
void ensure_delay_timer(uint32_t node);

}  // namespace plist

void plist_tracked_boxes_update();  // TrackedBoxList; (N, &Mat4, stamp low, stamp high), pops 16 -> EAX boxes

namespace plist {

// TrackedBoxList: +8 rebuild flag, +16 stamp (64 bits), +24 box count,
// +28 source boxes (borrowed), +32/+36 Vec3 arrays of the extents below and
// above each centre, +40 the tracked Segments.
inline constexpr uint32_t kBoxRebuild = 8, kBoxStamp = 16, kBoxCount = 24, kBoxSource = 28, kBoxLo = 32,
                          kBoxHi = 36, kBoxSegments = 40;
inline constexpr uint32_t kBoxEntryName = 0x0035DE30, kHalf = 0x0030B1B4;

}  // namespace plist

void plist_reaction_update();  // component; (N), pops 4
void plist_reaction_choose();  // component; (X, N, S, entry), pops 16
void plist_attention_step();   // component; (X, N, S, AttentionParams), pops 16

namespace plist {

// ReactionRecord beyond +8 name, +12 set index, +16 point: the attention
// state and tick count.
inline constexpr uint32_t kAttState = 28, kAttTicks = 32;
inline constexpr uint32_t kFwTimerIsDone = 0x001DC330, kViewSetTarget = 0x001BD760, kSetViewGlobals = 0x001BE1A0,
                          kSharedFloat = 0x001BD880, kHeadingToTarget = 0x001BD890;
inline constexpr uint32_t kViewTarget = 0x003BCC48, kViewPosition = 0x003BCC54;
inline constexpr uint32_t kMarkerDefault = 0x00368EC8, kMarkerKind = 0x00368EB8, kMarkerKindOther = 0x00368EC0,
                          kAttentionOwner = 0x0035DEE8, kTicksPerUnit = 0x0036E130,
                          kAttentionTable = 0x001C3510;
inline constexpr uint32_t kRandomSlot = 22;

}  // namespace plist

void plist_set_named_property();  // heap owner; (N, S, key, value), pops 16

namespace plist {

inline constexpr uint32_t kNewStringArray = 0x000908D0, kNewIntArray32 = 0x0008F000;

}  // namespace plist

namespace plist {

// Whether the first n bytes at a and b agree, as the guest's fixed-length
// compares of keywords (terminators included) do; a null a never does.
bool bytes_equal(uint32_t a, uint32_t b, uint32_t n);

}  // namespace plist
