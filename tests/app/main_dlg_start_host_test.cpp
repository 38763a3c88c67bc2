// The Start action against the simulated player: from each face it can be
// found in to "Complete"; the flag word the boxes, the command line and the
// answers make, as the player's commands show it; the failures of a run
// (a search that fails, recovery mode by hand, an unplug, a player that
// never comes back) with their messages, final texts and exit codes; the
// close requests a run ignores; and the automatic start with no player.
#include <filesystem>

#include "kvrx_protocol.h"
#include "own_window.h"
#include "watchdog.h"

#include "dialog_player_fixture.h"

namespace {

using kvsim::Face;
using kvsim::ResetKind;

class StartAction : public DialogWithPlayer {
 protected:
  void SetUp() override {
    DialogWithPlayer::SetUp();
    g_exitCode = 0;
  }
  void TearDown() override {
    g_exitCode = 0;
    DialogWithPlayer::TearDown();
  }
  // The dialog with the player found and Start enabled.
  void Ready(const std::string& settings, CKvUpdaterDlg::Layout layout = CKvUpdaterDlg::LAYOUT_STANDARD,
             const wchar_t* commandLine = L"") {
    // Small media: the data area's format reads back every sector.
    Plug("player_media = 32M\n" + settings);
    Open(layout, commandLine);
    // The player's own returns during the first search are device changes
    // too: a Start before the search they cause has ended would be refused.
    ASSERT_TRUE(PumpUntil([&] {
      return kvwin::DeviceChangesDelivered() && Enabled(IDC_START) && !dlg_->IsDeviceSearchPending();
    })) << app_->Log();
    resetsBefore_ = Model().resets.size();
    kvwin::TakeMessageBoxRecords();
  }
  // The whole action runs inside the click.
  // The watch's end is waited for on the program's clock, a thousand times
  // fast here: a loaded machine could miss that bound. The watch ends on
  // the real clock first (the bound itself has a test of its own).
  void Start() {
    RealClock();
    ASSERT_TRUE(dlg_->StopDeviceWatch(FALSE, 10000));
    kvsim::Machine::Get().SetClockSpeed(1000);
    SendMessageW(Item(IDC_START), BM_CLICK, 0, 0);
  }
  kvsim::PlayerModel& Model() { return Player()->Model(); }
  std::vector<ResetKind> RunResets() {
    std::vector<ResetKind> out;
    for (size_t i = resetsBefore_; i < Model().resets.size(); ++i) out.push_back(Model().resets[i].kind);
    return out;
  }
  bool MainImageIs(kvsim::Version v) {
    const kvsim::LogicalDrive* main = Model().FindDriveByTag(System_t, TAG_APP_IMAGE_1);
    return main && main->componentVersion == v;
  }
  // The questions and messages shown since Ready, by their first words.
  std::vector<std::wstring> Boxes() {
    std::vector<std::wstring> out;
    for (auto& b : kvwin::TakeMessageBoxRecords()) out.push_back(b.text.substr(0, 24));
    return out;
  }
  void ExpectEnd(TaskCode status) {
    EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(status));
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_TRUE(Enabled(IDOK));
    EXPECT_FALSE(dlg_->IsBusy());
  }
  size_t resetsBefore_ = 0;
};

TEST_F(StartAction, EachStartingFaceEndsComplete) {
  for (const char* face : {"updater", "hostlink", "limited", "mtp", "recovery_hid", "recovery_class"}) {
    SCOPED_TRACE(face);
    Ready(std::string("player_face = ") + face + "\nplayer_version = 0x50 | 1.0.0\n");
    Start();
    ExpectEnd(TASK_COMPLETE);
    EXPECT_EQ(g_exitCode, 0);
    EXPECT_TRUE(MainImageIs({2, 3, 4}));
    EXPECT_EQ(Count("<User clicked START.>"), 1u);
    // Firmware only, and the chip reset at the end.
    EXPECT_EQ(Model().janusInitCount, 0u);
    EXPECT_EQ(Model().dataStoreInitCount, 0u);
    ASSERT_FALSE(RunResets().empty());
    EXPECT_EQ(RunResets().back(), ResetKind::kChipReset);
    EXPECT_TRUE(Boxes().empty());
    dlg_->DestroyWindow();
  }
}

