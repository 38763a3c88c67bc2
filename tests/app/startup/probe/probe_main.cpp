// The application program with a scenario around its start on the
// simulated machine: what else runs there before it starts (a first
// instance, a name taken, the system's hot-plug dialogs), and a watcher that
// reports the main dialog as the program shows it and then ends it. Prints
// what it saw on standard output; its exit code is the program's.
//
//   startup_probe SCENARIO [program arguments...]
//     plain            nothing else
//     name-taken       an event holds the single-instance mutex's name
//     running          a first instance: the mutex and its minimised window
//     running-initializing  the same, its window still named as it starts
//     running-hidden   a first instance without a window
//     watch            report the dialog and whether the shell's AutoPlay
//                      starts for a new volume, then end it (Cancel when
//                      modal, the quit message when modeless); after the
//                      run, AutoPlay once more
//     hotplug          hot-plug dialogs shown while the dialog runs; report
//                      which got WM_CLOSE, then end as watch does
//     update           after the run: the versions of the player's drives,
//                      whether its licence files are there, and its data
//                      volume written to volume.img for fsck.fat
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fat_volume.h"
#include "machine.h"
#include "player_faces.h"
#include "shell.h"
#include "volumes.h"

#include "config_info.h"
#include "dialog_ids.h"
#include "win_app.h"

