// The simulated player's responder, driven from the host's side with raw
// CDBs: reply layouts, effects on the model, refusals, faults and the log.
#include <gtest/gtest.h>

#include <vector>

#include "kvrx_protocol.h"
#include "player_model.h"
#include "responder.h"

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
using kvsim::SenseData;

typedef std::vector<uint8_t> Bytes;

// A vendor CDB: the given leading bytes, zero-padded to 16.
ScsiRequest Vendor(Bytes head, uint32_t replyLength, Bytes dataOut = {}, uint32_t timeout = 120) {
  // Takes the direction from the first byte: the vendor read opcode means data to the host, and
  // any other means data to the device. The head must not be empty, and bytes beyond 16 would be
  // cut. Tests of a contradictory request change the fields afterwards.
  ScsiRequest rq;
  rq.cdb = head;
  rq.cdb.resize(16, 0);
  rq.dataOut = dataOut;
  rq.replyLength = replyLength;
  rq.direction = head[0] == KVRX_OP_VENDOR_READ ? Direction::kToHost : Direction::kToDevice;
  rq.timeoutSeconds = timeout;
  return rq;
}

// Unlike Vendor, this leaves the CDB at the length given, 6 or 10 bytes, and takes the direction
// from the caller.
ScsiRequest Standard(Bytes cdb, Direction dir, uint32_t replyLength, Bytes dataOut = {}, unsigned lun = 0) {
  ScsiRequest rq;
  rq.cdb = cdb;
  rq.dataOut = dataOut;
  rq.replyLength = replyLength;
  rq.direction = dir;
  rq.timeoutSeconds = 120;
  rq.lun = lun;
  return rq;
}

