// The main dialog in each layout, created from the real resources with the
// run's objects: the texts and options it starts with, the option
// handlers, and the progress display following a scripted update.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "main_dlg.h"

namespace {

// Each test builds one dialog over the fixture's TestApp, waits for its first search to end, and
// then drives it with window messages and direct calls, reading the results back from the child
// controls. Tests that loop over the layouts destroy the window at the end of each pass and call
// Open again, so all passes share the same updater, configuration and resource objects. The
// helpers take control ids and look the window up on each call, so they need an open dialog.
class MainDialog : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from Open only, and the calling test goes on.
  void Open(CKvUpdaterDlg::Layout layout) {
    // As the start-up links them.
    app_.GetConfig()->SetResource(app_.GetResource());
    // The new dialog object is constructed before reset deletes the previous one, so a test that
    // opens twice must have destroyed the first window by then.
    dlg_.reset(new CKvUpdaterDlg(layout, app_.GetUpdater()));
    // Indexed by the layout's value, so the templates must stand in the order of the Layout
    // enumeration.
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg_->Create(ids[layout]));
    // No player: the first search changes nothing but the status line.
    ASSERT_TRUE(WaitForSearch(*dlg_));
  }
  void TearDown() override {
    // A test may have destroyed the window already, or failed before a dialog existed; both cases
    // skip this call. The window goes before its object.
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
  }
  HWND Item(int id) const { return GetDlgItem(dlg_->m_hWnd, id); }
  std::wstring Text(int id) const {
    wchar_t text[256] = {};
    GetDlgItemTextW(dlg_->m_hWnd, id, text, 256);
    return text;
  }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != 0; }
  // Reads the control's own style bit. IsWindowVisible would also depend on the parent, so a
  // hidden dialog would make each control look hidden.
  bool Shown(int id) const { return (GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // BM_CLICK is sent, not posted, so the dialog's handler has already run when this returns.
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  int Pos(int id) const { return static_cast<int>(SendMessageW(Item(id), PBM_GETPOS, 0, 0)); }
  // With FALSE as the first parameter, PBM_GETRANGE returns the upper limit; TRUE would return the
  // lower one.
  int High(int id) const { return static_cast<int>(SendMessageW(Item(id), PBM_GETRANGE, FALSE, 0)); }
  // Expected texts come from the same resource object the dialog's updater uses, so the tests
  // compare task codes and not wording.
  std::wstring TaskText(TaskCode code) {
    CString text;
    app_.GetResource()->GetTaskText(code, text, FALSE);
    return static_cast<const wchar_t*>(text);
  }

  TestApp app_;
  // Declared after app_ and therefore destroyed first: the dialog was given the updater that app_
  // owns.
  std::unique_ptr<CKvUpdaterDlg> dlg_;
};

TEST_F(MainDialog, EachLayoutStartsWithItsTextsAndEveryOptionDisabled) {
  for (auto layout : {CKvUpdaterDlg::LAYOUT_MINIMAL, CKvUpdaterDlg::LAYOUT_STANDARD, CKvUpdaterDlg::LAYOUT_ADVANCED}) {
    SCOPED_TRACE(layout);
    Open(layout);
    wchar_t caption[128] = {};
    GetWindowTextW(dlg_->m_hWnd, caption, 128);
    EXPECT_STREQ(caption, L"Drumvik SDK Device Firmware Download");
    EXPECT_EQ(Text(IDC_CURRENT_VERSION_LABEL), L"Current Firmware Version");
    EXPECT_EQ(Text(IDC_START), L"&Start");
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_EQ(Text(IDOK), L"&Close");
    EXPECT_EQ(app_.GetUpdater()->GetLanguage(), GetUserDefaultLangID());
    if (layout != CKvUpdaterDlg::LAYOUT_MINIMAL) {
      EXPECT_EQ(Text(IDC_FORMAT_DATA_AREA), L"&Format Data Area");
      EXPECT_FALSE(Checked(IDC_FORMAT_DATA_AREA));
      EXPECT_FALSE(Enabled(IDC_FORMAT_DATA_AREA));
      EXPECT_EQ(Text(IDC_DISCONNECT_WARNING), L"Do NOT disconnect device during update.");
      EXPECT_FALSE(Shown(IDC_DISCONNECT_WARNING));
      // The warning's own semibold font replaces the dialog's.
      EXPECT_NE(SendMessageW(Item(IDC_DISCONNECT_WARNING), WM_GETFONT, 0, 0),
                SendMessageW(dlg_->m_hWnd, WM_GETFONT, 0, 0));
    }
    if (layout == CKvUpdaterDlg::LAYOUT_ADVANCED) {
      HWND fs = Item(IDC_FILE_SYSTEM_COMBO);
      ASSERT_EQ(SendMessageW(fs, CB_GETCOUNT, 0, 0), 3);
      const wchar_t* names[] = {L"Default", L"FAT", L"FAT32"};
      for (int i = 0; i < 3; ++i) {
        wchar_t name[32] = {};
        SendMessageW(fs, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
        EXPECT_STREQ(name, names[i]);
        // The item data equals the index, which lets a selection be read as a file-system type:
        // FAT32 is item 2 with data 2.
        EXPECT_EQ(SendMessageW(fs, CB_GETITEMDATA, i, 0), i);
      }
      EXPECT_EQ(SendMessageW(fs, CB_GETCURSEL, 0, 0), 0);
      EXPECT_FALSE(Enabled(IDC_FILE_SYSTEM_COMBO));
      EXPECT_FALSE(Enabled(IDC_FULL_MEDIA_ERASE));
      // No languages are bound: the combo and its label go.
      EXPECT_FALSE(Shown(IDC_LANGUAGE_COMBO));
      EXPECT_FALSE(Shown(IDC_LANGUAGE_LABEL));
      EXPECT_EQ(Text(IDC_BOUND_RESOURCES_VALUE), L"6");
      // Four characters, the underscore at index 4 and four more make 9.
      EXPECT_EQ(Text(IDC_USB_VID_PID_VALUE).size(), 9u);
      EXPECT_EQ(Text(IDC_USB_VID_PID_VALUE)[4], L'_');
      EXPECT_FALSE(Shown(IDC_DOWNLOAD_DETAILS));
      EXPECT_FALSE(Shown(IDC_NAND_ID_LABEL));
      EXPECT_EQ(High(IDC_TOTAL_PROGRESS), 16);
    }
    dlg_->DestroyWindow();
  }
}

// The link between the two boxes runs one way for each state: checking the full erase also checks
// the format box, and clearing the format box clears the erase. Checking the format box again does
// not bring the erase back.
TEST_F(MainDialog, AdvancedOptionsFollowEachOther) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  dlg_->EnableOptions(TRUE);
  // Enabling does not look at the Format Data Area box.
  EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_COMBO));
  Click(IDC_FULL_MEDIA_ERASE);
  EXPECT_TRUE(Checked(IDC_FORMAT_DATA_AREA));
  EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_COMBO));
  Click(IDC_FORMAT_DATA_AREA);
  EXPECT_FALSE(Checked(IDC_FULL_MEDIA_ERASE));
  EXPECT_FALSE(Enabled(IDC_FILE_SYSTEM_COMBO));
  Click(IDC_FORMAT_DATA_AREA);
  EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_COMBO));
  EXPECT_FALSE(Checked(IDC_FULL_MEDIA_ERASE));
  // A new file-system choice reaches the configuration.
  SendMessageW(Item(IDC_FILE_SYSTEM_COMBO), CB_SETCURSEL, 2, 0);
  // CB_SETCURSEL does not notify the parent, so the test sends the notification itself, with the
  // control's id in the low word and the code in the high word. Without it the handler would not
  // run.
  SendMessageW(dlg_->m_hWnd, WM_COMMAND, MAKELONG(IDC_FILE_SYSTEM_COMBO, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(Item(IDC_FILE_SYSTEM_COMBO)));
  EXPECT_EQ(app_.GetConfig()->GetFileSystemType(), 2);
  // With no language selected the updater's language stays.
  app_.GetUpdater()->SetLanguage(0x0407);
  dlg_->OnLanguageSelChange();
  EXPECT_EQ(app_.GetUpdater()->GetLanguage(), 0x0407);
}

