// Host kernel file calls on plain files: CreateFileW with Windows' access
// and share checks, ReadFile, WriteFile, SetFilePointer(Ex), FlushFileBuffers;
// and the local time.
#include "kernel32_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "kernel32_device_storage.h"
#include "kernel32_file_volume.h"
#include "kernel32_vwin32.h"
#include "machine.h"
#include "usb_device.h"

namespace kvwin {

// Only CreateFileW-style callers need more than this table: ENOENT gives ERROR_FILE_NOT_FOUND
// here, and MissingError tells a missing folder from a missing file. Any errno not listed, even 0,
// comes back as ERROR_GEN_FAILURE, so the result is never ERROR_SUCCESS.
DWORD ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Windows names use '\' as the separator; the host file system wants UTF-8
// with '/'.
std::string HostPath(const wchar_t* name) {
  std::string out;
  for (const wchar_t* p = name; *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    if (c == '\\') c = '/';
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so each becomes '?'.
    if (c >= 0xD800 && c <= 0xDFFF) c = '?';
    if (c > 0x10FFFF) c = '?';
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Example: U+20AC becomes E2 82 AC, four bits in the first byte and six in each of the next
      // two.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Splits ENOENT as Windows does. For "/a/b.txt" it looks at "/a": if that is a folder only the
// file is missing, otherwise the path is. A name with no slash lies in the current directory,
// which is taken to be there.
DWORD MissingError(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Finds a file whatever the case of its name, on a host that tells cases apart. A part with no
// match keeps the caller's spelling, so a file created from the result is named as the caller
// wrote it.
std::string ResolvePath(const wchar_t* name) {
  std::string path = Wow64Redirect(HostPath(name));
  struct stat st;
  // The exact spelling wins and saves the folder search. lstat also counts a symbolic link whose
  // target is gone as present.
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  std::string out = path[0] == '/' ? "/" : "";
  size_t pos = path[0] == '/' ? 1 : 0;
  bool found = true;  // every part so far is there
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    // Stepping past the slash ends the loop after the last part, as pos is then size + 1. Empty
    // parts, from "a//b" or a slash at the end, are dropped.
    pos = end + 1;
    if (part.empty()) continue;
    std::string dir = out.empty() ? "." : out;
    std::string exact = (out.empty() || out.back() == '/' ? out : out + "/") + part;
    // Once a part is missing, found stays false and the remaining parts are appended untouched,
    // since there is no folder left to search.
    if (found && part != "." && part != ".." && lstat(exact.c_str(), &st) != 0) {
      found = false;
      std::wstring want = FoldCase(WidenUtf8(part));
      if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
          // Both sides are folded, so "README.txt" matches "ReadMe.TXT". If several entries differ
          // only by case, the first one readdir returns is taken.
          if (FoldCase(WidenUtf8(e->d_name)) == want) {
            exact = (out.empty() || out.back() == '/' ? out : out + "/") + e->d_name;
            found = true;
            break;
          }
        }
        closedir(d);
      }
    }
    out = exact;
  }
  return out;
}

// The first conversion only counts the wide characters and the second fills them in. The source
// length is passed, so no terminator is counted. Empty text returns early because
// MultiByteToWideChar treats a zero length as an error.
std::wstring WidenUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// Folds one character at a time, so the length never changes. Which letters beyond ASCII are
// folded depends on the current C locale.
std::wstring FoldCase(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

namespace {

class PlainFile;

// Device and inode name the file itself, so opens through a hard link, a symbolic link or another
// spelling meet under the same key.
typedef std::pair<dev_t, ino_t> FileKey;

// Every open plain file of the process, for the share checks.
struct ShareTable {
  // Guards opens. CreateFileW holds it from its first look at the file until the new entry is in.
  std::mutex lock;
  // The pointers own nothing: an entry stays until the PlainFile destructor removes it under the
  // lock. One file may have many entries, one per open.
  std::multimap<FileKey, PlainFile*> opens;
};

// Created on first use and never destroyed, so a PlainFile closed while the process exits still
// finds its table.
ShareTable& Shares() {
  static ShareTable* table = new ShareTable();
  return *table;
}

// Only the generic bits are looked at; an open with neither of them can exist but can neither read
// nor write.
bool Reads(DWORD access) { return (access & GENERIC_READ) != 0; }
bool Writes(DWORD access) { return (access & GENERIC_WRITE) != 0; }

class PlainFile : public FileObject {
 public:
  // Takes over fd, which the destructor closes. The share entry is not made here: CreateFileW adds
  // it while it still holds the table's lock.
  PlainFile(int fd, DWORD access, DWORD share, FileKey key) : fd_(fd), access_(access), share_(share), key_(key) {}

  // Runs when the last handle is closed; the share entry goes with it.
  ~PlainFile() override {
    {
      ShareTable& t = Shares();
      std::lock_guard<std::mutex> g(t.lock);
      auto range = t.opens.equal_range(key_);
      for (auto it = range.first; it != range.second; ++it) {
        // Compared by pointer, because other opens of the same file share the key and must keep
        // their entries.
        if (it->second == this) {
          t.opens.erase(it);
          break;
        }
      }
    }
    close(fd_);
  }

  DWORD access() const { return access_; }
  DWORD share() const { return share_; }

  // Loops until size bytes are in or the file ends. After an error *done and the file pointer
  // still count the bytes read before it.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!Reads(access_)) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> g(io_);
    char* p = static_cast<char*>(buffer);
    while (*done < size) {
      // pread takes the offset from pos_, so the descriptor's own position is never used.
      ssize_t n = pread(fd_, p + *done, size - *done, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoToWin32(errno));
      if (n == 0) break;  // end of file: success with what was read
      *done += static_cast<DWORD>(n);
      pos_ += static_cast<ULONGLONG>(n);
    }
    return TRUE;
  }

  // One call writes its bytes as one piece: writers on other threads never
  // land inside them.
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    *done = 0;
    if (!Writes(access_)) return Fail(ERROR_ACCESS_DENIED);
    // Simulated faults are asked for only after the access check and only for a write with bytes
    // in it, so a refused or empty write does not reach them.
    if (size > 0 && kvsim::Machine::Get().TakeFileWriteFailure()) return Fail(ERROR_DISK_FULL);
    // Declared outside the block because buffer may point into it until the write loop ends.
    std::string garbled;
    if (size > 0 && kvsim::Machine::Get().TakeFileWriteCorruption()) {
      garbled.assign(static_cast<const char*>(buffer), size);
      // Inverts the first byte of a copy, for example 0x41 to 0xBE. The caller's buffer stays as
      // it was and the write still reports success.
      garbled[0] = static_cast<char>(~garbled[0]);
      buffer = garbled.data();
    }
    std::lock_guard<std::mutex> g(io_);
    const char* p = static_cast<const char*>(buffer);
    while (*done < size) {
      ssize_t n = pwrite(fd_, p + *done, size - *done, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 is treated as a full disk; retrying it could loop for ever.
      if (n <= 0) return Fail(n < 0 ? ErrnoToWin32(errno) : ERROR_DISK_FULL);
      *done += static_cast<DWORD>(n);
      pos_ += static_cast<ULONGLONG>(n);
    }
    return TRUE;
  }

  // Only moves pos_. A position past the end is allowed and does not grow the file until something
  // is written there. On failure neither pos_ nor *position changes.
  BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    std::lock_guard<std::mutex> g(io_);
    LONGLONG base = 0;
    if (method == FILE_BEGIN) {
      base = 0;
    } else if (method == FILE_CURRENT) {
      base = static_cast<LONGLONG>(pos_);
    } else if (method == FILE_END) {
      struct stat st;
      // The size is asked anew each time, so growth through another handle is seen.
      if (fstat(fd_, &st) != 0) return Fail(ErrnoToWin32(errno));
      base = static_cast<LONGLONG>(st.st_size);
    } else {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // Example: from position 10 a distance of -20 gives -10, which is refused.
    if (distance < 0 && base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    pos_ = static_cast<ULONGLONG>(base + distance);
    *position = pos_;
    return TRUE;
  }

  BOOL Flush() override {
    if (!Writes(access_)) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> g(io_);
    if (fdatasync(fd_) != 0) return Fail(ErrnoToWin32(errno));
    // Reached only after fdatasync succeeded, so failed flushes are not noted.
    kvsim::Machine::Get().NoteFileFlush();
    return TRUE;
  }

 private:
  static BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
  }

  int fd_;
  DWORD access_;
  DWORD share_;
  FileKey key_;
  // Held through a whole read, write, seek or flush, because pos_ moves along with the data.
  std::mutex io_;
  ULONGLONG pos_ = 0;  // the file pointer: one per open, as on Windows
};

HANDLE FailOpen(DWORD error) {
  ::SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// Each side's access must be allowed by the other side's share mode, so the order of the two opens
// does not matter. Example: A reads and shares only reading, B wants to write and shares both; B's
// write is missing from A's share, so they conflict. An open that neither reads nor writes
// conflicts with nothing.
bool ShareConflict(DWORD accessA, DWORD shareA, DWORD accessB, DWORD shareB) {
  if (!(Reads(accessA) || Writes(accessA)) || !(Reads(accessB) || Writes(accessB))) return false;
  if (Reads(accessA) && !(shareB & FILE_SHARE_READ)) return true;
  if (Writes(accessA) && !(shareB & FILE_SHARE_WRITE)) return true;
  if (Reads(accessB) && !(shareA & FILE_SHARE_READ)) return true;
  if (Writes(accessB) && !(shareA & FILE_SHARE_WRITE)) return true;
  return false;
}

// True if some open of the file was made without shareBit. Unlike ShareConflict it ignores access,
// so an open that neither reads nor writes counts too. A file that is not there gives false.
bool OpenWithoutShare(const std::string& path, DWORD shareBit) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> g(t.lock);
  auto range = t.opens.equal_range(FileKey(st.st_dev, st.st_ino));
  for (auto it = range.first; it != range.second; ++it)
    if (!(it->second->share() & shareBit)) return true;
  return false;
}

}  // namespace kvwin

// Special names are tried before plain files, and the order matters: "\\.\vwin32" also starts with
// "\\.\" and would otherwise go to OpenDevicePath. Only plain files pass through the share table.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  using namespace kvwin;
  (void)security;
  (void)flags;
  (void)templateFile;
  if (!name) return FailOpen(ERROR_INVALID_PARAMETER);
  if (!*name) return FailOpen(ERROR_PATH_NOT_FOUND);
  // Windows 9x's VWIN32 device.
  if (kvwin::IsVwin32Path(name)) return kvwin::OpenVwin32();
  if (IsPipePath(name)) return OpenPipeClient(name, access);
  // HID, recovery-driver and other USB devices by interface path or name.
  if (kvwin::IsUsbDevicePath(name)) return kvwin::OpenUsbDevice(name, access, share, disposition, flags);
  // The device namespace ("\\.\X:", "\\.\PhysicalDriveN") holds the
  // simulated machine's volumes and disks, not plain files.
  if (name[0] == L'\\' && name[1] == L'\\' && name[2] == L'.' && name[3] == L'\\')
    return OpenDevicePath(name, access, share, disposition);
  {
    std::wstring full = VolumeName(name);
    if (Routes(full.c_str())) return VolumeCreateFile(full, access, disposition);
  }

