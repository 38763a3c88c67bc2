// The device search against the simulated player in each face it can start
// in: what the player receives, the log lines, and the mode the search ends
// in; a player that never comes back, a missing updater image and the quit
// event during the waits. Everything runs on the simulated clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware_files.h"
#include "kvrx_usb.h"
#include "machine.h"
#include "player_faces.h"
#include "sim_player.h"
#include "temp_folder.h"
#include "updater.h"
#include "usb_bus.h"
#include "volumes.h"
#include "watchdog.h"
#include "windows_install.h"

namespace {

using kvsim::Face;
typedef std::vector<u8> Bytes;

class SearchLog : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    if (text.str().compare(0, 4, L"    ") == 0) return ERR_SUCCESS;  // the transport's command lines
    lines.push_back(text.str());
    ticks.push_back(::GetTickCount());
    if (onLine) onLine(text.str());
    return ERR_SUCCESS;
  }
  // The tick of the first line that is `text`, or 0.
  DWORD TickOf(const std::wstring& text) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == text) return ticks[i];
    return 0;
  }
  void Clear() {
    lines.clear();
    ticks.clear();
  }
  bool Has(const std::wstring& text) const {
    for (const std::wstring& line : lines)
      if (line == text) return true;
    return false;
  }
  std::vector<std::wstring> lines;
  std::vector<DWORD> ticks;
  std::function<void(const std::wstring&)> onLine;
};

class SearchProgress : public CKvProgress {
 public:
  SearchProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode code, int) override { tasks.push_back(code); }
  int PumpIfNotQuit(int) override {
    ++pumps;
    if (onPump) onPump();
    return 0;
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override { ++shows; }
  std::vector<int> tasks;
  int pumps = 0;
  int shows = 0;
  std::function<void()> onPump;
};

const wchar_t kLooking[] = L"Looking for any KVRX MSC, MTP, HID, or Recovery device.";
const wchar_t kReadyAtOnce[] = L"Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.";
const wchar_t kWaitRecovery[] = L"Waiting for a Player Recovery Class device or a HID device...";
const wchar_t kWaitDrive[] = L"Waitng for up to 2 minutes for a new Drive to mount...";
const wchar_t kDriveMounted[] = L"A new Drive mounted. Wait 10 seconds for it to stablize...";
const wchar_t kWaitUpdater[] = L"Waiting for an UPDATER MSC device...";
const wchar_t kReady[] = L"The device should now be in a mode that supports updating.";
const wchar_t kNotFound[] = L"Failed to find KVRX device connected.";

class UpdaterSearchTest : public ::testing::Test {
 protected:
  UpdaterSearchTest() : updater_(&config_, "CKvUpdater") {
    updater_.SetLogger(&log_);
    updater_.m_progress = &progress_;
  }

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
    work_ = std::make_unique<TempWorkFolder>("kvsearch_");
    WriteBytesFile("firmware.qd", MakeFirmwareFile(kvmkfw::Format::kExtHeader, 100000, true));
    WriteBytesFile("updater.qd", MakeFirmwareFile(kvmkfw::Format::kPlain, 20000, false));
    stop_ = CreateEventW(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(stop_, nullptr);
    updater_.m_stopEvent = stop_;
  }

  void TearDown() override {
    if (setter_.joinable()) setter_.join();
    updater_.CloseDevices();
    ResetSimulatedMachine();
    CloseHandle(stop_);
    work_.reset();
    CoUninitialize();
  }

  // The machine's player as these settings describe it.
  void Plug(const std::string& settings) {
    PlugSimulatedPlayer(settings, 1000);
    player_ = kvsim::Storage::Get().Player();
  }

  // Runs the search; the simulated clock makes its minutes milliseconds.
  ErrorCode Find(int polling) {
    return updater_.FindDevice(polling);
  }

  void StopOn(const std::wstring& line) {
    log_.onLine = [this, line](const std::wstring& text) {
      if (text == line) SetEvent(stop_);
    };
  }
  void StopAfterRealMs(int ms) {
    setter_ = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      SetEvent(stop_);
    });
  }

  void ExpectInOrder(const std::vector<std::wstring>& wanted) {
    size_t at = 0;
    for (const std::wstring& line : log_.lines)
      if (at < wanted.size() && line == wanted[at]) ++at;
    EXPECT_EQ(at, wanted.size()) << "missing: " << (at < wanted.size() ? std::string(wanted[at].begin(), wanted[at].end()) : "");
  }
  std::vector<kvsim::ResetKind> Resets() {
    std::vector<kvsim::ResetKind> out;
    for (const auto& r : player_->Model().resets) out.push_back(r.kind);
    return out;
  }
  bool UpdaterGotTheImage() {
    auto hid = player_->HidFace();
    auto bulk = player_->RecoveryClassFace();
    Bytes image = hid ? hid->ReceivedImage() : bulk ? bulk->ReceivedImage() : Bytes();
    return image.size() == 20000;
  }

  CKvConfigInfo config_;
  CKvUpdater updater_;
  SearchLog log_;
  SearchProgress progress_;
  std::unique_ptr<TempWorkFolder> work_;
  HANDLE stop_ = nullptr;
  kvsim::PlayerFaces* player_ = nullptr;
  std::thread setter_;
};

