// Host window system: the built-in classes the dialog templates use, the
// system metrics, colours and icons.
#include <windows.h>
#include <commctrl.h>

#include <mutex>

#include "user32_internal.h"

namespace kvwin {

// Supplies the procedures for buttons, statics, edits and the dialog class, registers them with
// the common controls, and answers queries for metrics, colours, icons and cursors with fixed
// values. RegisterSystemClasses has to run before a window of these classes is created. A control
// procedure offers the message to this font handler first, where true means *result is the answer,
// then tries its own cases on the shared Window object and ends in DefWindowProcW. LoadIconW hands
// out addresses that IsSystemIcon recognises, so StaticProc can size such icons without asking for
// a bitmap.
bool FontOf(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LRESULT* result) {
  std::lock_guard<std::recursive_mutex> g(WindowLock());
  if (message == WM_SETFONT) {
    // Just the handle is kept, so the font must outlive its use by the control.
    w->font = reinterpret_cast<HFONT>(wParam);
    *result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    *result = reinterpret_cast<LRESULT>(w->font);
    return true;
  }
  return false;
}

namespace {

void Register(const wchar_t* name, WNDPROC proc, int extra) {
  WNDCLASSW wc{};
  wc.lpszClassName = name;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  AddClass(&wc);
}

// DefDlgProcW finds the dialog's own procedure in the window's extra data, so one class serves all
// dialogs built on it.
LRESULT CALLBACK DialogClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(window, message, wParam, lParam);
}

// Font messages shared by the controls.
bool FontMessage(HWND window, UINT message, WPARAM wParam, LRESULT* result) {
  auto w = GetWindowObject(window);
  // False for a handle with no window object, which leaves the caller to deal with it.
  return w && FontOf(w, message, wParam, result);
}

// Stand-ins for the three system icons' images: distinct addresses that
// nothing else hands out.
struct SystemIcons {
  // One byte for each of the five identifiers LoadIconW accepts. The addresses matter; the
  // contents are not read.
  char icons[5] = {};
};
SystemIcons& Icons() {
  // Never deleted, so the addresses stay valid and unique until the process ends.
  static SystemIcons* icons = new SystemIcons();
  return *icons;
}

}  // namespace

