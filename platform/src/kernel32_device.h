// What DeviceIoControl, WriteFileEx and CancelIo act on. A kernel object
// that serves them (a simulated volume, a HID or bulk device) also derives
// from DeviceControl; the calls find it by a cross-cast. Internal to
// platform/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace kvwin {

class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  // A synchronous control request; sets the thread's last error on failure.
  virtual BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
    (void)code, (void)in, (void)inSize, (void)out, (void)outSize, (void)returned;
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // One overlapped write at offset: the Win32 error (0 on success) and the
  // bytes written. ERROR_INVALID_FUNCTION means the object takes no such
  // writes and WriteFileEx fails at once; any other error completes the
  // write with that error.
  virtual DWORD WriteAt(const void* buffer, DWORD size, uint64_t offset, DWORD* written) {
    (void)buffer, (void)size, (void)offset;
    *written = 0;
    return ERROR_INVALID_FUNCTION;
  }
  // An overlapped write that may finish later: done runs once, on any
  // thread, with the error and the bytes written. Any result but
  // ERROR_SUCCESS refuses the write with that error, and done never runs.
  virtual DWORD StartWrite(const void* buffer, DWORD size, uint64_t offset, std::function<void(DWORD, DWORD)> done) {
    DWORD written = 0;
    DWORD error = WriteAt(buffer, size, offset, &written);
    if (error == ERROR_INVALID_FUNCTION) return error;
    done(error, written);
    return ERROR_SUCCESS;
  }
  // Ends the calling thread's writes still pending on the object.
  virtual BOOL Cancel() { return TRUE; }
};

}  // namespace kvwin
