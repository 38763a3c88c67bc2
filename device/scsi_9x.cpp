#include "scsi_9x.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "globals.h"
#include "kv_format.h"
#include "kvrx_protocol.h"
#include "scsi_log.h"
#include "updater.h"
#include "vendor_commands.h"

HMODULE g_aspiModule = nullptr;

namespace {

// Drive numbers of INT 21h: 'A' is 1.
DWORD_PTR DriveNumber(u16 letter) { return static_cast<DWORD_PTR>(letter - 64); }

// Drive-map flags of a drive that only a protected-mode driver serves and
// that can be ejected: what a USB disk shows on Windows 9x.
enum : BYTE { DRIVE_MAP_PROTECTED_REMOVABLE = 0x0F, DRIVE_MAP_NO_INT13_UNIT = 0xFF };

enum : u16 { LOCK_PERMISSION_NONE = 0, LOCK_PERMISSION_FORMAT = 4 };

// The ASPI exports through the one cast gcc accepts between unrelated
// function types.
template <typename T>
T ExportAs(FARPROC proc) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(proc));
}

}  // namespace

CKvScsi_9x::CKvScsi_9x(CKvUpdater* owner, std::string name)
    : CKvScsi(owner, name),
      m_hostAdapter(255),
      m_lun(0),
      m_aspiModule(nullptr),
      m_getSupportInfo(nullptr),
      m_sendCommand(nullptr) {
  if (!g_aspiModule) {
    // Only the system directory's copy: a bare name would let a DLL planted
    // in the program's or the current folder into a process that runs with
    // administrator rights.
    wchar_t path[MAX_PATH];
    const wchar_t* file = L"\\" ASPI_MODULE_NAME;
    UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + std::wcslen(file) >= MAX_PATH) {
      m_lastError = ERR_ASPI_LOAD;
      return;
    }
    std::wcscat(path, file);
    g_aspiModule = ::LoadLibraryW(path);
    if (!g_aspiModule) {
      m_lastError = ERR_ASPI_LOAD;
      return;
    }
  }
  m_aspiModule = g_aspiModule;
  FARPROC support = ::GetProcAddress(m_aspiModule, "GetASPI32SupportInfo");
  FARPROC send = ::GetProcAddress(m_aspiModule, "SendASPI32Command");
  // Both or neither: the search tests only the first before it sends.
  if (!support || !send) {
    m_lastError = ERR_ASPI_FUNCTION;
    return;
  }
  m_getSupportInfo = ExportAs<PFN_GetASPI32SupportInfo>(support);
  m_sendCommand = ExportAs<PFN_SendASPI32Command>(send);
  DWORD info = m_getSupportInfo();
  if (HIBYTE(LOWORD(info)) != SS_COMP) m_lastError = ERR_ASPI_INIT;
  m_letterKnown = 0;
}

CKvScsi_9x::~CKvScsi_9x() {
  m_getSupportInfo = nullptr;
  m_sendCommand = nullptr;
}

ErrorCode CKvScsi_9x::Open() {
  if (m_handle != INVALID_HANDLE_VALUE) return ERR_SUCCESS;
  HANDLE handle = CKvGlobals::CreateFile(VWIN32_DEVICE_NAME, 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    m_systemError = static_cast<int>(::GetLastError());
    return ERR_INVALID_HANDLE;
  }
  m_handle = handle;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_9x::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
  return ERR_SUCCESS;
}

bool CKvScsi_9x::DosIoctl(u16 letter, u8 category, u8 minor, DWORD_PTR edx, DWORD_PTR flags, DIOC_REGISTERS* regs,
                          DWORD* error) {
  std::memset(regs, 0, sizeof(*regs));
  regs->reg_EAX = DOS_GENERIC_IOCTL;
  regs->reg_EBX = DriveNumber(letter);
  regs->reg_ECX = (static_cast<DWORD_PTR>(category) << 8) | minor;
  regs->reg_EDX = edx;
  regs->reg_Flags = flags;
  DWORD returned = 0;
  if (!CKvGlobals::DeviceIoControl(m_handle, VWIN32_DIOC_DOS_IOCTL, regs, sizeof(*regs), regs, sizeof(*regs), &returned,
                                   nullptr)) {
    if (error) *error = ::GetLastError();
    return false;
  }
  if (!(regs->reg_Flags & DOS_CARRY_FLAG)) return true;
  // A refused call leaves the DOS error in AX.
  if (error) *error = static_cast<DWORD>(regs->reg_EAX & 0xFFFF);
  return false;
}

