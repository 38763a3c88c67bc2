// Commands through the pass-through transport: the request as the driver
// receives it, the log lines, check conditions, failed transfers, and the
// caller's wait on the worker thread.
#include <functional>

#include "fixture.h"
#include "vendor_commands.h"

namespace {

// Reads a little-endian number, so 00 02 00 00 is 512. The top byte is widened to u32 first,
// because as a promoted int a value of 0x80 or more would be shifted into the sign bit. The caller
// makes sure four bytes exist at the offset.
u32 Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}

// The player is plugged in at E before the transport is given that letter, and tests send commands
// without calling Open first. The reference stays valid if more players are plugged in, since the
// fixture's vector holds pointers.
class Commands : public TransportTest {
 protected:
  Commands() : player(Plug(L'E')) { scsi.SetLetter(L'E'); }
  TestPlayer& player;
};

TEST_F(Commands, RequestBlockHasTheLayoutTheDriverReads) {
  CKvByteArray sector(512, "CKvByteArray");
  sector.Fill(0x3C);
  // Each row holds a function that builds and sends its command, so the command lives just for
  // that call. The other fields are what the driver should find in the request.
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
         CKvInitializeJanus c("CKvInitializeJanus");
         return scsi.SendDdiCommand(&c);
       },
       0, 16, 0, 0xC1, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.send(), 0);
    Bytes b = player.face.Lun(0)->PassThroughBlocks().back();
    // The request is one buffer of 70 leading bytes, the L data bytes and one closing zero byte.
    // For the 96-byte INQUIRY that makes 167.
    ASSERT_EQ(b.size(), c.transfer + 71u);
    EXPECT_EQ(b[0] | b[1] << 8, 44);
    EXPECT_EQ(b[6], c.cdbLength);
    EXPECT_EQ(b[7], 18);
    EXPECT_EQ(b[8], c.dataIn);
    EXPECT_EQ(Get32(b, 12), c.transfer);
    EXPECT_EQ(Get32(b, 16), c.timeout);
    // The data offset follows from the sense area: it starts at 52 and is 18 bytes long, so data
    // begins at 70. The CDB fills 28 to 43, right up to the structure length of 44.
    EXPECT_EQ(Get32(b, 20), 70u);
    EXPECT_EQ(Get32(b, 24), 52u);
    EXPECT_EQ(b[28], c.opcode);
    EXPECT_EQ(Get32(b, 44), c.transfer + 71u);
    EXPECT_EQ(b[70 + c.transfer], 0);
  }
  // The data-out phase sits at offset 70 and reached the player's drive.
  Bytes write = player.face.Lun(0)->PassThroughBlocks()[1];
  EXPECT_EQ(Bytes(write.begin() + 70, write.begin() + 582), Bytes(512, 0x3C));
  std::vector<uint8_t> stored;
  // Sector 5, count 1 matches the arguments of the CKvWrite above, so this checks that the bytes
  // arrived at the address the CDB named.
  player.model.ReadSectors(player.model.DataVolume(0)->number, 5, 1, &stored);
  EXPECT_EQ(stored, Bytes(512, 0x3C));
}

TEST_F(Commands, EveryCommandIsLoggedBeforeItIsSent) {
  CKvScsiInquiry inquiry("CKvScsiInquiry");
  ASSERT_EQ(scsi.SendDdiCommand(&inquiry), 0);
  bool flag = false;
  ASSERT_EQ(scsi.GetMediaVolumeFlag(&flag), 0);
  CKvInitializeDataStore store(1, "CKvInitializeDataStore");
  ASSERT_EQ(scsi.SendDdiCommand(&store), 0);
  // The fault is added after three good commands, so the log must show the failing one's "Sending"
  // line first and the error after it. That order proves the line is written before the result is
  // known.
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
}

TEST_F(Commands, CheckConditionIsMinus23WithTheSenseTextAndLeavesTheTransportUsable) {
  // The sense code 0x0519 appears in the dump as 05 19, the bytes at positions 12 and 13.
  player.responder.AddFault(kvsim::Fault::DeviceStatus(0xC0, 0x00, 0x0519));
  // A value the player would not report, so that the check after the failure shows the output was
  // left untouched.
  u8 major = 0xAB;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_SCSI_SEND);
  EXPECT_EQ(major, 0xAB);
  EXPECT_EQ(log.lines.back(), L"     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 00 00 05 19 00 00 00 00");
  EXPECT_EQ(updater.m_error->GetName(), "CKvScsi_Nt");
  EXPECT_EQ(updater.m_error->GetError(), ERR_SCSI_SEND);
  // Zero because the transfer itself worked and the device refused the command. This sets it apart
  // from ERR_DEVICE_IO_CONTROL, where the system's error is recorded.
  EXPECT_EQ(updater.m_error->GetSystemError(), 0);
  EXPECT_EQ(updater.m_error->GetText(), L"The media is busy.");
  // The failure goes to the updater's record and leaves the transport's own error clear, which is
  // why the next command below can run without a reset.
  EXPECT_EQ(scsi.GetLastError(), 0);
  EXPECT_EQ(scsi.GetSenseText(), L"The media is busy.");

  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), 0);
  EXPECT_EQ(major, 5);
}

