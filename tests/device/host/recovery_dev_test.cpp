/*
 * Drives CKvRecoveryDev against a simulated recovery driver, from finding the device through the
 * image download to the close that starts the image. WriteUpdater puts the image in the current
 * directory, Open needs both that file and a plugged device, and Download sends the file in
 * overlapped writes. The writes share the global g_recoveryWriteEvent, so one device object can
 * disturb another. The later tests hold a write in the driver and check that its buffer outlives
 * the time-out and the object.
 */
#include "recovery_dev.h"

#include "device_interfaces.h"
#include "recovery_fixture.h"

namespace {

const kvsim::UsbGuid kDriverClass = KVRX_RECOVERY_DRIVER_CLASS;

class RecoveryDevTest : public RecoveryTest {};

// The counter's address travels through the APC's integer argument, so the counter must outlive
// the queued call.
void CALLBACK CountCall(ULONG_PTR calls) { ++*reinterpret_cast<int*>(calls); }

TEST_F(RecoveryDevTest, ImageGoesBareInWritesOf4096AndTheDriverStartsItOnClose) {
  // 8192 is an exact multiple and must not end in an empty write; 8193 leaves a last write of 1
  // byte, and 100 fits in one short write.
  for (size_t size : {size_t(8192), size_t(8193), size_t(100)}) {
    SCOPED_TRACE(size);
    kvsim::UsbBus::Get().Reset();
    HidePlayer();
    WriteUpdater(Pattern(size));
    auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass, 3);
    {
      CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
      ASSERT_EQ(dev.Open(), ERR_SUCCESS);
      EXPECT_EQ(dev.GetDevicePath(), L"\\\\.\\KvRx3RecDevice3");
      EXPECT_EQ(dev.Download(), ERR_SUCCESS);
      std::vector<size_t> sizes;
      for (const auto& w : face->Writes()) sizes.push_back(w.size());
      std::vector<size_t> expected = size == 8192   ? std::vector<size_t>{4096, 4096}
                                     : size == 8193 ? std::vector<size_t>{4096, 4096, 1}
                                                    : std::vector<size_t>{100};
      EXPECT_EQ(sizes, expected);
      // All data has arrived, yet nothing runs while the handle is open; leaving this scope
      // destroys dev, which closes it.
      EXPECT_FALSE(face->HasRun());
    }
    EXPECT_EQ(face->ReceivedImage(), Pattern(size));
    EXPECT_TRUE(face->HasRun());
    EXPECT_TRUE(UpdaterShown());
    EXPECT_EQ(g_recoveryWriteEvent, nullptr);
  }
}

