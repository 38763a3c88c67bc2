// The mass-storage device against the simulated machine's player through
// the pass-through transport: opening in each face, binding, the table
// rules, the allocate payload, erase, locks, resets with the player leaving
// and coming back, the protocol gates, and a player described by settings.
#include "usb_msc_dev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_files.h"
#include "fw_maker.h"
#include "machine.h"
#include "player_faces.h"
#include "scsi.h"
#include "scsi_nt.h"
#include "transport_doubles.h"
#include "updater.h"
#include "volumes.h"

namespace {

// Byte buffer, used here for the data sent with an allocate request.
typedef std::vector<u8> Bytes;
using kvsim::Face;

class NullProgress : public CKvProgress {
 public:
  NullProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode code, int steps) override { tasks.push_back({code, steps}); }
  int PumpIfNotQuit(int) override { return 0; }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  std::vector<std::pair<int, int>> tasks;
};

// Size asked of the firmware maker for the images. The allocate test expects this same number as
// the requested size of all three system drives, so the two uses must stay tied to one constant.
const u32 kImageBytes = 200000;

// Fixture that runs one real device object against the simulated player. The machine and the
// storage are process-wide singletons, so SetUp and TearDown bracket each test with a reset, and a
// test wanting another player calls Plug again with its own settings.
class UsbMscDevTest : public ::testing::Test {
 protected:
  UsbMscDevTest() : updater(&config, "CKvUpdater") {
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
  }

  // Gives each test its own working directory. The firmware file is written under a bare relative
  // name, so the directory has to be current before the write, and the file has to exist before a
  // test opens the device.
  void SetUp() override {
    static int serial = 0;
    old_ = std::filesystem::current_path();
    // The serial keeps tests of one process apart; the clock count makes a clash with another
    // process or an earlier run unlikely.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvmsc_" + std::to_string(++serial) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    WriteBytesFile("firmware.qd", MakeFirmwareFile(kvmkfw::Format::kExtHeader, kImageBytes, true));
    // A fatal assertion inside a helper returns from that helper alone, so a failed write has to
    // be picked up here to stop the set-up.
    ASSERT_FALSE(HasFailure());
    Plug("");
  }

