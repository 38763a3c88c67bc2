// The 24 command classes against the simulated player. Each case shows the
// CDB, direction, data-out and timeout that reach the player as literal
// bytes of the command set's own examples, and the
// typed results parsed from the player's reply. The literal vectors are the
// check against a misreading shared by the command set and the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_model.h"
#include "responder.h"
#include "vendor_commands.h"

namespace {

using kvsim::Direction;
using kvsim::Exchange;
using kvsim::Fault;
using kvsim::LogicalDrive;
using kvsim::PlayerModel;
using kvsim::Responder;
using kvsim::ScsiRequest;
using kvsim::ScsiResponse;
using kvsim::ScsiStatus;

typedef std::vector<u8> Bytes;

// A test-only transport that keeps the frame's contract to the
// letter and hands the exchange to the simulated player's responder.
class TestSender {
 public:
  // Keeps a reference, so the Responder, and the player behind it, must outlive the sender. Both
  // the row loop and the fixture create them in the order player, responder, sender.
  explicit TestSender(Responder& responder) : m_responder(responder) {}

  ErrorCode SendDdiCommand(CKvDdiApi* command) {
    command->PrepareCommand();
    u32 n = 0;
    command->GetResponseSize(&n);
    CKvByteArray reply(n, "CKvByteArray");
    CKvByteArray* block = command->GetCommandBlock();
    u32 cdbLength = static_cast<u32>(command->GetCdbLength());
    ScsiRequest rq;
    for (u32 i = 0; i < block->GetCount(); ++i) {
      unsigned char b = 0;
      block->GetAt(i, &b);
      (i < cdbLength ? rq.cdb : rq.dataOut).push_back(b);
    }
    rq.replyLength = n;
    rq.direction = command->IsWrite() ? Direction::kToDevice : Direction::kToHost;
    rq.timeoutSeconds = command->GetTimeout();
    ScsiResponse answer = m_responder.Execute(rq);
    if (answer.status == ScsiStatus::kCheckCondition) {
      lastSense = answer.sense;
      return ERR_SCSI_SEND;
    }
    // The reply keeps its expected length; bytes the player did not send stay 0.
    for (u32 i = 0; i < n && i < answer.reply.size(); ++i) reply.SetAt(i, answer.reply[i]);
    if (command->IsWrite()) return ERR_SUCCESS;
    command->SetReceivedLength(static_cast<u32>(std::min<size_t>(n, answer.reply.size())));
    return command->ProcessResponse(&reply);
  }

  // Starts zeroed and is replaced on a check condition alone; a later good exchange does not clear
  // it. Read it only after a send has returned ERR_SCSI_SEND.
  kvsim::SenseData lastSense{};

 private:
  Responder& m_responder;
};

// What every caller does: a constructor error is returned
// without sending.
ErrorCode SendAsCallerDoes(TestSender& sender, CKvDdiApi& command) {
  // A command whose constructor failed must not reach the player. Tests pair this path with an
  // exchange count of 0 to prove that nothing was sent.
  if (command.GetLastError() != ERR_SUCCESS) return command.GetLastError();
  return sender.SendDdiCommand(&command);
}

// Copies the array into a vector so that gtest can compare and print it. The pointer is
// dereferenced at once, so a command's GetResponse() may be passed only after a reply has been
// processed.
Bytes ArrayBytes(CKvByteArray* a) {
  Bytes v(a->GetCount());
  if (!v.empty()) a->ReadBytes(v.data(), a->GetCount(), 0);
  return v;
}

// The caller owns the returned array, and the tests put it in a unique_ptr straight away. An empty
// input skips WriteBytes, since data() of an empty vector need not point at anything.
CKvByteArray* NewArray(const Bytes& bytes) {
  CKvByteArray* a = new CKvByteArray(static_cast<unsigned>(bytes.size()), "CKvByteArray");
  if (!bytes.empty()) a->WriteBytes(bytes.data(), static_cast<u32>(bytes.size()), 0);
  return a;
}

// Byte i is seed + 13 * i modulo 256, so seed 3 gives 3, 16, 29 and so on. Because 13 is odd, the
// values repeat only after 256 bytes, which makes a byte that is dropped or moved by a few places
// visible in a comparison.
Bytes Pattern(size_t n, u8 seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + i * 13);
  return b;
}

// Builds a version from three plain 16-bit numbers. V(0x0102, 0x0304, 0x0506) ends up in a
// CKvSetLogicalDriveInfo CDB as the bytes 01 02 03 04 05 06, high byte first.
CKvVersionInfo V(u16 a, u16 b, u16 c) {
  CKvVersionInfo v("CKvVersionInfo");
  v.SetMajor(a, false);
  v.SetMinor(b, false);
  v.SetRevision(c, false);
  return v;
}

// The first three parameters share one type, so swapping them still compiles; the order is number,
// type, tag.
AllocationEntry Entry(u8 number, u8 type, u8 tag, u64 size) {
  AllocationEntry e;
  e.driveNumber = number;
  e.type = type;
  e.tag = tag;
  e.size = size;
  return e;
}

// Seven entries, the first of them (drive 1, type 1, tag 0x50, size
// 0x20000).
AllocationTable SevenEntries() {
  // Zero-initialised, so the slots after the seven filled ones hold zeros. The count must stay in
  // step with the assignments below, because it also becomes byte 2 of the allocate CDB.
  AllocationTable t = {};
  t.count = 7;
  t.entries[0] = Entry(1, System_t, 0x50, 0x20000);
  t.entries[1] = Entry(2, Data_t, 0x0A, 0);
  // The size 10000 is 0x2710 and appears in the expected data-out as 27 10 at the end of the third
  // entry. The other non-zero sizes have zero low bytes, so this is the entry that exercises the
  // last byte of the size field.
  t.entries[2] = Entry(3, HiddenData_t, 0x0B, 10000);
  t.entries[3] = Entry(4, HiddenData_t, 0x0C, 0);
  t.entries[4] = Entry(5, System_t, 0x60, 0x40000);
  t.entries[5] = Entry(6, System_t, 0x70, 0x18000);
  t.entries[6] = Entry(7, Data_t, 0x1A, 0x100000);
  return t;
}

// A row is data plus three callbacks. The test loop runs setup on a fresh player, then make, then
// the send; it compares the logged exchange with the literal fields and calls check last, when the
// reply has been parsed.
struct Case {
  std::string name;
  std::function<void(PlayerModel&)> setup;
  // A factory rather than a ready object, so the command is built after the player's set-up and is
  // owned by the loop iteration that uses it.
  std::function<std::unique_ptr<CKvDdiApi>()> make;
  // The length is part of the comparison: 16 bytes for the vendor commands, 10 for the capacity,
  // read and write commands and 6 for the inquiry.
  Bytes cdb;
  Direction direction;
  Bytes dataOut;
  u32 timeout;
  u32 replyLength;
  std::function<void(CKvDdiApi&, PlayerModel&)> check;
};

// Lets a row's check take the concrete command class while the table stores one common signature.
// The static_cast is not verified at run time, so T must be the class that the same row's make
// creates. T has to be written out at the call because it cannot be deduced from a lambda. The
// callback is captured by value and so outlives the expression that built the row.
template <typename T>
std::function<void(CKvDdiApi&, PlayerModel&)> Typed(std::function<void(T&, PlayerModel&)> f) {
  return [f](CKvDdiApi& c, PlayerModel& p) { f(static_cast<T&>(c), p); };
}

