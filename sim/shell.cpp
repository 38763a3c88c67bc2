/*
 * Decides whether AutoPlay would start for a volume that arrives, and records the outcome.
 * VolumeArrived asks the machine's registry for the user's switch, then the running cancellers,
 * and adds the root to the list only if none objects. Change notices are kept separately under the
 * same lock.
 */
#include "shell.h"

#include <cstdio>

#include "machine.h"
#include "windows_install.h"

namespace kvsim {

namespace {

const wchar_t kCancellers[] =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";
const wchar_t kUserHandlers[] = L"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const uint32_t kRegDword = 4;
const uint32_t kContentTypeAll = 0xFFFFFFFF;

// The key as the shell reads it: in the machine's own view, which on a
// 64-bit Windows is the 64-bit one.
std::wstring ShellView(const std::wstring& key) {
  // Drops the four letters "HKLM" and puts the full root name in their place, so the key must
  // start with them.
  std::wstring canonical = L"HKEY_LOCAL_MACHINE" + key.substr(4);
  return NativeRegistryPath(canonical);
}

bool AutoplaySwitchedOff() {
  Machine& m = Machine::Get();
  if (m.GetWindowsVersion().major < 6) return false;
  RegistryValue v;
  // A value that is missing, of another type or not 4 bytes long leaves AutoPlay on.
  if (!m.GetValue(kUserHandlers, L"DisableAutoplay", &v) || v.type != kRegDword || v.data.size() != 4) return false;
  return v.data[0] || v.data[1] || v.data[2] || v.data[3];
}

}  // namespace

Shell& Shell::Get() {
  static Shell* shell = new Shell();
  return *shell;
}

// The running-objects callback stays, since it is set only once.
void Shell::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  m_autoPlayed.clear();
  m_notices.clear();
}

void Shell::SetRunningObjects(std::function<std::vector<AutoplayCanceller>()> list) {
  std::lock_guard<std::mutex> g(m_lock);
  m_running = std::move(list);
}

std::wstring Shell::GuidText(const UsbGuid& guid) {
  wchar_t text[40];
  std::swprintf(text, 40, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.data1, guid.data2, guid.data3,
                guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

bool Shell::VolumeArrived(const std::wstring& root, const std::wstring& label, uint32_t serial) {
  if (AutoplaySwitchedOff()) return false;
  std::function<std::vector<AutoplayCanceller>()> running;
  {
    std::lock_guard<std::mutex> g(m_lock);
    running = m_running;
  }
  if (running) {
    // Asked outside our lock: the object runs the program's code.
    for (const AutoplayCanceller& c : running()) {
      RegistryValue listed;
      // Only the presence of the value counts, not its data. An object that is not listed is never
      // asked.
      if (!Machine::Get().GetValue(ShellView(kCancellers), GuidText(c.clsid), &listed)) continue;
      // The first refusal ends the search: later cancellers are not asked and the root is not
      // recorded.
      if (c.allowAutoPlay && !c.allowAutoPlay(root, kContentTypeAll, label, serial)) return false;
    }
  }
  std::lock_guard<std::mutex> g(m_lock);
  m_autoPlayed.push_back(root);
  return true;
}

std::vector<std::wstring> Shell::AutoPlayed() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_autoPlayed;
}

void Shell::NoteChange(uint32_t events, const std::wstring& path) {
  std::lock_guard<std::mutex> g(m_lock);
  m_notices.push_back({events, path});
}

std::vector<Shell::Notice> Shell::Notices() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_notices;
}

}  // namespace kvsim
