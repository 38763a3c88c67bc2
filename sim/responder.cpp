/*
 * Answers one SCSI command at a time against a shared PlayerModel and keeps a record of what
 * passed. Execute is the way in: it tells the request listener, then under m_lock picks a fault,
 * has Answer produce the reply or sense data, trims the reply, and logs the exchange. Answer
 * splits the work by operation code: AnswerVendor checks sub-command, CDB length and data phase
 * before it touches the model, and AnswerStandard serves INQUIRY, READ CAPACITY and the 10-byte
 * reads and writes. Both listeners run with the lock released, the reset listener last.
 */
#include "responder.h"

#include <algorithm>

namespace kvsim {

namespace {

// The player's own reading of its reply lengths. It is kept apart from the
// program's on purpose: a test that runs one against the other then checks
// both readings of the protocol.
const size_t kInquiryDataLength = 36;  // standard INQUIRY data the player has
const size_t kVersionInfoLength = 52;
const size_t kMediaInfoType8Length = 12;
const size_t kDriveInfoType11Length = 16;

// Bytes of the information types the program never reads: recognisable in
// a dump as base + type in every byte.
const uint8_t kMediaFiller = 0xD0;
const uint8_t kDriveFiller = 0xE0;
const uint8_t kPropertyFiller = 0xF0;

enum class Phase { kNone, kIn, kOut };

// Low byte first, unlike PutBE: 0x00000140 is appended as 40 01 00 00. The RAM sizes among the
// device properties use this order.
void PutLE32(std::vector<uint8_t>* v, uint32_t value) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The sum wraps at one byte, so base 0xF0 with type 0x20 gives 0x10.
std::vector<uint8_t> Filler(uint8_t base, uint8_t type, size_t length) {
  return std::vector<uint8_t>(length, static_cast<uint8_t>(base + type));
}

// Overwrites bytes in place, so v must already hold pos + n bytes, and PadField must return at
// least n characters.
void PutText(std::vector<uint8_t>* v, size_t pos, const std::string& text, size_t n) {
  std::string s = PadField(text, n);
  for (size_t i = 0; i < n; ++i) (*v)[pos + i] = static_cast<uint8_t>(s[i]);
}

ScsiResponse Good(std::vector<uint8_t> reply = {}) {
  ScsiResponse r;
  r.reply = std::move(reply);
  return r;
}

ScsiResponse Check(const SenseData& sense) { return CheckConditionResponse(sense); }

ScsiResponse Refuse(uint16_t status) { return Check(MakeDeviceStatusSense(status)); }

ScsiResponse Illegal(uint8_t asc) { return Check(MakeSense(KVRX_SENSE_KEY_ILLEGAL_REQUEST, asc, 0)); }

ScsiResponse UnknownCommand() { return Illegal(KVRX_ASC_INVALID_OPERATION_CODE); }

// Turns a PlayerModel result into an answer: 0 means success with no reply bytes, and other values
// travel to the host as device status sense.
ScsiResponse DeviceResult(uint16_t status) { return status == 0 ? Good() : Refuse(status); }

// A data phase that contradicts the command: the player refuses it rather
// than guess which side is right.
bool PhaseMatches(const ScsiRequest& rq, Phase phase) {
  switch (phase) {
    case Phase::kIn:
      return rq.direction == Direction::kToHost && rq.dataOut.empty();
    case Phase::kNone:
      return rq.direction == Direction::kToDevice && rq.dataOut.empty();
    case Phase::kOut:
      // Only the direction is checked here. How many bytes must follow depends on the command, so
      // the write and allocate handlers compare the length themselves.
      return rq.direction == Direction::kToDevice;
  }
  return false;
}

// Says which data phase a vendor sub-command needs, and whether it exists under this operation
// code. AnswerVendor uses one switch for both codes, so this is what stops a read sub-command sent
// with the write code from running. Every code other than KVRX_OP_VENDOR_READ is taken as the
// write code; Answer passes only those two. A new sub-command needs an entry here as well as a
// case there.
Phase VendorPhase(uint8_t op, uint8_t sub, bool* known) {
  *known = true;
  if (op == KVRX_OP_VENDOR_READ) {
    switch (sub) {
      case KVRX_CMD_GET_PROTOCOL_VERSION:
      case KVRX_CMD_GET_LOGICAL_MEDIA_INFO:
      case KVRX_CMD_GET_LOGICAL_TABLE:
      case KVRX_CMD_GET_LOGICAL_DRIVE_INFO:
      case KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR:
      case KVRX_CMD_GET_CHIP_MAJOR_REV_ID:
      case KVRX_CMD_GET_CHIP_SERIAL_NUMBER:
      case KVRX_CMD_GET_ROM_REV_ID:
      case KVRX_CMD_GET_JANUS_STATUS:
      case KVRX_CMD_GET_DEVICE_PROPERTIES:
        return Phase::kIn;
    }
  } else {
    switch (sub) {
      case KVRX_CMD_ALLOCATE_LOGICAL_MEDIA:
      case KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR:
        return Phase::kOut;
      case KVRX_CMD_ERASE_LOGICAL_MEDIA:
      case KVRX_CMD_SET_LOGICAL_DRIVE_INFO:
      case KVRX_CMD_ERASE_LOGICAL_DRIVE:
      case KVRX_CMD_CHIP_RESET:
      case KVRX_CMD_INITIALIZE_JANUS:
      case KVRX_CMD_RESET_TO_RECOVERY:
      case KVRX_CMD_INITIALIZE_DATA_STORE:
      case KVRX_CMD_RESET_TO_UPDATER:
        return Phase::kNone;
    }
  }
  *known = false;
  return Phase::kNone;
}

// The three version numbers take 6 bytes, and 46 filler bytes bring the reply to 52. The filler is
// 0xE0 + type, so component and product version replies can be told apart in a dump.
std::vector<uint8_t> VersionReply(const Version& v, uint8_t type) {
  std::vector<uint8_t> r;
  PutBE(&r, v.major, 2);
  PutBE(&r, v.minor, 2);
  PutBE(&r, v.revision, 2);
  std::vector<uint8_t> rest = Filler(kDriveFiller, type, kVersionInfoLength - r.size());
  r.insert(r.end(), rest.begin(), rest.end());
  return r;
}

}  // namespace

SenseData MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  SenseData s{};
  s[0] = KVRX_SENSE_RESPONSE_CODE;
  s[KVRX_SENSE_OFFSET_KEY] = key;
  s[KVRX_SENSE_OFFSET_ADDITIONAL_LENGTH] = KVRX_SENSE_ADDITIONAL_LENGTH;
  s[KVRX_SENSE_OFFSET_ASC] = asc;
  s[KVRX_SENSE_OFFSET_ASCQ] = ascq;
  return s;
}

