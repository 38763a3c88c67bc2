// The firmware-version dialog's rows over the default drive table, and the
// custom-support version form.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "version_dlg.h"

namespace {

// The object comes back as a raw pointer from new. The format test wraps it in a unique_ptr, while
// the dialog tests hand it straight to an array slot.
CKvVersionInfo* Version(u16 major, u16 minor, u16 revision, int embedded = 0) {
  CKvVersionInfo* v = new CKvVersionInfo("CKvVersionInfo");
  v->SetMajor(major, false);
  v->SetMinor(minor, false);
  v->SetRevision(revision, false);
  v->SetEmbedded(embedded);
  return v;
}

// Inherits the dialog's constructors and opens its two protected lists, so the tests read rows
// from the same controls that the dialog fills.
class ShownVersions : public CKvFwVersionDlg {
 public:
  using CKvFwVersionDlg::CKvFwVersionDlg;
  CListCtrl& Current() { return m_currentList; }
  CListCtrl& Upgrade() { return m_upgradeList; }
};

TEST(VersionDialog, OneRowPerApplicationImageWithVersionsAndFiles) {
  TestApp app;
  app.GetConfig()->SetResource(app.GetResource());
  CKvVersionInfoPtrArray current(1, "current");
  // The array has one slot, so rows 2 and 3 have no current version to show. The dialog must fall
  // back to the unpadded 0.0.0 there and not read past the end.
  current.SetAt(0, Version(1, 2, 3));
  CKvVersionInfoPtrArray upgrade(2, "upgrade");
  // The last argument marks this version as embedded, which makes the file column read "<
  // firmware.qd >" where the other rows give a full path.
  upgrade.SetAt(0, Version(1, 2, 4, 1));
  upgrade.SetAt(1, Version(1, 2, 5));
  ShownVersions dlg(&current, &upgrade, app.GetConfig(), nullptr);
  ASSERT_TRUE(dlg.Create(IDD_FW_VERSION));
  wchar_t caption[64] = {};
  GetWindowTextW(dlg.m_hWnd, caption, 64);
  EXPECT_STREQ(caption, L"Firmware Version Details");
  ASSERT_EQ(dlg.Current().GetItemCount(), 3);
  ASSERT_EQ(dlg.Upgrade().GetItemCount(), 3);
  wchar_t dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, dir);
  // The expected path is built from the directory the test runs in, because rows without an
  // embedded image name the file there.
  const CString local = CString(dir) + L"\\firmware.qd";
  const struct {
    const wchar_t *description, *current, *upgrade, *file;
  } rows[] = {
      {L"Application Image 1", L"001.002.003", L"001.002.004", L"< firmware.qd >"},
      {L"Application Image 2", L"0.0.0", L"001.002.005", local},
      {L"Application Image 3", L"0.0.0", L"0.0.0", local},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(dlg.Current().GetItemText(i, 0), rows[i].description);
    EXPECT_STREQ(dlg.Current().GetItemText(i, 1), rows[i].current);
    EXPECT_STREQ(dlg.Upgrade().GetItemText(i, 0), rows[i].description);
    EXPECT_STREQ(dlg.Upgrade().GetItemText(i, 1), rows[i].upgrade);
    EXPECT_STREQ(dlg.Upgrade().GetItemText(i, 2), rows[i].file);
  }
  // Columns share the list's client width less a scroll bar.
  CRect client;
  dlg.Upgrade().GetClientRect(&client);
  int w = client.Width();
  // Each share is cut to a whole number and the last column takes what is left. With w = 333 the
  // first two are 89 and 66, leaving 178 less the scroll bar.
  EXPECT_EQ(dlg.Upgrade().GetColumnWidth(0), static_cast<int>(w * 0.27));
  EXPECT_EQ(dlg.Upgrade().GetColumnWidth(1), static_cast<int>(w * 0.2));
  EXPECT_EQ(dlg.Upgrade().GetColumnWidth(2),
            w - static_cast<int>(w * 0.27) - static_cast<int>(w * 0.2) - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_TRUE(dlg.Current().GetExtendedStyle() & LVS_EX_FULLROWSELECT);
  dlg.DestroyWindow();
}

// Null arrays are valid input: the three rows come from the drive table and stay.
TEST(VersionDialog, WithoutArraysEveryVersionIsZero) {
  TestApp app;
  ShownVersions dlg(nullptr, nullptr, app.GetConfig(), nullptr);
  ASSERT_TRUE(dlg.Create(IDD_FW_VERSION));
  ASSERT_EQ(dlg.Upgrade().GetItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(dlg.Current().GetItemText(i, 1), L"0.0.0");
    EXPECT_STREQ(dlg.Upgrade().GetItemText(i, 1), L"0.0.0");
  }
  dlg.DestroyWindow();
}

TEST(CustomSupport, LetterAndFoldedRevision) {
  // A nonzero minor gives A and a zero minor gives X, whatever the major. Revisions above 100 fold
  // back into 1 to 100, so 150 gives 50, 200 gives 100 and 201 gives 01, while 0 stays 00.
  const struct {
    u16 major, minor, revision;
    const wchar_t* text;
  } cases[] = {{1, 2, 3, L"A03"}, {1, 0, 3, L"X03"}, {0, 1, 150, L"A50"}, {0, 0, 0, L"X00"},
               {0, 1, 200, L"A100"}, {0, 1, 201, L"A01"}, {0, 0, 100, L"X100"}};
  for (auto& c : cases) {
    std::unique_ptr<CKvVersionInfo> v(Version(c.major, c.minor, c.revision));
    EXPECT_STREQ(CCustomSupport().FormatVersion(v.get()), c.text);
  }
}

}  // namespace
