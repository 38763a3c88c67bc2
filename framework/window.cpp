#include "window.h"

#include <map>
#include <memory>

#include "sync.h"
#include "win_app.h"

namespace {

// Windows that belong to an object, and the wrappers handed out for the
// others, by handle. A wrapper lives until its window is gone.
struct Maps {
  CCriticalSection lock;
  std::map<HWND, CWnd*> permanent;
  std::map<HWND, std::unique_ptr<CWnd>> temporary;
};

Maps& GetMaps() {
  // Never deleted, so a window object destroyed during program exit still finds the maps.
  static Maps* maps = new Maps();
  return *maps;
}

struct CurrentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
thread_local CurrentMessage t_current{};

// The dialog being created on this thread: its procedure attaches it.
thread_local CDialog* t_creating = nullptr;

}  // namespace

CWnd::~CWnd() {
  if (m_hWnd) {
    HWND h = m_hWnd;
    // DestroyWindow works only on the thread that created the window. The derived part of the
    // object is already gone here, so messages sent during this call reach CWnd's own virtual
    // methods.
    if (::IsWindow(h) && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) {
      ::DestroyWindow(h);
    }
    Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  Maps& m = GetMaps();
  CSingleLock g(&m.lock);
  auto it = m.permanent.find(window);
  return it == m.permanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (!window) return nullptr;
  if (CWnd* p = FromHandlePermanent(window)) return p;
  Maps& m = GetMaps();
  CSingleLock g(&m.lock);
  // Sweeps out wrappers of dead windows first, because Windows can reuse a handle value. Erasing
  // runs ~CWnd, whose Detach goes for the same lock, so the lock has to admit its own thread
  // twice.
  for (auto it = m.temporary.begin(); it != m.temporary.end();) {
    it = ::IsWindow(it->first) ? std::next(it) : m.temporary.erase(it);
  }
  auto& slot = m.temporary[window];
  if (!slot) {
    slot.reset(new CWnd());
    // Set directly rather than through Attach, which would enter the wrapper in the permanent map
    // as the window's owner.
    slot->m_hWnd = window;
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND window) {
  // An object holds one window at a time, so a second Attach fails until Detach. A handle that
  // another object already owns is taken over by this one.
  if (!window || m_hWnd) return FALSE;
  Maps& m = GetMaps();
  CSingleLock g(&m.lock);
  m_hWnd = window;
  m.permanent[window] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    Maps& m = GetMaps();
    CSingleLock g(&m.lock);
    auto it = m.permanent.find(h);
    // The entry may meanwhile belong to another object that attached the same handle; that one is
    // left in place.
    if (it != m.permanent.end() && it->second == this) m.permanent.erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attach comes before the procedure is swapped, so KvWndProc finds the object from the first
  // message on.
  if (!Attach(window)) return FALSE;
  WNDPROC old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KvWndProc)));
  // Storing KvWndProc as its own predecessor would make DefWindowProc call it without end.
  if (old != &KvWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return control ? SubclassWindow(control) : FALSE;
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

// A dialog about to open has no window yet, so the main window stands in as owner. Taking the last
// active popup of its root puts a new dialog above one that is already open.
CWnd* CWnd::GetSafeOwner() const {
  HWND owner = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
  if (!owner) {
    CWinApp* app = AfxGetApp();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    owner = main ? main->m_hWnd : nullptr;
  }
  return owner ? FromHandle(::GetLastActivePopup(GetAncestor(owner, GA_ROOT))) : nullptr;
}

void CWnd::GetWindowText(CString& text) const {
  // The length leaves out the terminating null, hence n + 1 in the call below.
  int n = ::GetWindowTextLengthW(m_hWnd);
  wchar_t* buffer = text.GetBufferSetLength(n);
  ::GetWindowTextW(m_hWnd, buffer, n + 1);
  text.ReleaseBuffer(n);
}

// A RECT is laid out as two points, so both corners are converted in one call.
void CWnd::ScreenToClient(LPRECT rect) const {
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::ClientToScreen(LPRECT rect) const {
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  // One wrapper per font handle; the wrapper never deletes the font.
  static CCriticalSection lock;
  // The map and its wrappers are never deleted, so a returned pointer stays valid however often
  // the font is asked for.
  static std::map<HGDIOBJ, CFont*>* wrappers = new std::map<HGDIOBJ, CFont*>();
  HGDIOBJ h = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
  // Null means the control uses the system font, so there is no handle to wrap.
  if (!h) return nullptr;
  CSingleLock g(&lock);
  CFont*& f = (*wrappers)[h];
  if (!f) {
    f = new CFont();
    f->Attach(h);
  }
  return f;
}

// Centres on the given window or the owner, and on the primary screen if that window is missing,
// hidden or minimised. With an owner from 100 to 500 and a width of 200, x = 300 - 100 = 200.
void CWnd::CenterWindow(CWnd* alternateOwner) {
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT screen = area;
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &area);
  RECT r;
  ::GetWindowRect(m_hWnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = (area.left + area.right) / 2 - w / 2;
  int y = (area.top + area.bottom) / 2 - h / 2;
  // Kept on the screen.
  if (x + w > screen.right) x = screen.right - w;
  if (y + h > screen.bottom) y = screen.bottom - h;
  // Left and top are checked last, so an oversized window keeps its top left corner visible. On a
  // screen 800 wide, a width of 1000 gives x = -100, then -200 from the right-hand check, then 0
  // here.
  if (x < screen.left) x = screen.left;
  if (y < screen.top) y = screen.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

// The wrapper is allocated here and freed by ReleaseDC, so each successful call needs a matching
// ReleaseDC on the same window.
CDC* CWnd::GetDC() {
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return nullptr;
  CDC* wrapper = new CDC();
  wrapper->m_hDC = dc;
  return wrapper;
}

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc) return 0;
  int r = ::ReleaseDC(m_hWnd, dc->m_hDC);
  // Cleared before the delete, so the wrapper no longer holds the released DC when its destructor
  // runs.
  dc->m_hDC = nullptr;
  delete dc;
  return r;
}

// FALSE carries values from the members to the controls, as OnInitDialog asks; TRUE carries them
// back, as OnOK asks. The result is TRUE whatever DoDataExchange did.
BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG* msg) {
  (void)msg;
  return FALSE;
}

