// The host kernel's threads, module look-ups and storage devices, with the
// Windows rules the pass-through transport relies on.
#include <gtest/gtest.h>
#include <ntddscsi.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "machine.h"
#include "mass_storage.h"
#include "volumes.h"

namespace {

typedef std::vector<BYTE> Bytes;

// The defaults ask for read and write access and let other openers do the same. Tests pass an
// access of 0 for handles that only query, and a share of 0 to demand the device for themselves.
HANDLE OpenPath(const wchar_t* path, DWORD access = GENERIC_READ | GENERIC_WRITE,
                DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
  return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL Control(HANDLE h, DWORD code, void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0) {
  // Without an OVERLAPPED the call needs somewhere to put the byte count, even though the helpers'
  // callers have no use for it.
  DWORD returned = 0;
  return DeviceIoControl(h, code, in, inSize, out, outSize, &returned, nullptr);
}

// Stores the low byte first, so 0x12345678 becomes 78 56 34 12. Working byte by byte allows any
// offset, whatever its alignment.
void Put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The top byte is widened to DWORD before the shift; as a signed int, a value of 0x80 or more
// would run into the sign bit.
DWORD Get32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// An INQUIRY for 36 bytes in the 32-bit pass-through layout.
Bytes InquiryRequest() {
  // The buffer holds a 44-byte record, 18 bytes of sense data and 36 bytes of reply, 98 in all.
  // Fields are set by offset so that the layout stays the 32-bit one whatever the host's pointer
  // size.
  Bytes r(44 + 18 + 36, 0);
  r[0] = 44;
  // The command is 6 bytes long; the next byte is the room for sense data, matching the 18 above.
  r[6] = 6;
  r[7] = 18;
  r[8] = SCSI_IOCTL_DATA_IN;
  Put32(&r[12], 36);
  // The time-out is in seconds. The slow-command test below relies on this 10.
  Put32(&r[16], 10);
  // Both offsets count from the start of the record: sense data at 44, right behind it, and the
  // reply at 44 + 18 = 62.
  Put32(&r[20], 62);
  Put32(&r[24], 44);
  // The command block starts at offset 28, with the INQUIRY code first. Its fifth byte, at 28 + 4
  // = 32, is the reply length and agrees with the transfer length at offset 12.
  r[28] = 0x12;
  r[32] = 36;
  return r;
}

class HostMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::Storage::Get().Reset();
    // Fetched after the storage reset, so the pointer belongs to this test's set of devices. The
    // fatal assertion below keeps a test body from running without a player.
    player = kvsim::Storage::Get().DefaultPlayer();
    ASSERT_NE(player, nullptr);
  }
  void TearDown() override {
    kvsim::Machine::Get().Reset();
    kvsim::Storage::Get().Reset();
  }
  kvsim::MassStoragePlayer* player = nullptr;
};

// ---------------------------------------------------------------- threads

struct Worker {
  // CreateThread takes a plain function, so this is static and gets its object through the
  // parameter.
  static DWORD WINAPI Run(LPVOID p) {
    Worker* w = static_cast<Worker*>(p);
    // Read before any other call, to catch the value with which a new thread starts.
    w->startError = GetLastError();
    // Differs from the creator's ERROR_ACCESS_DENIED, so an error value shared between threads
    // would show at the end of the test.
    SetLastError(ERROR_GEN_FAILURE);
    while (!w->release) Sleep(1);
    return 42;
  }
  // Atomic because the test thread sets it while the worker polls it.
  std::atomic<bool> release{false};
  // A value other than 0, so that reading 0 afterwards proves the worker has stored it.
  DWORD startError = 0xFFFF;
};

