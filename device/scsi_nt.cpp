#include "scsi_nt.h"

#include <windows.h>
#include <winioctl.h>
// After winioctl.h: the real one needs its device types and CTL_CODE.
#include <ntddscsi.h>

#include <cstring>
#include <new>

#include "kv_format.h"
#include "kvrx_protocol.h"
#include "scsi_log.h"
#include "updater.h"
#include "vendor_commands.h"

namespace {

// The pass-through request: the 32-bit SCSI_PASS_THROUGH record (44 bytes),
// the request size, the sense buffer and the data, then one spare byte.
constexpr u32 REQ_SCSI_STATUS = 2;
constexpr u32 REQ_CDB_LENGTH = 6;
constexpr u32 REQ_SENSE_LENGTH = 7;
constexpr u32 REQ_DATA_IN = 8;
constexpr u32 REQ_TRANSFER_LENGTH = 12;
constexpr u32 REQ_TIMEOUT = 16;
constexpr u32 REQ_DATA_OFFSET = 20;
constexpr u32 REQ_SENSE_OFFSET = 24;
constexpr u32 REQ_CDB = 28;
constexpr u32 REQ_SIZE = 44;
constexpr u32 REQ_SENSE = 52;
constexpr u32 REQ_DATA = 70;
constexpr u32 REQ_FIXED_BYTES = 71;  // all but the data
constexpr u32 SPT_RECORD_LENGTH = 44;
constexpr u32 CDB_ROOM = 16;
constexpr u32 SENSE_ROOM = 18;

constexpr u32 VOLUME_CONTROL_ATTEMPTS = 10;
constexpr u32 VOLUME_CONTROL_PAUSE_MS = 100;

// DRIVE_LAYOUT_INFORMATION: count and signature, then 32-byte entries of
// StartingOffset, PartitionLength, HiddenSectors, PartitionNumber, and the
// bytes PartitionType, BootIndicator, RecognizedPartition, RewritePartition.
constexpr u32 LAYOUT_ENTRIES = 4;
constexpr u32 LAYOUT_HEADER = 8;
constexpr u32 LAYOUT_ENTRY = 32;
constexpr u32 LAYOUT_WRITE_SIZE = LAYOUT_HEADER + LAYOUT_ENTRIES * LAYOUT_ENTRY;  // 136
constexpr u32 LAYOUT_READ_SIZE = LAYOUT_HEADER + 5 * LAYOUT_ENTRY;                // 168
// The FAT16 type (0x06) also when the volume becomes FAT32: the
// formatter writes its own master boot record over this one.
constexpr u32 LAYOUT_PARTITION_TYPE = 0x06;

constexpr u32 INQUIRY_BYTES = 96;
constexpr u32 PHYSICAL_DRIVES = 100;

void Put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

void Put32(u8* p, u64 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

void Put64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

typedef BOOL(WINAPI* SetFilePointerExFn)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);

}  // namespace

CKvScsi_Nt::CKvScsi_Nt(CKvUpdater* owner, std::string name)
    : CKvScsi(owner, name), m_request(nullptr), m_requestDone(FALSE) {}

CKvScsi_Nt::~CKvScsi_Nt() {}

