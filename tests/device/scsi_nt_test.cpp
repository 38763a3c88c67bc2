// The pass-through transport on a machine with its floppy, system disk and
// foreign stick and the test's own players plugged in as mass storage: the
// player found among the drives, its volume locked and partitioned, its
// sectors read and written; the request as the driver receives it, the log
// lines, check conditions, failed transfers and the caller's wait on the
// worker thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "mass_storage.h"
#include "scsi_nt.h"
#include "transport_doubles.h"
#include "updater.h"
#include "vendor_commands.h"
#include "volumes.h"

namespace {

typedef std::vector<u8> Bytes;

// Takes the place of the progress display and records how the transport pumps it while a command
// runs.
class CountingProgress : public CKvProgress {
 public:
  CountingProgress() : CKvProgress("CKvProgress") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode, int) override {}
  int PumpIfNotQuit(int argument) override {
    ++pumps;
    if (argument != 0) ++nonZeroArguments;
    // Runs after the count is raised, so a hook that compares pumps with 10 acts within the tenth
    // pump.
    if (onPump) onPump();
    return answer;
  }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  int pumps = 0;
  int nonZeroArguments = 0;
  int answer = 0;  // 1: the user asked to quit
  std::function<void()> onPump;
};

// Opens the transport's state to the tests.
class TestScsi : public CKvScsi_Nt {
 public:
  TestScsi(CKvUpdater* owner) : CKvScsi_Nt(owner, "CKvScsi_Nt") {}
  HANDLE Handle() const { return m_handle; }
  wchar_t Letter() const { return m_driveLetter; }
  // Chooses the volume the next Open uses without running a search.
  void SetLetter(wchar_t letter) { m_driveLetter = letter; }
  u8 ProtocolMajor() const { return m_protocolMajor; }
  u8 ProtocolMinor() const { return m_protocolMinor; }
};

// The responder and the face are built from model, so model has to stay the first member; it is
// also destroyed last.
struct TestPlayer {
  kvsim::PlayerModel model;
  kvsim::Responder responder{model};
  kvsim::MassStoragePlayer face{model, responder};
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    kvsim::Machine::Get().Reset();
    // Removes the machine's default player, so the players found are the ones a test plugs in.
    kvsim::Machine::Get().SetPlayer("none");
    // Ten lock attempts or a 600-second command take milliseconds.
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::Storage::Get().Reset();
  }
  ~MachineTest() override {
    kvsim::Storage::Get().Clear();
    kvsim::Machine::Get().Reset();
  }

  // Plugged in now, on the letter given; its LUN takes the next free
  // physical-drive number.
  TestPlayer& Plug(wchar_t letter) {
    // Each player lives on the heap, so references handed out earlier stay valid when the vector
    // grows.
    players.push_back(std::unique_ptr<TestPlayer>(new TestPlayer()));
    // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(players.back()->face.Plug({letter}));
    return *players.back();
  }

  static std::shared_ptr<kvsim::Disk> DiskAt(wchar_t letter) { return kvsim::Storage::Get().ByLetter(letter); }

  // Sums over all disks, foreign ones included, so a handle left open on a drive that was merely
  // looked at shows up too.
  static unsigned OpenHandlesOnTheMachine() {
    unsigned n = 0;
    for (auto& d : kvsim::Storage::Get().Disks()) n += d->OpenHandles();
    return n;
  }

  // Destroyed after the transports below, which close their handles first.
  std::vector<std::unique_ptr<TestPlayer>> players;
};

// The updater is given pointers to the texts, log and progress, and the transport one to the
// updater. Members are destroyed in reverse order, so scsi goes first and the objects it reports
// to are still alive then. The players in the base class outlive them all.
class TransportTest : public MachineTest {
 protected:
  TransportTest() : updater(&config, "CKvUpdater"), scsi(&updater) {
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &progress;
  }

  CKvConfigInfo config;
  SenseTexts texts;
  RecordingLog log;
  CountingProgress progress;
  CKvUpdater updater;
  TestScsi scsi;
};

}  // namespace

