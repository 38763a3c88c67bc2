/*
 * Turns the start-up command line into flags and values. The text is cut at blanks into a token
 * list, and a second pass ties values to the options that took them. The checks then search that
 * list for their own words, so options may come in any order. Results go to the public fields, the
 * config object and g_romIdOverride. Some checks overwrite what others set, so the order of calls
 * in Parse matters.
 */
#include "cmdline.h"

#include <string>

#include "config_info.h"
#include "kv_format.h"

u16 g_romIdOverride = 0;

namespace {

const UINT IDS_USAGE = 3205;

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

BOOL EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (AsciiLower(*a) != AsciiLower(*b)) return FALSE;
  return *a == *b;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  c = AsciiLower(c);
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Leading hexadecimal digits, with an optional 0x; none gives 0.
unsigned ParseHex(const CString& text) {
  const wchar_t* p = text.GetString();
  if (p[0] == L'0' && AsciiLower(p[1]) == L'x' && HexDigit(p[2]) >= 0) p += 2;
  unsigned value = 0;
  for (; HexDigit(*p) >= 0; ++p) value = value * 16u + static_cast<unsigned>(HexDigit(*p));
  return value;
}

// A signed decimal number at the start of text. Only its low 16 bits are
// used, so wrapping at 32 bits changes nothing.
BOOL ParseDecimal(const CString& text, unsigned* out) {
  const wchar_t* p = text.GetString();
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  if (*p < L'0' || *p > L'9') return FALSE;
  unsigned value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) value = value * 10u + static_cast<unsigned>(*p - L'0');
  *out = negative ? 0u - value : value;
  return TRUE;
}

}  // namespace

CKvCmdLineProcessor::CKvCmdLineProcessor(CString commandLine, CKvConfigInfo* config) : m_config(config) {
  Init();
  m_lastError = Parse(commandLine);
}

CKvCmdLineProcessor::CKvCmdLineProcessor() : m_config(nullptr) { Init(); }

CKvCmdLineProcessor::~CKvCmdLineProcessor() {}

BOOL CKvCmdLineProcessor::HasSilentSwitch(const CString& commandLine) {
  CKvCmdLineProcessor scan;
  Tokens tokens;
  scan.Tokenise(commandLine, &tokens);
  return scan.FindOption(tokens, scan.m_optionWords[WORD_SILENT], TRUE);
}

void CKvCmdLineProcessor::Init() {
  m_default = m_autostart = m_autoquit = m_format = m_log = m_help = m_englishLog = m_fat16 = 0;
  m_recover2dd = m_recover2ddImageGiven = m_std = m_adv = m_min = m_silent = m_eraseMedia = 0;
  m_language = 0;
  m_logFileName.Empty();
  // The order has to follow the WORD_ enum, which indexes this array: entry 3 is autoall, as
  // WORD_AUTOALL is 3. Words stay in lower case because MatchOption lowers only the token's
  // letters.
  static const wchar_t* const words[16] = {L"log",     L"autostart", L"autoquit", L"autoall",    L"default", L"format",
                                           L"?",       L"english",   L"fat16",    L"recover2dd", L"std",     L"adv",
                                           L"min",     L"lang",      L"silent",   L"erasemedia"};
  for (int i = 0; i < 16; ++i) m_optionWords[i] = words[i];
}

void CKvCmdLineProcessor::Tokenise(const CString& line, Tokens* tokens) {
  // Only the blank separates: tabs and quotes are part of a token.
  const wchar_t* p = line.GetString();
  while (*p) {
    while (*p == L' ') ++p;
    const wchar_t* start = p;
    while (*p && *p != L' ') ++p;
    if (p == start) break;
    tokens->push_back(Token{CString(start, static_cast<int>(p - start)), -1});
  }
  // A value option takes the next token unless that is an option itself,
  // and a token taken as a value is never read as an option.
  for (size_t i = 0; i + 1 < tokens->size(); ++i) {
    const CString& text = (*tokens)[i].text;
    // Only the exact form, 1, looks to its neighbour. In a line starting /log out.txt the second
    // token gets valueOf 0, while /log=out.txt already holds its value and leaves the next token
    // free.
    bool valueOption = MatchOption(text, m_optionWords[WORD_LOG]) == 1 ||
                       MatchOption(text, m_optionWords[WORD_RECOVER2DD]) == 1 ||
                       MatchOption(text, m_optionWords[WORD_LANG]) == 1 || MatchOption(text, L"romid") == 1;
    if (valueOption && !IsSwitchToken((*tokens)[i + 1].text)) {
      (*tokens)[i + 1].valueOf = static_cast<int>(i);
      ++i;
    }
  }
}

