#include "usb_msc_dev.h"

#include <cstring>
#include <new>

#include "formatter.h"
#include "globals.h"
#include "kv_format.h"
#include "scsi_9x.h"
#include "scsi_nt.h"
#include "updater.h"

namespace {

// 255 marks a drive that has no number on the device. A table of EMPTY_TABLE_LIMIT entries or
// fewer is taken as uninitialised media: 4 entries count as empty, 5 as a real table.
enum : u8 { NO_DRIVE_NUMBER = 255, EMPTY_TABLE_LIMIT = 4 };

// Failures in which the device itself answered: a check condition or a
// reply that does not parse. Anything else, a reply cut short on the way
// included, never reached the device's table and says nothing about it.
bool IsDeviceAnswer(ErrorCode rc) { return rc == ERR_SCSI_SEND || rc == ERR_ARRAY_POSITION; }

// Returns the first entry with both type and tag, or null. The count comes from the table itself,
// so the loop is also bounded by the array's capacity. The result points into the given table: for
// m_table it holds only until the table is read or cleared again.
const AllocationEntry* FindEntry(const AllocationTable& table, int type, u8 tag) {
  for (u16 i = 0; i < table.count && i < KVRX_MAX_ALLOCATION_ENTRIES; ++i) {
    const AllocationEntry& e = table.entries[i];
    if (e.type == type && e.tag == tag) return &e;
  }
  return nullptr;
}

// The tag expected of the data drive behind volume i: volume 0 has TAG_DATA itself, volume 1
// TAG_DATA plus one step, volume 2 plus two.
u8 DataVolumeTag(unsigned i) { return static_cast<u8>(i * KVRX_DATA_TAG_STEP + TAG_DATA); }

// Gives null for a missing array as well as for an element GetAt does not deliver, so callers
// check one pointer instead of a status.
template <typename T>
T* ElementOf(CKvOwningPtrArray<T>* array, unsigned i) {
  T* p = nullptr;
  if (array) array->GetAt(i, &p);
  return p;
}

}  // namespace

// Builds the drive objects the configuration asks for, but does not talk to the player; that waits
// for Open. A constructor cannot return a status, so the outcome is left in m_lastError, and each
// early return leaves the counts and arrays after it at zero and null.
CKvUsbMscDev::CKvUsbMscDev(CKvUpdater* owner, std::string name)
    : CKvDevice(owner, name),
      m_scsi(nullptr),
      m_dataDrives(nullptr),
      m_systemDrives(nullptr),
      m_hiddenDrives(nullptr),
      m_currentVersions(nullptr),
      m_upgradeVersions(nullptr),
      m_currentProductVersion("CKvVersionInfo"),
      m_upgradeProductVersion("CKvVersionInfo"),
      m_mediaErased(0),
      m_limited(0),
      m_driveTableRows(0),
      m_systemCount(0),
      m_dataCount(0),
      m_hiddenCount(0),
      m_dataVolumes(0),
      m_chipRevision(0),
      m_romRevision(255),
      m_driveLetter(0),
      m_openMode(MSC_OPEN_NORMAL) {
  std::memset(&m_table, 0, sizeof m_table);
  // Without an owner or a configuration the counts stay zero, and every later loop over the drives
  // simply does nothing.
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  const LANGID language = m_owner ? m_owner->GetLanguage() : 0;
  u8 main = 0;
  if (config) {
    if (config->GetMainImageIndex(&main) != ERR_SUCCESS) main = 0;
    config->GetDriveArrayCount(&m_driveTableRows);
  }

  u8 n = 0;
  if (config && config->GetNumDataDrives(&n) == ERR_SUCCESS) {
    m_dataDrives = new (std::nothrow) CKvDataDrivePtrArray(n, "CKvDataDrivePtrArray");
    if (!m_dataDrives || m_dataDrives->GetLastError() != ERR_SUCCESS) {
      m_lastError = ERR_OUT_OF_MEMORY;
      return;
    }
    m_dataCount = n;
    unsigned next = 0;
    // Data drives may lie anywhere in the configuration's drive table, so the rows are scanned and
    // the Data_t ones are dealt out in order. With Data_t in rows 0 and 6, drive 0 gets index 0
    // and drive 1 index 6. The test on next keeps surplus rows from running past the array.
    for (u8 row = 0; row < m_driveTableRows && next < m_dataCount; ++row) {
      int type = 0;
      if (config->GetDriveType(row, &type) != ERR_SUCCESS || type != Data_t) continue;
      CKvDataDrive* drive = DataDrive(next++);
      if (!drive) {
        m_lastError = ERR_OUT_OF_MEMORY;
        return;
      }
      u8 tag = 0;
      config->GetDriveTag(row, &tag);
      drive->SetIndex(row);
      drive->SetTag(tag);
    }
  }

  if (config && config->GetNumSystemDrives(&n) == ERR_SUCCESS) {
    m_systemDrives = new (std::nothrow) CKvSystemDrivePtrArray(n, language, "CKvSystemDrivePtrArray");
    if (!m_systemDrives || m_systemDrives->GetLastError() != ERR_SUCCESS) {
      m_lastError = ERR_OUT_OF_MEMORY;
      return;
    }
    m_systemCount = n;
    for (unsigned i = 0; i < m_systemCount; ++i) {
      CKvSystemDrive* drive = SystemDrive(i);
      if (!drive) {
        m_lastError = ERR_OUT_OF_MEMORY;
        return;
      }
      // System drives are taken from consecutive rows starting at the main image: with main = 3,
      // drives 0, 1 and 2 get rows 3, 4 and 5. If the main image index could not be read, main is
      // 0 and the rows start there.
      u8 row = static_cast<u8>(main + i), tag = 0;
      config->GetDriveTag(row, &tag);
      drive->SetIndex(row);
      drive->SetTag(tag);
    }
  }

  if (config && config->GetNumHiddenDataDrives(&n) == ERR_SUCCESS) {
    m_hiddenDrives = new (std::nothrow) CKvHiddenDataDrivePtrArray(n, language, "CKvHiddenDataDrivePtrArray");
    if (!m_hiddenDrives || m_hiddenDrives->GetLastError() != ERR_SUCCESS) {
      m_lastError = ERR_OUT_OF_MEMORY;
      return;
    }
    m_hiddenCount = n;
    for (unsigned i = 0; i < m_hiddenCount; ++i) {
      CKvHiddenDataDrive* drive = HiddenDrive(i);
      if (!drive) {
        m_lastError = ERR_OUT_OF_MEMORY;
        return;
      }
      // Hidden drives take consecutive rows from row 1 on, so hidden drive 0 has index 1.
      u8 row = static_cast<u8>(i + 1), tag = 0;
      config->GetDriveTag(row, &tag);
      drive->SetIndex(row);
      drive->SetTag(tag);
    }
  }

  // Comes last, so an allocation failure above returns with m_scsi still null; Open creates the
  // transport when it finds none.
  m_lastError = CreateScsiTransport();
}

// The order matters: the drives give up their components and the transport is closed and detached
// while all objects still exist; only then are the transport and the arrays deleted.
CKvUsbMscDev::~CKvUsbMscDev() {
  ResetDrives();
  DetachDrives();
  delete m_scsi;
  delete m_dataDrives;
  delete m_systemDrives;
  delete m_hiddenDrives;
}

// Builds a second array one element longer and swaps it in only when it is complete, so a failure
// leaves the present drives and m_dataCount as they were. Just the index and tag are carried over;
// the transport and table entry of each drive have to be set again by Open. The added drive gets
// index 0 and the given tag.
ErrorCode CKvUsbMscDev::AddDataDrive(u8 tag) {
  CKvDataDrivePtrArray* drives = new (std::nothrow) CKvDataDrivePtrArray(m_dataCount + 1u, "CKvDataDrivePtrArray");
  if (!drives || drives->GetLastError() != ERR_SUCCESS) {
    delete drives;
    return ERR_OUT_OF_MEMORY;
  }
  for (unsigned i = 0; i <= m_dataCount; ++i) {
    CKvDataDrive* to = ElementOf(drives, i);
    CKvDataDrive* from = i < m_dataCount ? DataDrive(i) : nullptr;
    if (!to) {
      delete drives;
      return ERR_OUT_OF_MEMORY;
    }
    to->SetIndex(from ? from->GetIndex() : 0);
    to->SetTag(from ? from->GetTag() : tag);
  }
  delete m_dataDrives;
  m_dataDrives = drives;
  ++m_dataCount;
  return ERR_SUCCESS;
}

CKvDataDrive* CKvUsbMscDev::DataDrive(unsigned i) { return ElementOf(m_dataDrives, i); }
CKvSystemDrive* CKvUsbMscDev::SystemDrive(unsigned i) { return ElementOf(m_systemDrives, i); }
CKvHiddenDataDrive* CKvUsbMscDev::HiddenDrive(unsigned i) { return ElementOf(m_hiddenDrives, i); }

// Progress is optional: without an owner or a progress object, this and Pump do nothing, so the
// operations can call them unconditionally.
void CKvUsbMscDev::SetTask(TaskCode code, int steps) {
  if (m_owner && m_owner->m_progress) m_owner->m_progress->SetTask(code, steps);
}

