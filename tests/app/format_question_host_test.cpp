// The standard layout asks before it formats: the simulated machine
// answers the system box.
#include <gtest/gtest.h>
#include <windows.h>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "machine.h"
#include "main_dlg.h"
#include "user32_host.h"

namespace {

TEST(FormatQuestion, NoLeavesFormatDataAreaClearAndYesKeepsIt) {
  TestApp app;
  app.GetConfig()->SetResource(app.GetResource());
  CKvUpdaterDlg dlg(CKvUpdaterDlg::LAYOUT_STANDARD, app.GetUpdater());
  ASSERT_TRUE(dlg.Create(IDD_UPDATER_STANDARD));
  ASSERT_TRUE(WaitForSearch(dlg));
  dlg.EnableOptions(TRUE);
  HWND box = GetDlgItem(dlg.m_hWnd, IDC_FORMAT_DATA_AREA);
  kvsim::Machine::Get().SetMessageBoxAnswers({"no", "yes"});
  kvwin::TakeMessageBoxRecords();
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The question is the dialog's own, modal for it.
  auto asked = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(asked.size(), 1u);
  CString question;
  ASSERT_EQ(app.GetResource()->GetString(3162, question, FALSE), ERR_SUCCESS);
  ASSERT_FALSE(question.IsEmpty());
  EXPECT_EQ(asked[0].text, static_cast<const wchar_t*>(question));
  EXPECT_EQ(asked[0].owner, dlg.m_hWnd);
  EXPECT_EQ(asked[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  // Clearing the box asks nothing.
  kvsim::Machine::Get().SetMessageBoxAnswers({"no"});
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(kvsim::Machine::Get().TakeMessageBoxAnswer(), "no");
  dlg.DestroyWindow();
}

}  // namespace