bool CKvScsi_9x::DosIoctlAnyCategory(u16 letter, u8 minor, DWORD_PTR edx) {
  DIOC_REGISTERS regs;
  if (DosIoctl(letter, DOS_CATEGORY_DISK_FAT32, minor, edx, 0, &regs)) return true;
  return DosIoctl(letter, DOS_CATEGORY_DISK, minor, edx, 0, &regs);
}

ErrorCode CKvScsi_9x::LockDrive(u16 permission, bool physical) {
  if (DosIoctlAnyCategory(m_driveLetter, physical ? DOS_LOCK_PHYSICAL : DOS_LOCK_LOGICAL, permission))
    return ERR_SUCCESS;
  return ERR_LOCK_DRIVE;
}

ErrorCode CKvScsi_9x::LockVolume(bool physical) { return LockDrive(LOCK_PERMISSION_NONE, physical); }

ErrorCode CKvScsi_9x::LockVolumeForWrite(bool physical) { return LockDrive(LOCK_PERMISSION_FORMAT, physical); }

ErrorCode CKvScsi_9x::ReleaseVolume(bool physical) { return UnlockVolume(physical); }

ErrorCode CKvScsi_9x::UnlockVolume(bool physical) {
  if (DosIoctlAnyCategory(m_driveLetter, physical ? DOS_UNLOCK_PHYSICAL : DOS_UNLOCK_LOGICAL, 0)) return ERR_SUCCESS;
  return ERR_UNLOCK_DRIVE;
}

ErrorCode CKvScsi_9x::DismountVolume() { return ERR_SUCCESS; }

