#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fw_component.h"
#include "temp_folder.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<u8> Bytes;

// Rows of the built-in drive table used here.
const u8 kDataRow = 0;
const u8 kAppRow = 3;
const u8 kUpdaterRow = 6;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kMarker = {0x1A, 'K', 'V', 'R', 'X'};

// A 96-byte header: signatures at 20 and 52, six BCD version fields from
// versionAt (each its first two bytes, most significant digits first) and a
// flags word at 26.
Bytes Header(const char* sig20, const char* sig52, u32 versionAt, const u8 (&bcd)[6][2], u16 flags) {
  Bytes h(96, 0x00);
  std::memcpy(&h[20], sig20, 4);
  if (sig52) std::memcpy(&h[52], sig52, 4);
  for (int i = 0; i < 6; ++i) {
    h[versionAt + 4 * i] = bcd[i][0];
    h[versionAt + 4 * i + 1] = bcd[i][1];
    h[versionAt + 4 * i + 2] = 0x99;  // never read
    h[versionAt + 4 * i + 3] = 0x99;
  }
  h[26] = static_cast<u8>(flags & 0xFF);
  h[27] = static_cast<u8>(flags >> 8);
  return h;
}

const u8 kBcd[6][2] = {{0x01, 0x02}, {0x00, 0x34}, {0x00, 0x05}, {0x12, 0x34}, {0x00, 0x00}, {0x09, 0x99}};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 7 + 3);
  return b;
}

// Each test runs in a fresh, empty current directory, where the component
// looks for the table's file names.
class FwComponentTest : public ::testing::Test {
 protected:
  FwComponentTest() : updater_(&config_, "CKvUpdater") {}

  void SetUp() override {
    work_ = std::make_unique<TempWorkFolder>("kvfw_");
    dir_ = work_->path();
  }
  void TearDown() override {
    work_.reset();
  }

