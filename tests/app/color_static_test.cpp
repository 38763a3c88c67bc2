// The blinking warning label on the standard layout's warning line: its
// colours as the dialog's colour request reports them, over timer ticks.
#include <gtest/gtest.h>
#include <windows.h>

#include "color_static.h"
#include "dialog_ids.h"
#include "window.h"

namespace {

// Checks the blinking label inside a real dialog window. The fixture creates the standard layout
// and subclasses its warning control with the label, so colours can be asked for as the dialog
// would ask and timer messages reach the label's own handler. Tests set the two colours, start or
// stop blinking, and then either wait for a real tick or send WM_TIMER by hand.
class BlinkingLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog_.Create(IDD_UPDATER_STANDARD));
    ASSERT_TRUE(label_.SubclassDlgItem(IDC_DISCONNECT_WARNING, &dialog_));
  }
  void TearDown() override {
    // One test destroys the dialog itself, so the handle may already be null here.
    if (dialog_.m_hWnd) dialog_.DestroyWindow();
  }
  // The text colour the label gives its device context when asked.
  COLORREF TextColour() {
    HDC dc = ::GetDC(dialog_.m_hWnd);
    // The marker colour is put in first. SetTextColor returns the colour it replaces, so the
    // second call reads back what the label chose; a marker coming back would mean it set none.
    SetTextColor(dc, RGB(1, 2, 3));
    dialog_.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label_.m_hWnd));
    COLORREF c = SetTextColor(dc, RGB(1, 2, 3));
    ::ReleaseDC(dialog_.m_hWnd, dc);
    return c;
  }
  // Dispatches messages until the label's own timer has ticked once.
  bool WaitForTick() {
    MSG m;
    // The unsigned difference stays right when the tick count wraps round to 0.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
      if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        continue;
      }
      DispatchMessageW(&m);
      // Tested after the dispatch, so the label has already handled the tick when this returns.
      if (m.message == WM_TIMER && m.hwnd == label_.m_hWnd && m.wParam == label_.GetTimerId()) return true;
    }
    return false;
  }
  CDialog dialog_{IDD_UPDATER_STANDARD};
  CColorStaticST label_;
};

const COLORREF kDark = RGB(128, 0, 0);
const COLORREF kRed = RGB(255, 0, 0);

TEST_F(BlinkingLabel, TicksAlternateTheTwoColoursAndStoppingRestoresTheTextColour) {
  label_.SetBlinkTextColors(kDark, kRed);
  // Setting the colours does not start the blinking: the label keeps the system's text colour
  // until SetTextBlink, which shows the first colour before a tick.
  EXPECT_EQ(TextColour(), GetSysColor(COLOR_BTNTEXT));
  label_.SetTextBlink(1, 2);
  EXPECT_EQ(label_.GetTimerId(), 1u);
  EXPECT_EQ(TextColour(), kDark);
  ASSERT_TRUE(WaitForTick());
  EXPECT_EQ(TextColour(), kRed);
  ASSERT_TRUE(WaitForTick());
  EXPECT_EQ(TextColour(), kDark);
  label_.SetTextBlink(0, 2);
  EXPECT_EQ(label_.GetTimerId(), 0u);
  EXPECT_EQ(TextColour(), GetSysColor(COLOR_BTNTEXT));
}

TEST_F(BlinkingLabel, RestartingKeepsOneTimerAndForeignTicksChangeNothing) {
  label_.SetBlinkTextColors(kDark, kRed);
  label_.SetTextBlink(1, 0);
  label_.SetTextBlink(1, 750);
  EXPECT_EQ(label_.GetTimerId(), 1u);
  // 7 is not the label's timer id, so the state must stay 0; id 1 then moves it to 1.
  label_.SendMessage(WM_TIMER, 7);
  EXPECT_EQ(label_.GetBlinkState(), 0);
  label_.SendMessage(WM_TIMER, 1);
  EXPECT_EQ(label_.GetBlinkState(), 1);
  // One timer of that id: one kill removes it.
  EXPECT_TRUE(KillTimer(label_.m_hWnd, 1));
  EXPECT_FALSE(KillTimer(label_.m_hWnd, 1));
}

TEST_F(BlinkingLabel, WithoutBlinkColoursBothStatesUseTheButtonText) {
  label_.SetTextBlink(1, 2);
  EXPECT_EQ(TextColour(), GetSysColor(COLOR_BTNTEXT));
  label_.SendMessage(WM_TIMER, label_.GetTimerId());
  EXPECT_EQ(TextColour(), GetSysColor(COLOR_BTNTEXT));
}

TEST_F(BlinkingLabel, DestroyingTheWindowKillsTheTimer) {
  label_.SetTextBlink(1, 2);
  // Kept for the KillTimer call made after the window is gone.
  HWND window = label_.m_hWnd;
  dialog_.DestroyWindow();
  EXPECT_EQ(label_.GetTimerId(), 0u);
  EXPECT_FALSE(KillTimer(window, 1));
}

}  // namespace
