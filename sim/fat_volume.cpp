/*
 * Reads, writes and formats FAT16 and FAT32 volumes that occupy a run of sectors on a BlockTarget,
 * and fills the model's data drive with generated files. The constructor takes the geometry from
 * the boot sector, and path operations answer E_NOT_READY unless it accepted one. An operation on
 * a path loads the parent directory whole into a Dir, decodes it into Slots, edits the raw bytes
 * and stores them back. File contents go through ReadChain and WriteChain, which follow the
 * allocation table by way of Next and SetNext. Table and directories are read afresh from the
 * target, so what one call has written the next one sees.
 */
#include "fat_volume.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "machine.h"
#include "player_model.h"

namespace kvsim {

namespace {

// The numbers are the Win32 system error codes of the same meaning. Zero is success, which
// SeedLicenceFiles tests for directly.
enum : uint32_t {
  OK = 0,
  E_FILE_NOT_FOUND = 2,
  E_PATH_NOT_FOUND = 3,
  E_ACCESS_DENIED = 5,
  E_NOT_READY = 21,
  E_FILE_EXISTS = 80,
  E_DISK_FULL = 112,
  E_INVALID_NAME = 123,
  E_DIR_NOT_EMPTY = 145,
  E_ALREADY_EXISTS = 183,
  E_DIRECTORY = 267,
};

// Bytes in one directory entry. The pieces of a long name have this size too, so slots can be
// counted without regard to their kind.
const uint32_t kEntry = 32;
// A fixed stamp: 2008-01-01 12:00:00.
const uint16_t kDate = ((2008 - 1980) << 9) | (1 << 5) | 1;
// The hour sits above bit 11 and minutes and seconds stay zero, which makes 0x6000.
const uint16_t kTime = 12 << 11;

// Putting the value together byte by byte works at odd offsets and on hosts of either byte order.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
// Bits above the sixteenth are dropped. Directory entries rely on this when the low half of a
// cluster number is stored.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Used for comparing names. It maps one character to one character, so the length stays the same.
std::wstring Upper(const std::wstring& s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

// The added separator flushes the last part, and empty parts are dropped: "\a\\b/" gives a and b.
// The root gives an empty list, which callers test for. A "." part is kept and skipped by the
// callers.
std::vector<std::wstring> Split(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path + L'\\') {
    if (c == L'\\' || c == L'/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// Checks a name before it is stored as a long or a short one. A trailing dot or space is refused,
// so "a." fails while "a.b" passes.
bool ValidName(const std::wstring& name) {
  if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) return false;
  return name.back() != L'.' && name.back() != L' ';
}

// Lower case is refused, which is what sends "Readme.txt" to a long name. A zero character would
// match the terminator in wcschr, so names must have passed ValidName first.
bool ShortChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || (c < 0x80 && std::wcschr(L"!#$%&'()-@^_`{}~", c));
}

// The 11-byte short name, when the name is one as written (upper case).
bool AsShortName(const std::wstring& name, uint8_t* out) {
  // The split is at the first dot, so a second dot ends up in ext and is refused there.
  // "README.TXT" becomes "README", two spaces and "TXT"; the dot itself is not stored.
  size_t dot = name.find(L'.');
  std::wstring base = name.substr(0, dot), ext = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find(L'.') != std::wstring::npos) return false;
  for (wchar_t c : base + ext)
    if (!ShortChar(c)) return false;
  // Nothing is written to out until all checks have passed, so it is untouched when the result is
  // false.
  std::memset(out, ' ', 11);
  // The bounds repeat the checks above for the compiler's sake.
  for (size_t i = 0; i < base.size() && i < 8; ++i) out[i] = static_cast<uint8_t>(base[i]);
  for (size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = static_cast<uint8_t>(ext[i]);
  return true;
}

// Turns the padded 8+3 field back into text, so that "FILE~1", two spaces and "TXT" read as
// "FILE~1.TXT". A first byte of 0x05 stands for 0xE5, because 0xE5 itself marks a deleted entry.
std::wstring ShortText(const uint8_t* e) {
  std::wstring base, ext;
  for (int i = 0; i < 8; ++i) base += static_cast<wchar_t>(e[i]);
  for (int i = 8; i < 11; ++i) ext += static_cast<wchar_t>(e[i]);
  if (base[0] == 0x05) base[0] = 0xE5;
  while (!base.empty() && base.back() == L' ') base.pop_back();
  while (!ext.empty() && ext.back() == L' ') ext.pop_back();
  return ext.empty() ? base : base + L"." + ext;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256; a sum of 1 becomes 0x80
// before the addition. The result goes into the long name pieces and ties them to their short
// entry.
uint8_t Checksum(const uint8_t* shortName) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
  return sum;
}

// Byte offsets of the 13 characters in a long name piece. The gaps hold the attribute, type,
// checksum and cluster fields, which keep their places from an ordinary entry.
const int kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

// A directory held whole in memory. Changes to bytes reach the volume through StoreDir. With
// fixedRoot set, the directory is FAT16's root area in front of the clusters, which has no chain
// and cannot grow.
struct FatVolume::Dir {
  bool fixedRoot = false;
  uint32_t cluster = 0;
  std::vector<uint8_t> bytes;
};

// One decoded entry. first and entry count 32-byte slots, not bytes, and refer to the Dir that was
// decoded. For a name with two long pieces starting at slot 4, first is 4 and entry is 6.
struct FatVolume::Slot {
  std::wstring name;
  std::wstring shortName;
  size_t first = 0;  // the first slot of its long name, or the entry itself
  size_t entry = 0;
  FatEntry fields;
};

// Accepts the volume by setting m_valid as the last step, so each early return leaves the geometry
// unconfirmed.
FatVolume::FatVolume(BlockTarget& target, uint64_t first, uint64_t count)
    : m_target(target), m_first(first), m_count(count) {
  // The signature is at bytes 510 and 511, so a smaller sector could not hold it.
  uint32_t size = target.SectorSize();
  if (size < 512 || count == 0) return;
  std::vector<uint8_t> b(size);
  if (!target.ReadSector(first, b.data()) || b[510] != 0x55 || b[511] != 0xAA) return;
  m_bytesPerSector = Le16(&b[11]);
  m_sectorsPerCluster = b[13];
  m_reserved = Le16(&b[14]);
  m_fats = b[16];
  m_rootEntries = Le16(&b[17]);
  // A zero 16-bit field means that the 32-bit one counts. For the table size, a zero there is also
  // what marks the volume as FAT32.
  m_totalSectors = Le16(&b[19]) ? Le16(&b[19]) : Le32(&b[32]);
  m_fatSectors = Le16(&b[22]) ? Le16(&b[22]) : Le32(&b[36]);
  m_fat32 = Le16(&b[22]) == 0;
  // Sector numbers go to the target unscaled, so the volume's sector size must equal the device's.
  if (m_bytesPerSector != size || m_sectorsPerCluster == 0 || m_fats == 0 || m_reserved == 0 || m_fatSectors == 0 ||
      m_totalSectors > count)
    return;
  // Rounded up to whole sectors: 512 entries take 16384 bytes, or 32 sectors of 512. FAT32 has no
  // such area and gets 0.
  uint64_t rootSectors = (static_cast<uint64_t>(m_rootEntries) * kEntry + size - 1) / size;
  m_dataStart = m_reserved + static_cast<uint64_t>(m_fats) * m_fatSectors + rootSectors;
  if (m_dataStart >= m_totalSectors) return;
  uint64_t clusters = (m_totalSectors - m_dataStart) / m_sectorsPerCluster;
  // Clusters are numbered from 2, so at the upper limit the last one is 0x0FFFFFF6, just below the
  // values reserved for bad clusters and chain ends.
  if (clusters < 4085 || clusters > 0x0FFFFFF5) return;  // FAT12 is not the player's
  if (!m_fat32 && clusters >= 65525) return;
  m_clusters = static_cast<uint32_t>(clusters);
  // FAT32 has 28 more bytes of fields ahead of the serial number and label, hence 71 instead of
  // 43.
  uint32_t labelAt = m_fat32 ? 71 : 43;
  m_serial = Le32(&b[labelAt - 4]);
  m_bootLabel.assign(reinterpret_cast<const char*>(&b[labelAt]), 11);
  m_rootCluster = m_fat32 ? Le32(&b[44]) : 0;
  m_valid = true;
}

// Sectors count from the start of the volume. The bound keeps a wild cluster number from reaching
// beyond the volume into the rest of the target.
bool FatVolume::ReadSec(uint64_t sector, uint8_t* out) {
  return sector < m_count && m_target.ReadSector(m_first + sector, out);
}
bool FatVolume::WriteSec(uint64_t sector, const uint8_t* data) {
  return sector < m_count && m_target.WriteSector(m_first + sector, data);
}

// Returns the table entry of a cluster, where 0 means free, from the first table copy. With FAT16
// and 512-byte sectors, cluster 300 is at offset 600: byte 88 of the second table sector. A failed
// read gives the end mark, so chain walks stop and Allocate does not take the cluster for free.
uint32_t FatVolume::Next(uint32_t cluster) {
  uint64_t offset = static_cast<uint64_t>(cluster) * (m_fat32 ? 4 : 2);
  std::vector<uint8_t> s(m_bytesPerSector);
  if (!ReadSec(m_reserved + offset / m_bytesPerSector, s.data())) return EndMark();
  const uint8_t* p = &s[offset % m_bytesPerSector];
  return m_fat32 ? Le32(p) & 0x0FFFFFFF : Le16(p);
}

// Changes the entry in every copy of the table, since they must agree. FAT32 entries have 28 bits
// in use; the top four are reserved and are kept as found.
bool FatVolume::SetNext(uint32_t cluster, uint32_t value) {
  uint64_t offset = static_cast<uint64_t>(cluster) * (m_fat32 ? 4 : 2);
  std::vector<uint8_t> s(m_bytesPerSector);
  for (uint32_t copy = 0; copy < m_fats; ++copy) {
    uint64_t sector = m_reserved + static_cast<uint64_t>(copy) * m_fatSectors + offset / m_bytesPerSector;
    if (!ReadSec(sector, s.data())) return false;
    uint8_t* p = &s[offset % m_bytesPerSector];
    if (m_fat32)
      Put32(p, (Le32(p) & 0xF0000000u) | (value & 0x0FFFFFFF));
    else
      Put16(p, value);
    if (!WriteSec(sector, s.data())) return false;
  }
  return true;
}

// The first data cluster has number 2, so with 8 sectors per cluster, cluster 5 starts 24 sectors
// into the data area. Numbers below 2 must not be passed.
uint64_t FatVolume::ClusterSector(uint32_t cluster) const {
  return m_dataStart + static_cast<uint64_t>(cluster - 2) * m_sectorsPerCluster;
}

// Ends at an end mark or at a number outside the volume. The limit on the list's size ends the
// walk when a damaged table links a chain into a loop.
std::vector<uint32_t> FatVolume::Chain(uint32_t first) {
  std::vector<uint32_t> out;
  for (uint32_t c = first; !IsEnd(c) && c < m_clusters + 2 && out.size() <= m_clusters; c = Next(c))
    out.push_back(c);
  return out;
}

uint32_t FatVolume::FreeClusters() {
  if (!m_valid) return 0;
  uint32_t free = 0;
  const uint32_t width = m_fat32 ? 4 : 2;
  const uint32_t perSector = m_bytesPerSector / width;
  std::vector<uint8_t> s(m_bytesPerSector);
  for (uint32_t c = 2; c < m_clusters + 2; ++c) {
    // A table sector is loaded once for all its entries, 256 of them for FAT16 with 512-byte
    // sectors. Cluster 2 is not on such a boundary and needs its own case.
    if (c == 2 || c % perSector == 0) {
      // A read error ends the count, and the caller gets what was found so far.
      if (!ReadSec(m_reserved + c / perSector, s.data())) return free;
    }
    const uint8_t* p = &s[(c % perSector) * width];
    if ((m_fat32 ? Le32(p) & 0x0FFFFFFF : Le16(p)) == 0) ++free;
  }
  return free;
}

// Links n free clusters into a new chain and returns the first, or 0 on failure, which is no valid
// cluster number. Clusters 5, 6 and 9 become 5 to 6, 6 to 9, and 9 to the end mark.
uint32_t FatVolume::Allocate(uint32_t n, bool zero) {
  std::vector<uint32_t> got;
  for (uint32_t c = 2; c < m_clusters + 2 && got.size() < n; ++c)
    if (Next(c) == 0) got.push_back(c);
  // The clusters are collected before any entry is changed, so a volume that is too full is left
  // as it was.
  if (got.size() < n || n == 0) return 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (!SetNext(got[i], i + 1 < got.size() ? got[i + 1] : EndMark())) return 0;
  // A cleared cluster reads as an empty directory, because a zero first byte ends the list. File
  // data needs no clearing, as WriteChain writes whole clusters.
  if (zero) {
    std::vector<uint8_t> z(m_bytesPerSector, 0);
    for (uint32_t c : got)
      for (uint32_t s = 0; s < m_sectorsPerCluster; ++s) WriteSec(ClusterSector(c) + s, z.data());
  }
  return got.front();
}

void FatVolume::Release(uint32_t first) {
  // Chain has collected the whole list before the first entry is cleared; following the links
  // while clearing them would lose the rest.
  for (uint32_t c : Chain(first)) SetNext(c, 0);
}

// Reads whole sectors and trims the result: 700 bytes take two sectors of 512, and the 1024 bytes
// are cut to 700. A chain too short for the wanted size is a failure, not a short read.
bool FatVolume::ReadChain(uint32_t first, uint64_t bytes, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<uint8_t> s(m_bytesPerSector);
  for (uint32_t c : Chain(first)) {
    for (uint32_t i = 0; i < m_sectorsPerCluster && out->size() < bytes; ++i) {
      if (!ReadSec(ClusterSector(c) + i, s.data())) return false;
      out->insert(out->end(), s.begin(), s.end());
    }
    if (out->size() >= bytes) break;
  }
  if (out->size() < bytes) return false;
  out->resize(static_cast<size_t>(bytes));
  return true;
}

// Makes the chain fit the data, then writes it. A *first of 0 means there is no chain yet, and
// *first changes when a chain is begun or dropped entirely. With clusters of 4096 bytes, 5000
// bytes need 2.
uint32_t FatVolume::WriteChain(uint32_t* first, const std::vector<uint8_t>& data) {
  const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * m_bytesPerSector;
  const uint32_t need = static_cast<uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
  std::vector<uint32_t> chain = *first ? Chain(*first) : std::vector<uint32_t>();
  if (need > chain.size()) {
    // The extra clusters come as a finished chain with its own end mark, so one link from the old
    // last cluster joins them. If there are too few, the old chain has not been touched.
    uint32_t extra = Allocate(need - static_cast<uint32_t>(chain.size()), false);
    if (!extra) return E_DISK_FULL;
    if (chain.empty())
      *first = extra;
    else
      SetNext(chain.back(), extra);
    chain = Chain(*first);
  } else if (need < chain.size()) {
    if (need == 0) {
      Release(*first);
      *first = 0;
      chain.clear();
    } else {
      Release(chain[need]);
      // Without a new end mark the kept part would still lead into the released clusters.
      SetNext(chain[need - 1], EndMark());
      chain.resize(need);
    }
  }
  std::vector<uint8_t> s(m_bytesPerSector);
  size_t at = 0;
  for (uint32_t c : chain) {
    for (uint32_t i = 0; i < m_sectorsPerCluster; ++i, at += m_bytesPerSector) {
      // The remainder of the last cluster is written as zeros, so old contents do not show behind
      // the data.
      std::fill(s.begin(), s.end(), 0);
      if (at < data.size()) std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + m_bytesPerSector)),
                                      s.begin());
      if (!WriteSec(ClusterSector(c) + i, s.data())) return E_NOT_READY;
    }
  }
  return OK;
}

