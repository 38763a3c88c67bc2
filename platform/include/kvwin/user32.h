// Host Win32 subset, user: the headless window system. Windows, classes,
// message queues per thread, dialogs from the resources' templates and the
// controls they use, timers on the program's clock and the message box.
// Nothing is drawn; visible message boxes show on the terminal.
#pragma once

// Lets Win32 user-interface code compile on the host with its usual spellings: handles and
// callback types first, then records, constants and calls, and last the short names mapped to the
// W functions. A class ties a name to a window procedure, and CreateWindowExW makes windows of
// that class. Posted messages wait in the queue of the thread that owns the window until
// GetMessageW or PeekMessageW takes them and DispatchMessageW hands them to the procedure, while
// SendMessageW returns the procedure's own result. The handles are plain void pointers, so the
// compiler does not catch a menu passed where a window is expected. The basic types must be
// declared before this point, which windows.h does before it includes the kvwin headers.
typedef void* HDC;
typedef void* HFONT;
typedef void* HBRUSH;
typedef void* HMENU;
// resources.h declares this name too; C++ accepts a repeated typedef as long as both name the same
// type, so the two must change together.
typedef void* HGDIOBJ;
typedef void* HCURSOR;
typedef DWORD COLORREF;
typedef WORD ATOM;
// Points to a pointer-sized value. SendMessageTimeoutW stores a whole message result through it,
// so a 4-byte DWORD variable would be too small on a 64-bit host.
typedef DWORD_PTR* PDWORD_PTR;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// A dialog procedure answers whether it handled the message, not the message's result; for most
// messages the result goes into DWLP_MSGRESULT before it returns TRUE.
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// Returning FALSE ends the enumeration early; TRUE asks for the next window.
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;
typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;
// Right and bottom lie just outside the area, so the width is right - left: 10 to 110 is 100 wide.
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

// The hwnd is null for a message from PostThreadMessageW. DispatchMessageW has no window to give
// it to, so the loop must handle it itself.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // A 32-bit millisecond count that wraps after about 49.7 days; compare two times by unsigned
  // subtraction, not with less-than.
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

// WM_NCCREATE and WM_CREATE carry a pointer to this in lParam, with CreateWindowExW's last
// argument in lpCreateParams. The fields run opposite to that call's parameters, cy before cx and
// y before x, so filling it by position in call order would swap them.
typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

// BeginPaint fills this and EndPaint takes the same record back, so keep it unchanged between the
// two calls.
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT;

// A dialog template is read from its resource bytes; only the pointer type
// is needed here.
typedef struct DLGTEMPLATE DLGTEMPLATE;
// The type stays incomplete, so its size can't be taken and its fields can't be read; code can
// just pass the pointer on, such as one from LockResource.
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

// --- window styles ---
#define WS_OVERLAPPED 0x00000000L
// This is the top bit, so a style holding it is negative in a LONG such as CREATESTRUCTW's style.
// Test it with a mask, not with a comparison to zero.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// Equals WS_BORDER | WS_DLGFRAME. A plain nonzero test is also true for a window with just a
// border; compare the masked value with the whole constant.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The two box styles reuse the bits of WS_GROUP and WS_TABSTOP. The bits mean group and tab stop
// on a control, and the boxes on a window with a caption.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L

#define CW_USEDEFAULT ((int)0x80000000)
// The -3 is widened through LONG_PTR first, so the handle has all its upper bits set on a 64-bit
// host too. Given as the parent, it asks for a message-only window.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// --- dialog styles ---
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_CENTER 0x0800L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// --- control styles ---
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
// Button kinds are numbers, not flags: BS_AUTOCHECKBOX (3) contains the bits of both 1 and 2. Mask
// the style with this and compare for equality.
#define BS_TYPEMASK 0x0000000FL
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_BLACKFRAME 0x00000007L
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L
#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// Also a number in the low two bits: 3 equals CBS_SIMPLE | CBS_DROPDOWN, so testing for
// CBS_DROPDOWN alone matches this kind as well.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

// --- messages ---
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETCURSOR 0x0020
#define WM_ICONERASEBKGND 0x0027
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_SETICON 0x0080
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORSTATIC 0x0138
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

// The dialog messages take the first two values from WM_USER, so a dialog's private messages must
// not reuse 0x0400 and 0x0401.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// Marks the high word of DM_GETDEFID's result when a default button exists; the low word is its
// id. With IDOK the result is 0x534B0001.
#define DC_HASDEFID 0x534B

// Notification codes arrive in the high word of WM_COMMAND's wParam, with the control's id in the
// low word.
#define BN_CLICKED 0
#define CBN_SELCHANGE 1

#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
// The message carries no buffer size. Ask CB_GETLBTEXTLEN first and allow one more character for
// the terminator.
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define DLGC_WANTARROWS 0x0001
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_TAB 0x09

#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_BUTTON 0x2000

// --- window data ---
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
// Negative indexes name the window's own fields, while indexes from 0 up are byte offsets into its
// extra bytes. The GWLP_ fields can hold pointers and need the Ptr calls.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
#define DWLP_MSGRESULT 0
// The offsets follow the build's pointer size: the procedure is at 8 and DWLP_USER at 16 on a
// 64-bit host, against 4 and 8 on a 32-bit target. Use the names, not the numbers.
#define DWLP_DLGPROC (sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + sizeof(DLGPROC))
#define DLGWINDOWEXTRA 30

