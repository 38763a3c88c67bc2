// The player's data volume as its own firmware sees it: a FAT16 or FAT32
// file system on the sectors of a disk, read from what is on the sectors
// at each call, so that what the host formatted or wrote raw is what the
// file calls find. Long names are read and written as VFAT entries.
//
// Paths are relative to the root, '\' between parts; "" is the root.
// Results are plain Win32 error values (0 = done): the sim knows the
// numbers, not the header. No lock: the caller serialises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volumes.h"

namespace kvsim {

class PlayerModel;
struct PlayerFileSetting;

struct FatEntry {
  std::wstring name;  // the long name when there is one
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint32_t cluster = 0;
};

class FatVolume {
 public:
  enum : uint8_t { ATTR_READONLY = 1, ATTR_HIDDEN = 2, ATTR_SYSTEM = 4, ATTR_LABEL = 8, ATTR_DIRECTORY = 0x10,
                   ATTR_ARCHIVE = 0x20, ATTR_LONG_NAME = 0x0F };

  // The volume on sectors [first, first + count) of the target.
  FatVolume(BlockTarget& target, uint64_t first, uint64_t count);

  // False when the sectors hold no FAT16 or FAT32 boot sector.
  bool IsValid() const { return m_valid; }
  bool IsFat32() const { return m_fat32; }
  uint32_t BytesPerSector() const { return m_bytesPerSector; }
  uint32_t SectorsPerCluster() const { return m_sectorsPerCluster; }
  uint32_t ClusterCount() const { return m_clusters; }
  // The root directory's label entry, else the boot sector's; blanks cut.
  std::string Label();
  uint32_t Serial() const { return m_serial; }
  uint32_t FreeClusters();
  // The sectors the file system spans, counted from the volume's start.
  uint64_t FileSystemSectors() const { return m_totalSectors; }

  uint32_t List(const std::wstring& folder, std::vector<FatEntry>* out);
  uint32_t Stat(const std::wstring& path, FatEntry* out);
  uint32_t Read(const std::wstring& path, std::vector<uint8_t>* out);
  // Creates the file (archive bit) or replaces the content of one that is
  // there, keeping its attributes; ERROR_DISK_FULL leaves the old content.
  uint32_t Write(const std::wstring& path, const std::vector<uint8_t>& data);
  uint32_t SetAttributes(const std::wstring& path, uint8_t attributes);
  uint32_t MakeFolder(const std::wstring& path);
  uint32_t RemoveFolder(const std::wstring& path);
  uint32_t Remove(const std::wstring& path);

  // The player's own format of a whole volume, for machines whose player
  // comes with files: FAT16 up to 2 GiB, FAT32 above.
  static bool Format(BlockTarget& target, uint64_t first, uint64_t count, const std::string& label);

 private:
  struct Dir;
  struct Slot;

  bool ReadSec(uint64_t sector, uint8_t* out);
  bool WriteSec(uint64_t sector, const uint8_t* data);
  uint32_t Next(uint32_t cluster);
  bool SetNext(uint32_t cluster, uint32_t value);
  uint32_t EndMark() const { return m_fat32 ? 0x0FFFFFFF : 0xFFFF; }
  bool IsEnd(uint32_t value) const { return value < 2 || value >= (m_fat32 ? 0x0FFFFFF8u : 0xFFF8u); }
  uint64_t ClusterSector(uint32_t cluster) const;
  std::vector<uint32_t> Chain(uint32_t first);
  // A chain of n clusters, zero-filled when asked; 0 when the volume is full.
  uint32_t Allocate(uint32_t n, bool zero);
  void Release(uint32_t first);
  bool ReadChain(uint32_t first, uint64_t bytes, std::vector<uint8_t>* out);
  // Writes data over the chain, growing or shrinking it; *first may change.
  uint32_t WriteChain(uint32_t* first, const std::vector<uint8_t>& data);

  bool LoadDir(uint32_t cluster, Dir* dir);
  uint32_t StoreDir(Dir* dir);
  std::vector<Slot> Slots(const Dir& dir);
  bool Find(const Dir& dir, const std::wstring& name, Slot* out);
  // The folder that holds the path's last part, and that part.
  uint32_t Parent(const std::wstring& path, Dir* dir, std::wstring* name);
  uint32_t AddEntry(Dir* dir, const std::wstring& name, uint8_t attributes, uint32_t cluster, uint32_t size);
  void EraseEntry(Dir* dir, const Slot& slot);

  BlockTarget& m_target;
  uint64_t m_first;
  uint64_t m_count;
  bool m_valid = false;
  bool m_fat32 = false;
  uint32_t m_bytesPerSector = 0;
  uint32_t m_sectorsPerCluster = 0;
  uint32_t m_reserved = 0;
  uint32_t m_fats = 0;
  uint32_t m_fatSectors = 0;
  uint32_t m_rootEntries = 0;
  uint32_t m_rootCluster = 0;
  uint64_t m_totalSectors = 0;
  uint64_t m_dataStart = 0;
  uint32_t m_clusters = 0;
  uint32_t m_serial = 0;
  std::string m_bootLabel;
};

// The player's own format on data volume 0, with these hidden licence
// files (and the folders they are in) on it. False without a data volume
// or when one does not fit.
bool SeedLicenceFiles(PlayerModel& model, const std::vector<PlayerFileSetting>& files);
// What a seeded licence file holds: bytes that differ from file to file.
std::vector<uint8_t> LicenceFileContent(const std::wstring& path, uint32_t bytes);

}  // namespace kvsim
