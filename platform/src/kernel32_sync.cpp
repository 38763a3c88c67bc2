/*
 * Implements events, mutexes, named-object lookup and the single wait loop behind the Win32 wait
 * calls. A wait call resolves its handles to Waitable pointers and enters Wait, which tests the
 * objects under WaitLock, acquires what satisfied it, runs queued routines when alertable, and
 * otherwise sleeps on the condition variable. SetEvent, ReleaseMutex and QueueApc change state
 * under WaitLock and then call NotifyWaiters, so sleeping waits test again. Names sit in a
 * separate map with a lock of their own.
 */
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <vector>

#include "kernel32_sync.h"

namespace kvwin {

namespace {

// Allocated once and not deleted, so a thread still waiting while static destructors run does not
// touch a destroyed condition variable.
std::condition_variable& WaitSignal() {
  static std::condition_variable* cv = new std::condition_variable();
  return *cv;
}

// Guarded by WaitLock.
std::map<std::thread::id, std::deque<std::function<void()>>>& ApcQueues() {
  static auto* queues = new std::map<std::thread::id, std::deque<std::function<void()>>>();
  return *queues;
}

// Guarded by NamesLock. The pointers are weak, so a name does not keep its object alive;
// FindNamedObject drops an entry whose object is gone.
std::map<std::wstring, std::weak_ptr<KernelObject>>& Names() {
  static auto* names = new std::map<std::wstring, std::weak_ptr<KernelObject>>();
  return *names;
}

std::mutex& NamesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

class Event : public Waitable {
 public:
  Event(bool manual, bool signalled) : m_manual(manual), m_signalled(signalled) {}
  bool IsSignalled() const override { return m_signalled; }
  // An auto-reset event is consumed by the wait it satisfies. Test and Acquire happen under one
  // hold of WaitLock, so two waiting threads cannot both take one signal; two sets before a wait
  // still let only one wait through.
  void Acquire() override {
    if (!m_manual) m_signalled = false;
  }
  void Set(bool signalled) { m_signalled = signalled; }

 private:
  bool m_manual;
  bool m_signalled;
};

BOOL SetEventState(HANDLE handle, bool signalled) {
  auto event = Lookup<Event>(handle);
  if (!event) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(WaitLock());
    event->Set(signalled);
  }
  // A reset cannot satisfy a wait, so only a set wakes the waiters. The lock is already released
  // here, so they do not wake just to block on it.
  if (signalled) NotifyWaiters();
  return TRUE;
}

}  // namespace

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

void NotifyWaiters() { WaitSignal().notify_all(); }

void QueueApc(std::thread::id thread, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(WaitLock());
    // The first routine for a thread creates its queue; later ones go behind it and run in the
    // order queued.
    ApcQueues()[thread].push_back(std::move(fn));
  }
  NotifyWaiters();
}

std::shared_ptr<KernelObject> FindNamedObject(const std::wstring& name) {
  std::lock_guard<std::mutex> g(NamesLock());
  auto it = Names().find(name);
  if (it == Names().end()) return nullptr;
  auto object = it->second.lock();
  if (!object) Names().erase(it);
  return object;
}

void AddNamedObject(const std::wstring& name, std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> g(NamesLock());
  // Replaces an entry of the same name, whether or not its object still lives.
  Names()[name] = object;
}

// A Create call given the name of an existing object: a handle to it when
// it is of kind T (ERROR_ALREADY_EXISTS), null with ERROR_INVALID_HANDLE
// when it is another kind. False when no object has the name.
template <typename T>
bool OpenExistingNamed(LPCWSTR name, HANDLE* out) {
  // An empty name counts as no name, so such a call goes on to create an unnamed object.
  if (!name || !*name) return false;
  auto existing = FindNamedObject(name);
  if (!existing) return false;
  if (!std::dynamic_pointer_cast<T>(existing)) {
    *out = nullptr;
    ::SetLastError(ERROR_INVALID_HANDLE);
    // True means the caller must return *out as it is, here null, instead of creating a second
    // object under the name.
    return true;
  }
  *out = NewHandle(existing);
  ::SetLastError(ERROR_ALREADY_EXISTS);
  return true;
}

}  // namespace kvwin

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  (void)security;
  HANDLE existing = nullptr;
  // The existing event keeps its own reset mode and state.
  if (kvwin::OpenExistingNamed<kvwin::Event>(name, &existing)) return existing;
  auto event = std::make_shared<kvwin::Event>(manualReset != FALSE, initialState != FALSE);
  if (name && *name) kvwin::AddNamedObject(name, event);
  HANDLE h = kvwin::NewHandle(event);
  ::SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetEvent(HANDLE event) { return kvwin::SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return kvwin::SetEventState(event, false); }

