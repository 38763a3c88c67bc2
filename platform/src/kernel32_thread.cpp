// Host kernel threads: CreateThread on the C++ thread library, with a
// waitable kernel object per thread that is signalled when it returns.
#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "kernel32_sync.h"
#include "kvwin/threads_host.h"
#include "machine.h"

namespace kvwin {
namespace {

class Thread : public Waitable {
 public:
  explicit Thread(DWORD id) : m_id(id) {}
  // Set before the handle is handed out; the thread's own waits know it
  // from the thread library.
  void SetNativeId(std::thread::id id) { m_native = id; }
  std::thread::id NativeId() const { return m_native; }
  bool IsSignalled() const override { return m_done; }  // WaitLock held
  DWORD Id() const { return m_id; }
  void Finish(DWORD code) {
    {
      std::lock_guard<std::mutex> g(WaitLock());
      m_exitCode = code;
      m_done = true;
    }
    NotifyWaiters();
  }
  DWORD ExitCode() {
    std::lock_guard<std::mutex> g(WaitLock());
    return m_done ? m_exitCode : static_cast<DWORD>(STILL_ACTIVE);
  }

 private:
  DWORD m_id;
  std::thread::id m_native;
  bool m_done = false;
  DWORD m_exitCode = 0;
};

std::atomic<DWORD> g_nextThreadId{0x1000};
// Threads started by CreateThread that have not returned yet.
std::atomic<int> g_running{0};
std::atomic<unsigned long> g_started{0};
thread_local DWORD t_threadId = 0;

}  // namespace

int RunningCreatedThreads() { return g_running.load(); }
unsigned long CreatedThreadCount() { return g_started.load(); }

}  // namespace kvwin

DWORD GetCurrentThreadId(void) {
  // Threads the layer did not start get their id when they first ask.
  if (!kvwin::t_threadId) kvwin::t_threadId = kvwin::g_nextThreadId.fetch_add(4);
  return kvwin::t_threadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  (void)security;
  (void)stackSize;
  if (!start) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int limit = kvsim::Machine::Get().GetThreadLimit();
  if (limit >= 0 && kvwin::g_running.load() >= limit) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD id = kvwin::g_nextThreadId.fetch_add(4);
  auto thread = std::make_shared<kvwin::Thread>(id);
  ++kvwin::g_running;
  ++kvwin::g_started;
  try {
    std::thread worker([thread, start, parameter]() {
      kvwin::t_threadId = thread->Id();
      DWORD code = start(parameter);
      // Counted out before it is seen as ended, so that a waiter can start
      // the next thread under a limit of one.
      --kvwin::g_running;
      thread->Finish(code);
    });
    thread->SetNativeId(worker.get_id());
    worker.detach();
  } catch (const std::system_error&) {
    --kvwin::g_running;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = id;
  return kvwin::NewHandle(thread);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = kvwin::Lookup<kvwin::Thread>(handle);
  if (!thread || !exitCode) {
    ::SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->ExitCode();
  return TRUE;
}

HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR parameter) {
  if (!routine) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::thread::id target;
  if (thread == GetCurrentThread()) {
    target = std::this_thread::get_id();
  } else if (auto t = kvwin::Lookup<kvwin::Thread>(thread)) {
    target = t->NativeId();
  } else {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  kvwin::QueueApc(target, [routine, parameter]() { routine(parameter); });
  return 1;
}
