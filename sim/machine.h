// The simulated computer the host build runs on: its Windows version, its
// registry, the user's language, which player is plugged in and how fast the
// clock runs. Read on first use from the environment (KV_SIM_WINDOWS,
// KV_SIM_SERVICE_PACK, KV_SIM_LANGUAGE, KV_SIM_PLAYER, KV_SIM_CLOCK_SPEED,
// KV_SIM_USER_ADMIN, KV_SIM_MESSAGE_BOX_ANSWERS) and
// from the settings file that KV_SIM_MACHINE names; the environment wins.
// Without any setting: Windows XP SP3, US English, Windows Media Player 11,
// the default player attached, real-time clock.
//
// Settings file, one "key = value" per line, '#' starts a comment:
//   windows = 6.0.6002            major.minor[.build]
//   service_pack = 2              0 for none
//   language = 0x0407             LANGID, hex with 0x or decimal
//   player = default              "none" when no player is attached
//   clock_speed = 100             simulated milliseconds per real one
//   registry_key = HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Hotfix\NtVdm64
//   registry_value = <key> | <name> | sz|dword|binary | <text, number or hex bytes>
//   registry_delete = <key>       removes a key of the defaults with its subkeys
//   message_box_answers = yes,no,ok  answers of the next message boxes (the
//                                 system box and the box with details), taken
//                                 before the terminal is asked
//   user_admin = yes              no: the user is not in the Administrators group
//   system_module = hotplug.dll | /host/file.res   a module of the system
//                                 directory that loads as a data file only; its
//                                 resources are those of the compiled .res file
//
// The player (each key left out keeps the default player's value):
//   player_face = updater         updater | hostlink | limited | mtp | recovery_hid
//                                 | recovery_class | absent
//   player_chip = 0x3780          chip major revision id (the chip family)
//   player_rom = 2                ROM revision id
//   player_protocol = 5.0         major[.minor]; the limited face reports 2
//   player_media = 256M           media capacity, bytes with K, M or G
//   player_sector_size = 512      sector size of data drives (system, hidden:
//   player_system_sector_size = 2048                  and the next key)
//   player_hidden_sector_size = 512
//   player_nand_page = 2048, player_nand_maker = 0xEC, player_chip_selects = 1
//   player_nand_id = EC DA 10 95 44 00 00 00
//   player_media_type = 0         physical media: 0 NAND, 1 MMC/SD, 2 HDD,
//                                 3 RAM, 4 iNAND (any byte is answered)
//   player_drive = data | 0x0A | 0      type (data, system, hidden or a number) |
//                                       tag | size (0: a data drive takes the
//                                       rest); the lines, in order, replace the
//                                       default table; the player's own updater
//                                       drive (0xFE) follows unless listed
//   player_version = 0x50 | 1.2.3       versions of the drives with this tag
//   player_fault = check | C0 05 | 0x0206 [| skip N]   check condition, device status
//   player_fault = short | C0 05 | 10 [| skip N]       only 10 bytes of the reply
//   player_fault = fail | C0 05 | 31 [| skip N]        the pass-through fails, Win32 error
//   player_fault = unplug | C1 06 [| skip N]           unplugged during the command
//                                 each fault counts the player's commands over
//                                 its resets and re-plugs, and strikes once
//   player_return_delay = 3000    simulated ms off the bus after a reset
//   player_hds = DRM\a.hds | 2K  a hidden licence file on data volume 0
//                                 (size optional, 512 bytes by default);
//                                 with any of them the player's own format
//                                 is on the volume
// Environment: KV_SIM_PLAYER_FACE, KV_SIM_PLAYER_PROTOCOL, KV_SIM_PLAYER_CHIP,
// KV_SIM_PLAYER_RETURN_DELAY.
//
// Usable during static construction and destruction: the machine is built
// on first use and never destroyed. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvsim {

struct WindowsVersion {
  uint32_t major = 5;
  uint32_t minor = 1;
  uint32_t build = 2600;
  uint16_t servicePack = 3;
};

struct RegistryValue {
  uint32_t type = 0;  // REG_SZ 1, REG_BINARY 3, REG_DWORD 4
  // As a program reads it: a REG_SZ holds the host's wchar_t units with
  // their terminator, a REG_DWORD four little-endian bytes.
  std::vector<uint8_t> data;
};

struct PlayerDriveSetting {
  int type = 0;  // DriveType
  uint8_t tag = 0;
  uint64_t bytes = 0;
};

struct PlayerVersionSetting {
  uint8_t tag = 0;
  uint16_t major = 0, minor = 0, revision = 0;
};

