/*
 * Checks the byte array's fixed-width field access, its bounds rules, its comparison and its text
 * form. Arrays get their size at construction, are filled through Load or the writers, and are
 * read back either as numbers or as raw bytes, so that byte order shows in both directions. A
 * small subclass counts element accesses to prove that the field methods are built on the virtual
 * accessors.
 */
#include <gtest/gtest.h>

#include <vector>

#include "byte_array.h"

namespace {

// The sizes must agree because WriteBytes does not have to fill the array: a shorter list would
// leave old bytes behind. A failed ASSERT leaves only this helper, and the calling test goes on.
void Load(CKvByteArray& a, const std::vector<u8>& bytes) {
  ASSERT_EQ(a.GetCount(), bytes.size());
  ASSERT_EQ(a.WriteBytes(bytes.data(), static_cast<u32>(bytes.size()), 0), 0);
}

TEST(CKvByteArray, BigAndLittleEndianFields) {
  CKvByteArray a(8, "CKvByteArray");
  Load(a, {0, 0, 0, 0, 0, 1, 2, 3});
  u64 v64 = 0;
  u32 v32 = 0;
  EXPECT_EQ(a.ReadBE64(&v64, 0), 0);
  // Bytes 0 0 0 0 0 1 2 3 with the highest first give 0x0000000000010203. The 32-bit read at
  // offset 4 sees 0 1 2 3 and so gives the same number.
  EXPECT_EQ(v64, 0x10203u);
  EXPECT_EQ(a.ReadBE32(&v32, 4), 0);
  EXPECT_EQ(v32, 0x10203u);

  CKvByteArray b(4, "CKvByteArray");
  Load(b, {4, 3, 2, 1});
  u16 v16 = 0;
  EXPECT_EQ(b.ReadLE32(&v32, 0), 0);
  EXPECT_EQ(v32, 0x01020304u);
  EXPECT_EQ(b.ReadBE16(&v16, 2), 0);
  // Offset 2 holds the bytes 2, 1, and big-endian order makes the first one the high byte.
  EXPECT_EQ(v16, 0x0201);
  bool flag = false;
  EXPECT_EQ(b.ReadBool(&flag, 3), 0);
  EXPECT_TRUE(flag);

  EXPECT_EQ(a.WriteBE64(0x1122334455667788ull, 0), 0);
  u8 out[8];
  EXPECT_EQ(a.ReadBytes(out, 8, 0), 0);
  EXPECT_EQ(std::vector<u8>(out, out + 8), (std::vector<u8>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  // The two writes cover bytes 6-7 and 0-3, so 0x55 and 0x66 at offsets 4 and 5 must survive from
  // the 64-bit write.
  EXPECT_EQ(a.WriteBE16(0xA1B2, 6), 0);
  EXPECT_EQ(a.WriteBE32(0xC1C2C3C4, 0), 0);
  a.ReadBytes(out, 8, 0);
  EXPECT_EQ(std::vector<u8>(out, out + 8), (std::vector<u8>{0xC1, 0xC2, 0xC3, 0xC4, 0x55, 0x66, 0xA1, 0xB2}));
}

TEST(CKvByteArray, FieldsMustLieInsideTheArray) {
  CKvByteArray a(8, "CKvByteArray");
  const u32 count = a.GetCount();
  u32 v32 = 0xDEAD;
  u16 v16 = 0xBEEF;
  bool flag = true;
  u64 v64 = 7;
  // Offset 5 plus four bytes ends at 9, one past the count of 8. The preset value must survive,
  // since a refused read leaves its output alone.
  EXPECT_EQ(a.ReadBE32(&v32, count - 3), ERR_INVALID_REQUEST);
  EXPECT_EQ(v32, 0xDEADu);
  EXPECT_EQ(a.ReadBE16(&v16, count + 5), ERR_INVALID_REQUEST);
  EXPECT_EQ(v16, 0xBEEF);
  EXPECT_EQ(a.ReadBool(&flag, count), ERR_INVALID_REQUEST);
  EXPECT_TRUE(flag);
  EXPECT_EQ(a.ReadBE64(&v64, 1), ERR_INVALID_REQUEST);
  EXPECT_EQ(a.ReadLE32(&v32, 5), ERR_INVALID_REQUEST);
  EXPECT_EQ(a.WriteBE64(1, 1), ERR_INVALID_REQUEST);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end if the sum were
  // compared with the count.
  EXPECT_EQ(a.WriteBE16(1, 0xFFFFFFFFu), ERR_INVALID_REQUEST) << "no wrap past the end";
  u8 src[2] = {1, 2};
  EXPECT_EQ(a.WriteBytes(src, 0, count), 0) << "an empty field at the end is accepted";
  EXPECT_EQ(a.WriteBytes(src, 1, count), ERR_INVALID_REQUEST);
  u8 zero[8] = {0};
  u8 out[8];
  a.ReadBytes(out, 8, 0);
  // Nothing was ever loaded here, so this also relies on a new array starting out as zeros.
  EXPECT_EQ(std::vector<u8>(out, out + 8), std::vector<u8>(zero, zero + 8)) << "rejected writes wrote nothing";
}

TEST(CKvByteArray, EqualityAndText) {
  CKvByteArray a(3, "CKvByteArray"), b(3, "CKvByteArray"), c(4, "CKvByteArray");
  Load(a, {1, 0xAB, 0});
  Load(b, {1, 0xAB, 0});
  c.WriteBytes(std::vector<u8>{1, 0xAB, 0}.data(), 3, 0);
  const CKvByteArray& constB = b;
  EXPECT_EQ(a.IsEqual(constB), 1);
  EXPECT_EQ(a.IsEqual(c), 0) << "different counts differ even with an equal prefix";
  EXPECT_EQ(a.IsNotEqual(c), 1);
  CKvByteArray e1(0, "CKvByteArray"), e2(0, "CKvByteArray");
  EXPECT_EQ(e1.IsEqual(e2), 1);

  // Each byte is printed in lowercase hex without padding: 1 gives 0x1, not 0x01.
  EXPECT_EQ(a.ToString(), L"0x1, 0xab, 0x0");
  CKvByteArray ff(1, "CKvByteArray");
  ff.SetAt(0, 0xFF);
  EXPECT_EQ(ff.ToString(), L"0xff");
  EXPECT_EQ(e1.ToString(), L"");
}

// Readers and writers go byte by byte through the virtual accessors.
class CountingArray : public CKvByteArray {
 public:
  CountingArray() : CKvByteArray(4, "CKvByteArray") {}
  ErrorCode GetAt(unsigned pos, unsigned char* out) override {
    ++reads;
    return CKvByteArray::GetAt(pos, out);
  }
  ErrorCode SetAt(unsigned pos, unsigned char v) override {
    ++writes;
    return CKvByteArray::SetAt(pos, v);
  }
  int reads = 0, writes = 0;
};

TEST(CKvByteArray, FieldAccessGoesThroughElementAccessors) {
  CountingArray a;
  a.WriteBE32(1, 0);
  u16 v;
  a.ReadBE16(&v, 2);
  // Four bytes written and two read mean one accessor call per byte, which a subclass that
  // overrides GetAt or SetAt depends on.
  EXPECT_EQ(a.writes, 4);
  EXPECT_EQ(a.reads, 2);
}

}  // namespace
