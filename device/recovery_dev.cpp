/*
 * Streams the updater image to the recovery driver in plain overlapped writes, with no command
 * report ahead of it. Open locates the device, by interface class or by numbered name depending on
 * the Windows version, then loads the component and creates the event. Download cuts the image
 * into chunks and hands them to Write, which waits until the completion routine signals the global
 * event. Close releases the component, the event and the handle together, so Download needs a new
 * Open after it.
 */
#include "recovery_dev.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device_interfaces.h"
#include "fw_component.h"
#include "globals.h"
#include "updater.h"

HANDLE g_recoveryWriteEvent = NULL;

namespace {

// Covers the write itself; after a cancel, Write allows the routine a further 5000 ms.
const DWORD kWriteTimeoutMs = 1000;
const u32 kChunk = KVRX_RECOVERY_WRITE_SIZE;

// WriteFileEx requires a handle opened with FILE_FLAG_OVERLAPPED.
HANDLE OpenDriverDevice(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                     NULL);
}

}  // namespace

CKvRecoveryDev::CKvRecoveryDev(CKvUpdater* owner, std::string name)
    : CKvDevice(owner, name),
      m_handle(INVALID_HANDLE_VALUE),
      m_component(nullptr),
      m_write(nullptr),
      m_buffer(nullptr) {}

CKvRecoveryDev::~CKvRecoveryDev() {
  Close();
  delete m_write;
}

// Resets each member it releases, so Open and the destructor can call it in any state.
ErrorCode CKvRecoveryDev::Close() {
  delete m_component;
  m_component = nullptr;
  if (g_recoveryWriteEvent) CloseHandle(g_recoveryWriteEvent);
  g_recoveryWriteEvent = NULL;
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
  return ERR_SUCCESS;
}

// Accepts any path, because the interface class alone already singles out the recovery driver's
// devices.
HANDLE CKvRecoveryDev::FindDevice(const GUID* interfaceClass, wchar_t* path, int pathSize) {
  return KvFindDeviceInterface(interfaceClass, path, pathSize, [](const wchar_t*) { return true; });
}

ErrorCode CKvRecoveryDev::Open() {
  OsKind os = CKvGlobals::GetOsKind();
  Close();
  wchar_t path[MAX_PATH] = {0};
  if (os == OS_WINXP64 || os == OS_VISTA || os == OS_VISTA64) {
    HANDLE probe = FindDevice(&GUID_DEVINTERFACE_RECOVERY_DRIVER, path, MAX_PATH);
    // Closed before the second open, which shares for reading only and could be refused while the
    // probe still holds write access.
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    m_handle = probe != INVALID_HANDLE_VALUE ? OpenDriverDevice(path) : INVALID_HANDLE_VALUE;
    if (m_handle == INVALID_HANDLE_VALUE) {
      m_systemError = static_cast<int>(::GetLastError());
      return m_lastError = ERR_NO_RECOVERY_DEVICE;
    }
  } else {
    // Tries the numbers 0 to 99 and stops at the first that opens. If none does, the system error
    // reported is that of number 99.
    for (int n = 0; n < 100 && m_handle == INVALID_HANDLE_VALUE; ++n) {
      std::swprintf(path, MAX_PATH, KVRX_RECOVERY_DEVICE_NAME, n);
      m_handle = OpenDriverDevice(path);
      if (m_handle == INVALID_HANDLE_VALUE) m_systemError = static_cast<int>(::GetLastError());
    }
    if (m_handle == INVALID_HANDLE_VALUE) return m_lastError = ERR_NO_RECOVERY_DEVICE;
  }
  m_devicePath = path;

  CKvConfigInfo* config = m_owner->GetConfigInfo();
  u8 row = 255;
  // Any error from the updater lookup leads to the row with tag 1.
  if (config->GetUpdaterDriveIndex(&row) != 0) row = config->GetDriveIndexByTag(1);
  m_component = new (std::nothrow) CKvFwComponent(m_owner, row, m_owner->GetLanguage(), "CKvFwComponent");
  if (!m_component) return m_lastError = ERR_OUT_OF_MEMORY;
  if (m_component->GetLastError() != 0) return m_lastError = m_component->GetLastError();
  if (m_component->GetFormat() == FW_FORMAT_TEXT) return m_lastError = ERR_FIRMWARE_FILE_OPEN;

  g_recoveryWriteEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (!g_recoveryWriteEvent) {
    m_systemError = static_cast<int>(::GetLastError());
    return m_lastError = ERR_CREATE_EVENT;
  }
  return m_lastError = ERR_SUCCESS;
}

