// Host system message box. On a terminal it is drawn there and answered at
// the keyboard; otherwise it prints itself and takes the simulated
// machine's scripted answer, else its default button, and says which. It
// never waits on input that has ended.
#include <windows.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "machine.h"
#include "user32_host.h"

namespace kvwin {
namespace {

struct Button {
  int id;
  const char* label;
  char key;
  const char* word;  // as the scripted answers name it
};

const Button kOk{IDOK, "OK", 'o', "ok"};
const Button kCancel{IDCANCEL, "Cancel", 'c', "cancel"};
const Button kYes{IDYES, "Yes", 'y', "yes"};
const Button kNo{IDNO, "No", 'n', "no"};

std::vector<Button> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {kOk, kCancel};
    case MB_YESNO:
      return {kYes, kNo};
    case MB_YESNOCANCEL:
      return {kYes, kNo, kCancel};
    default:
      return {kOk};
  }
}

const char* IconWord(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "warning";
    case MB_ICONASTERISK:
      return "information";
    default:
      return nullptr;
  }
}

// The terminal shows UTF-8.
std::string Utf8(const std::wstring& s) {
  std::string out;
  for (wchar_t wc : s) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c == L'\r') continue;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Render(const std::wstring& caption, const std::wstring& text, UINT type,
                   const std::vector<Button>& buttons) {
  std::string out = "+-- " + Utf8(caption);
  if (const char* icon = IconWord(type)) out += std::string(caption.empty() ? "" : " ") + "(" + icon + ")";
  out += "\n";
  std::string body = Utf8(text);
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    out += "| " + body.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += "+-";
  for (const auto& b : buttons) out += std::string(" [") + b.label + "]";
  out += "\n";
  return out;
}

std::mutex& RecordLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::vector<MessageBoxRecord>& Records() {
  static auto* r = new std::vector<MessageBoxRecord>();
  return *r;
}

int AskTerminal(const std::vector<Button>& buttons, size_t defaultIndex) {
  std::string prompt = "Answer (";
  for (size_t i = 0; i < buttons.size(); ++i) {
    prompt += (i ? "/" : "") + std::string(1, buttons[i].key);
  }
  prompt += std::string(", Enter = ") + buttons[defaultIndex].label + "): ";
  for (;;) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    std::string line;
    char c;
    ssize_t n;
    while ((n = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') line += c;
    if (n != 1 && line.empty()) {
      std::printf("\n(input ended: %s)\n", buttons[defaultIndex].label);
      return buttons[defaultIndex].id;
    }
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) return buttons[defaultIndex].id;
    char k = static_cast<char>(line[b] | 0x20);
    for (const auto& button : buttons) {
      if (button.key == k) return button.id;
    }
  }
}

}  // namespace

std::vector<MessageBoxRecord> TakeMessageBoxRecords() {
  std::lock_guard<std::mutex> g(RecordLock());
  std::vector<MessageBoxRecord> out;
  out.swap(Records());
  return out;
}

}  // namespace kvwin

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::wstring t = text ? text : L"";
  std::wstring c = caption ? caption : L"Error";
  auto buttons = kvwin::ButtonsOf(type);
  size_t defaultIndex = ((type & MB_DEFBUTTON2) && buttons.size() > 1) ? 1 : 0;
  std::string box = kvwin::Render(c, t, type, buttons);
  int result;
  // The box is modal for its owner, as the real one.
  bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  if (isatty(STDIN_FILENO)) {
    std::fputs(box.c_str(), stdout);
    result = kvwin::AskTerminal(buttons, defaultIndex);
  } else {
    std::string scripted = kvsim::Machine::Get().TakeMessageBoxAnswer();
    const kvwin::Button* chosen = nullptr;
    for (const auto& b : buttons) {
      if (scripted == b.word) chosen = &b;
    }
    const char* how = chosen ? "scripted answer" : "default button";
    if (!chosen) chosen = &buttons[defaultIndex];
    result = chosen->id;
    std::fprintf(stderr, "%s+ answered %s (%s)\n", box.c_str(), chosen->label, how);
  }
  if (disabled) EnableWindow(owner, TRUE);
  {
    std::lock_guard<std::mutex> g(kvwin::RecordLock());
    kvwin::Records().push_back(kvwin::MessageBoxRecord{owner, t, caption ? caption : L"", type, result, GetCurrentThreadId()});
  }
  return result;
}
