// Files over the Win32 handle calls, with the members of MFC's CFile and
// CStdioFile that the program uses. A failure is a FALSE result with the
// system's error in ::GetLastError(), never an exception.
#pragma once

#include <windows.h>

#include "cstring.h"

class CFileException {
 public:
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14
  };

  CFileException() : m_cause(none), m_lOsError(-1) {}
  virtual ~CFileException() {}

  static int OsErrorToException(LONG osError);

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

class CFile {
 public:
  enum OpenFlags {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000
  };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };

  CFile() : m_hFile(INVALID_HANDLE_VALUE) {}
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile() { Close(); }

  // On failure fills *error (when given) with the cause and system error.
  virtual BOOL Open(LPCTSTR fileName, UINT openFlags, CFileException* error = NULL);
  // Closing a file that is not open does nothing.
  virtual void Close();
  // The bytes read, fewer at the end of the file; 0 also on a failure,
  // which GetLastError tells apart.
  virtual UINT Read(void* buffer, UINT count);
  // All bytes or FALSE; a short write counts as a full disk.
  virtual BOOL Write(const void* buffer, UINT count);
  virtual BOOL Flush();
  virtual BOOL Seek(LONGLONG offset, UINT from, ULONGLONG* position = NULL);
  BOOL SeekToEnd(ULONGLONG* position = NULL) { return Seek(0, end, position); }

  HANDLE m_hFile;
};

class CStdioFile : public CFile {
 public:
  CStdioFile() : m_textMode(TRUE) {}

  // Text mode unless typeBinary is given, as with MFC.
  BOOL Open(LPCTSTR fileName, UINT openFlags, CFileException* error = NULL) override;

  // Writes the text as narrow characters in one write call, so that lines
  // of different threads never mix. Characters above 0xFF, which the narrow
  // set cannot hold, are written as '?'; in text mode each '\n' is written
  // as CR LF.
  BOOL WriteString(LPCTSTR text);

 private:
  BOOL m_textMode;
};