namespace {

// The top byte is widened to u32 before the shift, because shifting a set bit 7 into the sign of
// an int would go wrong. The bytes 00 02 00 00 give 2 << 8 = 512.
u32 Get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 Get64(const u8* p) { return Get32(p) | static_cast<u64>(Get32(p + 4)) << 32; }

// ---------------------------------------------------------------- identity

TEST(InquiryIdentity, MatchesTypeProductAndVendor) {
  // Builds 96 bytes of INQUIRY data with the device type at 0, the vendor at 8 and the product at
  // 16. The strings are copied without their terminators, so a match that relied on one would run
  // on into the x filling. A custom text is laid over the data last.
  auto data = [](u8 type, const char* at8, const char* at16, size_t customAt = 0, const char* custom = nullptr) {
    Bytes d(96, 'x');  // no terminator anywhere
    d[0] = type;
    std::memcpy(&d[8], at8, std::strlen(at8));
    std::memcpy(&d[16], at16, std::strlen(at16));
    if (custom) std::memcpy(&d[customAt], custom, std::strlen(custom));
    return d;
  };
  // The product is 16 characters with its four trailing blanks. The plain match wants the blanks
  // as well, while the custom match finds "MSC Recovery" without them.
  const std::string vendor = "_Generic", product = "MSC Recovery    ";
  // The device type is the low five bits, so 0x20 still counts as type 0 and 0x05 does not. The
  // custom search ignores where the product text stands but respects its case; starting at 84, the
  // 12 characters end exactly at byte 96.
  struct Case {
    const char* what;
    Bytes inquiry;
    bool custom;
    bool matches;
  } cases[] = {
      {"the updater", data(0x00, "_Generic", "MSC Recovery    "), false, true},
      {"any letter case", data(0x00, "_GENERIC", "msc recovery    "), false, true},
      {"qualifier bits above the type", data(0x20, "_Generic", "MSC Recovery    "), false, true},
      {"a CD-ROM", data(0x05, "_Generic", "MSC Recovery    "), false, false},
      {"another vendor", data(0x00, "Verbatim", "MSC Recovery    "), false, false},
      {"product without its blanks", data(0x00, "_Generic", "MSC Recoveryxxxx"), false, false},
      {"custom: anywhere after 16", data(0x00, "_Generic", "Player", 60, "MSC Recovery"), true, true},
      {"custom: at the very end", data(0x00, "_Generic", "Player", 84, "MSC Recovery"), true, true},
      {"custom: with case", data(0x00, "_Generic", "Player", 60, "msc recovery"), true, false},
      {"custom: not in the vendor field", data(0x00, "_Generic", "MSC Recovery", 0, nullptr), true, true},
      {"custom: the vendor still counts", data(0x00, "Verbatim", "MSC Recovery"), true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CKvScsi_Nt::IsMatchingInquiry(c.inquiry.data(), vendor, product, c.custom), c.matches) << c.what;
  // Cut off at the end of the data: the search never reads past 96 bytes.
  Bytes tail = data(0x00, "_Generic", "Player", 88, "MSC Reco");
  // Bytes 88 to 95 hold 8 of the 12 characters, so no full match lies within the data.
  EXPECT_FALSE(CKvScsi_Nt::IsMatchingInquiry(tail.data(), vendor, product, true));
}

// ---------------------------------------------------------------- volume search

struct PlayerSetup {
  wchar_t letter;
  bool ownFirmware;  // the player's own face rather than the updater
  // What GetMediaVolumeFlag reads; in updater mode the search passes over a volume without it.
  bool volumeFlag;
  // A major version of 2 makes the search answer ERR_LIMITED_DEVICE, while 5 is accepted.
  u8 protocolMajor;
};

class Searches : public TransportTest {
 protected:
  // Face, flag and version are changed after the player is plugged in, which works because the
  // model is consulted when a command arrives.
  TestPlayer& Add(const PlayerSetup& s) {
    TestPlayer& p = Plug(s.letter);
    p.model.face = s.ownFirmware ? kvsim::PlayerFace::kPlayerFirmware : kvsim::PlayerFace::kUpdater;
    p.model.volumeFlag = s.volumeFlag;
    p.model.protocolMajor = s.protocolMajor;
    return p;
  }
};

// The index counts matching volumes and not drives: with E unflagged and F flagged, F is index 0
// and index 1 does not exist. The limited player is the one failure that still reports a letter,
// so a caller can tell it from no player at all.
TEST_F(Searches, VolumeSearchCases) {
  struct Case {
    const char* what;
    std::vector<PlayerSetup> players;
    u16 index;
    bool updaterMode;
    ErrorCode rc;
    wchar_t letter;
  } cases[] = {
      {"flag false then true: the second volume", {{L'E', false, false, 5}, {L'F', false, true, 5}}, 0, true, 0, L'F'},
      {"both flagged, index 1: the second", {{L'E', false, true, 5}, {L'F', false, true, 5}}, 1, true, 0, L'F'},
      {"both flagged, index 2: none", {{L'E', false, true, 5}, {L'F', false, true, 5}}, 2, true, ERR_NOT_CONNECTED, 0},
      // Else the one data volume F would be found for index 0 and again for
      // index 1, and what is meant for a second volume would overwrite it.
      {"an unflagged volume is not counted before the index either",
       {{L'E', false, false, 5}, {L'F', false, true, 5}},
       1,
       true,
       ERR_NOT_CONNECTED,
       0},
      {"a limited player keeps its letter", {{L'E', true, true, 2}}, 0, false, ERR_LIMITED_DEVICE, L'E'},
      {"the player in its own firmware", {{L'E', true, true, 5}}, 0, false, 0, L'E'},
      {"an updater is not the player's own face", {{L'E', false, true, 5}}, 0, false, ERR_NOT_CONNECTED, 0},
      {"nor the other way round", {{L'E', true, true, 5}}, 0, true, ERR_NOT_CONNECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Unplugs the players of the case before, which frees the letters E and F for this one.
    players.clear();
    for (const PlayerSetup& s : c.players) Add(s);
    // A letter from an earlier search must not survive a failed one; Q would still stand here if
    // the search left it alone.
    scsi.SetLetter(L'Q');
    EXPECT_EQ(scsi.FindDeviceDriveLetter(c.index, c.updaterMode), c.rc);
    EXPECT_EQ(scsi.Letter(), c.letter);
    // The search closes what it opened, on the volume it settles on as well as on those it
    // rejects.
    EXPECT_EQ(scsi.Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenHandlesOnTheMachine(), 0u);
  }
}

TEST_F(Searches, FoundVolumeGivesItsProtocolVersion) {
  TestPlayer& p = Add({L'E', true, true, 2});
  p.model.protocolMinor = 7;
  // The version is recorded even though the search ends with an error code.
  EXPECT_EQ(scsi.FindDeviceDriveLetter(0, false), ERR_LIMITED_DEVICE);
  EXPECT_EQ(scsi.ProtocolMajor(), 2);
  EXPECT_EQ(scsi.ProtocolMinor(), 7);
  EXPECT_EQ(scsi.m_gatingProtocolMajor, 2);
  // The next command opens the volume found.
  p.model.protocolMajor = 4;
  u8 major = 0;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), 0);
  EXPECT_EQ(major, 4);
  // The search sets the gating version, and a plain version query leaves it alone: the player now
  // answers 4 and the gate stays at 2.
  EXPECT_EQ(scsi.m_gatingProtocolMajor, 2);
}

// The drive type decides before a drive is opened, which the open counts of A and C prove. Opening
// a floppy drive for each search would make it spin.
TEST_F(Searches, FloppyAndFixedDisksAreNeverExamined) {
  // The floppy even claims to be the updater.
  dynamic_cast<kvsim::SimpleDisk&>(DiskAt(L'A')->Target())
      .SetIdentity({KVRX_UPDATER_INQUIRY_VENDOR, KVRX_UPDATER_INQUIRY_PRODUCT, "0001"});
  // No player is plugged in yet, so the floppy with the updater's identity is the only candidate
  // by name.
  EXPECT_EQ(scsi.FindDeviceDriveLetter(0, true), ERR_NOT_CONNECTED);
  Add({L'E', false, true, 5});
  EXPECT_EQ(scsi.FindDeviceDriveLetter(0, true), 0);
  EXPECT_EQ(scsi.Letter(), L'E');
  EXPECT_EQ(DiskAt(L'A')->OpenCount(), 0u);
  EXPECT_EQ(DiskAt(L'C')->OpenCount(), 0u);
  // The other maker's stick was asked and refused both times.
  EXPECT_EQ(DiskAt(L'D')->OpenCount(), 2u);
}

TEST_F(Searches, PhysicalDriveIsTheOneHoldingTheVolumeFound) {
  // Numbered against their letters: F's player is PhysicalDrive0 and E's
  // is PhysicalDrive1 on a machine without other disks, so counting
  // matches in number order picks the wrong one.
  kvsim::Storage::Get().Clear();
  TestPlayer& second = Add({L'F', false, true, 5});
  TestPlayer& first = Add({L'E', false, true, 5});
  // Makes sure the numbers really run against the letters; otherwise the test would prove nothing.
  ASSERT_EQ(first.face.Lun(0)->Number(), 1);

  // The physical drive is looked up through the volume found before it, so FindDeviceDriveLetter
  // has to succeed first.
  EXPECT_EQ(scsi.FindDeviceByIndex(0, true), ERR_NOT_CONNECTED);  // no volume yet

  struct Case {
    u16 index;
    TestPlayer* owner;
    TestPlayer* other;
    int number;
  } cases[] = {{0, &first, &second, 1}, {1, &second, &first, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(scsi.FindDeviceDriveLetter(c.index, true), 0);
    ASSERT_EQ(scsi.FindDeviceByIndex(c.index, true), 0);
    // The reply is a STORAGE_DEVICE_NUMBER of three 32-bit fields: the device type, the device
    // number at offset 4 and the partition number.
    u8 number[12] = {0};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(scsi.Handle(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, &returned, nullptr));
    EXPECT_EQ(Get32(number + 4), static_cast<u32>(c.number));
    CKvByteArray data(512, "CKvByteArray");
    // The fill differs per pass, 0x11 and then 0x12, so the sector the first pass left on the
    // other player cannot pass for the second one's.
    data.Fill(static_cast<u8>(0x11 + c.index));
    ASSERT_EQ(scsi.WriteSectors(&data, 1, 0, 512), 0);
    std::vector<uint8_t> s;
    c.owner->model.ReadSectors(c.owner->model.DataVolume(0)->number, 0, 1, &s);
    EXPECT_EQ(s, Bytes(512, static_cast<u8>(0x11 + c.index)));
    c.other->model.ReadSectors(c.other->model.DataVolume(0)->number, 0, 1, &s);
    EXPECT_NE(s, Bytes(512, static_cast<u8>(0x11 + c.index)));
    // Lets go of the physical drive before the next pass searches for a volume again.
    scsi.Close();
  }
}

// ---------------------------------------------------------------- volume services

class Volume : public TransportTest {
 protected:
  // The letter is set directly, so these tests open E without a search.
  Volume() : player(Plug(L'E')) { scsi.SetLetter(L'E'); }
  std::shared_ptr<kvsim::Disk> Lun() { return player.face.Lun(0); }
  TestPlayer& player;
};

// Refusals up to the ninth are outlasted and the tenth gives ERR_LOCK_DRIVE. A second open handle
// has the same effect as a drive that refuses for good.
TEST_F(Volume, LockTriesTenTimesAHundredMillisecondsApart) {
  struct Case {
    const char* what;
    unsigned failures;
    bool otherHandle;
    ErrorCode rc;
  } cases[] = {
      {"at once", 0, false, 0},
      {"after three refusals", 3, false, 0},
      {"at the tenth attempt", 9, false, 0},
      {"never", 10, false, ERR_LOCK_DRIVE},
      {"while another handle has the volume open", 0, true, ERR_LOCK_DRIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new transport per case, whose destruction closes the handle and with it the lock taken, so
    // the next case starts unlocked.
    TestScsi transport(&updater);
    transport.SetLetter(L'E');
    ASSERT_EQ(transport.Open(), 0);
    HANDLE other = INVALID_HANDLE_VALUE;
    if (c.otherHandle)
      other = CreateFileW(L"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (c.failures)
      Lun()->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kLock, ERROR_ACCESS_DENIED, c.failures));
    DWORD before = GetTickCount();
    EXPECT_EQ(transport.LockVolume(false), c.rc);
    // Each refusal costs one pause: 3 refusals take at least 300 ms, 9 take 900, and a full
    // failure 1000. The times are those of the simulated clock, which runs a thousand times faster
    // here.
    EXPECT_GE(GetTickCount() - before, (c.rc ? 10 : c.failures) * 100u);
    Lun()->ClearFaults();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
}

TEST_F(Volume, UnlockNeedsALockAndReleaseDismounts) {
  ASSERT_EQ(scsi.Open(), 0);
  // Without a lock taken before, the unlock is refused.
  EXPECT_EQ(scsi.UnlockVolume(false), ERR_UNLOCK_DRIVE);
  EXPECT_EQ(scsi.LockVolume(false), 0);
  EXPECT_EQ(scsi.UnlockVolume(false), 0);
  EXPECT_EQ(scsi.LockVolumeForWrite(false), 0);
  EXPECT_EQ(scsi.DismountVolume(), 0);
  EXPECT_EQ(scsi.ReleaseVolume(false), 0);
  // One dismount comes from DismountVolume and the other from ReleaseVolume.
  EXPECT_EQ(Lun()->DismountCount(), 2u);
  // Ten refusals use up every attempt, just as with the lock.
  Lun()->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kDismount, ERROR_ACCESS_DENIED, 10));
  EXPECT_EQ(scsi.DismountVolume(), ERR_DISMOUNT);
  // The loops report nothing but their code.
  EXPECT_EQ(updater.m_error->GetError(), 0);
  EXPECT_EQ(scsi.Close(), 0);
  EXPECT_EQ(scsi.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Lun()->OpenHandles(), 0u);
}

// The order matters: the letter leads to the physical drive, the lock is taken on that handle, and
// the geometry read there is what the layout is computed from.
TEST_F(Volume, LayoutWrittenOnThePhysicalDrivePlacesTheVolume) {
  ASSERT_EQ(scsi.FindDeviceDriveLetter(0, true), 0);
  ASSERT_EQ(scsi.FindDeviceByIndex(0, true), 0);
  ASSERT_EQ(scsi.LockVolume(false), 0);
  DISK_GEOMETRY geometry;
  ASSERT_EQ(scsi.GetDiskGeometry(&geometry), 0);
  const u64 sectors = player.model.DataVolume(0)->sectorCount;
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.TracksPerCylinder, 255u);
  EXPECT_EQ(geometry.SectorsPerTrack, 63u);
  // The division drops the sectors that do not fill a cylinder of 255 * 63 = 16065, so the disk
  // size used below can be a little under the real one.
  EXPECT_EQ(static_cast<u64>(geometry.Cylinders.QuadPart), sectors / (255 * 63));
  EXPECT_EQ(geometry.MediaType, RemovableMedia);