  // The device goes first, while the simulated machine and storage it works on are still as the
  // test left them.
  void TearDown() override {
    device.reset();
    kvsim::Machine::Get().Reset();
    kvsim::Storage::Get().Reset();
    // Leave the directory before deleting it. The error_code form of remove_all does not throw, so
    // a leftover file cannot turn the clean-up into a test failure.
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The machine's player as these settings describe it.
  void Plug(const std::string& settings) {
    // Order matters: drop the old device, reset the machine, apply the settings, then reset the
    // storage and fetch its player anew. The device is built last and is not opened, so a test can
    // still change the model or add faults first. An assertion that fails here ends Plug but not
    // the calling test.
    device.reset();
    kvsim::Machine::Get().Reset();
    // Simulated time runs a thousand times faster than real time: a player_return_delay of 300000
    // takes about 300 ms of a test.
    kvsim::Machine::Get().SetClockSpeed(1000);
    int bad = 0;
    // On a refused setting, bad holds the line number that the failure message prints.
    ASSERT_TRUE(kvsim::Machine::Get().Apply(settings, &bad)) << "line " << bad;
    kvsim::Storage::Get().Reset();
    player = kvsim::Storage::Get().Player();
    ASSERT_NE(player, nullptr);
    device.reset(new CKvUsbMscDev(&updater, "CKvUsbMscDev"));
    ASSERT_EQ(device->GetLastError(), ERR_SUCCESS);
  }

  kvsim::PlayerModel& Model() { return player->Model(); }
  kvsim::Responder& Responder() { return player->GetResponder(); }
  // Looks the disk up at each call. A test that needs the old disk after the player has left keeps
  // its own shared_ptr to it.
  std::shared_ptr<kvsim::Disk> Lun0() { return player->Msc().Lun(0); }

  // Copies of the recorded exchanges with this opcode and subcommand, in the order recorded; empty
  // when none was sent. Counts run from the last ClearExchanges or Plug, so clear first when an
  // earlier step may have sent the same command.
  std::vector<kvsim::Exchange> Sent(u8 opcode, u8 sub) {
    std::vector<kvsim::Exchange> out;
    for (const kvsim::Exchange& e : Responder().Exchanges())
      if (e.Opcode() == opcode && e.SubCommand() == sub) out.push_back(e);
    return out;
  }

  // Fetches an element and records a failure if the array refuses the index. The array keeps
  // ownership, so callers must not delete the result.
  template <typename T>
  static T* At(CKvOwningPtrArray<T>* a, unsigned i) {
    T* p = nullptr;
    EXPECT_EQ(a->GetAt(i, &p), ERR_SUCCESS);
    return p;
  }

  // The number the player itself gives a drive, to compare with what the device has bound. A
  // missing drive returns 0, which is also a valid number, so the recorded failure is what tells
  // the two apart.
  u8 PlayerNumber(int type, u8 tag) {
    kvsim::LogicalDrive* d = Model().FindDriveByTag(type, tag);
    EXPECT_NE(d, nullptr);
    return d ? d->number : 0;
  }

  // Declared before the updater, whose constructor takes its address.
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  RecordingLog log;
  NullProgress progress;
  // Not owned; Plug replaces it after each storage reset.
  kvsim::PlayerFaces* player = nullptr;
  // Holds a pointer to the updater, and as the later member it is destroyed before it.
  std::unique_ptr<CKvUsbMscDev> device;

 private:
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

// The default player has seven rows: six drives and the updater. Binding is checked against the
// numbers in the player's model rather than fixed values, so it does not depend on how the player
// numbers its drives.
TEST_F(UsbMscDevTest, OpensTheUpdaterAndBindsEachDriveByTypeAndTag) {
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  EXPECT_EQ(device->GetChipRevision(), 0x3780);
  EXPECT_EQ(device->GetRomRevision(), 0x0002);
  EXPECT_EQ(device->GetDriveLetter(), Lun0()->Letter());
  EXPECT_EQ(device->GetDataVolumeCount(), 1);
  EXPECT_EQ(device->IsLimitedDevice(), 0);
  EXPECT_EQ(device->GetTable().count, 7);

  // Row 6, the updater, has no drive object.
  ASSERT_EQ(device->GetSystemDrives()->GetCount(), 3u);
  const u8 tags[3] = {TAG_APP_IMAGE_1, TAG_APP_IMAGE_2, TAG_APP_IMAGE_3};
  for (unsigned i = 0; i < 3; ++i) {
    CKvSystemDrive* d = At(device->GetSystemDrives(), i);
    // The index runs across all drive kinds, not within one array: the system drives are 3, 4 and
    // 5, and the second hidden drive is 2.
    EXPECT_EQ(d->GetIndex(), 3 + i);
    EXPECT_EQ(d->GetTag(), tags[i]);
    EXPECT_EQ(d->GetDeviceEntry().driveNumber, PlayerNumber(System_t, tags[i]));
    EXPECT_EQ(d->GetScsi(), device->GetScsi());
  }
  CKvHiddenDataDrive* persistent = At(device->GetHiddenDrives(), 1);
  EXPECT_EQ(persistent->GetIndex(), 2);
  EXPECT_EQ(persistent->GetDeviceEntry().driveNumber, PlayerNumber(HiddenData_t, TAG_PERSISTENT_DATA));
  EXPECT_EQ(At(device->GetDataDrives(), 0)->GetDeviceEntry().driveNumber, PlayerNumber(Data_t, TAG_DATA));

  CKvVersionInfoPtrArray* current = nullptr;
  CKvVersionInfoPtrArray* upgrade = nullptr;
  ASSERT_EQ(device->GetCurrentVersions(&current), ERR_SUCCESS);
  ASSERT_EQ(device->GetUpgradeVersions(&upgrade), ERR_SUCCESS);
  // The caller owns both returned arrays.
  std::unique_ptr<CKvVersionInfoPtrArray> own1(current), own2(upgrade);
  // Each part is padded to three digits. Current versions come from the player, upgrade versions
  // from the firmware file.
  EXPECT_EQ(At(current, 0)->ToString(), L"001.002.003");
  EXPECT_EQ(At(upgrade, 2)->ToString(), L"005.006.017");
  CKvVersionInfo product("CKvVersionInfo");
  device->GetUpgradeProductVersion(&product);
  EXPECT_EQ(product.ToString(), L"002.003.004");
}

// The last settings repeat Windows 6.0.6002 with a hotfix registry key added, to show that the key
// does not change the choice of transport.
TEST_F(UsbMscDevTest, EveryNtKindGetsThePassThroughTransport) {
  for (const char* settings :
       {"windows = 5.0.2195\n", "windows = 5.1.2600\n", "windows = 5.2.3790\n", "windows = 6.0.6002\n",
        "windows = 6.0.6002\nregistry_key = HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64\n"}) {
    SCOPED_TRACE(settings);
    Plug(settings);
    EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    // The cast gives null for any other transport class, so this checks the concrete type and not
    // merely that a transport exists.
    EXPECT_NE(dynamic_cast<CKvScsi_Nt*>(device->GetScsi()), nullptr);
  }
}

// The fault makes the player refuse the chip revision query. Open must stop there: the table is
// never requested and the first system drive is left without a transport.
TEST_F(UsbMscDevTest, ChipRevisionThatCannotBeReadEndsTheOpen) {
  Plug("player_fault = check | C0 30 | 0x0206\n");
  EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SCSI_SEND);
  EXPECT_TRUE(Sent(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE).empty());
  EXPECT_EQ(At(device->GetSystemDrives(), 0)->GetScsi(), nullptr);
}

// The wanted table comes from the device's own drives, not from the player, which has no 0x1A
// drive here. It has no updater row, so the count is six standard drives plus the added one. The
// order matters because the player numbers drives by it.
TEST_F(UsbMscDevTest, WantedTableHasTheSecondDataDriveLast) {
  ASSERT_EQ(device->AddDataDrive(0x1A), ERR_SUCCESS);
  device->Open(MSC_OPEN_UPDATER);
  AllocationTable wanted;
  device->BuildAllocationTable(&wanted);
  const struct {
    u8 type, tag;
  } want[] = {{System_t, TAG_APP_IMAGE_1}, {Data_t, TAG_DATA},        {HiddenData_t, TAG_JANUS},
              {HiddenData_t, TAG_PERSISTENT_DATA}, {System_t, TAG_APP_IMAGE_2}, {System_t, TAG_APP_IMAGE_3},
              {Data_t, 0x1A}};
  ASSERT_EQ(wanted.count, 7);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wanted.entries[i].type, want[i].type);
    EXPECT_EQ(wanted.entries[i].tag, want[i].tag);
  }
}