// Cluster 0 stands for the root on both kinds of volume. This also makes ".." work from a
// first-level folder, whose entry holds 0.
bool FatVolume::LoadDir(uint32_t cluster, Dir* dir) {
  dir->cluster = cluster;
  dir->fixedRoot = cluster == 0 && !m_fat32;
  if (cluster == 0 && m_fat32) dir->cluster = m_rootCluster;
  dir->bytes.clear();
  if (dir->fixedRoot) {
    uint64_t start = m_reserved + static_cast<uint64_t>(m_fats) * m_fatSectors;
    std::vector<uint8_t> s(m_bytesPerSector);
    for (uint64_t i = start; i < m_dataStart; ++i) {
      if (!ReadSec(i, s.data())) return false;
      dir->bytes.insert(dir->bytes.end(), s.begin(), s.end());
    }
    // Cuts off what lies beyond the last root entry when the area does not fill its last sector.
    dir->bytes.resize(static_cast<size_t>(m_rootEntries) * kEntry);
    return true;
  }
  // A directory's entry gives its size as 0, so the length has to come from the number of clusters
  // in its chain.
  return ReadChain(dir->cluster, static_cast<uint64_t>(Chain(dir->cluster).size()) * m_sectorsPerCluster *
                                     m_bytesPerSector, &dir->bytes);
}

