/*
 * Holds the simulated player's media and carries out the state changes that commands ask for. The
 * drive table is rebuilt by ResetToDefaultTable, EraseMedia and Allocate, and each ends in
 * Renumber, so drive numbers are positions that may change with the table. Sector access looks a
 * drive up by number and works on its sparse store, where a missing sector reads as erased. Along
 * the way the operations keep the flags for the boot manager and the two stores, which later
 * decide how the player restarts and what it reports.
 */
#include "player_model.h"

#include <algorithm>
#include <cstring>

namespace kvsim {

namespace {

const uint64_t kMiB = 1ull << 20;

// The tag alone decides, whatever the drive's type.
bool IsDeviceOwned(const LogicalDrive& d) { return d.tag == TAG_DEVICE_UPDATER; }

bool IsJanus(const LogicalDrive& d) { return d.type == HiddenData_t && d.tag == TAG_JANUS; }

// Rounds up without computing a + b - 1, which could wrap for huge sizes: 1025 bytes in sectors of
// 512 give 3. A zero divisor gives 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

}  // namespace

std::string PadField(const std::string& text, size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, ' ');
  return s;
}

PlayerModel::PlayerModel() {
  chipMajorRevId = 0x3780;
  romRevId = 0x0002;
  serialNumber = {0x4B, 0x56, 0x52, 0x58, 0x20, 0x07, 0x11, 0x19, 0x00, 0x01, 0x02, 0x03, 0xA5, 0x5A, 0xC3, 0x3C};
  externalRamMb = 32;
  virtualRamMb = 64;
  updaterIdentity = {KVRX_UPDATER_INQUIRY_VENDOR, KVRX_UPDATER_INQUIRY_PRODUCT, "0001"};
  // The built-in configuration's company and device names.
  playerIdentity = {PadField("Drumvik", 8), PadField("SDK Device", 16), "0500"};

  mediaCapacityBytes = 256 * kMiB;
  physicalMediaType = PHYSICAL_MEDIA_NAND;
  nandPageSize = 2048;
  nandMakerId = 0xEC;
  const uint8_t id[8] = {0xEC, 0xDA, 0x10, 0x95, 0x44, 0x00, 0x00, 0x00};
  std::memcpy(nandId, id, sizeof nandId);
  chipSelects = 1;

  // Comes last because the data drive is sized from the media capacity. Of 256 MiB, the three
  // images take 12, the hidden drives 2 and the updater 1, leaving 241 MiB or 493568 data sectors.
  ResetToDefaultTable(4 * kMiB);
}

void PlayerModel::ResetToDefaultTable(uint64_t systemDriveBytes) {
  drives.clear();
  // Returns the size after rounding up to whole sectors, so that used counts what the drive really
  // occupies.
  auto add = [this](int type, uint8_t tag, uint64_t bytes) {
    LogicalDrive d;
    d.type = type;
    d.tag = tag;
    d.sectorSize = SectorSizeFor(type);
    d.sectorCount = CeilDiv(bytes, d.sectorSize);
    drives.push_back(d);
    return d.SizeBytes();
  };
  uint64_t used = 0;
  const uint64_t updaterBytes = 1 * kMiB;
  used += add(System_t, TAG_APP_IMAGE_1, systemDriveBytes);
  // An index, not a pointer: adding further drives may move the vector's elements.
  size_t dataIndex = drives.size();
  // Holds the data drive's place in the order; its size is known only when the others are counted.
  add(Data_t, TAG_DATA, 0);
  used += add(HiddenData_t, TAG_JANUS, minimumHiddenDriveBytes);
  used += add(HiddenData_t, TAG_PERSISTENT_DATA, minimumHiddenDriveBytes);
  used += add(System_t, TAG_APP_IMAGE_2, systemDriveBytes);
  used += add(System_t, TAG_APP_IMAGE_3, systemDriveBytes);
  // The updater drive is reported with a type outside Data_t, System_t and
  // HiddenData_t: the program's table comparison counts only those three,
  // so a player whose drives match the drive table compares as current.
  used += add(NonVolatile_t, TAG_DEVICE_UPDATER, updaterBytes);
  LogicalDrive& data = drives[dataIndex];
  // If the other drives fill the media, the data drive stays in the table with no sectors.
  // Otherwise its count is rounded down so that it fits.
  uint64_t rest = mediaCapacityBytes > used ? mediaCapacityBytes - used : 0;
  data.sectorCount = rest / data.sectorSize;
  for (LogicalDrive& d : drives) {
    if (d.type == System_t && d.tag != TAG_DEVICE_UPDATER) {
      d.componentVersion = {1, 2, 3};
      d.productVersion = {1, 2, 3};
    }
  }
  Renumber();
  janusStoreBad = false;
  dataStoreInitialized = true;
  bootManagerErased = false;
}

