// The long steps of an update on the mass-storage device against the
// simulated player: the step count, the firmware write with its waits on
// the simulated clock, the Janus drive, the data-drive formats, the
// licence-file save and restore under failures, the second data drive and
// the store initialisations on worker threads. What reaches the player's
// volumes is read back with mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "fat_volume.h"
#include "fsck_remarks.h"
#include "firmware_files.h"
#include "fw_maker.h"
#include "machine.h"
#include "player_faces.h"
#include "temp_folder.h"
#include "transport_doubles.h"
#include "updater.h"
#include "usb_msc_dev.h"
#include "volumes.h"

namespace {

typedef std::vector<u8> Bytes;

// Records what the device reports while it runs: each task with its step count, and the simulated
// time of each pump. Both lists grow through the test unless it clears them, and Plug does not.
class ClockProgress : public CKvProgress {
 public:
  ClockProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode code, int steps) override { tasks.push_back({code, steps}); }
  void SetTaskIndexed(TaskCode base, int steps, int index) override { tasks.push_back({base + index, steps}); }
  // The store initialisations pump here from the caller while the transport's
  // wait loop pumps from their worker.
  int PumpIfNotQuit(int) override {
    std::lock_guard<std::mutex> hold(lock);
    pumps.push_back(kvsim::ClockNow());
    return 1;  // a quit request stops none of these steps
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  int StepsOf(int code) const {
    for (const auto& t : tasks)
      if (t.first == code) return t.second;
    return -1;
  }
  std::vector<std::pair<int, int>> tasks;
  std::vector<uint64_t> pumps;
  std::mutex lock;
};

// Runs the command and returns its stdout and stderr together. A non-zero exit status adds the
// [failed] mark, which callers search for, as no separate status is returned.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  if (pclose(p) != 0) out += "\n[failed]";
  return out;
}

// What fsck.fat says beyond its banner and summary, but for the remarks on
// the boot sector's label field, which the boot-area builder leaves out.
std::string Remarks(const std::string& fsck) {
  return FsckRemarks(fsck, {"fsck.fat ", "Volume label '", "Label '", "  Auto-copying volume label",
                             "  Auto-removing label", "Leaving filesystem unchanged.", "[failed]"});
}

Bytes ReadHostFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::filesystem::path& path, const Bytes& data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The term i * 7 repeats every 256 bytes, so i >> 9 makes neighbouring 512-byte sectors differ:
// with seed 1, byte 0 is 1 and byte 512 is 2. Two neighbours written in the wrong order then show
// up.
Bytes Pattern(size_t n, u8 seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(seed + i * 7 + (i >> 9));
  return b;
}

// Small data volumes keep the formats quick.
const char kTable[] =
    "player_drive = system | 0x50 | 1M\n"
    "player_drive = data | 0x0A | 8M\n"
    "player_drive = hidden | 0x0B | 1M\n"
    "player_drive = hidden | 0x0C | 1M\n"
    "player_drive = system | 0x60 | 1M\n"
    "player_drive = system | 0x70 | 1M\n";
// Plug searches the settings for this exact text to decide whether to add drive 0x1A to the
// device, so the number here and the one there must agree.
const char kSecondData[] = "player_drive = data | 0x1A | 8M\n";
const char kLicences[] =
    "player_hds = A.HDS\n"
    "player_hds = DRM\\B.hds | 3000\n"
    "player_hds = DRM\\Deep\\C.hds | 70000\n";

