// The error reporter and its formatter: quiet codes and /silent reach the
// log alone; each row of the message table.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "app_fixture.h"

namespace {

// Each of the three codes adds one line to the log and opens no box. Formatting a message alone
// logs nothing, so the count stays at 3.
TEST(ReportError, QuietCodesAndSilentRunsOnlyLog) {
  {
    TestApp app;
    for (ErrorCode code : {ERR_DEVICE_NOT_INITIALIZED, ERR_MEDIA_NOT_INITIALIZED, ERR_NOT_CONNECTED_VERSIONS}) {
      app.ReportError(code, nullptr, FALSE);  // a box here would never be answered
    }
    CString text, detail;
    app.FormatErrorMessage(ERR_MEDIA_NOT_INITIALIZED, text, detail, TRUE);
    EXPECT_FALSE(text.IsEmpty());
    std::string log = app.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  }
  {
    // This code is not one of the quiet ones; here it is the switch that keeps the box away.
    TestApp app(L"/silent");
    app.ReportError(ERR_SCSI_SEND, nullptr, FALSE);
    EXPECT_NE(app.Log().find("Scsi sense code: "), std::string::npos);
  }
}

TEST(ReportError, WithoutCommandLineOrLoggerNothingIsDereferenced) {
  TestApp app;
  app.DropCommandLine();
  app.DropLogger();
  // With the command line gone, silence can only come from this flag, and it also keeps the test
  // from waiting at a box.
  app.SetSilentBeforeParse(TRUE);
  app.ReportError(ERR_SCSI_SEND, nullptr, FALSE);
  EXPECT_TRUE(app.IsSilent());
}

TEST(FormatErrorMessage, RowsOfTheTable) {
  TestApp app;
  CKvError* record = app.GetErrorRecord();
  ASSERT_NE(record, nullptr);
  CKvBase source("CKvTest");
  // The saved text holds a %d on purpose: used as a format, it would come out changed.
  record->SaveStatusWithText(&source, L"C:\\x\\%d.dll");
  CString text, detail;
  app.FormatErrorMessage(ERR_RESOURCE_DLL, text, detail, FALSE);
  // The record's text goes in as it is, never as a format.
  EXPECT_EQ(text, L"Unable to load resource dll: C:\\x\\%d.dll");
  EXPECT_EQ(detail.Find(L"Operating system reported error: "), 0);
  // Emptied between rows, so that each check sees only what its own call produced.
  text.Empty();
  detail.Empty();
  app.FormatErrorMessage(ERR_RESET_AFTER_UPDATE, text, detail, FALSE);
  EXPECT_EQ(text.Find(L"Firmware update has completed successfully, but the device could not be reset."), 0);
  text.Empty();
  detail.Empty();
  // The record still holds the text saved above, which this row puts in the detail.
  app.FormatErrorMessage(ERR_SCSI_SEND, text, detail, FALSE);
  EXPECT_EQ(detail, L"Scsi sense code: C:\\x\\%d.dll");
  text.Empty();
  detail.Empty();
  app.FormatErrorMessage(ERR_DEVICE_IO_CONTROL, text, detail, FALSE);
  // Here the system error is the message itself and the detail stays empty; for the resource DLL
  // it was the detail.
  EXPECT_EQ(text.Find(L"Operating system reported error: "), 0);
  EXPECT_TRUE(detail.IsEmpty());
  text.Empty();
  // A code without a row still gets a text.
  app.FormatErrorMessage(static_cast<ErrorCode>(-9999), text, detail, FALSE);
  EXPECT_EQ(text, L"Internal program error : Error Message requested for an undefined error.");
}

// The codes whose details give the system's reason, the configuration
// manager's failure and a firmware file named by the record's drive.
TEST(FormatErrorMessage, SystemReasonRowsAndTheNamedFirmwareFile) {
  TestApp app;
  CKvResource* r = app.GetResource();
  CKvError* record = app.GetErrorRecord();
  ASSERT_NE(record, nullptr);
  CString text, detail, message;
  for (int code : {-59, -49, -48, -47, -46, -45, -44, -41, -37, -28}) {
    SCOPED_TRACE(code);
    text.Empty();
    detail.Empty();
    message.Empty();
    app.FormatErrorMessage(static_cast<ErrorCode>(code), text, detail, FALSE);
    ASSERT_EQ(r->GetErrorText(static_cast<ErrorCode>(code), message, FALSE), ERR_SUCCESS);
    EXPECT_EQ(text, message);
    EXPECT_EQ(detail.Find(L"Operating system reported error: "), 0);
  }

  CKvBase source("CKvTest");
  record->SaveStatusWithText(&source, L" CM_Locate_DevNode");
  text.Empty();
  detail.Empty();
  message.Empty();
  app.FormatErrorMessage(ERR_CONFIG_MANAGER, text, detail, FALSE);
  r->GetErrorText(ERR_CONFIG_MANAGER, message, FALSE);
  EXPECT_EQ(text.Find(L"Firmware update has completed successfully, but the device could not be reset."), 0);
  EXPECT_FALSE(message.IsEmpty());
  EXPECT_EQ(detail, message + L" CM_Locate_DevNode");

  // No drive recorded (255): no file name; a drive recorded: its file.
  record->Clear();
  ASSERT_EQ(record->GetDriveIndex(), 255);
  text.Empty();
  detail.Empty();
  app.FormatErrorMessage(ERR_FIRMWARE_FILE_OPEN, text, detail, FALSE);
  EXPECT_EQ(text, L"Unable to open  firmware file.");
  EXPECT_TRUE(detail.IsEmpty());
  record->SaveStatusForDrive(&source, 6);
  text.Empty();
  app.FormatErrorMessage(ERR_FIRMWARE_FILE_OPEN, text, detail, FALSE);
  EXPECT_EQ(text, L"Unable to open updater.qd firmware file.");
}

// Without the resource the message cannot come from the string table, so this row has its text in
// the code. No text was saved in this test, and nothing follows the colon.
TEST(FormatErrorMessage, ResourceFailureHasABuiltInText) {
  TestApp app;
  app.DropResource();
  CString text, detail;
  app.FormatErrorMessage(ERR_RESOURCE_DLL, text, detail, FALSE);
  EXPECT_EQ(text, L"Unable to load resource dll: ");
}

}  // namespace