const KvMsgMap* CWnd::GetThisMessageMap() {
  static const KvMsgMapEntry entries[] = {{0, 0, 0, nullptr}};
  static const KvMsgMap map = {nullptr, entries};
  return &map;
}

const KvMsgMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the object's own class towards CWnd and stops at the first matching row, so a derived
// class's row hides the base's. A row with a null thunk ends each table.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const KvMsgMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const KvMsgMapEntry* e = map->entries; e->thunk; ++e) {
      if (e->message != message) continue;
      // Commands must match in code and id. A click on the OK button has code 0 and id IDOK, which
      // fits CDialog's ON_COMMAND(IDOK) row; for other messages both fields are ignored.
      if (message == WM_COMMAND && (e->code != HIWORD(wParam) || e->id != LOWORD(wParam))) continue;
      *result = e->thunk(this, wParam, lParam);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (OnWndMsg(WM_COMMAND, wParam, lParam, &r)) return TRUE;
  // A command the window's map lacks goes on to the application's.
  const UINT code = HIWORD(wParam);
  CWinApp* app = AfxGetApp();
  return (code == 0 || code == 1) && app && app->OnCmdMsg(LOWORD(wParam));
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) return 0;
    return DefWindowProc(message, wParam, lParam);
  }
  if (message == WM_CTLCOLORSTATIC) {
    // Reflected to the control first; its brush wins.
    CWnd* control = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
    // A null brush from the control counts as no answer, and the message goes on to this window's
    // own map.
    if (control && control->OnWndMsg(KV_WM_REFLECT_BASE + message, wParam, lParam, &result) && result) return result;
  }
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

// For a subclassed dialog m_pfnSuper is the system's dialog procedure, so the default keyboard and
// focus handling still works.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Repeats the message being dispatched on this thread with its original parameters, so handlers
// that receive only some of them can still ask for the default.
LRESULT CWnd::Default() { return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam); }

void CWnd::OnNcDestroy() {
  // The main window's end is the program's: its loop gets the quit message.
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    ::PostQuitMessage(0);
  }
  // Both are copied first because Detach clears m_hWnd. PostNcDestroy comes last, since an
  // override may delete the object; no member is touched after it.
  WNDPROC super = m_pfnSuper;
  HWND h = m_hWnd;
  if (super) ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
  Detach();
  m_pfnSuper = nullptr;
  PostNcDestroy();
}

LRESULT CALLBACK CWnd::KvWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* self = FromHandlePermanent(window);
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  // A handler can send further messages that re-enter this procedure, so the outer message is
  // saved and put back; otherwise a later Default would repeat the inner one.
  CurrentMessage saved = t_current;
  t_current = CurrentMessage{window, message, wParam, lParam};
  LRESULT r;
  if (message == WM_NCDESTROY) {
    // The former procedure gets this last message while the object is still attached; OnNcDestroy
    // then undoes the subclassing. WindowProc is bypassed, so message maps do not see
    // WM_NCDESTROY.
    r = self->DefWindowProc(message, wParam, lParam);
    self->OnNcDestroy();
  } else {
    r = self->WindowProc(message, wParam, lParam);
  }
  t_current = saved;
  return r;
}

// --- dialogs ---

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

// Destroys the window here rather than leaving it to ~CWnd, so CDialog's message map and overrides
// still apply while the window goes down.
CDialog::~CDialog() {
  if (m_hWnd && ::IsWindow(m_hWnd) && GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId()) {
    ::DestroyWindow(m_hWnd);
  }
}