namespace {

const wchar_t kProduct[] = L"Drumvik SDK Device Firmware Download";
const wchar_t kHotplugCaption[] = L"Unsafe Removal of Device";
// Strings 3106 and 3107 as the program shows them.
const wchar_t kStartingCaption[] = L"Initializing Drumvik SDK Device Firmware Download...";

DWORD g_mainThread = 0;
std::string g_scenario;
bool g_silent = false;

// The program's single-instance name, from its configuration.
std::wstring MutexName() {
  CKvConfigInfo config;
  std::wstring exe;
  std::string company, device;
  config.GetAppExeName(&exe);
  config.GetCompanyName(&company);
  config.GetDeviceName(&device);
  for (char c : company + device) exe += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return exe;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A window that counts the WM_CLOSE it gets and only then goes.
struct Recorded {
  HWND window = nullptr;
  volatile LONG closes = 0;
};
Recorded g_hotplugDialog, g_otherDialog, g_hotplugStatic;

INT_PTR CALLBACK RecordingDialog(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) {
    Recorded* r = window == g_hotplugDialog.window ? &g_hotplugDialog : &g_otherDialog;
    InterlockedIncrement(&r->closes);
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

LRESULT CALLBACK RecordingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    InterlockedIncrement(&g_hotplugStatic.closes);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND NewDialog(const wchar_t* caption) {
  // A standard template without controls, menu, class or title.
  alignas(4) WORD tmpl[16] = {};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  tmpl[0] = static_cast<WORD>(style & 0xFFFF);
  tmpl[1] = static_cast<WORD>(style >> 16);
  tmpl[7] = 100;  // cx
  tmpl[8] = 40;   // cy
  const auto* d = reinterpret_cast<LPCDLGTEMPLATEW>(tmpl);
  HWND w = CreateDialogIndirectParamW(nullptr, d, nullptr, RecordingDialog, 0);
  if (w) SetWindowTextW(w, caption);
  return w;
}

// The other side of the machine: its windows live on a thread of their own
// that keeps serving them.
DWORD WINAPI OtherSide(LPVOID ready) {
  if (g_scenario == "running" || g_scenario == "running-initializing" || g_scenario == "running-hidden") {
    CreateMutexW(nullptr, FALSE, MutexName().c_str());
    if (g_scenario != "running-hidden") {
      const wchar_t* caption = g_scenario == "running" ? kProduct : kStartingCaption;
      HWND w = CreateWindowExW(0, L"Static", caption, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE | WS_MINIMIZE, 0, 0,
                               200, 100, nullptr, nullptr, nullptr, nullptr);
      g_otherDialog.window = w;
    }
  } else if (g_scenario == "hotplug") {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = RecordingWindow;
    wc.lpszClassName = L"ProbeStatic";
    RegisterClassW(&wc);
    g_hotplugDialog.window = NewDialog(kHotplugCaption);
    g_otherDialog.window = NewDialog(L"Another dialog");
    g_hotplugStatic.window = CreateWindowExW(0, L"ProbeStatic", kHotplugCaption, WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100,
                                             40, nullptr, nullptr, nullptr, nullptr);
  }
  SetEvent(static_cast<HANDLE>(ready));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// What the shell does for a volume that arrives now.
const char* AutoPlayOfANewVolume() { return kvsim::Shell::Get().VolumeArrived(L"E:\\") ? "started" : "cancelled"; }

const char* Layout(HWND dialog) {
  if (GetDlgItem(dialog, IDC_FULL_MEDIA_ERASE)) return "advanced";
  if (GetDlgItem(dialog, IDC_FORMAT_DATA_AREA)) return "standard";
  return "minimal";
}

DWORD WINAPI Watcher(LPVOID) {
  HWND dialog = nullptr;
  while (!(dialog = FindWindowExW(nullptr, nullptr, L"#32770", kProduct))) Sleep(50);
  // Shown; or, when /silent keeps it hidden, well inside the 60 s that it
  // then waits for Start (the program's clock).
  if (g_silent)
    Sleep(30000);
  else
    while (!IsWindowVisible(dialog)) Sleep(50);
  // The hot-plug closer has had thousands of turns when nothing was closed.
  if (g_scenario == "hotplug")
    for (int i = 0; i < 200 && !g_hotplugDialog.closes; ++i) Sleep(500);
  const bool shown = IsWindowVisible(dialog) != FALSE;
  Say(std::string("dialog: ") + Layout(dialog) + (shown ? " shown" : " hidden"));
  if (g_scenario == "hotplug") {
    Say(std::string("hot-plug dialog: ") + (g_hotplugDialog.closes ? "closed" : "kept"));
    Say(std::string("other dialog: ") + (g_otherDialog.closes ? "closed" : "kept"));
    Say(std::string("hot-plug window of another class: ") + (g_hotplugStatic.closes ? "closed" : "kept"));
  }
  Say(std::string("autoplay while shown: ") + AutoPlayOfANewVolume());
  // Cancel ends a modal dialog; a modeless one that outlives it is ended by
  // the quit message.
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  Sleep(500);
  if (IsWindow(dialog)) PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
  return 0;
}

void ReportPlayer() {
  kvsim::PlayerFaces* player = kvsim::Storage::Get().Player();
  if (!player) {
    Say("no player");
    return;
  }
  kvsim::PlayerModel& model = player->Model();
  for (const kvsim::LogicalDrive& d : model.drives) {
    if (d.type != System_t) continue;
    char line[96];
    std::snprintf(line, sizeof(line), "drive 0x%02X: product %u.%u.%u, component %u.%u.%u", d.tag,
                  d.productVersion.major, d.productVersion.minor, d.productVersion.revision,
                  d.componentVersion.major, d.componentVersion.minor, d.componentVersion.revision);
    Say(line);
  }
  kvsim::LogicalDrive* data = model.DataVolume(0);
  if (!data) {
    Say("no data volume");
    return;
  }
  std::vector<uint8_t> mbr(data->sectorSize);
  model.ReadSector(*data, 0, mbr.data());
  uint64_t first = mbr[510] == 0x55 && mbr[0x1C2] ? (mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16) : 0;
  std::ofstream image("volume.img", std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> sector(data->sectorSize);
  for (uint64_t n = first; n < data->sectorCount; ++n) {
    model.ReadSector(*data, n, sector.data());
    image.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  std::shared_ptr<kvsim::Disk> lun = player->Msc().Lun(0);
  if (!lun) {
    Say("no data volume in the player's mass-storage face");
    return;
  }
  kvsim::FatVolume volume(lun->Target(), first, data->sectorCount - first);
  for (const kvsim::PlayerFileSetting& f : kvsim::Machine::Get().GetPlayerSettings().licenceFiles) {
    std::vector<uint8_t> bytes;
    bool kept = volume.IsValid() && volume.Read(f.path, &bytes) == 0 &&
                bytes == kvsim::LicenceFileContent(f.path, f.bytes);
    std::string name(f.path.begin(), f.path.end());
    Say("licence " + name + (kept ? ": kept" : ": lost"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_scenario = argc > 1 ? argv[1] : "plain";
  g_mainThread = GetCurrentThreadId();
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += L' ';
    for (const char* c = argv[i]; *c; ++c) line += static_cast<wchar_t>(*c);
    if (std::string(argv[i]) == "/silent") g_silent = true;
  }
  if (g_scenario == "name-taken") CreateEventW(nullptr, TRUE, FALSE, MutexName().c_str());
  if (g_scenario == "running" || g_scenario == "running-initializing" || g_scenario == "running-hidden" ||
      g_scenario == "hotplug") {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, OtherSide, ready, 0, nullptr));
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  if (g_scenario == "watch" || g_scenario == "hotplug") CloseHandle(CreateThread(nullptr, 0, Watcher, nullptr, 0, nullptr));
  int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, &line[0], SW_SHOWDEFAULT);
  if (g_scenario == "update") ReportPlayer();
  if (g_scenario == "watch")
    Say(std::string("autoplay after the run: ") + AutoPlayOfANewVolume());
  if (g_scenario == "running" || g_scenario == "running-initializing") {
    HWND first = g_otherDialog.window;
    Say(std::string("first instance: ") + (IsIconic(first) ? "minimised" : "restored") +
        (GetForegroundWindow() == first ? ", in front" : ", behind"));
  }
  return code;
}
