// The machine's device-change notices reach the top-level windows as
// WM_DEVICECHANGE, sent by the system: a window that never answers holds
// up no one else, and child windows are not told.
#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <thread>
#include <vector>

#include "machine.h"
#include "player_faces.h"
#include "volumes.h"

namespace {

std::vector<WPARAM> g_seen;  // the test thread's windows only
bool g_allSent = true;  // by another thread, not posted

LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    g_seen.push_back(wParam);
    g_allSent = g_allSent && InSendMessage();
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(HWND parent) {
  static ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Record;
    wc.lpszClassName = L"KvDeviceChangeTest";
    return RegisterClassW(&wc);
  }();
  EXPECT_NE(atom, 0);
  return CreateWindowExW(0, L"KvDeviceChangeTest", L"", parent ? WS_CHILD : WS_OVERLAPPED, 0, 0, 10, 10, parent,
                         nullptr, nullptr, nullptr);
}

// Pumps the test thread until `count` notices came or `realMs` went by.
void PumpFor(size_t count, int realMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  MSG msg;
  while (g_seen.size() < count && std::chrono::steady_clock::now() < until) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DeviceChange, PlugAndUnplugAreSentToTopLevelWindowsPastAHungOne) {
  kvsim::Machine::Get().Reset();
  kvsim::Machine::Get().SetClockSpeed(1000);
  kvsim::Storage::Get().Reset();
  kvsim::PlayerFaces* player = kvsim::Storage::Get().Player();
  ASSERT_NE(player, nullptr);

  // A top-level window whose thread never looks at its queue again.
  HANDLE hung = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND hungWindow = nullptr;
  std::thread other([&] {
    hungWindow = MakeWindow(nullptr);
    WaitForSingleObject(hung, INFINITE);
    DestroyWindow(hungWindow);
  });
  while (!hungWindow) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  HWND top = MakeWindow(nullptr);
  HWND child = MakeWindow(top);
  ASSERT_NE(child, nullptr);
  // Notices of the set-up may still be on their way.
  PumpFor(1000, 300);
  g_seen.clear();
  player->Show(kvsim::Face::kAbsent);
  player->Show(kvsim::Face::kUpdaterMsc);
  PumpFor(2);
  // Once per window: the child is not told, and the hung window costs only
  // its time-out.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
  EXPECT_EQ(g_seen[1], static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
  EXPECT_TRUE(g_allSent);

  SetEvent(hung);
  other.join();
  CloseHandle(hung);
  DestroyWindow(top);
  kvsim::Storage::Get().Reset();
  kvsim::Machine::Get().Reset();
}

}  // namespace
