/*
 * Simulates the machine's drives: a sparse in-memory disk that answers SCSI commands and direct
 * sector access, a wrapper that gives a target its letter, number, latencies, counters and
 * injected faults, and the registry of what is plugged in. A target enters through
 * Storage::Attach, is found by letter or number, and leaves through Remove or Clear, which mark it
 * absent because shared pointers to it may live on. Locks nest in one order: the registry's
 * recursive lock, then a disk's own lock, then the lock on fault counts. Taking them the other way
 * round could deadlock.
 */
#include "volumes.h"

#include <algorithm>
#include <cstring>

#include "fat_volume.h"
#include "machine.h"
#include "mass_storage.h"
#include "player_faces.h"

namespace kvsim {

namespace {

ScsiResponse CheckCondition(uint8_t key, uint8_t asc) { return CheckConditionResponse(MakeSense(key, asc, 0)); }

const uint8_t kOpTestUnitReady = 0x00;

}  // namespace

// ---------------------------------------------------------------- SimpleDisk

SimpleDisk::SimpleDisk(const InquiryIdentity& identity, bool removable, uint64_t sectorCount, uint32_t sectorSize)
    : m_identity(identity), m_removable(removable), m_sectorCount(sectorCount), m_sectorSize(sectorSize) {}

void SimpleDisk::SetIdentity(const InquiryIdentity& identity) {
  std::lock_guard<std::mutex> g(m_lock);
  m_identity = identity;
}

size_t SimpleDisk::CommandCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_commands;
}

// Runs one command under the lock, so a multi-sector transfer is never seen half done. Every call
// is counted, even an empty CDB. A CDB too short for its operation breaks out of the switch and
// gets the same answer as an unknown operation code.
ScsiResponse SimpleDisk::Execute(const ScsiRequest& rq) {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_commands;
  const std::vector<uint8_t>& cdb = rq.cdb;
  if (cdb.empty()) return CheckCondition(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_INVALID_OPERATION_CODE);
  ScsiResponse r;
  switch (cdb[0]) {
    case kOpTestUnitReady:
      return r;
    case KVRX_OP_INQUIRY: {
      if (cdb.size() < 6) break;
      r.reply = StandardInquiryData(m_identity, m_removable);
      // The allocation length is big-endian in bytes 3 and 4. The reply is cut to the smallest of
      // the 36 bytes available, this length and the host's buffer: with bytes 00 05 and a large
      // buffer, 5 bytes go out.
      size_t allocation = (static_cast<size_t>(cdb[3]) << 8) | cdb[4];
      r.reply.resize(std::min<size_t>({r.reply.size(), allocation, rq.replyLength}));
      return r;
    }
    case KVRX_OP_READ_CAPACITY:
      // Must come before the subtraction below, which would wrap for a disk without sectors.
      if (m_sectorCount == 0) return CheckCondition(KVRX_SENSE_KEY_NOT_READY, KVRX_ASC_MEDIUM_NOT_PRESENT);
      // The reply carries the last sector's address, not the count: 2880 sectors give 2879. Larger
      // disks are capped at what four bytes hold.
      PutBE(&r.reply, std::min<uint64_t>(m_sectorCount - 1, 0xFFFFFFFFull), 4);
      PutBE(&r.reply, m_sectorSize, 4);
      r.reply.resize(std::min<size_t>(r.reply.size(), rq.replyLength));
      return r;
    case KVRX_OP_READ10:
    case KVRX_OP_WRITE10: {
      if (cdb.size() < 10) break;
      uint64_t lba = GetBE(cdb, 2, 4), count = GetBE(cdb, 7, 2);
      // Testing lba first keeps the subtraction from wrapping. With 2880 sectors, two sectors from
      // 2879 are refused because only one is left; a count of 0 at 2880 passes and moves nothing.
      if (lba > m_sectorCount || count > m_sectorCount - lba)
        return CheckCondition(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_LBA_OUT_OF_RANGE);
      if (cdb[0] == KVRX_OP_WRITE10) {
        // Checked before anything is stored: the loop slices dataOut by sector and would run past
        // its end if it were short. A refused write changes no sector.
        if (rq.dataOut.size() != count * m_sectorSize)
          return CheckCondition(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_INVALID_FIELD_IN_CDB);
        for (uint64_t s = 0; s < count; ++s)
          m_sectors[lba + s].assign(rq.dataOut.begin() + static_cast<std::ptrdiff_t>(s * m_sectorSize),
                                    rq.dataOut.begin() + static_cast<std::ptrdiff_t>((s + 1) * m_sectorSize));
        return r;
      }
      // Starts from zeros so that sectors never written read as blank; only stored ones are copied
      // over. The full transfer is built first and then cut to the host's buffer.
      r.reply.assign(static_cast<size_t>(count * m_sectorSize), 0);
      for (uint64_t s = 0; s < count; ++s) {
        auto it = m_sectors.find(lba + s);
        if (it != m_sectors.end()) std::memcpy(r.reply.data() + s * m_sectorSize, it->second.data(), m_sectorSize);
      }
      r.reply.resize(std::min<size_t>(r.reply.size(), rq.replyLength));
      return r;
    }
  }
  return CheckCondition(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_INVALID_OPERATION_CODE);
}

