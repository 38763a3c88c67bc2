#include "system_drive.h"

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

// The two versions share no number, so a mix-up of product and component, or of their parts, makes
// a test fail.
kvmkfw::Spec AppImage(u32 size) {
  kvmkfw::Spec spec;
  spec.format = kvmkfw::Format::kExtHeader;
  spec.product = {2, 3, 4};
  spec.component = {5, 6, 17};
  spec.imageSize = size;
  spec.scramble = true;  // as the application rows keep their images
  spec.seed = 9;
  return spec;
}

class SystemDriveTest : public DriveTest {
 protected:
  SystemDriveTest() : drive(0x0409, "CKvSystemDrive") { drive.SetIndex(kMainImageRow); }

  // The main image's drive on the player, with the given geometry, bound.
  kvsim::LogicalDrive& Bind(u32 sectorSize, u64 sectorCount, ErrorCode expected = ERR_SUCCESS) {
    kvsim::LogicalDrive& d = Shape(System_t, TAG_APP_IMAGE_1, sectorSize, sectorCount);
    AllocationEntry e = EntryOf(d);
    // EXPECT_EQ, since the fatal ASSERT_EQ needs a function that returns void. With no image file
    // yet, Initialize() reports ERR_FIRMWARE_FILE_OPEN but the drive stays usable once the file
    // exists.
    EXPECT_EQ(drive.Initialize(&scsi, &updater, &e, 0x0002), expected);
    responder.ClearExchanges();
    // This is the player's own drive, so a test can change its versions or sectors after the bind.
    return d;
  }

  CKvSystemDrive drive;
};

TEST_F(SystemDriveTest, WritesVersionsThenChunksAndThePlayerHoldsTheImage) {
  Bytes image = MakeFirmware("firmware.qd", AppImage(200000));
  kvsim::LogicalDrive& d = Bind(512, 8192);
  AllocationEntry wanted{};
  drive.GetAllocationEntry(&wanted);
  // The required size is the image's length in bytes, not rounded up to whole sectors, which would
  // be 391 * 512 = 200192.
  EXPECT_EQ(wanted.size, 200000u);

  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  // 64 KB is 128 sectors of 512 bytes. The image needs 391 sectors, and 391 = 3 * 128 + 7, so the
  // fourth chunk is short.
  EXPECT_EQ(chunks, 4u);

  // Versions first (product, then component), the sector size, then one
  // write per chunk.
  std::vector<kvsim::Exchange> all = responder.Exchanges();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].SubCommand(), KVRX_CMD_SET_LOGICAL_DRIVE_INFO);
  EXPECT_EQ(all[0].cdb[3], DRIVE_INFO_PRODUCT_VERSION);
  EXPECT_EQ(all[1].SubCommand(), KVRX_CMD_SET_LOGICAL_DRIVE_INFO);
  EXPECT_EQ(all[1].cdb[3], DRIVE_INFO_COMPONENT_VERSION);
  EXPECT_EQ(all[2].SubCommand(), KVRX_CMD_GET_LOGICAL_DRIVE_INFO);
  EXPECT_EQ(all[2].cdb[3], DRIVE_INFO_SECTOR_SIZE);
  const u64 starts[4] = {0, 128, 256, 384}, counts[4] = {128, 128, 128, 7};
  for (int k = 0; k < 4; ++k) {
    const kvsim::Exchange& w = all[3 + k];
    EXPECT_EQ(w.SubCommand(), KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR);
    EXPECT_EQ(w.cdb[2], d.number);
    // Bytes 3 to 10 of the command carry the first sector and bytes 11 to 14 the number of
    // sectors.
    EXPECT_EQ(kvsim::GetBE(w.cdb, 3, 8), starts[k]);
    EXPECT_EQ(kvsim::GetBE(w.cdb, 11, 4), counts[k]);
  }

  EXPECT_EQ(d.productVersion, (kvsim::Version{2, 3, 4}));
  EXPECT_EQ(d.componentVersion, (kvsim::Version{5, 6, 17}));
  Bytes held = Held(d, 0, 391);
  Bytes padded = image;
  padded.resize(391 * 512, 0xFF);  // the last 192 bytes of the last sector
  EXPECT_EQ(held, padded);

  EXPECT_EQ(progress.tasks, (std::vector<TaskCall>{{TASK_WRITE_IMAGE_BASE, 4, kMainImageRow}}));
  // Each entry is the number of exchanges so far: three commands come before the first write, so
  // the first pump sees 4.
  EXPECT_EQ(progress.pumps, (std::vector<size_t>{4, 5, 6, 7}));  // one after each chunk's write
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{L" Writing firmware.qd to Logical Drive 0, tag: 0x50, type 1. ",
                                                  L"  (PASS) Wrote 0x187(391) sectors."}));

  log.lines.clear();
  EXPECT_EQ(drive.VerifyFirmware(), ERR_SUCCESS);
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{L" Verifying firmware.qd on Logical Drive 0, tag: 0x50, type 1. ",
                                                  L"  (PASS) Verified 0x187(391) sectors."}));
  EXPECT_EQ(Sent(KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR).size(), 4u);
  // The verify pumps once for each of its four reads, on top of the write's four.
  EXPECT_EQ(progress.pumps.size(), 8u);
  EXPECT_EQ(progress.tasks.size(), 1u);  // the verify sets no task
}

