// Bridges of the debugger, HAL, AV, settings, crypto, port and data
// exports, of the memory exports, of the section exports, and of RtlUnwind
// and the ANSI-string exports.
//
// Each reads its stdcall arguments at guest ESP (the dispatcher has already
// removed the return address), leaves its result in guest EAX and never
// moves ESP; the dispatcher removes the ordinal's argument bytes.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- debugger
void bridge_DbgBreakPoint();
void bridge_DbgBreakPointWithStatus();
void bridge_DbgLoadImageSymbols();
void bridge_DbgPrint();
void bridge_DbgPrompt();
void bridge_DbgUnLoadImageSymbols();
void bridge_KdDebuggerEnabled();
void bridge_KdDebuggerNotPresent();

// ---------------------------------------------------------------- data exports answered as functions
void bridge_KiBugCheckData();
void bridge_MmGlobalData();
void bridge_KeInterruptTime();
void bridge_KeSystemTime();
void bridge_ObDirectoryObjectType();
void bridge_ObpObjectHandleTable();
void bridge_ObSymbolicLinkObjectType();
void bridge_XboxEEPROMKey();

// ---------------------------------------------------------------- HAL, AV, PHY, file cache
void bridge_AvGetSavedDataAddress();
void bridge_AvSendTVEncoderOption();
void bridge_AvSetSavedDataAddress();
void bridge_HalReadSMCTrayState();
void bridge_HalReadSMBusValue();
void bridge_HalWriteSMBusValue();
void bridge_HalReadWritePCISpace();
void bridge_HalRegisterShutdownNotification();
void bridge_HalReturnToFirmware();
void bridge_HalInitiateShutdown();
void bridge_HalIsResetOrShutdownPending();
void bridge_HalEnableSecureTrayEject();
void bridge_HalWriteSMCScratchRegister();
void bridge_KiUnlockDispatcherDatabase();
void bridge_PhyGetLinkState();
void bridge_PhyInitialize();
void bridge_FscGetCacheSize();
void bridge_FscSetCacheSize();
void bridge_FscInvalidateIdleBlocks();

// ---------------------------------------------------------------- settings and exceptions
void bridge_ExQueryNonVolatileSetting();
void bridge_ExSaveNonVolatileSetting();
void bridge_ExReadWriteRefurbInfo();
void bridge_ExRaiseException();
void bridge_ExRaiseStatus();

// ---------------------------------------------------------------- port buffers
void bridge_READ_PORT_BUFFER_UCHAR();
void bridge_READ_PORT_BUFFER_USHORT();
void bridge_READ_PORT_BUFFER_ULONG();
void bridge_WRITE_PORT_BUFFER_UCHAR();
void bridge_WRITE_PORT_BUFFER_USHORT();
void bridge_WRITE_PORT_BUFFER_ULONG();

// ---------------------------------------------------------------- crypto
void bridge_XcSHAInit();
void bridge_XcSHAUpdate();
void bridge_XcSHAFinal();
void bridge_XcRC4Key();
void bridge_XcRC4Crypt();
void bridge_XcHMAC();
void bridge_XcPKEncPublic();
void bridge_XcPKDecPrivate();
void bridge_XcPKGetKeyLen();
void bridge_XcVerifyPKCS1Signature();
void bridge_XcModExp();
void bridge_XcDESKeyParity();
void bridge_XcKeyTable();
void bridge_XcBlockCrypt();
void bridge_XcBlockCryptCBC();
void bridge_XcCryptService();
void bridge_XcUpdateCrypto();

// ---------------------------------------------------------------- sections
void bridge_XeLoadSection();
void bridge_XeUnloadSection();

// ---------------------------------------------------------------- memory
void bridge_NtAllocateVirtualMemory();
void bridge_NtFreeVirtualMemory();
void bridge_NtQueryVirtualMemory();
void bridge_NtProtectVirtualMemory();
void bridge_MmAllocateContiguousMemory();
void bridge_MmAllocateContiguousMemoryEx();
void bridge_MmFreeContiguousMemory();
void bridge_MmQueryAllocationSize();
void bridge_MmClaimGpuInstanceMemory();
void bridge_MmAllocateSystemMemory();
void bridge_MmFreeSystemMemory();
void bridge_MmCreateKernelStack();
void bridge_MmDeleteKernelStack();
void bridge_MmUnmapIoSpace();
void bridge_ExAllocatePool();
void bridge_ExAllocatePoolWithTag();
void bridge_ExFreePool();
void bridge_ExQueryPoolBlockSize();
void bridge_MmDbgAllocateMemory();
void bridge_MmDbgFreeMemory();
void bridge_MmDbgQueryAvailablePages();
void bridge_MmDbgWriteCheck();
void bridge_MmDbgReleaseAddress();
void bridge_MmIsAddressValid();
void bridge_MmPersistContiguousMemory();
void bridge_MmGetPhysicalAddress();
void bridge_MmSetAddressProtect();
void bridge_MmQueryAddressProtect();
void bridge_MmQueryStatistics();
void bridge_MmLockUnlockBufferPages();
void bridge_MmLockUnlockPhysicalPage();

// ---------------------------------------------------------------- unwinding and ANSI strings
void bridge_RtlUnwind();
void bridge_RtlInitAnsiString();
void bridge_RtlEqualString();

// The stack range [low, high) that RtlUnwind accepts exception records in
// for the calling thread: the stack limit (+8) and stack base (+4) of its
// guest thread block at the FS base. {0, 0} without a thread block.
struct GuestStackRange {
    uint32_t low;
    uint32_t high;
};
GuestStackRange xbox_unwind_stack_range();

// The file-cache size in pages (16 at start).
uint32_t xbox_fsc_cache_pages();
