// Host storage stack over the simulated machine's disks: volume and
// physical-drive handles with Windows' share, lock and access rules, sector
// reads and writes through the file calls, the SCSI pass-through, and the
// disk, volume and storage control codes the program sends; the drive
// letters of GetLogicalDrives and GetDriveTypeW.
//
// A volume handle covers the first partition of its disk's master boot
// record as the record stands when the handle is opened, or the whole disk
// when sector 0 holds none; volume and physical-drive handles of one disk
// read and write the same sectors. Records crossing the control calls are
// read and written at the offsets of the 32-bit Windows layout.
#include "kernel32_device_storage.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel32_device.h"
#include "kernel32_file.h"
#include "kernel32_sync.h"
#include "volumes.h"

namespace kvwin {
namespace {

using kvsim::Disk;
using kvsim::StorageFault;
using kvsim::StorageOp;

// The 32-bit SCSI_PASS_THROUGH record.
enum : uint32_t {
  SPT_LENGTH = 44,
  SPT_SCSI_STATUS = 2,
  SPT_CDB_LENGTH = 6,
  SPT_SENSE_LENGTH = 7,
  SPT_DATA_IN = 8,
  SPT_TRANSFER_LENGTH = 12,
  SPT_TIMEOUT = 16,
  SPT_DATA_OFFSET = 20,
  SPT_SENSE_OFFSET = 24,
  SPT_CDB = 28,
  SPT_MAX_CDB = 16,
  SPT_MAX_TIMEOUT = 108000,  // seconds; the port driver refuses longer
};

// DRIVE_LAYOUT_INFORMATION: count, signature, then 32-byte entries of
// StartingOffset, PartitionLength, HiddenSectors, PartitionNumber and the
// four bytes type, boot, recognized, rewrite.
enum : uint32_t {
  LAYOUT_HEADER = 8,
  LAYOUT_ENTRY = 32,
  MBR_SIGNATURE_OFFSET = 440,
  MBR_TABLE = 446,
  MBR_ENTRY = 16,
  GEOMETRY_SIZE = 24,
  DEVICE_NUMBER_SIZE = 12,
  MEDIA_REMOVABLE = 11,
  MEDIA_FIXED = 12,
};

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not reach
// an int's sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }
// Takes 64 bits so that callers can pass sector numbers as they are, but stores only the low 32.
void Put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

enum class View { kVolume, kPhysical };

struct Geometry {
  uint64_t cylinders;
  uint32_t heads;
  uint32_t sectorsPerTrack;
};

// What the disk class driver reports for a disk without CHS of its own.
Geometry GeometryOf(uint64_t sectors) {
  Geometry g{0, 255, 63};
  if (sectors < 255ull * 63) g = {0, 64, 32};
  if (sectors < 64ull * 32) g = {0, 1, 1};
  g.cylinders = sectors / (static_cast<uint64_t>(g.heads) * g.sectorsPerTrack);
  return g;
}

// Success promises at least 512 bytes in *out, which callers rely on when they index the signature
// at 510 and 511 without a check of their own.
bool ReadSector0(Disk& disk, std::vector<uint8_t>* out) {
  kvsim::BlockTarget& t = disk.Target();
  uint32_t size = t.SectorSize();
  if (size < 512 || t.SectorCount() == 0) return false;
  out->assign(size, 0);
  return t.ReadSector(0, out->data());
}

// A master boot record rather than a boot sector or nothing: the signature
// without the jump a FAT boot sector starts with.
bool HasMbr(const std::vector<uint8_t>& s) {
  return s.size() >= 512 && s[510] == 0x55 && s[511] == 0xAA && s[0] != 0xEB && s[0] != 0xE9;
}

struct Extent {
  uint64_t first = 0;
  uint64_t count = 0;
  bool partitioned = false;
};

// Looks at the first table entry alone. An entry with type 0, no length or a start beyond the disk
// gives the whole disk with partitioned false. A length that overruns is cut: start 2048 and
// length 5000 on a disk of 4096 sectors give 2048 sectors.
Extent VolumeExtent(Disk& disk) {
  Extent e;
  e.count = disk.Target().SectorCount();
  std::vector<uint8_t> s;
  if (!ReadSector0(disk, &s) || !HasMbr(s)) return e;
  const uint8_t* p = &s[MBR_TABLE];
  uint64_t lba = Get32(p + 8), n = Get32(p + 12);
  if (p[4] == 0 || n == 0 || lba >= e.count) return e;
  e.first = lba;
  e.count = std::min(n, e.count - lba);
  e.partitioned = true;
  return e;
}

bool Reads(DWORD access) { return (access & GENERIC_READ) != 0; }
bool Writes(DWORD access) { return (access & GENERIC_WRITE) != 0; }

class StorageHandle;

// Windows keeps share access and the lock per device object: a volume and
// its disk are two.
struct ViewState {
  // Not owned: OpenDevicePath adds each handle and OnHandleClosed takes it out, so a pointer must
  // not outlive that call.
  std::vector<StorageHandle*> opens;
  StorageHandle* locker = nullptr;
};

// The raw disk pointer is a sound key because each registered handle also holds a shared pointer
// to the disk, so the address cannot be reused while the entry has opens.
typedef std::pair<const Disk*, View> ViewKey;

std::mutex& StorageLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Guarded by StorageLock.
std::map<ViewKey, ViewState>& Views() {
  static auto* views = new std::map<ViewKey, ViewState>();
  return *views;
}

// Per disk: whether its volume is mounted and how many files are open on it.
struct MountState {
  // Weak, so that a mount record does not keep a removed disk alive.
  std::weak_ptr<Disk> disk;
  bool mounted = false;
  int files = 0;
};

// Guarded by StorageLock. An entry whose disk has gone counts for nothing.
std::map<const Disk*, MountState>& Mounts() {
  static auto* mounts = new std::map<const Disk*, MountState>();
  return *mounts;
}

// The caller must hold StorageLock, and the result is good only while it does. A dead or absent
// disk has its entry erased here, open file count included, so a new disk at the same address does
// not inherit the old state.
MountState* MountOf(const Disk* disk) {
  auto it = Mounts().find(disk);
  if (it == Mounts().end()) return nullptr;
  std::shared_ptr<Disk> live = it->second.disk.lock();
  if (!live || live.get() != disk || !live->IsPresent()) {
    Mounts().erase(it);
    return nullptr;
  }
  return &it->second;
}

// Clears only the mounted flag; the open file count stays, so Lock can still refuse a volume that
// was dismounted with files open.
void Unmount(const Disk* disk) {
  if (MountState* m = MountOf(disk)) m->mounted = false;
}

class StorageHandle : public FileObject, public DeviceControl {
 public:
  StorageHandle(std::shared_ptr<Disk> disk, View view, DWORD access, DWORD share, Extent extent)
      : m_disk(std::move(disk)), m_view(view), m_access(access), m_share(share), m_extent(extent) {}

