// Host window system: classes, windows, their data and geometry.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "user32_internal.h"

namespace kvwin {
namespace {

// One table maps handles to shared Window objects, and the functions here look a handle up, change
// the object under the table's lock and call the window procedure after releasing it.
// CreateWindowExW enters a window before sending its creation messages, and DestroyWindow sends
// the destruction messages before taking it out. Children are listed in their parent and other
// windows in topLevel, so both lists must change together with the table. The lock is recursive,
// because the helpers take it again while callers hold it. A shared pointer keeps an object usable
// after its window has left the table.
struct Tables {
  std::recursive_mutex lock;
  std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // upper-case names
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // creation order
  // Handles grow in steps of 2 and are not reused, so they stay even and an old handle does not
  // come to mean a new window.
  uintptr_t next = 0x10020;
  HWND foreground = nullptr;
  HWND active = nullptr;
};

// Created on first use and never destroyed, so threads that still run at program exit find it
// intact.
Tables& T() {
  static Tables* t = new Tables();
  return *t;
}

std::wstring Upper(const std::wstring& s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

// Class names compare without regard to case, through this key. A numeric name becomes its decimal
// text, so 100 gives "#100".
std::wstring ClassKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
  return Upper(name);
}

// Screen position of a window's client-area origin.
POINT ClientOrigin(const std::shared_ptr<Window>& w) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  RECT insets = NonClientInsets(w->style, w->exStyle);
  POINT p{w->rect.left + insets.left, w->rect.top + insets.top};
  // Each parent adds its own position and insets, since a child's rectangle counts from the
  // parent's client area. A child at x 10 without a frame, in a top-level window at x 100 with a
  // frame of 4, gets 10 + 100 + 4 = 114.
  HWND parent = w->parent;
  while (parent) {
    auto pw = GetWindowObject(parent);
    if (!pw) break;
    RECT pi = NonClientInsets(pw->style, pw->exStyle);
    p.x += pw->rect.left + pi.left;
    p.y += pw->rect.top + pi.top;
    parent = pw->parent;
  }
  return p;
}

// WM_DESTROY goes to the parent before its children, so a parent can still use its children while
// handling it.
void SendDestroy(HWND window) {
  auto w = GetWindowObject(window);
  if (!w) return;
  CallProc(window, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    // A copy, because the procedures called below may create or destroy children.
    children = w->children;
  }
  for (HWND c : children) SendDestroy(c);
}

// Children go before their parent here, and each window leaves the table only after its
// WM_NCDESTROY, since CallProc needs to find it.
void SendNcDestroy(HWND window) {
  auto w = GetWindowObject(window);
  if (!w) return;
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    children = w->children;
  }
  for (HWND c : children) SendNcDestroy(c);
  CallProc(window, WM_NCDESTROY, 0, 0);
  // Takes WaitLock, so it must run before the table lock is taken: PeekMessageW takes the two
  // locks in the order WaitLock, then table.
  RemoveWindowQueueState(window);
  std::lock_guard<std::recursive_mutex> g(T().lock);
  Tables& t = T();
  t.windows.erase(reinterpret_cast<uintptr_t>(window));
  // The handle must leave the lists as well as the table, as AllWindows looks up each listed
  // handle.
  t.topLevel.erase(std::remove(t.topLevel.begin(), t.topLevel.end(), window), t.topLevel.end());
  if (w->parent) {
    if (auto p = GetWindowObject(w->parent)) {
      p->children.erase(std::remove(p->children.begin(), p->children.end(), window), p->children.end());
      if (p->focus == window) p->focus = nullptr;
    }
  }
  if (t.foreground == window) t.foreground = nullptr;
  if (t.active == window) t.active = nullptr;
}

bool TextMatches(const std::wstring& a, LPCWSTR b) { return !b || a == b; }

}  // namespace

std::recursive_mutex& WindowLock() { return T().lock; }

// Null for an unknown handle, with the last error left alone; callers that report a failure set it
// themselves. The returned object may leave the table at any time after this.
std::shared_ptr<Window> GetWindowObject(HWND window) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  auto it = T().windows.find(reinterpret_cast<uintptr_t>(window));
  if (it == T().windows.end()) return nullptr;
  return it->second;
}