// Big-endian, the byte order of the CDB fields and most replies: Be(2048, 4) gives 00 00 08 00.
// With a small n the high bytes are dropped; n must not exceed 8, as the shift would then pass the
// width of the value.
Bytes Be(uint64_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Fixed-format sense data for a current error: the key is at byte 2, and the two additional codes
// are at bytes 12 and 13. The 10 at byte 7 counts the bytes after it, which makes 18 in total.
SenseData Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  return SenseData{0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
}

class ResponderTest : public ::testing::Test {
 protected:
  // The responder works on this same model, so a test may change the player directly and see it in
  // the next reply, or send a command and inspect the player. The player must stay declared before
  // the responder, because members are built in that order.
  ResponderTest() : responder(player) {}

  ScsiResponse Run(const ScsiRequest& rq) { return responder.Execute(rq); }

  // Compares the whole reply, so a wrong length fails as well as a wrong byte.
  void ExpectGood(const ScsiRequest& rq, const Bytes& reply) {
    ScsiResponse r = Run(rq);
    EXPECT_EQ(r.status, ScsiStatus::kGood);
    EXPECT_EQ(r.reply, reply);
  }

  // A refused command must also return no data, not even a partial reply.
  void ExpectSense(const ScsiRequest& rq, const SenseData& sense) {
    ScsiResponse r = Run(rq);
    EXPECT_EQ(r.status, ScsiStatus::kCheckCondition);
    EXPECT_EQ(r.sense, sense);
    EXPECT_TRUE(r.reply.empty());
  }

  // Erases everything and allocates the built-in drive table's wanted order.
  void Reallocate(uint64_t imageBytes) {
    // The erase has to come first, because allocation is refused while the old drives exist.
    ASSERT_EQ(Run(Vendor({0xC1, 0x07, 0x00}, 0)).status, ScsiStatus::kGood);
    Bytes data = Cat({{1, 0x50},
                      Be(imageBytes, 8),
                      {0, 0x0A},
                      Be(0, 8),
                      {2, 0x0B},
                      Be(0, 8),
                      {2, 0x0C},
                      Be(0, 8),
                      {1, 0x60},
                      Be(imageBytes, 8),
                      {1, 0x70},
                      Be(imageBytes, 8)});
    // Each entry is a type byte, a tag byte and an 8-byte size, 10 bytes in all. The data phase is
    // sized at 11 per drive, so six entries fill 60 bytes and zeros pad them to 66.
    data.resize(66, 0);
    ASSERT_EQ(Run(Vendor({0xC1, 0x06, 0x06}, 0, data, 600)).status, ScsiStatus::kGood);
  }

  PlayerModel player;
  Responder responder;
};

TEST_F(ResponderTest, FixedRepliesOfTheDefaultPlayer) {
  ExpectGood(Vendor({0xC0, 0x00}, 2), Bytes({5, 0}));
  ExpectGood(Vendor({0xC0, 0x30}, 2), Bytes({0x37, 0x80}));
  ExpectGood(Vendor({0xC0, 0x37}, 2), Bytes({0x00, 0x02}));
  ExpectGood(Vendor({0xC0, 0x40}, 1), Bytes({0}));
  ExpectGood(Vendor({0xC0, 0x45, 0}, 4), Bytes({32, 0, 0, 0}));  // little-endian
  ExpectGood(Vendor({0xC0, 0x45, 1}, 4), Bytes({64, 0, 0, 0}));
  // The first query gives the serial number's length, 16, as a big-endian pair, unlike the
  // little-endian sizes above. The second returns the 16 bytes themselves.
  ExpectGood(Vendor({0xC0, 0x32, 0}, 2), Bytes({0, 16}));
  ExpectGood(Vendor({0xC0, 0x32, 1}, 16), player.serialNumber);
}

TEST_F(ResponderTest, MediaInformationByType) {
  // In the expected replies, Bytes(4, 0xD7) means four copies of 0xD7, while a braced list names
  // the bytes one by one.
  struct Case {
    uint8_t type;
    Bytes reply;
  } cases[] = {
      {0, {0xD0, 0xD0}},
      {1, Be(256ull << 20, 8)},
      {5, {0xD5}},
      {6, {0, 0, 0, 0}},
      {7, Bytes(4, 0xD7)},
      {8, Bytes(12, 0xD8)},
      {9, {1}},
      {11, Be(2048, 4)},
      {12, Be(0xEC, 4)},
      {13, {0xEC, 0xDA, 0x10, 0x95, 0x44, 0x00, 0x00, 0x00}},
      {14, Be(1, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The host offers 64 bytes each time, so these rows also show that a shorter reply keeps its
    // own length and is not padded.
    ExpectGood(Vendor({0xC0, 0x02, c.type}, 64), c.reply);
  }
  for (uint8_t type : {2, 3, 4, 10, 15, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(type));
    ExpectSense(Vendor({0xC0, 0x02, type}, 8), Sense(9, 0x02, 0x04));
  }
}

TEST_F(ResponderTest, TheTableAsThePlayerReportsIt) {
  // 222 is 2 + 20 * 11: a two-byte count and room for 20 entries, of which the player has only
  // seven.
  ScsiResponse r = Run(Vendor({0xC0, 0x05, 20}, 222));
  ASSERT_EQ(r.status, ScsiStatus::kGood);
  // Each entry is number, type, tag and an 8-byte size, 11 bytes. Entry 0 thus fills bytes 2 to
  // 12, and entry 6 starts at 2 + 66.
  ASSERT_EQ(r.reply.size(), 2u + 7 * 11);
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 2), Be(7, 2));
  // Entry 0: the main image, 4 MiB in 2048-byte sectors.
  EXPECT_EQ(Bytes(r.reply.begin() + 2, r.reply.begin() + 13), Cat({{0, 1, 0x50}, Be(4u << 20, 8)}));
  // The player's own updater drive comes last, tagged 0xFE.
  EXPECT_EQ(Bytes(r.reply.begin() + 2 + 66, r.reply.begin() + 2 + 69), Bytes({6, 3, 0xFE}));
  // Asked for 3: 3 entries, count 3.
  r = Run(Vendor({0xC0, 0x05, 3}, 2 + 33));
  EXPECT_EQ(r.reply.size(), 35u);
  EXPECT_EQ(r.reply[1], 3);
}

TEST_F(ResponderTest, EraseAndAllocateRebuildTheTable) {
  // Gives the erase something to remove; otherwise the check for empty sectors below would prove
  // nothing.
  player.drives[1].sectors[0] = Bytes(512, 0x11);  // something on the data drive
  Reallocate(0x20000);
  ASSERT_EQ(player.drives.size(), 7u);
  // The tags follow the order of the request, and the updater drive, which was not asked for, is
  // added at the end.
  const uint8_t tags[] = {0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70, 0xFE};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(player.drives[i].number, i);
    EXPECT_EQ(player.drives[i].tag, tags[i]);
  }
  EXPECT_EQ(player.drives[0].SizeBytes(), 0x20000u);
  EXPECT_EQ(player.drives[2].SizeBytes(), 1u << 20);  // hidden drives get the player's minimum
  // The data drive asked for 0: it takes the rest of the media.
  uint64_t others = 0;
  for (const LogicalDrive& d : player.drives)
    if (d.tag != 0x0A) others += d.SizeBytes();
  EXPECT_EQ(player.drives[1].SizeBytes(), player.mediaCapacityBytes - others);
  EXPECT_TRUE(player.drives[1].sectors.empty());
  EXPECT_TRUE(player.janusStoreBad);  // the Janus drive went with the erase
  EXPECT_FALSE(player.dataStoreInitialized);
}