  int oflags = O_CLOEXEC;
  // The host has no open without any access, so a request for neither gets O_RDONLY; PlainFile
  // keeps the access asked for and refuses the reads itself.
  if (Reads(access) && Writes(access))
    oflags |= O_RDWR;
  else if (Writes(access))
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      oflags |= O_CREAT | O_EXCL;
      break;
    // Both only create a missing file here. CREATE_ALWAYS empties an existing one further down,
    // after the share check.
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case OPEN_EXISTING:
      break;
    case TRUNCATE_EXISTING:
      if (!Writes(access)) return FailOpen(ERROR_INVALID_PARAMETER);
      break;
    default:
      return FailOpen(ERROR_INVALID_PARAMETER);
  }

  std::string path = ResolvePath(name);
  ShareTable& t = Shares();
  // Held from the look at the file to its entry in the table, so that two
  // threads cannot both pass the share check.
  std::lock_guard<std::mutex> g(t.lock);

  struct stat before;
  // Must come before open(), which may create the file; the last error at the end depends on the
  // answer.
  bool existed = stat(path.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) return FailOpen(ERROR_ACCESS_DENIED);
  // Read-only is the owner's write bit; the host may be running as root,
  // whom open() would let write anyway.
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // CREATE_NEW is left out so that an existing read-only file is reported by open() as
  // ERROR_FILE_EXISTS, not as access denied.
  if (existed && disposition != CREATE_NEW && S_ISREG(before.st_mode) && !(before.st_mode & S_IWUSR) &&
      (Writes(access) || truncates))
    return FailOpen(ERROR_ACCESS_DENIED);

  // Never O_TRUNC here: a refused open must leave the file as it was.
  int fd = open(path.c_str(), oflags, 0666);
  if (fd < 0) {
    int e = errno;
    return FailOpen(e == ENOENT ? MissingError(path) : ErrnoToWin32(e));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return FailOpen(ERROR_ACCESS_DENIED);
  }
  // Taken from the open descriptor, so it is right for a file just created as well.
  FileKey key(st.st_dev, st.st_ino);
  auto range = t.opens.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (ShareConflict(access, share, it->second->access(), it->second->share())) {
      close(fd);
      return FailOpen(ERROR_SHARING_VIOLATION);
    }
  }
  bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Only regular files are cut; ftruncate fails on something like /dev/null.
  if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return FailOpen(ErrnoToWin32(e));
  }

  std::shared_ptr<PlainFile> file = std::make_shared<PlainFile>(fd, access, share, key);
  t.opens.emplace(key, file.get());
  HANDLE handle = NewHandle(file);
  // Success sets the last error too: ERROR_ALREADY_EXISTS is how a caller learns that the file was
  // there before.
  bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  ::SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// A null buffer is accepted when size is 0. At the end of the file the call succeeds with a count
