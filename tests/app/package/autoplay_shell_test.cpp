// The canceller against the simulated machine: its registry entries, the
// Vista switch and what the shell sees in the running object table.
#include <gtest/gtest.h>

#include <string>

#include "autoplay_reject.h"
#include "globals.h"
#include "machine.h"
#include "shell.h"

namespace {

const wchar_t kHandlers[] = L"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
// The simulated registry spells the 64-bit view as SOFTWARE64; the plain SOFTWARE path is the view
// a 32-bit program gets.
const wchar_t kCancel32[] =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";
const wchar_t kCancel64[] =
    L"HKLM\\SOFTWARE64\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";

// Machine and Shell are process-wide, so they are reset on both sides of a test: neither a
// registry value nor a list of played volumes may leak into the next one.
class AutoplayShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvsim::Machine::Get().Reset();
    kvsim::Shell::Get().Reset();
  }
  void TearDown() override {
    kvsim::Shell::Get().Reset();
    kvsim::Machine::Get().Reset();
  }
  static void Windows(uint32_t major, uint32_t minor) {
    kvsim::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    kvsim::Machine::Get().SetWindowsVersion(v);
  }
  // False when the value is absent; callers compare that with what the case set up.
  static bool Disable(kvsim::RegistryValue* out) {
    return kvsim::Machine::Get().GetValue(kHandlers, L"DisableAutoplay", out);
  }
  // Has to be the class id the program registers, since the tests look it up as a value name under
  // the CancelAutoplay key.
  static std::wstring ClsidText() { return kvsim::Shell::GuidText({0x6B1D3A52, 0x9C4E, 0x4F1B, {0xA7, 0xD2, 0x3E, 0x58, 0xC0, 0xF4, 0xB9, 0x17}}); }
};

// The constructor turns DisableAutoplay from 0 to 1 only on Vista and only when the value is a
// DWORD. The binary case holds the same four zero bytes and is left alone, so the type counts as
// well as the data. In the first case the value runs 0, 1 while the object lives, and 0 again
// after Unregister.
TEST_F(AutoplayShellTest, DisableAutoplayIsSwitchedOnlyFromZeroAndBack) {
  const kvsim::RegistryValue zero = kvsim::Machine::DwordValue(0);
  const struct {
    const char* name;
    uint32_t major;
    bool present;
    kvsim::RegistryValue before;
    bool switched;
    bool autoplayDuring;
  } cases[] = {
      {"Vista, 0", 6, true, zero, true, false},
      {"Vista, 5", 6, true, kvsim::Machine::DwordValue(5), false, false},
      {"Vista, four bytes of binary", 6, true, kvsim::Machine::BinaryValue({0, 0, 0, 0}), false, true},
      {"Vista, absent", 6, false, zero, false, true},
      {"XP, 0", 5, true, zero, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvsim::Machine::Get().Reset();
    Windows(c.major, c.major == 5 ? 1 : 0);
    // Created for every case, so that "absent" means a missing value in an existing key.
    kvsim::Machine::Get().CreateKey(kHandlers);
    if (c.present) kvsim::Machine::Get().SetValue(kHandlers, L"DisableAutoplay", c.before);
    {
      CAutoPlayReject reject;
      kvsim::RegistryValue during;
      ASSERT_EQ(Disable(&during), c.present);
      if (c.present) {
        EXPECT_EQ(during.data, c.switched ? kvsim::Machine::DwordValue(1).data : c.before.data);
      }
      // Switched on, AutoPlay stays off for every volume.
      EXPECT_EQ(kvsim::Shell::Get().VolumeArrived(L"C:\\"), c.autoplayDuring);
      reject.Unregister();
      kvsim::RegistryValue after;
      ASSERT_EQ(Disable(&after), c.present);
      if (c.present) {
        EXPECT_EQ(after.data, c.before.data);
      }
      // A value that was never there must not be created by the restore: the fresh struct then
      // still has type 0.
      EXPECT_EQ(after.type, c.present ? c.before.type : 0u);
      // Set by the user after the end: the destructor leaves it alone.
      if (c.switched) kvsim::Machine::Get().SetValue(kHandlers, L"DisableAutoplay", kvsim::Machine::DwordValue(1));
    }
    // Read after the inner scope has run the destructor. Unregister already put back 0, so a
    // second restore would show here as 0 in place of the user's 1.
    kvsim::RegistryValue last;
    if (c.switched) {
      ASSERT_TRUE(Disable(&last));
      EXPECT_EQ(last.data, kvsim::Machine::DwordValue(1).data);
    }
  }
}

// Version 5.2 makes the 64-bit run and 5.1 the 32-bit one. The class id is the name of the
// registry value, and its data is an empty string.
TEST_F(AutoplayShellTest, ClassIsListedInBothViewsOfA64BitSystem) {
  for (bool x64 : {false, true}) {
    SCOPED_TRACE(x64);
    kvsim::Machine::Get().Reset();
    Windows(5, x64 ? 2 : 1);
    // Windows has the key in its own view; the program opens it there.
    kvsim::Machine::Get().CreateKey(kCancel64);
    CAutoPlayReject reject;
    kvsim::RegistryValue value;
    ASSERT_TRUE(kvsim::Machine::Get().GetValue(kCancel32, ClsidText(), &value));
    EXPECT_EQ(value.type, static_cast<uint32_t>(REG_SZ));
    EXPECT_TRUE(value.data.empty());
    EXPECT_EQ(kvsim::Machine::Get().GetValue(kCancel64, ClsidText(), &value), x64);
  }
}

TEST_F(AutoplayShellTest, ShellIsRefusedForDriveLettersWhileTheCancellerIsRegistered) {
  // The running object table needs COM on this thread. The inner scope makes sure that the
  // canceller is gone before CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    CAutoPlayReject reject;
    EXPECT_TRUE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
    // A null filter keeps the default letters, which start at D: E is refused and C still plays.
    ASSERT_EQ(reject.Register(nullptr), S_OK);
    EXPECT_TRUE(reject.IsRegistered());
    EXPECT_FALSE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
    EXPECT_TRUE(kvsim::Shell::Get().VolumeArrived(L"C:\\"));
    reject.Unregister();
    EXPECT_FALSE(reject.IsRegistered());
    EXPECT_TRUE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
  }
  // Only volumes that went ahead are recorded: E before registration, C during it and E after it.
  // The refused E leaves no entry.
  EXPECT_EQ(kvsim::Shell::Get().AutoPlayed(), (std::vector<std::wstring>{L"E:\\", L"C:\\", L"E:\\"}));
  CoUninitialize();
}

