// The host's fixed text model pinned at the box's worked examples: 8-point
// "MS Shell Dlg" is 6 by 13 pixels a character, tabs stop every 48 pixels,
// the screen is 1024 by 768, a caption 19 and a dialog frame 3 pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "message_box.h"
#include "own_window.h"
#include "send_across.h"

namespace {

HWND MessageTemplate() {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MESSAGE_BOX), RT_DIALOG);
  return CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, res))),
                                    nullptr, nullptr, 0);
}

TEST(TextModel, DialogUnitsGlyphsAndTabs) {
  HWND h = MessageTemplate();
  ASSERT_NE(h, nullptr);
  RECT units{0, 0, 4, 8};
  MapDialogRect(h, &units);
  EXPECT_EQ(units.right, 6);
  EXPECT_EQ(units.bottom, 13);
  CWnd window;
  window.Attach(h);
  CKvLine tabs(L"ab\tcd\te");
  SIZE s = tabs.GetExtent(&window, 1024, 768, 0);
  EXPECT_EQ(s.cx, 5 * 6 + 2 * 48);
  EXPECT_EQ(s.cy, 13);
  // 1200 pixels against 3/5 of 1024 (612): 612 - 32 - 45 = 535 wide, three
  // lines high.
  CKvTextBlock wide(std::wstring(200, L'x').c_str(), GetSystemMetrics(SM_CXSCREEN), 768, &window, 32);
  EXPECT_EQ(wide.GetWidth(), 535);
  EXPECT_EQ(wide.GetHeight(), 39);
  CKvTextBlock lines(L"a\n\nb", 1024, 768, &window, 0);
  EXPECT_EQ(lines.GetHeight(), 39);
  window.Detach();
  DestroyWindow(h);
}

struct Seen {
  RECT window{}, icon{}, text{}, ok{}, more{}, separator{}, details{}, expanded{};
};

DWORD WINAPI Inspect(LPVOID p) {
  Seen* seen = static_cast<Seen*>(p);
  HWND box = nullptr;
  for (int i = 0; i < 500 && !box; ++i, Sleep(10)) box = FindOwnWindow(L"#32770", L"KvPinned");
  if (!box) return 0;
  POINT origin{0, 0};
  ClientToScreen(box, &origin);
  auto client = [&](int id, RECT* r) {
    GetWindowRect(GetDlgItem(box, id), r);
    OffsetRect(r, -origin.x, -origin.y);
  };
  GetWindowRect(box, &seen->window);
  client(IDC_MSGBOX_ICON, &seen->icon);
  client(IDC_MSGBOX_TEXT, &seen->text);
  client(IDOK, &seen->ok);
  client(IDC_DETAILS_MORE, &seen->more);
  client(IDC_MSGBOX_SEPARATOR, &seen->separator);
  client(IDC_MSGBOX_DETAILS, &seen->details);
  SendAcross(GetDlgItem(box, IDC_DETAILS_MORE), BM_CLICK);
  GetWindowRect(box, &seen->expanded);
  SendAcross(GetDlgItem(box, IDOK), BM_CLICK);
  return 0;
}

// A one-line message shorter than its button row: OK 57 by 14 units is 86
// by 23 pixels; the row of two is 2 x (86 + 4) = 180 wide and starts at 15;
// the window is 180 + 26 = 206 wide.
TEST(TextModel, ShortErrorWithDetails) {
  TestApp app;
  Seen seen;
  HANDLE thread = CreateThread(nullptr, 0, Inspect, &seen, 0, nullptr);
  int r = ShowDetailsMessageBox(KV_MSG_ERROR, L"KvPinned", L"Hi", L"d", nullptr);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(seen.icon.left, 15);
  EXPECT_EQ(seen.icon.top, 15);
  // Placed beside the template's 20 by 20 units (30 by 33 pixels), centred
  // on them: 33 / 2 - 13 / 2 + 15.
  EXPECT_EQ(seen.text.left, 60);
  EXPECT_EQ(seen.text.top, 25);
  EXPECT_EQ(seen.text.right - seen.text.left, 12);
  EXPECT_EQ(seen.ok.right - seen.ok.left, 86);
  EXPECT_EQ(seen.ok.bottom - seen.ok.top, 23);
  EXPECT_EQ(seen.ok.left, 15);
  EXPECT_EQ(seen.more.left, 15 + 86 + 4);
  // M = the icon's bottom, 48; the row at M + 15.
  EXPECT_EQ(seen.ok.top, 63);
  EXPECT_EQ(seen.separator.top, 48 + 23 + 30);
  EXPECT_EQ(seen.details.top, 48 + 23 + 46);
  EXPECT_EQ(seen.details.left, 15);
  EXPECT_EQ(seen.window.right - seen.window.left, 206);
  // Collapsed at the separator: its bottom (102) plus caption and frame.
  EXPECT_EQ(seen.window.bottom - seen.window.top, 102 + 19 + 3);
  // Expanded to 15 below the details (117 + 13).
  EXPECT_EQ(seen.expanded.bottom - seen.expanded.top, 130 + 19 + 3 + 15);
}

}  // namespace