int CKvCmdLineProcessor::MatchOption(const CString& token, const CString& word) {
  // Only the whole token counts: a file name such as c:\temp\pre-format.txt
  // or /tmp/x-autoall.txt must never switch an option on.
  const wchar_t* t = token.GetString();
  if (*t != L'/' && *t != L'-') return 0;
  ++t;
  for (const wchar_t* w = word.GetString(); *w; ++w, ++t)
    if (AsciiLower(*t) != *w) return 0;
  if (*t == 0) return 1;
  // Other words refuse a suffix, so /format=x is no option at all, while /log:x gives 2. romid is
  // spelled out since it has no entry in m_optionWords.
  bool valueWord = word == m_optionWords[WORD_LOG] || word == m_optionWords[WORD_RECOVER2DD] ||
                   word == m_optionWords[WORD_LANG] || word == L"romid";
  if (valueWord && (*t == L'=' || *t == L':')) return 2;
  return 0;
}

BOOL CKvCmdLineProcessor::IsSwitchToken(const CString& token) {
  // english is left out because ParseLog looks for it as a bare word. Forms 1 and 2 both count, so
  // in /log /lang=9 the second token stays an option.
  for (int i = 0; i < 16; ++i)
    if (i != WORD_ENGLISH && MatchOption(token, m_optionWords[i])) return TRUE;
  return MatchOption(token, L"romid") != 0;
}

int CKvCmdLineProcessor::FindToken(const Tokens& tokens, const CString& word, BOOL isSwitch, int start) {
  for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < tokens.size(); ++i) {
    if (tokens[i].valueOf >= 0) continue;
    if (isSwitch ? MatchOption(tokens[i].text, word) != 0 : EqualsNoCase(tokens[i].text, word)) return static_cast<int>(i);
  }
  return -1;
}

BOOL CKvCmdLineProcessor::FindOption(const Tokens& tokens, const CString& word, BOOL isSwitch) {
  return FindToken(tokens, word, isSwitch) >= 0;
}

CString CKvCmdLineProcessor::ValueAt(const Tokens& tokens, int index, const CString& word) {
  const CString& text = tokens[static_cast<size_t>(index)].text;
  // The 2 covers the leading sign and the separator: /lang=409 is cut at 4 + 2 = 6, leaving 409.
  // Nothing after the separator gives an empty value.
  if (MatchOption(text, word) == 2) return text.Mid(word.GetLength() + 2);
  size_t next = static_cast<size_t>(index) + 1;
  // valueOf has to name this option, or an option that follows would be read as its value, as in
  // /log /silent.
  if (next < tokens.size() && tokens[next].valueOf == index) return tokens[next].text;
  return CString();
}

void CKvCmdLineProcessor::CheckFlag(const Tokens& tokens, int word, int* flag) {
  *flag = 0;
  if (FindOption(tokens, m_optionWords[word], TRUE)) *flag = 1;
}

void CKvCmdLineProcessor::CheckAutoFlag(const Tokens& tokens, int word, int* flag) {
  CheckFlag(tokens, word, flag);
  // /autoall stands in for each of the words that come through here: autostart, autoquit and
  // default.
  if (!*flag && FindOption(tokens, m_optionWords[WORD_AUTOALL], TRUE)) *flag = 1;
}

void CKvCmdLineProcessor::CheckSilent(const Tokens& tokens) {
  CheckFlag(tokens, WORD_SILENT, &m_silent);
  // Raises three flags that belong to other checks, so it has to run after those, which begin by
  // setting them to 0.
  if (m_silent) m_autostart = m_autoquit = m_default = 1;
}

void CKvCmdLineProcessor::ParseLog(const Tokens& tokens) {
  m_log = 0;
  m_englishLog = 0;
  const CString& word = m_optionWords[WORD_LOG];
  int index = FindToken(tokens, word, TRUE);
  if (index < 0) return;
  m_log = 1;
  m_logFileName.Empty();
  // "/log English" asks for English, not for a file named English: the
  // first other value names the file.
  for (; index >= 0; index = FindToken(tokens, word, TRUE, index + 1)) {
    // With /log a.txt /log english the first round names the file and the second asks for English.
    // An empty value changes nothing and leaves the name open to a later /log.
    CString value = ValueAt(tokens, index, word);
    if (EqualsNoCase(value, m_optionWords[WORD_ENGLISH]))
      m_englishLog = 1;
    else if (m_logFileName.IsEmpty())
      m_logFileName = value;
  }
  // A bare english that is no option's value counts too, as in /log a.txt english, but only once
  // /log was found.
  if (FindOption(tokens, m_optionWords[WORD_ENGLISH], FALSE)) m_englishLog = 1;
}

