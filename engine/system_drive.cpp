/*
 * Ties one firmware image to one logical drive on the player and moves the image there through
 * vendor commands. Binding stores transport, owner and device entry, opens the image of the
 * drive's row and derives the size the drive needs. A write sends both versions, asks the device
 * for its sector size and then streams the image chunk by chunk; a verify walks the same chunk
 * plan with reads and compares. The two share m_sectorSize and the image, so the write has to come
 * first. In either loop the first failing step ends the work and logs how many sectors were done.
 */
#include "system_drive.h"

#include <memory>
#include <new>

#include "kv_format.h"
#include "scsi.h"
#include "updater.h"

namespace {

// The transport keeps one reply and one request buffer for a firmware loop.
class TransportBufferHold {
 public:
  // A null transport is accepted and makes both ends of the hold do nothing. Because the
  // destructor lets go, the early returns inside the chunk loops need no cleanup of their own.
  explicit TransportBufferHold(CKvScsi* scsi) : m_scsi(scsi) {
    if (m_scsi) m_scsi->HoldBuffers(true);
  }
  ~TransportBufferHold() {
    if (m_scsi) m_scsi->HoldBuffers(false);
  }

 private:
  CKvScsi* m_scsi;
  // A copy would call HoldBuffers(false) a second time, while the first holder may still be in its
  // loop.
  TransportBufferHold(const TransportBufferHold&) = delete;
  TransportBufferHold& operator=(const TransportBufferHold&) = delete;
};

}  // namespace

// With 512-byte sectors a chunk is 0x10000 / 512 = 128 sectors, so an image of 300 sectors gives
// full = 2, rest = 44 and chunks = 3. An empty image gives no chunks at all, and the loops that
// use the plan then do not run.
ChunkPlan PlanChunks(u64 totalSectors, u32 sectorSize) {
  ChunkPlan p;
  p.total = totalSectors;
  p.chunk = sectorSize ? 0x10000u / sectorSize : 0;
  // The quotient is 0 for a sector size of 0 or above 0x10000; one sector per chunk keeps the
  // divisions below defined.
  if (p.chunk == 0) p.chunk = 1;
  p.full = totalSectors / p.chunk;
  p.rest = static_cast<u32>(totalSectors % p.chunk);
  p.chunks = static_cast<u32>(p.full + (p.rest ? 1 : 0));
  return p;
}

CKvSystemDrive::CKvSystemDrive(LANGID language, std::string name)
    : CKvDrive(name), m_component(nullptr), m_romRevision(0), m_language(language) {
  m_index = 0;
  m_wantedEntry = {255, System_t, 0, 0};
  // This start value stays in use until a binding brings a device entry.
  m_deviceEntry = {255, System_t, 0, 0};
}

// The component is owned, so sharing the pointer would delete it twice.
CKvSystemDrive::CKvSystemDrive(const CKvSystemDrive& other)
    : CKvDrive(other), m_component(nullptr), m_romRevision(other.m_romRevision), m_language(other.m_language) {}

CKvSystemDrive::~CKvSystemDrive() { delete m_component; }

void CKvSystemDrive::ReleaseComponent() {
  delete m_component;
  // The null matters: the destructor and the next Initialize delete the pointer again, and the
  // file version getters test it.
  m_component = nullptr;
}

void CKvSystemDrive::StoreBinding(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                                  u16 romRevision) {
  m_scsi = transport;
  m_owner = owner;
  m_romRevision = romRevision;
  // A null entry keeps the one stored before, so a drive can be bound again without losing its
  // drive number.
  if (deviceEntry) m_deviceEntry = *deviceEntry;
}

ErrorCode CKvSystemDrive::Initialize(CKvScsi* transport, CKvUpdater* owner, const AllocationEntry* deviceEntry,
                                     u16 romRevision) {
  StoreBinding(transport, owner, deviceEntry, romRevision);
  // The device releases the components before it binds again; one left in
  // place would otherwise be lost.
  ReleaseComponent();
  // The binding is already stored at this point, so transport, entry and ROM revision are set even
  // when no image can be opened.
  if (!m_owner) return ERR_FIRMWARE_FILE_OPEN;
  m_component = new (std::nothrow) CKvFwComponent(m_owner, m_index, m_language, "CKvFwComponent");
  // Tested before the open check, which could otherwise hide a row without a file name behind
  // ERR_FIRMWARE_FILE_OPEN.
  if (m_component && m_component->GetLastError() == ERR_NO_FIRMWARE_FILE) return ERR_NO_FIRMWARE_FILE;
  if (!m_component || !m_component->IsSourceOpen()) return ERR_FIRMWARE_FILE_OPEN;
  SetRequiredSize();
  return m_component->GetLastError();
}

