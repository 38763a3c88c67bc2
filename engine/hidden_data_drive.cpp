#include "hidden_data_drive.h"

#include <cstring>
#include <new>

#include "kv_format.h"

namespace {

// Emits the low byte first, whatever the host's byte order: 0x80071119 becomes 19 11 07 80.
void PutLE(u8* p, u32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

}  // namespace

CKvHiddenDataDrive::CKvHiddenDataDrive(std::string name) : CKvSystemDrive(0, name), m_header() {
  m_header.signature1 = 0x80071119;
  m_header.signature2 = 0x19082879;
  m_header.version = 0x0100;
  m_header.length = 0x0014;
  m_header.totalSectors = 0;
  // The base constructor has set System_t. With HiddenData_t as the wanted type, CheckImage lets
  // an empty image through.
  m_wantedEntry.type = HiddenData_t;
  m_deviceEntry.type = HiddenData_t;
}

void CKvHiddenDataDrive::GetHeaderBytes(u8 out[JANUS_HEADER_BYTES]) const {
  std::memcpy(out, m_header.reserved, sizeof m_header.reserved);
  PutLE(out + 16, m_header.signature1, 4);
  PutLE(out + 20, m_header.signature2, 4);
  PutLE(out + 24, m_header.version, 2);
  PutLE(out + 26, m_header.length, 2);
  PutLE(out + 28, m_header.totalSectors, 4);
}

ErrorCode CKvHiddenDataDrive::Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                                         u16 romRevision) {
  if (m_wantedEntry.tag == TAG_JANUS) {
    StoreBinding(transport, owner, deviceEntry, romRevision);
    // A sector count, not bytes: the player sizes the drive itself.
    m_wantedEntry.size = m_header.totalSectors;
    return ERR_SUCCESS;
  }
  ErrorCode status = CKvSystemDrive::Initialize(transport, owner, deviceEntry, romRevision);
  // StoreBinding ran before the base call looked for a file, so the drive is bound to its device
  // even when the missing name is turned into success.
  return status == ERR_NO_FIRMWARE_FILE ? ERR_SUCCESS : status;
}

ErrorCode CKvHiddenDataDrive::WriteFirmware(u32* chunks) {
  if (m_wantedEntry.tag == TAG_JANUS) return WriteJanusHeader(chunks);
  return CKvSystemDrive::WriteFirmware(chunks);
}

ErrorCode CKvHiddenDataDrive::WriteJanusHeader(u32* chunks) {
  Log(KvFormat(L" Writing JANUS header info to Logical Drive %d.", m_deviceEntry.driveNumber));
  u64 sectors = 0;
  ErrorCode status = GetSectorSize(&m_sectorSize);
  if (status == ERR_SUCCESS) status = GetSectorCount(&sectors);
  // The header must fit the first sector.
  if (status == ERR_SUCCESS && (m_sectorSize < JANUS_HEADER_BYTES || !IsUsableSectorSize(m_sectorSize)))
    status = ERR_INVALID_GEOMETRY;
  if (status != ERR_SUCCESS) {
    Log(L"   FAIL");
    return status;
  }
  const u32 count = static_cast<u32>(sectors);
  m_header.totalSectors = count;
  u8 header[JANUS_HEADER_BYTES];
  GetHeaderBytes(header);

  const u32 ss = m_sectorSize;
  ChunkPlan plan = PlanChunks(count, ss);
  *chunks = plan.chunks;
  SetTask(TASK_WRITE_DRIVE_BASE, plan.chunks);
  u64 s = 0;
  for (u64 k = 0; k < plan.chunks; ++k) {
    u32 n = k < plan.full ? plan.chunk : plan.rest;
    CKvByteArray data(n * ss, "CKvByteArray");
    status = data.GetLastError();
    if (status == ERR_SUCCESS) {
      data.Fill(0xFF);
      if (k == 0) data.WriteBytes(header, JANUS_HEADER_BYTES, 0);
      status = WriteSectors(s, n, &data);
    }
    if (status != ERR_SUCCESS) {
      Log(KvFormat(L"  (FAIL) Wrote 0x%I64x(%I64u) of 0x%x(%u) sectors.", s, s, count, count));
      return status;
    }
    s += n;
    Pump();
  }
  return ERR_SUCCESS;
}

ErrorCode CKvHiddenDataDrive::GetDeviceComponentVersion(CKvVersionInfo* out) {
  (void)out;
  return ERR_SUCCESS;
}

ErrorCode CKvHiddenDataDrive::GetDeviceProductVersion(CKvVersionInfo* out) {
  (void)out;
  return ERR_SUCCESS;
}

ErrorCode CKvHiddenDataDrive::GetFileComponentVersion(CKvVersionInfo* out) {
  (void)out;
  return ERR_SUCCESS;
}

ErrorCode CKvHiddenDataDrive::GetFileProductVersion(CKvVersionInfo* out) {
  (void)out;
  return ERR_SUCCESS;
}

// The base WriteFirmware calls this override, so its version step succeeds without a command to
// the player.
ErrorCode CKvHiddenDataDrive::SetDeviceComponentVersion(CKvVersionInfo version) {
  (void)version;
  return ERR_SUCCESS;
}

ErrorCode CKvHiddenDataDrive::SetDeviceProductVersion(CKvVersionInfo version) {
  (void)version;
  return ERR_SUCCESS;
}

CKvHiddenDataDrivePtrArray::CKvHiddenDataDrivePtrArray(unsigned count, LANGID language, std::string name)
    : CKvOwningPtrArray<CKvHiddenDataDrive>(count, name) {
  (void)language;
  if (GetLastError() != ERR_SUCCESS) return;
  // The allocation can yield null, so an entry may be null.
  for (unsigned i = 0; i < GetCount(); ++i) m_data[i] = new (std::nothrow) CKvHiddenDataDrive("CKvHiddenDataDrive");
}
