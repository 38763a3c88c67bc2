// One overlapped write at a time for the recovery-mode devices, finished by
// a completion routine that runs in the writing thread's alertable waits.
#pragma once

#include <windows.h>

#include "kv_types.h"

// The routine reaches its write through the overlapped record, the first
// member. A write whose routine had not run when its device gave up is
// abandoned: the record keeps the buffer under the write, and the routine,
// when it runs at last, frees both and touches nothing else.
struct KvWriteRecord {
  OVERLAPPED overlapped;
  u32 bytesWritten;
  u32 bytesExpected;
  int routineRan;
  int abandoned;
  u8* keptBuffer;
};

// Prepares the record for a write of length bytes.
void KvBeginWrite(KvWriteRecord* record, u32 length);
// For a completion routine: records the result and returns true, or frees
// an abandoned write and returns false (nothing to signal then).
bool KvFinishWrite(LPOVERLAPPED overlapped, DWORD error, DWORD transferred);
// An alertable wait for event; a wake-up by some other completion routine
// waits again for the rest of the time. WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD KvWaitAlertable(HANDLE event, DWORD milliseconds);
// After CancelIo of a timed-out write: waits up to milliseconds for its
// routine. When it has not run, the record takes buffer over and is left to
// the routine; *record is then null and true is returned.
bool KvAbandonIfPending(KvWriteRecord** record, HANDLE event, DWORD milliseconds, u8* buffer);
