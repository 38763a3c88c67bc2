/*
 * Implements the CString interface on top of a std::wstring, s_. Indexes and counts are signed, so
 * the methods check or clamp them before converting to size_t, and searches report a miss as -1.
 * Narrow text is widened on the way in. GetBuffer and ReleaseBuffer form a pair: the first hands
 * out the characters for direct writing, the second sets the length again. LoadString reads the
 * module's string table block directly and changes the string only on success.
 */
#include "cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cwctype>

#include "kv_format.h"

CString::CString(const char* text) : s_(KvWiden(text ? text : "")) {}

CString& CString::operator=(const char* text) {
  s_ = KvWiden(text ? text : "");
  return *this;
}

wchar_t CString::GetAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= s_.size()) return 0;
  return s_[static_cast<size_t>(index)];
}

void CString::SetAt(int index, wchar_t ch) {
  if (index >= 0 && static_cast<size_t>(index) < s_.size()) s_[static_cast<size_t>(index)] = ch;
}

void CString::Format(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The new text is complete before s_ is replaced, so an argument may point into this string.
  s_ = KvFormatV(format, ap);
  va_end(ap);
}

void CString::AppendFormat(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  s_ += KvFormatV(format, ap);
  va_end(ap);
}

void CString::FormatV(const wchar_t* format, va_list args) { s_ = KvFormatV(format, args); }

int CString::Compare(const wchar_t* text) const { return s_.compare(text ? text : L""); }

// Folds both sides with towlower, which depends on the C locale, and returns exactly -1, 0 or 1;
// Compare promises only the sign.
int CString::CompareNoCase(const wchar_t* text) const {
  std::wstring a = s_, b = text ? text : L"";
  for (auto& c : a) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  for (auto& c : b) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

CString CString::Left(int count) const {
  if (count <= 0) return CString();
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  size_t n = std::min(s_.size(), static_cast<size_t>(count));
  return CString(s_.substr(s_.size() - n));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // A negative start moves to 0 without shortening count: Mid(-2, 3) returns the first three
  // characters.
  if (first < 0) first = 0;
  if (count <= 0 || static_cast<size_t>(first) >= s_.size()) return CString();
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int CString::Find(wchar_t ch, int start) const {
  if (start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
  size_t r = s_.find(ch, static_cast<size_t>(start));
  return r == std::wstring::npos ? -1 : static_cast<int>(r);
}

int CString::Find(const wchar_t* sub, int start) const {
  // A start equal to the length is allowed; an empty sub is found there.
  if (!sub || start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
  size_t r = s_.find(sub, static_cast<size_t>(start));
  return r == std::wstring::npos ? -1 : static_cast<int>(r);
}

int CString::ReverseFind(wchar_t ch) const {
  size_t r = s_.rfind(ch);
  return r == std::wstring::npos ? -1 : static_cast<int>(r);
}

CString& CString::MakeUpper() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && std::iswspace(static_cast<wint_t>(s_[i]))) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = s_.size();
  while (n > 0 && std::iswspace(static_cast<wint_t>(s_[n - 1]))) --n;
  s_.resize(n);
  return *this;
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
  // An empty search text would match at every position and the loop would never end.
  if (!oldText || !*oldText) return 0;
  // Copied first, because either argument may point into s_, which the loop changes.
  std::wstring from = oldText, to = newText ? newText : L"";
  int count = 0;
  // Skips the inserted text, so it is not searched again: replacing "a" by "aa" in "aba" gives
  // "aabaa" and a count of 2.
  for (size_t pos = 0; (pos = s_.find(from, pos)) != std::wstring::npos; pos += to.size()) {
    s_.replace(pos, from.size(), to);
    ++count;
  }
  return count;
}

int CString::Replace(wchar_t oldCh, wchar_t newCh) {
  int count = 0;
  for (auto& c : s_)
    if (c == oldCh) {
      c = newCh;
      ++count;
    }
  return count;
}

int CString::Remove(wchar_t ch) {
  size_t before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, const wchar_t* text) {
  if (index < 0) index = 0;
  // A position past the end appends.
  if (static_cast<size_t>(index) > s_.size()) index = GetLength();
  if (text) s_.insert(static_cast<size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index >= 0 && count > 0 && static_cast<size_t>(index) < s_.size())
    s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

// Grows with null characters but never shortens. The pointer holds only until the string next
// changes, and ReleaseBuffer must follow to drop the padding.
wchar_t* CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength));
  return &s_[0];
}

wchar_t* CString::GetBufferSetLength(int length) {
  s_.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return &s_[0];
}

void CString::ReleaseBuffer(int newLength) {
  // A negative length means up to the first null: "abc" written into a buffer of 10 leaves 3
  // characters. A length beyond the current size is ignored.
  if (newLength < 0) {
    size_t n = s_.find(L'\0');
    if (n != std::wstring::npos) s_.resize(n);
  } else if (static_cast<size_t>(newLength) <= s_.size()) {
    s_.resize(static_cast<size_t>(newLength));
  }
}

namespace {

// String block (id / 16 + 1): sixteen counted UTF-16 strings, 0 for an id
// without one. The units are read byte by byte: on the host wchar_t is 32
// bits and the block is Windows' format.
BOOL LoadFromBlock(HINSTANCE instance, UINT id, HRSRC block, std::wstring* out) {
  // The last error is still the one set by the failed resource search.
  if (!block) return FALSE;
  HGLOBAL data = ::LoadResource(instance, block);
  const BYTE* p = static_cast<const BYTE*>(data ? ::LockResource(data) : nullptr);
  if (!p) return FALSE;
  const BYTE* end = p + ::SizeofResource(instance, block);
  // The block has no offsets, so the strings before the wanted one must be stepped over. Id 3209
  // is entry 9 of block 201.
  for (UINT i = 0; i <= (id & 15); ++i) {
    if (end - p < 2) break;
    size_t length = static_cast<size_t>(p[0] | (p[1] << 8));
    p += 2;
    // The length counts 16-bit units, not bytes. A block that ends too early is treated like a
    // missing string.
    if (static_cast<size_t>(end - p) < 2 * length) break;
    if (i < (id & 15)) {
      p += 2 * length;
      continue;
    }
    if (length == 0) break;
    std::wstring text;
    for (size_t k = 0; k < length; ++k) {
      unsigned c = static_cast<unsigned>(p[2 * k] | (p[2 * k + 1] << 8));
      // 0 after the last unit, so a lone high surrogate there is copied unchanged and nothing past
      // the string is read.
      unsigned next = k + 1 < length ? static_cast<unsigned>(p[2 * k + 2] | (p[2 * k + 3] << 8)) : 0;
      if (sizeof(wchar_t) == 4 && c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // 0xD83D and 0xDE00 combine to 0x10000 + 0xF400 + 0x200 = 0x1F600. Where wchar_t has 16
        // bits the pair is copied as two units.
        text += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++k;
      } else {
        text += static_cast<wchar_t>(c);
      }
    }
    *out = text;
    return TRUE;
  }
  ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return FALSE;
}

}  // namespace

// Leaves the choice of language to the system's resource search; the overload below names it.
BOOL CString::LoadString(UINT id) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  return LoadFromBlock(instance, id, ::FindResourceW(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING), &s_);
}

BOOL CString::LoadString(HINSTANCE instance, UINT id, WORD languageId) {
  return LoadFromBlock(instance, id,
                       ::FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), languageId), &s_);
}
