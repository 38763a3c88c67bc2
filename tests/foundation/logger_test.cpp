// The log file as a user finds it after a run, on both targets.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv_format.h"
#include "logger.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh, empty current directory.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<TempWorkFolder>("kvlog_");
    dir_ = work_->path();
  }
  void TearDown() override {
    work_.reset();
  }

  // Reads in binary so that "\r\n" pairs arrive unchanged and can be compared byte for byte.
  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<TempWorkFolder> work_;
  fs::path dir_;
};

// "MM/DD/YY HH:MM:SS" rearranged so that string order is time order.
std::string Sortable(const std::string& stamp) {
  // For example "03/09/24 10:05:07" becomes "24030910:05:07": year, month and day come from
  // offsets 6, 0 and 3, and the time is taken whole from offset 9.
  return stamp.substr(6, 2) + stamp.substr(0, 2) + stamp.substr(3, 2) + stamp.substr(9, 8);
}

// Builds the same layout from a SYSTEMTIME, with the year cut to two digits, so that the two forms
// can be compared as strings.
std::string Sortable(const SYSTEMTIME& t) {
  return KvFormat("%02u%02u%02u%02u:%02u:%02u", static_cast<unsigned>(t.wYear % 100), static_cast<unsigned>(t.wMonth),
                  static_cast<unsigned>(t.wDay), static_cast<unsigned>(t.wHour), static_cast<unsigned>(t.wMinute),
                  static_cast<unsigned>(t.wSecond));
}

TEST_F(LoggerTest, DisabledLoggerTouchesNoFile) {
  CKvLogger logger(L"", FALSE);
  // A disabled logger carries the open error, yet its Log answers 0 and its name is that of the
  // base class.
  EXPECT_EQ(logger.GetLastError(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(logger.Log(L"ignored"), 0);
  EXPECT_EQ(logger.GetObjName(), "CKvBaseToLogger");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggerTest, DefaultNameIsEmptiedAndEachRunKeepsOnlyItsOwnLines) {
  {
    std::ofstream old("updater_log.txt", std::ios::binary);
    // This line is longer than the one logged next, so a file that was overwritten but not
    // truncated would still show its tail.
    old << "a much longer line left over from some earlier run\r\n";
  }
  {
    // The block ends the logger's life before the file is read and before the second run opens it.
    CKvLogger first(L"", TRUE);
    EXPECT_EQ(first.GetLastError(), 0);
    EXPECT_EQ(first.Log(L"first run"), 0);
  }
  std::string afterFirst = Bytes("updater_log.txt");
  EXPECT_EQ(afterFirst.find("earlier run"), std::string::npos);
  EXPECT_NE(afterFirst.find(": first run\r\n"), std::string::npos);

  {
    CKvLogger second(L"updater_log.txt", TRUE);
    second.Log(L"second run");
  }
  std::string afterSecond = Bytes("updater_log.txt");
  EXPECT_EQ(afterSecond.find("first run"), std::string::npos);
  EXPECT_NE(afterSecond.find(": second run\r\n"), std::string::npos);
}

// The flush of each line is seen through the host's file layer
// (logger_host_test.cpp).
TEST_F(LoggerTest, EachCallIsOneStampedLine) {
  SYSTEMTIME before, after;
  CKvLogger logger(L"run.log", TRUE);
  ::GetLocalTime(&before);
  logger.Log(L"");
  logger.Log(L"two\nparts");
  logger.Log(L"caf\u00e9 \u2603 \U0001F600.");
  ::GetLocalTime(&after);

  // Read while the logger still holds the file: every line is already out.
  std::string bytes = Bytes("run.log");
  // A line feed goes out as "\r\n", the accented letter as the single byte 0xE9, and the snowman
  // and the emoji as one '?' each, though the emoji takes two UTF-16 units.
  const std::string texts[] = {"", "two\r\nparts", "caf\xe9 ? ?."};
  size_t pos = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // 19 is the stamp's 17 characters plus ": "; the assert stops the test before substr could
    // throw on a short file.
    ASSERT_LE(pos + 19, bytes.size());
    std::string stamp = bytes.substr(pos, 17);
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[i])));
    EXPECT_EQ(stamp[2], '/');
    EXPECT_EQ(stamp[5], '/');
    EXPECT_EQ(stamp[8], ' ');
    EXPECT_EQ(stamp[11], ':');
    EXPECT_EQ(stamp[14], ':');
    // The stamp has whole seconds, so it may equal either bound; the comparison must allow
    // equality.
    EXPECT_LE(Sortable(before), Sortable(stamp));
    EXPECT_LE(Sortable(stamp), Sortable(after));
    EXPECT_EQ(bytes.substr(pos + 17, 2 + text.size() + 2), ": " + text + "\r\n");
    pos += 17 + 2 + text.size() + 2;
  }
  EXPECT_EQ(pos, bytes.size());
}

