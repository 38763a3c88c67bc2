/*
 * Stands in for the parts of a Windows installation that driver setup touches, using a real folder
 * on the host's disk. CopyOemInf checks an INF, copies it in as oemN.inf and places its .sys
 * files; Preinstall places a driver directly. Both then run the callbacks that BindWhenInstalled
 * has queued, once the driver file for this machine's bitness exists. DriverStore's lock guards
 * its lists of packages, placed files and waiting callbacks, while the question whether the driver
 * is installed is answered from the disk alone.
 */
#include "windows_install.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "machine.h"

namespace kvsim {

namespace fs = std::filesystem;

namespace {

const uint32_t kErrorFileNotFound = 2;
const uint32_t kErrorFileExists = 80;
const uint32_t kErrorGenFailure = 31;
const uint32_t kErrorWrongInfStyle = 0xE0000100;

const char kRecoveryDriver32[] = "Kvrx3Rec.sys";
const char kRecoveryDriver64[] = "Kvrx3Recx64.sys";

struct Folder {
  std::string path;
  bool own = false;  // made by this process, removed at its end
};

void RemoveOwnFolder();

Folder& TheFolder() {
  // Allocated and never freed, so that the exit handler can still read it. A folder named in the
  // environment belongs to whoever set it and is left in place; otherwise process 4321 gets
  // /tmp/kvsim-4321/WINDOWS, unless TMPDIR names another root.
  static Folder* folder = [] {
    auto* f = new Folder();
    const char* set = std::getenv("KV_SIM_WINDOWS_DIR");
    if (set && *set) {
      f->path = set;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string root = tmp && *tmp ? tmp : "/tmp";
      f->path = root + "/kvsim-" + std::to_string(static_cast<long>(getpid())) + "/WINDOWS";
      f->own = true;
      std::atexit(RemoveOwnFolder);
    }
    return f;
  }();
  return *folder;
}

void RemoveOwnFolder() {
  Folder& f = TheFolder();
  if (!f.own) return;
  std::error_code ec;
  // The parent is the per-process folder, so the kvsim-<pid> level goes too. The error-code form
  // is used because an exception must not leave an exit handler.
  fs::remove_all(fs::path(f.path).parent_path(), ec);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// UTF-16LE with its mark becomes plain bytes; only ASCII matters here.
std::string InfText(const std::string& raw) {
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xFE)
    return raw;
  std::string out;
  // Each unit has its low byte first: 0x56 0x00 becomes 'V', and a unit with a high byte set
  // becomes '?'. An odd byte at the end is dropped.
  for (size_t i = 2; i + 1 < raw.size(); i += 2) out += raw[i + 1] ? '?' : raw[i];
  return out;
}

// Lower-cased section name -> its lines (key, value), comments dropped.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> Sections(const std::string& text) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  std::istringstream in(text);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      // Creates the section even if no line follows. A name that appears twice adds to the same
      // list, and lines before the first header go under the empty name.
      out[section];
      continue;
    }
    size_t eq = line.find('=');
    // Without an equals sign the whole line becomes the key and the value stays empty. Keys and
    // values keep their case and their quotes, so callers must allow for both.
    std::string key = Trim(line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    out[section].emplace_back(key, value);
  }
  return out;
}

bool SameFileName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The entry of the folder whose name matches without regard to case, as
// Windows finds it; the name as given when there is none.
std::string FindInFolder(const std::string& folder, const std::string& name) {
  // With the error code, a folder that does not exist gives an empty listing instead of an
  // exception, and the joined path is returned.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (SameFileName(e.path().filename().string(), name)) return e.path().string();
  }
  return folder + "/" + name;
}

}  // namespace

std::string WindowsFolder() { return TheFolder().path; }

std::string NativeDriversFolder() { return WindowsFolder() + "/System32/drivers"; }

bool IsWow64Machine() {
  WindowsVersion v = Machine::Get().GetWindowsVersion();
  // Version 5.1 answers false and 5.2 true. Version 6.0 comes in both widths, so there a registry
  // key decides, and later versions answer false.
  if (v.major == 5) return v.minor >= 2;
  if (v.major == 6 && v.minor == 0)
    return Machine::Get().KeyExists(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64");
  return false;
}

std::wstring NativeRegistryPath(const std::wstring& canonicalPath) {
  static const std::wstring kSoftware = L"HKEY_LOCAL_MACHINE\\SOFTWARE";
  if (canonicalPath.size() < kSoftware.size()) return canonicalPath;
  for (size_t i = 0; i < kSoftware.size(); ++i)
    if (std::towupper(static_cast<wint_t>(canonicalPath[i])) != static_cast<wint_t>(kSoftware[i])) return canonicalPath;
  // The match must end at a key boundary. HKEY_LOCAL_MACHINE\Software\Foo becomes
  // HKEY_LOCAL_MACHINE\SOFTWARE64\Foo, while a path already under SOFTWARE64 is returned as it is,
  // so converting twice does no harm.
  if (canonicalPath.size() > kSoftware.size() && canonicalPath[kSoftware.size()] != L'\\') return canonicalPath;
  if (!IsWow64Machine()) return canonicalPath;
  return L"HKEY_LOCAL_MACHINE\\SOFTWARE64" + canonicalPath.substr(kSoftware.size());
}

DriverStore& DriverStore::Get() {
  static DriverStore* store = new DriverStore();
  return *store;
}

void DriverStore::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  std::error_code ec;
  // Removes only what this store recorded, so other files in a folder supplied from outside stay.
  // Callbacks still waiting are dropped without being run.
  for (const auto& p : m_packages) fs::remove(p, ec);
  for (const auto& p : m_placed) fs::remove(p, ec);
  m_packages.clear();
  m_placed.clear();
  m_waiting.clear();
}

