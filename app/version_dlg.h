// Per firmware drive: the version on the player and the version in the
// firmware files with the file it comes from. Also the letter-and-number
// version form of custom-support builds.
#pragma once

#include <windows.h>

#include "kv_types.h"
#include "version_info.h"
#include "window.h"

class CKvConfigInfo;

class CKvFwVersionDlg : public CDialog {
 public:
  // Either array may be null; neither is owned.
  CKvFwVersionDlg(CKvVersionInfoPtrArray* current, CKvVersionInfoPtrArray* upgrade, CKvConfigInfo* config,
                  CWnd* parent);
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void InitLists();
  void AddDriveRow(u8 driveIndex);

 protected:
  CListCtrl m_currentList;
  CListCtrl m_upgradeList;
  CKvVersionInfoPtrArray* m_current;
  CKvVersionInfoPtrArray* m_upgrade;
  CKvConfigInfo* m_config;

 private:
  u8 m_mainIndex = 0;
};

class CCustomSupport {
 public:
  virtual ~CCustomSupport() {}
  CString FormatVersion(const CKvVersionInfo* version);
};
