// The start of a FAT data drive, computed in memory: a CHS geometry for the
// drive's sector count, the master boot record with one active partition,
// the FAT16 or FAT32 boot sector, for FAT32 the FSInfo sector and the second
// boot-record sector, and the first entries of each FAT. It touches no
// device; the formatter writes what it holds.
#pragma once

#include <string>

#include "byte_array.h"
#include "kv_base.h"
#include "kv_types.h"

class CKvSDisk : public CKvBase {
 public:
  // Every image is laid out for 512-byte sectors; a drive with larger
  // sectors gets it at the start of a zeroed sector.
  static constexpr u32 kImageSize = 512;
  static constexpr u32 kBootCodeSize = 48;
  static constexpr u32 kMaxLabel = 11;

  enum : u16 { TYPE_FAT16 = 1, TYPE_FAT32 = 2, TYPE_NONE = 255 };

  struct Geometry {
    u32 totalSectors;
    u16 heads;
    u8 sectorsPerTrack;
    // More than 1024 only for drives too large for the search.
    u32 cylinders;
    u32 remainder;
    u32 cylinderProduct;
  };

  // forcedType: the configured file system (0 default, 1 FAT, 2 FAT32); it
  // counts only for drives of 256 MiB up to 2 GiB. The outcome is the last
  // error: 0, ERR_INVALID_GEOMETRY, ERR_GEOMETRY_CALC or
  // ERR_INVALID_FILE_SYSTEM (a forced type that names no file system).
  CKvSDisk(u32 totalSectors, u32 bytesPerSector, const u8* label, u32 labelLength, u8 forcedType,
           std::string name);

  const u8* GetMbr() const { return m_mbr; }
  const u8* GetBootSector() const { return m_bootSector; }
  const u8* GetFsInfoSector() const { return m_fsInfo; }
  const u8* GetBootRecordSector2() const { return m_bootRecord2; }

  // The first FAT entries, byte by byte at the buffer's start.
  ErrorCode WriteFatStart(CKvByteArray* buffer);

  u32 GetRootAreaSectors() const { return m_rootAreaSectors; }
  u32 GetRemainder() const { return m_geometry.remainder; }
  const Geometry& GetGeometry() const { return m_geometry; }
  u16 GetFileSystemType() const { return m_fileSystemType; }
  u32 GetTotalSectors() const { return m_totalSectors; }
  u32 GetBytesPerSector() const { return m_bytesPerSector; }
  const u8* GetLabel() const { return m_label; }
  u32 GetLabelLength() const { return m_labelLength; }

 private:
  ErrorCode ComputeGeometry();
  ErrorCode BuildBootSector();
  ErrorCode BuildMbr();
  ErrorCode FindChs(u32 value, u8* chs);

  u32 m_totalSectors;
  u32 m_bytesPerSector;
  u8 m_label[kMaxLabel];
  u32 m_labelLength;
  u8 m_mbr[kImageSize];
  u8 m_bootSector[kImageSize];
  u8 m_fsInfo[kImageSize];
  u8 m_bootRecord2[kImageSize];
  u32 m_rootAreaSectors;
  Geometry m_geometry;
  u16 m_fileSystemType;
};