// The status is split over two bytes: 0x0102 becomes ASC 01 and ASCQ 02. The second cast keeps
// just the low byte.
SenseData MakeDeviceStatusSense(uint16_t status) {
  return MakeSense(KVRX_SENSE_KEY_VENDOR_SPECIFIC, static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status));
}

ScsiResponse CheckConditionResponse(const SenseData& sense) {
  ScsiResponse r;
  r.status = ScsiStatus::kCheckCondition;
  r.sense = sense;
  return r;
}

std::vector<uint8_t> StandardInquiryData(const InquiryIdentity& identity, bool removable) {
  std::vector<uint8_t> r(kInquiryDataLength, 0);
  r[0] = 0x00;  // direct-access block device
  // Bit 7 marks the medium as removable.
  r[1] = removable ? 0x80 : 0x00;
  r[2] = 0x02;
  r[3] = 0x02;
  // The additional length counts the bytes after this one: 36 - 5 = 31.
  r[4] = static_cast<uint8_t>(kInquiryDataLength - 5);
  // The three fields fill bytes 8 to 15, 16 to 31 and 32 to 35, which is exactly the rest of the
  // 36 bytes.
  PutText(&r, 8, identity.vendor, 8);
  PutText(&r, 16, identity.product, 16);
  PutText(&r, 32, identity.revision, 4);
  return r;
}

