/*
 * Keeps the process-wide table that ties handle values to shared kernel objects, and the last
 * error of each thread. NewHandle files an object under a fresh value, LookupHandle returns a
 * shared reference that survives a concurrent close, and CloseHandle removes the entry. One lock
 * guards the table, and values aren't handed out again after closing.
 */
#include "kernel32_handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kvwin {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;
};

// Built on first use: objects may open handles during static construction.
Table& GetTable() {
  static Table* table = new Table();
  return *table;
}

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t value = t.next;
  t.next += 4;  // handle values are multiples of 4, as on Windows
  t.objects[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace kvwin

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<kvwin::KernelObject> object;
  {
    kvwin::Table& t = kvwin::GetTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != t.objects.end()) {
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs after the lock is released, so the object may use the table itself without blocking. Only
  // the thread that removed the entry gets here.
  object->OnHandleClosed();
  return TRUE;
}
