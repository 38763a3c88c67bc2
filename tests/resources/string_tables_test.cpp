// The compiled string tables as the program reads them: every screen text in
// all nine languages with the placeholders of its English text, and the
// non-ASCII texts arriving as the right UTF-16.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "cstring.h"

namespace {

const WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL);

struct Table {
  const char* name;
  WORD language;
};
// Eight translations, which with English make the nine languages. The two Chinese tables share a
// primary language, so only their sub-language tells them apart.
const Table kTranslations[] = {
    {"Spanish", MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL)},
    {"German", MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL)},
    {"French", MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL)},
    {"Italian", MAKELANGID(LANG_ITALIAN, SUBLANG_NEUTRAL)},
    {"Japanese", MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL)},
    {"Korean", MAKELANGID(LANG_KOREAN, SUBLANG_NEUTRAL)},
    {"Simplified Chinese", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)},
    {"Traditional Chinese", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL)},
};

// Both bounds are included. The tests use this in two directions: a translation must not contain
// these ids, and it must contain every other English id.
bool EnglishOnly(UINT id) { return (id >= 3223 && id <= 3421) || id == 3621; }

// The printf conversions of a text in order ("%%" is none).
std::vector<std::wstring> Placeholders(const std::wstring& text) {
  std::vector<std::wstring> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    if (i + 1 < text.size() && text[i + 1] == L'%') {
      ++i;
      continue;
    }
    // Walks over flags, width, precision and length modifiers to the conversion letter. In
    // "%%%02X" the first two signs are skipped as a pair, then end passes 0 and 2, stops at X, and
    // "%02X" is stored. A space counts as a flag, so "5% done" would yield "% d".
    size_t end = i + 1;
    while (end < text.size() && std::wstring(L"-+ #0123456789.*hlIw").find(text[end]) != std::wstring::npos) ++end;
    // If the text ends inside a conversion, end equals the size and substr stops at the end of the
    // text, so the unfinished piece is still recorded and shows up in a comparison.
    out.push_back(text.substr(i, end + 1 - i));
    i = end;
  }
  return out;
}

// Collects the ids that really have a string in one language. The tests depend on the lookups not
// falling back to English here, since a translation would otherwise seem to hold the English-only
// ids.
std::set<UINT> IdsOf(WORD language) {
  std::set<UINT> ids;
  HMODULE module = ::GetModuleHandleW(nullptr);
  // Windows stores strings in blocks of 16, numbered from 1. 4096 blocks cover 65536 ids, the
  // whole 16-bit range.
  for (UINT block = 1; block <= 4096; ++block) {
    if (!::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language)) continue;
    // Block 199, for example, holds ids 3168 to 3183. A block may have empty places, so each id is
    // loaded before it is counted.
    for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
      CString text;
      if (text.LoadString(module, id, language)) ids.insert(id);
    }
  }
  return ids;
}

std::set<UINT> EnglishIds() { return IdsOf(kEnglish); }

TEST(StringTables, EnglishHoldsTheDeviceStatusesAndNoTranslationAddsAnId) {
  std::set<UINT> english = EnglishIds();
  for (UINT id = 3223; id <= 3421; ++id) EXPECT_EQ(english.count(id), 1u) << id;
  // Ids from different parts of the table show that the scan found it. An empty English set would
  // let the next test pass without comparing anything.
  for (UINT id : {1127u, 3100u, 3205u, 3621u, 3648u, 4002u, 4020u}) EXPECT_EQ(english.count(id), 1u) << id;
  for (const Table& table : kTranslations) {
    for (UINT id : IdsOf(table.language)) {
      EXPECT_EQ(english.count(id), 1u) << table.name << " has " << id;
      EXPECT_FALSE(EnglishOnly(id)) << table.name << " has " << id;
    }
  }
}

