// The player's data volume through the host's file calls on its drive
// letter: files and folders written there are what mtools and fsck.fat
// read from the sectors; the volume's lock keeps the calls away, and a
// mounted volume takes raw writes only while it is locked.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat_volume.h"
#include "machine.h"
#include "mass_storage.h"
#include "volumes.h"

namespace {

// Runs the command through the shell and returns its standard output and standard error as one
// string. The exit status from pclose is dropped, so callers judge a tool by its text alone, and a
// warning on standard error breaks an exact comparison.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  pclose(p);
  return out;
}

class FatVolumeTest : public ::testing::Test {
 protected:
  // Machine and storage are process-wide, so whatever an earlier test left must go first. The
  // storage reset comes after SetPlayer("none"), since the reset is what builds storage from the
  // machine's settings. The process id in the image name keeps test processes running side by side
  // from writing to the same file.
  FatVolumeTest() {
    kvsim::Machine::Get().Reset();
    kvsim::Machine::Get().SetPlayer("none");
    kvsim::Machine::Get().SetClockSpeed(1000);
    kvsim::Storage::Get().Reset();
    image = (std::filesystem::temp_directory_path() / ("kvfat_" + std::to_string(::getpid()) + ".img")).string();
  }
  ~FatVolumeTest() override {
    // The player member outlives this body, so it is unplugged here, while the storage it was
    // plugged into is still set up.
    player.Unplug();
    kvsim::Storage::Get().Clear();
    kvsim::Machine::Get().Reset();
    std::remove(image.c_str());
  }

  // Sets the geometry before the drive is plugged and formatted, so that both see the new sector
  // size and count. A failed ASSERT here returns only from this helper, and the calling test
  // carries on.
  void Plug(uint32_t sectorSize, uint64_t sectors) {
    kvsim::LogicalDrive* d = player.Model().DataVolume(0);
    d->sectorSize = sectorSize;
    d->sectorCount = sectors;
    ASSERT_TRUE(player.Plug({L'E'}));
    ASSERT_TRUE(kvsim::FatVolume::Format(player.Lun(0)->Target(), 0, sectors, "PLAYER"));
  }

  // Writes the model's sparse sector map out as a flat image at full size. Sectors absent from the
  // map become zeros. Truncating first matters because a second dump in the same test reuses the
  // path, and old bytes would otherwise show through the gaps.
  std::string Dump() {
    kvsim::LogicalDrive* d = player.Model().DataVolume(0);
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    // resize_file needs an existing file, so the first stream only creates it. The second is
    // opened for both reading and writing, which keeps the new size instead of truncating it.
    f.close();
    std::filesystem::resize_file(image, d->sectorCount * d->sectorSize);
    std::fstream g(image, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& s : d->sectors) {
      // The map's key is the sector number: sector 3 of a 2048-byte drive lands at byte 6144.
      g.seekp(static_cast<std::streamoff>(s.first * d->sectorSize));
      g.write(reinterpret_cast<const char*>(s.second.data()), static_cast<std::streamsize>(s.second.size()));
    }
    return image;
  }

  // Sectors of the image back onto the player, after mtools wrote them.
  void Load() {
    kvsim::LogicalDrive* d = player.Model().DataVolume(0);
    std::ifstream f(image, std::ios::binary);
    std::vector<uint8_t> s(d->sectorSize);
    const std::vector<uint8_t> zero(d->sectorSize, 0);
    // Reads straight through without seeking, so the image must still have the full size that Dump
    // gave it. A stored sector that mtools cleared to zeros is written back too, because the map
    // already holds its number.
    for (uint64_t n = 0; n < d->sectorCount; ++n) {
      f.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
      // Sectors neither side wrote stay as they were.
      if (s != zero || d->sectors.count(n)) player.Model().WriteSector(*d, n, s.data());
    }
  }

  // CREATE_ALWAYS replaces an existing file. Success needs every byte counted as written, not just
  // a true return from WriteFile.
  static bool WriteText(const wchar_t* name, const std::string& text) {
    HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == text.size();
  }