TEST_F(HostMachine, ThreadHandleIsSignalledWhenTheThreadReturnsAndErrorsArePerThread) {
  Worker w;
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &Worker::Run, &w, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // The worker cannot finish before release is set, so this poll and the STILL_ACTIVE check do not
  // depend on timing.
  EXPECT_EQ(WaitForSingleObjectEx(t, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  w.release = true;
  // After this wait the worker no longer touches w, which lives on this stack, and startError can
  // be read without a race.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(w.startError, 0u);
  // Neither the worker's error nor the successful waits and queries in between may disturb this
  // thread's value.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(t));
}

TEST_F(HostMachine, ThreadLimitRefusesCreateThread) {
  // A limit of 0 refuses the very first thread, so nothing ever waits for the worker's release
  // flag.
  kvsim::Machine::Get().SetThreadLimit(0);
  Worker w;
  EXPECT_EQ(CreateThread(nullptr, 0, &Worker::Run, &w, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// ---------------------------------------------------------------- modules

TEST_F(HostMachine, SetFilePointerExIsFoundInKernel32UnlessTheMachineLacksIt) {
  HMODULE kernel = GetModuleHandleW(L"KERNEL32.DLL");
  ASSERT_NE(kernel, nullptr);
  // Case and the .dll ending make no difference: both names give one handle.
  EXPECT_EQ(GetModuleHandleW(L"kernel32"), kernel);
  // The two pointers have different types, so both are cast to one function type to be compared.
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "SetFilePointerEx")),
            reinterpret_cast<void (*)(void)>(&SetFilePointerEx));
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // Takes effect on a module handle obtained earlier, since the export is looked up anew at the
  // next call.
  kvsim::Machine::Get().SetExportMissing("Kernel32.dll", "SetFilePointerEx", true);
  EXPECT_EQ(GetProcAddress(kernel, "SetFilePointerEx"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"user99.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// ---------------------------------------------------------------- drives

TEST_F(HostMachine, DriveLettersComeAndGoWithTheDevices) {
  // A: floppy, C: system disk, D: another maker's stick, E: the player.
  EXPECT_EQ(GetLogicalDrives(), 0x1Du);
  EXPECT_EQ(GetDriveTypeW(L"A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(L"e:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));

  HANDLE h = OpenPath(L"\\\\.\\E:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  player->Unplug();
  // Bit 0 stands for A:, so 0x1D is 1 + 4 + 8 + 16 for A, C, D and E. Without E, the 0x10, 0x0D is
  // left.
  EXPECT_EQ(GetLogicalDrives(), 0x0Du);
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(OpenPath(L"\\\\.\\E:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The handle outlives its device, and every call on it fails.
  Bytes sector(512);
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(h, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  Bytes rq = InquiryRequest();
  EXPECT_FALSE(Control(h, IOCTL_SCSI_PASS_THROUGH, rq.data(), static_cast<DWORD>(rq.size()), rq.data(),
                       static_cast<DWORD>(rq.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(h);

  // Plugging in again brings back the same letter, as the full mask shows.
  ASSERT_TRUE(player->Plug());
  EXPECT_EQ(GetLogicalDrives(), 0x1Du);
}

TEST_F(HostMachine, VolumeSharingAndLocksFollowWindows) {
  HANDLE a = OpenPath(L"\\\\.\\E:");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // A second opener that denies sharing is refused, and so is any lock
  // while another handle is open.
  EXPECT_EQ(OpenPath(L"\\\\.\\E:", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  HANDLE b = OpenPath(L"\\\\.\\E:");
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Control(a, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(b);

  EXPECT_FALSE(Control(a, FSCTL_UNLOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  // Works now because b is closed and a is the only handle left on the volume.
  EXPECT_TRUE(Control(a, FSCTL_LOCK_VOLUME));
  // This open shares everything, so it is the lock that refuses it, with ERROR_ACCESS_DENIED in
  // place of the sharing violation above.
  EXPECT_EQ(OpenPath(L"\\\\.\\E:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The disk is another device object: its lock is its own.
  HANDLE disk = OpenPath(L"\\\\.\\PhysicalDrive2");
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Control(disk, FSCTL_LOCK_VOLUME));
  CloseHandle(disk);
  EXPECT_TRUE(Control(a, FSCTL_UNLOCK_VOLUME));
  // Locked once more so that the handle is closed while it holds the lock.
  EXPECT_TRUE(Control(a, FSCTL_LOCK_VOLUME));
  // Closing the locker releases the lock.
  CloseHandle(a);
  // Sharing nothing, this open needs a volume with no lock and no other open handle, so it shows
  // that closing a gave up both.
  HANDLE c = OpenPath(L"\\\\.\\e:", GENERIC_READ, 0);
  EXPECT_NE(c, INVALID_HANDLE_VALUE);
  CloseHandle(c);
}

TEST_F(HostMachine, AccessModesAreHonoured) {
  HANDLE h = OpenPath(L"\\\\.\\E:", GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Bytes sector(512, 0x5A);
  DWORD done = 0;
  // Shows that the read-only handle works, so the refusals that follow are due to the missing
  // write access.
  EXPECT_TRUE(ReadFile(h, sector.data(), 512, &done, nullptr));
  EXPECT_FALSE(WriteFile(h, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The pass-through needs read and write access, as its code says.
  Bytes rq = InquiryRequest();
  EXPECT_FALSE(Control(h, IOCTL_SCSI_PASS_THROUGH, rq.data(), static_cast<DWORD>(rq.size()), rq.data(),
                       static_cast<DWORD>(rq.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST_F(HostMachine, RawTransfersMoveWholeSectorsWithinTheVolume) {
  HANDLE h = OpenPath(L"\\\\.\\E:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Bytes buffer(1024);
  DWORD done = 0;
  // 100 bytes are not a multiple of the 512-byte sector.
  EXPECT_FALSE(ReadFile(h, buffer.data(), 100, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LARGE_INTEGER at;
  at.QuadPart = 100;
  // Seeking to an odd position succeeds; it is the read from there that fails, even with a whole
  // sector as its length.
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  EXPECT_FALSE(ReadFile(h, buffer.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // At the end a read finds nothing; across it, what is left.
  LARGE_INTEGER end;
  end.QuadPart = -512;
  LARGE_INTEGER now;
  ASSERT_TRUE(SetFilePointerEx(h, end, &now, FILE_END));
  // 512 bytes before the end is the start of the last sector, whose index is sectorCount - 1.
  EXPECT_EQ(static_cast<uint64_t>(now.QuadPart), (player->Model().DataVolume(0)->sectorCount - 1) * 512);
  // 1024 bytes are asked for and 512 remain, so the read succeeds with a short count and leaves
  // the position at the end.
  EXPECT_TRUE(ReadFile(h, buffer.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 512u);
  // Reading at the end succeeds with a count of 0, so callers must look at the count and not just
  // the result.
  EXPECT_TRUE(ReadFile(h, buffer.data(), 512, &done, nullptr));
  EXPECT_EQ(done, 0u);
  CloseHandle(h);
}

TEST_F(HostMachine, LayoutLivesInSectorZeroAndPlacesTheVolumesOpenedAfterIt) {
  HANDLE disk = OpenPath(L"\\\\.\\PhysicalDrive2");
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  // One partition from sector 63 to sector 63 + 1000.
  Bytes layout(136, 0);
  // The layout is an 8-byte header, with the entry count and the disk signature, followed by four
  // 32-byte entries: 8 + 4 * 32 = 136.
  Put32(&layout[0], 4);
  Put32(&layout[4], 0x12345678);
  // Start and length are 64-bit byte counts. Their upper halves stay zero, as 32256 and 512000 fit
  // in the lower ones.
  Put32(&layout[8], 63 * 512);
  Put32(&layout[16], 1000 * 512);
  Put32(&layout[24], 63);
  layout[32] = 0x06;
  ASSERT_TRUE(Control(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, layout.data(), 136));

  // Filled with 0xEE so that the zero expected for the empty second entry must have been written
  // by the call.
  Bytes read(168, 0xEE);
  ASSERT_TRUE(Control(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, nullptr, 0, read.data(), 168));
  EXPECT_EQ(Get32(&read[0]), 4u);
  EXPECT_EQ(Get32(&read[4]), 0x12345678u);
  EXPECT_EQ(Get32(&read[8]), 63u * 512);
  EXPECT_EQ(Get32(&read[16]), 1000u * 512);
  EXPECT_EQ(Get32(&read[24]), 63u);
  // The partition number was left at 0 in the request; the call reports the first partition as 1.
  EXPECT_EQ(Get32(&read[28]), 1u);
  EXPECT_EQ(read[32], 0x06);
  // The second entry starts at 8 + 32 = 40, and its type byte lies 24 further on, as in the first
  // entry (8 + 24 = 32). Zero marks it unused.
  EXPECT_EQ(read[8 + 32 + 24], 0x00);

  // What the volume writes at its sector 0 is the disk's sector 63.
  HANDLE volume = OpenPath(L"\\\\.\\E:");
  // Opened after the layout was set, because a volume takes its place on the disk when it is
  // opened.
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  Bytes sector(512, 0xA5);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(volume, sector.data(), 512, &done, nullptr));
  CloseHandle(volume);
  Bytes back(512);
  LARGE_INTEGER at;
  at.QuadPart = 63 * 512;
  ASSERT_TRUE(SetFilePointerEx(disk, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(disk, back.data(), 512, &done, nullptr));
  EXPECT_EQ(back, sector);
  std::vector<uint8_t> model;
  // Reads the same sector from the device model directly, so the test does not rest on the disk
  // handle alone.
  ASSERT_EQ(player->Model().ReadSectors(player->Model().DataVolume(0)->number, 63, 1, &model), 0);
  EXPECT_EQ(model, sector);

  // Without the table the volume starts at sector 0 again; only the disk
  // takes layout changes.
  volume = OpenPath(L"\\\\.\\E:");
  EXPECT_FALSE(Control(volume, IOCTL_DISK_DELETE_DRIVE_LAYOUT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(volume);
  ASSERT_TRUE(Control(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT));
  // Needs a new handle for the changed layout to count. Reading sector 0 must no longer find the
  // pattern, which still belongs to sector 63.
  volume = OpenPath(L"\\\\.\\E:");
  ASSERT_TRUE(ReadFile(volume, back.data(), 512, &done, nullptr));
  EXPECT_NE(back, sector);
  CloseHandle(volume);
  CloseHandle(disk);
}

TEST_F(HostMachine, DeviceNumbersTieVolumesToTheirDisks) {
  // Three 32-bit fields: device type, device number and partition number.
  BYTE number[12];
  // An access of 0 is enough for this query, so a caller can identify a disk without the right to
  // read it.
  HANDLE volume = OpenPath(L"\\\\.\\E:", 0);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Control(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12));
  EXPECT_EQ(Get32(number), static_cast<DWORD>(FILE_DEVICE_DISK));
  // The number 2 is the one in PhysicalDrive2, which is how a drive letter leads to its disk.
  EXPECT_EQ(Get32(number + 4), 2u);
  CloseHandle(volume);
  HANDLE system = OpenPath(L"\\\\.\\PhysicalDrive0", 0);
  ASSERT_TRUE(Control(system, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, 12));
  EXPECT_EQ(Get32(number + 4), 0u);
  CloseHandle(system);
}

TEST_F(HostMachine, PassThroughRefusesMalformedRequests) {
  // Each case spoils one byte of a valid request, so the refusal has a single cause. In the last,
  // 36 reply bytes from offset 80 would end at 116, beyond the 98-byte buffer.
  struct Case {
    const char* what;
    size_t offset;
    BYTE value;
  } cases[] = {
      {"record length not the 32-bit 44", 0, 48},
      {"no CDB", 6, 0},
      {"CDB longer than 16", 6, 17},
      {"zero time-out", 16, 0},
      {"data beyond the buffer", 20, 80},
  };
  HANDLE h = OpenPath(L"\\\\.\\E:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Bytes good = InquiryRequest();
  // The unchanged request must pass first, or the refusals below would prove nothing. One buffer
  // serves as input and output, so the reply lands at its offset 62.
  ASSERT_TRUE(Control(h, IOCTL_SCSI_PASS_THROUGH, good.data(), static_cast<DWORD>(good.size()), good.data(),
                      static_cast<DWORD>(good.size())));
  // The vendor name starts at byte 8 of an INQUIRY reply, thus at 62 + 8 = 70 in the buffer.
  EXPECT_EQ(std::memcmp(&good[62 + 8], "_Generic", 8), 0);
  for (const Case& c : cases) {
    Bytes rq = InquiryRequest();
    rq[c.offset] = c.value;
    EXPECT_FALSE(Control(h, IOCTL_SCSI_PASS_THROUGH, rq.data(), static_cast<DWORD>(rq.size()), rq.data(),
                         static_cast<DWORD>(rq.size())))
        << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  CloseHandle(h);
}

TEST_F(HostMachine, CommandSlowerThanItsTimeoutTimesOut) {
  // The command takes 11000 ms against the request's time-out of 10 seconds, so it is one second
  // too slow.
  player->Lun(0)->SetCommandLatency(0x12, -1, 11000);
  HANDLE h = OpenPath(L"\\\\.\\E:");
  Bytes rq = InquiryRequest();
  DWORD before = GetTickCount();
  EXPECT_FALSE(Control(h, IOCTL_SCSI_PASS_THROUGH, rq.data(), static_cast<DWORD>(rq.size()), rq.data(),
                       static_cast<DWORD>(rq.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  // The call must wait out the full 10 simulated seconds before it fails; at speed 1000 that is
  // about 10 ms of real time.
  EXPECT_GE(GetTickCount() - before, 10000u);
  CloseHandle(h);
}

}  // namespace