// Direct access that bypasses Execute, so it is not counted as a command. The caller's buffer must
// hold a whole sector; it is left untouched when the sector is out of range.
bool SimpleDisk::ReadSector(uint64_t sector, uint8_t* out) {
  std::lock_guard<std::mutex> g(m_lock);
  if (sector >= m_sectorCount) return false;
  auto it = m_sectors.find(sector);
  if (it == m_sectors.end())
    std::memset(out, 0, m_sectorSize);
  else
    std::memcpy(out, it->second.data(), m_sectorSize);
  return true;
}

// Reads a whole sector from data. Storing exactly m_sectorSize bytes is what lets the read paths
// copy that many without checking the length.
bool SimpleDisk::WriteSector(uint64_t sector, const uint8_t* data) {
  std::lock_guard<std::mutex> g(m_lock);
  if (sector >= m_sectorCount) return false;
  m_sectors[sector].assign(data, data + m_sectorSize);
  return true;
}

// ---------------------------------------------------------------- StorageFault

StorageFault StorageFault::Fail(StorageOp op, uint32_t error, unsigned times) {
  StorageFault f;
  f.kind = Kind::kFail;
  f.op = op;
  f.error = error;
  f.times = times;
  return f;
}

StorageFault StorageFault::Short(StorageOp op, uint32_t bytes) {
  StorageFault f;
  f.kind = Kind::kShort;
  f.op = op;
  f.bytes = bytes;
  return f;
}

// A negative opcode matches any pass-through command, here and in SenseLength.
StorageFault StorageFault::RemoveDuring(int opcode) {
  StorageFault f;
  f.kind = Kind::kRemove;
  f.op = StorageOp::kPassThrough;
  f.opcode = opcode;
  return f;
}

StorageFault StorageFault::SenseLength(uint32_t bytes, int opcode) {
  StorageFault f;
  f.kind = Kind::kSenseLength;
  f.op = StorageOp::kPassThrough;
  f.opcode = opcode;
  f.bytes = bytes;
  return f;
}

// ---------------------------------------------------------------- Disk

Disk::Disk(std::shared_ptr<BlockTarget> target, const DiskSettings& settings, wchar_t letter, int number)
    : m_target(std::move(target)),
      m_letter(letter),
      m_number(number),
      m_kind(settings.kind),
      m_device(settings.device) {}

bool Disk::IsPresent() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_present;
}

void Disk::SetLatency(uint32_t ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_latency = ms;
}

// Entries are tried in the order added and the first match wins, so one for a sub-command must be
// added before a general one for the same opcode. A negative subCommand matches any.
void Disk::SetCommandLatency(uint8_t opcode, int subCommand, uint32_t ms) {
  std::lock_guard<std::mutex> g(m_lock);
  m_commandLatency.push_back({opcode, subCommand, ms});
}

uint32_t Disk::LatencyFor(const std::vector<uint8_t>& cdb) const {
  std::lock_guard<std::mutex> g(m_lock);
  for (const CommandLatency& c : m_commandLatency) {
    if (cdb.empty() || cdb[0] != c.opcode) continue;
    if (c.subCommand >= 0 && (cdb.size() < 2 || cdb[1] != c.subCommand)) continue;
    return c.ms;
  }
  return m_latency;
}

