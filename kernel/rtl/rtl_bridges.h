// Bridges of the kernel's Rtl, interlocked and read-write-lock exports.
//
// A bridge takes no host arguments: it reads the export's stack arguments
// at guest ESP (the dispatcher has already removed the return address, so
// ESP points at the first argument), or guest ECX/EDX for the exports of
// register convention, and leaves the result in guest EAX (EDX:EAX for
// 64-bit results). The dispatcher removes the argument bytes afterwards.
#pragma once

// Counted strings and characters.
void bridge_RtlInitUnicodeString();
void bridge_RtlCreateUnicodeString();
void bridge_RtlFreeUnicodeString();
void bridge_RtlFreeAnsiString();
void bridge_RtlCopyString();
void bridge_RtlCopyUnicodeString();
void bridge_RtlAppendStringToString();
void bridge_RtlAppendUnicodeStringToString();
void bridge_RtlAppendUnicodeToString();
void bridge_RtlCompareString();
void bridge_RtlCompareUnicodeString();
void bridge_RtlEqualUnicodeString();
void bridge_RtlUpperString();
void bridge_RtlDowncaseUnicodeString();
void bridge_RtlUpcaseUnicodeString();
void bridge_RtlAnsiStringToUnicodeString();
void bridge_RtlUnicodeStringToAnsiString();
void bridge_RtlLowerChar();
void bridge_RtlUpperChar();
void bridge_RtlDowncaseUnicodeChar();
void bridge_RtlUpcaseUnicodeChar();
void bridge_RtlMultiByteToUnicodeN();
void bridge_RtlMultiByteToUnicodeSize();
void bridge_RtlUnicodeToMultiByteN();
void bridge_RtlUpcaseUnicodeToMultiByteN();
void bridge_RtlUnicodeToMultiByteSize();

// Integers, memory, arithmetic, formatting, time fields, diagnostics.
void bridge_RtlCharToInteger();
void bridge_RtlUnicodeStringToInteger();
void bridge_RtlIntegerToChar();
void bridge_RtlIntegerToUnicodeString();
void bridge_RtlFillMemory();
void bridge_RtlFillMemoryUlong();
void bridge_RtlZeroMemory();
void bridge_RtlMoveMemory();
void bridge_RtlCompareMemory();
void bridge_RtlCompareMemoryUlong();
void bridge_RtlUlongByteSwap();
void bridge_RtlUshortByteSwap();
void bridge_RtlExtendedIntegerMultiply();
void bridge_RtlExtendedLargeIntegerDivide();
void bridge_RtlExtendedMagicDivide();
void bridge_RtlNtStatusToDosError();
void bridge_RtlSprintf();
void bridge_RtlSnprintf();
void bridge_RtlVsprintf();
void bridge_RtlVsnprintf();
void bridge_RtlTimeToTimeFields();
void bridge_RtlTimeFieldsToTime();
void bridge_RtlAssert();
void bridge_RtlRip();
void bridge_RtlRaiseException();
void bridge_RtlCaptureContext();
void bridge_RtlGetCallersAddress();
void bridge_RtlCaptureStackBackTrace();
void bridge_RtlWalkFrameChain();
void bridge_RtlMapGenericMask();

// Interlocked operations, interlocked lists, read-write locks.
void bridge_InterlockedIncrement();        // ECX
void bridge_InterlockedDecrement();        // ECX
void bridge_InterlockedExchange();         // ECX, EDX
void bridge_InterlockedExchangeAdd();      // ECX, EDX
void bridge_InterlockedCompareExchange();  // ECX, EDX, comparand in EAX
void bridge_InterlockedFlushSList();
void bridge_InterlockedPopEntrySList();
void bridge_InterlockedPushEntrySList();
void bridge_ExfInterlockedInsertHeadList();
void bridge_ExfInterlockedInsertTailList();
void bridge_ExfInterlockedRemoveHeadList();
void bridge_ExInterlockedAddLargeInteger();
void bridge_ExInterlockedAddLargeStatistic();
void bridge_ExInterlockedCompareExchange64();
void bridge_ExInitializeReadWriteLock();
void bridge_ExAcquireReadWriteLockExclusive();
void bridge_ExAcquireReadWriteLockShared();
void bridge_ExReleaseReadWriteLock();