TEST_F(ResponderTest, AllocationNeedsAnErasedMedia) {
  Bytes data = Cat({{1, 0x50}, Be(0x20000, 8)});
  data.resize(11, 0);
  // The request is small and well formed; it is refused only because no erase came before it.
  ExpectSense(Vendor({0xC1, 0x06, 1}, 0, data, 600), Sense(9, 0x02, 0x06));
}

TEST_F(ResponderTest, AllocationTooLargeForTheMedia) {
  ASSERT_EQ(Run(Vendor({0xC1, 0x07, 0}, 0)).status, ScsiStatus::kGood);
  // One byte past the media, far past it, and sizes whose rounding up to
  // whole sectors does not fit in 64 bits.
  const uint64_t sizes[] = {player.mediaCapacityBytes - (1u << 20) + 1, 1ull << 40, ~0ull, ~0ull - 2046};
  // The updater drive takes 1 MiB, so the first size is one byte more than the space left. The
  // last is 2^64 - 2047: adding 2047 to round up to a 2048-byte sector gives exactly 2^64, which
  // wraps to 0 and would look like a tiny drive.
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    // Data, system and hidden drives must each refuse the size.
    for (uint8_t type : {0, 1, 2}) {
      Bytes data = Cat({{type, 0x50}, Be(size, 8)});
      data.resize(11, 0);
      ExpectSense(Vendor({0xC1, 0x06, 1}, 0, data, 600), Sense(9, 0x02, 0x05));
    }
  }
  // None of the twelve refused requests left a drive behind, so a failed allocation changes
  // nothing in the table.
  EXPECT_EQ(player.drives.size(), 1u);  // only the updater drive
}

TEST_F(ResponderTest, EraseExceptJanusKeepsTheLicences) {
  LogicalDrive* janus = player.FindDriveByTag(HiddenData_t, 0x0B);
  ASSERT_NE(janus, nullptr);
  janus->sectors[3] = Bytes(512, 0x42);
  // Flag 1 spares the Janus drive; flag 0 in the other tests takes it along with the rest.
  ASSERT_EQ(Run(Vendor({0xC1, 0x07, 0x01}, 0)).status, ScsiStatus::kGood);
  ASSERT_EQ(player.drives.size(), 2u);  // Janus and the updater drive
  EXPECT_FALSE(player.janusStoreBad);
  // The kept drive must be named again in the new table. Three entries take 30 bytes and are
  // padded to 33.
  Bytes data = Cat({{1, 0x50}, Be(0x20000, 8), {0, 0x0A}, Be(0, 8), {2, 0x0B}, Be(10000, 8)});
  data.resize(33, 0);
  ASSERT_EQ(Run(Vendor({0xC1, 0x06, 3}, 0, data, 600)).status, ScsiStatus::kGood);
  // Looked up afresh, since erasing and allocating change the drive list and the earlier pointer
  // may no longer be valid.
  janus = player.FindDriveByTag(HiddenData_t, 0x0B);
  ASSERT_NE(janus, nullptr);
  // The drive is numbered by its place in the request, third and so 2, even though it existed
  // before the other two.
  EXPECT_EQ(janus->number, 2);
  EXPECT_EQ(janus->sectors.at(3), Bytes(512, 0x42));
}

