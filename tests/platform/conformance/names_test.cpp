// The calls on names the formatter and the licence-file save rely on:
// searches, copies, attributes, folders and the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <set>
#include <string>

#include "fixture.h"

namespace {

using conformance::TempFolder;
typedef std::set<std::wstring> Names;

// Takes its string by value, so the caller's copy stays as it was. The cast to wint_t gives
// towupper the type it is declared for, and its result is narrowed back.
std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return s;
}

class NameCalls : public TempFolder {};

// The expected names are sets because the order of a listing depends on the file system. The set
// for "*" holds no "." or "..", so Find has to leave those out.
TEST_F(NameCalls, FindFirstFileMatchesPatternsWithoutRegardToCase) {
  // The names differ in case, extension and length to tell the patterns apart: "a?.txt" takes
  // a1.txt but not Alpha.TXT, and "*.*" still takes README, which has no dot.
  for (const wchar_t* name : {L"Alpha.TXT", L"beta.txt", L"gamma.bin", L"README", L"a1.txt"}) ASSERT_TRUE(Make(name));
  ASSERT_TRUE(CreateDirectoryW(Path(L"Sub").c_str(), nullptr));
  struct Case {
    const wchar_t* pattern;
    Names found;
  } cases[] = {
      {L"*", {L"Alpha.TXT", L"beta.txt", L"gamma.bin", L"README", L"a1.txt", L"Sub"}},
      {L"*.*", {L"Alpha.TXT", L"beta.txt", L"gamma.bin", L"README", L"a1.txt", L"Sub"}},
      {L"*.txt", {L"Alpha.TXT", L"beta.txt", L"a1.txt"}},
      {L"A*", {L"Alpha.TXT", L"a1.txt"}},
      {L"a?.txt", {L"a1.txt"}},
      {L"readme", {L"README"}},
      {L"sub", {L"Sub"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.pattern), c.found) << c.pattern;

  DWORD error = 0;
  // Two failures are told apart: nothing matches in a folder that exists, or the folder part of
  // the pattern is itself missing.
  EXPECT_TRUE(Find(L"*.none", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(Find(L"missing\\*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The search ends with its own error.
  Find(L"*", &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
}

TEST_F(NameCalls, FindDataDescribesTheEntry) {
  // Five bytes of content, so the size below must be 5 in the low half and 0 in the high half.
  ASSERT_TRUE(Make(L"f.bin", "12345"));
  ASSERT_TRUE(CreateDirectoryW(Path(L"d").c_str(), nullptr));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Path(L"f.bin").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), L"f.bin");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // One step of the high half is 2^32 units of 100 ns, about seven minutes counted from 1601, so a
  // real write time cannot leave it zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  // A name without wildcards matches one entry, so the second step already ends the search. The
  // handle is still open then and has to be closed.
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  // Without a trailing "\\*" the search returns the folder's own entry, not what it contains.
  find = FindFirstFileW(Path(L"D").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(find);
  // A folder's search lists its dot entries too.
  Names all;
  find = FindFirstFileW(Path(L"d\\*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // FindFirstFileW has already filled in the first entry, so it is stored before the first step. A
  // plain while loop would lose it.
  do all.insert(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(all, Names({L".", L".."}));
}

// The steps share copy.dat: it is made from src.dat, withstands other.dat while protected, and is
// replaced once its attributes are cleared. Moving a step changes what the later ones find.
TEST_F(NameCalls, CopyFileTakesAttributesAndRefusesOrReplacesATarget) {
  ASSERT_TRUE(Make(L"src.dat", "licence"));
  // Used as a mask as well, so that other bits, such as ARCHIVE, do not affect the comparisons.
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  ASSERT_TRUE(SetFileAttributesW(Path(L"src.dat").c_str(), kept));
  EXPECT_EQ(GetFileAttributesW(Path(L"src.dat").c_str()) & kept, kept);

  EXPECT_TRUE(CopyFileW(Path(L"src.dat").c_str(), Path(L"copy.dat").c_str(), TRUE));
  EXPECT_EQ(Content(L"copy.dat"), "licence");
  EXPECT_EQ(GetFileAttributesW(Path(L"copy.dat").c_str()) & kept, kept);
  WIN32_FIND_DATAW a, b;
  HANDLE fa = FindFirstFileW(Path(L"src.dat").c_str(), &a);
  HANDLE fb = FindFirstFileW(Path(L"copy.dat").c_str(), &b);
  ASSERT_NE(fa, INVALID_HANDLE_VALUE);
  ASSERT_NE(fb, INVALID_HANDLE_VALUE);
  FindClose(fa);
  FindClose(fb);
  // A copy keeps its source's last write time instead of taking the time of copying. Both halves
  // must agree for the times to be equal.
  EXPECT_EQ(a.ftLastWriteTime.dwLowDateTime, b.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(a.ftLastWriteTime.dwHighDateTime, b.ftLastWriteTime.dwHighDateTime);

  ASSERT_TRUE(Make(L"other.dat", "other"));
  // COPY.dat names the existing copy.dat, since case does not count, so failIfExists refuses it.
  EXPECT_FALSE(CopyFileW(Path(L"other.dat").c_str(), Path(L"COPY.dat").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Without failIfExists a read-only target still stands. Wine keeps
  // read-only as the Unix write permission, which root is not held to.
  if (!conformance::UnderWine()) {
    EXPECT_FALSE(CopyFileW(Path(L"other.dat").c_str(), Path(L"copy.dat").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Content(L"copy.dat"), "licence");
  }
  // Both bits have to go: a read-only or hidden target makes CopyFileW fail even when replacing is
  // allowed.
  ASSERT_TRUE(SetFileAttributesW(Path(L"copy.dat").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(CopyFileW(Path(L"other.dat").c_str(), Path(L"copy.dat").c_str(), FALSE));
  EXPECT_EQ(Content(L"copy.dat"), "other");
  // The replaced file takes the attributes of other.dat, which has neither bit, as well as its
  // content.
  EXPECT_EQ(GetFileAttributesW(Path(L"copy.dat").c_str()) & kept, 0u);

  // A missing source must fail without leaving an empty target behind, which the last check
  // confirms.
  EXPECT_FALSE(CopyFileW(Path(L"none.dat").c_str(), Path(L"x.dat").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(Path(L"x.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each row replaces the whole attribute set, so no bit of the row before may remain. The same file
// serves all rows.
TEST_F(NameCalls, AttributesRoundTrip) {
  ASSERT_TRUE(Make(L"f.bin"));
  const std::wstring f = Path(L"f.bin");
  // Wine reports every file as ARCHIVE, whatever was set; Windows keeps the
  // bit as set, and NORMAL alone clears them all.
  const bool archiveKept = !conformance::UnderWine();
  struct Case {
    DWORD set, read;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetFileAttributesW(f.c_str(), c.set));
    DWORD read = GetFileAttributesW(f.c_str());
    if (archiveKept) {
      EXPECT_EQ(read, c.read) << c.set;
    } else {
      // ARCHIVE and NORMAL are masked out here. For the last row, ARCHIVE | READONLY is 0x21 and
      // the mask is 0x07, so only 0x01 is compared; for NORMAL, 0x80, both sides become 0.
      const DWORD bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      EXPECT_EQ(read & bits, c.read & bits) << c.set;
    }
  }
  // The last row leaves the file read-only, and a read-only file cannot be deleted on Windows
  // until the bit is cleared.
  SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(folder_.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(SetFileAttributesW(Path(L"none").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(NameCalls, FoldersAreMadeAndRemoved) {
  const std::wstring d = Path(L"Data");
  EXPECT_TRUE(CreateDirectoryW(d.c_str(), nullptr));
  // The same name in another case is the same folder, so it counts as existing.
  EXPECT_FALSE(CreateDirectoryW(Path(L"DATA").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // CreateDirectoryW makes only the last part of a path, so a missing parent is a path error.
  EXPECT_FALSE(CreateDirectoryW(Path(L"none\\x").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(Make(L"Data\\inner.txt"));
  // The folder must be refused while inner.txt is in it. The calls up to the DeleteFileW of that
  // file must all fail, or the later removals would have nothing to work on.
  EXPECT_FALSE(RemoveDirectoryW(d.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(Path(L"Data\\inner.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(DeleteFileW(d.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(Path(L"data\\INNER.TXT").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(Path(L"data").c_str()));
  // The parent still exists and only the last name is gone, hence the file error and not the path
  // error.
  EXPECT_FALSE(RemoveDirectoryW(d.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The current folder belongs to the whole process, so it is read first and put back at the end.
TEST_F(NameCalls, CurrentFolderWithShortBuffersAndRelativeNames) {
  // A call that lacks room returns the size with the terminator, a successful one the length
  // without it. For "C:\\Temp" that is 8, then 7.
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  ASSERT_GT(needed, 1u);
  std::wstring before(needed, L'\0');
  ASSERT_EQ(GetCurrentDirectoryW(needed, &before[0]), needed - 1);
  before.resize(needed - 1);

  ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
  DWORD length = GetCurrentDirectoryW(0, nullptr) - 1;
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  // Too short by one: the terminator counts, the buffer is left alone.
  std::wstring exact(length, L'#');
  EXPECT_EQ(GetCurrentDirectoryW(length, &exact[0]), length + 1);
  EXPECT_EQ(GetCurrentDirectoryW(4, small), length + 1);
  std::wstring now(length + 1, L'\0');
  ASSERT_EQ(GetCurrentDirectoryW(length + 1, &now[0]), length);
  now.resize(length);
  std::wstring wanted = folder_;
  // The system may report the path in another case than it was set with, so both sides are folded.
  EXPECT_EQ(Upper(now), Upper(wanted));

  // Relative names are found from there.
  ASSERT_TRUE(Make(L"here.txt", "here"));
  EXPECT_NE(GetFileAttributesW(L"here.txt"), INVALID_FILE_ATTRIBUTES);
  HANDLE h = CreateFileW(L"HERE.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  EXPECT_FALSE(SetCurrentDirectoryW(Path(L"here.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // Windows keeps the current folder open, so the test folder could not be removed while it is
  // still current.
  EXPECT_TRUE(SetCurrentDirectoryW(before.c_str()));
}

TEST_F(NameCalls, TempPathEndsInASeparatorAndReportsItsSize) {
  DWORD needed = GetTempPathW(0, nullptr);
  ASSERT_GT(needed, 1u);
  std::wstring path(needed, L'\0');
  ASSERT_EQ(GetTempPathW(needed, &path[0]), needed - 1);
  path.resize(needed - 1);
  EXPECT_EQ(path.back(), L'\\');
  wchar_t tiny[2];
  // On a short buffer the result is the size needed, terminator included. A caller sees the
  // failure by a result larger than the size it passed.
  EXPECT_EQ(GetTempPathW(2, tiny), needed);
}

}  // namespace
