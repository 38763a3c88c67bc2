// The standard layout asks before it formats: the simulated machine
// answers the system box.
#include <gtest/gtest.h>
#include <windows.h>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "machine.h"
#include "main_dlg.h"

namespace {

TEST(FormatQuestion, NoLeavesFormatDataAreaClearAndYesKeepsIt) {
  TestApp app;
  app.GetConfig()->SetResource(app.GetResource());
  CKvUpdaterDlg dlg(CKvUpdaterDlg::LAYOUT_STANDARD, app.GetUpdater());
  ASSERT_TRUE(dlg.Create(IDD_UPDATER_STANDARD));
  ASSERT_TRUE(WaitForSearch(dlg));
  dlg.EnableOptions(TRUE);
  HWND box = GetDlgItem(dlg.m_hWnd, IDC_FORMAT_DATA_AREA);
  // The answers are used in order, one per question: the first click gets "no" and the box stays
  // clear, the second gets "yes" and it ends ticked.
  kvsim::Machine::Get().SetMessageBoxAnswers({"no", "yes"});
  // A sent click returns only after the dialog has handled it, question included, so the next line
  // can read the final state.
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  // Clearing the box asks nothing.
  kvsim::Machine::Get().SetMessageBoxAnswers({"no"});
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The queued "no" is still there to take, which proves the third click used no answer.
  EXPECT_EQ(kvsim::Machine::Get().TakeMessageBoxAnswer(), "no");
  dlg.DestroyWindow();
}

}  // namespace