// A table without the third image's drive, which the drive table has.
const char kWithoutImage3[] =
    "player_drive = system | 0x50 | 1M\n"
    "player_drive = data | 0x0A | 0\n"
    "player_drive = hidden | 0x0B | 1M\n"
    "player_drive = hidden | 0x0C | 1M\n"
    "player_drive = system | 0x60 | 1M\n";

const wchar_t kFormatNeeded[] = L"In order to perform a fi";  // 3161
const wchar_t kSystemCorrupt[] = L"The system is invalid or";   // 3640

TEST_F(StartAction, TheFlagWordFollowsBoxesOptionsAndAnswers) {
  struct Case {
    const char* name;
    CKvUpdaterDlg::Layout layout;
    const wchar_t* commandLine;
    bool outdated;
    bool tickFormat, badStore;
    std::vector<std::string> answers;
    std::vector<std::wstring> asked;
    bool written;
    unsigned janusInits, storeInits;
  } cases[] = {
      // 0x001
      {"firmware only", CKvUpdaterDlg::LAYOUT_STANDARD, L"", false, false, false, {}, {}, true, 0, 0},
      // 0x183
      {"format box", CKvUpdaterDlg::LAYOUT_STANDARD, L"", false, true, false, {}, {}, true, 0, 1},
      // 0x1CF: /erasemedia ticks the box, so nothing is asked
      {"erase", CKvUpdaterDlg::LAYOUT_STANDARD, L"/erasemedia", false, false, false, {}, {}, true, 1, 1},
      // 0x1CB
      {"table outdated, format accepted", CKvUpdaterDlg::LAYOUT_STANDARD, L"", true, false, false, {"yes"},
       {kFormatNeeded}, true, 1, 1},
      // 0x000: nothing written, and still "Complete"
      {"table outdated, No", CKvUpdaterDlg::LAYOUT_STANDARD, L"", true, false, false, {"no"}, {kFormatNeeded},
       false, 0, 0},
      {"bad store, No", CKvUpdaterDlg::LAYOUT_ADVANCED, L"", false, false, true, {"no"}, {kSystemCorrupt}, false, 0,
       0},
      // 0x1CF, and the boxes ticked for what was accepted
      {"bad store, yes", CKvUpdaterDlg::LAYOUT_ADVANCED, L"", false, false, true, {"yes"}, {kSystemCorrupt}, true, 1,
       1},
      {"minimal erase formats unasked", CKvUpdaterDlg::LAYOUT_MINIMAL, L"/erasemedia", false, false, false, {}, {},
       true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ready(std::string("player_version = 0x50 | 1.0.0\n") + (c.outdated ? kWithoutImage3 : ""), c.layout,
          c.commandLine);
    Model().janusStoreBad = c.badStore;
    if (c.tickFormat) {
      SendMessageW(Item(IDC_FORMAT_DATA_AREA), BM_SETCHECK, BST_CHECKED, 0);
    }
    kvsim::Machine::Get().SetMessageBoxAnswers(c.answers);
    Start();
    ExpectEnd(TASK_COMPLETE);
    EXPECT_EQ(g_exitCode, 0);
    EXPECT_EQ(Boxes(), c.asked);
    EXPECT_EQ(MainImageIs({2, 3, 4}), c.written);
    EXPECT_EQ(Model().janusInitCount, c.janusInits);
    EXPECT_EQ(Model().dataStoreInitCount, c.storeInits);
    // An empty word resets nothing.
    EXPECT_EQ(RunResets().empty(), !c.written);
    if (c.name == std::string("bad store, yes")) {
      EXPECT_EQ(IsDlgButtonChecked(dlg_->m_hWnd, IDC_FORMAT_DATA_AREA), BST_CHECKED);
      EXPECT_EQ(IsDlgButtonChecked(dlg_->m_hWnd, IDC_FULL_MEDIA_ERASE), BST_CHECKED);
      EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_COMBO));
    }
    dlg_->DestroyWindow();
  }
}

