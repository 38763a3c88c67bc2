#include "main_dlg.h"

#include "about_dlg.h"
#include "app_services.h"
#include "cmdline.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "driver_install.h"
#include "kv_format.h"
#include "logger.h"
#include "message_box.h"
#include "resource.h"
#include "updater.h"
#include "version_dlg.h"
#include "win_app.h"

namespace {

// Indexed by the constructor's layout argument, so the order has to follow the values of Layout.
const UINT kTemplates[] = {IDD_UPDATER_MINIMAL, IDD_UPDATER_STANDARD, IDD_UPDATER_ADVANCED};

CKvResource* Resource() { return KvGetApp() ? KvGetApp()->GetResource() : nullptr; }
CKvCmdLineProcessor* CmdLine() { return KvGetApp() ? KvGetApp()->GetCmdLine() : nullptr; }

}  // namespace

BEGIN_MESSAGE_MAP(CKvUpdaterDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_START, OnStart)
ON_BN_CLICKED(IDC_FORMAT_DATA_AREA, OnFormatDataAreaClicked)
ON_BN_CLICKED(IDC_FULL_MEDIA_ERASE, OnFullMediaEraseClicked)
ON_BN_CLICKED(IDOK, OnClose)
ON_BN_CLICKED(IDC_DOWNLOAD_DETAILS, OnDownloadDetails)
ON_BN_CLICKED(IDC_SHOW_DETAILS, OnShowDetails)
ON_CBN_SELCHANGE(IDC_LANGUAGE_COMBO, OnLanguageSelChange)
ON_CBN_SELCHANGE(IDC_FILE_SYSTEM_COMBO, OnFileSystemSelChange)
ON_WM_DEVICECHANGE()
ON_WM_DESTROY()
ON_MESSAGE(KV_WM_SHOW_REPORT, OnHandedOverReport)
END_MESSAGE_MAP()

CKvUpdaterDlg::CKvUpdaterDlg(Layout layout, CKvUpdater* updater, CWnd* parent)
    : CDialog(kTemplates[layout], parent),
      CKvProgress("CKvProgress"),
      m_modal(0),
      m_animationStopEvent(nullptr),
      m_watchThread(INVALID_HANDLE_VALUE),
      m_watchExitEvent(INVALID_HANDLE_VALUE),
      m_deviceChangeEvent(INVALID_HANDLE_VALUE),
      m_quitEvent(nullptr),
      m_progressMutex(INVALID_HANDLE_VALUE),
      m_icon(nullptr),
      m_updater(updater),
      m_updateFlags(0),
      m_deviceChangeGate(1),
      m_watchStatus(ERR_SUCCESS),
      m_showingDetails(FALSE),
      m_changeDuringDetails(FALSE),
      m_advanced(layout == LAYOUT_ADVANCED),
      m_minimal(layout == LAYOUT_MINIMAL),
      m_driverInstalled(FALSE),
      m_vistaCloserStopEvent(nullptr),
      m_useLocalFiles(1),
      m_recoveryMode(0),
      m_boundResources(0),
      m_languageCount(0),
      m_largeMedia(FALSE),
      m_vistaCloserThread(nullptr),
      m_firmwareLanguage(0),
      m_animationThread(nullptr) {
  if (CKvResource* r = Resource()) r->LoadIcon(IDR_MAINFRAME, &m_icon);
}

CKvUpdaterDlg::~CKvUpdaterDlg() {
  // The window goes while the whole object is there to stop its threads.
  if (m_hWnd && ::IsWindow(m_hWnd) && GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId()) {
    DestroyWindow();
  }
  ShutDown();
  // An animation that outlived the waits for it still uses this object.
  // Told to stop, it ends by itself: each of its waits is bounded.
  if (!ReapAnimation()) {
    if (m_animationStopEvent && m_animationStopEvent != INVALID_HANDLE_VALUE) SetEvent(m_animationStopEvent);
    while (!ReapAnimation()) KvWaitServingSends(m_animationThread, 1000);
    if (m_progressMutex && m_progressMutex != INVALID_HANDLE_VALUE) CloseHandle(m_progressMutex);
    m_progressMutex = INVALID_HANDLE_VALUE;
  }
  // The warning font lives as long as the dialog.
  m_warningFont.DeleteObject();
  // A watch thread that outlived every wait may still wait on these.
  if (m_watchThread != INVALID_HANDLE_VALUE) return;
  HANDLE* handles[] = {&m_quitEvent, &m_watchExitEvent, &m_deviceChangeEvent};
  for (HANDLE* h : handles) {
    if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
  }
}

void CKvUpdaterDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // Binding a control the template lacks would fail, so each group is bound only for layouts that
  // use it. The warning label is not bound here: InitDialogTexts subclasses it.
  if (!m_minimal) {
    DDX_Control(dx, IDC_FORMAT_DATA_AREA, m_formatDataArea);
    DDX_Control(dx, IDC_TOTAL_PROGRESS, m_totalProgress);
  }
  if (m_advanced) {
    DDX_Control(dx, IDC_FULL_MEDIA_ERASE, m_fullMediaErase);
    DDX_Control(dx, IDC_LANGUAGE_COMBO, m_languageCombo);
    DDX_Control(dx, IDC_FILE_SYSTEM_COMBO, m_fileSystemCombo);
  }
  DDX_Control(dx, IDC_TASK_PROGRESS, m_taskProgress);
}

// The start-up steps short of the device watch, which starts the first
// search.
BOOL CKvUpdaterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CWaitCursor wait;
  CKvConfigInfo* config = m_updater ? m_updater->GetConfigInfo() : nullptr;
  if (HMENU sysMenu = GetSystemMenu(FALSE)) {
    std::wstring title;
    if (config) config->GetAboutTitle(&title);
    CMenu menu(sysMenu);
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, IDM_ABOUTBOX, (L"&" + title).c_str());
  }
  SetIcon(m_icon, TRUE);
  SetIcon(m_icon, FALSE);
  InitDetailItems();

  CKvBoundSettings settings(config);
  settings.LoadResourceSettings();
  m_useLocalFiles = settings.GetUseLocalFiles();
  m_recoveryMode = settings.GetRecoveryMode();
  m_boundResources = settings.GetBoundResources();
  m_languageCount = settings.GetLanguageCount();
  m_languages.clear();
  for (u32 i = 0; i < m_languageCount; ++i) m_languages.push_back(settings.GetLanguage(i));
  if (config) {
    if (m_useLocalFiles == 0) config->SetUseLocalFiles(0);
    config->SetRecoveryModeOption(m_recoveryMode);
  }
  CKvRecoveryDriver driver(&settings, KvGetApp() ? KvGetApp()->GetLogger() : nullptr);
  m_driverInstalled = driver.IsRecoveryDriverInstalled();
  if (!m_driverInstalled) driver.InstallRecoveryDriver();

  InitDialogTexts();

  m_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_watchExitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_deviceChangeEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (m_updater) m_updater->m_stopEvent = m_quitEvent;
  // The device-change event starts set: the first search begins at once.
  StartDeviceWatch();
  return TRUE;
}

void CKvUpdaterDlg::SetItemString(int id, UINT stringId) {
  CWnd* item = GetDlgItem(id);
  if (!item) return;
  CString text;
  item->GetWindowText(text);
  item->SetWindowText(KvGetString(stringId, text));
}

void CKvUpdaterDlg::SetItemEnabled(int id, BOOL enable) {
  if (CWnd* w = GetDlgItem(id)) w->EnableWindow(enable);
}

