// The application object's services: the long-lived objects of the run,
// reached from the whole interface; the one place where failures are
// shown and logged; the message pump that never blocks. Its start-up and
// run come with the program's entry point.
#pragma once

#include <windows.h>

#include <map>

#include "autoplay_reject.h"
#include "config_info.h"
#include "cstring.h"
#include "error_codes.h"
#include "globals.h"
#include "sync.h"
#include "win_app.h"

class CKvResource;
class CKvCmdLineProcessor;
class CKvLogger;
class CKvUpdater;
class CKvError;
class CKvUpdaterDlg;


// The exit code of the process: the last failing status of an update run.
extern int g_exitCode;

// A failure reported on a thread other than its parent window's is shown
// by the window's own thread: ReportError posts this message to the window
// with a key to the box to show. The application holds the report until
// the window takes it (TakeHandedOverReport) or goes
// (DropHandedOverReports): a message still queued for a window that is
// destroyed goes with it.
#define KV_WM_SHOW_REPORT (WM_APP + 0x100)
struct CKvHandedOverReport {
  int type;
  CString text;
  CString detail;
};

class CKvUpdaterApp : public CWinApp {
 public:
  CKvUpdaterApp();
  ~CKvUpdaterApp() override;

  void ReportError(ErrorCode code, CWnd* parent, BOOL logOnly);
  // The codes ReportError shows no box for.
  static bool IsQuietCode(ErrorCode code);
  void FormatErrorMessage(ErrorCode code, CString& text, CString& detail, BOOL forLog);
  BOOL PumpPendingMessages();

  CKvResource* GetResource() const { return m_resource; }
  CKvConfigInfo* GetConfig() const { return m_config; }
  CKvCmdLineProcessor* GetCmdLine() const { return m_cmdLine; }
  CKvLogger* GetLogger() const { return m_logger; }
  CKvUpdater* GetUpdater() const { return m_updater; }
  LANGID GetUserLanguage() const { return m_userLanguage; }
  DialogType GetDialogType() const { return m_dialogType; }
  CKvUpdaterDlg* GetDialog() const { return m_dialog; }
  // The updater's error record, or none before the updater exists.
  CKvError* GetErrorRecord() const;
  // What the start-up's scan of the raw command line found, for the time
  // before the command line is parsed.
  void SetSilentBeforeParse(BOOL silent) { m_silentBeforeParse = silent; }
  BOOL IsSilent() const;

  // Start-up and exit: InitInstance runs the whole program and returns
  // FALSE; ExitInstance gives the exit code.
  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL IsUserAdmin();
  ErrorCode CheckSingleInstance(CKvConfigInfo* config);
  BOOL ActivatePreviousInstance();
  void ChooseDialogType();
  HANDLE GetHotplugStopEvent() const { return m_hotplugStopEvent; }
  CAutoPlayReject& GetAutoPlayReject() { return m_autoPlayReject; }
  const KvAppMsgMapEntry* GetMessageMap() const override;
  // The report that `key` names, now the caller's to show and delete; null
  // when there is none (it went with its window).
  CKvHandedOverReport* TakeHandedOverReport(LPARAM key);
  // Frees the reports handed over to `window` and not yet taken.
  void DropHandedOverReports(HWND window);

 protected:
  // Owned, in this order; created by the start-up.
  CKvResource* m_resource;
  CKvConfigInfo* m_config;
  CKvCmdLineProcessor* m_cmdLine;
  CKvLogger* m_logger;
  CKvUpdater* m_updater;
  LANGID m_userLanguage;
  DialogType m_dialogType;
  CKvUpdaterDlg* m_dialog;
  CWinThread* m_hotplugThread;
  HANDLE m_hotplugStopEvent;
  CAutoPlayReject m_autoPlayReject;
  BOOL m_silentBeforeParse;
  // A thread of the dialog outlived its wait at exit: what it uses is kept.
  BOOL m_keepRunObjects;

 private:
  // A start-up failure: reported, and the process exits with it.
  BOOL EndStartup(ErrorCode code);
  void CreateRunObjects();
  void RunDialog();
  // Ends the hot-plug closer; its event and thread object go only once the
  // thread has ended.
  void StopHotplugCloser();
  // Posts the report to the window's thread; freed here when it cannot.
  void HandOverReport(HWND window, CKvHandedOverReport* report);
  struct HandedOver {
    HWND window;
    CKvHandedOverReport* report;
  };
  CCriticalSection m_handedOverLock;
  std::map<LPARAM, HandedOver> m_handedOver;
  LPARAM m_lastHandOverKey;
};

// The caption of dialog `id` in the resources of another module, read from
// its template (standard or extended form) within the resource's size;
// empty when the module, the resource or a caption is missing.
void LoadDialogCaption(CString& caption, const wchar_t* moduleFile, UINT id);
// Closes the system's hot-plug dialog while the application runs.
UINT HotplugDialogCloserThread(LPVOID app);
// The load hook of a Unicode layer: the layer's DLL from the program's
// folder, or null.
HMODULE LoadUnicodeLayer();

// The application object, or null before it is built.
CKvUpdaterApp* KvGetApp();

// String `id` of the resource service, or `fallback` when there is none or
// the string cannot be loaded.
CString KvGetString(UINT id, const CString& fallback = CString());