  ASSERT_EQ(scsi.SetDriveLayout(&geometry, 32), 0);
  u8 layout[168];
  // Filled with a value that is not zero, so the zeros checked in the unused entries must have
  // been written by GetDriveLayout.
  std::memset(layout, 0xEE, sizeof layout);
  ASSERT_EQ(scsi.GetDriveLayout(layout), 0);
  const u64 disk = static_cast<u64>(geometry.Cylinders.QuadPart) * 255 * 63 * 512;
  // A DRIVE_LAYOUT_INFORMATION: the partition count, then from offset 8 four entries of 32 bytes
  // each. An entry holds its start, length, hidden sectors, number and type, so the first start is
  // 32 * 512 = 16384 and the length is what remains of the disk.
  EXPECT_EQ(Get32(layout), 4u);
  EXPECT_EQ(Get64(layout + 8), 32u * 512);
  EXPECT_EQ(Get64(layout + 16), disk - 32 * 512);
  EXPECT_EQ(Get32(layout + 24), 32u);
  EXPECT_EQ(Get32(layout + 28), 1u);
  EXPECT_EQ(layout[32], 0x06);
  // Offset 26 of the entry, the flag for a recognized partition.
  EXPECT_EQ(layout[34], 1);
  // The type byte sits at offset 24 of an entry, thus at 64, 96 and 128 for the other three; zero
  // marks them as unused.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(layout[8 + 32 * i + 24], 0) << i;

