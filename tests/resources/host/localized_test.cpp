// The host's resource loader and system messages against the simulated
// machine's user language, and the resource service on a localised system.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config_info.h"
#include "cstring.h"
#include "machine.h"
#include "resource.h"
#include "user32_host.h"

namespace {

// Use changes the language of the one machine object that all tests in the process share, so
// TearDown resets it. Without that, the plain TEST cases, which count on the default language,
// would depend on which test ran before them.
class UserLanguage : public ::testing::Test {
 protected:
  void TearDown() override { kvsim::Machine::Get().Reset(); }
  void Use(LANGID language) { kvsim::Machine::Get().SetUserLanguage(language); }
};

// Each user language must lead to the right table both through CString and through LoadStringW, so
// the two loaders cannot drift apart. The cases cover an exact match, a fall back through the
// primary language and, for Portuguese, the final fall back to English.
TEST_F(UserLanguage, StringBlocksFollowTheWindowsLanguageSearch) {
  struct Case {
    LANGID user;
    const wchar_t* complete;  // string 3169
  } cases[] = {
      {0x0409, L"Complete"},
      {0x0809, L"Complete"},            // English (UK): the neutral English table
      {0x0407, L"Abgeschlossen"},
      {0x0807, L"Abgeschlossen"},       // Swiss German: through the primary language
      {0x0C0A, L"Completado"},
      {0x040C, L"Termin\u00E9"},
      {0x0410, L"Completato"},
      {0x0411, L"\u5B8C\u4E86"},
      {0x0412, L"\uC644\uB8CC"},
      {0x0804, L"\u5B8C\u6210"},
      {0x0404, L"\u5B8C\u6210"},
      {0x0C04, L"\u5B8C\u6210"},        // Hong Kong: Chinese with the default sub-language, Traditional
      {0x0416, L"Complete"},            // no Portuguese table: English
  };
  for (const Case& c : cases) {
    Use(c.user);
    CString text;
    EXPECT_TRUE(text.LoadString(3169)) << std::hex << c.user;
    EXPECT_EQ(text.str(), c.complete) << std::hex << c.user;
    wchar_t buffer[64] = {0};
    // A null module means the running program. The return value counts characters without the
    // terminating zero, so it has to equal the CString's length.
    EXPECT_EQ(LoadStringW(nullptr, 3169, buffer, 64), static_cast<int>(text.GetLength()));
    EXPECT_EQ(std::wstring(buffer), c.complete);
  }
}

// The comparison with mainland Chinese is needed as well: if every Chinese user got one and the
// same table, the equality of Hong Kong and Taiwan alone would still pass.
TEST_F(UserLanguage, HongKongAndTaiwanShareTheTraditionalTable) {
  Use(0x0C04);
  CString hk;
  ASSERT_TRUE(hk.LoadString(3162));
  Use(0x0404);
  CString tw;
  ASSERT_TRUE(tw.LoadString(3162));
  Use(0x0804);
  CString cn;
  ASSERT_TRUE(cn.LoadString(3162));
  EXPECT_EQ(hk, tw);
  EXPECT_NE(tw, cn);
}

// Covers the three outcomes of a call: a copy cut to the buffer, a pointer to the resource itself,
// and a missing string. It sets no user language and so relies on the machine's default giving the
// English texts.
TEST(LoadStringW, CopiesTruncatesOrPointsIntoTheTable) {
  wchar_t small[6];
  // The size counts the terminator: 6 places hold 5 characters and a zero, so "Complete" becomes
  // "Compl" and the result is 5.
  EXPECT_EQ(LoadStringW(nullptr, 3169, small, 6), 5);
  EXPECT_EQ(std::wstring(small), L"Compl");

  const wchar_t* text = nullptr;
  // With a size of 0 nothing is copied. The call stores the address of the text in the table
  // through the buffer argument, which is why the address of a pointer is passed under a cast.
  int length = LoadStringW(nullptr, 3205, reinterpret_cast<LPWSTR>(&text), 0);
  ASSERT_NE(text, nullptr);
  // A string in the table has a length but no terminator, so the wstring must be built from the
  // pointer and the returned length together.
  EXPECT_EQ(std::wstring(text, length).substr(0, 21), L"Command Line Usage: \r");

  // The buffer starts non-empty so that the check for a zero in its first place proves the failing
  // call wrote an empty string.
  wchar_t buffer[8] = L"x";
  EXPECT_EQ(LoadStringW(nullptr, 3000, buffer, 8), 0);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// A lookup goes by type, then name, then language, and the error tells at which of these it
// stopped. Each call below is right up to one level and wrong there, and reads the error before
// another call can replace it.
TEST(Resources, LookupsFailWithTheirReason) {
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(99)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_GROUP_ICON), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The German table has no block of device statuses alone (3312 to 3327).
  EXPECT_EQ(FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(208), 0x0407), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  // The text "#1" is the Windows spelling of the integer id 1, so this finds the same resource as
  // MAKEINTRESOURCEW(1) would.
  HRSRC version = FindResourceW(nullptr, L"#1", RT_VERSION);
  ASSERT_NE(version, nullptr);
  EXPECT_GT(SizeofResource(nullptr, version), 0u);
  EXPECT_EQ(GetModuleHandleW(L"other.dll"), nullptr);
  // The same version resource is asked of a handle that is not the program's module. The failure
  // has its own error, distinct from a missing type, name or language.
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(0x10000), MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(Icons, SharedIconsAreOneHandleAndPrivateOnesAreDestroyed) {
  HANDLE shared = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(104), IMAGE_ICON, 32, 32, LR_SHARED);
  ASSERT_NE(shared, nullptr);
  // Sharing goes by resource and size together: a second request for 104 at 32 pixels returns the
  // first handle, while 16 pixels gives a different one.
  EXPECT_EQ(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(104), IMAGE_ICON, 32, 32, LR_SHARED), shared);
  EXPECT_NE(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(104), IMAGE_ICON, 16, 16, LR_SHARED), shared);
  HANDLE own = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(102), IMAGE_ICON, 16, 16, 0);
  ASSERT_NE(own, nullptr);
  // Without LR_SHARED the caller owns the icon and must destroy it. The second call fails because
  // the first already ended the handle's life.
  EXPECT_TRUE(DestroyIcon(static_cast<HICON>(own)));
  EXPECT_FALSE(DestroyIcon(static_cast<HICON>(own)));
  EXPECT_EQ(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(103), IMAGE_ICON, 16, 16, LR_SHARED), nullptr);
}

