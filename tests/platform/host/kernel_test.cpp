/*
 * Drives the simulated Windows kernel through its public calls: the clock with its adjustable
 * speed, overlapped writes with completion routines, device control requests and the version
 * query. The clock tests compare GetTickCount with real time and with earlier readings. For writes
 * and control requests a small device object is wrapped in a handle, so a call travels from the
 * Win32 function into the device's override. Its result comes back through a static completion
 * record for writes, and through the OVERLAPPED and its event for control requests. Since the
 * completion record is static, the write test zeroes its call count before using it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kernel32_device.h"
#include "kernel32_handles.h"
#include "machine.h"

namespace {

class Clock : public ::testing::Test {
 protected:
  // The machine is shared by the whole process, so a speed of 1000 left behind could distort the
  // timing of later tests.
  void TearDown() override { kvsim::Machine::Get().SetClockSpeed(1); }
};

double RealSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST_F(Clock, SpeedSettingShortensSleepsAndTimeouts) {
  kvsim::Machine::Get().SetClockSpeed(1000);
  auto start = std::chrono::steady_clock::now();
  DWORD before = GetTickCount();
  // At speed 1000 these 90000 ms pass in about 90 ms of real time. With the 60000 ms wait further
  // down that makes some 150 ms, far below the limit of 5 real seconds.
  Sleep(90000);
  // Unsigned subtraction gives the right distance even if the tick count wraps past 32 bits in
  // between.
  DWORD slept = GetTickCount() - before;
  EXPECT_GE(slept, 90000u);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 60000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount() - before, 60000u);
  CloseHandle(event);
  EXPECT_LT(RealSeconds(start), 5.0);
}

TEST_F(Clock, NeverRunsBackwardsWhenTheSpeedChanges) {
  kvsim::Machine::Get().SetClockSpeed(1000);
  Sleep(5000);
  DWORD fast = GetTickCount();
  kvsim::Machine::Get().SetClockSpeed(1);
  // A clock that merely multiplied real time by the current speed would fall from 5000 or more to
  // about 5 here, so the simulated time already passed has to survive the change.
  EXPECT_GE(GetTickCount(), fast);
  Sleep(20);
  EXPECT_GE(GetTickCount() - fast, 20u);
}

// A device that takes overlapped writes and control requests, as the
// simulated HID and bulk devices do.
class FakeDevice : public kvwin::KernelObject, public kvwin::DeviceControl {
 public:
  // Returns its error code to the caller, unlike IoControl, which returns FALSE and sets the last
  // error. The byte count is set even when failWith reports a failure.
  DWORD WriteAt(const void* buffer, DWORD size, uint64_t offset, DWORD* written) override {
    const BYTE* p = static_cast<const BYTE*>(buffer);
    data.assign(p, p + size);
    lastOffset = offset;
    *written = size;
    return failWith;
  }
  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    (void)in, (void)inSize;
    if (code != 0x1234 || outSize < 4) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Four bytes are the three characters and their terminator, hence the minimum outSize of 4.
    std::memcpy(out, "ok!", 4);
    *returned = 4;
    return TRUE;
  }
  std::vector<BYTE> data;
  uint64_t lastOffset = 0;
  DWORD failWith = ERROR_SUCCESS;
};

// A completion routine gets no context pointer of its own, so what it receives is kept in static
// members. Plain DWORDs are enough because the routine runs on the thread that started the write.
struct Completion {
  static DWORD calls, error, bytes;
  static LPOVERLAPPED overlapped;
  static void CALLBACK Routine(DWORD e, DWORD n, LPOVERLAPPED o) {
    ++calls;
    error = e;
    bytes = n;
    overlapped = o;
  }
};
DWORD Completion::calls, Completion::error, Completion::bytes;
LPOVERLAPPED Completion::overlapped;

TEST(WriteFileEx, CompletesOnlyInAnAlertableWaitOfTheWritingThread) {
  auto device = std::make_shared<FakeDevice>();
  HANDLE h = kvwin::NewHandle(device);
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Completion::calls = 0;
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof(ov));
  // The two halves form one 64-bit offset: 1 * 0x100000000 + 0x200 = 0x100000200.
  ov.u.s.Offset = 0x200;
  ov.u.s.OffsetHigh = 1;
  const BYTE report[3] = {1, 2, 3};

  ASSERT_TRUE(WriteFileEx(h, report, sizeof(report), &ov, Completion::Routine));
  EXPECT_EQ(Completion::calls, 0u);
  EXPECT_EQ(device->lastOffset, 0x100000200ull);
  // FALSE makes this wait non-alertable, so the queued routine must stay queued although the
  // device already has the data.
  EXPECT_EQ(WaitForSingleObjectEx(idle, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Completion::calls, 0u);

  // Another thread's alertable wait does not run this thread's routine.
  std::thread other([&] { EXPECT_EQ(WaitForSingleObjectEx(idle, 0, TRUE), static_cast<DWORD>(WAIT_TIMEOUT)); });
  other.join();
  EXPECT_EQ(Completion::calls, 0u);

  // Nothing has signalled idle yet, so the wait can end early only through the routine; 5000 ms is
  // just the upper limit.
  EXPECT_EQ(WaitForSingleObjectEx(idle, 5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Completion::calls, 1u);
  EXPECT_EQ(Completion::error, 0u);
  EXPECT_EQ(Completion::bytes, 3u);
  EXPECT_EQ(Completion::overlapped, &ov);
  EXPECT_EQ(device->data, std::vector<BYTE>({1, 2, 3}));

  // A device error reaches the routine, not the call.
  device->failWith = ERROR_NOT_READY;
  ASSERT_TRUE(WriteFileEx(h, report, sizeof(report), &ov, Completion::Routine));
  // A signalled object wins over a waiting routine, as on Windows.
  SetEvent(idle);
  EXPECT_EQ(WaitForSingleObjectEx(idle, 0, TRUE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(Completion::calls, 1u);
  // The event is manual-reset and would win the next wait too, leaving the routine queued.
  ResetEvent(idle);
  EXPECT_EQ(WaitForSingleObjectEx(idle, 0, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Completion::error, static_cast<DWORD>(ERROR_NOT_READY));

  EXPECT_TRUE(CancelIo(h));
  CloseHandle(h);
  // A bad handle fails the call itself, in contrast to the device error above.
  EXPECT_FALSE(WriteFileEx(h, report, sizeof(report), &ov, Completion::Routine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CancelIo(h));
  // An event takes no writes.
  EXPECT_FALSE(WriteFileEx(idle, report, sizeof(report), &ov, Completion::Routine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(idle);
}

TEST(DeviceIoControl, ReachesTheDeviceAndCompletesAnOverlappedRecord) {
  HANDLE h = kvwin::NewHandle(std::make_shared<FakeDevice>());
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof(ov));
  ov.hEvent = done;
  char out[8] = {0};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 0x1234, nullptr, 0, out, sizeof(out), &returned, &ov));
  EXPECT_EQ(returned, 4u);
  EXPECT_STREQ(out, "ok!");
  EXPECT_EQ(ov.InternalHigh, 4u);
  EXPECT_EQ(WaitForSingleObject(done, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  // The event still stands signalled from the first request; without the reset the check after the
  // refused one would prove nothing.
  ResetEvent(done);
  EXPECT_FALSE(DeviceIoControl(h, 0x9999, nullptr, 0, out, sizeof(out), &returned, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForSingleObject(done, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The event is a valid handle but no device, so the error differs from that of the closed handle
  // below.
  EXPECT_FALSE(DeviceIoControl(done, 0x1234, nullptr, 0, out, sizeof(out), &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(h);
  EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, out, sizeof(out), &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(done);
}

TEST(GetVersionExW, TakesEitherRecordAndRefusesOtherSizes) {
  kvsim::Machine::Get().Reset();
  OSVERSIONINFOW plain;
  std::memset(&plain, 0, sizeof(plain));
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 5u);
  EXPECT_EQ(plain.dwMinorVersion, 1u);
  EXPECT_EQ(std::wstring(plain.szCSDVersion), L"Service Pack 3");

  // One byte short matches neither record size. The zeroed major version then shows that a refused
  // call leaves the record untouched.
  plain.dwOSVersionInfoSize = sizeof(plain) - 1;
  plain.dwMajorVersion = 0;
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(plain.dwMajorVersion, 0u);
}

}  // namespace
