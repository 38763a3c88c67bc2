#include "logger.h"

#include "kv_format.h"

CKvLogger::CKvLogger(CString fileName, BOOL enabled) : m_enabled(enabled) {
  if (!m_enabled) {
    m_lastError = ERR_FIRMWARE_FILE_OPEN;
    return;
  }
  if (fileName.IsEmpty()) fileName = L"updater_log.txt";
  // Create without no-truncate: every run starts a new log. Denying writers
  // keeps a second instance from interleaving its lines with ours.
  if (!m_file.Open(fileName, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite | CFile::typeText,
                   &m_openError)) {
    m_lastError = ERR_FIRMWARE_FILE_OPEN;
    return;
  }
  m_file.SeekToEnd();
}

CKvLogger::~CKvLogger() {
  if (m_enabled) {
    m_file.Flush();
    m_file.Close();
  }
}

ErrorCode CKvLogger::Log(CString text) {
  if (!m_enabled) return ERR_SUCCESS;
  if (m_lastError == ERR_FIRMWARE_FILE_OPEN) return ERR_FIRMWARE_FILE_OPEN;

  // The C runtime's "%c" in its default locale: MM/DD/YY HH:MM:SS.
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  CString line(KvFormat(L"%02u/%02u/%02u %02u:%02u:%02u: ", static_cast<unsigned>(now.wMonth),
                        static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wYear % 100),
                        static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
                        static_cast<unsigned>(now.wSecond)));
  line += text;
  line += L'\n';

  // The whole line goes out in one write, so lines logged from different
  // threads at once stay whole. A failed write or flush drops this line
  // only; the file stays open for the next one.
  if (m_file.WriteString(line)) m_file.Flush();
  return ERR_SUCCESS;
}