void CKvUsbMscDev::Pump() {
  if (m_owner && m_owner->m_progress) m_owner->m_progress->PumpIfNotQuit(0);
}

void CKvUsbMscDev::Log(const std::wstring& text) {
  if (m_owner) m_owner->Log(CString(text));
}

// ---------------------------------------------------------------- opening

ErrorCode CKvUsbMscDev::CreateScsiTransport() {
  // The old transport goes first, and m_scsi is nulled so that an OS kind without a case below
  // leaves null rather than a dangling pointer.
  delete m_scsi;
  m_scsi = nullptr;
  switch (CKvGlobals::GetOsKind()) {
    case OS_WIN98:
    case OS_WINME:
      m_scsi = new (std::nothrow) CKvScsi_9x(m_owner, "CKvScsi_9x");
      break;
    case OS_WIN2000:
    case OS_WINXP:
    case OS_WINXP64:
    case OS_VISTA:
    case OS_VISTA64:
      m_scsi = new (std::nothrow) CKvScsi_Nt(m_owner, "CKvScsi_Nt");
      break;
    default:
      break;
  }
  // Null here means either an OS kind that has no case or a failed allocation; both are reported
  // with the same code.
  if (!m_scsi) return ERR_UNSUPPORTED_OS;
  return m_scsi->GetLastError();
}

// Returns the object to its state before Open without destroying the drives: their indexes and
// tags from the configuration are still needed. The version pointers are nulled after the delete
// because ReadVersionArrays and the next reset delete them again.
ErrorCode CKvUsbMscDev::ResetDrives() {
  for (unsigned i = 0; i < m_dataCount; ++i)
    if (CKvDataDrive* d = DataDrive(i)) d->ReleaseComponent();
  for (unsigned i = 0; i < m_systemCount; ++i)
    if (CKvSystemDrive* d = SystemDrive(i)) d->ReleaseComponent();
  for (unsigned i = 0; i < m_hiddenCount; ++i)
    if (CKvHiddenDataDrive* d = HiddenDrive(i)) d->ReleaseComponent();
  delete m_currentVersions;
  delete m_upgradeVersions;
  m_currentVersions = nullptr;
  m_upgradeVersions = nullptr;
  m_chipRevision = 0;
  return ERR_SUCCESS;
}

// Searches for a volume at each data drive's index and counts the hits; a miss does not end the
// loop. Every search changes which volume the transport has selected, so callers must search again
// for the one they want.
ErrorCode CKvUsbMscDev::CountDataVolumes(u16 mode) {
  m_dataVolumes = 0;
  if (!m_scsi) return ERR_SUCCESS;
  for (unsigned i = 0; i < m_dataCount; ++i)
    if (m_scsi->FindDeviceDriveLetter(static_cast<u16>(i), mode == MSC_OPEN_UPDATER) == ERR_SUCCESS) ++m_dataVolumes;
  return ERR_SUCCESS;
}

// May be called repeatedly; each call starts from cleared drives and an empty table. Two results
// mean that the player was reached and the drives are set up: ERR_SUCCESS, and
// ERR_MEDIA_NOT_INITIALIZED when its table is missing or too short.
ErrorCode CKvUsbMscDev::Open(u16 mode) {
  ResetDrives();
  m_mediaErased = 0;
  std::memset(&m_table, 0, sizeof m_table);
  if (!m_scsi) {
    m_lastError = CreateScsiTransport();
    if (m_lastError != ERR_SUCCESS) return m_lastError;
  }
  CountDataVolumes(mode);

  // Has to follow CountDataVolumes, whose searches leave the transport on another volume; volume 0
  // is the one used from here on.
  ErrorCode rc = m_scsi->FindDeviceDriveLetter(0, mode == MSC_OPEN_UPDATER);
  m_lastError = rc;
  // A limited device is still usable, so rc becomes success and the fact is kept in m_limited.
  // m_lastError keeps the search's own result.
  if (rc == ERR_LIMITED_DEVICE) {
    m_limited = 1;
    rc = ERR_SUCCESS;
  } else {
    m_limited = 0;
  }

  if (rc == ERR_SUCCESS) {
    m_driveLetter = static_cast<u16>(m_scsi->GetDriveLetter());
    // A limited device is not asked for its revisions. For the others the chip revision is
    // required, while a failed ROM revision query is passed over and m_romRevision keeps its
    // value, 255 after construction.
    if (!m_limited) {
      ErrorCode status = GetChipMajorRevId(&m_chipRevision);
      if (status != ERR_SUCCESS) return status;
      GetROMRevId(&m_romRevision);
    }
    ErrorCode table = GetAllocationTable();
    // Three outcomes: a failure the device did not answer becomes Open's own error; an error
    // answer or a table of at most 4 entries marks the media erased; anything longer is kept.
    if (table != ERR_SUCCESS && !IsDeviceAnswer(table)) {
      // A passing USB failure: the player's table may be perfectly good,
      // and calling the media uninitialised would have it erased.
      std::memset(&m_table, 0, sizeof m_table);
      // With rc no longer success, the drives below are initialised without a transport and Open
      // returns this error at its end.
      rc = table;
    } else if (table != ERR_SUCCESS || m_table.count <= EMPTY_TABLE_LIMIT) {
      // The cleared table makes FindEntry fail for every drive, so none is tied to a leftover
      // entry.
      std::memset(&m_table, 0, sizeof m_table);
      m_mediaErased = 1;
    }
  }

  // Remembered because LockMedia, the formatting and the licence copies repeat the volume search
  // and must do so in the same mode.
  m_openMode = mode;
  // rc is handed on as a flag: any value but zero makes the drives start without a transport, so
  // they still get their owner and files but cannot reach a player.
  ErrorCode status = InitDataDrives(rc);
  if (status != ERR_SUCCESS) return status;
  status = InitSystemAndHiddenDrives(rc);
  if (status != ERR_SUCCESS) return status;

  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  // The status is not looked at: missing version information does not keep the player from being
  // opened. A limited device is asked only under custom support.
  if (!m_limited || (config && config->IsCustomSupport())) ReadVersionArrays(rc, m_mediaErased);

  if (rc != ERR_SUCCESS) return rc;
  return m_mediaErased ? ERR_MEDIA_NOT_INITIALIZED : ERR_SUCCESS;
}

// Reads the table into m_table and logs it. When the command cannot be sent, m_table keeps its
// former contents, which is why Open clears it after a failure.
ErrorCode CKvUsbMscDev::GetAllocationTable() {
  Log(L"   Getting the Allocation Table.");
  ErrorCode rc = GetLogicalTable(&m_table);
  std::wstring line;
  if (rc == ERR_SUCCESS) {
    line = KvFormat(L"    Number of drives: %d", m_table.count);
    for (u16 i = 0; i < m_table.count; ++i) {
      const AllocationEntry& e = m_table.entries[i];
      line += KvFormat(L"\n    entry[%d] drvNo: %d, tag: 0x%02x, type: %d, size: 0x%I64x(%I64d)", i, e.driveNumber,
                       e.tag, e.type, e.size, e.size);
    }
  } else {
    line = KvFormat(L"    FAILED 0x%x(%d)", rc, rc);
  }
  Log(line);
  return rc;
}

