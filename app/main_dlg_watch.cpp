// The main dialog's device watch: the thread that searches after every
// change of the device tree, the threads that accompany a search or an
// update, and the end of them all when the dialog closes.
#include "main_dlg.h"

#include <dbt.h>
#include <objbase.h>

#include "app_services.h"
#include "dialog_ids.h"
#include "globals.h"
#include "logger.h"
#include "message_box.h"
#include "updater.h"

namespace {

BOOL IsHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

const DWORD kThreadWaitMs = 3000;
const DWORD kClosingWaitMs = 10000;

// A pop-up of the system is a dialog; a post cannot hang this thread on a
// window of another process that does not answer.
void ClosePopupDialogs(const wchar_t* caption) {
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", caption); w; w = FindWindowExW(nullptr, w, L"#32770", caption)) {
    PostMessageW(w, WM_CLOSE, 0, 0);
  }
}

}  // namespace

DWORD KvWaitServingSends(HANDLE handle, DWORD waitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    DWORD left = spent >= waitMs ? 0 : waitMs - spent;
    DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return r;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    if (left == 0) return WaitForSingleObject(handle, 0);
  }
}

BOOL CKvUpdaterDlg::IsQuitting() const {
  return !IsHandle(m_quitEvent) || WaitForSingleObject(m_quitEvent, 0) != WAIT_TIMEOUT;
}

BOOL CKvUpdaterDlg::StartDeviceWatch() {
  if (!IsHandle(m_watchExitEvent) || !IsHandle(m_deviceChangeEvent) || !m_updater) return FALSE;
  m_watchThread = CreateThread(nullptr, 0, DeviceWatchThread, this, 0, nullptr);
  if (m_watchThread) return TRUE;
  m_watchThread = INVALID_HANDLE_VALUE;
  Log(L"Unable to start the device watch.");
  return FALSE;
}

BOOL CKvUpdaterDlg::StopDeviceWatch(BOOL quit, DWORD waitMs) {
  if (!IsHandle(m_watchThread)) return TRUE;
  if (quit && IsHandle(m_quitEvent)) SetEvent(m_quitEvent);
  SetEvent(m_watchExitEvent);
  SetEvent(m_deviceChangeEvent);
  if (KvWaitServingSends(m_watchThread, waitMs) != WAIT_OBJECT_0) return FALSE;
  CloseHandle(m_watchThread);
  m_watchThread = INVALID_HANDLE_VALUE;
  return TRUE;
}

DWORD WINAPI CKvUpdaterDlg::DeviceWatchThread(LPVOID param) {
  CKvUpdaterDlg* dlg = static_cast<CKvUpdaterDlg*>(param);
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  HANDLE change = dlg->m_deviceChangeEvent;
  HANDLE exit = dlg->m_watchExitEvent;
  // Any other wait result (a handle that went bad) ends the watch: waiting
  // again would spin.
  while (WaitForSingleObject(change, INFINITE) == WAIT_OBJECT_0 && WaitForSingleObject(exit, 0) == WAIT_TIMEOUT) {
    dlg->RefreshDevice();
    InterlockedDecrement(&dlg->m_deviceChangeGate);
  }
  CoUninitialize();
  return 0;
}

BOOL CKvUpdaterDlg::OnDeviceChange(UINT eventType, DWORD_PTR data) {
  (void)data;
  if (eventType != DBT_DEVNODES_CHANGED || !IsHandle(m_watchThread)) return TRUE;
  // A watch that was told to leave takes no more searches: the gate would
  // stay closed behind it.
  if (WaitForSingleObject(m_watchExitEvent, 0) != WAIT_TIMEOUT) return TRUE;
  if (InterlockedCompareExchange(&m_deviceChangeGate, 1, 0) != 0) {
    // A search pending or running sees this change too; Show details does not.
    if (m_showingDetails) m_changeDuringDetails = TRUE;
    return TRUE;
  }
  if (!m_minimal) SetItemEnabled(IDC_SHOW_DETAILS, FALSE);
  SetItemEnabled(IDC_START, FALSE);
  EnableOptions(FALSE);
  CWaitCursor wait;
  // The device settles meanwhile.
  Sleep(3000);
  SetEvent(m_deviceChangeEvent);
  return TRUE;
}