  static std::string ReadText(const wchar_t* name) {
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string out(100000, '\0');
    DWORD done = 0;
    ReadFile(h, &out[0], static_cast<DWORD>(out.size()), &done, nullptr);
    CloseHandle(h);
    out.resize(done);
    return out;
  }

  kvsim::MassStoragePlayer player;
  std::string image;
};

TEST_F(FatVolumeTest, FilesWrittenByTheHostAreWhatMtoolsReads) {
  const struct {
    uint32_t sectorSize;
    uint64_t sectors;
  } shapes[] = {{512, 131072}, {2048, 131072}};
  // The same count of 131072 sectors gives 64 MiB at 512 bytes and 256 MiB at 2048, so both sector
  // sizes go through the whole exchange.
  for (const auto& shape : shapes) {
    Plug(shape.sectorSize, shape.sectors);
    // 70000 bytes is more than the largest common FAT cluster of 64 KiB, so the file must span a
    // chain. Cluster sizes are powers of two and never multiples of 26, so clusters in the wrong
    // order would break the alphabet pattern.
    std::string big(70000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(CreateDirectoryW(L"E:\\Music", nullptr));
    ASSERT_TRUE(WriteText(L"E:\\Music\\A long song name.mp3", big));
    ASSERT_TRUE(WriteText(L"E:\\store.hds", "licence"));
    ASSERT_TRUE(SetFileAttributesW(L"E:\\store.hds", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    std::string img = Dump();
    std::string fsck = Shell("fsck.fat -n " + img);
    EXPECT_EQ(std::count(fsck.begin(), fsck.end(), '\n'), 2) << fsck;  // banner and summary: no remark
    EXPECT_NE(fsck.find("4 files"), std::string::npos) << fsck;
    std::string dir = Shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + img + " ::/Music");
    EXPECT_NE(dir.find("A long song name.mp3"), std::string::npos) << dir;
    EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " \"::/Music/A long song name.mp3\""), big);
    std::string attrs = Shell("MTOOLS_SKIP_CHECK=1 mattrib -i " + img + " ::/STORE.HDS");
    EXPECT_NE(attrs.find("H"), std::string::npos) << attrs;

    // And what mtools writes, the host reads.
    EXPECT_EQ(Shell("echo -n hello > " + img + ".txt && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + img +
                    ".txt ::/Music/Hello.txt"),
              "");
    // The destructor removes only the image, so the text file beside it has to go here.
    std::remove((img + ".txt").c_str());
    Load();
    // Load changed the sectors through the model while the volume was in use, so this read must
    // find a file the host never created. The path differs in case from the name mcopy wrote, in
    // the drive letter, the folder and the file.
    EXPECT_EQ(ReadText(L"e:\\MUSIC\\hello.TXT"), "hello");
    // Frees letter E for the next shape's Plug.
    player.Unplug();
  }
}

