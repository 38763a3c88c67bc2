// The message box with details, driven as a person would from another
// thread, with its layout computed from what the running system reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "message_box.h"
#include "own_window.h"
#include "send_across.h"

namespace {

// Polls for up to 500 rounds of 10 milliseconds, about 5 seconds, and returns null if no box
// appears. A box that is still hidden is passed over, since its layout may not be finished.
HWND WaitForBox(const wchar_t* caption) {
  for (int i = 0; i < 500; ++i) {
    HWND box = FindOwnWindow(L"#32770", caption);
    if (box && IsWindowVisible(box)) return box;
    Sleep(10);
  }
  return nullptr;
}

// Returns screen coordinates. For a control that does not exist the rectangle stays all zero.
RECT ScreenRect(HWND box, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(box, id), &r);
  return r;
}

bool Shown(HWND box, int id) { return IsWindowVisible(GetDlgItem(box, id)) && IsWindowEnabled(GetDlgItem(box, id)); }
// A hidden button left enabled still answers its mnemonic.
bool Gone(HWND box, int id) { return !IsWindowVisible(GetDlgItem(box, id)) && !IsWindowEnabled(GetDlgItem(box, id)); }
HICON IconOf(HWND box) { return reinterpret_cast<HICON>(SendDlgItemMessageW(box, IDC_MSGBOX_ICON, STM_GETICON, 0, 0)); }

// What the test does to one box. The function runs on a second thread and hands its findings back
// through captured variables, so it has to end by closing the box.
struct Script {
  const wchar_t* caption;
  std::function<void(HWND)> act;
  bool found = false;
};

DWORD WINAPI RunScript(LPVOID p) {
  Script* s = static_cast<Script*>(p);
  HWND box = WaitForBox(s->caption);
  // Recorded before acting, so ShowWith can tell a box that never appeared from a script whose
  // checks failed.
  s->found = box != nullptr;
  if (box) s->act(box);
  return 0;
}

// The box is modal and blocks the calling thread, so the script's thread is started first and
// drives it from outside. The captured results may be read once this returns, because the thread
// has been waited for.
int ShowWith(Script& script, int type, const wchar_t* text, const wchar_t* details) {
  HANDLE thread = CreateThread(nullptr, 0, RunScript, &script, 0, nullptr);
  int r = ShowDetailsMessageBox(type, script.caption, text, details, nullptr);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  EXPECT_TRUE(script.found);
  return r;
}

void Click(HWND box, int id) { SendAcross(GetDlgItem(box, id), BM_CLICK); }