BOOL CKvUpdaterDlg::StartAnimation(LPTHREAD_START_ROUTINE proc) {
  // One left running by an earlier wait keeps its stop event.
  if (!ReapAnimation() && IsHandle(m_animationThread)) CloseHandle(m_animationThread);
  m_animationThread = nullptr;
  m_animationStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_animationStopEvent) return FALSE;
  m_animationThread = CreateThread(nullptr, 0, proc, this, 0, nullptr);
  if (m_animationThread) return TRUE;
  CloseHandle(m_animationStopEvent);
  m_animationStopEvent = nullptr;
  return FALSE;
}

void CKvUpdaterDlg::StopAnimation() {
  if (!IsHandle(m_animationThread)) return;
  SetEvent(m_animationStopEvent);
  Sleep(0);
  KvWaitServingSends(m_animationThread, kThreadWaitMs);
  ReapAnimation();
}

BOOL CKvUpdaterDlg::ReapAnimation() {
  if (!IsHandle(m_animationThread)) return TRUE;
  if (WaitForSingleObject(m_animationThread, 0) != WAIT_OBJECT_0) return FALSE;
  CloseHandle(m_animationThread);
  m_animationThread = nullptr;
  if (IsHandle(m_animationStopEvent)) CloseHandle(m_animationStopEvent);
  m_animationStopEvent = nullptr;
  return TRUE;
}

void CKvUpdaterDlg::RefreshDevice() {
  if (IsQuitting()) return;
  // A search still running has no outcome yet, whatever the last one had.
  InterlockedExchange(&m_watchStatus, ERR_SUCCESS);
  if (!m_minimal) SetItemEnabled(IDC_SHOW_DETAILS, FALSE);
  StartAnimation(SearchAnimationThread);
  OsKind kind = CKvGlobals::GetOsKind();
  if (kind == OS_VISTA || kind == OS_VISTA64) {
    m_vistaCloserStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_vistaCloserStopEvent) {
      m_vistaCloserThread = AfxBeginThread(VistaAutoplayCloserThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
      if (m_vistaCloserThread) {
        // The wait below needs the handle: the object must not go with the thread.
        m_vistaCloserThread->m_bAutoDelete = FALSE;
        m_vistaCloserThread->ResumeThread();
      } else {
        CloseHandle(m_vistaCloserStopEvent);
        m_vistaCloserStopEvent = nullptr;
      }
    }
  }

  ErrorCode status = m_updater->FindDevice(0);
  InterlockedExchange(&m_watchStatus, status);

  if (m_vistaCloserThread) {
    SetEvent(m_vistaCloserStopEvent);
    Sleep(0);
    // One still running keeps its thread object and its stop event.
    if (WaitForSingleObject(m_vistaCloserThread->m_hThread, kThreadWaitMs) == WAIT_OBJECT_0) {
      CloseHandle(m_vistaCloserStopEvent);
      delete m_vistaCloserThread;
    }
    m_vistaCloserThread = nullptr;
    m_vistaCloserStopEvent = nullptr;
  }
  StopAnimation();

  // A closing dialog is left alone, here and at every step below.
  if (IsQuitting()) return;
  if (m_taskCode != TASK_SEARCHING && m_taskCode != TASK_SWITCHING_MODE) {
    SetTask(TASK_NONE, 0);
    m_taskProgress.SetPos(0);
    if (!m_minimal) m_totalProgress.SetPos(0);
  }
  // Reported by the dialog's own thread: ReportError hands a box over.
  if (status != ERR_SUCCESS && KvGetApp()) KvGetApp()->ReportError(status, this, FALSE);
  if (IsQuitting()) return;
  ErrorCode versions = ShowVersions();
  if (IsQuitting()) return;
  if (!m_updater->IsDeviceFound()) {
    SetDlgItemText(IDC_CURRENT_VERSION, L"");
    EnableOptions(FALSE);
    SetItemEnabled(IDC_START, FALSE);
    if (m_taskCode == TASK_SEARCHING || m_taskCode == TASK_SWITCHING_MODE) SetTask(TASK_CONNECT_DEVICE, 0);
    ClearDeviceDetails();
  } else if (versions == ERR_SUCCESS) {
    RefreshDeviceDetails();
    ShowMediaDetails();
    ShowDataAreaDetails();
    if (IsQuitting()) return;
    EnableOptions(TRUE);
    SetItemEnabled(IDC_START, TRUE);
    SetTask(TASK_READY, 0);
    Log(L"START button enabled.");
  }
  DeviceMode mode = m_updater->GetDeviceMode();
  if (m_updater->IsDeviceFound() || mode == MODE_RECOVERY_CLASS || mode == MODE_HID) m_updater->CloseDevices();
  if (IsQuitting()) return;
  if (!m_minimal) SetItemEnabled(IDC_SHOW_DETAILS, TRUE);
  if (KvGetApp()) KvGetApp()->PumpPendingMessages();
}

