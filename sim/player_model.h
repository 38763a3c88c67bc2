// The simulated player's state, as the player itself keeps it: chip and
// protocol facts, its media with the allocation table, each logical drive's
// sectors and versions, the DRM (Janus) and data-store status, and the
// INQUIRY identity of each face. Written from the device's side: nothing of
// the program is known here but the plain protocol constants.
//
// The fields are public so that a test or the simulated machine can set up
// any player; the operations below are the state changes that commands make,
// each returning a device status value (0 = done, else the 16-bit value the
// player puts into ASC/ASCQ under sense key 9).
//
// No lock: the responder serialises the exchanges that change the model;
// whoever touches it directly must not do so while an exchange runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvrx_protocol.h"

namespace kvsim {

struct Version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t revision = 0;
  bool operator==(const Version& o) const { return major == o.major && minor == o.minor && revision == o.revision; }
};

// What INQUIRY shows at offsets 8, 16 and 32; blank-padded to 8, 16 and 4.
struct InquiryIdentity {
  std::string vendor;
  std::string product;
  std::string revision;
};

// Which firmware answers: the updater (updater-mode mass storage) or the
// player's own firmware (hostlink or limited mass storage). The change of
// face itself, with its re-enumeration, belongs to the simulated machine.
enum class PlayerFace { kUpdater, kPlayerFirmware };

struct LogicalDrive {
  uint8_t number = 0;
  int type = Data_t;  // DriveType
  uint8_t tag = 0;    // DriveTag
  uint32_t sectorSize = 512;
  uint64_t sectorCount = 0;
  Version componentVersion;
  Version productVersion;
  // Sparse sector store: a sector that is absent reads as erased (every byte
  // PlayerModel::erasedByte). Sectors written as all-erased are dropped.
  std::map<uint64_t, std::vector<uint8_t>> sectors;

  uint64_t SizeBytes() const { return sectorCount * sectorSize; }
};

// One entry of an allocation request, as the allocate command carries it.
struct AllocationRequest {
  int type = Data_t;
  uint8_t tag = 0;
  uint64_t sizeBytes = 0;
};

enum class ResetKind { kChipReset, kResetToRecovery, kResetToUpdater };

struct ResetRecord {
  ResetKind kind;
  uint32_t parameter;  // the 32-bit parameter of C1 44; 0 for the others
};

class PlayerModel {
 public:
  // The default player: a healthy updater-mode player, protocol 5.0, 256 MiB
  // of NAND, with the six drives the built-in drive table asks for already
  // allocated and the device's own updater drive after them (see the .cpp
  // for every value).
  PlayerModel();

  // ---- chip and protocol
  PlayerFace face = PlayerFace::kUpdater;
  uint8_t protocolMajor = 5;
  uint8_t protocolMinor = 0;
  uint16_t chipMajorRevId = 0;
  uint16_t romRevId = 0;
  std::vector<uint8_t> serialNumber;
  uint32_t externalRamMb = 0;
  uint32_t virtualRamMb = 0;
  InquiryIdentity updaterIdentity;  // "_Generic" / "MSC Recovery    "
  InquiryIdentity playerIdentity;   // the configured company and device names

  // ---- media
  uint64_t mediaCapacityBytes = 0;
  uint8_t physicalMediaType = PHYSICAL_MEDIA_NAND;
  bool volumeFlag = true;  // media information type 9
  uint32_t nandPageSize = 0;
  uint32_t nandMakerId = 0;
  uint8_t nandId[8] = {0};
  uint32_t chipSelects = 0;
  uint8_t erasedByte = 0xFF;

  // Sector size the player gives a new drive of each type.
  uint32_t dataSectorSize = 512;
  uint32_t systemSectorSize = 2048;
  uint32_t hiddenSectorSize = 512;
  // A hidden drive is never made smaller than this: the Janus drive asks
  // for its header's sector count as a byte size, which is tiny.
  uint64_t minimumHiddenDriveBytes = 1u << 20;
  // The allocate command is refused (status 0x0206, media not erased) while
  // drives other than a preserved Janus drive and the updater drive exist.
  bool requireEraseBeforeAllocate = true;

  // The allocation table in the order the player reports it. The updater
  // drive (tag 0xFE) is the player's own: it survives erase and allocation
  // and is always reported after the allocated drives.
  std::vector<LogicalDrive> drives;

  // ---- stores
  bool janusStoreBad = false;  // the DRM store needs initialising: reply byte 1
  bool dataStoreInitialized = true;
  unsigned janusInitCount = 0;
  unsigned dataStoreInitCount = 0;
  std::vector<uint8_t> dataStoresInitialized;  // store numbers, in order

  // The main image's drive was erased (alone, with the media, or by a new
  // allocation) and nothing written to it since: the boot ROM finds no boot
  // manager after a chip reset and stays in recovery mode.
  bool bootManagerErased = false;

  // ---- resets received, in order (the mode change comes with the machine)
  std::vector<ResetRecord> resets;

  // ---- look-ups
  LogicalDrive* FindDrive(uint8_t number);
  LogicalDrive* FindDriveByTag(int type, uint8_t tag);
  // Data volume lun: the data drive with tag lun * 0x10 + 0x0A, or null.
  LogicalDrive* DataVolume(unsigned lun);
  const InquiryIdentity& CurrentIdentity() const;

  // ---- state changes (device status, 0 = done)
  uint16_t EraseMedia(bool preserveJanus);
  uint16_t Allocate(const std::vector<AllocationRequest>& entries);
  uint16_t EraseDrive(uint8_t number);
  uint16_t ReadSectors(uint8_t number, uint64_t start, uint64_t count, std::vector<uint8_t>* out);
  uint16_t WriteSectors(uint8_t number, uint64_t start, uint64_t count, const uint8_t* data, size_t length);
  uint16_t SetDriveVersion(uint8_t number, int infoType, const Version& version);
  void InitializeJanus();
  void InitializeDataStore(uint8_t store);
  void RecordReset(ResetKind kind, uint32_t parameter);

  // Sector access by drive, for the machine's volume and disk views; no
  // bounds errors beyond the drive's end (false then).
  bool ReadSector(LogicalDrive& drive, uint64_t sector, uint8_t* out) const;
  bool WriteSector(LogicalDrive& drive, uint64_t sector, const uint8_t* data);

  // Replaces the allocated drives by the six of the built-in drive table
  // (main image, data, Janus, persistent data, images 2 and 3), with the
  // given image size for each of the three system drives, followed by the
  // updater drive. Sectors and stores are cleared.
  void ResetToDefaultTable(uint64_t systemDriveBytes);

 private:
  uint32_t SectorSizeFor(int type) const;
  void Renumber();
};

// Blank-pads or cuts text to n characters.
std::string PadField(const std::string& text, size_t n);

}  // namespace kvsim
