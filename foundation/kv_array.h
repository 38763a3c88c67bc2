// The core's fixed-size array: a named object with a counted, zero-filled
// buffer and position-checked access. Allocation never throws: a failure is
// the object's last error, ERR_OUT_OF_MEMORY.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "kv_base.h"

template <typename T>
class CKvArray : public CKvBase {
 public:
  CKvArray(unsigned count, std::string name) : CKvBase(name), m_data(nullptr), m_count(0) {
    m_lastError = Allocate(count);
  }
  virtual ~CKvArray() { Release(); }

  virtual unsigned GetCount() { return m_count; }

  virtual ErrorCode GetAt(unsigned pos, T* out) {
    if (pos >= m_count) return ERR_ARRAY_POSITION;
    *out = m_data[pos];
    return ERR_SUCCESS;
  }

  virtual T* GetPtr(unsigned pos) { return pos < m_count ? &m_data[pos] : nullptr; }

  virtual ErrorCode SetAt(unsigned pos, T value) {
    if (pos >= m_count) return ERR_ARRAY_POSITION;
    m_data[pos] = value;
    return ERR_SUCCESS;
  }

  virtual ErrorCode Clear() {
    for (unsigned i = 0; i < m_count; ++i) m_data[i] = T();
    return ERR_SUCCESS;
  }

  virtual ErrorCode Fill(T value) {
    for (unsigned i = 0; i < m_count; ++i) m_data[i] = value;
    return ERR_SUCCESS;
  }

  virtual ErrorCode Reverse() {
    unsigned count = GetCount();
    CKvArray<T> temp(count, "CKvArray");
    if (temp.GetLastError() != ERR_SUCCESS) return temp.GetLastError();  // left unchanged
    for (unsigned k = count; k-- > 0;) {
      T v = T();
      GetAt(k, &v);
      temp.SetAt(count - 1 - k, v);
    }
    for (unsigned j = 0; j < count; ++j) SetAt(j, temp.m_data[j]);
    return ERR_SUCCESS;
  }

  // The previous contents are not kept. On failure the array is left empty
  // (no count without a buffer).
  virtual ErrorCode SetSize(unsigned n) {
    Release();
    m_lastError = Allocate(n);
    return m_lastError;
  }

  virtual void Free() { Release(); }

 protected:
  T* m_data;
  unsigned m_count;

 private:
  ErrorCode Allocate(unsigned count) {
    // The product is a 32-bit program: a byte size past 32 bits cannot be
    // had there, and the 64-bit host must refuse the same arrays.
    if (static_cast<uint64_t>(count) * sizeof(T) > 0xFFFFFFFFull) return ERR_OUT_OF_MEMORY;
    if (count == 0) return ERR_SUCCESS;
    T* data = new (std::nothrow) T[count]();
    if (!data) return ERR_OUT_OF_MEMORY;
    m_data = data;
    m_count = count;
    return ERR_SUCCESS;
  }

  void Release() {
    delete[] m_data;
    m_data = nullptr;
    m_count = 0;
  }

  CKvArray(const CKvArray&) = delete;
  CKvArray& operator=(const CKvArray&) = delete;
};

class CKvIntArray : public CKvArray<int> {
 public:
  CKvIntArray(unsigned count, std::string name) : CKvArray<int>(count, name) {}
};