  // The volume opened now starts at the partition: its sector 0 is the
  // drive's sector 32, in the one store both views share.
  ASSERT_EQ(scsi.UnlockVolume(false), 0);
  // The handle was on the physical drive; closing it makes the next Open go by the letter again.
  ASSERT_EQ(scsi.Close(), 0);
  ASSERT_EQ(scsi.Open(), 0);
  CKvByteArray data(512, "CKvByteArray");
  data.Fill(0x6D);
  ASSERT_EQ(scsi.WriteSectors(&data, 1, 0, 512), 0);
  std::vector<uint8_t> s;
  // Read from the model itself at the drive's own sector number, bypassing the partition offset
  // the transport went through.
  player.model.ReadSectors(player.model.DataVolume(0)->number, 32, 1, &s);
  EXPECT_EQ(s, Bytes(512, 0x6D));

  // On a volume the layout cannot be set: a failed control call is -25.
  EXPECT_EQ(scsi.SetDriveLayout(&geometry, 32), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
  // The driver's own reason is kept beside the general code.
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_INVALID_FUNCTION));
}

// ---------------------------------------------------------------- sectors

TEST_F(Volume, SectorsRoundTripThroughTheVolume) {
  ASSERT_EQ(scsi.Open(), 0);
  CKvByteArray data(1024, "CKvByteArray");
  for (u32 i = 0; i < 1024; ++i) data.SetAt(i, static_cast<u8>(i * 7));
  ASSERT_EQ(scsi.WriteSectors(&data, 2, 10, 512), 0);
  std::vector<uint8_t> s;
  player.model.ReadSectors(player.model.DataVolume(0)->number, 10, 2, &s);
  // Checked in the model before the transport reads it back, since a wrong offset used for both
  // the write and the read would agree with itself.
  EXPECT_EQ(s, Bytes(data.GetPtr(0), data.GetPtr(0) + 1024));
  CKvByteArray back(1024, "CKvByteArray");
  ASSERT_EQ(scsi.ReadSectors(&back, 2, 10, 512), 0);
  EXPECT_TRUE(back.IsEqual(data));
}

