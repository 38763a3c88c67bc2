// The main dialog in each layout, created from the real resources with the
// run's objects: the texts and options it starts with, the option
// handlers, the progress display following a scripted update, the About
// item of the system menu, and a device change while the watch leaves.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <memory>
#include <string>

#include "main_dlg_fixture.h"

namespace {

// Adds readers for the progress bars and the task texts. Expected status texts come from the
// program's own resource, so the tests compare against what the dialog should show for a code and
// repeat no wording.
class MainDialog : public MainDialogFixture {
 protected:
  int Pos(int id) const { return static_cast<int>(SendMessageW(Item(id), PBM_GETPOS, 0, 0)); }
  // With FALSE as wParam, PBM_GETRANGE returns the upper limit; TRUE would return the lower one.
  int High(int id) const { return static_cast<int>(SendMessageW(Item(id), PBM_GETRANGE, FALSE, 0)); }
  std::wstring TaskText(TaskCode code) {
    CString text;
    app_.GetResource()->GetTaskText(code, text, FALSE);
    return static_cast<const wchar_t*>(text);
  }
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
    // Opening leaves the updater on the user's default language. The LangOption test covers a
    // language given on the command line, which is applied only when a download begins.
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
        // The item data equals the index here. The option test selects item 2 and expects the
        // configuration to hold 2, so a reordered list has to keep its data in step.
        EXPECT_EQ(SendMessageW(fs, CB_GETITEMDATA, i, 0), i);
      }
      EXPECT_EQ(SendMessageW(fs, CB_GETCURSEL, 0, 0), 0);
      EXPECT_FALSE(Enabled(IDC_FILE_SYSTEM_COMBO));
      EXPECT_FALSE(Enabled(IDC_FULL_MEDIA_ERASE));
      // No languages are bound: the combo and its label go.
      EXPECT_FALSE(Shown(IDC_LANGUAGE_COMBO));
      EXPECT_FALSE(Shown(IDC_LANGUAGE_LABEL));
      EXPECT_EQ(Text(IDC_BOUND_RESOURCES_VALUE), L"6");
      // Only the shape is checked, four characters, an underscore and four more, because the
      // digits depend on the device settings.
      EXPECT_EQ(Text(IDC_USB_VID_PID_VALUE).size(), 9u);
      EXPECT_EQ(Text(IDC_USB_VID_PID_VALUE)[4], L'_');
      EXPECT_FALSE(Shown(IDC_DOWNLOAD_DETAILS));
      EXPECT_FALSE(Shown(IDC_NAND_ID_LABEL));
      EXPECT_EQ(High(IDC_TOTAL_PROGRESS), 16);
    }
    // The next round opens another dialog with the same app_, so this one's window goes first.
    dlg_->DestroyWindow();
  }
}

TEST_F(MainDialog, AdvancedOptionsFollowEachOther) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  dlg_->EnableOptions(TRUE);
  // Enabling does not look at the Format Data Area box.
  EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_COMBO));
  // Ticking the erase box ticks Format Data Area too. Unticking Format then clears the erase box
  // and disables the combo, and ticking Format again brings back the combo but not the erase tick.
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
  // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would cause
  // is sent by hand.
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
    const bool minimal = layout == CKvUpdaterDlg::LAYOUT_MINIMAL;
    dlg_->SetTotalSteps(9);  // not busy yet: the bar keeps its range
    if (!minimal) {
      // The value 9 appears nowhere else in this test, so finding it here would mean the idle
      // dialog had accepted the new range.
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
    // After BeginDownloadUi the call that was ignored above takes effect, and the range becomes 4.
    dlg_->SetTotalSteps(4);
    // One SetTask does three things: it shows the task's text, gives the task bar a range of 10
    // from position 0, and moves the total bar on by one step, from 0 to 1.
    dlg_->SetTask(TASK_ERASING, 10);
    EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_ERASING));
    EXPECT_EQ(SendMessageW(Item(IDC_TASK_PROGRESS), PBM_GETRANGE, FALSE, 0), 10);
    EXPECT_EQ(Pos(IDC_TASK_PROGRESS), 0);
    if (!minimal) {
      EXPECT_EQ(High(IDC_TOTAL_PROGRESS), 4);
      EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1);
    }
    // No step for the search's tasks.
    for (TaskCode code : {TASK_SWITCHING_MODE, TASK_READY, TASK_CONNECT_DEVICE, TASK_SEARCHING}) {
      dlg_->SetTask(code, 1);
      if (!minimal) {
        EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1) << code;
      }
    }
    u8 main = 0;
    // The index is read from the configuration because the expected text, that of code 41, holds
    // for the main image only.
    app_.GetConfig()->GetMainImageIndex(&main);
    dlg_->SetTaskIndexed(TASK_WRITE_IMAGE_BASE, 5, main);
    EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(static_cast<TaskCode>(41)));
    dlg_->SetTask(TASK_COMPLETE, 1);
    if (!minimal) {
      // At most two of the tasks announced so far count as steps, so reaching 4 shows that
      // completion fills the bar and does not merely add a step.
      EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 4);
    }
    std::wstring done = TaskText(TASK_COMPLETE);
    // The log is narrow text. Copying character by character works only while the resource text is
    // plain ASCII.
    EXPECT_NE(app_.Log().find("*" + std::string(done.begin(), done.end())), std::string::npos);
    dlg_->EndProgress();
    EXPECT_TRUE(Enabled(IDOK));
    // Only Close comes back when the progress ends. Start stays disabled.
    EXPECT_FALSE(Enabled(IDC_START));
    if (!minimal) {
      EXPECT_FALSE(Shown(IDC_DISCONNECT_WARNING));
      EXPECT_TRUE(Enabled(IDC_SHOW_DETAILS));
    }
    EXPECT_FALSE(dlg_->IsBusy());
    dlg_->DestroyWindow();
  }
}