TEST(MessageBoxWithDetails, ErrorOpensCollapsedAndTheDetailsButtonsToggleTheHeight) {
  TestApp app;
  RECT collapsed{}, expanded{}, again{}, separator{}, details{};
  bool rowOk = false, moreText = false, lessText = false, othersGone = false, moreGone = false;
  HICON icon = nullptr;
  Script s{L"KvBoxError", [&](HWND box) {
             icon = IconOf(box);
             othersGone = Gone(box, IDYES) && Gone(box, IDNO) && Gone(box, IDC_DETAILS_LESS);
             GetWindowRect(box, &collapsed);
             separator = ScreenRect(box, IDC_MSGBOX_SEPARATOR);
             details = ScreenRect(box, IDC_MSGBOX_DETAILS);
             rowOk = Shown(box, IDOK) && Shown(box, IDC_DETAILS_MORE) && !IsWindowVisible(GetDlgItem(box, IDYES)) &&
                     !IsWindowVisible(GetDlgItem(box, IDNO)) && !IsWindowVisible(GetDlgItem(box, IDC_DETAILS_LESS)) &&
                     ScreenRect(box, IDOK).top == ScreenRect(box, IDC_DETAILS_MORE).top;
             wchar_t t[64];
             GetDlgItemTextW(box, IDC_DETAILS_MORE, t, 64);
             // Both details buttons have the same mnemonic, D, and differ only in the arrow. That
             // is why the hidden one must also be disabled.
             moreText = std::wstring(t) == L"&Details \u00bb";
             Click(box, IDC_DETAILS_MORE);
             GetWindowRect(box, &expanded);
             GetDlgItemTextW(box, IDC_DETAILS_LESS, t, 64);
             lessText = std::wstring(t) == L"&Details \u00ab" && Shown(box, IDC_DETAILS_LESS) &&
                        !IsWindowVisible(GetDlgItem(box, IDC_DETAILS_MORE));
             moreGone = Gone(box, IDC_DETAILS_MORE);
             Click(box, IDC_DETAILS_LESS);
             GetWindowRect(box, &again);
             Click(box, IDOK);
           }};
  EXPECT_EQ(ShowWith(s, KV_MSG_ERROR, L"Something failed.", L"Line one\nLine two"), IDOK);
  EXPECT_TRUE(rowOk);
  EXPECT_TRUE(othersGone);
  // System icons are shared, so loading one again gives the same handle and the handles can be
  // compared.
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_HAND));
  EXPECT_TRUE(moreText);
  EXPECT_TRUE(lessText);
  EXPECT_TRUE(moreGone);
  // Both values are screen coordinates: the collapsed window ends exactly where the separator
  // does.
  EXPECT_EQ(collapsed.bottom, separator.bottom);
  EXPECT_EQ(expanded.bottom, details.bottom + 15);
  // Toggling moves only the bottom edge; the top and the width stay. The positions measured while
  // collapsed therefore still hold for the checks on the expanded and the collapsed-again window.
  EXPECT_EQ(expanded.top, collapsed.top);
  EXPECT_EQ(expanded.right - expanded.left, collapsed.right - collapsed.left);
  EXPECT_EQ(again.bottom, separator.bottom);
}

TEST(MessageBoxWithDetails, QuestionShowsYesNoAndDetailsInOneRowAndKeepsItsResult) {
  TestApp app;
  bool row = false, othersGone = false;
  HICON icon = nullptr;
  Script no{L"KvBoxQuestion", [&](HWND box) {
              icon = IconOf(box);
              othersGone = Gone(box, IDOK) && Gone(box, IDC_DETAILS_LESS);
              RECT yes = ScreenRect(box, IDYES), n = ScreenRect(box, IDNO), more = ScreenRect(box, IDC_DETAILS_MORE);
              // The three buttons share one top edge and stand 4 pixels apart, in the order Yes,
              // No, Details.
              row = Shown(box, IDYES) && Shown(box, IDNO) && Shown(box, IDC_DETAILS_MORE) &&
                    !IsWindowVisible(GetDlgItem(box, IDOK)) && yes.top == n.top && n.top == more.top &&
                    n.left == yes.right + 4 && more.left == n.right + 4;
              Click(box, IDNO);
            }};
  EXPECT_EQ(ShowWith(no, KV_MSG_QUESTION, L"Go on?", L"why"), IDNO);
  EXPECT_TRUE(row);
  EXPECT_TRUE(othersGone);
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_QUESTION));
  Script yes{L"KvBoxQuestion", [](HWND box) { Click(box, IDYES); }};
  EXPECT_EQ(ShowWith(yes, KV_MSG_QUESTION, L"Go on?", L"why"), IDYES);
  // Escape ends the box through the cancel handling: the result stays 1.
  Script escape{L"KvBoxQuestion", [](HWND box) { PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0); }};
  // IDOK is 1, so Escape is distinct from both answers. The key is posted, not sent, because
  // dialog keys are handled as the message loop retrieves them.
  EXPECT_EQ(ShowWith(escape, KV_MSG_QUESTION, L"Go on?", L"why"), IDOK);
}

