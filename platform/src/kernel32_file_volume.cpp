// The file calls on a drive letter of the simulated machine's removable
// disks: the FAT volume on the disk's sectors answers them, while no handle
// holds the volume's lock. The first such call mounts the volume.
#include "kernel32_file_volume.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "fat_volume.h"
#include "kernel32_device_storage.h"
#include "kernel32_file.h"
#include "volumes.h"

namespace kvwin {

using kvsim::Disk;
using kvsim::FatEntry;
using kvsim::FatVolume;

// One file-system operation at a time on every simulated volume.
std::mutex& VolumeLock() {
  // Not recursive: code that holds it must not call VolumeName or another function that locks it,
  // or the thread blocks on itself. The mutex is not deleted, so it outlives static destruction.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The current folder when it lies on a simulated drive; guarded by VolumeLock.
std::wstring& CurrentFolder() {
  static auto* folder = new std::wstring();
  return *folder;
}

BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// Changes ASCII letters alone and ignores the locale, which is enough for drive letters.
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool HasDrive(const std::wstring& name) {
  return name.size() >= 2 && name[1] == L':' && Upper(name[0]) >= L'A' && Upper(name[0]) <= L'Z';
}

// Accepts "E:", "E:\x" and "E:/x" but not "E:x", which has no separator. Presence is asked on each
// call, so a name stops routing here once its disk is gone.
std::shared_ptr<Disk> DiskOf(const std::wstring& name) {
  if (!HasDrive(name) || (name.size() > 2 && name[2] != L'\\' && name[2] != L'/')) return nullptr;
  std::shared_ptr<Disk> disk = kvsim::Storage::Get().ByLetter(Upper(name[0]));
  if (!disk || !disk->IsPresent() || disk->Kind() != kvsim::DriveKind::kRemovable) return nullptr;
  return disk;
}

// The path below the drive's root.
std::wstring Below(const std::wstring& name) { return name.size() > 3 ? name.substr(3) : std::wstring(); }

// The volume behind the name, mounted; null with the error set when the
// volume is locked, has no medium or holds no FAT file system.
std::unique_ptr<FatVolume> Open(const std::wstring& name, std::shared_ptr<Disk>* diskOut = nullptr) {
  // Callers hold VolumeLock. Each call builds a new FatVolume over the disk's sectors, so no
  // file-system state is carried from one operation to the next. The disk is looked up again
  // because it may have gone since Routes answered.
  std::shared_ptr<Disk> disk = DiskOf(name);
  if (!disk) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // Tested before mounting, so a volume locked through a handle is left alone.
  if (IsVolumeLocked(disk)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (disk->Target().SectorCount() == 0) {
    ::SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  // The volume's own sector range goes to FatVolume, which therefore need not start at sector 0 of
  // the disk.
  uint64_t first = 0, count = 0;
  VolumeSectors(disk, &first, &count);
  MountVolume(disk);
  std::unique_ptr<FatVolume> volume(new FatVolume(disk->Target(), first, count));
  if (!volume->IsValid()) {
    ::SetLastError(ERROR_UNRECOGNIZED_VOLUME);
    return nullptr;
  }
  if (diskOut) *diskOut = disk;
  return volume;
}

DWORD Attributes(uint8_t fat) {
  // FAT and Windows use the same values for these five bits, so masking is the whole conversion.
  // It also drops the volume label bit, 0x08. A byte of 0 becomes FILE_ATTRIBUTE_NORMAL, as
  // Windows has no empty value.
  DWORD a = fat & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                   FILE_ATTRIBUTE_ARCHIVE);
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// The volume's result codes are Win32 error codes with 0 for success, so they pass through
// unchanged.
BOOL Done(uint32_t rc) {
  if (rc != 0) return Fail(rc);
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A file on the volume: its content is held here and written through on
// every write, so that the volume always has what the handle wrote.
class VolumeFile : public FileObject {
 public:
  VolumeFile(std::shared_ptr<Disk> disk, std::wstring name, DWORD access, std::vector<uint8_t> content)
      : m_disk(std::move(disk)), m_name(std::move(name)), m_access(access), m_content(std::move(content)) {
    // Counts an open file on the disk; OnHandleClosed takes it back, so each object must be given
    // a handle that is closed in the end.
    NoteVolumeFile(m_disk, 1);
  }
  // Done when the handle closes and not in a destructor, since a shared pointer in another thread
  // can keep the object alive a little longer.
  void OnHandleClosed() override { NoteVolumeFile(m_disk, -1); }

  // Served from m_content without opening the volume, so VolumeLock isn't needed.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!(m_access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    std::lock_guard<std::mutex> g(m_io);
    // With 10 bytes of content, position 8 and size 4, two bytes are copied. At or past the end
    // the call succeeds with 0 bytes, which readers take as the end of the file.
    if (m_position < m_content.size()) {
      size_t n = std::min<size_t>(size, m_content.size() - static_cast<size_t>(m_position));
      std::copy_n(m_content.begin() + static_cast<std::ptrdiff_t>(m_position), n, static_cast<uint8_t*>(buffer));
      *done = static_cast<DWORD>(n);
      m_position += n;
    }
    return TRUE;
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!(m_access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    if (!m_disk->IsPresent()) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    std::lock_guard<std::mutex> g(m_io);
    // Works on a copy, so that a failed write to the volume leaves content and position as they
    // were.
    std::vector<uint8_t> content = m_content;
    size_t end = static_cast<size_t>(m_position) + size;
    // Writing past the end fills the gap with zeros: 10 bytes of content, position 15 and size 5
    // give 20 bytes, with 10 to 14 zero.
    if (end > content.size()) content.resize(end, 0);
    std::copy_n(static_cast<const uint8_t*>(buffer), size, content.begin() + static_cast<std::ptrdiff_t>(m_position));
    // The order is m_io first, then VolumeLock. Code that holds VolumeLock must not call into a
    // file, or two threads could block each other.
    std::lock_guard<std::mutex> v(VolumeLock());
    // The volume is opened again by name, so a write fails with Open's error if the volume has
    // been locked or its disk removed since.
    std::unique_ptr<FatVolume> volume = Open(m_name);
    if (!volume) return FALSE;
    // The whole content is written each time, not just the changed part, so the cost of a small
    // write grows with the file.
    uint32_t rc = volume->Write(Below(m_name), content);
    if (rc != 0) return Fail(rc);
    m_content.swap(content);
    m_position = end;
    *done = size;
    return TRUE;
  }

  BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    std::lock_guard<std::mutex> g(m_io);
    // For 10 bytes of content, FILE_END with distance -4 gives position 6. An unknown method also
    // lands on the size here, but is refused before it is used.
    LONGLONG base = method == FILE_BEGIN ? 0
                    : method == FILE_CURRENT ? static_cast<LONGLONG>(m_position)
                    : static_cast<LONGLONG>(m_content.size());
    if (method != FILE_BEGIN && method != FILE_CURRENT && method != FILE_END) return Fail(ERROR_INVALID_PARAMETER);
    if (base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    // A position beyond the end is allowed and doesn't change the content; the next write fills
    // the gap.
    m_position = static_cast<ULONGLONG>(base + distance);
    *position = m_position;
    return TRUE;
  }

  // Nothing is buffered for later, as Write has already gone through to the volume, so just the
  // presence of the disk is checked.
  BOOL Flush() override { return m_disk->IsPresent() ? TRUE : Fail(ERROR_DEVICE_NOT_CONNECTED); }

 private:
  std::shared_ptr<Disk> m_disk;
  std::wstring m_name;
  DWORD m_access;
  // Guards m_position and m_content; the other members are not changed after construction.
  std::mutex m_io;
  std::vector<uint8_t> m_content;
  ULONGLONG m_position = 0;
};

// Takes VolumeLock itself, so it must be called before the caller locks. A null name becomes an
// empty one.
std::wstring VolumeName(LPCWSTR name) {
  std::wstring n(name ? name : L"");
  std::lock_guard<std::mutex> g(VolumeLock());
  const std::wstring& cwd = CurrentFolder();
  // Names with a drive or a leading separator aren't relative to the folder and pass unchanged.
  if (cwd.empty() || n.empty() || HasDrive(n) || n[0] == L'\\' || n[0] == L'/') return n;
  if (n == L".") return cwd;
  // The stored folder ends in a backslash only at the root: "a.txt" becomes "E:\a.txt" below "E:\"
  // and "E:\docs\a.txt" below "E:\docs".
  return cwd + (cwd.back() == L'\\' ? L"" : L"\\") + n;
}

// Takes no VolumeLock. The answer can be outdated by the time the volume is opened, which is why
// Open looks for the disk again.
bool Routes(LPCWSTR name) { return name && DiskOf(name) != nullptr; }

HANDLE VolumeCreateFile(const std::wstring& name, DWORD access, DWORD disposition) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::shared_ptr<Disk> disk;
  std::unique_ptr<FatVolume> volume = Open(name, &disk);
  if (!volume) return INVALID_HANDLE_VALUE;
  std::wstring path = Below(name);
  FatEntry entry;
  uint32_t rc = volume->Stat(path, &entry);
  bool exists = rc == 0;
  // Only ERROR_FILE_NOT_FOUND counts as an absent file that may be created; other errors end the
  // call.
  if (!exists && rc != ERROR_FILE_NOT_FOUND) {
    ::SetLastError(rc);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && (entry.attributes & FatVolume::ATTR_DIRECTORY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Truncating changes the file even when the caller asks for no write access, so a read-only file
  // refuses it too.
  if (exists && (entry.attributes & FatVolume::ATTR_READONLY) && ((access & GENERIC_WRITE) || truncate)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<uint8_t> content;
  // Settles whether the disposition fits the file's existence before anything on the volume is
  // changed; an unknown value ends here.
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        ::SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!exists) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      break;
    default:
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // A kept file is read into memory in full. A new or truncated one is written empty at once, so
  // the name exists on the volume even if nothing is ever written to the handle.
  if (exists && !truncate) {
    rc = volume->Read(path, &content);
  } else if (!exists || truncate) {
    rc = volume->Write(path, content);
  }
  if (rc != 0) {
    ::SetLastError(rc);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = NewHandle(std::make_shared<VolumeFile>(disk, name, access, std::move(content)));
  // Win32 reports ERROR_ALREADY_EXISTS beside a valid handle for these two dispositions, so
  // callers must judge success by the handle, not by the last error.
  bool reportExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  ::SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD VolumeGetAttributes(const std::wstring& name) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(name);
  if (!volume) return INVALID_FILE_ATTRIBUTES;
  FatEntry entry;
  uint32_t rc = volume->Stat(Below(name), &entry);
  if (rc != 0) {
    ::SetLastError(rc);
    return INVALID_FILE_ATTRIBUTES;
  }
  return Attributes(entry.attributes);
}

BOOL VolumeSetAttributes(const std::wstring& name, DWORD attributes) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(name);
  if (!volume) return FALSE;
  // 0x27 is read-only 1, hidden 2, system 4 and archive 0x20. The directory bit is left out, so a
  // caller can't turn a file into a folder, and FILE_ATTRIBUTE_NORMAL, 0x80, becomes 0.
  return Done(volume->SetAttributes(Below(name), static_cast<uint8_t>(attributes & 0x27)));
}

BOOL VolumeDeleteFile(const std::wstring& name) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(name);
  // When there is no volume, Open has already set the last error, so FALSE is enough.
  return volume ? Done(volume->Remove(Below(name))) : FALSE;
}

BOOL VolumeCreateDirectory(const std::wstring& name) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(name);
  return volume ? Done(volume->MakeFolder(Below(name))) : FALSE;
}

BOOL VolumeRemoveDirectory(const std::wstring& name) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(name);
  return volume ? Done(volume->RemoveFolder(Below(name))) : FALSE;
}

HANDLE VolumeFindFirst(const std::wstring& pattern, LPWIN32_FIND_DATAW data) {
  std::lock_guard<std::mutex> g(VolumeLock());
  std::unique_ptr<FatVolume> volume = Open(pattern);
  if (!volume) return INVALID_HANDLE_VALUE;
  // "E:\docs\*.txt" gives "docs\*.txt", which splits into folder "docs" and mask "*.txt". For
  // "E:\*.txt" the folder is empty, meaning the root.
  std::wstring below = Below(pattern);
  size_t cut = below.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? L"" : below.substr(0, cut);
  std::wstring mask = FoldCase(cut == std::wstring::npos ? below : below.substr(cut + 1));
  // Rewritten because the matcher would demand a dot, while Windows callers expect every name.
  if (mask == L"*.*") mask = L"*";
  std::vector<FatEntry> entries;
  uint32_t rc = volume->List(folder, &entries);
  // Here a missing name is the folder that should be searched, so it is reported as a missing
  // path.
  if (rc != 0) {
    ::SetLastError(rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  for (const FatEntry& e : entries) {
    if (!MatchesMask(mask.c_str(), FoldCase(e.name).c_str())) continue;
    WIN32_FIND_DATAW d;
    // The time stamps and the high half of the size stay zero; FAT keeps sizes in 32 bits, so the
    // low half suffices.
    std::fill(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d + 1), 0);
    d.dwFileAttributes = Attributes(e.attributes);
    d.nFileSizeLow = e.size;
    size_t n = std::min(e.name.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy_n(e.name.begin(), n, d.cFileName);
    find->entries.push_back(d);
  }
  if (find->entries.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[find->next++];
  ::SetLastError(ERROR_SUCCESS);
  return NewHandle(find);
}

BOOL VolumeSetCurrentDirectory(const std::wstring& name) {
  std::lock_guard<std::mutex> g(VolumeLock());
  // The host side passes an empty name after its own chdir, which sends relative names back to the
  // host.
  if (name.empty()) {
    CurrentFolder().clear();
    return TRUE;
  }
  // The folder is checked in full before CurrentFolder changes, so a failed call keeps the former
  // one.
  std::unique_ptr<FatVolume> volume = Open(name);
  if (!volume) return FALSE;
  FatEntry entry;
  uint32_t rc = volume->Stat(Below(name), &entry);
  if (rc != 0) return Fail(rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc);
  if (!(entry.attributes & FatVolume::ATTR_DIRECTORY)) return Fail(ERROR_DIRECTORY);
  // Brings the name into the one form that VolumeName builds on: "e:/docs/" becomes "E:\docs" and
  // "e:" becomes "E:\". Trailing backslashes go only above three characters, so the root keeps its
  // own.
  std::wstring folder = name;
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  folder[0] = Upper(folder[0]);
  if (folder.size() == 2) folder += L'\\';
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  CurrentFolder() = folder;
  return TRUE;
}

bool VolumeCurrentDirectory(std::wstring* out) {
  std::lock_guard<std::mutex> g(VolumeLock());
  // False tells the caller to ask the host for its current folder.
  if (CurrentFolder().empty()) return false;
  *out = CurrentFolder();
  return true;
}

}  // namespace kvwin

namespace {

// The volume of a root such as "E:\\"; for other roots, the host disk of the
// current folder answers.
// name: after VolumeName, which takes the lock the caller then holds.
std::unique_ptr<kvsim::FatVolume> RootVolume(const std::wstring& name) {
  // Only the drive counts: "E:\docs" opens "E:\", so a current folder below the root still leads
  // to its volume.
  return kvwin::Open(name.substr(0, 2) + L"\\");
}

}  // namespace

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, LPDWORD serial, LPDWORD maxComponent,
                           LPDWORD flags, LPWSTR fileSystem, DWORD fileSystemSize) {
  // Worked out before the lock is taken, since VolumeName locks the same mutex. A null root means
  // the current folder.
  std::wstring name = kvwin::VolumeName(root ? root : L".");
  if (!kvwin::Routes(name.c_str())) return kvwin::Fail(ERROR_NOT_READY);
  std::lock_guard<std::mutex> g(kvwin::VolumeLock());
  std::unique_ptr<kvsim::FatVolume> volume = RootVolume(name);
  if (!volume) return FALSE;
  std::string text = volume->Label();
  std::wstring wide(text.begin(), text.end());
  std::wstring type = volume->IsFat32() ? L"FAT32" : L"FAT";
  // Both sizes are checked before any output is written, so this failure leaves the caller's
  // buffers untouched. Equal isn't enough because of the terminator: a label of 11 characters
  // needs room for 12.
  if ((label && labelSize <= wide.size()) || (fileSystem && fileSystemSize <= type.size()))
    return kvwin::Fail(ERROR_BAD_LENGTH);
  if (label) std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, label);
  if (fileSystem) std::copy(type.c_str(), type.c_str() + type.size() + 1, fileSystem);
  if (serial) *serial = volume->Serial();
  if (maxComponent) *maxComponent = 255;
  if (flags) *flags = 0x2 | 0x4;  // case preserved, Unicode names
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD clusters) {
  std::wstring name = kvwin::VolumeName(root ? root : L".");
  if (!kvwin::Routes(name.c_str())) return kvwin::Fail(ERROR_NOT_READY);
  std::lock_guard<std::mutex> g(kvwin::VolumeLock());
  std::unique_ptr<kvsim::FatVolume> volume = RootVolume(name);
  if (!volume) return FALSE;
  // Each output is optional, and a null pointer skips it.
  if (sectorsPerCluster) *sectorsPerCluster = volume->SectorsPerCluster();
  if (bytesPerSector) *bytesPerSector = volume->BytesPerSector();
  if (freeClusters) *freeClusters = volume->FreeClusters();
  if (clusters) *clusters = volume->ClusterCount();
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR root, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total, PULARGE_INTEGER free) {
  DWORD perCluster = 0, sector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root, &perCluster, &sector, &freeClusters, &clusters)) return FALSE;
  // Multiplied in 64 bits: 8 sectors of 512 bytes make 4096, and 2000000 such clusters come to
  // 8192000000 bytes, more than a DWORD holds.
  ULONGLONG clusterBytes = static_cast<ULONGLONG>(perCluster) * sector;
  // No quotas apply, so the caller's share equals all free space.
  if (freeToCaller) freeToCaller->QuadPart = clusterBytes * freeClusters;
  if (free) free->QuadPart = clusterBytes * freeClusters;
  if (total) total->QuadPart = clusterBytes * clusters;
  return TRUE;
}
