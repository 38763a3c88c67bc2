// The main dialog's device watch against the simulated player: plug-in and
// unplug reach it as the system's WM_DEVICECHANGE, a burst of them makes
// one search, the system's pop-ups on Vista are closed while it searches,
// a failing search is reported by the dialog's own thread, a player whose
// versions cannot be read is not offered for Start, a close in the middle
// of a search ends the watch, and the watch started again after recovery
// by hand takes device changes.
#include "dialog_player_fixture.h"
#include "own_window.h"

namespace {

using kvsim::Face;

class DeviceWatch : public DialogWithPlayer {};

TEST_F(DeviceWatch, PlayerPluggedInLaterIsFoundAndItsUnplugClearsTheDialog) {
  Plug("player_face = absent\n");
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_CONNECT_DEVICE));
  EXPECT_FALSE(Enabled(IDC_START));
  EXPECT_FALSE(Enabled(IDC_FORMAT_DATA_AREA));

  // The machine's notice, sent by the system to the dialog.
  Player()->Show(Face::kUpdaterMsc);
  ASSERT_TRUE(PumpUntil([&] { return Enabled(IDC_START) && !dlg_->IsDeviceSearchPending(); }));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_READY));
  EXPECT_TRUE(Enabled(IDC_FORMAT_DATA_AREA));
  EXPECT_TRUE(Enabled(IDC_SHOW_DETAILS));
  EXPECT_EQ(Count(kStartEnabled), 1u);
  // No device object stays open between searches.
  EXPECT_EQ(app_->GetUpdater()->GetDeviceMode(), MODE_NONE);

  Player()->Show(Face::kAbsent);
  ASSERT_TRUE(PumpUntil([&] { return !Enabled(IDC_START) && !dlg_->IsDeviceSearchPending(); }));
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_CONNECT_DEVICE));
  EXPECT_FALSE(Enabled(IDC_START));
  EXPECT_FALSE(Enabled(IDC_FORMAT_DATA_AREA));
  EXPECT_EQ(Text(IDC_CURRENT_VERSION), L"");
}

TEST_F(DeviceWatch, ABurstMakesOneSearchAndOnlyDevnodeChangesCount) {
  Plug("player_face = updater\n");
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  // Opening searched once, without any device change.
  EXPECT_EQ(Count(kSearchStarts), 1u);
  EXPECT_TRUE(Enabled(IDC_START));

  for (UINT event : {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVICETYPESPECIFIC}) {
    EXPECT_EQ(SendMessageW(dlg_->m_hWnd, WM_DEVICECHANGE, event, 0), TRUE);
    EXPECT_FALSE(dlg_->IsDeviceSearchPending());
  }
  EXPECT_TRUE(Enabled(IDC_START));

  // The device settles before the search, on the program's clock; slowed
  // down, a change served without that wait could not take as long.
  kvsim::Machine& machine = kvsim::Machine::Get();
  const double speed = machine.GetClockSpeed();
  machine.SetClockSpeed(10);
  const DWORD before = GetTickCount();
  DeviceChange();
  EXPECT_GE(GetTickCount() - before, 3000u);
  machine.SetClockSpeed(speed);
  for (int i = 0; i < 4; ++i) DeviceChange();
  // The first disables Start and the options until its search has ended.
  EXPECT_TRUE(dlg_->IsDeviceSearchPending());
  EXPECT_FALSE(Enabled(IDC_START));
  EXPECT_FALSE(Enabled(IDC_FULL_MEDIA_ERASE));
  ASSERT_TRUE(WaitForSearch(*dlg_));
  EXPECT_EQ(Count(kSearchStarts), 2u);
  EXPECT_TRUE(Enabled(IDC_START));

  // One after the search has ended makes exactly one more.
  DeviceChange();
  ASSERT_TRUE(WaitForSearch(*dlg_));
  EXPECT_EQ(Count(kSearchStarts), 3u);
  EXPECT_EQ(Count(kStartEnabled), 3u);
}