// Writes the whole directory back. Outside the fixed root, WriteChain adds clusters when bytes has
// grown; the first cluster stays the same, so the entry in the parent needs no change.
uint32_t FatVolume::StoreDir(Dir* dir) {
  if (dir->fixedRoot) {
    uint64_t start = m_reserved + static_cast<uint64_t>(m_fats) * m_fatSectors;
    std::vector<uint8_t> s(m_bytesPerSector);
    for (uint64_t i = 0; start + i < m_dataStart; ++i) {
      std::fill(s.begin(), s.end(), 0);
      size_t at = static_cast<size_t>(i * m_bytesPerSector);
      if (at < dir->bytes.size())
        std::copy(dir->bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  dir->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(dir->bytes.size(), at + m_bytesPerSector)),
                  s.begin());
      if (!WriteSec(start + i, s.data())) return E_NOT_READY;
    }
    return OK;
  }
  return WriteChain(&dir->cluster, dir->bytes);
}

// Decodes the live entries in order. The pieces of a long name precede their short entry, last
// piece first, so a 20-character name appears as characters 14 to 20, then 1 to 13, then the
// entry.
std::vector<FatVolume::Slot> FatVolume::Slots(const Dir& dir) {
  std::vector<Slot> out;
  std::wstring lfn;
  size_t lfnFirst = 0;
  bool inLfn = false;
  for (size_t i = 0; i + kEntry <= dir.bytes.size(); i += kEntry) {
    const uint8_t* e = &dir.bytes[i];
    // A zero first byte means that this slot and those after it are unused.
    if (e[0] == 0) break;
    if (e[0] == 0xE5) {
      inLfn = false;
      continue;
    }
    if ((e[11] & 0x3F) == ATTR_LONG_NAME) {
      // Bit 0x40 marks the last part of the name, which is stored first, so a new name starts
      // here.
      if (e[0] & 0x40) {
        lfn.clear();
        lfnFirst = i / kEntry;
        inLfn = true;
      }
      std::wstring part;
      for (int off : kLfnOffsets) {
        uint32_t c = Le16(e + off);
        if (c == 0 || c == 0xFFFF) break;
        part += static_cast<wchar_t>(c);
      }
      // Pieces arrive back to front, hence each one goes before what has been gathered.
      lfn = part + lfn;
      continue;
    }
    Slot s;
    s.entry = i / kEntry;
    // Remembering where the long name began lets EraseEntry remove its pieces together with the
    // entry.
    s.first = inLfn ? lfnFirst : s.entry;
    s.shortName = ShortText(e);
    s.name = inLfn && !lfn.empty() ? lfn : s.shortName;
    s.fields.name = s.name;
    s.fields.attributes = e[11];
    // The upper half of the cluster number has a meaning on FAT32 alone, so it is ignored for
    // FAT16.
    s.fields.cluster = Le16(e + 26) | (m_fat32 ? Le16(e + 20) << 16 : 0);
    s.fields.size = Le32(e + 28);
    inLfn = false;
    out.push_back(s);
  }
  return out;
}