#define GW_HWNDNEXT 2
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The entry point of a windowed program, which the program defines; on the
// host the runtime's main calls it with the arguments as one line.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow);

// The SWP_NO flags switch parts of the call off: with NOSIZE, NOMOVE and NOZORDER together (7),
// the coordinates, the size and the after window are ignored.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)

// --- queues ---
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002
#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
// Adds QS_SENDMESSAGE to QS_ALLEVENTS, 0xFF against 0xBF, so a wait with this mask also wakes for
// messages sent from other threads.
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)
// The PM_QS_ filters put queue bits in the high word, leaving the low word for PM_REMOVE and its
// kin: 0x08 | 0x80 | 0x10 is 0x98, shifted to 0x00980000.
#define PM_QS_POSTMESSAGE ((QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16)
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)
#define PM_QS_PAINT (QS_PAINT << 16)
#define MWMO_WAITALL 0x0001
#define MWMO_ALERTABLE 0x0002
// Without this flag, a message that was already seen but left in the queue does not end the wait;
// just newly arrived input does.
#define MWMO_INPUTAVAILABLE 0x0004
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_TIMEOUT 1460L
#define ERROR_RESOURCE_NOT_FOUND 1812L

// --- system metrics and colours ---
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXVSCROLL 2
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYCAPTION 4
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8

// --- system icons ---
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
// MAKEINTRESOURCEW comes from resources.h, which windows.h includes later. That works because a
// macro is expanded where it is used, not where it is defined.
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_ERROR IDI_HAND
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_INFORMATION IDI_ASTERISK
// Has the same number as IDI_APPLICATION; whether it means a cursor or an icon depends on the
// call, LoadCursorW or LoadIconW.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)

// --- message boxes ---
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
// The button set and the icon are numbers in separate hex digits. For 0x34 this mask gives 4,
// MB_YESNO, and MB_ICONMASK gives 0x30, MB_ICONEXCLAMATION, which also contains the hand's and the
// question's bits.
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
// Makes the second button the default: a box with MB_YESNO and this flag defaults to IDNO, which
// matters when no one is there to answer.
#define MB_DEFBUTTON2 0x00000100L
#define MB_APPLMODAL 0x00000000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// --- classes and windows ---
ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc);
int GetClassNameW(HWND window, LPWSTR buffer, int max);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, a) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a)
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
// A LONG has 32 bits, so a pointer stored this way would be cut on a 64-bit host;
// SetWindowLongPtrW takes the full width.
LONG SetWindowLongW(HWND window, int index, LONG value);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
HWND GetParent(HWND window);
HWND GetWindow(HWND window, UINT cmd);
HWND GetAncestor(HWND window, UINT flags);
HWND GetDesktopWindow(void);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
HWND FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
HWND GetLastActivePopup(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow(void);
HWND GetActiveWindow(void);
HWND SetActiveWindow(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus(void);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// The maximum counts the terminator but the returned length does not, so a buffer for the full
// text needs GetWindowTextLengthW plus one.
int GetWindowTextW(HWND window, LPWSTR buffer, int max);
int GetWindowTextLengthW(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int cmd);
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ScreenToClient(HWND window, LPPOINT point);
BOOL ClientToScreen(HWND window, LPPOINT point);
// A RECT has the layout of two POINTs, so it can be mapped by passing its address with a count of
// 2.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HMENU GetSystemMenu(HWND window, BOOL revert);
#define MF_STRING 0x0000
#define MF_SEPARATOR 0x0800
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item);
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
// Multiplies in 64 bits and rounds to the nearest: 11 * 96 / 72 gives 15, where integer division
// gives 14. A zero denominator gives -1.
int MulDiv(int number, int numerator, int denominator);

// --- messages and queues ---
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The return value tells success from failure or timeout; the procedure's own answer goes to
// result.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result);
// Returns before the message is handled, so a pointer in lParam must outlive the caller's frame.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Returns 0 for WM_QUIT, whose wParam is the exit code, and -1 on an error, so a loop that tests
// for nonzero keeps running on errors.
BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL WaitMessage(void);
DWORD GetQueueStatus(UINT flags);
BOOL InSendMessage(void);
// A return of WAIT_OBJECT_0 + count means the queue has input; lower indexes name the handle. With
// 2 handles, 2 means messages.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);
// With a null window the id passed for a new timer is ignored; keep the returned one, as KillTimer
// needs it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// --- dialogs ---
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
// For dialogs of the DialogBox calls. It marks the dialog as finished, and the modal call returns
// this result after the dialog procedure has returned.
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// TRUE means the message has been processed, so the loop must not translate or dispatch it again.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Converts dialog units in place, a quarter of the base width across and an eighth of the base
// height down: with a base of 8 by 16, 40 by 14 units become 80 by 28 pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits(void);

// --- system ---
int GetSystemMetrics(int index);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
LONG GetTabbedTextExtentW(HDC dc, LPCWSTR text, int count, int tabCount, const INT* tabStops);
BOOL MessageBeep(UINT type);

// Headless: an answered box returns its button at once. With standard
// input a terminal, the box is drawn there and answered at the keyboard;
// otherwise it prints itself and takes the simulated machine's scripted
// answer, else its default button, and says which.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// These are plain text replacements, so a class member called SendMessage or GetMessage is renamed
// too, wherever this header is included.
#define RegisterClass RegisterClassW
#define CreateWindowEx CreateWindowExW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define FindWindow FindWindowW
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define SetDlgItemText SetDlgItemTextW
#define LoadIcon LoadIconW
#define MessageBox MessageBoxW
