// Modules by full path, system messages in a language, the program's own
// resources by language, and the code-page conversions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kGermany = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT);
const WORD kBrazil = MAKELANGID(0x16, 0x01);  // Portuguese: no table has it
const UINT kComplete = 3169;                  // "Complete" in every table

std::wstring SystemDirectory() {
  // The sizing call counts the terminator and the filling call does not, so the resize drops the
  // extra null. A failed filling call returns 0 and leaves an empty string, which the caller
  // checks for.
  UINT needed = GetSystemDirectoryW(nullptr, 0);
  std::wstring dir(needed, L'\0');
  UINT length = GetSystemDirectoryW(&dir[0], needed);
  dir.resize(length);
  return dir;
}

TEST(Modules, LoadedByFullPathFromTheSystemDirectory) {
  std::wstring dir = SystemDirectory();
  ASSERT_FALSE(dir.empty());
  // Too short: the size with the terminator, as GetCurrentDirectoryW.
  wchar_t tiny[3];
  EXPECT_EQ(GetSystemDirectoryW(tiny, 3), dir.size() + 1);

  HMODULE kernel = LoadLibraryW((dir + L"\\kernel32.dll").c_str());
  ASSERT_NE(kernel, nullptr) << GetLastError();
  // Loading a module that is already in the process gives the same handle and adds a reference,
  // which FreeLibrary below gives back.
  EXPECT_EQ(kernel, GetModuleHandleW(L"kernel32.dll"));
  EXPECT_NE(GetProcAddress(kernel, "SetFilePointerEx"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(kernel));

  EXPECT_EQ(LoadLibraryW((dir + L"\\kv_no_such_module.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

std::wstring SystemMessage(DWORD code, DWORD language, DWORD* error) {
  wchar_t buffer[512];
  // A marker goes in first so that a stale error cannot pass for this call's. The error is read
  // again before the string is built, as an allocation might change it. On failure n is 0 and the
  // text comes back empty.
  SetLastError(0xBEEF);
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                           buffer, 512, nullptr);
  *error = GetLastError();
  return std::wstring(buffer, n);
}

TEST(FormatMessage, SystemTextsInALanguage) {
  DWORD error = 0;
  for (DWORD code : {static_cast<DWORD>(ERROR_FILE_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED),
                     static_cast<DWORD>(ERROR_SHARING_VIOLATION)}) {
    std::wstring text = SystemMessage(code, kEnglishUs, &error);
    // Must stop the test when it fails: with a shorter text, size() - 2 below would wrap around
    // and substr would throw.
    ASSERT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << code;
    // find gives the first line break, so finding it at the very end shows that the text has no
    // other.
    EXPECT_EQ(text.find(L"\r\n"), text.size() - 2) << code;
    // The user's language, whatever it is, has every system text.
    EXPECT_FALSE(SystemMessage(code, 0, &error).empty()) << code;
  }
  // The codes' messages that the product is unlikely to find, and the ones
  // it shows: neither in the wrong size.
  EXPECT_TRUE(SystemMessage(0x3FFFFFFF, kEnglishUs, &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

  wchar_t small[4];
  // Four characters cannot hold the message and its terminator. The call fails whole and returns 0
  // instead of cutting the text.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                           kEnglishUs, small, 4, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  LPWSTR allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the
  // cast, and the size is only a minimum. The caller owns the memory and frees it with LocalFree,
  // which returns null on success.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, ERROR_ACCESS_DENIED, kEnglishUs, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::wstring(allocated, n), SystemMessage(ERROR_ACCESS_DENIED, kEnglishUs, &error));
  EXPECT_EQ(LocalFree(allocated), nullptr);
}

// The string of a block, read as the resource compiler laid it out.
std::wstring FromBlock(HRSRC block, UINT id) {
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, block)));
  DWORD size = SizeofResource(nullptr, block);
  const BYTE* end = p + size;
  // A block is a row of 16 strings, each a 16-bit little-endian count followed by that many UTF-16
  // units, without a terminator. A step skips 2 bytes plus twice the count, so an empty slot takes
  // 2. For 3169 the low four bits are 1: one string is skipped.
  for (UINT i = 0; i < (id & 15) && p + 2 <= end; ++i) p += 2 + 2 * (p[0] | (p[1] << 8));
  if (p + 2 > end) return L"<outside>";
  WORD length = static_cast<WORD>(p[0] | (p[1] << 8));
  std::wstring text;
  // Each unit is put together from its two bytes, so the result does not depend on the size of
  // wchar_t.
  for (WORD i = 0; i < length; ++i) text += static_cast<wchar_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
  return text;
}

TEST(Resources, StringBlocksByLanguage) {
  HMODULE self = GetModuleHandleW(nullptr);
  // String ids are stored 16 to a block and blocks are numbered from 1: 3169 / 16 + 1 is 199, the
  // resource's name.
  LPCWSTR block = MAKEINTRESOURCEW(kComplete / 16 + 1);
  struct Case {
    WORD language;
    const wchar_t* text;
  } cases[] = {
      {kEnglishUs, L"Complete"},
      {MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL), L"Complete"},
      {kGermany, L"Abgeschlossen"},  // through the primary language
      {MAKELANGID(LANG_GERMAN, 0x02), L"Abgeschlossen"},
      {MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT), L"Termin\u00E9"},
  };
  for (const Case& c : cases) {
    // FindResourceExW takes the type before the name, FindResourceW the name before the type. Both
    // are the same pointer type here, so the compiler does not notice a swap.
    HRSRC found = FindResourceExW(self, RT_STRING, block, c.language);
    ASSERT_NE(found, nullptr) << std::hex << c.language;
    EXPECT_EQ(FromBlock(found, kComplete), c.text) << std::hex << c.language;
  }
  // Without a language, some table answers.
  HRSRC any = FindResourceW(self, block, RT_STRING);
  ASSERT_NE(any, nullptr);
  EXPECT_FALSE(FromBlock(any, kComplete).empty());

  SetLastError(0);
  EXPECT_EQ(FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(4000), kEnglishUs), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Neither this type nor a name under it exists; the missing type is what gets reported.
  EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(0x7F00)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// A language asked for by name does not fall back to some other table, and the error tells a
// missing language from a missing name or type.
TEST(Resources, RequestedLanguageWithoutATable) {
  HMODULE self = GetModuleHandleW(nullptr);
  SetLastError(0);
  HRSRC found = FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(kComplete / 16 + 1), kBrazil);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST(Resources, LoadStringCopiesTruncatesAndPoints) {
  HMODULE self = GetModuleHandleW(nullptr);
  wchar_t buffer[64];
  // No language can be passed here, so the checks below compare with this first full copy and not
  // with a fixed text.
  int n = LoadStringW(self, kComplete, buffer, 64);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::wcslen(buffer));
  wchar_t small[4];
  // Room for 4 holds 3 characters and the terminator, and the count leaves the terminator out.
  // Unlike FormatMessageW, this call cuts the text and succeeds.
  EXPECT_EQ(LoadStringW(self, kComplete, small, 4), 3);
  EXPECT_EQ(std::wstring(small), std::wstring(buffer, 3));
  const wchar_t* direct = nullptr;
  // A size of 0 changes what the buffer argument means: it receives a pointer to the string inside
  // the resource. That text has no terminator, so n must be used as its length.
  EXPECT_EQ(LoadStringW(self, kComplete, reinterpret_cast<LPWSTR>(&direct), 0), n);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::wstring(direct, static_cast<size_t>(n)), std::wstring(buffer));
  // An id in a block that does not exist.
  buffer[0] = L'x';
  EXPECT_EQ(LoadStringW(self, 65000, buffer, 64), 0);
}

