// The legacy transport against the host's simulated ASPI manager and VWIN32
// device, with the simulated player's responder behind ASPI.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aspi_manager.h"
#include "machine.h"
#include "responder.h"
#include "scsi_9x.h"
#include "transport_doubles.h"
#include "updater.h"
#include "vendor_commands.h"

namespace {

typedef std::vector<u8> Bytes;

// Counts how often the transport pumps messages while it waits, which tells a pending request from
// one that completed within the call.
class Pumps : public CKvProgress {
 public:
  Pumps() : CKvProgress("Pumps") {}
  void SetTotalSteps(int) override {}
  void SetTask(TaskCode, int) override {}
  // Counts the call and returns 0, which means no quit, so waits run their full course.
  int PumpIfNotQuit(int) override { return ++count, 0; }
  int StepTotal() override { return 0; }
  void ShowDeviceMode() override {}
  int count = 0;
};

// Reaches the letter the volume calls act on without a search.
class Transport : public CKvScsi_9x {
 public:
  using CKvScsi_9x::CKvScsi_9x;
  void SetLetter(wchar_t letter) { m_driveLetter = letter; }
};

struct Address {
  u8 adapter, lun;
  bool operator==(const Address& o) const { return adapter == o.adapter && lun == o.lun; }
};

// Puts a transport, a simulated ASPI manager and a simulated player together. The responder keeps
// a reference to the player and the updater a pointer to the configuration, so player and config
// are declared, and therefore built, before them. The usual order in a test is to attach devices
// and DOS drives first, then create a transport and let it search.
class Legacy : public ::testing::Test {
 protected:
  Legacy() : responder(player), updater(&config, "CKvUpdater") {
    kvsim::Machine::Get().Reset();
    // Timeouts here are as long as 120 seconds; the fast clock keeps the tests from taking that
    // long.
    kvsim::Machine::Get().SetClockSpeed(1000);
    aspi.Reset();
    updater.SetResource(&texts);
    updater.SetLogger(&log);
    updater.m_progress = &pumps;
  }
  // The manager is a singleton that outlives the fixture, and its attached devices refer to the
  // fixture's responder.
  ~Legacy() override { aspi.Reset(); }

  std::unique_ptr<Transport> NewTransport() {
    auto t = std::make_unique<Transport>(&updater, "CKvScsi_9x");
    // Not an ASSERT, because gtest allows those just in functions that return void.
    EXPECT_EQ(t->GetLastError(), 0);
    return t;
  }

  // A transport that has found the player at adapter 0, LUN 0 (drive E:
  // through Int 13h unit 0x80); logs and exchanges start afresh.
  std::unique_ptr<Transport> FoundPlayer(u32 latencyMs = 0) {
    AddPlayer(0, 0, 0x80, latencyMs);
    // The unit number 0x80 is the same as the player's, and that is how the search ties drive E:
    // to it.
    AddDrive('E', 0x00, 0x80);
    auto t = NewTransport();
    EXPECT_EQ(t->FindDeviceDriveLetter(0, true), 0);
    log.lines.clear();
    responder.ClearExchanges();
    pumps.count = 0;
    return t;
  }

  // The player's data volume as Windows 9x shows a USB disk: a removable
  // drive that only a protected-mode driver serves.
  void AddPlayer(u8 adapter, u8 lun, u8 int13Unit = 0xFF, u32 latencyMs = 0) {
    kvsim::AspiDevice device = kvsim::AspiDevice::Player(responder, adapter, lun);
    device.int13Unit = int13Unit;
    device.latencyMs = latencyMs;
    aspi.Attach(device);
  }

  void AddDrive(wchar_t letter, u8 flags = 0x0F, u8 int13Unit = 0xFF, bool removable = true) {
    kvsim::DosDrive drive;
    drive.letter = letter;
    drive.mapFlags = flags;
    drive.int13Unit = int13Unit;
    drive.removable = removable;
    aspi.AddDosDrive(drive);
  }

  std::vector<Address> InquiriesSent() {
    std::vector<Address> out;
    for (const kvsim::AspiExec& e : aspi.Execs()) {
      // 0x12 is the SCSI INQUIRY command. Requests without a CDB are passed over before the first
      // byte is read.
      if (!e.cdb.empty() && e.cdb[0] == 0x12) out.push_back({e.adapter, e.lun});
    }
    return out;
  }

