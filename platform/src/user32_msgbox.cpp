// Host message boxes: the system box and the program's box with details.
// Both take the simulated machine's scripted answer first; else, on a
// terminal, they are drawn there and answered at the keyboard while the
// messages sent to their thread are served; else, and once input has
// ended, they take their default button. Each says how it was answered.
#include <windows.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "dialog_ids.h"
#include "machine.h"
#include "user32_host.h"
#include "user32_internal.h"

namespace kvwin {
namespace {

// Draws message boxes as text and turns a scripted word, a typed key or the default button into a
// button id. MessageBoxW derives its buttons from the type flags and records each result;
// AnswerIfBoxWithDetails reads them off an open dialog and clicks the chosen one. Both hand a row
// of buttons and a default index to Answer, which alone decides where the answer comes from. While
// the terminal is read, sends to this thread are still served, so other threads are not held up by
// an open box.
struct Button {
  int id;
  std::string label;
  char key;
  std::string word;  // as the scripted answers name it
};

// Keys must be lower case, since AskTerminal folds what is typed, and must differ within a row, as
// the first match wins.
const Button kOk{IDOK, "OK", 'o', "ok"};
const Button kCancel{IDCANCEL, "Cancel", 'c', "cancel"};
const Button kYes{IDYES, "Yes", 'y', "yes"};
const Button kNo{IDNO, "No", 'n', "no"};

// The order is both the order drawn and the one the default index counts in; the row is never
// empty.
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
      // Null makes Render leave out the bracketed word.
      return nullptr;
  }
}

// The terminal shows UTF-8.
std::string Utf8(const std::wstring& s) {
  std::string out;
  for (wchar_t wc : s) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Dropping the carriage return turns CR LF into the single newline at which Render splits.
    if (c == L'\r') continue;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes: U+00E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes: U+20AC gives E2 82 AC.
      out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Render(const std::wstring& caption, const std::wstring& text, const char* icon,
                   const std::vector<Button>& buttons) {
  std::string out = "+-- " + Utf8(caption);
  if (icon) out += std::string(caption.empty() ? "" : " ") + "(" + icon + ")";
  out += "\n";
  std::string body = Utf8(text);
  size_t start = 0;
  // Puts the border before each line of text. It runs at least once, so an empty text still draws
  // one empty row, and "a\nb" draws two.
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

// Never destroyed, like the list it guards, so a box closing during process exit can still be
// recorded.
std::mutex& RecordLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::vector<MessageBoxRecord>& Records() {
  static auto* r = new std::vector<MessageBoxRecord>();
  return *r;
}

// One character of standard input; false once input has ended. A real
// box's loop serves what other threads send meanwhile, and so does this.
bool ReadKey(char* c) {
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // Wakes every 20 ms to serve sends, as poll does not notice them. An interrupted poll is
    // simply tried again.
    int ready = poll(&in, 1, 20);
    // Reads the descriptor directly, one byte at a time: a stdio buffer could hold characters that
    // poll would then not report.
    if (ready > 0) return read(STDIN_FILENO, c, 1) == 1;
    if (ready < 0 && errno != EINTR) return false;
    ServeSentMessages();
  }
}

int AskTerminal(const std::vector<Button>& buttons, size_t defaultIndex) {
  std::string prompt = "Answer (";
  for (size_t i = 0; i < buttons.size(); ++i) {
    prompt += (i ? "/" : "") + std::string(1, buttons[i].key);
  }
  prompt += ", Enter = " + buttons[defaultIndex].label + "): ";
  for (;;) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    std::string line;
    char c;
    bool more;
    while ((more = ReadKey(&c)) && c != '\n') line += c;
    // Only an end with nothing typed takes the default here. A last line without a newline is
    // still judged below; if it matches no button, the next round finds the end.
    if (!more && line.empty()) {
      std::printf("\n(input ended: %s)\n", buttons[defaultIndex].label.c_str());
      return buttons[defaultIndex].id;
    }
    size_t b = line.find_first_not_of(" \t\r");
    // A blank line is the plain Enter that the prompt offers.
    if (b == std::string::npos) return buttons[defaultIndex].id;
    // Folds a letter to lower case ('Y' 0x59 becomes 'y' 0x79). Only the first non-blank character
    // counts, so "yes" works like "y"; with no match the prompt is shown again.
    char k = static_cast<char>(line[b] | 0x20);
    for (const auto& button : buttons) {
      if (button.key == k) return button.id;
    }
  }
}