ErrorCode CKvScsi_9x::GetDiskGeometry(DISK_GEOMETRY* out) {
  // Larger than any device-parameter block VWIN32 writes.
  BYTE params[256] = {0};
  DIOC_REGISTERS regs;
  // Carry preset: a call VWIN32 does not carry out reads as failed.
  DWORD error = 0;
  if (!DosIoctl(m_driveLetter, DOS_CATEGORY_DISK, DOS_GET_DEVICE_PARAMS, reinterpret_cast<DWORD_PTR>(params),
                DOS_CARRY_FLAG, &regs, &error))
    return ReportFailure(ERR_DEVICE_IO_CONTROL, error);
  auto word = [&](unsigned at) { return static_cast<DWORD>(params[at] | (params[at + 1] << 8)); };
  out->Cylinders.QuadPart = word(DOS_PARAMS_CYLINDERS);
  // Stored as the 32-bit value it is: the DOS media byte need not be one
  // of the enumeration's names.
  static_assert(sizeof(out->MediaType) == sizeof(DWORD), "MEDIA_TYPE is 32 bits");
  DWORD media = params[DOS_PARAMS_MEDIA_TYPE];
  std::memcpy(&out->MediaType, &media, sizeof(media));
  out->BytesPerSector = word(DOS_PARAMS_BYTES_PER_SECTOR);
  out->SectorsPerTrack = word(DOS_PARAMS_SECTORS_PER_TRACK);
  out->TracksPerCylinder = word(DOS_PARAMS_HEADS);
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_9x::GetHostAdapterCount(u8* out) {
  SRB_HAInquiry srb;
  std::memset(&srb, 0, sizeof(srb));
  srb.SRB_Cmd = SC_HA_INQUIRY;
  m_sendCommand(&srb);
  if (srb.SRB_Status == SS_COMP) {
    *out = srb.HA_Count;
    return ERR_SUCCESS;
  }
  *out = 0;
  return ERR_SCSI_SEND;
}

ErrorCode CKvScsi_9x::GetInt13Unit(u8 hostAdapter, u8* out) {
  SRB_GetDiskInfo srb;
  std::memset(&srb, 0, sizeof(srb));
  srb.SRB_Cmd = SC_GET_DISK_INFO;
  srb.SRB_HaId = hostAdapter;
  srb.SRB_Target = 0;
  srb.SRB_Lun = m_lun;
  m_sendCommand(&srb);
  if (srb.SRB_Status != SS_COMP) {
    *out = 255;
    return ERR_SCSI_SEND;
  }
  u8 unit = srb.SRB_Int13HDriveInfo;
  // 0xFF is no unit at all, the value the drive map gives every drive that
  // Int 13h does not serve: looked for as a unit it would pick the first
  // such drive, which can be another removable disk than the player.
  if ((unit & 0x80) && unit != DRIVE_MAP_NO_INT13_UNIT) {
    *out = unit;
    return ERR_SUCCESS;
  }
  *out = 255;
  return ERR_INVALID_DISK_INFO;
}

ErrorCode CKvScsi_9x::GetDriveMapInfo(u16 letter, DRIVE_MAP_INFO* out) {
  out->dmiAllocationLength = sizeof(DRIVE_MAP_INFO);
  if (DosIoctlAnyCategory(letter, DOS_GET_DRIVE_MAP_INFO, reinterpret_cast<DWORD_PTR>(out))) return ERR_SUCCESS;
  return ERR_DRIVE_MAP;
}

ErrorCode CKvScsi_9x::FindDriveLetterByInt13Unit(u8 unit, u16* letter) {
  ErrorCode rc = Open();
  if (rc != ERR_SUCCESS) return rc;
  for (u16 l = 'A'; l <= 'Z'; ++l) {
    DRIVE_MAP_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (GetDriveMapInfo(l, &info) == ERR_SUCCESS && info.dmiInt13Unit == unit) {
      *letter = l;
      Close();
      return ERR_SUCCESS;
    }
  }
  Close();
  return ERR_DRIVE_MAP;
}

ErrorCode CKvScsi_9x::PickDriveLetter(std::wstring candidates, u16* letter) {
  if (candidates.empty()) return ERR_NO_DRIVE_LETTER;
  if (candidates.size() == 1) {
    *letter = static_cast<u16>(candidates[0]);
    return ERR_SUCCESS;
  }
  ErrorCode rc = Open();
  if (rc != ERR_SUCCESS) return rc;
  for (wchar_t c : candidates) {
    DRIVE_MAP_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (GetDriveMapInfo(static_cast<u16>(c), &info) == ERR_SUCCESS && info.dmiFlags == DRIVE_MAP_PROTECTED_REMOVABLE &&
        info.dmiInt13Unit == DRIVE_MAP_NO_INT13_UNIT) {
      *letter = static_cast<u16>(c);
      Close();
      return ERR_SUCCESS;
    }
  }
  Close();
  return ERR_NO_DRIVE_LETTER;
}

ErrorCode CKvScsi_9x::FindDeviceDriveLetter(u16 index, bool updaterMode) {
  if (!m_getSupportInfo) return ERR_ASPI_INIT;
  std::string vendor = KVRX_UPDATER_INQUIRY_VENDOR;
  std::string product = KVRX_UPDATER_INQUIRY_PRODUCT;
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  bool custom = config && config->IsCustomSupport();
  if (!updaterMode) {
    // Without the configuration the player's own identity is unknown: the
    // updater's identity would find the wrong face.
    if (!config) return ERR_NOT_CONNECTED;
    config->GetCompanyName(&vendor);
    config->GetDeviceName(&product);
  }
  CKvScsiInquiry inquiry("CKvScsiInquiry");
  if (inquiry.GetLastError() != ERR_SUCCESS) return inquiry.GetLastError();
  u8 adapters = 0;
  ErrorCode rc = GetHostAdapterCount(&adapters);
  if (rc != ERR_SUCCESS) return rc;
  m_driveLetter = 0;
  m_letterKnown = 0;

  for (unsigned adapter = 0; adapter < adapters; ++adapter) {
    m_hostAdapter = static_cast<u8>(adapter);
    m_lun = static_cast<u8>(index);
    if (SendDdiCommand(&inquiry) != ERR_SUCCESS) continue;
    u8 data[KVRX_INQUIRY_LENGTH] = {0};
    if (inquiry.GetData(data) != ERR_SUCCESS || !IsMatchingIdentity(data, vendor, product, custom)) continue;

    GetProtocolVersionMajor(&m_gatingProtocolMajor);
    if (m_gatingProtocolMajor == 2) {
      Close();
      return ERR_LIMITED_DEVICE;
    }
    bool volume = false;
    if (GetMediaVolumeFlag(&volume) != ERR_SUCCESS) volume = false;
    if (!volume && !custom) {
      m_hostAdapter = 255;
      continue;
    }

    u8 unit = 0;
    u16 letter = 0;
    if (GetInt13Unit(m_hostAdapter, &unit) == ERR_SUCCESS && FindDriveLetterByInt13Unit(unit, &letter) == ERR_SUCCESS) {
      m_driveLetter = static_cast<wchar_t>(letter);
      m_letterKnown = 1;
      return ERR_SUCCESS;
    }

    // The registry names the device by vendor, product and the first
    // revision character. That character comes from the device and goes
    // into a key path: a '\' or a control character would name another key.
    u8 revision = data[32];
    if (revision < 0x20 || revision > 0x7E || revision == '\\') return ERR_NO_DRIVE_LETTER;
    std::string key = vendor;
    if (key.size() < 8) key.append(8 - key.size(), ' ');
    key += product;
    if (key.size() < 24) key.append(24 - key.size(), ' ');
    key += static_cast<char>(revision);
    CKvGlobals::SpacesToUnderscores(key);
    std::wstring candidates;
    GetWin9xDriveLettersFromRegistry(key, &candidates);
    rc = PickDriveLetter(candidates, &letter);
    if (rc != ERR_SUCCESS) return rc;
    m_driveLetter = static_cast<wchar_t>(letter);
    m_letterKnown = 1;
    return ERR_SUCCESS;
  }
  m_letterKnown = 0;
  return ERR_NOT_CONNECTED;
}

ErrorCode CKvScsi_9x::SendCommand(CKvByteArray* cdbAndDataOut, u8 cdbLength, bool isWrite, CKvByteArray* response,
                                  u32 timeoutSeconds) {
  const u32 blockSize = cdbAndDataOut->GetCount();
  const u32 dataOut = blockSize > cdbLength ? blockSize - cdbLength : 0;
  const u32 length = Max(dataOut, response->GetCount());
  // Request and buffer live on the heap: ASPI writes them until the
  // request ends, and one it will not abort keeps them.
  SRB_ExecSCSICmd* srb = new (std::nothrow) SRB_ExecSCSICmd();
  BYTE* buffer = new (std::nothrow) BYTE[length ? length : 1]();
  if (!srb || !buffer) {
    delete srb;
    delete[] buffer;
    return ERR_OUT_OF_MEMORY;
  }
  if (dataOut) cdbAndDataOut->ReadBytes(buffer, dataOut, cdbLength);

  HANDLE event = CKvGlobals::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    ErrorCode rc = ReportFailure(ERR_CREATE_EVENT, ::GetLastError());
    delete srb;
    delete[] buffer;
    return rc;
  }

  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = m_hostAdapter;
  srb->SRB_Flags = SRB_EVENT_NOTIFY | (isWrite ? SRB_DIR_OUT : SRB_DIR_IN);
  srb->SRB_Target = 0;
  srb->SRB_Lun = m_lun;
  srb->SRB_BufLen = length;
  srb->SRB_BufPointer = buffer;
  srb->SRB_SenseLen = ASPI_SENSE_LEN;
  srb->SRB_CDBLen = cdbLength;
  srb->SRB_PostProc = event;
  cdbAndDataOut->ReadBytes(srb->CDBByte, std::min<u32>(cdbLength, sizeof(srb->CDBByte)), 0);

  KvLogScsiCommand(Logger(), srb->CDBByte, cdbLength, timeoutSeconds);
  CKvGlobals::ResetEvent(event);
  bool expired = false;
  if (m_sendCommand(srb) == SS_PENDING) {
    const u64 limit = static_cast<u64>(timeoutSeconds) * 1000;
    const DWORD start = ::GetTickCount();
    while (CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE) == WAIT_TIMEOUT) {
      if (static_cast<DWORD>(::GetTickCount() - start) >= limit) {
        expired = true;
        break;
      }
      ::Sleep(0);
      if (m_owner && m_owner->m_progress) m_owner->m_progress->PumpIfNotQuit(0);
    }
  }

  // The status is read only once the event is set or the abort has
  // returned: before that ASPI may be writing it.
  if (expired || srb->SRB_Status == SS_PENDING) {
    SRB_Abort abort;
    std::memset(&abort, 0, sizeof(abort));
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = m_hostAdapter;
    abort.SRB_ToAbort = srb;
    m_sendCommand(&abort);
    KvLogScsiFailure(Logger(), ERROR_SEM_TIMEOUT);
    ErrorCode rc = ReportFailure(ERR_DEVICE_IO_CONTROL, ERROR_SEM_TIMEOUT);
    // Still pending: ASPI may yet write the request and its buffer and
    // signal the event, so all three are left to it rather than freed.
    if (srb->SRB_Status == SS_PENDING) return rc;
    ::CloseHandle(event);
    delete srb;
    delete[] buffer;
    return rc;
  }

  ErrorCode rc = ERR_SUCCESS;
  if (srb->SRB_Status == SS_COMP) {
    response->WriteBytes(buffer, response->GetCount(), 0);
  } else {
    if (srb->SRB_Status == SS_ERR && srb->SRB_TargStat == ASPI_STATUS_CHKCOND)
      KvLogScsiSense(Logger(), srb->SenseArea, ASPI_SENSE_LEN);
    else
      KvLogScsiFailure(Logger(), srb->SRB_Status);
    rc = ReportSense(srb->SenseArea, ASPI_SENSE_LEN, srb->SRB_Status);
  }
  ::CloseHandle(event);
  delete srb;
  delete[] buffer;
  return rc;
}

