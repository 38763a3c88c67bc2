/*
 * Walks a SetupAPI device set by index: each interface's path is fetched, copied to the caller's
 * buffer, offered to accept() and opened, until one opens. The set is released at the single exit
 * behind the loop.
 */
#include "device_interfaces.h"

#include <setupapi.h>

#include <new>

HANDLE KvFindDeviceInterface(const GUID* interfaceClass, wchar_t* path, int pathSize,
                             const std::function<bool(const wchar_t*)>& accept) {
  HANDLE found = INVALID_HANDLE_VALUE;
  if (!path || pathSize < 1) return found;
  HDEVINFO set = SetupDiGetClassDevsW(interfaceClass, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, NULL, interfaceClass, index, &data)) {
      if (::GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    DWORD needed = 0;
    // This call has no buffer and is expected to fail; it only reports the size that the second
    // call needs.
    SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &needed, NULL);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    u8* block = new (std::nothrow) u8[needed];
    if (!block) break;
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block);
    // The size of this build's record, not of its path: 6 on 32-bit Windows.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    bool ok = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, NULL, NULL) != FALSE;
    if (ok) {
      int n = 0;
      // The buffer is overwritten for each interface, so after a search without result it can hold
      // a rejected path. Callers must go by the handle.
      for (; n < pathSize - 1 && detail->DevicePath[n]; ++n) path[n] = detail->DevicePath[n];
      path[n] = 0;
    }
    delete[] block;
    // accept() judges the copied path, as cut to the buffer.
    if (!ok || !accept(path)) continue;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           0, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      found = h;
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}
