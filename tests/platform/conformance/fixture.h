// Portable fixtures: a fresh folder under the temporary folder and a fresh
// registry key under HKEY_CURRENT_USER\Software, both removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

namespace conformance {

// Wine's ntdll tells its version; Windows' and our layer's have no such
// export. Points where Wine is known to differ from Windows run everywhere
// else.
inline bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

inline std::wstring Unique(const wchar_t* stem) {
  static int serial = 0;
  // Process ids come round again, soon under Wine: the tick count keeps a
  // name that a failed run left behind from being met again.
  return std::wstring(stem) + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) + L"_" +
         std::to_wstring(++serial);
}

inline std::wstring TempRoot() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  return std::wstring(buffer, n);
}

// Removes a folder with everything in it, read-only files included.
inline void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempRoot() + Unique(L"kvconf");
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { RemoveTree(folder_); }

  std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

  bool Make(const std::wstring& name, const std::string& content = "data") {
    HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = content.empty() || WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == content.size();
  }

  std::string Content(const std::wstring& name) {
    HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD done = 0;
    ReadFile(h, buffer, sizeof(buffer), &done, nullptr);
    CloseHandle(h);
    return std::string(buffer, done);
  }

  // The names a pattern finds, without the dot entries.
  std::set<std::wstring> Find(const std::wstring& pattern, DWORD* error = nullptr) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Path(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &data));
    if (error) *error = GetLastError();
    FindClose(find);
    return names;
  }

  std::wstring folder_;
};

class TempKey : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"Software\\" + Unique(L"KvConformance");
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key_, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  }
  void TearDown() override {
    RegCloseKey(key_);
    Delete(HKEY_CURRENT_USER, name_);
  }
  // Leaves first: a key with subkeys is not deleted.
  static void Delete(HKEY parent, const std::wstring& name) {
    HKEY key;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    wchar_t sub[256];
    DWORD length = 256;
    for (int guard = 0; guard < 1000 && RegEnumKeyExW(key, 0, sub, &length, nullptr, nullptr, nullptr, nullptr) ==
                                            ERROR_SUCCESS;
         ++guard) {
      Delete(key, sub);
      length = 256;
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name.c_str());
  }

  std::wstring name_;
  HKEY key_ = nullptr;
};

}  // namespace conformance