// Compares without regard to case and accepts the long or the short name, so a file can be found
// as "MYREPO~1.DOC" too. The volume label is passed over because it is not a file.
bool FatVolume::Find(const Dir& dir, const std::wstring& name, Slot* out) {
  std::wstring want = Upper(name);
  for (const Slot& s : Slots(dir)) {
    if (s.fields.attributes & ATTR_LABEL) continue;
    if (Upper(s.name) == want || Upper(s.shortName) == want) {
      *out = s;
      return true;
    }
  }
  return false;
}

// Loads the folder that holds the last part of path. For "A\B\c.txt", dir ends up as B and name as
// "c.txt". The last part need not exist, which Write and MakeFolder depend on. ".." is looked up
// like any other entry.
uint32_t FatVolume::Parent(const std::wstring& path, Dir* dir, std::wstring* name) {
  if (!m_valid) return E_NOT_READY;
  std::vector<std::wstring> parts = Split(path);
  if (parts.empty()) return E_ACCESS_DENIED;  // the root itself
  if (!LoadDir(0, dir)) return E_NOT_READY;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Slot s;
    if (parts[i] == L".") continue;
    if (!Find(*dir, parts[i], &s) || !(s.fields.attributes & ATTR_DIRECTORY)) return E_PATH_NOT_FOUND;
    if (!LoadDir(s.fields.cluster, dir)) return E_NOT_READY;
  }
  *name = parts.back();
  return OK;
}