TEST_F(StartAction, MediaWithoutAValidTableIsInitialisedToComplete) {
  Ready("player_drive = system | 0x50 | 4M\nplayer_drive = data | 0x0A | 0\n", CKvUpdaterDlg::LAYOUT_STANDARD,
        L"/default");
  Start();
  ExpectEnd(TASK_COMPLETE);
  EXPECT_EQ(g_exitCode, 0);
  EXPECT_TRUE(MainImageIs({2, 3, 4}));
  EXPECT_GT(Model().drives.size(), 4u);
}

TEST_F(StartAction, AFailingSearchIsTheRunsResult) {
  // The limited player goes through recovery mode, without the image for it.
  Ready("player_face = limited\n");
  ASSERT_EQ(Boxes().size(), 0u);
  DeleteFileW(L"updater.qd");
  Start();
  ExpectEnd(TASK_ERROR);
  EXPECT_EQ(g_exitCode, ERR_FIRMWARE_FILE_OPEN);
  ASSERT_EQ(Boxes().size(), 1u);
}

TEST_F(StartAction, RecoveryModeByHandShowsItsMessageAndWatchesAgain) {
  // A limited player whose reset to recovery mode brings its firmware back.
  Plug("player_face = limited\n");
  Player()->SetRecoveryFace(Face::kHostlinkMsc);
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  ASSERT_TRUE(PumpUntil([&] { return Enabled(IDC_START) && !dlg_->IsDeviceSearchPending(); })) << app_->Log();
  kvwin::TakeMessageBoxRecords();
  Start();
  EXPECT_EQ(g_exitCode, ERR_NEED_RECOVERY_MODE);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_CONNECT_DEVICE));
  EXPECT_EQ(Count("Waiting for user to put device in recovery-mode manually..."), 1u);
  auto boxes = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"recovery"), std::wstring::npos) << boxes[0].text;
  EXPECT_TRUE(Enabled(IDOK));
  // The new watch waits for the next device change and searches then.
  size_t searches = Count(kSearchStarts);
  DeviceChange();
  ASSERT_TRUE(WaitForSearch(*dlg_));
  EXPECT_EQ(Count(kSearchStarts), searches + 1);
}