  static void Write(const char* name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static Bytes Image(CKvFwComponent& c) {
    Bytes b(static_cast<size_t>(c.GetSize()));
    if (!b.empty()) {
      EXPECT_EQ(c.GetBytes(0, static_cast<u32>(b.size()), b.data()), ERR_SUCCESS);
    }
    return b;
  }

  static std::wstring Product(CKvFwComponent& c) {
    CKvVersionInfo v("v");
    c.GetProductVersion(&v);
    return v.ToString();
  }
  static std::wstring Component(CKvFwComponent& c) {
    CKvVersionInfo v("v");
    c.GetComponentVersion(&v);
    return v.ToString();
  }

  CKvConfigInfo config_;
  CKvUpdater updater_;
  std::unique_ptr<TempWorkFolder> work_;
  fs::path dir_;
};

TEST_F(FwComponentTest, TextHeadedFileGivesVersionsAndTheBytesAfterTheMarker) {
  // Longer than 3072 bytes on an application row: text images are never
  // descrambled. A second marker inside the data stays part of it.
  Bytes data = Cat(Pattern(4000), kMarker);
  Write("firmware.qd", Cat(Cat(Text("Product Version: 1.2.3\nComponent Version: 4.5.6\n"), kMarker), data));
  CKvFwComponent c(&updater_, kAppRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(c.GetFormat(), FW_FORMAT_TEXT_IMAGE);
  EXPECT_EQ(c.GetVersionState(), 2);
  EXPECT_EQ(Product(c), L"001.002.003");
  EXPECT_EQ(Component(c), L"004.005.006");
  EXPECT_EQ(Image(c), data);
  EXPECT_EQ(c.IsSourceOpen(), 1);
  EXPECT_EQ(c.IsFromResource(), 0);
  EXPECT_EQ(c.GetFileName(), "firmware.qd");
  // Held open, the file can still be read and written by others.
  HANDLE other = CreateFileW(L"firmware.qd", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_EQ(updater_.m_error->GetName(), "CKvFwComponent");
  EXPECT_EQ(updater_.m_error->GetError(), ERR_SUCCESS);
  EXPECT_EQ(updater_.m_error->GetDriveIndex(), kAppRow);
}

struct TextCase {
  const char* header;
  const wchar_t* product;
  const wchar_t* component;
  int versionState;
};

class TextHeaderTest : public FwComponentTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextHeaderTest, VersionLines) {
  Write("updater.qd", Cat(Cat(Text(GetParam().header), kMarker), Text("DATA")));
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(c.GetFormat(), FW_FORMAT_TEXT_IMAGE);
  EXPECT_EQ(Image(c), Text("DATA"));
  EXPECT_EQ(Product(c), GetParam().product);
  EXPECT_EQ(Component(c), GetParam().component);
  EXPECT_EQ(c.GetVersionState(), GetParam().versionState);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextHeaderTest,
    ::testing::Values(
        // Lines in either order, CRLF endings, text around the keys.
        TextCase{"Component Version: 4.5.6\r\nxx Product Version:  10.20.30 yy\r\n", L"010.020.030", L"004.005.006", 2},
        // Numbers missing stay 0; larger ones are cut to 16 bits.
        TextCase{"Product Version: 7\nComponent Version: 70000.1.\n", L"007.000.000", L"4464.001.000", 2},
        // Only one line: the header still counts as text and the marker is looked for.
        TextCase{"Product Version: 1.1.1\n", L"001.001.001", L"000.000.000", 0},
        TextCase{"Component Version: 2.2.2", L"000.000.000", L"002.002.002", 1},
        // A line of 79 characters is still read.
        TextCase{"012345678901234567890123456789012345678901234567890123456789012345678901234567x\n"
                 "Product Version: 3.2.1\nComponent Version: 1.2.3\n",
                 L"003.002.001", L"001.002.003", 2},
        // The scan stops once both are known.
        TextCase{"Product Version: 1.0.0\nComponent Version: 2.0.0\nProduct Version: 9.9.9\n", L"001.000.000",
                 L"002.000.000", 2}));

TEST_F(FwComponentTest, TextHeaderWithoutMarkerIsAReadError) {
  Write("firmware.qd", Text("Product Version: 1.2.3\nComponent Version: 4.5.6\nno marker \x1AKVR"));
  CKvFwComponent c(&updater_, kAppRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_FIRMWARE_FILE_READ);
  EXPECT_EQ(c.GetSize(), 0u);
  EXPECT_EQ(updater_.m_error->GetError(), ERR_FIRMWARE_FILE_READ);
  EXPECT_EQ(updater_.m_error->GetDriveIndex(), kAppRow);
  u8 b = 0;
  EXPECT_EQ(c.GetBytes(0, 1, &b), ERR_FIRMWARE_FILE_OPEN);  // no image to read
}

TEST_F(FwComponentTest, FileWithoutSignatureOrVersionLineIsTakenWhole) {
  // A long first line ends the text scan before any version line, and so
  // does binary data: either way the file is a plain image, unless it is
  // text up to a marker (below).
  Bytes longLine = Text(std::string(80, 'x') + "\nProduct Version: 1.2.3\n");
  Bytes binaryThenMarker = Cat(Cat(Bytes{0x00, 0x01}, Text("no version here\n")), kMarker);
  for (const Bytes& file : {Pattern(300), longLine, binaryThenMarker, Bytes(), Text("tiny")}) {
    Write("updater.qd", file);
    CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
    EXPECT_EQ(c.GetLastError(), ERR_SUCCESS);
    EXPECT_EQ(c.GetFormat(), FW_FORMAT_RAW);
    EXPECT_EQ(c.GetVersionState(), 3);
    EXPECT_EQ(Image(c), file);
  }
}

TEST_F(FwComponentTest, TextUpToAMarkerWithoutVersionLinesIsADamagedTextHeader) {
  // Loaded whole, the text header would be flashed as firmware.
  const Bytes data = Pattern(64);
  for (const Bytes& head : {Text(std::string(100, 'x') + "\nProduct Version: 1.2.3\n"),
                            Text("Version lines lost\r\n\tindented\r\n"), Bytes()}) {
    Write("updater.qd", Cat(Cat(head, kMarker), data));
    CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
    EXPECT_EQ(c.GetLastError(), ERR_FIRMWARE_FILE_READ);
    EXPECT_EQ(c.GetSize(), 0u);
  }
}

TEST_F(FwComponentTest, ImageOfFourGibibytesIsRefused) {
  // Sparse on the host's file systems: nothing is really written.
  {
    std::ofstream f("updater.qd", std::ios::binary);
  }
  std::error_code ec;
  fs::resize_file("updater.qd", 0x100000000ull, ec);
  if (ec) GTEST_SKIP() << "no sparse 4 GiB file here";
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_FIRMWARE_FILE_READ);
  EXPECT_EQ(c.GetSize(), 0u);
}

struct HeaderCase {
  const char* sig20;
  const char* sig52;
  u32 versionAt;
};

class HeaderTest : public FwComponentTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, HeaderImageIsTakenWholeWithItsBcdVersions) {
  const HeaderCase& p = GetParam();
  Bytes file = Cat(Header(p.sig20, p.sig52, p.versionAt, kBcd, 0x0123), Pattern(500));
  Write("updater.qd", file);
  config_.m_firmwareHeaderFlags = 0;
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(c.GetFormat(), FW_FORMAT_RAW);
  EXPECT_EQ(c.GetVersionState(), 2);
  EXPECT_EQ(Product(c), L"102.034.005");
  EXPECT_EQ(Component(c), L"1234.000.999");
  EXPECT_EQ(Image(c), file);
  EXPECT_EQ(config_.m_firmwareHeaderFlags, 0u);  // never from the updater row
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest,
                         ::testing::Values(HeaderCase{"KVRX", "wbrn", 64}, HeaderCase{"KVRX", nullptr, 24},
                                           HeaderCase{"RSRC", nullptr, 24},
                                           // "wbrn" only counts after "KVRX".
                                           HeaderCase{"RSRC", "wbrn", 24}));

