/*
 * Follows one overlapped write from its preparation to its completion routine, whether that
 * routine runs in time or only after the writer has given up; the record's two flags decide who
 * frees the memory.
 */
#include "overlapped_write.h"

#include <cstring>

void KvBeginWrite(KvWriteRecord* record, u32 length) {
  std::memset(record, 0, sizeof(*record));
  record->bytesExpected = length;
}

bool KvFinishWrite(LPOVERLAPPED overlapped, DWORD error, DWORD transferred) {
  KvWriteRecord* record = reinterpret_cast<KvWriteRecord*>(overlapped);
  if (record->abandoned) {
    delete[] record->keptBuffer;
    delete record;
    return false;
  }
  record->routineRan = 1;
  // A short transfer counts as nothing written: 512 bytes of an expected 4096 are stored as 0,
  // which the writer reads as failure.
  record->bytesWritten = (error == 0 && transferred == record->bytesExpected) ? transferred : 0;
  return true;
}

DWORD KvWaitAlertable(HANDLE event, DWORD milliseconds) {
  DWORD start = GetTickCount();
  for (;;) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    DWORD spent = GetTickCount() - start;
    DWORD left = spent >= milliseconds ? 0 : milliseconds - spent;
    DWORD result = WaitForSingleObjectEx(event, left, TRUE);
    if (result != WAIT_IO_COMPLETION) return result;
  }
}

bool KvAbandonIfPending(KvWriteRecord** record, HANDLE event, DWORD milliseconds, u8* buffer) {
  DWORD start = GetTickCount();
  while (!(*record)->routineRan) {
    DWORD spent = GetTickCount() - start;
    if (spent >= milliseconds) break;
    if (WaitForSingleObjectEx(event, milliseconds - spent, TRUE) == WAIT_FAILED) break;
  }
  if ((*record)->routineRan) return false;
  (*record)->abandoned = 1;
  (*record)->keptBuffer = buffer;
  *record = nullptr;
  return true;
}
