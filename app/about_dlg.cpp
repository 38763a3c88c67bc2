/*
 * Fills the About box as it opens: title and notice come from m_config, which the opener sets
 * after construction, and the version text and icon from the application's resource service; when
 * either source is null, its controls keep what the template gave them.
 */
#include "about_dlg.h"

#include "app_services.h"
#include "config_info.h"
#include "dialog_ids.h"
#include "resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX), m_config(nullptr) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(L"SDK DownLoad");
  if (m_config) {
    std::wstring title, notice;
    m_config->GetAppTitle(&title);
    m_config->GetRightsNotice(&notice);
    SetDlgItemText(IDC_ABOUT_PRODUCT, title.c_str());
    SetDlgItemText(IDC_ABOUT_NOTICE, notice.c_str());
  }
  CKvResource* resource = KvGetApp() ? KvGetApp()->GetResource() : nullptr;
  if (resource) {
    SetDlgItemText(IDC_ABOUT_VERSION, resource->GetVersionText());
    HICON icon = nullptr;
    if (resource->LoadIcon(IDI_ABOUT, &icon) == 0 && icon) {
      ::SendDlgItemMessageW(m_hWnd, IDC_ABOUT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
  }
  return TRUE;
}
