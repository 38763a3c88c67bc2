// Host kernel calls on names: attributes, deletion, copies, folders, the
// current and the temporary folder, and the directory search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel32_file.h"
#include "kernel32_file_volume.h"

namespace kvwin {
namespace {

// The attributes a caller may set. Directory and normal are worked out in AttributesOf, so
// SetFileAttributesW masks them off before storing, and loaded values are masked again because
// other programs can write the attribute too.
const DWORD kDosBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Kept beside the file where the host file system takes extended
// attributes, as Samba does; in the process's memory where it does not.
const char kDosAttribute[] = "user.DOSATTRIB";

// Keyed by device and inode rather than by path, so an entry still fits when the file is renamed
// or reached through another hard link. It lasts as long as the process.
struct DosTable {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, DWORD> bits;
};

// The table is allocated and not deleted, so calls made during static destruction still find it.
DosTable& Dos() {
  static DosTable* table = new DosTable();
  return *table;
}

// The extended attribute wins over the table. False means that neither place has a value, which
// AttributesOf must tell apart from stored bits of zero.
bool LoadDosBits(const std::string& path, const struct stat& st, DWORD* bits) {
  char text[32] = {0};
  // One byte is held back so that the zero-filled buffer stays terminated for strtoul, which in
  // base 16 also accepts the "0x" prefix that StoreDosBits writes.
  ssize_t n = getxattr(path.c_str(), kDosAttribute, text, sizeof(text) - 1);
  if (n > 0) {
    *bits = static_cast<DWORD>(std::strtoul(text, nullptr, 16));
    return true;
  }
  DosTable& t = Dos();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.bits.find({st.st_dev, st.st_ino});
  if (it == t.bits.end()) return false;
  *bits = it->second;
  return true;
}

void StoreDosBits(const std::string& path, const struct stat& st, DWORD bits) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(bits));
  DosTable& t = Dos();
  std::lock_guard<std::mutex> g(t.lock);
  // Once the attribute is on the file, the table entry goes, or an outdated value could surface
  // later if the attribute were removed. Hidden alone, for instance, is written as "0x2".
  if (setxattr(path.c_str(), kDosAttribute, text, std::char_traits<char>::length(text), 0) == 0) {
    t.bits.erase({st.st_dev, st.st_ino});
  } else {
    t.bits[{st.st_dev, st.st_ino}] = bits;
  }
}

// Must follow each removal: the host may give the freed inode number to a new file, which would
// then inherit the old bits.
void ForgetDosBits(const struct stat& st) {
  DosTable& t = Dos();
  std::lock_guard<std::mutex> g(t.lock);
  t.bits.erase({st.st_dev, st.st_ino});
}