// of 0.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only synchronous calls with a count to fill are supported here.
  if (overlapped || !read || (!buffer && size)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return f->Read(buffer, size, read);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped || !written || (!buffer && size)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return f->Write(buffer, size, written);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  LONGLONG move = distance;
  // Without a high half the distance is signed 32-bit, so -1 steps back one byte. With one, the
  // low half is taken as unsigned: high 1 and low 0xFFFFFFFF make 0x1FFFFFFFF. Sign extension
  // there would overwrite the high half.
  if (distanceHigh)
    move = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                 static_cast<DWORD>(distance));
  ULONGLONG old = 0, now = 0;
  // Moves nothing; it notes the position so that it can be put back below.
  if (!f->Seek(0, FILE_CURRENT, &old)) return INVALID_SET_FILE_POINTER;
  if (!f->Seek(move, method, &now)) return INVALID_SET_FILE_POINTER;
  // Example: 0xFFFFFFF0 moved by 0x20 is 0x100000010, whose low half alone would read as 0x10.
  if (!distanceHigh && now > 0xFFFFFFFFull) {
    // Without the high half the result cannot be told; the pointer stays.
    f->Seek(static_cast<LONGLONG>(old), FILE_BEGIN, &now);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(now >> 32);
  // A low half of 0xFFFFFFFF is a real position: the caller tells it from
  // a failure by the error.
  ::SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(now);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ULONGLONG now = 0;
  if (!f->Seek(distance.QuadPart, method, &now)) return FALSE;
  if (newPosition) newPosition->QuadPart = static_cast<LONGLONG>(now);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return f->Flush();
}