uint32_t PlayerModel::SectorSizeFor(int type) const {
  switch (type) {
    case Data_t:
      return dataSectorSize;
    case HiddenData_t:
      return hiddenSectorSize;
    // System drives and the updater's NonVolatile_t share this size.
    default:
      return systemSectorSize;
  }
}

void PlayerModel::Renumber() {
  // The player numbers its drives in table order; its own updater drive
  // comes after the allocated ones.
  std::stable_partition(drives.begin(), drives.end(), [](const LogicalDrive& d) { return !IsDeviceOwned(d); });
  // In the default table Janus is number 2 and the updater 6; after an erase that preserves Janus
  // they are 0 and 1.
  for (size_t i = 0; i < drives.size(); ++i) drives[i].number = static_cast<uint8_t>(i);
}

// The pointer leads into drives and is valid only until the table is next rebuilt.
LogicalDrive* PlayerModel::FindDrive(uint8_t number) {
  for (LogicalDrive& d : drives)
    if (d.number == number) return &d;
  return nullptr;
}

LogicalDrive* PlayerModel::FindDriveByTag(int type, uint8_t tag) {
  for (LogicalDrive& d : drives)
    if (d.type == type && d.tag == tag) return &d;
  return nullptr;
}

LogicalDrive* PlayerModel::DataVolume(unsigned lun) {
  // A larger lun would wrap in the 8-bit tag: 16 gives 0x10A, cut to 0x0A, the tag of lun 0.
  if (lun > 15) return nullptr;
  return FindDriveByTag(Data_t, static_cast<uint8_t>(lun * KVRX_DATA_TAG_STEP + TAG_DATA));
}

const InquiryIdentity& PlayerModel::CurrentIdentity() const {
  return face == PlayerFace::kUpdater ? updaterIdentity : playerIdentity;
}

uint16_t PlayerModel::EraseMedia(bool preserveJanus) {
  std::vector<LogicalDrive> kept;
  for (LogicalDrive& d : drives) {
    // Kept drives move over with their sectors and versions; only their numbers may change.
    if (IsDeviceOwned(d) || (preserveJanus && IsJanus(d))) kept.push_back(std::move(d));
  }
  drives = std::move(kept);
  Renumber();
  if (!preserveJanus) janusStoreBad = true;
  dataStoreInitialized = false;
  bootManagerErased = true;
  return 0;
}

