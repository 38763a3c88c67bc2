// The system-box path on the host: the flags and captions as the host's box
// recorded them, the scripted answers, and a box answered at a
// pseudo-terminal as a person would; a report handed from another thread
// to a window, freed whether the window shows it or goes first.
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "dialog_ids.h"
#include "machine.h"
#include "message_box.h"
#include "user32_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef KV_TEST_ALLOCATION_HOOKS
// The sanitizer runtime's, declared here: not every compiler ships its header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                        void (*onFree)(const volatile void*));
#endif

namespace {

class SystemBox : public ::testing::Test {
 protected:
  void SetUp() override { kvwin::TakeMessageBoxRecords(); }
  void TearDown() override { kvsim::Machine::Get().SetMessageBoxAnswers({}); }
  kvwin::MessageBoxRecord Only() {
    auto records = kvwin::TakeMessageBoxRecords();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? kvwin::MessageBoxRecord{} : records[0];
  }
  TestApp app_;
};

TEST_F(SystemBox, MessagesWithoutDetailsCarryTheirTypesCaptionAndFlags) {
  const struct {
    int type;
    const wchar_t* caption;
    UINT flags;
    int result;
  } cases[] = {{0, L"Error", MB_ICONHAND, IDOK},
               {1, L"", 0, IDOK},
               {2, L"Information", MB_ICONASTERISK, IDOK},
               {3, L"Warning", MB_ICONEXCLAMATION, IDOK},
               {4, L"Option", MB_ICONQUESTION | MB_YESNO, IDYES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ShowMessage(c.type, L"Text of the box", L"", nullptr), c.result);
    kvwin::MessageBoxRecord r = Only();
    EXPECT_EQ(r.caption, c.caption);
    EXPECT_EQ(r.type, c.flags);
    EXPECT_EQ(r.text, L"Text of the box");
    EXPECT_EQ(r.owner, nullptr);
  }
}

TEST_F(SystemBox, PlainQuestionTakesTheScriptedAnswers) {
  kvsim::Machine::Get().SetMessageBoxAnswers({"no", "yes"});
  EXPECT_EQ(ShowPlainMessageBox(4, L"Go on?", nullptr), IDNO);
  EXPECT_EQ(ShowPlainMessageBox(4, L"Go on?", nullptr), IDYES);
  // No answer left: the default button.
  EXPECT_EQ(ShowPlainMessageBox(4, L"Go on?", nullptr), IDYES);
  auto records = kvwin::TakeMessageBoxRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].result, IDNO);
  EXPECT_EQ(records[1].result, IDYES);
}

TEST_F(SystemBox, NotConnectedAtStartIsAWarningAndOthersAreErrors) {
  app_.ReportError(ERR_NOT_CONNECTED_START, nullptr, FALSE);
  kvwin::MessageBoxRecord warning = Only();
  EXPECT_EQ(warning.type, static_cast<UINT>(MB_ICONEXCLAMATION));
  EXPECT_EQ(warning.caption, L"Warning");
  CString text, detail;
  app_.FormatErrorMessage(ERR_NOT_CONNECTED_START, text, detail, FALSE);
  EXPECT_EQ(warning.text, static_cast<const wchar_t*>(text));
  app_.ReportError(ERR_FIRMWARE_FILE_READ, nullptr, FALSE);
  EXPECT_EQ(Only().type, static_cast<UINT>(MB_ICONHAND));
  // Logged only: no box.
  app_.ReportError(ERR_FIRMWARE_FILE_READ, nullptr, TRUE);
  EXPECT_TRUE(kvwin::TakeMessageBoxRecords().empty());
}

// What the run passes on without it being a failure the user must answer.
TEST_F(SystemBox, QuietCodesShowNoBox) {
  for (ErrorCode code :
       {ERR_SUCCESS, ERR_DEVICE_NOT_INITIALIZED, ERR_MEDIA_NOT_INITIALIZED, ERR_NOT_CONNECTED_VERSIONS}) {
    SCOPED_TRACE(code);
    app_.ReportError(code, nullptr, FALSE);
    EXPECT_TRUE(kvwin::TakeMessageBoxRecords().empty());
  }
}

// Standard input and output on the slave side of a pseudo-terminal while
// the test writes the keys on the master side.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    std::fflush(stdout);
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    Restore();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return savedIn_ >= 0; }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // What the terminal showed so far: the boxes, the prompts and the echo.
  std::string Screen() {
    std::fflush(stdout);
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof(buffer))) > 0) screen_.append(buffer, static_cast<size_t>(n));
    return screen_;
  }
  void Restore() {
    if (savedIn_ < 0) return;
    std::fflush(stdout);
    dup2(savedIn_, STDIN_FILENO);
    dup2(savedOut_, STDOUT_FILENO);
    close(savedIn_);
    close(savedOut_);
    savedIn_ = savedOut_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1, savedIn_ = -1, savedOut_ = -1;
  std::string screen_;
};

