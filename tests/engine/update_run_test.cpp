// The run below the window against the simulated player: the flag word for
// each device state, layout, box and answer; then the steps after the
// update (settings file, second pass and its bound, unlock, chip reset).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <shlobj.h>

#include "fat_volume.h"
#include "responder.h"
#include "temp_folder.h"
#include "update_fixture.h"
#include "update_run.h"
#include "updater.h"

namespace {

class ScriptedHost : public CKvUpdateHost {
 public:
  int Ask(UINT id) override {
    asked.push_back(id);
    return answer;
  }
  void FormatAccepted(BOOL fullErase) override { accepted.push_back(fullErase); }
  void Report(ErrorCode code) override { reported.push_back(code); }
  void Pump() override { ++pumps; }
  void SearchEnded() override {
    if (onSearchEnded) onSearchEnded();
  }
  std::function<void()> onSearchEnded;
  int answer = IDYES;
  std::vector<UINT> asked;
  std::vector<BOOL> accepted;
  std::vector<ErrorCode> reported;
  int pumps = 0;
};

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() : updater_(&config_, "CKvUpdater") {
    updater_.SetLogger(&log_);
    updater_.m_progress = &progress_;
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
    work_ = std::make_unique<TempWorkFolder>("kvupdate_run_");
    // A manual-reset event: once set, it stays set until a test resets it.
    quit_ = CreateEventW(NULL, TRUE, FALSE, NULL);
    updater_.m_stopEvent = quit_;
  }
  void TearDown() override {
    updater_.CloseDevices();
    kvtest::UnplugAll();
    // The updater holds this handle as its stop event, so its devices are closed before the handle
    // goes.
    CloseHandle(quit_);
    work_.reset();
    CoUninitialize();
  }

  CKvConfigInfo config_;
  CKvUpdater updater_;
  kvtest::LineLog log_;
  kvtest::TaskLog progress_;
  std::unique_ptr<TempWorkFolder> work_;
  HANDLE quit_ = nullptr;
};

// Starts with every option off, so a test sets only what it is about.
KvStartOptions Options(DialogType layout) {
  KvStartOptions o = {};
  o.layout = layout;
  return o;
}

