// The maker's files, read back by the firmware reader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fw_component.h"
#include "fw_maker.h"
#include "temp_folder.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace {

// Builds firmware files with kvmkfw and checks them from both sides. The parameterised test writes
// each format to disk and expects CKvFwComponent to return the same image, versions and flags; the
// plain tests look at the scrambled bytes directly and at input that Make and ParseVersion must
// refuse.
typedef std::vector<u8> Bytes;

// One file to make and what the reader should report for it; what becomes the test's name suffix,
// so it must be unique and hold only letters, digits and underscores.
struct MakerCase {
  const char* what;
  kvmkfw::Format format;
  u8 row;  // 3: an application row (scrambled), 6: the updater row
  bool scramble;
  bool rsrc;
  FwImageFormat loaded;
};

class MakerTest : public ::testing::TestWithParam<MakerCase> {
 protected:
  MakerTest() : updater_(&config_, "CKvUpdater") {}
  void SetUp() override {
    // The test writes its file under a relative name, so the fresh current folder has to exist
    // before the body runs.
    work_ = std::make_unique<TempWorkFolder>("kvmkfw_");
    dir_ = work_->path();
  }
  void TearDown() override {
    work_.reset();
  }
  // Declared before updater_, which is given its address, so it is also destroyed after it.
  CKvConfigInfo config_;
  CKvUpdater updater_;
  std::unique_ptr<TempWorkFolder> work_;
  fs::path dir_;
};

TEST_P(MakerTest, ReaderServesTheImageWithTheVersionsItWasMadeWith) {
  const MakerCase& c = GetParam();
  kvmkfw::Spec spec;
  spec.format = c.format;
  spec.product = {12, 34, 5};
  spec.component = {1, 0, 999};
  spec.imageSize = 10000;  // past the scrambled boundary at 3072
  spec.scramble = c.scramble;
  spec.rsrcSignature = c.rsrc;
  spec.flags = 0x0100;
  spec.seed = 42;
  Bytes file, image;
  std::string error;
  ASSERT_TRUE(kvmkfw::Make(spec, &file, &image, &error)) << error;
  ASSERT_EQ(image.size(), 10000u);
  // The name has to match the row, since the reader is given only the row number and finds the
  // file itself.
  const char* name = c.row == 6 ? "updater.qd" : "firmware.qd";
  {
    // The inner scope closes the stream, so all bytes are on disk before the reader opens the
    // file.
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  CKvFwComponent reader(&updater_, c.row, 0x0409, "CKvFwComponent");
  ASSERT_EQ(reader.GetLastError(), ERR_SUCCESS);
  EXPECT_EQ(reader.GetFormat(), c.loaded);
  Bytes served(10000);
  ASSERT_EQ(reader.GetBytes(0, 10000, served.data()), ERR_SUCCESS);
  EXPECT_EQ(reader.GetSize(), 10000u);
  EXPECT_EQ(served, image);
  // Versions are compared for every format except kPlain. ToString pads each part to three digits,
  // so 12.34.5 reads 012.034.005.
  if (c.format != kvmkfw::Format::kPlain) {
    CKvVersionInfo p("CKvVersionInfo"), k("CKvVersionInfo");
    reader.GetProductVersion(&p);
    reader.GetComponentVersion(&k);
    EXPECT_EQ(p.ToString(), L"012.034.005");
    EXPECT_EQ(k.ToString(), L"001.000.999");
  }
  // The flags arrive in config_ through the updater the reader was given; of the cases below only
  // "ext" gets here.
  if (c.format == kvmkfw::Format::kExtHeader && c.row != 6) {
    EXPECT_EQ(config_.m_firmwareHeaderFlags, 0x0100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MakerTest,
    ::testing::Values(MakerCase{"text", kvmkfw::Format::kText, 3, false, false, FW_FORMAT_TEXT_IMAGE},
                      MakerCase{"header", kvmkfw::Format::kHeader, 3, true, false, FW_FORMAT_RAW},
                      MakerCase{"rsrc", kvmkfw::Format::kHeader, 6, false, true, FW_FORMAT_RAW},
                      MakerCase{"ext", kvmkfw::Format::kExtHeader, 3, true, false, FW_FORMAT_RAW},
                      MakerCase{"plain", kvmkfw::Format::kPlain, 3, true, false, FW_FORMAT_RAW},
                      MakerCase{"plain_updater", kvmkfw::Format::kPlain, 6, false, false, FW_FORMAT_RAW}),
    [](const ::testing::TestParamInfo<MakerCase>& info) { return std::string(info.param.what); });

TEST(Maker, ScrambledBytesStartAt3072AndUseTheReadersKey) {
  kvmkfw::Spec spec;
  spec.imageSize = 4000;
  spec.scramble = true;
  Bytes file, image;
  std::string error;
  ASSERT_TRUE(kvmkfw::Make(spec, &file, &image, &error));
  EXPECT_EQ(file[3071], image[3071]);
  // Each scrambled byte is the key minus the image byte, modulo 256; the cast makes a negative
  // difference wrap. Subtracting the result from the key again gives back the image byte.
  EXPECT_EQ(file[3072], static_cast<u8>(FW_DESCRAMBLE_KEY - image[3072]));
  EXPECT_EQ(file[3999], static_cast<u8>(FW_DESCRAMBLE_KEY - image[3999]));
}

TEST(Maker, RefusesWhatTheFormatCannotCarry) {
  Bytes file, image;
  std::string error;
  kvmkfw::Spec small;
  small.format = kvmkfw::Format::kHeader;
  small.imageSize = 95;
  EXPECT_FALSE(kvmkfw::Make(small, &file, &image, &error));
  kvmkfw::Spec wide;
  wide.format = kvmkfw::Format::kExtHeader;
  wide.imageSize = 96;
  // 10000 needs a fifth digit, so the version alone goes past the field.
  wide.product.major = 10000;  // four BCD digits
  EXPECT_FALSE(kvmkfw::Make(wide, &file, &image, &error));
  kvmkfw::Spec text;
  text.format = kvmkfw::Format::kText;
  text.scramble = true;
  EXPECT_FALSE(kvmkfw::Make(text, &file, &image, &error));

  kvmkfw::Version v;
  EXPECT_TRUE(kvmkfw::ParseVersion("1.22.333", &v));
  EXPECT_EQ(v.revision, 333);
  // Exactly three numeric parts are required, and 65536 is one more than 16 bits can hold.
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2.65536", "a.b.c", ""})
    EXPECT_FALSE(kvmkfw::ParseVersion(bad, &v)) << bad;
}

}  // namespace