TEST_F(DeviceWatch, FailingSearchIsShownByTheDialogsThread) {
  // A limited player must go through recovery mode, and the image for it
  // is missing.
  Plug("player_face = limited\n");
  DeleteFileW(L"updater.qd");
  Open(CKvUpdaterDlg::LAYOUT_MINIMAL);
  auto boxes = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, dlg_->m_hWnd);
  EXPECT_EQ(boxes[0].thread, GetWindowThreadProcessId(dlg_->m_hWnd, nullptr));
  EXPECT_NE(boxes[0].text.find(L"firmware file"), std::wstring::npos) << boxes[0].text;
}

// Found over MTP, which needs no firmware file to be found; the file's
// versions cannot be read, so there is nothing to start.
TEST_F(DeviceWatch, FoundPlayerWhoseVersionsCannotBeReadLeavesStartDisabled) {
  Plug("player_face = mtp\n");
  // Without the updater image the player stays as it was found.
  DeleteFileW(L"updater.qd");
  std::string damaged = "no versions here\x1aKVRX" + std::string(200, '\0');
  WriteBytesFile("firmware.qd", std::vector<uint8_t>(damaged.begin(), damaged.end()));
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  EXPECT_FALSE(Enabled(IDC_START));
  EXPECT_FALSE(Enabled(IDC_FORMAT_DATA_AREA));
  EXPECT_EQ(Count(kStartEnabled), 0u);
  EXPECT_EQ(Count("Unable to read firmware file data."), 1u);
}

