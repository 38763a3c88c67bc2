#include "vendor_commands.h"

#include <cstring>
#include <new>

namespace {

// Vendor commands share one CDB length, which is also the offset in the command block where their
// data-out area begins.
const u32 kVendorCdb = KVRX_CDB_LENGTH_VENDOR;
// The entry count travels in a single CDB byte, so this limit has to stay within 255 as well as
// match the size of the entries array.
const u8 kMaxEntries = KVRX_MAX_ALLOCATION_ENTRIES;

// The frame takes an int data-out length and the transport a u32 reply
// length: a count x size product past 31 bits cannot be carried, and a
// wrapped one would announce a different transfer than the CDB does.
const u64 kMaxTransfer = 0x7FFFFFF0ull;

// Both factors are widened to 64 bits before multiplying, so two 32-bit values cannot wrap here.
// For instance, 4194304 sectors of 512 bytes make 0x80000000 and are refused, while 65535 blocks
// of 2048 bytes make 134215680 and pass.
bool FitsTransfer(u64 count, u64 size) { return count * size <= kMaxTransfer; }

// Copies as many bytes as both arrays hold, from position 0 of each.
void CopyPrefix(CKvByteArray* from, CKvByteArray* to) {
  // Unequal lengths are not an error: a short destination receives a truncated copy without
  // notice, and a long one keeps its old bytes past the copied part. Callers that need everything
  // must size the destination first.
  u32 n = from->GetCount();
  if (to->GetCount() < n) n = to->GetCount();
  // The length test keeps GetPtr(0) from being asked for a position that an empty array does not
  // have.
  if (n) std::memcpy(to->GetPtr(0), from->GetPtr(0), n);
}

// The data phase after the CDB: -10 when data does not fit the area.
ErrorCode StoreDataOut(CKvByteArray* block, u32 cdbLength, int areaLength, const CKvByteArray* data) {
  if (!data) return ERR_INVALID_REQUEST;
  // The byte array's accessors are not const; the data is only read.
  CKvByteArray* src = const_cast<CKvByteArray*>(data);
  // Data shorter than the area is accepted, and the rest of the area keeps what it held. The data
  // phase still has its full length, so callers should supply exactly the announced size.
  u32 n = src->GetCount();
  if (n > static_cast<u32>(areaLength)) return ERR_DATA_SIZE_EXCEEDS_ARRAY;
  if (n) std::memcpy(block->GetPtr(cdbLength), src->GetPtr(0), n);
  return ERR_SUCCESS;
}

// Byte 0 selects the vendor group, C0 or C1, and byte 1 the command within it. Parameters start at
// byte 2.
void WriteOpcodes(CKvByteArray* block, u8 op, u8 sub) {
  block->SetAt(0, op);
  block->SetAt(1, sub);
}

}  // namespace

// ---------------------------------------------------------------- C0 00

CKvGetProtocolVersion::CKvGetProtocolVersion(std::string name) : CKvDdiApi(kVendorCdb, 0, name) {
  m_responseLength = 2;
}

// Uses the pattern all commands here follow: it may run more than once because it writes fixed
// positions from the object's fields. Having no return value, it cannot report a missing block and
// simply leaves.
void CKvGetProtocolVersion::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_PROTOCOL_VERSION);
}

ErrorCode CKvGetProtocolVersion::ProcessResponse(CKvByteArray* reply) {
  ErrorCode rc = CKvDdiApi::ProcessResponse(reply);
  if (rc != ERR_SUCCESS) return rc;
  // A missing byte would read as version 0, which gates whole steps.
  return m_receivedLength < 2 ? ERR_INCOMPLETE_DATA : ERR_SUCCESS;
}

// Major and minor are the two single bytes of the reply, major first, so a reply of 01 05 reads as
// 1 and 5.
ErrorCode CKvGetProtocolVersion::GetMajor(u8* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->GetAt(0, out);
}

ErrorCode CKvGetProtocolVersion::GetMinor(u8* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->GetAt(1, out);
}

// ---------------------------------------------------------------- C0 30

CKvGetChipMajorRevId::CKvGetChipMajorRevId(std::string name) : CKvDdiApi(kVendorCdb, 0, name) { m_responseLength = 2; }

void CKvGetChipMajorRevId::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_CHIP_MAJOR_REV_ID);
}

// The revision is one big-endian number: reply bytes 37 80 give 0x3780.
ErrorCode CKvGetChipMajorRevId::GetValue(u16* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadBE16(out, 0);
}

// ---------------------------------------------------------------- C0 37

