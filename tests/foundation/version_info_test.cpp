/*
 * Checks version records: setting fields raw or from BCD, comparing, printing, copying, and
 * holding them in an array that creates its own. Comparison goes field by field from major to
 * revision, and the text pads each field to at least three digits.
 */
#include <gtest/gtest.h>

#include "version_info.h"

namespace {

CKvVersionInfo V(u16 a, u16 b, u16 c) {
  CKvVersionInfo v("CKvVersionInfo");
  v.SetMajor(a, false);
  v.SetMinor(b, false);
  v.SetRevision(c, false);
  return v;
}

TEST(CKvVersionInfo, BcdDecoding) {
  // The low byte holds the upper two digits: 0x3412 gives 12 * 100 + 34 = 1234. Nibbles above 9
  // aren't refused but weighted like digits, so each byte of 0xFFFF is 15 * 10 + 15 = 165 and the
  // result is 165 * 100 + 165 = 16665.
  struct Case {
    u16 field;
    u16 decoded;
  } cases[] = {{0x0201, 102}, {0x0000, 0}, {0x9999, 9999}, {0x3412, 1234}, {0xFFFF, 16665}, {0x000A, 1000}};
  for (const Case& c : cases) {
    CKvVersionInfo v("CKvVersionInfo");
    v.SetMajor(c.field, true);
    v.SetMinor(c.field, true);
    v.SetRevision(c.field, true);
    EXPECT_EQ(v.GetMajor(), c.decoded) << std::hex << c.field;
    EXPECT_EQ(v.GetMinor(), c.decoded);
    EXPECT_EQ(v.GetRevision(), c.decoded);
  }
  CKvVersionInfo raw("CKvVersionInfo");
  raw.SetMajor(0x0201, false);
  EXPECT_EQ(raw.GetMajor(), 513);
}

TEST(CKvVersionInfo, ComparisonAndText) {
  EXPECT_EQ(V(2, 0, 0).IsGreaterThan(V(1, 999, 999)), 1);
  EXPECT_EQ(V(1, 2, 3).IsGreaterThan(V(1, 2, 3)), 0);
  EXPECT_EQ(V(1, 2, 4).IsGreaterThan(V(1, 2, 3)), 1);
  EXPECT_EQ(V(1, 3, 0).IsGreaterThan(V(1, 2, 9)), 1);
  EXPECT_EQ(V(1, 2, 3).IsGreaterThan(V(1, 2, 4)), 0);
  EXPECT_EQ(V(0, 0, 0).ToString(), L"000.000.000");
  EXPECT_EQ(V(1, 2, 3).ToString(), L"001.002.003");
  EXPECT_EQ(V(10, 20, 1234).ToString(), L"010.020.1234");
}

TEST(CKvVersionInfo, CopyKeepsTheSourceName) {
  CKvVersionInfo x("X");
  x.SetMajor(4, false);
  x.SetEmbedded(1);
  CKvVersionInfo copy(x);
  EXPECT_EQ(copy.GetObjName(), "X");
  EXPECT_EQ(copy.GetMajor(), 4);
  EXPECT_EQ(copy.IsEmbedded(), 1);
  CKvVersionInfo assigned("Y");
  assigned = x;
  EXPECT_EQ(assigned.GetObjName(), "X");
}

TEST(CKvVersionInfoPtrArray, OwnsItsRecords) {
  CKvVersionInfoPtrArray none(0, "CKvVersionInfoPtrArray");
  EXPECT_EQ(none.GetCount(), 0u);
  CKvVersionInfoPtrArray three(3, "CKvVersionInfoPtrArray");
  ASSERT_EQ(three.GetCount(), 3u);
  // The array has already built a default record in each slot; the pointer read out stays the
  // array's, so the test doesn't delete it.
  for (unsigned i = 0; i < 3; ++i) {
    CKvVersionInfo* v = nullptr;
    ASSERT_EQ(three.GetAt(i, &v), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetObjName(), "CKvVersionInfo");
    EXPECT_EQ(v->ToString(), L"000.000.000");
  }
}

}  // namespace
