/*
 * Brings the updater image to the boot ROM through HID output reports. Open finds the device,
 * reopens it for overlapped writing, loads the firmware component, creates the write event and
 * last of all reads the report lengths and allocates the report buffers. Download depends on all
 * of these and passes a command report, then the data reports, to WriteReport one after another.
 * WriteReport waits on the global event, which the completion routine sets. Close gives up the
 * handle and the report buffers, while the component and the event go in Open and the destructor.
 */
#include "hid_device.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "build_settings.h"
#include "device_interfaces.h"
#include "fw_component.h"
#include "globals.h"
#include "updater.h"

// Global because the completion routine receives nothing but the overlapped record, which leads to
// no device object.
HANDLE g_hidWriteEvent = NULL;

namespace {

// Applied twice to a write that hangs, first to the write and after CancelIo to its routine, so a
// dead device can hold the caller for about 10 seconds.
const DWORD kWriteTimeoutMs = 5000;
// The command block needs 32 bytes of report.
const u16 kMinimumOutputReport = 32;

// ReadCapabilities looks these functions up by name at run time, so the types here must match the
// signatures and calling convention of hid.dll exactly.
typedef BOOLEAN(WINAPI* GetPreparsedDataFn)(HANDLE, PHIDP_PREPARSED_DATA*);
typedef BOOLEAN(WINAPI* FreePreparsedDataFn)(PHIDP_PREPARSED_DATA);
typedef NTSTATUS(WINAPI* GetCapsFn)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);

// Writes the id as four hex digits behind the prefix, 0x0A1 as 00a1 or 00A1, and searches the
// whole path for it. The search respects letter case, which is why callers ask for both spellings.
bool Contains(const wchar_t* path, const wchar_t* prefix, u16 id, bool upper) {
  wchar_t wanted[32];
  std::swprintf(wanted, 32, upper ? L"%ls%04X" : L"%ls%04x", prefix, id);
  return std::wcsstr(path, wanted) != nullptr;
}

void CloseWriteEvent() {
  if (g_hidWriteEvent) CloseHandle(g_hidWriteEvent);
  g_hidWriteEvent = NULL;
}

// Null when the module has no such export; callers test for that before the call.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

void PutLe32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

bool KvIsRecoveryHidPath(const wchar_t* path) {
  // The vendor id counts only right behind "hid#", while the product id is accepted anywhere in
  // the path.
  bool vendor = Contains(path, L"hid#vid_", KV_USB_VENDOR_ID, false) || Contains(path, L"HID#VID_", KV_USB_VENDOR_ID, true);
  bool product = false;
  for (u16 id : {KV_RECOVERY_PRODUCT_ID_1, KV_RECOVERY_PRODUCT_ID_2})
    product = product || Contains(path, L"pid_", id, false) || Contains(path, L"PID_", id, true);
  return vendor && product;
}

CKvHidDevice::CKvHidDevice(CKvUpdater* owner, std::string name)
    : CKvDevice(owner, name),
      m_handle(INVALID_HANDLE_VALUE),
      m_component(nullptr),
      m_write(nullptr),
      m_inputReport(nullptr),
      m_outputReport(nullptr) {
  std::memset(&m_caps, 0, sizeof(m_caps));
  // Drops the handle value without closing it, which relies on no other HID device object being
  // alive.
  g_hidWriteEvent = NULL;
}

CKvHidDevice::~CKvHidDevice() {
  delete m_component;
  m_component = nullptr;
  CloseWriteEvent();
  Close();
  // Null if an unfinished write took the record over; that record now belongs to the completion
  // routine.
  delete m_write;
}

void CKvHidDevice::FreeReportBuffers() {
  delete[] m_inputReport;
  delete[] m_outputReport;
  m_inputReport = nullptr;
  m_outputReport = nullptr;
}

// Can be called with nothing open. Afterwards Download refuses to run, as both the handle and the
// output report are gone.
ErrorCode CKvHidDevice::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
  FreeReportBuffers();
  return ERR_SUCCESS;
}

HANDLE CKvHidDevice::FindDevice(const GUID* interfaceClass, wchar_t* path, int pathSize) {
  return KvFindDeviceInterface(interfaceClass, path, pathSize, KvIsRecoveryHidPath);
}