CKvGetROMRevId::CKvGetROMRevId(std::string name) : CKvDdiApi(kVendorCdb, 0, name) { m_responseLength = 2; }

void CKvGetROMRevId::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_ROM_REV_ID);
}

// A nonzero g_romIdOverride replaces the device's answer, and it does so even when the command was
// never sent or failed. Zero therefore means no override and cannot itself be forced as a
// revision.
ErrorCode CKvGetROMRevId::GetValue(u16* out) {
  if (g_romIdOverride != 0) {
    *out = g_romIdOverride;
    return ERR_SUCCESS;
  }
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadBE16(out, 0);
}

// ---------------------------------------------------------------- C0 02

CKvGetLogicalMediaInfo::CKvGetLogicalMediaInfo(int type, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_type(type) {
  Init(0);
}

// Type 8 has no fixed reply size, so its length comes from the caller. The other constructor
// passes 0, which makes a type 8 request expect no reply bytes; for other types the argument is
// ignored.
CKvGetLogicalMediaInfo::CKvGetLogicalMediaInfo(int type, u32 lengthForType8, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_type(type) {
  Init(lengthForType8);
}

void CKvGetLogicalMediaInfo::Init(u32 lengthForType8) {
  // An error left by the base constructor must survive, so the type is not even looked at after
  // one.
  if (m_lastError != ERR_SUCCESS) return;
  // The length set here has to cover what the matching getter reads: 8 bytes for the 64-bit
  // capacity, 4 for the 32-bit values. A new type needs its case here as well as its getter.
  switch (m_type) {
    case MEDIA_INFO_TYPE_0:
      m_responseLength = 2;
      break;
    case MEDIA_INFO_CAPACITY:
      m_responseLength = 8;
      break;
    case MEDIA_INFO_TYPE_5:
      m_responseLength = 1;
      break;
    case MEDIA_INFO_PHYSICAL_TYPE:
      m_responseLength = 4;
      break;
    case MEDIA_INFO_TYPE_7:
      m_responseLength = 4;
      break;
    case MEDIA_INFO_TYPE_8:
      m_responseLength = lengthForType8;
      break;
    case MEDIA_INFO_VOLUME_FLAG:
      m_responseLength = 1;
      break;
    case MEDIA_INFO_PAGE_SIZE:
      m_responseLength = 4;
      break;
    case MEDIA_INFO_MAKER_ID:
      m_responseLength = 4;
      break;
    case MEDIA_INFO_NAND_ID:
      m_responseLength = 8;
      break;
    case MEDIA_INFO_CHIP_SELECTS:
      m_responseLength = 4;
      break;
    default:  // 2, 3, 4, 10, above 14, negative
      m_lastError = ERR_INVALID_MEDIA_INFO_REQUEST;
      m_responseLength = 0;
      break;
  }
}

void CKvGetLogicalMediaInfo::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_MEDIA_INFO);
  m_commandBlock->SetAt(2, static_cast<u8>(m_type));
}

// Ties a getter to the request that was really made, so that, say, a page size is not decoded as a
// maker id: both replies are 4 bytes long and nothing in them tells them apart. The type is tested
// first, so a wrong getter is reported even before a reply exists.
ErrorCode CKvGetLogicalMediaInfo::CheckType(int wanted) {
  if (m_type != wanted) return ERR_INVALID_MEDIA_INFO_REQUEST;
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return ERR_SUCCESS;
}

ErrorCode CKvGetLogicalMediaInfo::GetCapacity(u64* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_CAPACITY);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE64(out, 0);
}

ErrorCode CKvGetLogicalMediaInfo::GetMediaType(u32* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_PHYSICAL_TYPE);
  if (rc != ERR_SUCCESS) return rc;
  unsigned char b = 0;
  // Only the first of the four reply bytes carries the type here. It goes through a local variable
  // so that *out stays untouched when the read fails.
  rc = m_response->GetAt(0, &b);
  if (rc == ERR_SUCCESS) *out = b;
  return rc;
}

ErrorCode CKvGetLogicalMediaInfo::GetVolumeFlag(bool* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_VOLUME_FLAG);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBool(out, 0);
}

ErrorCode CKvGetLogicalMediaInfo::GetPageSize(u32* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_PAGE_SIZE);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE32(out, 0);
}

ErrorCode CKvGetLogicalMediaInfo::GetMakerId(u32* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_MAKER_ID);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE32(out, 0);
}

