// A static text that paints with colours of its own and can blink its text
// between two colours on a window timer: the main dialog's warning line.
#pragma once

#include <windows.h>

#include "gdi.h"
#include "window.h"

class CColorStaticST : public CStatic {
  DECLARE_MESSAGE_MAP()
 public:
  CColorStaticST();
  ~CColorStaticST() override;

  void SetBlinkTextColors(COLORREF state0, COLORREF state1);
  // mode 1 blinks: speed 0, 1, 2 are 2000, 1000, 500 ms, any other value
  // is the period itself; any other mode stops.
  void SetTextBlink(int mode, int speed);

  HBRUSH CtlColor(CDC* dc, UINT ctlColor) override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;

  UINT GetTimerId() const { return m_timerId; }
  int GetBlinkState() const { return m_blinkState; }

 private:
  UINT m_timerId;
  COLORREF m_textColor;
  COLORREF m_blinkTextColors[2];
  int m_textBlinkMode;
  int m_blinkState;
  COLORREF m_backColor;
  CBrush m_backBrush;
};