// The drive gets the larger of image and configured size: an image of 5000 with 8000 configured
// asks for 8000, and one of 9000 asks for 9000. The configured size starts at 0, so the image
// decides if the query stores nothing. Component and owner must not be null here.
void CKvSystemDrive::SetRequiredSize() {
  u64 image = m_component->GetSize();
  u32 configured = 0;
  m_owner->GetConfigInfo()->GetDriveSize(m_index, &configured);
  m_wantedEntry.size = image >= configured ? image : configured;
}

ErrorCode CKvSystemDrive::UpdateRequiredSize() {
  if (!m_component) return ERR_FIRMWARE_FILE_OPEN;
  // A source that is already open was measured when it was opened, so the wanted size is worked
  // out again only after a reopen.
  if (m_component->IsSourceOpen()) return ERR_SUCCESS;
  ErrorCode status = m_component->Open();
  if (status != ERR_SUCCESS) return status;
  SetRequiredSize();
  return ERR_SUCCESS;
}

ErrorCode CKvSystemDrive::GetDeviceVersion(int type, CKvVersionInfo* out) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvGetLogicalDriveInfo command(m_deviceEntry.driveNumber, type, 52, "CKvGetLogicalDriveInfo");
  status = Send(&command);
  if (status != ERR_SUCCESS) return status;
  // The type picks both the question sent and the getter that reads the reply; whatever is not the
  // component version is read as a product version.
  return type == DRIVE_INFO_COMPONENT_VERSION ? command.GetComponentVersion(out) : command.GetProductVersion(out);
}

ErrorCode CKvSystemDrive::SetDeviceVersion(int type, CKvVersionInfo version) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvSetLogicalDriveInfo command(m_deviceEntry.driveNumber, type, "CKvSetLogicalDriveInfo");
  // Nothing goes to the device unless the command was built and has accepted the version.
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  status = command.SetVersion(version);
  if (status != ERR_SUCCESS) return status;
  return Send(&command);
}

ErrorCode CKvSystemDrive::GetDeviceComponentVersion(CKvVersionInfo* out) {
  return GetDeviceVersion(DRIVE_INFO_COMPONENT_VERSION, out);
}

ErrorCode CKvSystemDrive::GetDeviceProductVersion(CKvVersionInfo* out) {
  return GetDeviceVersion(DRIVE_INFO_PRODUCT_VERSION, out);
}

ErrorCode CKvSystemDrive::SetDeviceComponentVersion(CKvVersionInfo version) {
  return SetDeviceVersion(DRIVE_INFO_COMPONENT_VERSION, version);
}

ErrorCode CKvSystemDrive::SetDeviceProductVersion(CKvVersionInfo version) {
  return SetDeviceVersion(DRIVE_INFO_PRODUCT_VERSION, version);
}

// Without a component this answers success and leaves the output as it was, so the caller must
// pass a version with a meaningful start value.
ErrorCode CKvSystemDrive::GetFileComponentVersion(CKvVersionInfo* out) {
  return m_component ? m_component->GetComponentVersion(out) : ERR_SUCCESS;
}

ErrorCode CKvSystemDrive::GetFileProductVersion(CKvVersionInfo* out) {
  return m_component ? m_component->GetProductVersion(out) : ERR_SUCCESS;
}

ErrorCode CKvSystemDrive::ReadSectors(u64 startSector, u32 count, CKvByteArray* out) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvReadLogicalDriveSector command(m_deviceEntry.driveNumber, m_sectorSize, startSector, count,
                                    "CKvReadLogicalDriveSector");
  status = Send(&command);
  if (status != ERR_SUCCESS) return status;
  return command.GetData(out);
}

ErrorCode CKvSystemDrive::WriteSectors(u64 startSector, u32 count, const CKvByteArray* data) {
  ErrorCode status = CheckAddressable();
  if (status != ERR_SUCCESS) return status;
  CKvWriteLogicalDriveSector command(m_deviceEntry.driveNumber, m_sectorSize, startSector, count,
                                     "CKvWriteLogicalDriveSector");
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  status = command.SetData(data);
  if (status != ERR_SUCCESS) return status;
  return Send(&command);
}

void CKvSystemDrive::SetTask(TaskCode base, u32 steps) {
  if (m_owner && m_owner->m_progress) m_owner->m_progress->SetTaskIndexed(base, static_cast<int>(steps), m_index);
}