DWORD WINAPI CKvUpdaterDlg::SearchAnimationThread(LPVOID param) {
  CKvUpdaterDlg* dlg = static_cast<CKvUpdaterDlg*>(param);
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  HANDLE stop = dlg->m_animationStopEvent;
  dlg->SetTotalSteps(1);
  dlg->SetTask(TASK_SEARCHING, 10);
  while (WaitForSingleObject(stop, 600) == WAIT_TIMEOUT && !dlg->IsQuitting()) {
    dlg->m_taskProgress.StepIt();
    dlg->PumpIfNotQuit(1);
  }
  if (!dlg->IsQuitting()) dlg->m_taskProgress.SetPos(0);
  CoUninitialize();
  return 0;
}

DWORD WINAPI CKvUpdaterDlg::DownloadAnimationThread(LPVOID param) {
  CKvUpdaterDlg* dlg = static_cast<CKvUpdaterDlg*>(param);
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
  HANDLE stop = dlg->m_animationStopEvent;
  HANDLE mutex = dlg->m_progressMutex;
  dlg->m_taskProgress.SetRange(0, 12);
  dlg->m_taskProgress.SetStep(1);
  dlg->m_taskProgress.SetPos(0);
  // The bar wraps from 12 to 0 as it steps: it cycles while the run lasts.
  while (WaitForSingleObject(stop, 500) == WAIT_TIMEOUT && !dlg->IsQuitting()) {
    DWORD r = WaitForSingleObject(mutex, 1000);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      dlg->m_taskProgress.StepIt();
      ReleaseMutex(mutex);
    }
  }
  DWORD r = WaitForSingleObject(mutex, 1000);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    if (!dlg->IsQuitting()) dlg->m_taskProgress.SetPos(0);
    ReleaseMutex(mutex);
  }
  CoUninitialize();
  return 0;
}

UINT CKvUpdaterDlg::VistaAutoplayCloserThread(LPVOID param) {
  HANDLE stop = static_cast<CKvUpdaterDlg*>(param)->m_vistaCloserStopEvent;
  // The pop-ups a re-enumerating player raises while the search runs.
  while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    ClosePopupDialogs(L"Microsoft Windows");
    Sleep(25);
  }
  return 0;
}

// Serves closing, cancelling and destroying alike. Nothing a thread still
// running may use is closed: what it holds stays open.
void CKvUpdaterDlg::ShutDown() {
  BOOL watchEnded = StopDeviceWatch(TRUE, kClosingWaitMs);
  // A watch still running starts and stops the animation itself.
  BOOL animationEnded = watchEnded && ReapAnimation();
  if (animationEnded && IsHandle(m_progressMutex)) {
    CloseHandle(m_progressMutex);
    m_progressMutex = INVALID_HANDLE_VALUE;
  }
  if (watchEnded && animationEnded && IsHandle(m_quitEvent)) {
    if (m_updater && m_updater->m_stopEvent == m_quitEvent) m_updater->m_stopEvent = nullptr;
    CloseHandle(m_quitEvent);
    m_quitEvent = nullptr;
  }
}

void CKvUpdaterDlg::OnDestroy() {
  ShutDown();
  // Reports handed over to a window that goes unshown are only dropped.
  if (KvGetApp()) KvGetApp()->DropHandedOverReports(m_hWnd);
  CDialog::OnDestroy();
}

LRESULT CKvUpdaterDlg::OnHandedOverReport(WPARAM unused, LPARAM key) {
  (void)unused;
  CKvHandedOverReport* r = KvGetApp() ? KvGetApp()->TakeHandedOverReport(key) : nullptr;
  if (!r) return 0;
  ShowMessage(r->type, r->text, r->detail, this);
  delete r;
  return 0;
}

BOOL CKvUpdaterDlg::HasRunningThreads() const {
  HANDLE threads[] = {m_watchThread, m_animationThread, m_vistaCloserThread ? m_vistaCloserThread->m_hThread : nullptr};
  for (HANDLE h : threads) {
    if (IsHandle(h) && WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return TRUE;
  }
  return FALSE;
}
