/*
 * Checks the int array through its status codes: a position outside the array is refused, a failed
 * allocation leaves a count that matches the buffer, and values written through SetAt are read
 * back through GetAt.
 */
#include <gtest/gtest.h>

#include <vector>

#include "byte_array.h"

namespace {

TEST(CKvArray, PositionsAreChecked) {
  CKvIntArray a(3, "CKvIntArray");
  ASSERT_EQ(a.GetLastError(), 0);
  int x = 77;
  EXPECT_EQ(a.GetAt(0, &x), 0);
  EXPECT_EQ(x, 0) << "buffer is zero-filled";
  // A fresh sentinel shows that a refused read leaves the caller's variable as it was.
  x = 77;
  EXPECT_EQ(a.GetAt(3, &x), ERR_ARRAY_POSITION);
  EXPECT_EQ(x, 77);
  EXPECT_EQ(a.GetPtr(3), nullptr);
  EXPECT_NE(a.GetPtr(2), nullptr);
  EXPECT_EQ(a.SetAt(3, 1), ERR_ARRAY_POSITION);
}

TEST(CKvArray, ReverseFillClear) {
  CKvIntArray a(3, "CKvIntArray");
  for (int i = 0; i < 3; ++i) a.SetAt(i, i + 1);
  EXPECT_EQ(a.Reverse(), 0);
  int v[3];
  for (int i = 0; i < 3; ++i) a.GetAt(i, &v[i]);
  EXPECT_EQ(std::vector<int>(v, v + 3), (std::vector<int>{3, 2, 1}));

  CKvIntArray one(1, "CKvIntArray");
  one.SetAt(0, 9);
  one.Reverse();
  one.GetAt(0, &v[0]);
  EXPECT_EQ(v[0], 9);

  a.Fill(5);
  a.GetAt(1, &v[0]);
  EXPECT_EQ(v[0], 5);
  a.Clear();
  a.GetAt(1, &v[0]);
  EXPECT_EQ(v[0], 0);
}

TEST(CKvArray, SizeRules) {
  CKvIntArray a(4, "CKvIntArray");
  a.SetAt(0, 1);
  EXPECT_EQ(a.SetSize(0), 0);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.GetLastError(), 0);

  EXPECT_EQ(a.SetSize(2), 0);
  int x = -1;
  a.GetAt(1, &x);
  EXPECT_EQ(x, 0);

  // A byte size past 32 bits fails on every target; the array is then
  // empty, never a count without a buffer.
  EXPECT_EQ(a.SetSize(0x40000000u), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(a.GetLastError(), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.GetPtr(0), nullptr);

  // A constructor returns no status, so the failed request for 0x40000000 * 4 = 0x100000000 bytes,
  // which would wrap to 0 in 32 bits, has to be read from GetLastError.
  CKvIntArray huge(0x40000000u, "CKvIntArray");
  EXPECT_EQ(huge.GetLastError(), ERR_OUT_OF_MEMORY);

  a.Free();
  EXPECT_EQ(a.GetCount(), 0u);
}

}  // namespace