  DWORD Access() const { return m_access; }
  DWORD Share() const { return m_share; }
  ViewKey Key() const { return ViewKey(m_disk.get(), m_view); }

  void OnHandleClosed() override {
    {
      std::lock_guard<std::mutex> g(StorageLock());
      auto it = Views().find(Key());
      if (it != Views().end()) {
        auto& opens = it->second.opens;
        opens.erase(std::remove(opens.begin(), opens.end(), this), opens.end());
        // Closing the handle that holds the lock releases it.
        if (it->second.locker == this) it->second.locker = nullptr;
        // Dropping the empty entry keeps the map free of keys whose disk may go once this handle
        // releases it.
        if (opens.empty()) Views().erase(it);
      }
    }
    m_disk->NoteClose();
  }

  BOOL Read(void* buffer, DWORD size, DWORD* done) override { return Transfer(buffer, size, done, false); }
  // The cast only lets both directions share Transfer; with write set, the buffer goes to
  // WriteSector and is not filled.
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    return Transfer(const_cast<void*>(buffer), size, done, true);
  }

  // A position past the end or between sectors is accepted here. Transfer deals with it later:
  // past the end it moves nothing, and between sectors it refuses.
  BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    StorageFault fault;
    if (m_disk->TakeFault(StorageOp::kSeek, {}, &fault)) return Fail(fault.error);
    std::lock_guard<std::mutex> g(m_io);
    LONGLONG base = 0;
    if (method == FILE_CURRENT)
      base = static_cast<LONGLONG>(m_position);
    else if (method == FILE_END)
      base = static_cast<LONGLONG>(Reach().count * m_disk->Target().SectorSize());
    else if (method != FILE_BEGIN)
      return Fail(ERROR_INVALID_PARAMETER);
    if (distance < 0 && base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    m_position = static_cast<ULONGLONG>(base + distance);
    *position = m_position;
    return TRUE;
  }