// Returns 0 or a Win32 error: file not found for an unreadable INF or a missing listed file, wrong
// INF style without a known signature or any listed source file, and general failure when copying
// fails. The signature is compared as text; no cryptographic check takes place.
uint32_t DriverStore::CopyOemInf(const std::string& infPath, const std::string& sourceFolder, bool noOverwrite,
                                 std::string* oemPath) {
  std::string raw;
  if (!ReadWhole(infPath, &raw)) return kErrorFileNotFound;
  auto sections = Sections(InfText(raw));
  bool signed_ = false;
  for (const auto& kv : sections["version"]) {
    std::string sig = Lower(kv.second);
    if (Lower(kv.first) == "signature" && (sig == "\"$windows nt$\"" || sig == "\"$chicago$\"" ||
                                           sig == "$windows nt$" || sig == "$chicago$"))
      signed_ = true;
  }
  auto files = sections.find("sourcedisksfiles");
  if (!signed_ || files == sections.end() || files->second.empty()) return kErrorWrongInfStyle;

  std::unique_lock<std::mutex> g(m_lock);
  for (const auto& p : m_packages) {
    std::string there;
    // Packages are the same only if their raw bytes agree, whatever their file names. The existing
    // path is reported even with the file-exists error, and the drivers are not copied again.
    if (ReadWhole(p, &there) && there == raw) {
      if (oemPath) *oemPath = p;
      return noOverwrite ? kErrorFileExists : 0;
    }
  }
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> drivers;  // source, target
  for (const auto& kv : files->second) {
    std::string source = FindInFolder(sourceFolder, kv.first);
    // Every listed file is checked before anything is written, so a missing one leaves the folder
    // unchanged. Files other than .sys have to exist but are not copied.
    if (!fs::is_regular_file(source, ec)) return kErrorFileNotFound;
    if (Lower(fs::path(kv.first).extension().string()) == ".sys")
      drivers.emplace_back(source, NativeDriversFolder() + "/" + kv.first);
  }
  std::string infFolder = WindowsFolder() + "/inf";
  fs::create_directories(infFolder, ec);
  fs::create_directories(NativeDriversFolder(), ec);
  std::string oem;
  // Takes the lowest free number: with oem0.inf and oem1.inf present, the new package becomes
  // oem2.inf.
  for (int n = 0;; ++n) {
    oem = infFolder + "/oem" + std::to_string(n) + ".inf";
    if (!fs::exists(oem, ec)) break;
  }
  if (!fs::copy_file(infPath, oem, ec)) return kErrorGenFailure;
  m_packages.push_back(oem);
  for (const auto& d : drivers) {
    // The host's file system may tell case apart, so an existing KVRX3REC.SYS is found and
    // overwritten rather than joined by a second file.
    std::string target = FindInFolder(NativeDriversFolder(), fs::path(d.second).filename().string());
    if (!fs::copy_file(d.first, target, fs::copy_options::overwrite_existing, ec)) return kErrorGenFailure;
    m_placed.push_back(target);
  }
  if (oemPath) *oemPath = oem;
  BindWaiting(g);
  return 0;
}

std::vector<std::string> DriverStore::Packages() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_packages;
}

// Takes no lock, which lets BindWaiting call it while the store's non-recursive mutex is held. A
// 64-bit machine needs the x64 file; the 32-bit one alone does not count.
bool DriverStore::IsRecoveryDriverInstalled() {
  std::error_code ec;
  std::string name = IsWow64Machine() ? kRecoveryDriver64 : kRecoveryDriver32;
  return fs::is_regular_file(FindInFolder(NativeDriversFolder(), name), ec);
}

void DriverStore::Preinstall() {
  std::unique_lock<std::mutex> g(m_lock);
  std::error_code ec;
  fs::create_directories(NativeDriversFolder(), ec);
  std::string path = NativeDriversFolder() + "/" + (IsWow64Machine() ? kRecoveryDriver64 : kRecoveryDriver32);
  // The temporary stream is closed at the end of this statement, so the file is on disk before
  // BindWaiting looks for it.
  std::ofstream(path, std::ios::binary) << "driver";
  m_placed.push_back(path);
  BindWaiting(g);
}

// Runs the callback at once, on the caller's thread and without the lock, if the driver is there;
// otherwise keeps it for a later CopyOemInf or Preinstall.
void DriverStore::BindWhenInstalled(std::function<void()> bind) {
  if (IsRecoveryDriverInstalled()) {
    bind();
    return;
  }
  std::lock_guard<std::mutex> g(m_lock);
  m_waiting.push_back(std::move(bind));
}

void DriverStore::BindWaiting(std::unique_lock<std::mutex>& held) {
  if (!IsRecoveryDriverInstalled()) return;
  std::vector<std::function<void()>> waiting;
  // Swapping the list out first means that each callback runs once, and that one which queues
  // another does not disturb the loop. The caller must hold the lock and gets it back, but the
  // store may have changed in between.
  waiting.swap(m_waiting);
  // The bus takes its own lock; none of ours is held while it does.
  held.unlock();
  for (auto& bind : waiting) bind();
  held.lock();
}

}  // namespace kvsim
