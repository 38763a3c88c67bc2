// The driver program's whole update against the simulated player, run in
// this process so that a second run meets the player as the first left it:
// from each starting face to "Complete", each flag word, and a failure at
// each step followed by a run that brings the player back with its licence
// files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "fat_volume.h"
#include "fsck_remarks.h"
#include "temp_folder.h"
#include "update_fixture.h"

namespace {

using kvsim::Face;
using kvtest::Narrow;
typedef std::vector<uint8_t> Bytes;

const wchar_t kLooking[] = L"Looking for any KVRX MSC, MTP, HID, or Recovery device.";
const wchar_t kReadyAtOnce[] = L"Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.";
const wchar_t kReady[] = L"The device should now be in a mode that supports updating.";
const wchar_t kStart[] = L"Starting the update.";
const wchar_t kSave[] = L"Saving the HDS.";
const wchar_t kEraseKeep[] = L"Erasing entire media EXCEPT for the Janus drive.";
const wchar_t kEraseAll[] = L"Erasing entire media INCLUDING the Janus drive.";
const wchar_t kTable[] = L"Setting Allocation Table.";
const wchar_t kRestore[] = L"Restoring the HDS.";
const wchar_t kJanusInit[] = L"Sending Janus Init command.";
const wchar_t kStoreInit[] = L"Sending DataStore Init command.";
const wchar_t kChipReset[] = L"Sending the ChipReset(0x31) command).";
const wchar_t kComplete[] = L"*Complete";
const wchar_t kError[] = L"*Error";

// The player's licence files, as the settings seed them.
const struct {
  const wchar_t* path;
  uint32_t bytes;
} kLicences[] = {{L"A.HDS", 512}, {L"DRM\\B.hds", 3000}};
const char kLicenceSettings[] = "player_hds = A.HDS\nplayer_hds = DRM\\B.hds | 3000\n";

// Data volume 0 straight from the player's model, whatever face it shows.
class ModelVolume : public kvsim::BlockTarget {
 public:
  ModelVolume(kvsim::PlayerModel& model, kvsim::LogicalDrive& drive) : m_model(model), m_drive(drive) {}
  kvsim::ScsiResponse Execute(const kvsim::ScsiRequest&) override { return kvsim::ScsiResponse(); }
  uint32_t SectorSize() override { return m_drive.sectorSize; }
  uint64_t SectorCount() override { return m_drive.sectorCount; }
  bool ReadSector(uint64_t sector, uint8_t* out) override { return m_model.ReadSector(m_drive, sector, out); }
  bool WriteSector(uint64_t sector, const uint8_t* data) override { return m_model.WriteSector(m_drive, sector, data); }

 private:
  kvsim::PlayerModel& m_model;
  kvsim::LogicalDrive& m_drive;
};

struct Outcome {
  int code = 0;
  std::string out;
  std::vector<std::wstring> log;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { work_ = std::make_unique<TempWorkFolder>("kvdriver_"); }
  void TearDown() override {
    kvtest::UnplugAll();
    work_.reset();
  }

  // A player with licence files and a small data area, as settings.
  void Plug(const std::string& more, uint16_t headerFlags = 0, uint32_t imageSize = 200000) {
    kvtest::MakeFirmwareFiles({2, 0, 0}, headerFlags, imageSize);
    int bad = 0;
    ASSERT_TRUE(kvtest::PlugPlayer(std::string("player_media = 64M\nplayer_version = 0x50 | 1.0.0\n") +
                                       kLicenceSettings + more,
                                   &bad))
        << "line " << bad;
  }

