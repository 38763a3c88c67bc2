// An application object with the run's objects the services use: the
// resource service, a command line, a logger writing a temporary file and
// an updater with its error record.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app_services.h"
#include "cmdline.h"
#include "config_info.h"
#include "logger.h"
#include "main_dlg.h"
#include "resource.h"
#include "updater.h"

class TestApp : public CKvUpdaterApp {
 public:
  explicit TestApp(const wchar_t* commandLine = L"") {
    m_config = new CKvConfigInfo();
    m_userLanguage = 0x0409;
    m_resource = new CKvResource(m_config, m_userLanguage);
    m_cmdLine = new CKvCmdLineProcessor(commandLine, m_config);
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    m_logPath = std::wstring(dir) + L"kvapp_" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(m_logPath.c_str());
    m_logger = new CKvLogger(m_logPath.c_str(), TRUE);
    m_updater = new CKvUpdater(m_config, "CKvUpdater");
    m_resource->SetErrorRecord(GetErrorRecord());
  }
  ~TestApp() override {
    delete m_logger;
    m_logger = nullptr;
    DeleteFileW(m_logPath.c_str());
  }
  void DropCommandLine() {
    delete m_cmdLine;
    m_cmdLine = nullptr;
  }
  void DropResource() {
    delete m_resource;
    m_resource = nullptr;
  }
  void DropLogger() {
    delete m_logger;
    m_logger = nullptr;
  }
  std::string Log() const {
    HANDLE h = CreateFileW(m_logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n) out.append(buffer, n);
    CloseHandle(h);
    return out;
  }

 private:
  std::wstring m_logPath;
};

// Serves this thread's messages until `done` holds or `realMs` went by:
// the dialog's threads reach its windows through messages sent to it.
inline bool PumpUntil(const std::function<bool()>& done, int realMs = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The device search the dialog starts when it opens, or after a device
// change, has ended.
inline bool WaitForSearch(const CKvUpdaterDlg& dlg) {
  return PumpUntil([&] { return !dlg.IsDeviceSearchPending(); });
}
