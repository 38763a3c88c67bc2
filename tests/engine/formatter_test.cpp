// The formatter through the pass-through transport against the simulated
// player: the layout it leaves for each sector size, file system and
// Windows kind, judged by fsck.fat and mtools; the raw image writer; and
// the failures that must stop either of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "formatter.h"
#include "fsck_remarks.h"
#include "machine.h"
#include "mass_storage.h"
#include "scsi_nt.h"
#include "sdisk.h"
#include "transport_doubles.h"
#include "updater.h"
#include "volumes.h"

namespace {

typedef std::vector<u8> Bytes;

// The pump count is part of equality, so comparing a recorded list with an expected one checks
// when messages were pumped as well as which tasks ran.
struct Task {
  int code;
  int steps;
  int pumps;  // made while it was the task
  bool operator==(const Task& o) const { return code == o.code && steps == o.steps && pumps == o.pumps; }
};

// Stands in for the progress display and keeps the tasks in the order they were set. A pump is
// charged to the latest task; one made before the first task shows up in the total alone.
class TaskProgress : public CKvProgress {
 public:
  TaskProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode code, int steps) override { tasks.push_back({code, steps, 0}); }
  // The index is added to the base, so the first FAT is recorded as TASK_WRITE_FAT_BASE + 1, the
  // code the tests look up.
  void SetTaskIndexed(TaskCode base, int steps, int index) override { tasks.push_back({base + index, steps, 0}); }
  int PumpIfNotQuit(int) override {
    ++pumps;
    if (!tasks.empty()) ++tasks.back().pumps;
    return 1;  // a quit request must not stop a format
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  // Gives the steps of the first task with this code, or -1 if it was never set, which no expected
  // step count can match.
  int StepsOf(int code) const {
    for (const Task& t : tasks)
      if (t.code == code) return t.steps;
    return -1;
  }
  std::vector<Task> tasks;
  int pumps = 0;
};

// Opens up the drive letter, so that a test can point the transport at a disk it attached itself
// instead of searching for the player.
class Scsi : public CKvScsi_Nt {
 public:
  explicit Scsi(CKvUpdater* owner) : CKvScsi_Nt(owner, "CKvScsi_Nt") {}
  void SetLetter(wchar_t letter) { m_driveLetter = letter; }
};

std::string Shell(const std::string& command) { return RunShellCommand(command); }

// What fsck.fat says beyond its banner and summary, but for the two remarks
// a fresh volume of ours may draw: the builder keeps the label out of the
// boot sector, and FAT32's free count is left unknown. Its exit status says
// only that it found something.
std::string Remarks(const std::string& fsck) {
  return FsckRemarks(fsck, {"fsck.fat ", "Volume label '", "  Auto-copying volume label",
                             "Free cluster summary uninitialized", "Leaving filesystem unchanged.", "[exit 256]"});
}

class FormatterTest : public ::testing::Test {
 protected:
  FormatterTest() : updater(&config, "CKvUpdater"), scsi(&updater), drive("CKvDataDrive") {
    // The simulator's state is shared by the whole process, so it is reset here and again in the
    // destructor; otherwise a Windows version or disk from one test would reach the next.
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetPlayer("none");
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::Storage::Get().Reset();
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
    updater.SetDeviceMode(MODE_UPDATER_MSC);
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() / ("kvfmt_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterized test contains a slash, as in
    // "OutsideToolsReadAndWriteTheVolume/FAT16_512_131072", so the path can be two levels deep and
    // needs create_directories.
    std::filesystem::create_directories(dir);
  }
  ~FormatterTest() override {
    player.reset();
    kvsim::Storage::Get().Clear();
    kvsim::Machine::Get().Reset();
    // With an error code, a failed removal is ignored; the throwing overload would end the program
    // from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void SetWindows(u32 major, u32 minor) {
    kvsim::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    kvsim::Machine::Get().SetWindowsVersion(v);
  }

  // The player with data volumes of these shapes, plugged in, with volume 0
  // found, open and locked as the update leaves it before a format.
  void Plug(u32 sectorSize, u64 sectors, u64 secondSectors = 0) {
    // Each call replaces the player, so a test can plug again to get an unwritten drive without
    // the faults added to the last one. References from Data() to the old model end here.
    player.reset(new kvsim::MassStoragePlayer());
    kvsim::PlayerModel& m = player->Model();
    kvsim::LogicalDrive* d = m.DataVolume(0);
    d->sectorSize = sectorSize;
    d->sectorCount = sectors;
    // Zero means no second volume. Otherwise volume 1 is a copy of volume 0 that differs in tag,
    // number and size.
    if (secondSectors) {
      kvsim::LogicalDrive second = *d;
      second.tag = 0x1A;
      second.number = 40;
      second.sectorCount = secondSectors;
      m.drives.push_back(second);
    }
    // A failed ASSERT leaves this function but not the calling test, which then goes on with a
    // drive that is not ready.
    ASSERT_TRUE(player->Plug());
    ASSERT_EQ(scsi.FindDeviceDriveLetter(0, true), ERR_SUCCESS);
    ASSERT_EQ(scsi.Open(), ERR_SUCCESS);
    ASSERT_EQ(scsi.LockVolume(false), ERR_SUCCESS);
    AllocationEntry e = {d->number, static_cast<u8>(d->type), d->tag, d->SizeBytes()};
    drive.Initialize(&scsi, &updater, &e, 0);
  }

  ErrorCode Format(const char* label = "", u32 lockMode = 0) {
    CKvFormatter f(&updater, &drive, &scsi, "CKvFormatter");
    return f.Format(lockMode, label, static_cast<u32>(std::strlen(label)), 0);
  }

  kvsim::LogicalDrive& Data(unsigned lun = 0) { return *player->Model().DataVolume(lun); }

  // Reads from the player's model, not through the transport, so the check does not lean on the
  // code being tested. A sector that was never written comes back as 0xFF bytes, which tells it
  // apart from one written with zeros.
  Bytes Sector(u64 n, unsigned lun = 0) {
    Bytes s(Data(lun).sectorSize);
    EXPECT_TRUE(player->Model().ReadSector(Data(lun), n, s.data()));
    return s;
  }

  // The partition as a sparse file for the outside tools; sectors never
  // written read as zero there.
  std::string PartitionImage(u64 first) {
    kvsim::LogicalDrive& d = Data();
    std::string path = (dir / "volume.img").string();
    {
      // Creates the file empty: both resize_file and the in-and-out open below need it to exist
      // already.
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, (d.sectorCount - first) * d.sectorSize);
    // Opening for reading as well keeps the length just set; opening for output alone would cut
    // the file back to nothing.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& s : d.sectors) {
      // Sectors ahead of the partition are left out and the rest move down by as much. With the
      // partition at 32 and 512-byte sectors, drive sector 33 lands at byte 512.
      if (s.first < first) continue;
      f.seekp(static_cast<std::streamoff>((s.first - first) * d.sectorSize));
      f.write(reinterpret_cast<const char*>(s.second.data()), static_cast<std::streamsize>(s.second.size()));
    }
    return path;
  }

