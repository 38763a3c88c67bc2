// The registry calls with their size protocol, on a key of our own under
// HKEY_CURRENT_USER\Software.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using conformance::TempKey;

class Registry : public TempKey {};

// The size argument goes in as the room in bytes and comes out as the bytes used or needed. It is
// therefore set again before a call that passes a buffer.
TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  const wchar_t text[] = L"two words";
  // sizeof counts the terminator: nine characters and a null at two bytes each make 20 bytes. The
  // registry stores just the bytes it is given, so leaving the null out would store an
  // unterminated string.
  ASSERT_EQ(RegSetValueExW(key_, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
            ERROR_SUCCESS);
  DWORD count = 0x12345678;
  ASSERT_EQ(RegSetValueExW(key_, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count)),
            ERROR_SUCCESS);

  // No buffer: the size only.
  DWORD type = 0, size = 0;
  // Value names are matched without regard to case, which the changing spelling of the name checks
  // along the way.
  EXPECT_EQ(RegQueryValueExW(key_, L"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof(text));
  // Too small: ERROR_MORE_DATA with the size needed.
  std::vector<BYTE> small(4, 0xAA);
  size = static_cast<DWORD>(small.size());
  EXPECT_EQ(RegQueryValueExW(key_, L"NAME", nullptr, &type, small.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(text));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Enough: the data, and the size it took.
  std::vector<BYTE> big(sizeof(text) + 16, 0);
  size = static_cast<DWORD>(big.size());
  EXPECT_EQ(RegQueryValueExW(key_, L"Name", nullptr, &type, big.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof(text));
  // The string is built up to its first null, which is there because the terminator was stored
  // with the text.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(big.data())), text);

  DWORD read = 0;
  size = sizeof(read);
  EXPECT_EQ(RegQueryValueExW(key_, L"count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(read, 0x12345678u);

  size = static_cast<DWORD>(big.size());
  EXPECT_EQ(RegQueryValueExW(key_, L"missing", nullptr, &type, big.data(), &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key_, L"Count"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, L"Count"), ERROR_FILE_NOT_FOUND);
  // The lookup after the delete uses another spelling, so it shows that the value is gone under
  // that one too.
  size = sizeof(read);
  EXPECT_EQ(RegQueryValueExW(key_, L"count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, KeysAreCreatedOpenedEnumeratedAndDeletedLeafFirst) {
  HKEY sub;
  DWORD disposition = 0;
  // Creates the missing Beta on the way to Deep. The disposition speaks of the last key in the
  // path, here Deep.
  ASSERT_EQ(RegCreateKeyExW(key_, L"Beta\\Deep", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(sub);
  ASSERT_EQ(RegCreateKeyExW(key_, L"alpha", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  // Opens the key made above and does not rename it, so the listing further down still shows
  // "Beta".
  ASSERT_EQ(RegCreateKeyExW(key_, L"BETA", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(sub);

  // In the order of their names, spelt as created.
  std::vector<std::wstring> names;
  wchar_t name[16];
  DWORD length = 16;
  // The length goes in as room for characters with the terminator and comes out without it: 16 in,
  // 5 out for "alpha". Unless it is reset in each pass, the next name would have only 5 characters
  // of room.
  for (DWORD i = 0; RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    EXPECT_EQ(length, std::wstring(name).size());
    names.push_back(name);
    length = 16;
  }
  // Case is ignored in the order: by character code "Beta" would come first. Deep is absent
  // because only direct subkeys are listed.
  EXPECT_EQ(names, std::vector<std::wstring>({L"alpha", L"Beta"}));
  length = 16;
  // Two subkeys have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(key_, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  length = 3;  // "alpha" and its terminator do not fit
  EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  ASSERT_EQ(RegOpenKeyExW(key_, L"beta\\DEEP", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExW(key_, L"gamma", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  // RegDeleteKeyW refuses a key that still has subkeys, so Deep must go before Beta can.
  EXPECT_EQ(RegDeleteKeyW(key_, L"Beta"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(key_, L"Beta\\Deep"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, L"Beta"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, L"Beta"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(key_, L"beta", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ClosedKeyIsAnInvalidHandle) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExW(key_, L"x", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  DWORD size = 0;
  // The test opens no handle between the close and this call, because a new one could reuse the
  // old number and make it valid again.
  EXPECT_EQ(RegQueryValueExW(sub, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(sub), ERROR_INVALID_HANDLE);
}

}  // namespace