// Appends the low `bytes` bytes of value, highest first, and drops anything above them: 0x1234 in
// 2 bytes gives 12 34, in 1 byte just 34.
void PutBE(std::vector<uint8_t>* v, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) v->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must make sure that pos + bytes lies within v; the handlers do so by checking the CDB
// or data length first. At most 8 bytes fit the result.
uint64_t GetBE(const std::vector<uint8_t>& v, size_t pos, int bytes) {
  uint64_t x = 0;
  for (int i = 0; i < bytes; ++i) x = (x << 8) | v[pos + i];
  return x;
}

// Leaves skip at 0 and times at 1, as the other factories do, so the fault strikes the first
// matching command once unless the caller changes those fields before AddFault.
Fault Fault::CheckCondition(uint8_t opcode, int subCommand, const SenseData& sense) {
  Fault f;
  f.kind = Kind::kCheckCondition;
  f.opcode = opcode;
  f.subCommand = subCommand;
  f.sense = sense;
  return f;
}

Fault Fault::DeviceStatus(uint8_t opcode, int subCommand, uint16_t status) {
  return CheckCondition(opcode, subCommand, MakeDeviceStatusSense(status));
}

// The limit only shortens: a reply that is already no longer than `bytes` goes out unchanged.
Fault Fault::ShortReply(uint8_t opcode, int subCommand, uint32_t bytes) {
  Fault f;
  f.kind = Kind::kShortReply;
  f.opcode = opcode;
  f.subCommand = subCommand;
  f.replyBytes = bytes;
  return f;
}

Fault Fault::TableOverclaim(uint16_t claimedEntries) {
  Fault f;
  f.kind = Kind::kTableOverclaim;
  f.opcode = KVRX_OP_VENDOR_READ;
  f.subCommand = KVRX_CMD_GET_LOGICAL_TABLE;
  f.claimedEntries = claimedEntries;
  return f;
}

// The largest size_t stands for no limit, because std::min in Execute then picks the real payload
// size.
Responder::Responder(PlayerModel& player) : m_player(player), m_logByteLimit(static_cast<size_t>(-1)) {}

std::vector<Exchange> Responder::Exchanges() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_log;
}

size_t Responder::ExchangeCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_log.size();
}

void Responder::ClearExchanges() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_log.clear();
}

// Applies to exchanges logged from now on; entries already in the log keep the bytes they have.
void Responder::SetLogByteLimit(size_t bytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_logByteLimit = bytes;
}

// The counters start at 0, so commands that came before the fault was added do not count towards
// its skip. The order of adding matters: MatchFault prefers the earlier fault.
void Responder::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.push_back({fault, 0, 0});
}

void Responder::ClearFaults() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.clear();
}

// Execute works on a copy of the listener, so a command already under way may still call the
// previous one after this returns.
void Responder::SetResetListener(std::function<void(const ResetRecord&)> listener) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_resetListener = std::move(listener);
}

void Responder::SetRequestListener(std::function<void(const ScsiRequest&)> listener) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_requestListener = std::move(listener);
}