void CKvUpdaterDlg::SetItemShown(int id, BOOL show) {
  if (CWnd* w = GetDlgItem(id)) w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CKvUpdaterDlg::Log(const CString& text) {
  if (KvGetApp() && KvGetApp()->GetLogger()) KvGetApp()->GetLogger()->Log(text);
}

void CKvUpdaterDlg::InitDialogTexts() {
  CKvConfigInfo* config = m_updater ? m_updater->GetConfigInfo() : nullptr;
  CKvCmdLineProcessor* cmd = CmdLine();
  m_firmwareLanguage = GetUserDefaultLangID();
  int formatDefault = 0;
  if (config) config->GetFormatDataAreaDefault(&formatDefault);

  if (CKvResource* r = Resource()) SetWindowText(r->GetProductName());
  SetItemString(IDC_CURRENT_VERSION_LABEL, 3141);
  SetItemString(IDC_UPGRADE_VERSION_LABEL, 3142);
  SetItemString(IDC_START, 3146);
  SetItemEnabled(IDC_START, FALSE);
  SetItemString(IDOK, 3147);

  if (!m_minimal) {
    SetItemString(IDC_FORMAT_DATA_AREA, 3145);
    SetItemString(IDC_DOWNLOAD_OPTIONS_GROUP, 1153);
    if (formatDefault || (cmd && (cmd->m_format || cmd->m_eraseMedia))) {
      m_formatDataArea.SetCheck(BST_CHECKED);
      if (m_advanced) m_fileSystemCombo.EnableWindow(TRUE);
    }
    SetItemString(IDC_VERSION_GROUP, 3154);
    SetItemString(IDC_SHOW_DETAILS, 3143);
    if (config && config->IsCustomSupport()) {
      SetItemShown(IDC_SHOW_DETAILS, FALSE);
      SetItemEnabled(IDC_SHOW_DETAILS, FALSE);
    }
    SetItemString(IDC_DISCONNECT_WARNING, 3637);
    m_warningLabel.SubclassDlgItem(IDC_DISCONNECT_WARNING, this);
    LOGFONTW font{};
    HFONT current = reinterpret_cast<HFONT>(m_warningLabel.SendMessage(WM_GETFONT));
    if (current && GetObjectW(current, sizeof(font), &font)) {
      font.lfHeight = -12;
      font.lfWeight = 600;
      if (m_warningFont.CreateFontIndirect(&font)) m_warningLabel.SetFont(&m_warningFont, TRUE);
    }
    m_warningLabel.SetBlinkTextColors(RGB(128, 0, 0), RGB(255, 0, 0));
  }

  if (m_advanced) {
    SetItemShown(IDC_DOWNLOAD_DETAILS, FALSE);
    ClearDeviceDetails();
    SetItemString(IDC_UPDATER_INFO_GROUP, 1127);
    SetItemString(IDC_UPDATER_VERSION_LABEL, 1130);
    if (CKvResource* r = Resource()) m_detailValues[DETAIL_PROGRAM_VERSION] = r->GetVersionString();
    SetDlgItemText(IDC_UPDATER_VERSION_VALUE, m_detailValues[DETAIL_PROGRAM_VERSION]);
    SetItemString(IDC_BASE_SDK_LABEL, 1133);
    std::wstring sdk;
    u16 vid = 0, pid = 0;
    if (config) {
      config->GetSdkVersion(&sdk);
      config->GetMtpVid(&vid);
      config->GetMtpPid(&pid);
    }
    m_detailValues[DETAIL_SDK_VERSION] = sdk;
    m_detailValues[DETAIL_USB_IDS] = KvFormat(L"%04X_%04X", vid, pid);
    m_detailValues[DETAIL_BOUND_RESOURCES] = KvFormat(L"%u", m_boundResources);
    SetDlgItemText(IDC_UPDATER_SDK_VALUE, m_detailValues[DETAIL_SDK_VERSION]);
    SetDlgItemText(IDC_USB_VID_PID_VALUE, m_detailValues[DETAIL_USB_IDS]);
    SetItemString(IDC_BOUND_RESOURCES_LABEL, 1135);
    SetDlgItemText(IDC_BOUND_RESOURCES_VALUE, m_detailValues[DETAIL_BOUND_RESOURCES]);
    const struct {
      int id;
      UINT text;
    } labels[] = {{IDC_DEVICE_DETAILS_GROUP, 1136}, {IDC_CHIP_ID_LABEL, 1137},      {IDC_ROM_REV_LABEL, 1138},
                  {IDC_EXTERNAL_RAM_LABEL, 1139},   {IDC_VIRTUAL_RAM_LABEL, 1140},  {IDC_SERIAL_NUMBER_LABEL, 1147},
                  {IDC_DEVICE_MODE_LABEL, 1141},    {IDC_PROTOCOL_VERSION_LABEL, 1166},
                  {IDC_MEDIA_DETAILS_GROUP, 1142},  {IDC_MEDIA_TYPE_LABEL, 1143}};
    for (auto& l : labels) SetItemString(l.id, l.text);
    const int hidden[] = {IDC_CHIP_SELECTS_LABEL, IDC_MANUFACTURER_LABEL, IDC_CELL_TYPE_LABEL,
                          IDC_NAND_ID_LABEL,      IDC_CAPACITY_LABEL,     IDC_PAGE_SIZE_LABEL};
    for (int id : hidden) SetItemShown(id, FALSE);
    const struct {
      int id;
      UINT text;
    } more[] = {{IDC_DATA_AREA_GROUP, 1148},   {IDC_FREE_SPACE_LABEL, 1152}, {IDC_DATA_FS_LABEL, 1149},
                {IDC_SECTOR_COUNT_LABEL, 1150}, {IDC_SECTOR_SIZE_LABEL, 1151}, {IDC_FULL_MEDIA_ERASE, 1155},
                {IDC_LANGUAGE_LABEL, 1154}};
    for (auto& l : more) SetItemString(l.id, l.text);
    if (cmd && cmd->m_eraseMedia) m_fullMediaErase.SetCheck(BST_CHECKED);
    SetItemString(IDC_FILE_SYSTEM_LABEL, 1149);
    m_fileSystemCombo.ResetContent();
    m_fileSystemCombo.AddString(KvGetString(1156, L"Default"));
    m_fileSystemCombo.AddString(L"FAT");
    m_fileSystemCombo.AddString(L"FAT32");
    for (int i = 0; i < 3; ++i) m_fileSystemCombo.SetItemData(i, static_cast<DWORD_PTR>(i));
    m_fileSystemCombo.SetCurSel(config ? config->GetFileSystemType() : 0);
    if (m_formatDataArea.GetCheck() != BST_CHECKED) m_fileSystemCombo.EnableWindow(FALSE);
    m_totalProgress.SetRange(0, 16);
    m_totalProgress.SetStep(1);
    if (m_languageCount > 0) {
      SetItemString(IDC_LANGUAGE_LABEL, 1154);
      LANGID wanted = cmd ? cmd->m_language : 0;
      LANGID user = GetUserDefaultLangID();
      int chosen = 0;
      for (size_t i = 0; i < m_languages.size(); ++i) {
        LANGID id = m_languages[i];
        int at = m_languageCombo.AddString(GetLanguageName(id));
        m_languageCombo.SetItemData(at, id);
        bool match = wanted ? id == wanted : (id & 0x3FF) == (user & 0x3FF);
        if (match) chosen = static_cast<int>(i);
      }
      if (!m_languages.empty() && m_languages.back() != 0) {
        m_languageCombo.SetCurSel(chosen);
        m_firmwareLanguage = static_cast<LANGID>(m_languageCombo.GetItemData(chosen));
      }
    } else {
      m_languageCombo.ShowWindow(SW_HIDE);
      m_languageCombo.EnableWindow(FALSE);
      SetItemShown(IDC_LANGUAGE_LABEL, FALSE);
    }
  }
  // Every layout starts with its options disabled; the device search
  // enables them for a ready player.
  EnableOptions(FALSE);
  if (m_updater) m_updater->SetLanguage(m_firmwareLanguage);
}

void CKvUpdaterDlg::EnableOptions(BOOL enable) {
  if (m_minimal) return;
  m_formatDataArea.EnableWindow(enable);
  if (!m_advanced) return;
  m_fullMediaErase.EnableWindow(enable);
  SetItemEnabled(IDC_FILE_SYSTEM_LABEL, enable);
  m_fileSystemCombo.EnableWindow(enable);
  SetItemEnabled(IDC_LANGUAGE_LABEL, enable);
  m_languageCombo.EnableWindow(enable);
}

void CKvUpdaterDlg::OnFormatDataAreaClicked() {
  if (m_minimal) return;
  if (m_formatDataArea.GetCheck() == BST_CHECKED) {
    if (m_advanced) {
      m_fileSystemCombo.EnableWindow(TRUE);
    } else {
      CString question = KvGetString(3162, CString());
      if (ShowPlainMessageBox(4, question, this) == IDNO) m_formatDataArea.SetCheck(BST_UNCHECKED);
    }
  } else if (m_advanced) {
    m_fileSystemCombo.EnableWindow(FALSE);
    m_fullMediaErase.SetCheck(BST_UNCHECKED);
  }
}

void CKvUpdaterDlg::OnFullMediaEraseClicked() {
  if (!m_advanced) return;
  if (m_fullMediaErase.GetCheck() == BST_CHECKED && m_formatDataArea.GetCheck() != BST_CHECKED) {
    m_formatDataArea.SetCheck(BST_CHECKED);
    // SetCheck sends no click notification, so OnFormatDataAreaClicked does not run and the list
    // is enabled here.
    m_fileSystemCombo.EnableWindow(TRUE);
  }
}

// Without a selection the language stays as it is: CB_ERR is no language.
void CKvUpdaterDlg::OnLanguageSelChange() {
  if (!m_advanced || !m_updater) return;
  int sel = m_languageCombo.GetCurSel();
  if (sel == CB_ERR) return;
  m_updater->SetLanguage(static_cast<LANGID>(m_languageCombo.GetItemData(sel)));
}

void CKvUpdaterDlg::OnFileSystemSelChange() {
  if (!m_advanced || !m_updater || !m_updater->GetConfigInfo()) return;
  int sel = m_fileSystemCombo.GetCurSel();
  if (sel == CB_ERR) return;
  m_updater->GetConfigInfo()->SetFileSystemType(static_cast<u8>(m_fileSystemCombo.GetItemData(sel)));
}

void CKvUpdaterDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command id itself, so they are masked off before
  // the comparison.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.m_config = m_updater ? m_updater->GetConfigInfo() : nullptr;
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CKvUpdaterDlg::OnPaint() {
  // A minimised window has no dialog contents to paint, so the icon is drawn by hand.
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(static_cast<HDC>(dc)), 0);
  CRect rect;
  GetClientRect(&rect);
  // Centres the icon, rounding an odd gap up: a width of 37 with a 32-pixel icon gives (37 - 32 +
  // 1) / 2 = 3.
  int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
  int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_icon);
}