ErrorCode CKvGetLogicalMediaInfo::GetNandId(u64* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_NAND_ID);
  if (rc != ERR_SUCCESS) return rc;
  // No byte swapping takes place, unlike in GetCapacity. On a little-endian host the first reply
  // byte becomes the lowest one of the number: 01 02 03 04 05 06 07 08 gives 0x0807060504030201.
  u8 bytes[8] = {0};
  rc = m_response->ReadBytes(bytes, 8, 0);
  // The identification bytes keep their reply order in the result's memory.
  if (rc == ERR_SUCCESS) std::memcpy(out, bytes, 8);
  return rc;
}

ErrorCode CKvGetLogicalMediaInfo::GetChipSelects(u32* out) {
  ErrorCode rc = CheckType(MEDIA_INFO_CHIP_SELECTS);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE32(out, 0);
}

// ---------------------------------------------------------------- C0 12

CKvGetLogicalDriveInfo::CKvGetLogicalDriveInfo(u8 drive, int type, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_drive(drive), m_type(type) {
  Init(0);
}

// Only type 11 uses the caller's length. Through the shorter constructor type 11 expects an empty
// reply.
CKvGetLogicalDriveInfo::CKvGetLogicalDriveInfo(u8 drive, int type, u32 lengthForType11, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_drive(drive), m_type(type) {
  Init(lengthForType11);
}

void CKvGetLogicalDriveInfo::Init(u32 lengthForType11) {
  if (m_lastError != ERR_SUCCESS) return;
  switch (m_type) {
    case DRIVE_INFO_SECTOR_SIZE:
    case DRIVE_INFO_TYPE_1:
    case DRIVE_INFO_TYPE_3:
    case DRIVE_INFO_TYPE_5:
      m_responseLength = 4;
      break;
    case DRIVE_INFO_TYPE_2:
    case DRIVE_INFO_SECTOR_COUNT:
      m_responseLength = 8;
      break;
    case DRIVE_INFO_TYPE_6:
    case DRIVE_INFO_TYPE_9:
      m_responseLength = 1;
      break;
    case DRIVE_INFO_COMPONENT_VERSION:
    case DRIVE_INFO_PRODUCT_VERSION:
      // Both version requests expect 52 bytes, of which ReadVersion decodes just the first six.
      m_responseLength = 52;
      break;
    case DRIVE_INFO_TYPE_10:
      m_responseLength = 2;
      break;
    case DRIVE_INFO_TYPE_11:
      m_responseLength = lengthForType11;
      break;
    default:  // above 11, negative
      m_lastError = ERR_INVALID_DRIVE_INFO_REQUEST;
      m_responseLength = 0;
      break;
  }
}

void CKvGetLogicalDriveInfo::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_DRIVE_INFO);
  m_commandBlock->SetAt(2, m_drive);
  // The type was already checked by Init to lie between 0 and 11, so the cast loses nothing for an
  // object without an error.
  m_commandBlock->SetAt(3, static_cast<u8>(m_type));
}

ErrorCode CKvGetLogicalDriveInfo::CheckType(int wanted) {
  if (m_type != wanted) return ERR_INVALID_MEDIA_INFO_REQUEST;
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return ERR_SUCCESS;
}

ErrorCode CKvGetLogicalDriveInfo::GetSectorSize(u32* out) {
  ErrorCode rc = CheckType(DRIVE_INFO_SECTOR_SIZE);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE32(out, 0);
}

ErrorCode CKvGetLogicalDriveInfo::GetSectorCount(u64* out) {
  ErrorCode rc = CheckType(DRIVE_INFO_SECTOR_COUNT);
  return rc != ERR_SUCCESS ? rc : m_response->ReadBE64(out, 0);
}

// Call this only after CheckType has succeeded, because m_response is used without a test. Reply
// bytes 00 03 00 02 00 64 give major 3, minor 2 and revision 100.
ErrorCode CKvGetLogicalDriveInfo::ReadVersion(CKvVersionInfo* out) {
  // Plain 16-bit numbers, not BCD. The statuses of the three reads are not
  // consulted: a field that does not fit reads as 0.
  u16 major = 0, minor = 0, revision = 0;
  m_response->ReadBE16(&major, 0);
  m_response->ReadBE16(&minor, 2);
  m_response->ReadBE16(&revision, 4);
  out->SetMajor(major, false);
  out->SetMinor(minor, false);
  out->SetRevision(revision, false);
  return ERR_SUCCESS;
}

ErrorCode CKvGetLogicalDriveInfo::GetComponentVersion(CKvVersionInfo* out) {
  ErrorCode rc = CheckType(DRIVE_INFO_COMPONENT_VERSION);
  return rc != ERR_SUCCESS ? rc : ReadVersion(out);
}