TEST_F(FwComponentTest, ExtendedHeaderOfAnApplicationRowSetsTheFlags) {
  Bytes ext = Cat(Header("KVRX", "wbrn", 64, kBcd, 0x0100), Pattern(10));
  Write("firmware.qd", ext);
  Write("updater.qd", Cat(Header("KVRX", "wbrn", 64, kBcd, 0x0002), Pattern(10)));
  config_.m_firmwareHeaderFlags = 0;
  CKvFwComponent app(&updater_, kAppRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(config_.m_firmwareHeaderFlags, 0x0100);
  CKvFwComponent updaterImage(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(config_.m_firmwareHeaderFlags, 0x0100);
  // A plain header image leaves them alone too.
  Write("firmware.qd", Cat(Header("KVRX", nullptr, 24, kBcd, 0x0040), Pattern(10)));
  CKvFwComponent plain(&updater_, kAppRow + 1, 0x0409, "CKvFwComponent");
  EXPECT_EQ(config_.m_firmwareHeaderFlags, 0x0100);
}

TEST_F(FwComponentTest, ApplicationRowsDescrambleFromByte3072) {
  for (size_t size : {size_t(3072), size_t(3075)}) {
    Bytes file = Cat(Header("KVRX", "wbrn", 64, kBcd, 0), Pattern(size - 96));
    Write("firmware.qd", file);
    Write("updater.qd", file);
    Bytes expected = file;
    for (size_t i = FW_DESCRAMBLE_START; i < expected.size(); ++i) {
      expected[i] = static_cast<u8>(FW_DESCRAMBLE_KEY - expected[i]);
    }
    for (u8 row : {u8(3), u8(4), u8(5)}) {
      CKvFwComponent app(&updater_, row, 0x0409, "CKvFwComponent");
      EXPECT_EQ(Image(app), expected) << size << " row " << int(row);
    }
    CKvFwComponent other(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
    EXPECT_EQ(Image(other), file) << size;
  }
}

TEST_F(FwComponentTest, MissingFileLeavesNoImageAndNoError) {
  CKvFwComponent c(&updater_, kAppRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(c.IsSourceOpen(), 0);
  EXPECT_EQ(c.GetFormat(), FW_FORMAT_TEXT);
  EXPECT_EQ(c.GetSize(), 0u);
  EXPECT_EQ(updater_.m_error->GetDriveIndex(), kAppRow);
  EXPECT_EQ(c.Open(), ERR_FIRMWARE_FILE_OPEN);
  CKvByteArray out(4, "CKvByteArray");
  EXPECT_EQ(c.GetData(0, 4, &out), ERR_FIRMWARE_FILE_OPEN);

  // Once the file is there a new Open finds it; without local files it is
  // not looked at (and firmware.qd is not bound).
  Write("firmware.qd", Pattern(20));
  EXPECT_EQ(c.Open(), ERR_SUCCESS);
  EXPECT_EQ(c.GetSize(), 20u);
  config_.SetUseLocalFiles(0);
  EXPECT_EQ(c.Open(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(c.GetSize(), 0u);
  EXPECT_EQ(c.IsSourceOpen(), 0);
}

TEST_F(FwComponentTest, ReopenReplacesTheImage) {
  Write("updater.qd", Cat(Cat(Text("Product Version: 1.2.3\nComponent Version: 4.5.6\n"), kMarker), Text("old")));
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  ASSERT_EQ(Image(c), Text("old"));
  Write("updater.qd", Pattern(50));
  EXPECT_EQ(c.Open(), ERR_SUCCESS);
  EXPECT_EQ(c.GetFormat(), FW_FORMAT_RAW);
  EXPECT_EQ(Image(c), Pattern(50));
}

TEST_F(FwComponentTest, RowWithoutFileNameHasNothingToOpen) {
  updater_.m_error->SetCodes(5, 6);
  for (u8 row : {kDataRow, u8(1), u8(0xFF)}) {
    CKvFwComponent c(&updater_, row, 0x0409, "CKvFwComponent");
    EXPECT_EQ(c.GetLastError(), ERR_NO_FIRMWARE_FILE) << int(row);
    EXPECT_EQ(c.IsSourceOpen(), 0);
    EXPECT_EQ(c.GetSize(), 0u);
    // Opening again finds no source; it is not short of memory.
    EXPECT_EQ(c.Open(), ERR_FIRMWARE_FILE_OPEN) << int(row);
  }
  EXPECT_EQ(updater_.m_error->GetError(), 5);  // not recorded
  EXPECT_EQ(updater_.m_error->GetDriveIndex(), 255);
}

TEST_F(FwComponentTest, ReadsPastTheEndGiveFF) {
  Write("updater.qd", Pattern(513));
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  Bytes p = Pattern(513);
  CKvByteArray out(4, "CKvByteArray");
  ASSERT_EQ(c.GetData(511, 4, &out), ERR_SUCCESS);
  Bytes got(4);
  out.ReadBytes(got.data(), 4, 0);
  EXPECT_EQ(got, Bytes({p[511], p[512], 0xFF, 0xFF}));
  ASSERT_EQ(c.GetBytes(0xFFFFFFFEu, 4, got.data()), ERR_SUCCESS);  // no wrap to the start
  EXPECT_EQ(got, Bytes(4, 0xFF));
  // Past the end the whole array is filled, beyond the count asked for.
  CKvByteArray big(8, "CKvByteArray");
  ASSERT_EQ(c.GetData(600, 4, &big), ERR_SUCCESS);
  Bytes all(8);
  big.ReadBytes(all.data(), 8, 0);
  EXPECT_EQ(all, Bytes(8, 0xFF));
  CKvByteArray small(2, "CKvByteArray");
  EXPECT_EQ(c.GetData(0, 4, &small), ERR_ARRAY_POSITION);

  EXPECT_EQ(c.GetSizeInSectors(512), 2u);
  EXPECT_EQ(c.GetSizeInSectors(513), 1u);
  EXPECT_EQ(c.GetSizeInSectors(0), 0u);
}

TEST_F(FwComponentTest, ResourceIdsOfTheRecoveryDriver) {
  CKvFwComponent c(&updater_, kDataRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.GetResourceId("kvrx3rec.sys", 0), 160);
  EXPECT_EQ(c.GetResourceId("kvrx3rec.inf", 0), 161);
  EXPECT_EQ(c.GetResourceId("kvrx3rec.cat", 0), 162);
  EXPECT_EQ(c.GetResourceId("kvrx3recx64.sys", 0), 163);
  EXPECT_EQ(c.GetResourceId("kvrx3recx64.inf", 0), 164);
  EXPECT_EQ(c.GetResourceId("kvrx3recx64.cat", 0), 165);
  EXPECT_EQ(c.GetResourceId("KVRX3REC.SYS", 0), -1);
  EXPECT_EQ(c.GetResourceId("firmware.qd", 0), -1);
}

// The program binds updater.qd as id 202 for 0x0409 (after a 201 entry
// that the later one overrides) and as id 200 for 0x0407; 200 exists only
// in the invariant language.
TEST_F(FwComponentTest, BoundImagesStandInForMissingFiles) {
  CKvFwComponent english(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(english.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(english.IsFromResource(), 1);
  EXPECT_EQ(english.IsSourceOpen(), 1);
  EXPECT_EQ(english.GetFormat(), FW_FORMAT_RAW);
  EXPECT_EQ(Image(english), Text("plain bound image"));

  // Lines split at CR; the marker ends the text.
  CKvFwComponent german(&updater_, kUpdaterRow, 0x0407, "CKvFwComponent");
  EXPECT_EQ(german.IsFromResource(), 1);
  EXPECT_EQ(german.GetFormat(), FW_FORMAT_TEXT_IMAGE);
  EXPECT_EQ(Product(german), L"001.002.003");
  EXPECT_EQ(Component(german), L"004.005.006");
  EXPECT_EQ(Image(german), Text("bound"));

  CKvFwComponent japanese(&updater_, kUpdaterRow, 0x0411, "CKvFwComponent");
  EXPECT_EQ(japanese.IsSourceOpen(), 0);
  EXPECT_EQ(japanese.Open(), ERR_FIRMWARE_FILE_OPEN);

  EXPECT_EQ(english.GetResourceId("updater.qd", 0), 202);
  EXPECT_EQ(english.GetResourceId("updater.qd", 0x0407), 200);
  EXPECT_EQ(english.GetResourceId("Updater.qd", 0), -1);
}

TEST_F(FwComponentTest, ImageOfThePrimaryLanguageServesItsSublanguages) {
  CKvFwComponent austrian(&updater_, kUpdaterRow, 0x0C07, "CKvFwComponent");
  EXPECT_EQ(austrian.IsFromResource(), 1);
  EXPECT_EQ(Image(austrian), Text("german image"));
}

TEST_F(FwComponentTest, LookupNamesAreComparedInTheAnsiCodePage) {
  CKvFwComponent c(&updater_, kDataRow, 0x0409, "CKvFwComponent");
  char euro[4] = {0};
  BOOL lacking = FALSE;
  ASSERT_EQ(::WideCharToMultiByte(CP_ACP, 0, L"\u20ac", 1, euro, sizeof euro, nullptr, &lacking), 1);
  if (lacking) GTEST_SKIP() << "this ANSI code page has no euro sign";
  EXPECT_EQ(c.GetResourceId(std::string(1, euro[0]) + ".qd", 0), 206);
  EXPECT_EQ(c.GetResourceId("?.qd", 0), -1);
}

// The loader's own search, which the reader's language steps build on: a
// named language falls back to its primary language and to the neutral
// one, and no further.
TEST(BoundResources, FindResourceExFallsBackToThePrimaryAndTheNeutralLanguageOnly) {
  struct Case {
    int id;
    WORD language;
    bool found;
  } cases[] = {
      {203, 0x0C07, true},  {203, 0x0407, true},  {203, 0x0007, true},  {203, 0x0409, false},
      {203, 0x007F, false}, {204, 0x0409, true},  {204, 0x0809, false}, {204, 0x0009, false},
      {204, 0x0411, false}, {205, 0x0411, true},  {205, 0x0C07, true},  {205, 0x007F, true},
      {200, 0x0407, false}, {200, 0x007F, true},
  };
  HMODULE module = ::GetModuleHandleW(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " in 0x" << std::hex << c.language);
    ::SetLastError(0);
    HRSRC found = ::FindResourceExW(module, L"KVRXFWRESTYPE", MAKEINTRESOURCEW(c.id), c.language);
    EXPECT_EQ(found != nullptr, c.found);
    if (!c.found) {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    }
  }
}

TEST_F(FwComponentTest, ALocalFileComesBeforeTheBoundImageUnlessSwitchedOff) {
  Write("updater.qd", Pattern(40));
  CKvFwComponent c(&updater_, kUpdaterRow, 0x0409, "CKvFwComponent");
  EXPECT_EQ(c.IsFromResource(), 0);
  EXPECT_EQ(Image(c), Pattern(40));
  config_.SetUseLocalFiles(0);
  EXPECT_EQ(c.Open(), ERR_SUCCESS);
  EXPECT_EQ(c.IsFromResource(), 1);
  EXPECT_EQ(Image(c), Text("plain bound image"));
}

}  // namespace