  kvsim::AspiManager& aspi = kvsim::AspiManager::Get();
  kvsim::PlayerModel player;
  kvsim::Responder responder;
  CKvConfigInfo config;
  CKvUpdater updater;
  SenseTexts texts;
  RecordingLog log;
  Pumps pumps;
};

TEST_F(Legacy, ConstructionTestsTheManager) {
  // A support status of -1 leaves the manager's own answer in place, as the ready case shows. A
  // missing entry point gets a different code from a manager that is there but cannot work.
  struct Case {
    const char* what;
    int supportStatus;
    u8 adapters;
    const char* missingExport;
    ErrorCode expected;
  } cases[] = {
      {"ready", -1, 1, nullptr, ERR_SUCCESS},
      {"no host adapters", -1, 0, nullptr, ERR_ASPI_INIT},
      {"failed initialisation", 0xE4, 1, nullptr, ERR_ASPI_INIT},
      {"no support function", -1, 1, "GetASPI32SupportInfo", ERR_ASPI_FUNCTION},
      {"no send function", -1, 1, "SendASPI32Command", ERR_ASPI_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aspi.Reset();
    aspi.SetSupportStatus(c.supportStatus);
    aspi.SetAdapterCount(c.adapters);
    if (c.missingExport) aspi.SetExportMissing(c.missingExport, true);
    CKvScsi_9x scsi(&updater, "CKvScsi_9x");
    EXPECT_EQ(scsi.GetLastError(), c.expected);
    // Without both entry points the search sends nothing.
    if (c.expected == ERR_ASPI_FUNCTION) {
      // Searching on such an object must fail cleanly and not call through a null function
      // pointer.
      EXPECT_EQ(scsi.FindDeviceDriveLetter(0, true), ERR_ASPI_INIT);
    }
  }
  EXPECT_TRUE(aspi.Execs().empty());
}

TEST_F(Legacy, ImmediateAndPendingCompletion) {
  struct Case {
    const char* what;
    u32 latencyMs;
    bool pumped;
  } cases[] = {
      {"completed within the call", 0, false},
      {"completed through the event", 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // FoundPlayer attaches the player anew in each round, so the one from the previous round has
    // to go first.
    aspi.Reset();
    player.protocolMajor = 4;
    auto scsi = FoundPlayer(c.latencyMs);
    u8 major = 0;
    DWORD start = ::GetTickCount();
    EXPECT_EQ(scsi->GetProtocolVersionMajor(&major), 0);
    EXPECT_EQ(major, 4);
    // A request that finishes at once must not pump, while one that is pending must keep the
    // window alive.
    EXPECT_EQ(pumps.count > 0, c.pumped);
    if (c.pumped) {
      EXPECT_GE(::GetTickCount() - start, c.latencyMs);
    }

    // A write carries its data out.
    CKvByteArray sector(512, "CKvByteArray");
    // The cast keeps the low byte, so the values repeat after 256 and the last byte, index 511, is
    // 0xFF.
    for (u32 i = 0; i < 512; ++i) sector.SetAt(i, static_cast<u8>(i));
    EXPECT_EQ(scsi->WriteSectors(&sector, 1, 7, 512), 0);

    std::vector<kvsim::Exchange> seen = responder.Exchanges();
    // FoundPlayer has cleared the exchanges of the search, so these are just the version query and
    // the write.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cdb, Bytes({0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen[0].direction, kvsim::Direction::kToHost);
    EXPECT_EQ(seen[0].replyLength, 2u);
    // The block address 7 sits in bytes 2 to 5 and the count 1 in bytes 7 and 8, both high byte
    // first.
    EXPECT_EQ(seen[1].cdb, Bytes({0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}));
    EXPECT_EQ(seen[1].direction, kvsim::Direction::kToDevice);
    ASSERT_EQ(seen[1].dataOutLength, 512u);
    EXPECT_EQ(seen[1].dataOut[511], 0xFF);
  }
}

TEST_F(Legacy, CommandsAreLoggedAsOnThePassThroughPath) {
  auto scsi = FoundPlayer();
  // The 0x0519 returns as the last two bytes of the logged sense data, 05 19, which are the
  // additional sense code and its qualifier.
  responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x02, 0x0519));
  // Logged before it is sent: the line is there when the player gets it.
  std::vector<std::wstring> lastLineOnArrival;
  responder.SetRequestListener([this, &lastLineOnArrival](const kvsim::ScsiRequest&) {
    lastLineOnArrival.push_back(log.lines.empty() ? L"" : log.lines.back());
  });
  bool flag = false;
  EXPECT_EQ(scsi->GetMediaVolumeFlag(&flag), ERR_SCSI_SEND);
  // The listener refers to a local vector, so it is taken out before that vector goes away.
  responder.SetRequestListener(nullptr);
  ASSERT_EQ(lastLineOnArrival.size(), 1u);
  EXPECT_EQ(lastLineOnArrival[0], log.lines.at(0));
  EXPECT_EQ(log.lines, std::vector<std::wstring>({
                           L"    Sending Vendor-Specific SCSI Read cmd: 0x02(2), type: 0x09(9), timeout: 120 seconds.",
                           L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 00 00 05 19",
                       }));
}

TEST_F(Legacy, CheckConditionRecordsTheSenseText) {
  auto scsi = FoundPlayer();
  responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
  // A value the player does not report, so the check below shows that a failed call leaves the
  // output alone.
  u8 major = 0xAB;
  EXPECT_EQ(scsi->GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
  EXPECT_EQ(major, 0xAB);
  // The failure of a single command goes to the updater's error record. The transport's own last
  // error is about its construction and stays 0.
  EXPECT_EQ(scsi->GetLastError(), 0);
  EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_9x");
  EXPECT_EQ(updater.m_error->GetError(), ERR_SCSI_SEND);
  EXPECT_EQ(updater.m_error->GetSystemError(), 0x04);  // SS_ERR
  EXPECT_EQ(updater.m_error->GetText(), L"The media is busy.");
  // The transport stays usable.
  EXPECT_EQ(scsi->GetProtocolVersionMajor(&major), 0);
  EXPECT_EQ(major, player.protocolMajor);
}

TEST_F(Legacy, APendingRequestIsAbortedWhenItsTimeoutExpires) {
  auto scsi = FoundPlayer();
  // Every command from now on hangs in the device.
  aspi.Reset();
  // Same adapter, LUN and unit as before, because the transport keeps the address it found and
  // does not search again.
  AddPlayer(0, 0, 0x80, kvsim::AspiDevice::kNever);
  u8 major = 0xAB;
  DWORD start = ::GetTickCount();
  EXPECT_EQ(scsi->GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
  DWORD waited = ::GetTickCount() - start;
  EXPECT_GE(waited, 120000u);
  // The upper bound catches a wait that starts over or runs on after the 120 seconds in the log
  // line.
  EXPECT_LT(waited, 180000u);
  EXPECT_EQ(major, 0xAB);
  EXPECT_EQ(aspi.AbortCount(), 1u);
  // The request never reached the player's responder, so the abort is what ended it.
  EXPECT_EQ(responder.ExchangeCount(), 0u);
  EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
  // ERROR_SEM_TIMEOUT is 121, or 0x79, the number in the log line below.
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_SEM_TIMEOUT));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], L"     FAILED! error: 0x00000079(121)");
}

