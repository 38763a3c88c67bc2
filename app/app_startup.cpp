// The application's start-up and exit: the environment checks, the single
// instance, the run's objects, the dialog modal or by itself, the Windows
// 2000 hot-plug closer, the exit code.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <objbase.h>

#include <cstring>
#include <new>
#include <string>

#include "app_services.h"
#include "bound_settings.h"
#include "cmdline.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "globals.h"
#include "kv_format.h"
#include "logger.h"
#include "main_dlg.h"
#include "message_box.h"
#include "resource.h"
#include "updater.h"

namespace {

const WORD kDialogTypeSetting = 156;
const UINT kHotplugDialog = 330;
const UINT kInitializingText1 = 3106;
const UINT kInitializingText2 = 3107;

// Tells the systems with access tokens from the Windows 9x line and unsupported ones; the
// administrator check and the AutoPlay canceller depend on it.
bool IsNtFamily(OsKind kind) {
  return kind == OS_WIN2000 || kind == OS_WINXP || kind == OS_WINXP64 || kind == OS_VISTA || kind == OS_VISTA64;
}

// Widens byte by byte without a code page: byte 0xE9 becomes U+00E9. The cast to unsigned char
// keeps bytes above 0x7F from being sign-extended to 0xFFE9.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// Puts the word together from bytes, low byte first, so p needs no alignment: 0x34, 0x12 gives
// 0x1234.
WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// Skips a menu or class field (0x0000; 0xFFFF and an ordinal; or a string)
// inside [*at, end); false when it runs past the end.
bool SkipNameField(const BYTE* base, size_t size, size_t* at) {
  if (*at + 2 > size) return false;
  WORD first = ReadWord(base + *at);
  if (first == 0x0000) {
    *at += 2;
    return true;
  }
  if (first == 0xFFFF) {
    if (*at + 4 > size) return false;
    *at += 4;
    return true;
  }
  // A string field runs up to and including its zero word: "AB" takes three words, so the position
  // moves on by 6 bytes.
  for (; *at + 2 <= size; *at += 2) {
    if (ReadWord(base + *at) == 0) {
      *at += 2;
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns FALSE so that InitInstance can pass the failure on in one statement; ExitInstance later
// hands g_exitCode to the system.
BOOL CKvUpdaterApp::EndStartup(ErrorCode code) {
  // Before the command line is parsed only the raw scan knows /silent; and
  // before the logger exists nothing is logged. A calling script must not
  // read success.
  ReportError(code, nullptr, FALSE);
  g_exitCode = code;
  return FALSE;
}

// The order matters: the updater and the resource service take the configuration, and the error
// record handed over last belongs to the updater. Allocation failures leave null members, which
// InitInstance tests right afterwards.
void CKvUpdaterApp::CreateRunObjects() {
  m_config = new (std::nothrow) CKvConfigInfo();
  m_updater = new (std::nothrow) CKvUpdater(m_config, "CKvUpdater");
  m_userLanguage = ::GetUserDefaultLangID();
  m_resource = new (std::nothrow) CKvResource(m_config, m_userLanguage);
  if (m_resource) m_resource->SetErrorRecord(GetErrorRecord());
}

// Each step relies on the ones before it: the resource service comes first so that later failures
// have a text, then the command line, which names the log file, then the logger. Every path
// returns FALSE, so the framework never enters its own message loop and goes straight to
// ExitInstance.
BOOL CKvUpdaterApp::InitInstance() {
  const OsKind kind = CKvGlobals::GetOsKind();
  ::InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  // An unattended run must never wait on a box nobody sees.
  SetSilentBeforeParse(CKvCmdLineProcessor::HasSilentSwitch(CString(m_lpCmdLine ? m_lpCmdLine : L"")));

  CreateRunObjects();
  if (!m_config || !m_updater || !m_resource || m_updater->GetLastError() != ERR_SUCCESS)
    return EndStartup(ERR_OUT_OF_MEMORY);
  // Tested before the other checks, since their messages need the resource DLL; for this code
  // FormatErrorMessage has a built-in English text.
  if (m_resource->GetLastError() == ERR_RESOURCE_DLL) return EndStartup(ERR_RESOURCE_DLL);
  if (kind == OS_UNSUPPORTED) return EndStartup(ERR_UNSUPPORTED_OS);
  m_config->SetResource(m_resource);
  m_updater->SetResource(m_resource);
  // Windows 9x has no access tokens to examine, so the check is limited to the NT family.
  if (IsNtFamily(kind) && !IsUserAdmin()) return EndStartup(ERR_NOT_ADMIN);

  m_cmdLine = new (std::nothrow) CKvCmdLineProcessor(CString(m_lpCmdLine ? m_lpCmdLine : L""), m_config);
  if (!m_cmdLine) return EndStartup(ERR_OUT_OF_MEMORY);
  // m_cmdLine is already set here, so IsSilent now answers from the parsed switch and no longer
  // from the raw scan.
  if (m_cmdLine->GetLastError() != ERR_SUCCESS) return EndStartup(m_cmdLine->GetLastError());

  m_updater->SetCmdLine(m_cmdLine);
  m_logger = new (std::nothrow) CKvLogger(m_cmdLine->GetLogFileName(), m_cmdLine->m_log);
  if (!m_logger) return EndStartup(ERR_OUT_OF_MEMORY);
  m_updater->SetLogger(m_logger);
  m_logger->Log(CString(KvFormat(L"%s, Version: %s", m_resource->GetProductName().GetString(),
                                 m_resource->GetVersionString().GetString())));
  m_logger->Log(CString(m_config->DumpDriveArray()));

  // Asking for help is no failure: the program ends with g_exitCode untouched, before the instance
  // check.
  if (m_cmdLine->m_help) {
    if (!IsSilent()) ShowPlainMessageBox(KV_MSG_INFORMATION, m_cmdLine->GetUsageText(m_resource), nullptr);
    return FALSE;
  }
  if (m_cmdLine->m_englishLog && m_userLanguage != 9) {
    m_resource->SetLanguage(9);
    if (m_resource->GetLastError() == ERR_RESOURCE_DLL) return EndStartup(ERR_RESOURCE_DLL);
  }

  ErrorCode instance = CheckSingleInstance(m_config);
  if (instance == ERR_ALREADY_RUNNING) {
    // Bringing the running instance to the front counts as a normal end; only when no window of it
    // is found does the process report an error.
    if (ActivatePreviousInstance()) return FALSE;
    return EndStartup(ERR_ACTIVATE_INSTANCE);
  }
  if (instance != ERR_SUCCESS) return EndStartup(instance);

  if (kind == OS_WINME || kind == OS_WIN2000) {
    // A manual-reset event: once set it stays set, so the closer sees it at its next poll whenever
    // that comes.
    m_hotplugStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hotplugStopEvent) {
      // Not deleted by itself: the exit waits on its handle.
      m_hotplugThread = AfxBeginThread(HotplugDialogCloserThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
      if (m_hotplugThread) {
        // Done while the thread is still suspended; once running, it could end and delete its own
        // object before the flag was cleared.
        m_hotplugThread->m_bAutoDelete = FALSE;
        m_hotplugThread->ResumeThread();
      }
    }
  }
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Null keeps the drive letters already in g_driveLetters.
  if (IsNtFamily(kind)) m_autoPlayReject.Register(nullptr);

  RunDialog();

  // The canceller needs COM to be revoked.
  m_autoPlayReject.Unregister();
  ::CoFreeUnusedLibraries();
  ::CoFreeAllLibraries();
  ::CoUninitialize();
  PumpPendingMessages();
  return FALSE;
}

// Runs the dialog to its end, modally or, with m_autostart, as a modeless window pumped from here.
// m_cmdLine and m_updater must exist, which InitInstance has made sure of.
void CKvUpdaterApp::RunDialog() {
  ChooseDialogType();
  static const CKvUpdaterDlg::Layout layouts[] = {CKvUpdaterDlg::LAYOUT_MINIMAL, CKvUpdaterDlg::LAYOUT_STANDARD,
                                                  CKvUpdaterDlg::LAYOUT_ADVANCED};
  static const UINT templates[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};
  // ChooseDialogType leaves a type from 1 to 3, so the index stays within both tables: type 3
  // gives index 2, the advanced layout and its template. The two tables must keep the same order.
  const int index = static_cast<int>(m_dialogType) - 1;
  m_dialog = new (std::nothrow) CKvUpdaterDlg(layouts[index], m_updater);
  if (!m_dialog) return;
  PumpPendingMessages();
  m_pMainWnd = m_dialog;
  m_updater->m_progress = m_dialog;

  if (!m_cmdLine->m_autostart) {
    m_dialog->SetModal(TRUE);
    m_dialog->DoModal();
  } else if (m_dialog->Create(templates[index], nullptr)) {
    m_dialog->ShowWindow(m_cmdLine->m_silent ? SW_HIDE : SW_SHOW);
    m_dialog->AutoStart();
    m_dialog->SetModal(FALSE);
    // The main window's destruction posts the quit message that ends this.
    while (PumpPendingMessages()) ::WaitMessage();
  }

  m_pMainWnd = nullptr;
  if (m_dialog->HasRunningThreads()) {
    // A thread that outlived its wait may still reach the dialog, the
    // updater and the services: they stay until the process ends.
    m_keepRunObjects = TRUE;
    if (m_logger) m_logger->Log(L"A thread of the dialog is still running: its objects are kept.");
    return;
  }
  // The updater lets go of the dialog before it is deleted, so no progress report can follow a
  // dangling pointer.
  m_updater->m_progress = nullptr;
  delete m_dialog;
  m_dialog = nullptr;
}

int CKvUpdaterApp::ExitInstance() {
  CWinApp::ExitInstance();
  return g_exitCode;
}

// The configuration's type is the starting point, a setting bound into the executable overrides
// it, and a command line switch overrides both. With 3 bound and m_min set, the result is the
// minimal dialog.
void CKvUpdaterApp::ChooseDialogType() {
  const int configured = m_config ? m_config->GetDefaultDialogType() : DIALOG_STANDARD;
  int type = configured;
  DWORD value = 0;
  BOOL readable = FALSE;
  if (CKvBoundSettings::ReadSetting(kDialogTypeSetting, &value, &readable) && readable) {
    // A bound 0 silently keeps the configuration's choice; any other value out of range, such as
    // 7, also keeps it but is logged.
    if (value >= DIALOG_MINIMAL && value <= DIALOG_ADVANCED) {
      type = static_cast<int>(value);
    } else if (value != 0 && m_logger) {
      m_logger->Log(CString(KvFormat(L"Bound dialog type %u is none of 1 to 3: the configuration's %d is used.",
                                     static_cast<unsigned>(value), configured)));
    }
  }
  if (m_cmdLine) {
    // If several switches are given, the smallest dialog wins.
    if (m_cmdLine->m_min)
      type = DIALOG_MINIMAL;
    else if (m_cmdLine->m_std)
      type = DIALOG_STANDARD;
    else if (m_cmdLine->m_adv)
      type = DIALOG_ADVANCED;
  }
  // The configuration's own value has not been checked until now, and RunDialog uses the result as
  // a table index.
  if (type < DIALOG_MINIMAL || type > DIALOG_ADVANCED) type = DIALOG_STANDARD;
  m_dialogType = static_cast<DialogType>(type);
}

// The name joins executable, company and device, so programs that differ in any of these can run
// side by side. ERR_ALREADY_RUNNING means that the named mutex existed before.
ErrorCode CKvUpdaterApp::CheckSingleInstance(CKvConfigInfo* config) {
  std::wstring exe;
  std::string company, device;
  if (config) {
    config->GetAppExeName(&exe);
    config->GetCompanyName(&company);
    config->GetDeviceName(&device);
  }
  std::wstring name = exe + Widen(company) + Widen(device);
  // Kept open until the process ends: it is the instance's mark.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return ERR_CREATE_MUTEX;
  // CreateMutexW also returns a valid handle for an existing mutex; only the last error tells the
  // cases apart, so no other call may come between.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return ERR_ALREADY_RUNNING;
  return ERR_SUCCESS;
}

// Looks for a top-level window by exact title: first the product name, then the two start-up
// texts, and activates the first one found.
BOOL CKvUpdaterApp::ActivatePreviousInstance() {
  CString captions[3];
  if (m_resource) {
    captions[0] = m_resource->GetProductName();
    m_resource->GetString(kInitializingText1, captions[1], FALSE);
    m_resource->GetString(kInitializingText2, captions[2], FALSE);
  }
  for (const CString& caption : captions) {
    // An empty caption must be skipped, or the search could pick an unrelated window without a
    // title.
    if (caption.IsEmpty()) continue;
    HWND window = ::FindWindowW(nullptr, caption.GetString());
    if (!window) continue;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::SetForegroundWindow(::GetLastActivePopup(window));
    return TRUE;
  }
  return FALSE;
}

// Builds a security descriptor that grants access to the Administrators group alone and asks
// AccessCheck whether the caller's token passes. A group that is merely listed in the token for
// denying, as under UAC without elevation, therefore does not count. Any failing step yields
// FALSE.
BOOL CKvUpdaterApp::IsUserAdmin() {
  HANDLE token = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
    // ERROR_NO_TOKEN only means that the thread is not impersonating, so the process token is
    // taken; other errors count as not being an administrator.
    if (::GetLastError() != ERROR_NO_TOKEN) return FALSE;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) return FALSE;
  }
  BOOL admin = FALSE;
  HANDLE impersonation = nullptr;
  PSID admins = nullptr;
  PACL acl = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  SECURITY_DESCRIPTOR descriptor;
  // AccessCheck accepts only an impersonation token, and a process token is a primary one, hence
  // the duplicate.
  if (::DuplicateToken(token, SecurityImpersonation, &impersonation) &&
      ::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 &admins)) {
    // ACCESS_ALLOWED_ACE already contains the SID's first DWORD, so that is subtracted: 8 + 12 +
    // 16 - 4 = 32 bytes for this SID with two subauthorities.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(admins) - sizeof(DWORD);
    acl = static_cast<PACL>(::LocalAlloc(LPTR, aclSize));
    const DWORD kRead = 1, kWrite = 2;
    // The && chain stops at the first failure. Owner and group are set because AccessCheck rejects
    // a descriptor without them.
    if (acl && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        ::InitializeAcl(acl, aclSize, ACL_REVISION) && ::AddAccessAllowedAce(acl, ACL_REVISION, kRead | kWrite, admins) &&
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
        ::SetSecurityDescriptorGroup(&descriptor, admins, FALSE) &&
        ::SetSecurityDescriptorOwner(&descriptor, admins, FALSE) && ::IsValidSecurityDescriptor(&descriptor)) {
      // The rights are private bits, 1 and 2, that have a meaning only within this check; the
      // mapping ties the generic rights to them.
      GENERIC_MAPPING mapping = {kRead, kWrite, 0, kRead | kWrite};
      PRIVILEGE_SET privileges;
      DWORD privilegesSize = sizeof(privileges);
      DWORD granted = 0;
      BOOL status = FALSE;
      if (::AccessCheck(&descriptor, impersonation, kRead, &mapping, &privileges, &privilegesSize, &granted, &status))
        admin = status;
    }
  }
  if (acl) ::LocalFree(acl);
  if (admins) ::FreeSid(admins);
  if (impersonation) ::CloseHandle(impersonation);
  ::CloseHandle(token);
  return admin;
}

// Walks the raw template: fixed part, menu field, class field, then the title. In an extended
// template with neither menu nor class the position goes 26, 28, 30, and the title starts at 30.
void LoadDialogCaption(CString& caption, const wchar_t* moduleFile, UINT id) {
  caption.Empty();
  // Only the module's resources are read: nothing of it may run here.
  HMODULE module = ::LoadLibraryExW(moduleFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return;
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
  const BYTE* data = found ? static_cast<const BYTE*>(::LockResource(::LoadResource(module, found))) : nullptr;
  const size_t size = found ? ::SizeofResource(module, found) : 0;
  if (data) {
    // DLGTEMPLATEEX starts with version 1 and signature 0xFFFF, and its
    // fixed part is 26 bytes; DLGTEMPLATE's is 18.
    const bool extended = size >= 4 && ReadWord(data) == 1 && ReadWord(data + 2) == 0xFFFF;
    size_t at = extended ? 26 : 18;
    if (at <= size && SkipNameField(data, size, &at) && SkipNameField(data, size, &at)) {
      std::wstring title;
      bool terminated = false;
      for (; at + 2 <= size; at += 2) {
        WORD c = ReadWord(data + at);
        if (c == 0) {
          terminated = true;
          break;
        }
        title += static_cast<wchar_t>(c);
      }
      // A title cut off by the end of the resource is dropped, so the caption stays empty.
      if (terminated) caption = title.c_str();
    }
  }
  ::FreeLibrary(module);
}

// Takes the caption from the system's own DLL, so it matches whatever language Windows is in.
// Without a caption the thread ends at once, since a search by class alone would hit every dialog
// on the desktop.
UINT HotplugDialogCloserThread(LPVOID param) {
  CKvUpdaterApp* app = static_cast<CKvUpdaterApp*>(param);
  wchar_t system[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  CString caption;
  LoadDialogCaption(caption, (std::wstring(system) + L"\\hotplug.dll").c_str(), kHotplugDialog);
  if (caption.IsEmpty()) return 0;
  // A wait of zero only polls the event; with the 25 ms sleep the thread notices a stop soon after
  // it is set.
  while (::WaitForSingleObject(app->GetHotplugStopEvent(), 0) != WAIT_OBJECT_0) {
    // Only dialogs of that caption, and only asked to close: a send could
    // hang this thread on another process's window.
    for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32770", caption.GetString()); w;
         w = ::FindWindowExW(nullptr, w, L"#32770", caption.GetString())) {
      ::PostMessageW(w, WM_CLOSE, 0, 0);
    }
    ::Sleep(25);
  }
  return 0;
}

HMODULE LoadUnicodeLayer() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means that the path was truncated, so its folder cannot be relied on.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring file(path, length);
  size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return nullptr;
  // Taking slash + 1 characters keeps the separator, so the DLL is loaded by its full path and not
  // looked up along the search path.
  return ::LoadLibraryW((file.substr(0, slash + 1) + L"kvunicow.dll").c_str());
}

void CKvUpdaterApp::StopHotplugCloser() {
  // Without a thread the event may still exist, because AfxBeginThread can fail after the event
  // was created.
  if (!m_hotplugThread) {
    if (m_hotplugStopEvent) ::CloseHandle(m_hotplugStopEvent);
    m_hotplugStopEvent = nullptr;
    return;
  }
  ::SetEvent(m_hotplugStopEvent);
  // After ten seconds without an end, both the event and the thread object are left alone, because
  // the thread may still use them.
  if (::WaitForSingleObject(m_hotplugThread->m_hThread, 10000) != WAIT_OBJECT_0) return;
  // Ended: its event and its thread object are no longer used.
  delete m_hotplugThread;
  m_hotplugThread = nullptr;
  ::CloseHandle(m_hotplugStopEvent);
  m_hotplugStopEvent = nullptr;
}