void CKvSystemDrive::Pump() {
  // A stop request does not cut a drive's write short: the result is not
  // consulted.
  if (m_owner && m_owner->m_progress) m_owner->m_progress->PumpIfNotQuit(1);
}

ErrorCode CKvSystemDrive::CheckImage() {
  if (!m_component) return ERR_FIRMWARE_FILE_OPEN;
  // The component's own status comes before the open test, so the caller sees the more exact
  // cause.
  if (m_component->GetLastError() != ERR_SUCCESS) return m_component->GetLastError();
  if (!m_component->IsSourceOpen()) return ERR_FIRMWARE_FILE_OPEN;
  // An empty application image would leave the drive erased and pass.
  if (m_component->GetSize() == 0 && m_wantedEntry.type == System_t) return ERR_FIRMWARE_FILE_READ;
  return ERR_SUCCESS;
}

std::wstring CKvSystemDrive::Describe(const wchar_t* verb, const wchar_t* preposition) {
  // Uses m_component without a test, so callers check it first. The widened name is a temporary
  // that lives until the end of this statement, long enough for KvFormat.
  return KvFormat(L" %s %s %s Logical Drive %d, tag: 0x%02x, type %d. ", verb,
                  KvWiden(m_component->GetFileName()).c_str(), preposition, m_deviceEntry.driveNumber,
                  m_deviceEntry.tag, m_deviceEntry.type);
}

ErrorCode CKvSystemDrive::WriteFirmware(u32* chunks) {
  if (!m_component) return ERR_FIRMWARE_FILE_OPEN;
  Log(Describe(L"Writing", L"to"));
  // From here each step runs only if the one before succeeded, and one exit below logs the
  // failure. *chunks is not written on that path.
  ErrorCode status = CheckImage();
  if (status == ERR_SUCCESS) status = CheckAddressable();
  CKvVersionInfo version("CKvVersionInfo");
  if (status == ERR_SUCCESS) {
    m_component->GetProductVersion(&version);
    status = SetDeviceProductVersion(version);
  }
  if (status == ERR_SUCCESS) {
    m_component->GetComponentVersion(&version);
    status = SetDeviceComponentVersion(version);
  }
  // Kept in the member and not only in a local, because VerifyFirmware plans its reads with it.
  if (status == ERR_SUCCESS) status = GetSectorSize(&m_sectorSize);
  if (status == ERR_SUCCESS && !IsUsableSectorSize(m_sectorSize)) status = ERR_INVALID_GEOMETRY;
  if (status != ERR_SUCCESS) {
    Log(L"   FAIL");
    return status;
  }

  // The size check above keeps count * ss at 0x10000 or less, so the buffer sizes below cannot
  // overflow 32 bits.
  const u32 ss = m_sectorSize;
  ChunkPlan plan = PlanChunks(m_component->GetSizeInSectors(ss), ss);
  *chunks = plan.chunks;
  SetTask(TASK_WRITE_IMAGE_BASE, plan.chunks);
  TransportBufferHold hold(m_scsi);
  std::unique_ptr<CKvByteArray> data;
  std::unique_ptr<CKvWriteLogicalDriveSector> command;
  u64 s = 0;
  for (u64 k = 0; k < plan.chunks; ++k) {
    u32 count = k < plan.full ? plan.chunk : plan.rest;
    // Each chunk fills the whole buffer and data-out area: no byte of the
    // chunk before reaches the player.
    if (!command || command->GetCount() != count) {
      // Happens at most twice: for the first chunk and for a shorter last one. In the example of
      // 300 sectors, the first two chunks share a buffer of 128 sectors and the third gets one of
      // 44.
      command.reset();
      data.reset(new (std::nothrow) CKvByteArray(count * ss, "CKvByteArray"));
    }
    status = !data ? ERR_OUT_OF_MEMORY : data->GetLastError();
    // The image is below 4 GiB, so every offset into it fits 32 bits.
    if (status == ERR_SUCCESS) status = m_component->GetData(static_cast<u32>(s * ss), count * ss, data.get());
    if (status == ERR_SUCCESS) status = CheckAddressable();
    if (status == ERR_SUCCESS && !command) {
      command.reset(new (std::nothrow) CKvWriteLogicalDriveSector(m_deviceEntry.driveNumber, ss, s, count,
                                                                  "CKvWriteLogicalDriveSector"));
      status = !command ? ERR_OUT_OF_MEMORY : command->GetLastError();
      if (status != ERR_SUCCESS) command.reset();
    }
    if (status == ERR_SUCCESS) {
      // A reused command still carries the start of the chunk before.
      command->SetStartSector(s);
      status = command->SetData(data.get());
    }
    if (status == ERR_SUCCESS) status = Send(command.get());
    if (status != ERR_SUCCESS) {
      // s counts finished chunks only: a failure in the third chunk of 128 sectors logs 256.
      Log(KvFormat(L"  (FAIL) Wrote 0x%I64x(%I64u) of 0x%I64x(%I64u) sectors.", s, s, plan.total, plan.total));
      return status;
    }
    s += count;
    Pump();
  }
  Log(KvFormat(L"  (PASS) Wrote 0x%I64x(%I64u) sectors.", plan.total, plan.total));
  return ERR_SUCCESS;
}