// Adds an entry, preceded by long name pieces where needed, and stores the directory. Callers
// first make sure with Find that the name is not in use, since a name that is already short is not
// compared here.
uint32_t FatVolume::AddEntry(Dir* dir, const std::wstring& name, uint8_t attributes, uint32_t cluster,
                             uint32_t size) {
  if (!ValidName(name)) return E_INVALID_NAME;
  uint8_t shortName[11];
  std::vector<Slot> slots = Slots(*dir);
  bool needsLong = !AsShortName(name, shortName);
  if (needsLong) {
    // A basis name and the first free numeric tail.
    std::wstring base, ext;
    // The last dot starts the extension, and characters that a short name cannot hold are left
    // out. "My Report.final.docx" gives MYREPORTFINAL and DOC, and with the first tail "MYREPO~1"
    // and "DOC".
    size_t dot = name.rfind(L'.');
    for (size_t i = 0; i < name.size(); ++i) {
      wchar_t c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[i])));
      if (dot != std::wstring::npos && i > dot) {
        if (ShortChar(c) && ext.size() < 3) ext += c;
      } else if (i != dot && ShortChar(c)) {
        base += c;
      }
    }
    if (base.empty()) base = L"FILE";
    for (unsigned n = 1;; ++n) {
      std::wstring tail = L"~" + std::to_wstring(n);
      // The tail takes its room from the base: "~1" leaves six characters of it, "~10" five.
      std::wstring candidate = base.substr(0, 8 - std::min<size_t>(7, tail.size())) + tail;
      std::memset(shortName, ' ', 11);
      for (size_t i = 0; i < candidate.size() && i < 8; ++i) shortName[i] = static_cast<uint8_t>(candidate[i]);
      for (size_t i = 0; i < ext.size(); ++i) shortName[8 + i] = static_cast<uint8_t>(ext[i]);
      bool taken = false;
      for (const Slot& s : slots) taken = taken || std::memcmp(&dir->bytes[s.entry * kEntry], shortName, 11) == 0;
      if (!taken) break;
      if (n > 999999) return E_DISK_FULL;
    }
  }
  std::vector<uint8_t> entries;
  if (needsLong) {
    uint8_t sum = Checksum(shortName);
    // Thirteen characters to a piece, rounded up, so 20 characters need two.
    size_t parts = (name.size() + 12) / 13;
    // Runs from the last piece to the first, the order in which Slots expects them. For two pieces
    // the first bytes are 0x42 and 0x01.
    for (size_t p = parts; p-- > 0;) {
      uint8_t e[kEntry] = {0};
      e[0] = static_cast<uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
      e[11] = ATTR_LONG_NAME;
      e[13] = sum;
      for (size_t k = 0; k < 13; ++k) {
        size_t at = p * 13 + k;
        // One zero ends the name and 0xFFFF fills what is left. A name of exactly 13 characters
        // fills its piece and has neither.
        uint64_t c = at < name.size() ? static_cast<uint64_t>(name[at]) : at == name.size() ? 0 : 0xFFFF;
        if (c >> 16) c = '_';  // outside UCS-2
        Put16(e + kLfnOffsets[k], static_cast<uint32_t>(c));
      }
      entries.insert(entries.end(), e, e + kEntry);
    }
  }
  uint8_t e[kEntry] = {0};
  std::memcpy(e, shortName, 11);
  if (e[0] == 0xE5) e[0] = 0x05;
  e[11] = attributes;
  Put16(e + 14, kTime);
  Put16(e + 16, kDate);
  Put16(e + 18, kDate);
  Put16(e + 20, m_fat32 ? cluster >> 16 : 0);
  Put16(e + 22, kTime);
  Put16(e + 24, kDate);
  Put16(e + 26, cluster);
  Put32(e + 28, size);
  entries.insert(entries.end(), e, e + kEntry);

  // The first run of free slots that takes them all, else the end.
  const size_t need = entries.size() / kEntry;
  size_t run = 0, at = dir->bytes.size() / kEntry;
  for (size_t i = 0; i < dir->bytes.size() / kEntry; ++i) {
    uint8_t first = dir->bytes[i * kEntry];
    if (first == 0) {
      // Slots from the end mark on are free, so the deleted ones just before it can be used as
      // well. With need 3 and slots used, deleted, deleted, end, i is 3, run is 2 and the entries
      // start at slot 1.
      at = i - run;
      run = need;
      break;
    }
    run = first == 0xE5 ? run + 1 : 0;
    if (run == need) {
      at = i + 1 - need;
      break;
    }
  }
  size_t end = (at + need) * kEntry;
  if (end > dir->bytes.size()) {
    if (dir->fixedRoot) return E_DISK_FULL;
    size_t clusterBytes = static_cast<size_t>(m_sectorsPerCluster) * m_bytesPerSector;
    // Grows by whole clusters. The zeros behind the new entries serve as the end mark for Slots.
    dir->bytes.resize((end + clusterBytes - 1) / clusterBytes * clusterBytes, 0);
  }
  std::copy(entries.begin(), entries.end(), dir->bytes.begin() + static_cast<std::ptrdiff_t>(at * kEntry));
  return StoreDir(dir);
}

// Marks the long name pieces along with the entry, so none are left without an owner. This changes
// memory; the caller has to call StoreDir.
void FatVolume::EraseEntry(Dir* dir, const Slot& slot) {
  for (size_t i = slot.first; i <= slot.entry; ++i) dir->bytes[i * kEntry] = 0xE5;
}

