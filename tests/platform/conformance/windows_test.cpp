// The window system as the program relies on it: queues per thread, sends
// across threads served in the receiver's message waits, posted messages,
// timers, dialogs from the resources' templates and their keys, and the
// text measure. The expectations come from what the system reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "dialog_ids.h"
#include "own_window.h"
#include "send_across.h"

namespace {

// Counts the WM_APP messages that CountingProc has handled. SetUp clears it, so a test sees only
// its own.
std::atomic<int> g_received{0};

// Doubles wParam so that a sender can tell a real answer from the 0 of a default reply: 21 comes
// back as 42, 5 as 10.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_received;
    return static_cast<LRESULT>(wParam * 2);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local runs its initialiser once per process. The tests share the window class, and
    // registering the same name a second time would fail.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = L"KvConformanceWindow";
      wc.hInstance = GetModuleHandleW(nullptr);
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_received = 0;
    window_ = CreateWindowExW(0, L"KvConformanceWindow", L"probe", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    MSG m;
    // Empties the thread's queue of what earlier work left, since the tests expect to find only
    // their own messages in it. They are dropped without being dispatched.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override {
    // One test destroys the window itself, and a failed SetUp leaves the handle null. IsWindow
    // covers both cases.
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

// Carries one send to another thread and its answer back. The result may be read only once that
// thread has ended.
struct SendJob {
  HWND window;
  WPARAM value;
  LRESULT result;
};

// SendMessageW returns only when the window's own thread has run the procedure, so this thread
// stays blocked until the receiver serves it.
DWORD WINAPI SendFromThread(LPVOID p) {
  SendJob* job = static_cast<SendJob*>(p);
  job->result = SendMessageW(job->window, WM_APP, job->value, 0);
  return 0;
}

TEST_F(Windows, PostedMessagesKeepTheirOrderAndNoRemoveLeavesThem) {
  ASSERT_TRUE(PostMessageW(window_, WM_APP + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(window_, WM_APP + 2, 2, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  // The filter takes the second message ahead of the first, which stays queued and is then found
  // by the unfiltered look.
  ASSERT_TRUE(PeekMessageW(&m, window_, WM_APP + 2, WM_APP + 2, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Windows, SendOnTheOwnThreadCallsTheProcedureAtOnce) {
  EXPECT_EQ(SendMessageW(window_, WM_APP, 21, 0), 42);
  EXPECT_EQ(g_received.load(), 1);
}

// The quit message is held back as a flag and handed out only when no posted message is left. It
// therefore comes second although it was asked for first.
TEST_F(Windows, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
  PostQuitMessage(7);
  PostMessageW(window_, WM_APP + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  // GetMessageW returns 0 for WM_QUIT, which is what ends a message loop, but still fills in the
  // message with its exit code.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Windows, SendFromAnotherThreadWaitsUntilTheReceiverLooksAtItsQueue) {
  SendJob job{window_, 5, 0};
  HANDLE thread = CreateThread(nullptr, 0, SendFromThread, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // A kernel wait serves no sent message: the sender is still blocked.
  EXPECT_EQ(WaitForSingleObject(thread, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(g_received.load(), 0);
  // A message wait for sent messages wakes for it...
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &thread, FALSE, 5000, QS_SENDMESSAGE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  EXPECT_EQ(g_received.load(), 0);
  // ...and a look at the queue for sent messages only serves it.
  MSG m;
  // The sent message is handled inside the call and never returned, hence FALSE although the
  // procedure ran.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE));
  EXPECT_EQ(g_received.load(), 1);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(job.result, 10);
  CloseHandle(thread);
}

TEST_F(Windows, MessageWaitWakesForNewInputOnly) {
  PostMessageW(window_, WM_APP + 1, 0, 0);
  // With no handles the message result has index 0, so it is WAIT_OBJECT_0 itself.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_OBJECT_0));
  MSG m;
  // The filter matches nothing, yet the look marks everything queued so far as seen. Without this
  // step the next wait would return at once.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP + 2, WM_APP + 2, PM_NOREMOVE) == FALSE);
  // The message is still queued, but it is no longer new.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  // The high word tells what is in the queue, the low word what has arrived since the last look.
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE, static_cast<DWORD>(QS_POSTMESSAGE));
  // MWMO_INPUTAVAILABLE makes the wait count messages already seen, so it returns although nothing
  // new came.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE),
            static_cast<DWORD>(WAIT_OBJECT_0));
  // A signalled object wins over the queue.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  PostMessageW(window_, WM_APP + 3, 0, 0);
  // Both the event and a new message are ready. Index 0 is the event; the queue would have given
  // index 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

TEST_F(Windows, TimerMessagesCarryTheirIdUntilKilled) {
  ASSERT_EQ(SetTimer(window_, 9, 20, nullptr), 9u);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, window_, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_TRUE(KillTimer(window_, 9));
  EXPECT_FALSE(KillTimer(window_, 9));
  // Three periods of 20 ms, in which a timer still running would have produced another message.
  Sleep(60);
  EXPECT_FALSE(PeekMessageW(&m, window_, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(Windows, DestroyedWindowIsGoneAndItsTextCallsFail) {
  ASSERT_TRUE(SetWindowTextW(window_, L"caption"));
  wchar_t text[32];
  EXPECT_EQ(GetWindowTextW(window_, text, 32), 7);
  EXPECT_STREQ(text, L"caption");
  // The size counts the terminator, so 4 leaves room for three characters, and the result is the
  // length copied.
  EXPECT_EQ(GetWindowTextW(window_, text, 4), 3);
  EXPECT_STREQ(text, L"cap");
  EXPECT_TRUE(DestroyWindow(window_));
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(DestroyWindow(window_));
}

// --- dialogs, on the message box's template ---

LPCDLGTEMPLATEW MessageBoxTemplate() {
  // A null module means the running program, so the template has to be linked into the test's own
  // resources.
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MESSAGE_BOX), RT_DIALOG);
  return res ? static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, res))) : nullptr;
}

std::atomic<int> g_commands{0};

// Gives the dialog the title by which the helper thread finds it, then ends it at the first
// command. Cancel returns 200 plus its id and the rest 100 plus theirs: IDCANCEL (2) gives 202,
// IDNO (7) gives 107.
INT_PTR CALLBACK EndingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (message == WM_INITDIALOG) {
    SetWindowTextW(dialog, L"KvConformanceDialog");
    return TRUE;
  }
  if (message == WM_COMMAND) {
    ++g_commands;
    EndDialog(dialog, LOWORD(wParam) == IDCANCEL ? 200 + IDCANCEL : 100 + LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// What the helper thread does to the dialog: post a message, or click a control if the message is
// 0.
struct Helper {
  UINT message;
  WPARAM wParam;
  int control;  // clicks this control when message is 0
};

// Waits for the dialog from another thread, as a person would, and acts.
DWORD WINAPI ActOnDialog(LPVOID p) {
  Helper* h = static_cast<Helper*>(p);
  HWND dialog = nullptr;
  for (int i = 0; i < 500 && !(dialog = FindOwnWindow(L"#32770", L"KvConformanceDialog")); ++i) Sleep(10);
  if (!dialog) return 1;
  for (int i = 0; i < 500 && !IsWindowVisible(dialog); ++i) Sleep(10);
  if (h->message) {
    PostMessageW(dialog, h->message, h->wParam, 0);
  } else {
    SendAcross(GetDlgItem(dialog, h->control), BM_CLICK);
  }
  return 0;
}

// DialogBoxIndirectParamW blocks until the dialog ends, so the thread that acts on it has to be
// started first. That thread works on this function's own copy of the helper, hence the wait for
// it before returning.
INT_PTR RunModal(Helper helper, HWND owner = nullptr) {
  HANDLE thread = CreateThread(nullptr, 0, ActOnDialog, &helper, 0, nullptr);
  INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), MessageBoxTemplate(), owner, EndingProc, 0);
  WaitForSingleObject(thread, 5000);
  // Neither 0 nor 1, so a failed query is not mistaken for an answer of the helper.
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u) << "the helper found no dialog";
  return r;
}

TEST(Dialogs, ModalLoopEndsWithTheResultOfTheClickedOrKeyedButton) {
  ASSERT_NE(MessageBoxTemplate(), nullptr);
  const struct {
    Helper helper;
    INT_PTR expected;
  } cases[] = {
      {{0, 0, IDNO}, 100 + IDNO},
      {{0, 0, IDOK}, 100 + IDOK},
      {{WM_KEYDOWN, VK_ESCAPE, 0}, 200 + IDCANCEL},
      // Enter presses the default button: the template's default is OK.
      {{WM_KEYDOWN, VK_RETURN, 0}, 100 + IDOK},
  };
  for (const auto& c : cases) {
    g_commands = 0;
    EXPECT_EQ(RunModal(c.helper), c.expected) << c.helper.control << " " << c.helper.wParam;
    // One click or key must produce one command, whichever way it took.
    EXPECT_EQ(g_commands.load(), 1);
  }
}

TEST(Dialogs, ModalDialogDisablesItsOwnerWhileItRuns) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  struct Probe {
    static DWORD WINAPI Run(LPVOID p) {
      HWND o = static_cast<HWND>(p);
      HWND dialog = nullptr;
      for (int i = 0; i < 500 && !(dialog = FindOwnWindow(L"#32770", L"KvConformanceDialog")); ++i) Sleep(10);
      if (!dialog) return 1;
      // The dialog exists before its owner is disabled: look once it shows.
      for (int i = 0; i < 500 && !IsWindowVisible(dialog); ++i) Sleep(10);
      BOOL disabled = !IsWindowEnabled(o);
      SendAcross(GetDlgItem(dialog, IDOK), BM_CLICK);
      return disabled ? 0 : 2;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, Probe::Run, owner, 0, nullptr);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, MessageBoxTemplate(), owner, EndingProc, 0), 100 + IDOK);
  WaitForSingleObject(thread, 5000);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// Accepts the default focus and leaves the rest to the dialog manager. It never ends the dialog,
// so the tests that use it call DestroyWindow.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

TEST(Dialogs, ModelessDialogHasTheTemplatesControlsInDialogUnits) {
  HWND dialog = CreateDialogIndirectParamW(nullptr, MessageBoxTemplate(), nullptr, QuietProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog));  // the template has no WS_VISIBLE
  wchar_t text[64];
  GetWindowTextW(dialog, text, 64);
  EXPECT_STREQ(text, L"Dialog");
  const struct {
    int id;
    RECT units;  // x, y, width, height
    const wchar_t* text;
  } controls[] = {
      {IDOK, {119, 92, 57, 14}, L"&OK"},
      {IDYES, {88, 92, 57, 14}, L"&Yes"},
      {IDC_DETAILS_MORE, {150, 92, 57, 14}, L"&Details >>"},
      {IDC_MSGBOX_TEXT, {43, 7, 285, 80}, L"Static"},
      {IDC_MSGBOX_DETAILS, {7, 115, 277, 65}, L"Static"},
  };
  for (const auto& c : controls) {
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr) << c.id;
    // Position and size are mapped each on its own, as the template gives them.
    RECT at{c.units.left, c.units.top, c.units.left, c.units.top};
    RECT size{0, 0, c.units.right, c.units.bottom};
    ASSERT_TRUE(MapDialogRect(dialog, &at));
    // Mapping a right edge as one number could round differently. With a base width of 6, x 119
    // gives 178.5 and width 57 gives 85.5, rounded to 179 and 86, so the edge is at 265; 176
    // mapped at once gives 264.
    MapDialogRect(dialog, &size);
    RECT expected{at.left, at.top, at.left + size.right, at.top + size.bottom};
    RECT r;
    GetWindowRect(control, &r);
    POINT tl{r.left, r.top};
    // GetWindowRect answers in screen coordinates while the template counts from the client area,
    // so the corner is converted. The size is a difference and needs no conversion.
    ScreenToClient(dialog, &tl);
    EXPECT_EQ(tl.x, expected.left) << c.id;
    EXPECT_EQ(tl.y, expected.top) << c.id;
    EXPECT_EQ(r.right - r.left, expected.right - expected.left) << c.id;
    EXPECT_EQ(r.bottom - r.top, expected.bottom - expected.top) << c.id;
    GetWindowTextW(control, text, 64);
    EXPECT_STREQ(text, c.text) << c.id;
  }
  // The client area is the template's size; the caption and frame lie outside.
  RECT client, window, size{0, 0, 335, 199};
  MapDialogRect(dialog, &size);
  GetClientRect(dialog, &client);
  GetWindowRect(dialog, &window);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  // What the window has beyond its client height is one caption and the frame at top and bottom.
  EXPECT_EQ(window.bottom - window.top - client.bottom,
            GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME));
  // The low word is the id of the default button, the high word the mark that there is one.
  EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  // The dialog's font is what it measures its units with.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dialog, IDOK), WM_GETFONT, 0, 0)), font);
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(GetDlgItem(dialog, IDOK), nullptr);
}

TEST(Dialogs, IconStaticTakesTheSizeOfItsIcon) {
  HWND dialog = CreateDialogIndirectParamW(nullptr, MessageBoxTemplate(), nullptr, QuietProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND icon = GetDlgItem(dialog, IDC_MSGBOX_ICON);
  HICON hand = LoadIconW(nullptr, IDI_HAND);
  ASSERT_NE(hand, nullptr);
  // The system's icons are shared: loading one again gives the same handle, and it must not be
  // destroyed, so the test does not free it.
  EXPECT_EQ(LoadIconW(nullptr, IDI_HAND), hand);
  EXPECT_NE(LoadIconW(nullptr, IDI_QUESTION), hand);
  // The control resizes itself when it gets the icon, so its rectangle is measured only after this
  // message.
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(hand), 0);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)), hand);
  RECT r;
  GetWindowRect(icon, &r);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYICON));
  DestroyWindow(dialog);
}

