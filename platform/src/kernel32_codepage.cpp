// Wide to ANSI conversion for the one code page the simulated machine has.
#include <windows.h>

namespace {

// Windows-1252 bytes 0x80..0x9F; zero where the code page has no character.
const WCHAR kHighBlock[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Characters below 0x80 and from 0xA0 to 0xFF keep their value; the rest are searched for in the
// table, where the index gives the byte. 0x2122 stands at index 25, so it becomes 0x80 + 25 =
// 0x99. False leaves *out untouched.
bool ToAnsi(WCHAR c, CHAR* out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    *out = static_cast<CHAR>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighBlock[i] != 0 && kHighBlock[i] == c) {
      *out = static_cast<CHAR>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

UINT GetACP(void) { return CP_1252; }

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR narrow, int narrowSize,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  (void)flags;
  if ((codePage != CP_ACP && codePage != CP_1252) || wide == nullptr || wideCount == 0 || narrowSize < 0 ||
      (narrowSize > 0 && narrow == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int count = wideCount;
  // A negative count means the text ends at its terminator, which is then counted in the result.
  if (count < 0) {
    count = 0;
    while (wide[count] != 0) ++count;
    ++count;  // the terminator is converted too
  }
  CHAR fallback = defaultChar ? defaultChar[0] : '?';
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  for (int i = 0; i < count; ++i) {
    CHAR c = 0;
    if (!ToAnsi(wide[i], &c)) {
      c = fallback;
      if (usedDefaultChar) *usedDefaultChar = TRUE;
    }
    // Size 0 only asks for the length, yet the loop runs on so that usedDefaultChar is still
    // right.
    if (narrowSize == 0) continue;
    // Bytes that fitted are already written by now: three characters into a buffer of two store
    // two, then fail.
    if (i >= narrowSize) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    narrow[i] = c;
  }
  return count;
}