TEST(MessageBoxWithDetails, IconAndMessagePlacement) {
  TestApp app;
  const struct {
    const wchar_t* text;
    bool oneLine;
  } cases[] = {{L"One line", true}, {L"First line\nSecond line", false}};
  for (const auto& c : cases) {
    RECT icon{}, message{}, window{}, client{};
    HICON shown = nullptr;
    HWND box = nullptr;
    Script s{L"KvBoxPlace", [&](HWND b) {
               box = b;
               icon = ScreenRect(b, IDC_MSGBOX_ICON);
               message = ScreenRect(b, IDC_MSGBOX_TEXT);
               shown = reinterpret_cast<HICON>(SendAcross(GetDlgItem(b, IDC_MSGBOX_ICON), STM_GETICON));
               GetWindowRect(b, &window);
               // Only one point is mapped, so just left and top of client are meaningful: the
               // screen position of the client area's origin.
               MapWindowPoints(b, nullptr, reinterpret_cast<LPPOINT>(&client), 1);
               Click(b, IDOK);
             }};
    ShowWith(s, KV_MSG_WARNING, c.text, L"details");

    EXPECT_EQ(shown, LoadIconW(nullptr, IDI_EXCLAMATION));
    // Client coordinates of the dialog.
    OffsetRect(&icon, -client.left, -client.top);
    OffsetRect(&message, -client.left, -client.top);
    EXPECT_EQ(icon.left, 15);
    EXPECT_EQ(icon.top, 15);
    // The icon took its own size after the text was placed beside it.
    EXPECT_GT(message.left, icon.left + 15);
    if (c.oneLine) {
      // Centred on the icon as placed, before the icon took its own size:
      // the template's 20 by 20 units.
      HWND probe = CreateDialogIndirectParamW(
          nullptr,
          static_cast<LPCDLGTEMPLATEW>(LockResource(
              LoadResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MESSAGE_BOX), RT_DIALOG)))),
          nullptr, nullptr, 0);
      // The template is measured in dialog units, which depend on the font, so a second box made
      // from the same template converts them to pixels.
      RECT units{0, 0, 20, 20};
      MapDialogRect(probe, &units);
      DestroyWindow(probe);
      int h = message.bottom - message.top;
      // With units of 33 pixels and a text 13 high this is 16 - 6 + 15 = 25. Each half is rounded
      // down by itself.
      EXPECT_EQ(message.top, units.bottom / 2 - h / 2 + 15);
    } else {
      // A text of several lines is not centred; it starts level with the icon's top.
      EXPECT_EQ(message.top, 15);
    }
  }
}

// A modeless box gives the measuring classes a window with the dialog font.
class Measure : public ::testing::Test {
 protected:
  void SetUp() override {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MESSAGE_BOX), RT_DIALOG);
    HWND h = CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, res))),
                                        nullptr, nullptr, 0);
    ASSERT_NE(h, nullptr);
    // The window is only borrowed by the CWnd. TearDown detaches it again and destroys the handle
    // itself.
    window_.Attach(h);
    HDC dc = GetDC(h);
    // A fresh device context has the system font selected, so the dialog's font must be chosen
    // first or the sizes would not match those of the box. The old font goes back before the
    // context is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
    SIZE s;
    GetTextExtentPoint32W(dc, L"W", 1, &s);
    lineHeight_ = s.cy;
    // The width of a tab standing alone, with default tab stops. The tab test adds it once for
    // each tab.
    tab_ = static_cast<SHORT>(LOWORD(GetTabbedTextExtentW(dc, L"\t", 1, 0, nullptr)));
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
  void TearDown() override {
    HWND h = window_.Detach();
    DestroyWindow(h);
  }
  // Measures directly through GDI, so the expected widths do not come from the classes under test.
  SIZE Extent(const wchar_t* text) {
    HDC dc = GetDC(window_.m_hWnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window_.m_hWnd, WM_GETFONT, 0, 0)));
    SIZE s;
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &s);
    SelectObject(dc, old);
    ReleaseDC(window_.m_hWnd, dc);
    return s;
  }
  CWnd window_;
  int lineHeight_ = 0;
  int tab_ = 0;
};

