// COM apartments per thread and the creation of the one class the machine
// has.
#include "ole32_com.h"

#include <kv_wmdm.h>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// The count of joins not yet undone on this thread; model has meaning only while count is above 0.
struct Apartment {
  int count = 0;
  DWORD model = 0;
};

thread_local Apartment t_apartment;

}  // namespace

bool kvwin::IsComInitialized() { return t_apartment.count > 0; }

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  // Only the apartment bit is compared later; other flags are ignored and cannot cause a mode
  // conflict.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.count > 0) {
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.count;
    // S_FALSE is a success that was counted, so it needs its own CoUninitialize.
    // RPC_E_CHANGED_MODE was not counted and needs none.
    return S_FALSE;
  }
  t_apartment.model = model;
  t_apartment.count = 1;
  return S_OK;
}

void CoFreeUnusedLibraries(void) {}

void CoFreeAllLibraries(void) {}

void CoUninitialize(void) {
  if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The context may hold other bits too, but must include the in-process one.
  if (!(context & CLSCTX_INPROC_SERVER) || clsid != CLSID_MediaDevMgr) return REGDB_E_CLASSNOTREG;
  return kvwin::CreateMediaDeviceManager(iid, object);
}