void Disk::AddFault(const StorageFault& fault) { AddFault(fault, std::make_shared<FaultCounts>()); }

// Passing the same counts to several disks makes them share one skip and times budget, so a fault
// can carry on from one disk to another.
void Disk::AddFault(const StorageFault& fault, std::shared_ptr<FaultCounts> counts) {
  std::lock_guard<std::mutex> g(m_lock);
  m_faults.push_back({fault, std::move(counts)});
}

void Disk::ClearFaults() {
  std::lock_guard<std::mutex> g(m_lock);
  m_faults.clear();
}

// Picks the first armed fault that is due and copies it out, so the caller can use it after the
// lock is gone; out is written only on true. With skip 1 and times 2, the first matching command
// passes, the second and third are struck, and the fourth passes.
bool Disk::TakeFault(StorageOp op, const std::vector<uint8_t>& cdb, StorageFault* out) {
  // Shared counts may be reached from a handle to a disk that already left.
  static std::mutex countsLock;
  std::lock_guard<std::mutex> g(m_lock);
  std::lock_guard<std::mutex> c(countsLock);
  bool found = false;
  for (ArmedFault& a : m_faults) {
    const StorageFault& f = a.fault;
    if (f.op != op) continue;
    if (f.opcode >= 0 && (cdb.empty() || cdb[0] != f.opcode)) continue;
    if (f.subCommand >= 0 && (cdb.size() < 2 || cdb[1] != f.subCommand)) continue;
    FaultCounts& n = *a.counts;
    // Counted even when an earlier fault has already been chosen, so each fault's skip runs over
    // all commands that match it.
    ++n.seen;
    if (found || n.seen <= f.skip) continue;
    if (f.times != 0 && n.struck >= f.times) continue;
    ++n.struck;
    *out = f;
    found = true;
  }
  return found;
}

void Disk::NoteOpen() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_opens;
  ++m_openHandles;
}

void Disk::NoteClose() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_openHandles) --m_openHandles;
}

void Disk::NoteDismount() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_dismounts;
}

// Keeps copies of the latest blocks only, dropping the oldest when full.
void Disk::NotePassThrough(const uint8_t* block, size_t size) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_blocks.size() >= kPassThroughBlocksKept) m_blocks.erase(m_blocks.begin());
  m_blocks.emplace_back(block, block + size);
}

unsigned Disk::OpenCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_opens;
}

unsigned Disk::OpenHandles() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_openHandles;
}

unsigned Disk::DismountCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_dismounts;
}

std::vector<std::vector<uint8_t>> Disk::PassThroughBlocks() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_blocks;
}

// ---------------------------------------------------------------- Storage

Storage::Storage() { Reset(); }

// Nothing the constructor runs may call this: re-entering the initialisation of a local static is
// undefined. That is why Reset hands the player this object directly.
Storage& Storage::Get() {
  // Never destroyed: global objects may open drives while the process ends.
  static Storage* storage = new Storage();
  return *storage;
}

void Storage::Clear() {
  std::unique_ptr<PlayerFaces> player;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    player = std::move(m_player);
    // Marked before the list lets go of them, so whoever still holds a disk sees that it left.
    for (auto& d : m_disks) {
      std::lock_guard<std::mutex> dg(d->m_lock);
      d->m_present = false;
    }
    m_disks.clear();
  }
  // Outside the lock: the player's return thread may be plugging it in,
  // and that needs the lock before the player can stop.
  player.reset();
}