// A drive is matched by type and tag together. With the tag kept but the type changed, the entry
// stays unbound at 255, and Open still succeeds.
TEST_F(UsbMscDevTest, JanusEntryOfAnotherTypeBindsNothing) {
  for (kvsim::LogicalDrive& d : Model().drives)
    if (d.tag == TAG_JANUS) d.type = System_t;
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  EXPECT_EQ(At(device->GetHiddenDrives(), 0)->GetDeviceEntry().driveNumber, 255);
}

// The limit counts rows, the updater included: keeping 3 drives gives 4 rows and uninitialised
// media, keeping 4 gives 5 rows and a usable table.
TEST_F(UsbMscDevTest, TableOfFourEntriesOrFewerOrRefusedMeansUninitialisedMedia) {
  struct Case {
    size_t keep;  // allocated drives kept; the updater drive always follows
    bool refuse;  // once, at the open
    ErrorCode open;
    int outdated;  // five entries are a table, but not the one wanted
  } cases[] = {{3, false, ERR_MEDIA_NOT_INITIALIZED, 1},
               {4, false, ERR_SUCCESS, 1},
               {0, false, ERR_MEDIA_NOT_INITIALIZED, 1},
               {6, true, ERR_MEDIA_NOT_INITIALIZED, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    Plug("");
    std::vector<kvsim::LogicalDrive>& drives = Model().drives;
    // Removes the drives from position keep up to, but not including, the updater at the end. With
    // keep at 6 the range is empty and the full table of 7 remains.
    drives.erase(drives.begin() + static_cast<std::ptrdiff_t>(c.keep), drives.end() - 1);
    if (c.refuse)
      Responder().AddFault(kvsim::Fault::DeviceStatus(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE, 0x0206));
    EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), c.open);
    EXPECT_EQ(device->IsMediaErased(), c.open == ERR_MEDIA_NOT_INITIALIZED);
    if (c.open != ERR_SUCCESS) {
      EXPECT_EQ(device->GetTable().count, 0);
    }
    // In the refused case the fault is already spent, so this query reads the intact table and
    // reports 0. The short tables are still short and report 1.
    int outdated = 0;
    EXPECT_EQ(device->IsAllocationTableOutdated(&outdated), ERR_SUCCESS);
    EXPECT_EQ(outdated, c.outdated);
  }
}