TEST_F(Legacy, SearchTriesTheLunOnEveryAdapter) {
  aspi.Attach(kvsim::AspiDevice::OtherDisk(0, 1, {"Maxtor", "DiamondMax", "1.0"}));
  // LUN 0 of adapter 1 is a player too, but index 1 asks for LUN 1.
  AddPlayer(1, 0, 0x80);
  AddPlayer(2, 1, 0x81);
  AddDrive('C', 0x00, 0x80, false);
  AddDrive('F', 0x00, 0x81);
  auto scsi = NewTransport();
  // The first argument is used as the LUN, and the adapters are tried in turn. Adapter 0 answers
  // as a foreign disk, adapter 1 has nothing at LUN 1, and adapter 2 has the player, whose unit
  // 0x81 leads to F:.
  EXPECT_EQ(scsi->FindDeviceDriveLetter(1, true), 0);
  EXPECT_EQ(InquiriesSent(), std::vector<Address>({{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(scsi->GetHostAdapter(), 2);
  EXPECT_EQ(scsi->GetLun(), 1);
  EXPECT_EQ(scsi->GetDriveLetter(), L'F');
  EXPECT_EQ(scsi->IsLetterKnown(), 1);

  EXPECT_EQ(scsi->FindDeviceDriveLetter(2, true), ERR_NOT_CONNECTED);
  // A failed search must also clear the letter that the successful one left behind, or later
  // volume calls would act on the old drive.
  EXPECT_EQ(scsi->GetDriveLetter(), 0);
  EXPECT_EQ(scsi->IsLetterKnown(), 0);
}

TEST_F(Legacy, PlayersOwnFaceIsNotSearchedWithoutTheConfiguration) {
  AddPlayer(0, 0, 0x80);
  AddDrive('E', 0x00, 0x80);
  // A null configuration leaves the player's own identity unknown. Passing false asks for that
  // identity, so the search ends before a single inquiry is sent.
  CKvUpdater bare(nullptr, "CKvUpdater");
  Transport scsi(&bare, "CKvScsi_9x");
  EXPECT_EQ(scsi.FindDeviceDriveLetter(0, false), ERR_NOT_CONNECTED);
  EXPECT_TRUE(InquiriesSent().empty());
  EXPECT_EQ(scsi.FindDeviceDriveLetter(0, true), 0) << "the updater's identity needs no configuration";
}

TEST_F(Legacy, APlayerWithoutItsVolumeFlagIsPassedOver) {
  // The second player needs a model of its own; sharing one would switch the volume flag off for
  // both.
  kvsim::PlayerModel second;
  kvsim::Responder secondResponder(second);
  player.volumeFlag = false;
  AddPlayer(0, 0, 0x80);
  kvsim::AspiDevice other = kvsim::AspiDevice::Player(secondResponder, 1, 0);
  other.int13Unit = 0x81;
  aspi.Attach(other);
  AddDrive('E', 0x00, 0x80);
  AddDrive('F', 0x00, 0x81);
  auto scsi = NewTransport();
  EXPECT_EQ(scsi->FindDeviceDriveLetter(0, true), 0);
  // Adapter 0 comes first and matches by identity, so landing on adapter 1 proves that the flag
  // was asked for.
  EXPECT_EQ(scsi->GetHostAdapter(), 1);
  EXPECT_EQ(scsi->GetDriveLetter(), L'F');
}

TEST_F(Legacy, AProtocolTwoPlayerIsLimited) {
  player.protocolMajor = 2;
  AddPlayer(0, 0, 0x80);
  AddDrive('E', 0x00, 0x80);
  auto scsi = NewTransport();
  EXPECT_EQ(scsi->FindDeviceDriveLetter(0, true), ERR_LIMITED_DEVICE);
  // The version that stopped the search is kept for the caller even though no drive letter is set.
  EXPECT_EQ(scsi->m_gatingProtocolMajor, 2);
  EXPECT_EQ(scsi->GetDriveLetter(), 0);
}

TEST_F(Legacy, DriveLetterFromTheRegistryKeyOfTheDevice) {
  player.updaterIdentity.revision = "1.00";
  // Another USB disk shows the same drive map as the player, and comes
  // first: only the registry tells them apart.
  AddPlayer(0, 0, 0xFF);
  AddDrive('D');
  AddDrive('E');
  // The key ends in 1 because the revision 1.00 adds its first character alone.
  aspi.RegisterDrive("_GenericMSC_Recovery____1", "USBSTOR&0001", L'E');
  auto scsi = NewTransport();
  EXPECT_EQ(scsi->FindDeviceDriveLetter(0, true), 0);
  EXPECT_EQ(scsi->GetDriveLetter(), L'E');
  EXPECT_EQ(scsi->IsLetterKnown(), 1);
  // One candidate is taken as it is, and a device without an Int 13h unit
  // is not looked for in the drive map.
  EXPECT_TRUE(aspi.DosCalls().empty());
}

TEST_F(Legacy, ADriveMapWithoutTheUnitFallsBackToTheRegistry) {
  player.updaterIdentity.revision = "1.00";
  // No drive has unit 0x82, so the scan of the drive map runs through without a match before the
  // registry is asked.
  AddPlayer(0, 0, 0x82);
  AddDrive('C', 0x00, 0x80, false);
  AddDrive('E');
  aspi.RegisterDrive("_GenericMSC_Recovery____1", "USBSTOR&0001", L'E');
  auto scsi = NewTransport();
  EXPECT_EQ(scsi->FindDeviceDriveLetter(0, true), 0);
  EXPECT_EQ(scsi->GetDriveLetter(), L'E');
  std::vector<kvsim::DosCall> calls = aspi.DosCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().drive, 1);  // the scan starts at A:
  EXPECT_EQ(calls.front().minor, 0x6F);
}

// Runs the registry lookup over sets of candidate entries. One fitting entry is enough, two need
// the drive map to decide, and an entry for another LUN or a fixed drive does not count.
TEST_F(Legacy, RegistryCandidates) {
  struct Entry {
    const char* key;
    const char* instance;
    wchar_t letter;
    const wchar_t* lun;
  };
  struct Case {
    const char* what;
    const char* revision;
    std::vector<Entry> entries;
    ErrorCode expected;
    wchar_t letter;
  } cases[] = {
      {"two candidates: the protected-mode removable one",
       "1.00",
       {{"_GenericMSC_Recovery____1", "A", L'D', L"0"}, {"_GenericMSC_Recovery____1", "B", L'E', L"0"}},
       0,
       L'E'},
      {"two candidates, neither a protected-mode drive",
       "1.00",
       {{"_GenericMSC_Recovery____1", "A", L'D', L"0"}, {"_GenericMSC_Recovery____1", "B", L'G', L"0"}},
       ERR_NO_DRIVE_LETTER,
       0},
      {"a candidate of another LUN", "1.00", {{"_GenericMSC_Recovery____1", "A", L'E', L"1"}}, ERR_NO_DRIVE_LETTER, 0},
      {"a fixed drive", "1.00", {{"_GenericMSC_Recovery____1", "A", L'C', L"0"}}, ERR_NO_DRIVE_LETTER, 0},
      {"no key", "1.00", {}, ERR_NO_DRIVE_LETTER, 0},
      // A revision that would leave the device's key: never looked up.
      {"backslash revision", "\\00", {{"_GenericMSC_Recovery____", "1", L'E', L"0"}}, ERR_NO_DRIVE_LETTER, 0},
      {"control character revision", "\x01" "00", {{"_GenericMSC_Recovery____\x01", "1", L'E', L"0"}},
       ERR_NO_DRIVE_LETTER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvsim::Machine::Get().Reset();
    // Devices, drives and registered keys of the previous case must not answer for this one.
    aspi.Reset();
    player.updaterIdentity.revision = c.revision;
    AddPlayer(0, 0, 0xFF);
    AddDrive('C', 0x00, 0x80, false);
    // D: and G: each have an Int 13h unit and E: has none, so E: alone passes as a protected-mode
    // drive. Of D: and E: the search therefore picks E:, and of D: and G: neither.
    AddDrive('D', 0x01, 0x80);
    AddDrive('E');
    AddDrive('G', 0x0F, 0x81);
    for (const Entry& e : c.entries) aspi.RegisterDrive(e.key, e.instance, e.letter, e.lun);
    auto scsi = NewTransport();
    EXPECT_EQ(scsi->FindDeviceDriveLetter(0, true), c.expected);
    EXPECT_EQ(scsi->GetDriveLetter(), c.letter);
  }
}

TEST_F(Legacy, LocksFallBackToTheOlderCategory) {
  // One expected DOS call; a case lists them in the order in which they must arrive.
  struct Call {
    u8 category, minor;
    u16 permission;
    bool failed;
  };
  struct Case {
    const char* what;
    bool fat32Calls;
    bool lockable;
    ErrorCode expected;
    std::vector<Call> calls;
  } cases[] = {
      {"FAT32 category", true, true, 0, {{0x48, 0x4B, 4, false}}},
      {"Windows 95 without it", false, true, 0, {{0x48, 0x4B, 4, true}, {0x08, 0x4B, 4, false}}},
      {"refused", true, false, ERR_LOCK_DRIVE, {{0x48, 0x4B, 4, true}, {0x08, 0x4B, 4, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aspi.Reset();
    // Without the FAT32 calls category 0x48 fails and the lock is tried again with 0x08. When the
    // drive itself refuses, both attempts fail, and just then is an error returned.
    aspi.SetFat32Calls(c.fat32Calls);
    kvsim::DosDrive drive;
    drive.letter = L'E';
    drive.lockable = c.lockable;
    aspi.AddDosDrive(drive);
    auto scsi = NewTransport();
    scsi->SetLetter(L'E');
    ASSERT_EQ(scsi->Open(), 0);
    EXPECT_EQ(scsi->LockVolumeForWrite(true), c.expected);
    std::vector<kvsim::DosCall> calls = aspi.DosCalls();
    ASSERT_EQ(calls.size(), c.calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      // DOS counts drives from A: as 1, so E: is 5.
      EXPECT_EQ(calls[i].drive, 5);
      EXPECT_EQ(calls[i].lockLevel, 0);
      EXPECT_EQ(calls[i].category, c.calls[i].category);
      EXPECT_EQ(calls[i].minor, c.calls[i].minor);
      EXPECT_EQ(calls[i].permission, c.calls[i].permission);
      EXPECT_EQ(calls[i].failed, c.calls[i].failed);
    }
    EXPECT_EQ(aspi.LockDepth(L'E'), c.expected == 0 ? 1u : 0u);
    // Releasing also succeeds in the refused case, where no lock is held, so callers can release
    // without keeping track.
    EXPECT_EQ(scsi->ReleaseVolume(false), 0);
    EXPECT_EQ(aspi.LockDepth(L'E'), 0u);
    EXPECT_EQ(aspi.DosCalls().back().minor, 0x6A);
    EXPECT_EQ(scsi->Close(), 0);
  }
}

TEST_F(Legacy, UnlockWithoutTheDeviceFails) {
  auto scsi = NewTransport();
  scsi->SetLetter(L'E');
  // No VWIN32 handle open, and no such drive once it is.
  EXPECT_EQ(scsi->UnlockVolume(true), ERR_UNLOCK_DRIVE);
  // The handle is open now, but E: was not added to the manager's drives, so the second failure
  // comes from DOS itself.
  ASSERT_EQ(scsi->Open(), 0);
  EXPECT_EQ(scsi->UnlockVolume(true), ERR_UNLOCK_DRIVE);
}

TEST_F(Legacy, DiskGeometryFromTheDeviceParameters) {
  kvsim::DosDrive drive;
  drive.letter = L'E';
  drive.cylinders = 977;
  drive.mediaType = 0xF8;
  drive.bytesPerSector = 2048;
  drive.sectorsPerTrack = 32;
  drive.heads = 64;
  aspi.AddDosDrive(drive);
  auto scsi = NewTransport();
  ASSERT_EQ(scsi->Open(), 0);
  scsi->SetLetter(L'E');
  DISK_GEOMETRY g;
  // Filled with a pattern so that a field the call forgets to set does not pass as zero.
  std::memset(&g, 0xCC, sizeof(g));
  ASSERT_EQ(scsi->GetDiskGeometry(&g), 0);
  EXPECT_EQ(g.Cylinders.QuadPart, 977);
  DWORD media = 0;
  // The media byte 0xF8 is not one of the MEDIA_TYPE constants, so the raw bytes are copied out
  // and compared as a number.
  std::memcpy(&media, &g.MediaType, sizeof(media));
  EXPECT_EQ(media, 0xF8u);
  EXPECT_EQ(g.BytesPerSector, 2048u);
  EXPECT_EQ(g.SectorsPerTrack, 32u);
  // The number of heads is returned as tracks per cylinder.
  EXPECT_EQ(g.TracksPerCylinder, 64u);
  kvsim::DosCall call = aspi.DosCalls().back();
  EXPECT_EQ(call.category, 0x08);
  EXPECT_EQ(call.minor, 0x60);

  // No drive H: exists, so DOS refuses the call and its error code, 0x0F, becomes the system
  // error.
  scsi->SetLetter(L'H');
  EXPECT_EQ(scsi->GetDiskGeometry(&g), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), 0x0F);  // invalid drive

  // A call that never reached DOS reports the system's error, not AX.
  scsi->Close();
  EXPECT_EQ(scsi->GetDiskGeometry(&g), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_INVALID_HANDLE));
}

}  // namespace
