// The main dialog against the simulated player: the machine set from
// settings text on a fast clock, the firmware files in a fresh current
// folder, the dialog opened modeless on the test's thread, which serves
// what the dialog's threads send to it while the test waits.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <memory>
#include <string>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "main_dlg.h"
#include "player_faces.h"
#include "temp_folder.h"
#include "update_fixture.h"
#include "user32_host.h"

class DialogWithPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    work_.reset(new TempWorkFolder("kvdlg_"));
    kvtest::MakeFirmwareFiles({2, 3, 4});
    kvwin::TakeMessageBoxRecords();
  }
  void TearDown() override {
    RealClock();
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
    app_.reset();
    kvtest::UnplugAll();
    // As the rest of this program expects the machine.
    kvsim::Machine::Get().SetPlayer("none");
    kvsim::Storage::Get().Reset();
    work_.reset();
    CoUninitialize();
  }

  void Plug(const std::string& settings) {
    int bad = 0;
    ASSERT_TRUE(kvtest::PlugPlayer(settings, &bad)) << "line " << bad;
  }
  kvsim::PlayerFaces* Player() { return kvtest::Player(); }
  // The dialog's bounded waits for its threads run on the program's clock:
  // on the fast one they would give up before a thread could end, and the
  // test would delete what the thread still uses.
  void RealClock() { kvsim::Machine::Get().SetClockSpeed(1); }

  // The dialog's first search has ended when this returns.
  void Open(CKvUpdaterDlg::Layout layout, const wchar_t* commandLine = L"") {
    Create(layout, commandLine);
    ASSERT_TRUE(WaitForSearch(*dlg_));
  }
  // The dialog with its first search begun.
  void Create(CKvUpdaterDlg::Layout layout, const wchar_t* commandLine = L"") {
    // The old one first: its end removes the log file the new one keeps.
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
    app_.reset();
    app_.reset(new TestApp(commandLine));
    app_->GetConfig()->SetResource(app_->GetResource());
    app_->GetUpdater()->SetResource(app_->GetResource());
    app_->GetUpdater()->SetCmdLine(app_->GetCmdLine());
    app_->GetUpdater()->SetLogger(app_->GetLogger());
    dlg_.reset(new CKvUpdaterDlg(layout, app_->GetUpdater()));
    app_->GetUpdater()->m_progress = dlg_.get();
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg_->Create(ids[layout]));
  }

  HWND Item(int id) const { return GetDlgItem(dlg_->m_hWnd, id); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != 0; }
  std::wstring Text(int id) const {
    wchar_t text[256] = {};
    GetDlgItemTextW(dlg_->m_hWnd, id, text, 256);
    return text;
  }
  std::wstring TaskText(TaskCode code) const {
    CString text;
    app_->GetResource()->GetTaskText(code, text, FALSE);
    return static_cast<const wchar_t*>(text);
  }
  // The log holds `line` (narrow: the test's texts are ASCII) `times` times.
  size_t Count(const std::string& line) const {
    std::string log = app_->Log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  bool WaitForLog(const std::string& line, size_t times = 1) {
    return PumpUntil([&] { return Count(line) >= times; });
  }
  // A device change as Windows sends it, served at once.
  void DeviceChange(UINT event = DBT_DEVNODES_CHANGED) {
    SendMessageW(dlg_->m_hWnd, WM_DEVICECHANGE, event, 0);
  }

  std::unique_ptr<TempWorkFolder> work_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<CKvUpdaterDlg> dlg_;
};

const char kSearchStarts[] = "Looking for any KVRX MSC, MTP, HID, or Recovery device.";
const char kStartEnabled[] = "START button enabled.";