ErrorCode CKvGetLogicalDriveInfo::GetProductVersion(CKvVersionInfo* out) {
  ErrorCode rc = CheckType(DRIVE_INFO_PRODUCT_VERSION);
  return rc != ERR_SUCCESS ? rc : ReadVersion(out);
}

// ---------------------------------------------------------------- C0 05

CKvGetLogicalTable::CKvGetLogicalTable(u8 maxEntries, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name),
      // Every entry the device may send is parsed into the 20-entry table:
      // a larger maximum would let a reply write past it.
      m_maxEntries(maxEntries > kMaxEntries ? kMaxEntries : maxEntries) {
  // Cleared so that GetTable yields an empty table, count 0, until a reply has been parsed.
  std::memset(&m_table, 0, sizeof m_table);
  // The reply is a 16-bit entry count followed by room for the largest number of entries asked
  // for. It uses the clamped m_maxEntries, not the argument, so that it agrees with the maximum
  // sent in the CDB.
  m_responseLength = 2 + KVRX_TABLE_ENTRY_LENGTH_IN * static_cast<u32>(m_maxEntries);
}

void CKvGetLogicalTable::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE);
  m_commandBlock->SetAt(2, m_maxEntries);
}

ErrorCode CKvGetLogicalTable::ProcessResponse(CKvByteArray* reply) {
  ErrorCode rc = CKvDdiApi::ProcessResponse(reply);
  if (rc != ERR_SUCCESS) return rc;
  // A cut reply reads as zeroed entries, which would make any table look
  // outdated and have the media erased.
  if (m_receivedLength < 2) return ERR_INCOMPLETE_DATA;
  u16 n = 0;
  rc = m_response->ReadBE16(&n, 0);
  if (rc != ERR_SUCCESS) return rc;
  if (n <= m_maxEntries && m_receivedLength < 2 + static_cast<u32>(KVRX_TABLE_ENTRY_LENGTH_IN) * n)
    return ERR_INCOMPLETE_DATA;
  m_table.count = n;
  for (u32 i = 0; i < n; ++i) {
    // The transport's reply ends right after entry m - 1, so entry m fails
    // its first read with -2; the test here keeps a longer reply from any
    // other source out of the table as well.
    if (i >= m_maxEntries) return ERR_ARRAY_POSITION;
    u32 pos = 2 + KVRX_TABLE_ENTRY_LENGTH_IN * i;
    AllocationEntry e = {0, 0, 0, 0};
    if ((rc = m_response->GetAt(pos, &e.driveNumber)) != ERR_SUCCESS) return rc;
    if ((rc = m_response->GetAt(pos + 1, &e.type)) != ERR_SUCCESS) return rc;
    if ((rc = m_response->GetAt(pos + 2, &e.tag)) != ERR_SUCCESS) return rc;
    u64 size = 0;
    if ((rc = m_response->ReadBE64(&size, pos + 3)) != ERR_SUCCESS) return rc;
    e.size = size;
    m_table.entries[i] = e;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvGetLogicalTable::GetTable(AllocationTable* out) {
  // The stored count can be larger than the array when the device announced too many entries,
  // hence the second limit here. The result is success even after a failed parse; the command's
  // own status tells whether the table is complete.
  u16 n = m_table.count > kMaxEntries ? kMaxEntries : m_table.count;
  out->count = n;
  for (u16 i = 0; i < n; ++i) out->entries[i] = m_table.entries[i];
  return ERR_SUCCESS;
}

// ---------------------------------------------------------------- C1 06

int CKvAllocateLogicalMedia::DataOutLength(const AllocationTable* table) {
  // This runs in the initializer list, before the constructor body can refuse the table. Returning
  // 0 for a null or overlong table avoids the null access and an oversized block; the body then
  // sets the error.
  if (!table || table->count > KVRX_MAX_ALLOCATION_ENTRIES) return 0;
  return KVRX_TABLE_ENTRY_LENGTH_IN * table->count;
}

// Only the pointer to the table is kept. PrepareCommand reads the entries through it, so the
// caller's table must stay alive and unchanged until the command has been sent.
CKvAllocateLogicalMedia::CKvAllocateLogicalMedia(const AllocationTable* table, std::string name)
    : CKvDdiApi(kVendorCdb, DataOutLength(table), name), m_table(table) {
  m_timeout = 600;
  m_responseLength = 0;
  if (m_lastError != ERR_SUCCESS) return;
  // Entries past the 20 of the table do not exist: reading them would run
  // past the caller's record.
  if (!table || table->count > KVRX_MAX_ALLOCATION_ENTRIES) m_lastError = ERR_INVALID_REQUEST;
}

void CKvAllocateLogicalMedia::PrepareCommand() {
  // The tests of the constructor are repeated because a refused object still exists and can be
  // asked to prepare itself. Without them a null table would be dereferenced here.
  if (!m_commandBlock || !m_table || m_table->count > KVRX_MAX_ALLOCATION_ENTRIES) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_ALLOCATE_LOGICAL_MEDIA);
  m_commandBlock->SetAt(2, static_cast<u8>(m_table->count));
  for (u32 i = 0; i < m_table->count; ++i) {
    const AllocationEntry& e = m_table->entries[i];
    // Outgoing entries are laid out differently from those of CKvGetLogicalTable: type at offset
    // 0, tag at 1 and size from 2, since the leading drive number is dropped. The two entry
    // lengths must not be interchanged.
    u32 pos = kVendorCdb + KVRX_TABLE_ENTRY_LENGTH_OUT * i;
    // The drive number is not sent: the device numbers the drives itself.
    if (m_commandBlock->SetAt(pos, e.type) != ERR_SUCCESS) continue;
    if (m_commandBlock->SetAt(pos + 1, e.tag) != ERR_SUCCESS) continue;
    m_commandBlock->WriteBE64(e.size, pos + 2);
  }
}

// ---------------------------------------------------------------- C1 07

CKvEraseLogicalMedia::CKvEraseLogicalMedia(std::string name) : CKvDdiApi(kVendorCdb, 0, name), m_preserve(0) {
  m_timeout = 600;
}

void CKvEraseLogicalMedia::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_MEDIA);
  m_commandBlock->SetAt(2, static_cast<u8>(m_preserve));
}