ErrorCode CKvRecoveryDev::Download() {
  if (!m_component || m_handle == INVALID_HANDLE_VALUE) return m_lastError = ERR_NO_RECOVERY_DEVICE;
  const u64 size = m_component->GetSize();
  // An empty or oversized image is no updater: nothing goes to the device.
  if (size == 0 || size > 0xFFFFFFFFull) return m_lastError = ERR_FIRMWARE_FILE_READ;
  const u64 writes = (size + kChunk - 1) / kChunk;
  // With 4096-byte chunks, 10000 bytes make 3 writes, the last of 1808. An exact 8192 bytes make
  // 2, and the last is a full 4096 rather than 0.
  const u32 last = size % kChunk ? static_cast<u32>(size % kChunk) : kChunk;
  // Held in a member so that Write can recognise it and skip the copy, and so that an abandoned
  // write can take it away from Download.
  m_buffer = new (std::nothrow) u8[kChunk];
  if (!m_buffer) return m_lastError = ERR_OUT_OF_MEMORY;

  ErrorCode result = ERR_SUCCESS;
  for (u64 k = 0; k + 1 < writes && result == 0; ++k) {
    m_component->GetBytes(static_cast<u32>(k * kChunk), kChunk, m_buffer);
    result = Write(m_buffer, kChunk);
  }
  if (result == 0) {
    // A whole chunk is requested although the image may end earlier, so the buffer is cleared of
    // the previous chunk first; only the remaining bytes are sent.
    std::memset(m_buffer, 0, kChunk);
    m_component->GetBytes(static_cast<u32>((writes - 1) * kChunk), kChunk, m_buffer);
    result = Write(m_buffer, last);
  }
  delete[] m_buffer;  // null when a write kept it
  m_buffer = nullptr;
  // On Windows 98 the handle does not outlive the download, so another one needs Open again.
  if (CKvGlobals::GetOsKind() == OS_WIN98 && m_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
  return m_lastError = result;
}

ErrorCode CKvRecoveryDev::Write(const u8* data, u32 length) {
  if (!m_write) m_write = new (std::nothrow) KvWriteRecord;
  if (!m_write) return ERR_OUT_OF_MEMORY;
  // A write the driver keeps past this call must own its bytes: a caller's
  // buffer could be freed under it, so it goes out from a copy.
  u8* copy = nullptr;
  if (data != m_buffer) {
    copy = new (std::nothrow) u8[length ? length : 1];
    if (!copy) return ERR_OUT_OF_MEMORY;
    if (length) std::memcpy(copy, data, length);
    data = copy;
  }
  KvBeginWrite(m_write, length);
  // Reset before the write starts, or the signal of the previous chunk would satisfy the wait
  // below.
  ResetEvent(g_recoveryWriteEvent);
  if (!WriteFileEx(m_handle, data, length, &m_write->overlapped, WriteCompletion)) {
    m_systemError = static_cast<int>(::GetLastError());
    delete[] copy;
    return ERR_FIRMWARE_FILE_WRITE;
  }
  // The wait must be alertable, as the completion routine runs on this thread and nowhere else.
  const DWORD wait = KvWaitAlertable(g_recoveryWriteEvent, kWriteTimeoutMs);
  if (wait != WAIT_OBJECT_0) {
    // Timed out, or the shared event went with another object: either way
    // the write may still be pending.
    CancelIo(m_handle);
    // Whichever buffer went out is the one the record has to keep. Once the record owns it, it
    // must not be freed here or in Download.
    u8* kept = copy ? copy : m_buffer;
    if (KvAbandonIfPending(&m_write, g_recoveryWriteEvent, 5000, kept)) {
      if (!copy) m_buffer = nullptr;
    } else {
      // The routine has run, so the driver no longer uses the copy.
      delete[] copy;
    }
    return wait == WAIT_TIMEOUT ? ERR_DEVICE_TIMEOUT : ERR_FIRMWARE_FILE_WRITE;
  }
  delete[] copy;
  return m_write->bytesWritten == 0 ? ERR_FIRMWARE_FILE_WRITE : ERR_SUCCESS;
}

void CALLBACK CKvRecoveryDev::WriteCompletion(DWORD error, DWORD transferred, LPOVERLAPPED overlapped) {
  if (KvFinishWrite(overlapped, error, transferred)) SetEvent(g_recoveryWriteEvent);
}