// Rows without set-up need a real function, because the loop calls setup unconditionally and
// calling an empty std::function throws.
void NoSetup(PlayerModel&) {}

// Lives at namespace scope because the allocate row's factory takes its address without capturing
// anything and runs long after the table of rows has been built.
const AllocationTable kSeven = SevenEntries();

// One row per command: name, player set-up, construction; then the CDB, the
// direction, the data-out, the timeout and the reply length that must reach
// the player; then the typed results.
// clang-format off
std::vector<Case> Cases() {
  const Direction R = Direction::kToHost, W = Direction::kToDevice;
  // Rows of the same class must stay next to each other. The test counts classes by noticing when
  // the name changes from one row to the next, so a stray row elsewhere would be counted as a 25th
  // class.
  std::vector<Case> cases;

  cases.push_back({"CKvGetProtocolVersion", NoSetup,
                   [] { return std::make_unique<CKvGetProtocolVersion>("CKvGetProtocolVersion"); },
                   {0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 2,
                   Typed<CKvGetProtocolVersion>([](CKvGetProtocolVersion& c, PlayerModel&) {
                     // The start values differ from the expected 5 and 0, so a getter that returns
                     // 0 without writing its output would still fail the row.
                     u8 major = 0, minor = 9;
                     EXPECT_EQ(c.GetMajor(&major), 0);
                     EXPECT_EQ(c.GetMinor(&minor), 0);
                     EXPECT_EQ(major, 5);
                     EXPECT_EQ(minor, 0);
                   })});

  cases.push_back({"CKvGetChipMajorRevId", NoSetup,
                   [] { return std::make_unique<CKvGetChipMajorRevId>("CKvGetChipMajorRevId"); },
                   {0xC0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 2,
                   Typed<CKvGetChipMajorRevId>([](CKvGetChipMajorRevId& c, PlayerModel&) {
                     u16 v = 0;
                     EXPECT_EQ(c.GetValue(&v), 0);
                     EXPECT_EQ(v, 0x3780);
                   })});

  cases.push_back({"CKvGetROMRevId", NoSetup, [] { return std::make_unique<CKvGetROMRevId>("CKvGetROMRevId"); },
                   {0xC0, 0x37, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 2,
                   Typed<CKvGetROMRevId>([](CKvGetROMRevId& c, PlayerModel&) {
                     // The value comes from the player only while g_romIdOverride is 0. An
                     // override left behind by another test would replace the 2 expected here.
                     u16 v = 0;
                     EXPECT_EQ(c.GetValue(&v), 0);
                     EXPECT_EQ(v, 0x0002);
                   })});

  // the volume flag query goes out as C0 02 09.
  cases.push_back({"CKvGetLogicalMediaInfo type 9", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(9, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 1,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     bool flag = false;
                     EXPECT_EQ(c.GetVolumeFlag(&flag), 0);
                     EXPECT_TRUE(flag);
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 1", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(1, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 8,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     // The 8 reply bytes are one big-endian number: 00 00 00 00 10 00 00 00 is
                     // 0x10000000, which is 256 MiB.
                     u64 bytes = 0;
                     EXPECT_EQ(c.GetCapacity(&bytes), 0);
                     EXPECT_EQ(bytes, 0x10000000u);
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 6", [](PlayerModel& p) { p.physicalMediaType = PHYSICAL_MEDIA_INAND; },
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(6, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     u32 type = 0;
                     EXPECT_EQ(c.GetMediaType(&type), 0);
                     // Compared with the literal 4 and not with the constant used in the set-up,
                     // so a changed constant would be noticed here.
                     EXPECT_EQ(type, 4u);
                   })});

  // type 8 with length 12 expects 12 bytes.
  cases.push_back({"CKvGetLogicalMediaInfo type 8", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(8, 12, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 12,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     EXPECT_EQ(ArrayBytes(c.GetResponse()), Bytes(12, 0xD8));
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 11", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(11, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     u32 v = 0;
                     EXPECT_EQ(c.GetPageSize(&v), 0);
                     EXPECT_EQ(v, 2048u);
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 12", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(12, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     u32 v = 0;
                     EXPECT_EQ(c.GetMakerId(&v), 0);
                     EXPECT_EQ(v, 0xECu);
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 13", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(13, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 8,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     // Unlike the capacity, this value is not converted to a number in host order.
                     // The reply bytes are kept as they came, so the check looks at the variable's
                     // memory; on a little-endian host its numeric value would be
                     // 0x000000449510DAEC.
                     u64 id = 0;
                     EXPECT_EQ(c.GetNandId(&id), 0);
                     // Reply order kept in memory: EC DA 10 95 44 00 00 00.
                     const u8* b = reinterpret_cast<const u8*>(&id);
                     EXPECT_EQ(Bytes(b, b + 8), Bytes({0xEC, 0xDA, 0x10, 0x95, 0x44, 0x00, 0x00, 0x00}));
                   })});

  cases.push_back({"CKvGetLogicalMediaInfo type 14", [](PlayerModel& p) { p.chipSelects = 2; },
                   [] { return std::make_unique<CKvGetLogicalMediaInfo>(14, "CKvGetLogicalMediaInfo"); },
                   {0xC0, 0x02, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetLogicalMediaInfo>([](CKvGetLogicalMediaInfo& c, PlayerModel&) {
                     u32 v = 0;
                     EXPECT_EQ(c.GetChipSelects(&v), 0);
                     EXPECT_EQ(v, 2u);
                   })});

  // Drive 1 of the default player is the data drive (512-byte sectors).
  cases.push_back({"CKvGetLogicalDriveInfo type 0", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalDriveInfo>(1, 0, 4, "CKvGetLogicalDriveInfo"); },
                   {0xC0, 0x12, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetLogicalDriveInfo>([](CKvGetLogicalDriveInfo& c, PlayerModel&) {
                     u32 v = 0;
                     EXPECT_EQ(c.GetSectorSize(&v), 0);
                     EXPECT_EQ(v, 512u);
                   })});

  cases.push_back({"CKvGetLogicalDriveInfo type 4",
                   [](PlayerModel& p) { p.FindDrive(3)->sectorCount = 0x123456789ull; },
                   [] { return std::make_unique<CKvGetLogicalDriveInfo>(3, 4, 8, "CKvGetLogicalDriveInfo"); },
                   {0xC0, 0x12, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 8,
                   Typed<CKvGetLogicalDriveInfo>([](CKvGetLogicalDriveInfo& c, PlayerModel&) {
                     u64 v = 0;
                     EXPECT_EQ(c.GetSectorCount(&v), 0);
                     // The count needs more than 32 bits. A getter or a player that dropped the
                     // upper half would give 0x23456789.
                     EXPECT_EQ(v, 0x123456789ull);
                   })});

  cases.push_back({"CKvGetLogicalDriveInfo type 7",
                   [](PlayerModel& p) { p.FindDrive(4)->componentVersion = {2, 0x0104, 300}; },
                   [] { return std::make_unique<CKvGetLogicalDriveInfo>(4, 7, 52, "CKvGetLogicalDriveInfo"); },
                   {0xC0, 0x12, 0x04, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 52,
                   Typed<CKvGetLogicalDriveInfo>([](CKvGetLogicalDriveInfo& c, PlayerModel&) {
                     CKvVersionInfo v("CKvVersionInfo");
                     EXPECT_EQ(c.GetComponentVersion(&v), 0);
                     // Plain numbers, not BCD: 0x0104 is 260.
                     EXPECT_EQ(v.GetMajor(), 2);
                     EXPECT_EQ(v.GetMinor(), 260);
                     // 300 is 0x012C, so both bytes of the field are needed; the low byte alone
                     // would read as 44.
                     EXPECT_EQ(v.GetRevision(), 300);
                   })});

  cases.push_back({"CKvGetLogicalDriveInfo type 8", [](PlayerModel& p) { p.FindDrive(0)->productVersion = {7, 8, 9}; },
                   [] { return std::make_unique<CKvGetLogicalDriveInfo>(0, 8, 52, "CKvGetLogicalDriveInfo"); },
                   {0xC0, 0x12, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 52,
                   Typed<CKvGetLogicalDriveInfo>([](CKvGetLogicalDriveInfo& c, PlayerModel&) {
                     CKvVersionInfo v("CKvVersionInfo");
                     EXPECT_EQ(c.GetProductVersion(&v), 0);
                     // Each part is printed as a decimal number padded to three digits.
                     EXPECT_EQ(v.ToString(), L"007.008.009");
                   })});

  // The argument is the largest number of entries wanted and goes into CDB byte 2 as 0x14. The
  // expected reply follows from it: a 2-byte count and 20 entries of 11 bytes make 222, even
  // though the default player has fewer drives.
  cases.push_back({"CKvGetLogicalTable", NoSetup,
                   [] { return std::make_unique<CKvGetLogicalTable>(20, "CKvGetLogicalTable"); },
                   {0xC0, 0x05, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 222,
                   Typed<CKvGetLogicalTable>([](CKvGetLogicalTable& c, PlayerModel& p) {
                     AllocationTable t = {};
                     EXPECT_EQ(c.GetTable(&t), 0);
                     // An ASSERT here leaves just this callback, but that is enough to keep the
                     // loop below from indexing p.drives with a wrong count.
                     ASSERT_EQ(t.count, 7);
                     for (u16 i = 0; i < t.count; ++i) {
                       const LogicalDrive& d = p.drives[i];
                       EXPECT_EQ(t.entries[i].driveNumber, d.number);
                       EXPECT_EQ(t.entries[i].type, d.type);
                       EXPECT_EQ(t.entries[i].tag, d.tag);
                       EXPECT_EQ(t.entries[i].size, d.SizeBytes());
                     }
                     // The loop compares the reply with the player's own model; these literals
                     // also pin the model, so the two cannot drift together unnoticed.
                     EXPECT_EQ(t.entries[0].tag, 0x50);
                     EXPECT_EQ(t.entries[0].size, 0x400000u);
                     EXPECT_EQ(t.entries[6].tag, 0xFE);
                   })});

  // 7 entries give CDB byte 2 = 7 and 77 data bytes, 70 of
  // entries and 7 zeros; the entry (1, 1, 0x50, 0x20000) is sent as
  // 01 50 00 00 00 00 00 02 00 00.
  cases.push_back({"CKvAllocateLogicalMedia", [](PlayerModel& p) { p.EraseMedia(false); },
                   [] { return std::make_unique<CKvAllocateLogicalMedia>(&kSeven, "CKvAllocateLogicalMedia"); },
                   {0xC1, 0x06, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W,
                   {0x01, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,   //
                    0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   //
                    0x02, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x10,   //
                    0x02, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   //
                    0x01, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,   //
                    0x01, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,   //
                    0x00, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,   //
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   600, 0,
                   [](CKvDdiApi& c, PlayerModel& p) {
                     // No reply was parsed, because the sender returns early for a write.
                     EXPECT_EQ(c.GetResponse(), nullptr);
                     // The player numbered the drives itself, in table order.
                     ASSERT_EQ(p.drives.size(), 8u);
                     // Seven tags come from the table that was sent. The eighth, 0xFE, was not
                     // sent: it belongs to the one drive that is present after a full erase, as
                     // the next row shows, and the new drives are placed ahead of it.
                     const u8 tags[] = {0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70, 0x1A, 0xFE};
                     for (u8 i = 0; i < 8; ++i) {
                       EXPECT_EQ(p.drives[i].number, i);
                       EXPECT_EQ(p.drives[i].tag, tags[i]);
                     }
                     // The first and the last entry of the table are checked, so a player that
                     // stepped through the 10-byte entries with the wrong stride would fail on the
                     // second one.
                     EXPECT_EQ(p.drives[0].SizeBytes(), 0x20000u);
                     EXPECT_EQ(p.drives[6].SizeBytes(), 0x100000u);
                   }});

  // with no SetPreserveJanus the flag is 0 and the Janus drive goes too.
  cases.push_back({"CKvEraseLogicalMedia", NoSetup,
                   [] { return std::make_unique<CKvEraseLogicalMedia>("CKvEraseLogicalMedia"); },
                   {0xC1, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 600, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     ASSERT_EQ(p.drives.size(), 1u);
                     EXPECT_EQ(p.drives[0].tag, 0xFE);
                   }});

  // EraseLogicalMedia(1) sends C1 07 with byte 2 = 1; the Janus drive survives.
  cases.push_back({"CKvEraseLogicalMedia preserving Janus", NoSetup,
                   [] {
                     auto c = std::make_unique<CKvEraseLogicalMedia>("CKvEraseLogicalMedia");
                     // Set before the send, since the flag travels in CDB byte 2. The row above
                     // shows the byte staying 0 without this call.
                     c->SetPreserveJanus(1);
                     return c;
                   },
                   {0xC1, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 600, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     ASSERT_EQ(p.drives.size(), 2u);
                     // Tag 0x0B is the drive that the full erase in the row above removes.
                     EXPECT_EQ(p.drives[0].tag, 0x0B);
                   }});

  cases.push_back({"CKvReadLogicalDriveSector",
                   [](PlayerModel& p) {
                     LogicalDrive* d = p.FindDrive(3);
                     // The default drive is enlarged to 0x200000000 sectors so that an address
                     // above 32 bits is inside it.
                     d->sectorCount = 0x200000000ull;
                     // The two neighbouring sectors hold different fill bytes, so a wrong start
                     // address or swapped sectors would be visible in the result.
                     d->sectors[0x123456789ull] = Bytes(512, 0xA1);
                     d->sectors[0x12345678Aull] = Bytes(512, 0xA2);
                   },
                   [] {
                     // In the expected CDB the address fills bytes 3 to 10 and the count bytes 11
                     // to 14, both big-endian. The reply length is 2 * 512 = 1024.
                     return std::make_unique<CKvReadLogicalDriveSector>(3, 512, 0x123456789ull, 2,
                                                                        "CKvReadLogicalDriveSector");
                   },
                   {0xC0, 0x13, 0x03, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x00, 0x00, 0x00, 0x02, 0x00}, R,
                   {}, 120, 1024, Typed<CKvReadLogicalDriveSector>([](CKvReadLogicalDriveSector& c, PlayerModel&) {
                     // Six bytes longer than the reply and filled beforehand, which shows that
                     // GetData copies 1024 bytes and leaves the remainder of the caller's array
                     // alone.
                     CKvByteArray out(1030, "CKvByteArray");
                     out.Fill(0x77);
                     EXPECT_EQ(c.GetData(&out), 0);
                     Bytes got = ArrayBytes(&out);
                     EXPECT_EQ(Bytes(got.begin(), got.begin() + 512), Bytes(512, 0xA1));
                     EXPECT_EQ(Bytes(got.begin() + 512, got.begin() + 1024), Bytes(512, 0xA2));
                     EXPECT_EQ(Bytes(got.begin() + 1024, got.end()), Bytes(6, 0x77));  // left as it was
                   })});

  cases.push_back({"CKvWriteLogicalDriveSector", [](PlayerModel& p) { p.FindDrive(1)->sectorCount = 0x200000000ull; },
                   [] {
                     auto c = std::make_unique<CKvWriteLogicalDriveSector>(1, 512, 0x100000002ull, 2,
                                                                           "CKvWriteLogicalDriveSector");
                     // This array is destroyed when the factory returns, before the command is
                     // sent, so the row works only because SetData copies the bytes into the
                     // command's block.
                     std::unique_ptr<CKvByteArray> data(NewArray(Pattern(1000, 3)));
                     // EXPECT is used because ASSERT contains a bare return, which does not
                     // compile in a lambda that returns a pointer.
                     EXPECT_EQ(c->SetData(data.get()), 0);
                     return c;
                   },
                   {0xC1, 0x23, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}, W,
                   [] {
                     // Called on the spot, so the row stores the finished bytes. The area is 2 *
                     // 512 = 1024 bytes and the data 1000, which leaves 24 zeros at the end.
                     Bytes d = Pattern(1000, 3);
                     d.resize(1024, 0);  // a shorter data leaves the rest of the area 0
                     return d;
                   }(),
                   120, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     Bytes first(512), second(512);
                     // Reading back from sector 0x100000002 proves that the upper address half was
                     // honoured. With it lost, the data would have gone to sector 2.
                     ASSERT_TRUE(p.ReadSector(*p.FindDrive(1), 0x100000002ull, first.data()));
                     ASSERT_TRUE(p.ReadSector(*p.FindDrive(1), 0x100000003ull, second.data()));
                     Bytes all = Pattern(1000, 3);
                     all.resize(1024, 0);
                     EXPECT_EQ(first, Bytes(all.begin(), all.begin() + 512));
                     EXPECT_EQ(second, Bytes(all.begin() + 512, all.end()));
                   }});

  cases.push_back({"CKvSetLogicalDriveInfo",
                   NoSetup,
                   [] {
                     auto c = std::make_unique<CKvSetLogicalDriveInfo>(4, 7, "CKvSetLogicalDriveInfo");
                     // The version travels inside the CDB, in bytes 4 to 9, and not as data-out;
                     // the row therefore expects an empty data-out although this is a write.
                     EXPECT_EQ(c->SetVersion(V(0x0102, 0x0304, 0x0506)), 0);
                     return c;
                   },
                   {0xC1, 0x20, 0x04, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0, 0, 0, 0}, W, {}, 120, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     // The extra parentheses keep the preprocessor from splitting the braced list
                     // at its commas into more macro arguments.
                     EXPECT_EQ(p.FindDrive(4)->componentVersion, (kvsim::Version{0x0102, 0x0304, 0x0506}));
                   }});

  // the erase of drive 3 sends C1 2F with 3 in byte 2.
  cases.push_back({"CKvEraseLogicalDrive", [](PlayerModel& p) { p.FindDrive(3)->sectors[1] = Bytes(512, 1); },
                   [] { return std::make_unique<CKvEraseLogicalDrive>(3, "CKvEraseLogicalDrive"); },
                   {0xC1, 0x2F, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 120, 0,
                   [](CKvDdiApi&, PlayerModel& p) { EXPECT_TRUE(p.FindDrive(3)->sectors.empty()); }});

  cases.push_back({"CKvScsiInquiry", NoSetup, [] { return std::make_unique<CKvScsiInquiry>("CKvScsiInquiry"); },
                   {0x12, 0x00, 0x00, 0x00, 0x60, 0x00}, R, {}, 120, 96,
                   Typed<CKvScsiInquiry>([](CKvScsiInquiry& c, PlayerModel&) {
                     // Deliberately left uninitialised: the zeros checked behind byte 36 must have
                     // been written by GetData.
                     u8 data[96];
                     EXPECT_EQ(c.GetData(data), 0);
                     // The low five bits of byte 0 are the device type, and 0 is a direct-access
                     // block device. The upper three bits are masked off because they say
                     // something else.
                     EXPECT_EQ(data[0] & 0x1F, 0);
                     EXPECT_EQ(std::string(data + 8, data + 16), "_Generic");
                     // The field is 16 characters wide and padded with blanks, so the four
                     // trailing blanks belong to the expected value.
                     EXPECT_EQ(std::string(data + 16, data + 32), "MSC Recovery    ");
                     // The player sent its 36 bytes; the rest of the 96 is 0.
                     EXPECT_EQ(Bytes(data + 36, data + 96), Bytes(60, 0));
                   })});

  cases.push_back({"CKvReadCapacity", [](PlayerModel& p) { p.DataVolume(0)->sectorCount = 0x12345; },
                   [] { return std::make_unique<CKvReadCapacity>("CKvReadCapacity"); },
                   {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 8,
                   Typed<CKvReadCapacity>([](CKvReadCapacity& c, PlayerModel&) {
                     u32 cap[2] = {0, 0};
                     EXPECT_EQ(c.GetCapacity(cap), 0);
                     // READ CAPACITY reports the address of the last block, not the number of
                     // blocks: 0x12345 sectors give 0x12344.
                     EXPECT_EQ(cap[0], 0x12344u);
                     EXPECT_EQ(cap[1], 512u);
                   })});

  cases.push_back({"CKvRead",
                   [](PlayerModel& p) {
                     LogicalDrive* d = p.DataVolume(0);
                     d->sectorCount = 0x02000000;
                     d->sectors[0x01020304] = Bytes(512, 0x31);
                     d->sectors[0x01020305] = Bytes(512, 0x32);
                   },
                   [] { return std::make_unique<CKvRead>(0x01020304, 2, 512, "CKvRead"); },
                   {0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x00}, R, {}, 120, 1024,
                   Typed<CKvRead>([](CKvRead& c, PlayerModel&) {
                     // Smaller than the 1024-byte reply on purpose. GetData fills the array and
                     // stops: 512 bytes of the first sector and 600 - 512 = 88 of the second.
                     CKvByteArray out(600, "CKvByteArray");
                     EXPECT_EQ(c.GetData(&out), 0);
                     Bytes got = ArrayBytes(&out);
                     EXPECT_EQ(Bytes(got.begin(), got.begin() + 512), Bytes(512, 0x31));
                     EXPECT_EQ(Bytes(got.begin() + 512, got.end()), Bytes(88, 0x32));
                   })});

  cases.push_back({"CKvWrite", NoSetup,
                   [] {
                     // The arguments are start block, block count and block size.
                     // CKvWriteLogicalDriveSector instead takes drive, sector size, start sector
                     // and count, so the two calls are easy to mix up.
                     auto c = std::make_unique<CKvWrite>(9, 2, 512, "CKvWrite");
                     std::unique_ptr<CKvByteArray> data(NewArray(Pattern(1024, 9)));
                     EXPECT_EQ(c->SetData(data.get()), 0);
                     return c;
                   },
                   {0x2A, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x02, 0x00}, W, Pattern(1024, 9), 120, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     Bytes s(512);
                     // The write starts at block 9 and covers two blocks, so block 10 must hold
                     // the second 512 bytes of the data.
                     ASSERT_TRUE(p.ReadSector(*p.DataVolume(0), 10, s.data()));
                     Bytes all = Pattern(1024, 9);
                     EXPECT_EQ(s, Bytes(all.begin() + 512, all.end()));
                   }});

  cases.push_back({"CKvChipReset", NoSetup, [] { return std::make_unique<CKvChipReset>("CKvChipReset"); },
                   {0xC1, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 120, 0,
                   [](CKvDdiApi& c, PlayerModel& p) {
                     EXPECT_EQ(c.GetResponse(), nullptr);
                     // The model records resets instead of acting them out, and a size of 1 shows
                     // that the command was carried out once.
                     ASSERT_EQ(p.resets.size(), 1u);
                     EXPECT_EQ(p.resets[0].kind, kvsim::ResetKind::kChipReset);
                   }});

  cases.push_back({"CKvResetToRecovery", NoSetup,
                   [] { return std::make_unique<CKvResetToRecovery>("CKvResetToRecovery"); },
                   {0xC1, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 120, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     ASSERT_EQ(p.resets.size(), 1u);
                     EXPECT_EQ(p.resets[0].kind, kvsim::ResetKind::kResetToRecovery);
                   }});

  cases.push_back({"CKvResetToUpdater", NoSetup,
                   [] { return std::make_unique<CKvResetToUpdater>(0x0A0B0C0D, "CKvResetToUpdater"); },
                   {0xC1, 0x44, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 120, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     ASSERT_EQ(p.resets.size(), 1u);
                     EXPECT_EQ(p.resets[0].kind, kvsim::ResetKind::kResetToUpdater);
                     // Four different bytes make the byte order visible: the CDB carries them as
                     // 0A 0B 0C 0D, most significant first.
                     EXPECT_EQ(p.resets[0].parameter, 0x0A0B0C0Du);
                   }});

  // The store is marked bad beforehand so that the cleared flag can be credited to the command.
  // Like the allocate, the media erase and the data store rows, this one expects a timeout of 600
  // where the others expect 120.
  cases.push_back({"CKvInitializeJanus", [](PlayerModel& p) { p.janusStoreBad = true; },
                   [] { return std::make_unique<CKvInitializeJanus>("CKvInitializeJanus"); },
                   {0xC1, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 600, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     EXPECT_FALSE(p.janusStoreBad);
                     EXPECT_EQ(p.janusInitCount, 1u);
                   }});

  cases.push_back({"CKvGetJanusStatus", [](PlayerModel& p) { p.janusStoreBad = true; },
                   [] { return std::make_unique<CKvGetJanusStatus>("CKvGetJanusStatus"); },
                   {0xC0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 1,
                   Typed<CKvGetJanusStatus>([](CKvGetJanusStatus& c, PlayerModel&) {
                     bool bad = false;
                     EXPECT_EQ(c.GetStatus(&bad), 0);
                     // Mind the polarity: true means that the store is bad, not that it is in
                     // order.
                     EXPECT_TRUE(bad);
                   })});

  cases.push_back({"CKvInitializeDataStore", [](PlayerModel& p) { p.dataStoreInitialized = false; },
                   [] { return std::make_unique<CKvInitializeDataStore>(0, "CKvInitializeDataStore"); },
                   {0xC1, 0x43, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, W, {}, 600, 0,
                   [](CKvDdiApi&, PlayerModel& p) {
                     EXPECT_TRUE(p.dataStoreInitialized);
                     EXPECT_EQ(p.dataStoresInitialized, Bytes({0}));
                   }});

  // type 0 with the reply 00 00 01 00 reports 65536.
  cases.push_back({"CKvGetDeviceProperties", [](PlayerModel& p) { p.externalRamMb = 65536; },
                   [] { return std::make_unique<CKvGetDeviceProperties>(0, "CKvGetDeviceInfo"); },
                   {0xC0, 0x45, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 4,
                   Typed<CKvGetDeviceProperties>([](CKvGetDeviceProperties& c, PlayerModel&) {
                     // This value is little-endian, unlike the capacities and sector counts above.
                     // Read big-endian, 00 00 01 00 would be 256 and not 65536.
                     EXPECT_EQ(ArrayBytes(c.GetResponse()), Bytes({0x00, 0x00, 0x01, 0x00}));
                     u32 v = 0;
                     EXPECT_EQ(c.GetValue(&v), 0);
                     EXPECT_EQ(v, 65536u);
                     // The object name differs from the class name, and the test loop has a
                     // matching exception for this one class.
                     EXPECT_EQ(c.GetObjName(), "CKvGetDeviceInfo");
                   })});

  cases.push_back({"CKvGetChipSerialNumber type 0", NoSetup,
                   [] { return std::make_unique<CKvGetChipSerialNumber>(0, "CKvGetChipSerialNumber"); },
                   {0xC0, 0x32, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 2,
                   Typed<CKvGetChipSerialNumber>([](CKvGetChipSerialNumber& c, PlayerModel&) {
                     u16 n = 0;
                     // Type 0 asks for the length of the serial number and type 1 for the number
                     // itself, so a caller needs the 16 from here to build the second request.
                     // Each type refuses the other's getter.
                     EXPECT_EQ(c.GetSize(&n), 0);
                     EXPECT_EQ(n, 16);
                     CKvByteArray out(4, "CKvByteArray");
                     EXPECT_EQ(c.GetSerialNumber(&out), ERR_INVALID_MEDIA_INFO_REQUEST);
                   })});

  cases.push_back({"CKvGetChipSerialNumber type 1", NoSetup,
                   [] { return std::make_unique<CKvGetChipSerialNumber>(1, 16, "CKvGetChipSerialNumber"); },
                   {0xC0, 0x32, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, R, {}, 120, 16,
                   Typed<CKvGetChipSerialNumber>([](CKvGetChipSerialNumber& c, PlayerModel& p) {
                     CKvByteArray out(10, "CKvByteArray");  // bytes beyond its count are dropped
                     EXPECT_EQ(c.GetSerialNumber(&out), 0);
                     EXPECT_EQ(ArrayBytes(&out), Bytes(p.serialNumber.begin(), p.serialNumber.begin() + 10));
                     u16 n = 0;
                     EXPECT_EQ(c.GetSize(&n), ERR_INVALID_MEDIA_INFO_REQUEST);
                   })});

  return cases;
}
// clang-format on

TEST(VendorCommandSet, EachCommandAsThePlayerReceivesIt) {
  std::vector<Case> cases = Cases();
  std::vector<std::string> classes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new player, responder and sender for each row, so erases, resets and changed drives cannot
    // leak into the next one.
    PlayerModel player;
    c.setup(player);
    Responder responder(player);
    TestSender sender(responder);
    std::unique_ptr<CKvDdiApi> command = c.make();
    // ASSERT leaves the whole test, not just the row, so after a failure here the remaining rows
    // do not run. SCOPED_TRACE adds the row's name to the message.
    ASSERT_EQ(command->GetLastError(), 0);
    // Cuts the name at the first blank: "CKvGetLogicalMediaInfo type 9" gives
    // "CKvGetLogicalMediaInfo". Without a blank find returns npos, and substr then keeps the whole
    // name.
    std::string cls = c.name.substr(0, c.name.find(' '));
    EXPECT_EQ(command->GetObjName(), cls == "CKvGetDeviceProperties" ? "CKvGetDeviceInfo" : cls);
    // Adds a class only when it differs from the previous row's, which is why rows of one class
    // have to be adjacent.
    if (classes.empty() || classes.back() != cls) classes.push_back(cls);

    ASSERT_EQ(sender.SendDdiCommand(command.get()), 0);

    std::vector<Exchange> log = responder.Exchanges();
    // Exactly one exchange: a command must not be split or repeated. As an ASSERT it also guards
    // the access to log[0].
    ASSERT_EQ(log.size(), 1u);
    const Exchange& e = log[0];
    EXPECT_EQ(e.cdb, c.cdb);
    EXPECT_EQ(e.direction, c.direction);
    EXPECT_EQ(e.dataOut, c.dataOut);
    EXPECT_EQ(e.timeoutSeconds, c.timeout);
    EXPECT_EQ(e.replyLength, c.replyLength);
    EXPECT_EQ(e.status, ScsiStatus::kGood);
    EXPECT_EQ(command->IsWrite(), c.direction == Direction::kToDevice ? 1 : 0);
    c.check(*command, player);
  }
  EXPECT_EQ(classes.size(), 24u);
}

// ---------------------------------------------------------------- rejections

class CommandEdges : public ::testing::Test {
 protected:
  // Members are constructed in the order of their declaration, whatever this list says. The player
  // must be declared before the responder and the responder before the sender, since each takes a
  // reference to the one before it. gtest builds a new fixture for each test, so the exchange
  // count starts at 0.
  CommandEdges() : responder(player), sender(responder) {}
  PlayerModel player;
  Responder responder;
  TestSender sender;
};

TEST_F(CommandEdges, MediaInfoTypesNeverSent) {
  for (int type : {2, 3, 4, 10, 15, 200, -1}) {
    SCOPED_TRACE(type);
    CKvGetLogicalMediaInfo c(type, 12, "CKvGetLogicalMediaInfo");
    EXPECT_EQ(c.GetLastError(), ERR_INVALID_MEDIA_INFO_REQUEST);
    // Starts at 1 so that the 0 below must have been written by GetResponseSize. A refused command
    // expects no reply, even though a length of 12 was passed in.
    u32 n = 1;
    c.GetResponseSize(&n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_INVALID_MEDIA_INFO_REQUEST);
  }
  EXPECT_EQ(responder.ExchangeCount(), 0u);
  // Every accepted type but 8 ignores the length argument.
  CKvGetLogicalMediaInfo capacity(1, 99, "CKvGetLogicalMediaInfo");
  u32 n = 0;
  capacity.GetResponseSize(&n);
  // The 99 is dropped in favour of the fixed 8 bytes of a type 1 reply.
  EXPECT_EQ(n, 8u);
}

TEST_F(CommandEdges, DriveInfoTypesAboveElevenNeverSent) {
  for (int type : {12, 13, 255, -1}) {
    SCOPED_TRACE(type);
    CKvGetLogicalDriveInfo c(1, type, 4, "CKvGetLogicalDriveInfo");
    EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_INVALID_DRIVE_INFO_REQUEST);
  }
  EXPECT_EQ(responder.ExchangeCount(), 0u);
  struct Length {
    int type;
    u32 bytes;
  } lengths[] = {{0, 4}, {1, 4}, {2, 8}, {3, 4}, {4, 8}, {5, 4}, {6, 1}, {7, 52}, {8, 52}, {9, 1}, {10, 2}, {11, 33}};
  // The length passed is 33 for each type. Types 0 to 10 still report their own fixed size, so 33
  // comes back for type 11 alone, the one type that takes its length from the caller.
  for (const Length& l : lengths) {
    CKvGetLogicalDriveInfo c(1, l.type, 33, "CKvGetLogicalDriveInfo");
    u32 n = 0;
    c.GetResponseSize(&n);
    EXPECT_EQ(n, l.bytes) << l.type;
  }
}

TEST_F(CommandEdges, SerialNumberTypesAboveOne) {
  CKvGetChipSerialNumber c(2, 16, "CKvGetChipSerialNumber");
  EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(responder.ExchangeCount(), 0u);
}

TEST_F(CommandEdges, GettersOfAnotherTypeReadNothing) {
  // GetSectorSize on a type-4 object returns -8.
  CKvGetLogicalDriveInfo count(1, 4, 8, "CKvGetLogicalDriveInfo");
  ASSERT_EQ(SendAsCallerDoes(sender, count), 0);
  // A value that no reply would give. It must still be there after the refused getter, which shows
  // that the output is written on success only.
  u32 size = 77;
  EXPECT_EQ(count.GetSectorSize(&size), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(size, 77u);
  CKvVersionInfo v("CKvVersionInfo");
  EXPECT_EQ(count.GetProductVersion(&v), ERR_INVALID_MEDIA_INFO_REQUEST);

  // Types 7 and 8 have the same 52-byte length, so the reply's size cannot tell them apart. The
  // getters must look at the type that the object was built with.
  CKvGetLogicalDriveInfo component(0, 7, 52, "CKvGetLogicalDriveInfo");
  ASSERT_EQ(SendAsCallerDoes(sender, component), 0);
  EXPECT_EQ(component.GetProductVersion(&v), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(component.GetComponentVersion(&v), 0);
  EXPECT_EQ(v.ToString(), L"001.002.003");

  CKvGetLogicalMediaInfo flag(9, "CKvGetLogicalMediaInfo");
  ASSERT_EQ(SendAsCallerDoes(sender, flag), 0);
  // Both variables keep 5 through all four refused getters, so none of them touches its output.
  u64 big = 5;
  u32 small = 5;
  EXPECT_EQ(flag.GetCapacity(&big), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(flag.GetNandId(&big), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(flag.GetPageSize(&small), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(flag.GetMediaType(&small), ERR_INVALID_MEDIA_INFO_REQUEST);
  EXPECT_EQ(big, 5u);
  EXPECT_EQ(small, 5u);
}

TEST_F(CommandEdges, GettersBeforeAnyReply) {
  CKvGetProtocolVersion p("CKvGetProtocolVersion");
  u8 b = 3;
  EXPECT_EQ(p.GetMajor(&b), ERR_RESPONSE_NOT_INITIALIZED);
  EXPECT_EQ(b, 3);
  // Type 1 is a known property, so the missing reply is what gets reported. An unknown type gives
  // ERR_INVALID_REQUEST instead, as a later test shows.
  CKvGetDeviceProperties d(1, "CKvGetDeviceInfo");
  u32 v = 0;
  EXPECT_EQ(d.GetValue(&v), ERR_RESPONSE_NOT_INITIALIZED);
}

TEST_F(CommandEdges, SectorWriteDataMustFitTheArea) {
  // 2 sectors of 512 bytes take up to 1024 bytes and refuse 1025.
  CKvWriteLogicalDriveSector w(1, 512, 0, 2, "CKvWriteLogicalDriveSector");
  ASSERT_EQ(w.GetLastError(), 0);
  std::unique_ptr<CKvByteArray> fits(NewArray(Bytes(1024, 1))), over(NewArray(Bytes(1025, 2)));
  // The refused data is tried first, so the success on the next line also shows that a failed
  // SetData leaves the command usable.
  EXPECT_EQ(w.SetData(over.get()), ERR_DATA_SIZE_EXCEEDS_ARRAY);
  EXPECT_EQ(w.SetData(fits.get()), 0);
  // The block is the 16-byte CDB followed by the full data area; SetData fills that area and does
  // not change its size.
  EXPECT_EQ(w.GetCommandBlock()->GetCount(), 16u + 1024u);

  CKvWrite w10(0, 2, 512, "CKvWrite");
  EXPECT_EQ(w10.SetData(over.get()), ERR_DATA_SIZE_EXCEEDS_ARRAY);
  EXPECT_EQ(w10.SetData(fits.get()), 0);
  EXPECT_EQ(w10.GetCommandBlock()->GetCount(), 10u + 1024u);
  // The data survives a second PrepareCommand.
  w10.PrepareCommand();
  // The sender calls PrepareCommand itself after the caller's SetData, so preparing must rewrite
  // the CDB without clearing the data behind it.
  w10.PrepareCommand();
  Bytes block = ArrayBytes(w10.GetCommandBlock());
  EXPECT_EQ(Bytes(block.begin() + 10, block.end()), Bytes(1024, 1));
}

TEST_F(CommandEdges, BlockCountsPastSixteenBits) {
  // READ(10)/WRITE(10) cannot announce more than 0xFFFF blocks, so the
  // command is refused before anything is sent.
  CKvRead r(0, 0x10000, 512, "CKvRead");
  // 0x10000 does not fit the CDB's 16-bit count field; cut to 16 bits it would become 0.
  EXPECT_EQ(SendAsCallerDoes(sender, r), ERR_INVALID_REQUEST);
  u32 n = 1;
  r.GetResponseSize(&n);
  EXPECT_EQ(n, 0u);
  CKvWrite w(0, 0x10000, 512, "CKvWrite");
  EXPECT_EQ(SendAsCallerDoes(sender, w), ERR_INVALID_REQUEST);
  EXPECT_EQ(responder.ExchangeCount(), 0u);

  // The largest count that fits. A block size of 1 keeps the data area at 65535 bytes while the
  // count field is full.
  CKvWrite most(0x01020304, 0xFFFF, 1, "CKvWrite");
  ASSERT_EQ(most.GetLastError(), 0);
  most.PrepareCommand();
  Bytes cdb = ArrayBytes(most.GetCommandBlock());
  EXPECT_EQ(Bytes(cdb.begin(), cdb.begin() + 10), Bytes({0x2A, 0, 0x01, 0x02, 0x03, 0x04, 0, 0xFF, 0xFF, 0}));
}

TEST_F(CommandEdges, TransfersPastThirtyOneBits) {
  // 0x10000 sectors of 0x10000 bytes are 2^32 bytes, a product that becomes 0 in 32 bits. The
  // constructor has to detect this before it sizes anything.
  CKvReadLogicalDriveSector r(1, 0x10000, 0, 0x10000, "CKvReadLogicalDriveSector");
  EXPECT_EQ(r.GetLastError(), ERR_INVALID_REQUEST);
  CKvByteArray out(4, "CKvByteArray");
  // The constructor's error is reported here, not ERR_RESPONSE_NOT_INITIALIZED, although no reply
  // was processed either.
  EXPECT_EQ(r.GetData(&out), ERR_INVALID_REQUEST);
  CKvWriteLogicalDriveSector w(1, 0x10000, 0, 0x10000, "CKvWriteLogicalDriveSector");
  EXPECT_EQ(w.GetLastError(), ERR_INVALID_REQUEST);
  // The refused command holds its CDB alone; no data area was allocated for the oversized
  // transfer.
  EXPECT_EQ(w.GetCommandBlock()->GetCount(), 16u);
}

TEST_F(CommandEdges, AllocationTableOutOfRange) {
  CKvAllocateLogicalMedia none(nullptr, "CKvAllocateLogicalMedia");
  EXPECT_EQ(none.GetLastError(), ERR_INVALID_REQUEST);
  AllocationTable t = {};
  // One more than the 20 entries a table may have. The entries themselves are all zero, so the
  // count is the reason for the refusal.
  t.count = 21;
  CKvAllocateLogicalMedia tooMany(&t, "CKvAllocateLogicalMedia");
  EXPECT_EQ(SendAsCallerDoes(sender, tooMany), ERR_INVALID_REQUEST);
  EXPECT_EQ(responder.ExchangeCount(), 0u);
}

// ---------------------------------------------------------------- the allocation table reply

TEST_F(CommandEdges, EmptyTable) {
  // a reply with count 0 yields an empty table and status 0.
  player.drives.clear();
  CKvGetLogicalTable c(20, "CKvGetLogicalTable");
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  AllocationTable t;
  // The local table is not initialised, and the 9 makes sure that the 0 below was written by
  // GetTable.
  t.count = 9;
  EXPECT_EQ(c.GetTable(&t), 0);
  EXPECT_EQ(t.count, 0);
}

TEST_F(CommandEdges, TableClaimingMoreEntriesThanAsked) {
  // 21 entries claimed to a request for 20 fail with -2.
  responder.AddFault(Fault::TableOverclaim(21));
  CKvGetLogicalTable c(20, "CKvGetLogicalTable");
  // The player answers normally and the command's parser rejects the reply, so an exchange is
  // logged this time.
  EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_ARRAY_POSITION);
  ASSERT_EQ(responder.ExchangeCount(), 1u);
  // The count is a big-endian 16-bit number at the start of the reply, so 21 sits in byte 1.
  EXPECT_EQ(responder.Exchanges()[0].reply[1], 21);
}

TEST_F(CommandEdges, TableMaximumIsClampedToTwenty) {
  // A maximum above 20 is asked as 20, so the reply can never write past
  // the table.
  CKvGetLogicalTable c(25, "CKvGetLogicalTable");
  EXPECT_EQ(c.GetMaxEntries(), 20);
  u32 n = 0;
  c.GetResponseSize(&n);
  EXPECT_EQ(n, 222u);
  // The claim equals the 25 that was asked for, so the refusal shows that the reply is measured
  // against the clamped 20.
  responder.AddFault(Fault::TableOverclaim(25));
  EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_ARRAY_POSITION);
  EXPECT_EQ(responder.Exchanges()[0].cdb[2], 20);

  // A reply longer than asked, from any transport, stops at the maximum.
  CKvGetLogicalTable three(3, "CKvGetLogicalTable");
  // Room for the count and five entries, 2 + 11 * 5 = 57 bytes, for a command that asked for
  // three. It goes straight to ProcessResponse because TestSender would cut the reply to the
  // expected 2 + 11 * 3 = 35 bytes.
  CKvByteArray reply(2 + 11 * 5, "CKvByteArray");
  reply.WriteBE16(5, 0);
  EXPECT_EQ(three.ProcessResponse(&reply), ERR_ARRAY_POSITION);
  AllocationTable t;
  // A failed parse does not make the table unreadable, so callers have to rely on the status of
  // the send. What is promised here is that the count stays within the table's 20 slots.
  EXPECT_EQ(three.GetTable(&t), 0);
  EXPECT_LE(t.count, 20);
}

// Cut short on the way: what came is too little for the count it holds.
TEST_F(CommandEdges, TableRepliesCutBeforeTheirLastEntry) {
  const u32 whole = 2 + 11 * 7;  // the default player's seven entries
  const struct {
    u32 bytes;
    ErrorCode rc;
  } cases[] = {{0, ERR_INCOMPLETE_DATA},
               {1, ERR_INCOMPLETE_DATA},
               {10, ERR_INCOMPLETE_DATA},
               {whole - 1, ERR_INCOMPLETE_DATA},
               {whole, ERR_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    responder.AddFault(Fault::ShortReply(0xC0, 0x05, c.bytes));
    CKvGetLogicalTable table(20, "CKvGetLogicalTable");
    EXPECT_EQ(SendAsCallerDoes(sender, table), c.rc);
    AllocationTable t;
    t.count = 9;
    table.GetTable(&t);
    EXPECT_EQ(t.count, c.rc == ERR_SUCCESS ? 7 : 0);
  }

  // A count above the maximum stays that fault, however little came.
  CKvGetLogicalTable three(3, "CKvGetLogicalTable");
  CKvByteArray reply(2 + 11 * 3, "CKvByteArray");
  reply.WriteBE16(5, 0);
  three.SetReceivedLength(10);
  EXPECT_EQ(three.ProcessResponse(&reply), ERR_ARRAY_POSITION);
}

TEST_F(CommandEdges, ProtocolVersionCutShortLeavesTheVersionAlone) {
  for (u32 bytes : {0u, 1u}) {
    responder.AddFault(Fault::ShortReply(0xC0, 0x00, bytes));
    CKvGetProtocolVersion c("CKvGetProtocolVersion");
    EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_INCOMPLETE_DATA);
  }
  CKvGetProtocolVersion c("CKvGetProtocolVersion");
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  u8 major = 0;
  EXPECT_EQ(c.GetMajor(&major), 0);
  EXPECT_EQ(major, 5);
}

TEST_F(CommandEdges, TableEntriesAreReadBigEndian) {
  CKvGetLogicalTable c(2, "CKvGetLogicalTable");
  // An entry of the reply is 11 bytes: drive number, type, tag and an 8-byte size. The entries
  // sent by CKvAllocateLogicalMedia are 10 bytes because they leave out the drive number.
  const Bytes wire = {0x00, 0x02,                                                        //
                      0x04, 0x01, 0x50, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,  //
                      0x09, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::unique_ptr<CKvByteArray> reply(NewArray(wire));
  ASSERT_EQ(c.ProcessResponse(reply.get()), 0);
  AllocationTable t;
  ASSERT_EQ(c.GetTable(&t), 0);
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.entries[0].driveNumber, 4);
  EXPECT_EQ(t.entries[0].type, 1);
  EXPECT_EQ(t.entries[0].tag, 0x50);
  // Five different bytes show the order and the width: the size needs more than 32 bits, and a
  // reversed read would give another number.
  EXPECT_EQ(t.entries[0].size, 0x0102030405ull);
  EXPECT_EQ(t.entries[1].driveNumber, 9);
  EXPECT_EQ(t.entries[1].tag, 0x0A);
}

// ---------------------------------------------------------------- the ROM override and other edges

struct RomOverride {
  // Sets the program-wide override for the lifetime of the object. The destructor runs even when
  // an ASSERT leaves the test early, so later tests that read the ROM id do not see the override.
  explicit RomOverride(u16 v) { g_romIdOverride = v; }
  // Goes back to 0, which stands for no override, and not to an earlier value; two of these must
  // therefore not be nested.
  ~RomOverride() { g_romIdOverride = 0; }
};

TEST_F(CommandEdges, RomOverrideWinsButTheCommandIsSent) {
  EXPECT_EQ(g_romIdOverride, 0);  // no override at program start
  RomOverride hold(0x1234);
  CKvGetROMRevId c("CKvGetROMRevId");
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  // The override changes the value that the caller sees but does not replace the exchange with the
  // player.
  EXPECT_EQ(responder.ExchangeCount(), 1u);
  u16 v = 0;
  EXPECT_EQ(c.GetValue(&v), 0);
  EXPECT_EQ(v, 0x1234);
}

TEST_F(CommandEdges, UnknownDevicePropertyExpectsNothing) {
  CKvGetDeviceProperties c(2, "CKvGetDeviceInfo");
  // An unknown property is not a constructor error, unlike an unknown media info type. The command
  // is sent with an expected length of 0, and the error appears only when the value is read.
  EXPECT_EQ(c.GetLastError(), 0);
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  EXPECT_EQ(responder.Exchanges()[0].replyLength, 0u);
  u32 v = 9;
  EXPECT_EQ(c.GetValue(&v), ERR_INVALID_REQUEST);
  EXPECT_EQ(v, 9u);
}

TEST_F(CommandEdges, CheckConditionLeavesTheResponseAlone) {
  // The fault is tied to the first two CDB bytes, C0 30, which are those of CKvGetChipMajorRevId.
  responder.AddFault(Fault::DeviceStatus(0xC0, 0x30, 0x0519));
  CKvGetChipMajorRevId c("CKvGetChipMajorRevId");
  EXPECT_EQ(SendAsCallerDoes(sender, c), ERR_SCSI_SEND);
  EXPECT_EQ(c.GetResponse(), nullptr);
  EXPECT_EQ(sender.lastSense[2], 9);
  // The additional sense code and its qualifier are bytes 12 and 13 of the sense data, so 0x0519
  // is split into 05 and 19.
  EXPECT_EQ(sender.lastSense[12], 0x05);
  EXPECT_EQ(sender.lastSense[13], 0x19);
}

TEST_F(CommandEdges, ShortReplyIsZeroFilledToTheExpectedLength) {
  // The player sends 5 of the 8 bytes. The capacity's one non-zero byte is the fifth, so the
  // zero-filled reply still gives the full 0x10000000.
  responder.AddFault(Fault::ShortReply(0xC0, 0x02, 5));
  CKvGetLogicalMediaInfo c(1, "CKvGetLogicalMediaInfo");
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  EXPECT_EQ(ArrayBytes(c.GetResponse()), Bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
  u64 bytes = 0;
  EXPECT_EQ(c.GetCapacity(&bytes), 0);
  EXPECT_EQ(bytes, 0x10000000ull);
}

TEST_F(CommandEdges, VersionReadsThatDoNotFitStillReturnZero) {
  CKvGetLogicalDriveInfo c(0, 7, 52, "CKvGetLogicalDriveInfo");
  // Three bytes where 52 are expected: the first two hold the major number 5, and the single byte
  // left over is too short for a minor number. ProcessResponse is called directly because
  // TestSender would pad the reply to full length.
  std::unique_ptr<CKvByteArray> reply(NewArray({0x00, 0x05, 0x00}));
  ASSERT_EQ(c.ProcessResponse(reply.get()), 0);
  // Starts as 9.9.9, so the zeros in the result show that the parts missing from the reply do not
  // keep their old values.
  CKvVersionInfo v = V(9, 9, 9);
  EXPECT_EQ(c.GetComponentVersion(&v), 0);
  EXPECT_EQ(v.ToString(), L"005.000.000");
}

TEST_F(CommandEdges, SetVersionKeepsTheVersionThroughThePrepare) {
  // Type 8 sets the product version, while the row in the table uses type 7 for the component
  // version. The last check makes sure that the player stored it in the right one of the two.
  CKvSetLogicalDriveInfo c(2, 8, "CKvSetLogicalDriveInfo");
  ASSERT_EQ(c.SetVersion(V(1, 0x0203, 0xFFFF)), 0);
  ASSERT_EQ(SendAsCallerDoes(sender, c), 0);
  EXPECT_EQ(responder.Exchanges()[0].cdb,
            Bytes({0xC1, 0x20, 0x02, 0x08, 0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(player.FindDrive(2)->productVersion, (kvsim::Version{1, 0x0203, 0xFFFF}));
}

}  // namespace