  Outcome Run(const std::wstring& arguments, std::function<void(const std::wstring&)> onLine = nullptr,
              bool terminal = false) {
    Outcome o;
    FILE* out = std::tmpfile();
    KvDriverOptions options;
    options.commandLine = arguments;
    options.out = out;
    options.terminal = terminal;
    options.onLogLine = [&](const std::wstring& line) {
      if (line.compare(0, 4, L"    ") != 0) o.log.push_back(line);
      if (onLine) onLine(line);
    };
    o.code = KvRunDriver(options);
    std::rewind(out);
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) o.out.append(buf, n);
    std::fclose(out);
    // The reset at the end sends the player back to its own firmware.
    for (int i = 0; i < 10000; ++i) {
      Face f = kvtest::Player()->Current();
      if (f == Face::kHostlinkMsc || f == Face::kLimitedMsc || f == Face::kMtp) break;
      Sleep(10);
    }
    return o;
  }

  static std::wstring MissingInOrder(const Outcome& o, const std::vector<std::wstring>& wanted) {
    kvtest::LineLog log;
    log.lines = o.log;
    return log.MissingInOrder(wanted);
  }

  kvsim::PlayerModel& Model() { return kvtest::Player()->Model(); }

  // Data volume 0 as the host's file system would read it.
  std::unique_ptr<kvsim::FatVolume> Volume() {
    kvsim::LogicalDrive* d = Model().DataVolume(0);
    if (!d) return nullptr;
    Bytes mbr(d->sectorSize);
    Model().ReadSector(*d, 0, mbr.data());
    uint64_t first = mbr[510] == 0x55 && mbr[0x1C2] ? (mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16) : 0;
    target_ = std::make_unique<ModelVolume>(Model(), *d);
    return std::unique_ptr<kvsim::FatVolume>(new kvsim::FatVolume(*target_, first, d->sectorCount - first));
  }

  // What fsck.fat -n says of data volume 0 beyond the remarks our volumes
  // may draw (the label kept out of the boot sector).
  std::string FsckRemarksOfVolume() {
    kvsim::LogicalDrive* d = Model().DataVolume(0);
    if (!d) return "no data volume";
    Bytes s(d->sectorSize);
    Model().ReadSector(*d, 0, s.data());
    uint64_t first = s[0x1C6] | s[0x1C7] << 8 | s[0x1C8] << 16 | static_cast<uint64_t>(s[0x1C9]) << 24;
    std::string path = (work_->path() / "volume.img").string();
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      for (uint64_t n = first; n < d->sectorCount; ++n) {
        Model().ReadSector(*d, n, s.data());
        f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
      }
    }
    std::string fsck = RunShellCommand("fsck.fat -n " + path);
    std::filesystem::remove(path);
    return FsckRemarks(fsck, {"fsck.fat ", "Volume label '", "Label '", "  Auto-copying volume label",
                              "  Auto-removing label", "Leaving filesystem unchanged.", "[exit"});
  }

  // Every licence file on the player with its content; the missing ones.
  std::string MissingLicences() {
    std::string missing;
    std::unique_ptr<kvsim::FatVolume> v = Volume();
    for (const auto& l : kLicences) {
      Bytes data;
      bool there = v && v->IsValid() && v->Read(l.path, &data) == 0 &&
                   data == kvsim::LicenceFileContent(l.path, l.bytes);
      if (!there) missing += Narrow(l.path) + " ";
    }
    return missing;
  }

  // The licence files the local "HDS" folder holds, with their content.
  bool LocalCopiesHeld() {
    for (const auto& l : kLicences) {
      std::wstring rel = l.path;
      for (wchar_t& c : rel)
        if (c == L'\\') c = L'/';
      std::ifstream f(work_->path() / "HDS" / Narrow(rel), std::ios::binary);
      Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (data != kvsim::LicenceFileContent(l.path, l.bytes)) return false;
    }
    return true;
  }

  void ExpectUpdated(const Outcome& o, bool licences) {
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_FALSE(o.log.empty());
    if (!o.log.empty()) {
      EXPECT_EQ(o.log.back(), kComplete);
    }
    EXPECT_NE(o.out.find("Complete"), std::string::npos) << o.out;
    for (uint8_t tag : {TAG_APP_IMAGE_1, TAG_APP_IMAGE_2, TAG_APP_IMAGE_3}) {
      const kvsim::LogicalDrive* d = Model().FindDriveByTag(System_t, tag);
      ASSERT_NE(d, nullptr) << std::hex << int(tag);
      EXPECT_TRUE(d->componentVersion == kvsim::Version({2, 0, 0})) << std::hex << int(tag);
    }
    for (int type : {Data_t, HiddenData_t})
      EXPECT_NE(Model().FindDriveByTag(type, type == Data_t ? TAG_DATA : TAG_JANUS), nullptr);
    EXPECT_EQ(FsckRemarksOfVolume(), "");
    if (licences) {
      EXPECT_EQ(MissingLicences(), "");
    }
  }

  std::unique_ptr<TempWorkFolder> work_;
  std::unique_ptr<ModelVolume> target_;
};