TEST_F(Measure, LinesAreCountedWithoutATrailingLineFeed) {
  const struct {
    const wchar_t* text;
    int lines;
  } cases[] = {{L"", 1}, {L"a", 1}, {L"a\n", 1}, {L"a\n\nb", 3}, {L"\n\n", 2}};
  for (const auto& c : cases) {
    // A line feed ends a line and does not open another: "a\n" is one line and "\n\n" two, while
    // "a\n\nb" has an empty one in the middle and makes three. An empty text still counts as one.
    EXPECT_EQ(CKvTextBlock::CountLines(c.text), c.lines) << c.lines;
    // Wine measures an empty text zero high; the count is what matters there.
    if (!*c.text) continue;
    CKvTextBlock block(c.text, 1024, 768, &window_, 0);
    EXPECT_EQ(block.GetHeight(), c.lines * lineHeight_);
  }
}

TEST_F(Measure, TabsAreRemovedAndEachCountsALoneTab) {
  CKvLine line(L"ab\tcd\te");
  EXPECT_EQ(line.GetText(), L"abcde");
  ASSERT_NE(line.GetTabs(), nullptr);
  int first = 0, second = 0;
  line.GetTabs()->GetAt(0, &first);
  line.GetTabs()->GetAt(1, &second);
  // The positions refer to the text with its tabs. In the stripped text the second would be 4, not
  // 5.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 5);
  SIZE s = line.GetExtent(&window_, 1024, 768, 0);
  // Every tab adds the full lone width, whatever column it stands in. With characters of 6 pixels
  // and tabs of 48 this is 30 + 96 = 126.
  EXPECT_EQ(s.cx, Extent(L"abcde").cx + 2 * tab_);
  EXPECT_EQ(CKvLine(L"plain").GetTabs(), nullptr);
}

TEST_F(Measure, ALineWiderThanThreeFifthsOfTheScreenWraps) {
  std::wstring text(200, L'x');
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  const int width = Extent(text.c_str()).cx;
  // Dividing first matters: a screen of 1024 gives 204 * 3 = 612, where multiplying first would
  // give 614.
  const int limit = screen / 5 * 3;
  ASSERT_GT(width, limit);
  // For a limit of 612 this leaves 535 pixels. The 32 is the same value as the last argument given
  // to the block.
  const int wrap = limit - 32 - 45;
  CKvTextBlock block(text.c_str(), screen, 768, &window_, 32);
  EXPECT_EQ(block.GetWidth(), wrap);
  // Rounded up to whole lines: a text of 1200 pixels wrapped at 535 needs 1734 / 535 = 3 of them.
  EXPECT_EQ(block.GetHeight(), (width + wrap - 1) / wrap * lineHeight_);
  // A screen too narrow for any wrap width keeps the measured size.
  CKvTextBlock narrow(text.c_str(), 100, 768, &window_, 32);
  // Here the limit is 60 and the wrap width 60 - 32 - 45 = -17, so the text stays on one line at
  // its full width.
  EXPECT_EQ(narrow.GetWidth(), width);
  EXPECT_EQ(narrow.GetHeight(), lineHeight_);
}

TEST(MessageTypes, CaptionsAndFlagsByType) {
  TestApp app;
  const struct {
    int type;
    const wchar_t* caption;
    UINT flags;
  } cases[] = {{0, L"Error", 0x10}, {2, L"Information", 0x40}, {3, L"Warning", 0x30},
               {4, L"Option", 0x24}, {1, L"", 0},             {5, L"", 0}};
  // Types 1 and 5 have neither caption nor flags: the result is an empty string and 0, not a
  // fallback to another type.
  for (const auto& c : cases) {
    EXPECT_EQ(GetMessageCaption(c.type), c.caption) << c.type;
    EXPECT_EQ(GetMessageBoxFlags(c.type), c.flags) << c.type;
  }
}

}  // namespace