TEST_F(ResponderTest, LogicalDriveSectorsRoundTrip) {
  uint8_t drive = player.FindDriveByTag(System_t, 0x60)->number;
  Bytes data(2 * 2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // Opcode, sub-command and drive, then the first sector in 8 bytes and the count in 4: 15 bytes,
  // which Vendor pads to 16.
  Bytes cdbHead = Cat({{0xC1, 0x23, drive}, Be(5, 8), Be(2, 4)});
  ASSERT_EQ(Run(Vendor(cdbHead, 0, data)).status, ScsiStatus::kGood);
  // Read and write share the rest of the layout, so changing two bytes turns the write into a read
  // of the same sectors. Vendor takes the new direction from the first byte.
  cdbHead[0] = 0xC0;
  cdbHead[1] = 0x13;
  ExpectGood(Vendor(cdbHead, 4096), data);
  // Unwritten sectors read as erased NAND.
  ExpectGood(Vendor(Cat({{0xC0, 0x13, drive}, Be(0, 8), Be(1, 4)}), 2048), Bytes(2048, 0xFF));
  // Past the drive's end; a missing drive; a data phase that is not count x sector size.
  uint64_t count = player.FindDrive(drive)->sectorCount;
  // Starts on the last sector and asks for two, so only the second lies outside: the whole range
  // is checked, not just its start.
  ExpectSense(Vendor(Cat({{0xC0, 0x13, drive}, Be(count - 1, 8), Be(2, 4)}), 4096), Sense(9, 0x01, 0x06));
  ExpectSense(Vendor(Cat({{0xC0, 0x13, 40}, Be(0, 8), Be(1, 4)}), 2048), Sense(9, 0x01, 0x01));
  ExpectSense(Vendor(Cat({{0xC1, 0x23, drive}, Be(0, 8), Be(1, 4)}), 0, Bytes(2049, 0)), Sense(5, 0x24, 0));
}

TEST_F(ResponderTest, VersionsAreSetAndErased) {
  uint8_t drive = player.FindDriveByTag(System_t, 0x50)->number;
  // The six bytes after the type are the version. Types 7 and 8 are set to different values so
  // that the reads below show they are stored apart.
  ASSERT_EQ(Run(Vendor({0xC1, 0x20, drive, 7, 0, 2, 0, 10, 0x01, 0x02}, 0)).status, ScsiStatus::kGood);
  ASSERT_EQ(Run(Vendor({0xC1, 0x20, drive, 8, 0, 3, 0, 0, 0, 1}, 0)).status, ScsiStatus::kGood);
  ScsiResponse r = Run(Vendor({0xC0, 0x12, drive, 7}, 52));
  ASSERT_EQ(r.reply.size(), 52u);
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 6), Bytes({0, 2, 0, 10, 0x01, 0x02}));
  EXPECT_EQ(r.reply[6], 0xE7);  // the rest is filler
  r = Run(Vendor({0xC0, 0x12, drive, 8}, 52));
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 6), Bytes({0, 3, 0, 0, 0, 1}));
  ExpectSense(Vendor({0xC1, 0x20, drive, 4}, 0), Sense(9, 0x01, 0x05));

  // A sector is planted so that the erase has to clear both the contents and the versions.
  player.FindDrive(drive)->sectors[0] = Bytes(2048, 0);
  ASSERT_EQ(Run(Vendor({0xC1, 0x2F, drive}, 0)).status, ScsiStatus::kGood);
  EXPECT_TRUE(player.FindDrive(drive)->sectors.empty());
  r = Run(Vendor({0xC0, 0x12, drive, 7}, 52));
  // After the erase the version still reads without an error, as six zero bytes.
  EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 6), Bytes(6, 0));
}