ErrorCode CKvSystemDrive::VerifyFirmware() {
  if (!m_component) return ERR_FIRMWARE_FILE_OPEN;
  Log(Describe(L"Verifying", L"on"));
  ErrorCode status = CheckImage();
  if (status == ERR_SUCCESS) status = CheckAddressable();
  // Without the sector size of a write there is nothing to compare against.
  if (status == ERR_SUCCESS && !IsUsableSectorSize(m_sectorSize)) status = ERR_INVALID_GEOMETRY;
  if (status != ERR_SUCCESS) {
    Log(L"   FAIL");
    return status;
  }

  const u32 ss = m_sectorSize;
  // The plan covers the image, not the drive. Where the configured size is larger than the image,
  // the sectors behind the image are not compared.
  ChunkPlan plan = PlanChunks(m_component->GetSizeInSectors(ss), ss);
  TransportBufferHold hold(m_scsi);
  std::unique_ptr<CKvByteArray> expected;
  std::unique_ptr<CKvReadLogicalDriveSector> command;
  u64 s = 0;
  for (u64 k = 0; k < plan.chunks; ++k) {
    u32 count = k < plan.full ? plan.chunk : plan.rest;
    if (!command || command->GetCount() != count) {
      command.reset();
      expected.reset(new (std::nothrow) CKvByteArray(count * ss, "CKvByteArray"));
    }
    status = !expected ? ERR_OUT_OF_MEMORY : expected->GetLastError();
    if (status == ERR_SUCCESS) status = m_component->GetData(static_cast<u32>(s * ss), count * ss, expected.get());
    if (status == ERR_SUCCESS) status = CheckAddressable();
    if (status == ERR_SUCCESS && !command) {
      command.reset(new (std::nothrow) CKvReadLogicalDriveSector(m_deviceEntry.driveNumber, ss, s, count,
                                                                 "CKvReadLogicalDriveSector"));
      status = !command ? ERR_OUT_OF_MEMORY : command->GetLastError();
      if (status != ERR_SUCCESS) command.reset();
    }
    if (status == ERR_SUCCESS) {
      // As in the write, the command is reused for chunks of equal length, so its start must move
      // before it is sent.
      command->SetStartSector(s);
      status = Send(command.get());
    }
    // Compared where the reply landed, which each send fills anew.
    CKvByteArray* actual = status == ERR_SUCCESS ? command->GetResponse() : nullptr;
    // A send can succeed without leaving a reply object, and the comparison below dereferences it.
    if (status == ERR_SUCCESS && !actual) status = ERR_RESPONSE_NOT_INITIALIZED;
    if (status == ERR_SUCCESS && expected->IsNotEqual(*actual)) status = ERR_VERIFY_FAILED;
    if (status != ERR_SUCCESS) {
      Log(KvFormat(L"  (FAIL) Verified 0x%I64x(%I64u) of 0x%I64x(%I64u) sectors.", s, s, plan.total, plan.total));
      return status;
    }
    s += count;
    Pump();
  }
  Log(KvFormat(L"  (PASS) Verified 0x%I64x(%I64u) sectors.", plan.total, plan.total));
  return ERR_SUCCESS;
}

CKvSystemDrivePtrArray::CKvSystemDrivePtrArray(unsigned count, LANGID language, std::string name)
    : CKvOwningPtrArray<CKvSystemDrive>(count, name) {
  // If the base could not set up its storage, there is nothing to fill.
  if (GetLastError() != ERR_SUCCESS) return;
  // A failed allocation leaves a null element and does not change the array's status, so users
  // must test the elements.
  for (unsigned i = 0; i < GetCount(); ++i) m_data[i] = new (std::nothrow) CKvSystemDrive(language, "CKvSystemDrive");
}