// The counts hold one entry per write, so their number is also the expected chunk count.
struct ChunkCase {
  u32 sectorSize;
  u32 imageSize;
  std::vector<u64> counts;  // sectors per write command
};

class ChunkTest : public SystemDriveTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, ChunksAreAtMost64KBAndTheImageVerifies) {
  const ChunkCase& c = GetParam();
  Bytes image = MakeFirmware("firmware.qd", AppImage(c.imageSize));
  // The division rounds down, so the 2 covers a partial last sector and leaves at least one spare:
  // 100000 / 2048 is 48, the drive gets 50 and the image takes 49.
  kvsim::LogicalDrive& d = Bind(c.sectorSize, c.imageSize / c.sectorSize + 2);
  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  EXPECT_EQ(chunks, c.counts.size());
  std::vector<kvsim::Exchange> writes = Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR);
  ASSERT_EQ(writes.size(), c.counts.size());
  u64 start = 0;
  for (size_t k = 0; k < writes.size(); ++k) {
    EXPECT_EQ(kvsim::GetBE(writes[k].cdb, 3, 8), start);
    EXPECT_EQ(kvsim::GetBE(writes[k].cdb, 11, 4), c.counts[k]);
    // The running sum shows that the chunks adjoin without gap or overlap, and ends as the image's
    // size in whole sectors.
    start += c.counts[k];
  }
  Bytes padded = image;
  padded.resize(start * c.sectorSize, 0xFF);
  EXPECT_EQ(Held(d, 0, start), padded);
  EXPECT_EQ(drive.VerifyFirmware(), ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ChunkTest,
                         ::testing::Values(ChunkCase{512, 131072, {128, 128}},            // no partial chunk
                                           ChunkCase{2048, 100000, {32, 17}},             // 49 sectors
                                           ChunkCase{0x10000, 300000, {1, 1, 1, 1, 1}},   // one sector a chunk
                                           ChunkCase{512, 96, {1}}));                     // header only

TEST_F(SystemDriveTest, VerifyFindsASectorThePlayerCorrupted) {
  MakeFirmware("firmware.qd", AppImage(200000));
  kvsim::LogicalDrive& d = Bind(512, 8192);
  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  // The second chunk is sectors 128 to 255. The failure line counts the sectors of the chunks that
  // matched before it, so it says 128 and not 200.
  d.sectors[200][17] ^= 0x01;  // in the second chunk
  log.lines.clear();
  EXPECT_EQ(drive.VerifyFirmware(), ERR_VERIFY_FAILED);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], L"  (FAIL) Verified 0x80(128) of 0x187(391) sectors.");
}