TEST(CodePages, Utf8BothWays) {
  struct Case {
    const char* utf8;
    const wchar_t* wide;
  } cases[] = {
      {"plain", L"plain"},
      {"Termin\xC3\xA9", L"Termin\u00E9"},
      {"\xE5\xAE\x8C\xE4\xBA\x86", L"\u5B8C\u4E86"},
      {"\xE2\x82\xAC 1", L"\u20AC 1"},
  };
  for (const Case& c : cases) {
    // A null buffer of size 0 only asks for the size; the second call then gets exactly that much
    // room.
    int n = MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, nullptr, 0);
    EXPECT_EQ(static_cast<size_t>(n), std::wcslen(c.wide) + 1) << c.utf8;  // the terminator counts with -1
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, wide.data(), n), n);
    EXPECT_EQ(std::wstring(wide.data()), c.wide);

    n = WideCharToMultiByte(CP_UTF8, 0, c.wide, -1, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(c.utf8) + 1) << c.utf8;
    std::vector<char> narrow(static_cast<size_t>(n));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide, -1, narrow.data(), n, nullptr, nullptr), n);
    EXPECT_EQ(std::string(narrow.data()), c.utf8);
  }
  // An explicit length takes no terminator.
  wchar_t out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 8), 3);
  // Too small a buffer fails whole.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char small[3];
  // Each of the two characters takes two bytes in UTF-8, so with the terminator 5 are needed and 3
  // are there.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9\u00E9", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Broken sequences: refused when asked to, else the replacement character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF" "b", 3, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF" "b", 3, out, 8), 3);
  EXPECT_EQ(out[1], L'\xFFFD');
  // A source length of 0 is an invalid argument, not an empty text, so this 0 is a failure.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", 0, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // UTF-8 has no default character, nor a flag for one; Wine takes both
  // and ignores them.
  if (!conformance::UnderWine()) {
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, small, 3, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, small, 3, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(CodePages, Windows1252) {
  wchar_t wide[8];
  // Between 0x80 and 0x9F the page departs from Latin-1, so 0x80 becomes U+20AC and 0x9F U+0178,
  // while 0xE9 keeps its number.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "\x80\xE9\x9F", 3, wide, 8), 3);
  EXPECT_EQ(std::wstring(wide, 3), L"\u20AC\u00E9\u0178");
  char narrow[8];
  // Starts as TRUE so that the check below shows the call itself clears it when nothing was
  // replaced.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u20AC\u00E9", 2, narrow, 8, nullptr, &used), 2);
  EXPECT_EQ(std::string(narrow, 2), "\x80\xE9");
  EXPECT_FALSE(used);
  // A character the page lacks becomes the default character.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"a\u5B8Cb", 3, narrow, 8, "#", &used), 3);
  EXPECT_EQ(std::string(narrow, 3), "a#b");
  EXPECT_TRUE(used);
  // Without a default character from the caller, the page's own is used, which is '?'.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u5B8C", 1, narrow, 8, nullptr, &used), 1);
  EXPECT_EQ(narrow[0], '?');
}

}  // namespace
