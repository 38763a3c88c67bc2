/*
 * Turns requests on a logical drive into command objects or sector calls and runs them through a
 * borrowed transport. Two table entries are kept apart: m_deviceEntry addresses the commands, and
 * m_wantedEntry is the one that callers read and set. The sector size, sector count and erase
 * calls pass CheckAddressable, build a command, hand it to Send and return its status or answer. A
 * new drive has no transport, so Initialize or SetScsi must come first.
 */
#include "drive.h"

#include <new>

#include "kv_format.h"
#include "scsi.h"
#include "updater.h"

namespace {

const AllocationEntry kNoEntry = {0, 0, 0, 0};

bool IsZero(const AllocationEntry& e) { return e.driveNumber == 0 && e.type == 0 && e.tag == 0 && e.size == 0; }

}  // namespace

// Both entries start all zero, which CheckAddressable takes as not bound yet.
CKvDrive::CKvDrive(std::string name)
    : CKvBase(name),
      m_index(255),
      m_scsi(nullptr),
      m_owner(nullptr),
      m_sectorSize(0),
      m_deviceEntry(kNoEntry),
      m_wantedEntry(kNoEntry) {}

ErrorCode CKvDrive::GetAllocationEntry(AllocationEntry* out) {
  if (out) *out = m_wantedEntry;
  return ERR_SUCCESS;
}

ErrorCode CKvDrive::SetAllocationEntry(const AllocationEntry* entry) {
  if (entry) m_wantedEntry = *entry;
  return ERR_SUCCESS;
}

ErrorCode CKvDrive::SetDeviceEntry(const AllocationEntry* entry) {
  if (entry) m_deviceEntry = *entry;
  return ERR_SUCCESS;
}

ErrorCode CKvDrive::SetIndex(u8 index) {
  m_index = index;
  return ERR_SUCCESS;
}

ErrorCode CKvDrive::CheckAddressable() {
  if (!m_scsi) return ERR_NOT_CONNECTED;
  // Drive number 0 alone is valid: an entry with drive number 0 and size 500 passes, as only four
  // zero fields count as unset.
  if (m_deviceEntry.driveNumber == 255 || IsZero(m_deviceEntry)) return ERR_DRIVE_NOT_IN_TABLE;
  return ERR_SUCCESS;
}

ErrorCode CKvDrive::Send(CKvDdiApi* command) {
  // A command that failed while being built is not sent; its own error comes back. The transport
  // is used without a check here, so callers test m_scsi first.
  if (command->GetLastError() != ERR_SUCCESS) return command->GetLastError();
  return m_scsi->SendDdiCommand(command);
}

void CKvDrive::Log(const std::wstring& text) {
  if (m_owner) m_owner->Log(CString(text));
}

ErrorCode CKvDrive::GetSectorSize(u32* out) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvGetLogicalDriveInfo command(m_deviceEntry.driveNumber, DRIVE_INFO_SECTOR_SIZE, 4, "CKvGetLogicalDriveInfo");
  status = Send(&command);
  if (status != ERR_SUCCESS) return status;
  return command.GetSectorSize(out);
}

ErrorCode CKvDrive::GetSectorCount(u64* out) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvGetLogicalDriveInfo command(m_deviceEntry.driveNumber, DRIVE_INFO_SECTOR_COUNT, 8, "CKvGetLogicalDriveInfo");
  status = Send(&command);
  if (status != ERR_SUCCESS) return status;
  return command.GetSectorCount(out);
}

ErrorCode CKvDrive::Erase() {
  // Logged before anything else, so that the log shows the attempt.
  Log(KvFormat(L" Erasing Logical Drive %d.", m_deviceEntry.driveNumber));
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvEraseLogicalDrive command(m_deviceEntry.driveNumber, "CKvEraseLogicalDrive");
  return Send(&command);
}

ErrorCode CKvDrive::ReadCapacity(u32 out[2]) {
  // The command takes no drive number, so a transport is enough and the device entry may still be
  // unset.
  if (!m_scsi) return ERR_NOT_CONNECTED;
  CKvReadCapacity command("CKvReadCapacity");
  ErrorCode status = Send(&command);
  if (status != ERR_SUCCESS) return status;
  return command.GetCapacity(out);
}

u16 CKvDrive::GetDriveLetter() { return m_scsi ? static_cast<u16>(m_scsi->GetDriveLetter()) : 0; }

ErrorCode CKvDrive::WriteSectors(CKvByteArray* data, u32 count, u32 startSector, u32 sectorSize) {
  if (!m_scsi) return ERR_NOT_CONNECTED;
  return m_scsi->WriteSectors(data, count, startSector, sectorSize);
}

ErrorCode CKvDrive::ReadSectors(CKvByteArray* out, u32 count, u32 startSector, u32 sectorSize) {
  if (!m_scsi) return ERR_NOT_CONNECTED;
  return m_scsi->ReadSectors(out, count, startSector, sectorSize);
}

CKvDataDrive::CKvDataDrive(std::string name) : CKvDrive(name), m_romRevision(0) {
  m_index = 0;
  m_wantedEntry.type = Data_t;
}

ErrorCode CKvDataDrive::Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                                   u16 romRevision) {
  m_scsi = transport;
  m_owner = owner;
  m_romRevision = romRevision;
  // Without an entry a new drive keeps its zero one and stays unaddressable.
  if (deviceEntry) m_deviceEntry = *deviceEntry;
  return ERR_SUCCESS;
}

CKvDataDrivePtrArray::CKvDataDrivePtrArray(unsigned count, std::string name)
    : CKvOwningPtrArray<CKvDataDrive>(count, name) {
  if (GetLastError() != ERR_SUCCESS) return;
  // This new gives null when memory runs out, so a slot may hold no drive.
  for (unsigned i = 0; i < GetCount(); ++i) m_data[i] = new (std::nothrow) CKvDataDrive("CKvDataDrive");
}
