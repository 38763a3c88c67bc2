// The same formats and arguments must give the same text on both targets:
// these expectations run unchanged on Linux and under Wine.
#include <gtest/gtest.h>

#include <cstdint>

#include "cstring.h"
#include "kv_format.h"

namespace {

TEST(KvFormat, StringAndCharacterConversionsFollowWindows) {
  EXPECT_EQ(KvFormat(L"[%s]", L"wide"), L"[wide]");
  EXPECT_EQ(KvFormat(L"[%ls|%ws]", L"a", L"b"), L"[a|b]");
  EXPECT_EQ(KvFormat(L"[%S|%hs]", "narrow", "too"), L"[narrow|too]");
  EXPECT_EQ(KvFormat(L"[%c%C%hc]", L'w', 'n', 'h'), L"[wnh]");
  // Width 6 pads "ab" after the text and "cd" before it; precision 2 cuts "efgh" to "ef".
  EXPECT_EQ(KvFormat(L"[%-6s|%6s|%.2s]", L"ab", L"cd", L"efgh"), L"[ab    |    cd|ef]");
  EXPECT_EQ(KvFormat(L"[%s]", static_cast<const wchar_t*>(nullptr)), L"[(null)]");
  // In a narrow format %s takes narrow text and %S wide, the reverse of a wide format; %ls is wide
  // in both.
  EXPECT_EQ(KvFormat("[%s|%S|%ls]", "n", L"w", L"l"), "[n|w|l]");
}

TEST(KvFormat, IntegerSizesFollowWindows) {
  uint32_t dword = 0xFFFFFFFFu;
  int32_t longValue = -5;
  // On 64-bit Linux a long has 64 bits, so the arguments are fixed 32-bit types and %lu and %ld
  // must read just 32.
  EXPECT_EQ(KvFormat(L"%lu %ld", dword, longValue), L"4294967295 -5");
  EXPECT_EQ(KvFormat(L"%I64u %I64d", static_cast<unsigned long long>(0x123456789ull), -1ll), L"4886718345 -1");
  EXPECT_EQ(KvFormat(L"%llX", 0xABCDEF0123ull), L"ABCDEF0123");
  EXPECT_EQ(KvFormat(L"0x%02x(%d)", 0xC0, 0xC0), L"0xc0(192)");
  EXPECT_EQ(KvFormat(L"0x%08X(%d)", static_cast<unsigned>(-25), -25), L"0xFFFFFFE7(-25)");
  EXPECT_EQ(KvFormat(L"%03d.%03d.%03d", 10, 20, 1234), L"010.020.1234");
  // The h size keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029, and 0xFFFF read as
  // signed is -1.
  EXPECT_EQ(KvFormat(L"%hu %hd", 0x12345, 0xFFFF), L"9029 -1");
  EXPECT_EQ(KvFormat(L"%*d|%-*d|", 4, 7, 3, 8), L"   7|8  |");
  EXPECT_EQ(KvFormat(L"%Iu", static_cast<size_t>(42)), L"42");
  // 2.25 is exact in binary, a true tie: it goes to the even digit, 2.2, not up to 2.3.
  EXPECT_EQ(KvFormat(L"100%% %.1f", 2.25), L"100% 2.2");
}

TEST(KvFormat, NonAsciiSurvivesWideFormatting) {
  EXPECT_EQ(KvFormat(L"%s", L"\u00e9\u4e2d"), L"\u00e9\u4e2d");
  EXPECT_EQ(KvNarrow(L"a\u4e2d"), "a?");
  EXPECT_EQ(KvWiden("\xe9"), L"\u00e9");
}

}  // namespace