  // Writes go straight to the target, so there is nothing held back to flush; the call only
  // reports whether the disk is still there.
  BOOL Flush() override { return m_disk->IsPresent() ? TRUE : Fail(ERROR_DEVICE_NOT_CONNECTED); }

  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    *returned = 0;
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    // The access a code needs is part of the code.
    DWORD needs = (code >> 14) & 3;
    // Bits 14 and 15 of a control code carry the access it needs. FSCTL_LOCK_VOLUME has neither
    // and passes on any handle, while IOCTL_SCSI_PASS_THROUGH has both and needs a handle opened
    // for reading and writing.
    if (((needs & FILE_READ_ACCESS) && !Reads(m_access)) || ((needs & FILE_WRITE_ACCESS) && !Writes(m_access)))
      return Fail(ERROR_ACCESS_DENIED);
    const uint8_t* input = static_cast<const uint8_t*>(in);
    uint8_t* output = static_cast<uint8_t*>(out);
    switch (code) {
      case IOCTL_SCSI_PASS_THROUGH:
        return PassThrough(input, inSize, output, outSize, returned);
      case FSCTL_LOCK_VOLUME:
        return Lock();
      case FSCTL_UNLOCK_VOLUME:
        return Unlock();
      case FSCTL_DISMOUNT_VOLUME: {
        // An injected fault returns before any state changes, so the volume stays mounted and the
        // dismount is not noted.
        StorageFault fault;
        if (m_disk->TakeFault(StorageOp::kDismount, {}, &fault)) return Fail(fault.error);
        {
          std::lock_guard<std::mutex> g(StorageLock());
          Unmount(m_disk.get());
        }
        m_disk->NoteDismount();
        return TRUE;
      }
      case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return GetGeometry(output, outSize, returned);
      case IOCTL_DISK_GET_DRIVE_LAYOUT:
        return GetLayout(output, outSize, returned);
      case IOCTL_DISK_SET_DRIVE_LAYOUT:
        return SetLayout(input, inSize);
      case IOCTL_DISK_DELETE_DRIVE_LAYOUT:
        return DeleteLayout();
      case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        if (!output || outSize < DEVICE_NUMBER_SIZE) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (m_disk->Number() < 0) return Fail(ERROR_INVALID_FUNCTION);
        Put32(output, FILE_DEVICE_DISK);
        Put32(output + 4, static_cast<uint32_t>(m_disk->Number()));
        // Partition 1 is reported only for a volume that came from a partition table; a physical
        // drive or an unpartitioned volume reports 0.
        Put32(output + 8, m_view == View::kVolume && m_extent.partitioned ? 1 : 0);
        *returned = DEVICE_NUMBER_SIZE;
        return TRUE;
    }
    return Fail(ERROR_INVALID_FUNCTION);
  }

 private:
  // The sectors this handle reaches: the partition it was opened on, or
  // the disk as it is now.
  Extent Reach() {
    // A volume keeps the extent it was opened with even if the partition table changes later; a
    // physical handle asks for the sector count each time.
    if (m_view == View::kVolume) return m_extent;
    Extent e;
    e.count = m_disk->Target().SectorCount();
    return e;
  }