// Being in the running object table is not enough: the shell asks only cancellers whose class id
// is listed under CancelAutoplay, so E plays although its letter is in the filter.
TEST_F(AutoplayShellTest, UnlistedCancellerIsNotAsked) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  CAutoPlayReject reject;
  ASSERT_EQ(reject.Register(nullptr), S_OK);
  // Without write access to HKLM the entry would be missing.
  kvsim::Machine::Get().DeleteValue(kCancel32, ClsidText());
  EXPECT_TRUE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
  reject.Unregister();
  CoUninitialize();
}

TEST_F(AutoplayShellTest, RegistrationNeedsComAndSoDoesItsRevocation) {
  CAutoPlayReject reject;
  EXPECT_EQ(reject.Register(nullptr), CO_E_NOTINITIALIZED);
  EXPECT_FALSE(reject.IsRegistered());
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // A filter given here replaces the default one, so F plays and only E is refused.
  ASSERT_EQ(reject.Register(L"E"), S_OK);
  EXPECT_EQ(reject.GetFilter(), L"E");
  EXPECT_TRUE(kvsim::Shell::Get().VolumeArrived(L"F:\\"));
  EXPECT_FALSE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
  CoUninitialize();
  // Too late: the table is out of reach and the registration stays.
  reject.Unregister();
  EXPECT_TRUE(reject.IsRegistered());
  EXPECT_FALSE(kvsim::Shell::Get().VolumeArrived(L"E:\\"));
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // The failed attempt above kept the registration on record, so the same call succeeds once COM
  // is back.
  reject.Unregister();
  EXPECT_FALSE(reject.IsRegistered());
  CoUninitialize();
  // The letters are process-wide and not covered by the fixture's resets. The full list is put
  // back for later tests that read it.
  g_driveLetters = L"DEFGHIJKLMNOPQRSTUVWXYZ";
}

}  // namespace