TEST_F(UpdaterSearchTest, NoPlayerIsNotFound) {
  Plug("player = none\n");
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_NONE);
  EXPECT_EQ(log_.lines, std::vector<std::wstring>({kLooking, kNotFound}));
  EXPECT_EQ(updater_.ResetToUpdater(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(updater_.ResetToRecovery(), ERR_SUCCESS);
  EXPECT_EQ(updater_.EraseBootManager(), 1);
}

// The search after a device change with the built-in option (1): every face
// but a limited player's ends as updater-mode mass storage, by way of the
// boot ROM and the updater image where it is not there yet.
TEST_F(UpdaterSearchTest, WatchSearchBringsEachFaceToUpdaterMode) {
  struct Case {
    const char* face;
    std::vector<std::wstring> lines;
    std::vector<kvsim::ResetKind> resets;  // that the mass storage received
  } cases[] = {
      {"mtp",
       {kLooking, L"Found MTP device.", L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", kWaitRecovery,
        L"Found HID device.", L"Downloading firmware to a HID device...", L"  Done. (PASS)", kWaitDrive,
        kDriveMounted, kWaitUpdater, L"Found Updater MSC device.", kReady},
       {}},
      {"hostlink",
       {kLooking, L"Found Hostlink MSC device.", L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)",
        kWaitRecovery, L"Found HID device.", kWaitDrive, kDriveMounted, L"Found Updater MSC device.", kReady},
       {kvsim::ResetKind::kResetToRecovery}},
      {"updater",
       {kLooking, L"Found Updater MSC device.", L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)",
        kWaitRecovery, L"Found HID device.", kWaitDrive, kDriveMounted, L"Found Updater MSC device.", kReady},
       {kvsim::ResetKind::kResetToRecovery}},
      {"recovery_hid",
       {kLooking, L"Found HID device.", L"Downloading firmware to a HID device...", kWaitDrive, kDriveMounted,
        kWaitUpdater, L"Found Updater MSC device.", kReady},
       {}},
      {"recovery_class",
       {kLooking, L"Found Player Recovery Class device.",
        L"Downloading firmware to a Player Recovery Class device...", L"  Done. (PASS)", kWaitDrive, kDriveMounted,
        kWaitUpdater, L"Found Updater MSC device.", kReady},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    log_.Clear();
    Plug(std::string("player_face = ") + c.face + "\n");
    EXPECT_EQ(Find(0), ERR_SUCCESS);
    ExpectInOrder(c.lines);
    // The new drive is given its 5 s before it is probed.
    DWORD mounted = log_.TickOf(kDriveMounted);
    auto next = std::find(log_.lines.begin(), log_.lines.end(), kDriveMounted);
    ASSERT_NE(next, log_.lines.end());
    ASSERT_NE(++next, log_.lines.end());
    EXPECT_GE(log_.ticks[next - log_.lines.begin()] - mounted, 5000u);
    EXPECT_EQ(updater_.GetDeviceMode(), MODE_UPDATER_MSC);
    EXPECT_EQ(player_->Current(), Face::kUpdaterMsc);
    EXPECT_EQ(Resets(), c.resets);
    EXPECT_TRUE(UpdaterGotTheImage());
    if (std::string(c.face) == "mtp") {
      auto commands = player_->MtpFace()->Commands();
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(commands[0].opCode, MTP_OP_RESET_TO_RECOVERY);
    }
    updater_.CloseDevices();
  }
}

TEST_F(UpdaterSearchTest, LimitedPlayerRefusingTheResetStaysOpenAfterADeviceChange) {
  Plug("player_face = limited\n");
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  EXPECT_EQ(log_.lines.back(), L"Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)");
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_LIMITED_MSC);
  EXPECT_TRUE(Resets().empty());
}