TEST_F(MainDialog, ErrorFillsTheTotalBarAsCompleteDoes) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  dlg_->BeginDownloadUi();
  dlg_->SetTotalSteps(9);
  for (TaskCode code : {TASK_ERROR, TASK_COMPLETE}) {
    // The bar is set back to 2 before each code. Otherwise the 9 left by TASK_ERROR would let
    // TASK_COMPLETE pass without moving anything.
    SendMessageW(Item(IDC_TOTAL_PROGRESS), PBM_SETPOS, 2, 0);
    dlg_->SetTask(code, 1);
    EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 9) << code;
  }
  dlg_->EndProgress();
}

TEST_F(MainDialog, QuitEventStopsTheTaskOperations) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  dlg_->BeginDownloadUi();
  dlg_->SetTotalSteps(4);
  dlg_->SetTask(TASK_ERASING, 10);
  // Taken after the first task has been logged, so any difference later comes from the calls made
  // after the quit event.
  std::string log = app_.Log();
  // From here SetTask must leave the text, the total bar and the log alone, and the stepping and
  // pumping calls return 0.
  SetEvent(dlg_->GetQuitEvent());
  dlg_->SetTask(TASK_VERIFYING, 3);
  EXPECT_EQ(Text(IDC_STATUS_TEXT), TaskText(TASK_ERASING));
  EXPECT_EQ(Pos(IDC_TOTAL_PROGRESS), 1);
  EXPECT_EQ(app_.Log(), log);
  EXPECT_EQ(dlg_->StepTotal(), 0);
  EXPECT_EQ(dlg_->PumpIfNotQuit(0), 0);
}

TEST_F(MainDialog, TaskBarUnderTheAnimationsMutexIsOnlyReset) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  // Created without an owner, so SetTask can take it. The check through ReleaseMutex works because
  // that call fails for a thread that does not own the mutex. A wait would prove nothing, since an
  // owner can take its own mutex again.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  SendMessageW(Item(IDC_TASK_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 20));
  SendMessageW(Item(IDC_TASK_PROGRESS), PBM_SETPOS, 7, 0);
  dlg_->SetProgressMutex(mutex);
  dlg_->SetTask(TASK_VERIFYING, 3);
  EXPECT_EQ(Pos(IDC_TASK_PROGRESS), 0);
  // The range is still 20, not the 3 passed to SetTask: under the mutex only the position is
  // reset.
  EXPECT_EQ(SendMessageW(Item(IDC_TASK_PROGRESS), PBM_GETRANGE, FALSE, 0), 20);
  // Released again: another thread can take it at once.
  EXPECT_TRUE(ReleaseMutex(mutex) == FALSE);
  // The dialog gives up the mutex before the handle is closed, so it keeps no handle that has
  // become invalid.
  dlg_->SetProgressMutex(INVALID_HANDLE_VALUE);
  CloseHandle(mutex);
}

// The animation's thread steps the task bar holding the mutex, and the step
// is a send to the dialog's thread: a wait that does not serve it would
// time out and leave the bar as it was.
struct StepUnderMutex {
  HANDLE mutex;
  HWND bar;
  // Manual-reset event, set once the thread owns the mutex.
  HANDLE held;
  // Zero if the step was not served in time. The test reads it after the thread has ended.
  LRESULT sent;
};

DWORD WINAPI StepHoldingTheMutex(LPVOID p) {
  StepUnderMutex* s = static_cast<StepUnderMutex*>(p);
  WaitForSingleObject(s->mutex, INFINITE);
  // Signalled only after the mutex is owned, so the test cannot reach SetTask while the mutex is
  // still free.
  SetEvent(s->held);
  DWORD_PTR result = 0;
  // Blocks until the thread that owns the bar serves the message. The limit of 10 seconds lets a
  // dialog that does not serve it fail the test instead of hanging both threads.
  s->sent = SendMessageTimeoutW(s->bar, PBM_STEPIT, 0, 0, SMTO_NORMAL, 10000, &result);
  ReleaseMutex(s->mutex);
  return 0;
}

