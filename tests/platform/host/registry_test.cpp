/*
 * Checks the registry of the simulated machine and the ways in which its state is configured.
 * Reads go through the Win32 registry calls, while the set-up comes from the built-in defaults,
 * from settings text applied directly, or from a settings file and environment variables that a
 * reset picks up. The variables must therefore be set before Reset, and removing them takes effect
 * with the next Reset. The fixture resets the shared machine around each test so that keys and
 * settings do not leak.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"

namespace {

// Carries no root, because the Win32 calls take the root as a separate handle; paths in settings
// text begin with it.
const wchar_t kWmpKey[] = L"Software\\Microsoft\\MediaPlayer\\Setup\\Installed Versions";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { kvsim::Machine::Get().Reset(); }
  void TearDown() override { kvsim::Machine::Get().Reset(); }
};

TEST_F(Registry, KeyAndValueNamesIgnoreCase) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\microsoft\\MEDIAPLAYER\\setup\\installed versions", 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  BYTE data[8] = {0};
  DWORD type = 0, size = sizeof(data);
  ASSERT_EQ(RegQueryValueExW(key, L"WMPlayer.EXE", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[2], 0x0B);  // the default machine has Media Player 11
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, kWmpKey, &key), ERROR_SUCCESS);

  DWORD size = 0;
  // A null data pointer asks for the size alone and counts as success.
  EXPECT_EQ(RegQueryValueExW(key, L"wmplayer.exe", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);

  BYTE small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  DWORD type = 0;
  // The size goes in as the buffer's capacity and comes out as the value's length, so it must be
  // set again before each read.
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(key, L"wmplayer.exe", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // The 0xAA fill shows that a buffer too short gets no partial data, although size and type are
  // still reported.
  EXPECT_EQ(small[0], 0xAA);

  BYTE big[8] = {0};
  size = sizeof(big);
  EXPECT_EQ(RegQueryValueExW(key, L"missing", nullptr, &type, big, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size is refused, since its capacity is unknown.
  EXPECT_EQ(RegQueryValueExW(key, L"wmplayer.exe", nullptr, &type, big, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, L"wmplayer.exe", nullptr, &type, big, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, OpensRelativeToAnOpenKey) {
  HKEY software, setup, same;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft", 0, KEY_READ, &software), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(software, L"MediaPlayer\\Setup", 0, KEY_READ, &setup), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(setup), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(software, L"NoSuchKey", 0, KEY_READ, &setup), ERROR_FILE_NOT_FOUND);
  // RegOpenKey without a subkey hands back the caller's own handle.
  EXPECT_EQ(RegOpenKeyW(software, L"", &same), ERROR_SUCCESS);
  EXPECT_EQ(same, software);
  // One close covers both variables, as same holds the very same handle; closing it again would
  // fail as in the test above.
  EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
  // The same path exists under HKEY_LOCAL_MACHINE; the roots are separate trees.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\MediaPlayer", 0, KEY_READ, &setup),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SeededFromSettingsText) {
  kvsim::Machine& m = kvsim::Machine::Get();
  ASSERT_TRUE(m.Apply(
      "# a Vista x64 box without Media Player\n"
      "windows = 6.0.6002\n"
      "service_pack = 2\n"
      "language = 0x0407\n"
      "registry_delete = HKLM\\Software\\Microsoft\\MediaPlayer\n"
      "registry_key = HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64\n"
      "registry_value = HKEY_CURRENT_USER\\Software\\Kv | Name | sz | two words\n"
      "registry_value = HKCU\\Software\\Kv | Count | dword | 0x12345678\n"));

  // The extended record starts with the fields of the plain one, and its size field tells the call
  // that the service pack numbers are wanted too.
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 6002u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(std::wstring(info.szCSDVersion), L"Service Pack 2");
  EXPECT_EQ(info.wServicePackMajor, 2);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);

  HKEY key;
  // Deleting MediaPlayer took its subkeys along, including this one two levels down.
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, kWmpKey, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"software\\kv", &key), ERROR_SUCCESS);
  wchar_t text[32];
  DWORD type = 0, size = sizeof(text);
  ASSERT_EQ(RegQueryValueExW(key, L"name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // "two words" has 9 characters, which makes 10 with the terminator; the size is in bytes.
  EXPECT_EQ(size, 10 * sizeof(wchar_t));  // the terminator counts
  EXPECT_EQ(std::wstring(text), L"two words");
  DWORD count = 0;
  size = sizeof(count);
  // This value was written under HKCU and the previous one under HKEY_CURRENT_USER; both are found
  // in one key, so the two spellings mean the same root.
  ASSERT_EQ(RegQueryValueExW(key, L"COUNT", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(count, 0x12345678u);
  RegCloseKey(key);
}

TEST_F(Registry, SettingsTextErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"windows = 6\n", 1},
      {"language = 0x0409\nlanguage = 0x10000\n", 2},
      {"\n# fine\nclock_speed = 0\n", 3},
      {"registry_value = HKLM\\X | v | qword | 1\n", 1},
      {"registry_key = NOROOT\\X\n", 1},
      {"frobnicate = 1\n", 1},
  };
  for (const Case& c : cases) {
    int line = 0;
    EXPECT_FALSE(kvsim::Machine::Get().Apply(c.text, &line)) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
  }
}

TEST_F(Registry, EnvironmentOverridesTheSettingsFile) {
  std::string path = ::testing::TempDir() + "kv_machine_test.txt";
  {
    // The inner block closes the stream, so the text is on disk before Reset reads the file.
    std::ofstream f(path);
    f << "windows = 5.0.2195\nlanguage = 0x040C\nplayer = none\n";
  }
  setenv("KV_SIM_MACHINE", path.c_str(), 1);
  // The file says 0x040C and the variable 0x0411. The variable wins for the language alone;
  // version and player still come from the file.
  setenv("KV_SIM_LANGUAGE", "0x0411", 1);
  kvsim::Machine& m = kvsim::Machine::Get();
  m.Reset();
  EXPECT_EQ(m.GetWindowsVersion().major, 5u);
  EXPECT_EQ(m.GetWindowsVersion().minor, 0u);
  EXPECT_EQ(m.GetUserLanguage(), 0x0411);
  EXPECT_FALSE(m.IsPlayerAttached());
  unsetenv("KV_SIM_MACHINE");
  unsetenv("KV_SIM_LANGUAGE");
  std::remove(path.c_str());
  // With both variables gone the reset must return to the built-in defaults, with nothing left
  // over from the file.
  m.Reset();
  EXPECT_EQ(m.GetWindowsVersion().minor, 1u);
  EXPECT_EQ(m.GetUserLanguage(), 0x0409);
  EXPECT_TRUE(m.IsPlayerAttached());
}

}  // namespace