  static u32 Le32(const Bytes& b, size_t at) {
    // The top byte is widened before its shift, because as an int a value of 0x80 or more would be
    // shifted into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
  }

  // Members are built in this order, and the updater takes the address of config while scsi takes
  // that of updater, so these must stay ahead of their users.
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  RecordingLog log;
  TaskProgress progress;
  Scsi scsi;
  CKvDataDrive drive;
  std::unique_ptr<kvsim::MassStoragePlayer> player;
  std::filesystem::path dir;
};

TEST_F(FormatterTest, Fat16OfOneGibLaysOutTheDriveSectorBySector) {
  Plug(512, 2097152);
  ASSERT_EQ(Format(), ERR_SUCCESS);
  // Built for the same geometry, this supplies the expected MBR and boot sector; the checks after
  // them use fixed positions.
  CKvSDisk disk(2097152, 512, nullptr, 0, 0, "CKvDisk");
  ASSERT_EQ(disk.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(Sector(0), Bytes(disk.GetMbr(), disk.GetMbr() + 512));
  // The partition starts at sector 32, so 1 to 31 are the hidden sectors. They must be zeros, not
  // merely untouched, which would read as 0xFF.
  for (u64 s = 1; s < 32; ++s) EXPECT_EQ(Sector(s), Bytes(512, 0)) << s;
  EXPECT_EQ(Sector(32), Bytes(disk.GetBootSector(), disk.GetBootSector() + 512));
  // FAT 1 at volume sectors 1 to 128, FAT 2 at 129 to 256, the root at 257.
  EXPECT_EQ(Sector(33)[0], 0xF8);
  EXPECT_EQ(Sector(32 + 129)[0], 0xF8);
  // The last sector of FAT 1. Zeros here show that the FAT was cleared to its end.
  EXPECT_EQ(Sector(32 + 128), Bytes(512, 0));
  Bytes root = Sector(32 + 257);
  EXPECT_EQ(root[0], 0);
  EXPECT_EQ(root[11], 0x08);  // the label entry stays without a label
  // The root has 1024 entries of 32 bytes, 64 sectors, so it fills volume sectors 257 to 320 and
  // 321 is the first data sector.
  EXPECT_TRUE(player->Model().ReadSector(Data(), 32 + 321, root.data()));
  EXPECT_EQ(root, Bytes(512, 0xFF));  // nothing past the root area
  // The 128 sectors of a FAT are 64 KB, one chunk of two steps; a FAT task has two steps more. The
  // directory and MBR tasks have just their one chunk.
  EXPECT_EQ(progress.StepsOf(TASK_WRITE_FAT_BASE + 1), 4);
  EXPECT_EQ(progress.StepsOf(TASK_WRITE_FAT_BASE + 2), 4);
  EXPECT_EQ(progress.StepsOf(TASK_WRITING_DIRECTORY), 2);
  EXPECT_EQ(progress.StepsOf(TASK_WRITING_MBR), 2);
}

TEST_F(FormatterTest, Fat32PutsItsBackupsAtSixAndSevenAndItsFatsAt32) {
  Plug(512, 5242880);
  ASSERT_EQ(Format(), ERR_SUCCESS);
  Bytes mbr = Sector(0);
  // The first partition entry is at byte 446 of the MBR, and its start sector is 8 bytes into the
  // entry.
  u32 h = Le32(mbr, 446 + 8);
  Bytes boot = Sector(h);
  EXPECT_EQ(Sector(h + 6), boot);
  EXPECT_EQ(Sector(h + 7), Sector(h + 1));
  EXPECT_EQ(Le32(Sector(h + 1), 0), 0x41615252u);
  EXPECT_EQ(Sector(h + 32)[0], 0xF8);
  // The sector just before the first FAT is still reserved and must have been cleared.
  EXPECT_EQ(Sector(h + 31), Bytes(512, 0));
}

// Every kind writes the same media, whichever handle each sector went by.
TEST_F(FormatterTest, WindowsKindsLeaveIdenticalMedia) {
  const struct {
    u32 major, minor;
  } kinds[] = {{5, 0}, {5, 1}, {5, 2}, {6, 0}};
  std::map<u64, Bytes> first;
  for (const auto& k : kinds) {
    // Set before plugging, so that finding, opening and locking the volume also run as this
    // Windows kind.
    SetWindows(k.major, k.minor);
    Plug(2048, 1 << 20);
    ASSERT_EQ(Format("KV"), ERR_SUCCESS) << k.major << "." << k.minor;
    // A copy, since the next Plug destroys the player that holds these sectors.
    std::map<u64, Bytes> media(Data().sectors.begin(), Data().sectors.end());
    if (first.empty())
      first = media;
    else
      EXPECT_TRUE(media == first) << k.major << "." << k.minor;
    // Lets go of the volume before the next round replaces the player behind it.
    scsi.Close();
  }
}

// One case for the outside tools: forced goes to the configuration as the file system type, where
// 0 leaves the choice to the formatter, and type is the name fsck.fat must print.
struct Shape {
  u32 sectorSize;
  u64 sectors;
  u8 forced;
  const char* type;
};

class FormatterToolsTest : public FormatterTest, public ::testing::WithParamInterface<Shape> {};

// fsck.fat may only remark on the two label copies and the free count.
TEST_P(FormatterToolsTest, OutsideToolsReadAndWriteTheVolume) {
  const Shape& s = GetParam();
  config.SetFileSystemType(s.forced);
  Plug(s.sectorSize, s.sectors);
  ASSERT_EQ(Format("PLAYER"), ERR_SUCCESS);
  u32 h = Le32(Sector(0), 446 + 8);
  std::string image = PartitionImage(h);
  // With -n fsck.fat changes nothing, so mtools later gets the volume just as the formatter left
  // it.
  std::string fsck = Shell("fsck.fat -n " + image);
  EXPECT_NE(fsck.find(s.type), std::string::npos) << fsck;
  EXPECT_EQ(Remarks(fsck), "") << fsck;

  // About what mkfs.fat would write: FATs as long as the clusters fsck.fat
  // counts need at this sector size, within the formula's rounding.
  unsigned long files = 0, used = 0, clusters = 0;
  // The summary line starts with the image path, so the counts are parsed from right after it.
  const size_t at = fsck.find(image + ": ");
  ASSERT_NE(at, std::string::npos) << fsck;
  ASSERT_EQ(std::sscanf(fsck.c_str() + at + image.size(), ": %lu files, %lu/%lu clusters", &files, &used, &clusters),
            3)
      << fsck;
  const bool fat32 = std::string(s.type) == "FAT32";
  const Bytes boot = Sector(h);
  // Boot sector fields: reserved sectors at 14, sectors per FAT at 22 for FAT16 and at 36 for
  // FAT32.
  const u64 reserved = boot[14] | boot[15] << 8;
  const u64 fat = fat32 ? Le32(boot, 36) : static_cast<u64>(boot[22] | boot[23] << 8);
  // A FAT32 root is taken as one cluster, whose sector count is byte 13. The FAT16 root is 32 KB:
  // 64 sectors of 512 bytes, or 8 of 4096.
  const u64 root = fat32 ? boot[13] : 1024 * 32 / s.sectorSize;
  // Two entries come before the first cluster's, and the result is rounded up to whole sectors.
  // For 32766 FAT16 clusters that is 32768 * 2 = 65536 bytes, or 128 sectors of 512.
  const u64 fatNeeded = ((clusters + 2) * (fat32 ? 4 : 2) + s.sectorSize - 1) / s.sectorSize;
  EXPECT_LE(fat, fatNeeded + 1) << clusters << " clusters";
  // Counts the sectors actually written; a format that also filled the data area would go far over
  // this.
  EXPECT_LE(Data().sectors.size(), h + reserved + 2 * (fatNeeded + 1) + root);

  std::string file = (dir / "song.bin").string();
  {
    std::ofstream f(file, std::ios::binary);
    for (int i = 0; i < 300000; ++i) f.put(static_cast<char>(i * 7));
  }
  std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
  // The mtools commands and cmp print nothing when they succeed, so any output is a failure and
  // shows its own reason.
  EXPECT_EQ(Shell(env + "mmd -i " + image + " ::/MUSIC"), "");
  EXPECT_EQ(Shell(env + "mcopy -i " + image + " " + file + " ::/MUSIC/SONG.BIN"), "");
  EXPECT_EQ(Shell(env + "mcopy -n -i " + image + " ::/MUSIC/SONG.BIN " + file + ".back"), "");
  EXPECT_EQ(Shell("cmp " + file + " " + file + ".back"), "");
  std::string label = Shell(env + "mlabel -s -i " + image + " ::");
  EXPECT_NE(label.find("PLAYER"), std::string::npos) << label;
  // Checked again now that clusters and directory entries have been allocated, as an empty volume
  // shows little of how its FATs are used.
  std::string after = Shell("fsck.fat -n " + image);
  EXPECT_EQ(Remarks(after), "") << after;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FormatterToolsTest,
                         ::testing::Values(Shape{512, 131072, 0, "FAT16"}, Shape{512, 2097152, 0, "FAT16"},
                                           Shape{2048, 262144, 0, "FAT16"}, Shape{512, 614400, FS_FAT32, "FAT32"},
                                           Shape{512, 5242880, 0, "FAT32"}, Shape{2048, 4194304, 0, "FAT32"},
                                           Shape{4096, 102400, 0, "FAT16"}, Shape{4096, 1048576, 0, "FAT32"}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, hence names such as FAT16_512_131072.
                           return std::string(i.param.type) + "_" + std::to_string(i.param.sectorSize) + "_" +
                                  std::to_string(i.param.sectors);
                         });

TEST_F(FormatterTest, LabelIsBlankPaddedAndCutToElevenBytes) {
  Plug(512, 131072);
  ASSERT_EQ(Format("ABCDEFGHIJKLMN"), ERR_SUCCESS);
  u32 h = Le32(Sector(0), 446 + 8);
  CKvSDisk disk(131072, 512, nullptr, 0, 0, "CKvDisk");
  // This FAT16 volume has one reserved sector, so the root follows it and the two FATs, whose
  // length is read from the boot sector.
  u32 rootAt = h + 1 + 2 * (Sector(h)[22] | Sector(h)[23] << 8);
  Bytes root = Sector(rootAt);
  // Eleven name bytes and then the attribute byte, 0x08 for a volume label. L, M and N are cut
  // off.
  EXPECT_EQ(std::string(root.begin(), root.begin() + 12), std::string("ABCDEFGHIJK\x08"));

  Plug(512, 131072);
  ASSERT_EQ(Format("KV"), ERR_SUCCESS);
  // The drive has the same shape as before, so the root is at the same sector.
  root = Sector(rootAt);
  EXPECT_EQ(std::string(root.begin(), root.begin() + 12), std::string("KV         \x08"));
}

TEST_F(FormatterTest, FailuresStopTheFormatWithTheirCode) {
  // No medium: the capacity read fails with the transport's code.
  Plug(512, 131072);
  Data().sectorCount = 0;
  EXPECT_EQ(Format(), ERR_SCSI_SEND);

  Plug(520, 131072);
  EXPECT_EQ(Format(), ERR_INVALID_GEOMETRY);
  // The odd sector size is refused before anything is written.
  EXPECT_TRUE(Data().sectors.empty());

  Plug(512, 131072);
  // Added after Plug, so the fault cannot disturb finding, opening or locking the volume.
  player->Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kWrite, ERROR_GEN_FAILURE));
  EXPECT_EQ(Format(), ERR_WRITE_SECTOR);