TEST_F(MainDialog, ProgressFollowsAScriptedUpdateInEachLayout) {
  for (auto layout : {CKvUpdaterDlg::LAYOUT_MINIMAL, CKvUpdaterDlg::LAYOUT_STANDARD, CKvUpdaterDlg::LAYOUT_ADVANCED}) {
    SCOPED_TRACE(layout);
    Open(layout);
    // The minimal layout is left out wherever the total bar, the warning or the details button is
    // read.
    const bool minimal = layout == CKvUpdaterDlg::LAYOUT_MINIMAL;
    dlg_->SetTotalSteps(9);  // not busy yet: the bar keeps its range
    if (!minimal) {
      EXPECT_NE(High(IDC_TOTAL_PROGRESS), 9);
    }
    EXPECT_EQ(dlg_->BeginDownloadUi(), 0);
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDOK));
    EXPECT_EQ(Text(IDC_STATUS_TEXT), L"");
    if (!minimal) {
      EXPECT_TRUE(Shown(IDC_DISCONNECT_WARNING));
      EXPECT_EQ(dlg_->GetWarningLabel().GetTimerId(), 1u);
      EXPECT_FALSE(Enabled(IDC_SHOW_DETAILS));
    }
    // The same call that was ignored before BeginDownloadUi now sets the range.
    dlg_->SetTotalSteps(4);
    dlg_->SetTask(TASK_ERASING, 10);
    EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_ERASING));
    EXPECT_EQ(SendMessageW(Item(IDC_TASK_PROGRESS), PBM_GETRANGE, FALSE, 0), 10);
    EXPECT_EQ(Pos(IDC_TASK_PROGRESS), 0);
    if (!minimal) {
      EXPECT_EQ(High(IDC_TOTAL_PROGRESS), 4);
      // The first counted task moves the bar from 0 to 1, so the position includes the task that
      // has just begun.
      EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1);
    }
    dlg_->SetTask(TASK_SEARCHING, 1);  // no step for the search's tasks
    if (!minimal) {
      EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1);
    }
    u8 main = 0;
    app_.GetConfig()->GetMainImageIndex(&main);
    dlg_->SetTaskIndexed(TASK_WRITE_IMAGE_BASE, 5, main);
    // The expected code is a fixed number, not the base plus the index, so a shift in either one
    // shows up here.
    EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(static_cast<TaskCode>(41)));
    dlg_->SetTask(TASK_COMPLETE, 1);
    if (!minimal) {
      // Completion puts the bar at its upper end: only three tasks besides the searching one were
      // announced, yet the position is 4.
      EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 4);
    }
    std::wstring done = TaskText(TASK_COMPLETE);
    // The text is narrowed character by character, which works for plain ASCII task texts only.
    EXPECT_NE(app_.Log().find("*" + std::string(done.begin(), done.end())), std::string::npos);
    dlg_->EndProgress();
    EXPECT_TRUE(Enabled(IDOK));
    EXPECT_FALSE(Enabled(IDC_START));
    if (!minimal) {
      EXPECT_FALSE(Shown(IDC_DISCONNECT_WARNING));
    }
    EXPECT_FALSE(dlg_->IsBusy());
    dlg_->DestroyWindow();
  }
}