// From each face the player can be met in to "Complete"; the log's lines
// come in this order.
TEST_F(DriverTest, EachStartingFaceEndsComplete) {
  const std::vector<std::wstring> found = {kStart, kLooking, L"Found Updater MSC device.", kReadyAtOnce};
  const std::vector<std::wstring> update = {L"Update flags: 0x183", kSave, kEraseKeep, kTable, kRestore,
                                            kStoreInit, L" PASS", kChipReset, kComplete};
  auto join = [](std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* settings;
    std::vector<std::wstring> lines;  // up to the Start action's search
  } cases[] = {
      {"player_face = updater\n",
       join({kLooking, L"Found Updater MSC device.", L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)",
             L"Found HID device.", L"Found Updater MSC device.", kReady},
            found)},
      {"player_face = hostlink\n",
       join({kLooking, L"Found Hostlink MSC device.", L"Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)",
             L"Found HID device.", kReady},
            found)},
      // Its firmware refuses the reset after a device change; the Start
      // action's search takes its boot manager.
      {"player_face = limited\n",
       {kLooking, L"Found Limited MSC device (SDK2.6xx).", L"Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)",
        kStart, kLooking, L"Found Limited MSC device (SDK2.6xx).",
        L"Trying to Erase BootManager and Reset Chip to force Recovery mode on K1xx.", L"Found HID device.",
        L"Found Updater MSC device.", kReady}},
      {"player_face = mtp\n",
       join({kLooking, L"Found MTP device.", L"Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)",
             L"Found HID device.", kReady},
            found)},
      {"player_face = recovery_hid\n",
       join({kLooking, L"Found HID device.", L"Downloading firmware to a HID device...", L"  Done. (PASS)", kReady},
            found)},
      {"player_face = recovery_class\n",
       join({kLooking, L"Found Player Recovery Class device.",
             L"Downloading firmware to a Player Recovery Class device...", kReady},
            found)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Plug(c.settings);
    Outcome o = Run(L"/format");
    EXPECT_EQ(MissingInOrder(o, join(c.lines, update)), L"");
    ExpectUpdated(o, true);
  }
}

