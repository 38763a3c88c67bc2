/*
 * Checks the name and the two error codes that a CKvBase object carries, and how CKvError copies
 * them. The record takes name and codes from the object passed in, with a drive index or a text
 * beside them; later calls replace just some of those fields.
 */
#include <gtest/gtest.h>

#include "error_codes.h"
#include "kv_base.h"

namespace {

class Failing : public CKvBase {
 public:
  Failing(int code, int sys) : CKvBase("Failing") {
    m_lastError = code;
    m_systemError = sys;
  }
};

TEST(CKvBase, FreshObjectHasNameAndZeroCodes) {
  CKvBase b("CKvByteArray");
  EXPECT_EQ(b.GetLastError(), 0);
  EXPECT_EQ(b.GetSystemLastError(), 0);
  EXPECT_EQ(b.GetObjName(), "CKvByteArray");
}

TEST(CKvBase, BridgesNameThemselvesAndDefaultBodiesDoNothing) {
  CKvBaseToLogger logger;
  CKvBaseToCmdLineProcessor cmd;
  EXPECT_EQ(logger.GetObjName(), "CKvBaseToLogger");
  EXPECT_EQ(cmd.GetObjName(), "CKvBaseToCmdLineProcessor");
  EXPECT_EQ(logger.Log(CString(L"anything")), 0);
  EXPECT_EQ(cmd.IsFat16(), 0);
}

TEST(CKvError, SaveClearAndSetCodes) {
  CKvError e;
  EXPECT_EQ(e.GetDriveIndex(), 255);
  Failing f(ERR_SCSI_SEND, 5);
  // The call hands back the system code 5, while the object's own code, -23, is read through
  // GetError.
  EXPECT_EQ(e.SaveStatusForDrive(&f, 3), 5);
  EXPECT_EQ(e.GetName(), "Failing");
  EXPECT_EQ(e.GetError(), -23);
  EXPECT_EQ(e.SaveStatusWithText(&f, L"sense"), 5);
  EXPECT_EQ(e.GetText(), L"sense");

  e.Clear();
  EXPECT_EQ(e.GetName(), "");
  EXPECT_EQ(e.GetText(), L"");
  EXPECT_EQ(e.GetError(), 0);
  EXPECT_EQ(e.GetSystemError(), 0);
  // Clear resets name, text and both codes but keeps the drive index saved above.
  EXPECT_EQ(e.GetDriveIndex(), 3);

  e.SaveStatusWithText(&f, L"kept");
  e.SetCodes(-23, 0);
  EXPECT_EQ(e.GetError(), -23);
  EXPECT_EQ(e.GetSystemError(), 0);
  EXPECT_EQ(e.GetName(), "Failing");
  EXPECT_EQ(e.GetText(), L"kept");
  EXPECT_EQ(e.GetDriveIndex(), 3);
}

}  // namespace