// Builds the new table aside and replaces drives only after all checks have passed, so a refused
// request leaves the player as it was.
uint16_t PlayerModel::Allocate(const std::vector<AllocationRequest>& entries) {
  if (requireEraseBeforeAllocate) {
    for (const LogicalDrive& d : drives)
      if (!IsDeviceOwned(d) && !IsJanus(d)) return KVRX_STATUS_MEDIA_NOT_ERASED;
  }
  std::vector<LogicalDrive> owned;
  LogicalDrive* oldJanus = nullptr;
  for (LogicalDrive& d : drives) {
    // Copied, not moved, because a later check may still refuse the request.
    if (IsDeviceOwned(d)) owned.push_back(d);
    if (IsJanus(d)) oldJanus = &d;
  }
  // The player's own updater drive counts towards the limit and, below, towards the used space.
  if (entries.size() + owned.size() > KVRX_MAX_ALLOCATION_ENTRIES) return KVRX_STATUS_MAXIMUM_DRIVES;

  uint64_t used = 0;
  for (const LogicalDrive& d : owned) used += d.SizeBytes();
  std::vector<LogicalDrive> fresh;
  std::vector<size_t> restTakers;  // data drives asking for size 0: the rest of the media
  for (const AllocationRequest& e : entries) {
    if (e.type != Data_t && e.type != System_t && e.type != HiddenData_t && e.type != NonVolatile_t)
      return KVRX_STATUS_DRIVE_TYPE_NOT_SUPPORTED;
    LogicalDrive d;
    d.type = e.type;
    d.tag = e.tag;
    d.sectorSize = SectorSizeFor(e.type);
    uint64_t bytes = e.sizeBytes;
    // A Janus request of 512 bytes becomes 1 MiB, which is 2048 sectors of 512.
    if (e.type == HiddenData_t) bytes = std::max(bytes, minimumHiddenDriveBytes);
    // Tested before the size is rounded up to whole sectors: near 2^64 the
    // rounded byte count wraps and a huge request would look tiny.
    const uint64_t room = mediaCapacityBytes - std::min(used, mediaCapacityBytes);
    if (bytes > room) return KVRX_STATUS_ALLOCATION_TOO_LARGE;
    d.sectorCount = CeilDiv(bytes, d.sectorSize);
    // A preserved Janus drive keeps its licences and never shrinks.
    if (IsJanus(d) && oldJanus) {
      // The stored sectors have the old length and ReadSector copies sectorSize bytes from them,
      // so the old sector size must stay with them.
      d.sectorSize = oldJanus->sectorSize;
      d.sectorCount = std::max(oldJanus->sectorCount, CeilDiv(bytes, d.sectorSize));
      d.sectors = oldJanus->sectors;
    }
    if (e.type == Data_t && e.sizeBytes == 0) restTakers.push_back(fresh.size());
    // Tested again because rounding up or a larger preserved Janus drive may exceed the room: 900
    // bytes fit in 1000, but their two sectors of 512 do not.
    if (d.SizeBytes() > room) return KVRX_STATUS_ALLOCATION_TOO_LARGE;
    used += d.SizeBytes();
    fresh.push_back(std::move(d));
  }
  if (!restTakers.empty()) {
    uint64_t rest = mediaCapacityBytes - used;
    uint64_t share = rest / restTakers.size();
    for (size_t k = 0; k < restTakers.size(); ++k) {
      LogicalDrive& d = fresh[restTakers[k]];
      // The last taker also gets the division's remainder. With 10000 bytes for three drives the
      // shares are 3333, 3333 and 3334, each rounded down to 6 sectors of 512.
      uint64_t bytes = k + 1 == restTakers.size() ? rest - share * k : share;
      d.sectorCount = bytes / d.sectorSize;
    }
  }
  // Noted now, since oldJanus points into the table that is about to be replaced.
  bool hadJanus = oldJanus != nullptr;
  bool keepsJanus = false;
  for (const LogicalDrive& d : fresh) keepsJanus = keepsJanus || IsJanus(d);
  drives = std::move(fresh);
  for (LogicalDrive& d : owned) drives.push_back(std::move(d));
  Renumber();
  // A table without Janus drops the old store. Adding a Janus drive where none was leaves the flag
  // unchanged.
  if (hadJanus && !keepsJanus) janusStoreBad = true;
  // Every system drive is new and empty.
  bootManagerErased = true;
  return 0;
}

// The drive keeps its place, size and number; only its content and versions go.
uint16_t PlayerModel::EraseDrive(uint8_t number) {
  LogicalDrive* d = FindDrive(number);
  if (!d) return KVRX_STATUS_INVALID_DRIVE_NUMBER;
  d->sectors.clear();
  d->componentVersion = Version();
  d->productVersion = Version();
  if (d->type == System_t && d->tag == TAG_APP_IMAGE_1) bootManagerErased = true;
  return 0;
}

