#include <gtest/gtest.h>

#include <vector>

#include "firmware_files.h"
#include "temp_folder.h"
#include "updater.h"
#include "vendor_commands.h"

namespace {

// Keeps the text of each logged line and answers with a code other than ERR_SUCCESS, so a test can
// tell the logger's result from the one the updater gives when it has no logger.
class RecordingLogger : public CKvBaseToLogger {
 public:
  ErrorCode Log(CString text) override {
    lines.push_back(text.str());
    return ERR_NO_ERROR_TEXT;
  }
  std::vector<std::wstring> lines;
};

TEST(CKvUpdater, StartsWithoutDeviceOrLinks) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_EQ(updater.GetLastError(), 0);
  EXPECT_EQ(updater.GetObjName(), "CKvUpdater");
  EXPECT_EQ(updater.GetConfigInfo(), &config);
  EXPECT_EQ(updater.GetLanguage(), ::GetUserDefaultLangID());
  EXPECT_EQ(updater.m_cmdLine, nullptr);
  EXPECT_EQ(updater.m_resource, nullptr);
  EXPECT_EQ(updater.m_logger, nullptr);
  EXPECT_EQ(updater.m_progress, nullptr);
  EXPECT_EQ(updater.m_stopEvent, nullptr);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(updater.m_error, nullptr);
  EXPECT_EQ(updater.m_error->GetError(), 0);
}

TEST(CKvUpdater, SettersStoreTheLinks) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  CKvBaseToCmdLineProcessor cmdLine;
  RecordingLogger logger;
  updater.SetCmdLine(&cmdLine);
  updater.SetLogger(&logger);
  updater.SetLanguage(0x0407);
  EXPECT_EQ(updater.m_cmdLine, &cmdLine);
  EXPECT_EQ(updater.m_logger, &logger);
  EXPECT_EQ(updater.GetLanguage(), 0x0407);
}

TEST(CKvUpdater, WithoutALoggerNothingIsLogged) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_EQ(updater.Log(L"dropped"), ERR_SUCCESS);
  RecordingLogger logger;
  updater.SetLogger(&logger);
  EXPECT_EQ(updater.Log(L"kept"), ERR_NO_ERROR_TEXT);  // the logger's own result
  EXPECT_EQ(logger.lines, std::vector<std::wstring>({L"kept"}));
}

TEST(CKvUpdater, StopIsAskedOnlyThroughASetEvent) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  // The handle is still null here, and that counts as no stop requested.
  EXPECT_FALSE(updater.IsStopSet());
  // The dialog hands over INVALID_HANDLE_VALUE when its event is missing.
  updater.m_stopEvent = INVALID_HANDLE_VALUE;
  // This value is not null, and Windows also uses it as the pseudo handle of the current process,
  // so a null test alone would not catch it.
  EXPECT_FALSE(updater.IsStopSet());
  // The second argument, TRUE, makes the event manual-reset: a successful wait leaves it set. With
  // an auto-reset event, a wait inside the first IsStopSet would clear it and the last check would
  // fail.
  HANDLE quit = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  updater.m_stopEvent = quit;
  EXPECT_FALSE(updater.IsStopSet());
  ::SetEvent(quit);
  EXPECT_TRUE(updater.IsStopSet());
  EXPECT_TRUE(updater.IsStopSet());  // testing it does not consume it
  ::CloseHandle(quit);
}

}  // namespace

