// The log file over the host's file layer, which can make a write fail and
// counts the flushes that reach the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "logger.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own log path and resets the machine before and after, so an injected write
// failure or a flush count can't leak into the next test.
class LoggerOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    kvsim::Machine::Get().Reset();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name plus clock ticks keep the folders of repeated runs apart.
    dir_ = fs::temp_directory_path() /
           (std::string("kvloghost_") + info->name() + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    path_ = dir_ / "run.log";
  }
  void TearDown() override {
    kvsim::Machine::Get().Reset();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Text() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(LoggerOnTheHost, FailedWriteDropsItsLineAndTheNextLineReachesTheFile) {
  CKvLogger logger(path_.wstring().c_str(), TRUE);
  ASSERT_EQ(logger.GetLastError(), 0);
  EXPECT_EQ(logger.Log(L"before"), 0);
  kvsim::Machine::Get().FailFileWrites(1);
  // Log still returns 0 for the lost line: a failed write isn't reported to the caller.
  EXPECT_EQ(logger.Log(L"dropped"), 0);
  EXPECT_EQ(logger.Log(L"after"), 0);

  std::string text = Text();
  EXPECT_NE(text.find(": before\r\n"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find(": after\r\n"), std::string::npos) << text;
  // Two lines of 17 stamp characters, ": " and "\r\n", plus 6 for "before" and 5 for "after", make
  // 53 bytes; a partial piece of the dropped line would show up here.
  EXPECT_EQ(text.size(), 2 * (17 + 2 + 2) + 6 + 5);
}

TEST_F(LoggerOnTheHost, EveryLineIsFlushedAsItIsLogged) {
  CKvLogger logger(path_.wstring().c_str(), TRUE);
  ASSERT_EQ(logger.GetLastError(), 0);
  for (int i = 0; i < 3; ++i) {
    // Taking the count anew for each line pins the rise to exactly one flush per Log call.
    uint64_t before = kvsim::Machine::Get().GetFileFlushes();
    EXPECT_EQ(logger.Log(L"line"), 0);
    EXPECT_EQ(kvsim::Machine::Get().GetFileFlushes(), before + 1) << "line " << i;
  }
  // A line that never reached the file has nothing to flush.
  uint64_t before = kvsim::Machine::Get().GetFileFlushes();
  kvsim::Machine::Get().FailFileWrites(1);
  logger.Log(L"dropped");
  EXPECT_EQ(kvsim::Machine::Get().GetFileFlushes(), before);
}

}  // namespace