// The one rule of both boxes.
int Answer(const std::string& box, const std::vector<Button>& buttons, size_t defaultIndex) {
  std::string scripted = kvsim::Machine::Get().TakeMessageBoxAnswer();
  for (const auto& b : buttons) {
    // The word must match exactly and name a button this box has.
    if (!scripted.empty() && scripted == b.word) {
      std::fprintf(stderr, "%s+ answered %s (scripted answer)\n", box.c_str(), b.label.c_str());
      return b.id;
    }
  }
  // A scripted word that fits no button goes on to the default, not to the terminal, so a scripted
  // run does not stop to wait for a key.
  if (scripted.empty() && isatty(STDIN_FILENO)) {
    std::fputs(box.c_str(), stdout);
    return AskTerminal(buttons, defaultIndex);
  }
  std::fprintf(stderr, "%s+ answered %s (default button)\n", box.c_str(), buttons[defaultIndex].label.c_str());
  return buttons[defaultIndex].id;
}

// Atomic because the program's start sets it while any thread may be opening a dialog.
std::atomic<bool> g_answerBoxesWithDetails{false};

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096];
  // Takes at most 4095 characters and the terminator; longer text is cut.
  int n = GetWindowTextW(window, buffer, 4096);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::vector<MessageBoxRecord> TakeMessageBoxRecords() {
  std::lock_guard<std::mutex> g(RecordLock());
  std::vector<MessageBoxRecord> out;
  // Swapping under the lock hands over the list and empties it in one step, so no record is lost
  // or returned twice.
  out.swap(Records());
  return out;
}

}  // namespace kvwin

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // An owner that is no window fails before anything is drawn, answered or recorded.
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::wstring t = text ? text : L"";
  // A null caption is drawn as "Error", but the record below keeps it as empty.
  std::wstring c = caption ? caption : L"Error";
  auto buttons = kvwin::ButtonsOf(type);
  // A one-button box keeps index 0 even if the second button is asked for, so the index stays
  // within the row.
  size_t defaultIndex = ((type & MB_DEFBUTTON2) && buttons.size() > 1) ? 1 : 0;
  std::string box = kvwin::Render(c, t, kvwin::IconWord(type), buttons);
  // The box is modal for its owner, as the real one.
  bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  int result = kvwin::Answer(box, buttons, defaultIndex);
  // Only an owner that this call disabled is enabled again; one that was already disabled stays
  // so.
  if (disabled) EnableWindow(owner, TRUE);
  {
    std::lock_guard<std::mutex> g(kvwin::RecordLock());
    // Recorded once answered, so a box opened and closed while this one waited comes before it.
    kvwin::Records().push_back(kvwin::MessageBoxRecord{owner, t, caption ? caption : L"", type, result, GetCurrentThreadId()});
  }
  return result;
}

namespace kvwin {

void AnswerBoxesWithDetails() { g_answerBoxesWithDetails = true; }

bool AnswerIfBoxWithDetails(const void* dialogTemplate, HWND dialog) {
  if (!g_answerBoxesWithDetails) return false;
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_MESSAGE_BOX), RT_DIALOG);
  // The box is recognised by the address of its template: it must be the very resource locked
  // here, not an equal copy.
  if (!res || dialogTemplate != LockResource(LoadResource(nullptr, res))) return false;
  // Its answers are the buttons it shows, in their row's order.
  std::vector<Button> buttons;
  for (const Button& b : {kYes, kNo, kOk}) {
    HWND control = GetDlgItem(dialog, b.id);
    // A button that is missing, hidden or disabled could not be clicked, so it is not offered.
    if (!control || !IsWindowVisible(control) || !IsWindowEnabled(control)) continue;
    // Only the label is taken from the control; id, key and scripted word stay, so "yes" fits
    // whatever the button's caption says.
    Button shown = b;
    std::string label = Utf8(TextOf(control));
    shown.label.clear();
    for (char ch : label) {
      // Drops the mnemonic mark: "&Yes" becomes "Yes".
      if (ch != '&') shown.label += ch;
    }
    if (shown.label.empty()) shown.label = b.label;
    buttons.push_back(shown);
  }
  if (buttons.empty()) return false;
  size_t defaultIndex = 0;
  LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Low word is the id, high word says whether there is one. If the default is not among the
    // buttons shown, the first stays the default.
    if (HIWORD(def) == DC_HASDEFID && LOWORD(def) == buttons[i].id) defaultIndex = i;
  }
  std::wstring text = TextOf(GetDlgItem(dialog, IDC_MSGBOX_TEXT));
  std::wstring details = TextOf(GetDlgItem(dialog, IDC_MSGBOX_DETAILS));
  if (!details.empty()) text += L"\n\n" + details;
  int id = Answer(Render(TextOf(dialog), text, nullptr, buttons), buttons, defaultIndex);
  // Clicks the button instead of ending the dialog, so the dialog's own handling of that button
  // runs. The caller learns only that it was answered.
  SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
  return true;
}

}  // namespace kvwin