// A reported length of 8 is taken as it is, while 255 is cut to the 18 bytes the request has room
// for. Without the limit the dump would run on into the data that follows.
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
    // Two faults work together on one command: the responder makes the device refuse it, and the
    // disk changes the sense length that the driver reports.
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
  EXPECT_EQ(scsi.GetSenseText(), L"Undefined sense code 0x0000.\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa");
}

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
    // Clears what the previous round recorded, so that the checks below see this round's error,
    // above all when the expected system error is 0.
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
  // Four commands, two of them failed, ran over a single open, so a failed transfer does not make
  // the transport reopen the volume.
  EXPECT_EQ(player.face.Lun(0)->OpenCount(), 1u);
}

TEST_F(Commands, PlayerUnpluggedDuringACommandFailsIt) {
  // The delay keeps the command under way long enough for the removal to fall inside it.
  // Afterwards the letter E is gone from the list and later commands fail as well.
  player.face.Lun(0)->SetLatency(2000);
  player.face.Lun(0)->AddFault(kvsim::StorageFault::RemoveDuring());
  EXPECT_EQ(scsi.GetLogicalDriveLetters(), L"ACDE");
  u8 major = 0;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(scsi.GetLogicalDriveLetters(), L"ACD");
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
}

TEST_F(Commands, WorkerThatCannotStartIsMinus25AndNothingIsSent) {
  // With no threads allowed the worker cannot be created. The caller then reports the system
  // error, and the pump count of 0 shows it did not enter its wait.
  kvsim::Machine::Get().SetThreadLimit(0);
  u8 major = 0xAB;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(major, 0xAB);
  EXPECT_EQ(log.lines.back(), L"     FAILED! error: 0x00000008(8)");
  EXPECT_EQ(updater.m_error->GetError(), ERR_DEVICE_IO_CONTROL);
  EXPECT_EQ(updater.m_error->GetSystemError(), static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(player.face.Lun(0)->PassThroughBlocks().empty());
  EXPECT_EQ(progress.pumps, 0);
}

TEST_F(Commands, SlowCommandKeepsTheCallerPumpingAndOutlastsTheQuitEvent) {
  // The delay is in simulated milliseconds. The fixture runs the clock at 1000 times speed, so the
  // 30 seconds pass quickly in real time.
  player.face.Lun(0)->SetCommandLatency(0xC1, 0x43, 30000);
  // The user has asked to quit, and every pump says so.
  HANDLE quit = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  updater.m_stopEvent = quit;
  progress.answer = 1;
  CKvInitializeDataStore store(1, "CKvInitializeDataStore");
  DWORD before = GetTickCount();
  EXPECT_EQ(scsi.SendDdiCommand(&store), 0);
  EXPECT_GE(GetTickCount() - before, 30000u);
  // Exactly one initialisation: the request to quit neither cut the command short nor caused it to
  // be sent again.
  EXPECT_EQ(player.model.dataStoreInitCount, 1u);
  EXPECT_GE(progress.pumps, 10);
  EXPECT_EQ(progress.nonZeroArguments, 0);
  // The updater outlives this body, so it must drop the event before the handle is closed.
  updater.m_stopEvent = nullptr;
  CloseHandle(quit);
}

// The open fails before any request exists, so nothing is logged and the updater's record stays
// clear. The system error is kept in the transport, unlike after a failed transfer, where
// GetSystemLastError gives 0.
TEST_F(Commands, VolumeThatWillNotOpenIsMinus24WithTheSystemErrorOnly) {
  player.face.Lun(0)->AddFault(kvsim::StorageFault::Fail(kvsim::StorageOp::kOpenVolume, ERROR_ACCESS_DENIED, 0));
  EXPECT_EQ(scsi.Open(), ERR_INVALID_HANDLE);
  EXPECT_EQ(scsi.GetSystemLastError(), static_cast<int>(ERROR_ACCESS_DENIED));
  u8 major = 0;
  EXPECT_EQ(scsi.GetProtocolVersionMajor(&major), ERR_INVALID_HANDLE);
  EXPECT_EQ(updater.m_error->GetError(), 0);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