void CKvCmdLineProcessor::ParseRecover2dd(const Tokens& tokens) {
  m_recover2dd = 0;
  const CString& word = m_optionWords[WORD_RECOVER2DD];
  int index = FindToken(tokens, word, TRUE);
  if (index < 0) return;
  m_recover2dd = 1;
  // Recovery implies format. CheckFormat resets this flag, so Parse has to call it first.
  m_format = 1;
  m_recover2ddImageGiven = 0;
  if (m_config) m_config->SetRecover2dd(1);
  CString image = ValueAt(tokens, index, word);
  if (image.IsEmpty()) return;
  m_recover2ddImageGiven = 1;
  if (m_config) {
    m_config->SetRecover2ddImageGiven(1);
    m_config->SetRecover2ddImageFile(image.str());
  }
}

void CKvCmdLineProcessor::ParseLang(const Tokens& tokens) {
  const CString& word = m_optionWords[WORD_LANG];
  int index = FindToken(tokens, word, TRUE);
  if (index < 0) return;
  CString value = ValueAt(tokens, index, word);
  int comma = value.Find(L',');
  unsigned primary = ParseHex(comma < 0 ? value : value.Left(comma));
  unsigned sub = comma < 0 ? 0 : ParseHex(value.Mid(comma + 1));
  // The sublanguage sits above the 10 bits of the primary language: 9,1 gives (1 << 10) | 9 =
  // 0x409. A full identifier without a comma, such as 409, gives the same value.
  m_language = static_cast<LANGID>((sub << 10) | primary);
}

void CKvCmdLineProcessor::ParseRomId(const Tokens& tokens) {
  CString word(L"romid");
  int index = FindToken(tokens, word, TRUE);
  if (index < 0) return;
  unsigned value = 0;
  // A missing or non-numeric value keeps the override as it was; a number is cut to 16 bits, so
  // 65537 becomes 1.
  if (!ParseDecimal(ValueAt(tokens, index, word), &value)) return;
  g_romIdOverride = static_cast<u16>(value);
}

ErrorCode CKvCmdLineProcessor::Parse(CString line) {
  Tokens tokens;
  Tokenise(line, &tokens);
  CheckAutoStart(tokens);
  CheckAutoQuit(tokens);
  CheckDefault(tokens);
  ParseLog(tokens);
  CheckHelp(tokens);
  CheckFormat(tokens);
  CheckFat16(tokens);
  ParseRecover2dd(tokens);
  CheckEraseMedia(tokens);
  CheckStd(tokens);
  CheckAdv(tokens);
  CheckMin(tokens);
  // Known before the conflict below is reported, so that the report stays
  // quiet under /silent.
  CheckSilent(tokens);
  // Each flag is 0 or 1, so the sum counts the switches. The early return skips /lang and /romid,
  // leaving m_language at 0 and the override unchanged.
  if (m_std + m_adv + m_min >= 2) return ERR_INVALID_REQUEST;
  ParseLang(tokens);
  ParseRomId(tokens);
  return ERR_SUCCESS;
}

CString CKvCmdLineProcessor::GetUsageText(CKvBaseToResource* resource) {
  std::wstring format;
  if (!resource || resource->LoadStringToWString(IDS_USAGE, &format) != ERR_SUCCESS) return CString();
  std::wstring exe;
  if (m_config) m_config->GetAppExeName(&exe);
  const CString* w = m_optionWords;
  // The arguments fill the placeholders by position, so their order and number are tied to the
  // loaded string. Without a config the program name is empty.
  return CString(KvFormat(
      format.c_str(), exe.c_str(), w[WORD_AUTOSTART].GetString(), w[WORD_AUTOQUIT].GetString(),
      w[WORD_DEFAULT].GetString(), w[WORD_AUTOALL].GetString(), w[WORD_FORMAT].GetString(),
      w[WORD_ERASEMEDIA].GetString(), w[WORD_LOG].GetString(), w[WORD_LOG].GetString(), w[WORD_HELP].GetString(),
      w[WORD_LANG].GetString(), w[WORD_AUTOSTART].GetString(), w[WORD_AUTOQUIT].GetString(),
      w[WORD_DEFAULT].GetString(), w[WORD_AUTOALL].GetString(), w[WORD_AUTOSTART].GetString(),
      w[WORD_AUTOQUIT].GetString(), w[WORD_DEFAULT].GetString(), w[WORD_FORMAT].GetString(),
      w[WORD_ERASEMEDIA].GetString(), w[WORD_LOG].GetString(), w[WORD_LOG].GetString(), w[WORD_LANG].GetString()));
}