uint16_t PlayerModel::ReadSectors(uint8_t number, uint64_t start, uint64_t count, std::vector<uint8_t>* out) {
  LogicalDrive* d = FindDrive(number);
  if (!d) return KVRX_STATUS_INVALID_DRIVE_NUMBER;
  // Subtracting avoids the overflow that start + count could have. On a drive of 100 sectors,
  // start 98 allows a count of 2 but not 3, and start 100 allows only 0.
  if (start > d->sectorCount || count > d->sectorCount - start) return KVRX_STATUS_SECTOR_OUT_OF_BOUNDS;
  out->assign(static_cast<size_t>(count * d->sectorSize), erasedByte);
  for (uint64_t s = 0; s < count; ++s) ReadSector(*d, start + s, out->data() + s * d->sectorSize);
  return 0;
}

uint16_t PlayerModel::WriteSectors(uint8_t number, uint64_t start, uint64_t count, const uint8_t* data, size_t length) {
  LogicalDrive* d = FindDrive(number);
  if (!d) return KVRX_STATUS_INVALID_DRIVE_NUMBER;
  if (start > d->sectorCount || count > d->sectorCount - start) return KVRX_STATUS_SECTOR_OUT_OF_BOUNDS;
  // All checks come before the first write, so a refused request changes no sector. Data beyond
  // the needed length is ignored.
  if (length < count * d->sectorSize) return KVRX_STATUS_SECTOR_OUT_OF_BOUNDS;
  for (uint64_t s = 0; s < count; ++s) WriteSector(*d, start + s, data + s * d->sectorSize);
  // Any sector of the main image counts, whatever its bytes; a write of no sectors leaves the
  // flag.
  if (count && d->type == System_t && d->tag == TAG_APP_IMAGE_1) bootManagerErased = false;
  return 0;
}

bool PlayerModel::ReadSector(LogicalDrive& drive, uint64_t sector, uint8_t* out) const {
  if (sector >= drive.sectorCount) return false;
  auto it = drive.sectors.find(sector);
  if (it == drive.sectors.end())
    std::memset(out, erasedByte, drive.sectorSize);
  else
    std::memcpy(out, it->second.data(), drive.sectorSize);
  return true;
}

bool PlayerModel::WriteSector(LogicalDrive& drive, uint64_t sector, const uint8_t* data) {
  if (sector >= drive.sectorCount) return false;
  // Dropping erased sectors keeps the store sparse and reads back the same. This function does not
  // touch bootManagerErased; only WriteSectors clears it on a write.
  bool erased = std::all_of(data, data + drive.sectorSize, [this](uint8_t b) { return b == erasedByte; });
  if (erased)
    drive.sectors.erase(sector);
  else
    drive.sectors[sector].assign(data, data + drive.sectorSize);
  return true;
}

// An unknown infoType is refused and leaves both versions unchanged.
uint16_t PlayerModel::SetDriveVersion(uint8_t number, int infoType, const Version& version) {
  LogicalDrive* d = FindDrive(number);
  if (!d) return KVRX_STATUS_INVALID_DRIVE_NUMBER;
  if (infoType == DRIVE_INFO_COMPONENT_VERSION)
    d->componentVersion = version;
  else if (infoType == DRIVE_INFO_PRODUCT_VERSION)
    d->productVersion = version;
  else
    return KVRX_STATUS_INVALID_DRIVE_INFO;
  return 0;
}

void PlayerModel::InitializeJanus() {
  janusStoreBad = false;
  ++janusInitCount;
}

// One flag covers all stores; the number is only recorded, repeats included.
void PlayerModel::InitializeDataStore(uint8_t store) {
  dataStoreInitialized = true;
  ++dataStoreInitCount;
  dataStoresInitialized.push_back(store);
}

// Only adds to the record; PlayerFaces carries out the change of face.
void PlayerModel::RecordReset(ResetKind kind, uint32_t parameter) { resets.push_back({kind, parameter}); }

}  // namespace kvsim