  Plug(512, 131072);
  player->Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kRead, ERROR_GEN_FAILURE));
  EXPECT_EQ(Format(), ERR_READ_SECTOR);
}

TEST_F(FormatterTest, EachChunkIsTwoStepsAndTwoPumps) {
  // 4 KB sectors: chunks of 16, so the 31 hidden sectors after the MBR
  // and each FAT of 32 sectors take more than one.
  Plug(4096, 524288);
  ASSERT_EQ(Format(), ERR_SUCCESS);
  // The 31 hidden sectors go as 16 and 15, two chunks, hence 4 steps and 4 pumps. Each FAT is also
  // two chunks, with two further steps that do not pump.
  const std::vector<Task> want = {{TASK_WRITING_MBR, 2, 2},           {TASK_WRITING_HIDDEN_SECTORS, 4, 4},
                                  {TASK_FORMATTING, 2, 0},            {TASK_WRITING_PBS, 2, 2},
                                  {TASK_WRITE_FAT_BASE + 1, 6, 4},   {TASK_WRITE_FAT_BASE + 2, 6, 4},
                                  {TASK_WRITING_DIRECTORY, 2, 2}};
  EXPECT_EQ(progress.tasks, want);
}

TEST_F(FormatterTest, FailedReleaseCountsOnlyWhenTheVolumeWasLockedForTheFormat) {
  for (u32 lockMode : {0u, 1u}) {
    SCOPED_TRACE(lockMode);
    Plug(512, 131072);
    player->Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kDismount, ERROR_ACCESS_DENIED, 0));
    // The same dismount failure becomes the result in lock mode 0 and is dropped in lock mode 1.
    EXPECT_EQ(Format("", lockMode), lockMode == 0 ? ERR_DISMOUNT : ERR_SUCCESS);
    EXPECT_EQ(Sector(0)[510], 0x55);  // the format itself was done
    scsi.Close();
  }
}