TEST_F(UpdateRunTest, FlagWordForEachCase) {
  struct Case {
    const char* name;
    std::string settings;
    bool janusBad;
    // 4 MiB is 4194304 bytes, so an image of 200000 fits and one of 5000000 does not.
    u32 imageSize;  // above 4 MiB the player's table is too small
    // On a protocol 6 player, 0x100 here brings 0x100 into the flag word, as in 0x101. Without it
    // even the format box gives just 0x003, with no restore and no store init.
    u16 headerFlags;
    KvStartOptions options;
    int answer;
    UpdateFlags flags;
    std::vector<UINT> asked;
    std::vector<BOOL> accepted;
  };
  auto with = [](DialogType layout, BOOL format, BOOL fullErase, BOOL erase, BOOL defaults, BOOL recover) {
    KvStartOptions o = Options(layout);
    o.formatDataArea = format;
    o.fullMediaErase = fullErase;
    o.eraseMedia = erase;
    o.useDefaults = defaults;
    o.recover2dd = recover;
    return o;
  };
  // A box counts only in some layouts: the format box is ignored in minimal, the full erase box
  // outside advanced. The default switch answers 3161 for erasemedia but not 3640 for a bad store,
  // which only the ticked format box in the standard layout avoids here. A No to either question
  // gives 0x000, so the firmware is not written either. The second data drive adds 0x010 to the
  // format box's 0x183, which makes 0x193.
  const Case cases[] = {
      {"firmware only", "", false, 200000, 0, with(DIALOG_STANDARD, 0, 0, 0, 0, 0), IDYES, 0x001, {}, {}},
      {"format box", "", false, 200000, 0, with(DIALOG_STANDARD, 1, 0, 0, 0, 0), IDYES, 0x183, {}, {}},
      {"format box ignored in minimal", "", false, 200000, 0, with(DIALOG_MINIMAL, 1, 0, 0, 0, 0), IDYES, 0x001,
       {}, {}},
      {"table outdated, format accepted", "", false, 5000000, 0, with(DIALOG_STANDARD, 0, 0, 0, 0, 0), IDYES,
       0x1CB, {3161}, {FALSE}},
      {"table outdated, No", "", false, 5000000, 0, with(DIALOG_STANDARD, 0, 0, 0, 0, 0), IDNO, 0x000, {3161}, {}},
      {"erasemedia with default", "", false, 200000, 0, with(DIALOG_STANDARD, 0, 0, 1, 1, 0), IDNO, 0x1CF, {},
       {FALSE}},
      {"erasemedia, No", "", false, 200000, 0, with(DIALOG_STANDARD, 0, 0, 1, 0, 0), IDNO, 0x000, {3161}, {}},
      {"full erase box", "", false, 200000, 0, with(DIALOG_ADVANCED, 1, 1, 0, 0, 0), IDNO, 0x1CF, {}, {}},
      {"full erase box outside advanced", "", false, 200000, 0, with(DIALOG_STANDARD, 0, 1, 0, 0, 0), IDNO, 0x001,
       {}, {}},
      {"minimal erase formats unasked", "", false, 200000, 0, with(DIALOG_MINIMAL, 0, 0, 1, 0, 0), IDNO, 0x1CF, {},
       {}},
      {"bad store, yes", "", true, 200000, 0, with(DIALOG_ADVANCED, 0, 0, 0, 0, 0), IDYES, 0x1CF, {3640}, {TRUE}},
      {"bad store, default still asks", "", true, 200000, 0, with(DIALOG_STANDARD, 0, 0, 0, 1, 0), IDYES, 0x1CF,
       {3640}, {FALSE}},
      {"bad store, No", "", true, 200000, 0, with(DIALOG_STANDARD, 0, 0, 0, 1, 0), IDNO, 0x000, {3640}, {}},
      {"bad store, box ticked", "", true, 200000, 0, with(DIALOG_STANDARD, 1, 0, 0, 0, 0), IDNO, 0x1CF, {}, {}},
      {"bad store, minimal", "", true, 200000, 0, with(DIALOG_MINIMAL, 1, 0, 0, 0, 0), IDYES, 0x1CF, {3640}, {}},
      {"second data drive", "", false, 200000, 0, with(DIALOG_STANDARD, 1, 0, 0, 0, 1), IDYES, 0x193, {}, {}},
      {"protocol 6 without the flag", "player_protocol = 6.1\n", false, 200000, 0,
       with(DIALOG_STANDARD, 1, 0, 0, 0, 0), IDYES, 0x003, {}, {}},
      {"protocol 6 with the flag", "player_protocol = 6.1\n", false, 200000, 0x100,
       with(DIALOG_STANDARD, 0, 0, 0, 0, 0), IDYES, 0x101, {}, {}},
      {"protocol 6, erase", "player_protocol = 6.1\n", false, 200000, 0x100, with(DIALOG_STANDARD, 0, 0, 1, 1, 0),
       IDYES, 0x10F, {}, {FALSE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::MakeFirmwareFiles({2, 0, 0}, c.headerFlags, c.imageSize);
    ASSERT_TRUE(kvtest::PlugPlayer(c.settings));
    // Has to come after the plug, which provides the player, and before the search looks at its
    // store.
    kvtest::Player()->Model().janusStoreBad = c.janusBad;
    ScriptedHost host;
    host.answer = c.answer;
    CKvUpdateRun run(&updater_, &host);
    // ComputeUpdateFlags() writes to the options it is given, so it gets a copy and the table
    // stays constant.
    KvStartOptions options = c.options;
    EXPECT_EQ(run.ComputeUpdateFlags(&options), ERR_SUCCESS);
    EXPECT_EQ(run.GetFlags(), c.flags) << std::hex << run.GetFlags();
    EXPECT_EQ(host.asked, c.asked);
    EXPECT_EQ(host.accepted, c.accepted);
    // An accepted format turns the format option on even where the box was off, as in the
    // erasemedia row.
    if (!c.accepted.empty()) {
      EXPECT_TRUE(options.formatDataArea);
    }
    updater_.CloseDevices();
  }
}

TEST_F(UpdateRunTest, SearchOutcomes) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  ScriptedHost host;
  KvStartOptions options = Options(DIALOG_STANDARD);
  {
    ASSERT_TRUE(kvtest::PlugPlayer("player = none\n"));
    CKvUpdateRun run(&updater_, &host);
    EXPECT_EQ(run.ComputeUpdateFlags(&options), ERR_NOT_CONNECTED_START);
    EXPECT_EQ(run.GetFlags(), 0);
  }
  {
    // The quit event ends it with nothing to do.
    ASSERT_TRUE(kvtest::PlugPlayer(""));
    SetEvent(quit_);
    CKvUpdateRun run(&updater_, &host);
    EXPECT_EQ(run.ComputeUpdateFlags(&options), ERR_SUCCESS);
    EXPECT_EQ(run.GetFlags(), 0);
    ResetEvent(quit_);
    updater_.CloseDevices();
  }
  {
    // Media without a table, met in updater mode after the download: the
    // search says so, and the run goes on to write one.
    ASSERT_TRUE(kvtest::PlugPlayer("player_face = recovery_hid\n"));
    kvtest::Player()->Model().EraseMedia(true);
    CKvUpdateRun run(&updater_, &host);
    KvStartOptions format = options;
    format.formatDataArea = TRUE;
    EXPECT_EQ(run.ComputeUpdateFlags(&format), ERR_SUCCESS);
    EXPECT_EQ(run.GetFlags(), 0x1CB) << std::hex << run.GetFlags();
    updater_.CloseDevices();
  }
  {
    // A failing search is the result: here the images cannot be read.
    ASSERT_TRUE(kvtest::PlugPlayer(""));
    std::remove("firmware.qd");
    CKvUpdateRun run(&updater_, &host);
    EXPECT_EQ(run.ComputeUpdateFlags(&options), ERR_FIRMWARE_FILE_OPEN);
    EXPECT_EQ(run.GetFlags(), 0);
  }
  {
    // A text firmware file cut before its marker: its own status, not "not connected".
    ASSERT_TRUE(kvtest::PlugPlayer(""));
    const std::string cut = "Product Version: 2.0.0\nComponent Version: 2.0.0\n";
    WriteBytesFile("firmware.qd", std::vector<uint8_t>(cut.begin(), cut.end()));
    CKvUpdateRun run(&updater_, &host);
    EXPECT_EQ(run.ComputeUpdateFlags(&options), ERR_FIRMWARE_FILE_READ);
    EXPECT_EQ(run.GetFlags(), 0);
  }
}

// 3631 only when the box is ticked, the build asks for it and /default is
// not given; the built-in configuration does not.
TEST_F(UpdateRunTest, FormatConfirmationFollowsTheBuild) {
  ScriptedHost host;
  // With the host set to No, a TRUE from ConfirmFormat() cannot come from its answer.
  host.answer = IDNO;
  CKvUpdateRun run(&updater_, &host);
  KvStartOptions options = Options(DIALOG_STANDARD);
  options.formatDataArea = TRUE;
  EXPECT_TRUE(run.ConfirmFormat(options));
  EXPECT_TRUE(host.asked.empty());
}

}  // namespace

