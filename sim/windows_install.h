// The simulated machine's Windows installation as far as drivers go: its
// Windows folder on the host's file system, whether it is a 64-bit Windows
// (and so where its 64-bit registry view and drivers folder are), and the
// driver store that SetupCopyOEMInfW fills.
//
// The Windows folder is KV_SIM_WINDOWS_DIR when set, else a folder of this
// process under the host's temporary folder, made when something is put
// into it and removed when the process ends. Thread-safe; built on first
// use and never destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvsim {

// Host path ('/' separators) of the Windows folder.
std::string WindowsFolder();
// Its native drivers folder, "<Windows>/System32/drivers"; a 32-bit program
// on a 64-bit machine sees it only with redirection off.
std::string NativeDriversFolder();
// A 64-bit Windows by the facts the program reads: version 5.2 or later of
// the 5.x line, or 6.0 with the NtVdm64 hotfix key.
bool IsWow64Machine();
// The 64-bit registry view of HKLM\SOFTWARE on a 64-bit machine. The
// machine's keys are what a 32-bit program sees; the 64-bit view of
// "HKEY_LOCAL_MACHINE\SOFTWARE\X" is kept as "HKEY_LOCAL_MACHINE\SOFTWARE64\X".
// Any other path, or any path on a 32-bit machine, comes back unchanged.
// The root must be spelt out; case does not matter.
std::wstring NativeRegistryPath(const std::wstring& canonicalPath);

// The INF files the simulated SetupAPI accepts: text (ANSI or UTF-16LE
// with its byte-order mark) with a [Version] section whose Signature is
// "$Windows NT$" or "$Chicago$", and a [SourceDisksFiles] section naming its
// files. Staging one copies it to "<Windows>/inf/oem<n>.inf" and, as the
// device installer would when it installs the package for a device, copies
// the .sys files it names from the source folder to the native drivers
// folder.
class DriverStore {
 public:
  static DriverStore& Get();

  // Empty store, no waiting devices; the files staged or installed so far
  // are removed.
  void Reset();
  // SetupCopyOEMInfW's work on host paths: 0, or the Win32 or SetupAPI
  // error it fails with. noOverwrite: a package already in the store is
  // left alone and the call fails with ERROR_FILE_EXISTS.
  uint32_t CopyOemInf(const std::string& infPath, const std::string& sourceFolder, bool noOverwrite,
                      std::string* oemPath);
  // Host paths of the INF copies in the store, in staging order.
  std::vector<std::string> Packages();
  // Whether the recovery driver of the machine's width sits in the native
  // drivers folder.
  bool IsRecoveryDriverInstalled();
  // Puts a driver file of the machine's width there, as a machine that had
  // it installed before.
  void Preinstall();
  // A recovery-class device plugged in: bound now when its driver is
  // installed, else when a later staging installs it.
  void BindWhenInstalled(std::function<void()> bind);

 private:
  DriverStore() = default;
  void BindWaiting(std::unique_lock<std::mutex>& held);

  std::mutex m_lock;
  std::vector<std::string> m_packages;
  std::vector<std::string> m_placed;  // driver files put into the Windows folder
  std::vector<std::function<void()>> m_waiting;
};

}  // namespace kvsim
