// The run's optional log file: one time-stamped, flushed line per Log call.
#pragma once

#include "kv_base.h"
#include "stdio_file.h"

class CKvLogger : public CKvBaseToLogger {
 public:
  // With enabled 0 no file is touched. An empty name means
  // "updater_log.txt" in the current directory.
  CKvLogger(CString fileName, BOOL enabled);
  virtual ~CKvLogger();

  // 0 after writing a line, when logging is off, and also when the line
  // could not be written: a lost log line must never end the run.
  // ERR_FIRMWARE_FILE_OPEN when logging is on but the file did not open.
  virtual ErrorCode Log(CString text) override;

 private:
  BOOL m_enabled;
  CStdioFile m_file;
  CFileException m_openError;
};
