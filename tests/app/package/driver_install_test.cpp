#include "driver_install.h"

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bound_settings.h"
#include "config_info.h"
#include "machine.h"
#include "kvrx_usb.h"
#include "recovery_faces.h"
#include "usb_bus.h"
#include "windows_install.h"

namespace fs = std::filesystem;

namespace {

const kvsim::UsbGuid kDriverClass = KVRX_RECOVERY_DRIVER_CLASS;

// Keeps each message as its own line, so that tests can compare the whole log, including the order
// of its messages.
class LogLines : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    lines.push_back(text.GetString());
    return 0;
  }
  std::vector<std::wstring> lines;
};

// Turns a Windows path of the program into one the host can open. Each character is narrowed to a
// char, so this suits plain ASCII paths only.
fs::path HostPath(const std::wstring& name) {
  std::string out;
  for (wchar_t c : name) out += c == L'\\' ? '/' : static_cast<char>(c);
  return out;
}

// Binary mode keeps the bytes as they are for the comparison with a resource. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The length comes from the resource itself, so zero bytes inside a driver file do not cut the
// content short.
std::string Bound(WORD id) {
  HRSRC found = FindResourceExW(nullptr, L"KVRXRECVRESTYPE", MAKEINTRESOURCEW(id), 127);
  const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

class DriverInstallTest : public ::testing::Test {
 protected:
  DriverInstallTest() : settings_(&config_), driver_(&settings_, &log_) {}

  void SetUp() override {
    kvsim::Machine::Get().Reset();
    kvsim::UsbBus::Get().Reset();
    kvsim::DriverStore::Get().Reset();
    static int serial = 0;
    // Process id and serial together keep the folders apart, both between test programs running at
    // once and between tests of one run.
    dir_ = fs::temp_directory_path() / ("kvdrv_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    temp_ = dir_ / "temp";
    fs::create_directories(temp_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    kvsim::WindowsFolder();  // fixed before the temporary path moves
    const char* tmp = std::getenv("TMPDIR");
    oldTmp_ = tmp ? tmp : "";
    // An unset TMPDIR and an empty one both leave oldTmp_ empty; this flag tells TearDown which of
    // them to restore.
    hadTmp_ = tmp != nullptr;
    setenv("TMPDIR", temp_.c_str(), 1);
    settings_.LoadResourceSettings();
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // Leave the folder before it is deleted. The error code overload keeps a failed removal from
    // throwing out of TearDown.
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    kvsim::DriverStore::Get().Reset();
    kvsim::UsbBus::Get().Reset();
    kvsim::Machine::Get().Reset();
  }

  // Version 5.2 counts as 64-bit by its number alone, while 6.0 needs the NtVdm64 key as well, so
  // only the Vista x64 cases pass true.
  static void Windows(uint32_t major, uint32_t minor, bool ntVdm64 = false) {
    kvsim::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    kvsim::Machine::Get().SetWindowsVersion(v);
    if (ntVdm64) kvsim::Machine::Get().CreateKey(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64");
  }
  std::vector<fs::path> StagingFolders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_)) out.push_back(e.path());
    return out;
  }

  // The driver is given the addresses of the settings and the log, and the settings that of the
  // configuration. Declared in this order, each is built after what it points to and destroyed
  // before it.
  CKvConfigInfo config_;
  CKvBoundSettings settings_;
  LogLines log_;
  CKvRecoveryDriver driver_;
  fs::path dir_, temp_, old_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(DriverInstallTest, CheckLooksForTheDriverOfTheSystemsWidthAndLogsIt) {
  const struct {
    const char* name;
    uint32_t major, minor;
    bool ntVdm64;
  } systems[] = {{"XP", 5, 1, false}, {"XP x64", 5, 2, false}, {"Vista", 6, 0, false}, {"Vista x64", 6, 0, true}};
  for (const auto& s : systems) {
    SCOPED_TRACE(s.name);
    kvsim::Machine::Get().Reset();
    kvsim::DriverStore::Get().Reset();
    Windows(s.major, s.minor, s.ntVdm64);
    // Emptied for each system, so the list below holds just the two checks of this round: one
    // before the driver is there and one after.
    log_.lines.clear();
    EXPECT_FALSE(driver_.IsRecoveryDriverInstalled());
    kvsim::DriverStore::Get().Preinstall();
    EXPECT_TRUE(driver_.IsRecoveryDriverInstalled());
    EXPECT_EQ(log_.lines, (std::vector<std::wstring>{L"The Player Recovery Device Class drivers are NOT installed.",
                                                     L"The Player Recovery Device Class drivers are  installed."}));
  }
}

// The program has to switch file system redirection off to see the driver and on again afterwards.
// The plain look-up before and after the check proves both: it must miss the file each time.
TEST_F(DriverInstallTest, On64BitSystemsOnlyTheUnredirectedDriversFolderCounts) {
  Windows(6, 0, true);
  kvsim::DriverStore::Get().Preinstall();
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The 32-bit program's own view of System32 is SysWOW64.
  EXPECT_FALSE(PathFileExistsW((std::wstring(windows) + L"\\System32\\Drivers\\Kvrx3Recx64.sys").c_str()));
  EXPECT_TRUE(driver_.IsRecoveryDriverInstalled());
  // Redirection was switched back on.
  EXPECT_FALSE(PathFileExistsW((std::wstring(windows) + L"\\System32\\Drivers\\Kvrx3Recx64.sys").c_str()));
  // Without the look-ups the check cannot see past the redirection.
  kvsim::Machine::Get().SetExportMissing("kernel32.dll", "Wow64RevertWow64FsRedirection", true);
  // The driver file is still in place; only the function that restores redirection is gone, and
  // the check then reports not installed.
  EXPECT_FALSE(driver_.IsRecoveryDriverInstalled());
}

TEST_F(DriverInstallTest, StagesTheBoundPackageOfTheSystemsWidthAndBindsAWaitingDevice) {
  const struct {
    const char* name;
    uint32_t major, minor;
    bool ntVdm64;
    WORD sys, inf, cat;
  } systems[] = {
      {"XP", 5, 1, false, IDR_RECOVERY_SYS_X86, IDR_RECOVERY_INF_X86, IDR_RECOVERY_CAT_X86},
      {"Vista x64", 6, 0, true, IDR_RECOVERY_SYS_X64, IDR_RECOVERY_INF_X64, IDR_RECOVERY_CAT_X64},
  };
  for (const auto& s : systems) {
    SCOPED_TRACE(s.name);
    kvsim::Machine::Get().Reset();
    kvsim::DriverStore::Get().Reset();
    kvsim::UsbBus::Get().Reset();
    Windows(s.major, s.minor, s.ntVdm64);
    // An invalid local INF in the current directory is never read.
    std::ofstream(dir_ / "kvrx3rec.inf") << "not an inf";
    std::ofstream(dir_ / "kvrx3recx64.inf") << "not an inf";
    // The player in recovery mode waits for its driver.
    auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
    // No driver yet, so the device has no name to open. The same look-up after the installation
    // must return this very face.
    EXPECT_EQ(kvsim::UsbBus::Get().Find(L"\\\\.\\KvRx3RecDevice0"), nullptr);

    ASSERT_EQ(driver_.InstallRecoveryDriver(), 0);
    fs::path staging = HostPath(driver_.GetStagingFolder());
    EXPECT_EQ(staging.parent_path(), temp_);
    // The staged names come from the program, the expected bytes from the resources of this
    // system's width. A mix-up of the x86 and x64 packages would fail here.
    for (WORD id : {s.sys, s.inf, s.cat}) EXPECT_EQ(ReadFile(staging / CKvRecoveryDriver::StagedName(id)), Bound(id));
    ASSERT_EQ(kvsim::DriverStore::Get().Packages().size(), 1u);
    EXPECT_EQ(ReadFile(kvsim::DriverStore::Get().Packages()[0]), Bound(s.inf));
    EXPECT_TRUE(driver_.IsRecoveryDriverInstalled());
    EXPECT_EQ(kvsim::UsbBus::Get().Find(L"\\\\.\\KvRx3RecDevice0"), face);
    // A successful installation leaves its staging folder behind.
    fs::remove_all(staging);
  }
}

TEST_F(DriverInstallTest, UnusableTemporaryPathIsRefused) {
  std::ofstream(dir_ / "a-file") << "x";
  // A path that does not exist and one that names a plain file: neither can hold a staging folder.
  for (std::string tmp : {(dir_ / "missing").string(), (dir_ / "a-file").string()}) {
    SCOPED_TRACE(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    log_.lines.clear();
    EXPECT_EQ(driver_.InstallRecoveryDriver(), ERR_FIRMWARE_FILE_OPEN);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_NE(log_.lines[0].find(L"no staging folder"), std::wstring::npos) << log_.lines[0];
    EXPECT_TRUE(kvsim::DriverStore::Get().Packages().empty());
  }
  // Nothing may fall back to the current directory when the temporary path fails.
  EXPECT_FALSE(fs::exists(dir_ / "KvRx3Rec.sys"));
}

// A staged file that does not read back as written keeps the package out
// of the store.
TEST_F(DriverInstallTest, AStagedFileThatReadsBackOtherwiseStopsTheInstallation) {
  kvsim::Machine::Get().CorruptFileWrites(1);
  EXPECT_EQ(driver_.InstallRecoveryDriver(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(log_.lines, (std::vector<std::wstring>{
                            L"Recovery driver installation failed: writing KvRx3Rec.sys (system error 23)."}));
  EXPECT_TRUE(StagingFolders().empty());
  EXPECT_TRUE(kvsim::DriverStore::Get().Packages().empty());
}

TEST_F(DriverInstallTest, FailedStagingIsLoggedWithItsErrorAndItsFolderRemoved) {
  ASSERT_EQ(driver_.InstallRecoveryDriver(), 0);
  fs::path first = HostPath(driver_.GetStagingFolder());
  // The package is in the store already: not overwritten.
  log_.lines.clear();
  EXPECT_EQ(driver_.InstallRecoveryDriver(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(log_.lines, (std::vector<std::wstring>{
                            L"Recovery driver installation failed: SetupCopyOEMInfW kvrx3rec.inf (system error 80)."}));
  // Only the folder of the first, successful run is left, so the failed run removed its own.
  EXPECT_EQ(StagingFolders(), (std::vector<fs::path>{first}));
  EXPECT_EQ(kvsim::DriverStore::Get().Packages().size(), 1u);
}

}  // namespace
