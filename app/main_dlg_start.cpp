// The main dialog's Start action and the update run below it, the automatic
// start, and the ways the dialog ends.
#include "main_dlg.h"

#include "app_services.h"
#include "build_settings.h"
#include "cmdline.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "logger.h"
#include "message_box.h"
#include "resource.h"
#include "update_run.h"
#include "updater.h"

namespace {

BOOL IsHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

const DWORD kThreadWaitMs = 3000;

CKvCmdLineProcessor* CmdLine() { return KvGetApp() ? KvGetApp()->GetCmdLine() : nullptr; }

void Report(ErrorCode code, CWnd* parent) {
  if (KvGetApp()) KvGetApp()->ReportError(code, parent, FALSE);
}

BOOL IsEnabled(CWnd* dialog, int id) {
  CWnd* item = dialog->GetDlgItem(id);
  return item && item->IsWindowEnabled();
}

int Ask(UINT stringId, CWnd* parent) {
  CString text;
  if (KvGetApp() && KvGetApp()->GetResource()) KvGetApp()->GetResource()->GetString(stringId, text, FALSE);
  return ShowPlainMessageBox(KV_MSG_QUESTION, text, parent);
}

// What the shared run asks of the dialog: its questions, its check boxes,
// its bars, its reports and its pump.
class CDialogUpdateHost : public CKvUpdateHost {
 public:
  explicit CDialogUpdateHost(CKvUpdaterDlg* dialog) : m_dialog(dialog) {}
  int Ask(UINT stringId) override { return ::Ask(stringId, m_dialog); }
  void SearchEnded() override {
    SetPos(IDC_TASK_PROGRESS);
    if (!m_dialog->IsMinimal()) SetPos(IDC_TOTAL_PROGRESS);
  }
  void FormatAccepted(BOOL fullErase) override {
    if (m_dialog->IsMinimal()) return;
    ::CheckDlgButton(m_dialog->m_hWnd, IDC_FORMAT_DATA_AREA, BST_CHECKED);
    if (!m_dialog->IsAdvanced()) return;
    if (CWnd* combo = m_dialog->GetDlgItem(IDC_FILE_SYSTEM_COMBO)) combo->EnableWindow(TRUE);
    if (fullErase) ::CheckDlgButton(m_dialog->m_hWnd, IDC_FULL_MEDIA_ERASE, BST_CHECKED);
  }
  void Report(ErrorCode code) override { ::Report(code, m_dialog); }
  void Pump() override {
    if (KvGetApp()) KvGetApp()->PumpPendingMessages();
  }

 private:
  void SetPos(int id) {
    if (CWnd* bar = m_dialog->GetDlgItem(id)) bar->SendMessage(PBM_SETPOS, 0);
  }
  CKvUpdaterDlg* m_dialog;
};

}  // namespace

void CKvUpdaterDlg::OnStart() {
  // Start is disabled while a run lasts; a click that arrives anyway waits
  // for no second run inside the first.
  if (IsBusy()) return;
  CWaitCursor wait;
  Log(L"<User clicked START.>");
  // The run and a new watch use the updater: only once the old thread is gone.
  if (!StopDeviceWatch(FALSE, kThreadWaitMs)) {
    g_exitCode = ERR_UNKNOWN;
    Report(ERR_UNKNOWN, this);
    if (CmdLine() && CmdLine()->m_autoquit) OnClose();
    return;
  }
  CKvCmdLineProcessor* cmd = CmdLine();
  CKvConfigInfo* config = m_updater->GetConfigInfo();
  CDialogUpdateHost host(this);
  CKvUpdateRun run(m_updater, &host);
  if (!run.ConfirmFormat(StartOptions())) return;
  DumpDetails(TRUE);
  ErrorCode status = BeginDownloadUi();
  if (status != ERR_SUCCESS) {
    g_exitCode = status;
    return;
  }
  m_updateFlags = 0;
  m_progressMutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (!m_progressMutex) m_progressMutex = INVALID_HANDLE_VALUE;
  if (IsHandle(m_progressMutex)) StartAnimation(DownloadAnimationThread);

  status = RunUpdate(&run);

  StopAnimation();
  // A thread left running still steps under the mutex.
  if (!IsHandle(m_animationThread) && IsHandle(m_progressMutex)) {
    CloseHandle(m_progressMutex);
    m_progressMutex = INVALID_HANDLE_VALUE;
  }
  if (status != ERR_SUCCESS) {
    g_exitCode = status;
    Report(status, this);
  }
  if (status == ERR_NEED_RECOVERY_MODE) {
    Log(L"Waiting for user to put device in recovery-mode manually...");
    ResetEvent(m_watchExitEvent);
    ResetEvent(m_deviceChangeEvent);
    // A change served while the old watch was leaving closed the gate.
    InterlockedExchange(&m_deviceChangeGate, 0);
    SetTask(TASK_CONNECT_DEVICE, 0);
    StartDeviceWatch();
  } else {
    ShowResults();
  }
  run.ResetChip();
  EndProgress();
  if (status == ERR_SUCCESS) {
    SetTask(TASK_COMPLETE, 1);
    PumpIfNotQuit(1);
    u16 chip = 0xFFFF;
    if (m_updater->GetChipMajorRevId(&chip) != ERR_SUCCESS) chip = 0xFFFF;
    const UpdateFlags erasing = UPDATE_FORMAT_DATA | UPDATE_ERASE_MEDIA | UPDATE_REWRITE_TABLE;
    if (chip < KV_FIRST_K2XX_CHIP_ID && !(cmd && cmd->m_autoquit) && config && config->IsDatabaseNoticeEnabled() &&
        (m_updateFlags & erasing)) {
      CString notice;
      if (KvGetApp() && KvGetApp()->GetResource()) KvGetApp()->GetResource()->GetString(3636, notice, FALSE);
      ShowPlainMessageBox(KV_MSG_INFORMATION, notice, this);
    }
  } else if (status != ERR_NEED_RECOVERY_MODE) {
    SetTask(TASK_ERROR, 1);
    PumpIfNotQuit(1);
  }
  if (cmd && cmd->m_autoquit) OnClose();
}