// A player whose data drive is 8 GiB.
class LargeVolume : public TransportTest {
 protected:
  LargeVolume() : player(*new TestPlayer()) {
    // The vector takes ownership here; the reference member merely borrows the player.
    players.emplace_back(&player);
    // Sized before it is plugged in, which is why Plug of the fixture is not used: 8 GiB is
    // 16777216 sectors of 512 bytes.
    player.model.DataVolume(0)->sectorCount = (8ull << 30) / 512;
    EXPECT_TRUE(player.face.Plug({L'E'}));
    scsi.SetLetter(L'E');
  }
  TestPlayer& player;
};

// 0x800000 * 512 is 0x100000000, whose low 32 bits are zero. A position cut to 32 bits would land
// on sector 0, so that sector is checked to be untouched as well.
TEST_F(LargeVolume, SectorPositionsAreNotCutAt4GiB) {
  CKvByteArray data(512, "CKvByteArray");
  data.Fill(0x42);
  // Sector 0x800000 of 512 bytes starts at 4 GiB exactly.
  ASSERT_EQ(scsi.Open(), 0);
  ASSERT_EQ(scsi.WriteSectors(&data, 1, 0x800000, 512), 0);
  const u8 number = player.model.DataVolume(0)->number;
  std::vector<uint8_t> s;
  player.model.ReadSectors(number, 0x800000, 1, &s);
  EXPECT_EQ(s, Bytes(512, 0x42));
  player.model.ReadSectors(number, 0, 1, &s);
  EXPECT_EQ(s, Bytes(512, 0xFF));
  CKvByteArray back(512, "CKvByteArray");
  ASSERT_EQ(scsi.ReadSectors(&back, 1, 0x800000, 512), 0);
  EXPECT_TRUE(back.IsEqual(data));
}

// A short transfer moves 512 of the 1024 bytes and leaves no system error, yet counts as failed.
// So does a seek that fails with error 0: the result of the call decides and not the error value.
TEST_F(Volume, SectorTransferFailuresAreReported) {
  struct Case {
    const char* what;
    kvsim::StorageFault fault;
    bool write;
    ErrorCode rc;
    DWORD systemError;
  } cases[] = {
      {"short write", kvsim::StorageFault::Short(kvsim::StorageOp::kWrite, 512), true, ERR_WRITE_SECTOR, 0},
      {"short read", kvsim::StorageFault::Short(kvsim::StorageOp::kRead, 512), false, ERR_READ_SECTOR, 0},
      {"failed write", kvsim::StorageFault::Fail(kvsim::StorageOp::kWrite, ERROR_GEN_FAILURE), true, ERR_WRITE_SECTOR,
       ERROR_GEN_FAILURE},
      {"failed read", kvsim::StorageFault::Fail(kvsim::StorageOp::kRead, ERROR_GEN_FAILURE), false, ERR_READ_SECTOR,
       ERROR_GEN_FAILURE},
      {"seek failing without an error", kvsim::StorageFault::Fail(kvsim::StorageOp::kSeek, 0), true, ERR_WRITE_SECTOR,
       0},
      {"seek failing on a read", kvsim::StorageFault::Fail(kvsim::StorageOp::kSeek, ERROR_INVALID_PARAMETER), false,
       ERR_READ_SECTOR, ERROR_INVALID_PARAMETER},
  };
  ASSERT_EQ(scsi.Open(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Wiped for each case, so that a report left by the case before cannot satisfy the checks.
    updater.m_error->Clear();
    Lun()->AddFault(c.fault);
    CKvByteArray data(1024, "CKvByteArray");
    data.Fill(0x77);
    EXPECT_EQ(c.write ? scsi.WriteSectors(&data, 2, 0, 512) : scsi.ReadSectors(&data, 2, 0, 512), c.rc);
    EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_Nt");
    EXPECT_EQ(updater.m_error->GetError(), c.rc);
    EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(c.systemError));
    // Once the failure is handed to the updater's error object, the transport's own codes are zero
    // again.
    EXPECT_EQ(scsi.GetLastError(), 0);
    EXPECT_EQ(scsi.GetSystemLastError(), 0);
    if (!c.write) {
      // The array keeps its filling even after the short read, so a caller never sees half a
      // result.
      EXPECT_EQ(Bytes(data.GetPtr(0), data.GetPtr(0) + 1024), Bytes(1024, 0x77));
    }
    Lun()->ClearFaults();
  }
}

