// A firmware drive: holds the image of its drive-table row, sizes the drive
// for the allocation table, writes the image in chunks of at most 64 KB
// after the versions, reads it back to verify, and reads and writes the
// drive's versions on the device.
#pragma once

#include <string>

#include "drive.h"
#include "fw_component.h"

// How an image of total sectors goes out: full chunks of chunk sectors, then
// rest sectors, each chunk at most 64 KB (one sector when a sector is
// larger; the drives refuse such sectors before they plan).
struct ChunkPlan {
  u64 total;
  u32 chunk;
  u64 full;
  u32 rest;
  u32 chunks;
};
ChunkPlan PlanChunks(u64 totalSectors, u32 sectorSize);

// A drive's sector is moved in one piece; a larger size than the largest
// chunk is no geometry a player has, and would size an allocation of up to
// 4 GiB.
enum : u32 { MAX_DRIVE_SECTOR_BYTES = 0x10000 };
inline bool IsUsableSectorSize(u32 bytes) { return bytes != 0 && bytes <= MAX_DRIVE_SECTOR_BYTES; }

class CKvSystemDrive : public CKvDrive {
 public:
  CKvSystemDrive(LANGID language, std::string name);
  // The copy holds no component: it is initialised again before use.
  CKvSystemDrive(const CKvSystemDrive& other);
  ~CKvSystemDrive() override;

  void ReleaseComponent() override;
  // ERR_NO_FIRMWARE_FILE for a row without a file name; ERR_FIRMWARE_FILE_OPEN
  // when the image source was not found; else the component's status.
  ErrorCode Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                       u16 romRevision) override;
  virtual ErrorCode UpdateRequiredSize();
  // On reaching the chunk loop, *chunks is the number of chunks to write.
  virtual ErrorCode WriteFirmware(u32* chunks);
  virtual ErrorCode GetDeviceComponentVersion(CKvVersionInfo* out);
  virtual ErrorCode GetDeviceProductVersion(CKvVersionInfo* out);
  virtual ErrorCode GetFileComponentVersion(CKvVersionInfo* out);
  virtual ErrorCode GetFileProductVersion(CKvVersionInfo* out);
  virtual ErrorCode SetDeviceComponentVersion(CKvVersionInfo version);
  virtual ErrorCode SetDeviceProductVersion(CKvVersionInfo version);

  // Needs the sector size that this drive's WriteFirmware read.
  ErrorCode VerifyFirmware();
  // The logical drive through vendor commands, in the stored sector size.
  ErrorCode ReadSectors(u64 startSector, u32 count, CKvByteArray* out);
  ErrorCode WriteSectors(u64 startSector, u32 count, const CKvByteArray* data);

  // Whether the image may be written: a loaded, non-empty image. Asked
  // before the drive is erased too, so that a bad file costs no firmware.
  ErrorCode CheckImage();

  CKvFwComponent* GetComponent() { return m_component; }
  u16 GetRomRevision() const { return m_romRevision; }
  LANGID GetLanguage() const { return m_language; }

 protected:
  void StoreBinding(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry, u16 romRevision);
  // The drive's part of the progress interface; null reports nothing.
  void SetTask(TaskCode base, u32 steps);
  void Pump();

  CKvFwComponent* m_component;  // owned
  u16 m_romRevision;
  LANGID m_language;

 private:
  ErrorCode GetDeviceVersion(int type, CKvVersionInfo* out);
  ErrorCode SetDeviceVersion(int type, CKvVersionInfo version);
  void SetRequiredSize();
  std::wstring Describe(const wchar_t* verb, const wchar_t* preposition);

  CKvSystemDrive& operator=(const CKvSystemDrive&) = delete;
};

// Creates count system drives, each named "CKvSystemDrive" with the given
// language.
class CKvSystemDrivePtrArray : public CKvOwningPtrArray<CKvSystemDrive> {
 public:
  CKvSystemDrivePtrArray(unsigned count, LANGID language, std::string name);
};