// A failed transfer and a reply cut short on the way say nothing of the
// player's table: returned as they are, never taken for a media to erase.
TEST_F(UsbMscDevTest, TransportFailureOnTheTableIsReturnedAndNeverCallsForAnErase) {
  // Narrowed to the table query by opcode and subcommand, so the commands Open sends before it
  // still get through.
  kvsim::StorageFault fail = kvsim::StorageFault::Fail(kvsim::StorageOp::kPassThrough, 31);
  fail.opcode = KVRX_OP_VENDOR_READ;
  fail.subCommand = KVRX_CMD_GET_LOGICAL_TABLE;
  const struct {
    const char* name;
    // Called after Plug, and it looks up the disk or responder at that moment, so the fault lands
    // on the new player. Each call arms one fault; a case strikes twice, once for Open and once
    // for the later query.
    std::function<void()> strike;
    ErrorCode rc;
  } cases[] = {
      {"pass-through fails", [&] { Lun0()->AddFault(fail); }, ERR_DEVICE_IO_CONTROL},
      {"10 bytes of the table",
       [&] {
         Responder().AddFault(kvsim::Fault::ShortReply(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE, 10));
       },
       ERR_INCOMPLETE_DATA},
      {"nothing of the table",
       [&] { Responder().AddFault(kvsim::Fault::ShortReply(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_LOGICAL_TABLE, 0)); },
       ERR_INCOMPLETE_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plug("");
    c.strike();
    EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), c.rc);
    EXPECT_EQ(device->IsMediaErased(), 0);

    // The first fault is used up, so the same device object opens normally without being plugged
    // again.
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    c.strike();
    // Starts at a value that is neither answer, which shows that the query writes 0 even when it
    // returns an error.
    int outdated = 7;
    EXPECT_EQ(device->IsAllocationTableOutdated(&outdated), c.rc);
    EXPECT_EQ(outdated, 0);
    EXPECT_TRUE(Sent(KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_MEDIA).empty());
    EXPECT_EQ(Model().drives.size(), 7u);
  }
}

// Each change is made to the player before Open, while the firmware file stays the same. An image
// that "shrank" is therefore a drive made larger, and one that "grew" is a drive cut to 10
// sectors: 5120 bytes at 512 a sector, against an image of 200000. A drive with room to spare is
// not outdated.
TEST_F(UsbMscDevTest, OutdatedWhenAnImageOutgrowsItsDriveOrTheDeviceHasAnotherDrive) {
  struct Case {
    const char* what;
    void (*change)(kvsim::PlayerModel&);
    int outdated;
  } cases[] = {
      {"as allocated", [](kvsim::PlayerModel&) {}, 0},
      {"image shrank", [](kvsim::PlayerModel& m) { m.FindDriveByTag(System_t, TAG_APP_IMAGE_2)->sectorCount *= 2; }, 0},
      {"image grew", [](kvsim::PlayerModel& m) { m.FindDriveByTag(System_t, TAG_APP_IMAGE_2)->sectorCount = 10; }, 1},
      {"seventh drive",
       [](kvsim::PlayerModel& m) {
         kvsim::LogicalDrive d;
         d.type = HiddenData_t;
         d.tag = 0x0D;
         d.number = 9;
         m.drives.push_back(d);
       },
       1},
      {"data drive missing", [](kvsim::PlayerModel& m) { m.FindDriveByTag(Data_t, TAG_DATA)->tag = 0x2A; }, 1},
  };
  // Retagging the data drive leaves the row count at seven, so that case is caught by tag and not
  // by count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug("");
    c.change(Model());
    device->Open(MSC_OPEN_UPDATER);
    int outdated = 7;
    EXPECT_EQ(device->IsAllocationTableOutdated(&outdated), ERR_SUCCESS);
    EXPECT_EQ(outdated, c.outdated);
  }
}

// The keep flag travels in byte 2 of the command block: 1 leaves the Janus drive in the player's
// model, 0 removes it. Either way the device counts the media as erased afterwards.
TEST_F(UsbMscDevTest, EraseKeepsOrIncludesTheJanusDrive) {
  for (int keep = 0; keep <= 1; ++keep) {
    SCOPED_TRACE(keep);
    Plug("");
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    ASSERT_EQ(device->EraseLogicalMedia(keep), ERR_SUCCESS);
    std::vector<kvsim::Exchange> erase = Sent(KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_MEDIA);
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(erase[0].cdb[2], keep);
    EXPECT_EQ(Model().FindDriveByTag(HiddenData_t, TAG_JANUS) != nullptr, keep == 1);
    EXPECT_EQ(device->IsMediaErased(), 1);
  }
}