// A drive whose type and tag the table lacks is initialised with a null entry; that is the normal
// case for erased media. The first failing drive ends the loop.
ErrorCode CKvUsbMscDev::InitDataDrives(int noTransport) {
  for (unsigned i = 0; i < m_dataCount; ++i) {
    CKvDataDrive* d = DataDrive(i);
    if (!d) continue;
    ErrorCode rc = d->Initialize(noTransport ? nullptr : m_scsi, m_owner, FindEntry(m_table, Data_t, d->GetTag()),
                                 m_romRevision);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// The type is part of each lookup, so a system drive and a hidden drive sharing a tag value would
// still find their own entries.
ErrorCode CKvUsbMscDev::InitSystemAndHiddenDrives(int noTransport) {
  CKvScsi* transport = noTransport ? nullptr : m_scsi;
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (!d) continue;
    ErrorCode rc = d->Initialize(transport, m_owner, FindEntry(m_table, System_t, d->GetTag()), m_romRevision);
    if (rc != ERR_SUCCESS) return rc;
  }
  for (unsigned i = 0; i < m_hiddenCount; ++i) {
    CKvHiddenDataDrive* d = HiddenDrive(i);
    if (!d) continue;
    ErrorCode rc = d->Initialize(transport, m_owner, FindEntry(m_table, HiddenData_t, d->GetTag()), m_romRevision);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// Fills two arrays in step with the system drives: element i holds the version on the player and
// the version in the update file for drive i. The file side is read in every case, the device side
// only when asksDevice allows it; otherwise the current version stays as constructed.
ErrorCode CKvUsbMscDev::ReadVersionArrays(int noDevice, int mediaErased) {
  delete m_currentVersions;
  delete m_upgradeVersions;
  m_currentVersions = new (std::nothrow) CKvVersionInfoPtrArray(m_systemCount, "CKvVersionInfoPtrArray");
  m_upgradeVersions = new (std::nothrow) CKvVersionInfoPtrArray(m_systemCount, "CKvVersionInfoPtrArray");
  if (!m_currentVersions || !m_upgradeVersions || m_currentVersions->GetLastError() != ERR_SUCCESS ||
      m_upgradeVersions->GetLastError() != ERR_SUCCESS) {
    delete m_currentVersions;
    delete m_upgradeVersions;
    m_currentVersions = nullptr;
    m_upgradeVersions = nullptr;
    return ERR_OUT_OF_MEMORY;
  }
  // Asks a drive only if the player was reached, its media holds a table and the drive has a
  // number there. With number 255 there is no drive to address.
  auto asksDevice = [&](CKvSystemDrive* d) {
    return !noDevice && !mediaErased && d->GetDeviceEntry().driveNumber != NO_DRIVE_NUMBER;
  };
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    CKvVersionInfo* current = ElementOf(m_currentVersions, i);
    CKvVersionInfo* upgrade = ElementOf(m_upgradeVersions, i);
    if (!d || !current || !upgrade) return ERR_OUT_OF_MEMORY;
    ErrorCode rc = ERR_SUCCESS;
    if (asksDevice(d)) rc = d->GetDeviceComponentVersion(current);
    if (rc != ERR_SUCCESS) return rc;
    rc = d->GetFileComponentVersion(upgrade);
    if (rc != ERR_SUCCESS) return rc;
  }
  if (m_systemCount == 0) return ERR_SUCCESS;

  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  u8 row = 0;
  // The product version belongs to one system drive: the one in the first row with tag zero, or
  // the main image's row when the configuration reports ERR_INVALID_DRIVE_TYPE.
  if (config && config->GetFirstTagZeroIndex(&row) == ERR_INVALID_DRIVE_TYPE) config->GetMainImageIndex(&row);
  // The last system drive is the fallback when no drive has that row. With drives in rows 3, 4 and
  // 5, row 4 selects the second drive, and row 0 matches none and leaves the third. m_systemCount
  // is above zero here, so the subtraction cannot wrap.
  CKvSystemDrive* main = SystemDrive(m_systemCount - 1u);
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (d && d->GetIndex() == row) {
      main = d;
      break;
    }
  }
  if (!main) return ERR_OUT_OF_MEMORY;
  // If the drive cannot be asked, m_currentProductVersion is left as it was and only the file's
  // version is read.
  if (asksDevice(main)) {
    ErrorCode rc = main->GetDeviceProductVersion(&m_currentProductVersion);
    if (rc != ERR_SUCCESS) return rc;
  }
  return main->GetFileProductVersion(&m_upgradeProductVersion);
}

namespace {

// Hands the caller a new array to delete, so it stays valid when ResetDrives discards the
// originals. On failure the result pointer is null. If no versions were read, from is null, no
// element is copied and the caller gets count versions in their constructed state.
ErrorCode CopyVersions(CKvVersionInfoPtrArray* from, unsigned count, CKvVersionInfoPtrArray** out) {
  *out = new (std::nothrow) CKvVersionInfoPtrArray(count, "CKvVersionInfoPtrArray");
  if (!*out) return ERR_OUT_OF_MEMORY;
  if ((*out)->GetLastError() != ERR_SUCCESS) {
    delete *out;
    *out = nullptr;
    return ERR_OUT_OF_MEMORY;
  }
  for (unsigned i = 0; i < count; ++i) {
    CKvVersionInfo* source = ElementOf(from, i);
    CKvVersionInfo* copy = ElementOf(*out, i);
    if (source && copy) *copy = *source;
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode CKvUsbMscDev::GetCurrentVersions(CKvVersionInfoPtrArray** out) {
  return CopyVersions(m_currentVersions, m_systemCount, out);
}

ErrorCode CKvUsbMscDev::GetUpgradeVersions(CKvVersionInfoPtrArray** out) {
  return CopyVersions(m_upgradeVersions, m_systemCount, out);
}

ErrorCode CKvUsbMscDev::GetCurrentProductVersion(CKvVersionInfo* out) {
  *out = m_currentProductVersion;
  return ERR_SUCCESS;
}

ErrorCode CKvUsbMscDev::GetUpgradeProductVersion(CKvVersionInfo* out) {
  *out = m_upgradeProductVersion;
  return ERR_SUCCESS;
}

// Zero without a transport, which the version gates treat as too old. This is the value the
// command gates test; InitJanusDrive and GetTotalSteps also look at the found protocol version
// from the method below, and the two must not be interchanged.
u8 CKvUsbMscDev::GetProtocolMajor() { return m_scsi ? m_scsi->m_gatingProtocolMajor : 0; }
u8 CKvUsbMscDev::GetProtocolVersionMajor() { return m_scsi ? m_scsi->GetFoundProtocolMajor() : 0; }
u8 CKvUsbMscDev::GetProtocolVersionMinor() { return m_scsi ? m_scsi->GetFoundProtocolMinor() : 0; }

// ---------------------------------------------------------------- allocation table

void CKvUsbMscDev::BuildAllocationTable(AllocationTable* out) {
  // Slot 0 is kept for the system drive tagged TAG_APP_IMAGE_1 and stays zero if there is none;
  // the others follow from slot 1. With 2 data, 1 hidden and 3 system drives, one of them that
  // image, count is 6: slot 0 the image, 1 the first data drive, 2 the hidden one, 3 and 4 the
  // other system drives, 5 the last data drive.
  std::memset(out, 0, sizeof *out);
  out->count = static_cast<u16>(m_systemCount + m_hiddenCount + m_dataCount);
  unsigned pos = 1;
  // Skips a null drive and a position beyond the array; pos advances all the same, so the later
  // drives keep their places.
  auto put = [&](CKvDrive* d, unsigned at) {
    if (d && at < KVRX_MAX_ALLOCATION_ENTRIES) d->GetAllocationEntry(&out->entries[at]);
  };
  // With two or more data drives the last one is held back for the end of the table; a single data
  // drive goes in front.
  const unsigned leadingData = m_dataCount >= 2 ? m_dataCount - 1u : m_dataCount;
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (d && d->GetTag() == TAG_APP_IMAGE_1) put(d, 0);
  }
  for (unsigned i = 0; i < leadingData; ++i) put(DataDrive(i), pos++);
  for (unsigned i = 0; i < m_hiddenCount; ++i) put(HiddenDrive(i), pos++);
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (d && d->GetTag() != TAG_APP_IMAGE_1) put(d, pos++);
  }
  if (m_dataCount >= 2) put(DataDrive(m_dataCount - 1u), pos++);
}

// Returns 1 when the player's table can stay and 0 when it has to be rebuilt. The count n includes
// just data, system and hidden entries, so entries of other types do not make the tables differ.
int CKvUsbMscDev::CompareAllocationTable(const AllocationTable* wanted) {
  unsigned n = 0;
  for (u16 i = 0; i < m_table.count && i < KVRX_MAX_ALLOCATION_ENTRIES; ++i) {
    u8 type = m_table.entries[i].type;
    if (type == Data_t || type == System_t || type == HiddenData_t) ++n;
  }
  if (wanted->count != n) return 0;
  unsigned rows = m_driveTableRows;
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  u8 updaterRow = 0, tag = 0;
  // The updater's own row is in the configuration but not expected in the table. With 7 rows, one
  // of them tagged TAG_UPDATER, n must be 6. The test for rows above zero keeps the unsigned count
  // from wrapping.
  if (config && config->GetUpdaterDriveIndex(&updaterRow) == ERR_SUCCESS &&
      config->GetDriveTag(updaterRow, &tag) == ERR_SUCCESS && tag == TAG_UPDATER && rows > 0)
    --rows;
  if (n != rows) return 0;
  // Each drive is looked up in the device's table itself: a drive the
  // device does not have at all cannot stay.
  for (unsigned i = 0; i < m_dataCount; ++i) {
    CKvDataDrive* d = DataDrive(i);
    if (!d) return 0;
    const AllocationEntry* want = FindEntry(*wanted, Data_t, d->GetTag());
    const AllocationEntry* have = FindEntry(m_table, Data_t, d->GetTag());
    // A larger drive on the player is good enough: wanting 100 bytes and having 120 keeps the
    // table, wanting 130 forces a rebuild.
    if (!want || !have || want->size > have->size) return 0;
  }
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (!d) return 0;
    const AllocationEntry* want = FindEntry(*wanted, System_t, d->GetTag());
    const AllocationEntry* have = FindEntry(m_table, System_t, d->GetTag());
    // System drives are measured by the image that has to fit, not by the size in the wanted
    // table. A drive without a component counts as 0 bytes and passes on size, but must still be
    // present in both tables.
    u64 image = d->GetComponent() ? d->GetComponent()->GetSize() : 0;
    if (!want || !have || image > have->size) return 0;
  }
  return 1;
}

// Sets *out to 1 if the table must be rebuilt. It reads the table afresh into m_table, so earlier
// pointers into that table now see the new entries.
ErrorCode CKvUsbMscDev::IsAllocationTableOutdated(int* out) {
  *out = 0;
  ErrorCode rc = GetAllocationTable();
  if (rc != ERR_SUCCESS) {
    // A failure in which the device did not answer is returned as an error with *out at 0: calling
    // the table outdated would lead to a rebuild on account of a bad connection.
    if (!IsDeviceAnswer(rc)) return rc;
    *out = 1;
    return ERR_SUCCESS;
  }
  // The same limit Open applies, tested before the comparison because so short a table is replaced
  // whatever it contains.
  if (m_table.count <= EMPTY_TABLE_LIMIT) {
    *out = 1;
    return ERR_SUCCESS;
  }
  AllocationTable wanted;
  BuildAllocationTable(&wanted);
  if (!CompareAllocationTable(&wanted)) *out = 1;
  return ERR_SUCCESS;
}

// Sends the table built from the drives. After a success no drive has a number until
// RefreshDriveEntries has read the new table back, so that call must come before any drive is
// erased or written.
ErrorCode CKvUsbMscDev::SetAllocationTable() {
  SetTask(TASK_ALLOCATING_TABLE, 4);
  AllocationTable table;
  BuildAllocationTable(&table);
  Pump();
  std::wstring line = KvFormat(L"  Number of drives: %d", table.count);
  for (u16 i = 0; i < table.count && i < KVRX_MAX_ALLOCATION_ENTRIES; ++i) {
    const AllocationEntry& e = table.entries[i];
    line += KvFormat(L"\n  entry[%d] tag: 0x%02x, type: %d, size: 0x%I64x(%I64d)", i, e.tag, e.type, e.size, e.size);
  }
  Log(line);
  ErrorCode rc = AllocateLogicalMedia(table);
  Pump();
  return rc;
}

// Changes the number alone: the entry is copied, altered and set again, so its type, tag and size
// survive.
void CKvUsbMscDev::ForgetDriveNumbers() {
  auto forget = [](CKvDrive* d) {
    if (!d) return;
    AllocationEntry e = d->GetDeviceEntry();
    e.driveNumber = NO_DRIVE_NUMBER;
    d->SetDeviceEntry(&e);
  };
  for (unsigned i = 0; i < m_dataCount; ++i) forget(DataDrive(i));
  for (unsigned i = 0; i < m_hiddenCount; ++i) forget(HiddenDrive(i));
  for (unsigned i = 0; i < m_systemCount; ++i) forget(SystemDrive(i));
}

// Gives each drive the number and size it has in the player's present table. If the table cannot
// be read, the drives are left untouched; if a required drive is missing, the rest are still
// refreshed before the error is returned.
ErrorCode CKvUsbMscDev::RefreshDriveEntries() {
  ErrorCode rc = GetAllocationTable();
  if (rc != ERR_SUCCESS) return rc;
  bool missing = false;
  auto refresh = [&](CKvDrive* d, int type, bool required) {
    if (!d) return;
    const AllocationEntry* e = FindEntry(m_table, type, d->GetTag());
    if (e) {
      // Both entries are replaced only when the drive was found; a missing drive keeps its
      // allocation entry and loses just its device number.
      d->SetAllocationEntry(e);
      d->SetDeviceEntry(e);
      return;
    }
    // An old number would now name another drive of the new table.
    AllocationEntry gone = d->GetDeviceEntry();
    gone.driveNumber = NO_DRIVE_NUMBER;
    d->SetDeviceEntry(&gone);
    if (required) missing = true;
  };
  for (unsigned i = 0; i < m_dataCount; ++i) refresh(DataDrive(i), Data_t, true);
  for (unsigned i = 0; i < m_hiddenCount; ++i) {
    CKvHiddenDataDrive* d = HiddenDrive(i);
    // Among the hidden drives only the one tagged TAG_JANUS must exist; the absence of another is
    // not an error.
    refresh(d, HiddenData_t, d && d->GetTag() == TAG_JANUS);
  }
  for (unsigned i = 0; i < m_systemCount; ++i) refresh(SystemDrive(i), System_t, true);
  return missing ? ERR_DRIVE_NOT_IN_TABLE : ERR_SUCCESS;
}

ErrorCode CKvUsbMscDev::UpdateSystemDriveSizes() {
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (!d) continue;
    ErrorCode rc = d->UpdateRequiredSize();
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUsbMscDev::Send(CKvDdiApi* command) {
  // A command that failed while being built is not sent; its own error is returned, even when
  // there is no transport.
  if (command->GetLastError() != ERR_SUCCESS) return command->GetLastError();
  if (!m_scsi) return ERR_NOT_CONNECTED;
  return m_scsi->SendDdiCommand(command);
}

// Writes to out only after a successful send; a reply that does not parse comes back as the status
// of GetTable.
ErrorCode CKvUsbMscDev::GetLogicalTable(AllocationTable* out) {
  CKvGetLogicalTable command(KVRX_MAX_ALLOCATION_ENTRIES, "CKvGetLogicalTable");
  ErrorCode rc = Send(&command);
  if (rc != ERR_SUCCESS) return rc;
  return command.GetTable(out);
}

ErrorCode CKvUsbMscDev::AllocateLogicalMedia(AllocationTable table) {
  CKvAllocateLogicalMedia command(&table, "CKvAllocateLogicalMedia");
  ErrorCode rc = Send(&command);
  // The device numbered its drives anew.
  if (rc == ERR_SUCCESS) ForgetDriveNumbers();
  return rc;
}

// ---------------------------------------------------------------- media and volumes

ErrorCode CKvUsbMscDev::EraseLogicalMedia(int preserveJanus) {
  CKvEraseLogicalMedia command("CKvEraseLogicalMedia");
  command.SetPreserveJanus(preserveJanus);
  ErrorCode rc = Send(&command);
  if (rc == ERR_SUCCESS) {
    // From here on the volume locks are taken and released with their physical flag set, and
    // Open's later result depends on a new table being read.
    m_mediaErased = 1;
    // A kept Janus drive is renumbered; the others are gone.
    ForgetDriveNumbers();
  }
  return rc;
}

// A volume number stands for a data drive only if the drive at that position has the tag
// DataVolumeTag gives it. *out is set even when the answer is false, and may then be null or a
// drive with another tag.
bool CKvUsbMscDev::IsDataVolumeDrive(unsigned i, CKvDataDrive** out) {
  CKvDataDrive* d = DataDrive(i);
  if (out) *out = d;
  return d && d->GetTag() == DataVolumeTag(i);
}

// Proves that every data volume can be locked before anything is changed, then leaves volume 0
// open and locked for the work that follows. A program still holding files on the second volume is
// thus noticed now and not after an erase. UnlockMedia is the counterpart.
ErrorCode CKvUsbMscDev::LockMedia() {
  if (!m_scsi) return ERR_NOT_CONNECTED;
  const bool updater = m_openMode == MSC_OPEN_UPDATER;
  const bool erased = m_mediaErased != 0;
  SetTask(TASK_INITIALIZING, 1);
  ErrorCode rc = m_scsi->Open();
  Pump();
  if (rc != ERR_SUCCESS) return rc;
  // One step for each volume plus one for the final lock of volume 0.
  SetTask(TASK_LOCKING_DRIVES, m_dataVolumes + 1);
  m_scsi->Close();
  for (unsigned b = 0; b < m_dataVolumes; ++b) {
    if (!IsDataVolumeDrive(b, nullptr)) continue;
    if ((rc = m_scsi->FindDeviceDriveLetter(static_cast<u16>(b), updater)) != ERR_SUCCESS) return rc;
    if ((rc = m_scsi->Open()) != ERR_SUCCESS) return rc;
    if ((rc = m_scsi->LockVolume(erased)) != ERR_SUCCESS) return rc;
    // The lock was only a test. The transport handles one volume at a time, so this one is
    // released before the next search.
    m_scsi->UnlockVolume(erased);
    m_scsi->Close();
    Pump();
  }
  // The loop may have ended on another volume, so volume 0 is searched for again. Only the status
  // of the lock is returned.
  m_scsi->FindDeviceDriveLetter(0, updater);
  m_scsi->Open();
  rc = m_scsi->LockVolume(erased);
  Pump();
  return rc;
}

ErrorCode CKvUsbMscDev::UnlockMedia() {
  if (!m_scsi) {
    // Without a transport there is nothing to unlock, but the drives are detached all the same, so
    // the outcome for them is the same on both paths.
    DetachDrives();
    return ERR_NOT_CONNECTED;
  }
  SetTask(TASK_UNLOCKING_DRIVES, 1);
  ErrorCode unlock = m_scsi->UnlockVolume(m_mediaErased != 0);
  Pump();
  // Closed even after a failed unlock: closing the handle is what releases
  // a lock the unlock left, and the player's volume must not stay locked.
  SetTask(TASK_CLOSING, 1);
  ErrorCode close = m_scsi->Close();
  Pump();
  DetachDrives();
  // The unlock's error comes first; that of the close is reported only when the unlock succeeded.
  return unlock != ERR_SUCCESS ? unlock : close;
}

// Leaves the data and system drives without a transport until Open sets it again. UnlockMedia gets
// here after its own Close, so the transport must bear being closed twice.
void CKvUsbMscDev::DetachDrives() {
  if (m_scsi) m_scsi->Close();
  for (unsigned i = 0; i < m_dataCount; ++i)
    if (CKvDataDrive* d = DataDrive(i)) d->SetScsi(nullptr);
  for (unsigned i = 0; i < m_systemCount; ++i)
    if (CKvSystemDrive* d = SystemDrive(i)) d->SetScsi(nullptr);
}

// index counts volumes, so it must be below the number Open found and its drive must have the
// matching tag; otherwise the answer is ERR_NOT_CONNECTED and the outputs stay untouched.
ErrorCode CKvUsbMscDev::GetDataDriveCapacity(int index, u32* sectorCount, u16* sectorSize) {
  CKvDataDrive* d = nullptr;
  if (index < 0 || index >= m_dataVolumes || !IsDataVolumeDrive(static_cast<unsigned>(index), &d))
    return ERR_NOT_CONNECTED;
  // Element 0 receives the address of the last sector and element 1 the sector size. Addresses
  // start at 0, so a last address of 999 means 1000 sectors, hence the 1 added below.
  u32 capacity[2] = {0, 0};
  ErrorCode rc = d->ReadCapacity(capacity);
  if (rc != ERR_SUCCESS) return rc;
  *sectorCount = capacity[0] + 1;
  *sectorSize = static_cast<u16>(capacity[1]);
  return ERR_SUCCESS;
}

// ---------------------------------------------------------------- resets

ErrorCode CKvUsbMscDev::SendReset(CKvDdiApi* command) {
  // Send succeeds only with a transport present, so the Close after it needs no null check.
  ErrorCode rc = Send(command);
  // The player has acknowledged and is leaving the bus. The handle is
  // closed rather than merely dropped: an open handle keeps the removed
  // device's volume alive in the system.
  if (rc == ERR_SUCCESS) m_scsi->Close();
  return rc;
}

// Protocols below 3 are refused before anything is sent; without a transport the protocol is 0 and
// ends here too. ResetToUpdater has the same gate, ChipReset has none.
ErrorCode CKvUsbMscDev::ResetToRecovery() {
  if (GetProtocolMajor() < 3) return ERR_NOT_SUPPORTED;
  CKvResetToRecovery command("CKvResetToRecovery");
  return SendReset(&command);
}

ErrorCode CKvUsbMscDev::ResetToUpdater() {
  if (GetProtocolMajor() < 3) return ERR_NOT_SUPPORTED;
  CKvResetToUpdater command(0, "CKvResetToUpdater");
  return SendReset(&command);
}

ErrorCode CKvUsbMscDev::ChipReset() {
  Log(L"Sending the ChipReset(0x31) command).");
  CKvChipReset command("CKvChipReset");
  return SendReset(&command);
}

// Erases system drive 0 and resets the chip only if that worked, since a reset after a failed
// erase would hide nothing but end the connection. The caller gets the erase's status, not the
// reset's, and the transport is closed in either case.
ErrorCode CKvUsbMscDev::EraseBootManager() {
  CKvSystemDrive* d = SystemDrive(0);
  ErrorCode rc = d ? d->Erase() : ERR_NULL_DRIVE;
  if (rc == ERR_SUCCESS) ChipReset();
  if (m_scsi) m_scsi->Close();
  return rc;
}

// ---------------------------------------------------------------- queries

bool CKvUsbMscDev::IsExtendedGate() {
  // Protocol 3 and those from 5 on pass; 4 does not, so this is not a simple minimum. Without a
  // transport the value is 0 and the extended queries answer ERR_NOT_SUPPORTED.
  u8 major = GetProtocolMajor();
  return major == 3 || major >= 5;
}

namespace {

// One read command: send, then the typed getter's status.
template <typename Command, typename Getter>
ErrorCode Query(ErrorCode sent, Command& command, Getter get) {
  // The callers' Send is an argument and has finished before this body runs, so the getter finds
  // the reply in the command. After a failed send the getter is not called and the caller's output
  // is not written.
  if (sent != ERR_SUCCESS) return sent;
  return get(command);
}

}  // namespace

ErrorCode CKvUsbMscDev::GetMediaType(u32* out) {
  CKvGetLogicalMediaInfo c(MEDIA_INFO_PHYSICAL_TYPE, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetMediaType(out); });
}

ErrorCode CKvUsbMscDev::GetMediaCapacity(u64* out) {
  CKvGetLogicalMediaInfo c(MEDIA_INFO_CAPACITY, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetCapacity(out); });
}

