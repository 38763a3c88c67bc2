// The simulated machine's disks as the host's storage stack meets them:
// each disk is a SCSI target with sectors, a physical-drive number and a
// drive letter, and it can be told to misbehave. The host platform layer
// opens "\\.\X:" and "\\.\PhysicalDriveN" on these and drives them; tests
// plug and unplug disks and read what the host did to them.
//
// The default machine (Storage::Reset): a removable floppy drive A: with no
// physical-drive number, a fixed disk C: (PhysicalDrive0), a removable
// stick of another maker D: (PhysicalDrive1) and, when the machine has a
// player attached, the default player as USB mass storage with one LUN per
// data drive on the next free letters and numbers (mass_storage.h), made and
// shown as the machine's player settings say (player_faces.h).
//
// Error numbers in faults are plain Win32 error values: the sim knows the
// numbers, not the header.
//
// Thread-safe. Usable during static construction: built on first use and
// never destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "responder.h"

namespace kvsim {

// What answers on a disk. Calls may come from any thread; an implementation
// serialises them itself.
class BlockTarget {
 public:
  virtual ~BlockTarget() = default;
  virtual ScsiResponse Execute(const ScsiRequest& request) = 0;
  virtual uint32_t SectorSize() = 0;
  // 0: no medium.
  virtual uint64_t SectorCount() = 0;
  // false past the end or without a medium.
  virtual bool ReadSector(uint64_t sector, uint8_t* out) = 0;
  virtual bool WriteSector(uint64_t sector, const uint8_t* data) = 0;
  // Called by the host once the answer of a command is back with it: what
  // the device does after it answered (leaving the bus after a reset)
  // happens here, not before the host has its status.
  virtual void ExchangeDone() {}
};

// A disk that is nothing but itself: INQUIRY with its identity, TEST UNIT
// READY, READ CAPACITY(10), READ(10), WRITE(10); every other command is an
// illegal request. Sparse sectors that read as zero until written.
class SimpleDisk : public BlockTarget {
 public:
  SimpleDisk(const InquiryIdentity& identity, bool removable, uint64_t sectorCount, uint32_t sectorSize = 512);

  void SetIdentity(const InquiryIdentity& identity);
  ScsiResponse Execute(const ScsiRequest& request) override;
  uint32_t SectorSize() override { return m_sectorSize; }
  uint64_t SectorCount() override { return m_sectorCount; }
  bool ReadSector(uint64_t sector, uint8_t* out) override;
  bool WriteSector(uint64_t sector, const uint8_t* data) override;
  size_t CommandCount();

 private:
  std::mutex m_lock;
  InquiryIdentity m_identity;
  bool m_removable;
  uint64_t m_sectorCount;
  uint32_t m_sectorSize;
  std::map<uint64_t, std::vector<uint8_t>> m_sectors;
  size_t m_commands = 0;
};

enum class DriveKind {
  kRemovable,  // GetDriveTypeW: DRIVE_REMOVABLE
  kFixed,      // DRIVE_FIXED
};

// The host-side calls a fault can strike.
enum class StorageOp {
  kOpenVolume,    // CreateFileW "\\.\X:"
  kOpenPhysical,  // CreateFileW "\\.\PhysicalDriveN"
  kPassThrough,   // IOCTL_SCSI_PASS_THROUGH; `opcode` filters on CDB byte 0
  kLock,          // FSCTL_LOCK_VOLUME
  kUnlock,        // FSCTL_UNLOCK_VOLUME
  kDismount,      // FSCTL_DISMOUNT_VOLUME
  kSeek,          // SetFilePointerEx / SetFilePointer
  kRead,          // ReadFile
  kWrite,         // WriteFile
};

// After `skip` matching calls have passed, the next `times` ones (0: all)
// are struck.
struct StorageFault {
  enum class Kind {
    kFail,         // the call fails with `error` (0 is allowed: a failure
                   // that leaves the thread's error as it was)
    kShort,        // a read or write moves only `bytes` and succeeds
    kRemove,       // a pass-through: the device is unplugged halfway
                   // through the command, which then fails
    kSenseLength,  // a pass-through: the driver reports `bytes` as the
                   // number of sense bytes, whatever it returned
  };
  Kind kind = Kind::kFail;
  StorageOp op = StorageOp::kPassThrough;
  int opcode = -1;
  int subCommand = -1;  // with opcode: CDB byte 1 too
  unsigned skip = 0;
  unsigned times = 1;
  uint32_t error = 0;
  uint32_t bytes = 0;