// Each test plugs in a player built from settings text, runs steps of the device on it and
// inspects the result through the player's model, the host work folder, the log and the progress
// record. Machine and Storage are shared by all tests, so Plug and the destructor reset them.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : folder("kvstore_"), updater(&config, "CKvUpdater") {
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
    updater.SetDeviceMode(MODE_UPDATER_MSC);
  }
  ~StoreTest() override {
    // The device goes first, while the player and the machine it works on still exist; the resets
    // then keep settings and faults from reaching the next test.
    device.reset();
    kvsim::Machine::Get().Reset();
    kvsim::Storage::Get().Reset();
  }

  void MakeFirmware(u32 imageSize) {
    Bytes file = MakeFirmwareFile(kvmkfw::Format::kExtHeader, imageSize, true);
    ASSERT_FALSE(HasFailure());
    WriteHostFile(folder.path() / "firmware.qd", file);
  }

  // Swaps in a new player and device. The order matters: the old device is dropped first, the
  // settings go to the machine before the storage is reset, and the player is fetched after that,
  // since the earlier pointer belongs to the previous setup. The work folder, config, log and
  // progress record carry over.
  void Plug(const std::string& settings, bool firmware = true) {
    device.reset();
    std::filesystem::remove(folder.path() / "firmware.qd");
    if (firmware) MakeFirmware(100000);
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetClockSpeed(1000);
    int bad = 0;
    ASSERT_TRUE(kvsim::Machine::Get().Apply(settings, &bad)) << "line " << bad;
    kvsim::Storage::Get().Reset();
    player = kvsim::Storage::Get().Player();
    ASSERT_NE(player, nullptr);
    device.reset(new CKvUsbMscDev(&updater, "CKvUsbMscDev"));
    ASSERT_EQ(device->GetLastError(), ERR_SUCCESS);
    if (settings.find(kSecondData) != std::string::npos) {
      ASSERT_EQ(device->AddDataDrive(0x1A), ERR_SUCCESS);
    }
  }

  // As the update stands before its long steps: opened and locked.
  void OpenAndLock() {
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    ASSERT_EQ(device->LockMedia(), ERR_SUCCESS);
  }

  kvsim::PlayerModel& Model() { return player->Model(); }
  kvsim::Responder& Responder() { return player->GetResponder(); }

  // Counts the commands that reached the player since its log was last cleared, refused ones
  // included; a command held back on the host does not appear.
  size_t SentCount(u8 sub) {
    size_t n = 0;
    for (const kvsim::Exchange& e : Responder().Exchanges())
      if (e.Opcode() == KVRX_OP_VENDOR_WRITE && e.SubCommand() == sub) ++n;
    return n;
  }

  // Data volume lun as the player holds it, from its partition on, as an
  // image file for mtools.
  std::string VolumeImage(unsigned lun) {
    kvsim::LogicalDrive& d = *Model().DataVolume(lun);
    Bytes mbr(d.sectorSize);
    EXPECT_TRUE(Model().ReadSector(d, 0, mbr.data()));
    // The first partition entry begins at 0x1BE and its start sector is the four bytes from 0x1C6,
    // low byte first: 3F 00 00 00 gives 63.
    u64 first = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | static_cast<u64>(mbr[0x1C9]) << 24;
    std::string path = (folder.path() / ("volume" + std::to_string(lun) + ".img")).string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    Bytes s(d.sectorSize);
    // Copying from the partition's start puts the boot sector at the head of the image, so mtools
    // and fsck.fat need no offset.
    for (u64 n = first; n < d.sectorCount; ++n) {
      EXPECT_TRUE(Model().ReadSector(d, n, s.data()));
      f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    return path;
  }

  // A file of the image, read by mtools.
  Bytes MtoolsRead(const std::string& image, const std::string& path) {
    std::filesystem::path out = folder.path() / "mtools.out";
    // Without this a failed copy could return the file left by the previous call.
    std::filesystem::remove(out);
    std::string said = Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image + " ::" + path + " " + out.string());
    EXPECT_EQ(said.find("[failed]"), std::string::npos) << path << ": " << said;
    return ReadHostFile(out);
  }

  std::string MtoolsAttributes(const std::string& image, const std::string& path) {
    return Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + image + " ::" + path);
  }

  // The player's data volume 0 as its own firmware sees it.
  std::unique_ptr<kvsim::FatVolume> PlayerVolume() {
    std::shared_ptr<kvsim::Disk> lun = player->Msc().Lun(0);
    kvsim::LogicalDrive& d = *Model().DataVolume(0);
    Bytes mbr(d.sectorSize);
    Model().ReadSector(d, 0, mbr.data());
    // Without the signature byte or a partition type the volume is taken to begin at sector 0.
    // Three bytes of the start sector are enough for starts below 16777216.
    u64 first = mbr[510] == 0x55 && mbr[0x1C2] ? (mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16) : 0;
    return std::unique_ptr<kvsim::FatVolume>(new kvsim::FatVolume(lun->Target(), first, d.sectorCount - first));
  }

  bool LoggedWith(const std::wstring& part) {
    for (const std::wstring& l : log.lines)
      if (l.find(part) != std::wstring::npos) return true;
    return false;
  }

  std::filesystem::path Hds() { return folder.path() / "HDS"; }

  TempWorkFolder folder;
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  RecordingLog log;
  ClockProgress progress;
  kvsim::PlayerFaces* player = nullptr;
  std::unique_ptr<CKvUsbMscDev> device;
};