// The player numbers its drives in the order of the allocate request, so
// every number of the starting table below changes; no drive is addressed
// by an old number between the write and the refresh.
TEST_F(UsbMscDevTest, AllocatePayloadAndDriveNumbersAfterTheNewTable) {
  // The first image is listed last here and so starts as number 5. The allocate request puts it
  // first, which makes it 0, while the data drive moves from 0 to 1.
  Plug(
      "player_drive = data | 0x0A | 0\n"
      "player_drive = hidden | 0x0C | 1M\n"
      "player_drive = hidden | 0x0B | 1M\n"
      "player_drive = system | 0x70 | 1M\n"
      "player_drive = system | 0x60 | 1M\n"
      "player_drive = system | 0x50 | 1M\n");
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  CKvSystemDrive* main = At(device->GetSystemDrives(), 0);
  EXPECT_EQ(main->GetDeviceEntry().driveNumber, 5);
  ASSERT_EQ(device->EraseLogicalMedia(0), ERR_SUCCESS);
  // After the media erase the drive has no valid number, so it refuses to act.
  EXPECT_EQ(main->Erase(), ERR_DRIVE_NOT_IN_TABLE);
  ASSERT_EQ(device->SetAllocationTable(), ERR_SUCCESS);
  // Writing the table does not restore the numbers; the drive stays unusable until
  // RefreshDriveEntries has read the new table back.
  EXPECT_EQ(main->Erase(), ERR_DRIVE_NOT_IN_TABLE);

  std::vector<kvsim::Exchange> alloc = Sent(KVRX_OP_VENDOR_WRITE, KVRX_CMD_ALLOCATE_LOGICAL_MEDIA);
  ASSERT_EQ(alloc.size(), 1u);
  const Bytes& out = alloc[0].dataOut;
  // Byte 2 of the command block is the number of entries, without the updater.
  ASSERT_EQ(alloc[0].cdb[2], 6);
  const struct {
    u8 type, tag;
    u64 size;
  } want[6] = {{System_t, TAG_APP_IMAGE_1, kImageBytes}, {Data_t, TAG_DATA, 0},
               {HiddenData_t, TAG_JANUS, 0},           {HiddenData_t, TAG_PERSISTENT_DATA, 0},
               {System_t, TAG_APP_IMAGE_2, kImageBytes}, {System_t, TAG_APP_IMAGE_3, kImageBytes}};
  // Each entry takes 10 bytes: type, tag, then an 8-byte size with the highest byte first. Entry 4
  // starts at byte 40, and 200000 (0x30D40) is sent as 00 00 00 00 00 03 0D 40. Only system drives
  // ask for a size here; the others send 0.
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i * 10], want[i].type);
    EXPECT_EQ(out[i * 10 + 1], want[i].tag);
    u64 size = 0;
    for (int b = 0; b < 8; ++b) size = size << 8 | out[i * 10 + 2 + b];
    EXPECT_EQ(size, want[i].size);
  }

  ASSERT_EQ(device->RefreshDriveEntries(), ERR_SUCCESS);
  EXPECT_EQ(main->GetDeviceEntry().driveNumber, 0);
  EXPECT_EQ(At(device->GetDataDrives(), 0)->GetDeviceEntry().driveNumber, 1);
  // Forget the earlier traffic so that the first match below is the erase sent with the new
  // number.
  Responder().ClearExchanges();
  EXPECT_EQ(main->Erase(), ERR_SUCCESS);
  EXPECT_EQ(Sent(KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_DRIVE)[0].cdb[2], PlayerNumber(System_t, TAG_APP_IMAGE_1));

  // A table without the third image: that drive cannot be written.
  std::vector<kvsim::LogicalDrive>& drives = Model().drives;
  for (size_t i = 0; i < drives.size(); ++i)
    if (drives[i].tag == TAG_APP_IMAGE_3) drives.erase(drives.begin() + static_cast<std::ptrdiff_t>(i));
  // A wanted drive missing from the table makes the refresh return an error, and that drive is
  // left unbound rather than keeping its old number.
  EXPECT_EQ(device->RefreshDriveEntries(), ERR_DRIVE_NOT_IN_TABLE);
  EXPECT_EQ(At(device->GetSystemDrives(), 2)->Erase(), ERR_DRIVE_NOT_IN_TABLE);
}

// The second handle probes the lock from outside: it must be refused while the lock is held,
// although it offers full sharing, and succeed once UnlockMedia returns. A failed unlock is
// reported, but its handle is closed all the same, so the volume does not stay blocked.
TEST_F(UsbMscDevTest, LockHoldsTheVolumeAndUnlockFreesItEvenWhenTheUnlockFails) {
  for (int failUnlock = 0; failUnlock <= 1; ++failUnlock) {
    SCOPED_TRACE(failUnlock);
    Plug("");
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    ASSERT_EQ(device->LockMedia(), ERR_SUCCESS);
    // For letter E this gives \\.\E: with no trailing backslash, which names the volume itself and
    // not its root directory.
    std::wstring path = KvFormat(L"\\\\.\\%c:", Lun0()->Letter());
    HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (failUnlock) Lun0()->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kUnlock, 5, 0));
    EXPECT_EQ(device->UnlockMedia(), failUnlock ? ERR_UNLOCK_DRIVE : ERR_SUCCESS);
    EXPECT_EQ(Lun0()->OpenHandles(), 0u);
    // After the unlock the first system drive no longer has a transport, while the first hidden
    // drive still does. Code that uses a drive at this point must not assume that all drives are
    // alike.
    EXPECT_EQ(At(device->GetSystemDrives(), 0)->GetScsi(), nullptr);
    EXPECT_NE(At(device->GetHiddenDrives(), 0)->GetScsi(), nullptr);
    other = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    ::CloseHandle(other);
  }
}

