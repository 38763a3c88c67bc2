/*
 * Feeds raw command lines to the option parser and checks what it leaves behind: flags, log file
 * name, language and last error on the parser itself, the ROM id in a global, and the recovery
 * image in the configuration it was given. All parsing happens in the constructor, so a test
 * prepares the global and the configuration first and reads the results straight after. Most
 * behaviour is pinned by one table; separate tests cover the override's old value, the image file
 * and the usage text.
 */
#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "config_info.h"
#include "kv_format.h"
#include "resource.h"

namespace {

// The names of the flags that are set, in field order.
std::string Flags(const CKvCmdLineProcessor& c) {
  std::string s;
  // Names are joined with single spaces and none at the ends, so the result can be compared with a
  // table string as a whole. The order of the add calls below is therefore part of what the table
  // expects, whatever order the options had on the line.
  auto add = [&s](int v, const char* name) {
    if (!v) return;
    if (!s.empty()) s += ' ';
    s += name;
  };
  add(c.m_autostart, "autostart");
  add(c.m_autoquit, "autoquit");
  add(c.m_default, "default");
  add(c.m_format, "format");
  add(c.m_log, "log");
  add(c.m_help, "help");
  add(c.m_englishLog, "english");
  add(c.m_fat16, "fat16");
  add(c.m_recover2dd, "recover2dd");
  add(c.m_recover2ddImageGiven, "image");
  add(c.m_std, "std");
  add(c.m_adv, "adv");
  add(c.m_min, "min");
  add(c.m_silent, "silent");
  add(c.m_eraseMedia, "erasemedia");
  return s;
}

// One command line with everything it should produce. All fields are checked for each row, so an
// option that sets something extra fails too.
struct Case {
  const wchar_t* line;
  int result;
  const char* flags;
  const wchar_t* logFile;
  int language;
  int romId;  // g_romIdOverride afterwards; it starts at 0
};

// Some options imply others: /silent also sets autostart, autoquit and default, and /recover2dd
// sets format. Two different dialog options conflict, while repeating one does not. For /lang the
// two hex numbers are primary and sub language, combined as sub << 10 | primary: "9,1" gives 0x400
// + 9 = 0x0409 and "c,4" gives 0x1000 + 0xC = 0x100C. An unreadable primary counts as 0, hence
// 0x0400 for "zz,1". A ROM id keeps its low 16 bits: 70000 - 65536 = 4464.
const Case kCases[] = {
    {L"", 0, "", L"", 0, 0},
    {L"-AUTOALL", 0, "autostart autoquit default", L"", 0, 0},
    {L"/silent", 0, "autostart autoquit default silent", L"", 0, 0},
    {L"/std /min", ERR_INVALID_REQUEST, "std min", L"", 0, 0},
    {L"/std /std", 0, "std", L"", 0, 0},
    // The conflict leaves the language and the ROM id unread, but /silent
    // is already known for the report.
    {L"/min /adv /silent /lang 9,1 /romid 5", ERR_INVALID_REQUEST, "autostart autoquit default adv min silent", L"", 0,
     0},
    {L"-? /FAT16 -EraseMedia /Format /adv", 0, "format help fat16 adv erasemedia", L"", 0, 0},
    {L"  /format    /fat16  ", 0, "format fat16", L"", 0, 0},
    {L"/format\t/fat16", 0, "", L"", 0, 0},
    {L"/autostartnow /logfile x /formats", 0, "", L"", 0, 0},
    {L"english /format", 0, "format", L"", 0, 0},

    {L"/log", 0, "log", L"", 0, 0},
    {L"/LOG C:\\Run.TXT", 0, "log", L"C:\\Run.TXT", 0, 0},
    // File names that hold an option word after "/" or "-" switch nothing.
    {L"/log c:/min/run.txt", 0, "log", L"c:/min/run.txt", 0, 0},
    {L"/log c:\\temp\\pre-format.txt", 0, "log", L"c:\\temp\\pre-format.txt", 0, 0},
    {L"/log /tmp/x-autoall.txt", 0, "log", L"/tmp/x-autoall.txt", 0, 0},
    {L"-log=/var/log/Run.txt", 0, "log", L"/var/log/Run.txt", 0, 0},
    {L"/log:c:\\u.txt /silent", 0, "autostart autoquit default log silent", L"c:\\u.txt", 0, 0},
    {L"/log /format", 0, "format log", L"", 0, 0},
    {L"/log English", 0, "log english", L"", 0, 0},
    {L"/log English /log c:\\run.txt", 0, "log english", L"c:\\run.txt", 0, 0},
    {L"/log c:\\run.txt ENGLISH", 0, "log english", L"c:\\run.txt", 0, 0},

    {L"/recover2dd /autostart", 0, "autostart format recover2dd", L"", 0, 0},
    {L"/recover2dd D:\\Img.BIN", 0, "format recover2dd image", L"", 0, 0},

    {L"/lang 9,1", 0, "", L"", 0x0409, 0},
    {L"/lang 7", 0, "", L"", 0x0007, 0},
    {L"/LANG 9,1", 0, "", L"", 0x0409, 0},
    {L"/lang=c,4", 0, "", L"", 0x100C, 0},
    {L"/lang zz,1", 0, "", L"", 0x0400, 0},
    {L"/lang", 0, "", L"", 0, 0},

    {L"/romid 14", 0, "", L"", 0, 14},
    {L"/romid=14", 0, "", L"", 0, 14},
    {L"-ROMID:14", 0, "", L"", 0, 14},
    {L"/romid x", 0, "", L"", 0, 0},
    {L"/romid 70000", 0, "", L"", 0, 4464},
    {L"/romid /silent", 0, "autostart autoquit default silent", L"", 0, 0},
};

TEST(CKvCmdLineProcessor, OptionsTable) {
  for (const Case& c : kCases) {
    // The brackets make leading and trailing spaces visible in a failure message.
    SCOPED_TRACE(KvNarrow(std::wstring(L"[") + c.line + L"]"));
    // The override is global and outlives the parser, so without this reset a row with no ROM id
    // would still see the 14 of an earlier one.
    g_romIdOverride = 0;
    CKvConfigInfo config;
    CKvCmdLineProcessor cmd(c.line, &config);
    EXPECT_EQ(cmd.GetLastError(), c.result);
    EXPECT_EQ(Flags(cmd), c.flags);
    EXPECT_EQ(cmd.GetLogFileName().str(), c.logFile);
    EXPECT_EQ(cmd.m_language, c.language);
    EXPECT_EQ(g_romIdOverride, c.romId);
  }
  // Leaves the global as other tests in the same process expect to find it.
  g_romIdOverride = 0;
}

// The table starts from 0 and cannot tell "left alone" from "set to 0"; starting from 7 can.
TEST(CKvCmdLineProcessor, RomIdWithoutANumberKeepsTheOverride) {
  // The last line does carry a number, but /std and /adv conflict, and parsing stops before the
  // ROM id is read.
  for (const wchar_t* line : {L"/romid x", L"/romid", L"/format", L"/std /adv /romid 9"}) {
    g_romIdOverride = 7;
    CKvConfigInfo config;
    CKvCmdLineProcessor cmd(line, &config);
    EXPECT_EQ(g_romIdOverride, 7) << KvNarrow(line);
  }
  g_romIdOverride = 0;
}

TEST(CKvCmdLineProcessor, Recover2ddImageGoesToTheConfiguration) {
  CKvConfigInfo config;
  // The image path keeps its upper and lower case, although option names are matched without
  // regard to case.
  CKvCmdLineProcessor cmd(L"/fat16 /recover2dd D:\\Img.BIN", &config);
  std::wstring file;
  config.GetRecover2ddImageFile(&file);
  EXPECT_EQ(file, L"D:\\Img.BIN");
  EXPECT_EQ(config.m_recover2ddImageGiven, 1);

  // Called through the base class, as code that knows only the bridge would do. The name stays
  // that of the base, while IsFat16 must still answer from the parsed line.
  CKvBaseToCmdLineProcessor* bridge = &cmd;
  EXPECT_EQ(bridge->GetObjName(), "CKvBaseToCmdLineProcessor");
  EXPECT_EQ(bridge->IsFat16(), 1);

  CKvConfigInfo untouched;
  // A word that starts an option is not taken as the image name, so /recover2dd has no file here
  // and the configuration keeps its defaults.
  CKvCmdLineProcessor noImage(L"/recover2dd /format", &untouched);
  untouched.GetRecover2ddImageFile(&file);
  EXPECT_EQ(file, L"");
  EXPECT_EQ(untouched.m_recover2ddImageGiven, 0);
}

// A resource whose every lookup fails, used to drive the usage text down its failure path.
class MissingStrings : public CKvBaseToResource {
 public:
  ErrorCode GetSenseText(u16, std::wstring*, BOOL) override { return ERR_UNDEFINED_SENSE; }
  ErrorCode LoadStringToWString(UINT, std::wstring*) override { return ERR_LOAD_STRING; }
};

TEST(CKvCmdLineProcessor, UsageTextFillsAllPlaceholdersInOrder) {
  CKvConfigInfo config;
  // 0x0409 is US English. The text is loaded through this object, so the expected string below
  // does not depend on the language of the machine running the test.
  CKvResource resource(&config, 0x0409);
  config.SetResource(&resource);
  CKvCmdLineProcessor cmd(L"/?", &config);
  // The compiled English table, so that its escapes are checked as well.
  EXPECT_EQ(cmd.GetUsageText(&resource).str(),
            L"Command Line Usage: \r\n\nKvUpdaterApp.exe [/autostart] [/autoquit] [/default] [/autoall] [/format] "
            L"[/erasemedia]\n\t\t[/log logfilename] [/log English] [/?] [/lang x,x]\r\n\nwhere: \r\n\n/autostart\t "
            L"- will start downloading the firmware automatically when the udate utility appears,\n\t\tavoiding the "
            L"need to press the \"start\" button. \r\n/autoquit\t\t - will automatically close the application once "
            L"firmware download is complete.\r\n/default\t\t - will execute all default dialog options presented to "
            L"the user without consulting the user.\r\n/autoall\t\t - same as passing /autostart, /autoquit and "
            L"/default together.\r\n/format\t\t - this option will set the \"Format Data Area\" check box on the "
            L"update utility to checked.\r\n/erasemedia\t - this option will set the \"Remove DRM Data\" check box "
            L"on the update utility to checked.\r\n/log logfilename\t - will log the results and error messages to "
            L"the given log file.\r\n/log English\t - will force the logging in English language even if executing "
            L"on a non-English operating system.\r\n/?\t\t - will cause this help screen to appear.\r\n/lang "
            L"x,x\t\t - Force firmware language resource\r\n.\r\n/full\t\t - displays the advanced updater dialog "
            L"interface.00");

  MissingStrings missing;
  // A failed string load and a null resource both end in an empty text rather than in a
  // half-filled template.
  EXPECT_EQ(cmd.GetUsageText(&missing).str(), L"");
  EXPECT_EQ(cmd.GetUsageText(nullptr).str(), L"");
}

}  // namespace