TEST_F(StoreTest, LicenceFileSettingsReadOrRefused) {
  const struct {
    const char* line;
    bool good;
  } cases[] = {
      {"player_hds = A.HDS", true},
      {"player_hds = DRM\\B.hds | 2K", true},
      {"player_hds = A.HDS | 2X", false},
      {"player_hds = | 2K", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    kvsim::Machine::Get().Reset();
    EXPECT_EQ(kvsim::Machine::Get().Apply(c.line), c.good);
  }
  kvsim::Machine::Get().Reset();
}

TEST_F(StoreTest, StepCountsOfTheFlagsAndThePlayer) {
  const struct {
    const char* settings;
    u8 fileSystem;
    u16 headerFlags;
    u16 flags;
    int steps;
  } cases[] = {
      {"", FS_DEFAULT, 0, 0x003, 26},  // the built-in table's example
      {"", FS_DEFAULT, 0, 0x001, 13},
      {"", FS_DEFAULT, 0, 0x101, 13},  // 0x100 and 0x010 count only with a format
      {"", FS_DEFAULT, 0, 0x011, 13},
      {"", FS_DEFAULT, 0, 0x021, 14},
      {"", FS_DEFAULT, 0, 0x009, 16},
      {"", FS_DEFAULT, 0, 0x112, 29},
      {"", FS_FAT32, 0, 0x002, 33},
      {"player_protocol = 6.0\n", FS_DEFAULT, 0, 0x002, 23},  // no Janus term
      {"player_protocol = 6.0\n", FS_DEFAULT, 0x100, 0x002, 26},
      {"player_protocol = 3.0\n", FS_DEFAULT, 0x100, 0x002, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " flags " + std::to_string(c.flags));
    Plug(c.settings);
    config.SetFileSystemType(c.fileSystem);
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    // The firmware reader sets them while the images are read.
    config.m_firmwareHeaderFlags = c.headerFlags;
    EXPECT_EQ(device->GetTotalSteps(c.flags), c.steps);
  }
  // Two data volumes: each has its format.
  Plug(std::string(kTable) + kSecondData);
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  EXPECT_EQ(device->GetTotalSteps(0x002), 2 * 3 + 4 + 3 * 2 + 2 * 10 + 3);
  // Two data drives in the table, one volume on the player: the drives
  // count three steps each, the formats only the volume found.
  Plug(kTable);
  ASSERT_EQ(device->AddDataDrive(0x1A), ERR_SUCCESS);
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  ASSERT_EQ(device->GetDataVolumeCount(), 1);
  EXPECT_EQ(device->GetTotalSteps(0x002), 2 * 3 + 4 + 3 * 2 + 10 + 3);
  config.SetFileSystemType(FS_DEFAULT);
  config.m_firmwareHeaderFlags = 0;
}

TEST_F(StoreTest, FirmwareWaitsNinetySecondsBeforeEachEraseAndVerifiesEveryDrive) {
  Plug("");
  OpenAndLock();
  ASSERT_EQ(device->EraseLogicalMedia(1), ERR_SUCCESS);
  ASSERT_EQ(device->SetAllocationTable(), ERR_SUCCESS);
  Responder().ClearExchanges();
  progress.pumps.clear();
  const uint64_t start = kvsim::ClockNow();
  ASSERT_EQ(device->WriteFirmware(), ERR_SUCCESS);
  // Three drives with a wait of 90 seconds each make 270000 ms of simulated time.
  EXPECT_GE(kvsim::ClockNow() - start, 3u * 90000u);
  EXPECT_EQ(SentCount(KVRX_CMD_ERASE_LOGICAL_DRIVE), 3u);
  // Pumped after every 1.5 s of the waits.
  size_t paced = 0;
  for (size_t i = 1; i < progress.pumps.size(); ++i)
    if (progress.pumps[i] - progress.pumps[i - 1] >= 1500) ++paced;
  // A wait of 90 seconds holds 60 intervals of 1.5 s, so three waits give 180; one interval per
  // wait may go missing, which leaves 177.
  EXPECT_GE(paced, 3u * 60u - 3u);
  for (int index = 3; index <= 5; ++index) EXPECT_EQ(progress.StepsOf(TASK_ERASE_IMAGE_BASE + index), 1);
  EXPECT_GT(progress.StepsOf(TASK_VERIFYING), 0);
}

TEST_F(StoreTest, AnImageThatCannotBeWrittenSendsNoErase) {
  Plug("", false);
  // Open fails for want of an image, yet the device stays usable for the lock and for
  // WriteFirmware, which must report the same code by itself.
  EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_FIRMWARE_FILE_OPEN);
  ASSERT_EQ(device->LockMedia(), ERR_SUCCESS);
  Responder().ClearExchanges();
  const uint64_t start = kvsim::ClockNow();
  EXPECT_EQ(device->WriteFirmware(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(SentCount(KVRX_CMD_ERASE_LOGICAL_DRIVE), 0u);
  EXPECT_LT(kvsim::ClockNow() - start, 90000u);
}

TEST_F(StoreTest, JanusDriveIsWrittenUnlessTheProtocolNoLongerNeedsIt) {
  for (int protocol : {5, 6}) {
    SCOPED_TRACE(protocol);
    Plug("player_protocol = " + std::to_string(protocol) + ".0\n");
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    Responder().ClearExchanges();
    progress.tasks.clear();
    EXPECT_EQ(device->InitJanusDrive(), ERR_SUCCESS);
    EXPECT_EQ(SentCount(KVRX_CMD_ERASE_LOGICAL_DRIVE), protocol == 5 ? 1u : 0u);
    EXPECT_EQ(progress.tasks.empty(), protocol == 6);
  }
}

TEST_F(StoreTest, EveryDataVolumeIsFormattedAndAFailedOneEndsTheFormats) {
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->GetDataVolumeCount(), 2);
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  for (unsigned lun = 0; lun < 2; ++lun) {
    std::string fsck = Shell("fsck.fat -n " + VolumeImage(lun));
    EXPECT_EQ(Remarks(fsck), "") << fsck;
  }
  EXPECT_TRUE(LoggedWith(L"Data Drive[1]"));
  ASSERT_EQ(device->UnlockMedia(), ERR_SUCCESS);

  // The second volume's physical drive refuses its lock: the format of
  // that volume fails, and so does the operation.
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  kvsim::StorageFault fault = kvsim::StorageFault::Fail(kvsim::StorageOp::kOpenPhysical, ERROR_ACCESS_DENIED, 0);
  player->Msc().Lun(1)->AddFault(fault);
  EXPECT_NE(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_TRUE(LoggedWith(L"  FAIL"));

  // The first one fails: the operation ends there, the second volume
  // untouched.
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  log.lines.clear();
  player->Msc().Lun(0)->AddFault(fault);
  EXPECT_NE(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_TRUE(LoggedWith(L"  FAIL"));
  EXPECT_FALSE(LoggedWith(L"Data Drive[1]"));
  EXPECT_TRUE(Model().DataVolume(1)->sectors.empty());
}

// Each Windows kind takes its own road through the format, and on Vista a
// raw write into a volume the file calls mounted needs that volume locked.
TEST_F(StoreTest, LicenceFilesSurviveTheFormatAndMtoolsReadsThemBack) {
  for (const char* windows : {"5.1.2600", "5.2.3790", "6.0.6002"}) {
    SCOPED_TRACE(windows);
    // The work folder outlives each round, and copies left from the round before would count as an
    // earlier save.
    std::filesystem::remove_all(Hds());
    Plug(std::string("windows = ") + windows + "\n" + kTable + kLicences);
    {
      // A licence-named file that is not hidden is not a licence file.
      std::unique_ptr<kvsim::FatVolume> v = PlayerVolume();
      // v is released at the end of this block, before the device opens and locks the same volume.
      ASSERT_TRUE(v->IsValid());
      ASSERT_EQ(v->Write(L"PLAIN.HDS", Bytes(10, 1)), 0u);
    }
    OpenAndLock();
    // The argument 0 saves to the host, and 1 restores to the player.
    ASSERT_EQ(device->SaveRestoreHds(0), ERR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(Hds() / "A.HDS"));
    EXPECT_TRUE(std::filesystem::exists(Hds() / "DRM" / "Deep" / "C.hds"));
    EXPECT_FALSE(std::filesystem::exists(Hds() / "PLAIN.HDS"));
    EXPECT_EQ(progress.StepsOf(TASK_SAVING_LICENSE), 6);

    ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
    // The format has emptied the volume, so the files found below come from this restore. The
    // local folder is removed once all of them are back.
    ASSERT_EQ(device->SaveRestoreHds(1), ERR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Hds()));

    std::string image = VolumeImage(0);
    const struct {
      const char* path;
      const wchar_t* seeded;
      u32 bytes;
    } files[] = {{"/A.HDS", L"A.HDS", 512},
                 {"/DRM/B.hds", L"DRM\\B.hds", 3000},
                 {"/DRM/Deep/C.hds", L"DRM\\Deep\\C.hds", 70000}};
    for (const auto& f : files) {
      SCOPED_TRACE(f.path);
      EXPECT_EQ(MtoolsRead(image, f.path), kvsim::LicenceFileContent(f.seeded, f.bytes));
      EXPECT_NE(MtoolsAttributes(image, f.path).find('H'), std::string::npos);
    }
    std::string fsck = Shell("fsck.fat -n " + image);
    EXPECT_EQ(Remarks(fsck), "") << fsck;
  }
}

TEST_F(StoreTest, SaveThatCannotTakeEveryLicenceFailsBeforeAnyErase) {
  std::wstring deep;
  for (int i = 0; i < 20; ++i) deep += L"d\\";
  deep += L"X.hds";
  const struct {
    const char* what;
    const wchar_t* hostile;  // a hidden file put on the player
    int failedWrites;        // host file writes that fail
  } cases[] = {
      {"folders nested too deep", deep.c_str(), 0},
      {"host disk full", nullptr, 1000},
      {"short copy", nullptr, 1},
      {"device name", L"CON.hds", 0},
      {"device name in a folder", L"DRM\\LPT1.hds", 0},
      {"device name of a folder", L"AUX\\X.hds", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Hds());
    Plug(std::string(kTable) + kLicences);
    if (c.hostile) {
      std::unique_ptr<kvsim::FatVolume> v = PlayerVolume();
      std::wstring path = c.hostile;
      // Creates each parent in turn, from the outermost inwards: for AUX\X.hds just AUX, for the
      // deep path d, then d\d and so on through 20 folders.
      for (size_t cut = path.find(L'\\'); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1))
        v->MakeFolder(path.substr(0, cut));
      ASSERT_EQ(v->Write(path, Bytes(100, 2)), 0u);
      // Hidden, because a file without that attribute is not taken for a licence file and would
      // not make the save fail.
      ASSERT_EQ(v->SetAttributes(path, kvsim::FatVolume::ATTR_HIDDEN), 0u);
    }
    OpenAndLock();
    // Set after Plug has written the firmware file and cleared right after the save, so that no
    // other host write uses up the failures.
    kvsim::Machine::Get().FailFileWrites(c.failedWrites);
    EXPECT_EQ(device->SaveRestoreHds(0), ERR_FIRMWARE_FILE_WRITE);
    kvsim::Machine::Get().FailFileWrites(0);
    if (c.hostile) {
      // When one name cannot be taken, the ordinary A.HDS has no local copy either, so the refusal
      // leaves no partial save behind.
      EXPECT_FALSE(std::filesystem::exists(Hds() / "A.HDS"));
    }
    ASSERT_EQ(device->UnlockMedia(), ERR_SUCCESS);
    // Every licence file is still on the player.
    kvsim::FatEntry e;
    EXPECT_EQ(PlayerVolume()->Stat(L"DRM\\Deep\\C.hds", &e), 0u);
  }
}

TEST_F(StoreTest, AnEarlierSaveIsNeverDeleted) {
  // A run that failed after its erase: the local copies are the only ones.
  WriteHostFile(Hds() / "OLD.HDS", Bytes(50, 3));
  Plug(kTable);
  OpenAndLock();
  // The player has no licence files here, so the save succeeds without touching the copies in the
  // folder.
  EXPECT_EQ(device->SaveRestoreHds(0), ERR_SUCCESS);
  EXPECT_EQ(ReadHostFile(Hds() / "OLD.HDS"), Bytes(50, 3));

  // Both hold files: the old save moves aside and stays.
  Plug(std::string(kTable) + kLicences);
  OpenAndLock();
  EXPECT_EQ(device->SaveRestoreHds(0), ERR_SUCCESS);
  // The old folder's content moves to HDS.1 and the new save gets an HDS of its own, so the two
  // sets do not mix.
  EXPECT_EQ(ReadHostFile(folder.path() / "HDS.1" / "OLD.HDS"), Bytes(50, 3));
  EXPECT_FALSE(std::filesystem::exists(Hds() / "OLD.HDS"));
  EXPECT_TRUE(std::filesystem::exists(Hds() / "A.HDS"));
  EXPECT_TRUE(LoggedWith(L"HDS.1"));
}

TEST_F(StoreTest, RestoreKeepsTheLocalCopiesUnlessAllAreBackAndFlushed) {
  // The flushing lock fails: the copies stay, with the lock's code.
  Plug(std::string(kTable) + kLicences);
  OpenAndLock();
  ASSERT_EQ(device->SaveRestoreHds(0), ERR_SUCCESS);
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  kvsim::StorageFault lock = kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, ERROR_ACCESS_DENIED, 0);
  lock.skip = 1;  // the lock before the copies passes
  // Added after the save and the format, so their locks do not use up the skip: the restore's
  // first lock passes and its next one fails.
  player->Msc().Lun(0)->AddFault(lock);
  ErrorCode rc = device->SaveRestoreHds(1);
  EXPECT_NE(rc, ERR_SUCCESS);
  EXPECT_NE(rc, ERR_FIRMWARE_FILE_WRITE);
  EXPECT_TRUE(std::filesystem::exists(Hds() / "DRM" / "B.hds"));

  // A copy that does not fit on the player: the copies stay, -13.
  std::filesystem::remove_all(Hds());
  Plug(kTable);
  // 9u << 20 is 9437184 bytes, more than the whole 8M data volume of kTable.
  WriteHostFile(Hds() / "BIG.HDS", Bytes(9u << 20, 4));
  WriteHostFile(Hds() / "SMALL.HDS", Bytes(10, 5));
  for (const char* name : {"BIG.HDS", "SMALL.HDS"}) {
    std::wstring path = (Hds() / name).wstring();
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  }
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_EQ(device->SaveRestoreHds(1), ERR_FIRMWARE_FILE_WRITE);
  EXPECT_TRUE(std::filesystem::exists(Hds() / "BIG.HDS"));
  // SMALL.HDS would fit, but one file that failed keeps the whole local set.
  EXPECT_TRUE(std::filesystem::exists(Hds() / "SMALL.HDS"));
}

