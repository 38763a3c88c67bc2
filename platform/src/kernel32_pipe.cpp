// Named pipes of one instance whose server writes and whose client reads:
// enough to hold a write pending, as a slow device does, and to cancel it.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel32_device.h"
#include "kernel32_file.h"
#include "kernel32_handles.h"

// Passes bytes from a server handle to a client handle through a shared PipeCore. StartWrite
// queues a copy of the data, Fill moves it into a bounded buffer, and Read empties the buffer and
// then takes from the waiting writes. Completion routines are gathered while the core's lock is
// held and run after it is released. The name map lets a client find the core; its lock and a
// core's lock are never held together.
#define ERROR_NO_DATA 232L
#define ERROR_PIPE_LISTENING 536L

namespace kvwin {
namespace {

// Completions to call once the core's lock is free. The mutex is not recursive, so a routine that
// started another write under the lock would deadlock.
typedef std::vector<std::function<void()>> Finished;

struct PipeCore {
  std::mutex lock;
  // Signalled by Fill and EndAll, so changes a reader waits for must be followed by one of them.
  std::condition_variable readable;
  std::deque<BYTE> buffer;
  // The server's outBufferSize. With 0 the buffer stays empty and a write completes only as a
  // reader takes its bytes directly.
  size_t capacity = 0;
  bool serverOpen = true;
  bool clientOpen = false;
  // Stays true after the client closes. A second open is therefore refused as busy, and a write
  // can tell "no client yet" from "client gone".
  bool connected = false;

  struct Pending {
    // A copy, so the core does not depend on the writer's buffer while the write waits.
    std::vector<BYTE> data;
    // Bytes already handed on, to the buffer or directly to a reader; also the count reported if
    // the write is ended early.
    size_t moved = 0;
    // The thread that started the write, which Cancel matches against.
    std::thread::id thread;
    std::function<void(DWORD, DWORD)> done;
  };
  std::list<Pending> pending;

  // Moves waiting writes into the buffer as room allows; a write is done
  // when all its bytes are in. Lock held; the routines run after it.
  void Fill(Finished* finished) {
    // With capacity 4, a write of 10 puts 4 bytes in and waits. A read of 6 takes those 4 and 2
    // more from the write; the next Fill stores the last 4 and the write completes with 10.
    while (!pending.empty()) {
      Pending& w = pending.front();
      while (w.moved < w.data.size() && buffer.size() < capacity) buffer.push_back(w.data[w.moved++]);
      // Stops at the first write that does not fit, which keeps the bytes in the order they were
      // written.
      if (w.moved < w.data.size()) break;
      // bind copies the routine, so it outlives the entry removed next.
      finished->push_back(std::bind(w.done, ERROR_SUCCESS, static_cast<DWORD>(w.data.size())));
      pending.pop_front();
    }
    readable.notify_all();
  }

  // Ends waiting writes with the given error and the count moved so far. Bytes already in the
  // buffer stay readable. The lock must be held, as for Fill.
  void EndAll(DWORD error, bool onlyThisThread, Finished* finished) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (onlyThisThread && it->thread != std::this_thread::get_id()) {
        ++it;
        continue;
      }
      finished->push_back(std::bind(it->done, error, static_cast<DWORD>(it->moved)));
      it = pending.erase(it);
    }
    readable.notify_all();
  }
};

// Call without the core's lock.
void Run(const Finished& finished) {
  for (const auto& f : finished) f();
}

// Never deleted, so it remains usable when a pipe is closed during static destruction.
std::mutex& NamesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Keyed by the folded name. The weak pointers do not keep a pipe alive; the server and client
// objects do.
std::map<std::wstring, std::weak_ptr<PipeCore>>& Names() {
  static auto* names = new std::map<std::wstring, std::weak_ptr<PipeCore>>();
  return *names;
}

class PipeServer : public KernelObject, public DeviceControl {
 public:
  PipeServer(std::shared_ptr<PipeCore> core, std::wstring name) : core_(std::move(core)), name_(std::move(name)) {}
  ~PipeServer() override {
    {
      // The name goes first, so that no new client can look up a pipe whose server is closing.
      std::lock_guard<std::mutex> g(NamesLock());
      Names().erase(name_);
    }
    Finished finished;
    {
      std::lock_guard<std::mutex> g(core_->lock);
      // Set before EndAll, whose notification wakes a blocked reader to find the server gone.
      core_->serverOpen = false;
      core_->EndAll(ERROR_OPERATION_ABORTED, false, &finished);
    }
    Run(finished);
  }

  // ERROR_SUCCESS means the write was accepted; its routine may already have run by then or may
  // run later. With an error return the routine is not called.
  DWORD StartWrite(const void* buffer, DWORD size, uint64_t offset, std::function<void(DWORD, DWORD)> done) override {
    (void)offset;
    Finished finished;
    {
      std::lock_guard<std::mutex> g(core_->lock);
      if (!core_->connected) return ERROR_PIPE_LISTENING;
      if (!core_->clientOpen) return ERROR_NO_DATA;
      PipeCore::Pending w;
      const BYTE* p = static_cast<const BYTE*>(buffer);
      w.data.assign(p, p + size);
      w.thread = std::this_thread::get_id();
      w.done = std::move(done);
      core_->pending.push_back(std::move(w));
      core_->Fill(&finished);
    }
    Run(finished);
    return ERROR_SUCCESS;
  }