ErrorCode CKvUsbMscDev::GetMediaPageSize(u32* out) {
  // The gate comes before the command is built, so a player outside it is not sent a request for
  // this item. The media type and capacity queries above have no gate.
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetLogicalMediaInfo c(MEDIA_INFO_PAGE_SIZE, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetPageSize(out); });
}

ErrorCode CKvUsbMscDev::GetMediaMakerId(u32* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetLogicalMediaInfo c(MEDIA_INFO_MAKER_ID, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetMakerId(out); });
}

ErrorCode CKvUsbMscDev::GetMediaNandId(u64* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetLogicalMediaInfo c(MEDIA_INFO_NAND_ID, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetNandId(out); });
}

ErrorCode CKvUsbMscDev::GetMediaChipSelects(u32* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetLogicalMediaInfo c(MEDIA_INFO_CHIP_SELECTS, "CKvGetLogicalMediaInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalMediaInfo& x) { return x.GetChipSelects(out); });
}

ErrorCode CKvUsbMscDev::GetChipSerialNumberSize(u16* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetChipSerialNumber c(0, "CKvGetChipSerialNumber");
  return Query(Send(&c), c, [&](CKvGetChipSerialNumber& x) { return x.GetSize(out); });
}

ErrorCode CKvUsbMscDev::GetChipSerialNumber(CKvByteArray* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  // The command asks for as many bytes as out already holds, so the caller sizes the array first,
  // with the length from GetChipSerialNumberSize.
  CKvGetChipSerialNumber c(1, out->GetCount(), "CKvGetChipSerialNumber");
  return Query(Send(&c), c, [&](CKvGetChipSerialNumber& x) { return x.GetSerialNumber(out); });
}

ErrorCode CKvUsbMscDev::GetExternalRamSize(u32* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  // The external and the virtual RAM size come from the same command; the first argument, 0 here
  // and 1 below, selects which.
  CKvGetDeviceProperties c(0, "CKvGetDeviceInfo");
  return Query(Send(&c), c, [&](CKvGetDeviceProperties& x) { return x.GetValue(out); });
}

ErrorCode CKvUsbMscDev::GetVirtualRamSize(u32* out) {
  if (!IsExtendedGate()) return ERR_NOT_SUPPORTED;
  CKvGetDeviceProperties c(1, "CKvGetDeviceInfo");
  return Query(Send(&c), c, [&](CKvGetDeviceProperties& x) { return x.GetValue(out); });
}

ErrorCode CKvUsbMscDev::GetChipMajorRevId(u16* out) {
  CKvGetChipMajorRevId c("CKvGetChipMajorRevId");
  return Query(Send(&c), c, [&](CKvGetChipMajorRevId& x) { return x.GetValue(out); });
}

ErrorCode CKvUsbMscDev::GetROMRevId(u16* out) {
  CKvGetROMRevId c("CKvGetROMRevId");
  return Query(Send(&c), c, [&](CKvGetROMRevId& x) { return x.GetValue(out); });
}

ErrorCode CKvUsbMscDev::GetJanusStatus(u8* out) {
  // Only protocols 4 and 5 are asked. For the others the answer is 0 with success, so callers need
  // no gate of their own.
  u8 major = GetProtocolMajor();
  if (major != 4 && major != 5) {
    *out = 0;
    return ERR_SUCCESS;
  }
  CKvGetJanusStatus c("CKvGetJanusStatus");
  ErrorCode rc = Send(&c);
  if (rc != ERR_SUCCESS) return rc;
  bool status = false;
  c.GetStatus(&status);
  *out = status ? 1 : 0;
  return ERR_SUCCESS;
}

ErrorCode CKvUsbMscDev::GetUpdaterVersion(CKvVersionInfo* out) {
  // A local table is used so that m_table, on which the drives' lookups rest, is not replaced by a
  // mere query.
  AllocationTable table;
  std::memset(&table, 0, sizeof table);
  ErrorCode rc = GetLogicalTable(&table);
  if (rc != ERR_SUCCESS) return rc;
  const AllocationEntry* updater = nullptr;
  for (u16 i = 0; i < table.count && !updater; ++i)
    if (table.entries[i].tag == TAG_DEVICE_UPDATER) updater = &table.entries[i];
  // A player without an updater entry, or with one that has no drive number, gives the same error;
  // the version can only be asked of a numbered drive.
  if (!updater || updater->driveNumber == NO_DRIVE_NUMBER) return ERR_SETUPDI_CLASS_DEVS;
  CKvGetLogicalDriveInfo c(updater->driveNumber, DRIVE_INFO_COMPONENT_VERSION, "CKvGetLogicalDriveInfo");
  return Query(Send(&c), c, [&](CKvGetLogicalDriveInfo& x) { return x.GetComponentVersion(out); });
}

// ---------------------------------------------------------------- firmware and store operations

namespace {

enum : u16 { HEADER_FLAG_JANUS = 0x100 };
// Deeper trees than any player makes; a loop of folders must not run the
// host out of stack.
enum : unsigned { MAX_FOLDER_DEPTH = 16 };

// The first call returns the size with the terminating null, the second the length without it: for
// C:\app 7 and then 6. If the directory became longer in between, the second call returns a size
// not below the first, and the text is emptied rather than used half filled.
std::wstring CurrentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::wstring();
  std::wstring text(size, L'\0');
  DWORD n = GetCurrentDirectoryW(size, &text[0]);
  text.resize(n < size ? n : 0);
  return text;
}

// A drive root already ends in its backslash.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

std::wstring LocalFolder(const std::wstring& name) {
  std::wstring cwd = CurrentDirectory();
  return cwd.size() > 3 ? Join(cwd, name) : cwd + name;
}

// The backslash is needed: E: alone would mean the current directory on that drive, not its root.
std::wstring RootOf(wchar_t letter) {
  std::wstring root(1, letter);
  return root + L":\\";
}

// Names a host must not take as they stand: they would name another
// place, a device or nothing the host can make again.
bool IsSafeName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 32 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|')
      return false;
  }
  // Windows drops trailing dots and blanks from a name, so the file would be created under a
  // different one.
  if (name.back() == L'.' || name.back() == L' ') return false;
  // Device names are reserved with an extension too, so only the part before the first dot is
  // compared: con.hds gives CON and is refused. Blanks before the dot are trimmed for the same
  // reason.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  static const wchar_t* const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* r : reserved)
    if (base == r) return false;
  // Refuses COM1 to COM9 and LPT1 to LPT9; a base of another length, such as COM10, passes.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) && base[3] >= L'1' &&
      base[3] <= L'9')
    return false;
  return true;
}

