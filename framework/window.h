// Windows and dialogs of the application framework: CWnd with message
// maps, CDialog (modal and modeless, from the resources' templates), the
// control wrappers and data exchange. Written against Win32 alone, so the
// same code runs on Windows and on the host's headless window system.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "cstring.h"
#include "gdi.h"

class CWnd;

// One message-map row: which message (and for commands which notification
// and control id) and the thunk that calls the handler.
struct KvMsgMapEntry {
  UINT message;
  // Compared for WM_COMMAND rows, as is id; rows for other messages hold 0 in both.
  UINT code;
  UINT id;
  // Turns the raw parameters into the handler's own signature. Null marks the end of a table.
  LRESULT (*thunk)(CWnd* self, WPARAM wParam, LPARAM lParam);
};

struct KvMsgMap {
  // A function rather than a pointer to the map, so each base map is built on first use, whatever
  // the order of static initialisation. Null in CWnd's map ends the chain.
  const KvMsgMap* (*base)();
  const KvMsgMapEntry* entries;
};

// Reflected messages reach the control that caused them.
#define KV_WM_REFLECT_BASE 0xBC00

// Leaves the access level at protected, so a class must state its own level again after it, as
// CDialog does with public.
#define DECLARE_MESSAGE_MAP()                  \
 protected:                                    \
  static const KvMsgMap* GetThisMessageMap(); \
  const KvMsgMap* GetMessageMap() const override;

// Opens a function and its table, which END_MESSAGE_MAP closes; the two must come as a pair in a
// source file. The ON_ macros between them rely on the ThisClass name defined here.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const KvMsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const KvMsgMap* theClass::GetThisMessageMap() {                               \
    typedef theClass ThisClass;                                                 \
    typedef baseClass TheBaseClass;                                             \
    static const KvMsgMapEntry entries[] = {
// Adds the end row, then links the table to the base class's map so that unmatched messages are
// looked up there.
#define END_MESSAGE_MAP()                                          \
  { 0, 0, 0, nullptr }                                             \
  }                                                                \
  ;                                                                \
  static const KvMsgMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                     \
  }

// Code 0 fits a menu choice as well as a button click. The handler takes no arguments and its
// command counts as handled.
#define ON_COMMAND(id, fn) \
  {WM_COMMAND, 0, (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->fn(); return 0; }},
// BN_CLICKED is 0, so this gives the same row as ON_COMMAND. If both name one id in a table, the
// earlier row wins.
#define ON_BN_CLICKED(id, fn) \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->fn(); return 0; }},
// The 1 is the value of CBN_SELCHANGE, sent when the user picks another entry; setting the
// selection with CB_SETCURSEL does not send it.
#define ON_CBN_SELCHANGE(id, fn) \
  {WM_COMMAND, 1, (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->fn(); return 0; }},
// Passes both parameters through unchanged and returns the handler's own LRESULT to the sender.
#define ON_MESSAGE(message, fn) \
  {(UINT)(message), 0, 0, [](CWnd* w, WPARAM a, LPARAM b) -> LRESULT { return static_cast<ThisClass*>(w)->fn(a, b); }},
// The row claims each system command, so a handler must call Default, or the base's OnSysCommand,
// for those it does not treat, or moving and closing the window stop working.
#define ON_WM_SYSCOMMAND()                                                                    \
  {WM_SYSCOMMAND, 0, 0, [](CWnd* w, WPARAM a, LPARAM b) -> LRESULT {                          \
     static_cast<ThisClass*>(w)->OnSysCommand(static_cast<UINT>(a), b);                       \
     return 0;                                                                                \
   }},
// The handler has to validate the window, by BeginPaint or Default, or Windows keeps sending
// WM_PAINT.
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->OnPaint(); return 0; }},
#define ON_WM_QUERYDRAGICON()                                                                          \
  {WM_QUERYDRAGICON, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                                    \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnQueryDragIcon());                  \
   }},
// The handler's BOOL becomes the message's answer, which matters for events that ask permission,
// such as a device removal query.
#define ON_WM_DEVICECHANGE()                                                                   \
  {WM_DEVICECHANGE, 0, 0, [](CWnd* w, WPARAM a, LPARAM b) -> LRESULT {                         \
     return static_cast<ThisClass*>(w)->OnDeviceChange(static_cast<UINT>(a), static_cast<DWORD_PTR>(b)); \
   }},