// A disk that hands back one sector changed after it was written.
class ForgetfulDisk : public kvsim::SimpleDisk {
 public:
  ForgetfulDisk() : SimpleDisk({"_Generic", "MSC Recovery    ", "0001"}, true, 131072) {}
  bool ReadSector(uint64_t sector, uint8_t* out) override {
    bool ok = SimpleDisk::ReadSector(sector, out);
    // Sector 5 is one of the hidden sectors. One bit is flipped on the way out, so a stored 0
    // reads as 1, while both the write and the read report success.
    if (sector == 5) out[100] ^= 1;
    return ok;
  }
};

TEST_F(FormatterTest, ReadBackThatDiffersIsAVerifyFailure) {
  auto disk = kvsim::Storage::Get().Attach(std::make_shared<ForgetfulDisk>());
  ASSERT_TRUE(disk);
  // No player is plugged in here, so the letter is set by hand, and Data() and Sector(), which
  // need a player, cannot be used.
  scsi.SetLetter(disk->Letter());
  ASSERT_EQ(scsi.Open(), ERR_SUCCESS);
  ASSERT_EQ(scsi.LockVolume(false), ERR_SUCCESS);
  AllocationEntry e = {1, Data_t, 0x0A, 0};
  drive.Initialize(&scsi, &updater, &e, 0);
  EXPECT_EQ(Format(), ERR_VERIFY_FAILED);
}