// Either refusal gives the same error, so the return code does not tell which volume failed.
TEST_F(UsbMscDevTest, FailedTestLockEndsTheLockingThere) {
  // Two data volumes; the first or the second refuses its lock.
  for (unsigned refusing : {0u, 1u}) {
    SCOPED_TRACE(refusing);
    Plug(
        "player_drive = system | 0x50 | 1M\n"
        "player_drive = data | 0x0A | 8M\n"
        "player_drive = hidden | 0x0B | 1M\n"
        "player_drive = hidden | 0x0C | 1M\n"
        "player_drive = system | 0x60 | 1M\n"
        "player_drive = system | 0x70 | 1M\n"
        "player_drive = data | 0x1A | 8M\n");
    // The second data drive has to be added before Open, or it is not among the drives that Open
    // binds.
    ASSERT_EQ(device->AddDataDrive(0x1A), ERR_SUCCESS);
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    ASSERT_EQ(device->GetDataVolumeCount(), 2);
    std::shared_ptr<kvsim::Disk> second = player->Msc().Lun(1);
    player->Msc().Lun(refusing)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, ERROR_ACCESS_DENIED, 0));
    // Taken after Open has done its own opening, so an unchanged count shows that LockMedia did
    // not touch the second volume.
    const unsigned opens = second->OpenCount();
    EXPECT_EQ(device->LockMedia(), ERR_LOCK_DRIVE);
    if (refusing == 0) {
      EXPECT_EQ(second->OpenCount(), opens);  // the second volume is not tried
    }
  }
}

