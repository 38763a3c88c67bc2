// Host window system: dialogs built from DLGTEMPLATE and DLGTEMPLATEEX
// resources, the dialog manager (default procedure, keys, modal loop) and
// the dialog-unit mapping through the dialog font.
#include <windows.h>

#include <algorithm>

#include "kernel32_sync.h"
#include "resources_image.h"
#include "user32_internal.h"

namespace kvwin {
namespace {

// Turns a binary dialog template into live windows and runs the dialogs. Parse reads the bytes
// into a DialogTemplate with one of these items per control, measured in dialog units, and
// CreateFromTemplate scales them by the font, creates the windows and sends WM_INITDIALOG. A modal
// dialog then loops in DialogBoxIndirectParamW until EndDialog sets a flag in the Window object
// under WindowLock. Messages to the dialog pass through DefDlgProcW, which calls the dialog
// procedure first and supplies defaults after it, while IsDialogMessageW turns Escape and Enter
// into commands.
struct ItemTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::wstring cls;
  std::wstring text;
  bool textIsOrdinal = false;
  WORD textOrdinal = 0;
};

// Positions and sizes are in dialog units. The font fields count only when hasFont is set, and a
// plain template leaves weight and italic at these defaults.
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring cls;
  std::wstring caption;
  bool hasFont = false;
  WORD pointSize = 0;
  WORD weight = FW_NORMAL;
  bool italic = false;
  std::wstring face;
  std::vector<ItemTemplate> items;
};

// Reads the template's WORD stream. Windows trusts a template's bytes; so
// does this reader, as the templates are the program's own resources.
class Reader {
 public:
  // The start is kept because AlignDword counts from it. No length is known, so the bytes must be
  // one whole template.
  explicit Reader(const BYTE* base) : m_base(base), m_at(base) {}
  WORD Word() {
    // Built from single bytes, low byte first, so the address need not be aligned: 34 12 reads as
    // 0x1234.
    WORD w = static_cast<WORD>(m_at[0] | (m_at[1] << 8));
    m_at += 2;
    return w;
  }
  DWORD Dword() {
    // The low half is read in its own statement because two Word() calls in one expression could
    // run in either order.
    DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() { return *m_at++; }
  std::wstring String() {
    std::wstring s;
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  // A name or an ordinal (0xFFFF then the number); *ordinal set for the latter.
  std::wstring NameOrOrdinal(bool* isOrdinal, WORD* ordinal) {
    *isOrdinal = false;
    // 0 means absent and gives an empty string. *ordinal is written only for the 0xFFFF form, so
    // callers must test the flag first.
    WORD first = Word();
    if (first == 0) return std::wstring();
    if (first == 0xFFFF) {
      *isOrdinal = true;
      *ordinal = Word();
      return std::wstring();
    }
    std::wstring s(1, static_cast<wchar_t>(first));
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  void AlignDword() {
    size_t off = static_cast<size_t>(m_at - m_base);
    // Measured from the template's start, not from the memory address: offset 22 moves on by 2,
    // and 24 stays.
    m_at += (4 - off % 4) % 4;
  }
  void Skip(size_t n) { m_at += n; }

 private:
  const BYTE* m_base;
  const BYTE* m_at;
};

std::wstring AtomClass(WORD atom) {
  switch (atom) {
    case 0x80:
      return L"Button";
    case 0x81:
      return L"Edit";
    case 0x82:
      return L"Static";
    case 0x83:
      return L"ListBox";
    case 0x84:
      return L"ScrollBar";
    case 0x85:
      return L"ComboBox";
    default:
      // An atom not listed becomes "#" and its decimal number, the usual text form of an atom:
      // 0x90 gives "#144".
      return L"#" + std::to_wstring(atom);
  }
}

DialogTemplate Parse(const BYTE* bytes) {
  DialogTemplate t;
  Reader r(bytes);
  WORD first = r.Word();
  WORD second = r.Word();
  // An extended template starts with version 1 and the signature 0xFFFF. In a plain one the same
  // two words are the halves of the style, which is why they are kept and joined below.
  const bool ex = first == 1 && second == 0xFFFF;
  WORD count;
  if (ex) {
    r.Dword();  // help id
    // The extended form stores the extended style before the style, the plain form after it. The
    // items below differ in the same way.
    t.exStyle = r.Dword();
    t.style = r.Dword();
  } else {
    t.style = first | (static_cast<DWORD>(second) << 16);
    t.exStyle = r.Dword();
  }
  count = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  bool ord;
  WORD ordinal;
  // The field still has to be read, or everything after it would be taken from the wrong place.
  r.NameOrOrdinal(&ord, &ordinal);  // menu: dialogs here have none
  t.cls = r.NameOrOrdinal(&ord, &ordinal);
  if (ord) t.cls = AtomClass(ordinal);
  t.caption = r.String();
  // The font fields exist in the bytes only when this style bit is set, so reading them without it
  // would swallow the first item.
  if (t.style & DS_SETFONT) {
    t.hasFont = true;
    t.pointSize = r.Word();
    if (ex) {
      t.weight = r.Word();
      t.italic = r.Byte() != 0;
      r.Byte();  // charset
    }
    t.face = r.String();
  }
  for (WORD i = 0; i < count; ++i) {
    // Items start on a four-byte boundary, and the strings before them can end off one.
    r.AlignDword();
    ItemTemplate item;
    if (ex) {
      r.Dword();  // help id
      item.exStyle = r.Dword();
      item.style = r.Dword();
    } else {
      item.style = r.Dword();
      item.exStyle = r.Dword();
    }
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    // The id is 32 bits wide in the extended form and 16 in the plain one.
    item.id = ex ? r.Dword() : r.Word();
    item.cls = r.NameOrOrdinal(&ord, &ordinal);
    if (ord) item.cls = AtomClass(ordinal);
    item.text = r.NameOrOrdinal(&item.textIsOrdinal, &item.textOrdinal);
    WORD extra = r.Word();
    // A control's creation data is passed over and does not reach CreateWindowExW.
    r.Skip(extra);
    t.items.push_back(item);
  }
  return t;
}

// Offsets into the dialog window's extra data: 0 for the result and, with an 8-byte LRESULT, 8 for
// the procedure. RegisterSystemClasses must reserve room for both.
const int kMsgResult = 0;
const int kDlgProc = static_cast<int>(sizeof(LRESULT));

DLGPROC DialogProcOf(HWND dialog) { return reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, kDlgProc)); }

// The dialog's base units: its font's average glyph width and height.
POINT BaseUnits(HWND dialog) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  FontMetrics m = MetricsOf(font);
  return POINT{m.glyphWidth, m.height};
}