// The Start action's search: mass storage that takes the update is used as
// it is; a limited player loses its boot manager so that its boot ROM
// comes up, and an MTP player is reset to recovery mode.
TEST_F(UpdaterSearchTest, StartSearchUsesUpdaterAndHostlinkAndMovesTheOthers) {
  struct Case {
    const char* face;
    DeviceMode mode;
    std::vector<std::wstring> lines;
    std::vector<kvsim::ResetKind> resets;
  } cases[] = {
      {"updater", MODE_UPDATER_MSC, {kLooking, L"Found Updater MSC device.", kReadyAtOnce}, {}},
      {"hostlink", MODE_HOSTLINK_MSC, {kLooking, L"Found Hostlink MSC device.", kReadyAtOnce}, {}},
      {"limited",
       MODE_UPDATER_MSC,
       {kLooking, L"Found Limited MSC device (SDK2.6xx).", L"Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)",
        L"Trying to Erase BootManager and Reset Chip to force Recovery mode on K1xx.",
        L"Sending EraseLogicalDrive(BootManager) and ChipReset cmds to MSC device.", kWaitRecovery,
        L"Found HID device.", kWaitDrive, kDriveMounted, kWaitUpdater, L"Found Updater MSC device.", kReady},
       {kvsim::ResetKind::kChipReset}},
      {"mtp",
       MODE_UPDATER_MSC,
       {kLooking, L"Found MTP device.", L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", kWaitRecovery,
        L"Found HID device.", kWaitDrive, L"Found Updater MSC device.", kReady},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    log_.Clear();
    progress_.tasks.clear();
    Plug(std::string("player_face = ") + c.face + "\n");
    EXPECT_EQ(Find(1), ERR_SUCCESS);
    ExpectInOrder(c.lines);
    EXPECT_EQ(log_.lines.back(), c.lines.back());
    EXPECT_EQ(updater_.GetDeviceMode(), c.mode);
    EXPECT_EQ(Resets(), c.resets);
    if (c.mode == MODE_UPDATER_MSC && !c.resets.empty()) {
      EXPECT_TRUE(UpdaterGotTheImage());
    }
    // What failed on the way there is not this player's error.
    EXPECT_EQ(updater_.m_error->GetError(), 0);
    EXPECT_EQ(updater_.m_error->GetName(), "");
    bool ended = !progress_.tasks.empty() && progress_.tasks.back() == TASK_NONE;
    EXPECT_EQ(ended, c.lines.back() == kReady);
    updater_.CloseDevices();
  }
}

TEST_F(UpdaterSearchTest, RecoveryModeOptions) {
  // 0: straight to updater mode, and a hostlink player is used as it is;
  // another value: no reset at all.
  config_.SetRecoveryModeOption(0);
  Plug("player_face = mtp\n");
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  ExpectInOrder({L"Trying to ResetToUpdater mode on K2xx or K3xx.",
                 L"Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)", L"Waiting for a UPDATER MSC device...",
                 L"Found Updater MSC device.", kReady});
  ASSERT_EQ(player_->MtpFace()->Commands().size(), 1u);
  EXPECT_EQ(player_->MtpFace()->Commands()[0].opCode, MTP_OP_RESET_TO_UPDATER);
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_UPDATER_MSC);
  updater_.CloseDevices();

  log_.Clear();
  Plug("player_face = hostlink\n");
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  EXPECT_EQ(log_.lines.back(), kReadyAtOnce);
  EXPECT_TRUE(Resets().empty());
  updater_.CloseDevices();

  // 0 with a player that refuses it: to recovery mode instead.
  log_.Clear();
  Plug("player_face = mtp\n");
  player_->MtpFace()->SetResponse(MTP_OP_RESET_TO_UPDATER, KVRX_MTP_RESPONSE_GENERAL_ERROR);
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  ExpectInOrder({L"Sending ResetToUpdater(0x97F4) cmd to MTP device. (FAIL)",
                 L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)", L"Found HID device.", kReady});
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_UPDATER_MSC);
  updater_.CloseDevices();

  log_.Clear();
  config_.SetRecoveryModeOption(2);
  Plug("player_face = hostlink\n");
  EXPECT_EQ(Find(0), ERR_SUCCESS);
  EXPECT_EQ(log_.lines.back(), kReadyAtOnce);
  EXPECT_TRUE(Resets().empty());
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_HOSTLINK_MSC);
}