// Each reset must return with the player already off the bus, its handles closed and its drive
// letter gone. The player then comes back by itself in the face the case names.
TEST_F(UsbMscDevTest, EachResetMakesThePlayerLeaveAndComeBackInItsFace) {
  struct Case {
    const char* start;
    ErrorCode (CKvUsbMscDev::*reset)();
    u16 mode;
    Face after;
  } cases[] = {{"updater", &CKvUsbMscDev::ChipReset, MSC_OPEN_UPDATER, Face::kHostlinkMsc},
               {"hostlink", &CKvUsbMscDev::ResetToUpdater, MSC_OPEN_NORMAL, Face::kUpdaterMsc},
               {"hostlink", &CKvUsbMscDev::ResetToRecovery, MSC_OPEN_NORMAL, Face::kRecoveryHid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(FaceName(c.after));
    // 300 ms of real time off the bus: long enough to look while it is gone.
    Plug(std::string("player_face = ") + c.start + "\nplayer_return_delay = 300000\n");
    ASSERT_EQ(device->Open(c.mode), ERR_SUCCESS);
    // Letter and disk are noted now because the player will have left by the time they are
    // checked.
    wchar_t letter = Lun0()->Letter();
    std::shared_ptr<kvsim::Disk> before = Lun0();
    uint64_t notices = kvsim::DeviceNotices::Get().Count();
    EXPECT_EQ((device.get()->*c.reset)(), ERR_SUCCESS);
    EXPECT_EQ(player->Current(), Face::kAbsent);
    EXPECT_FALSE(before->IsPresent());
    EXPECT_EQ(before->OpenHandles(), 0u);
    // Bit 0 of the mask is drive A; for letter E the test looks at bit 4, mask 0x10.
    EXPECT_EQ(::GetLogicalDrives() & (1u << (letter - L'A')), 0u);
    u16 id = 0;
    // The reset gave up the device's handle, so a query fails until the device is opened again.
    EXPECT_EQ(device->GetChipMajorRevId(&id), ERR_INVALID_HANDLE);
    ASSERT_TRUE(player->WaitFor(c.after, 5000));
    // Two notices: one for leaving and one for coming back.
    EXPECT_EQ(kvsim::DeviceNotices::Get().Count(), notices + 2);
    // The recovery face is HID and not mass storage, so reopening is tried only for the other two,
    // each with the mode that fits its face.
    if (c.after != Face::kRecoveryHid) {
      u16 mode = c.after == Face::kUpdaterMsc ? MSC_OPEN_UPDATER : MSC_OPEN_NORMAL;
      EXPECT_EQ(device->Open(mode), ERR_SUCCESS);
    }
  }
}

// Open returns success for a limited player, and only GetLastError and IsLimitedDevice tell it
// apart. Chip revision 0, ROM revision 255 and version 000.000.000 are then placeholders, not
// facts read from the player.
TEST_F(UsbMscDevTest, LimitedPlayerOpensWithoutChipFactsOrVersions) {
  Plug("player_face = limited\n");
  ASSERT_EQ(device->Open(MSC_OPEN_NORMAL), ERR_SUCCESS);
  EXPECT_EQ(device->GetLastError(), ERR_LIMITED_DEVICE);
  EXPECT_EQ(device->IsLimitedDevice(), 1);
  EXPECT_EQ(device->GetChipRevision(), 0);
  EXPECT_EQ(device->GetRomRevision(), 255);
  EXPECT_EQ(device->GetDataVolumeCount(), 0);
  EXPECT_EQ(At(device->GetSystemDrives(), 0)->GetScsi(), device->GetScsi());
  CKvVersionInfoPtrArray* current = nullptr;
  ASSERT_EQ(device->GetCurrentVersions(&current), ERR_SUCCESS);
  std::unique_ptr<CKvVersionInfoPtrArray> own(current);
  EXPECT_EQ(At(current, 0)->ToString(), L"000.000.000");
  // An unchanged count shows that the reset was refused before any command went out.
  size_t sent = Responder().ExchangeCount();
  EXPECT_EQ(device->ResetToUpdater(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(Responder().ExchangeCount(), sent);
}

// The player leaves after the device object is built but before Open. Upgrade versions come from
// the firmware file, so they stay available although Open fails and the drives have no transport.
TEST_F(UsbMscDevTest, NoPlayerStillBindsTheDrivesAndReadsTheFileVersions) {
  player->Show(Face::kAbsent);
  EXPECT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_NOT_CONNECTED);
  EXPECT_EQ(device->GetDriveLetter(), 0);
  EXPECT_EQ(At(device->GetSystemDrives(), 0)->GetScsi(), nullptr);
  CKvVersionInfoPtrArray* upgrade = nullptr;
  ASSERT_EQ(device->GetUpgradeVersions(&upgrade), ERR_SUCCESS);
  std::unique_ptr<CKvVersionInfoPtrArray> own(upgrade);
  EXPECT_EQ(At(upgrade, 0)->ToString(), L"005.006.017");
}

// Neither query follows a simple minimum version: the page size is unsupported at 4.0 but works at
// 3.0, 5.0 and 6.0, and the Janus status is requested at 4.0 and 5.0 but not at 3.0 or 6.0.
TEST_F(UsbMscDevTest, QueriesSentOnlyWhereTheProtocolAllowsThem) {
  struct Case {
    const char* protocol;
    ErrorCode pageSize;
    bool janusAsked;
  } cases[] = {{"3.0", ERR_SUCCESS, false}, {"4.0", ERR_NOT_SUPPORTED, true},
               {"5.0", ERR_SUCCESS, true},  {"6.0", ERR_SUCCESS, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    Plug(std::string("player_protocol = ") + c.protocol + "\n");
    // With the store marked bad, a query that is sent answers 1. Where it is not sent the call
    // still succeeds with 0, so a caller cannot read 0 as proof that the store was checked.
    Model().janusStoreBad = true;
    ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
    Responder().ClearExchanges();
    u32 page = 0;
    EXPECT_EQ(device->GetMediaPageSize(&page), c.pageSize);
    EXPECT_EQ(page, c.pageSize == ERR_SUCCESS ? 2048u : 0u);
    u8 janus = 7;
    EXPECT_EQ(device->GetJanusStatus(&janus), ERR_SUCCESS);
    EXPECT_EQ(janus, c.janusAsked ? 1 : 0);
    EXPECT_EQ(Sent(KVRX_OP_VENDOR_READ, KVRX_CMD_GET_JANUS_STATUS).size(), c.janusAsked ? 1u : 0u);
  }
}

// Facts that the player answers on request, checked on the default player.
TEST_F(UsbMscDevTest, DeviceFactsAndTheUpdaterVersion) {
  ASSERT_EQ(device->Open(MSC_OPEN_UPDATER), ERR_SUCCESS);
  u64 capacity = 0, nand = 0;
  EXPECT_EQ(device->GetMediaCapacity(&capacity), ERR_SUCCESS);
  EXPECT_EQ(capacity, 256ull << 20);
  EXPECT_EQ(device->GetMediaNandId(&nand), ERR_SUCCESS);
  // The reply therefore begins EC DA 10 95 44.
  EXPECT_EQ(nand, 0x449510DAECull);  // the reply's bytes, first byte lowest
  u32 ram = 0;
  EXPECT_EQ(device->GetExternalRamSize(&ram), ERR_SUCCESS);
  EXPECT_EQ(ram, 32u);
  u16 serialSize = 0;
  EXPECT_EQ(device->GetChipSerialNumberSize(&serialSize), ERR_SUCCESS);
  EXPECT_EQ(serialSize, 16);
  u32 sectors = 0;
  u16 sectorSize = 0;
  EXPECT_EQ(device->GetDataDriveCapacity(0, &sectors, &sectorSize), ERR_SUCCESS);
  EXPECT_EQ(sectors, Model().FindDriveByTag(Data_t, TAG_DATA)->sectorCount);
  EXPECT_EQ(sectorSize, 512);
  // There is one data drive, so index 1 has no volume behind it.
  EXPECT_EQ(device->GetDataDriveCapacity(1, &sectors, &sectorSize), ERR_NOT_CONNECTED);

  // Changed after Open and still seen below, so the version is asked for at the call and not
  // remembered from Open.
  Model().FindDriveByTag(NonVolatile_t, TAG_DEVICE_UPDATER)->componentVersion = {3, 1, 4};
  CKvVersionInfo version("CKvVersionInfo");
  EXPECT_EQ(device->GetUpdaterVersion(&version), ERR_SUCCESS);
  EXPECT_EQ(version.ToString(), L"003.001.004");
  // With the updater's tag gone, the lookup fails with this error instead of returning the earlier
  // version.
  Model().FindDriveByTag(NonVolatile_t, TAG_DEVICE_UPDATER)->tag = 0x0D;
  EXPECT_EQ(device->GetUpdaterVersion(&version), ERR_SETUPDI_CLASS_DEVS);
}

// Describes the player through a settings file named by an environment variable, instead of
// through Plug, and so repeats the storage reset, the player lookup and the building of the device
// itself.
TEST_F(UsbMscDevTest, PlayerOfASettingsFile) {
  std::filesystem::path file = std::filesystem::current_path() / "machine.txt";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // the machine reads it.
  std::ofstream(file) << "player_face = hostlink\n"
                         "player_chip = 0x2600\n"
                         "player_protocol = 4.1\n"
                         "player_media = 64M\n"
                         "player_drive = system | 0x50 | 1M\n"
                         "player_drive = data | 0x0A | 8M\n"
                         "player_drive = hidden | 0x0B | 1M\n"
                         "player_drive = hidden | 0x0C | 1M\n"
                         "player_drive = system | 0x60 | 1M\n"
                         "player_drive = system | 0x70 | 1M\n"
                         "player_drive = data | 0x1A | 0\n"
                         "player_version = 0x50 | 9.8.7\n";
  ::setenv("KV_SIM_MACHINE", file.c_str(), 1);
  // The reset reads the variable, so it is set just before and removed right after; otherwise the
  // resets of later tests would pick up this file too.
  kvsim::Machine::Get().Reset();
  ::unsetenv("KV_SIM_MACHINE");
  kvsim::Storage::Get().Reset();
  player = kvsim::Storage::Get().Player();
  device.reset(new CKvUsbMscDev(&updater, "CKvUsbMscDev"));

  EXPECT_EQ(player->Msc().Luns().size(), 2u);
  ASSERT_EQ(device->Open(MSC_OPEN_NORMAL), ERR_SUCCESS);
  EXPECT_EQ(device->GetChipRevision(), 0x2600);
  EXPECT_EQ(device->GetProtocolVersionMajor(), 4);
  EXPECT_EQ(device->GetProtocolVersionMinor(), 1);
  // Collects the data drive tags in table order, so the comparison checks the order as well as the
  // presence of both.
  std::vector<u8> dataTags;
  for (u16 i = 0; i < device->GetTable().count; ++i)
    if (device->GetTable().entries[i].type == Data_t) dataTags.push_back(device->GetTable().entries[i].tag);
  EXPECT_EQ(dataTags, (std::vector<u8>{0x0A, 0x1A}));
  CKvVersionInfoPtrArray* current = nullptr;
  ASSERT_EQ(device->GetCurrentVersions(&current), ERR_SUCCESS);
  std::unique_ptr<CKvVersionInfoPtrArray> own(current);
  EXPECT_EQ(At(current, 0)->ToString(), L"009.008.007");
}

}  // namespace