void RegisterSystemClasses() {
  static std::once_flag once;
  // Several threads may arrive at once; the later ones wait here until the classes are registered.
  std::call_once(once, []() {
    // Room for three pointer-sized values, the standard dialog layout: message result, dialog
    // procedure and user data. DefDlgProcW depends on the first two.
    Register(L"#32770", DialogClassProc, 3 * static_cast<int>(sizeof(LONG_PTR)));
    Register(L"Button", ButtonProc, 0);
    Register(L"Static", StaticProc, 0);
    Register(L"Edit", EditProc, 0);
    Register(L"ComboBox", ComboBoxProc, 0);
    Register(PROGRESS_CLASSW, ProgressProc, 0);
    Register(WC_LISTVIEWW, ListViewProc, 0);
  });
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (FontMessage(window, message, wParam, &result)) return result;
  auto w = GetWindowObject(window);
  if (!w) return 0;
  DWORD kind;
  {
    // The kind is read under the lock and the lock is then dropped, so BM_CLICK does not hold it
    // while the parent handles the click.
    std::lock_guard<std::recursive_mutex> g(WindowLock());
    kind = w->style & BS_TYPEMASK;
  }
  switch (message) {
    case WM_GETDLGCODE:
      // The dialog manager finds the default button by this code, so BM_SETSTYLE can move the
      // default from one button to another.
      if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case BM_GETCHECK: {
      std::lock_guard<std::recursive_mutex> g(WindowLock());
      return w->check;
    }
    case BM_SETCHECK: {
      std::lock_guard<std::recursive_mutex> g(WindowLock());
      w->check = static_cast<int>(wParam);
      return 0;
    }
    case BM_SETSTYLE: {
      std::lock_guard<std::recursive_mutex> g(WindowLock());
      // Replaces just the type bits; visibility, tab stop and the other style bits stay as they
      // were.
      w->style = (w->style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
      return 0;
    }
    case BM_CLICK: {
      if (!IsWindowEnabled(window)) return 0;
      // Only an automatic check box toggles itself, and before the parent is told, so the handler
      // already reads the new state. For other kinds the parent gets the notice and must change
      // the state itself.
      if (kind == BS_AUTOCHECKBOX) {
        std::lock_guard<std::recursive_mutex> g(WindowLock());
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      }
      HWND parent = GetParent(window);
      if (parent) {
        // The message is sent, not posted: the parent's handler has finished when BM_CLICK
        // returns. It may have destroyed this button, so nothing touches the window afterwards.
        SendMessageW(parent, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(window)), BN_CLICKED),
                     reinterpret_cast<LPARAM>(window));
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (FontMessage(window, message, wParam, &result)) return result;
  auto w = GetWindowObject(window);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      // An icon static's text names an icon, which is never its caption.
      const CREATESTRUCTW* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // TRUE lets creation go on, where 0 would abort it.
      if ((static_cast<DWORD>(cs->style) & SS_TYPEMASK) == SS_ICON) return TRUE;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case STM_SETICON: {
      HICON old;
      bool resize;
      {
        std::lock_guard<std::recursive_mutex> g(WindowLock());
        old = w->icon;
        w->icon = reinterpret_cast<HICON>(wParam);
        // The decision is made under the lock and the resize done after it is released. Clearing
        // the icon, or the SS_CENTERIMAGE style, leaves the size alone.
        resize = w->icon && (w->style & SS_TYPEMASK) == SS_ICON && !(w->style & SS_CENTERIMAGE);
      }
      // An icon static takes its icon's size.
      if (resize) {
        int size = GetSystemMetrics(SM_CXICON);
        // A system icon here is a bare address with no bitmaps to ask about, so it keeps the
        // standard 32.
        if (!IsSystemIcon(reinterpret_cast<HICON>(wParam))) {
          ICONINFO info;
          BITMAP bm;
          if (GetIconInfo(reinterpret_cast<HICON>(wParam), &info)) {
            // The width serves for both sides, so a 48-wide icon gives a 48 by 48 control.
            // GetIconInfo creates two bitmaps that the caller owns, and both must be deleted on
            // each call.
            if (GetObjectW(info.hbmColor, sizeof(bm), &bm)) size = bm.bmWidth;
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
          }
        }
        SetWindowPos(window, nullptr, 0, 0, size, size, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // The previous icon goes back to the sender and is not destroyed here.
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: {
      std::lock_guard<std::recursive_mutex> g(WindowLock());
      return reinterpret_cast<LRESULT>(w->icon);
    }
    case WM_GETDLGCODE:
      return 0x0100;  // DLGC_STATIC
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (FontMessage(window, message, wParam, &result)) return result;
  return DefWindowProcW(window, message, wParam, lParam);
}

bool IsSystemIcon(HICON icon) {
  const char* p = static_cast<const char*>(icon);
  // The 5 must match the size of the icons array.
  return p >= Icons().icons && p < Icons().icons + 5;
}

}  // namespace kvwin

// Fixed values give the same layout on any host. Dialogs centre on this 1024 by 768 screen, and an
// unlisted index gives 0.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
      return 1024;
    case SM_CYSCREEN:
      return 768;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXVSCROLL:
      return 16;
    case SM_CYCAPTION:
      return 19;
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
      return RGB(0, 0, 0);
    default:
      // Indexes without a case share this grey, COLOR_BTNFACE among them.
      return RGB(212, 208, 200);
  }
}

HBRUSH GetSysColorBrush(int index) {
  // One brush per colour index for the process, never deleted.
  static std::mutex lock;
  static std::map<int, HBRUSH>* brushes = new std::map<int, HBRUSH>();
  std::lock_guard<std::mutex> g(lock);
  // A new index starts as a null entry and is filled under the lock, so two threads cannot create
  // two brushes for one index. A failed creation stays null and is tried again next time.
  HBRUSH& b = (*brushes)[index];
  if (!b) b = CreateSolidBrush(GetSysColor(index));
  return b;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // LR_SHARED leaves the icon owned by the system, so the caller must not destroy it.
  if (instance) return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  // Without an instance the name is a number, not text: 32514 gives slot 2. Anything outside the
  // range fails with an error code.
  if (id < 32512 || id > 32516) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return &kvwin::Icons().icons[id - 32512];
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  (void)instance;
  static char cursors[4];
  // The low two bits choose the slot, so the result is never null, but names four apart share a
  // handle: 32512 and 32516 both give slot 0.
  return &cursors[reinterpret_cast<ULONG_PTR>(name) & 3];
}

HCURSOR SetCursor(HCURSOR cursor) {
  static HCURSOR current = nullptr;
  HCURSOR old = current;
  // Only the handle is remembered, so that a caller can put the previous cursor back.
  current = cursor;
  return old;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  (void)x;
  (void)y;
  // Nothing is drawn; the call succeeds if both handles are non-null.
  return dc && icon;
}

BOOL MessageBeep(UINT type) {
  (void)type;
  return TRUE;
}
