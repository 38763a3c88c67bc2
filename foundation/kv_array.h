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

// The pointer arrays that own their elements: whatever an operation drops
// or replaces is deleted, and no pointer is ever held twice, so that the
// destructor deletes each element exactly once. Fill, and SetAt with a
// pointer already held at another position, store copies (of the element
// type T). SetSize leaves null entries; Clear nulls every entry.
template <typename T>
class CKvOwningPtrArray : public CKvArray<T*> {
  typedef CKvArray<T*> Base;

 public:
  CKvOwningPtrArray(unsigned count, std::string name) : Base(count, name) {}
  ~CKvOwningPtrArray() override { DeleteAll(); }

  ErrorCode SetAt(unsigned pos, T* value) override {
    if (pos >= this->m_count) return ERR_ARRAY_POSITION;
    T* old = this->m_data[pos];
    if (value == old) return ERR_SUCCESS;
    if (value && Holds(value)) {
      value = new (std::nothrow) T(*value);
      if (!value) return ERR_OUT_OF_MEMORY;
    }
    this->m_data[pos] = value;
    delete old;
    return ERR_SUCCESS;
  }

  ErrorCode Clear() override {
    DeleteAll();
    return ERR_SUCCESS;
  }

  // The value may be one of the array's own elements: every copy is made
  // before anything is deleted.
  ErrorCode Fill(T* value) override {
    unsigned count = this->m_count;
    if (!value) return Clear();
    T** copies = new (std::nothrow) T*[count]();
    if (count && !copies) return ERR_OUT_OF_MEMORY;
    for (unsigned i = 0; i < count; ++i) {
      copies[i] = new (std::nothrow) T(*value);
      if (!copies[i]) {
        for (unsigned k = 0; k < i; ++k) delete copies[k];
        delete[] copies;
        return ERR_OUT_OF_MEMORY;
      }
    }
    DeleteAll();
    for (unsigned i = 0; i < count; ++i) this->m_data[i] = copies[i];
    delete[] copies;
    return ERR_SUCCESS;
  }

  // Moves pointers only; the plain array's version goes through SetAt,
  // which here would delete what it overwrites.
  ErrorCode Reverse() override {
    for (unsigned i = 0, j = this->m_count; i + 1 < j; ++i, --j) {
      T* t = this->m_data[i];
      this->m_data[i] = this->m_data[j - 1];
      this->m_data[j - 1] = t;
    }
    return ERR_SUCCESS;
  }

  ErrorCode SetSize(unsigned n) override {
    DeleteAll();
    return Base::SetSize(n);
  }

  void Free() override {
    DeleteAll();
    Base::Free();
  }

  // Deletes every element and nulls its position; the count stays.
  void DeleteAll() {
    for (unsigned i = 0; i < this->m_count; ++i) {
      delete this->m_data[i];
      this->m_data[i] = nullptr;
    }
  }

 private:
  bool Holds(const T* value) const {
    for (unsigned i = 0; i < this->m_count; ++i)
      if (this->m_data[i] == value) return true;
    return false;
  }
};
