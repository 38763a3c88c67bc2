// The main dialog in one layout, created from the real resources with the
// run's objects, and what a test reads of its controls.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "main_dlg.h"
#include "own_window.h"
#include "send_across.h"

class MainDialogFixture : public ::testing::Test {
 protected:
  explicit MainDialogFixture(const wchar_t* commandLine = L"") : app_(commandLine) {}
  // dialog: one of a class of the test's own, or null for the plain one.
  void Open(CKvUpdaterDlg::Layout layout, CKvUpdaterDlg* dialog = nullptr) {
    // As the start-up links them.
    app_.GetConfig()->SetResource(app_.GetResource());
    dlg_.reset(dialog ? dialog : new CKvUpdaterDlg(layout, app_.GetUpdater()));
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg_->Create(ids[layout]));
    // The watch searches as soon as the dialog opens; tests start after it.
    ASSERT_TRUE(WaitForSearch(*dlg_));
  }
  void Close() {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
  }
  void TearDown() override { Close(); }
  HWND Item(int id) const { return GetDlgItem(dlg_->m_hWnd, id); }
  std::wstring Text(int id) const {
    wchar_t text[256] = {};
    GetDlgItemTextW(dlg_->m_hWnd, id, text, 256);
    return text;
  }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != 0; }
  bool Shown(int id) const { return (GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  std::vector<std::wstring> ComboEntries(int id) const {
    std::vector<std::wstring> out;
    HWND combo = Item(id);
    for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
      wchar_t name[64] = {};
      SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
      out.push_back(name);
    }
    return out;
  }
  std::wstring Value(int item) const { return dlg_->GetDetailValues()[item].str(); }

  TestApp app_;
  std::unique_ptr<CKvUpdaterDlg> dlg_;
};

// The main dialog with its device-change gate in the test's hands.
class GatedDialog : public CKvUpdaterDlg {
 public:
  using CKvUpdaterDlg::CKvUpdaterDlg;
  void SetGate(LONG value) { m_deviceChangeGate = value; }
  LONG Gate() const { return m_deviceChangeGate; }
  // The watch told to leave, still waiting for its next device change.
  void TellWatchToLeave() { SetEvent(m_watchExitEvent); }
};

// What the version dialog listed, read by a helper thread while it runs
// modally, which then closes it with OK.
struct ListedVersions {
  bool shown = false;
  // Per row: description, version (and for the upgrade list the file).
  std::vector<std::vector<std::wstring>> current, upgrade;
};

inline std::vector<std::vector<std::wstring>> ListRows(HWND list, int columns) {
  std::vector<std::vector<std::wstring>> rows;
  int count = static_cast<int>(SendAcross(list, LVM_GETITEMCOUNT));
  for (int i = 0; i < count; ++i) {
    std::vector<std::wstring> row;
    for (int c = 0; c < columns; ++c) {
      wchar_t text[MAX_PATH + 16] = {};
      LVITEMW item{};
      item.iSubItem = c;
      item.pszText = text;
      item.cchTextMax = MAX_PATH + 16;
      SendAcross(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
      row.push_back(text);
    }
    rows.push_back(row);
  }
  return rows;
}

struct VersionDialogJob {
  int waitMs;
  ListedVersions seen;
};

inline DWORD WINAPI ReadVersionDialog(LPVOID p) {
  VersionDialogJob* job = static_cast<VersionDialogJob*>(p);
  HWND box = nullptr;
  for (int t = 0; t < job->waitMs && !box; t += 10, Sleep(10)) {
    box = FindOwnWindow(L"#32770", L"Firmware Version Details");
    if (box && !IsWindowVisible(box)) box = nullptr;
  }
  if (!box) return 0;
  job->seen.shown = true;
  job->seen.current = ListRows(GetDlgItem(box, IDC_CURRENT_LIST), 2);
  job->seen.upgrade = ListRows(GetDlgItem(box, IDC_UPGRADE_LIST), 3);
  SendAcross(GetDlgItem(box, IDOK), BM_CLICK);
  return 0;
}

// Clicks Show details; waits up to waitMs for the version dialog.
inline ListedVersions ShowDetailsAndRead(HWND mainDialog, int waitMs) {
  VersionDialogJob job{waitMs, {}};
  HANDLE thread = CreateThread(nullptr, 0, ReadVersionDialog, &job, 0, nullptr);
  SendMessageW(GetDlgItem(mainDialog, IDC_SHOW_DETAILS), BM_CLICK, 0, 0);
  WaitForSingleObject(thread, waitMs + 10000);
  CloseHandle(thread);
  return job.seen;
}