LPCDLGTEMPLATEW CDialog::LoadTemplate() const {
  // Templates name the progress bar and list view classes, which the common
  // controls register once asked.
  static const BOOL registered = []() {
    INITCOMMONCONTROLSEX init = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    return ::InitCommonControlsEx(&init);
  }();
  (void)registered;
  // The dialog's id doubles as its template id. A missing resource gives null, which DoModal turns
  // into -1 and Create into FALSE.
  HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(m_nIDHelp), RT_DIALOG);
  if (!res) return nullptr;
  return static_cast<LPCDLGTEMPLATEW>(::LockResource(::LoadResource(nullptr, res)));
}

// Serves to catch WM_INITDIALOG, when the window and its controls exist but the object is not yet
// attached. FALSE for other messages leaves them to the system's dialog handling.
INT_PTR CALLBACK CDialog::KvDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  if (message != WM_INITDIALOG) return FALSE;
  CDialog* self = reinterpret_cast<CDialog*>(lParam);
  if (!self || self != t_creating) return FALSE;
  // Cleared before OnInitDialog, which may itself create another dialog on this thread.
  t_creating = nullptr;
  self->SubclassWindow(window);
  RECT before, after;
  ::GetWindowRect(window, &before);
  CurrentMessage saved = t_current;
  // This message did not come through KvWndProc, so it is recorded here for a Default call within
  // OnInitDialog.
  t_current = CurrentMessage{window, message, wParam, lParam};
  BOOL focus = self->OnInitDialog();
  t_current = saved;
  // OnInitDialog may have destroyed the window.
  if (!::IsWindow(window)) return FALSE;
  // A dialog that did not place itself opens centred on its owner.
  ::GetWindowRect(window, &after);
  if (before.left == after.left && before.top == after.top && !(GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) {
    self->CenterWindow();
  }
  // TRUE lets the system set the first focus; FALSE keeps the focus that OnInitDialog chose.
  return focus;
}

// Blocks until EndDialog and returns its result, or -1 if the template is missing or the dialog
// cannot be created. m_modal is set before creation so that EndDialog already works from
// OnInitDialog.
INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATEW tmpl = LoadTemplate();
  if (!tmpl) return -1;
  CWnd* parent = m_pParentWnd ? m_pParentWnd : GetSafeOwner();
  m_modal = true;
  t_creating = this;
  INT_PTR r = ::DialogBoxIndirectParamW(nullptr, tmpl, parent ? parent->m_hWnd : nullptr, &KvDlgProc,
                                        reinterpret_cast<LPARAM>(this));
  t_creating = nullptr;
  m_modal = false;
  return r;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDHelp = templateId;
  if (parent) m_pParentWnd = parent;
  LPCDLGTEMPLATEW tmpl = LoadTemplate();
  if (!tmpl) return FALSE;
  t_creating = this;
  HWND h = ::CreateDialogIndirectParamW(nullptr, tmpl, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, &KvDlgProc,
                                        reinterpret_cast<LPARAM>(this));
  // Needed when creation failed before WM_INITDIALOG; otherwise KvDlgProc has cleared it already.
  t_creating = nullptr;
  return h != nullptr;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The controls are read while the window still exists.
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// A modeless dialog is only hidden: its window and object live on, and it can be shown again.
void CDialog::EndDialog(int result) {
  if (m_modal) {
    ::EndDialog(m_hWnd, result);
  } else {
    ShowWindow(SW_HIDE);
  }
}

// IsDialogMessageW translates and dispatches what it accepts, so TRUE tells PumpMessage not to do
// so again.
BOOL CDialog::PreTranslateMessage(MSG* msg) { return m_hWnd && ::IsDialogMessageW(m_hWnd, msg); }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // Binds at the first exchange, in either direction; later UpdateData calls find the handle set
  // and leave the control alone.
  if (!control.m_hWnd) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void CComboBox::GetLBText(int index, CString& text) const {
  int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
  if (length == CB_ERR) {
    text.Empty();
    return;
  }
  // One more than the reported length, which leaves out the terminating null.
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&buffer[0]));
  text = buffer.c_str();
}

int CListCtrl::InsertColumn(int index, const wchar_t* heading, int format, int width, int subItem) {
  LVCOLUMNW column{};
  column.mask = LVCF_FMT | LVCF_TEXT;
  column.fmt = format;
  column.pszText = const_cast<LPWSTR>(heading);
  // -1 leaves the field out of the mask, so the control ignores it and uses its own default; the
  // same goes for subItem below.
  if (width != -1) {
    column.mask |= LVCF_WIDTH;
    column.cx = width;
  }
  if (subItem != -1) {
    column.mask |= LVCF_SUBITEM;
    column.iSubItem = subItem;
  }
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

int CListCtrl::InsertItem(int index, const wchar_t* text) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text);
  // The control returns the row's actual index, which can differ from the requested one in a
  // sorted list, or -1 on failure.
  return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int itemIndex, int subItem, const wchar_t* text) {
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = const_cast<LPWSTR>(text);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(itemIndex), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int itemIndex, int subItem) const {
  // Holds 511 characters and the null; longer text is cut. Zero filling makes a failed request
  // yield an empty string.
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(itemIndex), reinterpret_cast<LPARAM>(&item));
  return CString(buffer);
}
