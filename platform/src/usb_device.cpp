#include "usb_device.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "kernel32_file.h"
#include "kernel32_sync.h"

namespace kvwin {

namespace {

struct OpenRecord {
  const UsbHandle* handle;
  DWORD access;
  DWORD share;
};

std::mutex& OpensLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The open handles of each device, for the share checks.
std::map<const kvsim::UsbFace*, std::vector<OpenRecord>>& Opens() {
  static auto* opens = new std::map<const kvsim::UsbFace*, std::vector<OpenRecord>>();
  return *opens;
}

}  // namespace

// One write in flight. The device reads the caller's buffer until the write
// ends, as a real transfer does, and the completion routine runs in the
// issuing thread's next alertable wait.
class UsbWriteRequest : public kvsim::UsbWrite {
 public:
  UsbWriteRequest(LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion)
      : m_buffer(static_cast<const uint8_t*>(buffer)),
        m_data(m_buffer, m_buffer + size),
        m_overlapped(overlapped),
        m_completion(completion),
        m_thread(std::this_thread::get_id()) {}

  // The copy taken when the write was issued; the caller's own buffer is read again only in
  // Complete.
  const std::vector<uint8_t>& Data() const override { return m_data; }

  void Complete(uint32_t error, uint32_t bytes) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      // The device and Cancel may both get here; the first one wins, so the completion routine is
      // queued at most once.
      if (m_done) return;
      m_done = true;
    }
    if (bytes > m_data.size()) bytes = static_cast<uint32_t>(m_data.size());
    // The last look at the caller's buffer: freed under the write, it trips
    // the sanitizer here.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < bytes; ++i) sink = static_cast<uint8_t>(sink ^ m_buffer[i]);
    (void)sink;
    LPOVERLAPPED overlapped = m_overlapped;
    LPOVERLAPPED_COMPLETION_ROUTINE completion = m_completion;
    // Captures local copies and not this, as the request may be gone when the APC runs. The
    // OVERLAPPED must live until then, and it shows ERROR_IO_PENDING up to that moment.
    QueueApc(m_thread, [=]() {
      overlapped->Internal = error;
      overlapped->InternalHigh = bytes;
      completion(error, bytes, overlapped);
    });
  }

  bool IsComplete() const override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_done;
  }

  // WriteFileEx failed: the write never started, nothing is to be queued.
  void Drop() {
    std::lock_guard<std::mutex> g(m_lock);
    m_done = true;
  }

 private:
  const uint8_t* m_buffer;
  std::vector<uint8_t> m_data;
  LPOVERLAPPED m_overlapped;
  LPOVERLAPPED_COMPLETION_ROUTINE m_completion;
  std::thread::id m_thread;
  mutable std::mutex m_lock;
  bool m_done = false;
};

UsbHandle::UsbHandle(std::shared_ptr<kvsim::UsbFace> face, DWORD access, DWORD share, DWORD flags)
    : m_face(std::move(face)), m_access(access), m_share(share), m_flags(flags) {}

UsbHandle::~UsbHandle() {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(OpensLock());
    auto& list = Opens()[m_face.get()];
    list.erase(std::remove_if(list.begin(), list.end(), [this](const OpenRecord& r) { return r.handle == this; }),
               list.end());
    if (list.empty()) {
      Opens().erase(m_face.get());
      last = true;
    }
  }
  // Called after the table's lock is released, so the device's reaction may open or close handles
  // without a deadlock.
  if (last) m_face->OnLastHandleClosed();
}

BOOL UsbHandle::WriteEx(LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  if (!(m_flags & FILE_FLAG_OVERLAPPED)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(m_access & GENERIC_WRITE)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A handle outlives the unplugging of its device, so each write checks again.
  if (!kvsim::UsbBus::Get().IsAttached(m_face.get())) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  auto request = std::make_shared<UsbWriteRequest>(buffer, size, overlapped, completion);
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Finished requests are cleared out here, which keeps the list from growing with every write.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [](const std::shared_ptr<UsbWriteRequest>& r) { return r->IsComplete(); }),
                    m_pending.end());
    // Listed before the device sees it, so that Cancel can find a write already under way.
    m_pending.push_back(request);
  }
  overlapped->Internal = ERROR_IO_PENDING;
  overlapped->InternalHigh = 0;
  uint32_t error = m_face->Write(request);
  if (error) {
    // Marks the request done, so a later Complete from Cancel queues nothing for a write reported
    // as failed.
    request->Drop();
    ::SetLastError(error);
    return FALSE;
  }
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL UsbHandle::Cancel() {
  std::vector<std::shared_ptr<UsbWriteRequest>> pending;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Taken out under the lock and completed without it. Requests already done ignore the second
    // completion.
    pending.swap(m_pending);
  }
  // A device that holds on to cancelled writes gets them back on the list, still pending, and the
  // call reports success all the same.
  if (!m_face->LetsCancelledWritesGo()) {
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.insert(m_pending.end(), pending.begin(), pending.end());
    return TRUE;
  }
  for (auto& r : pending) r->Complete(ERROR_OPERATION_ABORTED, 0);
  return TRUE;
}

bool IsUsbDevicePath(LPCWSTR name) {
  // The prefix alone is enough, so the path of an absent device still counts and OpenUsbDevice
  // answers ERROR_FILE_NOT_FOUND. The tests stop at the first mismatch and never read past a short
  // name's end.
  if (name[0] == L'\\' && name[1] == L'\\' && name[2] == L'?' && name[3] == L'\\') return true;
  return kvsim::UsbBus::Get().Find(name) != nullptr;
}

HANDLE OpenUsbDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (disposition != OPEN_EXISTING) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<kvsim::UsbFace> face = kvsim::UsbBus::Get().Find(name);
  if (!face) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto handle = std::make_shared<UsbHandle>(face, access, share, flags);
  {
    std::lock_guard<std::mutex> g(OpensLock());
    auto& list = Opens()[face.get()];
    for (const auto& r : list) {
      if (ShareConflict(access, share, r.access, r.share)) {
        if (list.empty()) Opens().erase(face.get());
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    list.push_back(OpenRecord{handle.get(), access, share});
  }
  HANDLE h = NewHandle(handle);
  face->OnOpened();
  ::SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace kvwin