TEST_F(RecoveryDevTest, NamesBeforeXp64AndTheInterfaceClassFromIt) {
  WriteUpdater(Pattern(100));
  auto face = std::make_shared<kvsim::RecoveryDriverFace>();
  struct Case {
    uint32_t major, minor;
    bool byClass;
  };
  // 5.2 is the first version that searches by interface class; 5.1 still tries the device names.
  for (Case c : {Case{5, 0, false}, Case{5, 1, false}, Case{5, 2, true}, Case{6, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    Windows(c.major, c.minor);
    CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
    // Only the interface, then only the name.
    kvsim::UsbBus::Get().Reset();
    // Attached with an interface but no device name, so a search by name finds nothing here.
    kvsim::UsbBus::Get().Attach(face, {kvsim::UsbInterface{kDriverClass, L"\\\\?\\usb#vid_4b56&pid_0b02#1#{x}"}});
    EXPECT_EQ(dev.Open(), c.byClass ? ERR_SUCCESS : ERR_NO_RECOVERY_DEVICE);
    dev.Close();
    kvsim::UsbBus::Get().Reset();
    // The reverse: a name and no interface, with 99 showing that the search by name reaches high
    // numbers.
    kvsim::UsbBus::Get().Attach(face, {}, {L"\\\\.\\KvRx3RecDevice99"});
    EXPECT_EQ(dev.Open(), c.byClass ? ERR_NO_RECOVERY_DEVICE : ERR_SUCCESS);
  }
}

TEST_F(RecoveryDevTest, DeviceWithoutAnUpdaterImageIsNotOpened) {
  auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  // The fresh current directory holds no updater.qd, so the error names the file although the
  // device is there.
  EXPECT_EQ(dev.Open(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(g_recoveryWriteEvent, nullptr);
  EXPECT_NE(dev.Download(), ERR_SUCCESS);
  EXPECT_TRUE(face->Writes().empty());
}

TEST_F(RecoveryDevTest, DeviceIsHeldWithReadSharingOnly) {
  WriteUpdater(Pattern(100));
  kvsim::RecoveryDriverFace::Plug(kDriverClass);
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  // This handle offers full sharing itself, so the refusal comes from the share mode of the handle
  // dev holds.
  HANDLE writer = CreateFileW(L"\\\\.\\KvRx3RecDevice0", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE reader = CreateFileW(L"\\\\.\\KvRx3RecDevice0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
}

TEST_F(RecoveryDevTest, WriteFailuresAndTimeOut) {
  // An empty image passes Open and is noticed in Download, before anything is written.
  WriteUpdater(Bytes());
  auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  EXPECT_EQ(dev.Download(), ERR_FIRMWARE_FILE_READ);
  EXPECT_TRUE(face->Writes().empty());

  WriteUpdater(Pattern(9000));
  kvsim::WriteFault fault;
  fault.kind = kvsim::WriteFault::Kind::kShort;
  // The first write passes and the second takes 4000 of its 4096 bytes, which counts as a failed
  // write.
  fault.skip = 1;
  fault.bytes = 4000;
  face->SetFault(fault);
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  EXPECT_EQ(dev.Download(), ERR_FIRMWARE_FILE_WRITE);

  // The driver started what it had when the device was closed: a new one.
  dev.Close();
  kvsim::UsbBus::Get().Reset();
  face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  fault.kind = kvsim::WriteFault::Kind::kHold;
  fault.skip = 0;
  face->SetFault(fault);
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  // A completion routine of someone else's wakes the wait: it waits on.
  int unrelated = 0;
  // The call runs once this thread waits alertably, which Download does; a count of 1 with a
  // time-out result shows the wait was resumed.
  ASSERT_NE(QueueUserAPC(&CountCall, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&unrelated)), 0u);
  EXPECT_EQ(dev.Download(), ERR_DEVICE_TIMEOUT);
  EXPECT_EQ(unrelated, 1);
  ASSERT_TRUE(face->HeldWrite());
  // The driver honours the cancel here, so the write is finished by the time Download returns.
  EXPECT_TRUE(face->HeldWrite()->IsComplete());
}

// A second device object closes the event the writes share while a write
// is pending with a driver that ignores the cancel: the write keeps its
// buffer until the driver lets it go, and the sanitizer sees no freed byte.
TEST_F(RecoveryDevTest, APendingWriteKeepsItsBufferWhenAnotherObjectTakesTheEvent) {
  WriteUpdater(Pattern(9000));
  auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  kvsim::WriteFault fault;
  fault.kind = kvsim::WriteFault::Kind::kHold;
  face->SetFault(fault);
  face->SetIgnoresCancel(true);
  {
    CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
    ASSERT_EQ(dev.Open(), ERR_SUCCESS);
    CKvRecoveryDev second(&updater_, "CKvRecoveryDev");
    // Closing the second object clears the shared event under the first, so Download reports a
    // write failure rather than a time-out.
    second.Close();
    ASSERT_EQ(g_recoveryWriteEvent, nullptr);
    EXPECT_EQ(dev.Download(), ERR_FIRMWARE_FILE_WRITE);
    ASSERT_TRUE(face->HeldWrite());
    EXPECT_FALSE(face->HeldWrite()->IsComplete());
  }
  // The driver finishes at last, after the device object is gone.
  face->HeldWrite()->Complete(0, 4096);
  // An alertable wait gives the completion routine a chance to run on this thread, which issued
  // the write.
  SleepEx(0, TRUE);
  EXPECT_TRUE(face->HeldWrite()->IsComplete());
}

TEST_F(RecoveryDevTest, WriteTheDriverNeverLetsGoKeepsItsBuffers) {
  WriteUpdater(Pattern(9000));
  auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  kvsim::WriteFault hold;
  // The first 4096 bytes pass and the second write is the one held.
  hold.skip = 1;
  face->SetFault(hold);
  face->SetIgnoresCancel(true);
  {
    CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
    ASSERT_EQ(dev.Open(), ERR_SUCCESS);
    // The cancel is ignored, so dev is destroyed at the end of this scope with the write still
    // pending.
    EXPECT_EQ(dev.Download(), ERR_DEVICE_TIMEOUT);
  }
  // The driver lets the write go after the object is gone: the device
  // reads the buffer once more and the routine runs in a later alertable
  // wait; the sanitizer watches both.
  auto held = face->HeldWrite();
  ASSERT_TRUE(held);
  held->Complete(0, static_cast<uint32_t>(held->Data().size()));
  // WAIT_IO_COMPLETION means that a completion routine ran during this wait, after the device
  // object was destroyed.
  EXPECT_EQ(SleepEx(10, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
}

}  // namespace
