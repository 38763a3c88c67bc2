/*
 * Formats printf-style text for wide and narrow strings through one template, so both follow the
 * same parsing rules. Format copies plain text, parses each % specification into a Spec and takes
 * the arguments from the va_list in order. Numbers go through NumberSpec and SNPrintf, which also
 * apply the width; strings, characters and pointers are built here and padded by Pad. Argument
 * types must match the format, since a va_list carries no type information. The public functions
 * wrap Format or convert between wide and narrow text.
 */
#include "kv_format.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

enum class Size { Default, Short, Long, LongLong, Int64, Int32, PtrSize };

// One parsed specification. A width or precision of -1 means none was given, which differs from 0:
// "%.0s" prints no characters, "%s" the whole string.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  Size size = Size::Default;
  bool wideMod = false;   // l or w on a string or character
  bool narrowMod = false; // h on a string or character
};

// Pads with spaces and never cuts: "abc" at width 5 gains two spaces, on the right if left is set,
// while at width 2 it is added unchanged. The zero flag has no effect here.
template <typename CharT>
void Pad(std::basic_string<CharT>& out, const std::basic_string<CharT>& body, const Spec& s) {
  size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  if (body.size() >= width) {
    out += body;
    return;
  }
  std::basic_string<CharT> fill(width - body.size(), static_cast<CharT>(' '));
  if (s.left) {
    out += body;
    out += fill;
  } else {
    out += fill;
    out += body;
  }
}

template <typename CharT>
std::basic_string<CharT> FromNarrow(const char* p, size_t n) {
  std::basic_string<CharT> r;
  r.reserve(n);
  // Going through unsigned char keeps bytes above 0x7F positive: 0xE9 becomes U+00E9 instead of a
  // sign-extended value.
  for (size_t i = 0; i < n; ++i) r += static_cast<CharT>(static_cast<unsigned char>(p[i]));
  return r;
}

template <typename CharT>
std::basic_string<CharT> FromWide(const wchar_t* p, size_t n) {
  std::basic_string<CharT> r;
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The size test limits the '?' replacement to narrow output; wide output keeps each unit as it
    // is. Units are handled singly, so a surrogate pair becomes two '?'.
    if (sizeof(CharT) == 1 && static_cast<uint32_t>(p[i]) > 0xFF)
      r += static_cast<CharT>('?');
    else
      r += static_cast<CharT>(p[i]);
  }
  return r;
}

// Builds the narrow C spec for a number and lets snprintf do the digits:
// numeric output is the same in every C runtime once the size is explicit.
std::string NumberSpec(const Spec& s, const char* length, char conv) {
  // Flags must come before width, precision and length. With "ll" as length, "%-8.3I64d" is
  // rebuilt as "%-8.3lld".
  std::string f = "%";
  if (s.left) f += '-';
  if (s.plus) f += '+';
  if (s.space) f += ' ';
  if (s.alt) f += '#';
  if (s.zero) f += '0';
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  f += length;
  f += conv;
  return f;
}

template <typename... A>
std::string SNPrintf(const std::string& spec, A... a) {
  char small[128];
  // snprintf returns the full length without the terminator, even when the text did not fit. A
  // result of 127 characters fits the small buffer; 128 needs the second pass, with one byte more
  // for the terminator.
  int n = std::snprintf(small, sizeof small, spec.c_str(), a...);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), spec.c_str(), a...);
  big.resize(static_cast<size_t>(n));
  return big;
}

