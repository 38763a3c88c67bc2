// MultiByteToWideChar and WideCharToMultiByte for UTF-8 and Windows-1252
// (also the ANSI code page). Unmappable characters become the default
// character without best-fit look-alikes.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// 0x80..0x9F of Windows-1252; the five holes map to the C1 controls, as
// Windows maps them.
const wchar_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Stands in for malformed UTF-8 when decoding and for lone surrogates when encoding to UTF-8.
const uint32_t kReplacement = 0xFFFD;

// Returning 0 is unambiguous: both conversions reject a length of 0, so a successful one always
// yields at least one character.
int Fail(DWORD error) {
  ::SetLastError(error);
  return 0;
}

bool Known(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8 || codePage == 1252; }

// One UTF-8 sequence at p; false for a malformed one (overlong, surrogate,
// beyond U+10FFFF or cut short), which then counts as its first byte.
bool DecodeUtf8(const unsigned char* p, size_t left, uint32_t* cp, size_t* used) {
  unsigned char b = p[0];
  *used = 1;
  if (b < 0x80) {
    *cp = b;
    return true;
  }
  // The lead byte gives the sequence length. 0x80 to 0xBF are continuation bytes and cannot start
  // a sequence, so they get 0.
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  // Comparing n with left first keeps the loop below from reading past the input.
  if (n == 0 || b > 0xF4 || n > left) return false;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for two, three or four
  // bytes.
  uint32_t v = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    v = (v << 6) | (p[i] & 0x3F);
  }
  // The smallest value that needs each length, indexed by n. C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *used = n;
  return true;
}

// Does not check its input: the caller must have replaced surrogates and values above U+10FFFF.
void EncodeUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

UINT GetACP(void) { return 1252; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize) {
  if (!text || length == 0 || length < -1 || outSize < 0 || (!out && outSize)) return Fail(ERROR_INVALID_PARAMETER);
  if (!Known(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  // With length -1 the terminating null is converted and counted too, so "ab" gives 3; with an
  // explicit length no terminator is added.
  size_t size = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::wstring wide;
  for (size_t i = 0; i < size;) {
    uint32_t c = 0;
    size_t used = 1;
    if (codePage == CP_UTF8) {
      if (!DecodeUtf8(p + i, size - i, &c, &used)) {
        if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        // Only one byte is skipped, so a cut-short E2 82 at the end becomes two replacement
        // characters.
        c = kReplacement;
      }
    } else {
      c = p[i] >= 0x80 && p[i] < 0xA0 ? k1252High[p[i] - 0x80] : p[i];
    }
    wide += static_cast<wchar_t>(c);
    i += used;
  }
  // The size query comes after the conversion, so it reports invalid input just as a real call
  // does.
  if (outSize == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(outSize)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  wide.copy(out, wide.size());
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
  if (!text || length == 0 || length < -1 || outSize < 0 || (!out && outSize)) return Fail(ERROR_INVALID_PARAMETER);
  if (!Known(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  // Windows has the same rule: UTF-8 can encode every character, so a default makes no sense.
  if (codePage == CP_UTF8 && (defaultChar || usedDefault)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags) return Fail(ERROR_INVALID_FLAGS);
  size_t size = length < 0 ? std::wcslen(text) + 1 : static_cast<size_t>(length);
  std::string narrow;
  bool defaulted = false;
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (codePage == CP_UTF8) {
      // UTF-16 pairs, should the text hold any, are one character.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && static_cast<uint32_t>(text[i + 1]) >= 0xDC00 &&
          static_cast<uint32_t>(text[i + 1]) <= 0xDFFF) {
        // The increment consumes the low half as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
      } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        c = kReplacement;
      }
      EncodeUtf8(c, &narrow);
      continue;
    }
    char b = 0;
    // These ranges have the same values in Windows-1252. U+0080 to U+009F are left to the table,
    // where U+0081 is found but U+0080 is not.
    bool mapped = c < 0x80 || (c >= 0xA0 && c <= 0xFF);
    if (mapped) b = static_cast<char>(c);
    for (int k = 0; !mapped && k < 32; ++k) {
      if (static_cast<uint32_t>(k1252High[k]) == c) {
        b = static_cast<char>(0x80 + k);
        mapped = true;
      }
    }
    if (!mapped) {
      // Only the first byte of the caller's default is used.
      b = defaultChar ? *defaultChar : '?';
      defaulted = true;
    }
    narrow += b;
  }
  // Set ahead of the size checks, so a size query or a too small buffer still reports it.
  if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
  if (outSize == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<size_t>(outSize)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  narrow.copy(out, narrow.size());
  return static_cast<int>(narrow.size());
}