TEST_F(ResponderTest, DriveInformationByType) {
  uint8_t drive = player.FindDriveByTag(Data_t, 0x0A)->number;
  // The expected sector count is read from the model, because the data drive's size depends on
  // what the other drives leave.
  const LogicalDrive& d = *player.FindDrive(drive);
  struct Case {
    uint8_t type;
    Bytes reply;
  } cases[] = {
      {0, Be(512, 4)},     {1, Bytes(4, 0xE1)}, {2, Bytes(8, 0xE2)}, {3, Bytes(4, 0xE3)},  {4, Be(d.sectorCount, 8)},
      {5, Bytes(4, 0xE5)}, {6, Bytes(1, 0xE6)}, {9, Bytes(1, 0xE9)}, {10, Bytes(2, 0xEA)}, {11, Bytes(16, 0xEB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ExpectGood(Vendor({0xC0, 0x12, drive, c.type}, 64), c.reply);
  }
  ExpectSense(Vendor({0xC0, 0x12, drive, 12}, 4), Sense(9, 0x01, 0x05));
}

TEST_F(ResponderTest, StoresAndResets) {
  ASSERT_EQ(Run(Vendor({0xC1, 0x07, 0}, 0)).status, ScsiStatus::kGood);
  // A full erase takes the Janus drive with it, so the store status turns to 1. The next command,
  // C1 41, brings it back to 0.
  ExpectGood(Vendor({0xC0, 0x40}, 1), Bytes({1}));
  ASSERT_EQ(Run(Vendor({0xC1, 0x41}, 0, {}, 600)).status, ScsiStatus::kGood);
  ExpectGood(Vendor({0xC0, 0x40}, 1), Bytes({0}));
  ASSERT_EQ(Run(Vendor({0xC1, 0x43, 0}, 0, {}, 600)).status, ScsiStatus::kGood);
  EXPECT_TRUE(player.dataStoreInitialized);
  EXPECT_EQ(player.dataStoresInitialized, Bytes({0}));
  // Exactly one, after both C1 41 and C1 43 have run.
  EXPECT_EQ(player.janusInitCount, 1u);

  std::vector<kvsim::ResetRecord> heard;
  // The listener writes to a local vector, so no command may run through this responder once the
  // vector is gone. Each reset is both recorded in the model and passed to the listener, in the
  // same order.
  responder.SetResetListener([&](const kvsim::ResetRecord& r) { heard.push_back(r); });
  ASSERT_EQ(Run(Vendor({0xC1, 0x44, 0x01, 0x02, 0x03, 0x04}, 0)).status, ScsiStatus::kGood);
  ASSERT_EQ(Run(Vendor({0xC1, 0x42}, 0)).status, ScsiStatus::kGood);
  ASSERT_EQ(Run(Vendor({0xC1, 0x31}, 0)).status, ScsiStatus::kGood);
  ASSERT_EQ(player.resets.size(), 3u);
  EXPECT_EQ(player.resets[0].kind, kvsim::ResetKind::kResetToUpdater);
  // The four CDB bytes 01 02 03 04 form one big-endian number.
  EXPECT_EQ(player.resets[0].parameter, 0x01020304u);
  EXPECT_EQ(player.resets[1].kind, kvsim::ResetKind::kResetToRecovery);
  EXPECT_EQ(player.resets[2].kind, kvsim::ResetKind::kChipReset);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].parameter, 0x01020304u);
}

TEST_F(ResponderTest, UnknownCommandsAndContradictoryPhases) {
  // Two refusals are told apart here: 5/20 for a command the player does not know, and 5/24 for a
  // known command whose direction, data, CDB length or argument is wrong.
  ExpectSense(Vendor({0xC0, 0x99}, 4), Sense(5, 0x20, 0));
  ExpectSense(Vendor({0xC1, 0x00}, 0), Sense(5, 0x20, 0));  // a read sub-command under C1
  // Opcode 0 is the standard TEST UNIT READY; the player refuses it as unknown.
  ExpectSense(Standard({0x00, 0, 0, 0, 0, 0}, Direction::kToDevice, 0), Sense(5, 0x20, 0));
  ScsiRequest rq = Vendor({0xC0, 0x00}, 2);
  rq.direction = Direction::kToDevice;
  ExpectSense(rq, Sense(5, 0x24, 0));
  rq = Vendor({0xC1, 0x31}, 0, {1, 2, 3});  // data for a command without a data phase
  ExpectSense(rq, Sense(5, 0x24, 0));
  rq = Vendor({0xC0, 0x00}, 2);
  // The command is known, but a vendor CDB must have 16 bytes.
  rq.cdb.resize(10);
  ExpectSense(rq, Sense(5, 0x24, 0));
  ExpectSense(Vendor({0xC1, 0x07, 2}, 0), Sense(5, 0x24, 0));  // no such erase flag
}