// ---------------------------------------------------------------- C0 13 / C1 23

namespace {

// Shared by sector read and write, so both keep one layout: drive in byte 2, start sector in bytes
// 3 to 10, count in bytes 11 to 14. Start 0x100 with count 8 puts 01 in byte 9, 00 in byte 10 and
// 08 in byte 14.
void WriteSectorCdb(CKvByteArray* block, u8 op, u8 sub, u8 drive, u64 start, u32 count) {
  WriteOpcodes(block, op, sub);
  block->SetAt(2, drive);
  block->WriteBE64(start, 3);
  block->WriteBE32(count, 11);
}

// Yields 0 for a size that cannot be carried, because the base constructor needs some length
// before the derived constructor can refuse the request.
int SectorDataOut(u32 count, u32 sectorSize) {
  return FitsTransfer(count, sectorSize) ? static_cast<int>(static_cast<u64>(count) * sectorSize) : 0;
}

}  // namespace

// The sector size is not sent; it only determines how many bytes are expected back. It must
// therefore be the drive's real sector size, or the reply length will not match what the device
// sends for this count.
CKvReadLogicalDriveSector::CKvReadLogicalDriveSector(u8 drive, u32 sectorSize, u64 startSector, u32 sectorCount,
                                                     std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_start(startSector), m_count(sectorCount), m_drive(drive) {
  if (m_lastError != ERR_SUCCESS) return;
  if (!FitsTransfer(sectorCount, sectorSize)) {
    m_lastError = ERR_INVALID_REQUEST;
    m_responseLength = 0;
    return;
  }
  // FitsTransfer has passed, so the 32-bit product cannot wrap: 8 sectors of 2048 bytes expect
  // 16384.
  m_responseLength = sectorCount * sectorSize;
}

void CKvReadLogicalDriveSector::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteSectorCdb(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR, m_drive, m_start, m_count);
}

ErrorCode CKvReadLogicalDriveSector::GetData(CKvByteArray* out) {
  // A refused request returns its own error here, ahead of the more general one for a missing
  // reply.
  if (m_lastError != ERR_SUCCESS) return m_lastError;
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  CopyPrefix(m_response, out);
  return ERR_SUCCESS;
}

CKvWriteLogicalDriveSector::CKvWriteLogicalDriveSector(u8 drive, u32 sectorSize, u64 startSector, u32 sectorCount,
                                                       std::string name)
    : CKvDdiApi(kVendorCdb, SectorDataOut(sectorCount, sectorSize), name),
      m_count(sectorCount),
      m_start(startSector),
      m_drive(drive) {
  // SectorDataOut has already reduced an excessive size to 0. Without this error the CDB would
  // announce sectors while no data phase followed. An earlier base error is kept.
  if (m_lastError == ERR_SUCCESS && !FitsTransfer(sectorCount, sectorSize)) m_lastError = ERR_INVALID_REQUEST;
}

