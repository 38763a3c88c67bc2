// The buffer of every command block, reply, sector transfer and sense area,
// with big-endian (and one little-endian) field access.
#pragma once

#include <string>

#include "kv_array.h"

class CKvByteArray : public CKvArray<unsigned char> {
 public:
  CKvByteArray(unsigned count, std::string name) : CKvArray<unsigned char>(count, name) {}

  ErrorCode ReadBE16(u16* out, u32 pos);
  ErrorCode ReadBE32(u32* out, u32 pos);
  ErrorCode ReadLE32(u32* out, u32 pos);
  ErrorCode ReadBE64(u64* out, u32 pos);
  ErrorCode ReadBool(bool* out, u32 pos);
  ErrorCode ReadBytes(u8* dst, u32 n, u32 pos);
  ErrorCode WriteBE16(u16 value, u32 pos);
  ErrorCode WriteBE32(u32 value, u32 pos);
  ErrorCode WriteBE64(u64 value, u32 pos);
  ErrorCode WriteBytes(const u8* src, u32 n, u32 pos);

  int IsEqual(const CKvByteArray& other);
  int IsNotEqual(const CKvByteArray& other) { return !IsEqual(other); }
  std::wstring ToString();

 private:
  bool FieldFits(u32 pos, u32 n);
  ErrorCode ReadBig(u64* out, u32 n, u32 pos);
  ErrorCode WriteBig(u64 value, u32 n, u32 pos);
};
