#include "driver_install.h"

#include <setupapi.h>
#include <shlwapi.h>

#include <cstring>

#include "bound_settings.h"
#include "error_codes.h"
#include "globals.h"

namespace {

const wchar_t kDriverType[] = L"KVRXRECVRESTYPE";
const WORD kDriverLanguage = 127;
// Far above any driver file; a larger local file is not one.
const LONGLONG kLargestLocalFile = 16 * 1024 * 1024;

struct DriverFile {
  WORD id;
  const wchar_t* staged;
  const wchar_t* local;
};

// One row per DriverFileId. An id without a row makes FileOf return null, and with it StagedName,
// LocalName and GetDriverFile.
const DriverFile kFiles[] = {
    {IDR_RECOVERY_SYS_X86, L"KvRx3Rec.sys", L"kvrx3rec.sys"},
    {IDR_RECOVERY_INF_X86, L"kvrx3rec.inf", L"kvrx3rec.inf"},
    {IDR_RECOVERY_CAT_X86, L"KvRx3Rec.cat", L"kvrx3rec.cat"},
    {IDR_RECOVERY_SYS_X64, L"KvRx3Recx64.sys", L"kvrx3recx64.sys"},
    {IDR_RECOVERY_INF_X64, L"kvrx3recx64.inf", L"kvrx3recx64.inf"},
    {IDR_RECOVERY_CAT_X64, L"KvRx3Recx64.cat", L"kvrx3recx64.cat"},
};

const DriverFile* FileOf(WORD id) {
  for (const DriverFile& f : kFiles)
    if (f.id == id) return &f;
  return nullptr;
}

typedef BOOL(WINAPI* Wow64DisableFn)(PVOID*);
typedef BOOL(WINAPI* Wow64RevertFn)(PVOID);

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  // Through the generic function type: FARPROC's own is never called.
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(::GetProcAddress(module, name))) : nullptr;
}

// ReadFile may deliver less than asked, so the loop goes on from what has arrived. A read of 0
// bytes means the file ended before `size`, which counts as failure.
BOOL ReadWhole(HANDLE file, BYTE* buffer, DWORD size) {
  DWORD done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer + done, size - done, &read, nullptr) || read == 0) return FALSE;
    done += read;
  }
  return TRUE;
}

// Whether the file holds exactly these bytes.
BOOL ReadsBackAs(const wchar_t* path, const BYTE* data, DWORD size) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER length;
  // The lengths are compared first: a file that only begins with the right bytes does not pass,
  // and memcmp never runs past either buffer. With size 0 no buffer is made and an empty file
  // matches.
  BOOL same = ::GetFileSizeEx(file, &length) && length.QuadPart == size;
  BYTE* back = same && size ? new BYTE[size] : nullptr;
  if (back) same = ReadWhole(file, back, size) && std::memcmp(back, data, size) == 0;
  delete[] back;
  ::CloseHandle(file);
  return same;
}

}  // namespace

CKvRecoveryDriver::CKvRecoveryDriver(const CKvBoundSettings* settings, CKvBaseToLogger* logger)
    : CKvBase("CKvRecoveryDriver"), m_settings(settings), m_logger(logger), m_writtenCount(0) {}

const wchar_t* CKvRecoveryDriver::StagedName(WORD id) {
  const DriverFile* f = FileOf(id);
  return f ? f->staged : nullptr;
}

const wchar_t* CKvRecoveryDriver::LocalName(WORD id) {
  const DriverFile* f = FileOf(id);
  return f ? f->local : nullptr;
}

BOOL CKvRecoveryDriver::Is64BitSystem() {
  OsKind kind = CKvGlobals::GetOsKind();
  return kind == OS_WINXP64 || kind == OS_VISTA64;
}

void CKvRecoveryDriver::Log(const CString& text) {
  if (m_logger) m_logger->Log(text);
}

