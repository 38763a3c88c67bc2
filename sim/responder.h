// The simulated player's SCSI command responder: the other end of every
// command the program sends to the player as USB mass storage. A transport
// (the pass-through transport's simulated driver, the legacy ASPI layer, a
// test transport) hands it one command at a time:
//
//   in:  the CDB bytes, the data-out bytes, the length of the host's reply
//        buffer, the data direction, the timeout, the LUN (data volume) that
//        the handle addresses;
//   out: GOOD with the reply bytes the player sent (never more than the
//        host's buffer holds, possibly fewer: the transport zero-fills the
//        rest), or CHECK CONDITION with 18 bytes of fixed-format sense data.
//
// The responder answers as the player does (reply layouts, effects on the
// PlayerModel), keeps a log of every exchange, and can be told to fail a
// chosen command. Device refusals come as sense key 9 with the device status
// value in ASC/ASCQ; an unknown operation code or sub-command, a CDB that is
// too short, or a data phase that contradicts the CDB as sense key 5.
//
// Thread-safe: exchanges, the log and the fault list are serialised by one
// lock. The reset listener is called after the lock is released.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kvrx_protocol.h"
#include "player_model.h"

namespace kvsim {

enum class Direction : uint8_t {
  kToDevice,  // a data-out phase, or no data phase at all
  kToHost,    // a data-in phase
};

enum class ScsiStatus : uint8_t {
  kGood = 0x00,
  kCheckCondition = 0x02,
};

typedef std::array<uint8_t, KVRX_SENSE_LENGTH> SenseData;

struct ScsiRequest {
  std::vector<uint8_t> cdb;      // the CDB only: 6, 10 or 16 bytes
  std::vector<uint8_t> dataOut;  // the data-out phase; empty for none
  uint32_t replyLength = 0;      // bytes the host's buffer takes in a data-in phase
  Direction direction = Direction::kToDevice;
  uint32_t timeoutSeconds = 0;
  unsigned lun = 0;  // data volume the handle reaches; used by the standard commands
};

struct ScsiResponse {
  ScsiStatus status = ScsiStatus::kGood;
  std::vector<uint8_t> reply;  // with kGood: at most replyLength bytes
  SenseData sense{};           // with kCheckCondition; zero otherwise
};

// Fixed-format sense data: response code 0x70, the key at byte 2, the
// additional length 10 at byte 7, ASC at 12 and ASCQ at 13.
SenseData MakeSense(uint8_t key, uint8_t asc, uint8_t ascq);
// Sense key 9 with the 16-bit device status value in ASC (high) and ASCQ.
SenseData MakeDeviceStatusSense(uint16_t status);
// A check-condition answer carrying the sense.
ScsiResponse CheckConditionResponse(const SenseData& sense);

// Standard INQUIRY data (36 bytes) of a direct-access block device with the
// identity's fields blank-padded at offsets 8, 16 and 32.
std::vector<uint8_t> StandardInquiryData(const InquiryIdentity& identity, bool removable);

// CDB and reply fields are big-endian.
void PutBE(std::vector<uint8_t>* v, uint64_t value, int bytes);
uint64_t GetBE(const std::vector<uint8_t>& v, size_t pos, int bytes);

// One exchange as the log keeps it.
struct Exchange {
  std::vector<uint8_t> cdb;
  Direction direction = Direction::kToDevice;
  std::vector<uint8_t> dataOut;  // the first Responder::SetLogByteLimit bytes
  size_t dataOutLength = 0;      // the whole data-out phase
  uint32_t replyLength = 0;      // the host's buffer
  uint32_t timeoutSeconds = 0;
  unsigned lun = 0;
  ScsiStatus status = ScsiStatus::kGood;
  std::vector<uint8_t> reply;  // the first SetLogByteLimit bytes sent
  size_t replySent = 0;        // bytes sent
  SenseData sense{};
  bool faulted = false;  // an injected fault shaped the answer

  uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
  uint8_t SubCommand() const { return cdb.size() < 2 ? 0 : cdb[1]; }
};

// A failure the responder is told to show. It strikes the commands whose
// operation code (and, when subCommand is not -1, CDB byte 1) match: after
// `skip` matching commands have passed, the next `times` ones (0: all).
struct Fault {
  enum class Kind {
    kCheckCondition,  // answer with `sense`; the command has no effect
    kShortReply,      // the command runs, but only `replyBytes` bytes are sent
    kTableOverclaim,  // C0 05: the count field claims `claimedEntries`
                      // (0: one more than asked), entries fill what fits
  };
  Kind kind = Kind::kCheckCondition;
  uint8_t opcode = KVRX_OP_VENDOR_READ;
  int subCommand = -1;
  unsigned skip = 0;
  unsigned times = 1;
  SenseData sense{};
  uint32_t replyBytes = 0;
  uint16_t claimedEntries = 0;

  static Fault CheckCondition(uint8_t opcode, int subCommand, const SenseData& sense);
  static Fault DeviceStatus(uint8_t opcode, int subCommand, uint16_t status);
  static Fault ShortReply(uint8_t opcode, int subCommand, uint32_t bytes);
  static Fault TableOverclaim(uint16_t claimedEntries = 0);
};

class Responder {
 public:
  // The player is not owned and must outlive the responder.
  explicit Responder(PlayerModel& player);

  ScsiResponse Execute(const ScsiRequest& request);

  PlayerModel& Player() { return m_player; }

  std::vector<Exchange> Exchanges() const;  // a copy of the log
  size_t ExchangeCount() const;
  void ClearExchanges();
  // Data-out and reply bytes kept per logged exchange (default: all).
  void SetLogByteLimit(size_t bytes);

  void AddFault(const Fault& fault);
  void ClearFaults();

  // Called after every reset command (C1 31, C1 42, C1 44) that was
  // answered GOOD, outside the lock: the machine makes the player leave and
  // come back in its new face.
  void SetResetListener(std::function<void(const ResetRecord&)> listener);
  // Called as each request arrives, before it is answered, outside the
  // lock: a test sees what the host had done by then.
  void SetRequestListener(std::function<void(const ScsiRequest&)> listener);

 private:
  struct ArmedFault {
    Fault fault;
    unsigned seen = 0;
    unsigned struck = 0;
  };

  ScsiResponse Answer(const ScsiRequest& request, const Fault* fault, bool* reset);
  ScsiResponse AnswerVendor(const ScsiRequest& request, const Fault* fault, bool* reset);
  ScsiResponse AnswerStandard(const ScsiRequest& request);
  const Fault* MatchFault(const std::vector<uint8_t>& cdb);

  PlayerModel& m_player;
  mutable std::mutex m_lock;
  std::vector<Exchange> m_log;
  size_t m_logByteLimit;
  std::vector<ArmedFault> m_faults;
  std::function<void(const ResetRecord&)> m_resetListener;
  std::function<void(const ScsiRequest&)> m_requestListener;
};

}  // namespace kvsim