// Its boot ROM does not come: the HID interface is missed for a grace
// period, then the player found as mass storage ends the search.
TEST_F(UpdaterSearchTest, PlayerBackAsHostlinkAfterAResetToRecoveryNeedsRecoveryModeByHand) {
  Plug("player_face = hostlink\n");
  player_->SetRecoveryFace(Face::kHostlinkMsc);
  // Back after 3 s: a clock slow enough that the probes take far less than
  // the 10 s of grace.
  kvsim::Machine::Get().SetClockSpeed(10);
  EXPECT_EQ(Find(0), ERR_NEED_RECOVERY_MODE);
  EXPECT_EQ(log_.lines.back(),
            L"ResetToRecovery Failed. Found Hostlink MSC device when we were expecting a Player Recovery Class device.");
  EXPECT_GE(log_.ticks.back() - log_.TickOf(L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)"), 10000u);
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_NONE);
}

TEST_F(UpdaterSearchTest, PlayerThatNeverComesBackAfterTheDownload) {
  Plug("player_face = recovery_hid\n");
  player_->HidFace()->SetOnReturn([] {});
  EXPECT_EQ(Find(1), ERR_SUCCESS);
  const std::wstring gaveUp = L"No drive showed up after 2 minutes, so quit waiting.";
  ExpectInOrder({kWaitDrive, gaveUp, kWaitUpdater, kNotFound});
  DWORD waited = log_.TickOf(gaveUp) - log_.TickOf(kWaitDrive);
  // Two minutes, and more where the machine is busy: a simulated second is
  // a real millisecond here, so a loaded machine stretches it.
  EXPECT_GT(waited, 120000u);
  EXPECT_LT(waited, 180000u);
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_NONE);
}

