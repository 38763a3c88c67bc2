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
#include "fw_maker.h"
#include "machine.h"
#include "usb_bus.h"
#include "volumes.h"
#include "windows_install.h"
#include <fstream>
#include "user32_host.h"

namespace kvtest {

inline void WriteBytes(const char* name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void MakeFirmwareFiles(kvmkfw::Version version) {
  kvmkfw::Spec spec;
  spec.format = kvmkfw::Format::kExtHeader;
  spec.product = version;
  spec.component = version;
  spec.imageSize = 200000;
  spec.scramble = true;
  std::vector<uint8_t> file, image;
  std::string error;
  if (kvmkfw::Make(spec, &file, &image, &error)) WriteBytes("firmware.qd", file);
  spec.format = kvmkfw::Format::kPlain;
  spec.imageSize = 20000;
  spec.scramble = false;
  if (kvmkfw::Make(spec, &file, &image, &error)) WriteBytes("updater.qd", file);
}

inline bool PlugPlayer(const std::string& settings, int* badLine = nullptr) {
  kvsim::Machine::Get().Reset();
  kvsim::Machine::Get().SetClockSpeed(1000);
  if (!kvsim::Machine::Get().Apply(settings, badLine)) return false;
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::DriverStore::Get().Preinstall();
  kvsim::Storage::Get().Reset();
  return true;
}

inline void UnplugAll() {
  kvsim::Storage::Get().Reset();
  kvsim::UsbBus::Get().Reset();
  kvsim::DriverStore::Get().Reset();
  kvsim::Machine::Get().Reset();
}

inline kvsim::PlayerFaces* Player() { return kvsim::Storage::Get().Player(); }

}  // namespace kvtest

class DialogWithPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    work_.reset(new TempWorkFolder("kvdlg_"));
    kvtest::MakeFirmwareFiles({2, 3, 4});
    kvwin::TakeMessageBoxRecords();
  }
  void TearDown() override {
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

  // The dialog's first search has ended when this returns.
  void Open(CKvUpdaterDlg::Layout layout, const wchar_t* commandLine = L"") {
    app_.reset(new TestApp(commandLine));
    app_->GetConfig()->SetResource(app_->GetResource());
    app_->GetUpdater()->SetResource(app_->GetResource());
    app_->GetUpdater()->SetCmdLine(app_->GetCmdLine());
    app_->GetUpdater()->SetLogger(app_->GetLogger());
    dlg_.reset(new CKvUpdaterDlg(layout, app_->GetUpdater()));
    app_->GetUpdater()->m_progress = dlg_.get();
    const UINT ids[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
    ASSERT_TRUE(dlg_->Create(ids[layout]));
    ASSERT_TRUE(WaitForSearch(*dlg_));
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
