// Lays the built sectors onto a drive image the way the formatter writes
// them, finds the partition again through the MBR as a reader would, and
// lets dosfstools judge it. Host only: under Wine there is no fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sdisk.h"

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