// Messages whose dialog-procedure result is the message's own result.
bool ReturnsDirectly(UINT message) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

HWND FindDefaultButton(HWND dialog) {
  // Looks at direct children in window order and takes the first that calls itself default, even
  // if it is disabled; callers check that themselves.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return c;
  }
  return nullptr;
}

// Returns null if a window cannot be created, or if the dialog is gone once WM_INITDIALOG returns.
// The modal flag only decides whether a dialog without WS_VISIBLE is shown.
HWND CreateFromTemplate(HINSTANCE instance, const BYTE* bytes, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
  RegisterSystemClasses();
  DialogTemplate t = Parse(bytes);
  HFONT font = t.hasFont ? DialogFont(t.face, t.pointSize, t.weight, t.italic) : nullptr;
  FontMetrics m = MetricsOf(font);
  DWORD exStyle = t.exStyle;
  if (t.style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // Created hidden, so that the controls exist and WM_INITDIALOG has run before it is shown.
  DWORD style = t.style & ~WS_VISIBLE;
  // A horizontal unit is a quarter of the glyph width and a vertical one an eighth of the font
  // height. With a 6 by 13 font, 100 by 40 units become 150 by 65 pixels.
  RECT client{MulDiv(t.x, m.glyphWidth, 4), MulDiv(t.y, m.height, 8), 0, 0};
  client.right = client.left + MulDiv(t.cx, m.glyphWidth, 4);
  client.bottom = client.top + MulDiv(t.cy, m.height, 8);
  RECT window = client;
  // The template gives the client area, so the frame and caption are added around it.
  AdjustWindowRectEx(&window, style, FALSE, exStyle);
  int width = window.right - window.left, height = window.bottom - window.top;
  int x, y;
  if (t.style & DS_CENTER) {
    // Centres on the screen, not on the owner: a width of 400 gives x = 312.
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  } else {
    POINT origin{client.left, client.top};
    if (owner) ClientToScreen(owner, &origin);
    // The template places the client area, so the window starts further out by its frame: if the
    // frame is 3 wide, x is 3 left of the origin.
    x = origin.x + (window.left - client.left);
    y = origin.y + (window.top - client.top);
  }
  const wchar_t* cls = t.cls.empty() ? L"#32770" : t.cls.c_str();
  HWND dialog = CreateWindowExW(exStyle, cls, t.caption.c_str(), style, x, y, width, height, owner, nullptr, instance,
                                nullptr);
  if (!dialog) return nullptr;
  auto w = GetWindowObject(dialog);
  {
    std::lock_guard<std::recursive_mutex> g(WindowLock());
    w->isDialog = true;
    w->font = font;
    // Stored after CreateWindowExW, so messages sent during creation get default handling and do
    // not reach the dialog procedure.
    w->extra[kDlgProc] = reinterpret_cast<LONG_PTR>(proc);
  }
  for (const auto& item : t.items) {
    RECT r{MulDiv(item.x, m.glyphWidth, 4), MulDiv(item.y, m.height, 8), 0, 0};
    r.right = r.left + MulDiv(item.cx, m.glyphWidth, 4);
    r.bottom = r.top + MulDiv(item.cy, m.height, 8);
    DWORD itemEx = item.exStyle;
    if ((item.cls == L"Static" || item.cls == L"STATIC") && (item.style & SS_SUNKEN)) itemEx |= WS_EX_STATICEDGE;
    // An ordinal travels as a number in the pointer, which is how an icon static names its icon.
    LPCWSTR text = item.textIsOrdinal ? MAKEINTRESOURCEW(item.textOrdinal) : item.text.c_str();
    HWND control = CreateWindowExW(itemEx, item.cls.c_str(), text, item.style | WS_CHILD, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
    // One failed control fails the whole dialog; destroying it takes the earlier controls along.
    if (!control) {
      DestroyWindow(dialog);
      return nullptr;
    }
    // Sent before WM_INITDIALOG, so the dialog procedure finds the controls with their final font.
    if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  HWND firstTab = nullptr;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG s = GetWindowLongW(c, GWL_STYLE);
    // Tests the control's own style bit, because the dialog is still hidden at this point.
    if ((s & WS_TABSTOP) && !(s & WS_DISABLED) && (s & WS_VISIBLE)) {
      firstTab = c;
      break;
    }
  }
  // A nonzero answer asks for focus on the first tab stop; zero means the procedure has placed the
  // focus itself. The handler may have destroyed windows, hence the checks here and below.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab &&
      IsWindow(firstTab)) {
    SetFocus(firstTab);
  }
  if (!IsWindow(dialog)) return nullptr;
  if ((t.style & WS_VISIBLE) || modal) {
    bool ended;
    {
      std::lock_guard<std::recursive_mutex> g(WindowLock());
      ended = w->dialogEnded;
    }
    // A dialog that ended itself during WM_INITDIALOG is not shown at all.
    if (!ended) ShowWindow(dialog, SW_SHOW);
  }
  return dialog;
}

const BYTE* TemplateBytes(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(static_cast<HMODULE>(instance), name, RT_DIALOG);
  if (!res) return nullptr;
  // The bytes belong to the loaded module, so nobody frees them.
  return static_cast<const BYTE*>(LockResource(LoadResource(static_cast<HMODULE>(instance), res)));
}

}  // namespace
}  // namespace kvwin

