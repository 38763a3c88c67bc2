// The 24 SCSI command classes of the player: twenty vendor
// commands (16-byte CDB, C0 = data to the host, C1 = data to the device or
// none) and the standard INQUIRY, READ CAPACITY(10), READ(10) and WRITE(10).
// Each object lives for one exchange: construct, test
// GetLastError(), store data if any, send through the transport, read the
// typed result, destroy.
//
// Getters return 0, the status of the failing byte-array access when a field
// does not fit the reply, ERR_INVALID_MEDIA_INFO_REQUEST (-8) on an object
// built for another type, or ERR_RESPONSE_NOT_INITIALIZED (-7) when no reply
// has been processed yet.
#pragma once

#include <string>

#include "byte_array.h"
#include "ddi_api.h"
#include "kvrx_protocol.h"
#include "version_info.h"

// The media allocation table in memory: the fields of the device's 11-byte
// entry in its order (number, type, tag, size), with the size as a native
// 64-bit byte count. Not packed: nothing copies the record to or from the
// wire as a block (the commands build and read the wire form field by
// field), and a packed 64-bit member is misaligned for every reference
// bound to it (std::min, test macros), which the sanitizers rightly reject.
struct AllocationEntry {
  u8 driveNumber;
  u8 type;   // DriveType
  u8 tag;    // DriveTag
  u64 size;  // bytes
};

struct AllocationTable {
  u16 count;  // valid entries, at most KVRX_MAX_ALLOCATION_ENTRIES
  AllocationEntry entries[KVRX_MAX_ALLOCATION_ENTRIES];
};

// The /romid override: 0 means none. When it is not 0,
// CKvGetROMRevId::GetValue reports it whatever the device answered, and the
// updater reports it as the ROM revision.
extern u16 g_romIdOverride;

// ---------------------------------------------------------------- C0 00
class CKvGetProtocolVersion : public CKvDdiApi {
 public:
  explicit CKvGetProtocolVersion(std::string name);
  void PrepareCommand() override;
  // Fewer than the two version bytes is ERR_INCOMPLETE_DATA.
  ErrorCode ProcessResponse(CKvByteArray* reply) override;
  ErrorCode GetMajor(u8* out);  // reply byte 0
  ErrorCode GetMinor(u8* out);  // reply byte 1
};

// ---------------------------------------------------------------- C0 30
class CKvGetChipMajorRevId : public CKvDdiApi {
 public:
  explicit CKvGetChipMajorRevId(std::string name);
  void PrepareCommand() override;
  ErrorCode GetValue(u16* out);  // big-endian at 0
};

// ---------------------------------------------------------------- C0 37
class CKvGetROMRevId : public CKvDdiApi {
 public:
  explicit CKvGetROMRevId(std::string name);
  void PrepareCommand() override;
  // g_romIdOverride when it is not 0, else the big-endian reply.
  ErrorCode GetValue(u16* out);
};

// ---------------------------------------------------------------- C0 02
// Types 2, 3, 4, 10, above 14 (and below 0) are refused with -8 at
// construction. For type 8 the reply length is the caller's; every other
// type ignores it.
class CKvGetLogicalMediaInfo : public CKvDdiApi {
 public:
  CKvGetLogicalMediaInfo(int type, std::string name);
  CKvGetLogicalMediaInfo(int type, u32 lengthForType8, std::string name);
  void PrepareCommand() override;

  ErrorCode GetCapacity(u64* out);     // type 1, big-endian bytes
  ErrorCode GetMediaType(u32* out);    // type 6, reply byte 0
  ErrorCode GetVolumeFlag(bool* out);  // type 9, reply byte 0 != 0
  ErrorCode GetPageSize(u32* out);     // type 11, big-endian
  ErrorCode GetMakerId(u32* out);      // type 12, big-endian
  ErrorCode GetNandId(u64* out);       // type 13, reply bytes in reply order
  ErrorCode GetChipSelects(u32* out);  // type 14, big-endian

 private:
  void Init(u32 lengthForType8);
  ErrorCode CheckType(int wanted);

  int m_type;
};

// ---------------------------------------------------------------- C0 12
// Types above 11 (and below 0) are refused with -9 at construction. For
// type 11 the reply length is the caller's; every other type ignores it.
class CKvGetLogicalDriveInfo : public CKvDdiApi {
 public:
  CKvGetLogicalDriveInfo(u8 drive, int type, std::string name);
  CKvGetLogicalDriveInfo(u8 drive, int type, u32 lengthForType11, std::string name);
  void PrepareCommand() override;

