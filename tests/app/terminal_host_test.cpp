// On the host the visible main dialog shows on the terminal: one line per
// change of its caption, status line or bars.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "main_dlg.h"

namespace {

TEST(TerminalRendering, AScriptedRunShowsCaptionStatusAndBars) {
  TestApp app;
  app.GetConfig()->SetResource(app.GetResource());
  setenv("KV_SHOW_WINDOWS", "1", 1);
  testing::internal::CaptureStdout();
  {
    CKvUpdaterDlg dlg(CKvUpdaterDlg::LAYOUT_STANDARD, app.GetUpdater());
    ASSERT_TRUE(dlg.Create(IDD_UPDATER_STANDARD));
    ASSERT_TRUE(WaitForSearch(dlg));
    dlg.BeginDownloadUi();
    dlg.SetTotalSteps(2);
    dlg.SetTask(TASK_ERASING, 4);
    dlg.SetTask(TASK_COMPLETE, 1);
    dlg.EndProgress();
    dlg.DestroyWindow();
  }
  std::string out = testing::internal::GetCapturedStdout();
  unsetenv("KV_SHOW_WINDOWS");
  CString erasing, complete;
  app.GetResource()->GetTaskText(TASK_ERASING, erasing, FALSE);
  app.GetResource()->GetTaskText(TASK_COMPLETE, complete, FALSE);
  std::wstring e(erasing), c(complete);
  const std::string caption = "Drumvik SDK Device Firmware Download";
  EXPECT_NE(out.find(caption + " | "), std::string::npos) << out;
  EXPECT_NE(out.find("[....................] 0/4 | " + std::string(e.begin(), e.end())), std::string::npos) << out;
  // Complete fills the total bar.
  EXPECT_NE(out.find("[....................] 0/1 | " + std::string(c.begin(), c.end()) + " | [####################] 2/2"),
            std::string::npos)
      << out;
  // Unchanged states are not printed twice in a row.
  for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
    size_t after = out.find('\n', next + 1);
    if (after == std::string::npos) break;
    EXPECT_NE(out.substr(at, next - at), out.substr(next + 1, after - next - 1));
  }
}

}  // namespace
