// SetupAPI's device-interface enumeration over the simulated machine's USB
// devices: a set is a snapshot of one class's interface paths.
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel32_handles.h"
#include "usb_bus.h"

namespace {

// The paths are filled once, when the set is made, so a member index keeps its meaning while
// devices come and go.
class DevInfoSet : public kvwin::KernelObject {
 public:
  GUID interfaceClass;
  std::vector<std::wstring> paths;
};

kvsim::UsbGuid ToSim(const GUID& g) {
  kvsim::UsbGuid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4, g.Data4, 8);
  return out;
}

// Gives null for a handle that is no such set; otherwise the shared pointer keeps the set alive
// until the calling function is done with it.
std::shared_ptr<DevInfoSet> Lookup(HDEVINFO set) { return kvwin::Lookup<DevInfoSet>(set); }

}  // namespace

// Only interface sets of a single class are supported. A class without devices still gives a valid
// set, whose first enumeration ends with ERROR_NO_MORE_ITEMS; failure is INVALID_HANDLE_VALUE, not
// null.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) {
  (void)enumerator, (void)parent;
  if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DevInfoSet>();
  set->interfaceClass = *classGuid;
  // Every device on the bus is present; DIGCF_PRESENT changes nothing.
  set->paths = kvsim::UsbBus::Get().InterfacePaths(ToSim(*classGuid));
  HANDLE h = kvwin::NewHandle(set);
  ::SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* interfaceClass,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
  (void)deviceInfo;
  auto s = Lookup(set);
  if (!s) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!interfaceClass || !data) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Callers count memberIndex up from 0 until this error. Asking for another class than the set
  // was made for looks like an empty list.
  if (*interfaceClass != s->interfaceClass || memberIndex >= s->paths.size()) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = s->interfaceClass;
  data->Flags = 1;  // SPINT_ACTIVE
  // Links this item to its path for SetupDiGetDeviceInterfaceDetailW. The index is stored plus
  // one, so that 0 marks a structure that was never filled: member 0 is stored as 1 and read back
  // as paths[0].
  data->Reserved = memberIndex + 1;
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
  (void)deviceInfo;
  auto s = Lookup(set);
  if (!s) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > s->paths.size()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring& path = s->paths[data->Reserved - 1];
  // The fixed part up to DevicePath plus the text and its terminator: 10 characters add 11 *
  // sizeof(WCHAR) bytes.
  DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                  (path.size() + 1) * sizeof(WCHAR));
  if (requiredSize) *requiredSize = need;
  // The usual first call passes no buffer and size 0, takes the size from requiredSize and expects
  // ERROR_INSUFFICIENT_BUFFER.
  if (!detail) {
    ::SetLastError(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the size of the declared structure, not of the caller's whole buffer, which is
  // detailSize.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < need) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // Checked first so that a handle of another kind is refused rather than closed.
  if (!Lookup(set)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(set);
}