  ErrorCode GetSectorSize(u32* out);                   // type 0
  ErrorCode GetSectorCount(u64* out);                  // type 4
  ErrorCode GetComponentVersion(CKvVersionInfo* out);  // type 7
  ErrorCode GetProductVersion(CKvVersionInfo* out);    // type 8

 private:
  void Init(u32 lengthForType11);
  ErrorCode CheckType(int wanted);
  ErrorCode ReadVersion(CKvVersionInfo* out);

  u8 m_drive;
  int m_type;
};

// ---------------------------------------------------------------- C0 05
// A maximum above 20 is clamped to 20: the object's table has 20 entries,
// and the reply is parsed into it.
class CKvGetLogicalTable : public CKvDdiApi {
 public:
  CKvGetLogicalTable(u8 maxEntries, std::string name);
  void PrepareCommand() override;
  // Stores the reply, then parses it. A reply that claims more entries than
  // were asked for fails with ERR_ARRAY_POSITION (-2); fewer bytes than its
  // count needs, with ERR_INCOMPLETE_DATA (-6).
  ErrorCode ProcessResponse(CKvByteArray* reply) override;
  ErrorCode GetTable(AllocationTable* out);
  u8 GetMaxEntries() const { return m_maxEntries; }

 private:
  u8 m_maxEntries;
  AllocationTable m_table;
};

// ---------------------------------------------------------------- C1 06
// Sends 10 bytes per entry (type, tag, big-endian size) in a data phase of
// 11 bytes per entry; the device numbers the drives itself. The table is the
// caller's and must outlive the object. A null table or one with more than
// 20 entries is refused with ERR_INVALID_REQUEST (-3).
class CKvAllocateLogicalMedia : public CKvDdiApi {
 public:
  CKvAllocateLogicalMedia(const AllocationTable* table, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }

 private:
  static int DataOutLength(const AllocationTable* table);

  const AllocationTable* m_table;
};

// ---------------------------------------------------------------- C1 07
class CKvEraseLogicalMedia : public CKvDdiApi {
 public:
  explicit CKvEraseLogicalMedia(std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
  // 1 keeps the Janus drive (tag 0x0B), 0 erases it too. Default 0.
  virtual void SetPreserveJanus(int flag) { m_preserve = flag; }

 private:
  int m_preserve;
};

// ---------------------------------------------------------------- C0 13
// CDB [2] drive, [3..10] start sector, [11..14] sector count. The reply is
// count x sector size bytes; a product past 31 bits is refused with -3.
class CKvReadLogicalDriveSector : public CKvDdiApi {
 public:
  CKvReadLogicalDriveSector(u8 drive, u32 sectorSize, u64 startSector, u32 sectorCount, std::string name);
  void PrepareCommand() override;
  // For the next chunk of the same count: the CDB is written at each send.
  void SetStartSector(u64 startSector) { m_start = startSector; }
  u32 GetCount() const { return m_count; }
  // The object's last error when it has one; else copies as many reply
  // bytes as both arrays hold into out from position 0.
  ErrorCode GetData(CKvByteArray* out);

 private:
  u64 m_start;
  u32 m_count;
  u8 m_drive;
};

// ---------------------------------------------------------------- C1 23
// Same CDB layout as the read; the data-out area is count x sector size.
class CKvWriteLogicalDriveSector : public CKvDdiApi {
 public:
  CKvWriteLogicalDriveSector(u8 drive, u32 sectorSize, u64 startSector, u32 sectorCount, std::string name);
  void PrepareCommand() override;
  // For the next chunk of the same count: the CDB is written at each send.
  void SetStartSector(u64 startSector) { m_start = startSector; }
  u32 GetCount() const { return m_count; }
  int IsWrite() override { return 1; }
  // -10 when data is longer than the data-out area; a shorter one leaves the
  // rest of the area 0, and the whole area is still sent.
  ErrorCode SetData(const CKvByteArray* data);

 private:
  u32 m_count;
  u64 m_start;
  u8 m_drive;
};

// ---------------------------------------------------------------- C1 20
// The version travels in the CDB: [4..9] major, minor, revision.
class CKvSetLogicalDriveInfo : public CKvDdiApi {
 public:
  CKvSetLogicalDriveInfo(u8 drive, int type, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
  ErrorCode SetVersion(CKvVersionInfo version);

 private:
  u8 m_drive;
  int m_type;
};

// ---------------------------------------------------------------- C1 2F
class CKvEraseLogicalDrive : public CKvDdiApi {
 public:
  CKvEraseLogicalDrive(u8 drive, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }

