// Host window system: a message queue per thread, sent messages served in
// the receiver's message waits, posted messages, the quit flag and timers
// on the program's clock.
#include <windows.h>

#include <algorithm>
#include <deque>

#include "kernel32_sync.h"
#include "user32_internal.h"

namespace kvwin {
namespace {

// Keeps one queue per thread, holding posted messages, sends from other threads, timers and a quit
// flag, all under WaitLock. A send within one thread calls the window procedure directly; a send
// to another thread is queued, and the sender waits while serving sends made to itself, so two
// threads sending to each other both get on. PeekMessageW retrieves everything else, in the order
// posted, quit, timer, and GetMessageW repeats it around a wait. Posts, sends, quits and replies
// notify the waiters, whose conditions then look at the queue again. Window procedures run with
// WaitLock released, as they may send and post themselves.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool abandoned = false;  // the sender gave up waiting
};

// Expiries are not stored as messages: PeekMessageW makes a WM_TIMER when it finds due reached, so
// a slow reader sees one message, however many periods have passed.
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
  bool flagged;  // its expiry has set QS_TIMER once
};

// All guarded by WaitLock.
struct Queue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  DWORD changed = 0;  // QS_ bits of input that arrived since the last look
};

// Allocated once and never destroyed, so a thread still running at process exit finds it intact.
std::map<DWORD, Queue>& Queues() {
  static auto* q = new std::map<DWORD, Queue>();
  return *q;
}

// A depth, not a flag: a procedure serving one send may wait and serve another, and InSendMessage
// must stay true after the inner one returns.
thread_local int t_inSend = 0;

// Creates the queue on first use, so a post can come before the receiver's first look. Needs
// WaitLock held; the reference stays valid while other threads' queues are added.
Queue& QueueOf(DWORD thread) { return Queues()[thread]; }

// A null filter takes everything, and a filter of -1 only messages without a window. Otherwise the
// window itself or an ancestor must be the filter.
bool MatchesWindow(HWND filter, HWND window) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return window == nullptr;
  for (HWND w = window; w; w = GetParent(w)) {
    if (w == filter) return true;
    auto o = GetWindowObject(w);
    // Stop at a window without a parent: GetParent would go on to a top-level window's owner, and
    // an owned dialog's messages are not its owner's.
    if (!o || !o->parent) break;
  }
  return false;
}

// First and last both 0 mean no filter, as in the Windows calls.
bool InRange(UINT message, UINT first, UINT last) { return (first == 0 && last == 0) || (message >= first && message <= last); }

// With WaitLock held: flags newly due timers.
void FlagDueTimers(Queue& q) {
  uint64_t now = ClockNow();
  for (auto& t : q.timers) {
    if (!t.flagged && now >= t.due) {
      t.flagged = true;
      q.changed |= QS_TIMER;
    }
  }
}

// The QS_ bits a message wait wakes for: input new since the last look,
// and any send not yet served, however old.
DWORD WakeBits(Queue& q) {
  FlagDueTimers(q);
  return q.changed | (q.sent.empty() ? 0 : QS_SENDMESSAGE);
}

// What the queue holds now, seen before or not, unlike q.changed, which holds only what is new.
DWORD CurrentBits(Queue& q) {
  DWORD bits = 0;
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  uint64_t now = ClockNow();
  for (auto& t : q.timers) {
    if (now >= t.due) bits |= QS_TIMER;
  }
  return bits;
}

bool Available(Queue& q) { return CurrentBits(q) != 0; }

void Wake() { NotifyWaiters(); }

// The result is written before done and under the same lock, so a sender that sees done reads a
// complete result. The shared pointer keeps the record alive even if the sender has given up
// meanwhile.
void Deliver(const std::shared_ptr<SentMessage>& m) {
  ++t_inSend;
  LRESULT r = CallProc(m->window, m->message, m->wParam, m->lParam);
  --t_inSend;
  {
    std::lock_guard<std::mutex> g(WaitLock());
    m->result = r;
    m->done = true;
  }
  Wake();
}

}  // namespace

void ServeSentMessages() {
  DWORD self = GetCurrentThreadId();
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard<std::mutex> g(WaitLock());
      Queue& q = QueueOf(self);
      // Takes one live send per round, oldest first, and drops those whose sender has stopped
      // waiting. The lock is released before delivery, and the queue is read afresh afterwards,
      // since the procedure may have served or received more.
      while (!q.sent.empty() && !m) {
        m = q.sent.front();
        q.sent.pop_front();
        if (m->abandoned) m = nullptr;
      }
    }
    if (!m) return;
    Deliver(m);
  }
}

void RemoveWindowQueueState(HWND window) {
  std::lock_guard<std::mutex> g(WaitLock());
  // Goes through every thread's queue, not only the caller's. Sends stay queued; their senders
  // notice the lost window by the IsWindow check in SendAcross.
  for (auto& entry : Queues()) {
    auto& posted = entry.second.posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                 posted.end());
    auto& timers = entry.second.timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
  }
}