// The handler gets the timer's id, the one given to SetTimer; the callback address in lParam is
// dropped.
#define ON_WM_TIMER()                                                                  \
  {WM_TIMER, 0, 0, [](CWnd* w, WPARAM a, LPARAM) -> LRESULT {                          \
     static_cast<ThisClass*>(w)->OnTimer(static_cast<UINT_PTR>(a));                    \
     return 0;                                                                         \
   }},
// Runs while the window and its children still exist, so controls can still be read and timers
// stopped.
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->OnDestroy(); return 0; }},
// Belongs in the control's own map, not the parent's. The parent's WindowProc looks the row up as
// 0xBC00 + 0x0138 = 0xBD38, a number kept apart from the plain message.
#define ON_WM_CTLCOLOR_REFLECT()                                                                   \
  {KV_WM_REFLECT_BASE + WM_CTLCOLORSTATIC, 0, 0, [](CWnd* w, WPARAM a, LPARAM) -> LRESULT {         \
     return reinterpret_cast<LRESULT>(                                                              \
         static_cast<ThisClass*>(w)->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(a)), CTLCOLOR_STATIC)); \
   }},

#define CTLCOLOR_STATIC 6

// Run-time class names, all that the program asks of them.
struct CRuntimeClass {
  const char* m_lpszClassName;
};
// Pastes the class name into the member's name: for CDialog it would declare classCDialog. It
// leaves the access level at public.
#define DECLARE_DYNAMIC(theClass) \
 public:                          \
  static const CRuntimeClass class##theClass;
// Defines the member that DECLARE_DYNAMIC declares, with the class name as text; it belongs in one
// source file.
#define IMPLEMENT_DYNAMIC(theClass, baseClass) const CRuntimeClass theClass::class##theClass = {#theClass};

// Lives on the stack of UpdateData for one exchange and tells DoDataExchange the direction and the
// dialog.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  // TRUE moves values from the controls to the members, FALSE the other way.
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Holds one window handle and passes most calls straight to Win32. Once subclassed, the window's
// messages run from KvWndProc through WindowProc and the message maps to the virtual handlers, and
// from there to Default. Objects cannot be copied, because the permanent map ties each handle to
// one object and the destructor destroys the window.
class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();

  // Null before a window is attached and again after Detach or WM_NCDESTROY. Setting it directly
  // bypasses the permanent map, so messages and FromHandlePermanent would not find the object.
  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object that owns the window, else a wrapper that lives as long as
  // the window does; null for no window.
  static CWnd* FromHandle(HWND window);
  // Finds attached objects and creates nothing; null means that no object owns the window.
  static CWnd* FromHandlePermanent(HWND window);
  BOOL Attach(HWND window);
  // Gives the handle back and forgets it without destroying the window or restoring its former
  // procedure.
  HWND Detach();
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  CWnd* GetSafeOwner() const;
  void SetWindowText(const wchar_t* text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetDlgItemText(int id, const wchar_t* text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
    // Turns edges into a size: left 10, top 20, right 110, bottom 70 gives 100 by 50.
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    // A null after equals HWND_TOP and raises the window, unless flags contain SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void ScreenToClient(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
  void ClientToScreen(LPRECT rect) const;
  // Returns after the receiver has handled the message, so parameters may point to the caller's
  // locals; with PostMessage they must not, as it returns at once.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  // With a null proc the ticks arrive as WM_TIMER and reach OnTimer through the map; otherwise
  // DispatchMessageW calls proc instead.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  void CenterWindow(CWnd* alternateOwner = nullptr);
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? 1 : 0, reinterpret_cast<LPARAM>(icon)));
  }
  // TRUE resets the menu to its default and returns null; FALSE returns a copy that can be
  // changed.
  HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(m_hWnd, revert); }
  CWnd* SetFocus();
  BOOL DestroyWindow();
  CDC* GetDC();
  int ReleaseDC(CDC* dc);
  BOOL UpdateData(BOOL save = TRUE);

  // The handlers the message-map macros call, with the defaults that a
  // window without a handler would get.
  virtual void OnSysCommand(UINT id, LPARAM lParam) { Default(); (void)id; (void)lParam; }
  // Default lets the former procedure paint, which also validates the window.
  virtual void OnPaint() { Default(); }
  virtual HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  virtual BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) { (void)eventType; (void)data; return static_cast<BOOL>(Default()); }
  virtual void OnTimer(UINT_PTR id) { Default(); (void)id; }
  virtual void OnDestroy() { Default(); }
  // Null means no brush of its own, so WindowProc goes on to the parent's handling.
  virtual HBRUSH CtlColor(CDC* dc, UINT ctlColor) { (void)dc; (void)ctlColor; return nullptr; }

  // TRUE means the message is used up and PumpMessage neither translates nor dispatches it.
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void DoDataExchange(CDataExchange* dx) { (void)dx; }
  // The last call for a window, made after the handle is cleared. An override may delete an object
  // that was allocated with new.
  virtual void PostNcDestroy() {}

  static LRESULT CALLBACK KvWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The static version names one class's map and serves as the base link of derived maps; the
  // virtual one gives the starting point for the object's actual class.
  static const KvMsgMap* GetThisMessageMap();
  virtual const KvMsgMap* GetMessageMap() const;
  // The current message with the default handling it would get.
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A handler found in the map: TRUE with its result.
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // The procedure that SubclassWindow replaced. While it is null, DefWindowProc falls back to the
  // system's default for plain windows.
  WNDPROC m_pfnSuper = nullptr;

 private:
  void OnNcDestroy();
};

