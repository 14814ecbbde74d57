// The table of kernel exports by ordinal: export name, stdcall argument bytes
// and bridge, one row per ordinal (1..378).
//
// Argument bytes: the bytes of stack arguments the export takes (the
// dispatcher removes them after the bridge); kData marks an export bound to
// an object of the kernel data block instead of a bridge; kNone an ordinal
// with neither a bridge nor a size. Register-convention exports (the
// Interlocked family, KfRaiseIrql, IofCallDriver, ...) and variadic exports
// (DbgPrint, RtlSprintf, ...) take 0 bytes.
//
// A function export whose bridge is null here is bound to
// bridge_not_implemented, which logs the export's name once and answers
// STATUS_NOT_IMPLEMENTED; replace the null with the bridge once it exists.
#include <atomic>
#include <cstdio>

#include "kernel/core/bridges.h"
#include "kernel/core/kernel.h"
#include "kernel/files/dirs.h"
#include "kernel/files/files.h"
#include "kernel/files/io.h"
#include "kernel/hal/hal_bridges.h"
#include "kernel/irq/irq_bridges.h"
#include "kernel/rtl/rtl_bridges.h"
#include "kernel/threads/critsec.h"
#include "kernel/threads/obref.h"
#include "kernel/threads/sync.h"
#include "kernel/threads/threads.h"
#include "runtime/cpu.h"