TEST_F(FatVolumeTest, FoldersAreSearchedCopiedAndRemovedLikeWindowsFolders) {
  Plug(512, 131072);
  ASSERT_TRUE(CreateDirectoryW(L"E:\\HDS", nullptr));
  EXPECT_FALSE(CreateDirectoryW(L"E:\\hds", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(WriteText(L"E:\\HDS\\one.hds", "1"));
  ASSERT_TRUE(SetFileAttributesW(L"E:\\HDS\\one.hds", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CopyFileW(L"E:\\HDS\\one.hds", L"E:\\two.hds", TRUE));
  // The exact comparison shows that the copy took over the hidden attribute and gained no other,
  // such as archive.
  EXPECT_EQ(GetFileAttributesW(L"E:\\two.hds"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(CopyFileW(L"E:\\HDS\\one.hds", L"E:\\two.hds", TRUE));

  // From here on, the search pattern and the DeleteFileW name are relative and resolve against
  // this folder.
  ASSERT_TRUE(SetCurrentDirectoryW(L"E:\\HDS"));
  WIN32_FIND_DATAW d;
  std::vector<std::wstring> names;
  HANDLE f = FindFirstFileW(L"*.*", &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  do names.push_back(d.cFileName);
  while (FindNextFileW(f, &d));
  FindClose(f);
  // The hidden file is listed like any other, and the two dot entries come first.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"one.hds"}));
  wchar_t cwd[MAX_PATH];
  EXPECT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  EXPECT_EQ(std::wstring(cwd), L"E:\\HDS");
  EXPECT_FALSE(RemoveDirectoryW(L"E:\\HDS"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileW(L"one.hds"));
  // Windows keeps a process's current directory in use, so it moves off E: before the folder is
  // removed. It is also shared by the whole process and would otherwise carry over into later
  // tests.
  ASSERT_TRUE(SetCurrentDirectoryW(std::filesystem::temp_directory_path().wstring().c_str()));
  EXPECT_TRUE(RemoveDirectoryW(L"E:\\HDS"));

  wchar_t label[32], type[16];
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"E:\\", label, 32, &serial, nullptr, nullptr, type, 16));
  EXPECT_EQ(std::wstring(label), L"PLAYER");
  // Windows reports FAT12 and FAT16 volumes as "FAT" and keeps "FAT32" for the larger kind.
  EXPECT_EQ(std::wstring(type), L"FAT");
  ULARGE_INTEGER free, total;
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"E:\\", nullptr, &total, &free));
  EXPECT_LT(free.QuadPart, total.QuadPart);
  // Only the one-byte two.hds is left on the volume, so what is missing from the total must stay
  // below 64 KiB.
  EXPECT_GT(free.QuadPart, total.QuadPart - 64 * 1024);
}

TEST_F(FatVolumeTest, TheLockKeepsFileCallsAwayAndRawWritesNeedIt) {
  Plug(512, 131072);
  std::vector<BYTE> sector(512, 0xAB);
  // Both share flags are needed because this handle stays open while other calls open files on the
  // volume and the disk itself.
  HANDLE volume = CreateFileW(L"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  // Not mounted yet: nothing stops the write.
  SetFilePointer(volume, 100 * 512, nullptr, FILE_BEGIN);
  EXPECT_TRUE(WriteFile(volume, sector.data(), 512, &done, nullptr));

  ASSERT_TRUE(WriteText(L"E:\\a.txt", "a"));  // mounts it
  SetFilePointer(volume, 100 * 512, nullptr, FILE_BEGIN);
  // The same write at the same offset passed a moment ago; only the mount made by WriteText lies
  // between them. Each attempt seeks again because a successful write moves the pointer on by 512
  // bytes.
  EXPECT_FALSE(WriteFile(volume, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE disk = CreateFileW(L"\\\\.\\PhysicalDrive2", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  SetFilePointer(disk, 100 * 512, nullptr, FILE_BEGIN);
  EXPECT_FALSE(WriteFile(disk, sector.data(), 512, &done, nullptr));

  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetFileAttributesW(L"E:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetFilePointer(volume, 100 * 512, nullptr, FILE_BEGIN);
  // The lock belongs to the handle that took it, so this handle may write while file calls by path
  // are denied.
  EXPECT_TRUE(WriteFile(volume, sector.data(), 512, &done, nullptr));
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_NE(GetFileAttributesW(L"E:\\a.txt"), INVALID_FILE_ATTRIBUTES);

  // A dismount ends the mount until the next file call.
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  SetFilePointer(disk, 100 * 512, nullptr, FILE_BEGIN);
  // Passes with no lock held because the volume is unmounted. A file call on E: between the
  // dismount and this write would mount it again and bring the refusal back.
  EXPECT_TRUE(WriteFile(disk, sector.data(), 512, &done, nullptr));
  CloseHandle(disk);
  CloseHandle(volume);
}

}  // namespace