TEST_F(ResponderTest, InquiryShowsTheFaceOfTheFirmwareThatRuns) {
  // Byte 4 is the allocation length, 0x60 or 96, the same as the host's buffer, so neither limit
  // shortens the 36-byte reply.
  ScsiResponse r = Run(Standard({0x12, 0, 0, 0, 0x60, 0}, Direction::kToHost, 96));
  ASSERT_EQ(r.status, ScsiStatus::kGood);
  ASSERT_EQ(r.reply.size(), 36u);  // the player's standard data; the host zero-fills the rest
  EXPECT_EQ(r.reply[0], 0x00);
  // The top bit of byte 1 marks a removable medium.
  EXPECT_EQ(r.reply[1], 0x80);
  EXPECT_EQ(std::string(r.reply.begin() + 8, r.reply.begin() + 16), "_Generic");
  EXPECT_EQ(std::string(r.reply.begin() + 16, r.reply.begin() + 32), "MSC Recovery    ");
  // Only the model changes; the responder reads the face when it runs the command, so no new
  // responder is needed.
  player.face = kvsim::PlayerFace::kPlayerFirmware;
  r = Run(Standard({0x12, 0, 0, 0, 0x60, 0}, Direction::kToHost, 96));
  EXPECT_EQ(std::string(r.reply.begin() + 8, r.reply.begin() + 16), "Drumvik ");
  EXPECT_EQ(std::string(r.reply.begin() + 16, r.reply.begin() + 32), "SDK Device      ");
  // The allocation length and the host's buffer both bound the reply.
  r = Run(Standard({0x12, 0, 0, 0, 20, 0}, Direction::kToHost, 96));
  EXPECT_EQ(r.reply.size(), 20u);
  r = Run(Standard({0x12, 0, 0, 0, 0x60, 0}, Direction::kToHost, 10));
  EXPECT_EQ(r.reply.size(), 10u);
}

