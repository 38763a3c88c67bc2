// A hidden drive: the Janus drive, which holds the player's DRM licence
// store, or the persistent-data drive. Treated like a system drive, but it
// carries no image and no versions: what the Janus drive gets instead is its
// header at the start of sector 0 and 0xFF everywhere else.
#pragma once

#include <string>

#include "system_drive.h"

// The Janus header as it lies at offset 0 of the drive's first sector;
// numbers little-endian.
struct JanusHeader {
  u8 reserved[16];
  u32 signature1;    // 0x80071119
  u32 signature2;    // 0x19082879
  u16 version;       // 0x0100
  u16 length;        // 0x0014
  u32 totalSectors;  // low 32 bits of the drive's sector count; 0 until written
};

enum : u32 { JANUS_HEADER_BYTES = 32 };

class CKvHiddenDataDrive : public CKvSystemDrive {
 public:
  explicit CKvHiddenDataDrive(std::string name);

  // The Janus drive asks for the sector count of its last header as its
  // size and opens no image; a row without a file name is not an error.
  ErrorCode Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                       u16 romRevision) override;
  // On the Janus drive: the header and the fill; otherwise the system write.
  ErrorCode WriteFirmware(u32* chunks) override;

  // No versions: 0, out unchanged, nothing sent.
  ErrorCode GetDeviceComponentVersion(CKvVersionInfo* out) override;
  ErrorCode GetDeviceProductVersion(CKvVersionInfo* out) override;
  ErrorCode GetFileComponentVersion(CKvVersionInfo* out) override;
  ErrorCode GetFileProductVersion(CKvVersionInfo* out) override;
  ErrorCode SetDeviceComponentVersion(CKvVersionInfo version) override;
  ErrorCode SetDeviceProductVersion(CKvVersionInfo version) override;

  const JanusHeader& GetHeader() const { return m_header; }
  // The header's 32 bytes in media order.
  void GetHeaderBytes(u8 out[JANUS_HEADER_BYTES]) const;

 private:
  ErrorCode WriteJanusHeader(u32* chunks);

  JanusHeader m_header;
};

// Creates count hidden drives, each named "CKvHiddenDataDrive"; the
// language is not passed on.
class CKvHiddenDataDrivePtrArray : public CKvOwningPtrArray<CKvHiddenDataDrive> {
 public:
  CKvHiddenDataDrivePtrArray(unsigned count, LANGID language, std::string name);
};
