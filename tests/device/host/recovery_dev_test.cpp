#include "recovery_dev.h"

#include "device_interfaces.h"
#include "recovery_fixture.h"

namespace {

const kvsim::UsbGuid kDriverClass = KVRX_RECOVERY_DRIVER_CLASS;

class RecoveryDevTest : public RecoveryTest {};

TEST_F(RecoveryDevTest, ImageGoesBareInWritesOf4096AndTheDriverStartsItOnClose) {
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
  // Only the interface: found on Vista, not by name on XP.
  auto face = std::make_shared<kvsim::RecoveryDriverFace>();
  kvsim::UsbBus::Get().Attach(face, {kvsim::UsbInterface{kDriverClass, L"\\\\?\\usb#vid_4b56&pid_0b02#1#{x}"}});
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  EXPECT_EQ(dev.Open(), ERR_NO_RECOVERY_DEVICE);
  Windows(6, 0);
  EXPECT_EQ(dev.Open(), ERR_SUCCESS);
  dev.Close();
  // Only the name: found on XP, not on Vista.
  kvsim::UsbBus::Get().Reset();
  kvsim::UsbBus::Get().Attach(face, {}, {L"\\\\.\\KvRx3RecDevice99"});
  EXPECT_EQ(dev.Open(), ERR_NO_RECOVERY_DEVICE);
  Windows(5, 1);
  EXPECT_EQ(dev.Open(), ERR_SUCCESS);
}

TEST_F(RecoveryDevTest, DeviceIsHeldWithReadSharingOnly) {
  WriteUpdater(Pattern(100));
  kvsim::RecoveryDriverFace::Plug(kDriverClass);
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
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
  WriteUpdater(Bytes());
  auto face = kvsim::RecoveryDriverFace::Plug(kDriverClass);
  CKvRecoveryDev dev(&updater_, "CKvRecoveryDev");
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  EXPECT_EQ(dev.Download(), ERR_FIRMWARE_FILE_READ);
  EXPECT_TRUE(face->Writes().empty());

  WriteUpdater(Pattern(9000));
  kvsim::WriteFault fault;
  fault.kind = kvsim::WriteFault::Kind::kShort;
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
  face->SetFault(fault);
  ASSERT_EQ(dev.Open(), ERR_SUCCESS);
  EXPECT_EQ(dev.Download(), ERR_DEVICE_TIMEOUT);
  ASSERT_TRUE(face->HeldWrite());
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
    second.Close();
    ASSERT_EQ(g_recoveryWriteEvent, nullptr);
    EXPECT_EQ(dev.Download(), ERR_FIRMWARE_FILE_WRITE);
    ASSERT_TRUE(face->HeldWrite());
    EXPECT_FALSE(face->HeldWrite()->IsComplete());
  }
  // The driver finishes at last, after the device object is gone.
  face->HeldWrite()->Complete(0, 4096);
  SleepEx(0, TRUE);
  EXPECT_TRUE(face->HeldWrite()->IsComplete());
}

}  // namespace
