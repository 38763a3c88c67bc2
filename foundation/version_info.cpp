/*
 * Decodes, orders and prints three-part versions, and builds arrays of them. The setters pass BCD
 * fields through DecodeBcd, so comparison and printing work on plain numbers.
 */
#include "version_info.h"

#include "kv_format.h"

CKvVersionInfo::CKvVersionInfo(const CKvVersionInfo& other)
    : CKvBase("CKvBase"), m_embedded(0), m_major(0), m_minor(0), m_revision(0) {
  *this = other;
}

CKvVersionInfo& CKvVersionInfo::operator=(const CKvVersionInfo& other) {
  m_major = other.m_major;
  m_minor = other.m_minor;
  m_revision = other.m_revision;
  m_embedded = other.m_embedded;
  m_lastError = other.m_lastError;
  m_systemError = other.m_systemError;
  m_name = other.m_name;
  return *this;
}

u16 CKvVersionInfo::DecodeBcd(u16 value) {
  // The low byte holds the leading digits: 0x3412 gives 1000 + 200 + 30 + 4 = 1234.
  unsigned low = value & 0xFF, high = value >> 8;
  // Nibbles above 9 are not rejected; the largest result, 16665, fits.
  return static_cast<u16>((low >> 4) * 1000 + (low & 15) * 100 + (high >> 4) * 10 + (high & 15));
}

// Strict: equal versions give 0 both ways.
int CKvVersionInfo::IsGreaterThan(const CKvVersionInfo& other) const {
  if (m_major != other.m_major) return m_major > other.m_major;
  if (m_minor != other.m_minor) return m_minor > other.m_minor;
  return m_revision > other.m_revision;
}

std::wstring CKvVersionInfo::ToString() const { return KvFormat(L"%03d.%03d.%03d", m_major, m_minor, m_revision); }

CKvVersionInfoPtrArray::CKvVersionInfoPtrArray(unsigned count, std::string name)
    : CKvOwningPtrArray<CKvVersionInfo>(count, name) {
  if (GetLastError() != ERR_SUCCESS) return;
  // An entry stays null if its record cannot be allocated.
  for (unsigned i = 0; i < GetCount(); ++i) m_data[i] = new (std::nothrow) CKvVersionInfo("CKvVersionInfo");
}