// A snapshot of the top-level windows only, in creation order; children are reached through their
// parents.
std::vector<std::shared_ptr<Window>> AllWindows() {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  std::vector<std::shared_ptr<Window>> out;
  for (HWND h : T().topLevel) out.push_back(T().windows[reinterpret_cast<uintptr_t>(h)]);
  return out;
}

// The procedure is copied under the lock and called after the lock is released, so it may wait for
// another thread that needs the table. A window that is gone answers 0.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    auto w = GetWindowObject(window);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(window, message, wParam, lParam) : 0;
}

RECT NonClientInsets(DWORD style, DWORD exStyle) {
  RECT r{0, 0, 0, 0};
  int frame = 0;
  // The widest kind of frame wins, and the edge styles add to it: a thick frame with a client edge
  // gives 4 + 2 = 6 on each side.
  if (style & WS_THICKFRAME) {
    frame = 4;
  } else if ((exStyle & WS_EX_DLGMODALFRAME) || (style & WS_DLGFRAME)) {
    frame = GetSystemMetrics(SM_CXDLGFRAME);
  } else if (style & WS_BORDER) {
    frame = GetSystemMetrics(SM_CXBORDER);
  }
  if (exStyle & WS_EX_CLIENTEDGE) frame += 2;
  if (exStyle & WS_EX_STATICEDGE) frame += 1;
  r.left = r.top = r.right = r.bottom = frame;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; testing for either
  // would give a plain bordered window a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION);
  return r;
}

}  // namespace kvwin

using kvwin::GetWindowObject;
using kvwin::T;

ATOM RegisterClassW(const WNDCLASSW* wc) {
  kvwin::RegisterSystemClasses();
  return kvwin::AddClass(wc);
}