void Storage::Reset() {
  Clear();
  // Held across the Attach calls, which take it again; the lock has to be recursive for this.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  DiskSettings floppy;
  floppy.letter = L'A';
  floppy.physicalDrive = false;
  Attach(std::make_shared<SimpleDisk>(InquiryIdentity{"TEAC", "FD-05PUB", "3000"}, true, 2880), floppy);
  DiskSettings system;
  system.kind = DriveKind::kFixed;
  system.letter = L'C';
  // 80 GB; sparse, so nothing is held until written.
  Attach(std::make_shared<SimpleDisk>(InquiryIdentity{"ATA", "HDS728080PLAT20", "PF2O"}, false, 156301488), system);
  DiskSettings stick;
  stick.letter = L'D';
  Attach(std::make_shared<SimpleDisk>(InquiryIdentity{"Verbatim", "Store n Go", "1.00"}, true, 2013184), stick);
  // The player comes last, so the fixed letters are already taken: with A, C and D in use, a disk
  // attached without a set letter gets E.
  if (Machine::Get().IsPlayerAttached()) {
    m_player.reset(new PlayerFaces());
    // Not through Get(), which may still be building this object.
    PlayerSettings settings = Machine::Get().GetPlayerSettings();
    m_player->Configure(settings, this);
    SeedLicenceFiles(m_player->Model(), settings.licenceFiles);
  }
}

// Returns null, with nothing changed, when the letter or number asked for is in use or no letter
// is free. One lock spans the search and the insertion, so two callers can't get the same letter.
std::shared_ptr<Disk> Storage::Attach(std::shared_ptr<BlockTarget> target, const DiskSettings& settings) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  uint32_t letters = LetterMask();
  wchar_t letter = settings.letter;
  if (letter) {
    if (letter < L'A' || letter > L'Z' || (letters & (1u << (letter - L'A')))) return nullptr;
  } else {
    // A and B are given only on request; a set letter must be upper case.
    for (wchar_t c = L'C'; c <= L'Z' && !letter; ++c)
      if (!(letters & (1u << (c - L'A')))) letter = c;
    if (!letter) return nullptr;
  }
  int number = -1;
  if (settings.physicalDrive) {
    number = settings.physicalNumber;
    if (number >= 0 && ByNumber(number)) return nullptr;
    // Takes the lowest free number: with 0, 1 and 3 in use, 2. A disk that is no physical drive
    // keeps -1.
    for (int n = 0; number < 0; ++n)
      if (!ByNumber(n)) number = n;
  }
  auto disk = std::make_shared<Disk>(std::move(target), settings, letter, number);
  m_disks.push_back(disk);
  return disk;
}

void Storage::Remove(const std::shared_ptr<Disk>& disk) {
  if (!disk) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (auto it = m_disks.begin(); it != m_disks.end();) {
    // Disks with the same nonzero device id leave together, as volumes of one device; 0 ties a
    // disk to no other.
    bool same = *it == disk || (disk->m_device != 0 && (*it)->m_device == disk->m_device);
    if (!same) {
      ++it;
      continue;
    }
    {
      // The inner block frees the disk's lock before the erase, which may destroy the disk and its
      // mutex.
      std::lock_guard<std::mutex> dg((*it)->m_lock);
      (*it)->m_present = false;
    }
    it = m_disks.erase(it);
  }
  // Covers a disk that is no longer in the list.
  std::lock_guard<std::mutex> dg(disk->m_lock);
  disk->m_present = false;
}

std::shared_ptr<Disk> Storage::ByLetter(wchar_t letter) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  wchar_t upper = letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
  for (auto& d : m_disks)
    if (d->m_letter == upper) return d;
  return nullptr;
}

std::shared_ptr<Disk> Storage::ByNumber(int number) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Without this, -1 would find the first disk that has no physical number.
  if (number < 0) return nullptr;
  for (auto& d : m_disks)
    if (d->m_number == number) return d;
  return nullptr;
}

std::vector<std::shared_ptr<Disk>> Storage::Disks() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_disks;
}

// Bit 0 stands for A: drives A, C and D give 0x0D.
uint32_t Storage::LetterMask() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  uint32_t mask = 0;
  for (auto& d : m_disks)
    if (d->m_letter >= L'A' && d->m_letter <= L'Z') mask |= 1u << (d->m_letter - L'A');
  return mask;
}

uint32_t Storage::NewDeviceId() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_nextDevice++;
}

// The registry keeps ownership, so the pointer is good only until the next Clear or Reset; null
// when no player is attached.
PlayerFaces* Storage::Player() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_player.get();
}

MassStoragePlayer* Storage::DefaultPlayer() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_player ? &m_player->Msc() : nullptr;
}

}  // namespace kvsim
