// Root of the update core's classes, the bridges through which lower layers
// reach strings, the command line and the log, and the run's error record.
#pragma once

#include <windows.h>

#include <string>

#include "cstring.h"
#include "error_codes.h"
#include "kv_types.h"

class CKvBase {
 public:
  explicit CKvBase(std::string name) : m_lastError(0), m_systemError(0), m_name(name) {}
  virtual ~CKvBase() {}
  // Hides ::GetLastError inside every derived class: call the system's as
  // ::GetLastError().
  virtual int GetLastError() { return m_lastError; }
  virtual int GetSystemLastError() { return m_systemError; }
  std::string GetObjName() const { return m_name; }

 protected:
  int m_lastError;
  int m_systemError;
  std::string m_name;
};

class CKvBaseToResource : public CKvBase {
 public:
  CKvBaseToResource() : CKvBase("CKvResource") {}
  virtual ErrorCode GetSenseText(u16 senseCode, std::wstring* text, BOOL forLog) = 0;
  virtual ErrorCode LoadStringToWString(UINT stringId, std::wstring* text) = 0;
};

class CKvBaseToCmdLineProcessor : public CKvBase {
 public:
  CKvBaseToCmdLineProcessor() : CKvBase("CKvBaseToCmdLineProcessor") {}
  virtual int IsFat16() { return 0; }
};

class CKvBaseToLogger : public CKvBase {
 public:
  CKvBaseToLogger() : CKvBase("CKvBaseToLogger") {}
  virtual ErrorCode Log(CString text) {
    (void)text;
    return ERR_SUCCESS;
  }
};

// The last failure of an update run, kept for the error report.
class CKvError {
 public:
  CKvError() : m_error(0), m_systemError(0), m_driveIndex(255) {}
  virtual ~CKvError() {}

  void Clear();
  int SaveStatus(CKvBase* obj);
  int SaveStatusForDrive(CKvBase* obj, u8 driveIndex);
  int SaveStatusWithText(CKvBase* obj, std::wstring text);
  void SetCodes(int error, int systemError);
  std::wstring GetText() const { return m_text; }

  std::string GetName() const { return m_name; }
  int GetError() const { return m_error; }
  int GetSystemError() const { return m_systemError; }
  u8 GetDriveIndex() const { return m_driveIndex; }

 private:
  std::string m_name;
  int m_error;
  int m_systemError;
  u8 m_driveIndex;
  std::wstring m_text;
};
