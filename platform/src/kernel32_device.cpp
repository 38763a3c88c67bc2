#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kernel32_device.h"
#include "kernel32_handles.h"
#include "kernel32_sync.h"
#include "usb_device.h"

namespace {

std::shared_ptr<kvwin::DeviceControl> LookupDevice(HANDLE handle) {
  return std::dynamic_pointer_cast<kvwin::DeviceControl>(kvwin::LookupHandle(handle));
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPOVERLAPPED overlapped) {
  if (!returned && !overlapped) {
    // Windows writes the count through this pointer: a caller that passes
    // none works here only by luck, so no caller gets past the host.
    std::fprintf(stderr, "DeviceIoControl(0x%08X): no byte count and no overlapped record\n",
                 static_cast<unsigned>(code));
    std::abort();
  }
  auto object = LookupDevice(device);
  if (!object) {
    // A plain file takes no control requests; a bad handle is a bad handle.
    ::SetLastError(kvwin::LookupHandle(device) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD count = 0;
  // Success leaves the caller's last error alone, whatever the device did
  // on the way.
  DWORD before = ::GetLastError();
  BOOL ok = object->IoControl(code, in, inSize, out, outSize, &count);
  DWORD error = ok ? before : ::GetLastError();
  if (returned) *returned = count;
  // Requests complete at once: an overlapped caller finds its record done
  // and its event set.
  if (ok && overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = count;
    if (overlapped->hEvent) ::SetEvent(overlapped->hEvent);
  }
  ::SetLastError(error);
  return ok;
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  if (!overlapped || !completion) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // USB devices take their writes asynchronously: they may stay pending.
  if (auto usb = kvwin::Lookup<kvwin::UsbHandle>(file)) return usb->WriteEx(buffer, size, overlapped, completion);
  auto object = LookupDevice(file);
  if (!object) {
    ::SetLastError(kvwin::LookupHandle(file) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint64_t offset = (static_cast<uint64_t>(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset;
  const ULONG_PTR kStatusPending = 0x103;
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  // The completion routine runs in this thread's next alertable wait, never
  // inside the call, as on Windows: callers count completions around it.
  std::thread::id self = std::this_thread::get_id();
  DWORD refused = object->StartWrite(buffer, size, offset, [=](DWORD error, DWORD written) {
    overlapped->Internal = error;
    overlapped->InternalHigh = written;
    kvwin::QueueApc(self, [=]() { completion(error, written, overlapped); });
  });
  if (refused != ERROR_SUCCESS) {
    overlapped->Internal = 0;
    ::SetLastError(refused);
    return FALSE;
  }
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  if (!kvwin::LookupHandle(file)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto usb = kvwin::Lookup<kvwin::UsbHandle>(file)) return usb->Cancel();
  auto object = LookupDevice(file);
  return object ? object->Cancel() : TRUE;
}