namespace {

// Without a mass-storage object nothing is dereferenced: the update steps
// say so, the version and reset queries too, the others answer 0 and keep
// what the caller had.
TEST(CKvUpdater, WithoutADeviceNoCallReachesOne) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  EXPECT_EQ(updater.UpdateMedia(0x00F), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(updater.SetProgressRange(0x003), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(updater.LockMedia(), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(updater.UnlockMedia(), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(updater.UpdateSystemDriveSizes(), ERR_DEVICE_NOT_INITIALIZED);
  int outdated = 7;
  EXPECT_EQ(updater.IsAllocationTableOutdated(&outdated), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(outdated, 0);

  CKvVersionInfoPtrArray* current = nullptr;
  CKvVersionInfoPtrArray* upgrade = nullptr;
  EXPECT_EQ(updater.GetVersionArrays(&current, &upgrade), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(current, nullptr);
  CKvVersionInfo product("CKvVersionInfo"), component("CKvVersionInfo");
  EXPECT_EQ(updater.GetDeviceVersions(&product, &component), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(updater.ChipReset(), ERR_DEVICE_NOT_INITIALIZED);
  u8 janus = 9;
  EXPECT_EQ(updater.GetJanusStatus(&janus), ERR_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(janus, 9);

  EXPECT_EQ(updater.GetDataDriveLetter(), 0);
  updater.DetachDrives();
  u32 v32 = 5;
  u64 v64 = 5;
  u16 v16 = 5;
  EXPECT_EQ(updater.GetMediaType(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetExternalRamSize(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetVirtualRamSize(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetMediaPageSize(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetMediaMakerId(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetMediaChipSelects(&v32), ERR_SUCCESS);
  EXPECT_EQ(updater.GetMediaCapacity(&v64), ERR_SUCCESS);
  EXPECT_EQ(updater.GetMediaNandId(&v64), ERR_SUCCESS);
  EXPECT_EQ(updater.GetChipSerialNumberSize(&v16), ERR_SUCCESS);
  EXPECT_EQ(updater.GetChipMajorRevId(&v16), ERR_SUCCESS);
  EXPECT_EQ(v32, 5u);
  EXPECT_EQ(v64, 5u);
  EXPECT_EQ(v16, 5u);
  CKvByteArray serial(0, "CKvByteArray");
  EXPECT_EQ(updater.GetChipSerialNumber(&serial), ERR_SUCCESS);
  u8 major = 9, minor = 9;
  EXPECT_EQ(updater.GetProtocolMajor(&major), ERR_SUCCESS);
  EXPECT_EQ(updater.GetProtocolMinor(&minor), ERR_SUCCESS);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);

  wchar_t root[4] = {L'?', L'?', L'?', L'?'};
  wchar_t fs[16] = L"stale";
  u32 sectors = 1;
  u16 sectorSize = 1;
  EXPECT_EQ(updater.GetDataDriveVolumeInfo(0, root, fs, 16, &sectors, &sectorSize), ERR_SUCCESS);
  EXPECT_EQ(root[1], L':');
  EXPECT_EQ(root[2], L'\0');
  EXPECT_EQ(sectors, 1u);
  // No letter: no volume is asked (an empty root is the current drive's),
  // and no earlier name stays behind.
  EXPECT_EQ(fs[0], L'\0');
}

TEST(CKvUpdater, RomIdOverrideWinsWithOrWithoutADevice) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  u16 rom = 3;
  // An override of 0 means none: rom keeps its 3. With 14 the call writes 14.
  g_romIdOverride = 0;
  EXPECT_EQ(updater.GetRomRevId(&rom), ERR_SUCCESS);
  EXPECT_EQ(rom, 3);
  g_romIdOverride = 14;
  EXPECT_EQ(updater.GetRomRevId(&rom), ERR_SUCCESS);
  EXPECT_EQ(rom, 14);
  // The global outlives this test, so a leftover 14 would reach later tests in the same process.
  // The checks above are EXPECTs, which do not return early, so this line is reached even when one
  // fails.
  g_romIdOverride = 0;
}

TEST(CKvUpdater, ModeTests) {
  struct Case {
    DeviceMode mode;
    // The flags stand in the order of the checks in the loop. The MTP row, for example, sets
    // found, mtpOrLimited and mtp. A recovery class player does not count as found, though a HID
    // one does.
    BOOL found, mtpOrLimited, recoveryClass, hid, updater, mtp, hostlink, limited;
  } cases[] = {
      {MODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0},          {MODE_RECOVERY_CLASS, 0, 0, 1, 0, 0, 0, 0, 0},
      {MODE_MTP, 1, 1, 0, 0, 0, 1, 0, 0},           {MODE_HOSTLINK_MSC, 1, 0, 0, 0, 0, 0, 1, 0},
      {MODE_LIMITED_MSC, 1, 1, 0, 0, 0, 0, 0, 1},   {MODE_UPDATER_MSC, 1, 0, 0, 0, 1, 0, 0, 0},
      {MODE_HID, 1, 0, 0, 1, 0, 0, 0, 0},
  };
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    updater.SetDeviceMode(c.mode);
    EXPECT_EQ(updater.IsDeviceFound(), c.found);
    EXPECT_EQ(updater.IsMtpOrLimitedMsc(), c.mtpOrLimited);
    EXPECT_EQ(updater.IsRecoveryClass(), c.recoveryClass);
    EXPECT_EQ(updater.IsHid(), c.hid);
    EXPECT_EQ(updater.IsUpdaterMsc(), c.updater);
    EXPECT_EQ(updater.IsMtp(), c.mtp);
    EXPECT_EQ(updater.IsHostlinkMsc(), c.hostlink);
    EXPECT_EQ(updater.IsLimitedMsc(), c.limited);
  }
  updater.SetDeviceMode(MODE_NONE);
}

// Without firmware files every image is 0.0.0: no error, one version per
// system drive for the caller, the cache serving the main version after.
TEST(CKvUpdater, FirmwareVersionsWithoutFiles) {
  CKvConfigInfo config;
  CKvUpdater updater(&config, "CKvUpdater");
  CKvVersionInfo main("CKvVersionInfo");
  // A major version of 9 beforehand makes the 0 read back below evidence that the call filled it
  // in.
  main.SetMajor(9, false);
  CKvVersionInfoPtrArray* versions = nullptr;
  ASSERT_EQ(updater.GetFirmwareVersions(&main, &versions), ERR_SUCCESS);
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions->GetCount(), 3u);
  EXPECT_EQ(main.GetMajor(), 0);
  // The array belongs to the caller, who has to delete it.
  delete versions;
  CKvVersionInfo again("CKvVersionInfo");
  again.SetMajor(9, false);
  EXPECT_EQ(updater.GetMainFirmwareVersion(&again), ERR_SUCCESS);
  EXPECT_EQ(again.GetMajor(), 0);
}

// A version read from an image bound into the program is marked as such,
// one from a file is not.
TEST(CKvUpdater, FirmwareVersionsMarkTheBoundImages) {
  TempWorkFolder work("kvversions_");
  CKvConfigInfo config;
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "bound");
    if (file) WriteBytesFile("firmware.qd", std::vector<u8>(600, 0x5A));
    CKvUpdater updater(&config, "CKvUpdater");
    updater.SetLanguage(0x0411);  // the language this program binds firmware.qd for
    CKvVersionInfoPtrArray* versions = nullptr;
    ASSERT_EQ(updater.GetFirmwareVersions(nullptr, &versions), ERR_SUCCESS);
    ASSERT_NE(versions, nullptr);
    for (unsigned i = 0; i < versions->GetCount(); ++i) {
      CKvVersionInfo* v = nullptr;
      ASSERT_EQ(versions->GetAt(i, &v), ERR_SUCCESS);
      EXPECT_EQ(v->IsEmbedded(), file ? 0 : 1) << i;
    }
    delete versions;
  }
}

}  // namespace
