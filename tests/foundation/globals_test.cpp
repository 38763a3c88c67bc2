// Runs on both targets: the event behaviour below is Windows' own, and the
// host layer must match it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "globals.h"

namespace {

// The global object is built before main, so a test body already sees it complete. The letters
// start at D, leaving out A, B and C.
TEST(Globals, ProcessObjectsAfterStaticConstruction) {
  EXPECT_EQ(g_globals.GetObjName(), "CKvGlobals");
  EXPECT_EQ(g_driveLetters, L"DEFGHIJKLMNOPQRSTUVWXYZ");
  // The system classification and the Media Player check are pinned on
  // the simulated machine's versions and keys (os_kind_test.cpp).
}

// Works on the string in place and keeps its length, so padding at the end turns into underscores
// too. Only the space character is replaced: the tab in the last case stays.
TEST(Globals, SpacesToUnderscores) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"MSC Recovery    ", "MSC_Recovery____"}, {"_Generic", "_Generic"}, {"", ""}, {" a\tb ", "_a\tb_"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(CKvGlobals::SpacesToUnderscores(text), 0);
    EXPECT_EQ(text, c.out);
  }
}

TEST(Globals, MaxAndZeroBuffer) {
  EXPECT_EQ(Max(3, 7), 7u);
  // The comparison is unsigned. Taken as signed, 0xFFFFFFFF would be -1 and lose to 1.
  EXPECT_EQ(Max(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Max(5, 5), 5u);
  unsigned char buffer[6] = {1, 2, 3, 4, 5, 6};
  // Starts one byte in and stops one byte early, so the 1 and the 6 at the ends act as guards
  // against clearing too much.
  EXPECT_EQ(ZeroBuffer(buffer + 1, 4), 0);
  EXPECT_EQ(buffer[0], 1);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[5], 6);
}

TEST(Globals, ManualResetEventStaysSetUntilReset) {
  HANDLE event = CKvGlobals::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CKvGlobals::SetEvent(event));
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_OBJECT_0));
  // A wait that succeeds does not use up a manual-reset event, so it is still set for this second
  // wait, which is also alertable.
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, TRUE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CKvGlobals::ResetEvent(event));
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(::CloseHandle(event));
}

// Created already set. The first successful wait resets it, so the second one times out without
// any call to ResetEvent.
TEST(Globals, AutoResetEventReleasesOneWait) {
  HANDLE event = CKvGlobals::CreateEvent(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  ::CloseHandle(event);
}

TEST(Globals, SetFromAnotherThreadEndsAnEndlessWait) {
  HANDLE event = CKvGlobals::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The order of the two threads does not matter: if the event is set before the wait begins,
  // manual reset keeps it set and the wait returns at once.
  std::thread setter([event] {
    ::Sleep(20);
    CKvGlobals::SetEvent(event);
  });
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, INFINITE, FALSE), static_cast<DWORD>(WAIT_OBJECT_0));
  // The thread must be finished before the handle it uses is closed; destroying a thread that was
  // not joined would also end the process.
  setter.join();
  ::CloseHandle(event);
}

TEST(Globals, NamedEventIsOpenedAgainByName) {
  const wchar_t* name = L"KvUpdaterGlobalsTestEvent";
  HANDLE first = CKvGlobals::CreateEvent(nullptr, TRUE, FALSE, name);
  ASSERT_NE(first, nullptr);
  // Both calls return a valid handle, so the last error is the only way to tell a new event from
  // an existing one.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The second call's reset mode and state are ignored.
  HANDLE second = CKvGlobals::CreateEvent(nullptr, FALSE, TRUE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Had the second call's initial state been used, the event would be set and this wait would
  // succeed.
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(second, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  CKvGlobals::SetEvent(first);
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(second, 0, FALSE), static_cast<DWORD>(WAIT_OBJECT_0));
  // A second success shows that the event is still manual-reset, as the first call made it; with
  // auto-reset the wait before would have cleared it.
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(second, 0, FALSE), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(first);
  ::CloseHandle(second);
}

TEST(Globals, ClosedHandleFailsTheWaitAndTheCalls) {
  // Created set, so the wait below would succeed if the handle were still valid. It must report
  // failure, not a timeout.
  HANDLE event = CKvGlobals::CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ::CloseHandle(event);
  EXPECT_EQ(CKvGlobals::WaitForSingleObjectEx(event, 0, FALSE), static_cast<DWORD>(WAIT_FAILED));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CKvGlobals::SetEvent(event));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CKvGlobals::CancelIo(event));
}

TEST(Globals, MissingDeviceDoesNotOpen) {
  HANDLE h = CKvGlobals::CreateFile(L"\\\\.\\KvNoSuchDevice0", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFile signals failure with INVALID_HANDLE_VALUE, not with null as CreateEvent does, so a
  // null check would miss it.
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
