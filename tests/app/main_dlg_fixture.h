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

class MainDialogFixture : public ::testing::Test {
 protected:
  explicit MainDialogFixture(const wchar_t* commandLine = L"") : app_(commandLine) {}
  void Open(CKvUpdaterDlg::Layout layout) {
    // As the start-up links them.
    app_.GetConfig()->SetResource(app_.GetResource());
    dlg_.reset(new CKvUpdaterDlg(layout, app_.GetUpdater()));
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg_->Create(ids[layout]));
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