void CKvWriteLogicalDriveSector::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteSectorCdb(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR, m_drive, m_start, m_count);
}

// Fills the area behind the CDB and must be called before sending. PrepareCommand writes only
// within the CDB, so the order of the two calls does not matter.
ErrorCode CKvWriteLogicalDriveSector::SetData(const CKvByteArray* data) {
  if (!m_commandBlock) return m_lastError != ERR_SUCCESS ? m_lastError : ERR_OUT_OF_MEMORY;
  return StoreDataOut(m_commandBlock, kVendorCdb, m_dataOutLength, data);
}

// ---------------------------------------------------------------- C1 20

CKvSetLogicalDriveInfo::CKvSetLogicalDriveInfo(u8 drive, int type, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_drive(drive), m_type(type) {}

void CKvSetLogicalDriveInfo::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_SET_LOGICAL_DRIVE_INFO);
  m_commandBlock->SetAt(2, m_drive);
  m_commandBlock->SetAt(3, static_cast<u8>(m_type));
}

// The version goes out as three big-endian 16-bit numbers in bytes 4 to 9, the same order in which
// ReadVersion takes them from a reply. The type is not checked, so the caller must have chosen one
// that carries a version.
ErrorCode CKvSetLogicalDriveInfo::SetVersion(CKvVersionInfo version) {
  if (!m_commandBlock) return m_lastError != ERR_SUCCESS ? m_lastError : ERR_OUT_OF_MEMORY;
  PrepareCommand();
  // PrepareCommand writes bytes 0 to 3 only, so the transport's own call
  // leaves these in place.
  m_commandBlock->WriteBE16(version.GetMajor(), 4);
  m_commandBlock->WriteBE16(version.GetMinor(), 6);
  m_commandBlock->WriteBE16(version.GetRevision(), 8);
  return ERR_SUCCESS;
}

// ---------------------------------------------------------------- C1 2F

CKvEraseLogicalDrive::CKvEraseLogicalDrive(u8 drive, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_drive(drive) {}

void CKvEraseLogicalDrive::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_DRIVE);
  m_commandBlock->SetAt(2, m_drive);
}

// ---------------------------------------------------------------- standard commands

namespace {

// The reply array of the three standard reads exists from construction.
// Returns the status for the object's last error.
ErrorCode NewReplyArray(u32 length, CKvByteArray** out) {
  *out = nullptr;
  // The nothrow form turns an exhausted heap into a status, in keeping with the constructors,
  // which report through m_lastError.
  CKvByteArray* a = new (std::nothrow) CKvByteArray(length, "CKvByteArray");
  if (!a) return ERR_OUT_OF_MEMORY;
  if (a->GetLastError() != ERR_SUCCESS) {
    // The code is fetched before the delete, since it lives in the object being destroyed.
    ErrorCode rc = a->GetLastError();
    delete a;
    return rc;
  }
  *out = a;
  return ERR_SUCCESS;
}

// Fills the 10-byte layout: operation code, block address in bytes 2 to 5, block count in bytes 7
// and 8. Address 64 with 16 blocks puts 40 hex in byte 5 and 00 10 in bytes 7 and 8.
void WriteCdb10(CKvByteArray* block, u8 op, u32 lba, u32 count) {
  block->SetAt(0, op);
  block->WriteBE32(lba, 2);
  // READ(10) and WRITE(10) have room for 16 bits of block count; the
  // constructors refuse anything larger.
  block->WriteBE16(static_cast<u16>(count), 7);
}

}  // namespace

CKvScsiInquiry::CKvScsiInquiry(std::string name) : CKvDdiApi(KVRX_CDB_LENGTH_INQUIRY, 0, name) {
  m_responseLength = KVRX_INQUIRY_LENGTH;
  if (m_lastError != ERR_SUCCESS) return;
  CKvByteArray* reply = nullptr;
  // As the reply array exists before anything is sent, a present m_response does not prove that
  // the command ran. The status of the transfer has to be checked before the getter's data is
  // used; this holds for READ CAPACITY and READ(10) too.
  m_lastError = NewReplyArray(m_responseLength, &reply);
  AdoptResponse(reply);
}

CKvScsiInquiry::~CKvScsiInquiry() { AdoptResponse(nullptr); }

void CKvScsiInquiry::PrepareCommand() {
  if (!m_commandBlock) return;
  m_commandBlock->SetAt(0, KVRX_OP_INQUIRY);
  // Byte 4 is the allocation length of INQUIRY. It equals the size of the reply array, so the
  // device is not invited to send more than fits.
  m_commandBlock->SetAt(4, KVRX_INQUIRY_LENGTH);
}