TEST_F(UserLanguage, SystemMessagesInTheAskedLanguageEndInCrLf) {
  Use(0x0407);
  // The error column is read only where text is null. With a German user, 0x0400 and 0 pick
  // German, while an explicitly named language without texts, 0x0411, fails and does not fall
  // back.
  struct Case {
    DWORD language;
    const wchar_t* text;
    DWORD error;
  } cases[] = {
      {0x0409, L"Access is denied.\r\n", 0},
      {0x0009, L"Access is denied.\r\n", 0},
      {0x0809, L"Access is denied.\r\n", 0},
      {0x0407, L"Zugriff verweigert\r\n", 0},
      {0x0400, L"Zugriff verweigert\r\n", 0},  // the user's language
      {0x0000, L"Zugriff verweigert\r\n", 0},
      {0x0411, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
  };
  for (const Case& c : cases) {
    LPWSTR text = nullptr;
    // With these flags the call allocates the text itself and stores its address through the
    // buffer argument, so the caller has to release it with LocalFree.
    DWORD length = FormatMessageW(0x1300, nullptr, ERROR_ACCESS_DENIED, c.language, reinterpret_cast<LPWSTR>(&text), 0,
                                  nullptr);
    if (c.text) {
      ASSERT_NE(text, nullptr) << std::hex << c.language;
      EXPECT_EQ(std::wstring(text), c.text);
      EXPECT_EQ(length, std::wstring(c.text).size());
    } else {
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(GetLastError(), c.error);
    }
    // This also holds for the failing case: text was set to null at the start of the round, and
    // LocalFree returns null for a null handle.
    EXPECT_EQ(LocalFree(text), nullptr);
  }
  Use(0x0411);  // no Japanese system texts: the user's language falls back to English
  LPWSTR text = nullptr;
  ASSERT_NE(FormatMessageW(0x1300, nullptr, 2, 0x0400, reinterpret_cast<LPWSTR>(&text), 0, nullptr), 0u);
  EXPECT_EQ(std::wstring(text), L"The system cannot find the file specified.\r\n");
  LocalFree(text);
}

TEST(SystemMessages, UnknownCodesAndShortBuffersFail) {
  LPWSTR text = nullptr;
  EXPECT_EQ(FormatMessageW(0x1300, nullptr, 0xDEAD, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text, nullptr);
  wchar_t buffer[8];
  // The text has 17 characters plus CR and LF, so it needs 20 places with its terminator. Eight
  // are too few, and the call fails instead of cutting the text as LoadStringW does.
  EXPECT_EQ(FormatMessageW(0x1200, nullptr, 5, 0x0409, buffer, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  wchar_t room[64];
  EXPECT_EQ(FormatMessageW(0x1200, nullptr, 5, 0x0409, room, 64, nullptr), 19u);
  EXPECT_EQ(std::wstring(room), L"Access is denied.\r\n");
}

// The codes the host's file, device and registry calls set: each has a text
// for string 3209 to append.
TEST(SystemMessages, CodesTheHostCallsSetHaveEnglishTexts) {
  const DWORD codes[] = {ERROR_SEM_TIMEOUT,         ERROR_NOT_LOCKED, 1018 /* ERROR_KEY_DELETED */,
                         ERROR_NEGATIVE_SEEK,       ERROR_FILENAME_EXCED_RANGE, ERROR_GEN_FAILURE,
                         ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY,  ERROR_SHARING_VIOLATION};
  for (DWORD code : codes) {
    LPWSTR text = nullptr;
    // Two characters would be the closing CR LF alone, so more than 2 means there is real text.
    EXPECT_GT(FormatMessageW(0x1300, nullptr, code, 0x0409, reinterpret_cast<LPWSTR>(&text), 0, nullptr), 2u) << code;
    LocalFree(text);
  }
}

// SetUp runs before the test body, so German is in force before any CKvResource is built. The
// reset in the base class's TearDown still applies.
class GermanUser : public UserLanguage {
 protected:
  void SetUp() override { Use(0x0407); }
};

TEST_F(GermanUser, ScreenTextsAreGermanAndDeviceStatusesFallBackToEnglish) {
  CKvConfigInfo config;
  CKvResource resource(&config, 0x0407);
  CKvError record;
  config.SetResource(&resource);
  resource.SetErrorRecord(&record);

  CString text;
  EXPECT_EQ(resource.GetErrorText(ERR_UNSUPPORTED_OS, text, FALSE), ERR_SUCCESS);
  EXPECT_EQ(text, L"Dieses Betriebssystem wird nicht unterst\u00FCtzt.");
  // 3223 shares its block with German texts; 3318 has no German block.
  std::wstring sense;
  EXPECT_EQ(resource.GetSenseText(0x0101, &sense, FALSE), ERR_SUCCESS);
  EXPECT_EQ(sense, L"Device reported - drive error, invalid drive number");
  EXPECT_EQ(resource.GetSenseText(0x0000, &sense, FALSE), ERR_SUCCESS);
  EXPECT_EQ(sense, L"Device reported - nandhal compute ECC successful");
  // An undefined code is reported through the return value, yet the caller still gets a text it
  // can show.
  EXPECT_EQ(resource.GetSenseText(0x0211, &sense, FALSE), ERR_UNDEFINED_SENSE);
  EXPECT_EQ(sense, L"Device reported an undefined sense code");
  EXPECT_EQ(resource.GetTaskText(static_cast<TaskCode>(8), text, FALSE),
            ERR_SUCCESS);
  EXPECT_EQ(text, L"L\u00F6schen: Janus Drive");
  EXPECT_EQ(record.GetError(), 0);  // nothing failed
}

TEST_F(GermanUser, SystemTextOfString3209FollowsScreenOrLogLanguage) {
  CKvConfigInfo config;
  CKvResource resource(&config, 0x0407);
  CKvError record;
  resource.SetErrorRecord(&record);
  // String 3209 appends the system's text for the error held in the record, so the codes have to
  // be set before the string is fetched.
  record.SetCodes(ERR_SETUPAPI_LOAD, ERROR_FILE_NOT_FOUND);

  CString screen, log;
  EXPECT_EQ(resource.GetString(3209, screen, FALSE), ERR_SUCCESS);
  EXPECT_EQ(resource.GetString(3209, log, TRUE), ERR_SUCCESS);
  EXPECT_EQ(screen, L"Vom Betriebssystem gemeldeter Fehler: Das System kann die angegebene Datei nicht finden.\r\n");
  EXPECT_EQ(log, screen);  // the log language starts as the user's

  // Only the appended system text of the log follows this call. The sentence around it stays
  // German, and the screen version, fetched again below, is unchanged.
  resource.SetLanguage(9);  // English logging
  EXPECT_EQ(resource.GetString(3209, log, TRUE), ERR_SUCCESS);
  EXPECT_EQ(log, L"Vom Betriebssystem gemeldeter Fehler: The system cannot find the file specified.\r\n");
  EXPECT_EQ(resource.GetString(3209, screen, FALSE), ERR_SUCCESS);
  EXPECT_EQ(screen, L"Vom Betriebssystem gemeldeter Fehler: Das System kann die angegebene Datei nicht finden.\r\n");
}

TEST(ProductStrings, AMissingOneIsReportedInAMessageBoxAndFails) {
  CKvConfigInfo config;
  CKvResource resource(&config, 0x0409);
  CKvError record;
  resource.SetErrorRecord(&record);
  CString text(L"kept");
  // Empties the list of boxes left by earlier tests, so that the count of one below belongs to
  // this call.
  kvwin::TakeMessageBoxRecords();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resource.GetString(4000, text, FALSE), ERR_LOAD_STRING);
  ::testing::internal::GetCapturedStderr();
  auto boxes = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"failed to load string");
  EXPECT_EQ(boxes[0].caption, L"");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
  // On failure the caller's text is left as it was, and the record keeps both the product's code
  // and the system error of the lookup.
  EXPECT_EQ(text, L"kept");
  EXPECT_EQ(record.GetError(), ERR_LOAD_STRING);
  EXPECT_EQ(record.GetSystemError(), static_cast<int>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
