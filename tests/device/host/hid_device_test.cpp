#include <atomic>
#include <cstring>
#include <memory>

#include "hid_device.h"
#include "build_settings.h"
#include "recovery_fixture.h"

namespace {

class HidTest : public RecoveryTest {};

void CALLBACK CountCall(ULONG_PTR calls) { ++*reinterpret_cast<int*>(calls); }

// Counts the handles opened on it.
class WatchedFace : public kvsim::HidBootRomFace {
 public:
  void OnOpened() override { ++opens; }
  std::atomic<int> opens{0};
};

TEST_F(HidTest, ImageGoesAsCommandReportThenFullDataReportsAndPlayerComesBackAsUpdater) {
  struct Case {
    size_t size;
    size_t dataReports;
  };
  // A 65-byte report is one ID byte and 64 bytes of image. 128 bytes fill two reports exactly,
  // with no empty third one, while 129 need a third for a single byte.
  for (Case c : {Case{128, 2}, Case{129, 3}}) {
    SCOPED_TRACE(c.size);
    kvsim::UsbBus::Get().Reset();
    // The download of the previous round brought the player back, and it has to leave again so
    // that UpdaterShown proves this round's download.
    HidePlayer();
    Bytes image = Pattern(c.size);
    WriteUpdater(image);
    auto face = kvsim::HidBootRomFace::Plug(KV_RECOVERY_PRODUCT_ID_1, 65);
    CKvHidDevice hid(&updater_, "CKvHidDevice");
    ASSERT_EQ(hid.Open(), ERR_SUCCESS);
    EXPECT_EQ(hid.GetCaps().OutputReportByteLength, 65);
    EXPECT_EQ(hid.Download(), ERR_SUCCESS);

    auto writes = face->Writes();
    ASSERT_EQ(writes.size(), 1 + c.dataReports);
    for (const auto& w : writes) EXPECT_EQ(w.size(), 65u);
    EXPECT_EQ(face->ReceivedImage(), image);
    EXPECT_EQ(face->BadReports(), 0u);
    const Bytes& last = writes.back();
    // Data reports carry ID 2; the command report carries ID 1.
    EXPECT_EQ(last[0], 2);
    if (c.size == 129) {
      // Byte 128 is the one image byte left over. The rest of the report is padded with 0xFF, and
      // the boot ROM must not count that padding as image.
      EXPECT_EQ(last[1], image[128]);
      for (size_t i = 2; i < 65; ++i) EXPECT_EQ(last[i], 0xFF) << i;
    }
    EXPECT_TRUE(face->HasRun());
    EXPECT_TRUE(UpdaterShown());
  }
}

TEST_F(HidTest, CommandReportCarriesTheBltcBlock) {
  WriteUpdater(Pattern(0x12345));
  auto face = kvsim::HidBootRomFace::Plug(KV_RECOVERY_PRODUCT_ID_2, 65);
  CKvHidDevice hid(&updater_, "CKvHidDevice");
  ASSERT_EQ(hid.Open(), ERR_SUCCESS);
  ASSERT_EQ(hid.Download(), ERR_SUCCESS);
  Bytes command = face->Writes().at(0);
  // The size 0x12345 appears twice: low byte first at offsets 9 to 12 (45 23 01 00) and high byte
  // first at 17 to 20 (00 01 23 45). A size with differing bytes shows up a swapped order.
  const Bytes head = {1, 'B', 'L', 'T', 'C', 1, 0, 0, 0, 0x45, 0x23, 0x01, 0x00, 0, 0, 0, 0x02, 0x00, 0x01, 0x23, 0x45};
  EXPECT_EQ(Bytes(command.begin(), command.begin() + 21), head);
  // The block runs from offset 1 to 31 with its tail zeroed, and from 32 on the report is filler.
  for (size_t i = 21; i < 32; ++i) EXPECT_EQ(command[i], 0) << i;
  for (size_t i = 32; i < 65; ++i) EXPECT_EQ(command[i], 0xDB) << i;
  EXPECT_EQ(face->ReceivedImage(), Pattern(0x12345));
}

TEST_F(HidTest, PathsMatchInEitherCaseAndOtherDevicesAreNeverOpened) {
  EXPECT_TRUE(KvIsRecoveryHidPath(kvsim::HidBootRomFace::PathFor(KV_USB_VENDOR_ID, KV_RECOVERY_PRODUCT_ID_1, false).c_str()));
  EXPECT_TRUE(KvIsRecoveryHidPath(kvsim::HidBootRomFace::PathFor(KV_USB_VENDOR_ID, KV_RECOVERY_PRODUCT_ID_2, true).c_str()));
  EXPECT_FALSE(KvIsRecoveryHidPath(kvsim::HidBootRomFace::PathFor(0x1234, KV_RECOVERY_PRODUCT_ID_1, false).c_str()));
  EXPECT_FALSE(KvIsRecoveryHidPath(kvsim::HidBootRomFace::PathFor(KV_USB_VENDOR_ID, 0x0C01, false).c_str()));
  EXPECT_FALSE(KvIsRecoveryHidPath(L"\\\\?\\hid#vid_4b56&pid_0b0#x"));

  // A keyboard of another vendor and a device of ours with another product
  // come first; neither is opened, the player's upper-case path is.
  WriteUpdater(Pattern(100));
  auto other = std::make_shared<WatchedFace>();
  auto ours = std::make_shared<WatchedFace>();
  auto player = std::make_shared<kvsim::HidBootRomFace>();
  kvsim::UsbBus::Get().Attach(other, {kvsim::UsbInterface{kvsim::kHidInterfaceClass, kvsim::HidBootRomFace::PathFor(0x046D, 0x0B01, false)}});
  kvsim::UsbBus::Get().Attach(ours, {kvsim::UsbInterface{kvsim::kHidInterfaceClass, kvsim::HidBootRomFace::PathFor(KV_USB_VENDOR_ID, 0x0A01, false)}});
  std::wstring path = kvsim::HidBootRomFace::PathFor(KV_USB_VENDOR_ID, KV_RECOVERY_PRODUCT_ID_2, true);
  kvsim::UsbBus::Get().Attach(player, {kvsim::UsbInterface{kvsim::kHidInterfaceClass, path}});
  CKvHidDevice hid(&updater_, "CKvHidDevice");
  ASSERT_EQ(hid.Open(), ERR_SUCCESS);
  EXPECT_EQ(hid.GetDevicePath(), path);
  ASSERT_EQ(hid.Download(), ERR_SUCCESS);
  EXPECT_EQ(other->opens, 0);
  EXPECT_EQ(ours->opens, 0);
  EXPECT_EQ(player->ReceivedImage(), Pattern(100));
}

TEST_F(HidTest, OpenFailures) {
  // One object goes through all these failures and must open properly at the end, so a failed Open
  // may not leave it half open.
  CKvHidDevice hid(&updater_, "CKvHidDevice");
  WriteUpdater(Pattern(100));
  // With no HID interface present the code differs from the one for an interface that turns out to
  // be unusable.
  EXPECT_EQ(hid.Open(), ERR_NO_HID_INTERFACE);

  auto face = kvsim::HidBootRomFace::Plug();
  face->SetHasCapabilities(false);
  EXPECT_EQ(hid.Open(), ERR_NO_RECOVERY_DEVICE);
  face->SetHasCapabilities(true);
  kvsim::HidCapabilities small;
  // The command needs 32 bytes, the report ID and a 31-byte block, so a report of 31 is one too
  // short.
  small.outputReportLength = 31;
  face->SetCapabilities(small);
  EXPECT_EQ(hid.Open(), ERR_NO_RECOVERY_DEVICE);
  small.outputReportLength = 65;
  face->SetCapabilities(small);

  kvsim::Machine::Get().SetExportMissing("hid.dll", "HidD_FreePreparsedData", true);
  EXPECT_EQ(hid.Open(), ERR_NO_RECOVERY_DEVICE);
  kvsim::Machine::Get().SetExportMissing("hid.dll", "HidD_FreePreparsedData", false);

  // The device is usable again by now, so the error comes from the missing image, and the write
  // event must not be left behind.
  std::filesystem::remove("updater.qd");
  EXPECT_EQ(hid.Open(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(g_hidWriteEvent, nullptr);

  WriteUpdater(Bytes());
  ASSERT_EQ(hid.Open(), ERR_SUCCESS);
  // An empty image is noticed before the command report goes out, so the boot ROM receives nothing
  // at all.
  EXPECT_EQ(hid.Download(), ERR_FIRMWARE_FILE_READ);
  EXPECT_TRUE(face->Writes().empty());
}

TEST_F(HidTest, FailedShortAndRefusedWritesEndTheDownload) {
  struct Case {
    kvsim::WriteFault::Kind kind;
    unsigned skip;
    size_t seen;
  };
  // The skip count is the number of writes that pass before the fault, and so the number the face
  // records. 300 bytes would take a command and five data reports, so stopping early is visible.
  for (Case c : {Case{kvsim::WriteFault::Kind::kFail, 1, 1}, Case{kvsim::WriteFault::Kind::kShort, 0, 0},
                 Case{kvsim::WriteFault::Kind::kRefuse, 2, 2}}) {
    kvsim::UsbBus::Get().Reset();
    WriteUpdater(Pattern(300));
    auto face = kvsim::HidBootRomFace::Plug();
    kvsim::WriteFault fault;
    fault.kind = c.kind;
    fault.skip = c.skip;
    fault.bytes = 10;
    face->SetFault(fault);
    CKvHidDevice hid(&updater_, "CKvHidDevice");
    ASSERT_EQ(hid.Open(), ERR_SUCCESS);
    EXPECT_EQ(hid.Download(), ERR_FIRMWARE_FILE_WRITE);
    EXPECT_EQ(face->Writes().size(), c.seen);
    EXPECT_FALSE(face->HasRun());
  }
}

TEST_F(HidTest, TimedOutWriteIsCancelledAndItsRoutineRunsBeforeAnythingIsFreed) {
  // The command report held, with a completion routine of someone else's
  // waking the wait (it waits on); then a data report.
  for (unsigned skip : {0u, 1u}) {
    SCOPED_TRACE(skip);
    kvsim::UsbBus::Get().Reset();
    WriteUpdater(Pattern(300));
    auto face = kvsim::HidBootRomFace::Plug();
    kvsim::WriteFault hold;
    hold.skip = skip;
    face->SetFault(hold);
    int unrelated = 0;
    {
      CKvHidDevice hid(&updater_, "CKvHidDevice");
      ASSERT_EQ(hid.Open(), ERR_SUCCESS);
      if (skip == 0) {
        ASSERT_NE(QueueUserAPC(&CountCall, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&unrelated)), 0u);
      }
      EXPECT_EQ(hid.Download(), ERR_DEVICE_TIMEOUT);
      ASSERT_TRUE(face->HeldWrite());
      EXPECT_TRUE(face->HeldWrite()->IsComplete());  // cancelled, and its routine has run
      EXPECT_EQ(face->Writes().size(), skip);
    }
    EXPECT_EQ(unrelated, skip == 0 ? 1 : 0);
    EXPECT_EQ(g_hidWriteEvent, nullptr);
  }
}

TEST_F(HidTest, WriteTheDeviceNeverLetsGoKeepsItsBuffers) {
  // Timed out, or its wait failed because a second device object took the
  // event the writes share.
  const struct {
    const char* name;
    bool secondObject;
    unsigned skip;  // writes that pass before the one held
    ErrorCode rc;
  } cases[] = {{"timed out", false, 2, ERR_DEVICE_TIMEOUT}, {"event taken", true, 0, ERR_FIRMWARE_FILE_WRITE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvsim::UsbBus::Get().Reset();
    WriteUpdater(Pattern(300));
    auto face = kvsim::HidBootRomFace::Plug();
    kvsim::WriteFault hold;
    hold.skip = c.skip;
    face->SetFault(hold);
    face->SetIgnoresCancel(true);
    {
      CKvHidDevice hid(&updater_, "CKvHidDevice");
      ASSERT_EQ(hid.Open(), ERR_SUCCESS);
      std::unique_ptr<CKvHidDevice> second;
      if (c.secondObject) second.reset(new CKvHidDevice(&updater_, "CKvHidDevice"));
      EXPECT_EQ(hid.Download(), c.rc);
    }
    // The device lets the write go after the object is gone: the routine
    // runs in a later alertable wait and must touch nothing that was freed
    // (the sanitizer watches the buffer the device reads and the record).
    auto held = face->HeldWrite();
    ASSERT_TRUE(held);
    held->Complete(0, static_cast<uint32_t>(held->Data().size()));
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    EXPECT_EQ(WaitForSingleObjectEx(event, 10, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
    CloseHandle(event);
  }
}

}  // namespace