// Can be repeated after any outcome, since it first releases what an earlier call acquired. A
// failure part way leaves the pieces obtained so far in place, but the output report is allocated
// last, so Download still refuses to start.
ErrorCode CKvHidDevice::Open() {
  OsKind os = CKvGlobals::GetOsKind();
  delete m_component;
  m_component = nullptr;
  CloseWriteEvent();
  Close();
  if (os == OS_WIN98 || os == OS_WINME) return m_lastError = ERR_UNSUPPORTED_OS;

  wchar_t path[MAX_PATH] = {0};
  HANDLE probe = FindDevice(&GUID_DEVINTERFACE_HID, path, MAX_PATH);
  if (probe == INVALID_HANDLE_VALUE) return m_lastError = ERR_NO_HID_INTERFACE;
  // The probe handle was not opened for overlapped use, which WriteFileEx needs, so only its path
  // is kept and the device is opened again.
  CloseHandle(probe);
  m_handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, NULL);
  if (m_handle == INVALID_HANDLE_VALUE) {
    // The :: selects the Windows function; the plain name would find the inherited member that
    // returns the object's own error code.
    m_systemError = static_cast<int>(::GetLastError());
    return m_lastError = ERR_NO_RECOVERY_DEVICE;
  }
  m_devicePath = path;

  CKvConfigInfo* config = m_owner->GetConfigInfo();
  u8 row = config->GetDriveIndexByTag(TAG_UPDATER);
  // 255 means that no drive row carries the tag; the row with tag 1 is then tried instead.
  if (row == 255) row = config->GetDriveIndexByTag(1);
  m_component = new (std::nothrow) CKvFwComponent(m_owner, row, m_owner->GetLanguage(), "CKvFwComponent");
  if (!m_component) return m_lastError = ERR_OUT_OF_MEMORY;
  if (m_component->GetLastError() != 0) return m_lastError = m_component->GetLastError();
  if (m_component->GetFormat() == FW_FORMAT_TEXT) return m_lastError = ERR_FIRMWARE_FILE_OPEN;

  // Manual reset and initially unsignalled: once the routine sets it, it stays set until
  // WriteReport resets it.
  g_hidWriteEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (!g_hidWriteEvent) {
    m_systemError = static_cast<int>(::GetLastError());
    return m_lastError = ERR_CREATE_EVENT;
  }
  return m_lastError = ReadCapabilities();
}

ErrorCode CKvHidDevice::ReadCapabilities() {
  std::memset(&m_caps, 0, sizeof(m_caps));
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // "\hid.dll" and its terminator take 9 characters: a directory of 251 characters still fits
  // MAX_PATH (260), one of 252 is refused.
  if (n == 0 || n + 9 > MAX_PATH) {
    m_systemError = static_cast<int>(::GetLastError());
    return ERR_NO_RECOVERY_DEVICE;
  }
  // The full path keeps LoadLibrary from searching other directories for a DLL of this name.
  std::wstring dll = std::wstring(dir, n) + L"\\hid.dll";
  HMODULE hid = LoadLibraryW(dll.c_str());
  if (!hid) {
    m_systemError = static_cast<int>(::GetLastError());
    return ERR_NO_RECOVERY_DEVICE;
  }
  GetPreparsedDataFn getPreparsed = Export<GetPreparsedDataFn>(hid, "HidD_GetPreparsedData");
  PHIDP_PREPARSED_DATA preparsed = NULL;
  if (!getPreparsed || !getPreparsed(m_handle, &preparsed)) {
    m_systemError = static_cast<int>(::GetLastError());
    FreeLibrary(hid);
    return ERR_NO_RECOVERY_DEVICE;
  }
  // The outcome is only noted for now, because the preparsed data and the library have to be
  // released before returning.
  bool haveCaps = false;
  GetCapsFn getCaps = Export<GetCapsFn>(hid, "HidP_GetCaps");
  if (getCaps && getCaps(preparsed, &m_caps) == HIDP_STATUS_SUCCESS)
    haveCaps = true;
  else
    m_systemError = static_cast<int>(::GetLastError());
  FreePreparsedDataFn freePreparsed = Export<FreePreparsedDataFn>(hid, "HidD_FreePreparsedData");
  if (!freePreparsed) {
    m_systemError = static_cast<int>(::GetLastError());
    FreeLibrary(hid);
    return ERR_NO_RECOVERY_DEVICE;
  }
  freePreparsed(preparsed);
  FreeLibrary(hid);
  // Without the report lengths there is nothing to send: the command block
  // alone needs 32 bytes of report.
  if (!haveCaps || m_caps.OutputReportByteLength < kMinimumOutputReport) return ERR_NO_RECOVERY_DEVICE;

  FreeReportBuffers();
  // A device without input reports is accepted; m_inputReport then stays null.
  if (m_caps.InputReportByteLength) {
    m_inputReport = new (std::nothrow) u8[m_caps.InputReportByteLength];
    if (!m_inputReport) return ERR_OUT_OF_MEMORY;
  }
  m_outputReport = new (std::nothrow) u8[m_caps.OutputReportByteLength];
  if (!m_outputReport) return ERR_OUT_OF_MEMORY;
  return ERR_SUCCESS;
}