CString CKvUpdaterDlg::GetLanguageName(LANGID id) {
  wchar_t name[64] = {};
  // An id unknown to the system gives an empty name; its list entry is still added and keeps the
  // id as item data.
  if (!GetLocaleInfoW(id, LOCALE_SLANGUAGE, name, 64)) return CString();
  return CString(name);
}

// --- progress face ---

void CKvUpdaterDlg::SetTotalSteps(int steps) {
  m_totalSteps = steps;
  // The total is stored in any case, but the bar changes only during a run. The range is passed as
  // a short, so the total must fit in one.
  if (!IsBusy() || m_minimal) return;
  m_totalProgress.SetRange(0, static_cast<short>(steps));
  m_totalProgress.SetStep(1);
}

void CKvUpdaterDlg::SetTaskIndexed(TaskCode code, int steps, int index) {
  u8 main = 0;
  CKvConfigInfo* config = m_updater ? m_updater->GetConfigInfo() : nullptr;
  // A failed lookup falls back to image 0, whatever it may have left in `main`.
  if (!config || config->GetMainImageIndex(&main) != 0) main = 0;
  SetTask(static_cast<TaskCode>(IndexedTaskCode(code, index, main)), steps);
}

void CKvUpdaterDlg::SetTask(TaskCode code, int steps) {
  m_taskCode = code;
  m_taskSteps = steps;
  if (WaitForSingleObject(m_quitEvent, 0) != WAIT_TIMEOUT) return;
  if (m_progressMutex && m_progressMutex != INVALID_HANDLE_VALUE) {
    // An abandoned mutex is ours too, and is released like a taken one. The
    // animation thread steps the bar while it holds the mutex, which sends
    // to this thread: the wait must serve that send.
    DWORD r = KvWaitServingSends(m_progressMutex, 1000);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      m_taskProgress.SetPos(0);
      ReleaseMutex(m_progressMutex);
    }
  } else {
    m_taskProgress.SetRange(0, static_cast<short>(steps));
    m_taskProgress.SetStep(1);
    m_taskProgress.SetPos(0);
  }
  CString text;
  if (CKvResource* r = Resource()) r->GetTaskText(code, text, FALSE);
  SetDlgItemText(IDC_STATUS_TEXT, text);
  Log(L"*" + text);
  if (KvGetApp()) KvGetApp()->PumpPendingMessages();
  if (m_minimal) return;
  if (code != TASK_SWITCHING_MODE && code != TASK_READY && code != TASK_CONNECT_DEVICE && code != TASK_SEARCHING) {
    StepTotal();
  }
  if (code == TASK_ERROR || code == TASK_COMPLETE) {
    int low = 0, high = 0;
    m_totalProgress.GetRange(low, high);
    m_totalProgress.SetPos(high);
  }
}