namespace {

// A send to another thread: queued there, then waited for while serving
// what is sent to this thread meanwhile.
bool SendAcross(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                LRESULT* result) {
  auto m = std::make_shared<SentMessage>();
  m->window = window;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(WaitLock());
    Queue& q = QueueOf(thread);
    q.sent.push_back(m);
    q.changed |= QS_SENDMESSAGE;
  }
  Wake();
  // The 0 for INFINITE is never compared, as each use tests timeout first.
  const uint64_t deadline = timeout == INFINITE ? 0 : ClockNow() + timeout;
  for (;;) {
    DWORD left = INFINITE;
    if (timeout != INFINITE) {
      uint64_t now = ClockNow();
      // The test against the deadline comes first because the unsigned difference would wrap once
      // it has passed.
      left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    // A window that went away while its thread never got to the message
    // ends the wait as Windows does when the receiver dies.
    DWORD r = WaitWithQueue(0, nullptr, false, left == INFINITE ? 200 : std::min<DWORD>(left, 200), false,
                            [&]() { return m->done || !QueueOf(self).sent.empty(); });
    {
      std::lock_guard<std::mutex> g(WaitLock());
      if (m->done) {
        *result = m->result;
        return true;
      }
    }
    // With no handles in the wait, WAIT_OBJECT_0 means the condition held; as done was ruled out
    // above, a send to this thread is the likely cause. Serving it here keeps crossed sends from
    // blocking each other.
    if (r == WAIT_OBJECT_0) ServeSentMessages();
    bool gone = !IsWindow(window);
    bool expired = timeout != INFINITE && ClockNow() >= deadline;
    if (gone || expired) {
      std::lock_guard<std::mutex> g(WaitLock());
      // Looks once more under the lock that also guards abandoned: a reply that arrived since the
      // wait still counts as success.
      if (m->done) {
        *result = m->result;
        return true;
      }
      m->abandoned = true;
      *result = 0;
      SetLastError(gone ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
      return false;
    }
  }
}

}  // namespace
}  // namespace kvwin

using kvwin::QueueOf;
using kvwin::WaitLock;

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = kvwin::GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Same thread: a plain call that passes by the queue, so it overtakes messages already posted.
  if (w->thread == GetCurrentThreadId()) return kvwin::CallProc(window, message, wParam, lParam);
  LRESULT result = 0;
  kvwin::SendAcross(w->thread, window, message, wParam, lParam, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
  (void)flags;
  auto w = kvwin::GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT r = 0;
  bool ok = true;
  if (w->thread == GetCurrentThreadId()) {
    r = kvwin::CallProc(window, message, wParam, lParam);
  } else {
    ok = kvwin::SendAcross(w->thread, window, message, wParam, lParam, timeout, &r);
  }
  // Written on a timeout too, as 0; the return value tells the two apart.
  if (result) *result = static_cast<DWORD_PTR>(r);
  return ok ? 1 : 0;
}

BOOL InSendMessage(void) { return kvwin::t_inSend > 0; }

