// The simulated machine's Windows 9x storage side: the ASPI for Win32
// manager (WNASPI32.DLL in the system directory, its host adapters and the
// SCSI devices behind them), the DOS drives that VWIN32's INT 21h 440Dh
// calls see, and the ENUM\SCSI registry keys through which Windows 9x names
// a SCSI device's drive letters. The host platform layer turns ASPI
// requests and VWIN32 calls into the plain calls below; tests set the world
// up here and read what the program did.
//
// Knows nothing of the program: devices answer through a function (the
// player's command responder, or any other disk), drives are plain records.
//
// Thread-safe. Built on first use and never destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "responder.h"

namespace kvsim {

// One logical unit that ASPI reaches at (adapter, target, lun).
struct AspiDevice {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::function<ScsiResponse(const ScsiRequest&)> execute;
  // The Int 13h drive byte that SC_GET_DISK_INFO reports; 0xFF: none.
  uint8_t int13Unit = 0xFF;
  // Simulated milliseconds from the request to its completion; 0 completes
  // within SendASPI32Command, kNever only ends by an abort.
  uint32_t latencyMs = 0;

  static const uint32_t kNever = 0xFFFFFFFF;
  // The player's responder; its commands reach data volume `volume`.
  static AspiDevice Player(Responder& responder, uint8_t adapter, uint8_t lun, unsigned volume = 0);
  // A disk of another maker that answers INQUIRY and nothing else.
  static AspiDevice OtherDisk(uint8_t adapter, uint8_t lun, const InquiryIdentity& identity);
};

// A drive letter as the 440Dh calls see it.
struct DosDrive {
  wchar_t letter = 0;
  bool removable = true;  // what GetDriveTypeA reports for it
  // Drive map (minor code 6Fh): 0x0F and unit 0xFF are a drive that only a
  // protected-mode driver serves and that can be ejected, as USB disks are.
  uint8_t mapFlags = 0x0F;
  uint8_t int13Unit = 0xFF;
  bool lockable = true;  // false: every lock is refused (access denied)
  // Device parameters (minor code 60h).
  uint16_t cylinders = 1024;
  uint8_t mediaType = 0;
  uint16_t bytesPerSector = 512;
  uint16_t sectorsPerTrack = 63;
  uint16_t heads = 255;
};

// One 440Dh call as VWIN32 received it.
struct DosCall {
  uint8_t drive = 0;  // 1 = A:
  uint8_t category = 0;
  uint8_t minor = 0;
  uint8_t lockLevel = 0;   // BH
  uint16_t permission = 0;  // DX of a lock
  bool failed = false;
};

// What a call gives back, by minor code.
struct DosAnswer {
  DosDrive drive;  // 60h and 6Fh
};

// One execute-SCSI request as ASPI received it.
struct AspiExec {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  std::vector<uint8_t> cdb;
  bool found = false;  // a device answered at that address
};

class AspiManager {
 public:
  static AspiManager& Get();

  // Installed in the system directory, no copy elsewhere, one host
  // adapter and no devices, no DOS drives, the FAT32 call category
  // supported; the logs are empty.
  void Reset();

  // ---- WNASPI32.DLL
  void SetInstalled(bool installed);
  bool IsInstalled();
  // A copy in the program's folder, which a load by bare name finds first.
  void SetPlantedCopy(bool planted);
  bool HasPlantedCopy();
  // An export an old manager lacks.
  void SetExportMissing(const std::string& name, bool missing);
  bool IsExportMissing(const std::string& name);
  // Module names the program asked the loader for, in order.
  void NoteLoad(const std::wstring& name);
  std::vector<std::wstring> Loads();

  // ---- the manager
  // The status byte of GetASPI32SupportInfo; -1 (the default): SS_COMP
  // with adapters, SS_NO_ADAPTERS without.
  void SetSupportStatus(int status);
  uint32_t SupportInfo();
  void SetAdapterCount(uint8_t count);
  uint8_t AdapterCount();
  void Attach(const AspiDevice& device);
  bool FindDevice(uint8_t adapter, uint8_t target, uint8_t lun, AspiDevice* out);
  void NoteExec(const AspiExec& exec);
  std::vector<AspiExec> Execs();
  void NoteAbort();
  unsigned AbortCount();

  // ---- DOS drives and VWIN32
  void AddDosDrive(const DosDrive& drive);
  bool FindDosDrive(wchar_t letter, DosDrive* out);
  // Category 48h exists from Windows 95 OSR2 on; without it only 08h works.
  void SetFat32Calls(bool supported);
  // One 440Dh call: 0 with the carry clear, else the DOS error code.
  uint16_t DosIoctl(const DosCall& call, DosAnswer* answer);
  std::vector<DosCall> DosCalls();
  void ClearDosCalls();
  // Locks taken and not yet released on the drive.
  unsigned LockDepth(wchar_t letter);

  // ---- registry
  // The ENUM\SCSI name Windows 9x gives a device: vendor padded to 8,
  // product padded to 16, the first revision character, blanks as '_'.
  static std::string DeviceKey(const InquiryIdentity& identity);
  // HKLM\ENUM\SCSI\<deviceKey>\<instance> with SCSILUN and the drive letter
  // assignment, as the SCSI enumerator writes them.
  void RegisterDrive(const std::string& deviceKey, const std::string& instance, wchar_t letter,
                     const std::wstring& lun = L"0");

 private:
  AspiManager();
  struct State;
  State* m_state;
};

}  // namespace kvsim