// Both refusals come before the drive is touched and leave the updater's error object empty; the
// return code is all the caller gets.
TEST_F(Volume, SmallArrayOrNoSetFilePointerExTouchesNothing) {
  ASSERT_EQ(scsi.Open(), 0);
  CKvByteArray one(512, "CKvByteArray");
  one.Fill(0x99);
  // Two sectors of 512 bytes need 1024, and the array holds 512.
  EXPECT_EQ(scsi.WriteSectors(&one, 2, 0, 512), ERR_INVALID_REQUEST);
  EXPECT_EQ(scsi.ReadSectors(&one, 2, 0, 512), ERR_INVALID_REQUEST);
  // Without this export a 64-bit position cannot be set, and the transport gives up rather than
  // transfer at the wrong place.
  kvsim::Machine::Get().SetExportMissing("kernel32.dll", "SetFilePointerEx", true);
  EXPECT_EQ(scsi.WriteSectors(&one, 1, 0, 512), ERR_WRITE_SECTOR);
  EXPECT_EQ(scsi.ReadSectors(&one, 1, 0, 512), ERR_READ_SECTOR);
  EXPECT_EQ(updater.m_error->GetError(), 0);
  std::vector<uint8_t> s;
  player.model.ReadSectors(player.model.DataVolume(0)->number, 0, 2, &s);
  // 0xFF is what the model holds where nothing was written.
  EXPECT_EQ(s, Bytes(1024, 0xFF));
  EXPECT_EQ(Bytes(one.GetPtr(0), one.GetPtr(0) + 512), Bytes(512, 0x99));
}

}  // namespace

namespace {

// The transport reads GetLastError only after a failure, but it must be
// able to trust that a success of the calls below it leaves it alone.
TEST_F(MachineTest, SuccessfulDriveCallsLeaveTheLastError) {
  Plug(L'E');
  HANDLE h = CreateFileW(L"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  u8 number[12] = {0};
  DWORD returned = 0;
  // A marker value: a successful call that set the error to zero would show up just like one that
  // set another error.
  SetLastError(1234);
  EXPECT_NE(GetLogicalDrives(), 0u);
  EXPECT_EQ(GetLastError(), 1234u);
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, &returned, nullptr));
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(GetLastError(), 1234u);
  // 4 bytes cannot hold the 12-byte reply, so the call fails.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 4, &returned, nullptr));
  EXPECT_NE(GetLastError(), 1234u) << "a failure reports its own error";

  // Windows writes the count through a null pointer; the host stops the
  // caller instead of letting it ship.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12, nullptr, nullptr),
               "no byte count");
  CloseHandle(h);
}

}  // namespace

namespace {

u32 Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}

class Commands : public TransportTest {
 protected:
  // The letter is set but nothing is opened, so the first command opens the volume itself.
  Commands() : player(Plug(L'E')) { scsi.SetLetter(L'E'); }
  TestPlayer& player;
};

// The block is the 44-byte SCSI_PASS_THROUGH of a 32-bit build, the block's total size at 44, 18
// sense bytes from 52 and the data from 70. It is 71 bytes longer than the data: 167 bytes for the
// INQUIRY and 583 for the WRITE.
TEST_F(Commands, RequestBlockHasTheLayoutTheDriverReads) {
  CKvByteArray sector(512, "CKvByteArray");
  sector.Fill(0x3C);
  struct Case {
    const char* what;
    std::function<ErrorCode()> send;
    u32 transfer;  // L
    u8 cdbLength;
    u8 dataIn;
    u8 opcode;
    u32 timeout;
  } cases[] = {
      {"INQUIRY, 0x60 reply bytes",
       [&] {
         CKvScsiInquiry c("CKvScsiInquiry");
         return scsi.SendDdiCommand(&c);
       },
       96, 6, 1, 0x12, 120},
      {"WRITE(10) of 512 bytes after a 10-byte CDB",
       [&] {
         CKvWrite c(5, 1, 512, "CKvWrite");
         c.SetData(&sector);
         return scsi.SendDdiCommand(&c);
       },
       512, 10, 0, 0x2A, 120},
      {"a write command without data",
       [&] {
         // No data phase at all: the block is the bare 71 bytes and the direction is still out.
         CKvInitializeJanus c("CKvInitializeJanus");
         return scsi.SendDdiCommand(&c);
       },
       0, 16, 0, 0xC1, 600},
      // Sent after the write: with the buffers held, the request block the
      // write left must not show through.
      {"INQUIRY after the write",
       [&] {
         CKvScsiInquiry c("CKvScsiInquiry");
         return scsi.SendDdiCommand(&c);
       },
       96, 6, 1, 0x12, 120},
  };
  // Once with a request per command, then with the buffers a firmware loop
  // holds.
  for (bool hold : {false, true}) {
    // With held buffers a request reuses memory an earlier one filled, so the zero checks below
    // gain their meaning in the second round.
    scsi.HoldBuffers(hold);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(hold ? "held" : "per command");
      ASSERT_EQ(c.send(), 0);
      // The newest block the drive received, that is, the one send just produced.
      Bytes b = player.face.Lun(0)->PassThroughBlocks().back();
      ASSERT_EQ(b.size(), c.transfer + 71u);
      EXPECT_EQ(b[0] | b[1] << 8, 44);
      // From here on the fields of SCSI_PASS_THROUGH: the CDB length, the sense length of 18, the
      // direction, and from 12 the transfer length, time-out, data offset and sense offset.
      EXPECT_EQ(b[6], c.cdbLength);
      EXPECT_EQ(b[7], 18);
      EXPECT_EQ(b[8], c.dataIn);
      EXPECT_EQ(Get32(b, 12), c.transfer);
      EXPECT_EQ(Get32(b, 16), c.timeout);
      EXPECT_EQ(Get32(b, 20), 70u);
      EXPECT_EQ(Get32(b, 24), 52u);
      EXPECT_EQ(b[28], c.opcode);
      EXPECT_EQ(Get32(b, 44), c.transfer + 71u);
      // Zero wherever nothing was copied in: the CDB room past the CDB, the
      // padding and sense area, and the data area but for the data out.
      const size_t dataOut = c.dataIn == 0 ? c.transfer : 0;
      // Counts the nonzero bytes where none belong. Bytes 44 to 47 are left out because the size
      // stands there; after a 6-byte CDB the check starts at 34.
      size_t stray = 0;
      for (size_t i = 28 + c.cdbLength; i < 44; ++i) stray += b[i] != 0;
      for (size_t i = 48; i < 70; ++i) stray += b[i] != 0;
      for (size_t i = 70 + dataOut; i < b.size(); ++i) stray += b[i] != 0;
      EXPECT_EQ(stray, 0u);
    }
  }
  scsi.HoldBuffers(false);
  // The data-out phase sits at offset 70 and reached the player's drive.
  Bytes write = player.face.Lun(0)->PassThroughBlocks()[1];
  EXPECT_EQ(Bytes(write.begin() + 70, write.begin() + 582), Bytes(512, 0x3C));
  std::vector<uint8_t> stored;
  player.model.ReadSectors(player.model.DataVolume(0)->number, 5, 1, &stored);
  EXPECT_EQ(stored, Bytes(512, 0x3C));
}

