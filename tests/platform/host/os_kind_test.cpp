// The system classification and the Media Player check, on simulated
// machines.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "globals.h"
#include "machine.h"

namespace {

// The key's mere presence counts: the tests create it without giving it a value.
const wchar_t kNtVdm64[] = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64";
const wchar_t kWmp[] = L"HKLM\\Software\\Microsoft\\MediaPlayer\\Setup\\Installed Versions";

class OnMachine : public ::testing::Test {
 protected:
  void SetUp() override { kvsim::Machine::Get().Reset(); }
  void TearDown() override { kvsim::Machine::Get().Reset(); }
  void Windows(uint32_t major, uint32_t minor) {
    kvsim::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    kvsim::Machine::Get().SetWindowsVersion(v);
  }
};

// The key turns 6.0 from OS_VISTA into OS_VISTA64, but changes nothing for 5.1 and does not make
// 6.1 supported. Minor versions 2 and 9 of major 5 both count as OS_WINXP64.
TEST_F(OnMachine, OsKindByVersionAndHotfixKey) {
  struct Case {
    uint32_t major, minor;
    bool ntVdm64;
    unsigned kind;
  } cases[] = {
      {5, 0, false, OS_WIN2000}, {5, 1, false, OS_WINXP},   {5, 2, false, OS_WINXP64}, {5, 9, false, OS_WINXP64},
      {6, 0, false, OS_VISTA},   {6, 0, true, OS_VISTA64},  {6, 1, true, OS_UNSUPPORTED}, {4, 0, false, OS_UNSUPPORTED},
      {0, 0, false, OS_UNSUPPORTED}, {5, 1, true, OS_WINXP}, {10, 0, false, OS_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    Windows(c.major, c.minor);
    if (c.ntVdm64) {
      kvsim::Machine::Get().CreateKey(kNtVdm64);
    } else {
      // The machine is not reset between cases, so a key created by an earlier one, such as 6.1,
      // would still be there for 4.0.
      kvsim::Machine::Get().DeleteKey(kNtVdm64);
    }
    EXPECT_EQ(CKvGlobals::GetOsKind(), c.kind) << c.major << "." << c.minor << (c.ntVdm64 ? " with NtVdm64" : "");
  }
}

TEST_F(OnMachine, OsKindIsNotCached) {
  Windows(5, 1);
  EXPECT_EQ(CKvGlobals::GetOsKind(), OS_WINXP);
  Windows(6, 0);
  EXPECT_EQ(CKvGlobals::GetOsKind(), OS_VISTA);
}

// Bytes 2 and 3 of the value hold the major version, low byte first: 00 00 0A 00 gives 10 and
// passes, 09 gives 9 and fails.
TEST_F(OnMachine, MediaPlayerTenOrLaterMakesMtpUsable) {
  struct Case {
    uint32_t major, minor;
    bool hasValue;
    std::vector<uint8_t> bytes;
    u8 usable;
    bool ntVdm64 = false;
  } cases[] = {
      {5, 1, true, {0x00, 0x00, 0x0A, 0x00, 0, 0, 0, 0}, 1},
      {5, 1, true, {0x00, 0x00, 0x09, 0x00, 0, 0, 0, 0}, 0},
      {5, 1, true, {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}, 1},  // 256: the high byte counts
      {5, 1, true, {0x0A, 0x00, 0x00, 0x00, 0, 0, 0, 0}, 0},  // the minor part does not
      {5, 1, false, {}, 0},
      {5, 2, true, {0x00, 0x00, 0x0B, 0x00, 0, 0, 0, 0}, 1},
      {6, 0, true, {0x00, 0x00, 0x0B, 0x00, 0, 0, 0, 0}, 1},
      {6, 0, true, {0x00, 0x00, 0x0B, 0x00, 0, 0, 0, 0}, 1, true},
      // Windows 2000 and unsupported systems never look.
      {5, 0, true, {0x00, 0x00, 0x0B, 0x00, 0, 0, 0, 0}, 0},
      {6, 1, true, {0x00, 0x00, 0x0B, 0x00, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    kvsim::Machine::Get().Reset();
    Windows(c.major, c.minor);
    if (c.ntVdm64) kvsim::Machine::Get().CreateKey(kNtVdm64);
    if (c.hasValue) {
      kvsim::Machine::Get().SetValue(kWmp, L"wmplayer.exe", kvsim::Machine::BinaryValue(c.bytes));
    } else {
      // The reset machine comes with this value, so a case without it has to remove it.
      kvsim::Machine::Get().DeleteValue(kWmp, L"wmplayer.exe");
    }
    // Built after the machine is configured, so the result holds whether the registry is read in
    // the constructor or in the query.
    CKvGlobals globals("CKvGlobals");
    EXPECT_EQ(globals.IsMtpUsable(), c.usable)
        << c.major << "." << c.minor << (c.ntVdm64 ? " with NtVdm64" : "") << " bytes " << c.bytes.size();
  }
}

TEST_F(OnMachine, NoMediaPlayerKeyLeavesMtpUnusable) {
  // This is an ancestor of kWmp, so the whole key is gone, not just the wmplayer.exe value as in
  // the table above.
  kvsim::Machine::Get().DeleteKey(L"HKLM\\Software\\Microsoft\\MediaPlayer");
  CKvGlobals globals("CKvGlobals");
  EXPECT_EQ(globals.IsMtpUsable(), 0);
}

}  // namespace
