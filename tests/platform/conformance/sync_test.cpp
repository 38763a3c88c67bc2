// Events, waits, alertable waits with queued routines, threads, and a
// pending overlapped write that CancelIo ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Records the calls of a queued routine. The members are static because such a routine receives
// one number and no object. Tests reset the count before they queue; the last parameter keeps its
// value until the next call.
struct Apc {
  static DWORD calls;
  static ULONG_PTR last;
  static void CALLBACK Routine(ULONG_PTR parameter) {
    ++calls;
    last = parameter;
  }
};
DWORD Apc::calls;
ULONG_PTR Apc::last;

// The second argument chooses manual reset, the third the starting state: the first event starts
// unset and the second set. Zero timeouts make each wait a plain look at the state.
TEST(Events, ManualStaysSetAndAutoResetReleasesOneWait) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(manual));
  // Waiting twice shows that a wait does not reset a manual event; only ResetEvent does.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The successful wait itself resets the event, so the next one finds it unset.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));  // no count: still one release
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(manual);
  CloseHandle(automatic);

  // The closed handle is used on purpose, and no handle is opened in between that could take over
  // its number.
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The last error is the only sign that a name already existed, since both calls return a valid
// handle. It has to be read straight after the create, before another call can change it.
TEST(Events, NamedEventIsOpenedAgainWithItsOwnState) {
  std::wstring name = conformance::Unique(L"KvConformanceEvent");
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  // Asks for an automatic, unset event, but both arguments are ignored for an existing name. The
  // object keeps the manual reset and the set state it was created with.
  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(second, first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // still manual
  // Resetting through one handle is seen through the other: two handles, one object.
  ResetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(first);
  CloseHandle(second);
}

// What a single-instance check relies on: a second create of the name
// opens the same mutex, and a name another kind of object holds is refused.
TEST(Mutexes, NamedMutexIsOpenedAgainAndAnEventsNameIsRefused) {
  std::wstring name = conformance::Unique(L"KvConformanceMutex");
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The second handle keeps the object and its name alive too, so both are closed before the name
  // is tried again. Neither create asked for ownership, so there is nothing to release.
  CloseHandle(second);
  CloseHandle(first);
  // Once every handle is closed the name is free again.
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(again);

  std::wstring eventName = conformance::Unique(L"KvConformanceMutexEvent");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(event, nullptr);
  // Kernel objects of different kinds share one set of names. The create fails outright here and
  // does not open the event.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, eventName.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// The events are automatic, so each successful wait uses up what it returned for. The later
// expectations depend on which events the earlier waits took.
TEST(Waits, MultipleObjectsAnyAndAll) {
  HANDLE e[3];
  for (HANDLE& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Set in falling order to show that the index decides and not the order of setting.
  SetEvent(e[2]);
  SetEvent(e[1]);
  // The lowest index wins and only it is taken.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));

  // All or none: two of three set leaves both set.
  SetEvent(e[0]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(e[2]);
  // Succeeds once all three are set and takes all of them, which the empty wait after it confirms.
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The count must lie between 1 and MAXIMUM_WAIT_OBJECTS, so both 0 and one more than the limit
  // are refused.
  EXPECT_EQ(WaitForMultipleObjects(0, e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e[0]);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  for (HANDLE h : e) CloseHandle(h);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The lower bound is 80 and not 100 because the tick count can lag by a step: 100 less 16 is 84,
// and a little room is left. The unsigned difference stays right when the count wraps.
TEST(Waits, TimeOutAfterAtLeastTheTimeAsked) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  // The tick count moves in steps of the system timer (about 16 ms).
  EXPECT_GE(GetTickCount() - before, 80u);
  CloseHandle(e);
}

// The calls counted in Apc build up through the test: none in plain waits, 1 after the first
// alertable one, then 3, then 4.
TEST(Apcs, RunOnlyInAnAlertableWaitOfTheirThread) {
  Apc::calls = 0;
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Queued to the calling thread itself, so it stays pending until this thread waits alertably.
  // Neither Sleep(0) nor a plain wait counts as that.
  ASSERT_NE(QueueUserAPC(&Apc::Routine, GetCurrentThread(), 7), 0u);
  Sleep(0);
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Apc::calls, 0u);
  // A signalled object wins over the routine.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObjectEx(e, 0, TRUE), WAIT_OBJECT_0);
  EXPECT_EQ(Apc::calls, 0u);
  ResetEvent(e);
  // The event is unset, so only the routine can end this infinite wait.
  EXPECT_EQ(WaitForSingleObjectEx(e, INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Apc::calls, 1u);
  EXPECT_EQ(Apc::last, 7u);

  ASSERT_NE(QueueUserAPC(&Apc::Routine, GetCurrentThread(), 8), 0u);
  ASSERT_NE(QueueUserAPC(&Apc::Routine, GetCurrentThread(), 9), 0u);
  // Queued routines run in the order they were queued, so 9 is the last one recorded.
  EXPECT_EQ(SleepEx(INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Apc::calls, 3u);  // every queued routine in one wait
  EXPECT_EQ(Apc::last, 9u);
  // With nothing queued the alertable sleep just runs out and returns 0, which shows that the
  // queue was emptied.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  ASSERT_NE(QueueUserAPC(&Apc::Routine, GetCurrentThread(), 10), 0u);
  EXPECT_EQ(WaitForMultipleObjectsEx(1, &e, FALSE, INFINITE, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Apc::calls, 4u);
  CloseHandle(e);
}

// A thread's input and findings in one object, passed by pointer. It must outlive the thread, and
// the test reads the findings only after waiting for the thread's end. The test also closes the
// event that is created here.
struct Worker {
  static DWORD WINAPI Run(LPVOID p) {
    Worker* w = static_cast<Worker*>(p);
    // Must be the first call, since a later one could change the last error that the new thread
    // started with.
    w->startError = GetLastError();
    // Sets an error of this thread's own, which must not show up in the creating thread.
    SetLastError(ERROR_GEN_FAILURE);
    WaitForSingleObject(w->go, INFINITE);
    // Sleeps alertably until a routine arrives.
    w->alerted = SleepEx(INFINITE, TRUE);
    return w->exitCode;
  }
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts at a value other than the expected 0, so a thread that never wrote it is noticed.
  DWORD startError = 0xFFFF;
  DWORD alerted = 0;
  DWORD exitCode = 0xC0DE;
};

TEST(Threads, ExitCodeLastErrorAndAQueuedRoutine) {
  Worker w;
  Apc::calls = 0;
  // Set before the thread starts, to show both that the new thread does not inherit it and that it
  // is still here at the end.
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &Worker::Run, &w, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The thread has to stay blocked on its event. The wait also gives it time to get there: a
  // routine queued before a thread has begun to run would be called as it starts, not in its
  // SleepEx.
  EXPECT_EQ(WaitForSingleObject(t, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  // Queued while the worker waits for its event. That wait is not alertable, so the routine stays
  // pending until SleepEx, whose result then tells of it.
  ASSERT_NE(QueueUserAPC(&Apc::Routine, t, 42), 0u);
  SetEvent(w.go);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  // An exit code can be read as long as a handle is open, even after the thread has ended.
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0xC0DEu);
  EXPECT_EQ(w.alerted, static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Apc::calls, 1u);
  EXPECT_EQ(Apc::last, 42u);
  EXPECT_EQ(w.startError, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(t));
  CloseHandle(w.go);
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Records what the completion routine of WriteFileEx is told. It runs on the thread that started
// the write, during an alertable wait, so the counters need no lock.
struct Completion {
  static DWORD calls, error;
  static void CALLBACK Routine(DWORD e, DWORD n, LPOVERLAPPED o) {
    (void)n, (void)o;
    ++calls;
    error = e;
  }
};
DWORD Completion::calls, Completion::error;

// One thread plays both ends of the pipe. The server's writes are overlapped, so the same thread
// can go on to cancel the first and to read the second.
TEST(CancelIo, EndsAPendingOverlappedWriteThroughItsRoutine) {
  std::wstring name = L"\\\\.\\pipe\\" + conformance::Unique(L"kvconformance");
  // FILE_FLAG_OVERLAPPED is required for WriteFileEx. The small buffers of 64 bytes keep a large
  // write from completing without a reader.
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // Never set: it only gives the alertable waits something to wait on, so they end by timeout or
  // by a routine.
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Far more than the pipe holds: it stays pending until someone reads.
  std::vector<BYTE> data(1 << 20, 0x5A);
  // The system uses this structure and the data until the routine has run, so both outlive the
  // pending write, and the structure is used again only after the cancelled write has reported.
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof(ov));
  Completion::calls = 0;
  ASSERT_TRUE(WriteFileEx(server, data.data(), static_cast<DWORD>(data.size()), &ov, &Completion::Routine));
  // A timeout from an alertable wait means that no routine ran, so the write is still pending.
  EXPECT_EQ(WaitForSingleObjectEx(idle, 50, TRUE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Completion::calls, 0u);

  // Only asks for the end: the routine still has to be collected by the alertable wait that
  // follows, and it then reports ERROR_OPERATION_ABORTED.
  EXPECT_TRUE(CancelIo(server));
  EXPECT_EQ(WaitForSingleObjectEx(idle, 5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Completion::calls, 1u);
  EXPECT_EQ(Completion::error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  // The next write arrives whole: the client reads past what the cancelled
  // one had already put in the pipe, and then the routine reports success.
  ASSERT_TRUE(WriteFileEx(server, "hello", 5, &ov, &Completion::Routine));
  char got[64] = {0};
  DWORD done = 0;
  std::string all;
  // "hello" may be split between two reads, so each piece is appended and the whole is searched.
  // The fill byte 0x5A is the letter Z and cannot be taken for part of it.
  while (all.find("hello") == std::string::npos && ReadFile(client, got, sizeof(got), &done, nullptr) && done)
    all.append(got, done);
  EXPECT_NE(all.find("hello"), std::string::npos);
  EXPECT_EQ(WaitForSingleObjectEx(idle, 5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(Completion::calls, 2u);
  EXPECT_EQ(Completion::error, 0u);

  CloseHandle(idle);
  CloseHandle(client);
  CloseHandle(server);
}

}  // namespace
