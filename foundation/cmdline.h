// The program's options, read once from the command line at start-up and
// only read afterwards, from any thread.
#pragma once

#include <vector>

#include "kv_base.h"

class CKvConfigInfo;

// The ROM-revision override that /romid sets: 0 means none. The vendor
// command that reads the ROM revision and the updater report it in place of
// the device's value. Defined here, below them, so that parsing can set it.
extern u16 g_romIdOverride;

class CKvCmdLineProcessor : public CKvBaseToCmdLineProcessor {
 public:
  // Parses at once; the result (0, or ERR_INVALID_REQUEST for two of /min,
  // /std, /adv) is the object's last error. Hands the /recover2dd options
  // to config, which is not owned.
  CKvCmdLineProcessor(CString commandLine, CKvConfigInfo* config);
  virtual ~CKvCmdLineProcessor();

  virtual int IsFat16() override { return m_fat16; }

  // Whether the line holds the /silent switch by the rules Parse follows,
  // without parsing anything else: for the time before the real parse.
  static BOOL HasSilentSwitch(const CString& commandLine);

  // String 3205 filled with the program's file name and the option words;
  // empty when the string cannot be loaded.
  CString GetUsageText(CKvBaseToResource* resource);
  CString GetLogFileName() { return m_logFileName; }

  // Flags are 0 or 1.
  int m_default;
  int m_autostart;
  int m_autoquit;
  int m_format;
  int m_log;
  int m_help;
  int m_englishLog;
  int m_fat16;
  int m_recover2dd;
  int m_recover2ddImageGiven;
  int m_std;
  int m_adv;
  int m_min;
  LANGID m_language;  // 0 = none
  int m_silent;
  int m_eraseMedia;
  CString m_logFileName;  // empty: the logger's default name
  CString m_optionWords[16];

 private:
  struct Token {
    CString text;  // as given: values keep their case
    int valueOf;   // index of the option token that took it as its value, or -1
  };
  typedef std::vector<Token> Tokens;

  // Option words only; nothing parsed.
  CKvCmdLineProcessor();
  void Init();
  ErrorCode Parse(CString line);
  void Tokenise(const CString& line, Tokens* tokens);
  BOOL IsSwitchToken(const CString& token);
  // 0: not this option; 1: exactly /word or -word; 2: /word=value or
  // /word:value, which only value options accept.
  int MatchOption(const CString& token, const CString& word);
  // The first token that is the switch /word or -word, or -1; with isSwitch
  // 0, the first token that is the bare word and no other option's value.
  int FindToken(const Tokens& tokens, const CString& word, BOOL isSwitch, int start = 0);
  BOOL FindOption(const Tokens& tokens, const CString& word, BOOL isSwitch);
  CString ValueAt(const Tokens& tokens, int index, const CString& word);

  void CheckFlag(const Tokens& tokens, int word, int* flag);
  void CheckAutoFlag(const Tokens& tokens, int word, int* flag);
  void CheckAutoStart(const Tokens& tokens) { CheckAutoFlag(tokens, WORD_AUTOSTART, &m_autostart); }
  void CheckAutoQuit(const Tokens& tokens) { CheckAutoFlag(tokens, WORD_AUTOQUIT, &m_autoquit); }
  void CheckDefault(const Tokens& tokens) { CheckAutoFlag(tokens, WORD_DEFAULT, &m_default); }
  void CheckHelp(const Tokens& tokens) { CheckFlag(tokens, WORD_HELP, &m_help); }
  void CheckFormat(const Tokens& tokens) { CheckFlag(tokens, WORD_FORMAT, &m_format); }
  void CheckEraseMedia(const Tokens& tokens) { CheckFlag(tokens, WORD_ERASEMEDIA, &m_eraseMedia); }
  void CheckFat16(const Tokens& tokens) { CheckFlag(tokens, WORD_FAT16, &m_fat16); }
  void CheckStd(const Tokens& tokens) { CheckFlag(tokens, WORD_STD, &m_std); }
  void CheckAdv(const Tokens& tokens) { CheckFlag(tokens, WORD_ADV, &m_adv); }
  void CheckMin(const Tokens& tokens) { CheckFlag(tokens, WORD_MIN, &m_min); }
  void CheckSilent(const Tokens& tokens);
  void ParseLog(const Tokens& tokens);
  void ParseRecover2dd(const Tokens& tokens);
  void ParseLang(const Tokens& tokens);
  void ParseRomId(const Tokens& tokens);

  enum {
    WORD_LOG,
    WORD_AUTOSTART,
    WORD_AUTOQUIT,
    WORD_AUTOALL,
    WORD_DEFAULT,
    WORD_FORMAT,
    WORD_HELP,
    WORD_ENGLISH,
    WORD_FAT16,
    WORD_RECOVER2DD,
    WORD_STD,
    WORD_ADV,
    WORD_MIN,
    WORD_LANG,
    WORD_SILENT,
    WORD_ERASEMEDIA
  };

  CKvConfigInfo* m_config;
};