 private:
  u8 m_drive;
};

// ---------------------------------------------------------------- 12
// INQUIRY, allocation length 0x60; the 96-byte reply array exists from
// construction.
class CKvScsiInquiry : public CKvDdiApi {
 public:
  explicit CKvScsiInquiry(std::string name);
  ~CKvScsiInquiry() override;
  void PrepareCommand() override;
  ErrorCode GetData(u8* out);  // copies the 96 bytes
};

// ---------------------------------------------------------------- 25
class CKvReadCapacity : public CKvDdiApi {
 public:
  explicit CKvReadCapacity(std::string name);
  ~CKvReadCapacity() override;
  void PrepareCommand() override;
  // out[0] = last logical block address, out[1] = block length; the status
  // of the second read.
  ErrorCode GetCapacity(u32 out[2]);
};

// ---------------------------------------------------------------- 28
// READ(10) carries a 16-bit block count: a count above 0xFFFF is refused
// with ERR_INVALID_REQUEST (-3) rather than announcing fewer blocks than the
// data phase holds.
class CKvRead : public CKvDdiApi {
 public:
  CKvRead(u32 lba, u32 blockCount, u32 blockLength, std::string name);
  ~CKvRead() override;
  void PrepareCommand() override;
  ErrorCode GetData(CKvByteArray* out);

 private:
  u32 m_blockLength;
  u32 m_blockCount;
  u32 m_lba;
};

// ---------------------------------------------------------------- 2A
class CKvWrite : public CKvDdiApi {
 public:
  CKvWrite(u32 lba, u32 blockCount, u32 blockLength, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
  ErrorCode SetData(const CKvByteArray* data);

 private:
  u32 m_blockLength;
  u32 m_blockCount;
  u32 m_lba;
};

// ---------------------------------------------------------------- C1 31
class CKvChipReset : public CKvDdiApi {
 public:
  explicit CKvChipReset(std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
};

// ---------------------------------------------------------------- C1 42
class CKvResetToRecovery : public CKvDdiApi {
 public:
  explicit CKvResetToRecovery(std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
};

// ---------------------------------------------------------------- C1 44
class CKvResetToUpdater : public CKvDdiApi {
 public:
  CKvResetToUpdater(u32 parameter, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }

 private:
  u32 m_parameter;
};

// ---------------------------------------------------------------- C1 41
class CKvInitializeJanus : public CKvDdiApi {
 public:
  explicit CKvInitializeJanus(std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }
};

// ---------------------------------------------------------------- C0 40
class CKvGetJanusStatus : public CKvDdiApi {
 public:
  explicit CKvGetJanusStatus(std::string name);
  void PrepareCommand() override;
  ErrorCode GetStatus(bool* out);  // reply byte 0 != 0
};

// ---------------------------------------------------------------- C1 43
class CKvInitializeDataStore : public CKvDdiApi {
 public:
  CKvInitializeDataStore(u8 store, std::string name);
  void PrepareCommand() override;
  int IsWrite() override { return 1; }

 private:
  u8 m_store;
};

// ---------------------------------------------------------------- C0 45
// Types 0 (external RAM, MB) and 1 (virtual RAM, MB) expect 4 bytes; any
// other type expects none, and GetValue then fails with -3. The one
// little-endian field of the command set. Callers name it "CKvGetDeviceInfo".
class CKvGetDeviceProperties : public CKvDdiApi {
 public:
  CKvGetDeviceProperties(int type, std::string name);
  void PrepareCommand() override;
  ErrorCode GetValue(u32* out);

 private:
  int m_type;
};

// ---------------------------------------------------------------- C0 32
// Type 0 asks for the serial number's length (2 bytes), type 1 for the bytes
// themselves (the caller's length). Other types are refused with -8.
class CKvGetChipSerialNumber : public CKvDdiApi {
 public:
  CKvGetChipSerialNumber(int type, std::string name);
  CKvGetChipSerialNumber(int type, u32 lengthForType1, std::string name);
  void PrepareCommand() override;
  ErrorCode GetSize(u16* out);                   // type 0, big-endian
  ErrorCode GetSerialNumber(CKvByteArray* out);  // type 1

 private:
  void Init(u32 lengthForType1);

  int m_type;
};
