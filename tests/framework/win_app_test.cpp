// The application's message pump runs on worker threads as well as on the
// main one: two pumps at once each dispatch their own thread's message.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "win_app.h"

namespace {

// One WM_APP delivery: the window it reached, the thread the window procedure ran on and the value
// posted with it.
struct Call {
  HWND window;
  DWORD thread;
  WPARAM value;
};

// Both pump threads append to g_calls, so each access takes this lock.
std::mutex g_lock;
std::vector<Call> g_calls;

// DispatchMessage runs the procedure on the calling thread, so the current thread id shows which
// pump dispatched.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back(Call{window, GetCurrentThreadId(), wParam});
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Holds the first pump between reading its message and dispatching it until
// the second pump has read one too.
class MainWindow : public CWnd {
 public:
  // Manual-reset, and also the second pumper's start gate.
  HANDLE firstHolds = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE secondRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD firstThread = 0;
  // Stays false if the wait times out, meaning the two pumps did not overlap.
  bool firstWaited = false;
  ~MainWindow() override {
    CloseHandle(firstHolds);
    CloseHandle(secondRead);
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    // Stray messages must not signal either event, or the overlap would be faked.
    if (msg->message != WM_APP) return FALSE;
    if (GetCurrentThreadId() == firstThread) {
      SetEvent(firstHolds);
      firstWaited = WaitForSingleObject(secondRead, 10000) == WAIT_OBJECT_0;
    } else {
      SetEvent(secondRead);
    }
    return FALSE;
  }
};

struct Pumper {
  CWinApp* app;
  HANDLE start;
  WPARAM value;
  HWND window = nullptr;
  BOOL pumped = FALSE;
};

DWORD WINAPI PumpOne(LPVOID p) {
  Pumper* pumper = static_cast<Pumper*>(p);
  if (WaitForSingleObject(pumper->start, 10000) != WAIT_OBJECT_0) return 1;
  // A posted message goes to the queue of the thread that created the window, so each pumper
  // creates its own here.
  pumper->window = CreateWindowExW(0, L"KvPumpWindow", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  if (!pumper->window) return 1;
  PostMessageW(pumper->window, WM_APP, pumper->value, 0);
  pumper->pumped = pumper->app->PumpMessage();
  DestroyWindow(pumper->window);
  return 0;
}

TEST(MessagePump, TwoThreadsPumpingAtOnceEachDispatchTheirOwnMessage) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = L"KvPumpWindow";
  wc.hInstance = GetModuleHandleW(nullptr);
  ASSERT_NE(RegisterClassW(&wc), 0);
  CWinApp app(L"KvPumpTest");
  MainWindow main;
  app.m_pMainWnd = &main;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Pumper first{&app, go, 1};
  DWORD firstId = 0;
  HANDLE a = CreateThread(nullptr, 0, PumpOne, &first, 0, &firstId);
  ASSERT_NE(a, nullptr);
  // Set before go is signalled; the first thread is still waiting and cannot reach the comparison
  // earlier.
  main.firstThread = firstId;
  // Starts once the first pump holds its message, so the second reads while the first is
  // undispatched.
  Pumper second{&app, main.firstHolds, 2};
  DWORD secondId = 0;
  HANDLE b = CreateThread(nullptr, 0, PumpOne, &second, 0, &secondId);
  ASSERT_NE(b, nullptr);
  SetEvent(go);
  HANDLE both[] = {a, b};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), WAIT_OBJECT_0) << "the pumps did not end";
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(go);
  app.m_pMainWnd = nullptr;
  UnregisterClassW(L"KvPumpWindow", GetModuleHandleW(nullptr));
  EXPECT_TRUE(first.pumped);
  EXPECT_TRUE(second.pumped);
  EXPECT_TRUE(main.firstWaited);
  std::lock_guard<std::mutex> g(g_lock);
  ASSERT_EQ(g_calls.size(), 2u);
  for (const Call& call : g_calls) {
    // The calls may come in either order, so the window picks the owner: first expects value 1 on
    // firstId, second value 2 on secondId.
    const Pumper& owner = call.window == first.window ? first : second;
    EXPECT_EQ(call.window, owner.window);
    EXPECT_EQ(call.thread, &owner == &first ? firstId : secondId) << "dispatched on another thread";
    EXPECT_EQ(call.value, owner.value);
  }
  // Two deliveries of the first message would pass every check in the loop; differing windows rule
  // that out.
  EXPECT_NE(g_calls[0].window, g_calls[1].window);
}

}  // namespace