TEST(Dialogs, QuitDuringAModalLoopEndsItAndStaysForTheOuterLoop) {
  struct Quit {
    static INT_PTR CALLBACK Proc(HWND, UINT message, WPARAM, LPARAM) {
      if (message == WM_INITDIALOG) {
        // Posted before the modal loop begins, so the loop meets the quit message without anyone
        // touching the dialog, and nothing here calls EndDialog.
        PostQuitMessage(3);
        return TRUE;
      }
      return FALSE;
    }
  };
  DialogBoxIndirectParamW(nullptr, MessageBoxTemplate(), nullptr, Quit::Proc, 0);
  MSG m;
  // The modal loop posts the quit again with its code. Taking it out also keeps it from ending a
  // loop of a later test on this thread.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
}

TEST(Text, ExtentsGrowWithTheTextAndALoneTabIsEightAverageWidths) {
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  LOGFONTW lf{};
  // A negative height asks for the height of the characters, a positive one for that of the cell,
  // which includes the internal leading.
  lf.lfHeight = -11;
  wcscpy(lf.lfFaceName, L"MS Shell Dlg");
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE one, three;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"W", 1, &one));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"WWW", 3, &three));
  EXPECT_GT(one.cx, 0);
  EXPECT_EQ(three.cy, one.cy);
  EXPECT_EQ(three.cx, 3 * one.cx);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  // With no tab stops given, they lie eight average character widths apart, so a tab at the start
  // reaches the first one. The low word of the result is the width.
  EXPECT_EQ(LOWORD(GetTabbedTextExtentW(dc, L"\t", 1, 0, nullptr)), 8 * tm.tmAveCharWidth);
  LOGFONTW back{};
  EXPECT_EQ(GetObjectW(font, sizeof(back), &back), static_cast<int>(sizeof(back)));
  EXPECT_EQ(back.lfHeight, -11);
  // A font cannot be properly deleted while it is selected into a device context, so the old one
  // goes back first.
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(font));
  ReleaseDC(nullptr, dc);
}

}  // namespace