namespace {

class UpdateRunStepsTest : public UpdateRunTest {
 protected:
  // The whole run as the Start action makes it; the status.
  ErrorCode RunAll(KvStartOptions options, ScriptedHost* host, UpdateFlags* flags) {
    CKvUpdateRun run(&updater_, host);
    ErrorCode rc = run.ComputeUpdateFlags(&options);
    // A zero word, after a No or a quit, means there is nothing to do. The chip reset below is
    // still called.
    if (rc == ERR_SUCCESS && run.GetFlags() != 0) {
      rc = run.Update();
      // Called even if Update() failed. Finish() then takes that status and returns the one for
      // the whole run.
      run.NotifyMediaInserted();
      rc = run.Finish(rc);
    }
    // The flag word is read only after Finish(), which can replace it: SecondPass computes 0x10F
    // and ends with 0x0C0.
    run.ResetChip();
    *flags = run.GetFlags();
    return rc;
  }
  std::vector<kvsim::ResetKind> Resets() {
    std::vector<kvsim::ResetKind> out;
    for (const auto& r : kvtest::Player()->Model().resets) out.push_back(r.kind);
    return out;
  }
  // A file on the player's data volume, found through a search first.
  std::wstring PutOnPlayer(const wchar_t* name, DWORD attributes) {
    // The search is needed only for the drive letter, so the devices are closed again before the
    // file is made and the run opens them itself.
    updater_.FindDevice(1);
    wchar_t letter = static_cast<wchar_t>(updater_.GetDataDriveLetter());
    updater_.CloseDevices();
    std::wstring path = std::wstring(1, letter) + L":\\" + name;
    // CREATE_NEW fails if the file exists, so a leftover cannot pass for this one.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, "settings", 8, &written, NULL);
    CloseHandle(f);
    // Comes after the write, since a read-only file cannot be opened for writing.
    SetFileAttributesW(path.c_str(), attributes);
    return path;
  }
};

// The settings file goes after an update that keeps the data area, read-only
// or not, and stays after one that formats it anew anyway.
TEST_F(UpdateRunStepsTest, SettingsFileIsDeletedAfterAFirmwareOnlyUpdate) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  ASSERT_TRUE(kvtest::PlugPlayer("player_hds = a.hds\n"));
  // DeleteFileW refuses a read-only file, so the attribute has to be lifted before the delete can
  // work.
  std::wstring path = PutOnPlayer(L"SETTINGS.DAT", FILE_ATTRIBUTE_READONLY);
  // Without this the check after the run would also pass for a file that was never there.
  ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  ScriptedHost host;
  UpdateFlags flags = 0;
  EXPECT_EQ(RunAll(Options(DIALOG_STANDARD), &host, &flags), ERR_SUCCESS);
  EXPECT_EQ(flags, 0x001);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(host.reported.empty());
  EXPECT_EQ(Resets(), std::vector<kvsim::ResetKind>({kvsim::ResetKind::kChipReset}));
  // Both notices name the data drive's root.
  auto notices = kvsim::Shell::Get().Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].events, static_cast<uint32_t>(SHCNE_MEDIAREMOVED));
  EXPECT_EQ(notices[1].events, static_cast<uint32_t>(SHCNE_MEDIAINSERTED | SHCNE_UPDATEDIR | SHCNE_FREESPACE));
  // The first three characters are the letter, the colon and the backslash.
  EXPECT_EQ(notices[0].path, path.substr(0, 3));
}

