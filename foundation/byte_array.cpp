/*
 * Moves fixed-width fields between integers and a byte buffer at a given position, most
 * significant byte first except in one little-endian read. Field access first checks that the
 * whole field lies within the current count, so a field that does not fit gives
 * ERR_INVALID_REQUEST with nothing changed, and writing never grows the buffer. The big-endian
 * widths share one read loop and one write loop.
 */
#include "byte_array.h"

#include <cstring>

#include "kv_format.h"

// Every byte moves through GetAt/SetAt so that a subclass overriding them
// sees each one.

bool CKvByteArray::FieldFits(u32 pos, u32 n) {
  u32 count = GetCount();
  // Subtracting avoids the wraparound of pos + n: with count 8, pos 6 and n 4, only 2 bytes remain
  // and the field is refused. The first test keeps the subtraction from going below zero.
  return pos <= count && count - pos >= n;
}

// n is at most 8, the width of the accumulator. Bytes 0x12, 0x34 give 0x12, then 0x1234.
ErrorCode CKvByteArray::ReadBig(u64* out, u32 n, u32 pos) {
  if (!FieldFits(pos, n)) return ERR_INVALID_REQUEST;
  u64 v = 0;
  for (u32 i = 0; i < n; ++i) {
    unsigned char b = 0;
    GetAt(pos + i, &b);
    v = (v << 8) | b;
  }
  *out = v;
  return ERR_SUCCESS;
}

ErrorCode CKvByteArray::WriteBig(u64 value, u32 n, u32 pos) {
  if (!FieldFits(pos, n)) return ERR_INVALID_REQUEST;
  // For value 0x1234 and n 2 the shifts are 8 and 0, storing 0x12, then 0x34.
  for (u32 i = 0; i < n; ++i) SetAt(pos + i, static_cast<unsigned char>(value >> (8 * (n - 1 - i))));
  return ERR_SUCCESS;
}

ErrorCode CKvByteArray::ReadBE16(u16* out, u32 pos) {
  u64 v;
  ErrorCode rc = ReadBig(&v, 2, pos);
  // v is set only on success, so a refused read leaves *out alone.
  if (rc == ERR_SUCCESS) *out = static_cast<u16>(v);
  return rc;
}

ErrorCode CKvByteArray::ReadBE32(u32* out, u32 pos) {
  u64 v;
  ErrorCode rc = ReadBig(&v, 4, pos);
  if (rc == ERR_SUCCESS) *out = static_cast<u32>(v);
  return rc;
}

ErrorCode CKvByteArray::ReadLE32(u32* out, u32 pos) {
  if (!FieldFits(pos, 4)) return ERR_INVALID_REQUEST;
  u32 v = 0;
  // Runs from the last byte, the most significant, down to the first; testing before the decrement
  // lets the unsigned index end at 0.
  for (u32 i = 4; i-- > 0;) {
    unsigned char b = 0;
    GetAt(pos + i, &b);
    v = (v << 8) | b;
  }
  *out = v;
  return ERR_SUCCESS;
}

ErrorCode CKvByteArray::ReadBE64(u64* out, u32 pos) { return ReadBig(out, 8, pos); }

ErrorCode CKvByteArray::ReadBool(bool* out, u32 pos) {
  if (!FieldFits(pos, 1)) return ERR_INVALID_REQUEST;
  unsigned char b = 0;
  GetAt(pos, &b);
  *out = b != 0;
  return ERR_SUCCESS;
}

ErrorCode CKvByteArray::ReadBytes(u8* dst, u32 n, u32 pos) {
  if (!FieldFits(pos, n)) return ERR_INVALID_REQUEST;
  for (u32 i = 0; i < n; ++i) GetAt(pos + i, &dst[i]);
  return ERR_SUCCESS;
}

ErrorCode CKvByteArray::WriteBE16(u16 value, u32 pos) { return WriteBig(value, 2, pos); }
ErrorCode CKvByteArray::WriteBE32(u32 value, u32 pos) { return WriteBig(value, 4, pos); }
ErrorCode CKvByteArray::WriteBE64(u64 value, u32 pos) { return WriteBig(value, 8, pos); }

ErrorCode CKvByteArray::WriteBytes(const u8* src, u32 n, u32 pos) {
  if (!FieldFits(pos, n)) return ERR_INVALID_REQUEST;
  for (u32 i = 0; i < n; ++i) SetAt(pos + i, src[i]);
  return ERR_SUCCESS;
}

int CKvByteArray::IsEqual(const CKvByteArray& other) {
  // The buffers, compared whole: the firmware verify compares every chunk
  // it reads back. GetPtr is not const, but reading through it changes
  // nothing.
  CKvByteArray& o = const_cast<CKvByteArray&>(other);
  u32 count = GetCount();
  if (count != o.GetCount()) return 0;
  // Two empty buffers are equal, settled before GetPtr(0) asks for an element they do not have.
  if (count == 0) return 1;
  return std::memcmp(GetPtr(0), o.GetPtr(0), count) == 0 ? 1 : 0;
}

std::wstring CKvByteArray::ToString() {
  std::wstring text;
  u32 count = GetCount();
  for (u32 i = 0; i < count; ++i) {
    unsigned char b = 0;
    GetAt(i, &b);
    // Bytes 1 and 0xAB give "0x1, 0xab"; the last one gets no separator.
    text += KvFormat(i + 1 < count ? L"0x%x, " : L"0x%x", b);
  }
  return text;
}
