// The host's system message box on a terminal: a scripted answer comes
// first, else the key typed there; while it waits for the key it serves
// what other threads send to its thread, and input that ends takes the
// default button.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "machine.h"

namespace {

// Standard input from a pseudo terminal whose other end the test types on.
class TerminalInput {
 public:
  TerminalInput() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    saved_ = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    close(slave);
  }
  ~TerminalInput() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
    EndInput();
  }
  bool Ready() const { return saved_ >= 0 && isatty(STDIN_FILENO); }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  void EndInput() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int saved_ = -1;
};

LRESULT CALLBACK EchoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) return static_cast<LRESULT>(wParam + 1);
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Sender {
  HWND window;
  TerminalInput* terminal;
  std::atomic<bool> served{false};
  DWORD_PTR result = 0;
};

DWORD WINAPI SendThenAnswer(LPVOID p) {
  Sender* s = static_cast<Sender*>(p);
  // Give the box time to reach its wait for the key.
  Sleep(100);
  s->served = SendMessageTimeoutW(s->window, WM_APP, 41, 0, SMTO_NORMAL, 5000, &s->result) != 0;
  s->terminal->Type("n\n");
  return 0;
}

class TerminalBox : public ::testing::Test {
 protected:
  void SetUp() override {
    kvsim::Machine::Get().SetMessageBoxAnswers({});
    kvsim::Machine::Get().SetClockSpeed(1);
    ASSERT_TRUE(terminal_.Ready());
  }
  void TearDown() override { kvsim::Machine::Get().SetMessageBoxAnswers({}); }
  TerminalInput terminal_;
};

TEST_F(TerminalBox, ServesSendsWhileItWaitsForTheKey) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = EchoProc;
  wc.lpszClassName = L"KvTerminalBoxWindow";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  Sender sender{window, &terminal_};
  HANDLE thread = CreateThread(nullptr, 0, SendThenAnswer, &sender, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  testing::internal::CaptureStdout();
  int answer = MessageBoxW(nullptr, L"Go on?", L"KvTerminalBox", MB_YESNO);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
  DestroyWindow(window);
  UnregisterClassW(wc.lpszClassName, nullptr);
  EXPECT_TRUE(sender.served) << "the send waited for the person's answer";
  EXPECT_EQ(sender.result, 42u);
  EXPECT_EQ(answer, IDNO);
  EXPECT_NE(shown.find("| Go on?"), std::string::npos) << shown;
}

TEST_F(TerminalBox, ScriptedAnswerComesFirstThenTheKeyAndEndedInputTakesTheDefault) {
  kvsim::Machine::Get().SetMessageBoxAnswers({"no"});
  terminal_.Type("y\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MessageBoxW(nullptr, L"Scripted", L"KvTerminalBox", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"Typed", L"KvTerminalBox", MB_YESNO), IDYES);
  terminal_.EndInput();
  EXPECT_EQ(MessageBoxW(nullptr, L"Ended", L"KvTerminalBox", MB_YESNO | MB_DEFBUTTON2), IDNO);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("| Scripted"), std::string::npos) << "a scripted box is not drawn on the terminal";
  EXPECT_NE(shown.find("| Typed"), std::string::npos) << shown;
}

}  // namespace