namespace kvwin {
namespace {

// One wait for all the calls: no objects is an alertable sleep.
DWORD Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD milliseconds, bool alertable,
           const std::function<bool()>* queue = nullptr) {
  // One past the last object index: with two objects they report WAIT_OBJECT_0 and WAIT_OBJECT_0 +
  // 1, and the queue WAIT_OBJECT_0 + 2.
  const DWORD queueResult = static_cast<DWORD>(WAIT_OBJECT_0 + objects.size());
  const bool forever = milliseconds == INFINITE;
  // In simulated milliseconds, added in 64 bits: at clock 5000 a time-out of 200 gives 5200. A
  // time-out of 0 gives a deadline already reached, so the loop tests everything once and returns.
  const uint64_t deadline = forever ? 0 : ClockNow() + milliseconds;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(WaitLock());
  for (;;) {
    // As on Windows: a signalled object wins over queued completion
    // routines, and those over the time-out.
    if (!objects.empty() && all) {
      // All or nothing: no object is acquired until every one is signalled and the queue check, if
      // there is one, agrees. A wait that is only partly satisfied therefore leaves the auto-reset
      // events it saw untouched.
      bool ready = true;
      for (const auto& o : objects) ready = ready && o->IsSignalled();
      if (ready && (!queue || (*queue)())) {
        for (const auto& o : objects) o->Acquire();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signalled index wins and only that object is acquired. If objects 1 and 2 are
      // both signalled, the result is WAIT_OBJECT_0 + 1 and object 2 stays signalled for a later
      // wait.
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignalled()) {
          objects[i]->Acquire();
          return static_cast<DWORD>(WAIT_OBJECT_0 + i);
        }
      }
      if (queue && (*queue)()) return queueResult;
    }
    if (alertable) {
      auto& queues = ApcQueues();
      auto it = queues.find(self);
      if (it != queues.end() && !it->second.empty()) {
        // The queue is taken out under the lock but run after unlocking, because a routine may
        // call SetEvent, QueueApc or another wait, which lock the non-recursive WaitLock
        // themselves. Routines queued meanwhile go into a new queue for the next alertable wait.
        std::deque<std::function<void()>> due;
        due.swap(it->second);
        queues.erase(it);
        lock.unlock();
        for (auto& fn : due) fn();
        return WAIT_IO_COMPLETION;
      }
    }
    if (!forever && ClockNow() >= deadline) return WAIT_TIMEOUT;
    // Short slices: the clock's speed may change while we wait.
    auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    auto until = forever ? slice : std::min(slice, ClockRealTimeAt(deadline));
    // Releases WaitLock while asleep and holds it again on return. The cause of the wake-up does
    // not matter, since the loop tests everything afresh.
    WaitSignal().wait_until(lock, until);
  }
}

}  // namespace
}  // namespace kvwin

namespace kvwin {

DWORD WaitWithQueue(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, bool alertable,
                    const std::function<bool()>& ready) {
  // One object fewer than a plain wait allows, which leaves an index for the queue's own result. A
  // count of 0 is valid, and handles may then be null.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The shared pointers keep the objects alive for the whole wait, even if another thread closes a
  // handle meanwhile.
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto waitable = Lookup<Waitable>(handles[i]);
    if (!waitable) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(waitable));
  }
  return Wait(objects, all, milliseconds, alertable, &ready);
}

}  // namespace kvwin

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return WaitForSingleObjectEx(object, milliseconds, FALSE); }

DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &object, FALSE, milliseconds, alertable);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<kvwin::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto waitable = kvwin::Lookup<kvwin::Waitable>(handles[i]);
    if (!waitable) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(waitable));
  }
  return kvwin::Wait(objects, waitAll != FALSE, milliseconds, alertable != FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  // With no objects, only a queued routine or the time-out can end the wait; the time-out is
  // reported as 0.
  DWORD result = kvwin::Wait({}, false, milliseconds, true);
  return result == WAIT_IO_COMPLETION ? result : 0;
}

namespace kvwin {
namespace {

// A mutex a thread may take again while it holds it. Checked by the
// waiting thread itself, so its own ownership counts as signalled.
class Mutex : public Waitable {
 public:
  // The answer depends on the calling thread, so this must run on the thread that waits, not on
  // one that signals.
  bool IsSignalled() const override { return m_count == 0 || m_owner == std::this_thread::get_id(); }
  void Acquire() override {
    m_owner = std::this_thread::get_id();
    ++m_count;
  }
  bool Release() {
    if (m_count == 0 || m_owner != std::this_thread::get_id()) return false;
    // Each successful wait needs its own release: after two acquires the first release leaves the
    // count at 1 and the owner unchanged, and the second frees the mutex.
    if (--m_count == 0) m_owner = std::thread::id();
    return true;
  }

 private:
  std::thread::id m_owner;
  unsigned m_count = 0;
};

}  // namespace
}  // namespace kvwin

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
  (void)security;
  HANDLE existing = nullptr;
  // An existing mutex is opened without being taken.
  if (kvwin::OpenExistingNamed<kvwin::Mutex>(name, &existing)) return existing;
  auto mutex = std::make_shared<kvwin::Mutex>();
  if (name && *name) kvwin::AddNamedObject(name, mutex);
  if (initialOwner) {
    std::lock_guard<std::mutex> g(kvwin::WaitLock());
    mutex->Acquire();
  }
  ::SetLastError(ERROR_SUCCESS);
  return kvwin::NewHandle(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = kvwin::Lookup<kvwin::Mutex>(handle);
  if (!mutex) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(kvwin::WaitLock());
    if (!mutex->Release()) {
      ::SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
  }
  // Also reached when an inner release leaves the mutex held; the woken threads then find it
  // unsignalled and sleep again.
  kvwin::NotifyWaiters();
  return TRUE;
}