TEST_F(SystemBox, APersonAnswersAtTheTerminalWithYNAndEnter) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Ready());
  // A key the box does not know asks again.
  terminal.Type("y\nn\n\nx\nN\n");
  int yes = ShowPlainMessageBox(4, L"Keep the files?", nullptr);
  int no = ShowPlainMessageBox(4, L"Keep the files?", nullptr);
  int enter = ShowPlainMessageBox(4, L"Keep the files?", nullptr);
  int again = ShowPlainMessageBox(4, L"Keep the files?", nullptr);
  std::string screen = terminal.Screen();
  terminal.Restore();
  EXPECT_EQ(yes, IDYES);
  EXPECT_EQ(no, IDNO);
  EXPECT_EQ(enter, IDYES);  // Enter takes the default button
  EXPECT_EQ(again, IDNO);
  EXPECT_NE(screen.find("+-- Option (question)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("| Keep the files?"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[Yes] [No]"), std::string::npos) << screen;
  size_t prompts = 0;
  for (size_t at = screen.find("Answer (y/n, Enter = Yes): "); at != std::string::npos;
       at = screen.find("Answer (y/n, Enter = Yes): ", at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 5u);
  // Answered at the keyboard: nothing of the script was taken.
  EXPECT_EQ(kvsim::Machine::Get().TakeMessageBoxAnswer(), "");
}

TEST_F(SystemBox, EndedTerminalInputTakesTheDefaultButton) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Ready());
  terminal.Type("\x04");  // end of input at the start of a line
  int r = ShowPlainMessageBox(4, L"Keep the files?", nullptr);
  std::string screen = terminal.Screen();
  terminal.Restore();
  EXPECT_EQ(r, IDYES);
  EXPECT_NE(screen.find("(input ended: Yes)"), std::string::npos) << screen;
}

#ifdef KV_TEST_ALLOCATION_HOOKS
// The blocks of a report's size that a watched thread allocates, until
// they are freed.
thread_local bool t_watched = false;
const int kMaxBlocks = 16;
std::atomic<const volatile void*> g_blocks[kMaxBlocks];
std::atomic<int> g_allocated{0};

void OnAllocate(const volatile void* block, size_t size) {
  if (!t_watched || size != sizeof(CKvHandedOverReport)) return;
  int at = g_allocated++;
  if (at < kMaxBlocks) g_blocks[at] = block;
}

void OnFree(const volatile void* block) {
  for (auto& b : g_blocks) {
    const volatile void* expected = block;
    if (block) b.compare_exchange_strong(expected, nullptr);
  }
}

int LiveBlocks() {
  int n = 0;
  for (auto& b : g_blocks) n += b.load() != nullptr;
  return n;
}

// Reported to by another thread: while it is open, or as it goes, after
// its own clean-up has run.
class ReportedDialog : public CKvUpdaterDlg {
 public:
  using CKvUpdaterDlg::CKvUpdaterDlg;
  void ReportFromAnotherThread() {
    std::thread([this] {
      t_watched = true;
      KvGetApp()->ReportError(ERR_NOT_CONNECTED_START, this, FALSE);
      t_watched = false;
    }).join();
  }
  void OnDestroy() override {
    CKvUpdaterDlg::OnDestroy();
    if (reportAsItGoes) ReportFromAnotherThread();
  }
  bool reportAsItGoes = false;
};

TEST(HandedOverReport, IsFreedWhetherShownOrItsWindowWentFirst) {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
  ASSERT_TRUE(hooked);
  for (bool windowGoesFirst : {false, true}) {
    SCOPED_TRACE(windowGoesFirst ? "window goes first" : "shown");
    for (auto& b : g_blocks) b = nullptr;
    g_allocated = 0;
    {
      TestApp app;
      app.GetConfig()->SetResource(app.GetResource());
      ReportedDialog dlg(CKvUpdaterDlg::LAYOUT_MINIMAL, app.GetUpdater());
      ASSERT_TRUE(dlg.Create(IDD_UPDATER_MINIMAL));
      ASSERT_TRUE(WaitForSearch(dlg));
      kvwin::TakeMessageBoxRecords();
      if (windowGoesFirst) {
        dlg.reportAsItGoes = true;
      } else {
        dlg.ReportFromAnotherThread();
        ASSERT_TRUE(PumpUntil([] { return !kvwin::TakeMessageBoxRecords().empty(); }, 10000));
      }
      dlg.DestroyWindow();
    }
    EXPECT_GE(g_allocated.load(), 1);
    EXPECT_LE(g_allocated.load(), kMaxBlocks);
    EXPECT_EQ(LiveBlocks(), 0);
  }
}
#else
TEST(HandedOverReport, IsFreedWhetherShownOrItsWindowWentFirst) {
  GTEST_SKIP() << "the allocation hooks come with the address sanitizer";
}
#endif

}  // namespace
