// The program's start-up, each case in a fresh process on the simulated
// machine: every check's failure with its box and its exit code (compared
// in the low 8 bits, as Linux keeps them), /?, a second instance handed
// over, each dialog size modal and modeless with AutoPlay held off, the
// Windows 2000 hot-plug closer against dialog resources of each form; the
// unattended update that the main-job command runs, and the system's
// reasons logged in English on request.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fsck_remarks.h"
#include "temp_folder.h"
#include "update_fixture.h"

extern char** environ;

namespace {

struct Outcome {
  int exitCode = -1;  // the low 8 bits, or -1 when it did not end by itself
  std::string out, err;
  int Boxes() const {
    int n = 0;
    for (size_t at = err.find("+ answered"); at != std::string::npos; at = err.find("+ answered", at + 1)) ++n;
    return n;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Low8(int code) { return code & 0xFF; }

// Runs program with args in the current folder; env adds to or replaces
// the test's own environment.
Outcome Start(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
  std::map<std::string, std::string> all = {{"KV_SIM_CLOCK_SPEED", "1000"}, {"KV_SHOW_WINDOWS", "0"}};
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos && !all.count(kv.substr(0, eq))) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& e : env) all[e.first] = e.second;
  std::vector<std::string> envText;
  for (const auto& e : all) envText.push_back(e.first + "=" + e.second);
  std::vector<char*> envp, argv;
  for (auto& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  for (auto& a : argText) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome run;
  int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return run;
  // A guard against a start-up that never ends, not a measure of speed.
  int status = 0;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadFile("out.txt");
  run.err = ReadFile("err.txt");
  return run;
}

const std::string kApp = KV_APP_PROGRAM;
const std::string kProbe = KV_PROBE_PROGRAM;
const std::string kMinimalProbe = KV_MINIMAL_PROBE_PROGRAM;

class Startup : public ::testing::Test {
 protected:
  TempWorkFolder folder_{"kvstartup"};
};

TEST_F(Startup, EachFailedCheckShowsItsMessageAndExitsWithItsCode) {
  struct Case {
    const char* name;
    bool probe;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"Windows 7", false, {"/log", "run.txt"}, {{"KV_SIM_WINDOWS", "6.1.7601"}}, -27,
       "This operating system is not supported."},
      {"Windows NT 4", false, {}, {{"KV_SIM_WINDOWS", "4.0.1381"}}, -27, "This operating system is not supported."},
      {"limited user", false, {"/log", "run.txt"}, {{"KV_SIM_USER_ADMIN", "no"}}, -58,
       "You must have administrative user priveleges in order to perform a firmware update."},
      {"two dialog sizes", false, {"/min", "/adv"}, {}, -3, "Internal program error: Request is invalid"},
      {"mutex name taken", true, {}, {}, -51, "Internal program error : Unable to create Mutex Object."},
      {"first instance without a window", true, {}, {}, -52,
       "Found another application running but unable to bring it to foreground."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    std::string program = kApp;
    if (c.probe) {
      program = kProbe;
      args.insert(args.begin(), c.code == -51 ? "name-taken" : "running-hidden");
    }
    Outcome run = Start(program, args, c.env);
    EXPECT_EQ(run.exitCode, Low8(c.code));
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(error)"), std::string::npos);
    EXPECT_EQ(run.Boxes(), 1);
    // Failures before the command line and the logger exist leave no log.
    if (c.code != -51 && c.code != -52) {
      EXPECT_EQ(access("run.txt", F_OK), -1);
    }
  }
}

TEST_F(Startup, SilentFailuresShowNoBoxButKeepTheirExitCode) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
  } cases[] = {
      {{"/silent"}, {{"KV_SIM_WINDOWS", "6.1.7601"}}, -27},
      {{"-SILENT"}, {{"KV_SIM_USER_ADMIN", "no"}}, -58},
      {{"/min", "/silent", "/std"}, {}, -3},
      {{"/?", "/silent"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome run = Start(kApp, c.args, c.env);
    EXPECT_EQ(run.exitCode, Low8(c.code));
    EXPECT_EQ(run.Boxes(), 0) << run.err;
  }
  // A file name that merely holds the word is no switch: the box is shown.
  Outcome run = Start(kApp, {"/log", "c:/silent/run.txt"}, {{"KV_SIM_WINDOWS", "6.1.7601"}});
  EXPECT_EQ(run.exitCode, Low8(-27));
  EXPECT_EQ(run.Boxes(), 1);
}

TEST_F(Startup, HelpShowsTheUsageAndExitsWithZeroAfterLoggingTheStart) {
  Outcome run = Start(kApp, {"/?", "/log", "run.txt"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Boxes(), 1);
  EXPECT_NE(run.err.find("KvUpdaterApp.exe [/autostart] [/autoquit] [/default] [/autoall] [/format] [/erasemedia]"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("(information)"), std::string::npos);
  std::string log = ReadFile("run.txt");
  EXPECT_NE(log.find("Drumvik SDK Device Firmware Download, Version: "), std::string::npos) << log;
  EXPECT_NE(log.find("firmware.qd"), std::string::npos) << log;
}

// The first instance's window has the product's name, or, while it starts,
// the name of strings 3106 and 3107 (the same text in every table).
TEST_F(Startup, ASecondInstanceBringsTheFirstToTheFrontAndEndsQuietly) {
  for (const char* scenario : {"running", "running-initializing"}) {
    SCOPED_TRACE(scenario);
    Outcome run = Start(kProbe, {scenario, "/log", "run.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Boxes(), 0) << run.err;
    EXPECT_NE(run.out.find("first instance: restored, in front"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile("run.txt").find("Found another"), std::string::npos);
  }
}

TEST_F(Startup, TheDialogRunsInTheSizeAskedForModalOrByItself) {
  // Without them the search's own failure would be the exit code.
  kvtest::MakeFirmwareFiles({2, 0, 0});
  struct Case {
    std::vector<std::string> args;
    const char* seen;
    int code;
  } cases[] = {
      // The probe binds setting 156 to 5, which names no dialog: the
      // configuration's standard dialog.
      {{"/log", "run.txt"}, "dialog: standard shown", 0},
      {{"/min"}, "dialog: minimal shown", 0},
      {{"/std"}, "dialog: standard shown", 0},
      {{"-ADV"}, "dialog: advanced shown", 0},
      {{"/autostart", "/min"}, "dialog: minimal shown", 0},
      {{"/autostart", "/adv"}, "dialog: advanced shown", 0},
      // Hidden, and with no player to update it ends by itself after its
      // wait for Start, with the status that says so.
      {{"/silent", "/std"}, "dialog: standard hidden", -53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    // No player: the dialog waits for one, and Start is never pressed.
    Outcome run = Start(kProbe, [&] {
      std::vector<std::string> a = {"watch"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      return a;
    }(), {{"KV_SIM_PLAYER", "none"}});
    EXPECT_EQ(run.exitCode, Low8(c.code)) << run.err;
    EXPECT_NE(run.out.find(c.seen), std::string::npos) << run.out;
    EXPECT_EQ(run.Boxes(), 0) << run.err;
    // The shell's AutoPlay is held off while the program runs, and only then.
    EXPECT_NE(run.out.find("autoplay while shown: cancelled"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("autoplay after the run: started"), std::string::npos) << run.out;
  }
  EXPECT_NE(ReadFile("run.txt").find("Bound dialog type 5 is none of 1 to 3"), std::string::npos);
  // A program that binds a dialog that exists: that one, unless the
  // command line names another.
  for (const auto& c : std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"watch"}, "dialog: minimal shown"}, {{"watch", "/adv"}, "dialog: advanced shown"}}) {
    SCOPED_TRACE(c.second);
    Outcome run = Start(kMinimalProbe, c.first, {{"KV_SIM_PLAYER", "none"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.second), std::string::npos) << run.out;
  }
}

// A compiled resource file holding dialog 330 with the given bytes, as the
// simulated machine's hotplug.dll.
void WriteHotplugModule(const std::string& path, const std::vector<uint8_t>& dialog) {
  std::vector<uint8_t> res;
  auto dword = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) res.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto word = [&](uint16_t v) {
    res.push_back(static_cast<uint8_t>(v));
    res.push_back(static_cast<uint8_t>(v >> 8));
  };
  // The empty record that marks the format.
  dword(0), dword(32), word(0xFFFF), word(0), word(0xFFFF), word(0);
  dword(0), word(0), word(0), dword(0), dword(0);
  dword(static_cast<uint32_t>(dialog.size())), dword(32);
  word(0xFFFF), word(5), word(0xFFFF), word(330);
  dword(0), word(0x1030), word(0x0409), dword(0), dword(0);
  res.insert(res.end(), dialog.begin(), dialog.end());
  while (res.size() % 4) res.push_back(0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(res.data()), static_cast<std::streamsize>(res.size()));
}

std::vector<uint8_t> Utf16(const std::string& text, bool terminated) {
  std::vector<uint8_t> out;
  for (char c : text) out.push_back(static_cast<uint8_t>(c)), out.push_back(0);
  if (terminated) out.push_back(0), out.push_back(0);
  return out;
}

std::vector<uint8_t> StandardTemplate(bool terminated) {
  std::vector<uint8_t> t = {0xC0, 0x00, 0xC8, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 40, 0};
  t.insert(t.end(), {0, 0, 0, 0});  // no menu, the default class
  auto title = Utf16("Unsafe Removal of Device", terminated);
  t.insert(t.end(), title.begin(), title.end());
  return t;
}

std::vector<uint8_t> ExtendedTemplate() {
  std::vector<uint8_t> t = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0xC8, 0x80, 0, 0, 0, 0, 0, 0, 100, 0, 40, 0};
  // A menu named by ordinal, a class named by string.
  t.insert(t.end(), {0xFF, 0xFF, 7, 0});
  auto cls = Utf16("HotplugClass", true);
  t.insert(t.end(), cls.begin(), cls.end());
  auto title = Utf16("Unsafe Removal of Device", true);
  t.insert(t.end(), title.begin(), title.end());
  return t;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST_F(Startup, OnWindows2000OnlyTheHotplugDialogWithItsCaptionIsClosed) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dialog;
    const char* windows;
    bool closed;
  } cases[] = {
      {"standard template", StandardTemplate(true), "5.0.2195", true},
      {"extended template", ExtendedTemplate(), "5.0.2195", true},
      {"title cut off by the resource's end", StandardTemplate(false), "5.0.2195", false},
      {"header cut off", Cut(StandardTemplate(true), 12), "5.0.2195", false},
      {"Windows XP runs no closer", StandardTemplate(true), "5.1.2600", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string module = (folder_.path() / "hotplug.res").string();
    WriteHotplugModule(module, c.dialog);
    std::ofstream(folder_.path() / "machine.txt") << "windows = " << c.windows << "\nplayer = none\nsystem_module = "
                                                  << "hotplug.dll | " << module << "\n";
    Outcome run = Start(kProbe, {"hotplug", "/min"}, {{"KV_SIM_MACHINE", (folder_.path() / "machine.txt").string()}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("dialog: minimal shown"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.closed ? "hot-plug dialog: closed" : "hot-plug dialog: kept"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("other dialog: kept"), std::string::npos);
    EXPECT_NE(run.out.find("hot-plug window of another class: kept"), std::string::npos);
  }
}

// Without a Windows folder the driver cannot be installed, and the log
// says so as it says every other failure of the installation.
TEST_F(Startup, AWindowsFolderTooLongForTheDriverInstallationIsLogged) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  const std::string windows = (folder_.path() / std::string(300, 'w')).string();
  Outcome run = Start(kApp, {"/autostart", "/autoquit", "/silent", "/log", "run.txt"},
                      {{"KV_SIM_PLAYER", "none"}, {"KV_SIM_WINDOWS_DIR", windows}});
  EXPECT_EQ(run.exitCode, Low8(-53)) << run.err;
  EXPECT_NE(ReadFile("run.txt").find("Recovery driver installation failed: no Windows folder (system error 122)."),
            std::string::npos)
      << ReadFile("run.txt");
}

// The main job as the README runs it, in the probe so that the simulated
// player can be looked at afterwards: the default player with licence
// files, firmware files made by kvmkfw, /autostart /autoquit.
TEST_F(Startup, AnUnattendedRunUpdatesTheDefaultPlayerAndExitsWithZero) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  std::ofstream(folder_.path() / "machine.txt") << "player_hds = A.HDS\nplayer_hds = DRM\\B.hds | 3000\n";
  // The search before Start moves the player through its boot-ROM face at
  // the host's real speed, while Start waits 60 s on the program's clock:
  // a clock 20 times as fast leaves that search room on a loaded machine.
  Outcome run = Start(kProbe, {"update", "/autostart", "/autoquit", "/log", "run.txt"},
                      {{"KV_SIM_MACHINE", (folder_.path() / "machine.txt").string()}, {"KV_SIM_CLOCK_SPEED", "20"},
                       {"KV_SHOW_WINDOWS", "1"}});
  EXPECT_EQ(run.exitCode, 0) << run.err << ReadFile("run.txt");
  // The window as drawn, a line per change: the update walks the total bar
  // (the last one) step by step; the dialog alone moves it twice at most.
  std::set<std::string> steps;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    size_t bar = line.rfind("] ");
    unsigned done = 0, total = 0;
    if (bar != std::string::npos && std::sscanf(line.c_str() + bar + 2, "%u/%u", &done, &total) == 2 && done > 0 &&
        done < total)
      steps.insert(line.substr(bar + 2));
  }
  EXPECT_GE(steps.size(), 5u) << run.out;
  EXPECT_EQ(run.Boxes(), 0) << run.err;
  for (const char* tag : {"0x50", "0x60", "0x70"})
    EXPECT_NE(run.out.find(std::string("drive ") + tag + ": product 2.0.0, component 2.0.0"), std::string::npos)
        << run.out;
  EXPECT_NE(run.out.find("licence A.HDS: kept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("licence DRM\\B.hds: kept"), std::string::npos) << run.out;
  std::string fsck = RunShellCommand("fsck.fat -n volume.img");
  EXPECT_EQ(FsckRemarks(fsck, {"fsck.fat ", "Volume label '", "  Auto-copying volume label"}), "") << fsck;
}

// The system's reasons go into the log in English when asked for, while the
// program's own texts stay in the user's language: here the settings file
// is a folder on the player, which the update cannot delete.
TEST_F(Startup, TheLogGivesTheSystemsReasonsInEnglishOnRequest) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  std::ofstream(folder_.path() / "machine.txt") << "language = 0x0407\nplayer_hds = SETTINGS.DAT\\A.HDS\n";
  // Silent: the report's box, which has details, would wait for a person.
  Outcome run = Start(kProbe, {"update", "/autostart", "/autoquit", "/silent", "/log", "run.txt", "English"},
                      {{"KV_SIM_MACHINE", (folder_.path() / "machine.txt").string()}, {"KV_SIM_CLOCK_SPEED", "20"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string log = ReadFile("run.txt");
  EXPECT_NE(log.find("Vom Betriebssystem gemeldeter Fehler: Access is denied."), std::string::npos) << log;
}

// An unattended run that fails with a detailed message, not silent: its
// box with details is answered as the system box is, first by a scripted
// answer, else with its default button once input has ended, and the run
// ends with the failure's status.
TEST_F(Startup, AnUnattendedFailureAnswersItsBoxWithDetailsAndEnds) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  std::ofstream(folder_.path() / "machine.txt") << "player_fault = check | C1 07 | 0x0206\n";
  const struct {
    const char* answers;
    const char* how;
  } cases[] = {{"", "(default button)"}, {"ok", "(scripted answer)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Outcome run = Start(kApp, {"/autostart", "/autoquit", "/format"},
                        {{"KV_SIM_MACHINE", (folder_.path() / "machine.txt").string()},
                         {"KV_SIM_CLOCK_SPEED", "20"},
                         {"KV_SIM_MESSAGE_BOX_ANSWERS", c.answers}});
    ASSERT_NE(run.exitCode, -1) << "the run did not end\n" << run.err;
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("+ answered OK ") + c.how), std::string::npos) << run.err;
  }
}

}  // namespace
