// The framework's start-up: the set-up entry that the game's main calls,
// the bootstrap of the FrameworkContext, the configuration from the
// framework's settings, the package manager's name resolution and the
// registration of the framework class set.
//
// Each routine runs on the calling thread's guest registers (g_cpu) and
// guest memory; the comments give the guest calling form.
#pragma once

#include <cstdint>

void stream_package_lookup();              // manager (&result, name), pops 8 -> EAX &result
void stream_manager_default_package();     // manager () -> EAX default ObjectTable
void stream_framework_bootstrap();         // context () -> EAX slot 41's answer
void stream_framework_configure();         // context ()
void stream_framework_setup();             // cdecl (revision)
void stream_register_framework_classes();  // cdecl ()

namespace stream::startup {

// The framework's revision and the set-up's globals.
inline constexpr uint32_t kFrameworkRevision = 3200;
inline constexpr uint32_t kSetupCalls = 0x003B7208;  // 64-bit
inline constexpr uint32_t kRevisionWarned = 0x003B7350;  // byte
inline constexpr uint32_t kRevisionFormat = 0x0031B3B0;
inline constexpr uint32_t kContextSize = 928;
inline constexpr uint32_t kStdout = 0x003B2C60;

// FrameworkContext fields.
inline constexpr uint32_t kCtxReflection = 0x00, kCtxClassesUp = 0x04, kCtxMembersUp = 0x08,
                          kCtxClassesConfigured = 0x0C, kCtxMembersConfigured = 0x10,
                          kCtxBootstrap = 0x14, kCtxClassTable = 0x18, kCtxEnums = 0x24,
                          kCtxRoutines = 0x28, kCtxListeners = 0x2C, kCtxInitHeap = 0x34,
                          kCtxParser = 0x3C, kCtxPackages = 0x40, kCtxPackageHeap = 0x44,
                          kCtxPackageHeapSize = 0x48, kCtxNamePairs = 0x4C, kCtxHeap7 = 0x60,
                          kCtxGroupTableOn = 0x64, kCtxGroupTable = 0x68, kCtxAllocatorA = 0x74,
                          kCtxAllocatorB = 0x75, kCtxRevisionWarning = 0x79, kCtxSecondSwitch = 0x7A,
                          kCtxNumber = 0x390, kCtxVtableOffset = 0x394;

// PackageManager and ObjectTable fields.
inline constexpr uint32_t kManagerDefault = 12, kManagerPackages = 16, kManagerFileHeap = 0x38;
inline constexpr uint32_t kTableName = 20, kTableOwner = 32, kTableUses = 52;
inline constexpr uint32_t kPackageNamePtr = 0x003B6BBC;  // member record: name offset at +8
inline constexpr uint32_t kDefaultPackageName = 0x00316C54;
inline constexpr uint32_t kPackageManagerPtr = 0x003B7204;

// Bootstrap.
inline constexpr uint32_t kSystemMemory = 0x003B66B4, kStaticSystemMemory = 0x00394A60;
inline constexpr uint32_t kDefaultHeapContext = 0x003B67BC;
inline constexpr uint32_t kHeapContextSize = 6644;
inline constexpr uint32_t kClassHeapId = 0x003B72C8;
inline constexpr uint32_t kSharedMemberList = 0x003B7244;
inline constexpr uint32_t kDefaultInstance = 0x003B6F18, kDefaultInstanceCopy = 0x003B6F10;
inline constexpr uint32_t kClassDescriptorReg = 0x00092120, kDefaultInstanceReg = 0x0008EED0;
inline constexpr uint32_t kClassTableRoom = 1024;
inline constexpr uint32_t kContextPrepare = 40, kContextFinish = 41, kContextHeapInfo = 44;
inline constexpr uint32_t kBootstrapRegistrations[22] = {
    0x00090790, 0x000A6620, 0x000A1DB0, 0x000A6700, 0x000A6460, 0x0009BAF0, 0x00099640, 0x0009A320,
    0x0008EDF0, 0x000995C0, 0x000994C0, 0x0009A1F0, 0x0009B960, 0x0009FAB0, 0x0009AF70, 0x0009EA00,
    0x00099BC0, 0x0009E600, 0x000A0E20, 0x00098C40, 0x00098A40, 0x0008B770};
// The five registrations of the set-up entry.
inline constexpr uint32_t kSetupRegistrations[5] = {0x00098540, 0x0009A660, 0x0009FB80, 0x000A1C70,
                                                    0x000A6740};

// Configuration.
inline constexpr uint32_t kSettingsTextOn = 0x003946E8;  // byte
inline constexpr uint32_t kSettingsText = 0x003B7210;
inline constexpr uint32_t kSettingsName = 0x00325A50;
inline constexpr uint32_t kPackageHeapIdHolder = 0x003949B4, kContentHeapIdHolder = 0x003949B8;
inline constexpr uint32_t kFixedPairName = 0x00326428, kFixedPairValue = 0x00326430;
inline constexpr uint32_t kFirstPackageName = 0x00316C68, kContentName = 0x00326418;
inline constexpr uint32_t kRevisionSwitchName = 0x003263FC, kSecondSwitchName = 0x003263E4,
                          kPackageHeapSizeName = 0x003263C8, kNumberSettingName = 0x003263AC;
inline constexpr uint32_t kGroupTableName = 0x0032638C;
inline constexpr uint32_t kStartupFormat = 0x003263A4, kStartupValue = 0x00394344;
inline constexpr uint32_t kFrameworkClock = 0x003B7260, kLogObject = 0x003B7250;
inline constexpr uint32_t kPoolLock = 0x003B64F4;
inline constexpr uint32_t kClassKindRecordPtr = 0x003B6588;
inline constexpr uint32_t kBlockAllocatorSize = 0x4000;

// Classes made by the configuration: (registration, class slot).
inline constexpr uint32_t kMemoryStreamReg = 0x000A0C70, kMemoryStreamSlot = 0x003B6FB0;
inline constexpr uint32_t kConfigParserReg = 0x000A3A40, kConfigParserSlot = 0x003B7084;
inline constexpr uint32_t kPackageFileReg = 0x000A75B0;
inline constexpr uint32_t kNamePairTableReg = 0x000A67C0, kNamePairTableSlot = 0x003B6F28;
inline constexpr uint32_t kPackageManagerReg = 0x000A6740, kPackageManagerSlot = 0x003B6EFC;
inline constexpr uint32_t kObjectTableReg = 0x000A7530, kObjectTableSlot = 0x003B70A0;
inline constexpr uint32_t kContentReg = 0x000A7800, kContentSlot = 0x003B6F70;
inline constexpr uint32_t kFixedHeapReg = 0x000A64A0, kFixedHeapSlot = 0x003B7194;
inline constexpr uint32_t kBlockAllocatorReg = 0x000A0E20, kBlockAllocatorSlot = 0x003B705C;
inline constexpr uint32_t kClockReg = 0x000A3950, kClockSlot = 0x003B6E84;
inline constexpr uint32_t kStringTableReg = 0x0009B960, kStringTableSlot = 0x003B6EB8;
inline constexpr uint32_t kLockReg = 0x000967C0, kLockSlot = 0x003B6EF0;

// Neighbours called by guest address.
inline constexpr uint32_t kRtlMalloc = 0x0029371C;
inline constexpr uint32_t kRtlFflush = 0x00293EA0;
inline constexpr uint32_t kHeapDebugPrint = 0x00067DE0;
inline constexpr uint32_t kHeapChannel1Print = 0x00067F40;
inline constexpr uint32_t kAllocWithHeaderDefault = 0x00067A00;
inline constexpr uint32_t kHeapContextConstruct = 0x0007DD20;
inline constexpr uint32_t kMemberListCreate = 0x00092540;
inline constexpr uint32_t kListReserve = 0x00072830;
inline constexpr uint32_t kFindOwnerHeap = 0x00058A50;
inline constexpr uint32_t kRegisterMemoryFile = 0x000A2E70;
inline constexpr uint32_t kNameTableRefresh = 0x0009C900;
inline constexpr uint32_t kTextEntryAdd = 0x0009D2A0;

// The 158 registration functions of the framework class set, in order.
extern const uint32_t kFrameworkClassSet[158];

}  // namespace stream::startup
