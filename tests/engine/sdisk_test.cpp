// The boot area of a FAT drive: geometry search, layouts and the sectors
// built for each. The last group lays the built sectors onto a drive image
// the way the formatter writes them, finds the partition again through the
// MBR as a reader would, and lets dosfstools judge it (host only: under Wine
// there is no fsck.fat).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdisk.h"

namespace {

typedef std::vector<u8> Bytes;

u32 Le(const u8* p, u32 off, u32 n) {
  u32 v = 0;
  for (u32 i = n; i-- > 0;) v = (v << 8) | p[off + i];
  return v;
}

Bytes Sector(const u8* p) { return Bytes(p, p + CKvSDisk::kImageSize); }

// A 512-byte image that is zero except for the listed runs.
Bytes Image(const std::vector<std::pair<u32, Bytes>>& runs) {
  Bytes img(CKvSDisk::kImageSize, 0);
  for (const auto& r : runs) std::memcpy(&img[r.first], r.second.data(), r.second.size());
  return img;
}

struct GeometryCase {
  u32 total;
  int status;
  u32 cylinders;
  u16 heads;
  u8 sectors;
  u32 remainder;
};

TEST(CKvSDisk, GeometrySearch) {
  const GeometryCase cases[] = {
      {0, ERR_INVALID_GEOMETRY, 0, 0, 0, 0},
      {1, ERR_INVALID_GEOMETRY, 0, 0, 0, 0},
      // Too small for a file system, but the geometry stands.
      {2, ERR_GEOMETRY_CALC, 1, 1, 2, 0},
      {3, ERR_GEOMETRY_CALC, 1, 1, 2, 1},
      // The exact (1, 1, 7) is odd; later gaps of 1 such as (1, 3, 2) lose the tie.
      {7, ERR_GEOMETRY_CALC, 1, 1, 6, 1},
      {1000000, 0, 80, 250, 50, 0},
      {1000001, 0, 80, 250, 50, 1},
      {2097152, 0, 256, 256, 32, 0},
      {5242880, 0, 512, 256, 40, 0},
      {261504, 0, 24, 227, 48, 0},
      // The largest searched total, and the first one past the search.
      {0xFBFFFF, 0, 1024, 256, 62, 262143},
      {0xFC0000, 0, 1040, 256, 62, 8192},
      {16777216, 0, 1057, 256, 62, 512},
      {0xFFFFFFFF, 0, 270600, 256, 62, 4095},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    CKvSDisk d(c.total, 512, nullptr, 0, 0, "CKvDisk");
    EXPECT_EQ(d.GetLastError(), c.status);
    if (c.status == ERR_INVALID_GEOMETRY) continue;
    const CKvSDisk::Geometry& g = d.GetGeometry();
    EXPECT_EQ(g.totalSectors, c.total);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.heads, c.heads);
    EXPECT_EQ(g.sectorsPerTrack, c.sectors);
    EXPECT_EQ(g.cylinderProduct, c.cylinders * c.heads * c.sectors);
    EXPECT_EQ(g.remainder, c.remainder);
    EXPECT_EQ(d.GetRemainder(), c.remainder);
  }
}

struct LayoutCase {
  const char* what;
  u32 total;
  u32 bps;
  u8 forced;
  u16 type;
  u32 spc;
  u32 fatSize;
  u8 startChs[3];
  u8 endChs[3];
};