TEST_F(StoreTest, OldProtocolsTouchNoLicenceFilesAndNoStore) {
  Plug(std::string("player_protocol = 3.0\n") + kTable + kLicences);
  OpenAndLock();
  progress.tasks.clear();
  Responder().ClearExchanges();
  // At protocol 3.0 both calls return success, so an update can go on, but they announce no task,
  // create no folder and send no command.
  EXPECT_EQ(device->SaveRestoreHds(0), ERR_SUCCESS);
  EXPECT_EQ(device->InitializeJanus(), ERR_SUCCESS);
  EXPECT_TRUE(progress.tasks.empty());
  EXPECT_FALSE(std::filesystem::exists(Hds()));
  EXPECT_EQ(SentCount(KVRX_CMD_INITIALIZE_JANUS), 0u);
}

TEST_F(StoreTest, SecondDataDriveFromTheRecoverFolderWithSubFolders) {
  const struct {
    const char* path;
    size_t bytes;
  } files[] = {{"a.txt", 100}, {"sub/b.txt", 5000}, {"sub/deeper/c.bin", 200000}, {"z.txt", 1}};
  u8 seed = 1;
  for (const auto& f : files) WriteHostFile(folder.path() / "recover" / f.path, Pattern(f.bytes, seed++));
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_SUCCESS);
  EXPECT_EQ(progress.StepsOf(TASK_LOADING_CONTENT), 4);
  std::string image = VolumeImage(1);
  seed = 1;
  for (const auto& f : files)
    EXPECT_EQ(MtoolsRead(image, std::string("/") + f.path), Pattern(f.bytes, seed++)) << f.path;

  // A file whose path the system cannot take is not copied: -13.
  std::string longName(200, 'n');
  WriteHostFile(folder.path() / "recover" / longName / longName / "far.txt", Pattern(10, 1));
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_FIRMWARE_FILE_WRITE);

  // The second volume cannot be locked for the copies: -31, nothing copied.
  std::filesystem::remove_all(folder.path() / "recover" / longName);
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  ASSERT_EQ(device->UnlockMedia(), ERR_SUCCESS);
  ASSERT_EQ(device->LockMedia(), ERR_SUCCESS);
  player->Msc().Lun(1)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, ERROR_ACCESS_DENIED, 0));
  progress.tasks.clear();
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_LOCK_DRIVE);
  EXPECT_EQ(progress.StepsOf(TASK_LOADING_CONTENT), -1);

  // Files deeper than the walk goes are never left behind unsaid: nothing
  // is copied and the log names the folder.
  std::filesystem::remove_all(folder.path() / "recover");
  std::filesystem::path deep = folder.path() / "recover";
  for (int level = 1; level <= 17; ++level) deep /= "d" + std::to_string(level);
  WriteHostFile(folder.path() / "recover" / "top.txt", Pattern(10, 1));
  WriteHostFile(deep / "deepest.txt", Pattern(10, 2));
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_FIRMWARE_FILE_WRITE);
  EXPECT_TRUE(LoggedWith(L"\\d17 are nested too deep."));
  // Sixteen levels below the root are still copied whole.
  std::filesystem::rename(deep / "deepest.txt", deep.parent_path() / "deepest.txt");
  std::filesystem::remove(deep);
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ASSERT_EQ(device->FormatDataDrives(), ERR_SUCCESS);
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_SUCCESS);
  std::string deepPath;
  for (int level = 1; level <= 16; ++level) deepPath += "/d" + std::to_string(level);
  EXPECT_EQ(MtoolsRead(VolumeImage(1), deepPath + "/deepest.txt"), Pattern(10, 2));

  // One volume: nothing to do.
  Plug(kTable);
  OpenAndLock();
  EXPECT_EQ(device->TransferSecondDataDriveContent(), ERR_SUCCESS);
}