// Fails for a null procedure, so windows start with one to call. The lookup and the insertion
// share one lock, so two threads cannot both register a name.
ATOM kvwin::AddClass(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(T().lock);
  std::wstring key = kvwin::ClassKey(wc->lpszClassName);
  if (T().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<kvwin::WindowClass>();
  // The name keeps the caller's spelling for GetClassNameW, while the key is upper case.
  cls->name = IS_INTRESOURCE(wc->lpszClassName) ? key : wc->lpszClassName;
  cls->proc = wc->lpfnWndProc;
  cls->wndExtra = wc->cbWndExtra;
  cls->icon = wc->hIcon;
  cls->background = wc->hbrBackground;
  cls->instance = wc->hInstance;
  T().classes[key] = cls;
  static std::atomic<ATOM> next{0xC000};
  return next++;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  (void)instance;
  std::lock_guard<std::recursive_mutex> g(T().lock);
  // Existing windows of the class go on working, as each holds a shared pointer to it; only new
  // windows can no longer be made.
  if (!className || T().classes.erase(kvwin::ClassKey(className)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc) {
  (void)instance;
  kvwin::RegisterSystemClasses();
  std::lock_guard<std::recursive_mutex> g(T().lock);
  auto it = className ? T().classes.find(kvwin::ClassKey(className)) : T().classes.end();
  if (it == T().classes.end() || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASSW{};
  wc->lpfnWndProc = it->second->proc;
  wc->cbWndExtra = it->second->wndExtra;
  wc->hIcon = it->second->icon;
  wc->hbrBackground = it->second->background;
  // The caller's own pointer is handed back, so no pointer into the class table gets out.
  wc->lpszClassName = className;
  return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int max) {
  auto w = GetWindowObject(window);
  if (!w || !buffer || max <= 0) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // max counts the terminator: "Button" with max 5 is cut to "Butt" and returns 4.
  int n = std::min(static_cast<int>(w->cls->name.size()), max - 1);
  std::copy(w->cls->name.begin(), w->cls->name.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The built-in classes must be registered before the lookup, as a program may create a control
  // before it registers a class of its own.
  kvwin::RegisterSystemClasses();
  std::shared_ptr<kvwin::WindowClass> cls;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    auto it = className ? T().classes.find(kvwin::ClassKey(className)) : T().classes.end();
    if (it != T().classes.end()) cls = it->second;
  }
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  const bool child = (style & WS_CHILD) != 0;
  if (child && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // HWND_MESSAGE is no entry in the table, so such a window is made like a top-level one without
  // an owner.
  if (parent == HWND_MESSAGE) parent = nullptr;
  auto w = std::make_shared<kvwin::Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->thread = GetCurrentThreadId();
  w->style = style;
  w->exStyle = exStyle;
  if ((style & WS_CAPTION) == WS_CAPTION && !child) w->style |= WS_CLIPSIBLINGS;
  w->instance = instance;
  if (child) {
    w->parent = parent;
    // For a child, the menu argument carries the control id.
    w->id = reinterpret_cast<LONG_PTR>(menu);
  } else if (parent) {
    // Ownership goes to the top-level window, even when a child is passed as the parent.
    w->owner = GetAncestor(parent, GA_ROOT);
  }
  // The default marker in x also settles y, and the one in width also settles height; both pairs
  // become 0.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    w->handle = reinterpret_cast<HWND>(T().next);
    T().next += 2;
    // The window must be in the table before WM_NCCREATE, because CallProc and the functions the
    // procedure calls look it up by handle.
    T().windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    if (child) {
      GetWindowObject(parent)->children.push_back(w->handle);
    } else {
      T().topLevel.push_back(w->handle);
    }
  }
  if (!child) kvwin::StartDeviceChangeBroadcasts();
  HWND h = w->handle;
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // A procedure refuses the window by returning 0 to WM_NCCREATE or -1 to WM_CREATE. WM_CREATE is
  // not sent after a refused WM_NCCREATE.
  if (!kvwin::CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      kvwin::CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    // Set after DestroyWindow, so that nothing done during the destruction replaces this error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (style & WS_VISIBLE) {
    // The bit is cleared first so that ShowWindow sees a change from hidden to shown and sends
    // WM_SHOWWINDOW.
    w->style &= ~WS_VISIBLE;
    ShowWindow(h, SW_SHOW);
  }
  return h;
}

BOOL DestroyWindow(HWND window) {
  auto w = GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    // A procedure that calls DestroyWindow again from one of the messages below ends here, instead
    // of starting a second round.
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  // Owned windows go first, as on Windows.
  for (auto& other : kvwin::AllWindows()) {
    if (other && other->owner == window) DestroyWindow(other->handle);
  }
  // Hidden while the window is still whole, so its procedure gets WM_SHOWWINDOW before WM_DESTROY.
  if (w->style & WS_VISIBLE) ShowWindow(window, SW_HIDE);
  kvwin::SendDestroy(window);
  kvwin::SendNcDestroy(window);
  kvwin::ForgetRendered(window);
  return TRUE;
}

BOOL IsWindow(HWND window) { return window && GetWindowObject(window) != nullptr; }

// Keeps the text and icons in the Window object and answers 0 to messages it does not know. A
// procedure that handles WM_NCCREATE or WM_SETTEXT without passing it on here has to keep its text
// itself.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = GetWindowObject(window);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      const CREATESTRUCTW* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      std::lock_guard<std::recursive_mutex> g(T().lock);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::recursive_mutex> g(T().lock);
      LPCWSTR text = reinterpret_cast<LPCWSTR>(lParam);
      w->text = text ? text : L"";
      // Called with the lock held, which works because WindowChanged takes the same recursive
      // lock.
      kvwin::WindowChanged(window);
      return TRUE;
    }
    case WM_GETTEXT: {
      LPWSTR buffer = reinterpret_cast<LPWSTR>(lParam);
      int max = static_cast<int>(wParam);
      if (!buffer || max <= 0) return 0;
      std::lock_guard<std::recursive_mutex> g(T().lock);
      // The buffer size includes the terminator, so at most max - 1 characters are copied, and the
      // count returned leaves the terminator out.
      int n = std::min(static_cast<int>(w->text.size()), max - 1);
      std::copy(w->text.begin(), w->text.begin() + n, buffer);
      buffer[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::recursive_mutex> g(T().lock);
      return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETICON: {
      std::lock_guard<std::recursive_mutex> g(T().lock);
      HICON& slot = wParam ? w->bigIcon : w->smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_SYSCOMMAND:
      // The low four bits are masked off before comparing, so 0xF063 is also taken as SC_CLOSE.
      // The close goes out as WM_CLOSE, so the window's own procedure can refuse it.
      if ((wParam & 0xFFF0) == 0xF060) SendMessageW(window, WM_CLOSE, 0, 0);  // SC_CLOSE
      return 0;
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint form a pair: the second releases the device context the first one
      // got.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
      return 1;
    default:
      return 0;
  }
}

// Calls the procedure it is given and not the window's current one; a subclass passes messages on
// this way without reaching itself again.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  auto w = GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(T().lock);
  switch (index) {
    case GWL_STYLE:
      // The cast to LONG keeps the 32-bit sign, so a style with the top bit set, such as WS_POPUP,
      // reads as negative.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWLP_ID:
      return w->id;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_USERDATA:
      return w->userData;
    default:
      // The whole value must fit in the class's extra bytes: with 16 bytes and an 8-byte LONG_PTR,
      // index 8 is valid and 9 is not. A value never set reads as 0.
      if (index >= 0 && index + static_cast<int>(sizeof(LONG_PTR)) <= w->cls->wndExtra) {
        auto it = w->extra.find(index);
        return it == w->extra.end() ? 0 : it->second;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto w = GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(T().lock);
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // Only the bits are stored; no message is sent, so changing WS_VISIBLE here is not the same
      // as ShowWindow.
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // This is how a window is subclassed: CallProc uses the new procedure from the next message
      // on, and the returned old one is for CallWindowProcW.
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      if (index >= 0 && index + static_cast<int>(sizeof(LONG_PTR)) <= w->cls->wndExtra) {
        old = w->extra[index];
        w->extra[index] = value;
        return old;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  auto w = GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return w->thread;
}

// For a window without a parent this gives the owner, so climbing with it can leave the window's
// own tree. GetAncestor follows parents alone.
HWND GetParent(HWND window) {
  auto w = GetWindowObject(window);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetAncestor(HWND window, UINT flags) {
  auto w = GetWindowObject(window);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent ? w->parent : GetDesktopWindow();
  while (w->parent) {
    auto p = GetWindowObject(w->parent);
    if (!p) break;
    w = p;
  }
  return w->handle;
}

// A fixed value below the first handle given out, so it cannot match a window's. It has no entry
// in the table.
HWND GetDesktopWindow(void) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010)); }

HWND GetWindow(HWND window, UINT cmd) {
  auto w = GetWindowObject(window);
  if (!w) return nullptr;
  std::lock_guard<std::recursive_mutex> g(T().lock);
  switch (cmd) {
    case GW_OWNER:
      return w->owner;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_HWNDNEXT: {
      // Siblings are the parent's children, or the top-level windows if there is no parent, and
      // next means created later.
      const std::vector<HWND>* list = &T().topLevel;
      std::shared_ptr<kvwin::Window> p = w->parent ? GetWindowObject(w->parent) : nullptr;
      if (p) list = &p->children;
      auto it = std::find(list->begin(), list->end(), window);
      if (it == list->end() || ++it == list->end()) return nullptr;
      return *it;
    }
    default:
      return nullptr;
  }
}

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName) {
  std::vector<HWND> list;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    if (parent && parent != GetDesktopWindow()) {
      auto p = GetWindowObject(parent);
      if (!p) return nullptr;
      list = p->children;
    } else {
      list = T().topLevel;
    }
  }
  // With after given, the search starts behind that window; if it is not in the list, nothing is
  // found.
  bool started = after == nullptr;
  std::wstring wantClass = className ? kvwin::ClassKey(className) : std::wstring();
  for (HWND h : list) {
    if (!started) {
      started = h == after;
      continue;
    }
    auto w = GetWindowObject(h);
    if (!w) continue;
    std::lock_guard<std::recursive_mutex> g(T().lock);
    // The stored name goes through ClassKey too, so the comparison ignores case, while the window
    // text must match exactly.
    if (className && kvwin::ClassKey(w->cls->name.c_str()) != wantClass) continue;
    if (!kvwin::TextMatches(w->text, windowName)) continue;
    return h;
  }
  return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) { return FindWindowExW(nullptr, nullptr, className, windowName); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  // Walks a snapshot without holding the lock, so the callback may create or destroy windows.
  for (auto& w : kvwin::AllWindows()) {
    if (w && !proc(w->handle, param)) return FALSE;
  }
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  auto p = GetWindowObject(parent);
  if (!p) return FALSE;
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    children = p->children;
  }
  for (HWND c : children) {
    if (!proc(c, param)) return FALSE;
    // Grandchildren follow directly after their parent, before its next sibling.
    EnumChildWindows(c, proc, param);
  }
  return TRUE;
}

HWND GetLastActivePopup(HWND window) {
  // The last visible, enabled window it owns, else itself.
  HWND found = window;
  for (auto& w : kvwin::AllWindows()) {
    if (w && w->owner == window && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) found = w->handle;
  }
  return IsWindow(window) ? found : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(T().lock);
  T().foreground = window;
  T().active = window;
  return TRUE;
}

HWND GetForegroundWindow(void) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  return T().foreground;
}

