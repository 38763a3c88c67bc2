// Host Win32 subset, the shell's AutoPlay cancel interface.
#pragma once

#include <windows.h>

// Asked by the shell before AutoPlay starts for a new volume: S_FALSE
// cancels it, S_OK lets it go on.
struct IQueryCancelAutoPlay : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label,
                                                  DWORD serialNumber) = 0;
};

extern const IID IID_IQueryCancelAutoPlay;