// Show details holds the gate while the version dialog is open: a change
// that comes then is searched for once it ends, here an unplug.
TEST_F(DeviceWatch, AnUnplugWhileShowDetailsIsOpenIsSearchedForAfterIt) {
  Plug("player_face = updater\n");
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  ASSERT_TRUE(PumpUntil([&] {
    return kvwin::DeviceChangesDelivered() && Enabled(IDC_START) && !dlg_->IsDeviceSearchPending();
  })) << app_->Log();
  const size_t searches = Count(kSearchStarts);
  bool unplugged = false;
  std::thread user([&] {
    HWND box = nullptr;
    for (int i = 0; i < 10000 && !box; ++i) {
      box = FindOwnWindow(L"#32770", L"Firmware Version Details");
      if (!box || !IsWindowVisible(box)) box = nullptr, std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!box) return;
    Player()->Show(Face::kAbsent);
    for (int i = 0; i < 10000 && !kvwin::DeviceChangesDelivered(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unplugged = kvwin::DeviceChangesDelivered();
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  SendMessageW(Item(IDC_SHOW_DETAILS), BM_CLICK, 0, 0);
  user.join();
  ASSERT_TRUE(unplugged);
  EXPECT_TRUE(PumpUntil([&] { return !dlg_->IsDeviceSearchPending() && !Enabled(IDC_START); }, 10000));
  EXPECT_EQ(Count(kSearchStarts), searches + 1);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_CONNECT_DEVICE));
}

// The player resets into recovery mode and never comes back: the search
// waits until the quit event.
const char kNeverBack[] = "player_face = hostlink\nplayer_return_delay = 100000000\n";
const char kWaitingForRecovery[] = "Waiting for a Player Recovery Class device or a HID device...";

TEST_F(DeviceWatch, CloseDuringASearchEndsTheWatch) {
  Plug(kNeverBack);
  Create(CKvUpdaterDlg::LAYOUT_STANDARD);
  ASSERT_TRUE(WaitForLog(kWaitingForRecovery));
  EXPECT_TRUE(dlg_->IsDeviceSearchPending());
  RealClock();
  SendMessageW(Item(IDOK), BM_CLICK, 0, 0);
  // Closed, with the search ended by the quit event and nothing shown.
  EXPECT_EQ(dlg_->m_hWnd, nullptr);
  EXPECT_FALSE(dlg_->IsDeviceSearchPending());
  EXPECT_EQ(Count("<User clicked CLOSE.>"), 1u);
  EXPECT_EQ(Count(kStartEnabled), 0u);
  EXPECT_TRUE(kvwin::TakeMessageBoxRecords().empty());
  EXPECT_EQ(app_->GetUpdater()->m_stopEvent, nullptr);
}

TEST_F(DeviceWatch, StartWhileTheWatchStillSearchesRunsNothing) {
  // Attended, the interface comes back; unattended, the run ends there and
  // the dialog closes as after any run.
  for (const wchar_t* commandLine : {L"", L"/silent"}) {
    const bool unattended = *commandLine != 0;
    SCOPED_TRACE(unattended ? "unattended" : "attended");
    Plug(kNeverBack);
    Create(CKvUpdaterDlg::LAYOUT_STANDARD, commandLine);
    EXPECT_EQ(app_->GetUpdater()->m_stopEvent, dlg_->GetQuitEvent());
    ASSERT_TRUE(WaitForLog(kWaitingForRecovery));
    g_exitCode = 0;
    // The search does not end for the watch's exit event: the 3 seconds pass.
    dlg_->OnStart();
    EXPECT_EQ(g_exitCode, ERR_UNKNOWN);
    EXPECT_FALSE(dlg_->IsBusy());
    const bool open = dlg_->m_hWnd && IsWindow(dlg_->m_hWnd);
    EXPECT_EQ(open, !unattended);
    if (open) {
      EXPECT_TRUE(Enabled(IDOK));
    }
    EXPECT_EQ(Count("Firmware Download Started"), 0u);
    g_exitCode = 0;
    RealClock();
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
    app_.reset();
    kvtest::UnplugAll();
  }
}

// As a device change served while the old watch was leaving leaves it.
void CloseTheGate(CKvUpdaterDlg* dlg) {
  struct Gate : CKvUpdaterDlg {
    static volatile LONG CKvUpdaterDlg::*Member() { return &Gate::m_deviceChangeGate; }
  };
  dlg->*Gate::Member() = 1;
}

TEST_F(DeviceWatch, WatchStartedAgainForRecoveryByHandTakesChangesWhateverTheGate) {
  // A limited player whose reset to recovery mode brings its firmware back.
  Plug("player_face = limited\n");
  Player()->SetRecoveryFace(Face::kHostlinkMsc);
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  ASSERT_TRUE(PumpUntil([&] {
    return kvwin::DeviceChangesDelivered() && Enabled(IDC_START) && !dlg_->IsDeviceSearchPending();
  })) << app_->Log();
  RealClock();
  ASSERT_TRUE(dlg_->StopDeviceWatch(FALSE, 10000));
  kvsim::Machine::Get().SetClockSpeed(1000);
  CloseTheGate(dlg_.get());
  g_exitCode = 0;
  SendMessageW(Item(IDC_START), BM_CLICK, 0, 0);
  EXPECT_EQ(g_exitCode, ERR_NEED_RECOVERY_MODE);
  g_exitCode = 0;
  size_t searches = Count(kSearchStarts);
  DeviceChange();
  ASSERT_TRUE(WaitForSearch(*dlg_));
  EXPECT_GT(Count(kSearchStarts), searches);
}

LRESULT CALLBACK CountCloses(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    SetWindowLongPtrW(window, GWLP_USERDATA, GetWindowLongPtrW(window, GWLP_USERDATA) + 1);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(DeviceWatch, OnVistaTheSystemsPopupDialogsAreClosedWhileItSearches) {
  Plug(std::string(kNeverBack) + "windows = 6.0.6002\n");
  // A pop-up of the system and a window of another kind with its caption.
  HWND popup = CreateWindowExW(0, L"#32770", L"Microsoft Windows", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountCloses;
  wc.lpszClassName = L"KvNotADialog";
  RegisterClassW(&wc);
  HWND other = CreateWindowExW(0, L"KvNotADialog", L"Microsoft Windows", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  SetWindowLongPtrW(popup, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountCloses));

  // On the real clock the search's end has time to stop the closer.
  RealClock();
  Create(CKvUpdaterDlg::LAYOUT_STANDARD);
  ASSERT_TRUE(PumpUntil([&] { return GetWindowLongPtrW(popup, GWLP_USERDATA) >= 2; }));
  EXPECT_EQ(GetWindowLongPtrW(other, GWLP_USERDATA), 0);
  dlg_->DestroyWindow();
  DestroyWindow(popup);
  DestroyWindow(other);
}

}  // namespace