HWND GetActiveWindow(void) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  return T().active;
}

HWND SetActiveWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  HWND old = T().active;
  // An unknown or null handle changes nothing, and the current active window is still returned.
  if (IsWindow(window)) T().active = window;
  return old;
}

HWND SetFocus(HWND window) {
  auto w = GetWindowObject(window);
  if (!w) return nullptr;
  HWND root = GetAncestor(window, GA_ROOT);
  auto r = GetWindowObject(root);
  HWND old = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    // Focus is stored in the top-level window, so each one remembers its own, and old is the
    // previous focus within this window only.
    old = r->focus;
    r->focus = window;
    T().active = root;
  }
  // The loser hears before the winner, and both after the new state is stored, so a GetFocus call
  // inside either handler gives the new window.
  if (old && old != window) kvwin::CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  kvwin::CallProc(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus(void) {
  std::lock_guard<std::recursive_mutex> g(T().lock);
  auto a = GetWindowObject(T().active);
  // An active window in which nothing has the focus counts as having it itself.
  return a ? (a->focus ? a->focus : a->handle) : nullptr;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent as a message, so a control's or subclass's own handling of text takes part, and the
  // window's own thread does the work.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int max) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // The buffer is emptied even on failure, so a caller that ignores the result does not read old
    // contents.
    if (buffer && max > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL EnableWindow(HWND window, BOOL enable) {
  auto w = GetWindowObject(window);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
    }
  }
  // No WM_ENABLE without a change: for an enabled window and enable TRUE, both sides are false and
  // it returns here. The result is whether the window was disabled before, not success.
  if (wasDisabled == !enable) return wasDisabled;
  kvwin::CallProc(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  auto w = GetWindowObject(window);
  return w && !(w->style & WS_DISABLED);
}

BOOL ShowWindow(HWND window, int cmd) {
  auto w = GetWindowObject(window);
  if (!w) return FALSE;
  bool was;
  bool show = cmd != SW_HIDE;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    was = (w->style & WS_VISIBLE) != 0;
    // Minimizing sets its bit, but the window still counts as visible, since only SW_HIDE clears
    // WS_VISIBLE.
    if (cmd == SW_MINIMIZE) w->style |= WS_MINIMIZE;
    if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) w->style &= ~WS_MINIMIZE;
    if (show) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~WS_VISIBLE;
    }
  }
  // WM_SHOWWINDOW goes out only on a real change, while the result tells the earlier visibility.
  if (was != show) kvwin::CallProc(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  kvwin::WindowChanged(window);
  return was;
}

