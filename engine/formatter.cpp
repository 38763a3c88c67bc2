/*
 * Writes a FAT file system or a raw image onto a data drive from the host and compares each chunk
 * with what the drive reads back. Format reads the geometry, lets CKvSDisk build the sectors, and
 * writes them in disk order; one position counter runs through the steps and is moved on by
 * WriteRun. ReadGeometry has to run first, because the chunk and buffer sizes depend on
 * m_sectorSize. The kind of system decides whether and when the transport changes from the
 * physical drive to the volume, and the position is reset to match.
 */
#include "formatter.h"

#include <cstring>
#include <vector>

#include "drive.h"
#include "scsi.h"
#include "sdisk.h"
#include "updater.h"

namespace {

// Boot sector fields.
constexpr u32 BPB_RESERVED_SECTORS = 14;
constexpr u32 BPB_FAT_COUNT = 16;
constexpr u32 BPB_FAT16_SIZE = 22;
constexpr u32 BPB_HIDDEN_SECTORS = 28;
constexpr u32 BPB_FAT32_SIZE = 36;

constexpr u32 DIR_ATTRIBUTES = 11;
constexpr u8 ATTR_VOLUME_ID = 0x08;

// The FAT32 sectors the format writes itself before the zero rest of the
// reserved area: boot, FSInfo, second boot record, three zero, and the
// three backups.
constexpr u32 FAT32_WRITTEN_RESERVED = 9;

u32 Le16(const u8* p) { return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8; }
u32 Le32(const u8* p) { return Le16(p) | Le16(p + 2) << 16; }

// A power of two shares no bit with the number below it: 512 & 511 is 0, while 1536 & 1535 is
// 1024.
bool IsSectorSize(u32 size) { return size >= 512 && size <= 4096 && (size & (size - 1)) == 0; }

}  // namespace

CKvFormatter::CKvFormatter(CKvUpdater* owner, CKvDataDrive* dataDrive, CKvScsi* transport, std::string name)
    : CKvBase(name),
      m_owner(owner),
      m_dataDrive(dataDrive),
      m_scsi(transport),
      m_sectorSize(0),
      m_osKind(CKvGlobals::GetOsKind()) {}

// Divides by m_sectorSize, so ReadGeometry must have succeeded before. The sizes it accepts give
// 128 sectors at 512 bytes down to 16 at 4096.
u32 CKvFormatter::ChunkSectors() const {
  u32 n = kChunkBytes / m_sectorSize;
  return n ? n : 1;
}

void CKvFormatter::Pump() {
  // The pump's answer does not stop a format: a half-formatted drive is
  // worse than a late stop.
  if (m_owner && m_owner->m_progress) m_owner->m_progress->PumpIfNotQuit(1);
}

ErrorCode CKvFormatter::ReadGeometry(u32* totalSectors) {
  u32 capacity[2] = {0, 0};
  ErrorCode rc = m_dataDrive->ReadCapacity(capacity);
  Pump();
  if (rc != ERR_SUCCESS) return rc;
  // Tested before it is stored, so that m_sectorSize never becomes a bad divisor.
  if (!IsSectorSize(capacity[1])) return ERR_INVALID_GEOMETRY;
  m_sectorSize = capacity[1];
  // A last block address of 0xFFFFFFFF would wrap to a total of 0.
  *totalSectors = capacity[0] == 0xFFFFFFFFu ? capacity[0] : capacity[0] + 1;
  return ERR_SUCCESS;
}

// The data must be a whole number of sectors, since the count is rounded down. The position is not
// advanced here; that is left to the caller.
ErrorCode CKvFormatter::WriteAndVerify(CKvByteArray* data, u32 position) {
  u32 count = data->GetCount() / m_sectorSize;
  ErrorCode rc = m_dataDrive->WriteSectors(data, count, position, m_sectorSize);
  if (rc != ERR_SUCCESS) return rc;
  Pump();
  CKvByteArray back(data->GetCount(), "CKvByteArray");
  if (back.GetLastError() != ERR_SUCCESS) return back.GetLastError();
  rc = m_dataDrive->ReadSectors(&back, count, position, m_sectorSize);
  if (rc != ERR_SUCCESS) return rc;
  Pump();
  if (data->GetCount() && std::memcmp(data->GetPtr(0), back.GetPtr(0), data->GetCount()) != 0)
    return ERR_VERIFY_FAILED;
  return ERR_SUCCESS;
}