using kvwin::GetWindowObject;

// Returns with the dialog still open; the caller's own message loop must drive it, passing
// messages to IsDialogMessageW.
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kvwin::CreateFromTemplate(instance, reinterpret_cast<const BYTE*>(tmpl), parent, proc, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  bool disabledOwner = false;
  if (owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    disabledOwner = true;
  }
  HWND dialog = kvwin::CreateFromTemplate(instance, reinterpret_cast<const BYTE*>(tmpl), owner, proc, param, true);
  if (!dialog) {
    if (disabledOwner) EnableWindow(owner, TRUE);
    return -1;
  }
  auto w = GetWindowObject(dialog);
  kvwin::AnswerIfBoxWithDetails(tmpl, dialog);
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
      if (w->dialogEnded) break;
    }
    if (!IsWindow(dialog)) break;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      // The loop ends and the quit goes on to the loop that owns it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  INT_PTR result;
  {
    std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
    result = w->dialogEnded ? w->dialogResult : 0;
  }
  if (disabledOwner) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const BYTE* bytes = kvwin::TemplateBytes(instance, name);
  if (!bytes) return nullptr;
  return CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes), parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const BYTE* bytes = kvwin::TemplateBytes(instance, name);
  // -1 marks failure, because 0 is also the result of a dialog that closed without EndDialog.
  if (!bytes) return -1;
  return DialogBoxIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes), parent, proc, param);
}

