// The About box's texts and icon, as the main dialog's system menu opens it.
#include <gtest/gtest.h>
#include <windows.h>

#include "about_dlg.h"
#include "app_fixture.h"
#include "dialog_ids.h"

namespace {

// Creates the About box on a configuration tied to the application's resource service, then
// compares its caption, product, version and notice with their sources and asks for its icon.
TEST(AboutBox, CaptionTitleVersionNoticeAndIcon) {
  TestApp app;
  app.GetConfig()->SetResource(app.GetResource());
  CAboutDlg about;
  about.m_config = app.GetConfig();
  ASSERT_TRUE(about.Create(IDD_ABOUTBOX));
  wchar_t text[512] = {};
  GetWindowTextW(about.m_hWnd, text, 512);
  EXPECT_STREQ(text, L"SDK DownLoad");
  GetDlgItemTextW(about.m_hWnd, IDC_ABOUT_PRODUCT, text, 512);
  EXPECT_STREQ(text, L"Drumvik SDK Firmware Download");
  GetDlgItemTextW(about.m_hWnd, IDC_ABOUT_VERSION, text, 512);
  EXPECT_STREQ(text, app.GetResource()->GetVersionText());
  // A search limited to position 0 succeeds only at the start, so this is a prefix test. It pins
  // the text's form, which the comparison above leaves to the resource service.
  EXPECT_EQ(std::wstring(text).rfind(L"Version: ", 0), 0u);
  std::wstring notice;
  app.GetConfig()->GetRightsNotice(&notice);
  GetDlgItemTextW(about.m_hWnd, IDC_ABOUT_NOTICE, text, 512);
  EXPECT_EQ(text, notice);
  EXPECT_NE(SendDlgItemMessageW(about.m_hWnd, IDC_ABOUT_ICON, STM_GETICON, 0, 0), 0);
  about.DestroyWindow();
}

}  // namespace