// A folder's read-only bit is Windows' own (it stops nothing there); a
// file's is the owner's write permission.
DWORD AttributesOf(const std::string& path, const struct stat& st) {
  DWORD a = 0;
  DWORD dos = 0;
  bool stored = LoadDosBits(path, st, &dos);
  if (S_ISDIR(st.st_mode)) {
    a |= FILE_ATTRIBUTE_DIRECTORY | (dos & kDosBits);
  } else {
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    // A file whose bits were never stored reports archive, as a newly written file does on
    // Windows. A file of mode 0444 with nothing stored thus gives read-only plus archive, 0x21. A
    // read-only bit in the stored value is ignored, since the mode decides it.
    a |= stored ? (dos & (kDosBits & ~FILE_ATTRIBUTE_READONLY)) : FILE_ATTRIBUTE_ARCHIVE;
  }
  // Windows has no empty attribute value: a writable file stored with bits 0 reports
  // FILE_ATTRIBUTE_NORMAL.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

std::wstring WindowsName(const std::string& hostPath) {
  std::wstring out = WidenUtf8(hostPath);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// Follows the Win32 convention of two lengths: success returns the length without the terminator,
// a short or null buffer the size needed with it. For the five characters of "\tmp\", size 5
// returns 6 and writes nothing, while size 6 fills the buffer and returns 5.
DWORD CopyOut(const std::wstring& text, DWORD size, LPWSTR buffer) {
  DWORD length = static_cast<DWORD>(text.size());
  if (!buffer || size <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = L'\0';
  return length;
}

// The seconds constant is the distance from 1601 to 1970, so Unix time 0 becomes
// 116444736000000000. A time before 1970 wraps as unsigned and comes right again in the addition.
FILETIME FileTime(const struct timespec& t) {
  // 100-nanosecond steps since 1601.
  ULONGLONG v = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<ULONGLONG>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Compares exactly, so callers fold the case of both strings first. A star tries each remaining
// tail of the name: for "*.txt" against "a.txt" the tail "a.txt" fails and ".txt" matches. A
// question mark needs one character.
bool Matches(const wchar_t* mask, const wchar_t* name) {
  if (!*mask) return !*name;
  if (*mask == L'*') {
    // The end of the name is tried as well before giving up, which lets a trailing star match
    // nothing.
    for (const wchar_t* n = name;; ++n) {
      if (Matches(mask + 1, n)) return true;
      if (!*n) return false;
    }
  }
  if (!*name) return false;
  return (*mask == L'?' || *mask == *name) && Matches(mask + 1, name + 1);
}

WIN32_FIND_DATAW FindData(const std::string& path, const std::wstring& name, const struct stat& st) {
  WIN32_FIND_DATAW d;
  // Zeroing the whole structure terminates cFileName and leaves the fields not set below at zero.
  std::fill(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d + 1), 0);
  d.dwFileAttributes = AttributesOf(path, st);
  // The host's stat structure has no creation time, so the time of the last change to the content
  // stands in.
  d.ftCreationTime = FileTime(st.st_mtim);
  d.ftLastAccessTime = FileTime(st.st_atim);
  d.ftLastWriteTime = FileTime(st.st_mtim);
  ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  // The size is split in two halves: 5 GiB is 0x140000000, so high is 1 and low is 0x40000000.
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size);
  // At most 259 characters are copied, which keeps the last element as the terminator.
  size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), d.cFileName);
  return d;
}

}  // namespace

// Lends the matcher to the search on simulated volumes; mask and name must already be folded.
bool MatchesMask(const wchar_t* mask, const wchar_t* name) { return Matches(mask, name); }

}  // namespace kvwin

DWORD GetFileAttributesW(LPCWSTR name) {
  if (name && kvwin::Routes(kvwin::VolumeName(name).c_str())) return kvwin::VolumeGetAttributes(kvwin::VolumeName(name));
  if (!name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // errno is copied at once, before later calls can overwrite it. For ENOENT, MissingError picks
    // the Win32 code from the path.
    int e = errno;
    ::SetLastError(e == ENOENT ? kvwin::MissingError(path) : kvwin::ErrnoToWin32(e));
    return INVALID_FILE_ATTRIBUTES;
  }
  return kvwin::AttributesOf(path, st);
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (name && kvwin::Routes(kvwin::VolumeName(name).c_str()))
    return kvwin::VolumeSetAttributes(kvwin::VolumeName(name), attributes);
  if (!name) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    return kvwin::Fail(e == ENOENT ? kvwin::MissingError(path) : kvwin::ErrnoToWin32(e));
  }
  // Unsupported bits are dropped without an error, so FILE_ATTRIBUTE_NORMAL simply clears the
  // stored ones.
  DWORD bits = attributes & kvwin::kDosBits;
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes write permission from everybody, clearing it gives it back to the
    // owner alone: 0664 becomes 0444 and then 0644.
    mode = (bits & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (chmod(path.c_str(), mode) != 0) return kvwin::Fail(kvwin::ErrnoToWin32(errno));
    // For a file the mode now carries this bit, so it isn't stored a second time. A folder skips
    // the block and keeps the bit among its stored ones.
    bits &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  kvwin::StoreDosBits(path, st, bits);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (name && kvwin::Routes(kvwin::VolumeName(name).c_str())) return kvwin::VolumeDeleteFile(kvwin::VolumeName(name));
  if (!name) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  // lstat looks at a symbolic link itself, which is also what unlink removes.
  if (lstat(path.c_str(), &st) != 0) {
    int e = errno;
    return kvwin::Fail(e == ENOENT ? kvwin::MissingError(path) : kvwin::ErrnoToWin32(e));
  }
  if (S_ISDIR(st.st_mode)) return kvwin::Fail(ERROR_ACCESS_DENIED);
  // unlink checks the permissions of the folder, not of the file, so the refusal that Windows
  // gives for a read-only file has to be made here.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return kvwin::Fail(ERROR_ACCESS_DENIED);
  // The host would unlink a file that is still open, so the sharing rule must be checked
  // beforehand.
  if (kvwin::OpenWithoutShare(path, FILE_SHARE_DELETE)) return kvwin::Fail(ERROR_SHARING_VIOLATION);
  if (unlink(path.c_str()) != 0) return kvwin::Fail(kvwin::ErrnoToWin32(errno));
  kvwin::ForgetDosBits(st);
  return TRUE;
}

