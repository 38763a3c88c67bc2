// The About box, opened from the main dialog's system menu.
#pragma once

#include "window.h"

class CKvConfigInfo;

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  BOOL OnInitDialog() override;
  CKvConfigInfo* m_config;
};