TEST_F(MainDialog, QuitEventStopsTheTaskOperations) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  dlg_->BeginDownloadUi();
  dlg_->SetTotalSteps(4);
  dlg_->SetTask(TASK_ERASING, 10);
  // Copied before the event is set; an equal log afterwards shows that the refused task wrote no
  // line.
  std::string log = app_.Log();
  // Set once, yet each of the three calls below must still see it.
  SetEvent(dlg_->GetQuitEvent());
  dlg_->SetTask(TASK_VERIFYING, 3);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_ERASING));
  // Still the step that the erasing task made.
  EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1);
  EXPECT_EQ(app_.Log(), log);
  EXPECT_EQ(dlg_->StepTotal(), 0);
  EXPECT_EQ(dlg_->PumpIfNotQuit(0), 0);
}

TEST_F(MainDialog, TaskBarUnderTheAnimationsMutexIsOnlyReset) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  // Created without an owner, so the dialog can take it at once.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // A range and position unlike those of the task below: a normal SetTask would set the upper
  // limit to 3, while here 7 must become 0 and 20 must stay.
  SendMessageW(Item(IDC_TASK_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 20));
  SendMessageW(Item(IDC_TASK_PROGRESS), PBM_SETPOS, 7, 0);
  dlg_->SetProgressMutex(mutex);
  dlg_->SetTask(TASK_VERIFYING, 3);
  EXPECT_EQ(Pos(IDC_TASK_PROGRESS), 0);
  EXPECT_EQ(SendMessageW(Item(IDC_TASK_PROGRESS), PBM_GETRANGE, FALSE, 0), 20);
  // Released again: another thread can take it at once.
  EXPECT_TRUE(ReleaseMutex(mutex) == FALSE);
  // Taken away from the dialog before the handle is closed, so that teardown does not meet a
  // closed handle.
  dlg_->SetProgressMutex(INVALID_HANDLE_VALUE);
  CloseHandle(mutex);
}

// The command line's options check the boxes the layout has.
TEST(MainDialogCommandLine, FormatAndEraseMediaCheckTheirBoxes) {
  const struct {
    const wchar_t* line;
    CKvUpdaterDlg::Layout layout;
    // The erase value is compared in the advanced layout only. The standard row for /erasemedia
    // has false there, and its format box is still expected to be checked.
    bool format, erase;
  } cases[] = {
      {L"/format", CKvUpdaterDlg::LAYOUT_STANDARD, true, false},
      {L"/erasemedia", CKvUpdaterDlg::LAYOUT_STANDARD, true, false},
      {L"/format", CKvUpdaterDlg::LAYOUT_ADVANCED, true, false},
      {L"/erasemedia", CKvUpdaterDlg::LAYOUT_ADVANCED, true, true},
      {L"", CKvUpdaterDlg::LAYOUT_ADVANCED, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.layout);
    // The command line is given at construction, so each case needs its own application object. It
    // is declared before the dialog and so outlives it.
    TestApp app(c.line);
    CKvUpdaterDlg dlg(c.layout, app.GetUpdater());
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg.Create(ids[c.layout]));
    ASSERT_TRUE(WaitForSearch(dlg));
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_FORMAT_DATA_AREA) == BST_CHECKED, c.format);
    if (c.layout == CKvUpdaterDlg::LAYOUT_ADVANCED) {
      EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_FULL_MEDIA_ERASE) == BST_CHECKED, c.erase);
    }
    dlg.DestroyWindow();
  }
}

}  // namespace