ErrorCode GetWin9xDriveLettersFromRegistry(std::string deviceKey, std::wstring* letters) {
  HKEY key;
  std::wstring path = KvFormat(L"ENUM\\SCSI\\%S", deviceKey.c_str());
  if (::RegOpenKeyW(HKEY_LOCAL_MACHINE, path.c_str(), &key) != ERROR_SUCCESS) {
    DebugTrace("no ENUM\\SCSI key for the device");
    return ERR_REGISTRY_OPEN;
  }
  bool found = false;
  for (DWORD i = 0;; ++i) {
    wchar_t name[260];
    DWORD nameLength = 260;
    LONG r = ::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) continue;  // longer than any instance name
    if (r != ERROR_SUCCESS) break;
    HKEY instance;
    if (::RegOpenKeyW(key, name, &instance) != ERROR_SUCCESS) continue;
    wchar_t lun[16] = {0};
    wchar_t assigned[16] = {0};
    DWORD type = 0;
    DWORD size = sizeof(lun) - sizeof(wchar_t);
    bool lunZero =
        ::RegQueryValueExW(instance, L"SCSILUN", nullptr, &type, reinterpret_cast<BYTE*>(lun), &size) == ERROR_SUCCESS &&
        lun[0] == L'0';
    size = sizeof(assigned) - sizeof(wchar_t);
    if (lunZero && ::RegQueryValueExW(instance, L"CurrentDriveLetterAssignment", nullptr, &type,
                                      reinterpret_cast<BYTE*>(assigned), &size) == ERROR_SUCCESS) {
      char root[4] = {static_cast<char>(assigned[0]), ':', '\\', '\0'};
      if (::GetDriveTypeA(root) == DRIVE_REMOVABLE) {
        *letters += assigned[0];
        found = true;
      }
    }
    ::RegCloseKey(instance);
  }
  ::RegCloseKey(key);
  if (!found) DebugTrace("no removable drive letter for the device");
  return found ? ERR_SUCCESS : ERR_NO_DRIVE_LETTER;
}

void DebugTrace(std::string text) { (void)text; }
