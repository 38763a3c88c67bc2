#include "app_services.h"

#include <new>

#include "cmdline.h"
#include "config_info.h"
#include "logger.h"
#include "message_box.h"
#include "resource.h"
#include "updater.h"

int g_exitCode = 0;

// The cast is unchecked: the program's one CWinApp object has to be a CKvUpdaterApp.
CKvUpdaterApp* KvGetApp() { return static_cast<CKvUpdaterApp*>(AfxGetApp()); }

CKvUpdaterApp::CKvUpdaterApp()
    : m_resource(nullptr),
      m_config(nullptr),
      m_cmdLine(nullptr),
      m_logger(nullptr),
      m_updater(nullptr),
      m_userLanguage(0),
      m_dialogType(static_cast<DialogType>(0)),
      m_dialog(nullptr),
      m_hotplugThread(nullptr),
      m_hotplugStopEvent(nullptr),
      m_silentBeforeParse(FALSE),
      m_keepRunObjects(FALSE),
      m_lastHandOverKey(0) {}

CKvUpdaterApp::~CKvUpdaterApp() {
  DropHandedOverReports(nullptr);
  // The users first: the updater reaches the logger and the configuration.
  if (!m_keepRunObjects) {
    delete m_updater;
    delete m_logger;
    delete m_cmdLine;
    delete m_resource;
    delete m_config;
  }
  StopHotplugCloser();
}

const KvAppMsgMapEntry* CKvUpdaterApp::GetMessageMap() const {
  static const KvAppMsgMapEntry entries[] = {{ID_HELP, &CWinApp::OnHelp}, {0, nullptr}};
  return entries;
}

CKvError* CKvUpdaterApp::GetErrorRecord() const { return m_updater ? m_updater->m_error : nullptr; }

BOOL CKvUpdaterApp::IsSilent() const { return m_cmdLine ? m_cmdLine->m_silent != 0 : m_silentBeforeParse; }

bool CKvUpdaterApp::IsQuietCode(ErrorCode code) {
  return code == ERR_SUCCESS || code == ERR_DEVICE_NOT_INITIALIZED || code == ERR_MEDIA_NOT_INITIALIZED ||
         code == ERR_NOT_CONNECTED_VERSIONS;
}

void CKvUpdaterApp::ReportError(ErrorCode code, CWnd* parent, BOOL logOnly) {
  CString text, detail;
  if (!logOnly && !IsSilent()) {
    FormatErrorMessage(code, text, detail, FALSE);
    const bool quiet = IsQuietCode(code);
    const int type = code == ERR_NOT_CONNECTED_START ? KV_MSG_WARNING : KV_MSG_ERROR;
    const bool foreign =
        parent && parent->m_hWnd && ::GetWindowThreadProcessId(parent->m_hWnd, nullptr) != ::GetCurrentThreadId();
    if (!quiet && foreign) {
      // A box of a worker thread would block it and could outlive its
      // owner: the owner's thread shows it.
      CKvHandedOverReport* report = new (std::nothrow) CKvHandedOverReport{type, text, detail};
      if (report) HandOverReport(parent->m_hWnd, report);
    } else if (!quiet) {
      ShowMessage(type, text, detail, parent);
    }
  }
  if (!m_logger) return;
  text.Empty();
  detail.Empty();
  FormatErrorMessage(code, text, detail, TRUE);
  m_logger->Log(detail.IsEmpty() ? text : text + L"\n" + detail);
}

void CKvUpdaterApp::HandOverReport(HWND window, CKvHandedOverReport* report) {
  LPARAM key = 0;
  {
    CSingleLock lock(&m_handedOverLock);
    // Never 0, and never one still held.
    do {
      key = ++m_lastHandOverKey;
    } while (key == 0 || m_handedOver.count(key));
    m_handedOver[key] = HandedOver{window, report};
  }
  if (!::PostMessageW(window, KV_WM_SHOW_REPORT, 0, key)) delete TakeHandedOverReport(key);
}

CKvHandedOverReport* CKvUpdaterApp::TakeHandedOverReport(LPARAM key) {
  CSingleLock lock(&m_handedOverLock);
  auto it = m_handedOver.find(key);
  if (it == m_handedOver.end()) return nullptr;
  CKvHandedOverReport* report = it->second.report;
  m_handedOver.erase(it);
  return report;
}

void CKvUpdaterApp::DropHandedOverReports(HWND window) {
  CSingleLock lock(&m_handedOverLock);
  for (auto it = m_handedOver.begin(); it != m_handedOver.end();) {
    if (window && it->second.window != window) {
      ++it;
      continue;
    }
    delete it->second.report;
    it = m_handedOver.erase(it);
  }
}

void CKvUpdaterApp::FormatErrorMessage(ErrorCode code, CString& text, CString& detail, BOOL forLog) {
  CKvError* record = GetErrorRecord();
  const CString recordText = record ? CString(record->GetText()) : CString();
  CKvResource* r = m_resource;
  if (code == ERR_RESOURCE_DLL) {
    // The record's text goes in as text: a translated string is no format.
    CString pattern;
    if (!r || r->GetString(4011, pattern, forLog) != ERR_SUCCESS) pattern = L"Unable to load resource dll: %s";
    // With the built-in pattern the placeholder is found at 29, so the record's text follows the
    // first 29 characters and Mid(31) adds nothing.
    int at = pattern.Find(L"%s");
    text = at < 0 ? pattern : pattern.Left(at) + recordText + pattern.Mid(at + 2);
    if (r) r->GetString(3209, detail, forLog);
    return;
  }
  if (!r) return;
  switch (code) {
    case ERR_RESET_AFTER_UPDATE:
      r->GetString(3630, text, forLog);
      r->GetString(3209, detail, forLog);
      return;
    case -59:
    case -49:
    case -48:
    case -47:
    case -46:
    case -45:
    case -44:
    case -41:
    case -37:
    case -28:
      r->GetErrorText(code, text, forLog);
      r->GetString(3209, detail, forLog);
      return;
    case ERR_CONFIG_MANAGER:
      r->GetString(3630, text, forLog);
      r->GetErrorText(code, detail, forLog);
      detail += recordText;
      return;
    case ERR_DEVICE_IO_CONTROL:
      r->GetString(3209, text, forLog);
      return;
    case ERR_SCSI_SEND:
      r->GetErrorText(code, text, forLog);
      r->GetString(3208, detail, forLog);
      detail += recordText;
      return;
    case ERR_FIRMWARE_FILE_OPEN:
      r->GetDriveErrorText(code, text, record ? record->GetDriveIndex() : 255, forLog);
      return;
    default:
      // A code without a text of its own gets the general string 3159 instead of an empty message.
      if (r->GetErrorText(code, text, forLog) == ERR_NO_ERROR_TEXT) r->GetString(3159, text, forLog);
      return;
  }
}

// The peek leaves the message queued because PumpMessage fetches it itself. When that was WM_QUIT,
// it is posted again so that an outer loop also sees it, and FALSE tells the caller to stop.
BOOL CKvUpdaterApp::PumpPendingMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!PumpMessage()) {
      ::PostQuitMessage(0);
      return FALSE;
    }
  }
  // The idle work runs with a rising count until OnIdle reports that nothing is left.
  LONG idle = 0;
  while (OnIdle(idle++)) {
  }
  return TRUE;
}

CString KvGetString(UINT id, const CString& fallback) {
  CString text = fallback;
  CKvUpdaterApp* app = KvGetApp();
  if (app && app->GetResource()) app->GetResource()->GetString(id, text, FALSE);
  return text;
}
