// CreateFileW's access and share modes, transfers, the file pointer and
// the last error the file calls leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture.h"

namespace {

using conformance::TempFolder;

class Files : public TempFolder {
 protected:
  HANDLE Open(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(Path(L"f.bin").c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(Files, ShareModesDecideWhetherASecondOpenIsRefused) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
  const DWORD SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool refused;
  } cases[] = {
      {R, SR, R, SR, false},   {R, SR, W, SRW, true},  // a second writer while the first denies writing
      {W, SRW, W, SRW, false}, {W, SR, R, SR, true},   // the first writes, the second denies it
      {RW, SRW, RW, SRW, false}, {R, 0, R, SRW, true}, {RW, SRW, R, SR, true},
      {0, 0, RW, 0, false},    // an open without access takes no part
      {R, SRW, W, SRW, false},
  };
  ASSERT_TRUE(Make(L"f.bin"));
  for (const Case& c : cases) {
    HANDLE first = Open(c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(c.access2, c.share2);
    DWORD error = GetLastError();
    EXPECT_EQ(second == INVALID_HANDLE_VALUE, c.refused) << c.access1 << "/" << c.share1 << " then " << c.access2
                                                         << "/" << c.share2;
    if (c.refused) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
  }
}

TEST_F(Files, RefusedOpenLeavesTheFileAsItWas) {
  ASSERT_TRUE(Make(L"f.bin", "keep"));
  HANDLE first = Open(GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(first);
  EXPECT_EQ(Content(L"f.bin"), "keep");
}

TEST_F(Files, DispositionsAndTheirLastError) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opened;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},     {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},  {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},    {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    DeleteFileW(Path(L"f.bin").c_str());
    if (c.exists) {
      ASSERT_TRUE(Make(L"f.bin", "old"));
    }
    SetLastError(0xBEEF);
    HANDLE h = Open(GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opened) << c.disposition << (c.exists ? " existing" : " new");
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << (c.exists ? " existing" : " new");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A missing folder on the way is a missing path, not a missing file.
  HANDLE h = CreateFileW(Path(L"no\\f.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is not opened as a file.
  h = CreateFileW(folder_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, ShortAndZeroLengthTransfers) {
  HANDLE h = Open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 77;
  EXPECT_TRUE(WriteFile(h, "", 0, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(WriteFile(h, "abcdef", 6, &done, nullptr));
  EXPECT_EQ(done, 6u);

  LARGE_INTEGER at;
  at.QuadPart = 4;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  char buffer[16] = {0};
  done = 77;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &done, nullptr));  // short: what is left
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(buffer, done), "ef");
  done = 77;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &done, nullptr));  // at the end: success, nothing
  EXPECT_EQ(done, 0u);
  done = 77;
  EXPECT_TRUE(ReadFile(h, buffer, 0, &done, nullptr));
  EXPECT_EQ(done, 0u);
  CloseHandle(h);

  // The access the handle was opened with decides.
  h = Open(GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  h = Open(GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, FilePointerPastFourGibibytesOnASparseFile) {
  HANDLE h = Open(GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const LONGLONG beyond = 5LL * 1024 * 1024 * 1024 + 3;
  LARGE_INTEGER at, now;
  at.QuadPart = beyond;
  ASSERT_TRUE(SetFilePointerEx(h, at, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, beyond);
  // Past the end: reads find nothing, and the file has not grown.
  char byte = 0;
  DWORD done = 77;
  EXPECT_TRUE(ReadFile(h, &byte, 1, &done, nullptr));
  EXPECT_EQ(done, 0u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0);
  // A write there makes the file that long and lands where it was put.
  EXPECT_TRUE(WriteFile(h, "z", 1, &done, nullptr));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, beyond + 1);
  at.QuadPart = -1;
  ASSERT_TRUE(SetFilePointerEx(h, at, &now, FILE_END));
  EXPECT_EQ(now.QuadPart, beyond);
  EXPECT_TRUE(ReadFile(h, &byte, 1, &done, nullptr));
  EXPECT_EQ(byte, 'z');

  // The 32-bit call hands the high half back; a low half of all ones is a
  // position, told from a failure by the cleared error.
  LONG high = 1;
  SetLastError(0xBEEF);
  DWORD low = SetFilePointer(h, -1, &high, FILE_BEGIN);
  EXPECT_EQ(low, 0xFFFFFFFFu);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(GetLastError(), 0u);
  // Before the start is refused and leaves the pointer where it was.
  at.QuadPart = -0x200000000LL;
  EXPECT_FALSE(SetFilePointerEx(h, at, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  at.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, at, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, 0x1FFFFFFFFLL);
  CloseHandle(h);
}

TEST_F(Files, ReadOnlyFilesAreNotWrittenOrDeleted) {
  // Wine keeps read-only as the Unix write permission, which root is not
  // held to: under Wine as root the file is written.
  if (conformance::UnderWine()) GTEST_SKIP() << "Wine lets root write read-only files";
  ASSERT_TRUE(Make(L"f.bin", "keep"));
  ASSERT_TRUE(SetFileAttributesW(Path(L"f.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  for (DWORD disposition : {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(CREATE_ALWAYS),
                            static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    HANDLE h = Open(GENERIC_WRITE, 0, disposition);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_FALSE(DeleteFileW(Path(L"f.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE h = Open(GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Content(L"f.bin"), "keep");
}

TEST_F(Files, DeleteWaitsForEveryOpenToShareDeletion) {
  ASSERT_TRUE(Make(L"f.bin"));
  HANDLE h = Open(GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(Path(L"f.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(Path(L"f.bin").c_str()));
  EXPECT_FALSE(DeleteFileW(Path(L"f.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(Path(L"f.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