// Picks the fault that strikes this command and updates the counters, so it must run once per
// command. With skip 2 and times 1, the first two matching commands pass, the third is struck and
// the fourth passes again. The result points into m_faults and holds only while the caller keeps
// m_lock and the list is unchanged.
const Fault* Responder::MatchFault(const std::vector<uint8_t>& cdb) {
  if (cdb.empty()) return nullptr;
  const Fault* chosen = nullptr;
  for (ArmedFault& a : m_faults) {
    const Fault& f = a.fault;
    if (f.opcode != cdb[0]) continue;
    // A negative subCommand matches any second byte. A one-byte CDB cannot match a fault that
    // names a sub-command.
    if (f.subCommand >= 0 && (cdb.size() < 2 || cdb[1] != f.subCommand)) continue;
    // Counted before the test of chosen, so a later fault also sees commands that an earlier one
    // strikes. If two faults match and the second has skip 1, the first strikes command one and
    // the second strikes command two.
    ++a.seen;
    if (chosen || a.seen <= f.skip) continue;
    // With times at 0 the fault never runs out.
    if (f.times != 0 && a.struck >= f.times) continue;
    ++a.struck;
    chosen = &f;
  }
  return chosen;
}

ScsiResponse Responder::Execute(const ScsiRequest& request) {
  std::function<void(const ScsiRequest&)> arrived;
  {
    // The listener is copied so that it can run without the lock. It may then call back into the
    // responder, for example to read the log; with the non-recursive mutex held, that would
    // deadlock.
    std::lock_guard<std::mutex> hold(m_lock);
    arrived = m_requestListener;
  }
  if (arrived) arrived(request);
  bool reset = false;
  ResetRecord record{ResetKind::kChipReset, 0};
  std::function<void(const ResetRecord&)> listener;
  ScsiResponse response;
  {
    // One hold of the lock covers the fault choice, the effect on the player and the log entry, so
    // the log order is the order in which commands reached the player. It also keeps the fault
    // pointer valid.
    std::lock_guard<std::mutex> hold(m_lock);
    const Fault* fault = MatchFault(request.cdb);
    response = Answer(request, fault, &reset);
    if (response.status == ScsiStatus::kGood) {
      // Trimmed after the command has run, so its effect on the player stays. The host's limit
      // follows: a 512-byte reply cut to 100 by the fault becomes 64 for a 64-byte buffer.
      if (fault && fault->kind == Fault::Kind::kShortReply && response.reply.size() > fault->replyBytes)
        response.reply.resize(fault->replyBytes);
      // The player sends at most what the host's buffer takes.
      if (response.reply.size() > request.replyLength) response.reply.resize(request.replyLength);
    } else {
      // A refusal carries sense data alone, so the log shows replySent as 0.
      response.reply.clear();
    }

    Exchange e;
    e.cdb = request.cdb;
    e.direction = request.direction;
    e.dataOutLength = request.dataOut.size();
    // The copy may be cut while the length beside it is not: with a limit of 16, a 512-byte data
    // phase keeps 16 bytes and logs dataOutLength 512. The reply below is treated the same way.
    e.dataOut.assign(request.dataOut.begin(), request.dataOut.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                            m_logByteLimit, request.dataOut.size())));
    e.replyLength = request.replyLength;
    e.timeoutSeconds = request.timeoutSeconds;
    e.lun = request.lun;
    e.status = response.status;
    e.replySent = response.reply.size();
    e.reply.assign(response.reply.begin(), response.reply.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                        m_logByteLimit, response.reply.size())));
    e.sense = response.sense;
    e.faulted = fault != nullptr;
    m_log.push_back(std::move(e));

    // Read while the lock is still held, so that another command cannot change the list between
    // the answer and this read.
    if (reset && !m_player.resets.empty()) record = m_player.resets.back();
    listener = m_resetListener;
  }
  // The exchange is already logged here, and the lock is free, so the listener can look at the log
  // or send further commands.
  if (reset && listener) listener(record);
  return response;
}

// Runs with m_lock held. The empty CDB is turned away first because the lines below read cdb[0]. A
// check-condition fault returns before any handler is reached, which is why the struck command
// leaves the player unchanged.
ScsiResponse Responder::Answer(const ScsiRequest& request, const Fault* fault, bool* reset) {
  if (request.cdb.empty()) return UnknownCommand();
  if (fault && fault->kind == Fault::Kind::kCheckCondition) return Check(fault->sense);
  uint8_t op = request.cdb[0];
  if (op == KVRX_OP_VENDOR_READ || op == KVRX_OP_VENDOR_WRITE) return AnswerVendor(request, fault, reset);
  return AnswerStandard(request);
}

