/*
 * Paints a static control in stored colours and flips its text between two of them while a window
 * timer runs. SetTextBlink starts or stops the timer, OnTimer changes m_blinkState and invalidates
 * the window, and the repaint reaches CtlColor, which picks the colour for that state.
 */
#include "color_static.h"

BEGIN_MESSAGE_MAP(CColorStaticST, CStatic)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CColorStaticST::CColorStaticST()
    : m_timerId(0),
      m_textColor(GetSysColor(COLOR_BTNTEXT)),
      m_blinkTextColors{GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNTEXT)},
      m_textBlinkMode(0),
      m_blinkState(0),
      m_backColor(GetSysColor(COLOR_BTNFACE)) {
  m_backBrush.CreateSolidBrush(m_backColor);
}

CColorStaticST::~CColorStaticST() { m_backBrush.DeleteObject(); }

void CColorStaticST::SetBlinkTextColors(COLORREF state0, COLORREF state1) {
  m_blinkTextColors[0] = state0;
  m_blinkTextColors[1] = state1;
}

void CColorStaticST::SetTextBlink(int mode, int speed) {
  // A running timer is dropped first, so a mode other than 1 ends with none.
  if (m_timerId) {
    KillTimer(m_timerId);
    m_timerId = 0;
  }
  m_textBlinkMode = mode;
  m_blinkState = 0;
  if (mode != 1) return;
  UINT period;
  switch (speed) {
    case 0:
      period = 2000;
      break;
    case 1:
      period = 1000;
      break;
    case 2:
      period = 500;
      break;
    default:
      period = static_cast<UINT>(speed);
      break;
  }
  // The period covers one colour: speed 2 flips every 500 ms, a full cycle each second.
  m_timerId = static_cast<UINT>(SetTimer(1, period, nullptr));
}

HBRUSH CColorStaticST::CtlColor(CDC* dc, UINT ctlColor) {
  (void)ctlColor;
  dc->SetTextColor(m_textBlinkMode == 1 ? m_blinkTextColors[m_blinkState] : m_textColor);
  dc->SetBkColor(m_backColor);
  // The control paints with this brush after the return, so it has to be a member.
  return static_cast<HBRUSH>(m_backBrush);
}

void CColorStaticST::OnTimer(UINT_PTR id) {
  if (id != m_timerId) {
    CStatic::OnTimer(id);
    return;
  }
  if (m_textBlinkMode == 1) {
    m_blinkState = m_blinkState ? 0 : 1;
    Invalidate(TRUE);
  }
}

void CColorStaticST::OnDestroy() {
  CStatic::OnDestroy();
  if (m_timerId) {
    KillTimer(m_timerId);
    m_timerId = 0;
  }
  m_backBrush.DeleteObject();
}