TEST_F(StartAction, UnplugDuringTheUpdateEndsInErrorWithTheLicenceFilesKept) {
  // Gone in the middle of the data area's format, after the licence files
  // were saved.
  Ready("player_hds = DRM\\a.hds\nplayer_hds = DRM\\b.hds | 2K\n");
  SendMessageW(Item(IDC_FORMAT_DATA_AREA), BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_NE(Player()->Msc().Lun(0), nullptr);
  kvsim::StorageFault unplug = kvsim::StorageFault::RemoveDuring(KVRX_OP_VENDOR_WRITE);
  unplug.subCommand = KVRX_CMD_ERASE_LOGICAL_MEDIA;
  Player()->Msc().Lun(0)->AddFault(unplug);
  Start();
  ExpectEnd(TASK_ERROR);
  EXPECT_NE(g_exitCode, 0);
  EXPECT_EQ(Boxes().size(), 1u);
  size_t kept = 0;
  for (auto& f : std::filesystem::recursive_directory_iterator(work_->path()))
    if (f.path().filename() == "a.hds" || f.path().filename() == "b.hds") ++kept;
  EXPECT_EQ(kept, 2u);
}

TEST_F(StartAction, CloseRequestsDuringTheRunAreIgnored) {
  Ready("");
  // Every request the run serves while it writes the firmware.
  bool asked = false;
  Player()->GetResponder().SetRequestListener([&](const kvsim::ScsiRequest&) {
    if (asked || !dlg_->IsBusy()) return;
    asked = true;
    PostMessageW(dlg_->m_hWnd, WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0);
    PostMessageW(dlg_->m_hWnd, WM_CLOSE, 0, 0);
    PostMessageW(dlg_->m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  Start();
  Player()->GetResponder().SetRequestListener(nullptr);
  EXPECT_TRUE(asked);
  // The run's own pumping served them.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, dlg_->m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, dlg_->m_hWnd, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
  ASSERT_NE(dlg_->m_hWnd, nullptr);
  ExpectEnd(TASK_COMPLETE);
  EXPECT_EQ(Count("<User clicked CLOSE.>"), 0u);
  // Closing works again once the run is over.
  SendMessageW(Item(IDOK), BM_CLICK, 0, 0);
  EXPECT_EQ(dlg_->m_hWnd, nullptr);
}

TEST_F(StartAction, SecondPassWithAPlayerThatNeverReturnsEndsOnItsBound) {
  kvtest::MakeFirmwareFiles({2, 3, 4}, 0x100);
  Ready("player_protocol = 6.1\n", CKvUpdaterDlg::LAYOUT_STANDARD, L"/erasemedia /default");
  Player()->SetReturnDelay(100000000);
  DWORD start = GetTickCount();
  Start();
  EXPECT_GE(GetTickCount() - start, 120000u);
  ExpectEnd(TASK_ERROR);
  EXPECT_EQ(g_exitCode, ERR_NOT_CONNECTED);
}

TEST_F(StartAction, AutoStartWithoutAPlayerEndsWithNotConnected) {
  Plug("player = none\n");
  Open(CKvUpdaterDlg::LAYOUT_STANDARD, L"/autostart /silent");
  EXPECT_FALSE(dlg_->AutoStart());
  EXPECT_EQ(g_exitCode, ERR_NOT_CONNECTED_START);
  // As the shell sees the code: its low 8 bits.
  EXPECT_EQ(g_exitCode & 0xFF, 203);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(dlg_->m_hWnd, nullptr);
  CString text, detail;
  app_->FormatErrorMessage(ERR_NOT_CONNECTED_START, text, detail, TRUE);
  EXPECT_EQ(Count(kvtest::Narrow(text.str())), 1u) << app_->Log();
}

// The watch's search failed with a status of its own: that is the exit
// code, shown once by the search, and not "connect the player".
TEST_F(StartAction, AutoStartAfterAFailedSearchEndsWithItsStatus) {
  Plug("");
  DeleteFileW(L"firmware.qd");
  Open(CKvUpdaterDlg::LAYOUT_STANDARD, L"/autostart /autoquit");
  EXPECT_FALSE(dlg_->AutoStart());
  EXPECT_EQ(g_exitCode, ERR_FIRMWARE_FILE_OPEN);
  auto boxes = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"Unable to open firmware.qd firmware file."), std::wstring::npos) << boxes[0].text;
  EXPECT_EQ(dlg_->m_hWnd, nullptr);
}

// Closing the dialog ends the automatic start's wait, with no box left
// behind it.
TEST_F(StartAction, ClosingTheDialogEndsTheAutomaticStartsWait) {
  Plug("player = none\n");
  Open(CKvUpdaterDlg::LAYOUT_STANDARD, L"/autostart /autoquit");
  kvwin::TakeMessageBoxRecords();
  PostMessageW(dlg_->m_hWnd, WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0);
  // A slower clock, so that a loaded machine cannot stretch an ended wait
  // to the 60 s of one that goes on.
  kvsim::Machine::Get().SetClockSpeed(10);
  DWORD start = GetTickCount();
  EXPECT_FALSE(dlg_->AutoStart());
  EXPECT_LT(GetTickCount() - start, 30000u);
  EXPECT_EQ(dlg_->m_hWnd, nullptr);
  EXPECT_EQ(Count("<User clicked CLOSE.>"), 1u);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(g_exitCode, ERR_NOT_CONNECTED_START);
}

// The player goes to recovery mode for the update and never comes back:
// the run ends as not connected on its own, though nothing can stop it.
TEST_F(StartAction, APlayerThatNeverComesBackEndsTheRunAsNotConnected) {
  Ready("player_face = limited\n");
  Player()->SetReturnDelay(100000000);
  kvtest::Watchdog watchdog(dlg_->GetQuitEvent(), 60000);
  DWORD start = GetTickCount();
  Start();
  EXPECT_FALSE(watchdog.Stop()) << "ended only by the quit event";
  EXPECT_GE(GetTickCount() - start, 600000u);
  ExpectEnd(TASK_ERROR);
  EXPECT_EQ(g_exitCode, ERR_NOT_CONNECTED_START);
  EXPECT_EQ(Boxes().size(), 1u);
}

}  // namespace

namespace {

// A modal dialog ends with the button's result; a modeless one goes.
TEST_F(StartAction, CloseAndCancelEndTheDialogAsItRuns) {
  Plug("player = none\n");
  RealClock();
  const struct {
    WPARAM key;
    INT_PTR result;
  } cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
  for (const auto& c : cases) {
    TestApp app;
    app.GetConfig()->SetResource(app.GetResource());
    CKvUpdaterDlg dlg(CKvUpdaterDlg::LAYOUT_MINIMAL, app.GetUpdater());
    dlg.SetModal(TRUE);
    std::thread press([&] {
      HWND w = nullptr;
      for (int i = 0; i < 5000 && !w; ++i) {
        w = FindOwnWindow(L"#32770", L"Drumvik SDK Device Firmware Download");
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      PostMessageW(w, WM_KEYDOWN, c.key, 0);
    });
    EXPECT_EQ(dlg.DoModal(), c.result);
    press.join();
    EXPECT_EQ(dlg.m_hWnd, nullptr);
  }
}

}  // namespace

namespace {

const wchar_t kDatabaseNotice[] = L"The firmware update has ";  // 3636

// An older player whose data area was rewritten must be told to build its
// database anew; a run that ends by itself shows no box.
TEST_F(StartAction, OlderPlayersAreToldToInitialiseTheirDatabaseAfterAFormat) {
  struct Case {
    const char* name;
    const char* settings;
    bool tickFormat;
    const wchar_t* commandLine;
    bool shown;
  } cases[] = {
      {"K1xx, format", "player_chip = 0x3600\n", true, L"", true},
      {"K1xx, firmware only", "player_chip = 0x3600\n", false, L"", false},
      {"K1xx, format, /autoquit", "player_chip = 0x3600\n", true, L"/autoquit", false},
      {"K2xx, format", "", true, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ready(c.settings, CKvUpdaterDlg::LAYOUT_STANDARD, c.commandLine);
    if (c.tickFormat) SendMessageW(Item(IDC_FORMAT_DATA_AREA), BM_SETCHECK, BST_CHECKED, 0);
    Start();
    EXPECT_EQ(g_exitCode, 0);
    EXPECT_EQ(Boxes(), c.shown ? std::vector<std::wstring>({kDatabaseNotice}) : std::vector<std::wstring>());
    if (dlg_->m_hWnd) dlg_->DestroyWindow();
  }
}

}  // namespace

namespace {

// The recovery driver is installed only where it is missing (this program
// binds placeholder files, so the attempt fails and says so).
TEST_F(DialogWithPlayer, TheRecoveryDriverIsInstalledOnlyWhereItIsMissing) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "missing");
    Plug("player = none\n");
    if (!installed) kvsim::DriverStore::Get().Reset();
    Open(CKvUpdaterDlg::LAYOUT_STANDARD);
    EXPECT_EQ(Count(installed ? "drivers are  installed." : "drivers are NOT installed."), 1u) << app_->Log();
    EXPECT_EQ(Count("Recovery driver installation failed: "), installed ? 0u : 1u) << app_->Log();
    RealClock();
    dlg_->DestroyWindow();
  }
}

}  // namespace
