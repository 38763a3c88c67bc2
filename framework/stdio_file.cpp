/*
 * Implements file access over Win32 handles and reports failures through the return value and the
 * thread's last error. CFile::Open turns the flag bits into CreateFileW arguments, and the other
 * calls work on the handle it stores until Close resets it. CStdioFile adds a text mode, fixed at
 * Open, and converts wide text to bytes before handing them to Write. Cleanup that could disturb
 * the last error is bracketed by saving and restoring it.
 */
#include "stdio_file.h"

#include <cstdint>
#include <new>

int CFileException::OsErrorToException(LONG osError) {
  switch (osError) {
    case NO_ERROR:
      return none;
    case ERROR_FILE_NOT_FOUND:
      return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return accessDenied;
    case ERROR_INVALID_HANDLE:
      return invalidFile;
    case ERROR_SHARING_VIOLATION:
      return sharingViolation;
    case ERROR_DISK_FULL:
      return diskFull;
    case ERROR_HANDLE_EOF:
      return endOfFile;
    case ERROR_NEGATIVE_SEEK:
      return badSeek;
    default:
      return genericException;
  }
}

BOOL CFile::Open(LPCTSTR fileName, UINT openFlags, CFileException* error) {
  // The object's previous file is closed first, so it is gone even when the new open fails.
  Close();
  DWORD access = 0;
  switch (openFlags & 3) {
    case modeRead:
      access = GENERIC_READ;
      break;
    case modeWrite:
      access = GENERIC_WRITE;
      break;
    case modeReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      // Marks an invalid flag combination. It is rejected below with ERROR_INVALID_PARAMETER,
      // before CreateFileW could create or truncate anything.
      access = 0xFFFFFFFF;
      break;
  }
  DWORD share = 0;
  switch (openFlags & 0x70) {
    case shareCompat:
    case shareExclusive:
      share = 0;
      break;
    case shareDenyWrite:
      share = FILE_SHARE_READ;
      break;
    case shareDenyRead:
      share = FILE_SHARE_WRITE;
      break;
    case shareDenyNone:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    default:
      access = 0xFFFFFFFF;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  // modeNoTruncate matters just together with modeCreate: an existing file then keeps its contents
  // instead of being emptied.
  if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!fileName || access == 0xFFFFFFFF) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = NULL;
    // Child processes can inherit the handle unless modeNoInherit is given.
    sa.bInheritHandle = (openFlags & modeNoInherit) == 0;
    handle = ::CreateFileW(fileName, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    // Read at once and set again before returning, because filling *error copies a string and may
    // change the last error.
    DWORD os = ::GetLastError();
    if (error) {
      error->m_lOsError = static_cast<LONG>(os);
      error->m_cause = CFileException::OsErrorToException(static_cast<LONG>(os));
      error->m_strFileName = fileName;
    }
    ::SetLastError(os);
    return FALSE;
  }
  m_hFile = handle;
  return TRUE;
}

void CFile::Close() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CFile::Write(const void* buffer, UINT count) {
  if (m_hFile == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count == 0) return TRUE;
  DWORD written = 0;
  if (!::WriteFile(m_hFile, buffer, count, &written, NULL)) return FALSE;
  if (written != count) {
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

BOOL CFile::Flush() {
  // Unlike Read, Write and Seek, flushing with no open file counts as success.
  if (m_hFile == INVALID_HANDLE_VALUE) return TRUE;
  return ::FlushFileBuffers(m_hFile);
}

UINT CFile::Read(void* buffer, UINT count) {
  if (m_hFile == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ::SetLastError(NO_ERROR);
  UINT total = 0;
  // ReadFile may deliver less than asked, so the loop goes on until the buffer is full or a read
  // returns 0 bytes, the end of the file. A failure midway returns the bytes read so far, with the
  // error left set.
  while (total < count) {
    DWORD got = 0;
    if (!::ReadFile(m_hFile, static_cast<char*>(buffer) + total, count - total, &got, NULL)) return total;
    if (got == 0) break;
    total += got;
  }
  return total;
}

BOOL CFile::Seek(LONGLONG offset, UINT from, ULONGLONG* position) {
  if (m_hFile == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // SetFilePointer takes the offset in two halves and returns the new position's upper half
  // through high. An offset of -1 splits into 0xFFFFFFFF and -1, so backward seeks work.
  LONG high = static_cast<LONG>(static_cast<ULONGLONG>(offset) >> 32);
  ::SetLastError(NO_ERROR);
  DWORD low = ::SetFilePointer(m_hFile, static_cast<LONG>(static_cast<DWORD>(offset)), &high, from);
  // 0xFFFFFFFF is also a valid low half; only the error tells them apart.
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return FALSE;
  // The cast to DWORD prevents sign extension: high 1 and low 0x10 give 0x100000010.
  if (position) *position = (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
  return TRUE;
}

BOOL CStdioFile::Open(LPCTSTR fileName, UINT openFlags, CFileException* error) {
  m_textMode = (openFlags & typeBinary) == 0;
  return CFile::Open(fileName, openFlags, error);
}

BOOL CStdioFile::WriteString(LPCTSTR text) {
  if (!text) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t size = 0;
  // Counts an upper bound for the buffer: "a\nb" needs 4 bytes in text mode. A surrogate pair
  // counts as 2 but is written as 1, so the write below uses n, not size.
  for (const wchar_t* p = text; *p; ++p) size += (m_textMode && *p == L'\n') ? 2 : 1;
  if (size == 0) return TRUE;
  // Write takes a 32-bit count, and splitting the text would break the single write call.
  if (size > 0xFFFFFFFFull) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char* bytes = new (std::nothrow) char[static_cast<size_t>(size)];
  if (!bytes) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  size_t n = 0;
  for (const wchar_t* p = text; *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    if (m_textMode && c == '\n') {
      bytes[n++] = '\r';
      bytes[n++] = '\n';
    } else if (c <= 0xFF) {
      bytes[n++] = static_cast<char>(c);
    } else {
      // A UTF-16 surrogate pair is one character and becomes one '?'.
      uint32_t next = static_cast<uint32_t>(p[1]);
      // Looking one unit ahead stays within the text, since p[1] is at worst the terminator.
      if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) ++p;
      bytes[n++] = '?';
    }
  }
  BOOL ok = Write(bytes, static_cast<UINT>(n));
  // Saved because delete[] may change the error that Write left for the caller.
  DWORD os = ::GetLastError();
  delete[] bytes;
  ::SetLastError(os);
  return ok;
}