// Partition, boot sector and MBR entry of drives that build.
TEST(CKvSDisk, Layouts) {
  const LayoutCase cases[] = {
      {"1 GiB", 2097152, 512, 0, 1, 64, 128, {0x01, 0x01, 0x00}, {0xFF, 0x20, 0xFF}},
      {"2.5 GiB", 5242880, 512, 0, 2, 64, 640, {0x01, 0x01, 0x00}, {0xFF, 0x68, 0xFF}},
      {"2.5 GiB, FAT forced", 5242880, 512, 1, 2, 64, 640, {0x01, 0x01, 0x00}, {0xFF, 0x68, 0xFF}},
      {"300 MiB, FAT32 forced", 614400, 512, 2, 2, 8, 600, {0x01, 0x01, 0x00}, {0xFF, 0x3C, 0x27}},
      {"100 MiB, FAT32 not used", 204800, 512, 2, 1, 32, 25, {0x01, 0x01, 0x00}, {0xFF, 0x32, 0x0F}},
      {"1000001 sectors", 1000001, 512, 0, 1, 64, 62, {0x01, 0x01, 0x00}, {0xF9, 0x32, 0x4F}},
      // Partition / 64 is 4085, but only 4083 clusters remain after the FATs.
      {"FAT12 window", 261504, 512, 0, 1, 32, 32, {0x01, 0x01, 0x00}, {0xE2, 0x30, 0x17}},
      // FAT16 by size; 65526 clusters of 64 go to FAT32, where 64 leaves 65519.
      {"2 GiB", 4194304, 512, 0, 2, 32, 1024, {0x01, 0x01, 0x00}, {0xFF, 0x60, 0xFF}},
      {"256 MiB, FAT32 forced", 524288, 512, 2, 2, 4, 1022, {0x01, 0x01, 0x00}, {0xFF, 0x20, 0x3F}},
      {"smallest FAT16", 4206, 512, 0, 1, 1, 17, {0x00, 0x01, 0x01}, {0x00, 0x86, 0xBC}},
      {"8 GiB", 16777216, 512, 0, 2, 64, 2048, {0x01, 0x01, 0x00}, {0xFF, 0xFE, 0xFF}},
      {"32 GiB", 67108864, 512, 0, 2, 64, 8191, {0x01, 0x01, 0x00}, {0xFF, 0xFE, 0xFF}},
      // The byte size does not fit 32 bits; the first-sector CHS value is
      // the first sector itself.
      {"4 GiB of 2048", 2097152, 2048, 0, 2, 16, 256, {0x00, 0x20, 0x00}, {0xFF, 0x20, 0xFF}},
      {"1 GiB of 2048", 524288, 2048, 0, 1, 16, 32, {0x00, 0x20, 0x00}, {0xFF, 0x20, 0x3F}},
      {"400 MiB of 4096", 204800, 4096, 0, 1, 8, 13, {0x00, 0x32, 0x00}, {0xFF, 0x32, 0x0F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CKvSDisk d(c.total, c.bps, nullptr, 0, c.forced, "CKvDisk");
    ASSERT_EQ(d.GetLastError(), 0);
    const bool fat32 = c.type == CKvSDisk::TYPE_FAT32;
    EXPECT_EQ(d.GetFileSystemType(), c.type);
    const CKvSDisk::Geometry& g = d.GetGeometry();
    const u32 hidden = g.sectorsPerTrack;
    const u32 partition = g.cylinderProduct - hidden;

    const u8* b = d.GetBootSector();
    EXPECT_EQ(Le(b, 11, 2), c.bps);
    EXPECT_EQ(b[13], c.spc);
    EXPECT_EQ(Le(b, 14, 2), fat32 ? 32u : 1u);
    EXPECT_EQ(Le(b, 17, 2), fat32 ? 0u : 1024u);
    EXPECT_EQ(Le(b, 22, 2), fat32 ? 0u : c.fatSize);
    EXPECT_EQ(Le(b, 24, 2), hidden);
    EXPECT_EQ(Le(b, 26, 2), g.heads);
    EXPECT_EQ(Le(b, 28, 4), hidden);
    const bool small = !fat32 && partition < 65536;
    EXPECT_EQ(Le(b, 19, 2), small ? partition : 0u);
    EXPECT_EQ(Le(b, 32, 4), small ? 0u : partition);
    if (fat32) {
      EXPECT_EQ(Le(b, 36, 4), c.fatSize);
    }
    EXPECT_EQ(0, std::memcmp(b + (fat32 ? 82 : 54), fat32 ? "FAT32   " : "FAT16   ", 8));
    EXPECT_EQ(d.GetRootAreaSectors(), fat32 ? c.spc : 1024 * 32 / c.bps);

    const u8* e = d.GetMbr() + 446;
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[4], fat32 ? 0x0B : 0x06);
    EXPECT_EQ(Bytes(e + 1, e + 4), Bytes(c.startChs, c.startChs + 3));
    EXPECT_EQ(Bytes(e + 5, e + 8), Bytes(c.endChs, c.endChs + 3));
    EXPECT_EQ(Le(e, 8, 4), hidden);
    EXPECT_EQ(Le(e, 12, 4), partition);
  }
}

// Read back as a reader does: the cluster count that the boot sector's
// fields leave decides the type, and the FAT is as long as that count needs
// at the drive's own sector size, as mkfs.fat makes it, give or take one
// sector of the formula's rounding.
TEST(CKvSDisk, FatIsSizedForItsClustersAtEverySectorSize) {
  const u64 kMiB = 1 << 20;
  const u64 sizes[] = {3 * kMiB, 100 * kMiB, 128 * kMiB, 255 * kMiB, 400 * kMiB, 1024 * kMiB, 2047 * kMiB,
                       2048 * kMiB, 2049 * kMiB, 4096 * kMiB, 8192 * kMiB, 32768 * kMiB};
  for (u32 bps : {512u, 1024u, 2048u, 4096u}) {
    for (u64 bytes : sizes) {
      for (u8 forced : {0, 2}) {
        const u32 total = static_cast<u32>(bytes / bps);
        CKvSDisk d(total, bps, nullptr, 0, forced, "CKvDisk");
        if (d.GetLastError() != 0) continue;
        SCOPED_TRACE(::testing::Message() << bytes / kMiB << " MiB of " << bps << ", forced " << int(forced));
        const u8* b = d.GetBootSector();
        const bool fat32 = d.GetFileSystemType() == CKvSDisk::TYPE_FAT32;
        const u32 partition = Le(b, 19, 2) ? Le(b, 19, 2) : Le(b, 32, 4);
        const u32 fat = fat32 ? Le(b, 36, 4) : Le(b, 22, 2);
        const u32 root = (Le(b, 17, 2) * 32 + bps - 1) / bps;
        const u32 data = partition - Le(b, 14, 2) - b[16] * fat - root;
        const u32 clusters = data / b[13];
        if (fat32) {
          EXPECT_GE(clusters, 65525u);
        } else {
          EXPECT_GE(clusters, 4085u);
          EXPECT_LT(clusters, 65525u);
        }
        const u64 needed = ((static_cast<u64>(clusters) + 2) * (fat32 ? 4 : 2) + bps - 1) / bps;
        EXPECT_GE(fat, needed) << clusters << " clusters";
        EXPECT_LE(fat, needed + 1) << clusters << " clusters";
      }
    }
  }
}

// Whole images, so that a stray byte anywhere shows.
TEST(CKvSDisk, Fat16Images) {
  const u8 label[] = {'P', 'L', 'A', 'Y', 'E', 'R'};
  CKvSDisk d(2097152, 512, label, sizeof(label), 0, "CKvDisk");
  ASSERT_EQ(d.GetLastError(), 0);
  EXPECT_EQ(Sector(d.GetMbr()),
            Image({{0, {0xCD, 0x18, 0xFA, 0xF4, 0xEB, 0xFD}},
                   {446, {0x80, 0x01, 0x01, 0x00, 0x06, 0xFF, 0x20, 0xFF, 0x20, 0, 0, 0, 0xE0, 0xFF, 0x1F, 0x00}},
                   {510, {0x55, 0xAA}}}));
  // The label stays with the object; the boot sector's field is zero.
  EXPECT_EQ(Sector(d.GetBootSector()),
            Image({{0, {0xEB, 0x3E, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0x00, 0x02, 64, 1, 0, 2, 0x00, 0x04,
                        0, 0, 0xF8, 128, 0, 32, 0, 0, 1, 32, 0, 0, 0, 0xE0, 0xFF, 0x1F, 0x00, 0x80, 0, 0x29}},
                   {54, {'F', 'A', 'T', '1', '6', ' ', ' ', ' '}},
                   {510, {0x55, 0xAA}}}));
  EXPECT_EQ(Sector(d.GetFsInfoSector()), Bytes(512, 0));
  EXPECT_EQ(Sector(d.GetBootRecordSector2()), Bytes(512, 0));
  EXPECT_EQ(Bytes(d.GetLabel(), d.GetLabel() + d.GetLabelLength()), Bytes(label, label + sizeof(label)));
}

TEST(CKvSDisk, Fat32Images) {
  CKvSDisk d(614400, 512, nullptr, 0, 2, "CKvDisk");
  ASSERT_EQ(d.GetLastError(), 0);
  EXPECT_EQ(Sector(d.GetBootSector()),
            Image({{0, {0xEB, 0x3E, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0x00, 0x02, 8, 32, 0, 2, 0, 0,
                        0, 0, 0xF8, 0, 0, 60, 0, 0, 1, 60, 0, 0, 0, 0xC4, 0x5F, 0x09, 0x00, 0x58, 0x02, 0, 0}},
                   {44, {2, 0, 0, 0, 1, 0, 6, 0}},
                   {64, {0x80, 0, 0x29}},
                   {82, {'F', 'A', 'T', '3', '2', ' ', ' ', ' '}},
                   {510, {0x55, 0xAA}}}));
  EXPECT_EQ(Sector(d.GetFsInfoSector()), Image({{0, {0x52, 0x52, 0x61, 0x41}},
                                                {484, {0x72, 0x72, 0x41, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                                                {508, {0x00, 0x00, 0x55, 0xAA}}}));
  EXPECT_EQ(Sector(d.GetBootRecordSector2()), Image({{510, {0x55, 0xAA}}}));
  EXPECT_EQ(d.GetMbr()[446 + 4], 0x0B);
}

struct StatusCase {
  const char* what;
  u32 total;
  u32 bps;
  u8 forced;
  int status;
};

TEST(CKvSDisk, Failures) {
  const StatusCase cases[] = {
      {"sector size 0", 2097152, 0, 0, ERR_INVALID_GEOMETRY},
      {"sector size 256", 2097152, 256, 0, ERR_INVALID_GEOMETRY},
      {"sector size 768", 2097152, 768, 0, ERR_INVALID_GEOMETRY},
      {"sector size 520", 2097152, 520, 0, ERR_INVALID_GEOMETRY},
      {"sector size 8192", 2097152, 8192, 0, ERR_INVALID_GEOMETRY},
      {"sector size 2^31", 2097152, 0x80000000u, 0, ERR_INVALID_GEOMETRY},
      {"sector size 1024", 1048576, 1024, 0, 0},
      {"one sector short of FAT16", 4205, 512, 0, ERR_GEOMETRY_CALC},
      // Enough by partition / 1, but the FATs leave a FAT12 count.
      {"FAT12 window at one sector per cluster", 4150, 512, 0, ERR_GEOMETRY_CALC},
      {"FAT32 forced on too few clusters", 65536, 4096, 2, ERR_GEOMETRY_CALC},
      {"unknown forced type", 2097152, 512, 3, ERR_INVALID_FILE_SYSTEM},
      {"unknown forced type, not consulted", 204800, 512, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CKvSDisk d(c.total, c.bps, nullptr, 0, c.forced, "CKvDisk");
    EXPECT_EQ(d.GetLastError(), c.status);
  }
}

TEST(CKvSDisk, LabelIsClampedTo11Bytes) {
  const u8 label[] = "ABCDEFGHIJKLMNOP";
  CKvSDisk d(2097152, 512, label, 16, 0, "CKvDisk");
  ASSERT_EQ(d.GetLastError(), 0);
  EXPECT_EQ(d.GetLabelLength(), 11u);
  EXPECT_EQ(Bytes(d.GetLabel(), d.GetLabel() + 11), Bytes(label, label + 11));
  EXPECT_EQ(Bytes(d.GetBootSector() + 43, d.GetBootSector() + 54), Bytes(11, 0));
}

TEST(CKvSDisk, WriteFatStart) {
  CKvByteArray buf(16, "CKvByteArray");
  buf.Fill(0xAA);
  CKvSDisk fat16(2097152, 512, nullptr, 0, 0, "CKvDisk");
  ASSERT_EQ(fat16.WriteFatStart(&buf), 0);
  EXPECT_EQ(Bytes(buf.GetPtr(0), buf.GetPtr(0) + 5), (Bytes{0xF8, 0xFF, 0xFF, 0xFF, 0xAA}));

  CKvSDisk fat32(5242880, 512, nullptr, 0, 0, "CKvDisk");
  ASSERT_EQ(fat32.WriteFatStart(&buf), 0);
  EXPECT_EQ(Bytes(buf.GetPtr(0), buf.GetPtr(0) + 13),
            (Bytes{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xAA}));

  CKvByteArray tiny(8, "CKvByteArray");
  EXPECT_EQ(fat32.WriteFatStart(&tiny), ERR_ARRAY_POSITION);

  // A failed build never chose a file system.
  CKvSDisk failed(2097152, 300, nullptr, 0, 0, "CKvDisk");
  EXPECT_EQ(failed.GetFileSystemType(), CKvSDisk::TYPE_NONE);
  EXPECT_EQ(failed.WriteFatStart(&buf), ERR_INVALID_FILE_SYSTEM);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
typedef std::vector<u8> Bytes;

u32 Le(const Bytes& b, u32 off, u32 n) {
  u32 v = 0;
  for (u32 i = n; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a shell command with its output caught in a file.
int RunCommand(const std::string& cmd, const fs::path& out, std::string* text) {
  int rc = std::system((cmd + " > \"" + out.string() + "\" 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return rc;
}

// A sparse file of whole sectors; what is never written reads as zero, as
// the formatter's zero runs leave it.
class SparseImage {
 public:
  SparseImage(const fs::path& path, u64 sectors, u32 bps) : m_bps(bps) {
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, sectors * bps);
    m_file.open(path, std::ios::binary | std::ios::in | std::ios::out);
  }
  void Put(u64 sector, const Bytes& data) {
    m_file.seekp(static_cast<std::streamoff>(sector * m_bps));
    m_file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  Bytes Get(u64 sector, u64 count) {
    Bytes b(static_cast<size_t>(count * m_bps));
    m_file.seekg(static_cast<std::streamoff>(sector * m_bps));
    m_file.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
  }
  bool Good() const { return m_file.good(); }

 private:
  std::fstream m_file;
  u32 m_bps;
};

Bytes Img(const u8* p) { return Bytes(p, p + CKvSDisk::kImageSize); }

// What the formatter writes: the MBR at 0, the boot area from the hidden
// sectors on; only the non-zero sectors are listed.
void LayDrive(CKvSDisk& d, SparseImage* drive) {
  const Bytes boot = Img(d.GetBootSector());
  const u64 h = d.GetGeometry().sectorsPerTrack;
  const bool fat32 = d.GetFileSystemType() == CKvSDisk::TYPE_FAT32;
  const u32 reserved = Le(boot, 14, 2);
  const u64 fatSize = fat32 ? Le(boot, 36, 4) : Le(boot, 22, 2);
  drive->Put(0, Img(d.GetMbr()));
  drive->Put(h, boot);
  if (fat32) {
    for (u64 base : {h, h + 6}) {
      if (base != h) drive->Put(base, boot);
      drive->Put(base + 1, Img(d.GetFsInfoSector()));
      drive->Put(base + 2, Img(d.GetBootRecordSector2()));
    }
  }
  CKvByteArray fatStart(16, "CKvByteArray");
  ASSERT_EQ(d.WriteFatStart(&fatStart), 0);
  const Bytes entries(fatStart.GetPtr(0), fatStart.GetPtr(0) + (fat32 ? 12 : 4));
  for (u32 copy = 0; copy < boot[16]; ++copy) drive->Put(h + reserved + copy * fatSize, entries);
  // The empty label's entry: name bytes zero, the volume-label attribute.
  Bytes labelEntry(32, 0);
  labelEntry[11] = 0x08;
  drive->Put(h + reserved + 2 * fatSize, labelEntry);
}

class FsckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other builds may run this test at the same time.
    std::random_device rnd;
    do {
      m_dir = fs::temp_directory_path() / ("kv_fat_" + std::to_string(rnd()));
    } while (!fs::create_directory(m_dir));
    // /sbin is often not on a user's PATH.
    for (const char* cand : {"fsck.fat", "/usr/sbin/fsck.fat", "/sbin/fsck.fat"}) {
      std::string text;
      RunCommand(std::string(cand) + " --help", m_dir / "probe.txt", &text);
      if (text.find("Check FAT filesystem") != std::string::npos) {
        m_fsck = cand;
        break;
      }
    }
    if (m_fsck.empty()) GTEST_SKIP() << "fsck.fat is not available";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  fs::path m_dir;
  std::string m_fsck;
};

struct FsckCase {
  const char* what;
  u32 total;
  u32 bps;
  u8 forced;
  u16 type;
};

TEST_F(FsckTest, BuiltVolumesPass) {
  const FsckCase cases[] = {
      {"smallest FAT16", 4206, 512, 0, 1},
      {"FAT12 window", 261504, 512, 0, 1},
      {"1 GiB FAT16", 2097152, 512, 0, 1},
      {"1 GiB FAT16 of 2048", 524288, 2048, 0, 1},
      {"256 MiB FAT32 window", 524288, 512, 2, 2},
      {"300 MiB FAT32", 614400, 512, 2, 2},
      {"2 GiB FAT32 window", 4194304, 512, 0, 2},
      {"4 GiB FAT32 of 2048", 2097152, 2048, 0, 2},
      {"400 MiB FAT16 of 4096", 204800, 4096, 0, 1},
      {"1 GiB FAT32 of 4096, forced", 262144, 4096, 2, 2},
      {"8 GiB FAT32", 16777216, 512, 0, 2},
      {"32 GiB FAT32", 67108864, 512, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CKvSDisk d(c.total, c.bps, nullptr, 0, c.forced, "CKvDisk");
    ASSERT_EQ(d.GetLastError(), 0);
    ASSERT_EQ(d.GetFileSystemType(), c.type);
    const bool fat32 = c.type == CKvSDisk::TYPE_FAT32;

    const fs::path volPath = m_dir / "vol.img";
    {
      SparseImage drive(m_dir / "drive.img", c.total, c.bps);
      LayDrive(d, &drive);
      // fsck.fat reads no partition table: hand it the partition the MBR
      // names, with the boot area copied from where the MBR points.
      const Bytes mbr = drive.Get(0, 1);
      const u32 start = Le(mbr, 454, 4);
      const u32 count = Le(mbr, 458, 4);
      const Bytes boot = drive.Get(start, 1);
      const u64 fatSize = fat32 ? Le(boot, 36, 4) : Le(boot, 22, 2);
      const u64 root = fat32 ? boot[13] : (Le(boot, 17, 2) * 32 + c.bps - 1) / c.bps;
      const u64 area = Le(boot, 14, 2) + boot[16] * fatSize + root;
      SparseImage vol(volPath, count, c.bps);
      for (u64 s = 0; s < area; s += 128) vol.Put(s, drive.Get(start + s, std::min<u64>(128, area - s)));
      ASSERT_TRUE(drive.Good() && vol.Good());
    }
    std::string out;
    RunCommand(m_fsck + " -n \"" + volPath.string() + "\"", m_dir / "fsck.txt", &out);

    // Only the empty label may be remarked on, and for FAT32 the free count
    // that the FSInfo sector leaves unknown. The cluster count is the
    // reader's own and must fit the type.
    bool summary = false;
    for (const std::string& line : Lines(out)) {
      if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Label '' stored in boot sector is not valid." ||
          line == "  Auto-removing label from boot sector." || line == "Leaving filesystem unchanged.") {
        continue;
      }
      if (fat32 && line.rfind("Free cluster summary uninitialized (should be ", 0) == 0) continue;
      unsigned long used = 0, clusters = 0;
      const std::string tail = line.substr(std::min(line.size(), volPath.string().size()));
      if (line.rfind(volPath.string(), 0) == 0 &&
          std::sscanf(tail.c_str(), ": 0 files, %lu/%lu clusters", &used, &clusters) == 2) {
        summary = true;
        EXPECT_EQ(used, fat32 ? 1u : 0u);
        if (fat32) {
          EXPECT_GE(clusters, 65525u);
        } else {
          EXPECT_GE(clusters, 4085u);
          EXPECT_LT(clusters, 65525u);
        }
        continue;
      }
      ADD_FAILURE() << "fsck.fat says: " << line << "\n" << out;
    }
    EXPECT_TRUE(summary) << out;
  }
}

}  // namespace