TEST_F(LoggerTest, FileThatCannotBeCreatedLeavesEveryLogAtMinusEleven) {
  CKvLogger logger(L"no_such_folder/run.log", TRUE);
  EXPECT_EQ(logger.GetLastError(), ERR_FIRMWARE_FILE_OPEN);
  // An open failure sticks: each call returns the code, unlike a failed write, which Log answers
  // with 0.
  EXPECT_EQ(logger.Log(L"lost"), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(logger.Log(L"lost again"), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggerTest, OpenLogRefusesOtherWritersButNotReaders) {
  CKvLogger logger(L"shared.log", TRUE);
  logger.Log(L"kept");

  // This open shares both reading and writing, so the refusal comes from the share mode the logger
  // opened the file with.
  HANDLE writer = ::CreateFileW(L"shared.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // A second instance logging to the same file gets nothing, and must not
  // have emptied the first one's log on the way.
  CKvLogger second(L"shared.log", TRUE);
  EXPECT_EQ(second.GetLastError(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(second.Log(L"refused"), ERR_FIRMWARE_FILE_OPEN);

  // The reader has to share writing, because the logger's write handle is still open; otherwise
  // this open would fail too.
  HANDLE reader = ::CreateFileW(L"shared.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[64] = {};
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(reader, buffer, sizeof(buffer), &read, NULL));
  ::CloseHandle(reader);
  EXPECT_NE(std::string(buffer, read).find(": kept\r\n"), std::string::npos);

  logger.Log(L"still writing");
  EXPECT_NE(Bytes("shared.log").find(": still writing\r\n"), std::string::npos);
}

TEST_F(LoggerTest, WriteThatFailsDropsTheLineAndTheRunGoesOn) {
  // Every write to this device fails as on a full disk. Wine shows the
  // Unix root as drive Z:.
  const wchar_t* full = fs::exists(L"Z:\\dev\\full") ? L"Z:\\dev\\full" : L"/dev/full";
  CKvLogger logger(full, TRUE);
  ASSERT_EQ(logger.GetLastError(), 0);
  EXPECT_EQ(logger.Log(L"dropped"), 0);
  EXPECT_EQ(logger.Log(L"dropped too"), 0);
  EXPECT_EQ(logger.GetLastError(), 0);
}

TEST_F(LoggerTest, LinesFromThreadsLoggingAtOnceStayWhole) {
  {
    CKvLogger logger(L"threads.log", TRUE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&logger, t] {
        // The text is 29 characters for these one-digit threads and three-digit line numbers,
        // which fixes the line length checked below.
        for (int i = 0; i < 200; ++i) logger.Log(CString(KvFormat(L"thread %d line %03d %s", t, i, L"-----------")));
      });
    for (std::thread& th : threads) th.join();
  }
  std::istringstream lines(Bytes("threads.log"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // 17 for the stamp, 2 for ": ", 29 of text and the '\r' that getline leaves make 49; two lines
    // mixed together would break the length or the ends.
    ASSERT_EQ(line.size(), 17u + 2 + 29 + 1) << line;
    EXPECT_EQ(line.substr(17, 9), ": thread ") << line;
    EXPECT_EQ(line.substr(line.size() - 12), "-----------\r") << line;
    ++count;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
