/*
 * Drives CString through one long test that formats, slices, searches and replaces, where the
 * checks on `s` build on the text the earlier steps left.
 */
#include <gtest/gtest.h>

#include "cstring.h"

namespace {

TEST(CString, FormatAndEditing) {
  CString s;
  s.Format(L"%s-%d", L"abc", 5);
  EXPECT_EQ(s, L"abc-5");
  s.AppendFormat(L"/%S", "x");
  EXPECT_EQ(s, L"abc-5/x");
  EXPECT_EQ(s.Left(3), L"abc");
  EXPECT_EQ(s.Mid(4, 1), L"5");
  EXPECT_EQ(s.Right(2), L"/x");
  EXPECT_EQ(s.Find(L'-'), 3);
  EXPECT_EQ(s.Find(L"zz"), -1);
  EXPECT_EQ(CString(L"  a b  ").Trim(), L"a b");
  EXPECT_EQ(CString(L"MiXeD").MakeLower(), L"mixed");
  EXPECT_EQ(CString(L"abc").CompareNoCase(L"ABC"), 0);
  CString r(L"a.b.c");
  EXPECT_EQ(r.Replace(L".", L"::"), 2);
  EXPECT_EQ(r, L"a::b::c");
  CString b;
  wchar_t* p = b.GetBuffer(8);
  p[0] = L'h';
  p[1] = L'i';
  p[2] = 0;
  // The characters were written straight into the buffer, so the length is taken again from the
  // terminator at p[2].
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 2);
  EXPECT_EQ(CString("narrow"), L"narrow");
}

}  // namespace