  static StorageFault Fail(StorageOp op, uint32_t error, unsigned times = 1);
  static StorageFault Short(StorageOp op, uint32_t bytes);
  static StorageFault RemoveDuring(int opcode = -1);
  static StorageFault SenseLength(uint32_t bytes, int opcode = -1);
};

struct DiskSettings {
  DriveKind kind = DriveKind::kRemovable;
  wchar_t letter = 0;         // 0: the first free letter from C
  bool physicalDrive = true;  // false: no \\.\PhysicalDriveN (a floppy)
  int physicalNumber = -1;    // -1: the first free number
  uint32_t device = 0;        // disks of one USB device leave together; 0: alone
};

class Disk {
 public:
  static constexpr size_t kPassThroughBlocksKept = 256;

  Disk(std::shared_ptr<BlockTarget> target, const DiskSettings& settings, wchar_t letter, int number);

  wchar_t Letter() const { return m_letter; }
  int Number() const { return m_number; }  // -1: none
  DriveKind Kind() const { return m_kind; }
  uint32_t Device() const { return m_device; }
  // False once unplugged: every call on a handle to it then fails.
  bool IsPresent() const;
  BlockTarget& Target() { return *m_target; }

  // ---- behaviour
  // Simulated milliseconds each pass-through command takes; a command whose
  // CDB starts with opcode (and, unless subCommand is -1, has subCommand at
  // byte 1) takes its own time.
  void SetLatency(uint32_t ms);
  void SetCommandLatency(uint8_t opcode, int subCommand, uint32_t ms);
  uint32_t LatencyFor(const std::vector<uint8_t>& cdb) const;
  // How often a fault's calls came and were struck. Disks may share them:
  // a player's faults count its commands over all of its appearances.
  struct FaultCounts {
    unsigned seen = 0;
    unsigned struck = 0;
  };
  void AddFault(const StorageFault& fault);
  void AddFault(const StorageFault& fault, std::shared_ptr<FaultCounts> counts);
  void ClearFaults();
  // The fault that strikes this call, if any (counted as struck).
  bool TakeFault(StorageOp op, const std::vector<uint8_t>& cdb, StorageFault* out);

  // ---- what the host did, noted by the platform layer
  void NoteOpen();
  void NoteClose();
  void NoteDismount();
  void NotePassThrough(const uint8_t* block, size_t size);
  unsigned OpenCount() const;    // successful opens ever
  unsigned OpenHandles() const;  // open now
  unsigned DismountCount() const;
  // The request blocks as the driver received them, in order; the last
  // kPassThroughBlocksKept only, so that a whole update does not hold every
  // firmware chunk.
  std::vector<std::vector<uint8_t>> PassThroughBlocks() const;

 private:
  friend class Storage;

  struct ArmedFault {
    StorageFault fault;
    std::shared_ptr<FaultCounts> counts;
  };
  struct CommandLatency {
    uint8_t opcode;
    int subCommand;
    uint32_t ms;
  };

  std::shared_ptr<BlockTarget> m_target;
  wchar_t m_letter;
  int m_number;
  DriveKind m_kind;
  uint32_t m_device;
  mutable std::mutex m_lock;
  bool m_present = true;
  uint32_t m_latency = 0;
  std::vector<CommandLatency> m_commandLatency;
  std::vector<ArmedFault> m_faults;
  unsigned m_opens = 0;
  unsigned m_openHandles = 0;
  unsigned m_dismounts = 0;
  std::vector<std::vector<uint8_t>> m_blocks;
};

class MassStoragePlayer;
class PlayerFaces;

class Storage {
 public:
  static Storage& Get();

  // The default machine, with the player the machine settings ask for.
  void Reset();
  // No disks at all.
  void Clear();

  // Plugs a disk in; null when the letter or number asked for is taken or
  // no letter is left.
  std::shared_ptr<Disk> Attach(std::shared_ptr<BlockTarget> target, const DiskSettings& settings = DiskSettings());
  // Unplugs the disk and every other disk of its USB device: their letters
  // and numbers are free again, open handles fail from now on.
  void Remove(const std::shared_ptr<Disk>& disk);

  std::shared_ptr<Disk> ByLetter(wchar_t letter);
  std::shared_ptr<Disk> ByNumber(int number);
  std::vector<std::shared_ptr<Disk>> Disks();
  // Bit n set: letter 'A' + n is in use.
  uint32_t LetterMask();
  // A new id for the disks of one USB device.
  uint32_t NewDeviceId();

  // The default machine's player; null when none is attached. Owned here.
  // Its faces say what it shows now; DefaultPlayer is its mass storage.
  PlayerFaces* Player();
  MassStoragePlayer* DefaultPlayer();
  std::shared_ptr<Disk> Floppy() { return ByLetter(L'A'); }

 private:
  Storage();
  std::recursive_mutex m_lock;
  std::vector<std::shared_ptr<Disk>> m_disks;
  uint32_t m_nextDevice = 1;
  std::unique_ptr<PlayerFaces> m_player;
};

}  // namespace kvsim
