// The host's kernel-object table. Every HANDLE the layer hands out (files,
// devices, events, threads, mutexes...) is an entry here, so CloseHandle
// and the waits work on all of them alike. Internal to platform/.
#pragma once

#include <windows.h>

#include <memory>

namespace kvwin {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called by CloseHandle for each handle closed; an object can be open
  // through several handles (DuplicateHandle) and lives while any is.
  virtual void OnHandleClosed() {}
};

// A new handle for the object; never null or INVALID_HANDLE_VALUE.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace kvwin
