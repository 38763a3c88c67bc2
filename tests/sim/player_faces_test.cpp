// The machine's player: its settings, the face it shows and its departures
// and returns with their device-change notices.
#include "player_faces.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "volumes.h"

namespace {

using kvsim::Face;
using kvsim::PlayerSettings;

class PlayerFacesTest : public ::testing::Test {
 protected:
  // A clock speed of 1000 lets long simulated delays pass in milliseconds of real time.
  void SetUp() override {
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetClockSpeed(1000);
  }
  // The settings go back to their defaults first, so that the storage reset after it rebuilds the
  // player from them and not from this test's lines.
  void TearDown() override {
    kvsim::Machine::Get().Reset();
    kvsim::Storage::Get().Reset();
  }
};

TEST_F(PlayerFacesTest, SettingsLinesReadOrRefused) {
  // Good lines stand next to near misses of the same key, so each refusal comes from one detail:
  // letter case, a missing or extra field, an unknown unit or an unsupported size.
  struct Case {
    const char* line;
    bool good;
  } cases[] = {
      {"player_face = limited", true},
      {"player_face = mtp", true},
      {"player_face = MTP", false},
      {"player_protocol = 4.1", true},
      {"player_protocol = 4.1.2", false},
      {"player_media = 64M", true},
      {"player_media = 64X", false},
      {"player_sector_size = 2048", true},
      {"player_sector_size = 1000", false},
      {"player_drive = data | 0x1A | 0", true},
      {"player_drive = data | 0x1A", false},
      {"player_drive = floppy | 0x1A | 0", false},
      {"player_version = 0x50 | 1.2.3", true},
      {"player_version = 0x50 | 1.2", false},
      {"player_fault = check | C0 05 | 0x0206", true},
      {"player_fault = short | C0 05 | 10 | skip 2", true},
      {"player_fault = unplug | C1 06", true},
      {"player_fault = unplug | C1 06 | 7", false},
      {"player_fault = fail | C0", false},
      {"player_nand_id = EC DA 10 95 44 00 00 00 00", false},
      {"player_colour = red", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Settings add up over calls to Apply, so each line starts from the defaults.
    kvsim::Machine::Get().Reset();
    int bad = 0;
    // The comment line in front is accepted and still counted, which is why the bad line is
    // reported as number 2.
    EXPECT_EQ(kvsim::Machine::Get().Apply(std::string("# a player\n") + c.line, &bad), c.good);
    if (!c.good) {
      EXPECT_EQ(bad, 2);
    }
  }
  kvsim::Machine::Get().Reset();
  ASSERT_TRUE(kvsim::Machine::Get().Apply("player_protocol = 4.1\nplayer_fault = short | C0 05 | 10 | skip 2\n"));
  PlayerSettings s = kvsim::Machine::Get().GetPlayerSettings();
  EXPECT_EQ(s.protocolMajor, 4);
  EXPECT_EQ(s.protocolMinor, 1);
  ASSERT_EQ(s.faults.size(), 1u);
  // The two command bytes are read as hex without a prefix, while the value after them is decimal:
  // "10" gives 10, not 16.
  EXPECT_EQ(s.faults[0].opcode, 0xC0);
  EXPECT_EQ(s.faults[0].subCommand, 0x05);
  EXPECT_EQ(s.faults[0].value, 10u);
  EXPECT_EQ(s.faults[0].skip, 2u);
}

TEST_F(PlayerFacesTest, SettingsMakeThePlayerItsTableAndItsFaults) {
  ASSERT_TRUE(kvsim::Machine::Get().Apply(
      "player_face = limited\nplayer_protocol = 5\nplayer_media = 32M\n"
      "player_drive = system | 0x50 | 1M\nplayer_drive = data | 0x0A | 0\n"
      "player_fault = check | C0 30 | 0x0105\n"));
  // Applied settings reach the player only when storage is rebuilt, so the reset must come between
  // Apply and Player().
  kvsim::Storage::Get().Reset();
  kvsim::PlayerFaces* p = kvsim::Storage::Get().Player();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Current(), Face::kLimitedMsc);
  kvsim::PlayerModel& m = p->Model();
  // The settings say 5, yet the limited face reports 2. The configured number appears only once
  // the updater face is shown, at the end of this test.
  EXPECT_EQ(m.protocolMajor, 2);
  EXPECT_EQ(m.face, kvsim::PlayerFace::kPlayerFirmware);
  ASSERT_EQ(m.drives.size(), 3u);  // and the player's own updater drive
  EXPECT_EQ(m.drives[0].tag, TAG_APP_IMAGE_1);
  // A data drive of size 0 takes what is left: 32 MiB less 1 MiB for the system drive and 1 MiB
  // for the updater drive, so 30 MiB.
  EXPECT_EQ(m.drives[1].SizeBytes(), (32ull << 20) - (2ull << 20));
  EXPECT_EQ(m.drives[2].tag, TAG_DEVICE_UPDATER);

  kvsim::ScsiRequest rq;
  rq.cdb.assign(16, 0);
  rq.cdb[0] = KVRX_OP_VENDOR_READ;
  rq.cdb[1] = KVRX_CMD_GET_CHIP_MAJOR_REV_ID;
  rq.direction = kvsim::Direction::kToHost;
  rq.replyLength = 2;
  // The configured fault hits this command, C0 30, although the request itself is well formed.
  EXPECT_EQ(p->GetResponder().Execute(rq).status, kvsim::ScsiStatus::kCheckCondition);

  // Its firmware comes back limited after a chip reset; the updater
  // reports the protocol of the settings.
  EXPECT_EQ(p->FaceAfter({kvsim::ResetKind::kChipReset, 0}), Face::kLimitedMsc);
  p->Show(Face::kUpdaterMsc);
  EXPECT_EQ(m.protocolMajor, 5);
}

// The host-side faults of the settings count the player's commands over all
// of its appearances: a fault meant for a command after a reset strikes
// there, and one that struck stays spent.
TEST_F(PlayerFacesTest, SettingsFaultsCountCommandsAcrossResetsAndPlugs) {
  ASSERT_TRUE(kvsim::Machine::Get().Apply(
      "player_face = hostlink\nplayer_fault = fail | C1 07 | 31\nplayer_fault = unplug | C1 06 | skip 1\n"));
  kvsim::Storage::Get().Reset();
  kvsim::PlayerFaces* p = kvsim::Storage::Get().Player();
  ASSERT_NE(p, nullptr);
  // What LUN 0 of the face shown now does with a vendor write of `sub`:
  // -1 unstruck, else the fault's kind.
  auto strike = [&](uint8_t sub) {
    std::shared_ptr<kvsim::Disk> lun = p->Msc().Lun(0);
    if (!lun) return -2;
    kvsim::StorageFault f;
    std::vector<uint8_t> cdb(16, 0);
    cdb[0] = KVRX_OP_VENDOR_WRITE;
    cdb[1] = sub;
    if (!lun->TakeFault(kvsim::StorageOp::kPassThrough, cdb, &f)) return -1;
    EXPECT_EQ(f.error, f.kind == kvsim::StorageFault::Kind::kFail ? 31u : 0u);
    return static_cast<int>(f.kind);
  };
  const int fail = static_cast<int>(kvsim::StorageFault::Kind::kFail);
  const int remove = static_cast<int>(kvsim::StorageFault::Kind::kRemove);

  EXPECT_EQ(strike(KVRX_CMD_ALLOCATE_LOGICAL_MEDIA), -1);  // the one skipped
  p->Leave(Face::kUpdaterMsc, 0);                          // reset to the updater
  ASSERT_TRUE(p->WaitFor(Face::kUpdaterMsc, 5000));
  EXPECT_EQ(strike(KVRX_CMD_ERASE_LOGICAL_MEDIA), fail);
  EXPECT_EQ(strike(KVRX_CMD_ERASE_LOGICAL_MEDIA), -1);
  p->Show(Face::kAbsent);  // unplugged and plugged in again
  p->Show(Face::kUpdaterMsc);
  EXPECT_EQ(strike(KVRX_CMD_ERASE_LOGICAL_MEDIA), -1);
  EXPECT_EQ(strike(KVRX_CMD_ALLOCATE_LOGICAL_MEDIA), remove);
  p->Show(Face::kHostlinkMsc);
  EXPECT_EQ(strike(KVRX_CMD_ALLOCATE_LOGICAL_MEDIA), -1);
}

// A chip reset finds the firmware only where the main image is: gone with
// the media's erase, the drive's own erase or a new allocation, back once
// it is written.
TEST_F(PlayerFacesTest, ChipResetFindsFirmwareOnlyWhereItIs) {
  const uint8_t sector[2048] = {1};
  struct Case {
    const char* what;
    std::function<void(kvsim::PlayerModel&)> change;
    Face after;
  } cases[] = {
      {"nothing changed", [](kvsim::PlayerModel&) {}, Face::kHostlinkMsc},
      {"media erased", [](kvsim::PlayerModel& m) { m.EraseMedia(false); }, Face::kRecoveryHid},
      {"media but the Janus drive erased", [](kvsim::PlayerModel& m) { m.EraseMedia(true); }, Face::kRecoveryHid},
      {"main image erased",
       [](kvsim::PlayerModel& m) { m.EraseDrive(m.FindDriveByTag(System_t, TAG_APP_IMAGE_1)->number); },
       Face::kRecoveryHid},
      {"media erased and allocated",
       [](kvsim::PlayerModel& m) {
         m.EraseMedia(false);
         m.Allocate({{System_t, TAG_APP_IMAGE_1, 1 << 20}, {Data_t, TAG_DATA, 0}});
       },
       Face::kRecoveryHid},
      {"media erased, allocated and the main image written",
       [&](kvsim::PlayerModel& m) {
         m.EraseMedia(false);
         m.Allocate({{System_t, TAG_APP_IMAGE_1, 1 << 20}, {Data_t, TAG_DATA, 0}});
         m.WriteSectors(m.FindDriveByTag(System_t, TAG_APP_IMAGE_1)->number, 0, 1, sector, sizeof sector);
       },
       Face::kHostlinkMsc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvsim::Machine::Get().Reset();
    ASSERT_TRUE(kvsim::Machine::Get().Apply("player_face = updater\n"));
    kvsim::Storage::Get().Reset();
    kvsim::PlayerFaces* p = kvsim::Storage::Get().Player();
    ASSERT_NE(p, nullptr);
    c.change(p->Model());
    kvsim::ScsiRequest rq;
    rq.cdb.assign(16, 0);
    rq.cdb[0] = KVRX_OP_VENDOR_WRITE;
    rq.cdb[1] = KVRX_CMD_CHIP_RESET;
    rq.direction = kvsim::Direction::kToDevice;
    ASSERT_EQ(p->GetResponder().Execute(rq).status, kvsim::ScsiStatus::kGood);
    EXPECT_EQ(p->FaceAfter({kvsim::ResetKind::kChipReset, 0}), c.after);
  }
}

TEST_F(PlayerFacesTest, LeavesNowAndReturnsAfterTheDelayWithNotices) {
  kvsim::Storage::Get().Reset();
  kvsim::PlayerFaces* p = kvsim::Storage::Get().Player();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->Current(), Face::kUpdaterMsc);
  wchar_t letter = p->Msc().Lun(0)->Letter();
  // One bit per letter from A upwards, as in Windows unit masks: E gives 1 << 4, or 16.
  const uint32_t bit = 1u << (letter - L'A');
  std::vector<kvsim::DeviceNotice> heard;
  int id = kvsim::DeviceNotices::Get().Subscribe([&](const kvsim::DeviceNotice& n) { heard.push_back(n); });

  // The delay is long enough for the two checks below to see the player gone before it returns by
  // itself.
  p->Leave(Face::kHostlinkMsc, 200000);  // 200 ms of real time
  EXPECT_EQ(p->Current(), Face::kAbsent);
  EXPECT_EQ(kvsim::Storage::Get().LetterMask() & bit, 0u);
  ASSERT_TRUE(p->WaitFor(Face::kHostlinkMsc, 5000));
  EXPECT_NE(kvsim::Storage::Get().LetterMask() & bit, 0u);
  EXPECT_EQ(p->Model().face, kvsim::PlayerFace::kPlayerFirmware);
  // The lambda holds a reference to the local vector, so it is unsubscribed before the vector is
  // examined and goes out of scope.
  kvsim::DeviceNotices::Get().Unsubscribe(id);

  // Exactly one departure and one arrival, both for the same letter: the return neither repeats a
  // notice nor moves the drive.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard[0].arrival);
  EXPECT_EQ(heard[0].unitMask, bit);
  EXPECT_TRUE(heard[1].arrival);
  EXPECT_EQ(heard[1].unitMask, bit);
}

}  // namespace
