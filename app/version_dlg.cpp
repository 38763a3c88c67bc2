/*
 * Fills two lists with one row per system drive that the configuration counts: the versions from
 * the current array in one, those from the upgrade array in the other. OnInitDialog runs the base
 * class first, whose data exchange attaches the list controls, and only then InitLists, which adds
 * the columns and hands each drive number to AddDriveRow. Rows start at the main image's drive, so
 * a drive number and its array position differ by m_mainIndex. Without a configuration no row is
 * added.
 */
#include "version_dlg.h"

#include <string>

#include "app_services.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "kv_format.h"
#include "resource.h"

namespace {

// A null array or a position past its end gives null, which AddDriveRow shows as 0.0.0.
CKvVersionInfo* At(CKvVersionInfoPtrArray* array, unsigned pos) {
  if (!array || pos >= array->GetCount()) return nullptr;
  CKvVersionInfo* v = nullptr;
  array->GetAt(pos, &v);
  return v;
}

}  // namespace

CKvFwVersionDlg::CKvFwVersionDlg(CKvVersionInfoPtrArray* current, CKvVersionInfoPtrArray* upgrade,
                                 CKvConfigInfo* config, CWnd* parent)
    : CDialog(IDD_FW_VERSION, parent), m_current(current), m_upgrade(upgrade), m_config(config) {}

void CKvFwVersionDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CURRENT_LIST, m_currentList);
  DDX_Control(dx, IDC_UPGRADE_LIST, m_upgradeList);
}

BOOL CKvFwVersionDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  InitLists();
  return TRUE;
}

void CKvFwVersionDlg::InitLists() {
  // Rows count from the main image; from row 0 when it cannot be read.
  m_mainIndex = 0;
  if (m_config && m_config->GetMainImageIndex(&m_mainIndex) != 0) m_mainIndex = 0;
  CString caption;
  GetWindowText(caption);
  SetWindowText(KvGetString(3154, caption));
  SetDlgItemText(IDC_CURRENT_GROUP, KvGetString(3148, L"Current version"));
  SetDlgItemText(IDC_UPGRADE_GROUP, KvGetString(3151, L"Upgrade version"));
  const CString description = KvGetString(1161, L"Description");
  const CString version = KvGetString(1162, L"Version");
  const int scroll = GetSystemMetrics(SM_CXVSCROLL);
  CRect rect;
  m_currentList.GetClientRect(&rect);
  int w = rect.Width();
  int c0 = static_cast<int>(w * 0.5);
  m_currentList.InsertColumn(0, description, LVCFMT_LEFT, c0);
  // Leaves room for a vertical scroll bar: a client width of 400 and a bar of 17 give columns of
  // 200 and 183.
  m_currentList.InsertColumn(1, version, LVCFMT_LEFT, w - c0 - scroll);
  m_upgradeList.GetClientRect(&rect);
  w = rect.Width();
  c0 = static_cast<int>(w * 0.27);
  int c1 = static_cast<int>(w * 0.2);
  m_upgradeList.InsertColumn(0, description, LVCFMT_LEFT, c0);
  m_upgradeList.InsertColumn(1, version, LVCFMT_LEFT, c1);
  m_upgradeList.InsertColumn(2, KvGetString(1163, L"Filename"), LVCFMT_LEFT, w - c0 - c1 - scroll);
  for (CListCtrl* list : {&m_currentList, &m_upgradeList}) {
    list->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    list->EnableWindow(TRUE);
  }
  SetDlgItemText(IDOK, KvGetString(3155, L"OK"));
  u8 count = 0;
  if (m_config) m_config->GetNumSystemDrives(&count);
  for (u8 i = 0; i < count; ++i) AddDriveRow(static_cast<u8>(m_mainIndex + i));
}

void CKvFwVersionDlg::AddDriveRow(u8 drive) {
  CString currentText = L"0.0.0";
  CString upgradeText = L"0.0.0";
  std::string fileName;
  std::wstring description;
  if (m_config) {
    m_config->GetDriveFileName(drive, &fileName);
    m_config->GetDriveDescription(drive, &description);
  }
  // Drive-table names are narrow: widen before joining.
  const CString wideName(fileName.c_str());
  // Back from drive number to array position: drive 4 with main index 2 is position 2. The cast
  // also undoes a wrap past 255, so drive 1 with main index 254 is position 3.
  const unsigned pos = static_cast<u8>(drive - m_mainIndex);
  CKvVersionInfo* current = At(m_current, pos);
  CKvVersionInfo* upgrade = At(m_upgrade, pos);
  wchar_t dir[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryW(MAX_PATH, dir);
  // A failed call returns 0 and a directory too long for the buffer returns the size it needs; in
  // both cases the bare file name is shown.
  CString fileText = n > 0 && n < MAX_PATH ? CString(dir) + L"\\" + wideName : wideName;
  const bool custom = m_config && m_config->IsCustomSupport();
  CCustomSupport formatter;
  if (current) currentText = custom ? formatter.FormatVersion(current) : CString(current->ToString());
  if (upgrade) {
    upgradeText = custom ? formatter.FormatVersion(upgrade) : CString(upgrade->ToString());
    // An embedded image has no file of its own in the directory, so its name in angle brackets
    // replaces the path.
    if (upgrade->IsEmbedded()) fileText = KvFormat(L"< %s >", static_cast<const wchar_t*>(wideName)).c_str();
  }
  int row = m_currentList.InsertItem(m_currentList.GetItemCount(), description.c_str());
  m_currentList.SetItemText(row, 1, currentText);
  row = m_upgradeList.InsertItem(m_upgradeList.GetItemCount(), description.c_str());
  m_upgradeList.SetItemText(row, 1, upgradeText);
  m_upgradeList.SetItemText(row, 2, fileText);
}

CString CCustomSupport::FormatVersion(const CKvVersionInfo* version) {
  // Revision 205 comes down to 5 by steps of 100, giving A05 with a non-zero minor number and X05
  // with a zero one. The major number takes no part.
  int n = version->GetRevision();
  while (n > 100) n -= 100;
  wchar_t letter = version->GetMinor() != 0 ? L'A' : L'X';
  return CString(KvFormat(L"%c%02d", letter, n));
}
