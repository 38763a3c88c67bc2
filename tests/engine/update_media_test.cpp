// The update sequence against the simulated player in updater mode: for
// each flag word the steps it takes, seen in the log and on the player, and
// the licence files kept across a data-area rewrite.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "update_fixture.h"
#include "updater.h"
#include "usb_msc_dev.h"

namespace {

using kvtest::LineLog;

const wchar_t kEraseAll[] = L"Erasing entire media INCLUDING the Janus drive.";
const wchar_t kEraseKeep[] = L"Erasing entire media EXCEPT for the Janus drive.";
const wchar_t kTable[] = L"Setting Allocation Table.";
const wchar_t kSave[] = L"Saving the HDS.";
const wchar_t kRestore[] = L"Restoring the HDS.";
const wchar_t kJanusInit[] = L"Sending Janus Init command.";
const wchar_t kStoreInit[] = L"Sending DataStore Init command.";
const wchar_t k2nd[] = L"Transferring 2nd Data drive content.";
// StepLines() compares whole lines, so the single leading space keeps this apart from kFormatted,
// which has two.
const wchar_t kPass[] = L" PASS";
const wchar_t kFormatted[] = L"  PASS";  // the formatter's line after a volume

class UpdateMediaTest : public ::testing::Test {
 protected:
  UpdateMediaTest() : updater_(&config_, "CKvUpdater") {
    updater_.SetLogger(&log_);
    updater_.m_progress = &progress_;
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
    work_ = std::make_unique<TempWorkFolder>("kvupdate_media_");
    kvtest::MakeFirmwareFiles({2, 0, 0});
  }
  void TearDown() override {
    // Undoes SetUp() in reverse: the devices are closed while the player is still plugged in, and
    // CoUninitialize() comes last to balance CoInitializeEx().
    updater_.CloseDevices();
    kvtest::UnplugAll();
    work_.reset();
    CoUninitialize();
  }

  // The player found and locked as the Start action leaves it.
  void Open(const std::string& settings) {
    ASSERT_TRUE(kvtest::PlugPlayer(settings));
    ASSERT_EQ(updater_.FindDevice(1), ERR_SUCCESS);
    ASSERT_TRUE(updater_.IsUpdaterMsc());
    ASSERT_EQ(updater_.UpdateSystemDriveSizes(), ERR_SUCCESS);
    ASSERT_EQ(updater_.SetProgressRange(flags_), ERR_SUCCESS);
    ASSERT_EQ(updater_.LockMedia(), ERR_SUCCESS);
    // Finding, sizing and locking may leave lines and tasks of their own; only those of the update
    // are to be compared.
    log_.lines.clear();
    progress_.tasks.clear();
  }
  ErrorCode Update(UpdateFlags flags) {
    flags_ = flags;
    ErrorCode rc = updater_.UpdateMedia(flags);
    // Unlocks whatever the update returned, to match the lock taken in Open().
    updater_.UnlockMedia();
    return rc;
  }
  // The lines of this sequence, in order, without the devices' own.
  std::vector<std::wstring> StepLines() {
    // The failure lines are listed so that a failing step shows up as an extra entry. kFormatted
    // is left out, and the test looks for it separately.
    static const std::vector<std::wstring> mine = {kEraseAll, kEraseKeep, kTable,      kSave, kRestore,
                                                   kJanusInit, kStoreInit, k2nd, kPass, L" FAIL", L"  FAIL"};
    std::vector<std::wstring> out;
    for (const std::wstring& l : log_.lines)
      for (const std::wstring& m : mine)
        if (l == m) out.push_back(l);
    return out;
  }
  kvsim::PlayerModel& Model() { return kvtest::Player()->Model(); }