// A settings file that cannot go is reported, with the system's reason kept
// for the report's details; the update itself succeeded.
TEST_F(UpdateRunStepsTest, ASettingsFileThatCannotBeDeletedIsReported) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  ASSERT_TRUE(kvtest::PlugPlayer("player_hds = a.hds\n"));  // a volume with a file system
  updater_.FindDevice(1);
  const std::wstring path = std::wstring(1, static_cast<wchar_t>(updater_.GetDataDriveLetter())) + L":\\SETTINGS.DAT";
  updater_.CloseDevices();
  // A folder of that name: found, but no file to delete.
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  ScriptedHost host;
  UpdateFlags flags = 0;
  EXPECT_EQ(RunAll(Options(DIALOG_STANDARD), &host, &flags), ERR_SUCCESS);
  EXPECT_EQ(flags, 0x001);
  EXPECT_EQ(host.reported, std::vector<ErrorCode>({ERR_DELETE_SETTINGS}));
  EXPECT_EQ(updater_.m_error->GetError(), ERR_DELETE_SETTINGS);
  EXPECT_EQ(updater_.m_error->GetSystemError(), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(log_.Has(L"Deleted the settings file on the player."));
}

// A newer player is reset to updater mode once more after an erase and has
// its stores initialised then; one that never comes back ends the wait on
// its bound with "not connected".
TEST_F(UpdateRunStepsTest, SecondPass) {
  kvtest::MakeFirmwareFiles({2, 0, 0}, 0x100);
  KvStartOptions options = Options(DIALOG_STANDARD);
  options.eraseMedia = TRUE;
  options.useDefaults = TRUE;
  ScriptedHost host;
  UpdateFlags flags = 0;
  ASSERT_TRUE(kvtest::PlugPlayer("player_protocol = 6.1\n"));
  EXPECT_EQ(RunAll(options, &host, &flags), ERR_SUCCESS);
  EXPECT_EQ(flags, 0x0C0);
  EXPECT_EQ(Resets(), std::vector<kvsim::ResetKind>({kvsim::ResetKind::kResetToUpdater, kvsim::ResetKind::kChipReset}));
  EXPECT_EQ(kvtest::Player()->Model().janusInitCount, 1u);
  EXPECT_EQ(kvtest::Player()->Model().dataStoreInitCount, 1u);
  EXPECT_GT(host.pumps, 0);
  updater_.CloseDevices();

  // Minor 0: only the reset and the wait.
  ASSERT_TRUE(kvtest::PlugPlayer("player_protocol = 6.0\n"));
  EXPECT_EQ(RunAll(options, &host, &flags), ERR_SUCCESS);
  EXPECT_EQ(flags, 0x10F);
  EXPECT_EQ(kvtest::Player()->Model().janusInitCount, 0u);
  updater_.CloseDevices();

  // The quit event ends the wait with nothing failed.
  ASSERT_TRUE(kvtest::PlugPlayer("player_protocol = 6.1\nplayer_return_delay = 100000000\n"));
  log_.onLine = [this](const std::wstring& line) {
    if (line == L"Resetting the player to updater mode for the store initialisation.") SetEvent(quit_);
  };
  EXPECT_EQ(RunAll(options, &host, &flags), ERR_SUCCESS);
  EXPECT_FALSE(log_.Has(L"The player did not come back in updater mode within 2 minutes."));
  log_.onLine = nullptr;
  ResetEvent(quit_);
  updater_.CloseDevices();

  ASSERT_TRUE(kvtest::PlugPlayer("player_protocol = 6.1\nplayer_return_delay = 100000000\n"));
  DWORD start = GetTickCount();
  EXPECT_EQ(RunAll(options, &host, &flags), ERR_NOT_CONNECTED);
  EXPECT_GE(GetTickCount() - start, static_cast<DWORD>(CKvUpdateRun::SECOND_PASS_LIMIT_MS));
  EXPECT_TRUE(log_.Has(L"The player did not come back in updater mode within 2 minutes."));
}

