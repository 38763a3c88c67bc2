// Host Win32 subset, COM: GUIDs, IUnknown, HRESULT values and the
// apartment and class-object calls. The one class there is to create is the
// simulated machine's media device manager (platform/sdk/kv_wmdm.h).
#pragma once

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, IID, CLSID;
typedef const GUID* LPCGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000)))

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  // Objects are destroyed through Release only.
 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

extern const IID IID_IUnknown;

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17

// Per thread, counted: each successful CoInitializeEx (S_OK, or S_FALSE
// when the thread already was) needs its CoUninitialize; a second call
// with the other apartment model is RPC_E_CHANGED_MODE.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize(void);
// No server DLLs are ever loaded on the host: nothing to free.
void CoFreeUnusedLibraries(void);
void CoFreeAllLibraries(void);
// CO_E_NOTINITIALIZED on a thread without COM; REGDB_E_CLASSNOTREG for a
// class the machine does not have.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);

// --- task memory and GUID text ---
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in task memory.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);

// --- monikers and the running object table. Only what the program calls:
// a class moniker is made, registered under and released; the table is
// the process's own, which the simulated shell reads (sim/shell.h) ---
struct IMoniker : public IUnknown {
  // "clsid:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX:" for a class moniker; no
  // bind context is needed for it.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(void* bindContext, IMoniker* left, LPOLESTR* name) = 0;
};
typedef IMoniker* LPMONIKER;
HRESULT CreateClassMoniker(REFCLSID clsid, IMoniker** moniker);

#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1
#define ROTFLAGS_ALLOWANYCLIENT 0x2
#define MK_S_MONIKERALREADYREGISTERED ((HRESULT)0x000401E7L)
struct IRunningObjectTable : public IUnknown {
  // The table keeps a reference to the object until Revoke.
  virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  // E_INVALIDARG for a cookie the table does not hold.
  virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;
};
typedef IRunningObjectTable* LPRUNNINGOBJECTTABLE;
// CO_E_NOTINITIALIZED on a thread without COM.
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table);
