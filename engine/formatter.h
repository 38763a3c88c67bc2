// Formats one data drive of the player from the host side, sector by
// sector: master boot record, hidden sectors, the boot area that CKvSDisk
// builds, both FATs and the root directory area, every 64 KiB chunk read
// back and compared. Also fills the second data drive with a raw image.
// Lives on its creator's stack for one Format or one WriteImageFile call and
// borrows the transport and the drive.
#pragma once

#include <windows.h>

#include <string>

#include "byte_array.h"
#include "globals.h"
#include "kv_base.h"

class CKvDataDrive;
class CKvScsi;
class CKvSDisk;
class CKvUpdater;

class CKvFormatter : public CKvBase {
 public:
  static constexpr u32 kChunkBytes = 65536;

  CKvFormatter(CKvUpdater* owner, CKvDataDrive* dataDrive, CKvScsi* transport, std::string name);

  // The steps one format adds to an update's total.
  static int GetProgressStepCount() { return 10; }

  // lockMode counts on the legacy path and for the final release: a failed
  // release is an error only with lockMode 0. The label is cut to 11 bytes.
  ErrorCode Format(u32 lockMode, const char* label, u32 labelLength, u16 dataDriveIndex);
  // The configured raw image onto the player's second data drive, the
  // last part of a chunk padded with zeros to whole sectors.
  ErrorCode WriteImageFile();

 private:
  ErrorCode WriteAndVerify(CKvByteArray* data, u32 position);
  ErrorCode WriteMbr(const u8* sector, u32* position);
  ErrorCode WriteZeroSectors(u32 count, u32* position);
  ErrorCode WriteSector(const u8* sector, u32* position);
  ErrorCode WriteFats(CKvSDisk* disk, u32* position);
  ErrorCode WriteRootArea(u32 sectors, u32* position, const u8* label, u32 labelLength);
  // A run of zero sectors whose first chunk starts with head.
  ErrorCode WriteRun(u32 sectors, const u8* head, u32 headLength, u32* position);
  // One sector holding the 512-byte image at its start.
  ErrorCode WriteImageSector(const u8* image, u32* position);
  // Sector size from the drive's capacity: ERR_INVALID_GEOMETRY unless a
  // power of two from 512 to 4096.
  ErrorCode ReadGeometry(u32* totalSectors);
  // NT path: the transport from the physical drive to the volume, locked.
  ErrorCode MoveToVolume();
  ErrorCode ReleaseImageDrive(ErrorCode rc, HANDLE file);
  u32 ChunkSectors() const;
  bool IsLegacy() const { return m_osKind == OS_WIN98 || m_osKind == OS_WINME; }
  void Pump();

  CKvUpdater* m_owner;        // not owned
  CKvDataDrive* m_dataDrive;  // not owned
  CKvScsi* m_scsi;            // not owned
  u32 m_sectorSize;
  OsKind m_osKind;
};