TEST_F(ResponderTest, StandardCommandsAddressTheDataVolume) {
  const LogicalDrive& data = *player.DataVolume(0);
  // READ CAPACITY reports the address of the last sector, not the number of sectors, hence the
  // minus 1.
  ExpectGood(Standard({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::kToHost, 8),
             Cat({Be(data.sectorCount - 1, 4), Be(512, 4)}));
  Bytes sector(1024, 0x5A);
  // In the 10-byte CDB the address is in bytes 2 to 5 and the count in bytes 7 and 8: two sectors
  // from 9, which at 512 bytes match the 1024 bytes sent.
  ASSERT_EQ(Run(Standard({0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0}, Direction::kToDevice, 0, sector)).status,
            ScsiStatus::kGood);
  ExpectGood(Standard({0x28, 0, 0, 0, 0, 9, 0, 0, 2, 0}, Direction::kToHost, 1024), sector);
  EXPECT_EQ(player.DataVolume(0)->sectors.size(), 2u);
  // A second data volume does not exist on the default player.
  ExpectSense(Standard({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::kToHost, 8, {}, 1), Sense(2, 0x3A, 0));
  // Sectors count from 0, so the address equal to the count is the first one past the end.
  ExpectSense(Standard(Cat({{0x28, 0}, Be(data.sectorCount, 4), {0, 0, 1, 0}}), Direction::kToHost, 512),
              Sense(5, 0x21, 0));
  // WRITE(10) with more data than the CDB announces is refused.
  ExpectSense(Standard({0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, Direction::kToDevice, 0, sector), Sense(5, 0x24, 0));
}

TEST_F(ResponderTest, TheReplyNeverExceedsTheHostBuffer) {
  Bytes capacity = Be(256ull << 20, 8);
  // An 8-byte reply into a 3-byte buffer keeps its first bytes and still ends with good status.
  ExpectGood(Vendor({0xC0, 0x02, 1}, 3), Bytes(capacity.begin(), capacity.begin() + 3));
}

TEST_F(ResponderTest, FaultsStrikeTheChosenCommand) {
  // The status word is split into the two additional codes under key 9: 0x0519 becomes 05 and 19.
  responder.AddFault(Fault::DeviceStatus(0xC0, 0x30, 0x0519));
  Fault later = Fault::CheckCondition(0xC0, 0x00, Sense(3, 0x11, 0x00));
  later.skip = 1;
  // With one skip and two strikes, four identical commands must give good, refused, refused, good,
  // as traced below.
  later.times = 2;
  responder.AddFault(later);
  ExpectSense(Vendor({0xC0, 0x30}, 2), Sense(9, 0x05, 0x19));
  ExpectGood(Vendor({0xC0, 0x30}, 2), Bytes({0x37, 0x80}));  // struck once only
  ExpectGood(Vendor({0xC0, 0x00}, 2), Bytes({5, 0}));        // skipped
  ExpectSense(Vendor({0xC0, 0x00}, 2), Sense(3, 0x11, 0));
  ExpectSense(Vendor({0xC0, 0x00}, 2), Sense(3, 0x11, 0));
  ExpectGood(Vendor({0xC0, 0x00}, 2), Bytes({5, 0}));

  // A check condition stops the command's effect.
  responder.AddFault(Fault::DeviceStatus(0xC1, 0x07, 0x0200));
  ExpectSense(Vendor({0xC1, 0x07, 0}, 0), Sense(9, 0x02, 0x00));
  // The erase was refused before it did anything, so the default seven drives are still there.
  EXPECT_EQ(player.drives.size(), 7u);

  responder.AddFault(Fault::ShortReply(0xC0, 0x02, 3));
  // The fault cuts the reply to 3 bytes but leaves the status good, so a host can notice only by
  // the length.
  ExpectGood(Vendor({0xC0, 0x02, 1}, 8), Bytes({0, 0, 0}));

  // Drops what earlier steps may have left, so that the next reply shows only the overclaim fault.
  responder.ClearFaults();
  responder.AddFault(Fault::TableOverclaim());
  ScsiResponse r = Run(Vendor({0xC0, 0x05, 20}, 222));
  ASSERT_EQ(r.status, ScsiStatus::kGood);
  EXPECT_EQ(r.reply[0], 0);
  // The count claims 21, one more than the 20 asked for, while the data still holds the seven real
  // entries.
  EXPECT_EQ(r.reply[1], 21);
  EXPECT_EQ(r.reply.size(), 2u + 7 * 11);
}

TEST_F(ResponderTest, TheLogKeepsTheConversation) {
  Bytes data(2048, 0x33);
  uint8_t drive = player.FindDriveByTag(System_t, 0x50)->number;
  Run(Vendor({0xC0, 0x00}, 2));
  Run(Vendor(Cat({{0xC1, 0x23, drive}, Be(0, 8), Be(1, 4)}), 0, data));
  responder.AddFault(Fault::DeviceStatus(0xC1, 0x41, 0x0101));
  Run(Vendor({0xC1, 0x41}, 0, {}, 600));
  std::vector<Exchange> log = responder.Exchanges();
  // The refused command is logged like the two that succeeded.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cdb, Bytes({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[0].direction, Direction::kToHost);
  EXPECT_EQ(log[0].replyLength, 2u);
  EXPECT_EQ(log[0].reply, Bytes({5, 0}));
  EXPECT_EQ(log[1].SubCommand(), 0x23);
  EXPECT_EQ(log[1].direction, Direction::kToDevice);
  EXPECT_EQ(log[1].dataOut, data);
  EXPECT_EQ(log[1].dataOutLength, 2048u);
  EXPECT_EQ(log[2].timeoutSeconds, 600u);
  EXPECT_EQ(log[2].status, ScsiStatus::kCheckCondition);
  // This flag marks a refusal caused by an added fault.
  EXPECT_TRUE(log[2].faulted);
  EXPECT_EQ(log[2].sense, Sense(9, 1, 1));

  responder.ClearExchanges();
  // The limit shortens only the bytes kept in the log. The true length stays in dataOutLength, so
  // 4 stored bytes still report 2048 sent.
  responder.SetLogByteLimit(4);
  Run(Vendor(Cat({{0xC1, 0x23, drive}, Be(0, 8), Be(1, 4)}), 0, data));
  log = responder.Exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dataOut.size(), 4u);
  EXPECT_EQ(log[0].dataOutLength, 2048u);
}

}  // namespace