namespace {

BOOL PostTo(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  {
    std::lock_guard<std::mutex> g(WaitLock());
    kvwin::Queue& q = QueueOf(thread);
    q.posted.push_back(m);
    q.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  kvwin::Wake();
  return TRUE;
}

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // No window means a message to the calling thread itself, which DispatchMessageW will later
  // drop.
  if (!window) return PostTo(GetCurrentThreadId(), nullptr, message, wParam, lParam);
  auto w = kvwin::GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(w->thread, window, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostTo(threadId, nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  {
    std::lock_guard<std::mutex> g(WaitLock());
    kvwin::Queue& q = QueueOf(GetCurrentThreadId());
    // A flag, not a queued message, so WM_QUIT comes after the posted messages that match. Calling
    // again before it is retrieved just replaces the exit code.
    q.quit = true;
    q.quitCode = exitCode;
    q.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  kvwin::Wake();
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Must come before WaitLock is taken, since it runs window procedures. It happens even when the
  // call then finds no message.
  kvwin::ServeSentMessages();
  // The high word of remove may limit the kinds of message looked for; 0 there means all kinds.
  UINT types = remove >> 16;
  if (types == 0) types = QS_ALLINPUT;
  std::lock_guard<std::mutex> g(WaitLock());
  kvwin::Queue& q = QueueOf(GetCurrentThreadId());
  // A send that came in since the serving above stays news: it is served
  // by the next look, and no wait may sleep over it.
  q.changed = q.sent.empty() ? 0 : QS_SENDMESSAGE;
  // Due timers count as seen from here on, so the same expiry does not wake a later WaitMessage
  // again.
  for (auto& t : q.timers) t.flagged = t.flagged || kvwin::ClockNow() >= t.due;
  if (types & QS_POSTMESSAGE) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (kvwin::MatchesWindow(window, it->hwnd) && kvwin::InRange(it->message, first, last)) {
        *msg = *it;
        if (remove & PM_REMOVE) q.posted.erase(it);
        return TRUE;
      }
    }
    // Only a call without a window filter can receive the quit, so a loop on one window leaves it
    // for the outer loop.
    if (q.quit && (!window) && kvwin::InRange(WM_QUIT, first, last)) {
      *msg = MSG{};
      msg->message = WM_QUIT;
      msg->wParam = static_cast<WPARAM>(q.quitCode);
      msg->time = GetTickCount();
      if (remove & PM_REMOVE) q.quit = false;
      return TRUE;
    }
  }
  // Timers come last: while matching posted messages remain, no WM_TIMER is handed out.
  if ((types & QS_TIMER) && kvwin::InRange(WM_TIMER, first, last)) {
    uint64_t now = kvwin::ClockNow();
    for (auto& t : q.timers) {
      if (now >= t.due && kvwin::MatchesWindow(window, t.window)) {
        *msg = MSG{};
        msg->hwnd = t.window;
        msg->message = WM_TIMER;
        msg->wParam = t.id;
        msg->lParam = reinterpret_cast<LPARAM>(t.proc);
        msg->time = GetTickCount();
        if (remove & PM_REMOVE) {
          // The next period runs from retrieval, not from the old due time: a 100 ms timer due at
          // 1000 and fetched at 1250 is next due at 1350. Without PM_REMOVE it stays due.
          t.due = now + t.elapse;
          t.flagged = false;
        }
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last) {
  DWORD self = GetCurrentThreadId();
  for (;;) {
    if (PeekMessageW(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
    // Waits on what the queue holds, not on what is new: PeekMessageW has just cleared the news,
    // and a message posted between the two calls must still end the wait.
    kvwin::WaitWithQueue(0, nullptr, false, INFINITE, false, [&]() { return kvwin::Available(QueueOf(self)); });
  }
}

BOOL WaitMessage(void) {
  DWORD self = GetCurrentThreadId();
  // Waits for news: a posted message that an earlier PeekMessageW looked at and left does not end
  // it.
  kvwin::WaitWithQueue(0, nullptr, false, INFINITE, false, [&]() { return kvwin::WakeBits(QueueOf(self)) != 0; });
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  std::lock_guard<std::mutex> g(WaitLock());
  kvwin::Queue& q = QueueOf(GetCurrentThreadId());
  // Brings a timer that has just come due into changed before the bits are compared.
  kvwin::FlagDueTimers(q);
  DWORD current = kvwin::CurrentBits(q) & flags;
  DWORD changed = q.changed & current;
  // Clears only the kinds asked about. With one new post and flags QS_POSTMESSAGE (8), the first
  // call returns 0x00080008 and the next 0x00080000.
  q.changed &= ~flags;
  return (current << 16) | changed;
}

BOOL TranslateMessage(const MSG* msg) { return msg && msg->message == WM_KEYDOWN; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a callback goes straight to it, window or not; lParam carries the procedure that
  // PeekMessageW put there.
  if (msg->message == WM_TIMER && msg->lParam) {
    TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  return kvwin::CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  DWORD self = GetCurrentThreadId();
  const bool available = (flags & MWMO_INPUTAVAILABLE) != 0;
  return kvwin::WaitWithQueue(count, handles, (flags & MWMO_WAITALL) != 0, milliseconds, (flags & MWMO_ALERTABLE) != 0,
                              [&]() {
                                kvwin::Queue& q = QueueOf(self);
                                DWORD bits = kvwin::WakeBits(q);
                                // With MWMO_INPUTAVAILABLE, input already looked at but still
                                // queued ends the wait too; without it, only news and unserved
                                // sends do.
                                if (available) bits |= kvwin::CurrentBits(q);
                                return (bits & wakeMask) != 0;
                              });
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  DWORD thread = GetCurrentThreadId();
  if (window) {
    auto w = kvwin::GetWindowObject(window);
    if (!w || w->thread != thread) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Raises shorter periods to 10 ms, so an elapse of 0 does not give a timer that is due at every
  // look.
  elapse = std::max<UINT>(elapse, 10);
  std::lock_guard<std::mutex> g(WaitLock());
  kvwin::Queue& q = QueueOf(thread);
  if (!window) {
    // A thread timer gets an id of its own.
    static UINT_PTR next = 0x7FF0;
    // The caller's id is ignored here, so a thread timer never replaces an earlier one. The
    // counter is shared by all threads and guarded by WaitLock.
    id = ++next;
  }
  kvwin::Timer t{window, id, elapse, proc, kvwin::ClockNow() + elapse, false};
  for (auto& existing : q.timers) {
    if (existing.window == window && existing.id == id) {
      // The same window and id restart the timer with its new period and callback instead of
      // adding a second.
      existing = t;
      // 0 would mean failure, so a window timer with id 0 reports 1, though it stays stored, and
      // is killed, under 0.
      return window ? (id ? id : 1) : id;
    }
  }
  q.timers.push_back(t);
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> g(WaitLock());
  kvwin::Queue& q = QueueOf(GetCurrentThreadId());
  // Searches the calling thread's timers only. As expiries are not queued, no WM_TIMER of this
  // timer is left behind in the queue.
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const kvwin::Timer& t) { return t.window == window && t.id == id; });
  if (it == q.timers.end()) return FALSE;
  q.timers.erase(it);
  return TRUE;
}