// The loop makes one pass more than there are whole chunks, for the rest. With 128-sector chunks,
// 300 sectors go as 128, 128 and 44; 256 sectors leave a rest of 0 and the third pass stops. A run
// of 0 sectors writes nothing.
ErrorCode CKvFormatter::WriteRun(u32 sectors, const u8* head, u32 headLength, u32* position) {
  const u32 chunk = ChunkSectors();
  const u32 whole = sectors / chunk;
  const u32 rest = sectors % chunk;
  for (u32 i = 0; i <= whole; ++i) {
    u32 n = i < whole ? chunk : rest;
    if (n == 0) break;
    CKvByteArray data(n * m_sectorSize, "CKvByteArray");
    if (data.GetLastError() != ERR_SUCCESS) return data.GetLastError();
    // Only the first chunk carries the head. The other bytes are left as the new array holds them,
    // so the code relies on that array starting as zeros.
    if (i == 0 && headLength) std::memcpy(data.GetPtr(0), head, headLength < data.GetCount() ? headLength : data.GetCount());
    // The position moves only after a chunk has compared equal, so after a failure it still names
    // the first sector of the failed chunk.
    ErrorCode rc = WriteAndVerify(&data, *position);
    if (rc != ERR_SUCCESS) return rc;
    *position += n;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvFormatter::WriteImageSector(const u8* image, u32* position) {
  return WriteRun(1, image, CKvSDisk::kImageSize, position);
}

ErrorCode CKvFormatter::WriteMbr(const u8* sector, u32* position) {
  if (m_owner->m_progress) m_owner->m_progress->SetTask(TASK_WRITING_MBR, 2);
  return WriteImageSector(sector, position);
}

// Each chunk pumps twice, after the write and after the read. For 300 sectors in chunks of 128 the
// task length is 2 * 2 + 2 = 6, which matches three chunks.
ErrorCode CKvFormatter::WriteZeroSectors(u32 count, u32* position) {
  if (m_owner->m_progress)
    m_owner->m_progress->SetTask(TASK_WRITING_HIDDEN_SECTORS, static_cast<int>(2 * (count / ChunkSectors()) + 2));
  return WriteRun(count, nullptr, 0, position);
}

ErrorCode CKvFormatter::WriteSector(const u8* sector, u32* position) {
  if (m_owner->m_progress) m_owner->m_progress->SetTask(TASK_WRITING_PBS, 2);
  return WriteImageSector(sector, position);
}

ErrorCode CKvFormatter::WriteFats(CKvSDisk* disk, u32* position) {
  const u8* boot = disk->GetBootSector();
  u32 fatSectors = disk->GetFileSystemType() == CKvSDisk::TYPE_FAT32 ? Le32(boot + BPB_FAT32_SIZE)
                                                                      : Le16(boot + BPB_FAT16_SIZE);
  // The first entries, as the builder lays them out: at most a sector.
  CKvByteArray start(m_sectorSize, "CKvByteArray");
  if (start.GetLastError() != ERR_SUCCESS) return start.GetLastError();
  ErrorCode rc = disk->WriteFatStart(&start);
  if (rc != ERR_SUCCESS) return rc;
  // The copies follow each other without a gap, because position carries over, and each begins
  // with the same first entries. Numbering from 1 serves the progress task.
  for (u32 copy = 1; copy <= boot[BPB_FAT_COUNT]; ++copy) {
    if (m_owner->m_progress)
      m_owner->m_progress->SetTaskIndexed(TASK_WRITE_FAT_BASE, static_cast<int>(2 * (fatSectors / ChunkSectors()) + 2),
                                          static_cast<int>(copy));
    rc = WriteRun(fatSectors, start.GetPtr(0), start.GetCount(), position);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvFormatter::WriteRootArea(u32 sectors, u32* position, const u8* label, u32 labelLength) {
  if (m_owner->m_progress)
    m_owner->m_progress->SetTask(TASK_WRITING_DIRECTORY, static_cast<int>(2 * (sectors / ChunkSectors()) + 2));
  // A volume label entry is blank-padded like any 8.3 name; without a label
  // the entry stays, with a zero name.
  u8 entry[32] = {0};
  if (label && labelLength) {
    // Blanks cover just the 11 name bytes: "MUSIC" is stored as five letters and six blanks, and
    // the attribute byte follows at offset 11.
    std::memset(entry, ' ', CKvSDisk::kMaxLabel);
    std::memcpy(entry, label, labelLength < CKvSDisk::kMaxLabel ? labelLength : CKvSDisk::kMaxLabel);
  }
  entry[DIR_ATTRIBUTES] = ATTR_VOLUME_ID;
  return WriteRun(sectors, entry, sizeof(entry), position);
}

// The old handle is unlocked and closed before the new one is opened and locked. The first failure
// skips the remaining steps and is returned.
ErrorCode CKvFormatter::MoveToVolume() {
  ErrorCode rc = m_scsi->UnlockVolume(false);
  if (rc == ERR_SUCCESS) rc = m_scsi->Close();
  if (rc == ERR_SUCCESS) rc = m_scsi->Open();
  if (rc == ERR_SUCCESS) rc = m_scsi->LockVolume(false);
  return rc;
}

ErrorCode CKvFormatter::Format(u32 lockMode, const char* label, u32 labelLength, u16 dataDriveIndex) {
  if (!m_dataDrive || !m_scsi || !m_owner) return ERR_INVALID_REQUEST;
  if (labelLength > CKvSDisk::kMaxLabel) labelLength = CKvSDisk::kMaxLabel;
  if (!label) labelLength = 0;
  const u8* labelBytes = reinterpret_cast<const u8*>(label);

  u32 total = 0;
  ErrorCode rc = ReadGeometry(&total);
  if (rc != ERR_SUCCESS) return rc;

  CKvSDisk disk(total, m_sectorSize, labelBytes, labelLength, m_owner->GetConfigInfo()->GetFileSystemType(),
                "CKvDisk");
  Pump();
  if (disk.GetLastError() != ERR_SUCCESS) return disk.GetLastError();
  const u8* boot = disk.GetBootSector();
  const u32 hidden = Le32(boot + BPB_HIDDEN_SECTORS);

  const bool legacy = IsLegacy();
  if (!legacy) {
    rc = m_scsi->UnlockVolume(false);
    if (rc == ERR_SUCCESS) rc = m_scsi->Close();
    if (rc == ERR_SUCCESS) rc = m_scsi->FindDeviceByIndex(dataDriveIndex, m_owner->GetDeviceMode() == MODE_UPDATER_MSC);
    if (rc == ERR_SUCCESS) rc = m_scsi->LockVolume(false);
    DISK_GEOMETRY geometry;
    std::memset(&geometry, 0, sizeof(geometry));
    if (rc == ERR_SUCCESS) rc = m_scsi->GetDiskGeometry(&geometry);
    // The layout gets the same hidden sector count as the boot sector, so the partition and the
    // sectors written below agree on where the volume starts.
    if (rc == ERR_SUCCESS) rc = m_scsi->SetDriveLayout(&geometry, hidden);
    if (rc != ERR_SUCCESS) return rc;
  } else {
    rc = m_scsi->LockVolumeForWrite(lockMode != 0);
    // With lockMode 0 a refused lock ends the format before any sector is written; otherwise the
    // format goes on without it.
    if (rc != ERR_SUCCESS && lockMode == 0) return rc;
  }

  u32 position = 0;
  rc = WriteMbr(disk.GetMbr(), &position);
  // The boot record took sector 0. With 63 hidden sectors, 62 zero sectors fill 1 to 62 and the
  // boot sector lands on 63.
  if (rc == ERR_SUCCESS && hidden > 1) rc = WriteZeroSectors(hidden - 1, &position);
  if (rc != ERR_SUCCESS) return rc;

  // On these two systems the boot sector already goes through the volume, where numbering starts
  // again at 0.
  if (!legacy && (m_osKind == OS_WIN2000 || m_osKind == OS_WINXP)) {
    rc = MoveToVolume();
    if (rc != ERR_SUCCESS) return rc;
    position = 0;
  }

  if (m_owner->m_progress) m_owner->m_progress->SetTask(TASK_FORMATTING, 2);
  ::Sleep(100);
  rc = WriteSector(boot, &position);
  if (rc != ERR_SUCCESS) return rc;

  // Here the boot sector was still written through the physical drive. It is sector 0 of the
  // volume, so writing resumes at 1.
  if (!legacy && (m_osKind == OS_VISTA || m_osKind == OS_VISTA64)) {
    rc = MoveToVolume();
    if (rc != ERR_SUCCESS) return rc;
    position = 1;
  }

  // Counted from the boot sector at 0: FSInfo is 1, the second boot record 2, zeros 3 to 5, and
  // the backups 6 to 8. With 32 reserved sectors, 23 more zero sectors fill 9 to 31, and the first
  // FAT starts at 32.
  if (disk.GetFileSystemType() == CKvSDisk::TYPE_FAT32) {
    u32 reserved = Le16(boot + BPB_RESERVED_SECTORS);
    rc = WriteSector(disk.GetFsInfoSector(), &position);
    if (rc == ERR_SUCCESS) rc = WriteSector(disk.GetBootRecordSector2(), &position);
    if (rc == ERR_SUCCESS) rc = WriteZeroSectors(3, &position);
    if (rc == ERR_SUCCESS) rc = WriteSector(boot, &position);
    if (rc == ERR_SUCCESS) rc = WriteSector(disk.GetFsInfoSector(), &position);
    if (rc == ERR_SUCCESS) rc = WriteSector(disk.GetBootRecordSector2(), &position);
    // The test also keeps the unsigned subtraction from wrapping when fewer than 9 sectors are
    // reserved.
    if (rc == ERR_SUCCESS && reserved > FAT32_WRITTEN_RESERVED)
      rc = WriteZeroSectors(reserved - FAT32_WRITTEN_RESERVED, &position);
    if (rc != ERR_SUCCESS) return rc;
  }

  rc = WriteFats(&disk, &position);
  if (rc == ERR_SUCCESS) rc = WriteRootArea(disk.GetRootAreaSectors(), &position, labelBytes, labelLength);
  if (rc != ERR_SUCCESS) return rc;

  if (legacy && disk.GetRemainder()) {
    const CKvSDisk::Geometry& g = disk.GetGeometry();
    // These sectors lie at a fixed place, not behind the root area, so position is set anew.
    position = g.cylinderProduct;
    rc = WriteZeroSectors(disk.GetRemainder(), &position);
    if (rc != ERR_SUCCESS) return rc;
  }

  rc = m_scsi->ReleaseVolume(lockMode != 0);
  return lockMode == 0 ? rc : ERR_SUCCESS;
}

// The common way out once the drive has been claimed. An earlier error wins over a failed close,
// and INVALID_HANDLE_VALUE means that there is no file to close.
ErrorCode CKvFormatter::ReleaseImageDrive(ErrorCode rc, HANDLE file) {
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  m_scsi->ReleaseVolume(false);
  m_scsi->UnlockVolume(false);
  ErrorCode closed = m_scsi->Close();
  return rc != ERR_SUCCESS ? rc : closed;
}

ErrorCode CKvFormatter::WriteImageFile() {
  if (!m_dataDrive || !m_scsi || !m_owner) return ERR_INVALID_REQUEST;
  u32 total = 0;
  ErrorCode rc = ReadGeometry(&total);
  if (rc != ERR_SUCCESS) return rc;

  if (!IsLegacy()) {
    rc = m_scsi->FindDeviceByIndex(1, m_owner->GetDeviceMode() == MODE_UPDATER_MSC);
    if (rc == ERR_SUCCESS) rc = m_scsi->LockVolume(false);
  } else {
    rc = m_scsi->Open();
    if (rc == ERR_SUCCESS) rc = m_scsi->LockVolume(false);
    if (rc == ERR_SUCCESS) rc = m_scsi->LockVolumeForWrite(false);
  }
  if (rc != ERR_SUCCESS) return ReleaseImageDrive(rc, INVALID_HANDLE_VALUE);

  std::wstring name;
  m_owner->GetConfigInfo()->GetRecover2ddImageFile(&name);
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReleaseImageDrive(ERR_FIRMWARE_FILE_OPEN, file);

  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (!::GetFileSizeEx(file, &size)) return ReleaseImageDrive(ERR_FIRMWARE_FILE_READ, file);
  // The sector calls address the first 4 GiB, and an image must fit.
  const u64 length = static_cast<u64>(size.QuadPart);
  // Checked before the first write, so an image that is too long leaves the drive unchanged. The
  // product is taken in 64 bits: 8388608 sectors of 512 bytes would give 0 in 32.
  if (length > 0xFFFFFFFFull || length > static_cast<u64>(total) * m_sectorSize)
    return ReleaseImageDrive(ERR_FIRMWARE_FILE_WRITE, file);

  const u32 chunk = ChunkSectors();
  const u32 chunkBytes = chunk * m_sectorSize;
  const u32 whole = static_cast<u32>(length / chunkBytes);
  // For 200000 bytes and 64 KiB chunks, whole is 3 and tail is 3392. At 512 bytes a sector the
  // tail takes 7 sectors, 3584 bytes, of which 192 are padding.
  const u32 tail = static_cast<u32>(length % chunkBytes);
  if (m_owner->m_progress) m_owner->m_progress->SetTask(TASK_LOADING_CONTENT, static_cast<int>(2 * whole + 2));

  for (u32 i = 0; i <= whole; ++i) {
    u32 bytes = i < whole ? chunkBytes : tail;
    if (bytes == 0) break;
    // The tail goes as whole sectors, its last one padded with zeros.
    u32 sectors = (bytes + m_sectorSize - 1) / m_sectorSize;
    CKvByteArray data(sectors * m_sectorSize, "CKvByteArray");
    if (data.GetLastError() != ERR_SUCCESS) return ReleaseImageDrive(data.GetLastError(), file);
    DWORD read = 0;
    // A short read counts as a failure too, so a file cut off meanwhile is not written as padding.
    if (!::ReadFile(file, data.GetPtr(0), bytes, &read, nullptr) || read != bytes)
      return ReleaseImageDrive(ERR_FIRMWARE_FILE_READ, file);
    rc = WriteAndVerify(&data, i * chunk);
    if (rc != ERR_SUCCESS) return ReleaseImageDrive(rc, file);
  }
  return ReleaseImageDrive(ERR_SUCCESS, file);
}