// Copies through the handle calls of this library, so that source and target may each lie on the
// host or on a simulated volume.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  if (!existing || !target) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  // Read before the target is touched: a missing source ends the call here, with the error already
  // set.
  DWORD attributes = GetFileAttributesW(existing);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  HANDLE in = CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    // Saved first because CloseHandle can replace the last error.
    DWORD error = GetLastError();
    CloseHandle(in);
    return kvwin::Fail(error);
  }
  std::vector<BYTE> chunk(64 * 1024);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    if (!WriteFile(out, chunk.data(), got, &put, nullptr)) {
      error = GetLastError();
      break;
    }
  }
  // Both handles are closed before the target is deleted or given its times, so no write through
  // them can follow.
  CloseHandle(in);
  CloseHandle(out);
  const bool toVolume = kvwin::Routes(kvwin::VolumeName(target).c_str());
  std::string from = kvwin::ResolvePath(existing);
  std::string to = kvwin::ResolvePath(target);
  if (error != ERROR_SUCCESS) {
    // A half copy must not pass for the file.
    if (toVolume)
      DeleteFileW(target);
    else
      unlink(to.c_str());
    // The first error is set again, since the cleanup may have changed it.
    return kvwin::Fail(error);
  }
  struct stat st;
  if (!toVolume && stat(from.c_str(), &st) == 0) {
    // utimensat expects access time first, then modification time. It runs after the last write,
    // which would otherwise renew the stamp.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
  // Attributes come last, because a read-only target could not have been opened for writing.
  if (!SetFileAttributesW(target, attributes)) return FALSE;
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  if (name && kvwin::Routes(kvwin::VolumeName(name).c_str()))
    return kvwin::VolumeCreateDirectory(kvwin::VolumeName(name));
  (void)security;
  if (!name) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  // lstat makes a dangling link count as an existing name too.
  if (lstat(path.c_str(), &st) == 0) return kvwin::Fail(ERROR_ALREADY_EXISTS);
  if (mkdir(path.c_str(), 0777) != 0) {
    int e = errno;
    // With mkdir, ENOENT means that a parent is missing. EEXIST arises when something creates the
    // name after the check above.
    return kvwin::Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : e == EEXIST ? ERROR_ALREADY_EXISTS : kvwin::ErrnoToWin32(e));
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (name && kvwin::Routes(kvwin::VolumeName(name).c_str()))
    return kvwin::VolumeRemoveDirectory(kvwin::VolumeName(name));
  if (!name) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    int e = errno;
    return kvwin::Fail(e == ENOENT ? kvwin::MissingError(path) : kvwin::ErrnoToWin32(e));
  }
  if (!S_ISDIR(st.st_mode)) return kvwin::Fail(ERROR_DIRECTORY);
  if (rmdir(path.c_str()) != 0) {
    int e = errno;
    // POSIX allows EEXIST or ENOTEMPTY for a folder with content. EEXIST needs its own mapping
    // here because elsewhere it stands for a name that is taken.
    return kvwin::Fail(e == EEXIST ? ERROR_DIR_NOT_EMPTY : kvwin::ErrnoToWin32(e));
  }
  kvwin::ForgetDosBits(st);
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  std::wstring onVolume;
  // A current folder on a simulated drive takes precedence, as the host's own current folder stays
  // unchanged beneath it.
  if (kvwin::VolumeCurrentDirectory(&onVolume)) return kvwin::CopyOut(onVolume, size, buffer);
  std::vector<char> cwd(4096);
  // Doubles the buffer while the path doesn't fit; other failures end the loop with 0.
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) {
      ::SetLastError(kvwin::ErrnoToWin32(errno));
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  return kvwin::CopyOut(kvwin::WindowsName(cwd.data()), size, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR name) {
  if (name && *name && kvwin::Routes(kvwin::VolumeName(name).c_str()))
    return kvwin::VolumeSetCurrentDirectory(kvwin::VolumeName(name));
  if (!name || !*name) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  std::string path = kvwin::ResolvePath(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    return kvwin::Fail(e == ENOENT ? kvwin::MissingError(path) : kvwin::ErrnoToWin32(e));
  }
  if (!S_ISDIR(st.st_mode)) return kvwin::Fail(ERROR_DIRECTORY);
  if (chdir(path.c_str()) != 0) return kvwin::Fail(kvwin::ErrnoToWin32(errno));
  // Cleared only after chdir succeeded, so a failed call leaves the current folder as it was.
  // Without this, relative names would still go to the simulated drive.
  kvwin::VolumeSetCurrentDirectory(L"");
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* dir = std::getenv("TMPDIR");
  std::wstring path = kvwin::WindowsName(dir && *dir ? dir : "/tmp");
  // Callers append a file name directly, so the result ends in a backslash: "/tmp" becomes
  // "\tmp\".
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return kvwin::CopyOut(path, size, buffer);
}

// Collects all matches at once, so FindNextFileW walks a fixed list and later changes to the
// folder don't disturb the search.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (pattern && data && kvwin::Routes(kvwin::VolumeName(pattern).c_str()))
    return kvwin::VolumeFindFirst(kvwin::VolumeName(pattern), data);
  if (!pattern || !data) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring whole(pattern);
  size_t cut = whole.find_last_of(L"\\/");
  // "logs\*.txt" splits into "logs" and "*.txt", and a bare "*.txt" searches ".". A separator at
  // index 0 is kept, as the folder would otherwise be empty instead of the root.
  std::wstring folder = cut == std::wstring::npos ? L"." : whole.substr(0, cut == 0 ? 1 : cut);
  std::wstring mask = kvwin::FoldCase(cut == std::wstring::npos ? whole : whole.substr(cut + 1));
  // By Windows custom "*.*" means every name, while Matches would insist on a dot and miss
  // "README".
  if (mask == L"*.*") mask = L"*";
  std::string dir = kvwin::ResolvePath(folder.c_str());
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<kvwin::FindObject>();
  if (DIR* d = opendir(dir.c_str())) {
    const bool root = dir == "/";
    while (dirent* e = readdir(d)) {
      std::string entry = e->d_name;
      bool dots = entry == "." || entry == "..";
      // A Windows drive root lists no dot entries, so the host's root doesn't either.
      if (dots && root) continue;
      std::wstring name = kvwin::WidenUtf8(entry);
      if (!kvwin::Matches(mask.c_str(), kvwin::FoldCase(name).c_str())) continue;
      std::string path = (dir == "/" ? "" : dir) + "/" + entry;
      struct stat es;
      // stat follows links, so an entry shows the data of its target, and a dangling link is left
      // out.
      if (stat(path.c_str(), &es) != 0) continue;
      find->entries.push_back(kvwin::FindData(path, name, es));
    }
    closedir(d);
  }
  if (find->entries.empty()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // In name order as NTFS gives them, the dot entries first.
  std::sort(find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    // Uses the same folding as the mask, so names differing only in case compare equal.
    return kvwin::FoldCase(a.cFileName) < kvwin::FoldCase(b.cFileName);
  });
  *data = find->entries[find->next++];
  ::SetLastError(ERROR_SUCCESS);
  return kvwin::NewHandle(find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  auto find = kvwin::Lookup<kvwin::FindObject>(handle);
  if (!find) return kvwin::Fail(ERROR_INVALID_HANDLE);
  if (!data) return kvwin::Fail(ERROR_INVALID_PARAMETER);
  // FindFirstFileW handed out entry 0. With three entries, two calls succeed and the third ends
  // here, leaving data untouched.
  if (find->next >= find->entries.size()) return kvwin::Fail(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // A handle that yields no FindObject is refused and stays open, so this call can't close a file
  // by mistake.
  if (!kvwin::Lookup<kvwin::FindObject>(handle)) return kvwin::Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}