TEST_F(Commands, EveryCommandIsLoggedBeforeItIsSent) {
  // The log's last line at the moment each request reaches the player.
  std::vector<std::wstring> lastLineOnArrival;
  // The listener refers to locals of this test, which is why it is taken off again at the end.
  player.responder.SetRequestListener([this, &lastLineOnArrival](const kvsim::ScsiRequest&) {
    lastLineOnArrival.push_back(log.lines.empty() ? L"" : log.lines.back());
  });
  CKvScsiInquiry inquiry("CKvScsiInquiry");
  ASSERT_EQ(scsi.SendDdiCommand(&inquiry), 0);
  bool flag = false;
  ASSERT_EQ(scsi.GetMediaVolumeFlag(&flag), 0);
  CKvInitializeDataStore store(1, "CKvInitializeDataStore");
  ASSERT_EQ(scsi.SendDdiCommand(&store), 0);
  // The transfer fails before the request reaches the player, so the listener is not called for
  // the fourth command.
  player.face.Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kPassThrough, ERROR_GEN_FAILURE));
  EXPECT_EQ(scsi.GetMediaVolumeFlag(&flag), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(log.lines,
            std::vector<std::wstring>({
                L"    Sending Formal SCSI cmd: 0x12(18), timeout: 120 seconds.",
                L"    Sending Vendor-Specific SCSI Read cmd: 0x02(2), type: 0x09(9), timeout: 120 seconds.",
                L"    Sending Vendor-Specific SCSI Write cmd: 0x43(67), type: 0x01(1), timeout: 600 seconds.",
                L"    Sending Vendor-Specific SCSI Read cmd: 0x02(2), type: 0x09(9), timeout: 120 seconds.",
                L"     FAILED! error: 0x0000001F(31)",
            }));
  // Three requests arrived out of four that were logged, and each found its own line already at
  // the end of the log. The fourth line and the failure line have no arrival.
  EXPECT_EQ(lastLineOnArrival, std::vector<std::wstring>(log.lines.begin(), log.lines.begin() + 3));
  player.responder.SetRequestListener(nullptr);
}

// The transfer itself succeeds and the player reports the error, so the system error stays 0. The
// code 0x0519 stands in bytes 12 and 13 of the sense data and selects the text.
TEST_F(Commands, CheckConditionIsMinus23WithTheSenseTextAndLeavesTheTransportUsable) {
  player.responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
  u8 major = 0xAB;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
  // The output keeps its old value on failure, so callers must look at the return code before
  // using it.
  EXPECT_EQ(major, 0xAB);
  EXPECT_EQ(log.lines.back(), L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 00 00 05 19 00 00 00 00");
  EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_Nt");
  EXPECT_EQ(updater.m_error->GetError(), ERR_SCSI_SEND);
  EXPECT_EQ(updater.m_error->GetSystemError(), 0);
  EXPECT_EQ(updater.m_error->GetText(), L"The media is busy.");
  EXPECT_EQ(scsi.GetLastError(), 0);
  // The text outlasts the error codes, which are zero again by now.
  EXPECT_EQ(scsi.GetSenseText(), L"The media is busy.");

  // The fault served one command, and the same transport carries on without being reopened by the
  // test.
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), 0);
  EXPECT_EQ(major, 5);
}