BOOL CKvUpdaterDlg::AutoStart() {
  CKvCmdLineProcessor* cmd = CmdLine();
  // A dialog closed meanwhile has nothing left to start.
  for (int i = 0; i < 600 && IsOpen() && !IsEnabled(this, IDC_START); ++i) {
    Sleep(100);
    if (KvGetApp()) KvGetApp()->PumpPendingMessages();
  }
  if (IsOpen() && IsEnabled(this, IDC_START)) {
    OnStart();
    return TRUE;
  }
  // A run that is to end by itself ends here too rather than never, with
  // the search's own failure where it had one: that one was shown already.
  // A code that shows no box is no failure the user has seen.
  if (cmd && cmd->m_autoquit) {
    ErrorCode watched = static_cast<ErrorCode>(m_watchStatus);
    if (CKvUpdaterApp::IsQuietCode(watched)) watched = ERR_SUCCESS;
    g_exitCode = watched != ERR_SUCCESS ? watched : ERR_NOT_CONNECTED_START;
    if (!IsOpen()) {
      if (KvGetApp()) KvGetApp()->ReportError(static_cast<ErrorCode>(g_exitCode), nullptr, TRUE);
      return FALSE;
    }
    if (watched == ERR_SUCCESS) Report(ERR_NOT_CONNECTED_START, this);
    OnClose();
  }
  return FALSE;
}

void CKvUpdaterDlg::OnClose() {
  // Only a message the disabled Close button could not have sent reaches
  // here during a run: ending the dialog would pull it from under the run.
  if (IsBusy()) return;
  Log(L"<User clicked CLOSE.>");
  ShutDown();
  if (m_modal) {
    CDialog::OnOK();
  } else {
    DestroyWindow();
  }
}

void CKvUpdaterDlg::OnCancel() {
  if (IsBusy()) return;
  ShutDown();
  if (m_modal) {
    CDialog::OnCancel();
  } else {
    DestroyWindow();
  }
}

ErrorCode CKvUpdaterDlg::RunUpdate(CKvUpdateRun* run) {
  KvStartOptions options = StartOptions();
  ErrorCode status = run->ComputeUpdateFlags(&options);
  m_updateFlags = run->GetFlags();
  if (status != ERR_SUCCESS || m_updateFlags == 0) return status;
  status = run->Update();
  run->NotifyMediaInserted();
  ShowVersions();
  status = run->Finish(status);
  m_updateFlags = run->GetFlags();
  return status;
}

KvStartOptions CKvUpdaterDlg::StartOptions() const {
  CKvCmdLineProcessor* cmd = CmdLine();
  KvStartOptions options{};
  options.layout = m_minimal ? DIALOG_MINIMAL : m_advanced ? DIALOG_ADVANCED : DIALOG_STANDARD;
  options.formatDataArea = !m_minimal && m_formatDataArea.GetCheck() == BST_CHECKED;
  options.fullMediaErase = m_advanced && m_fullMediaErase.GetCheck() == BST_CHECKED;
  options.eraseMedia = cmd && cmd->m_eraseMedia;
  options.useDefaults = cmd && cmd->m_default;
  options.recover2dd = cmd && cmd->m_recover2dd;
  return options;
}
