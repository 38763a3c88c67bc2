#include "updater.h"

#include <new>

#include "usb_msc_dev.h"

CKvUpdater::CKvUpdater(CKvConfigInfo* config, std::string name)
    : CKvBase(name),
      m_fileVersions(nullptr),
      m_mainVersion("CKvVersionInfo"),
      m_mode(MODE_NONE),
      m_language(::GetUserDefaultLangID()),
      m_cmdLine(nullptr),
      m_resource(nullptr),
      m_logger(nullptr),
      m_config(config),
      m_mscDevice(nullptr),
      m_mtpDevice(nullptr),
      m_recoveryDevice(nullptr),
      m_hidDevice(nullptr),
      m_progress(nullptr),
      m_error(nullptr),
      m_stopEvent(nullptr) {
  m_error = new (std::nothrow) CKvError();
  if (!m_error) m_lastError = ERR_OUT_OF_MEMORY;
}

CKvUpdater::~CKvUpdater() {
  // The device objects may record into the error record while they close.
  CloseDevices();
  delete m_error;
  m_error = nullptr;
  delete m_fileVersions;
}

void CKvUpdater::CloseDevices() {
  // The other device objects are deleted here once their classes exist;
  // until then no search creates one, and these stay null.
  delete m_mscDevice;
  m_mscDevice = nullptr;
  m_mtpDevice = nullptr;
  m_recoveryDevice = nullptr;
  m_hidDevice = nullptr;
  m_mode = MODE_NONE;
}

ErrorCode CKvUpdater::Log(const CString& text) {
  if (!m_logger) return ERR_SUCCESS;
  return m_logger->Log(text);
}

bool CKvUpdater::IsStopSet() {
  if (!m_stopEvent || m_stopEvent == INVALID_HANDLE_VALUE) return false;
  return ::WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}
