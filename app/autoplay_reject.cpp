/*
 * Keeps Windows from starting AutoPlay during the run, in two ways. Constructing a CAutoPlayReject
 * lists the canceller's class in the registry and, from major version 6 on, switches the user's
 * DisableAutoplay to 1; Register then puts a CQueryCancelAutoplay into the running object table,
 * whose AllowAutoPlay answers the shell. Unregister undoes the switch and the table entry, while
 * the class stays listed. The drive letters live in the global g_driveLetters, and each canceller
 * copies them when it is created.
 */
#include "autoplay_reject.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "globals.h"

// {6B1D3A52-9C4E-4F1B-A7D2-3E58C0F4B917}
const CLSID CLSID_KvQueryCancelAutoplay = {0x6B1D3A52, 0x9C4E, 0x4F1B, {0xA7, 0xD2, 0x3E, 0x58, 0xC0, 0xF4, 0xB9, 0x17}};

namespace {

const wchar_t kCancelKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";
const wchar_t kHandlersKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const wchar_t kDisableAutoplay[] = L"DisableAutoplay";
const DWORD kNothingSaved = static_cast<DWORD>(-1);

// The class ID is the name of the value, which carries no data. Closes the key in either case, so
// the caller must not use it again.
void ListCanceller(HKEY key, const std::wstring& text) {
  ::RegSetValueExW(key, text.c_str(), 0, REG_SZ, nullptr, 0);
  ::RegCloseKey(key);
}

}  // namespace

// ---- CQueryCancelAutoplay

CQueryCancelAutoplay::CQueryCancelAutoplay(const std::wstring& filter) : m_refCount(1), m_filter(filter) {}

HRESULT CQueryCancelAutoplay::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQueryCancelAutoPlay)) {
    AddRef();
    *object = static_cast<IQueryCancelAutoPlay*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQueryCancelAutoplay::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refCount)); }

ULONG CQueryCancelAutoplay::Release() {
  LONG left = ::InterlockedDecrement(&m_refCount);
  // The count was copied to a local first, because the object no longer exists when the function
  // returns.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CQueryCancelAutoplay::AllowAutoPlay(LPCWSTR path, DWORD contentType, LPCWSTR label, DWORD serialNumber) {
  (void)contentType, (void)label, (void)serialNumber;
  // With the filter "EF" the path "E:\" is cancelled, while "G:\" and "e:\" are allowed. A null
  // path is allowed too.
  if (path && std::wcspbrk(path, m_filter.c_str())) return S_FALSE;
  return S_OK;
}

// ---- CAutoPlayReject

CAutoPlayReject::CAutoPlayReject()
    : m_cookie(0), m_registered(false), m_savedDisableAutoplay(kNothingSaved), m_changedDisableAutoplay(false) {
  // Major version 5 covers Windows 2000 and XP, 6 begins with Vista. A failed version query gives
  // 0 and counts as older.
  if (MajorVersion() > 5) SetDisableAutoplay();
  LPOLESTR clsid = nullptr;
  if (FAILED(::StringFromCLSID(CLSID_KvQueryCancelAutoplay, &clsid)) || !clsid) return;
  std::wstring text;
  // The registry list wants the class ID without the braces that StringFromCLSID puts around it.
  for (const wchar_t* p = clsid; *p; ++p)
    if (*p != L'{' && *p != L'}') text += *p;
  ::CoTaskMemFree(clsid);
  HKEY key = nullptr;
  if (::RegCreateKeyW(HKEY_LOCAL_MACHINE, kCancelKey, &key) == ERROR_SUCCESS) ListCanceller(key, text);
  // The 64-bit shell of a 64-bit Windows reads its own view.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCancelKey, 0, KEY_WOW64_64KEY | KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    ListCanceller(key, text);
}

CAutoPlayReject::~CAutoPlayReject() { Unregister(); }

DWORD CAutoPlayReject::MajorVersion() {
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return 0;
  return info.dwMajorVersion;
}

void CAutoPlayReject::SetDisableAutoplay() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kHandlersKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  // Anything but a four-byte number is not the switch we know.
  if (::RegQueryValueExW(key, kDisableAutoplay, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(value)) {
    m_savedDisableAutoplay = value;
    // Only a 0 is changed. A value already at 1 leaves m_changedDisableAutoplay false, so the end
    // of the run does not touch the user's own choice.
    if (value == 0) {
      DWORD on = 1;
      m_changedDisableAutoplay = ::RegSetValueExW(key, kDisableAutoplay, 0, REG_DWORD, reinterpret_cast<BYTE*>(&on),
                                                  sizeof(on)) == ERROR_SUCCESS;
    }
  }
  ::RegCloseKey(key);
}

void CAutoPlayReject::RestoreDisableAutoplay() {
  if (!m_changedDisableAutoplay || m_savedDisableAutoplay == kNothingSaved) return;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kHandlersKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD value = m_savedDisableAutoplay;
  // The flag is cleared only after a successful write; if it fails, the destructor's call to
  // Unregister tries once more.
  if (::RegSetValueExW(key, kDisableAutoplay, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof(value)) ==
      ERROR_SUCCESS)
    m_changedDisableAutoplay = false;
  ::RegCloseKey(key);
}

std::wstring CAutoPlayReject::GetFilter() const { return g_driveLetters; }

// Creates the canceller, enters it under its class moniker and remembers the cookie that
// Unregister needs. An earlier entry is revoked only once the new one stands, so a failure leaves
// the old one working.
HRESULT CAutoPlayReject::Register(const wchar_t* filter) {
  if (filter) g_driveLetters = filter;
  IMoniker* moniker = nullptr;
  HRESULT hr = ::CreateClassMoniker(CLSID_KvQueryCancelAutoplay, &moniker);
  if (FAILED(hr)) return hr;
  IRunningObjectTable* table = nullptr;
  hr = ::GetRunningObjectTable(0, &table);
  if (SUCCEEDED(hr)) {
    CQueryCancelAutoplay* canceller = new (std::nothrow) CQueryCancelAutoplay(g_driveLetters);
    IUnknown* unknown = nullptr;
    hr = canceller ? canceller->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
      DWORD cookie = 0;
      // The flag makes the table hold a strong reference, which keeps the canceller alive after
      // this function has released its own.
      hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, unknown, moniker, &cookie);
      if (SUCCEEDED(hr)) {
        // A second registration would leave the first one's cookie behind.
        if (m_registered) table->Revoke(m_cookie);
        m_cookie = cookie;
        m_registered = true;
      }
      unknown->Release();
    }
    // Drops the reference from construction: the count went from 1 to 2 with QueryInterface, and
    // after both releases only the table's hold remains. If registering failed, this deletes the
    // object.
    if (canceller) canceller->Release();
    table->Release();
  }
  moniker->Release();
  return hr;
}

void CAutoPlayReject::Unregister() {
  if (MajorVersion() > 5) RestoreDisableAutoplay();
  // Makes a second call harmless: the destructor runs this again after the application has already
  // called it and COM is gone.
  if (!m_registered) return;
  IRunningObjectTable* table = nullptr;
  if (SUCCEEDED(::GetRunningObjectTable(0, &table)) && table) {
    table->Revoke(m_cookie);
    table->Release();
    m_registered = false;
    m_cookie = 0;
  }
}