// The reverse of the check above: there a translation may have no extra id, here it may lack none.
TEST(StringTables, EveryTranslationHasEveryScreenTextWithItsPlaceholdersInOrder) {
  std::set<UINT> ids = EnglishIds();
  HMODULE module = ::GetModuleHandleW(nullptr);
  for (const Table& table : kTranslations) {
    for (UINT id : ids) {
      if (EnglishOnly(id)) continue;
      CString english, translated;
      ASSERT_TRUE(english.LoadString(module, id, kEnglish));
      ASSERT_TRUE(translated.LoadString(module, id, table.language)) << table.name << " lacks " << id;
      // Order matters because printf takes its arguments by position. A translation that swapped a
      // number and a string would read each as the other's type.
      EXPECT_EQ(Placeholders(translated.str()), Placeholders(english.str())) << table.name << " string " << id;
    }
  }
}

// A formatting call for this text must pass 23 strings. The translations are held to the same
// count by the placeholder comparison above.
TEST(StringTables, UsageTextHasItsTwentyThreeArguments) {
  CString english;
  ASSERT_TRUE(english.LoadString(::GetModuleHandleW(nullptr), 3205, kEnglish));
  EXPECT_EQ(Placeholders(english.str()), std::vector<std::wstring>(23, L"%s"));
}

// The expected texts are written as escapes, so they do not depend on how this source file is
// encoded. A table read in the wrong code page would give other characters.
TEST(StringTables, NonAsciiTextsArriveAsTheirUnicodeCharacters) {
  struct Case {
    WORD language;
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {kEnglish, 4013, L"&Details \u00BB"},
      {kEnglish, 4012, L"&Details \u00AB"},
      {MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL), 1136, L"Ger\u00E4tedetails"},
      {MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL), 3644, L"Pr\u00EAt"},
      {MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL), 3169, L"\u5B8C\u4E86"},
      {MAKELANGID(LANG_JAPANESE, SUBLANG_NEUTRAL), 3146, L"\u958B\u59CB(&S)"},
      {MAKELANGID(LANG_KOREAN, SUBLANG_NEUTRAL), 3169, L"\uC644\uB8CC"},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), 3168, L"\u9519\u8BEF"},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), 3168, L"\u932F\u8AA4"},
  };
  for (const Case& c : cases) {
    CString text;
    ASSERT_TRUE(text.LoadString(::GetModuleHandleW(nullptr), c.id, c.language)) << c.id;
    EXPECT_EQ(text.str(), c.text) << std::hex << c.language << " string " << std::dec << c.id;
  }
}

TEST(StringTables, AnIdWithoutStringLeavesTheTextAlone) {
  // The text starts non-empty to show that a failed load neither clears nor replaces it.
  CString text(L"before");
  // 3224 shares its block with translated ids, 3000 has no block at all.
  EXPECT_FALSE(text.LoadString(::GetModuleHandleW(nullptr), 3224, MAKELANGID(LANG_GERMAN, SUBLANG_NEUTRAL)));
  EXPECT_FALSE(text.LoadString(::GetModuleHandleW(nullptr), 3000, kEnglish));
  EXPECT_EQ(text, L"before");
}

// The icons carry both sizes, and the lookup the loader uses picks each one.
TEST(Icons, EachIconOffersSixteenAndThirtyTwoPixels) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  for (int id : {102, 104}) {
    HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr) << id;
    LPBYTE directory = static_cast<LPBYTE>(::LockResource(::LoadResource(module, group)));
    for (int size : {16, 32}) {
      // A group resource is only a directory of images. This call picks the entry that fits the
      // size best and returns the id under which the pixels are stored as RT_ICON.
      int image = ::LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      HRSRC icon = ::FindResourceW(module, MAKEINTRESOURCEW(image), RT_ICON);
      ASSERT_NE(icon, nullptr);
      const BYTE* header = static_cast<const BYTE*>(::LockResource(::LoadResource(module, icon)));
      // biWidth follows the four-byte biSize, and this reads its lowest byte, which is enough for
      // 16 and 32. The lookup returns the nearest image when a size is missing, so the width has
      // to be checked.
      EXPECT_EQ(header[4], size) << "icon " << id;  // BITMAPINFOHEADER.biWidth
    }
  }
}

}  // namespace