  // Moves whole sectors between the buffer and the disk at m_position, for both Read and Write.
  // The position is relative to the handle's reach, so e.first is added to get the disk sector.
  // *done and the position change only when the whole loop succeeds.
  BOOL Transfer(void* buffer, DWORD size, DWORD* done, bool write) {
    *done = 0;
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    if (write ? !Writes(m_access) : !Reads(m_access)) return Fail(ERROR_ACCESS_DENIED);
    StorageFault fault;
    // The fault is taken once, before the size and position checks. A failing one ends the call
    // here; a short one is applied further down, when the sector count is known.
    bool struck = m_disk->TakeFault(write ? StorageOp::kWrite : StorageOp::kRead, {}, &fault);
    if (struck && fault.kind == StorageFault::Kind::kFail) return Fail(fault.error);
    kvsim::BlockTarget& target = m_disk->Target();
    uint32_t sector = target.SectorSize();
    if (target.SectorCount() == 0) return Fail(ERROR_NOT_READY);
    // Held over the whole transfer so that two calls on one handle cannot use the same position.
    // WriteNeedsLock takes StorageLock inside it, so code holding StorageLock must not take m_io.
    std::lock_guard<std::mutex> g(m_io);
    // Raw volumes and disks move whole sectors only.
    if (size % sector || m_position % sector) return Fail(ERROR_INVALID_PARAMETER);
    Extent e = Reach();
    uint64_t first = m_position / sector;
    uint64_t n = size / sector;
    // A start at or past the end moves nothing and still succeeds. A request across the end is
    // cut: 4 sectors at sector 98 of 100 become 2.
    n = first >= e.count ? 0 : std::min(n, e.count - first);
    // Rounded down to whole sectors: a limit of 700 bytes with 512-byte sectors leaves one.
    if (struck && fault.kind == StorageFault::Kind::kShort) n = std::min<uint64_t>(n, fault.bytes / sector);
    if (write && n && WriteNeedsLock(e.first + first, n)) return Fail(ERROR_ACCESS_DENIED);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
      bool ok = write ? target.WriteSector(e.first + first + i, p + i * sector)
                      : target.ReadSector(e.first + first + i, p + i * sector);
      // Sectors already moved stay moved, but the caller sees a count of 0 and an unchanged
      // position.
      if (!ok) return Fail(ERROR_SECTOR_NOT_FOUND);
    }
    *done = static_cast<DWORD>(n * sector);
    m_position += *done;
    return TRUE;
  }

  // Windows Vista's rule for raw writes: sectors of a mounted volume's file
  // system take a write only while the volume is locked. On a volume
  // handle its boot sector and the space after the file system are free.
  bool WriteNeedsLock(uint64_t disk, uint64_t count) {
    std::lock_guard<std::mutex> g(StorageLock());
    MountState* m = MountOf(m_disk.get());
    if (!m || !m->mounted) return false;
    auto it = Views().find(ViewKey(m_disk.get(), View::kVolume));
    if (it != Views().end() && it->second.locker) return false;
    Extent volume = m_view == View::kVolume ? m_extent : VolumeExtent(*m_disk);
    uint64_t from = volume.first, to = volume.first + volume.count;
    if (m_view == View::kVolume) {
      // Only a volume handle gets these exemptions; through a physical handle the whole volume is
      // protected, boot sector included. For a volume at sector 63 whose file system spans 900
      // sectors, 64 to 962 are protected.
      from = volume.first + 1;
      to = volume.first + std::min(volume.count, FileSystemSectors(volume));
    }
    // Tests for any overlap of two half-open ranges. With protection starting at 64, a write of
    // sector 63 alone passes, but a write of 63 and 64 needs the lock.
    return disk < to && disk + count > from;
  }

  // The sectors the volume's boot sector says its file system spans.
  uint64_t FileSystemSectors(const Extent& volume) {
    std::vector<uint8_t> s(m_disk->Target().SectorSize());
    // An unreadable or unsigned boot sector counts as a file system over the whole volume, which
    // protects the most.
    if (s.size() < 512 || !m_disk->Target().ReadSector(volume.first, s.data()) || s[510] != 0x55 || s[511] != 0xAA)
      return volume.count;
    // FAT keeps a 16-bit total at offset 19 and, when that is zero, a 32-bit one at offset 32.
    uint64_t total = static_cast<uint64_t>(s[19] | s[20] << 8);
    if (!total) total = Get32(&s[32]);
    return total ? total : volume.count;
  }

  BOOL Lock() {
    StorageFault fault;
    if (m_disk->TakeFault(StorageOp::kLock, {}, &fault)) return Fail(fault.error);
    std::lock_guard<std::mutex> g(StorageLock());
    ViewState& state = Views()[Key()];
    // Locking again from the same handle succeeds without counting, so a single Unlock releases
    // it.
    if (state.locker == this) return TRUE;
    MountState* mount = MountOf(m_disk.get());
    // Open files block only the volume's lock; a lock on the physical drive does not look at them.
    if (m_view == View::kVolume && mount && mount->files > 0) return Fail(ERROR_ACCESS_DENIED);
    // Any other open handle, or a lock held by one, keeps the lock away.
    if (state.locker || state.opens.size() > 1) return Fail(ERROR_ACCESS_DENIED);
    state.locker = this;
    return TRUE;
  }

  BOOL Unlock() {
    StorageFault fault;
    if (m_disk->TakeFault(StorageOp::kUnlock, {}, &fault)) return Fail(fault.error);
    std::lock_guard<std::mutex> g(StorageLock());
    ViewState& state = Views()[Key()];
    if (state.locker != this) return Fail(ERROR_NOT_LOCKED);
    state.locker = nullptr;
    return TRUE;
  }

  // Waits ms on the simulated clock while the disk stays; the fault's
  // removal comes halfway. False when the disk went.
  bool Await(uint32_t ms, bool removeHalfway) {
    uint64_t start = ClockNow();
    for (;;) {
      // Time is polled in steps of at most 10 ms. For a wait of 25 ms, the removal falls on the
      // first pass at or after 12 ms, and the presence test just below then ends the wait.
      uint64_t elapsed = ClockNow() - start;
      if (removeHalfway && elapsed >= ms / 2) {
        kvsim::Storage::Get().Remove(m_disk);
        removeHalfway = false;
      }
      if (!m_disk->IsPresent()) return false;
      if (elapsed >= ms) return true;
      ::Sleep(static_cast<DWORD>(std::min<uint64_t>(ms - elapsed, 10)));
    }
  }

  // Checks the caller's record, waits out the command's latency, runs it on the target and copies
  // the updated record back. TRUE means only that the command was carried out: a SCSI error still
  // returns TRUE, with the status and sense data in the record.
  BOOL PassThrough(const uint8_t* in, DWORD inSize, uint8_t* out, DWORD outSize, LPDWORD returned) {
    if (!in || !out || inSize < SPT_LENGTH || outSize < SPT_LENGTH) return Fail(ERROR_INVALID_PARAMETER);
    // Buffered: the driver works on its own copy of the input.
    std::vector<uint8_t> block(in, in + inSize);
    m_disk->NotePassThrough(block.data(), block.size());
    uint32_t cdbLength = block[SPT_CDB_LENGTH];
    uint32_t senseLength = block[SPT_SENSE_LENGTH];
    uint32_t dataIn = block[SPT_DATA_IN];
    uint32_t dataLength = Get32(&block[SPT_TRANSFER_LENGTH]);
    uint32_t timeout = Get32(&block[SPT_TIMEOUT]);
    // Offsets are held in 64 bits so that adding a 32-bit length cannot wrap round and slip past
    // the bounds checks.
    uint64_t dataOffset = Get32(&block[SPT_DATA_OFFSET]);
    uint64_t senseOffset = Get32(&block[SPT_SENSE_OFFSET]);
    if ((block[0] | block[1] << 8) != SPT_LENGTH || cdbLength == 0 || cdbLength > SPT_MAX_CDB ||
        dataIn > SCSI_IOCTL_DATA_UNSPECIFIED || timeout == 0 || timeout > SPT_MAX_TIMEOUT)
      return Fail(ERROR_INVALID_PARAMETER);
    // Data for the host must fit the output buffer, other data the input buffer. Offsets count
    // from the start of the record and may not fall inside its 44-byte header. 512 bytes at offset
    // 80 need a buffer of at least 592.
    uint64_t dataRoom = dataIn == SCSI_IOCTL_DATA_IN ? outSize : inSize;
    if (dataLength && (dataOffset < SPT_LENGTH || dataOffset + dataLength > dataRoom))
      return Fail(ERROR_INVALID_PARAMETER);
    if (senseLength && (senseOffset < SPT_LENGTH || senseOffset + senseLength > outSize))
      return Fail(ERROR_INVALID_PARAMETER);

    kvsim::ScsiRequest rq;
    rq.cdb.assign(block.begin() + SPT_CDB, block.begin() + SPT_CDB + cdbLength);
    rq.timeoutSeconds = timeout;
    if (dataIn == SCSI_IOCTL_DATA_IN) {
      rq.direction = kvsim::Direction::kToHost;
      rq.replyLength = dataLength;
    } else if (dataIn == SCSI_IOCTL_DATA_OUT) {
      rq.dataOut.assign(block.begin() + static_cast<std::ptrdiff_t>(dataOffset),
                        block.begin() + static_cast<std::ptrdiff_t>(dataOffset + dataLength));
    }

    StorageFault fault;
    bool struck = m_disk->TakeFault(StorageOp::kPassThrough, rq.cdb, &fault);
    uint32_t latency = m_disk->LatencyFor(rq.cdb);
    uint64_t limit = static_cast<uint64_t>(timeout) * 1000;
    bool timedOut = latency > limit;
    // The wait ends at the shorter of latency and timeout. A failure fault or a timeout is
    // reported only after it, and in both cases the command does not run.
    if (!Await(static_cast<uint32_t>(std::min<uint64_t>(latency, limit)),
               struck && fault.kind == StorageFault::Kind::kRemove))
      return Fail(ERROR_DEVICE_NOT_CONNECTED);
    if (struck && fault.kind == StorageFault::Kind::kFail) return Fail(fault.error);
    if (timedOut) return Fail(ERROR_SEM_TIMEOUT);

    kvsim::ScsiResponse rs = m_disk->Target().Execute(rq);
    // The disk is checked again because it may have gone while the command ran.
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);

    // The copy starts at the input's size, but reply and sense offsets were checked against the
    // output's, so it must grow before they are written.
    block.resize(std::max<size_t>(block.size(), outSize), 0);
    block[SPT_SCSI_STATUS] = static_cast<uint8_t>(rs.status);
    uint64_t end = SPT_LENGTH;
    if (rs.status == kvsim::ScsiStatus::kGood) {
      uint32_t moved = dataLength;
      if (dataIn == SCSI_IOCTL_DATA_IN) {
        // A short reply moves fewer bytes than asked, and the transfer length reports that. With
        // data at offset 80 and a reply of 36 bytes, the returned count is 116.
        moved = static_cast<uint32_t>(std::min<size_t>(rs.reply.size(), dataLength));
        std::copy(rs.reply.begin(), rs.reply.begin() + moved, block.begin() + static_cast<std::ptrdiff_t>(dataOffset));
        end = std::max<uint64_t>(end, dataOffset + moved);
      }
      block[SPT_SENSE_LENGTH] = 0;
      Put32(&block[SPT_TRANSFER_LENGTH], moved);
    } else {
      // Sense data is cut to the room the caller declared; the length byte then tells how much was
      // stored.
      uint32_t n = std::min<uint32_t>(senseLength, static_cast<uint32_t>(rs.sense.size()));
      std::copy(rs.sense.begin(), rs.sense.begin() + n, block.begin() + static_cast<std::ptrdiff_t>(senseOffset));
      block[SPT_SENSE_LENGTH] = static_cast<uint8_t>(n);
      Put32(&block[SPT_TRANSFER_LENGTH], 0);
      end = std::max<uint64_t>(end, senseOffset + n);
    }
    // Changes only the reported length; the sense bytes copied and the returned count stay as they
    // were.
    if (struck && fault.kind == StorageFault::Kind::kSenseLength)
      block[SPT_SENSE_LENGTH] = static_cast<uint8_t>(fault.bytes);
    end = std::min<uint64_t>(end, outSize);
    std::memcpy(out, block.data(), static_cast<size_t>(end));
    *returned = static_cast<DWORD>(end);
    m_disk->Target().ExchangeDone();
    return TRUE;
  }

  BOOL GetGeometry(uint8_t* out, DWORD outSize, LPDWORD returned) {
    if (!out || outSize < GEOMETRY_SIZE) return Fail(ERROR_INSUFFICIENT_BUFFER);
    kvsim::BlockTarget& t = m_disk->Target();
    uint64_t sectors = t.SectorCount();
    if (sectors == 0) return Fail(ERROR_NOT_READY);
    Geometry g = GeometryOf(sectors);
    std::memset(out, 0, GEOMETRY_SIZE);
    Put64(out, g.cylinders);
    Put32(out + 8, m_disk->Kind() == kvsim::DriveKind::kRemovable ? MEDIA_REMOVABLE : MEDIA_FIXED);
    Put32(out + 12, g.heads);
    Put32(out + 16, g.sectorsPerTrack);
    Put32(out + 20, t.SectorSize());
    *returned = GEOMETRY_SIZE;
    return TRUE;
  }

  BOOL GetLayout(uint8_t* out, DWORD outSize, LPDWORD returned) {
    const uint32_t size = LAYOUT_HEADER + 4 * LAYOUT_ENTRY;
    // Room for all four entries, 8 + 4 * 32 = 136 bytes, is demanded even when the disk has no
    // table and only 40 are returned.
    if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    kvsim::BlockTarget& t = m_disk->Target();
    std::vector<uint8_t> s;
    if (!ReadSector0(*m_disk, &s)) return Fail(ERROR_NOT_READY);
    uint64_t sector = t.SectorSize();
    std::memset(out, 0, size);
    if (!HasMbr(s)) {
      // A disk formatted from sector 0: one partition over all of it.
      bool formatted = s[510] == 0x55 && s[511] == 0xAA;
      Put32(out, 1);
      uint8_t* e = out + LAYOUT_HEADER;
      Put64(e + 8, t.SectorCount() * sector);
      Put32(e + 20, 1);
      e[24] = formatted ? 0x06 : 0;
      e[26] = formatted ? 1 : 0;
      *returned = LAYOUT_HEADER + LAYOUT_ENTRY;
      return TRUE;
    }
    Put32(out, 4);
    Put32(out + 4, Get32(&s[MBR_SIGNATURE_OFFSET]));
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* m = &s[MBR_TABLE + i * MBR_ENTRY];
      uint8_t* e = out + LAYOUT_HEADER + i * LAYOUT_ENTRY;
      uint8_t type = m[4];
      // The table counts sectors and the record counts bytes: a start of 2048 with 512-byte
      // sectors becomes 1,048,576.
      Put64(e, Get32(m + 8) * sector);
      Put64(e + 8, Get32(m + 12) * sector);
      Put32(e + 16, Get32(m + 8));
      Put32(e + 20, type ? i + 1 : 0);
      e[24] = type;
      e[25] = m[0] == 0x80;
      e[26] = type != 0;
    }
    *returned = size;
    return TRUE;
  }

  // The disk's partition table lives in its sector 0, so what the volume
  // handles opened afterwards see follows from this write.
  BOOL SetLayout(const uint8_t* in, DWORD inSize) {
    if (m_view != View::kPhysical) return Fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize < LAYOUT_HEADER) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t count = Get32(in);
    // Entries come in groups of four, and the size test is done in 64 bits so that a huge count
    // cannot wrap.
    if (count == 0 || count % 4 || inSize < LAYOUT_HEADER + static_cast<uint64_t>(count) * LAYOUT_ENTRY)
      return Fail(ERROR_INVALID_PARAMETER);
    kvsim::BlockTarget& t = m_disk->Target();
    std::vector<uint8_t> s;
    if (!ReadSector0(*m_disk, &s)) return Fail(ERROR_NOT_READY);
    if (!HasMbr(s)) std::fill(s.begin(), s.end(), 0);
    uint64_t sector = t.SectorSize(), total = t.SectorCount();
    Geometry g = GeometryOf(total);
    Put32(&s[MBR_SIGNATURE_OFFSET], Get32(in + 4));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = in + LAYOUT_HEADER + i * LAYOUT_ENTRY;
      uint8_t type = e[24];
      if (i >= 4) {
        if (type) return Fail(ERROR_NOT_SUPPORTED);  // extended partitions: never needed
        continue;
      }
      uint8_t* m = &s[MBR_TABLE + i * MBR_ENTRY];
      std::memset(m, 0, MBR_ENTRY);
      if (!type) continue;
      uint64_t start = Get64(e), length = Get64(e + 8);
      // Start and length must be whole sectors, and the partition must be non-empty and end within
      // the disk. The last sector below subtracts 1 and relies on the non-zero length.
      if (start % sector || length % sector || start / sector + length / sector > total || length == 0)
        return Fail(ERROR_INVALID_PARAMETER);
      uint64_t first = start / sector, last = first + length / sector - 1;
      m[0] = e[25] ? 0x80 : 0;
      PutChs(m + 1, first, g);
      m[4] = type;
      PutChs(m + 5, last, g);
      Put32(m + 8, first);
      Put32(m + 12, length / sector);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    // The old mount no longer matches the table, so it is dropped before the write, and stays
    // dropped if the write fails.
    ForgetMount();
    return t.WriteSector(0, s.data()) ? TRUE : Fail(ERROR_NOT_READY);
  }

  void ForgetMount() {
    std::lock_guard<std::mutex> g(StorageLock());
    Unmount(m_disk.get());
  }

  BOOL DeleteLayout() {
    if (m_view != View::kPhysical) return Fail(ERROR_INVALID_FUNCTION);
    std::vector<uint8_t> s;
    if (!ReadSector0(*m_disk, &s)) return Fail(ERROR_NOT_READY);
    // Without the signature the disk reads as one volume from sector 0.
    std::fill(s.begin() + MBR_SIGNATURE_OFFSET, s.begin() + 512, 0);
    ForgetMount();
    return m_disk->Target().WriteSector(0, s.data()) ? TRUE : Fail(ERROR_NOT_READY);
  }

  // Packs head, sector and cylinder into three bytes, with cylinder bits 8 and 9 in the top of the
  // sector byte. With 255 heads and 63 sectors, sector 2048 is cylinder 0, head 32, sector 33,
  // stored as 20 21 00 in hexadecimal.
  static void PutChs(uint8_t* p, uint64_t lba, const Geometry& g) {
    uint64_t perCylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
    uint64_t c = lba / perCylinder;
    // Ten bits hold no cylinder above 1023, so later sectors get the fixed mark for head 254,
    // sector 63, cylinder 1023.
    if (c > 1023) {
      p[0] = 0xFE, p[1] = 0xFF, p[2] = 0xFF;
      return;
    }
    uint64_t h = (lba / g.sectorsPerTrack) % g.heads, sct = lba % g.sectorsPerTrack + 1;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(sct | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c);
  }

  std::shared_ptr<Disk> m_disk;
  View m_view;
  DWORD m_access;
  DWORD m_share;
  Extent m_extent;
  // Guards m_position.
  std::mutex m_io;
  ULONGLONG m_position = 0;
};