// A label entry in the root directory takes precedence over the copy in the boot sector, where "NO
// NAME" stands for no label.
std::string FatVolume::Label() {
  Dir root;
  if (m_valid && LoadDir(0, &root)) {
    for (size_t i = 0; i + kEntry <= root.bytes.size(); i += kEntry) {
      const uint8_t* e = &root.bytes[i];
      if (e[0] == 0) break;
      // Long name pieces carry the label bit among their attributes, so they have to be ruled out
      // first.
      if (e[0] != 0xE5 && (e[11] & 0x3F) != ATTR_LONG_NAME && (e[11] & ATTR_LABEL) && e[0] != 0) {
        std::string label(reinterpret_cast<const char*>(e), 11);
        return label.substr(0, label.find_last_not_of(' ') + 1);
      }
    }
  }
  std::string label = m_bootLabel;
  size_t end = label.find_last_not_of(' ');
  label = end == std::string::npos ? std::string() : label.substr(0, end + 1);
  return label == "NO NAME" ? std::string() : label;
}

// Here the whole path names a folder, and an empty one is the root. The "." and ".." entries of a
// subfolder are part of the result; the volume label is not.
uint32_t FatVolume::List(const std::wstring& folder, std::vector<FatEntry>* out) {
  out->clear();
  if (!m_valid) return E_NOT_READY;
  Dir dir;
  if (!LoadDir(0, &dir)) return E_NOT_READY;
  for (const std::wstring& part : Split(folder)) {
    Slot s;
    if (part == L".") continue;
    if (!Find(dir, part, &s) || !(s.fields.attributes & ATTR_DIRECTORY)) return E_PATH_NOT_FOUND;
    if (!LoadDir(s.fields.cluster, &dir)) return E_NOT_READY;
  }
  for (const Slot& s : Slots(dir))
    if (!(s.fields.attributes & ATTR_LABEL)) out->push_back(s.fields);
  return OK;
}

uint32_t FatVolume::Stat(const std::wstring& path, FatEntry* out) {
  // The root has no entry of its own anywhere, so one is made up.
  if (Split(path).empty()) {
    if (!m_valid) return E_NOT_READY;
    *out = FatEntry();
    out->attributes = ATTR_DIRECTORY;
    return OK;
  }
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (!Find(dir, name, &s)) return E_FILE_NOT_FOUND;
  *out = s.fields;
  return OK;
}

uint32_t FatVolume::Read(const std::wstring& path, std::vector<uint8_t>* out) {
  FatEntry e;
  uint32_t rc = Stat(path, &e);
  if (rc != OK) return rc;
  if (e.attributes & ATTR_DIRECTORY) return E_ACCESS_DENIED;
  // An empty file owns no clusters and its entry holds cluster 0, so there is no chain to read.
  if (e.size == 0) {
    out->clear();
    return OK;
  }
  return ReadChain(e.cluster, e.size, out) ? OK : E_NOT_READY;
}

// Replaces the whole content of a file or creates it. Empty data gives an entry with cluster 0 and
// size 0.
uint32_t FatVolume::Write(const std::wstring& path, const std::vector<uint8_t>& data) {
  const uint64_t length = data.size();
  if (length >> 32) return E_DISK_FULL;  // no FAT file is 4 GiB
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (Find(dir, name, &s)) {
    if (s.fields.attributes & ATTR_DIRECTORY) return E_ACCESS_DENIED;
    // New content in new clusters first, so that a full volume keeps the old.
    uint32_t first = 0;
    if (!data.empty()) {
      rc = WriteChain(&first, data);
      if (rc != OK) return rc;
    }
    if (s.fields.cluster) Release(s.fields.cluster);
    // The entry is changed in place, so the name, the time stamps and the other attributes stay.
    uint8_t* e = &dir.bytes[s.entry * kEntry];
    Put16(e + 20, m_fat32 ? first >> 16 : 0);
    Put16(e + 26, first);
    Put32(e + 28, static_cast<uint32_t>(data.size()));
    e[11] |= ATTR_ARCHIVE;
    return StoreDir(&dir);
  }
  uint32_t first = 0;
  if (!data.empty()) {
    rc = WriteChain(&first, data);
    if (rc != OK) return rc;
  }
  rc = AddEntry(&dir, name, ATTR_ARCHIVE, first, static_cast<uint32_t>(data.size()));
  // Without an entry nothing would refer to the new clusters, so they are given back.
  if (rc != OK && first) Release(first);
  return rc;
}

uint32_t FatVolume::SetAttributes(const std::wstring& path, uint8_t attributes) {
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (!Find(dir, name, &s)) return E_FILE_NOT_FOUND;
  uint8_t* e = &dir.bytes[s.entry * kEntry];
  // The directory and label bits are outside this mask; changing them would turn a folder into a
  // file or the reverse.
  const uint8_t settable = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
  e[11] = static_cast<uint8_t>((e[11] & ~settable) | (attributes & settable));
  return StoreDir(&dir);
}