BOOL IsWindowVisible(HWND window) {
  auto w = GetWindowObject(window);
  // A shown child in a hidden parent is not visible, so the whole chain is checked; owners play no
  // part.
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = GetWindowObject(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND window) {
  auto w = GetWindowObject(window);
  return w && (w->style & WS_MINIMIZE);
}

BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
  (void)after;
  auto w = GetWindowObject(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r;
  {
    std::lock_guard<std::recursive_mutex> g(T().lock);
    r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Moving shifts the far edges by the same distance: left 10, right 110 moved to 30 gives
      // right 130, and the width stays 100. The size step after it counts from the new corner.
      r.right += x - r.left;
      r.bottom += y - r.top;
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    w->rect = r;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  RECT client;
  GetClientRect(window, &client);
  // WM_SIZE carries the client size, without frame and caption, in the low and high word.
  kvwin::CallProc(window, WM_SIZE, 0, MAKELONG(client.right, client.bottom));
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  (void)repaint;
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  auto w = GetWindowObject(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> g(T().lock);
  *rect = w->rect;
  // A child's rectangle is stored relative to its parent's client area, so that area's screen
  // origin is added. Stored left 10 with the parent's origin at 104 gives 114.
  if (w->parent) {
    POINT origin{0, 0};
    ClientToScreen(w->parent, &origin);
    OffsetRect(rect, origin.x, origin.y);
  }
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  auto w = GetWindowObject(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> g(T().lock);
  RECT insets = kvwin::NonClientInsets(w->style, w->exStyle);
  rect->left = rect->top = 0;
  // Frames larger than the window leave an empty client area and not a negative one.
  rect->right = std::max<LONG>(0, w->rect.right - w->rect.left - insets.left - insets.right);
  rect->bottom = std::max<LONG>(0, w->rect.bottom - w->rect.top - insets.top - insets.bottom);
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  auto w = GetWindowObject(window);
  if (!w || !point) return FALSE;
  POINT o = kvwin::ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  auto w = GetWindowObject(window);
  if (!w || !point) return FALSE;
  POINT o = kvwin::ClientOrigin(w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  // Null stands for the screen, with its origin at 0, 0. From an origin of 100, 50 to one of 30,
  // 20, each point moves by 70, 30.
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  (void)menu;
  if (!rect) return FALSE;
  // The same insets as in GetClientRect, so a window made with the adjusted size gets the wanted
  // client area. With a thick frame and no caption, 200 by 100 becomes 208 by 108.
  RECT insets = kvwin::NonClientInsets(style, exStyle);
  rect->left -= insets.left;
  rect->top -= insets.top;
  rect->right += insets.right;
  rect->bottom += insets.bottom;
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  (void)rect;
  (void)erase;
  // Nothing is marked for painting; only the handle is checked, and null is accepted.
  return window == nullptr || IsWindow(window);
}

BOOL UpdateWindow(HWND window) { return IsWindow(window); }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  HDC dc = GetDC(window);
  if (paint) {
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    // The whole client area is reported as needing paint, as no smaller region is tracked.
    GetClientRect(window, &paint->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint) ReleaseDC(window, paint->hdc);
  return TRUE;
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
  auto w = GetWindowObject(window);
  // With revert set there is no menu to return, so the result is null as for a window without
  // WS_SYSMENU.
  if (!w || revert || !(w->style & WS_SYSMENU)) return nullptr;
  // One menu per window; only its items' existence matters headless.
  return reinterpret_cast<HMENU>(reinterpret_cast<uintptr_t>(window) | 1);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  (void)flags;
  (void)id;
  (void)item;
  // The item is not kept; the call succeeds for any non-null menu.
  return menu != nullptr;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product is formed in 64 bits, so it cannot overflow even where the result would not fit an
  // int.
  int64_t p = static_cast<int64_t>(number) * numerator;
  int64_t d = denominator;
  // Moving the sign to the product leaves a positive divisor, which the rounding below relies on:
  // 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4.
  if (d < 0) {
    p = -p;
    d = -d;
  }
  // Rounded half away from zero, as Windows does.
  int64_t q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
  // A result outside the int range gives -1, the same value as for a zero denominator, and a real
  // result can also be -1.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}