// A driver may report more sense bytes than the block has room for: 255 is cut to the 18 there
// are, while a smaller count such as 8 is taken as it is.
TEST_F(Commands, SenseLengthFromTheDriverIsClampedToTheSenseBuffer) {
  struct Case {
    u32 reported;
    std::wstring line;
  } cases[] = {
      {8, L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A"},
      {255, L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 00 00 05 19 00 00 00 00"},
  };
  for (const Case& c : cases) {
    player.responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
    player.face.Lun(0)->AddFault(kvsim::StorageFault::SenseLength(c.reported));
    u8 major = 0;
    EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
    EXPECT_EQ(log.lines.back(), c.line) << c.reported;
  }
  // Eight bytes hold no sense code: looked up as 0, shown with the dump.
  player.responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
  player.face.Lun(0)->AddFault(kvsim::StorageFault::SenseLength(8));
  u8 major = 0;
  scsi.GetProtocolVersionMajor(&major);
  // Bytes 12 and 13 lie beyond the 8 reported, so the code is 0x0000 and the 0x0519 still in the
  // buffer is not used.
  EXPECT_EQ(scsi.GetSenseText(), L"Undefined sense code 0x0000.\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa");
}

// The failed call decides, and an error value of 0 must not turn it into a success with an empty
// reply.
TEST_F(Commands, FailedTransferIsMinus25WithTheSystemErrorEvenWhenThereIsNone) {
  struct Case {
    DWORD error;
    std::wstring line;
  } cases[] = {
      {ERROR_GEN_FAILURE, L"     FAILED! error: 0x0000001F(31)"},
      // A failed call that left no error is still no reply.
      {0, L"     FAILED! error: 0x00000000(0)"},
  };
  for (const Case& c : cases) {
    player.face.Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kPassThrough, c.error));
    updater.m_error->Clear();
    u8 major = 0xAB;
    EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
    EXPECT_EQ(major, 0xAB);
    EXPECT_EQ(log.lines.back(), c.line);
    EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_Nt");
    EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
    EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(c.error));
    EXPECT_EQ(scsi.GetLastError(), 0);
    EXPECT_EQ(scsi.GetSystemLastError(), 0);
    // The handle stays open and the next command goes through.
    EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), 0);
    EXPECT_EQ(major, 5);
  }
  // One open for both passes: the failures did not make the transport close and reopen the volume.
  EXPECT_EQ(player.face.Lun(0)->OpenCount(), 1u);
}

TEST_F(Commands, PlayerUnpluggedDuringACommandFailsIt) {
  // Gives the command a duration, so the player goes away while it is running.
  player.face.Lun(0)->SetLatency(2000);
  player.face.Lun(0)->AddFault(kvsim::StorageFault::RemoveDuring());
  EXPECT_EQ(scsi.GetLogicalDriveLetters(), L"ACDE");
  u8 major = 0;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(scsi.GetLogicalDriveLetters(), L"ACD");
  // The player is still gone, so a further command fails in the same way.
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
}

TEST_F(Commands, WorkerThatCannotStartIsMinus25AndNothingIsSent) {
  // No thread can be created, so the worker that would issue the request does not start.
  kvsim::Machine::Get().SetThreadLimit(0);
  u8 major = 0xAB;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(major, 0xAB);
  EXPECT_EQ(log.lines.back(), L"     FAILED! error: 0x00000008(8)");
  EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(player.face.Lun(0)->PassThroughBlocks().empty());
  // The caller did not enter the wait, as there was no worker to wait for.
  EXPECT_EQ(progress.pumps, 0);
}

// A command already with the player has to run to its end, so neither the signalled stop event nor
// a pump that answers 1 may cut the wait short.
TEST_F(Commands, SlowCommandKeepsTheCallerPumpingAndOutlastsTheQuitEvent) {
  player.face.Lun(0)->SetCommandLatency(0xC1, 0x43, 30000);
  // The user has asked to quit, and every pump says so.
  HANDLE quit = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  updater.m_stopEvent = quit;
  progress.answer = 1;
  CKvInitializeDataStore store(1, "CKvInitializeDataStore");
  // The command's time runs on the real clock until the caller has pumped
  // ten times, then fast: the count does not hang on the machine's load.
  kvsim::Machine::Get().SetClockSpeed(1);
  progress.onPump = [&] {
    if (progress.pumps == 10) kvsim::Machine::Get().SetClockSpeed(1000);
  };
  DWORD before = GetTickCount();
  EXPECT_EQ(scsi.SendDdiCommand(&store), 0);
  progress.onPump = nullptr;
  // The full 30 seconds pass on the simulated clock, which shows that the caller waited for the
  // worker.
  EXPECT_GE(GetTickCount() - before, 30000u);
  EXPECT_EQ(player.model.dataStoreInitCount, 1u);
  EXPECT_GE(progress.pumps, 10);
  EXPECT_EQ(progress.nonZeroArguments, 0);
  // Taken away from the updater before it is closed, so no stale handle remains there.
  updater.m_stopEvent = nullptr;
  CloseHandle(quit);
}

TEST_F(Commands, VolumeThatWillNotOpenIsMinus24WithTheSystemErrorOnly) {
  // The fault has to hold for more than one open, since the command below tries the volume again.
  player.face.Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kOpenVolume, ERROR_ACCESS_DENIED, 0));
  EXPECT_EQ(scsi.Open(), ERR_INVALID_HANDLE);
  // Unlike a failed transfer, a failed open leaves its system error in the transport and reports
  // nothing to the updater's error object.
  EXPECT_EQ(scsi.GetSystemLastError(), static_cast<int>(ERROR_ACCESS_DENIED));
  u8 major = 0;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_INVALID_HANDLE);
  EXPECT_EQ(updater.m_error->GetError(), 0);
  // The command line is logged after the open, so a command that got no handle leaves no trace in
  // the log.
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