// Each flag word of the Start action, by the options and the player; the
// media without a valid table is initialised. A rewritten table erases the
// DRM drive too, and no licence file is saved then.
TEST_F(DriverTest, EachFlagWord) {
  struct Case {
    const char* name;
    std::string settings;
    std::wstring arguments;
    uint32_t imageSize;
    uint16_t headerFlags;
    std::vector<std::wstring> lines;
    bool keepsLicences;
  } cases[] = {
      {"firmware only", "", L"", 200000, 0, {L"Update flags: 0x001", kChipReset, kComplete}, true},
      {"format", "", L"/format", 200000, 0,
       {L"Update flags: 0x183", kSave, kEraseKeep, kTable, kRestore, kStoreInit, kComplete}, true},
      {"table outdated", "", L"", 5000000, 0,
       {L"The data area will be formatted.", L"Update flags: 0x1CB", kEraseAll, kTable, kRestore, kJanusInit, kStoreInit, kComplete},
       false},
      {"no valid table", "player_drive = data | 0x0A | 0\n", L"/format", 200000, 0,
       {L"Update flags: 0x1CB", kEraseAll, kTable, kRestore, kJanusInit, kStoreInit, kComplete}, false},
      {"erase", "", L"/erasemedia", 200000, 0,
       {L"Update flags: 0x1CF", kEraseAll, kTable, kRestore, kJanusInit, kStoreInit, kComplete}, false},
      // A newer player is reset to updater mode once more for its stores.
      {"erase, protocol 6.1", "player_protocol = 6.1\n", L"/erasemedia", 200000, 0x100,
       {L"Update flags: 0x10F", kEraseAll, kTable, kRestore,
        L"Resetting the player to updater mode for the store initialisation.", kJanusInit, kStoreInit, kChipReset,
        kComplete},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(c.settings, c.headerFlags, c.imageSize);
    Outcome o = Run(c.arguments);
    EXPECT_EQ(MissingInOrder(o, c.lines), L"");
    ExpectUpdated(o, c.keepsLicences);
    EXPECT_EQ(MissingLicences().empty(), c.keepsLicences);
  }
}

// A failure at each step of an update that keeps the licence files ends
// with that step's status and its message, keeps every licence file (on
// the player or in the local "HDS" folder), and a second run from whatever
// state the player was left in ends "Complete" with the files back.
TEST_F(DriverTest, FailureAtEachStepThenASecondRun) {
  struct Case {
    const char* step;
    std::wstring arguments;
    std::function<void()> arm;                        // before the run
    std::wstring armOn;                               // or when this line is logged
    std::function<void()> armLate;
    int code;
  };
  auto device = [](uint8_t op, int sub, unsigned skip) {
    return [op, sub, skip] {
      kvsim::Fault f = kvsim::Fault::DeviceStatus(op, sub, 0x0206);
      f.skip = skip;
      kvtest::Player()->GetResponder().AddFault(f);
    };
  };
  const uint8_t W = KVRX_OP_VENDOR_WRITE, R = KVRX_OP_VENDOR_READ;
  const Case cases[] = {
      {"licence save", L"/format", [] { kvsim::Machine::Get().FailFileWrites(1); }, L"", nullptr,
       ERR_FIRMWARE_FILE_WRITE},
      {"erase", L"/format", device(W, KVRX_CMD_ERASE_LOGICAL_MEDIA, 0), L"", nullptr, ERR_SCSI_SEND},
      {"table", L"/format", device(W, KVRX_CMD_ALLOCATE_LOGICAL_MEDIA, 0), L"", nullptr, ERR_SCSI_SEND},
      {"firmware write", L"/format", device(W, KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR, 0), L"", nullptr,
       ERR_SCSI_SEND},
      {"firmware verify", L"/format", device(R, KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR, 0), L"", nullptr, ERR_SCSI_SEND},
      // The data drive's erase comes after the three firmware drives'.
      {"format", L"/format", device(W, KVRX_CMD_ERASE_LOGICAL_DRIVE, 3), L"", nullptr, ERR_SCSI_SEND},
      {"licence restore", L"/format", nullptr, kRestore,
       [] {
         kvsim::StorageFault f = kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, 5, 0);
         f.skip = 1;
         kvtest::Player()->Msc().Lun(0)->AddFault(f);
       },
       ERR_LOCK_DRIVE},
      {"data-store init", L"/format", device(W, KVRX_CMD_INITIALIZE_DATA_STORE, 0), L"", nullptr, ERR_SCSI_SEND},
      {"Janus drive", L"/erasemedia", device(W, KVRX_CMD_ERASE_LOGICAL_DRIVE, 3), L"", nullptr, ERR_SCSI_SEND},
      {"Janus init", L"/erasemedia", device(W, KVRX_CMD_INITIALIZE_JANUS, 0), L"", nullptr, ERR_SCSI_SEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Plug("");
    if (c.arm) c.arm();
    bool armed = false;
    Outcome failed = Run(c.arguments, [&](const std::wstring& line) {
      if (!armed && !c.armOn.empty() && line == c.armOn) {
        armed = true;
        c.armLate();
      }
    });
    kvtest::Player()->GetResponder().ClearFaults();
    EXPECT_EQ(failed.code, c.code) << failed.out;
    const std::string message = "Error " + std::to_string(c.code) + ": ";
    EXPECT_NE(failed.out.find(message), std::string::npos) << failed.out;
    bool logged = false;
    for (const std::wstring& l : failed.log) logged = logged || Narrow(l).rfind(message, 0) == 0;
    EXPECT_TRUE(logged);
    if (!failed.log.empty()) {
      EXPECT_EQ(failed.log.back(), kError);
    }
    // Erasing the media is giving up the licence files, by choice.
    if (c.arguments == L"/format") {
      EXPECT_TRUE(MissingLicences().empty() || LocalCopiesHeld()) << MissingLicences();
    }

    Outcome again = Run(L"/format");
    ExpectUpdated(again, c.arguments == L"/format");
    // The log says what it puts back and from when.
    if (c.arguments == L"/format") {
      bool restored = false;
      for (const std::wstring& l : again.log) restored = restored || l.rfind(L"  Restoring 2 licence files from ", 0) == 0;
      EXPECT_TRUE(restored);
    }
  }
}

// A fault of the settings waits for its command, however many resets come
// first: here the player meets the run in its own firmware and is reset to
// the updater before the erase.
TEST_F(DriverTest, SettingsFaultOnTheEraseStrikesAfterTheResetToTheUpdater) {
  Plug("player_face = hostlink\nplayer_fault = fail | C1 07 | 31\n");
  Outcome failed = Run(L"/format");
  EXPECT_EQ(failed.code, ERR_DEVICE_IO_CONTROL) << failed.out;
  EXPECT_EQ(MissingInOrder(failed, {kReady, kSave, kEraseKeep}), L"");
  EXPECT_FALSE(Model().resets.empty());
  EXPECT_EQ(MissingLicences(), "");

  Outcome again = Run(L"/format");
  ExpectUpdated(again, true);
}

// A missing firmware file is named, as the dialog names it.
TEST_F(DriverTest, AMissingFirmwareFileIsNamed) {
  Plug("");
  DeleteFileW(L"firmware.qd");
  Outcome o = Run(L"");
  EXPECT_EQ(o.code, ERR_FIRMWARE_FILE_OPEN) << o.out;
  EXPECT_NE(o.out.find("Error -11: Unable to open firmware.qd firmware file."), std::string::npos) << o.out;
}

// On a terminal the task and its share of the run stay on one line; in a
// file each task is a line of its own. Either way the run ends "Complete".
TEST_F(DriverTest, ProgressOnATerminalAndInAFile) {
  Plug("");
  Outcome tty = Run(L"", nullptr, true);
  EXPECT_EQ(tty.code, 0);
  EXPECT_NE(tty.out.find("\r\x1b[KErasing: Application Image 1"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("Complete"), std::string::npos);
  EXPECT_EQ(tty.out.substr(tty.out.size() - 6), " 100%\n");

  Plug("");
  Outcome file = Run(L"");
  EXPECT_EQ(file.out.find('\r'), std::string::npos);
  EXPECT_NE(file.out.find("% Erasing: Application Image 1\n"), std::string::npos) << file.out;
  EXPECT_NE(file.out.find("100% Complete\n"), std::string::npos) << file.out;
}

// What a shell sees of the program without a player: the message, and the
// status's low 8 bits as the exit status (-53 is 203).
TEST_F(DriverTest, TheProgramsExitStatusIsTheRunsStatus) {
  kvtest::MakeFirmwareFiles({2, 0, 0});
  std::string out = RunShellCommand("KV_SIM_PLAYER=none KV_SIM_CLOCK_SPEED=1000 " + std::string(KV_UPDATE_EXE));
  EXPECT_NE(out.find("Error -53: "), std::string::npos) << out;
  EXPECT_NE(out.find("[exit " + std::to_string(203 << 8) + "]"), std::string::npos) << out;
}

}  // namespace