// Nothing that leaves the player without a way back is sent when the image
// that brings it back cannot be loaded.
TEST_F(UpdaterSearchTest, MissingUpdaterImageStopsBeforeAnyReset) {
  struct Case {
    const char* face;
    int polling;
    DeviceMode mode;
    bool noFile;
  } cases[] = {{"hostlink", 0, MODE_HOSTLINK_MSC, false}, {"updater", 0, MODE_UPDATER_MSC, false},
               {"limited", 1, MODE_LIMITED_MSC, false},   {"mtp", 1, MODE_MTP, false},
               // The boot ROM behind the driver: its probe tells, and no HID probe follows.
               {"recovery_class", 0, MODE_NONE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    log_.Clear();
    Plug(std::string("player_face = ") + c.face + "\n");
    // Empty; or none at all, in a language this program binds no image for.
    const LANGID language = updater_.GetLanguage();
    if (c.noFile) {
      std::remove("updater.qd");
      updater_.SetLanguage(0x0411);
    } else {
      WriteBytesFile("updater.qd", {});
    }
    EXPECT_EQ(Find(c.polling), ERR_FIRMWARE_FILE_OPEN);
    EXPECT_EQ(log_.lines.back(), L"ERROR! Failed to InitializeDeviceInterface(). error: 0xFFFFFFF5(-11)");
    EXPECT_TRUE(Resets().empty());
    EXPECT_FALSE(player_->Model().bootManagerErased);
    if (c.mode == MODE_MTP) {
      EXPECT_TRUE(player_->MtpFace()->Commands().empty());
    }
    EXPECT_EQ(updater_.GetDeviceMode(), c.mode);
    updater_.CloseDevices();
    updater_.SetLanguage(language);
    std::remove("updater.qd");
  }
}

// The firmware file's own fault ends the search and is its result: a
// connected player is never reported as missing for it.
TEST_F(UpdaterSearchTest, FirmwareFileThatCannotBeReadEndsTheSearchWithItsStatus) {
  const std::string cut = "Product Version: 1.2.3\nComponent Version: 4.5.6\n";  // no marker, no image
  struct Case {
    const char* name;
    const char* face;
    bool missing;
    ErrorCode rc;
  } cases[] = {{"cut before its marker, updater", "updater", false, ERR_FIRMWARE_FILE_READ},
               {"cut before its marker, hostlink", "hostlink", false, ERR_FIRMWARE_FILE_READ},
               {"missing, updater", "updater", true, ERR_FIRMWARE_FILE_OPEN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    Plug(std::string("player_face = ") + c.face + "\n");
    std::remove("firmware.qd");
    if (!c.missing) WriteBytesFile("firmware.qd", Bytes(cut.begin(), cut.end()));
    EXPECT_EQ(Find(0), c.rc);
    EXPECT_FALSE(log_.Has(kNotFound));
    EXPECT_TRUE(Resets().empty());
    updater_.CloseDevices();
  }
}

TEST_F(UpdaterSearchTest, QuitDuringTheWaitsForANewDrive) {
  struct Case {
    const wchar_t* stopOn;
    const wchar_t* quitLine;
    bool comesBack;
  } cases[] = {{kWaitDrive, L"Quit waiting for a new Drive to mount.", false},
               {kDriveMounted, L"Quit waiting for Drive to stablize.", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quitLine, c.quitLine + wcslen(c.quitLine)));
    log_.Clear();
    ResetEvent(stop_);
    Plug("player_face = recovery_hid\n");
    if (!c.comesBack) player_->HidFace()->SetOnReturn([] {});
    StopOn(c.stopOn);
    EXPECT_EQ(Find(1), ERR_SUCCESS);
    ExpectInOrder({c.stopOn, c.quitLine, kWaitUpdater, kNotFound});
    EXPECT_EQ(log_.lines.back(), kNotFound);
    updater_.CloseDevices();
  }
}

TEST_F(UpdaterSearchTest, QuitWhileWaitingForTheUpdaterOrTheBootRom) {
  // Option 2 waits for an updater-mode player that never shows; a player
  // reset to recovery mode whose boot ROM never comes is waited for too.
  struct Case {
    int option;
    int polling;
    const char* settings;
  } cases[] = {{2, 0, "player_face = mtp\n"}, {1, 1, "player_face = mtp\nplayer_return_delay = 100000000\n"},
               {1, 0, "player_face = hostlink\nplayer_return_delay = 100000000\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    log_.Clear();
    progress_.shows = 0;
    ResetEvent(stop_);
    if (setter_.joinable()) setter_.join();
    config_.SetRecoveryModeOption(c.option);
    Plug(c.settings);
    StopAfterRealMs(40);
    DWORD start = ::GetTickCount();
    EXPECT_EQ(Find(c.polling), ERR_SUCCESS);
    EXPECT_EQ(log_.lines.back(), kNotFound);
    // A pass without a find sleeps a second: a search that spun would
    // show the mode far more often than once a simulated second.
    EXPECT_LE(progress_.shows, static_cast<int>((::GetTickCount() - start) / 1000) + 4);
    updater_.CloseDevices();
  }
  // The stop set while the first wait after the reset begins.
  log_.Clear();
  ResetEvent(stop_);
  if (setter_.joinable()) setter_.join();
  config_.SetRecoveryModeOption(1);
  Plug("player_face = mtp\n");
  StopOn(kWaitRecovery);
  EXPECT_EQ(Find(1), ERR_SUCCESS);
  EXPECT_EQ(log_.lines.back(), kNotFound);
  EXPECT_FALSE(log_.Has(L"Found HID device."));
}

// The Start action's search cannot be stopped by the user while the run is
// busy: a player that never comes back ends it as not found, on its own.
TEST_F(UpdaterSearchTest, StartSearchGivesUpOnAPlayerThatNeverComesBack) {
  config_.SetRecoveryModeOption(1);
  Plug("player_face = mtp\nplayer_return_delay = 100000000\n");
  const std::wstring gaveUp = L"No KVRX device came back within 10 minutes, so quit waiting.";
  DWORD start = ::GetTickCount();
  kvtest::Watchdog watchdog(stop_, 60000);
  EXPECT_EQ(Find(1), ERR_SUCCESS);
  DWORD spent = ::GetTickCount() - start;
  EXPECT_FALSE(watchdog.Stop()) << "ended only by the quit event";
  ExpectInOrder({kWaitRecovery, gaveUp, kNotFound});
  // Past the three-minute wait for the boot ROM and the drive waits.
  EXPECT_GE(spent, 600000u);
  EXPECT_FALSE(updater_.IsDeviceFound());
  EXPECT_EQ(updater_.GetDeviceMode(), MODE_NONE);
}

// Every pass of the wait for the boot ROM after a reset to recovery mode
// pumps, as the search's other waits do.
TEST_F(UpdaterSearchTest, TheWaitForTheRecoveryFaceIsPumped) {
  config_.SetRecoveryModeOption(1);
  Plug("player_face = mtp\nplayer_return_delay = 100000000\n");
  std::vector<DWORD> after;
  progress_.onPump = [&] {
    DWORD waiting = log_.TickOf(kWaitRecovery);
    if (!waiting) return;
    after.push_back(::GetTickCount() - waiting);
    if (after.size() == 10) SetEvent(stop_);
  };
  kvtest::Watchdog watchdog(stop_, 60000);
  EXPECT_EQ(Find(1), ERR_SUCCESS);
  EXPECT_FALSE(watchdog.Stop());
  ASSERT_GE(after.size(), 10u);
  // About one a simulated second, not one in three minutes.
  EXPECT_LT(after[9], 60000u);
}

}  // namespace