TEST_F(SystemDriveTest, FailingProductVersionStopsBeforeAnythingElse) {
  MakeFirmware("firmware.qd", AppImage(200000));
  kvsim::LogicalDrive& d = Bind(512, 8192);
  d.productVersion = {1, 1, 1};
  d.componentVersion = {1, 1, 1};
  responder.AddFault(kvsim::Fault::DeviceStatus(KVRX_OP_VENDOR_WRITE, KVRX_CMD_SET_LOGICAL_DRIVE_INFO,
                                                KVRX_STATUS_INVALID_DRIVE_INFO));
  // 77 is a marker: it shows that a write which fails this early leaves the caller's count alone.
  u32 chunks = 77;
  EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_SCSI_SEND);
  EXPECT_EQ(chunks, 77u);
  // One exchange means that the failed command was not repeated and the component version was not
  // sent after it.
  EXPECT_EQ(responder.ExchangeCount(), 1u);
  EXPECT_EQ(d.componentVersion, (kvsim::Version{1, 1, 1}));
  EXPECT_TRUE(d.sectors.empty());
  EXPECT_EQ(log.lines.back(), L"   FAIL");
  EXPECT_TRUE(progress.tasks.empty());
}

TEST_F(SystemDriveTest, FailingChunkWriteCountsTheSectorsWrittenBeforeIt) {
  MakeFirmware("firmware.qd", AppImage(200000));
  kvsim::LogicalDrive& d = Bind(512, 8192);
  kvsim::Fault f = kvsim::Fault::DeviceStatus(KVRX_OP_VENDOR_WRITE, KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR,
                                              KVRX_STATUS_SECTOR_OUT_OF_BOUNDS);
  // Lets the first write through, so the fault meets the chunk that starts at sector 128.
  f.skip = 1;
  responder.AddFault(f);
  u32 chunks = 0;
  EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_SCSI_SEND);
  // The count is that of the chunks planned, set before the writing starts, so it is 4 although
  // only one was stored.
  EXPECT_EQ(chunks, 4u);
  EXPECT_EQ(Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR).size(), 2u);  // no retry
  EXPECT_EQ(log.lines.back(), L"  (FAIL) Wrote 0x80(128) of 0x187(391) sectors.");
  EXPECT_EQ(d.sectors.count(128), 0u);
  EXPECT_EQ(progress.pumps.size(), 1u);
}