int CKvUpdaterDlg::PumpIfNotQuit(int unused) {
  (void)unused;
  // 0 tells the caller that quitting has begun; without an application object there is nothing to
  // pump and the answer is TRUE.
  if (WaitForSingleObject(m_quitEvent, 0) != WAIT_TIMEOUT) return 0;
  return KvGetApp() ? KvGetApp()->PumpPendingMessages() : TRUE;
}

int CKvUpdaterDlg::StepTotal() {
  if (WaitForSingleObject(m_quitEvent, 0) != WAIT_TIMEOUT) return 0;
  if (!m_minimal) m_totalProgress.StepIt();
  // Also returned in the minimal layout, where no bar moves: the value says only that no quit was
  // seen.
  return 1;
}

int CKvUpdaterDlg::BeginDownloadUi() {
  CKvProgress::BeginDownloadUi();
  Log(KvGetString(3207, L"Firmware Download Started"));
  CString none;
  if (CKvResource* r = Resource()) r->GetTaskText(TASK_NONE, none, FALSE);
  SetDlgItemText(IDC_STATUS_TEXT, none);
  m_taskProgress.SetPos(0);
  CKvCmdLineProcessor* cmd = CmdLine();
  if (cmd && cmd->m_language && m_updater) m_updater->SetLanguage(cmd->m_language);
  if (!m_minimal) {
    m_formatDataArea.EnableWindow(FALSE);
    if (m_advanced) m_fullMediaErase.EnableWindow(FALSE);
    m_totalProgress.SetPos(0);
    SetItemEnabled(IDC_SHOW_DETAILS, FALSE);
    m_warningLabel.ShowWindow(SW_SHOW);
    m_warningLabel.SetTextBlink(1, 2);
    if (m_advanced && m_languageCombo.IsWindowEnabled() && m_updater) {
      int sel = m_languageCombo.GetCurSel();
      if (sel != CB_ERR) m_updater->SetLanguage(static_cast<LANGID>(m_languageCombo.GetItemData(sel)));
    }
  }
  EnableOptions(FALSE);
  SetItemEnabled(IDC_START, FALSE);
  SetItemEnabled(IDOK, FALSE);
  return 0;
}

// The warning's bold font stays: the dialog's destructor deletes it.
void CKvUpdaterDlg::EndProgress() {
  if (!m_minimal) {
    // Start and the options are not enabled here; BeginDownloadUi left them disabled.
    SetItemEnabled(IDC_SHOW_DETAILS, TRUE);
    m_warningLabel.ShowWindow(SW_HIDE);
  }
  SetItemEnabled(IDOK, TRUE);
  SetFocus();
  CKvProgress::EndProgress();
}