  CKvConfigInfo config_;
  CKvUpdater updater_;
  LineLog log_;
  kvtest::TaskLog progress_;
  std::unique_ptr<TempWorkFolder> work_;
  UpdateFlags flags_ = 0;
};

// The rows show what the bits do: 0x001 writes the firmware, 0x002 erases and sets the table,
// 0x010 fills the 2nd Data drive, 0x040 and 0x080 send the Janus and DataStore inits, and 0x100
// restores the HDS. So 0x183 is 0x100 + 0x080 + 0x002 + 0x001. In these rows the save is made only
// where the erase spares the Janus drive.
TEST_F(UpdateMediaTest, EachFlagWordTakesItsSteps) {
  struct Case {
    UpdateFlags flags;
    std::vector<std::wstring> lines;
    bool erased, firmware, formatted;
    unsigned janusInits, storeInits;
  } cases[] = {
      {0x001, {}, false, true, false, 0, 0},
      {0x003, {kEraseKeep, kTable}, true, true, true, 0, 0},
      {0x00F, {kEraseAll, kTable}, true, true, true, 0, 0},
      // A restore without a save before it: the files of an earlier run.
      {0x10F, {kEraseAll, kTable, kRestore}, true, true, true, 0, 0},
      {0x0C0, {kJanusInit, kPass, kStoreInit, kPass}, false, false, false, 1, 1},
      {0x012, {kEraseKeep, kTable, k2nd}, true, false, true, 0, 0},
      {0x1CF, {kEraseAll, kTable, kRestore, kJanusInit, kPass, kStoreInit, kPass}, true, true, true, 1, 1},
      {0x183, {kSave, kEraseKeep, kTable, kRestore, kStoreInit, kPass}, true, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    // The player starts at 1.0.0 and the files hold 2.0.0, so the component version tells below
    // whether the firmware was written.
    Open("player_version = 0x50 | 1.0.0\n");
    EXPECT_EQ(Update(c.flags), ERR_SUCCESS);
    EXPECT_EQ(StepLines(), c.lines);
    EXPECT_EQ(log_.Has(kFormatted), c.formatted);
    const kvsim::LogicalDrive* main = Model().FindDriveByTag(System_t, TAG_APP_IMAGE_1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->componentVersion == kvsim::Version({2, 0, 0}), c.firmware);
    EXPECT_EQ(progress_.Saw(TASK_ERASING), c.erased);
    EXPECT_EQ(Model().janusInitCount, c.janusInits);
    EXPECT_EQ(Model().dataStoreInitCount, c.storeInits);
    // Each case plugs in a player of its own, whose init counts start at zero, so the devices of
    // this one are closed first.
    updater_.CloseDevices();
  }
}

}  // namespace

namespace {

// The Janus drive gets its headers anew after a whole-media erase, and after
// a data-area rewrite on players older than protocol 4, whose erase does not
// keep it.
TEST_F(UpdateMediaTest, JanusDriveIsSetUpAfterAWholeEraseOrAnOldPlayersFormat) {
  struct Case {
    const char* protocol;
    UpdateFlags flags;
    bool setUp;
  } cases[] = {{"5.0", 0x003, false}, {"3.0", 0x003, true}, {"3.0", 0x001, false}, {"5.0", 0x00F, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol << " " << std::hex << c.flags);
    Open(std::string("player_protocol = ") + c.protocol + "\n");
    kvsim::LogicalDrive* janus = Model().FindDriveByTag(HiddenData_t, TAG_JANUS);
    ASSERT_NE(janus, nullptr);
    janus->sectors.clear();
    EXPECT_EQ(Update(c.flags), ERR_SUCCESS);
    janus = Model().FindDriveByTag(HiddenData_t, TAG_JANUS);
    ASSERT_NE(janus, nullptr);
    EXPECT_EQ(!janus->sectors.empty(), c.setUp);
    updater_.CloseDevices();
  }
}

// A refused erase ends the sequence with its line: nothing is written.
TEST_F(UpdateMediaTest, AFailedEraseEndsTheSequence) {
  struct Case {
    UpdateFlags flags;
    std::vector<std::wstring> lines;
  } cases[] = {{0x00F, {kEraseAll, L"  FAIL"}}, {0x003, {kEraseKeep, L"  FAIL"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    Open("player_version = 0x50 | 1.0.0\nplayer_fault = check | C1 07 | 0x0206\n");
    EXPECT_NE(Update(c.flags), ERR_SUCCESS);
    EXPECT_EQ(StepLines(), c.lines);
    const kvsim::LogicalDrive* main = Model().FindDriveByTag(System_t, TAG_APP_IMAGE_1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->componentVersion, kvsim::Version({1, 0, 0}));
    updater_.CloseDevices();
  }
}

}  // namespace
