/*
 * Serves a simulated hid.dll: answers the module lookup for the DLL's full path, resolves its
 * exports by name and implements them. HidD_GetPreparsedData copies the capabilities of the USB
 * device behind a handle into a heap record, HidP_GetCaps reads them back from it, and
 * HidD_FreePreparsedData deletes it. The set of live records, guarded by its own lock, is what
 * both later calls check a pointer against before they dereference it.
 */
#include "hid_module.h"

#include <hidsdi.h>

#include <mutex>
#include <set>

#include "kernel32_module.h"
#include "machine.h"
#include "usb_device.h"

struct _HIDP_PREPARSED_DATA {
  kvsim::HidCapabilities caps;
};

namespace {

// Only the address of this byte matters: it serves as the module handle, and its value is not
// read.
char g_hidModule;

std::mutex& LiveLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Preparsed data handed out and not yet freed.
std::set<PHIDP_PREPARSED_DATA>& Live() {
  static auto* live = new std::set<PHIDP_PREPARSED_DATA>();
  return *live;
}

bool IsLive(PHIDP_PREPARSED_DATA p) {
  std::lock_guard<std::mutex> g(LiveLock());
  return Live().count(p) != 0;
}

}  // namespace

namespace kvwin {

HMODULE HidModuleFor(const std::wstring& upperName, const std::wstring& upperSystemDirectory) {
  if (upperName == upperSystemDirectory + L"\\HID.DLL") return reinterpret_cast<HMODULE>(&g_hidModule);
  return nullptr;
}

bool IsHidModule(HMODULE module) { return module == reinterpret_cast<HMODULE>(&g_hidModule); }

void HidModuleProc(LPCSTR name, FARPROC* proc) {
  *proc = nullptr;
  // The ordinal test comes before the name is read, because an ordinal is a small number and not a
  // pointer to text.
  if (name && !IS_INTRESOURCE(name) && !kvsim::Machine::Get().IsExportMissing("hid.dll", name)) {
    std::string n = name;
    if (n == "HidD_GetPreparsedData") *proc = AsFarProc(&HidD_GetPreparsedData);
    if (n == "HidD_FreePreparsedData") *proc = AsFarProc(&HidD_FreePreparsedData);
    if (n == "HidP_GetCaps") *proc = AsFarProc(&HidP_GetCaps);
  }
  if (!*proc) ::SetLastError(ERROR_PROC_NOT_FOUND);
}

}  // namespace kvwin

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
  auto usb = kvwin::Lookup<kvwin::UsbHandle>(device);
  if (!usb) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  kvsim::HidCapabilities caps;
  if (!preparsed || !usb->Face().GetHidCapabilities(&caps)) {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  auto* data = new _HIDP_PREPARSED_DATA{caps};
  {
    std::lock_guard<std::mutex> g(LiveLock());
    Live().insert(data);
  }
  *preparsed = data;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
  {
    std::lock_guard<std::mutex> g(LiveLock());
    // Erasing under the lock decides who owns the record: of two calls with the same pointer only
    // one goes on to the delete. Null is not in the set either, so it gives FALSE.
    if (!Live().erase(preparsed)) return FALSE;
  }
  delete preparsed;
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
  if (!caps || !IsLive(preparsed)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *caps = HIDP_CAPS();
  caps->Usage = preparsed->caps.usage;
  caps->UsagePage = preparsed->caps.usagePage;
  caps->InputReportByteLength = preparsed->caps.inputReportLength;
  caps->OutputReportByteLength = preparsed->caps.outputReportLength;
  caps->FeatureReportByteLength = preparsed->caps.featureReportLength;
  return HIDP_STATUS_SUCCESS;
}
