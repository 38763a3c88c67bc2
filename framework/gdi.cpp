/*
 * Ties GDI handles to C++ objects. A font or brush is deleted with its wrapper, or when a new one
 * is created in its place, and window contexts are released by their destructors. A context also
 * wraps the previously selected font in m_oldFont, which it borrows and so must detach before that
 * member could delete it.
 */
#include "gdi.h"

#include <new>

#include <map>
#include <memory>

#include "window.h"

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  BOOL ok = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return ok;
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font) {
  DeleteObject();
  m_hObject = ::CreateFontIndirectW(font);
  return m_hObject != nullptr;
}

int CFont::GetLogFont(LOGFONTW* font) const { return ::GetObjectW(m_hObject, sizeof(LOGFONTW), font); }

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  DeleteObject();
  m_hObject = ::CreateSolidBrush(color);
  return m_hObject != nullptr;
}

CDC::~CDC() { m_oldFont.Detach(); }

// The result points at m_oldFont, so the next call changes what it refers to. Passing it back to
// restore the font works because its handle is read before the detach.
CFont* CDC::SelectObject(CFont* font) {
  HGDIOBJ old = ::SelectObject(m_hDC, font ? font->m_hObject : nullptr);
  m_oldFont.Detach();
  m_oldFont.Attach(old);
  return old ? &m_oldFont : nullptr;
}

CSize CDC::GetTextExtent(const CString& text) const {
  SIZE s{0, 0};
  ::GetTextExtentPoint32W(m_hDC, text, text.GetLength(), &s);
  return CSize(s);
}

CSize CDC::GetTabbedTextExtent(const CString& text, int tabCount, LPINT tabStops) const {
  LONG r = ::GetTabbedTextExtentW(m_hDC, text, text.GetLength(), tabCount, tabStops);
  return CSize(LOWORD(r), HIWORD(r));
}

CDC* CDC::FromHandle(HDC dc) {
  // One wrapper per thread: a colour handler uses it only while it runs.
  // Never destroyed (it owns nothing): a thread-local object with a
  // destructor would make the runtime import GetModuleHandleExW, which
  // Windows 2000 lacks.
  alignas(CDC) thread_local unsigned char storage[sizeof(CDC)];
  thread_local CDC* wrapper = nullptr;
  // A later call on the same thread retargets this same object, so an earlier result then refers
  // to the new context.
  if (!wrapper) wrapper = new (storage) CDC();
  wrapper->m_hDC = dc;
  return wrapper;
}

// A null window gives the context of the whole screen.
CClientDC::CClientDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) { m_hDC = ::GetDC(m_hWnd); }

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
  m_hDC = nullptr;
}

CPaintDC::CPaintDC(CWnd* window) : m_ps(), m_hWnd(window->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  m_hDC = nullptr;
}
