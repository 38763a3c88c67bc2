// Host window system: a visible top-level window shown on the terminal as
// one line (caption, read-only fields such as the status line, progress
// bars as text), printed again whenever one of them changes. On when
// standard output is a terminal or KV_SHOW_WINDOWS=1.
#include <windows.h>
#include <commctrl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "user32_internal.h"

namespace kvwin {
namespace {

// WindowChanged climbs from the changed window to its top-level window, builds the line from that
// window's text and its direct visible children, and prints it only if it differs from the last
// one. The last lines are kept per top-level handle under the window lock, until ForgetRendered
// drops them. A non-empty KV_SHOW_WINDOWS decides over the terminal check, and "0" turns the
// output off.
bool RenderingOn() {
  const char* v = std::getenv("KV_SHOW_WINDOWS");
  if (v && *v) return std::strcmp(v, "0") != 0;
  return isatty(STDOUT_FILENO) != 0;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only measures; the length is passed without the terminator, so none ends up in
  // the string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  }
  return out;
}

// Position 35 in a range of 0 to 100 gives 35 * 20 / 100 = 7 marks, 13 dots and "35/100". The
// position must lie within the range, as both counts become string lengths; an empty range gives
// no marks.
std::string Bar(const Window& w) {
  const int width = 20;
  int span = w.rangeHigh - w.rangeLow;
  int filled = span > 0 ? (w.position - w.rangeLow) * width / span : 0;
  std::string s = "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "] ";
  return s + std::to_string(w.position - w.rangeLow) + "/" + std::to_string(span);
}

std::map<HWND, std::string>& LastLines() {
  static std::map<HWND, std::string>* lines = new std::map<HWND, std::string>();
  return *lines;
}

}  // namespace

void WindowChanged(HWND window) {
  if (!RenderingOn()) return;
  std::string line;
  {
    std::lock_guard<std::recursive_mutex> g(WindowLock());
    auto w = GetWindowObject(window);
    while (w && w->parent) w = GetWindowObject(w->parent);
    // A window being destroyed prints nothing, though DestroyWindow still hides it through
    // ShowWindow.
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) return;
    line = Utf8(w->text);
    for (HWND child : w->children) {
      auto c = GetWindowObject(child);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      const std::wstring& cls = c->cls ? c->cls->name : std::wstring();
      if (cls == L"Edit" && (c->style & ES_READONLY)) {
        if (!c->text.empty()) line += " | " + Utf8(c->text);
      } else if (cls == PROGRESS_CLASSW) {
        line += " | " + Bar(*c);
      }
    }
    // Compared and stored under the lock; the printing below happens after this function has
    // released it.
    std::string& last = LastLines()[w->handle];
    if (last == line) return;
    last = line;
  }
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void ForgetRendered(HWND window) {
  std::lock_guard<std::recursive_mutex> g(WindowLock());
  LastLines().erase(window);
}

}  // namespace kvwin
