#include <gtest/gtest.h>

#include <vector>

#include "updater.h"

namespace {

class RecordingLogger : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    lines.push_back(text.str());
    return ERR_NO_ERROR_TEXT;
  }
  std::vector<std::wstring> lines;
};

TEST(CKvUpdater, StartsWithoutDeviceOrLinks) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_EQ(updater.GetLastError(), 0);
  EXPECT_EQ(updater.GetObjName(), "CKvUpdater");
  EXPECT_EQ(updater.GetConfigInfo(), &config);
  EXPECT_EQ(updater.GetLanguage(), ::GetUserDefaultLangID());
  EXPECT_EQ(updater.m_cmdLine, nullptr);
  EXPECT_EQ(updater.m_resource, nullptr);
  EXPECT_EQ(updater.m_logger, nullptr);
  EXPECT_EQ(updater.m_progress, nullptr);
  EXPECT_EQ(updater.m_stopEvent, nullptr);
  ASSERT_NE(updater.m_error, nullptr);
  EXPECT_EQ(updater.m_error->GetError(), 0);
}

TEST(CKvUpdater, SettersStoreTheLinks) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  CKvBaseToCmdLineProcessor cmdLine;
  RecordingLogger logger;
  updater.SetCmdLine(&cmdLine);
  updater.SetLogger(&logger);
  updater.SetLanguage(0x0407);
  EXPECT_EQ(updater.m_cmdLine, &cmdLine);
  EXPECT_EQ(updater.m_logger, &logger);
  EXPECT_EQ(updater.GetLanguage(), 0x0407);
}

TEST(CKvUpdater, WithoutALoggerNothingIsLogged) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_EQ(updater.Log(L"dropped"), ERR_SUCCESS);
  RecordingLogger logger;
  updater.SetLogger(&logger);
  EXPECT_EQ(updater.Log(L"kept"), ERR_NO_ERROR_TEXT);  // the logger's own result
  EXPECT_EQ(logger.lines, std::vector<std::wstring>({L"kept"}));
}

TEST(CKvUpdater, StopIsAskedOnlyThroughASetEvent) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_FALSE(updater.IsStopSet());
  // The dialog hands over INVALID_HANDLE_VALUE when its event is missing.
  updater.m_stopEvent = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(updater.IsStopSet());
  HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  updater.m_stopEvent = quit;
  EXPECT_FALSE(updater.IsStopSet());
  ::SetEvent(quit);
  EXPECT_TRUE(updater.IsStopSet());
  EXPECT_TRUE(updater.IsStopSet());  // testing it does not consume it
  ::CloseHandle(quit);
}

}  // namespace
