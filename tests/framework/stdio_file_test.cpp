// The Win32 file calls the file classes stand on, checked on both targets so
// that the host layer answers as Windows (here: Wine) does.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own with f.bin holding the ten bytes 0123456789. The sizes and
// offsets the tests expect count from those ten bytes.
class FileCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the clock ticks together keep the folders of different tests and
    // repeated runs apart.
    dir_ = fs::temp_directory_path() /
           (std::string("kvfile_") + info->name() + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    name_ = (dir_ / "f.bin").wstring();
    std::ofstream(dir_ / "f.bin", std::ios::binary) << "0123456789";
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  HANDLE Open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition) {
    return ::CreateFileW(name.c_str(), access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
  }

  fs::path dir_;
  std::wstring name_;
};

const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
const DWORD SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The check runs in both directions: share1 must permit access2, and share2 must permit access1.
// In the third row share1 permits the reading, but the first handle writes and share2 is only SR,
// so the second open still fails.
TEST_F(FileCallsTest, SecondOpenIsCheckedAgainstTheFirstBothWays) {
  struct Case {
    DWORD access1, share1, access2, share2;
    bool allowed;
  } cases[] = {
      {W, SR, R, SRW, true},        // the log and a reader
      {W, SR, W, SRW, false},       // the log and a second writer
      {W, SR, R, SR, false},        // a reader that denies the log's writing
      {R, SR, R, SR, true},
      {R, SRW, R | W, SRW, true},
      {R, 0, R, SRW, false},
      {0, 0, R | W, 0, true},       // an attribute-only open takes no part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
    HANDLE first = Open(name_, c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(name_, c.access2, c.share2, OPEN_EXISTING);
    if (c.allowed) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      // Read before the CloseHandle calls below, which could replace the last error.
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
    ::CloseHandle(first);
  }
  // Closing the last handle lifts the restriction.
  HANDLE again = Open(name_, W, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  ::CloseHandle(again);
}

TEST_F(FileCallsTest, OpenErrorsTellFileFromFolder) {
  struct Case {
    const wchar_t* leaf;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {L"missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {L"missing\\x.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {L"missing\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {L"f.bin", CREATE_NEW, ERROR_FILE_EXISTS},
      {L"", OPEN_EXISTING, ERROR_ACCESS_DENIED},  // the folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << fs::path(c.leaf).string() << " " << c.disposition);
    std::wstring name = dir_.wstring() + L"\\" + c.leaf;
    // An empty leaf would leave a trailing backslash, so the folder's plain path is used for that
    // row.
    if (!*c.leaf) name = dir_.wstring();
    EXPECT_EQ(Open(name, W, 0, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), c.error);
  }
  HANDLE h = Open(name_, W, 0, CREATE_ALWAYS);
  // CREATE_ALWAYS succeeds on an existing file and still sets this error, so the last error alone
  // does not mean failure. The size of 0 below shows that the ten old bytes are gone.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ::CloseHandle(h);
  EXPECT_EQ(fs::file_size(dir_ / "f.bin"), 0u);
}

TEST_F(FileCallsTest, PointerReadAndWriteFollowTheHandle) {
  HANDLE h = Open(name_, R | W, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::SetFilePointer(h, 0, NULL, FILE_END), 10u);
  DWORD done = 0;
  EXPECT_TRUE(::WriteFile(h, "ab", 2, &done, NULL));
  EXPECT_EQ(done, 2u);
  // The write left the pointer at 12, so -20 would land at -8 and is refused. The pointer must
  // stay at 12, which the next move shows: 12 - 3 is 9.
  EXPECT_EQ(::SetFilePointer(h, -20, NULL, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(::SetFilePointer(h, -3, NULL, FILE_CURRENT), 9u);
  char buffer[8] = {};
  EXPECT_TRUE(::ReadFile(h, buffer, sizeof(buffer), &done, NULL));
  // The file now holds 0123456789ab. From offset 9 only three of the eight bytes asked for remain,
  // and the short read counts as success.
  EXPECT_EQ(std::string(buffer, done), "9ab");
  EXPECT_TRUE(::ReadFile(h, buffer, sizeof(buffer), &done, NULL));  // end of file
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(::FlushFileBuffers(h));
  ::CloseHandle(h);

  HANDLE writeOnly = Open(name_, W, 0, OPEN_EXISTING);
  EXPECT_FALSE(::ReadFile(writeOnly, buffer, sizeof(buffer), &done, NULL));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::CloseHandle(writeOnly);
  // Uses the closed handle on purpose. Nothing may be opened between the close and this call,
  // since a new handle could get the same value and the write could then succeed.
  EXPECT_FALSE(::WriteFile(writeOnly, "x", 1, &done, NULL));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