// Each entry of folder that matches pattern, the dot entries left out.
template <typename F>
void ForEachFound(const std::wstring& folder, const wchar_t* pattern, F visit) {
  // A missing folder and an empty one look the same: visit is not called. A visitor cannot stop
  // the walk, so callers that meet an error keep it in a variable and return early for the
  // remaining entries.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Join(folder, pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(name, data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

template <typename F>
void ForEachEntry(const std::wstring& folder, const wchar_t* pattern, F visit) {
  ForEachFound(folder, pattern,
               [&](const std::wstring& name, const WIN32_FIND_DATAW& data) { visit(name, data.dwFileAttributes); });
}

// Declared ahead of its definition because NewestLicenceTime uses it first.
bool IsFolder(DWORD attributes);

bool HasLicenceExtension(const std::wstring& name) {
  // Compares the last four characters without regard to ASCII case, so A.HDS counts and a.hds.bak
  // does not.
  if (name.size() < 4) return false;
  std::wstring tail = name.substr(name.size() - 4);
  for (wchar_t& c : tail)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return tail == L".hds";
}

// The latest creation time of the licence files under folder: when the
// newest of them was saved there.
u64 NewestLicenceTime(const std::wstring& folder, unsigned depth) {
  // The two halves of each file time are joined into one 64-bit number, so later times compare
  // greater. The result is 0 if no licence file is found. Folders at depths 0 to 16 are searched;
  // deeper ones add nothing.
  u64 newest = 0;
  if (depth > MAX_FOLDER_DEPTH) return newest;
  ForEachFound(folder, L"*", [&](const std::wstring& name, const WIN32_FIND_DATAW& data) {
    u64 t = 0;
    if (IsFolder(data.dwFileAttributes)) {
      t = NewestLicenceTime(Join(folder, name), depth + 1);
    } else if (HasLicenceExtension(name)) {
      t = (static_cast<u64>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    }
    if (t > newest) newest = t;
  });
  return newest;
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The first folder whose content lies deeper than the folder walks go, or
// empty: what is there would be left behind without a word.
std::wstring FolderTooDeep(const std::wstring& folder, unsigned depth) {
  std::wstring deep;
  if (depth > MAX_FOLDER_DEPTH) {
    ForEachFound(folder, L"*", [&](const std::wstring&, const WIN32_FIND_DATAW&) { deep = folder; });
    return deep;
  }
  ForEachEntry(folder, L"*", [&](const std::wstring& name, DWORD attributes) {
    if (deep.empty() && IsFolder(attributes)) deep = FolderTooDeep(Join(folder, name), depth + 1);
  });
  return deep;
}

}  // namespace

void CKvUsbMscDev::SetTaskIndexed(TaskCode base, int steps, int index) {
  if (m_owner && m_owner->m_progress) m_owner->m_progress->SetTaskIndexed(base, steps, index);
}

// Works in three passes: read the new drive numbers, then check, erase and write each system drive
// in turn, then verify them all. The numbers come first because the table was usually just
// allocated, which cleared them. The first error ends the run, so drives after it have not been
// touched.
ErrorCode CKvUsbMscDev::WriteFirmware() {
  ErrorCode rc = RefreshDriveEntries();
  Pump();
  if (rc != ERR_SUCCESS) return rc;
  u32 total = 0;
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (!d) return ERR_NULL_DRIVE;
    // An image that cannot be written must not cost the drive its firmware.
    rc = d->CheckImage();
    if (rc != ERR_SUCCESS) {
      Log(KvFormat(L" The image of Logical Drive %d cannot be written: 0x%x(%d).", d->GetDeviceEntry().driveNumber, rc,
                   rc));
      return rc;
    }
    // The player needs the time between the erases of its firmware drives.
    for (int k = 0; k < 60; ++k) {
      Sleep(1500);
      Pump();
    }
    SetTaskIndexed(TASK_ERASE_IMAGE_BASE, 1, d->GetIndex());
    rc = d->Erase();
    Pump();
    if (rc != ERR_SUCCESS) return rc;
    u32 chunks = 0;
    rc = d->WriteFirmware(&chunks);
    if (rc != ERR_SUCCESS) return rc;
    // The chunks written are added up because verification, which follows as one task, uses that
    // sum as its number of steps.
    total += chunks;
  }
  // Zeros are passed instead of m_mediaErased, which may still be 1 from before the table was
  // allocated; it would keep the freshly written drives from being asked. The status is not used,
  // as verification decides the result.
  ReadVersionArrays(0, 0);
  SetTask(TASK_VERIFYING, static_cast<int>(total));
  for (unsigned i = 0; i < m_systemCount; ++i) {
    CKvSystemDrive* d = SystemDrive(i);
    if (!d) return ERR_NULL_DRIVE;
    rc = d->VerifyFirmware();
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUsbMscDev::InitJanusDrive() {
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  const bool janusFlag = config && (config->m_firmwareHeaderFlags & HEADER_FLAG_JANUS);
  // From found protocol 6 on, the drive is prepared only if the firmware header has bit 0x100.
  // Protocol 5 goes ahead with or without it, 6 with flags 0x100 does too, and 6 with flags 0
  // returns success without touching the player.
  if (GetProtocolVersionMajor() >= 6 && !janusFlag) return ERR_SUCCESS;
  for (unsigned i = 0; i < m_hiddenCount; ++i) {
    CKvHiddenDataDrive* d = HiddenDrive(i);
    if (!d || d->GetTag() != TAG_JANUS) continue;
    SetTaskIndexed(TASK_ERASE_DRIVE_BASE, 1, d->GetIndex());
    ErrorCode rc = d->Erase();
    Pump();
    if (rc != ERR_SUCCESS) return rc;
    u32 chunks = 0;
    rc = d->WriteFirmware(&chunks);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// Expects volume 0 open and locked, as LockMedia leaves it. Each volume is erased and formatted,
// and the last one stays open and locked, so UnlockMedia must follow on success and after an
// error.
ErrorCode CKvUsbMscDev::FormatDataDrives() {
  if (!m_scsi) return ERR_NOT_CONNECTED;
  const bool updater = m_openMode == MSC_OPEN_UPDATER;
  const bool erased = m_mediaErased != 0;
  // Starts at a value no volume has, then becomes the highest volume whose drive has the right
  // tag; a mismatched drive at the end therefore does not count as the last.
  unsigned last = m_dataVolumes;
  for (unsigned b = 0; b < m_dataVolumes; ++b)
    if (IsDataVolumeDrive(b, nullptr)) last = b;
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  ErrorCode rc = ERR_SUCCESS;
  for (unsigned b = 0; b < m_dataVolumes; ++b) {
    CKvDataDrive* d = nullptr;
    if (!IsDataVolumeDrive(b, &d)) continue;
    // Volume 0 is already held from LockMedia; the others have to be found, opened and locked
    // first.
    if (b > 0) {
      m_scsi->Close();
      m_scsi->FindDeviceDriveLetter(static_cast<u16>(b), updater);
      m_scsi->Open();
      m_scsi->LockVolume(erased);
    }
    CKvFormatter formatter(m_owner, d, m_scsi, "CKvFormatter");
    SetTask(TASK_ERASING_DATA_DRIVE, 2);
    Pump();
    rc = d->Erase();
    Pump();
    if (rc != ERR_SUCCESS) return rc;
    Log(KvFormat(L" Formatting Volume %c, Data Drive[%d] on Logical Drive %d, tag: 0x%02x", d->GetDriveLetter(), b,
                 d->GetDeviceEntry().driveNumber, d->GetTag()));
    std::string label;
    if (config) config->GetVolumeLabel(&label);
    rc = formatter.Format(erased ? 1u : 0u, label.c_str(), static_cast<u32>(label.size()), static_cast<u16>(b));
    Log(rc == ERR_SUCCESS ? L"  PASS" : L"  FAIL");
    // A volume left unformatted is a player without its data area.
    if (rc != ERR_SUCCESS) return rc;
    // With volumes 0 and 1, volume 0 is released here before 1 is searched for, while 1 skips this
    // and is left to UnlockMedia.
    if (b != last) {
      m_scsi->UnlockVolume(erased);
      m_scsi->Close();
    }
  }
  return rc;
}

// Prepares a volume for copying through the file system and returns its letter. The volume is
// locked once to show that no other program is using it, then unlocked and closed, because a held
// lock would shut out the copies as well. Callers check m_scsi beforehand. If the lock fails,
// letter is not written.
ErrorCode CKvUsbMscDev::FreeVolumeForFiles(u16 volume, wchar_t* letter) {
  const bool updater = m_openMode == MSC_OPEN_UPDATER;
  const bool erased = m_mediaErased != 0;
  m_scsi->UnlockVolume(erased);
  m_scsi->Close();
  m_scsi->FindDeviceDriveLetter(volume, updater);
  m_scsi->Open();
  ErrorCode rc = m_scsi->LockVolume(erased);
  if (rc != ERR_SUCCESS) return rc;
  m_scsi->UnlockVolume(erased);
  *letter = m_scsi->GetDriveLetter();
  m_scsi->Close();
  return ERR_SUCCESS;
}

// Adds the hidden licence files below folder to *count, which the caller sets to zero. It also
// serves as a check: a name the computer could not recreate, or too deep a tree, is an error here,
// before any file is copied or any earlier copy moved.
ErrorCode CKvUsbMscDev::CountPlayerLicences(const std::wstring& folder, unsigned depth, int* count) {
  if (depth > MAX_FOLDER_DEPTH) {
    Log(KvFormat(L"  The folders below %s are nested too deep.", folder.c_str()));
    return ERR_FIRMWARE_FILE_WRITE;
  }
  ErrorCode rc = ERR_SUCCESS;
  ForEachEntry(folder, L"*.hds", [&](const std::wstring& name, DWORD attributes) {
    // Files without the hidden attribute are passed over, as in the copy SaveLicences makes, so
    // that the two numbers can be compared.
    if (IsFolder(attributes) || !(attributes & FILE_ATTRIBUTE_HIDDEN) || rc != ERR_SUCCESS) return;
    if (!IsSafeName(name)) {
      Log(KvFormat(L"  A licence file in %s has a name the computer cannot take.", folder.c_str()));
      rc = ERR_FIRMWARE_FILE_WRITE;
      return;
    }
    ++*count;
  });
  ForEachEntry(folder, L"*", [&](const std::wstring& name, DWORD attributes) {
    if (!IsFolder(attributes) || rc != ERR_SUCCESS) return;
    if (!IsSafeName(name)) {
      Log(KvFormat(L"  A folder in %s has a name the computer cannot take.", folder.c_str()));
      rc = ERR_FIRMWARE_FILE_WRITE;
      return;
    }
    rc = CountPlayerLicences(Join(folder, name), depth + 1, count);
  });
  return rc;
}

int CKvUsbMscDev::CountLocalLicences(const std::wstring& folder, unsigned depth) {
  // A counting run writes nothing, so the destination is just a filler. The filter is 0: local
  // files count whether hidden or not.
  FolderCopyRequest count = {folder, folder, 1, 1, L"*.hds", 0};
  return CopyFolderAt(count, depth);
}

void CKvUsbMscDev::RemoveLocalLicences(const std::wstring& folder, unsigned depth) {
  if (depth > MAX_FOLDER_DEPTH) return;
  DeleteFiles(folder, L"*.hds");
  ForEachEntry(folder, L"*", [&](const std::wstring& name, DWORD attributes) {
    if (IsFolder(attributes)) RemoveLocalLicences(Join(folder, name), depth + 1);
  });
  // Comes after the sub-folders, since Windows removes only empty directories. A folder that still
  // holds some other file therefore stays, with the file in it.
  RemoveDirectoryW(folder.c_str());
}

// Copies the player's licence files to local without ever dropping an earlier set that may be the
// only one. The player is counted first, so a failure there leaves the local files alone; after
// that the earlier set is kept, moved aside or found empty.
ErrorCode CKvUsbMscDev::SaveLicences(const std::wstring& local, const std::wstring& root) {
  int onPlayer = 0;
  ErrorCode rc = CountPlayerLicences(root, 0, &onPlayer);
  if (rc != ERR_SUCCESS) return rc;
  const int kept = CountLocalLicences(local, 0);
  SetTask(TASK_SAVING_LICENSE, 6);
  if (kept > 0 && onPlayer == 0) {
    // A run that failed after its erase left the only copies here.
    Log(KvFormat(L"  The player holds no licence files; keeping the %d saved in %s.", kept, local.c_str()));
    return ERR_SUCCESS;
  }
  if (kept > 0) {
    std::wstring aside;
    // Takes the first free name: HDS.1, or HDS.2 when HDS.1 exists. Earlier sets are thus never
    // mixed or overwritten.
    for (unsigned n = 1;; ++n) {
      aside = local + KvFormat(L".%u", n);
      if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    }
    CreateDirectoryW(aside.c_str(), nullptr);
    FolderCopyRequest move = {local, aside, 0, 1, L"*.hds", 0};
    // The move is a copy followed by a removal, and the removal happens only if all files arrived.
    // Otherwise the originals are still in local and the save stops here.
    if (CopyFolder(move) != kept) {
      Log(KvFormat(L"  The earlier licence files in %s could not be moved to %s.", local.c_str(), aside.c_str()));
      return ERR_FIRMWARE_FILE_WRITE;
    }
    RemoveLocalLicences(local, 0);
    Log(KvFormat(L"  Moved %d earlier licence files from %s to %s.", kept, local.c_str(), aside.c_str()));
  } else {
    // No licence files were counted below local, so just a leftover empty folder is cleared away.
    DeleteFiles(local, L"*.hds");
    RemoveDirectoryW(local.c_str());
  }
  CreateDirectoryW(local.c_str(), nullptr);
  FolderCopyRequest save = {root, local, 0, 1, L"*.hds", FILE_ATTRIBUTE_HIDDEN};
  const int copied = CopyFolder(save);
  // With 5 files on the player and 4 copied the save fails, which tells the caller not to go on to
  // an erase that would lose the fifth.
  if (copied < onPlayer) {
    Log(KvFormat(L"  Saved %d of %d licence files.", copied, onPlayer));
    return ERR_FIRMWARE_FILE_WRITE;
  }
  return ERR_SUCCESS;
}

// Direction 0 saves the licence files before an erase, any other value restores them. Below
// protocol 4 there is nothing to do and the result is success. Saving ends with volume 0 locked
// again for the work to come; restoring ends with it dismounted and closed.
ErrorCode CKvUsbMscDev::SaveRestoreHds(u8 direction) {
  if (GetProtocolMajor() < 4) return ERR_SUCCESS;
  if (!m_scsi) return ERR_NOT_CONNECTED;
  const bool updater = m_openMode == MSC_OPEN_UPDATER;
  const bool erased = m_mediaErased != 0;
  SetTask(TASK_LOCKING_DRIVES, m_dataVolumes + 1);
  wchar_t letter = 0;
  ErrorCode rc = FreeVolumeForFiles(0, &letter);
  if (rc != ERR_SUCCESS) return rc;
  const std::wstring local = LocalFolder(L"HDS");
  const std::wstring root = RootOf(letter);

  if (direction == 0) {
    ErrorCode saved = SaveLicences(local, root);
    // FreeVolumeForFiles gave up the lock, so it is taken again, even after a failed save. The
    // save's error outranks that of the lock.
    m_scsi->FindDeviceDriveLetter(0, updater);
    m_scsi->Open();
    rc = m_scsi->LockVolume(erased);
    return saved != ERR_SUCCESS ? saved : rc;
  }

  SetTask(TASK_RESTORING_LICENSE, 6);
  const int held = CountLocalLicences(local, 0);
  // The files may come from an earlier run that failed after its save.
  const u64 saved = NewestLicenceTime(local, 0);
  // Splits the 64-bit time back into its low and high halves, in that order. The converted time is
  // UTC, as the log line says.
  FILETIME ft = {static_cast<DWORD>(saved), static_cast<DWORD>(saved >> 32)};
  SYSTEMTIME st;
  if (held > 0 && FileTimeToSystemTime(&ft, &st))
    Log(KvFormat(L"  Restoring %d licence files from %s, saved %04u-%02u-%02u %02u:%02u:%02u UTC.", held, local.c_str(),
                 st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond));
  else
    Log(KvFormat(L"  Restoring %d licence files from %s.", held, local.c_str()));
  // Only hidden files are sent back, while held counts all of them. If one of 5 lost its hidden
  // attribute, back is 4, the local copies stay and the run reports an error.
  FolderCopyRequest restore = {local, root, 0, 1, L"*.hds", FILE_ATTRIBUTE_HIDDEN};
  const int back = CopyFolder(restore);
  // The lock flushes what the copies wrote.
  m_scsi->Open();
  rc = m_scsi->LockVolume(erased);
  m_scsi->UnlockVolume(erased);
  m_scsi->Close();
  // The local copies go only when the lock succeeded and every file arrived; until then they may
  // be the only ones. If both fail, the lock's error is the one returned.
  if (rc == ERR_SUCCESS && back >= held) {
    RemoveLocalLicences(local, 0);
  } else {
    Log(KvFormat(L"  Restored %d of %d licence files; the copies stay in %s.", back, held, local.c_str()));
    if (rc == ERR_SUCCESS) rc = ERR_FIRMWARE_FILE_WRITE;
  }
  m_scsi->FindDeviceDriveLetter(0, updater);
  m_scsi->Open();
  // The dismount makes Windows mount the volume afresh at its next use. Its status is ignored
  // because rc already tells how the restore went.
  m_scsi->DismountVolume();
  m_scsi->Close();
  return rc;
}

ErrorCode CKvUsbMscDev::TransferSecondDataDriveContent() {
  if (m_dataVolumes < 2) return ERR_SUCCESS;
  if (!m_scsi) return ERR_NOT_CONNECTED;
  const bool updater = m_openMode == MSC_OPEN_UPDATER;
  const bool erased = m_mediaErased != 0;
  wchar_t letter = 0;
  if (FreeVolumeForFiles(1, &letter) != ERR_SUCCESS) return ERR_LOCK_DRIVE;
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  ErrorCode result = ERR_SUCCESS;
  if (config && config->m_recover2ddImageGiven == 1) {
    CKvFormatter formatter(m_owner, DataDrive(1), m_scsi, "CKvFormatter");
    result = formatter.WriteImageFile();
  } else {
    std::wstring name;
    if (config) config->GetRecoverFolderName(&name);
    FolderCopyRequest request = {LocalFolder(name), RootOf(letter), 1, 1, L"*.*", 0};
    const std::wstring deep = FolderTooDeep(request.source, 0);
    const int n = deep.empty() ? CopyFolder(request) : 0;
    SetTask(TASK_LOADING_CONTENT, n);
    request.counting = 0;
    const int m = deep.empty() ? CopyFolder(request) : 0;
    if (!deep.empty()) {
      Log(KvFormat(L"  The folders below %s are nested too deep.", deep.c_str()));
      result = ERR_FIRMWARE_FILE_WRITE;
    } else if (m != n) {
      Log(KvFormat(L"  Copied %d of %d files to the second data drive.", m, n));
      result = ERR_FIRMWARE_FILE_WRITE;
    } else {
      m_scsi->Open();
      result = m_scsi->LockVolume(erased);
      m_scsi->UnlockVolume(erased);
      m_scsi->Close();
    }
  }
  m_scsi->FindDeviceDriveLetter(0, updater);
  m_scsi->Open();
  m_scsi->Close();
  return result;
}

int CKvUsbMscDev::CopyFolder(FolderCopyRequest request) { return CopyFolderAt(request, 0); }

int CKvUsbMscDev::CopyFolderAt(const FolderCopyRequest& request, unsigned depth) {
  // Counting and copying share this limit, so a tree that is too deep gives the same number both
  // ways.
  if (depth > MAX_FOLDER_DEPTH) return 0;
  int count = 0;
  ForEachEntry(request.source, request.pattern.c_str(), [&](const std::wstring& name, DWORD attributes) {
    if (IsFolder(attributes)) return;
    // One matching bit of the filter is enough, and a filter of 0 accepts every file.
    if (request.filter && !(attributes & request.filter)) return;
    if (request.counting) {
      ++count;
      return;
    }
    const std::wstring from = Join(request.source, name);
    const std::wstring to = Join(request.destination, name);
    // A path the system cannot take fails that file, not another one.
    if (from.size() < MAX_PATH && to.size() < MAX_PATH && CopyFileW(from.c_str(), to.c_str(), TRUE)) ++count;
    Pump();
  });
  if (!request.recursive) return count;
  // Every sub-folder is entered, whatever its name: licence files live in
  // folders that do not match their pattern.
  ForEachEntry(request.source, L"*", [&](const std::wstring& name, DWORD attributes) {
    if (!IsFolder(attributes)) return;
    FolderCopyRequest sub = request;
    sub.source = Join(request.source, name);
    sub.destination = Join(request.destination, name);
    if (!request.counting) {
      if (request.filter) {
        // No empty folders for files that were never there.
        FolderCopyRequest probe = sub;
        probe.counting = 1;
        // The counting probe looks through the whole sub-tree first, so a folder is still created
        // when the wanted files lie several levels below it. Without a filter, empty folders are
        // recreated too.
        if (CopyFolderAt(probe, depth + 1) == 0) return;
      }
      // An already existing folder is fine, so the result is not checked; if the folder really
      // cannot be made, the copies into it fail and lower the count.
      CreateDirectoryW(sub.destination.c_str(), nullptr);
    }
    count += CopyFolderAt(sub, depth + 1);
  });
  return count;
}

// Works on this one folder and returns how many files were actually deleted; sub-folders are left
// to the caller.
int CKvUsbMscDev::DeleteFiles(std::wstring folder, std::wstring pattern) {
  int count = 0;
  ForEachEntry(folder, pattern.c_str(), [&](const std::wstring& name, DWORD attributes) {
    if (IsFolder(attributes)) return;
    if (DeleteFileW(Join(folder, name).c_str())) ++count;
  });
  return count;
}

// Runs on a worker thread with the device as its argument. The error code travels as the thread's
// exit code, and RunStoreInit casts it back by way of int.
DWORD WINAPI CKvUsbMscDev::JanusInitThreadProc(void* device) {
  CKvUsbMscDev* self = static_cast<CKvUsbMscDev*>(device);
  CKvInitializeJanus command("CKvInitializeJanus");
  ErrorCode rc = self->Send(&command);
  return static_cast<DWORD>(rc);
}

DWORD WINAPI CKvUsbMscDev::DataStoreInitThreadProc(void* device) {
  CKvUsbMscDev* self = static_cast<CKvUsbMscDev*>(device);
  CKvInitializeDataStore command(0, "CKvInitializeDataStore");
  ErrorCode rc = self->Send(&command);
  return static_cast<DWORD>(rc);
}

namespace {

// A store initialisation on its worker. The worker touches nothing of this
// record after it set done, so the caller may let it go once done is seen.
struct StoreInitWork {
  LPTHREAD_START_ROUTINE procedure;
  void* device;
  DWORD code;
  LONG volatile done;
};

DWORD WINAPI RunStoreInitWork(LPVOID parameter) {
  StoreInitWork* work = static_cast<StoreInitWork*>(parameter);
  work->code = work->procedure(work->device);
  InterlockedExchange(&work->done, 1);
  return 0;
}

}  // namespace

ErrorCode CKvUsbMscDev::RunStoreInit(LPTHREAD_START_ROUTINE procedure) {
  if (GetProtocolMajor() < 4) return ERR_SUCCESS;
  SetTask(TASK_INIT_STORE, 10);
  Pump();
  StoreInitWork work = {procedure, this, 0, 0};
  HANDLE thread = CreateThread(nullptr, 0, RunStoreInitWork, &work, 0, nullptr);
  // Without a worker the command still has to run: the store would stay
  // uninitialised.
  if (!thread) return static_cast<ErrorCode>(static_cast<int>(procedure(this)));
  DWORD wait = WaitForSingleObjectEx(thread, 0, FALSE);
  while (wait == WAIT_TIMEOUT) {
    Pump();
    wait = WaitForSingleObjectEx(thread, 1000, FALSE);
  }
  // The worker sends on this device and its transport: however the wait
  // ended, it must be done with them before the device may go.
  while (!InterlockedCompareExchange(&work.done, 0, 0)) {
    Pump();
    Sleep(10);
  }
  CloseHandle(thread);
  return static_cast<ErrorCode>(static_cast<int>(work.code));
}

ErrorCode CKvUsbMscDev::InitializeJanus() { return RunStoreInit(JanusInitThreadProc); }

ErrorCode CKvUsbMscDev::InitializeDataStore() { return RunStoreInit(DataStoreInitThreadProc); }

// Adds up the progress steps of a whole update and relies on m_dataVolumes, so Open must have run.
// With 3 system and 2 data drives and no flags it gives 2 x 3 + 4 + 3 x 2 = 16, and 19 with
// UPDATE_REWRITE_TABLE. A changed step count in one of the operations has to be followed here.
int CKvUsbMscDev::GetTotalSteps(u16 flags) {
  CKvConfigInfo* config = m_owner ? m_owner->GetConfigInfo() : nullptr;
  int steps = 2 * m_systemCount + 4;
  if (flags & UPDATE_EXTRA_STEP) steps += 1;
  steps += 3 * m_dataCount;
  if (flags & UPDATE_REWRITE_TABLE) steps += 3;
  // The steps below belong to formatting; without that flag, the save, restore and transfer flags
  // add nothing.
  if (!(flags & UPDATE_FORMAT_DATA)) return steps;
  steps += m_dataVolumes * CKvFormatter::GetProgressStepCount();
  if (config && config->GetFileSystemType() == FS_FAT32) steps += 7 * m_dataVolumes;
  const bool janusFlag = config && (config->m_firmwareHeaderFlags & HEADER_FLAG_JANUS);
  // The second part is the reverse of the early return in InitJanusDrive, so the steps are counted
  // when that drive is really prepared; the two conditions have to be changed together.
  if (GetProtocolMajor() >= 4 && (GetProtocolVersionMajor() < 6 || janusFlag)) steps += 3;
  if (flags & UPDATE_SAVE_RESTORE_HDS) steps += 2;
  if (flags & UPDATE_TRANSFER_2ND_DATA) steps += 1;
  return steps;
}