HANDLE FailOpen(DWORD error) {
  ::SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// "X:" gives the letter; "PhysicalDriveN" the number. False for anything else.
bool ParseDeviceName(const wchar_t* name, View* view, wchar_t* letter, int* number) {
  if (name[0] && name[1] == L':' && !name[2]) {
    *letter = Upper(name[0]);
    *view = View::kVolume;
    return *letter >= L'A' && *letter <= L'Z';
  }
  const wchar_t* prefix = L"PHYSICALDRIVE";
  size_t i = 0;
  // A name shorter than the prefix fails at its terminator, so nothing past its end is read.
  for (; prefix[i]; ++i)
    if (Upper(name[i]) != prefix[i]) return false;
  if (!name[i]) return false;
  long n = 0;
  for (; name[i]; ++i) {
    // Testing n before the multiplication keeps it at 99,999 or less, so neither long nor int can
    // overflow.
    if (name[i] < L'0' || name[i] > L'9' || n > 9999) return false;
    n = n * 10 + (name[i] - L'0');
  }
  *number = static_cast<int>(n);
  *view = View::kPhysical;
  return true;
}

}  // namespace

// The path must start with a four-character device prefix, which is skipped without a check here.
// A missing disk is reported ahead of a wrong disposition, and an injected fault after both.
HANDLE OpenDevicePath(LPCWSTR path, DWORD access, DWORD share, DWORD disposition) {
  View view = View::kVolume;
  wchar_t letter = 0;
  int number = -1;
  if (!ParseDeviceName(path + 4, &view, &letter, &number)) return FailOpen(ERROR_FILE_NOT_FOUND);
  kvsim::Storage& storage = kvsim::Storage::Get();
  std::shared_ptr<Disk> disk = view == View::kVolume ? storage.ByLetter(letter) : storage.ByNumber(number);
  if (!disk || !disk->IsPresent()) return FailOpen(ERROR_FILE_NOT_FOUND);
  // Volumes and disks are opened, never created.
  if (disposition != OPEN_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
  StorageFault fault;
  if (disk->TakeFault(view == View::kVolume ? StorageOp::kOpenVolume : StorageOp::kOpenPhysical, {}, &fault))
    return FailOpen(fault.error);

  // The partition table is read once, here, and fixes the sectors a volume handle reaches for its
  // whole life.
  Extent extent = view == View::kVolume ? VolumeExtent(*disk) : Extent();
  std::shared_ptr<StorageHandle> handle = std::make_shared<StorageHandle>(disk, view, access, share, extent);
  {
    std::lock_guard<std::mutex> g(StorageLock());
    // This may create an empty entry, which is why the refusal path erases one that has no opens.
    ViewState& state = Views()[handle->Key()];
    // A locked volume takes no new opens.
    bool refused = state.locker != nullptr;
    DWORD error = ERROR_ACCESS_DENIED;
    // Each open of the same view is compared with the new one. A lock takes precedence and keeps
    // the access-denied error; a share conflict turns it into a sharing violation.
    for (StorageHandle* other : state.opens) {
      if (!refused && ShareConflict(access, share, other->Access(), other->Share())) {
        refused = true;
        error = ERROR_SHARING_VIOLATION;
      }
    }
    if (refused) {
      if (state.opens.empty()) Views().erase(handle->Key());
      return FailOpen(error);
    }
    state.opens.push_back(handle.get());
  }
  disk->NoteOpen();
  ::SetLastError(ERROR_SUCCESS);
  return NewHandle(handle);
}

void MountVolume(const std::shared_ptr<Disk>& disk) {
  std::lock_guard<std::mutex> g(StorageLock());
  MountState* m = MountOf(disk.get());
  if (!m) {
    // Reached for a disk seen for the first time or one whose old entry MountOf has just dropped.
    // An entry that is still good keeps its file count.
    m = &Mounts()[disk.get()];
    m->disk = disk;
  }
  m->mounted = true;
}

bool IsVolumeMounted(const std::shared_ptr<Disk>& disk) {
  std::lock_guard<std::mutex> g(StorageLock());
  MountState* m = MountOf(disk.get());
  return m && m->mounted;
}

// Looks at the volume view only; a lock held on the physical drive does not count.
bool IsVolumeLocked(const std::shared_ptr<Disk>& disk) {
  std::lock_guard<std::mutex> g(StorageLock());
  auto it = Views().find(ViewKey(disk.get(), View::kVolume));
  return it != Views().end() && it->second.locker != nullptr;
}

void VolumeSectors(const std::shared_ptr<Disk>& disk, uint64_t* first, uint64_t* count) {
  Extent e = VolumeExtent(*disk);
  *first = e.first;
  *count = e.count;
}

// Callers pass a positive delta when files open and a negative one when they close; the two must
// balance, since a count above zero keeps Lock away. The first note for a disk creates its entry
// unmounted.
void NoteVolumeFile(const std::shared_ptr<Disk>& disk, int delta) {
  std::lock_guard<std::mutex> g(StorageLock());
  MountState* m = MountOf(disk.get());
  if (!m) {
    m = &Mounts()[disk.get()];
    m->disk = disk;
  }
  m->files += delta;
}

}  // namespace kvwin

DWORD GetLogicalDrives(void) {
  return kvsim::Storage::Get().LetterMask();
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
  // Without a path: the current directory's drive, the system disk.
  if (!rootPath) return DRIVE_FIXED;
  // Accepts exactly a letter, a colon and a backslash. The tests run left to right, so a short
  // string stops at its terminator.
  if (!rootPath[0] || rootPath[1] != L':' || rootPath[2] != L'\\' || rootPath[3]) return DRIVE_NO_ROOT_DIR;
  std::shared_ptr<kvsim::Disk> disk = kvsim::Storage::Get().ByLetter(rootPath[0]);
  if (!disk) return DRIVE_NO_ROOT_DIR;
  return disk->Kind() == kvsim::DriveKind::kRemovable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}