// The caller's buffer must hold KVRX_INQUIRY_LENGTH bytes; no size is passed that could be
// checked.
ErrorCode CKvScsiInquiry::GetData(u8* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadBytes(out, KVRX_INQUIRY_LENGTH, 0);
}

CKvReadCapacity::CKvReadCapacity(std::string name) : CKvDdiApi(KVRX_CDB_LENGTH_10, 0, name) {
  m_responseLength = 8;
  if (m_lastError != ERR_SUCCESS) return;
  CKvByteArray* reply = nullptr;
  m_lastError = NewReplyArray(m_responseLength, &reply);
  AdoptResponse(reply);
}

CKvReadCapacity::~CKvReadCapacity() { AdoptResponse(nullptr); }

void CKvReadCapacity::PrepareCommand() {
  if (!m_commandBlock) return;
  m_commandBlock->SetAt(0, KVRX_OP_READ_CAPACITY);
}

// READ CAPACITY returns the address of the last block, not the number of blocks, followed by the
// block length. Values 0x3FFFF and 512 thus mean 262144 blocks, or 128 MiB.
ErrorCode CKvReadCapacity::GetCapacity(u32 out[2]) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  // This status can be dropped: a reply long enough for the second number, at bytes 4 to 7, also
  // holds the first.
  m_response->ReadBE32(&out[0], 0);
  return m_response->ReadBE32(&out[1], 4);
}

CKvRead::CKvRead(u32 lba, u32 blockCount, u32 blockLength, std::string name)
    : CKvDdiApi(KVRX_CDB_LENGTH_10, 0, name), m_blockLength(blockLength), m_blockCount(blockCount), m_lba(lba) {
  if (m_lastError != ERR_SUCCESS) return;
  // A CDB announcing count & 0xFFFF blocks with a data phase of count
  // blocks would move the wrong sectors: refuse what the CDB cannot say.
  if (m_blockCount > 0xFFFF || !FitsTransfer(m_blockCount, m_blockLength)) {
    m_lastError = ERR_INVALID_REQUEST;
    m_responseLength = 0;
    return;
  }
  m_responseLength = m_blockCount * m_blockLength;
  CKvByteArray* reply = nullptr;
  m_lastError = NewReplyArray(m_responseLength, &reply);
  AdoptResponse(reply);
}

CKvRead::~CKvRead() { AdoptResponse(nullptr); }

void CKvRead::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteCdb10(m_commandBlock, KVRX_OP_READ10, m_lba, m_blockCount);
}

ErrorCode CKvRead::GetData(CKvByteArray* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  CopyPrefix(m_response, out);
  return ERR_SUCCESS;
}

namespace {

// Adds the 16-bit count limit to SectorDataOut, again so that the base constructor does not
// reserve an area for a request the body is about to refuse.
int Write10DataOut(u32 blockCount, u32 blockLength) {
  if (blockCount > 0xFFFF) return 0;
  return SectorDataOut(blockCount, blockLength);
}

}  // namespace

CKvWrite::CKvWrite(u32 lba, u32 blockCount, u32 blockLength, std::string name)
    : CKvDdiApi(KVRX_CDB_LENGTH_10, Write10DataOut(blockCount, blockLength), name),
      m_blockLength(blockLength),
      m_blockCount(blockCount),
      m_lba(lba) {
  if (m_lastError != ERR_SUCCESS) return;
  // Repeats both conditions of Write10DataOut and must stay in step with it. A size reduced to 0
  // there without an error here would leave a write command with no data.
  if (m_blockCount > 0xFFFF || !FitsTransfer(m_blockCount, m_blockLength)) m_lastError = ERR_INVALID_REQUEST;
}

void CKvWrite::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteCdb10(m_commandBlock, KVRX_OP_WRITE10, m_lba, m_blockCount);
}

ErrorCode CKvWrite::SetData(const CKvByteArray* data) {
  if (!m_commandBlock) return m_lastError != ERR_SUCCESS ? m_lastError : ERR_OUT_OF_MEMORY;
  // The data area starts after 10 bytes here, not after the vendor CDB length, so the offset has
  // to match the length given to the base constructor.
  return StoreDataOut(m_commandBlock, KVRX_CDB_LENGTH_10, m_dataOutLength, data);
}

// ---------------------------------------------------------------- resets and stores

CKvChipReset::CKvChipReset(std::string name) : CKvDdiApi(kVendorCdb, 0, name) {}

void CKvChipReset::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_CHIP_RESET);
}

