// The headless window system's state, shared by the user32 files.
// Internal to platform/.
//
// Window data lives in one table under one recursive lock; window
// procedures are always called without it. Queues live under the kernel
// layer's wait lock, so that the message waits are kernel waits with one
// more condition.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvwin {

struct WindowClass {
  std::wstring name;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HICON icon = nullptr;
  HBRUSH background = nullptr;
  HINSTANCE instance = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD thread = 0;
  HWND parent = nullptr;  // children only
  HWND owner = nullptr;   // top-level windows only
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::wstring text;
  RECT rect{};  // window rectangle: in the parent's client area, on the screen for top-level windows
  LONG_PTR userData = 0;
  std::map<int, LONG_PTR> extra;  // window extra bytes by offset
  std::vector<HWND> children;     // creation order, which is tab order
  bool destroying = false;
  // Class-specific state of the built-in controls and dialogs.
  HFONT font = nullptr;
  HICON icon = nullptr;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  int check = 0;
  bool isDialog = false;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  int defId = 0;
  HWND focus = nullptr;
  // Combo box: its items with their data and the selection.
  std::vector<std::pair<std::wstring, LONG_PTR>> items;
  int selection = -1;
  // Progress bar.
  int rangeLow = 0;
  int rangeHigh = 100;
  int position = 0;
  int step = 10;
  // List view: column headers and widths, rows of sub-item texts.
  std::vector<std::pair<std::wstring, int>> columns;
  std::vector<std::vector<std::wstring>> rows;
  DWORD listExStyle = 0;
};

std::recursive_mutex& WindowLock();
// WM_SETFONT and WM_GETFONT, as every control class answers them; false
// for any other message.
bool FontOf(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LRESULT* result);
// The window, or null (with ERROR_INVALID_WINDOW_HANDLE) when there is none.
std::shared_ptr<Window> GetWindowObject(HWND window);
std::vector<std::shared_ptr<Window>> AllWindows();
// Window procedures see the window's own procedure, so a subclass calls on.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Non-client insets of a window of these styles: caption and frames.
RECT NonClientInsets(DWORD style, DWORD exStyle);

// Queues.
void RemoveWindowQueueState(HWND window);  // its posted messages and timers
// Serves the messages other threads sent to this one.
void ServeSentMessages();

// The program's box with details, once its modal loop is about to run: on
// a program's host (see AnswerBoxesWithDetails) it is answered as the
// system box is, by a click on the chosen button; true then.
bool AnswerIfBoxWithDetails(const void* dialogTemplate, HWND dialog);

// From the first top-level window on, the machine's device-change notices
// are sent to the top-level windows as WM_DEVICECHANGE.
void StartDeviceChangeBroadcasts();

// Built-in classes (dialog, button, static, edit), registered on first use.
void RegisterSystemClasses();
ATOM AddClass(const WNDCLASSW* wc);
LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Terminal rendering of the visible top-level window that holds `window`,
// after a change of its caption, fields or bars; a destroyed window's last
// line is forgotten.
void WindowChanged(HWND window);
void ForgetRendered(HWND window);

// Text model (gdi32): the font a window measures with and its metrics.
struct FontMetrics {
  int height;
  int glyphWidth;
};
FontMetrics MetricsOf(HFONT font);
HFONT DialogFont(const std::wstring& face, int pointSize, int weight, bool italic);

// The system icons LoadIconW(NULL, ...) hands out, and their size.
bool IsSystemIcon(HICON icon);

}  // namespace kvwin