uint32_t FatVolume::MakeFolder(const std::wstring& path) {
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (Find(dir, name, &s)) return E_ALREADY_EXISTS;
  // The folder's cluster is filled and stored before its entry is added, so the parent does not
  // point at a half-made folder. If a later step fails, the cluster is released.
  uint32_t cluster = Allocate(1, true);
  if (!cluster) return E_DISK_FULL;
  // "." and ".." first; ".." of a folder in the root points at cluster 0.
  Dir child;
  child.cluster = cluster;
  child.bytes.assign(static_cast<size_t>(m_sectorsPerCluster) * m_bytesPerSector, 0);
  uint32_t parent = dir.fixedRoot || dir.cluster == m_rootCluster ? 0 : dir.cluster;
  const uint32_t targets[2] = {cluster, parent};
  // These two are built by hand because AddEntry refuses "." and ".." through ValidName.
  for (int i = 0; i < 2; ++i) {
    uint8_t* e = &child.bytes[static_cast<size_t>(i) * kEntry];
    std::memset(e, ' ', 11);
    e[0] = '.';
    if (i) e[1] = '.';
    e[11] = ATTR_DIRECTORY;
    Put16(e + 16, kDate);
    Put16(e + 20, m_fat32 ? targets[i] >> 16 : 0);
    Put16(e + 22, kTime);
    Put16(e + 24, kDate);
    Put16(e + 26, targets[i]);
  }
  rc = StoreDir(&child);
  if (rc == OK) rc = AddEntry(&dir, name, ATTR_DIRECTORY, cluster, 0);
  if (rc != OK) Release(cluster);
  return rc;
}

// Removes a folder that holds nothing but its two dot entries.
uint32_t FatVolume::RemoveFolder(const std::wstring& path) {
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (!Find(dir, name, &s)) return E_FILE_NOT_FOUND;
  if (!(s.fields.attributes & ATTR_DIRECTORY)) return E_DIRECTORY;
  if (s.fields.attributes & ATTR_READONLY) return E_ACCESS_DENIED;
  Dir child;
  if (!LoadDir(s.fields.cluster, &child)) return E_NOT_READY;
  for (const Slot& c : Slots(child))
    if (c.shortName != L"." && c.shortName != L"..") return E_DIR_NOT_EMPTY;
  EraseEntry(&dir, s);
  rc = StoreDir(&dir);
  // Clusters are released after the directory has been stored. If storing fails, the folder keeps
  // its clusters instead of pointing at free ones.
  if (rc == OK) Release(s.fields.cluster);
  return rc;
}

uint32_t FatVolume::Remove(const std::wstring& path) {
  Dir dir;
  std::wstring name;
  uint32_t rc = Parent(path, &dir, &name);
  if (rc != OK) return rc;
  Slot s;
  if (!Find(dir, name, &s)) return E_FILE_NOT_FOUND;
  if (s.fields.attributes & (ATTR_DIRECTORY | ATTR_READONLY)) return E_ACCESS_DENIED;
  EraseEntry(&dir, s);
  rc = StoreDir(&dir);
  if (rc == OK && s.fields.cluster) Release(s.fields.cluster);
  return rc;
}

// Lays out an empty volume with two table copies. The sector total must fit the boot sector's
// 32-bit field. Data clusters are not cleared, apart from FAT32's root.
bool FatVolume::Format(BlockTarget& target, uint64_t first, uint64_t count, const std::string& label) {
  const uint32_t size = target.SectorSize();
  if (size < 512 || count > 0xFFFFFFFFull) return false;
  const uint64_t bytes = count * size;
  const bool fat32 = bytes > (2ull << 30);
  uint32_t perCluster = 1;
  // Clusters of 4 KiB for FAT32 and as small as FAT16's limit allows.
  if (fat32) {
    perCluster = std::max<uint32_t>(1, 4096 / size);
  } else {
    while (count / perCluster >= 65000 && perCluster < 128) perCluster *= 2;
  }
  const uint32_t reserved = fat32 ? 32 : 1;
  const uint32_t rootEntries = fat32 ? 0 : 512;
  const uint32_t rootSectors = (rootEntries * kEntry + size - 1) / size;
  const uint32_t width = fat32 ? 4 : 2;
  uint64_t clusters = count / perCluster;
  // The table is sized for a cluster count that still includes the overhead, so it comes out
  // slightly large. For 1 GiB with 512-byte sectors and 64 per cluster, 32768 clusters need 129
  // table sectors, and 32763 clusters remain.
  uint32_t fatSectors = static_cast<uint32_t>(((clusters + 2) * width + size - 1) / size);
  clusters = (count - reserved - 2ull * fatSectors - rootSectors) / perCluster;
  // These are the constructor's own bounds for FAT16; outside them the new volume would not open.
  if (!fat32 && (clusters < 4085 || clusters >= 65525)) return false;

  std::vector<uint8_t> b(size, 0);
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b.data(), jump, 3);
  std::memcpy(&b[3], "KVSIMPLR", 8);
  Put16(&b[11], size);
  b[13] = static_cast<uint8_t>(perCluster);
  Put16(&b[14], reserved);
  b[16] = 2;
  Put16(&b[17], rootEntries);
  if (count < 0x10000 && !fat32)
    Put16(&b[19], static_cast<uint32_t>(count));
  else
    Put32(&b[32], static_cast<uint32_t>(count));
  b[21] = 0xF8;
  Put16(&b[24], 63);
  Put16(&b[26], 255);
  Put32(&b[28], static_cast<uint32_t>(first));
  // The added spaces guarantee 11 bytes to copy. A longer label is cut at 11.
  std::string padded = (label.empty() ? std::string("NO NAME") : label) + std::string(11, ' ');
  uint32_t ext = 36;
  if (fat32) {
    // The 16-bit table size at offset 22 stays zero, which is how the constructor recognises
    // FAT32. The root starts at cluster 2, the information sector is 1 and the spare boot sector
    // is 6.
    Put32(&b[36], fatSectors);
    Put32(&b[44], 2);
    Put16(&b[48], 1);
    Put16(&b[50], 6);
    ext = 64;
    std::memcpy(&b[82], "FAT32   ", 8);
  } else {
    Put16(&b[22], fatSectors);
    std::memcpy(&b[54], "FAT16   ", 8);
  }
  b[ext] = 0x80;
  b[ext + 2] = 0x29;
  Put32(&b[ext + 3], 0x4B565253);
  std::memcpy(&b[ext + 7], padded.data(), 11);
  b[510] = 0x55;
  b[511] = 0xAA;
  std::vector<uint8_t> z(size, 0);
  for (uint32_t i = 0; i < reserved; ++i)
    if (!target.WriteSector(first + i, z.data())) return false;
  // The boot sector comes after the clearing loop, which covers this sector too.
  if (!target.WriteSector(first, b.data())) return false;
  if (fat32) {
    std::vector<uint8_t> info(size, 0);
    Put32(&info[0], 0x41615252);
    Put32(&info[484], 0x61417272);
    // All ones mean that the free count and the next free cluster are unknown, so nothing here
    // goes stale when files are written. FreeClusters counts from the table itself.
    Put32(&info[488], 0xFFFFFFFF);
    Put32(&info[492], 0xFFFFFFFF);
    info[510] = 0x55;
    info[511] = 0xAA;
    target.WriteSector(first + 1, info.data());
    target.WriteSector(first + 6, b.data());
    target.WriteSector(first + 7, info.data());
  }
  for (uint32_t copy = 0; copy < 2; ++copy) {
    uint64_t at = first + reserved + static_cast<uint64_t>(copy) * fatSectors;
    for (uint32_t i = 0; i < fatSectors; ++i) {
      std::vector<uint8_t> s(size, 0);
      // The first two entries belong to no cluster. The first repeats the media byte 0xF8 from the
      // boot sector.
      if (i == 0) {
        if (fat32) {
          Put32(&s[0], 0x0FFFFFF8);
          Put32(&s[4], 0x0FFFFFFF);
          Put32(&s[8], 0x0FFFFFFF);  // the root's one cluster
        } else {
          Put16(&s[0], 0xFFF8);
          Put16(&s[2], 0xFFFF);
        }
      }
      if (!target.WriteSector(at + i, s.data())) return false;
    }
  }
  // The root follows the tables on both kinds: as FAT16's fixed area, or as cluster 2 on FAT32,
  // where the data area begins here.
  uint64_t root = first + reserved + 2ull * fatSectors;
  uint32_t rootCount = fat32 ? perCluster : rootSectors;
  for (uint32_t i = 0; i < rootCount; ++i) {
    std::vector<uint8_t> s(size, 0);
    if (i == 0 && !label.empty()) {
      std::memcpy(s.data(), padded.data(), 11);
      s[11] = ATTR_LABEL;
    }
    if (!target.WriteSector(root + i, s.data())) return false;
  }
  return true;
}

