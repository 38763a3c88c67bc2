// A three-part firmware version: decoded from BCD header fields, compared,
// and shown as "%03d.%03d.%03d".
#pragma once

#include <string>

#include "kv_array.h"

class CKvVersionInfo : public CKvBase {
 public:
  explicit CKvVersionInfo(std::string name) : CKvBase(name), m_embedded(0), m_major(0), m_minor(0), m_revision(0) {}
  CKvVersionInfo(const CKvVersionInfo& other);
  CKvVersionInfo& operator=(const CKvVersionInfo& other);

  u16 GetMajor() const { return m_major; }
  u16 GetMinor() const { return m_minor; }
  u16 GetRevision() const { return m_revision; }
  void SetMajor(u16 value, bool bcd) { m_major = bcd ? DecodeBcd(value) : value; }
  void SetMinor(u16 value, bool bcd) { m_minor = bcd ? DecodeBcd(value) : value; }
  void SetRevision(u16 value, bool bcd) { m_revision = bcd ? DecodeBcd(value) : value; }

  int IsEmbedded() const { return m_embedded; }
  void SetEmbedded(int embedded) { m_embedded = embedded; }

  int IsGreaterThan(const CKvVersionInfo& other) const;
  std::wstring ToString() const;

  // The field as read little-endian from a header: its first byte in memory
  // (the low byte) holds the two most significant digits.
  static u16 DecodeBcd(u16 value);

 private:
  int m_embedded;
  u16 m_major;
  u16 m_minor;
  u16 m_revision;
};

// Creates count records, each named "CKvVersionInfo", and owns them.
class CKvVersionInfoPtrArray : public CKvOwningPtrArray<CKvVersionInfo> {
 public:
  CKvVersionInfoPtrArray(unsigned count, std::string name);
};
