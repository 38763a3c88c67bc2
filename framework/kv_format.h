// printf-style formatting with Microsoft's rules on both targets.
//
// The C runtimes disagree on what "%s" means in a wide format (glibc and
// mingw-w64's C99 stdio read it as narrow), and the string tables hold
// Windows formats, so all formatting goes through this one implementation:
//   wide format:   %s %ls %ws wide string, %S %hs narrow; %c wide char, %C %hc narrow
//   narrow format: %s %hs narrow, %S %ls %ws wide; %c narrow char, %C %lc wide
//   integers: h, l (32 bits, as on Windows), ll, I64, I32, I (pointer size)
#pragma once

#include <cstdarg>
#include <string>

std::wstring KvFormatV(const wchar_t* format, va_list args);
std::wstring KvFormat(const wchar_t* format, ...);
std::string KvFormatV(const char* format, va_list args);
std::string KvFormat(const char* format, ...);

// Text conversions used where narrow and wide strings meet (object names,
// firmware file lines). Each byte maps to the code point of the same value;
// a wide character above 0xFF becomes '?'.
std::wstring KvWiden(const std::string& text);
std::string KvNarrow(const std::wstring& text);

// The system's ANSI code page, as Windows spells a file name in narrow
// characters; characters the code page lacks become '?'.
std::string KvToAnsi(const std::wstring& text);