BOOL CKvRecoveryDriver::IsRecoveryDriverInstalled() {
  wchar_t windows[MAX_PATH];
  UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
  // A result of MAX_PATH or more is the length needed, not a path; the buffer then holds nothing
  // usable.
  if (n == 0 || n >= MAX_PATH) return FALSE;
  std::wstring path(windows);
  BOOL present = FALSE;
  if (Is64BitSystem()) {
    path += L"\\System32\\Drivers\\Kvrx3Recx64.sys";
    // The 32-bit program sees SysWOW64 in place of the 64-bit drivers
    // folder unless redirection is off.
    HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    Wow64DisableFn disable = Lookup<Wow64DisableFn>(kernel, "Wow64DisableWow64FsRedirection");
    Wow64RevertFn revert = Lookup<Wow64RevertFn>(kernel, "Wow64RevertWow64FsRedirection");
    PVOID old = nullptr;
    // Redirection is turned off only when it can also be turned back on, so both functions must be
    // found. `off` records whether there is anything to revert.
    BOOL off = disable && revert && disable(&old);
    present = ::PathFileExistsW(path.c_str());
    // Redirection is a state of the whole thread, so it is restored right after the one lookup
    // that needs it off.
    if (off) revert(old);
  } else {
    path += L"\\System32\\Drivers\\Kvrx3Rec.sys";
    present = ::PathFileExistsW(path.c_str());
  }
  CString line;
  line.Format(L"The Player Recovery Device Class drivers are %sinstalled.", present ? L" " : L"NOT ");
  Log(line);
  return present;
}

const BYTE* CKvRecoveryDriver::GetDriverFile(WORD id, DWORD* size, BOOL* allocated) {
  *allocated = FALSE;
  *size = 0;
  const DriverFile* f = FileOf(id);
  if (!f) return nullptr;
  // Only from the executable's own folder: the current directory may be
  // anyone's, and what is read here goes into the system's drivers.
  wchar_t exe[MAX_PATH];
  // Without the bound permission n stays 0, which skips the local file and goes straight to the
  // resource.
  DWORD n = m_settings && m_settings->IsLocalFilesBound() ? ::GetModuleFileNameW(nullptr, exe, MAX_PATH) : 0;
  if (n > 0 && n < MAX_PATH) {
    std::wstring local(exe);
    size_t slash = local.rfind(L'\\');
    // The cut keeps the backslash: C:\Tools\Updater.exe and kvrx3rec.sys give
    // C:\Tools\kvrx3rec.sys.
    local = (slash == std::wstring::npos ? std::wstring() : local.substr(0, slash + 1)) + f->local;
    HANDLE file = ::CreateFileW(local.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER length;
      BYTE* bytes = nullptr;
      // The upper limit also keeps the 64-bit length within the DWORD and size_t casts below. An
      // empty, oversized or unreadable local file is passed over, and the bound one is used.
      if (::GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart <= kLargestLocalFile) {
        bytes = new BYTE[static_cast<size_t>(length.QuadPart)];
        if (!ReadWhole(file, bytes, static_cast<DWORD>(length.QuadPart))) {
          delete[] bytes;
          bytes = nullptr;
        }
      }
      ::CloseHandle(file);
      if (bytes) {
        *size = static_cast<DWORD>(length.QuadPart);
        *allocated = TRUE;
        return bytes;
      }
    }
  }
  // Resource memory stays with the module, so *allocated remains FALSE and the caller must not
  // free it.
  HRSRC found = ::FindResourceExW(nullptr, kDriverType, MAKEINTRESOURCEW(id), kDriverLanguage);
  if (!found) return nullptr;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const BYTE* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
  if (data) *size = ::SizeofResource(nullptr, found);
  return data;
}

BOOL CKvRecoveryDriver::WriteBufferToFile(const void* data, DWORD size, const wchar_t* path) {
  // A new file only: the staging folder is this run's own, so anything
  // already there was put in by someone else.
  HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL ok = ::WriteFile(file, data, size, &written, nullptr);
  // Saved before CloseHandle, which may change it; StageFile tells an existing file from other
  // failures by this value.
  DWORD error = ::GetLastError();
  ::CloseHandle(file);
  ::SetLastError(error);
  return ok && written == size;
}