namespace {

constexpr int32_t kData = -2;
constexpr int32_t kNone = -1;

struct OrdinalRow {
    uint32_t ordinal;
    const char* name;
    int32_t arg_bytes;
    KernelBridge bridge;
};

// clang-format off
constexpr OrdinalRow kOrdinals[kKernelSlotCount] = {
    {1, "AvGetSavedDataAddress", 0, bridge_AvGetSavedDataAddress},
    {2, "AvSendTVEncoderOption", 16, bridge_AvSendTVEncoderOption},
    {3, "AvSetDisplayMode", 24, bridge_AvSetDisplayMode},
    {4, "AvSetSavedDataAddress", 4, bridge_AvSetSavedDataAddress},
    {5, "DbgBreakPoint", 0, bridge_DbgBreakPoint},
    {6, "DbgBreakPointWithStatus", 4, bridge_DbgBreakPointWithStatus},
    {7, "DbgLoadImageSymbols", 12, bridge_DbgLoadImageSymbols},
    {8, "DbgPrint", 0, bridge_DbgPrint},
    {9, "HalReadSMCTrayState", 8, bridge_HalReadSMCTrayState},
    {10, "DbgPrompt", 8, bridge_DbgPrompt},
    {11, "DbgUnLoadImageSymbols", 12, bridge_DbgUnLoadImageSymbols},
    {12, "ExAcquireReadWriteLockExclusive", 4, bridge_ExAcquireReadWriteLockExclusive},
    {13, "ExAcquireReadWriteLockShared", 4, bridge_ExAcquireReadWriteLockShared},
    {14, "ExAllocatePool", 4, bridge_ExAllocatePool},
    {15, "ExAllocatePoolWithTag", 8, bridge_ExAllocatePoolWithTag},
    {16, "ExEventObjectType", kData, nullptr},
    {17, "ExFreePool", 4, bridge_ExFreePool},
    {18, "ExInitializeReadWriteLock", 4, bridge_ExInitializeReadWriteLock},
    {19, "ExInterlockedAddLargeInteger", 12, bridge_ExInterlockedAddLargeInteger},
    {20, "ExInterlockedAddLargeStatistic", 8, bridge_ExInterlockedAddLargeStatistic},
    {21, "ExInterlockedCompareExchange64", 16, bridge_ExInterlockedCompareExchange64},
    {22, "ExMutantObjectType", kData, nullptr},
    {23, "ExQueryPoolBlockSize", 4, bridge_ExQueryPoolBlockSize},
    {24, "ExQueryNonVolatileSetting", 20, bridge_ExQueryNonVolatileSetting},
    {25, "ExReadWriteRefurbInfo", 12, bridge_ExReadWriteRefurbInfo},
    {26, "ExRaiseException", 4, bridge_ExRaiseException},
    {27, "ExRaiseStatus", 4, bridge_ExRaiseStatus},
    {28, "ExReleaseReadWriteLock", 4, bridge_ExReleaseReadWriteLock},
    {29, "ExSaveNonVolatileSetting", 16, bridge_ExSaveNonVolatileSetting},
    {30, "ExSemaphoreObjectType", kData, nullptr},
    {31, "ExTimerObjectType", kData, nullptr},
    {32, "ExfInterlockedInsertHeadList", 8, bridge_ExfInterlockedInsertHeadList},
    {33, "ExfInterlockedInsertTailList", 8, bridge_ExfInterlockedInsertTailList},
    {34, "ExfInterlockedRemoveHeadList", 4, bridge_ExfInterlockedRemoveHeadList},
    {35, "FscGetCacheSize", 0, bridge_FscGetCacheSize},
    {36, "FscInvalidateIdleBlocks", 0, bridge_FscInvalidateIdleBlocks},
    {37, "FscSetCacheSize", 4, bridge_FscSetCacheSize},
    {38, "HalClearSoftwareInterrupt", 4, bridge_HalClearSoftwareInterrupt},
    {39, "HalDisableSystemInterrupt", 8, bridge_HalDisableSystemInterrupt},
    {40, "HalDiskCachePartitionCount", kData, nullptr},
    {41, "HalDiskModelNumber", kData, nullptr},
    {42, "HalDiskSerialNumber", kData, nullptr},
    {43, "HalEnableSystemInterrupt", 8, bridge_IrqStub},
    {44, "HalGetInterruptVector", 8, bridge_HalGetInterruptVector},
    {45, "HalReadSMBusValue", 16, bridge_HalReadSMBusValue},
    {46, "HalReadWritePCISpace", 24, bridge_HalReadWritePCISpace},
    {47, "HalRegisterShutdownNotification", 8, bridge_HalRegisterShutdownNotification},
    {48, "HalRequestSoftwareInterrupt", 4, bridge_HalRequestSoftwareInterrupt},
    {49, "HalReturnToFirmware", 4, bridge_HalReturnToFirmware},
    {50, "HalWriteSMBusValue", 16, bridge_HalWriteSMBusValue},
    {51, "InterlockedCompareExchange", 0, bridge_InterlockedCompareExchange},
    {52, "InterlockedDecrement", 0, bridge_InterlockedDecrement},
    {53, "InterlockedIncrement", 0, bridge_InterlockedIncrement},
    {54, "InterlockedExchange", 0, bridge_InterlockedExchange},
    {55, "InterlockedExchangeAdd", 0, bridge_InterlockedExchangeAdd},
    {56, "InterlockedFlushSList", 0, bridge_InterlockedFlushSList},
    {57, "InterlockedPopEntrySList", 0, bridge_InterlockedPopEntrySList},
    {58, "InterlockedPushEntrySList", 0, bridge_InterlockedPushEntrySList},
    {59, "IoAllocateIrp", 8, bridge_IoAllocateIrp},
    {60, "IoBuildAsynchronousFsdRequest", 28, bridge_IoBuildAsynchronousFsdRequest},
    {61, "IoBuildDeviceIoControlRequest", 36, bridge_IoBuildDeviceIoControlRequest},
    {62, "IoBuildSynchronousFsdRequest", 28, bridge_IoBuildSynchronousFsdRequest},
    {63, "IoCheckShareAccess", 20, bridge_IoCheckShareAccess},
    {64, "IoCompletionObjectType", kData, nullptr},
    {65, "IoCreateDevice", 24, bridge_IoCreateDevice},
    {66, "IoCreateFile", 40, bridge_IoCreateFile},
    {67, "IoCreateSymbolicLink", 8, bridge_IoCreateSymbolicLink},
    {68, "IoDeleteDevice", 4, bridge_IoDeleteDevice},
    {69, "IoDeleteSymbolicLink", 4, bridge_IoDeleteSymbolicLink},
    {70, "IoDeviceObjectType", kData, nullptr},
    {71, "IoFileObjectType", kData, nullptr},
    {72, "IoFreeIrp", 4, bridge_IoFreeIrp},
    {73, "IoInitializeIrp", 12, bridge_IoInitializeIrp},
    {74, "IoInvalidDeviceRequest", 8, bridge_IoInvalidDeviceRequest},
    {75, "IoQueryFileInformation", 20, bridge_IoQueryFileInformation},
    {76, "IoQueryVolumeInformation", 20, bridge_IoQueryVolumeInformation},
    {77, "IoQueueThreadIrp", 4, bridge_IoQueueThreadIrp},
    {78, "IoRemoveShareAccess", 8, bridge_IoRemoveShareAccess},
    {79, "IoSetIoCompletion", 20, bridge_IoSetIoCompletion},
    {80, "IoSetShareAccess", 20, bridge_IoSetShareAccess},
    {81, "IoStartNextPacket", 8, bridge_IoStartNextPacket},
    {82, "IoStartNextPacketByKey", 12, bridge_IoStartNextPacketByKey},
    {83, "IoStartPacket", 16, bridge_IoStartPacket},
    {84, "IoSynchronousDeviceIoControlRequest", 32, bridge_IoSynchronousDeviceIoControlRequest},
    {85, "IoSynchronousFsdRequest", 20, bridge_IoSynchronousFsdRequest},
    {86, "IofCallDriver", 0, bridge_IofCallDriver},
    {87, "IofCompleteRequest", 0, bridge_IofCompleteRequest},
    {88, "KdDebuggerEnabled", 0, bridge_KdDebuggerEnabled},
    {89, "KdDebuggerNotPresent", 0, bridge_KdDebuggerNotPresent},
    {90, "IoDismountVolume", 4, bridge_IoDismountVolume},
    {91, "IoDismountVolumeByName", 4, bridge_IoDismountVolumeByName},
    {92, "KeAlertResumeThread", 4, bridge_IrqStub},
    {93, "KeAlertThread", 8, bridge_KeAlertThread},
    {94, "KeBoostPriorityThread", 8, bridge_IrqStub},
    {95, "KeBugCheck", 4, bridge_KeBugCheck},
    {96, "KeBugCheckEx", 20, bridge_KeBugCheckEx},
    {97, "KeCancelTimer", 4, bridge_KeCancelTimer},
    {98, "KeConnectInterrupt", 4, bridge_KeConnectInterrupt},
    {99, "KeDelayExecutionThread", 12, bridge_KeDelayExecutionThread},
    {100, "KeDisconnectInterrupt", 4, bridge_KeDisconnectInterrupt},
    {101, "KeEnterCriticalRegion", 0, bridge_IrqStub},
    {102, "MmGlobalData", 0, bridge_MmGlobalData},
    {103, "KeGetCurrentIrql", 0, bridge_IrqStub},
    {104, "KeGetCurrentThread", 0, bridge_IrqStub},
    {105, "KeInitializeApc", 24, bridge_KeInitializeApc},
    {106, "KeInitializeDeviceQueue", 4, bridge_KeInitializeDeviceQueue},
    {107, "KeInitializeDpc", 12, bridge_KeInitializeDpc},
    {108, "KeInitializeEvent", 12, bridge_KeInitializeEvent},
    {109, "KeInitializeInterrupt", 28, bridge_KeInitializeInterrupt},
    {110, "KeInitializeMutant", 8, bridge_KeInitializeMutant},
    {111, "KeInitializeQueue", 8, bridge_KeInitializeQueue},
    {112, "KeInitializeSemaphore", 12, bridge_KeInitializeSemaphore},
    {113, "KeInitializeTimerEx", 8, bridge_KeInitializeTimerEx},
    {114, "KeInsertByKeyDeviceQueue", 12, bridge_KeQueueStub},
    {115, "KeInsertDeviceQueue", 8, bridge_KeQueueStub},
    {116, "KeInsertHeadQueue", 8, bridge_KeQueueStub},
    {117, "KeInsertQueue", 8, bridge_KeQueueStub},
    {118, "KeInsertQueueApc", 16, bridge_KeInsertQueueApc},
    {119, "KeInsertQueueDpc", 12, bridge_KeInsertQueueDpc},
    {120, "KeInterruptTime", 0, bridge_KeInterruptTime},
    {121, "KeIsExecutingDpc", 0, bridge_IrqStub},
    {122, "KeLeaveCriticalRegion", 0, bridge_IrqStub},
    {123, "KePulseEvent", 12, bridge_KePulseEvent},
    {124, "KeQueryBasePriorityThread", 4, bridge_KeQueryBasePriorityThread},
    {125, "KeQueryInterruptTime", 0, bridge_KeQueryInterruptTime},
    {126, "KeQueryPerformanceCounter", 0, bridge_KeQueryPerformanceCounter},
    {127, "KeQueryPerformanceFrequency", 0, bridge_KeQueryPerformanceFrequency},
    {128, "KeQuerySystemTime", 4, bridge_KeQuerySystemTime},
    {129, "KeRaiseIrqlToDpcLevel", 0, bridge_KeRaiseIrqlToDpcLevel},
    {130, "KeRaiseIrqlToSynchLevel", 0, bridge_IrqStub},
    {131, "KeReleaseMutant", 16, bridge_KeReleaseMutant},
    {132, "KeReleaseSemaphore", 16, bridge_KeReleaseSemaphore},
    {133, "KeRemoveByKeyDeviceQueue", 8, bridge_KeQueueStub},
    {134, "KeRemoveDeviceQueue", 4, bridge_KeQueueStub},
    {135, "KeRemoveEntryDeviceQueue", 8, bridge_KeQueueStub},
    {136, "KeRemoveQueue", 4, bridge_KeQueueStub},
    {137, "KeRemoveQueueDpc", 4, bridge_KeRemoveQueueDpc},
    {138, "KeResetEvent", 4, bridge_KeResetEvent},
    {139, "KeRestoreFloatingPointState", 4, bridge_KeRestoreFloatingPointState},
    {140, "KeResumeThread", 4, nullptr},
    {141, "KeRundownQueue", 4, bridge_KeQueueStub},
    {142, "KeSaveFloatingPointState", 4, bridge_KeSaveFloatingPointState},
    {143, "KeSetBasePriorityThread", 8, bridge_KeSetBasePriorityThread},
    {144, "KeSetDisableBoostThread", 8, bridge_IrqStub},
    {145, "KeSetEvent", 12, bridge_KeSetEvent},
    {146, "KeSetEventBoostPriority", 8, bridge_KeSetEventBoostPriority},
    {147, "KeSetPriorityProcess", 8, bridge_IrqStub},
    {148, "KeSetPriorityThread", 8, bridge_IrqStub},
    {149, "KeSetTimer", 16, bridge_KeSetTimer},
    {150, "KeSetTimerEx", 20, bridge_KeSetTimerEx},
    {151, "KeStallExecutionProcessor", 4, bridge_KeStallExecutionProcessor},
    {152, "KeSuspendThread", 4, nullptr},
    {153, "KeSynchronizeExecution", 12, bridge_KeSynchronizeExecution},
    {154, "KeSystemTime", 0, bridge_KeSystemTime},
    {155, "KeTestAlertThread", 4, bridge_IrqStub},
    {156, "KeTickCount", kData, nullptr},
    {157, "KeTimeIncrement", kData, nullptr},
    {158, "KeWaitForMultipleObjects", 32, bridge_KeWaitForMultipleObjects},
    {159, "KeWaitForSingleObject", 20, bridge_KeWaitForSingleObject},
    {160, "KfRaiseIrql", 0, bridge_KfRaiseIrql},
    {161, "KfLowerIrql", 0, bridge_KfLowerIrql},
    {162, "KiBugCheckData", 0, bridge_KiBugCheckData},
    {163, "KiUnlockDispatcherDatabase", 4, bridge_KiUnlockDispatcherDatabase},
    {164, "LaunchDataPage", kData, nullptr},
    {165, "MmAllocateContiguousMemory", 4, bridge_MmAllocateContiguousMemory},
    {166, "MmAllocateContiguousMemoryEx", 20, bridge_MmAllocateContiguousMemoryEx},
    {167, "MmAllocateSystemMemory", 8, bridge_MmAllocateSystemMemory},
    {168, "MmClaimGpuInstanceMemory", 8, bridge_MmClaimGpuInstanceMemory},
    {169, "MmCreateKernelStack", 8, bridge_MmCreateKernelStack},
    {170, "MmDeleteKernelStack", 8, bridge_MmDeleteKernelStack},
    {171, "MmFreeContiguousMemory", 4, bridge_MmFreeContiguousMemory},
    {172, "MmFreeSystemMemory", 8, bridge_MmFreeSystemMemory},
    {173, "MmGetPhysicalAddress", 4, bridge_MmGetPhysicalAddress},
    {174, "MmIsAddressValid", 4, bridge_MmIsAddressValid},
    {175, "MmLockUnlockBufferPages", 12, bridge_MmLockUnlockBufferPages},
    {176, "MmLockUnlockPhysicalPage", 8, bridge_MmLockUnlockPhysicalPage},
    {177, "MmMapIoSpace", 12, bridge_MmMapIoSpace},
    {178, "MmPersistContiguousMemory", 12, bridge_MmPersistContiguousMemory},
    {179, "MmQueryAddressProtect", 4, bridge_MmQueryAddressProtect},
    {180, "MmQueryAllocationSize", 4, bridge_MmQueryAllocationSize},
    {181, "MmQueryStatistics", 4, bridge_MmQueryStatistics},
    {182, "MmSetAddressProtect", 12, bridge_MmSetAddressProtect},
    {183, "MmUnmapIoSpace", 8, bridge_MmUnmapIoSpace},
    {184, "NtAllocateVirtualMemory", 20, bridge_NtAllocateVirtualMemory},
    {185, "NtCancelTimer", 8, bridge_NtCancelTimer},
    {186, "NtClearEvent", 4, bridge_NtClearEvent},
    {187, "NtClose", 4, bridge_NtClose},
    {188, "NtCreateDirectoryObject", 8, bridge_NtCreateDirectoryObject},
    {189, "NtCreateEvent", 16, bridge_NtCreateEvent},
    {190, "NtCreateFile", 36, bridge_NtCreateFile},
    {191, "NtCreateIoCompletion", 16, bridge_ObjectStub},
    {192, "NtCreateMutant", 12, bridge_NtCreateMutant},
    {193, "NtCreateSemaphore", 16, bridge_NtCreateSemaphore},
    {194, "NtCreateTimer", 12, bridge_NtCreateTimer},
    {195, "NtDeleteFile", 4, bridge_NtDeleteFile},
    {196, "NtDeviceIoControlFile", 40, bridge_NtDeviceIoControlFile},
    {197, "NtDuplicateObject", 12, bridge_NtDuplicateObject},
    {198, "NtFlushBuffersFile", 8, bridge_NtFlushBuffersFile},
    {199, "NtFreeVirtualMemory", 12, bridge_NtFreeVirtualMemory},
    {200, "NtFsControlFile", 40, bridge_NtFsControlFile},
    {201, "NtOpenDirectoryObject", 12, bridge_ObjectStub},
    {202, "NtOpenFile", 24, bridge_NtOpenFile},
    {203, "NtOpenSymbolicLinkObject", 8, bridge_NtOpenSymbolicLinkObject},
    {204, "NtProtectVirtualMemory", 16, bridge_NtProtectVirtualMemory},
    {205, "NtPulseEvent", 8, bridge_NtPulseEvent},
    {206, "NtQueueApcThread", 20, bridge_ObjectStub},
    {207, "NtQueryDirectoryFile", 40, bridge_NtQueryDirectoryFile},
    {208, "NtQueryDirectoryObject", 28, bridge_ObjectStub},
    {209, "NtQueryEvent", 16, bridge_ObjectStub},
    {210, "NtQueryFullAttributesFile", 8, bridge_NtQueryFullAttributesFile},
    {211, "NtQueryInformationFile", 20, bridge_NtQueryInformationFile},
    {212, "NtQueryIoCompletion", 20, bridge_ObjectStub},
    {213, "NtQueryMutant", 20, bridge_ObjectStub},
    {214, "NtQuerySemaphore", 20, bridge_ObjectStub},
    {215, "NtQuerySymbolicLinkObject", 12, bridge_NtQuerySymbolicLinkObject},
    {216, "NtQueryTimer", 20, bridge_ObjectStub},
    {217, "NtQueryVirtualMemory", 8, bridge_NtQueryVirtualMemory},
    {218, "NtQueryVolumeInformationFile", 20, bridge_NtQueryVolumeInformationFile},
    {219, "NtReadFile", 32, bridge_NtReadFile},
    {220, "NtReadFileScatter", 32, bridge_ObjectStub},
    {221, "NtReleaseMutant", 8, bridge_NtReleaseMutant},
    {222, "NtReleaseSemaphore", 12, bridge_NtReleaseSemaphore},
    {223, "NtRemoveIoCompletion", 20, bridge_ObjectStub},
    {224, "NtResumeThread", 8, bridge_NtResumeThread},
    {225, "NtSetEvent", 8, bridge_NtSetEvent},
    {226, "NtSetInformationFile", 20, bridge_NtSetInformationFile},
    {227, "NtSetIoCompletion", 20, bridge_ObjectStub},
    {228, "NtSetSystemTime", 8, bridge_NtSetSystemTime},
    {229, "NtSetTimerEx", 32, bridge_NtSetTimerEx},
    {230, "NtSignalAndWaitForSingleObjectEx", 20, bridge_ObjectStub},
    {231, "NtSuspendThread", 8, bridge_NtSuspendThread},
    {232, "NtUserIoApcDispatcher", 12, bridge_NtUserIoApcDispatcher},
    {233, "NtWaitForSingleObject", 12, bridge_NtWaitForSingleObject},
    {234, "NtWaitForSingleObjectEx", 16, bridge_NtWaitForSingleObjectEx},
    {235, "NtWaitForMultipleObjectsEx", 24, bridge_NtWaitForMultipleObjectsEx},
    {236, "NtWriteFile", 32, bridge_NtWriteFile},
    {237, "NtWriteFileGather", 32, bridge_ObjectStub},
    {238, "NtYieldExecution", 0, bridge_NtYieldExecution},
    {239, "ObCreateObject", 28, bridge_ObjectStub},
    {240, "ObDirectoryObjectType", 0, bridge_ObDirectoryObjectType},
    {241, "ObInsertObject", 24, bridge_ObjectStub},
    {242, "ObMakeTemporaryObject", 4, bridge_ObjectStub},
    {243, "ObOpenObjectByName", 16, bridge_ObjectStub},
    {244, "ObOpenObjectByPointer", 20, bridge_ObjectStub},
    {245, "ObpObjectHandleTable", 0, bridge_ObpObjectHandleTable},
    {246, "ObReferenceObjectByHandle", 12, bridge_ObReferenceObjectByHandle},
    {247, "ObReferenceObjectByName", 20, bridge_ObReferenceObjectByName},
    {248, "ObReferenceObjectByPointer", 4, bridge_ObjectStub},
    {249, "ObSymbolicLinkObjectType", 0, bridge_ObSymbolicLinkObjectType},
    {250, "ObfDereferenceObject", 0, bridge_ObfDereferenceObject},
    {251, "ObfReferenceObject", 0, bridge_ObfReferenceObject},
    {252, "PhyGetLinkState", 4, bridge_PhyGetLinkState},
    {253, "PhyInitialize", 8, bridge_PhyInitialize},
    {254, "PsCreateSystemThread", 28, bridge_PsCreateSystemThread},
    {255, "PsCreateSystemThreadEx", 40, bridge_PsCreateSystemThreadEx},
    {256, "PsQueryStatistics", 4, bridge_PsQueryStatistics},
    {257, "PsSetCreateThreadNotifyRoutine", 8, bridge_IrqStub},
    {258, "PsTerminateSystemThread", 4, bridge_PsTerminateSystemThread},
    {259, "PsThreadObjectType", kData, nullptr},
    {260, "RtlAnsiStringToUnicodeString", 12, bridge_RtlAnsiStringToUnicodeString},
    {261, "RtlAppendStringToString", 8, bridge_RtlAppendStringToString},
    {262, "RtlAppendUnicodeStringToString", 8, bridge_RtlAppendUnicodeStringToString},
    {263, "RtlAppendUnicodeToString", 8, bridge_RtlAppendUnicodeToString},
    {264, "RtlAssert", 12, bridge_RtlAssert},
    {265, "RtlCaptureContext", 4, bridge_RtlCaptureContext},
    {266, "RtlCaptureStackBackTrace", 20, bridge_RtlCaptureStackBackTrace},
    {267, "RtlCharToInteger", 12, bridge_RtlCharToInteger},
    {268, "RtlCompareMemory", 12, bridge_RtlCompareMemory},
    {269, "RtlCompareMemoryUlong", 12, bridge_RtlCompareMemoryUlong},
    {270, "RtlCompareString", 12, bridge_RtlCompareString},
    {271, "RtlCompareUnicodeString", 12, bridge_RtlCompareUnicodeString},
    {272, "RtlCopyString", 8, bridge_RtlCopyString},
    {273, "RtlCopyUnicodeString", 8, bridge_RtlCopyUnicodeString},
    {274, "RtlCreateUnicodeString", 8, bridge_RtlCreateUnicodeString},
    {275, "RtlDowncaseUnicodeChar", 4, bridge_RtlDowncaseUnicodeChar},
    {276, "RtlDowncaseUnicodeString", 12, bridge_RtlDowncaseUnicodeString},
    {277, "RtlEnterCriticalSection", 4, bridge_RtlEnterCriticalSection},
    {278, "RtlEnterCriticalSectionAndRegion", 4, bridge_RtlEnterCriticalSectionAndRegion},
    {279, "RtlEqualString", 12, bridge_RtlEqualString},
    {280, "RtlEqualUnicodeString", 12, bridge_RtlEqualUnicodeString},
    {281, "RtlExtendedIntegerMultiply", 12, bridge_RtlExtendedIntegerMultiply},
    {282, "RtlExtendedLargeIntegerDivide", 16, bridge_RtlExtendedLargeIntegerDivide},
    {283, "RtlExtendedMagicDivide", 16, bridge_RtlExtendedMagicDivide},
    {284, "RtlFillMemory", 12, bridge_RtlFillMemory},
    {285, "RtlFillMemoryUlong", 12, bridge_RtlFillMemoryUlong},
    {286, "RtlFreeAnsiString", 4, bridge_RtlFreeAnsiString},
    {287, "RtlFreeUnicodeString", 4, bridge_RtlFreeUnicodeString},
    {288, "RtlGetCallersAddress", 8, bridge_RtlGetCallersAddress},
    {289, "RtlInitAnsiString", 8, bridge_RtlInitAnsiString},
    {290, "RtlInitUnicodeString", 8, bridge_RtlInitUnicodeString},
    {291, "RtlInitializeCriticalSection", 4, bridge_RtlInitializeCriticalSection},
    {292, "RtlIntegerToChar", 16, bridge_RtlIntegerToChar},
    {293, "RtlIntegerToUnicodeString", 12, bridge_RtlIntegerToUnicodeString},
    {294, "RtlLeaveCriticalSection", 4, bridge_RtlLeaveCriticalSection},
    {295, "RtlLeaveCriticalSectionAndRegion", 4, bridge_RtlLeaveCriticalSectionAndRegion},
    {296, "RtlLowerChar", 4, bridge_RtlLowerChar},
    {297, "RtlMapGenericMask", 8, bridge_RtlMapGenericMask},
    {298, "RtlMoveMemory", 12, bridge_RtlMoveMemory},
    {299, "RtlMultiByteToUnicodeN", 20, bridge_RtlMultiByteToUnicodeN},
    {300, "RtlMultiByteToUnicodeSize", 12, bridge_RtlMultiByteToUnicodeSize},
    {301, "RtlNtStatusToDosError", 4, bridge_RtlNtStatusToDosError},
    {302, "RtlRaiseException", 4, bridge_RtlRaiseException},
    {303, "RtlRaiseStatus", 4, bridge_RtlRaiseStatus},
    {304, "RtlTimeFieldsToTime", 8, bridge_RtlTimeFieldsToTime},
    {305, "RtlTimeToTimeFields", 8, bridge_RtlTimeToTimeFields},
    {306, "RtlTryEnterCriticalSection", 4, bridge_RtlTryEnterCriticalSection},
    {307, "RtlUlongByteSwap", 4, bridge_RtlUlongByteSwap},
    {308, "RtlUnicodeStringToAnsiString", 12, bridge_RtlUnicodeStringToAnsiString},
    {309, "RtlUnicodeStringToInteger", 12, bridge_RtlUnicodeStringToInteger},
    {310, "RtlUnicodeToMultiByteN", 20, bridge_RtlUnicodeToMultiByteN},
    {311, "RtlUnicodeToMultiByteSize", 12, bridge_RtlUnicodeToMultiByteSize},
    {312, "RtlUnwind", 16, bridge_RtlUnwind},
    {313, "RtlUpcaseUnicodeChar", 4, bridge_RtlUpcaseUnicodeChar},
    {314, "RtlUpcaseUnicodeString", 12, bridge_RtlUpcaseUnicodeString},
    {315, "RtlUpcaseUnicodeToMultiByteN", 20, bridge_RtlUpcaseUnicodeToMultiByteN},
    {316, "RtlUpperChar", 4, bridge_RtlUpperChar},
    {317, "RtlUpperString", 8, bridge_RtlUpperString},
    {318, "RtlUshortByteSwap", 4, bridge_RtlUshortByteSwap},
    {319, "RtlWalkFrameChain", 12, bridge_RtlWalkFrameChain},
    {320, "RtlZeroMemory", 8, bridge_RtlZeroMemory},
    {321, "XboxEEPROMKey", 0, bridge_XboxEEPROMKey},
    {322, "XboxHardwareInfo", kData, nullptr},
    {323, "XboxHDKey", kData, nullptr},
    {324, "XboxKrnlVersion", kData, nullptr},
    {325, "XboxSignatureKey", kData, nullptr},
    {326, "XeImageFileName", kData, nullptr},
    {327, "XeLoadSection", 4, bridge_XeLoadSection},
    {328, "XeUnloadSection", 4, bridge_XeUnloadSection},
    {329, "READ_PORT_BUFFER_UCHAR", 12, bridge_READ_PORT_BUFFER_UCHAR},
    {330, "READ_PORT_BUFFER_USHORT", 12, bridge_READ_PORT_BUFFER_USHORT},
    {331, "READ_PORT_BUFFER_ULONG", 12, bridge_READ_PORT_BUFFER_ULONG},
    {332, "WRITE_PORT_BUFFER_UCHAR", 12, bridge_WRITE_PORT_BUFFER_UCHAR},
    {333, "WRITE_PORT_BUFFER_USHORT", 12, bridge_WRITE_PORT_BUFFER_USHORT},
    {334, "WRITE_PORT_BUFFER_ULONG", 12, bridge_WRITE_PORT_BUFFER_ULONG},
    {335, "XcSHAInit", 4, bridge_XcSHAInit},
    {336, "XcSHAUpdate", 12, bridge_XcSHAUpdate},
    {337, "XcSHAFinal", 8, bridge_XcSHAFinal},
    {338, "XcRC4Key", 12, bridge_XcRC4Key},
    {339, "XcRC4Crypt", 12, bridge_XcRC4Crypt},
    {340, "XcHMAC", 28, bridge_XcHMAC},
    {341, "XcPKEncPublic", 12, bridge_XcPKEncPublic},
    {342, "XcPKDecPrivate", 12, bridge_XcPKDecPrivate},
    {343, "XcPKGetKeyLen", 4, bridge_XcPKGetKeyLen},
    {344, "XcVerifyPKCS1Signature", 12, bridge_XcVerifyPKCS1Signature},
    {345, "XcModExp", 20, bridge_XcModExp},
    {346, "XcDESKeyParity", 8, bridge_XcDESKeyParity},
    {347, "XcKeyTable", 12, bridge_XcKeyTable},
    {348, "XcBlockCrypt", 20, bridge_XcBlockCrypt},
    {349, "XcBlockCryptCBC", 28, bridge_XcBlockCryptCBC},
    {350, "XcCryptService", 8, bridge_XcCryptService},
    {351, "XcUpdateCrypto", 8, bridge_XcUpdateCrypto},
    {352, "RtlRip", 12, bridge_RtlRip},
    {353, "XboxLANKey", kData, nullptr},
    {354, "XboxAlternateSignatureKeys", kData, nullptr},
    {355, "XePublicKeyData", kData, nullptr},
    {356, "HalBootSMCVideoMode", kData, nullptr},
    {357, "IdexChannelObject", kData, nullptr},
    {358, "HalIsResetOrShutdownPending", 0, bridge_HalIsResetOrShutdownPending},
    {359, "IoMarkIrpMustComplete", 4, bridge_IoMarkIrpMustComplete},
    {360, "HalInitiateShutdown", 0, bridge_HalInitiateShutdown},
    {361, "RtlSnprintf", 0, bridge_RtlSnprintf},
    {362, "RtlSprintf", 0, bridge_RtlSprintf},
    {363, "RtlVsnprintf", 0, bridge_RtlVsnprintf},
    {364, "RtlVsprintf", 0, bridge_RtlVsprintf},
    {365, "HalEnableSecureTrayEject", 0, bridge_HalEnableSecureTrayEject},
    {366, "HalWriteSMCScratchRegister", 4, bridge_HalWriteSMCScratchRegister},
    {367, nullptr, kNone, nullptr},
    {368, nullptr, kNone, nullptr},
    {369, nullptr, kNone, nullptr},
    {370, nullptr, kNone, nullptr},
    {371, nullptr, kNone, nullptr},
    {372, nullptr, kNone, nullptr},
    {373, nullptr, kNone, nullptr},
    {374, "MmDbgAllocateMemory", 8, bridge_MmDbgAllocateMemory},
    {375, "MmDbgFreeMemory", 8, bridge_MmDbgFreeMemory},
    {376, "MmDbgQueryAvailablePages", 0, bridge_MmDbgQueryAvailablePages},
    {377, "MmDbgReleaseAddress", 8, bridge_MmDbgReleaseAddress},
    {378, "MmDbgWriteCheck", 8, bridge_MmDbgWriteCheck},
};
// clang-format on

constexpr bool rows_in_order() {
    for (uint32_t i = 0; i < kKernelSlotCount; ++i) {
        if (kOrdinals[i].ordinal != i + 1) return false;
        if (kOrdinals[i].arg_bytes >= 0 && kOrdinals[i].arg_bytes % 4 != 0) return false;
    }
    return true;
}
static_assert(rows_in_order(), "one row per ordinal, in order, sizes in whole words");

const OrdinalRow* row(uint32_t ordinal) {
    if (ordinal == 0 || ordinal > kKernelSlotCount) return nullptr;
    return &kOrdinals[ordinal - 1];
}

// Objects of the kernel data block, by ordinal: guest offset from the
// block's start.
struct DataRow {
    uint32_t ordinal;
    int32_t offset;
};
constexpr DataRow kDataOffsets[] = {
    {322, 0x000}, {324, 0x010}, {156, 0x020}, {164, 0x030}, {259, 0x040}, {16, 0x050},
    {326, 0x060}, {64, 0x070},  {70, 0x080},  {22, 0x090},  {30, 0x0A0},  {31, 0x0B0},
    {71, 0x0C0},  {157, 0x0D0}, {356, 0x0E0}, {323, 0x100}, {325, 0x110}, {353, 0x120},
    {354, 0x130}, {355, 0x300}, {41, 0x420},  {42, 0x460},  {40, 0x4A0},  {357, 0x500},
};
static_assert(sizeof kDataOffsets / sizeof kDataOffsets[0] == 24);

std::atomic<bool> s_not_implemented_logged[kKernelSlotCount + 1];

}  // namespace