namespace {

// A data drive of the model as sectors, for the player's own writes.
class DriveTarget : public BlockTarget {
 public:
  // Holds references, so the model and the drive must outlive this object and any FatVolume built
  // on it.
  DriveTarget(PlayerModel& model, LogicalDrive& drive) : m_model(model), m_drive(drive) {}
  ScsiResponse Execute(const ScsiRequest&) override { return ScsiResponse(); }
  uint32_t SectorSize() override { return m_drive.sectorSize; }
  uint64_t SectorCount() override { return m_drive.sectorCount; }
  bool ReadSector(uint64_t sector, uint8_t* out) override { return m_model.ReadSector(m_drive, sector, out); }
  bool WriteSector(uint64_t sector, const uint8_t* data) override {
    return m_model.WriteSector(m_drive, sector, data);
  }

 private:
  PlayerModel& m_model;
  LogicalDrive& m_drive;
};

}  // namespace

// Makes repeatable content: an FNV-1a style hash of the path, taken per character, seeds a linear
// congruential generator. The same path gives the same bytes, and a smaller size gives a prefix of
// a larger one.
std::vector<uint8_t> LicenceFileContent(const std::wstring& path, uint32_t bytes) {
  uint32_t h = 2166136261u;
  for (wchar_t c : path) h = (h ^ static_cast<uint32_t>(c)) * 16777619u;
  std::vector<uint8_t> out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) {
    h = h * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the lowest bits of such a generator repeat after short
    // periods.
    out[i] = static_cast<uint8_t>(h >> 16);
  }
  return out;
}

// Formats the first data volume and writes the listed files to it, so earlier contents are lost.
// An empty list leaves the drive alone and counts as success.
bool SeedLicenceFiles(PlayerModel& model, const std::vector<PlayerFileSetting>& files) {
  if (files.empty()) return true;
  LogicalDrive* drive = model.DataVolume(0);
  if (!drive) return false;
  DriveTarget target(model, *drive);
  if (!FatVolume::Format(target, 0, drive->sectorCount, "PLAYER")) return false;
  FatVolume volume(target, 0, drive->sectorCount);
  for (const PlayerFileSetting& f : files) {
    // Makes each parent in turn: for "A\B\c.dat" first "A", then "A\B". The result is ignored
    // because files may share folders; a folder that is really missing makes the Write below fail.
    for (size_t cut = f.path.find(L'\\'); cut != std::wstring::npos; cut = f.path.find(L'\\', cut + 1))
      volume.MakeFolder(f.path.substr(0, cut));
    if (volume.Write(f.path, LicenceFileContent(f.path, f.bytes)) != 0) return false;
    if (volume.SetAttributes(f.path, FatVolume::ATTR_HIDDEN | FatVolume::ATTR_ARCHIVE) != 0) return false;
  }
  return true;
}

}  // namespace kvsim