// The order of the checks decides the sense data: an unknown sub-command gives an invalid
// operation code, and a known one with the wrong length or data phase gives an invalid field. Once
// past them, the cases index the CDB up to byte 14 without further tests.
ScsiResponse Responder::AnswerVendor(const ScsiRequest& rq, const Fault* fault, bool* reset) {
  const std::vector<uint8_t>& cdb = rq.cdb;
  if (cdb.size() < 2) return UnknownCommand();
  uint8_t op = cdb[0], sub = cdb[1];
  bool known = false;
  Phase phase = VendorPhase(op, sub, &known);
  if (!known) return UnknownCommand();
  if (cdb.size() != KVRX_CDB_LENGTH_VENDOR || !PhaseMatches(rq, phase)) return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
  PlayerModel& p = m_player;
  std::vector<uint8_t> r;

  switch (sub) {
    case KVRX_CMD_GET_PROTOCOL_VERSION:
      return Good({p.protocolMajor, p.protocolMinor});

    case KVRX_CMD_GET_CHIP_MAJOR_REV_ID:
      PutBE(&r, p.chipMajorRevId, 2);
      return Good(r);

    case KVRX_CMD_GET_ROM_REV_ID:
      PutBE(&r, p.romRevId, 2);
      return Good(r);

    case KVRX_CMD_GET_LOGICAL_MEDIA_INFO: {
      uint8_t type = cdb[2];
      switch (type) {
        case MEDIA_INFO_TYPE_0:
          return Good(Filler(kMediaFiller, type, 2));
        case MEDIA_INFO_CAPACITY:
          PutBE(&r, p.mediaCapacityBytes, 8);
          return Good(r);
        case MEDIA_INFO_TYPE_5:
          return Good(Filler(kMediaFiller, type, 1));
        case MEDIA_INFO_PHYSICAL_TYPE:
          return Good({p.physicalMediaType, 0, 0, 0});
        case MEDIA_INFO_TYPE_7:
          return Good(Filler(kMediaFiller, type, 4));
        case MEDIA_INFO_TYPE_8:
          return Good(Filler(kMediaFiller, type, kMediaInfoType8Length));
        case MEDIA_INFO_VOLUME_FLAG:
          return Good({static_cast<uint8_t>(p.volumeFlag ? 1 : 0)});
        case MEDIA_INFO_PAGE_SIZE:
          PutBE(&r, p.nandPageSize, 4);
          return Good(r);
        case MEDIA_INFO_MAKER_ID:
          PutBE(&r, p.nandMakerId, 4);
          return Good(r);
        case MEDIA_INFO_NAND_ID:
          return Good(std::vector<uint8_t>(p.nandId, p.nandId + 8));
        case MEDIA_INFO_CHIP_SELECTS:
          PutBE(&r, p.chipSelects, 4);
          return Good(r);
      }
      // The CDB was well formed but named a type the player does not have, so the refusal is a
      // device status rather than sense key 5.
      return Refuse(KVRX_STATUS_INVALID_MEDIA_INFO);
    }

    case KVRX_CMD_GET_LOGICAL_DRIVE_INFO: {
      // The drive is looked up before the type is read, so a request wrong in both reports the
      // drive number.
      LogicalDrive* d = p.FindDrive(cdb[2]);
      if (!d) return Refuse(KVRX_STATUS_INVALID_DRIVE_NUMBER);
      uint8_t type = cdb[3];
      switch (type) {
        case DRIVE_INFO_SECTOR_SIZE:
          PutBE(&r, d->sectorSize, 4);
          return Good(r);
        case DRIVE_INFO_TYPE_1:
        case DRIVE_INFO_TYPE_3:
        case DRIVE_INFO_TYPE_5:
          return Good(Filler(kDriveFiller, type, 4));
        case DRIVE_INFO_TYPE_2:
          return Good(Filler(kDriveFiller, type, 8));
        case DRIVE_INFO_SECTOR_COUNT:
          PutBE(&r, d->sectorCount, 8);
          return Good(r);
        case DRIVE_INFO_TYPE_6:
        case DRIVE_INFO_TYPE_9:
          return Good(Filler(kDriveFiller, type, 1));
        case DRIVE_INFO_COMPONENT_VERSION:
          return Good(VersionReply(d->componentVersion, type));
        case DRIVE_INFO_PRODUCT_VERSION:
          return Good(VersionReply(d->productVersion, type));
        case DRIVE_INFO_TYPE_10:
          return Good(Filler(kDriveFiller, type, 2));
        case DRIVE_INFO_TYPE_11:
          return Good(Filler(kDriveFiller, type, kDriveInfoType11Length));
      }
      return Refuse(KVRX_STATUS_INVALID_DRIVE_INFO);
    }

    // The reply is a 2-byte count and then 11 bytes per drive: number, type, tag and an 8-byte
    // size. Asked for 3 entries with 5 drives present, it claims 3 and sends 2 + 33 = 35 bytes.
    case KVRX_CMD_GET_LOGICAL_TABLE: {
      size_t asked = cdb[2];
      size_t n = std::min(asked, p.drives.size());
      uint16_t claimed = static_cast<uint16_t>(n);
      if (fault && fault->kind == Fault::Kind::kTableOverclaim) {
        // Asked for 3 with claimedEntries 0, the count says 4. With 5 drives, 4 entries follow;
        // with 2 drives, just 2 do, and the count exceeds the data. Since asked is one byte, asked
        // + 1 is at most 256 and fits.
        claimed = fault->claimedEntries ? fault->claimedEntries : static_cast<uint16_t>(asked + 1);
        n = std::min<size_t>(claimed, p.drives.size());
      }
      PutBE(&r, claimed, 2);
      for (size_t i = 0; i < n; ++i) {
        const LogicalDrive& d = p.drives[i];
        r.push_back(d.number);
        r.push_back(static_cast<uint8_t>(d.type));
        r.push_back(d.tag);
        PutBE(&r, d.SizeBytes(), 8);
      }
      return Good(r);
    }

    case KVRX_CMD_ALLOCATE_LOGICAL_MEDIA: {
      size_t n = cdb[2];
      // Too little data is refused before the model sees any entry; bytes beyond the n entries are
      // ignored.
      if (rq.dataOut.size() < KVRX_TABLE_ENTRY_LENGTH_OUT * n) return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      std::vector<AllocationRequest> entries;
      for (size_t i = 0; i < n; ++i) {
        size_t pos = KVRX_TABLE_ENTRY_LENGTH_OUT * i;
        AllocationRequest e;
        e.type = rq.dataOut[pos];
        e.tag = rq.dataOut[pos + 1];
        // Entries coming in are a type, a tag and an 8-byte size. They carry no drive number,
        // unlike those in the table reply.
        e.sizeBytes = GetBE(rq.dataOut, pos + 2, 8);
        entries.push_back(e);
      }
      return DeviceResult(p.Allocate(entries));
    }

    case KVRX_CMD_ERASE_LOGICAL_MEDIA: {
      uint8_t flag = cdb[2];
      if (flag != KVRX_ERASE_INCLUDING_JANUS && flag != KVRX_ERASE_EXCEPT_JANUS)
        return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      return DeviceResult(p.EraseMedia(flag == KVRX_ERASE_EXCEPT_JANUS));
    }

    case KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR: {
      // Drive number at byte 2, first sector in bytes 3 to 10, sector count in bytes 11 to 14. On
      // a non-zero status, whatever is in r is dropped.
      uint16_t status = p.ReadSectors(cdb[2], GetBE(cdb, 3, 8), GetBE(cdb, 11, 4), &r);
      return status ? Refuse(status) : Good(r);
    }

    case KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR: {
      // The drive is needed here for its sector size. An unknown drive is therefore a device
      // status, while a wrong data length is sense key 5.
      LogicalDrive* d = p.FindDrive(cdb[2]);
      if (!d) return Refuse(KVRX_STATUS_INVALID_DRIVE_NUMBER);
      uint64_t count = GetBE(cdb, 11, 4);
      // The data phase carries exactly the sectors the CDB announces.
      if (rq.dataOut.size() != count * d->sectorSize) return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      return DeviceResult(p.WriteSectors(cdb[2], GetBE(cdb, 3, 8), count, rq.dataOut.data(), rq.dataOut.size()));
    }

    case KVRX_CMD_SET_LOGICAL_DRIVE_INFO: {
      Version v;
      v.major = static_cast<uint16_t>(GetBE(cdb, 4, 2));
      v.minor = static_cast<uint16_t>(GetBE(cdb, 6, 2));
      v.revision = static_cast<uint16_t>(GetBE(cdb, 8, 2));
      return DeviceResult(p.SetDriveVersion(cdb[2], cdb[3], v));
    }

    case KVRX_CMD_ERASE_LOGICAL_DRIVE:
      return DeviceResult(p.EraseDrive(cdb[2]));

    case KVRX_CMD_GET_CHIP_SERIAL_NUMBER:
      // The size comes as a 2-byte number, so a host can learn the length first and then ask for
      // that many bytes.
      if (cdb[2] == CHIP_SERIAL_NUMBER_SIZE) {
        PutBE(&r, p.serialNumber.size(), 2);
        return Good(r);
      }
      if (cdb[2] == CHIP_SERIAL_NUMBER_BYTES) return Good(p.serialNumber);
      return Refuse(KVRX_STATUS_INVALID_INFORMATION);

    case KVRX_CMD_GET_JANUS_STATUS:
      return Good({static_cast<uint8_t>(p.janusStoreBad ? 1 : 0)});

    case KVRX_CMD_INITIALIZE_JANUS:
      p.InitializeJanus();
      return Good();

    case KVRX_CMD_INITIALIZE_DATA_STORE:
      p.InitializeDataStore(cdb[2]);
      return Good();

    case KVRX_CMD_GET_DEVICE_PROPERTIES:
      if (cdb[2] == DEVICE_PROPERTY_EXTERNAL_RAM_MB) {
        PutLE32(&r, p.externalRamMb);
        return Good(r);
      }
      if (cdb[2] == DEVICE_PROPERTY_VIRTUAL_RAM_MB) {
        PutLE32(&r, p.virtualRamMb);
        return Good(r);
      }
      // Other properties are answered with filler instead of being refused, unlike unknown media
      // and drive information types.
      return Good(Filler(kPropertyFiller, cdb[2], 4));

    case KVRX_CMD_CHIP_RESET:
      // The reset is only recorded and flagged here. The lock is held at this point, so calling
      // the reset listener is left to Execute.
      p.RecordReset(ResetKind::kChipReset, 0);
      *reset = true;
      return Good();

    case KVRX_CMD_RESET_TO_RECOVERY:
      p.RecordReset(ResetKind::kResetToRecovery, 0);
      *reset = true;
      return Good();

    case KVRX_CMD_RESET_TO_UPDATER:
      // Bytes 2 to 5 of the CDB hold a 32-bit value that is kept with the reset record.
      p.RecordReset(ResetKind::kResetToUpdater, static_cast<uint32_t>(GetBE(cdb, 2, 4)));
      *reset = true;
      return Good();
  }
  // Every sub-command VendorPhase accepts has a case above; one added there alone would end up
  // here.
  return UnknownCommand();
}