KernelBridge bridge_for_ordinal(uint32_t ordinal) {
    const OrdinalRow* r = row(ordinal);
    return r ? r->bridge : nullptr;
}

int32_t stdcall_args_for_ordinal(uint32_t ordinal) {
    const OrdinalRow* r = row(ordinal);
    return r && r->arg_bytes >= 0 ? r->arg_bytes : -1;
}

const char* kernel_ordinal_name(uint32_t ordinal) {
    const OrdinalRow* r = row(ordinal);
    return r ? r->name : nullptr;
}

int kernel_ordinal_is_data(uint32_t ordinal) {
    const OrdinalRow* r = row(ordinal);
    return r && r->arg_bytes == kData ? 1 : 0;
}

int32_t kernel_data_offset(uint32_t ordinal) {
    for (const DataRow& d : kDataOffsets) {
        if (d.ordinal == ordinal) return d.offset;
    }
    return -1;
}

void bridge_not_implemented() {
    const uint32_t slot = g_cpu.dispatch_slot;
    const uint32_t ordinal = slot < kKernelSlotCount ? g_slot_ordinals[slot] : 0;
    const uint32_t flag = ordinal <= kKernelSlotCount ? ordinal : 0;
    if (!s_not_implemented_logged[flag].exchange(true)) {
        const char* name = kernel_ordinal_name(ordinal);
        std::fprintf(stderr,
                     "  [KERNEL] %s (ordinal %u) is not implemented yet; answering "
                     "STATUS_NOT_IMPLEMENTED\n",
                     name ? name : "unknown export", ordinal);
        std::fflush(stderr);
    }
    g_cpu.eax = STATUS_NOT_IMPLEMENTED;
}