struct PlayerFileSetting {
  std::wstring path;  // from the volume's root, '\' between parts
  uint32_t bytes = 512;
};

struct PlayerFaultSetting {
  enum class Kind { kCheck, kShort, kFail, kUnplug };
  Kind kind = Kind::kCheck;
  uint8_t opcode = 0;
  int subCommand = -1;
  uint32_t value = 0;  // device status, bytes or Win32 error
  unsigned skip = 0;
};

// What the settings say of the player; a field left unset keeps the
// default player's value.
struct PlayerSettings {
  std::string face = "updater";
  int chip = -1, rom = -1;
  int protocolMajor = -1, protocolMinor = -1;
  uint64_t mediaBytes = 0;
  uint32_t dataSectorSize = 0, systemSectorSize = 0, hiddenSectorSize = 0;
  int64_t nandPage = -1, nandMaker = -1, chipSelects = -1;
  int mediaType = -1;
  std::vector<uint8_t> nandId;
  std::vector<PlayerDriveSetting> drives;
  std::vector<PlayerVersionSetting> versions;
  std::vector<PlayerFaultSetting> faults;
  int64_t returnDelay = -1;
  std::vector<PlayerFileSetting> licenceFiles;
};

class Machine {
 public:
  static Machine& Get();

  // Back to what the environment and the settings file say.
  void Reset();
  // Reads settings text in the file's format over the current settings;
  // false (with the line number in *badLine) on a line it cannot read.
  bool Apply(const std::string& text, int* badLine = nullptr);

  WindowsVersion GetWindowsVersion();
  void SetWindowsVersion(const WindowsVersion& version);
  uint16_t GetUserLanguage();
  void SetUserLanguage(uint16_t langId);
  std::string GetPlayer();
  void SetPlayer(const std::string& player);
  bool IsPlayerAttached() { return GetPlayer() != "none"; }
  PlayerSettings GetPlayerSettings();
  double GetClockSpeed();
  void SetClockSpeed(double speed);
  // The next scripted answer of a system message box ("ok", "yes", "no",
  // "cancel"), taken off the list; empty when none is left.
  std::string TakeMessageBoxAnswer();
  void SetMessageBoxAnswers(const std::vector<std::string>& answers);
  // Whether the user's token holds the Administrators group.
  bool IsUserAdmin();
  void SetUserAdmin(bool admin);
  // The host file behind a data-file module of the system directory, or
  // empty; an empty file removes it.
  std::string GetSystemModuleFile(const std::string& name);
  void SetSystemModuleFile(const std::string& name, const std::string& hostFile);
  // Threads that CreateThread may have running at once; -1: no limit. A
  // refused CreateThread fails as on a system out of resources.
  int GetThreadLimit();
  void SetThreadLimit(int limit);
  // The plain files on the machine's disks: the next `count` writes to any
  // of them fail as on a full disk and write nothing; every flush of one
  // that reached the disk is counted.
  void FailFileWrites(int count);
  bool TakeFileWriteFailure();
  // The next `count` writes to them land with their first byte changed and
  // report success, as on a disk that garbles what it is given.
  void CorruptFileWrites(int count);
  bool TakeFileWriteCorruption();
  void NoteFileFlush();
  uint64_t GetFileFlushes();
  // An export of a system DLL that GetProcAddress does not find, as on a
  // Windows version without it. Module names compare without case.
  bool IsExportMissing(const std::string& module, const std::string& name);
  void SetExportMissing(const std::string& module, const std::string& name, bool missing);

  // Registry. A key path starts with its root, long or short
  // ("HKEY_LOCAL_MACHINE\\SOFTWARE" or "HKLM\\SOFTWARE"); key and value names
  // compare without regard to case; the empty value name is the default value.
  bool KeyExists(const std::wstring& key);
  void CreateKey(const std::wstring& key);
  void DeleteKey(const std::wstring& key);
  // The names of the key's direct subkeys in the order of their upper-case
  // forms, each spelt as when it was first created.
  std::vector<std::wstring> SubKeys(const std::wstring& key);
  bool GetValue(const std::wstring& key, const std::wstring& name, RegistryValue* out);
  void SetValue(const std::wstring& key, const std::wstring& name, const RegistryValue& value);
  void DeleteValue(const std::wstring& key, const std::wstring& name);

  static RegistryValue StringValue(const std::wstring& text);
  static RegistryValue DwordValue(uint32_t value);
  static RegistryValue BinaryValue(const std::vector<uint8_t>& bytes);

 private:
  Machine();
  struct State;
  State* m_state;
};

}  // namespace kvsim
