// The program's main window: one dialog class in three layouts (minimal,
// standard, advanced), and the progress face the engine reports through.
#pragma once

#include <windows.h>

#include "bound_settings.h"
#include "color_static.h"
#include "main_dlg_details.h"
#include "gdi.h"
#include "progress.h"
#include "kv_types.h"

#include <vector>
#include "win_app.h"
#include "window.h"

class CKvUpdater;
class CKvUpdateRun;
struct KvStartOptions;

// Waits for a handle while serving what other threads send to this one, so
// that a thread sending to the dialog's windows is not held up by the wait:
// the wait's result (a mutex's WAIT_ABANDONED included).
DWORD KvWaitServingSends(HANDLE handle, DWORD waitMs);

class CKvUpdaterDlg : public CDialog, public CKvProgress {
  DECLARE_MESSAGE_MAP()
 public:
  enum Layout { LAYOUT_MINIMAL, LAYOUT_STANDARD, LAYOUT_ADVANCED };
  CKvUpdaterDlg(Layout layout, CKvUpdater* updater, CWnd* parent = nullptr);
  ~CKvUpdaterDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void InitDialogTexts();
  void EnableOptions(BOOL enable);

  // Progress face.
  void SetTotalSteps(int steps) override;
  void SetTaskIndexed(TaskCode code, int steps, int index) override;
  void SetTask(TaskCode code, int steps) override;
  int PumpIfNotQuit(int unused) override;
  int StepTotal() override;
  void ShowDeviceMode() override;
  int BeginDownloadUi() override;
  void EndProgress() override;

  void OnFormatDataAreaClicked();
  void OnFullMediaEraseClicked();
  void OnLanguageSelChange();
  void OnFileSystemSelChange();
  void OnShowDetails();
  void OnDownloadDetails() {}
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnPaint() override;
  HCURSOR OnQueryDragIcon() override { return static_cast<HCURSOR>(m_icon); }
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;

  // ---- device details display
  void InitDetailItems();
  void ClearDeviceDetails();
  void RefreshDeviceDetails();
  void ShowMediaDetails();
  void ShowDataAreaDetails();
  // 0 when both versions were determined, else the reported code.
  ErrorCode ShowVersions();
  void ShowResults();
  void DumpDetails(BOOL full);
  CKvDetailValues& GetDetailValues() { return m_detailValues; }
  CKvUpdater* GetUpdater() const { return m_updater; }
  BOOL IsLargeMedia() const { return m_largeMedia; }

  static CString GetLanguageName(LANGID id);

  BOOL IsAdvanced() const { return m_advanced; }
  BOOL IsMinimal() const { return m_minimal; }
  HANDLE GetQuitEvent() const { return m_quitEvent; }
  // The update run owns these while it lasts.
  void SetProgressMutex(HANDLE mutex) { m_progressMutex = mutex; }
  CColorStaticST& GetWarningLabel() { return m_warningLabel; }

  // ---- device watch and its threads
  void RefreshDevice();
  // From a device change (or the dialog's opening) until its search ended.
  BOOL IsDeviceSearchPending() const { return m_deviceChangeGate != 0; }
  // Sets the watch-exit and device-change events (and with `quit` the quit
  // event), then waits for the watch thread while serving what other
  // threads send to this one; TRUE when no watch thread is left.
  BOOL StopDeviceWatch(BOOL quit, DWORD waitMs);
  static DWORD WINAPI DeviceWatchThread(LPVOID dialog);
  static DWORD WINAPI SearchAnimationThread(LPVOID dialog);
  static DWORD WINAPI DownloadAnimationThread(LPVOID dialog);
  static UINT VistaAutoplayCloserThread(LPVOID dialog);
  void OnDestroy() override;
  // A failure reported on another thread, shown on this one.
  LRESULT OnHandedOverReport(WPARAM unused, LPARAM key);
  // ---- Start action and update run
  void OnStart();
  void OnClose();
  void OnCancel() override;
  void SetModal(BOOL modal) { m_modal = modal; }
  BOOL AutoStart();
  // A thread of the dialog outlived its bounded wait and may still use the
  // dialog and the run's objects.
  BOOL HasRunningThreads() const;
  // The whole run below the dialog, on the run that OnStart holds.
  ErrorCode RunUpdate(CKvUpdateRun* run);

 protected:
  CProgressCtrl m_totalProgress;
  CProgressCtrl m_taskProgress;
  CButton m_formatDataArea;
  CButton m_fullMediaErase;
  BOOL m_modal;
  HANDLE m_animationStopEvent;
  HANDLE m_watchThread;
  HANDLE m_watchExitEvent;
  HANDLE m_deviceChangeEvent;
  HANDLE m_quitEvent;
  HANDLE m_progressMutex;
  HICON m_icon;
  CKvUpdater* m_updater;
  u16 m_updateFlags;
  CFont m_warningFont;
  CColorStaticST m_warningLabel;
  volatile LONG m_deviceChangeGate;
  // The last watch search's status, for the automatic start that waited.
  volatile LONG m_watchStatus;
  // Show details holds the gate; a change meanwhile is searched for after.
  BOOL m_showingDetails;
  BOOL m_changeDuringDetails;
  BOOL m_advanced;
  BOOL m_minimal;
  BOOL m_driverInstalled;
  HANDLE m_vistaCloserStopEvent;
  int m_useLocalFiles;
  int m_recoveryMode;
  u32 m_boundResources;
  u32 m_languageCount;
  std::vector<WORD> m_languages;
  BOOL m_largeMedia;
  CWinThread* m_vistaCloserThread;
  CKvDetailValues m_detailValues;
  CComboBox m_languageCombo;
  CComboBox m_fileSystemCombo;

 private:
  LANGID m_firmwareLanguage;
  void SetItemString(int id, UINT stringId);
  void Log(const CString& text);
  void SetItemEnabled(int id, BOOL enable);
  void SetItemShown(int id, BOOL show);

  // ---- device watch and Start action
  BOOL StartDeviceWatch();
  BOOL IsQuitting() const;
  BOOL IsOpen() const { return m_hWnd && ::IsWindow(m_hWnd); }
  BOOL StartAnimation(LPTHREAD_START_ROUTINE proc);
  // The boxes and the command line, as the shared run takes them.
  KvStartOptions StartOptions() const;
  void StopAnimation();
  // Closes the animation's thread handle and stop event once it has ended.
  BOOL ReapAnimation();
  void ShutDown();
  HANDLE m_animationThread;
};