template <typename CharT>
std::basic_string<CharT> Format(const CharT* fmt, va_list ap) {
  const bool wideFormat = sizeof(CharT) != 1;
  std::basic_string<CharT> out;
  if (!fmt) return out;
  for (const CharT* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Kept so that an unknown conversion can be copied out from its '%'.
    const CharT* start = p;
    ++p;
    if (*p == '%') {
      out += static_cast<CharT>('%');
      continue;
    }
    Spec s;
    // Flags may come in any order and repeat. A leading '0' is taken here as a flag, so in "%08d"
    // the width is read as 8.
    for (;; ++p) {
      if (*p == '-') s.left = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else if (*p == '#') s.alt = true;
      else if (*p == '0') s.zero = true;
      else break;
    }
    if (*p == '*') {
      s.width = va_arg(ap, int);
      // A negative width argument means left alignment: -6 acts like "%-6".
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      s.width = 0;
      while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      // A dot with no digits after it means precision 0, while a negative '*' argument counts as
      // no precision.
      s.precision = 0;
      if (*p == '*') {
        s.precision = va_arg(ap, int);
        if (s.precision < 0) s.precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
      }
    }
    // Length modifiers, Microsoft's set.
    if (*p == 'h') {
      s.size = Size::Short;
      s.narrowMod = true;
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      s.size = Size::Long;
      s.wideMod = true;
      ++p;
      if (*p == 'l') {
        s.size = Size::LongLong;
        // "ll" is an integer size, so it does not make a string or character wide as a single 'l'
        // does.
        s.wideMod = false;
        ++p;
      }
    } else if (*p == 'w') {
      s.wideMod = true;
      ++p;
    } else if (*p == 'I') {
      // The tests run left to right and stop at the first mismatch, so a format ending right after
      // 'I' is not read past its terminator.
      if (p[1] == '6' && p[2] == '4') {
        s.size = Size::Int64;
        p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
        s.size = Size::Int32;
        p += 3;
      } else {
        s.size = Size::PtrSize;
        ++p;
      }
    } else if (*p == 'z' || *p == 't') {
      s.size = Size::PtrSize;
      ++p;
    } else if (*p == 'j' || *p == 'L') {
      s.size = Size::LongLong;
      ++p;
    }
    const CharT conv = *p;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const bool isSigned = conv == 'd' || conv == 'i';
        char c = static_cast<char>(conv);
        std::string digits;
        switch (s.size) {
          case Size::LongLong:
          case Size::Int64:
            if (isSigned)
              digits = SNPrintf(NumberSpec(s, "ll", c), static_cast<long long>(va_arg(ap, long long)));
            else
              digits = SNPrintf(NumberSpec(s, "ll", c), static_cast<unsigned long long>(va_arg(ap, unsigned long long)));
            break;
          case Size::PtrSize:
            // The argument is read at pointer width and then widened to 64 bits, so the same "ll"
            // specification serves 32-bit and 64-bit builds.
            if (isSigned)
              digits = SNPrintf(NumberSpec(s, "ll", c), static_cast<long long>(va_arg(ap, intptr_t)));
            else
              digits = SNPrintf(NumberSpec(s, "ll", c), static_cast<unsigned long long>(va_arg(ap, uintptr_t)));
            break;
          case Size::Short: {
            // A short arrives promoted to int, so it is read as int and then cut to 16 bits: 65535
            // prints as -1 with "%hd" and as 65535 with "%hu".
            int v = va_arg(ap, int);
            if (isSigned)
              digits = SNPrintf(NumberSpec(s, "", c), static_cast<int>(static_cast<short>(v)));
            else
              digits = SNPrintf(NumberSpec(s, "", c), static_cast<unsigned>(static_cast<unsigned short>(v)));
            break;
          }
          default:  // Default, Long and Int32 are all 32 bits on Windows
            if (isSigned)
              digits = SNPrintf(NumberSpec(s, "", c), static_cast<int>(va_arg(ap, int)));
            else
              digits = SNPrintf(NumberSpec(s, "", c), static_cast<unsigned>(va_arg(ap, unsigned)));
            break;
        }
        // snprintf has already applied the width, so the digits are added without Pad.
        out += FromNarrow<CharT>(digits.data(), digits.size());
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        Spec t = s;
        // A float is promoted to double when passed through "...", so one read serves both.
        std::string digits = SNPrintf(NumberSpec(t, "", static_cast<char>(conv)), va_arg(ap, double));
        out += FromNarrow<CharT>(digits.data(), digits.size());
        break;
      }
      case 'p': {
        // Windows prints the pointer as upper-case hex at full pointer width.
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        // Just width and alignment carry over. The digit count is fixed by the pointer size:
        // 0x1234 in a 32-bit build gives "00001234".
        Spec t;
        t.width = s.width;
        t.left = s.left;
        std::string digits = SNPrintf(std::string("%0") + std::to_string(sizeof(void*) * 2) + "llX",
                                      static_cast<unsigned long long>(v));
        Pad(out, FromNarrow<CharT>(digits.data(), digits.size()), t);
        break;
      }
      case 'c':
      case 'C': {
        // Lower case follows the format's own width and upper case takes the opposite one; an h, l
        // or w modifier overrides that. In a wide format "%C" is narrow and "%lC" wide.
        bool wide;
        if (conv == 'c')
          wide = wideFormat ? !s.narrowMod : s.wideMod;
        else
          wide = wideFormat ? s.wideMod : !s.narrowMod;
        int v = va_arg(ap, int);
        std::basic_string<CharT> body;
        if (wide) {
          wchar_t w = static_cast<wchar_t>(v);
          // The length is passed explicitly, so a zero character is kept in the output instead of
          // ending it.
          body = FromWide<CharT>(&w, 1);
        } else {
          char n = static_cast<char>(v);
          body = FromNarrow<CharT>(&n, 1);
        }
        Pad(out, body, s);
        break;
      }
      case 's':
      case 'S': {
        bool wide;
        if (conv == 's')
          wide = wideFormat ? !s.narrowMod : s.wideMod;
        else
          wide = wideFormat ? s.wideMod : !s.narrowMod;
        std::basic_string<CharT> body;
        if (wide) {
          const wchar_t* w = va_arg(ap, const wchar_t*);
          // The precision applies to this replacement text too: "%.3s" with a null pointer prints
          // "(nu".
          if (!w) w = L"(null)";
          size_t n = std::wcslen(w);
          if (s.precision >= 0 && static_cast<size_t>(s.precision) < n) n = static_cast<size_t>(s.precision);
          body = FromWide<CharT>(w, n);
        } else {
          const char* a = va_arg(ap, const char*);
          if (!a) a = "(null)";
          size_t n = 0;
          while (a[n] && (s.precision < 0 || n < static_cast<size_t>(s.precision))) ++n;
          body = FromNarrow<CharT>(a, n);
        }
        Pad(out, body, s);
        break;
      }
      // The pointer is still taken from the list, so later conversions read their own arguments.
      case 'n':
        // Never write through an argument: formats may come from resources.
        (void)va_arg(ap, void*);
        break;
      // No argument is taken for the unknown letter: "%5y" comes out as "%5y".
      default:
        // Unknown conversion: keep the text as written.
        out.append(start, static_cast<size_t>(p - start) + (conv ? 1 : 0));
        // The format ended inside a specification, as in "50%". Returning here keeps the loop's
        // increment from stepping past the terminator.
        if (!conv) return out;
        break;
    }
  }
  return out;
}

}  // namespace

std::wstring KvFormatV(const wchar_t* format, va_list args) {
  va_list copy;
  // Formatting consumes the copy, so the caller's list stays where it was and can be used again.
  va_copy(copy, args);
  std::wstring r = Format<wchar_t>(format, copy);
  va_end(copy);
  return r;
}

std::wstring KvFormat(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring r = Format<wchar_t>(format, ap);
  va_end(ap);
  return r;
}

std::string KvFormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::string r = Format<char>(format, copy);
  va_end(copy);
  return r;
}

std::string KvFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string r = Format<char>(format, ap);
  va_end(ap);
  return r;
}

std::wstring KvWiden(const std::string& text) { return FromNarrow<wchar_t>(text.data(), text.size()); }

std::string KvNarrow(const std::wstring& text) { return FromWide<char>(text.data(), text.size()); }

// The first call measures and the second converts. Empty text returns early because the API
// rejects a length of 0. A failed conversion also gives an empty string, so the result alone does
// not reveal it.
std::string KvToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length = static_cast<int>(text.size());
  int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_ACP, 0, text.data(), length, &out[0], n, nullptr, nullptr) != n) return std::string();
  return out;
}