// A window built from a dialog template, either blocking through DoModal or modeless through
// Create. Both rely on KvDlgProc to attach the object before OnInitDialog, so control access
// belongs there or later, not in the constructor.
class CDialog : public CWnd {
  DECLARE_MESSAGE_MAP()
 public:
  CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  virtual INT_PTR DoModal();
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // An override should call this one, which runs UpdateData(FALSE) and so binds the controls named
  // in DoDataExchange.
  virtual BOOL OnInitDialog();
  // Reached through the message map for IDOK, from the button or from Enter. An override that does
  // not call the base keeps the dialog open.
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  UINT m_nIDHelp;
  // If null, DoModal picks an owner with GetSafeOwner, while Create passes null on and the dialog
  // has no owner.
  CWnd* m_pParentWnd;

 private:
  static INT_PTR CALLBACK KvDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LPCDLGTEMPLATEW LoadTemplate() const;
  // Tells EndDialog whether to end the modal loop or just hide the window.
  bool m_modal = false;
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CStatic : public CWnd {
 public:
  // Hides CWnd::SetIcon: this one sets the picture the control shows, not a window's title icon,
  // and returns the former picture.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CComboBox : public CWnd {
 public:
  // In a sorted box the entry may not land at the end, so use the returned index for SetItemData.
  int AddString(const wchar_t* text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  // CB_ERR, which is -1, when nothing is selected; check it before using it as an index.
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  void GetLBText(int index, CString& text) const;
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper) {
    // Both limits travel in one parameter of two 16-bit halves: 0 and 100 pack to 0x00640000.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
  }
  void GetRange(int& lower, int& upper) const {
    PBRANGE range{};
    // The FALSE affects only the message's return value; the structure receives both limits.
    SendMessage(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
  }
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  // Advances by the amount from SetStep and starts again from the lower limit once the upper one
  // is passed.
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

// A row is made by InsertItem with the text of its first column; SetItemText with subItem 1 and up
// then fills the others, so the row must exist first.
class CListCtrl : public CWnd {
 public:
  int InsertColumn(int index, const wchar_t* heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  int InsertItem(int index, const wchar_t* text);
  BOOL SetItemText(int item, int subItem, const wchar_t* text);
  CString GetItemText(int item, int subItem) const;
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  int GetColumnWidth(int column) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }
  DWORD SetExtendedStyle(DWORD style) {
    // A mask of 0 replaces the whole set of extended styles; to add one, combine it with
    // GetExtendedStyle first.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
};

// A menu the framework does not own, such as a window's system menu.
class CMenu {
 public:
  // There is no destructor, so the menu outlives this object and stays with its window.
  explicit CMenu(HMENU menu = nullptr) : m_hMenu(menu) {}
  HMENU m_hMenu;
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const wchar_t* item = nullptr) {
    return ::AppendMenuW(m_hMenu, flags, id, item);
  }
};

// Binds a member control object to the dialog's control of that id.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