HANDLE CKvScsi_Nt::OpenDevice(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

ErrorCode CKvScsi_Nt::Open() {
  if (m_handle && m_handle != INVALID_HANDLE_VALUE) return ERR_SUCCESS;
  HANDLE handle = OpenDevice(KvFormat(L"\\\\.\\%c:", m_driveLetter), GENERIC_READ | GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) {
    m_systemError = static_cast<int>(::GetLastError());
    return ERR_INVALID_HANDLE;
  }
  m_handle = handle;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::Close() {
  if (m_handle && m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::RepeatVolumeControl(DWORD code, ErrorCode failure) {
  for (u32 attempt = 0; attempt < VOLUME_CONTROL_ATTEMPTS; ++attempt) {
    DWORD returned = 0;
    if (::DeviceIoControl(m_handle, code, nullptr, 0, nullptr, 0, &returned, nullptr)) return ERR_SUCCESS;
    ::Sleep(VOLUME_CONTROL_PAUSE_MS);
  }
  return failure;
}

ErrorCode CKvScsi_Nt::LockVolume(bool physical) {
  (void)physical;
  return RepeatVolumeControl(FSCTL_LOCK_VOLUME, ERR_LOCK_DRIVE);
}

ErrorCode CKvScsi_Nt::LockVolumeForWrite(bool physical) {
  (void)physical;
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::ReleaseVolume(bool physical) {
  (void)physical;
  return DismountVolume();
}

ErrorCode CKvScsi_Nt::UnlockVolume(bool physical) {
  (void)physical;
  return RepeatVolumeControl(FSCTL_UNLOCK_VOLUME, ERR_UNLOCK_DRIVE);
}

ErrorCode CKvScsi_Nt::DismountVolume() { return RepeatVolumeControl(FSCTL_DISMOUNT_VOLUME, ERR_DISMOUNT); }

ErrorCode CKvScsi_Nt::TransferSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize, bool write) {
  const ErrorCode failure = write ? ERR_WRITE_SECTOR : ERR_READ_SECTOR;
  // Looked up on every call: systems before Windows 2000 lack it.
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC proc = kernel ? ::GetProcAddress(kernel, "SetFilePointerEx") : nullptr;
  if (!proc) return failure;
  SetFilePointerExFn seek = reinterpret_cast<SetFilePointerExFn>(reinterpret_cast<void (*)(void)>(proc));

  // A smaller array would be read past (write) or written past (read).
  const u64 bytes = static_cast<u64>(count) * sectorSize;
  if (!data || data->GetCount() < bytes) return ERR_INVALID_REQUEST;

  // In 64 bits: a 32-bit product wraps at 4 GiB and lands on sector 0.
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(static_cast<u64>(start) * sectorSize);
  if (!seek(m_handle, position, nullptr, FILE_BEGIN)) return ReportFailure(failure, ::GetLastError());

  u8* buffer = new (std::nothrow) u8[bytes ? bytes : 1]();
  if (!buffer) return ERR_OUT_OF_MEMORY;
  const DWORD size = static_cast<DWORD>(bytes);
  DWORD moved = 0;
  BOOL ok;
  if (write) {
    data->ReadBytes(buffer, size, 0);
    ok = ::WriteFile(m_handle, buffer, size, &moved, nullptr);
  } else {
    ok = ::ReadFile(m_handle, buffer, size, &moved, nullptr);
  }
  // Captured before delete[] can touch it.
  DWORD error = ok ? 0 : ::GetLastError();
  if (ok && moved == size && !write) data->WriteBytes(buffer, size, 0);
  delete[] buffer;
  // A short transfer succeeded as a call but left sectors unwritten or
  // unread: a failure, with no system error to show.
  if (!ok || moved != size) return ReportFailure(failure, error);
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::WriteSectors(CKvByteArray* data, u32 count, u32 start, u32 sectorSize) {
  return TransferSectors(data, count, start, sectorSize, true);
}

ErrorCode CKvScsi_Nt::ReadSectors(CKvByteArray* out, u32 count, u32 start, u32 sectorSize) {
  return TransferSectors(out, count, start, sectorSize, false);
}

ErrorCode CKvScsi_Nt::SetDriveLayout(DISK_GEOMETRY* geometry, u32 hiddenSectors) {
  u8 layout[LAYOUT_WRITE_SIZE] = {0};
  Put32(layout, LAYOUT_ENTRIES);
  const u64 bytesPerSector = geometry->BytesPerSector;
  const u64 startOffset = static_cast<u64>(hiddenSectors) * bytesPerSector;
  const u64 diskBytes = static_cast<u64>(geometry->Cylinders.QuadPart) * geometry->TracksPerCylinder *
                        geometry->SectorsPerTrack * bytesPerSector;
  for (u32 i = 0; i < LAYOUT_ENTRIES; ++i) {
    u8* entry = layout + LAYOUT_HEADER + i * LAYOUT_ENTRY;
    Put32(entry + 20, i + 1);  // PartitionNumber
    entry[27] = 1;             // RewritePartition
    if (i != 0) continue;
    Put64(entry, startOffset);
    Put64(entry + 8, diskBytes - startOffset);
    Put32(entry + 16, hiddenSectors);
    entry[24] = LAYOUT_PARTITION_TYPE;
    entry[26] = 1;  // RecognizedPartition
  }
  DWORD returned = 0;
  ::DeviceIoControl(m_handle, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, nullptr);
  if (!::DeviceIoControl(m_handle, IOCTL_DISK_SET_DRIVE_LAYOUT, layout, LAYOUT_WRITE_SIZE, nullptr, 0, &returned,
                         nullptr))
    return ReportFailure(ERR_DEVICE_IO_CONTROL, ::GetLastError());
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::GetDiskGeometry(DISK_GEOMETRY* out) {
  DWORD returned = 0;
  if (!::DeviceIoControl(m_handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, out, sizeof(DISK_GEOMETRY), &returned,
                         nullptr))
    return ReportFailure(ERR_DEVICE_IO_CONTROL, ::GetLastError());
  return ERR_SUCCESS;
}

ErrorCode CKvScsi_Nt::GetDriveLayout(void* buffer) {
  DWORD returned = 0;
  if (!::DeviceIoControl(m_handle, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, buffer, LAYOUT_READ_SIZE, &returned,
                         nullptr))
    return ReportFailure(ERR_DEVICE_IO_CONTROL, ::GetLastError());
  return ERR_SUCCESS;
}

std::wstring CKvScsi_Nt::GetLogicalDriveLetters() {
  DWORD drives = ::GetLogicalDrives();
  std::wstring letters;
  for (int i = 0; i < 26; ++i)
    if (drives & (1u << i)) letters += static_cast<wchar_t>(L'A' + i);
  return letters;
}

bool CKvScsi_Nt::IsMatchingInquiry(const u8* inquiry, const std::string& vendor, const std::string& product,
                                   bool customSupport) {
  if (inquiry[0] & 0x1F) return false;  // not a direct-access block device
  return IsMatchingIdentity(inquiry, vendor, product, customSupport);
}

ErrorCode CKvScsi_Nt::ExpectedIdentity(bool updaterMode, std::string* vendor, std::string* product) {
  if (updaterMode) {
    *vendor = KVRX_UPDATER_INQUIRY_VENDOR;
    *product = KVRX_UPDATER_INQUIRY_PRODUCT;
    return ERR_SUCCESS;
  }
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  if (!config) return ERR_NOT_CONNECTED;
  config->GetCompanyName(vendor);
  config->GetDeviceName(product);
  return ERR_SUCCESS;
}

bool CKvScsi_Nt::Matches(CKvScsiInquiry* inquiry, const std::string& vendor, const std::string& product) {
  if (SendDdiCommand(inquiry) != ERR_SUCCESS) return false;
  u8 data[INQUIRY_BYTES] = {0};
  if (inquiry->GetData(data) != ERR_SUCCESS) return false;
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  return IsMatchingInquiry(data, vendor, product, config && config->IsCustomSupport());
}

bool CKvScsi_Nt::GetDeviceNumber(HANDLE handle, u32* type, u32* number) {
  // STORAGE_DEVICE_NUMBER: DeviceType, DeviceNumber, PartitionNumber.
  u8 record[12] = {0};
  DWORD returned = 0;
  if (!::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, record, sizeof record, &returned,
                         nullptr))
    return false;
  *type = Get32(record);
  *number = Get32(record + 4);
  return true;
}

ErrorCode CKvScsi_Nt::FindDeviceDriveLetter(u16 index, bool updaterMode) {
  std::string vendor, product;
  ErrorCode rc = ExpectedIdentity(updaterMode, &vendor, &product);
  if (rc != ERR_SUCCESS) return rc;
  std::wstring letters = GetLogicalDriveLetters();
  m_driveLetter = 0;
  CKvScsiInquiry inquiry("CKvScsiInquiry");
  if (inquiry.GetLastError() != ERR_SUCCESS) return inquiry.GetLastError();

  u16 matches = 0;
  for (wchar_t letter : letters) {
    // The floppy drive: never touched, even when it says it is removable.
    if (letter == L'A') continue;
    if (::GetDriveTypeW(KvFormat(L"%c:\\", letter).c_str()) != DRIVE_REMOVABLE) continue;
    Close();
    HANDLE handle = OpenDevice(KvFormat(L"\\\\.\\%c:", letter), GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) continue;
    m_handle = handle;
    if (!Matches(&inquiry, vendor, product)) {
      Close();
      continue;
    }
    CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
    const bool custom = config && config->IsCustomSupport();
    if (matches != index) {
      // Counted only when it would have been accepted as the index-th:
      // otherwise an unflagged volume before the index shifts the count and
      // one volume is found for two indexes.
      bool flag = false;
      if (GetMediaVolumeFlag(&flag) != ERR_SUCCESS) flag = false;
      if (flag || custom) ++matches;
      Close();
      continue;
    }
    GetProtocolVersionMajor(&m_protocolMajor);
    GetProtocolVersionMinor(&m_protocolMinor);
    m_gatingProtocolMajor = m_protocolMajor;
    if (m_protocolMajor == 2) {
      m_driveLetter = letter;
      Close();
      return ERR_LIMITED_DEVICE;
    }
    bool flag = false;
    if (GetMediaVolumeFlag(&flag) != ERR_SUCCESS) flag = false;
    if (flag || custom) {
      m_driveLetter = letter;
      Close();
      return ERR_SUCCESS;
    }
    // Not counted: the next matching volume is tried for the same index.
    Close();
  }
  Close();
  return ERR_NOT_CONNECTED;
}

ErrorCode CKvScsi_Nt::FindDeviceByIndex(u16 index, bool updaterMode) {
  (void)index;
  std::string vendor, product;
  ErrorCode rc = ExpectedIdentity(updaterMode, &vendor, &product);
  if (rc != ERR_SUCCESS) return rc;
  Close();
  // Counting matching drives would pick the wrong disk when two players are
  // connected and their drive numbers run in another order than their
  // letters: the disk must be the one that holds the volume being updated.
  if (!m_driveLetter) return ERR_NOT_CONNECTED;
  HANDLE volume = OpenDevice(KvFormat(L"\\\\.\\%c:", m_driveLetter), 0);
  if (volume == INVALID_HANDLE_VALUE) return ERR_NOT_CONNECTED;
  u32 volumeType = 0, volumeNumber = 0;
  bool known = GetDeviceNumber(volume, &volumeType, &volumeNumber);
  ::CloseHandle(volume);
  if (!known) return ERR_NOT_CONNECTED;

  CKvScsiInquiry inquiry("CKvScsiInquiry");
  if (inquiry.GetLastError() != ERR_SUCCESS) return inquiry.GetLastError();
  for (int n = 0; n < static_cast<int>(PHYSICAL_DRIVES); ++n) {
    HANDLE handle = OpenDevice(KvFormat(L"\\\\.\\PhysicalDrive%d", n), GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) continue;
    m_handle = handle;
    u32 type = 0, number = 0;
    if (GetDeviceNumber(m_handle, &type, &number) && type == volumeType && number == volumeNumber &&
        Matches(&inquiry, vendor, product))
      return ERR_SUCCESS;
    Close();
  }
  return ERR_NOT_CONNECTED;
}

DWORD WINAPI CKvScsi_Nt::PassThroughThread(LPVOID transport) {
  CKvScsi_Nt* self = static_cast<CKvScsi_Nt*>(transport);
  u32 size = Get32(self->m_request + REQ_SIZE);
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(self->m_handle, IOCTL_SCSI_PASS_THROUGH, self->m_request, size, self->m_request, size,
                              &returned, nullptr);
  self->m_systemError = ok ? 0 : static_cast<int>(::GetLastError());
  self->m_requestDone = ok;
  return 0;
}

ErrorCode CKvScsi_Nt::SendCommand(CKvByteArray* cdbAndDataOut, u8 cdbLength, bool isWrite, CKvByteArray* response,
                                  u32 timeoutSeconds) {
  if (!m_handle || m_handle == INVALID_HANDLE_VALUE) {
    ErrorCode rc = Open();
    if (rc != ERR_SUCCESS) return rc;
  }
  const u32 blockBytes = cdbAndDataOut ? cdbAndDataOut->GetCount() : 0;
  const u32 dataOutBytes = blockBytes > cdbLength ? blockBytes - cdbLength : 0;
  const u32 replyBytes = response ? response->GetCount() : 0;
  const u32 transfer = dataOutBytes > replyBytes ? dataOutBytes : replyBytes;
  const u64 size = static_cast<u64>(transfer) + REQ_FIXED_BYTES;
  if (size > 0xFFFFFFFFull) return ERR_OUT_OF_MEMORY;
  u8* request = TakeRequest(static_cast<u32>(size));
  if (!request) return ERR_OUT_OF_MEMORY;
  const u8* block = cdbAndDataOut ? cdbAndDataOut->GetPtr(0) : nullptr;
  // Zero wherever nothing is copied in: the fixed part and the data area
  // past the data-out bytes (all of it for a read).
  const u32 copied = block ? dataOutBytes : 0;
  std::memset(request, 0, REQ_DATA);
  std::memset(request + REQ_DATA + copied, 0, static_cast<size_t>(size) - REQ_DATA - copied);

  Put16(request, SPT_RECORD_LENGTH);
  request[REQ_CDB_LENGTH] = cdbLength;
  request[REQ_SENSE_LENGTH] = SENSE_ROOM;
  request[REQ_DATA_IN] = isWrite ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
  Put32(request + REQ_TRANSFER_LENGTH, transfer);
  Put32(request + REQ_TIMEOUT, timeoutSeconds);
  Put32(request + REQ_DATA_OFFSET, REQ_DATA);
  Put32(request + REQ_SENSE_OFFSET, REQ_SENSE);
  Put32(request + REQ_SIZE, size);
  u32 cdbBytes = cdbLength < CDB_ROOM ? cdbLength : CDB_ROOM;
  if (cdbBytes > blockBytes) cdbBytes = blockBytes;
  if (block) {
    std::memcpy(request + REQ_CDB, block, cdbBytes);
    if (dataOutBytes) std::memcpy(request + REQ_DATA, block + cdbLength, dataOutBytes);
  }
  m_request = request;

  KvLogScsiCommand(Logger(), request + REQ_CDB, cdbLength, timeoutSeconds);

  m_systemError = 0;
  m_requestDone = FALSE;
  HANDLE thread = ::CreateThread(nullptr, 0, &CKvScsi_Nt::PassThroughThread, this, 0, nullptr);
  if (!thread) {
    // Nothing to wait for: the command never left.
    DWORD error = ::GetLastError();
    m_request = nullptr;
    GiveRequest(request);
    KvLogScsiFailure(Logger(), error);
    return ReportFailure(ERR_DEVICE_IO_CONTROL, error);
  }
  // Pump rather than block, so that the dialog stays alive; the quit event
  // does not end the wait: the request must not be freed under the driver.
  CKvProgress* progress = m_owner ? m_owner->m_progress : nullptr;
  while (::WaitForSingleObjectEx(thread, 0, FALSE) != WAIT_OBJECT_0) {
    ::Sleep(0);
    if (progress) progress->PumpIfNotQuit(0);
  }
  m_request = nullptr;
  ::CloseHandle(thread);

  if (!m_requestDone) {
    DWORD error = static_cast<DWORD>(m_systemError);
    KvLogScsiFailure(Logger(), error);
    GiveRequest(request);
    return ReportFailure(ERR_DEVICE_IO_CONTROL, error);
  }
  if (request[REQ_SCSI_STATUS] != 0) {
    // Never more than the buffer the request offered, whatever the driver says.
    u8 senseBytes = request[REQ_SENSE_LENGTH] < SENSE_ROOM ? request[REQ_SENSE_LENGTH] : SENSE_ROOM;
    KvLogScsiSense(Logger(), request + REQ_SENSE, senseBytes);
    ErrorCode rc = ReportSense(request + REQ_SENSE, senseBytes, 0);
    GiveRequest(request);
    return rc;
  }
  // The driver says how much came; the rest of the reply stays zero
  // rather than showing whatever the request held.
  u32 received = Get32(request + REQ_TRANSFER_LENGTH);
  if (received > replyBytes) received = replyBytes;
  if (replyBytes) {
    std::memcpy(response->GetPtr(0), request + REQ_DATA, received);
    std::memset(response->GetPtr(0) + received, 0, replyBytes - received);
  }
  m_replyReceived = received;
  GiveRequest(request);
  return ERR_SUCCESS;
}