BOOL CKvRecoveryDriver::MakeStagingFolder() {
  m_staging.clear();
  m_writtenCount = 0;
  wchar_t temp[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return FALSE;
  std::wstring root(temp);
  if (root.back() != L'\\') root += L'\\';
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Finding a plain file is no failed call, so the error that Fail will report is set by hand.
    if (attributes != INVALID_FILE_ATTRIBUTES) ::SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // CreateDirectoryW fails on an existing name, so success means the folder is new. Process 1234
  // tries KvRx3Rec.1234.0, then .1 if that is taken, up to .99; any other error ends the search at
  // once.
  for (int i = 0; i < 100; ++i) {
    CString name;
    name.Format(L"%sKvRx3Rec.%u.%d", root.c_str(), static_cast<unsigned>(::GetCurrentProcessId()), i);
    if (::CreateDirectoryW(name.GetString(), nullptr)) {
      m_staging = name.GetString();
      return TRUE;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return FALSE;
}

void CKvRecoveryDriver::RemoveStagingFolder() {
  if (m_staging.empty()) return;
  // Only files recorded by StageFile are deleted. RemoveDirectoryW takes an empty folder only, so
  // a folder with anything else in it stays.
  for (int i = 0; i < m_writtenCount; ++i) ::DeleteFileW(m_written[i].c_str());
  ::RemoveDirectoryW(m_staging.c_str());
  m_staging.clear();
  m_writtenCount = 0;
}

// The error comes in as an argument because logging and the clean-up may change the last-error
// value. The caller returns the result directly.
int CKvRecoveryDriver::Fail(const wchar_t* step, const wchar_t* file, DWORD systemError) {
  m_systemError = static_cast<int>(systemError);
  CString line;
  line.Format(L"Recovery driver installation failed: %s%s%s (system error %u).", step, file ? L" " : L"",
              file ? file : L"", static_cast<unsigned>(systemError));
  Log(line);
  RemoveStagingFolder();
  m_lastError = ERR_FIRMWARE_FILE_OPEN;
  return ERR_FIRMWARE_FILE_OPEN;
}

BOOL CKvRecoveryDriver::StageFile(WORD id, BOOL required) {
  const wchar_t* name = StagedName(id);
  DWORD size = 0;
  BOOL allocated = FALSE;
  const BYTE* data = GetDriverFile(id, &size, &allocated);
  if (!data) {
    if (required) ::SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    // A missing optional file counts as staged although nothing was written.
    return !required;
  }
  std::wstring path = m_staging + L"\\" + name;
  BOOL ok = WriteBufferToFile(data, size, path.c_str());
  DWORD error = ::GetLastError();
  // A failed write may leave a partial file, which is recorded for removal. ERROR_FILE_EXISTS is
  // the exception: that file was not created here and must not be deleted. m_written has room for
  // the three files of one package, and MakeStagingFolder resets the count.
  if (ok || error != ERROR_FILE_EXISTS) m_written[m_writtenCount++] = path;
  if (ok && !ReadsBackAs(path.c_str(), data, size)) {
    ok = FALSE;
    // No system call failed when the contents differ, so an error is chosen for the log.
    error = ERROR_CRC;
  }
  if (allocated) delete[] data;
  ::SetLastError(error);
  return ok;
}

int CKvRecoveryDriver::InstallRecoveryDriver() {
  wchar_t windows[MAX_PATH];
  UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    CString line;
    line.Format(L"Recovery driver installation failed: no Windows folder (system error %u).",
                static_cast<unsigned>(n == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER));
    Log(line);
    m_lastError = -1;
    return -1;
  }
  if (!MakeStagingFolder()) return Fail(L"no staging folder under the temporary path", nullptr, ::GetLastError());
  const BOOL x64 = Is64BitSystem();
  const WORD sys = x64 ? IDR_RECOVERY_SYS_X64 : IDR_RECOVERY_SYS_X86;
  const WORD cat = x64 ? IDR_RECOVERY_CAT_X64 : IDR_RECOVERY_CAT_X86;
  const WORD inf = x64 ? IDR_RECOVERY_INF_X64 : IDR_RECOVERY_INF_X86;
  // A package whose files did not land intact must not reach the store.
  for (WORD id : {sys, cat, inf}) {
    if (!StageFile(id, id == inf)) return Fail(L"writing", StagedName(id), ::GetLastError());
  }
  std::wstring infPath = m_staging + L"\\" + StagedName(inf);
  if (!::SetupCopyOEMInfW(infPath.c_str(), m_staging.c_str(), SPOST_PATH, SP_COPY_NOOVERWRITE, nullptr, 0, nullptr,
                          nullptr))
    return Fail(L"SetupCopyOEMInfW", StagedName(inf), ::GetLastError());
  m_lastError = ERR_SUCCESS;
  return 0;
}
