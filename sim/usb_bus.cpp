/*
 * Keeps the list of USB faces plugged into the simulated machine and answers lookups over it by
 * interface class, by path or name, and by MTP flag. One lock guards the list, the id counter and
 * the device-manager flag. Lookups hand out copies and shared pointers, so a face found just
 * before it is unplugged stays alive for its caller, who can ask IsAttached whether it has left.
 */
#include "usb_bus.h"

#include <cstring>
#include <cwctype>

namespace kvsim {

namespace {

std::wstring Upper(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) out += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

}  // namespace

const UsbGuid kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool UsbGuid::operator==(const UsbGuid& o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

UsbBus& UsbBus::Get() {
  static UsbBus* bus = new UsbBus();
  return *bus;
}

// The id counter is left as it is, so devices attached after a reset do not start again at 1.
void UsbBus::Reset() {
  std::vector<Entry> old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old.swap(m_entries);
    m_deviceManager = true;
  }
  // Faces may be destroyed here: outside the lock, in case they unplug
  // themselves.
}

uint32_t UsbBus::Attach(std::shared_ptr<UsbFace> face, const std::vector<UsbInterface>& interfaces,
                        const std::vector<std::wstring>& names, bool mtp) {
  std::lock_guard<std::mutex> g(m_lock);
  uint32_t id = m_nextId++;
  m_entries.push_back(Entry{id, std::move(face), interfaces, names, mtp});
  return id;
}

void UsbBus::Detach(const UsbFace* face) {
  // Declared before the guard because locals are destroyed in reverse order: the mutex is released
  // first, and then this reference, which may be the last one and run the face's destructor.
  std::shared_ptr<UsbFace> keep;  // released outside the lock
  std::lock_guard<std::mutex> g(m_lock);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->face.get() != face) continue;
    keep = it->face;
    m_entries.erase(it);
    break;
  }
}

bool UsbBus::IsAttached(const UsbFace* face) {
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& e : m_entries)
    if (e.face.get() == face) return true;
  return false;
}

std::vector<std::wstring> UsbBus::InterfacePaths(const UsbGuid& interfaceClass) {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::wstring> out;
  for (const auto& e : m_entries)
    for (const auto& i : e.interfaces)
      if (i.interfaceClass == interfaceClass) out.push_back(i.path);
  return out;
}

// Entries are searched in plug-in order, each one's interface paths before its names, so the
// earliest device wins if two share a path.
std::shared_ptr<UsbFace> UsbBus::Find(const std::wstring& path) {
  std::wstring wanted = Upper(path);
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& e : m_entries) {
    for (const auto& i : e.interfaces)
      if (Upper(i.path) == wanted) return e.face;
    for (const auto& n : e.names)
      if (Upper(n) == wanted) return e.face;
  }
  return nullptr;
}

std::vector<std::shared_ptr<UsbFace>> UsbBus::MtpDevices() {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::shared_ptr<UsbFace>> out;
  for (const auto& e : m_entries)
    if (e.mtp) out.push_back(e.face);
  return out;
}

void UsbBus::SetDeviceManagerInstalled(bool installed) {
  std::lock_guard<std::mutex> g(m_lock);
  m_deviceManager = installed;
}

bool UsbBus::IsDeviceManagerInstalled() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_deviceManager;
}

}  // namespace kvsim