// A reply cut short on the way is no answer of the player: neither a cut
// table nor a cut version may cost the player its DRM drive or its
// licence files. A whole table shorter than the buffer is still a table.
TEST_F(UpdateRunStepsTest, ShortRepliesNeverCostTheLicences) {
  const char kLicences[] = "player_hds = A.HDS\nplayer_hds = DRM\\B.hds | 3000\n";
  const struct {
    const char* name;
    kvsim::Fault fault;
    bool afterFlags;  // struck from the update's start on, else from the search's end
    ErrorCode rc;
    UpdateFlags flags;
  } cases[] = {
      {"table cut to 10 bytes", kvsim::Fault::ShortReply(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE, 10), false,
       ERR_INCOMPLETE_DATA, 0x001},
      {"whole table of 7 entries", kvsim::Fault::ShortReply(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE, 2 + 11 * 7),
       false, ERR_SUCCESS, 0x183},
      {"every version read of the update empty",
       kvsim::Fault::ShortReply(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_PROTOCOL_VERSION, 0), true, ERR_SUCCESS, 0x183},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    kvtest::MakeFirmwareFiles({2, 0, 0});
    ASSERT_TRUE(kvtest::PlugPlayer(kLicences));
    kvsim::PlayerModel& model = kvtest::Player()->Model();
    kvsim::LogicalDrive* janus = model.FindDriveByTag(HiddenData_t, TAG_JANUS);
    ASSERT_NE(janus, nullptr);
    std::vector<u8> drm(janus->sectorSize, 0x5A);
    ASSERT_TRUE(model.WriteSector(*janus, 3, drm.data()));
    const std::map<uint64_t, std::vector<uint8_t>> drmBefore = janus->sectors;

    kvsim::Fault fault = c.fault;
    fault.times = c.afterFlags ? 0 : 1;
    auto strike = [&] { kvtest::Player()->GetResponder().AddFault(fault); };
    ScriptedHost host;
    if (!c.afterFlags) host.onSearchEnded = strike;
    KvStartOptions options = Options(DIALOG_STANDARD);
    options.formatDataArea = TRUE;
    CKvUpdateRun run(&updater_, &host);
    ErrorCode rc = run.ComputeUpdateFlags(&options);
    if (rc == ERR_SUCCESS && run.GetFlags() != 0) {
      if (c.afterFlags) strike();
      rc = run.Update();
      run.NotifyMediaInserted();
      rc = run.Finish(rc);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(run.GetFlags(), c.flags) << std::hex << run.GetFlags();
    if (c.rc != ERR_SUCCESS) {
      int erases = 0;
      for (const kvsim::Exchange& e : kvtest::Player()->GetResponder().Exchanges())
        if (e.Opcode() == KVRX_OP_VENDOR_WRITE &&
            (e.SubCommand() == KVRX_CMD_ERASE_LOGICAL_MEDIA || e.SubCommand() == KVRX_CMD_ERASE_LOGICAL_DRIVE))
          ++erases;
      EXPECT_EQ(erases, 0);
    } else {
      bool restored = false;
      for (const std::wstring& line : log_.lines)
        restored = restored || line.rfind(L"  Restoring 2 licence files from ", 0) == 0;
      EXPECT_TRUE(restored);
    }
    updater_.CloseDevices();

    janus = model.FindDriveByTag(HiddenData_t, TAG_JANUS);
    ASSERT_NE(janus, nullptr);
    EXPECT_TRUE(janus->sectors == drmBefore) << "the DRM drive changed";
    kvsim::LogicalDrive* data = model.DataVolume(0);
    ASSERT_NE(data, nullptr);
    std::vector<u8> mbr(data->sectorSize);
    model.ReadSector(*data, 0, mbr.data());
    u64 first = mbr[510] == 0x55 && mbr[0x1C2] ? (mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16) : 0;
    kvsim::FatVolume volume(kvtest::Player()->Msc().Lun(0)->Target(), first, data->sectorCount - first);
    for (const kvsim::PlayerFileSetting& f : kvsim::Machine::Get().GetPlayerSettings().licenceFiles) {
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(volume.IsValid() && volume.Read(f.path, &bytes) == 0 &&
                  bytes == kvsim::LicenceFileContent(f.path, f.bytes))
          << kvtest::Narrow(f.path) << " lost";
    }
  }
}

}  // namespace