class ImageTest : public FormatterTest {
 protected:
  std::wstring MakeImage(size_t bytes) {
    image.resize(bytes);
    // i * 13 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
    // number makes neighbours differ: sector 0 starts with 0, sector 1 with 1.
    for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<u8>(i * 13 + i / 512);
    std::string path = (dir / "second.img").string();
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(bytes));
    // Each byte becomes one wide character, which is right for a plain ASCII path.
    std::wstring wide(path.begin(), path.end());
    config.SetRecover2ddImageGiven(1);
    config.SetRecover2ddImageFile(wide);
    return wide;
  }
  ErrorCode Write() {
    // As the device hands over: volume 1 found, then closed.
    EXPECT_EQ(scsi.FindDeviceDriveLetter(1, true), ERR_SUCCESS);
    AllocationEntry e = {Data(1).number, Data_t, 0x1A, Data(1).SizeBytes()};
    drive.Initialize(&scsi, &updater, &e, 0);
    CKvFormatter f(&updater, &drive, &scsi, "CKvFormatter");
    return f.WriteImageFile();
  }
  // Reads whole 512-byte sectors of volume 1, so the result is rounded up: 100 bytes asked for
  // give 512.
  Bytes Held(u64 bytes) {
    Bytes out;
    for (u64 s = 0; s * 512 < bytes; ++s) {
      Bytes one = Sector(s, 1);
      out.insert(out.end(), one.begin(), one.end());
    }
    return out;
  }
  Bytes image;
};