TEST_F(StoreTest, EachFileCopiedIsAPump) {
  // Counting pumps nothing; every copy does, also one that fails.
  const std::filesystem::path from = folder.path() / "from", to = folder.path() / "to";
  for (const char* name : {"a.txt", "sub/b.txt", "sub/c.txt"}) WriteHostFile(from / name, Pattern(10, 1));
  WriteHostFile(to / "a.txt", Pattern(3, 2));  // already there: not copied
  Plug(kTable);
  FolderCopyRequest request = {from.wstring(), to.wstring(), 1, 1, L"*.*", 0};
  progress.pumps.clear();
  EXPECT_EQ(device->CopyFolder(request), 3);
  EXPECT_TRUE(progress.pumps.empty());
  request.counting = 0;
  EXPECT_EQ(device->CopyFolder(request), 2);
  EXPECT_EQ(progress.pumps.size(), 3u);
}

TEST_F(StoreTest, SecondDataDriveFromAnImageOfAnOddSize) {
  // The size is 197608 bytes, a whole number neither of 64 KiB blocks nor of sectors: with
  // 512-byte sectors it fills 385 of them and 488 bytes of the next.
  const Bytes image = Pattern(3 * 65536 + 1000, 9);
  WriteHostFile(folder.path() / "second.img", image);
  config.m_recover2ddImageGiven = 1;
  config.SetRecover2ddImageFile((folder.path() / "second.img").wstring());
  Plug(std::string(kTable) + kSecondData);
  OpenAndLock();
  ErrorCode rc = device->TransferSecondDataDriveContent();
  // Put back before the ASSERT, which leaves the test at once if the transfer failed.
  config.m_recover2ddImageGiven = 0;
  ASSERT_EQ(rc, ERR_SUCCESS);
  kvsim::LogicalDrive& d = *Model().DataVolume(1);
  Bytes got;
  Bytes s(d.sectorSize);
  // Reads from sector 0 of the volume, as the image is written raw and not through a file system.
  // The condition also takes in the last, partly filled sector, which is read whole.
  for (u64 n = 0; n * d.sectorSize < image.size(); ++n) {
    ASSERT_TRUE(Model().ReadSector(d, n, s.data()));
    got.insert(got.end(), s.begin(), s.end());
  }
  ASSERT_EQ(got.size() % d.sectorSize, 0u);
  Bytes want = image;
  // The rest of the last sector must be zero: with 512-byte sectors, the 24 bytes after the
  // image's final 488.
  want.resize(got.size(), 0);
  EXPECT_EQ(got, want);
}