TEST_F(SystemDriveTest, RefusesBeforeSendingAnything) {
  // Each case must fail before a single command reaches the player, so
  // that nothing is written on the wrong drive or as garbage.
  struct Case {
    const char* what;
    bool makeFile;
    u32 imageSize;
    const char* text;  // the file's bytes instead of an image
    bool transport;
    bool entry;
    ErrorCode init;
    ErrorCode write;
  };
  const Case cases[] = {
      {"no file", false, 0, nullptr, true, true, ERR_FIRMWARE_FILE_OPEN, ERR_FIRMWARE_FILE_OPEN},
      {"empty image", true, 0, nullptr, true, true, ERR_SUCCESS, ERR_FIRMWARE_FILE_READ},
      {"version lines without the marker", true, 0, "Product Version: 1.2.3\nComponent Version: 4.5.6\n", true,
       true, ERR_FIRMWARE_FILE_READ, ERR_FIRMWARE_FILE_READ},
      {"no transport", true, 4096, nullptr, false, true, ERR_SUCCESS, ERR_NOT_CONNECTED},
      {"never bound", true, 4096, nullptr, true, false, ERR_SUCCESS, ERR_DRIVE_NOT_IN_TABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("firmware.qd");
    if (c.text) {
      std::ofstream("firmware.qd", std::ios::binary) << c.text;
    } else if (c.makeFile) {
      kvmkfw::Spec spec = AppImage(0);
      spec.format = kvmkfw::Format::kPlain;
      spec.imageSize = c.imageSize;
      MakeFirmware("firmware.qd", spec);
    }
    CKvSystemDrive fresh(0x0409, "CKvSystemDrive");
    fresh.SetIndex(kMainImageRow);
    AllocationEntry e = EntryOf(*player.FindDriveByTag(System_t, TAG_APP_IMAGE_1));
    EXPECT_EQ(fresh.Initialize(c.transport ? &scsi : nullptr, &updater, c.entry ? &e : nullptr, 0), c.init);
    responder.ClearExchanges();
    u32 chunks = 77;
    EXPECT_EQ(fresh.WriteFirmware(&chunks), c.write);
    EXPECT_EQ(chunks, 77u);
    EXPECT_EQ(fresh.VerifyFirmware(), c.write);
    EXPECT_EQ(responder.ExchangeCount(), 0u);
  }
}

// A sector size no chunk can hold is no geometry: nothing is allocated
// for it and nothing written. 0xFFFFFFFF came from a fuzzer of the replies.
TEST_F(SystemDriveTest, SectorSizeOfZeroOrAboveAChunkIsRefusedAndAVerifyNeedsAWriteFirst) {
  MakeFirmware("firmware.qd", AppImage(4096));
  Bind(512, 64);
  EXPECT_EQ(drive.VerifyFirmware(), ERR_INVALID_GEOMETRY);  // no write has stored a sector size
  EXPECT_EQ(responder.ExchangeCount(), 0u);

  for (u32 size : {0u, 0x10001u, 0x20000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Bind(512, 64);
    player.FindDriveByTag(System_t, TAG_APP_IMAGE_1)->sectorSize = size;
    u32 chunks = 77;
    EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_INVALID_GEOMETRY);
    EXPECT_EQ(chunks, 77u);
    EXPECT_TRUE(Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR).empty());
    EXPECT_EQ(log.lines.back(), L"   FAIL");
    EXPECT_EQ(drive.VerifyFirmware(), ERR_INVALID_GEOMETRY);
    EXPECT_TRUE(Sent(KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR).empty());
  }

}

TEST_F(SystemDriveTest, WithoutAComponentNothingIsDone) {
  CKvVersionInfo v("CKvVersionInfo");
  // The 9 is a marker: without a component GetFileProductVersion() succeeds and leaves the
  // caller's version as it was.
  v.SetMajor(9, false);
  u32 chunks = 77;
  EXPECT_EQ(drive.UpdateRequiredSize(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(drive.VerifyFirmware(), ERR_FIRMWARE_FILE_OPEN);
  EXPECT_EQ(drive.GetFileProductVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.GetMajor(), 9);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SystemDriveTest, SizeFollowsAFileThatAppearsLater) {
  Bind(512, 64, ERR_FIRMWARE_FILE_OPEN);
  MakeFirmware("firmware.qd", AppImage(5000));
  EXPECT_EQ(drive.UpdateRequiredSize(), ERR_SUCCESS);
  AllocationEntry wanted{};
  drive.GetAllocationEntry(&wanted);
  EXPECT_EQ(wanted.size, 5000u);
  EXPECT_EQ(wanted.type, System_t);

  // Bound again: the image read then replaces the one held.
  MakeFirmware("firmware.qd", AppImage(7000));
  Bind(512, 64);
  drive.GetAllocationEntry(&wanted);
  EXPECT_EQ(wanted.size, 7000u);
}

TEST_F(SystemDriveTest, DeviceVersionsComeFromThePlayerAndFileVersionsFromTheImage) {
  MakeFirmware("firmware.qd", AppImage(4096));
  kvsim::LogicalDrive& d = Bind(512, 64);
  // These numbers differ from the image's, so a getter that read the wrong side would show.
  d.productVersion = {7, 8, 9};
  d.componentVersion = {10, 11, 12};
  CKvVersionInfo v("CKvVersionInfo");
  EXPECT_EQ(drive.GetDeviceProductVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.ToString(), L"007.008.009");
  EXPECT_EQ(drive.GetDeviceComponentVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.ToString(), L"010.011.012");
  EXPECT_EQ(drive.GetFileProductVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.ToString(), L"002.003.004");
  EXPECT_EQ(drive.GetFileComponentVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.ToString(), L"005.006.017");
}

}  // namespace
