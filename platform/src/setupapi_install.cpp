// SetupCopyOEMInfW over the simulated driver store.
#include <setupapi.h>

#include <string>

#include "kernel32_file.h"
#include "windows_install.h"

// Hands the INF to the driver store, then reports the name the store gave it. The store is called
// before the buffer size is looked at, so a failure with ERROR_INSUFFICIENT_BUFFER does not mean
// that nothing was copied.
BOOL SetupCopyOEMInfW(LPCWSTR sourceInfFileName, LPCWSTR sourceMediaLocation, DWORD sourceMediaType, DWORD copyStyle,
                      LPWSTR destinationInfFileName, DWORD destinationInfFileNameSize, PDWORD requiredSize,
                      LPWSTR* destinationInfFileNameComponent) {
  if (!sourceInfFileName || (sourceMediaType == SPOST_PATH && !sourceMediaLocation) ||
      (destinationInfFileNameSize && !destinationInfFileName)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string inf = kvwin::ResolvePath(sourceInfFileName);
  std::string source;
  if (sourceMediaType == SPOST_PATH) {
    source = kvwin::ResolvePath(sourceMediaLocation);
  } else {
    // Without a source path, the INF's own directory is the source.
    size_t slash = inf.rfind('/');
    source = slash == std::string::npos ? "." : inf.substr(0, slash);
  }
  std::string oem;
  DWORD error = kvsim::DriverStore::Get().CopyOemInf(inf, source, (copyStyle & SP_COPY_NOOVERWRITE) != 0, &oem);
  // The store may give a name together with an error, so the name is passed on in both cases and
  // the error is still returned.
  if (!oem.empty()) {
    std::wstring name = kvwin::WidenUtf8(oem);
    for (wchar_t& c : name)
      if (c == L'/') c = L'\\';
    if (requiredSize) *requiredSize = static_cast<DWORD>(name.size() + 1);
    if (destinationInfFileName) {
      // The size must have room for the terminator: a name of 10 characters needs 11. An error
      // from the store takes precedence over the short buffer.
      if (destinationInfFileNameSize <= name.size()) {
        if (!error) error = ERROR_INSUFFICIENT_BUFFER;
      } else {
        name.copy(destinationInfFileName, name.size());
        destinationInfFileName[name.size()] = L'\0';
        if (destinationInfFileNameComponent)
          *destinationInfFileNameComponent = destinationInfFileName + name.rfind(L'\\') + 1;
      }
    }
  }
  ::SetLastError(error);
  return error ? FALSE : TRUE;
}