CKvResetToRecovery::CKvResetToRecovery(std::string name) : CKvDdiApi(kVendorCdb, 0, name) {}

void CKvResetToRecovery::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_RESET_TO_RECOVERY);
}

CKvResetToUpdater::CKvResetToUpdater(u32 parameter, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_parameter(parameter) {}

void CKvResetToUpdater::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_RESET_TO_UPDATER);
  // The parameter occupies bytes 2 to 5, big-endian, directly after the two opcode bytes.
  m_commandBlock->WriteBE32(m_parameter, 2);
}

CKvInitializeJanus::CKvInitializeJanus(std::string name) : CKvDdiApi(kVendorCdb, 0, name) { m_timeout = 600; }

void CKvInitializeJanus::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_INITIALIZE_JANUS);
}

CKvGetJanusStatus::CKvGetJanusStatus(std::string name) : CKvDdiApi(kVendorCdb, 0, name) { m_responseLength = 1; }

void CKvGetJanusStatus::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_JANUS_STATUS);
}

ErrorCode CKvGetJanusStatus::GetStatus(bool* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadBool(out, 0);
}

CKvInitializeDataStore::CKvInitializeDataStore(u8 store, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_store(store) {
  m_timeout = 600;
}

void CKvInitializeDataStore::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_WRITE, KVRX_CMD_INITIALIZE_DATA_STORE);
  // The store number is passed on unchecked, so it is up to the device to accept or reject it.
  m_commandBlock->SetAt(2, m_store);
}

// ---------------------------------------------------------------- C0 45

CKvGetDeviceProperties::CKvGetDeviceProperties(int type, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_type(type) {
  // Unknown types are sent all the same, with nothing expected back.
  m_responseLength = (type == DEVICE_PROPERTY_EXTERNAL_RAM_MB || type == DEVICE_PROPERTY_VIRTUAL_RAM_MB) ? 4 : 0;
}

void CKvGetDeviceProperties::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_DEVICE_PROPERTIES);
  m_commandBlock->SetAt(2, static_cast<u8>(m_type));
}

// This reply is little-endian, unlike the numbers other commands read with ReadBE16, ReadBE32 or
// ReadBE64: bytes 40 00 00 00 mean 64.
ErrorCode CKvGetDeviceProperties::GetValue(u32* out) {
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadLE32(out, 0);
}

// ---------------------------------------------------------------- C0 32

CKvGetChipSerialNumber::CKvGetChipSerialNumber(int type, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_type(type) {
  Init(0);
}

// The length of the serial number is needed in advance, and a first command of the size type
// provides it through GetSize. The bytes type built with the shorter constructor expects nothing
// back.
CKvGetChipSerialNumber::CKvGetChipSerialNumber(int type, u32 lengthForType1, std::string name)
    : CKvDdiApi(kVendorCdb, 0, name), m_type(type) {
  Init(lengthForType1);
}

void CKvGetChipSerialNumber::Init(u32 lengthForType1) {
  if (m_lastError != ERR_SUCCESS) return;
  if (m_type == CHIP_SERIAL_NUMBER_SIZE) {
    m_responseLength = 2;
  } else if (m_type == CHIP_SERIAL_NUMBER_BYTES) {
    m_responseLength = lengthForType1;
  } else {
    // Unknown types are refused here, whereas CKvGetDeviceProperties sends them.
    m_lastError = ERR_INVALID_MEDIA_INFO_REQUEST;
    m_responseLength = 0;
  }
}

void CKvGetChipSerialNumber::PrepareCommand() {
  if (!m_commandBlock) return;
  WriteOpcodes(m_commandBlock, KVRX_OP_VENDOR_READ, KVRX_CMD_GET_CHIP_SERIAL_NUMBER);
  m_commandBlock->SetAt(2, static_cast<u8>(m_type));
}

ErrorCode CKvGetChipSerialNumber::GetSize(u16* out) {
  if (m_type != CHIP_SERIAL_NUMBER_SIZE) return ERR_INVALID_MEDIA_INFO_REQUEST;
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  return m_response->ReadBE16(out, 0);
}

ErrorCode CKvGetChipSerialNumber::GetSerialNumber(CKvByteArray* out) {
  if (m_type != CHIP_SERIAL_NUMBER_BYTES) return ERR_INVALID_MEDIA_INFO_REQUEST;
  if (!m_response) return ERR_RESPONSE_NOT_INITIALIZED;
  // An array smaller than the reply receives only the first bytes and the call still succeeds, so
  // the caller should size it from GetSize.
  CopyPrefix(m_response, out);
  return ERR_SUCCESS;
}