  // Ends only the calling thread's writes, as CancelIo does, and succeeds even when there were
  // none.
  BOOL Cancel() override {
    Finished finished;
    {
      std::lock_guard<std::mutex> g(core_->lock);
      core_->EndAll(ERROR_OPERATION_ABORTED, true, &finished);
    }
    Run(finished);
    return TRUE;
  }

 private:
  std::shared_ptr<PipeCore> core_;
  std::wstring name_;
};

class PipeClient : public FileObject {
 public:
  explicit PipeClient(std::shared_ptr<PipeCore> core) : core_(std::move(core)) {}
  ~PipeClient() override {
    Finished finished;
    {
      std::lock_guard<std::mutex> g(core_->lock);
      core_->clientOpen = false;
      // No one is left to read, so the remaining writes fail instead of waiting forever.
      core_->EndAll(ERROR_NO_DATA, false, &finished);
    }
    Run(finished);
  }

  // Waits for at least one byte, as a blocking read of a pipe does.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    Finished finished;
    {
      std::unique_lock<std::mutex> g(core_->lock);
      // A waiting write counts as data too: with capacity 0 nothing ever reaches the buffer.
      core_->readable.wait(g, [this] {
        return !core_->buffer.empty() || !core_->pending.empty() || !core_->serverOpen;
      });
      BYTE* out = static_cast<BYTE*>(buffer);
      // The buffer comes first because its bytes are older than those still held in waiting
      // writes.
      while (*done < size && !core_->buffer.empty()) {
        out[(*done)++] = core_->buffer.front();
        core_->buffer.pop_front();
      }
      // Straight from a waiting write when the buffer holds nothing.
      while (*done < size && !core_->pending.empty()) {
        PipeCore::Pending& w = core_->pending.front();
        while (*done < size && w.moved < w.data.size()) out[(*done)++] = w.data[w.moved++];
        if (w.moved < w.data.size()) break;
        finished.push_back(std::bind(w.done, ERROR_SUCCESS, static_cast<DWORD>(w.data.size())));
        core_->pending.pop_front();
      }
      // Tested only after the buffer is drained, so a client can still read what was buffered
      // before the server closed.
      if (*done == 0 && !core_->serverOpen) {
        ::SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      // The read has made room, so waiting writes may move on and complete now.
      core_->Fill(&finished);
    }
    Run(finished);
    return TRUE;
  }
  BOOL Write(const void*, DWORD, DWORD* done) override {
    *done = 0;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  BOOL Seek(LONGLONG, DWORD, ULONGLONG*) override {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  BOOL Flush() override { return TRUE; }

 private:
  std::shared_ptr<PipeCore> core_;
};

// Compared with a folded name, so it has to be spelled as FoldCase leaves it.
const wchar_t kPrefix[] = L"\\\\.\\PIPE\\";

}  // namespace

bool IsPipePath(LPCWSTR name) {
  std::wstring folded = FoldCase(name);
  return folded.compare(0, std::char_traits<wchar_t>::length(kPrefix), kPrefix) == 0;
}

HANDLE OpenPipeClient(LPCWSTR name, DWORD access) {
  std::shared_ptr<PipeCore> core;
  {
    std::lock_guard<std::mutex> g(NamesLock());
    auto it = Names().find(FoldCase(name));
    // Turns the weak pointer into a strong one, or null if the core is already gone.
    if (it != Names().end()) core = it->second.lock();
  }
  if (!core) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // An outbound pipe has nothing for its client to write.
  if (access & GENERIC_WRITE) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  {
    std::lock_guard<std::mutex> g(core->lock);
    // Test and set happen under one lock, so of two simultaneous opens only one succeeds.
    if (core->connected) {
      ::SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
    core->connected = true;
    core->clientOpen = true;
  }
  ::SetLastError(ERROR_SUCCESS);
  return NewHandle(std::make_shared<PipeClient>(core));
}

}  // namespace kvwin

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security) {
  (void)inBufferSize, (void)defaultTimeOut, (void)security, (void)maxInstances;
  if (!name || !kvwin::IsPipePath(name)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Only what the layer serves: an outbound byte pipe.
  if ((openMode & 3) != PIPE_ACCESS_OUTBOUND || pipeMode != 0) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  // The same folded key goes into the map and to the PipeServer, whose destructor erases it.
  std::wstring key = kvwin::FoldCase(name);
  auto core = std::make_shared<kvwin::PipeCore>();
  core->capacity = outBufferSize;
  {
    std::lock_guard<std::mutex> g(kvwin::NamesLock());
    auto it = kvwin::Names().find(key);
    // One server per name; an entry whose core has died does not block the name and is overwritten
    // below.
    if (it != kvwin::Names().end() && !it->second.expired()) {
      ::SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
    kvwin::Names()[key] = core;
  }
  ::SetLastError(ERROR_SUCCESS);
  return kvwin::NewHandle(std::make_shared<kvwin::PipeServer>(core, key));
}