namespace {

// A media lock that fails ends the run before anything is written; a lock
// taken is given back even when the update fails, so that the volume is not
// left unusable.
TEST_F(UpdateRunStepsTest, AFailedLockOrUpdateLeavesTheMediaUnlocked) {
  struct Case {
    const char* name;
    bool lockRefused;
    std::string settings;
    bool erased;
  } cases[] = {{"lock refused", true, "", false},
               {"erase refused", false, "player_fault = check | C1 07 | 0x0206\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::MakeFirmwareFiles({2, 0, 0});
    ASSERT_TRUE(kvtest::PlugPlayer("player_version = 0x50 | 1.0.0\n" + c.settings));
    KvStartOptions options = Options(DIALOG_STANDARD);
    options.eraseMedia = TRUE;
    options.useDefaults = TRUE;
    ScriptedHost host;
    CKvUpdateRun run(&updater_, &host);
    ASSERT_EQ(run.ComputeUpdateFlags(&options), ERR_SUCCESS);
    std::shared_ptr<kvsim::Disk> volume = kvtest::Player()->Msc().Lun(0);
    ASSERT_NE(volume, nullptr);
    if (c.lockRefused) volume->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, ERROR_ACCESS_DENIED, 0));
    progress_.tasks.clear();
    ErrorCode rc = run.Update();
    EXPECT_NE(rc, ERR_SUCCESS);
    EXPECT_EQ(progress_.Saw(TASK_ERASING), c.erased);
    const kvsim::LogicalDrive* main = kvtest::Player()->Model().FindDriveByTag(System_t, TAG_APP_IMAGE_1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->componentVersion, kvsim::Version({1, 0, 0}));
    progress_.tasks.clear();
    EXPECT_EQ(run.Finish(rc), rc);
    EXPECT_TRUE(progress_.Saw(TASK_UNLOCKING_DRIVES));
    EXPECT_EQ(volume->OpenHandles(), 0u);
    updater_.CloseDevices();
  }
}

}  // namespace