namespace {

// struct tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3. Weekdays
// start with Sunday as 0 in both records.
void ToSystemTime(const struct tm& tm, unsigned milliseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(milliseconds);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  ToSystemTime(tm, static_cast<unsigned>(ts.tv_nsec / 1000000), out);
}

// A FILETIME counts 100-nanosecond steps since 1601. The result is in UTC, with no time zone
// applied, unlike GetLocalTime.
BOOL FileTimeToSystemTime(const FILETIME* file, LPSYSTEMTIME out) {
  ULONGLONG v = (static_cast<ULONGLONG>(file->dwHighDateTime) << 32) | file->dwLowDateTime;
  // Windows refuses times past the signed 64-bit range.
  if (v > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG kEpochDelta = 11644473600ull;  // seconds from 1601 to 1970
  ULONGLONG seconds = v / 10000000ull;
  // Signed, because times before 1970 come out negative. Example: 116444736000000000 is
  // 11644473600 seconds, which gives 0, the start of 1970.
  time_t t = static_cast<time_t>(static_cast<long long>(seconds) - static_cast<long long>(kEpochDelta));
  struct tm tm;
  if (!gmtime_r(&t, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Example: 12345678 steps are 1234 whole milliseconds, so 234 remain beside 1 second.
  ToSystemTime(tm, static_cast<unsigned>((v / 10000ull) % 1000ull), out);
  return TRUE;
}

// Gets the size by seeking to the end, so it needs nothing from a FileObject but Seek.
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  std::shared_ptr<kvwin::FileObject> f = kvwin::Lookup<kvwin::FileObject>(file);
  if (!f) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!size) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG at = 0, end = 0;
  if (!f->Seek(0, FILE_CURRENT, &at) || !f->Seek(0, FILE_END, &end)) return FALSE;
  // Puts the file pointer back where the caller had it.
  f->Seek(static_cast<LONGLONG>(at), FILE_BEGIN, &at);
  size->QuadPart = static_cast<LONGLONG>(end);
  return TRUE;
}
