// AutoPlay suppression while the player's drives come and go: a canceller
// in the running object table that the shell asks before AutoPlay, listed
// in the registry's AutoPlay cancellers, and on Vista and later the user's
// DisableAutoplay switched on for the run.
#pragma once

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <string>

// The canceller's class, fixed for this program; the same in the registry
// value, the class moniker and the object.
extern const CLSID CLSID_KvQueryCancelAutoplay;

class CQueryCancelAutoplay : public IQueryCancelAutoPlay {
 public:
  // Reference count 1; the filter is the drive letters that cancel.
  explicit CQueryCancelAutoplay(const std::wstring& filter);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // S_FALSE (cancel) when the path holds any character of the filter,
  // case-sensitively; S_OK otherwise.
  HRESULT STDMETHODCALLTYPE AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label,
                                          DWORD serialNumber) override;

 private:
  virtual ~CQueryCancelAutoplay() = default;
  LONG m_refCount;
  // A copy: the shell calls from COM's threads, and the program's filter
  // may change after this object exists.
  const std::wstring m_filter;
};

class CAutoPlayReject {
 public:
  // Lists the canceller's class in the registry and, on Vista and later,
  // switches DisableAutoplay on. Failures are ignored.
  CAutoPlayReject();
  // Does what Unregister has not done yet.
  ~CAutoPlayReject();

  // Registers a canceller in the running object table; a non-null filter
  // replaces the drive letters first. Needs COM on the calling thread.
  HRESULT Register(const wchar_t* filter);
  // Restores DisableAutoplay and revokes the registration; to be called
  // while COM is still initialised, before the application ends.
  void Unregister();
  std::wstring GetFilter() const;
  void SetDisableAutoplay();

  BOOL IsRegistered() const { return m_registered; }

 private:
  static DWORD MajorVersion();
  void RestoreDisableAutoplay();

  DWORD m_cookie;
  bool m_registered;
  DWORD m_savedDisableAutoplay;  // (DWORD)-1: nothing saved
  // Only a value this run switched on is switched back.
  bool m_changedDisableAutoplay;

  CAutoPlayReject(const CAutoPlayReject&) = delete;
  CAutoPlayReject& operator=(const CAutoPlayReject&) = delete;
};