// Destroys nothing: it records the result, hides the window and wakes the loop, which does the
// destroying. A modeless dialog is therefore only hidden, and its owner must call DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto w = GetWindowObject(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
    w->dialogEnded = true;
    w->dialogResult = result;
  }
  ShowWindow(dialog, SW_HIDE);
  // Wakes the modal loop.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = kvwin::DialogProcOf(dialog);
  // Cleared before each call, so a value left by an earlier message cannot be returned for this
  // one.
  SetWindowLongPtrW(dialog, kvwin::kMsgResult, 0);
  INT_PTR handled = proc ? proc(dialog, message, wParam, lParam) : 0;
  // The procedure may have destroyed the dialog, and its extra data must not be read after that.
  if (!IsWindow(dialog)) return handled;
  if (handled) {
    if (kvwin::ReturnsDirectly(message)) return handled;
    // Nonzero only says the message was handled; the real result is the stored one. A procedure
    // that returns TRUE without storing anything answers 0.
    return GetWindowLongPtrW(dialog, kvwin::kMsgResult);
  }
  auto w = GetWindowObject(dialog);
  switch (message) {
    case WM_INITDIALOG:
      return 0;
    case WM_SETFONT: {
      std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
      // Sets the dialog's own font and does not pass it on to the controls.
      w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
      return reinterpret_cast<LRESULT>(w->font);
    }
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Closing acts as a click on Cancel, so a disabled Cancel button blocks it. With no such
      // button the command is still posted.
      if (!cancel || IsWindowEnabled(cancel)) {
        PostMessageW(dialog, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
    case DM_GETDEFID: {
      int id;
      {
        std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
        id = w->defId;
      }
      // An id set through DM_SETDEFID wins; otherwise the buttons are searched. The id goes in the
      // low word and DC_HASDEFID in the high word, and 0 means there is no default.
      if (!id) {
        HWND def = kvwin::FindDefaultButton(dialog);
        if (def) id = GetDlgCtrlID(def);
      }
      return id ? MAKELONG(id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      std::lock_guard<std::recursive_mutex> g(kvwin::WindowLock());
      w->defId = static_cast<int>(wParam);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

// TRUE means the message has been dealt with here, dispatch included, so the caller must not
// dispatch it again.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !IsWindow(dialog)) return FALSE;
  // Accepts messages for the dialog itself or for a window whose top-level window is the dialog.
  if (msg->hwnd != dialog && !(msg->hwnd && GetAncestor(msg->hwnd, GA_ROOT) == dialog)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    if (msg->wParam == VK_ESCAPE) {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Sent even if there is no Cancel button or it is disabled; lParam is then null or that
      // button.
      SendMessageW(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(cancel));
      return TRUE;
    }
    if (msg->wParam == VK_RETURN) {
      DWORD def = static_cast<DWORD>(SendMessageW(dialog, DM_GETDEFID, 0, 0));
      HWND button = HIWORD(def) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(def)) : nullptr;
      // If the default button is missing or disabled, Enter sends IDOK instead, whether or not an
      // OK button exists.
      if (button && IsWindowEnabled(button)) {
        SendMessageW(dialog, WM_COMMAND, MAKELONG(LOWORD(def), BN_CLICKED), reinterpret_cast<LPARAM>(button));
      } else {
        SendMessageW(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      }
      return TRUE;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

// Searches direct children only. If two share an id, the first in window order is found.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(c) == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) { return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // A missing control leaves an empty string, so the caller never reads an unset buffer.
    if (buffer && max > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, buffer, max));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control gives 0, so IsDlgButtonChecked reports it as unchecked.
  return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  // Sets the state without a WM_COMMAND, so the dialog procedure is not told.
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect || !IsWindow(dialog)) return FALSE;
  POINT base = kvwin::BaseUnits(dialog);
  // Converts in place with the dialog's own font: at 6 by 13, the point (4, 8) becomes (6, 13).
  // Edges are rounded separately here, while CreateFromTemplate rounds widths and heights.
  rect->left = MulDiv(rect->left, base.x, 4);
  rect->right = MulDiv(rect->right, base.x, 4);
  rect->top = MulDiv(rect->top, base.y, 8);
  rect->bottom = MulDiv(rect->bottom, base.y, 8);
  return TRUE;
}

LONG GetDialogBaseUnits(void) {
  // Uses the metrics for a null font, so the answer can differ from what MapDialogRect uses for a
  // dialog with its own font.
  kvwin::FontMetrics m = kvwin::MetricsOf(nullptr);
  return MAKELONG(m.glyphWidth, m.height);
}