// Relies on Answer for a non-empty CDB. These commands reach a drive through the request's LUN,
// not through a drive number in the CDB as the vendor commands do.
ScsiResponse Responder::AnswerStandard(const ScsiRequest& rq) {
  const std::vector<uint8_t>& cdb = rq.cdb;
  PlayerModel& p = m_player;
  switch (cdb[0]) {
    case KVRX_OP_INQUIRY: {
      // Bit 0 of byte 1 asks for a vital product data page instead of the standard data, and is
      // refused.
      if (cdb.size() != KVRX_CDB_LENGTH_INQUIRY || !PhaseMatches(rq, Phase::kIn) || (cdb[1] & 1))
        return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      std::vector<uint8_t> r = StandardInquiryData(p.CurrentIdentity(), true);
      // Bytes 3 and 4 give the length the host allows: 00 05 cuts the 36 bytes to 5. Execute may
      // cut further to fit the buffer.
      size_t allocation = (static_cast<size_t>(cdb[3]) << 8) | cdb[4];
      if (r.size() > allocation) r.resize(allocation);
      return Good(r);
    }

    case KVRX_OP_READ_CAPACITY: {
      if (cdb.size() != KVRX_CDB_LENGTH_10 || !PhaseMatches(rq, Phase::kIn))
        return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      LogicalDrive* d = p.DataVolume(rq.lun);
      // An empty volume has no last sector: the subtraction below would wrap to a huge number, so
      // it is reported as having no medium.
      if (!d || d->sectorCount == 0) return Check(MakeSense(KVRX_SENSE_KEY_NOT_READY, KVRX_ASC_MEDIUM_NOT_PRESENT, 0));
      std::vector<uint8_t> r;
      uint64_t last = d->sectorCount - 1;
      // The reply holds the last address, not the count: 1000 sectors give 999. An address that
      // does not fit in 32 bits is sent as FFFFFFFF.
      PutBE(&r, last > 0xFFFFFFFFull ? 0xFFFFFFFFull : last, 4);
      PutBE(&r, d->sectorSize, 4);
      return Good(r);
    }

    case KVRX_OP_READ10:
    case KVRX_OP_WRITE10: {
      bool write = cdb[0] == KVRX_OP_WRITE10;
      if (cdb.size() != KVRX_CDB_LENGTH_10 || !PhaseMatches(rq, write ? Phase::kOut : Phase::kIn))
        return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
      LogicalDrive* d = p.DataVolume(rq.lun);
      if (!d) return Check(MakeSense(KVRX_SENSE_KEY_NOT_READY, KVRX_ASC_MEDIUM_NOT_PRESENT, 0));
      uint64_t lba = GetBE(cdb, 2, 4), count = GetBE(cdb, 7, 2);
      // The first test keeps sectorCount - lba from wrapping. With 100 sectors, lba 98 and count 2
      // pass, count 3 is refused, and lba 100 passes only with count 0.
      if (lba > d->sectorCount || count > d->sectorCount - lba)
        return Check(MakeSense(KVRX_SENSE_KEY_ILLEGAL_REQUEST, KVRX_ASC_LBA_OUT_OF_RANGE, 0));
      if (write) {
        // Checked before the loop, so that each sector written has its full data and a mismatch
        // changes nothing.
        if (rq.dataOut.size() != count * d->sectorSize) return Illegal(KVRX_ASC_INVALID_FIELD_IN_CDB);
        for (uint64_t s = 0; s < count; ++s) p.WriteSector(*d, lba + s, rq.dataOut.data() + s * d->sectorSize);
        return Good();
      }
      std::vector<uint8_t> r(static_cast<size_t>(count * d->sectorSize));
      for (uint64_t s = 0; s < count; ++s) p.ReadSector(*d, lba + s, r.data() + s * d->sectorSize);
      return Good(r);
    }
  }
  return UnknownCommand();
}

}  // namespace kvsim
