// Sends from another thread always reach a receiver that loops on "look at
// the queue, else wait": whatever moment a send arrives, the wait wakes for
// it and the next look serves it. Each send has a time-out, so a send the
// receiver slept over shows as a miss rather than as a hang.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

enum class Wait { kWaitMessage, kMsgWait, kMsgWaitEx };

LRESULT CALLBACK EchoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) return static_cast<LRESULT>(wParam + 1);
  return DefWindowProcW(window, message, wParam, lParam);
}

struct Pair {
  Wait wait = Wait::kWaitMessage;
  int sends = 0;
  HANDLE ready = nullptr;  // set when the receiver's window exists
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> stop{false};
  int missed = 0;  // 1 + the number of the send that timed out
  int wrong = 0;
  DWORD firstError = 0;
};

DWORD WINAPI Receive(LPVOID p) {
  Pair* pair = static_cast<Pair*>(p);
  HWND window = CreateWindowExW(0, L"KvSendStressWindow", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  pair->window = window;
  SetEvent(pair->ready);
  if (!window) return 1;
  while (!pair->stop) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
      continue;
    }
    // The send that stops the loop may have been served by that look.
    if (pair->stop) break;
    switch (pair->wait) {
      case Wait::kWaitMessage:
        WaitMessage();
        break;
      case Wait::kMsgWait:
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
        break;
      case Wait::kMsgWaitEx:
        MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0);
        break;
    }
  }
  DestroyWindow(window);
  return 0;
}

DWORD WINAPI Send(LPVOID p) {
  Pair* pair = static_cast<Pair*>(p);
  HWND window = pair->window;
  for (int i = 0; i < pair->sends; ++i) {
    DWORD_PTR result = 0;
    // Far longer than any served send takes, even on a loaded machine.
    if (!SendMessageTimeoutW(window, WM_APP, static_cast<WPARAM>(i), 0, SMTO_NORMAL, 3000, &result)) {
      // One is enough: what follows would only wake the receiver again.
      pair->missed = i + 1;
      pair->firstError = GetLastError();
      break;
    }
    if (result != static_cast<DWORD_PTR>(i) + 1) ++pair->wrong;
  }
  return 0;
}

bool RegisterEcho() {
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = EchoProc;
    wc.lpszClassName = L"KvSendStressWindow";
    wc.hInstance = GetModuleHandleW(nullptr);
    return RegisterClassW(&wc) != 0;
  }();
  return registered;
}

// Several pairs at once crowd the machine, so that sends meet the receivers
// at every point of their loops.
void Stress(Wait wait, int pairs, int sendsEach) {
  ASSERT_TRUE(RegisterEcho());
  std::vector<Pair> all(pairs);
  std::vector<HANDLE> receivers, senders;
  for (auto& pair : all) {
    pair.wait = wait;
    pair.sends = sendsEach;
    pair.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    receivers.push_back(CreateThread(nullptr, 0, Receive, &pair, 0, &id));
    ASSERT_NE(receivers.back(), nullptr);
    ASSERT_EQ(WaitForSingleObject(pair.ready, 10000), WAIT_OBJECT_0);
    ASSERT_NE(pair.window.load(), nullptr);
  }
  for (auto& pair : all) {
    senders.push_back(CreateThread(nullptr, 0, Send, &pair, 0, nullptr));
    ASSERT_NE(senders.back(), nullptr);
  }
  const DWORD done = WaitForMultipleObjects(static_cast<DWORD>(senders.size()), senders.data(), TRUE, 90000);
  for (auto& pair : all) {
    pair.stop = true;
    // A send wakes every one of the waits.
    DWORD_PTR ignored;
    SendMessageTimeoutW(pair.window, WM_NULL, 0, 0, SMTO_NORMAL, 3000, &ignored);
  }
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(receivers.size()), receivers.data(), TRUE, 10000),
            WAIT_OBJECT_0);
  ASSERT_EQ(done, WAIT_OBJECT_0) << "the senders did not finish";
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].missed, 0) << "pair " << i << ", error " << all[i].firstError;
    EXPECT_EQ(all[i].wrong, 0) << "pair " << i;
    CloseHandle(all[i].ready);
    CloseHandle(senders[i]);
    CloseHandle(receivers[i]);
  }
}

TEST(SentMessages, NoSendIsSleptOverByWaitMessage) { Stress(Wait::kWaitMessage, 4, 15000); }

TEST(SentMessages, NoSendIsSleptOverByTheMessageWaits) {
  Stress(Wait::kMsgWait, 2, 15000);
  Stress(Wait::kMsgWaitEx, 2, 15000);
}

}  // namespace