TEST_F(ImageTest, WholeChunksMakeATaskOfTwoStepsEach) {
  Plug(512, 131072, 8192);
  MakeImage(1 << 20);
  ASSERT_EQ(Write(), ERR_SUCCESS);
  // 1 MiB is sixteen pieces of 64 KB; two steps for each make 32, and the task has two more.
  EXPECT_EQ(progress.StepsOf(TASK_LOADING_CONTENT), 34);
  EXPECT_EQ(Held(1 << 20), image);
  EXPECT_EQ(player->Lun(1)->OpenHandles(), 0u);
}

TEST_F(ImageTest, TailIsWrittenInWholeSectorsPaddedWithZeros) {
  Plug(512, 131072, 8192);
  const size_t size = (1 << 20) + 3 * 512 + 100;
  MakeImage(size);
  ASSERT_EQ(Write(), ERR_SUCCESS);
  Bytes held = Held(size);
  Bytes want = image;
  // The image ends 100 bytes into its last sector, so the other 412 bytes must be zeros.
  want.resize(held.size(), 0);
  EXPECT_EQ(held, want);
  // The image takes 2048 + 4 sectors, numbered 0 to 2051, so 2052 is the first one after it.
  EXPECT_EQ(Sector((1 << 11) + 4, 1), Bytes(512, 0xFF));  // nothing after the image
}

TEST_F(ImageTest, FailuresCloseTheFileAndReleaseTheDrive) {
  Plug(512, 131072, 64);
  // One byte more than the 64 sectors of volume 1 can hold; it must be refused before the first
  // write.
  MakeImage(64 * 512 + 1);
  EXPECT_EQ(Write(), ERR_FIRMWARE_FILE_WRITE);
  EXPECT_TRUE(Data(1).sectors.empty());
  EXPECT_EQ(player->Lun(1)->OpenHandles(), 0u);
  // The image file is not held open either: it can be removed at once.
  EXPECT_TRUE(std::filesystem::remove(dir / "second.img"));

  unsigned opens = player->Lun(1)->OpenCount();
  EXPECT_EQ(Write(), ERR_FIRMWARE_FILE_OPEN);
  // The count has to grow, or having no open handles would only show that the drive was never
  // opened.
  EXPECT_GT(player->Lun(1)->OpenCount(), opens);
  EXPECT_EQ(player->Lun(1)->OpenHandles(), 0u);

  // Writes the removed file anew, this time small enough to fit, so that the write fault is what
  // fails.
  MakeImage(8 * 512);
  player->Lun(1)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kWrite, ERROR_GEN_FAILURE));
  EXPECT_EQ(Write(), ERR_WRITE_SECTOR);
  EXPECT_EQ(player->Lun(1)->OpenHandles(), 0u);
  EXPECT_TRUE(std::filesystem::remove(dir / "second.img"));
}

}  // namespace