TEST_F(MainDialog, TaskBarResetServesTheStepOfTheMutexHolder) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  HWND bar = Item(IDC_TASK_PROGRESS);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 20));
  // With a step of 1 the order shows in the result: step then reset gives 7, 8, 0, while reset
  // then step would end at 1.
  SendMessageW(bar, PBM_SETSTEP, 1, 0);
  SendMessageW(bar, PBM_SETPOS, 7, 0);
  StepUnderMutex job{CreateMutexW(nullptr, FALSE, nullptr), bar, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  HANDLE thread = CreateThread(nullptr, 0, StepHoldingTheMutex, &job, 0, nullptr);
  // This wait serves no messages, which is harmless because the thread sets the event before it
  // sends its step.
  ASSERT_EQ(WaitForSingleObject(job.held, 10000), WAIT_OBJECT_0);
  dlg_->SetProgressMutex(job.mutex);
  dlg_->SetTask(TASK_VERIFYING, 3);
  // The holder's step was served inside the wait, and the reset came after.
  EXPECT_EQ(Pos(IDC_TASK_PROGRESS), 0);
  // Longer than the send's own 10 seconds, so the thread can finish even after a timeout. It uses
  // job, which lives on this stack.
  EXPECT_EQ(WaitForSingleObject(thread, 15000), WAIT_OBJECT_0);
  EXPECT_NE(job.sent, 0);
  dlg_->SetProgressMutex(INVALID_HANDLE_VALUE);
  CloseHandle(thread);
  CloseHandle(job.held);
  CloseHandle(job.mutex);
}

TEST_F(MainDialog, FileSystemLabelFollowsTheOptions) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  EXPECT_FALSE(Enabled(IDC_FILE_SYSTEM_LABEL));
  dlg_->EnableOptions(TRUE);
  EXPECT_TRUE(Enabled(IDC_FILE_SYSTEM_LABEL));
  dlg_->EnableOptions(FALSE);
  EXPECT_FALSE(Enabled(IDC_FILE_SYSTEM_LABEL));
}

struct AboutJob {
  bool shown;
};

DWORD WINAPI CloseAboutBox(LPVOID p) {
  HWND box = nullptr;
  // Looks every 10 milliseconds, for 500 rounds or about 5 seconds. A box that exists but is not
  // yet visible counts as not found.
  for (int t = 0; t < 5000 && !box; t += 10, Sleep(10)) {
    box = FindOwnWindow(L"#32770", L"SDK DownLoad");
    if (box && !IsWindowVisible(box)) box = nullptr;
  }
  static_cast<AboutJob*>(p)->shown = box != nullptr;
  // The click ends the modal box, which lets the test's WM_SYSCOMMAND send return.
  if (box) SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  return 0;
}

// The system uses the command's four low bits itself.
TEST_F(MainDialog, SystemMenuOpensAboutWhateverTheLowBits) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  // A handler that compared the whole value would recognise only the first of these commands.
  for (WPARAM command : {WPARAM(IDM_ABOUTBOX), WPARAM(IDM_ABOUTBOX | 0x3), WPARAM(IDM_ABOUTBOX | 0xF)}) {
    SCOPED_TRACE(command);
    AboutJob job{false};
    // Started before the command is sent, because that send does not return until the box has been
    // closed.
    HANDLE thread = CreateThread(nullptr, 0, CloseAboutBox, &job, 0, nullptr);
    SendMessageW(dlg_->m_hWnd, WM_SYSCOMMAND, command, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 15000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(job.shown);
  }
}

// A device change served while the watch is leaving would close the gate
// for a search nobody runs: Start and Show details would stay off.
TEST_F(MainDialog, DeviceChangeWhileTheWatchLeavesLeavesTheGateOpen) {
  // Kept under its own type as well, because the test calls TellWatchToLeave and Gate on it.
  GatedDialog* gated = new GatedDialog(CKvUpdaterDlg::LAYOUT_STANDARD, app_.GetUpdater());
  Open(CKvUpdaterDlg::LAYOUT_STANDARD, gated);
  gated->TellWatchToLeave();
  SendMessageW(dlg_->m_hWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(gated->Gate(), 0);
  EXPECT_TRUE(Enabled(IDC_SHOW_DETAILS));
}

class LangOption : public MainDialogFixture {
 protected:
  LangOption() : MainDialogFixture(L"/lang 7") {}
};

TEST_F(LangOption, TheDownloadTakesTheCommandLinesLanguage) {
  Open(CKvUpdaterDlg::LAYOUT_STANDARD);
  // Without this difference the check after BeginDownloadUi could pass although nothing had been
  // applied.
  ASSERT_NE(app_.GetUpdater()->GetLanguage(), 0x0007);
  dlg_->BeginDownloadUi();
  EXPECT_EQ(app_.GetUpdater()->GetLanguage(), 0x0007);
  dlg_->EndProgress();
}

// The command line's options check the boxes the layout has.
TEST(MainDialogCommandLine, FormatAndEraseMediaCheckTheirBoxes) {
  const struct {
    const wchar_t* line;
    CKvUpdaterDlg::Layout layout;
    // The erase value is compared only for the advanced layout. In the standard one /erasemedia
    // shows just as a ticked format box.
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
    // Each case needs its own application object, since the command line is handed over at
    // construction.
    TestApp app(c.line);
    CKvUpdaterDlg dlg(c.layout, app.GetUpdater());
    // Indexed by the layout's value, so the order must match the enumeration.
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