TEST_F(StoreTest, StoreInitialisationsReturnTheCommandsStatus) {
  const struct {
    const char* what;
    const char* settings;
    int threads;  // -1: any number
    ErrorCode rc;
    size_t sent;
  } cases[] = {
      {"on a worker", "", -1, ERR_SUCCESS, 1},
      // The command runs on the calling thread; there the transport's own
      // worker cannot start either, and that failure comes back, not a 0.
      {"without a thread", "", 0, ERR_DEVICE_IO_CONTROL, 0},
      {"command refused", "player_fault = check | C1 41 | 0x0206\nplayer_fault = check | C1 43 | 0x0206\n", -1,
       ERR_SCSI_SEND, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(c.settings);
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    Responder().ClearExchanges();
    // Set after Open, so that the limit acts on the two initialisations alone; the -1 below lifts
    // it before the next row plugs in its player.
    kvsim::Machine::Get().SetThreadLimit(c.threads);
    EXPECT_EQ(device->InitializeJanus(), c.rc);
    EXPECT_EQ(device->InitializeDataStore(), c.rc);
    kvsim::Machine::Get().SetThreadLimit(-1);
    // A refused command has still reached the player and counts as 1, while without threads
    // nothing is sent.
    EXPECT_EQ(SentCount(KVRX_CMD_INITIALIZE_JANUS), c.sent);
    EXPECT_EQ(SentCount(KVRX_CMD_INITIALIZE_DATA_STORE), c.sent);
    EXPECT_EQ(progress.StepsOf(TASK_INIT_STORE), 10);
  }
}

}  // namespace