ErrorCode CKvHidDevice::Download() {
  if (!m_component || !m_outputReport || m_handle == INVALID_HANDLE_VALUE) return m_lastError = ERR_NO_RECOVERY_DEVICE;
  const u32 length = m_caps.OutputReportByteLength;
  // Byte 0 of each report is the report id, so one byte less is left for the image.
  const u32 payload = length - 1;
  const u64 size = m_component->GetSize();
  // An empty or oversized image is no updater: nothing goes to the device.
  if (size == 0 || size > 0xFFFFFFFFull) return m_lastError = ERR_FIRMWARE_FILE_READ;
  u8* chunk = new (std::nothrow) u8[length];
  if (!chunk) return m_lastError = ERR_OUT_OF_MEMORY;

  u8* report = m_outputReport;
  std::memset(report, KVRX_BLTC_FILL, length);
  // Clears the id byte and the command block; only the rest of the report keeps the fill value.
  std::memset(report, 0, KVRX_BLTC_BLOCK_LENGTH + 1);
  report[0] = KVRX_HID_COMMAND_REPORT_ID;
  std::memcpy(report + KVRX_BLTC_OFFSET_SIGNATURE, KVRX_BLTC_SIGNATURE, 4);
  PutLe32(report + KVRX_BLTC_OFFSET_TAG, KVRX_BLTC_TAG);
  PutLe32(report + KVRX_BLTC_OFFSET_LENGTH, static_cast<u32>(size));
  u8* command = report + KVRX_BLTC_OFFSET_COMMAND;
  command[0] = KVRX_BLTC_COMMAND_DOWNLOAD;
  // The size goes out twice, little-endian in the header and big-endian here: 0x00012345 is 45 23
  // 01 00 there and 00 01 23 45 in the command.
  for (int i = 0; i < 4; ++i) command[1 + i] = static_cast<u8>(size >> (8 * (3 - i)));

  ErrorCode result = WriteReport(report, length);
  if (result != 0) {
    CancelIo(m_handle);
    delete[] chunk;
    return m_lastError = result;
  }
  // Rounded up: with 65-byte reports the payload is 64, and an image of 130 bytes needs (130 + 63)
  // / 64 = 3 reports. The last one is sent at full length too.
  const u64 reports = (size + payload - 1) / payload;
  for (u64 k = 0; k < reports; ++k) {
    m_component->GetBytes(static_cast<u32>(k * payload), payload, chunk);
    // The same buffer is refilled for each report, which is allowed because WriteReport succeeds
    // only after the completion routine has run.
    report = m_outputReport;
    report[0] = KVRX_HID_DATA_REPORT_ID;
    std::memcpy(report + 1, chunk, payload);
    result = WriteReport(report, length);
    if (result != 0) {
      if (k + 1 < reports) CancelIo(m_handle);
      break;
    }
  }
  delete[] chunk;
  return m_lastError = result;
}

// The report must be m_outputReport, because on a timeout that member is what the abandoned write
// record takes over.
ErrorCode CKvHidDevice::WriteReport(const u8* report, u32 length) {
  if (!m_write) m_write = new (std::nothrow) KvWriteRecord;
  if (!m_write) return ERR_OUT_OF_MEMORY;
  KvBeginWrite(m_write, length);
  // Has to come before the write: still set from the previous report, the event would end the wait
  // at once.
  ResetEvent(g_hidWriteEvent);
  if (!WriteFileEx(m_handle, report, length, &m_write->overlapped, WriteCompletion)) {
    m_systemError = static_cast<int>(::GetLastError());
    return ERR_FIRMWARE_FILE_WRITE;
  }
  // Windows runs the completion routine only while this thread waits alertably; in a plain wait
  // the event would never be set.
  const DWORD wait = KvWaitAlertable(g_hidWriteEvent, kWriteTimeoutMs);
  if (wait != WAIT_OBJECT_0) {
    // Timed out, or the shared event went with another object: either way
    // the write may still be pending.
    CancelIo(m_handle);
    // The report buffer stays with the write until the device lets it go.
    if (KvAbandonIfPending(&m_write, g_hidWriteEvent, kWriteTimeoutMs, m_outputReport)) m_outputReport = nullptr;
    return wait == WAIT_TIMEOUT ? ERR_DEVICE_TIMEOUT : ERR_FIRMWARE_FILE_WRITE;
  }
  return m_write->bytesWritten == 0 ? ERR_FIRMWARE_FILE_WRITE : ERR_SUCCESS;
}

// Runs on the thread that issued the write. For an abandoned write the event is left alone, since
// it may be closed by then or serve another object.
void CALLBACK CKvHidDevice::WriteCompletion(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  if (KvFinishWrite(overlapped, error, transferred)) SetEvent(g_hidWriteEvent);
}
