#include "hidden_data_drive.h"

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

// The first 28 header bytes, which do not depend on the drive; the sector count follows at offset
// 28, least significant byte first.
const Bytes kHeaderStart = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x19, 0x11, 0x07, 0x80, 0x79, 0x28, 0x08, 0x19, 0x00, 0x01, 0x14, 0x00};

class JanusTest : public DriveTest {
 protected:
  JanusTest() : drive("CKvHiddenDataDrive") {
    drive.SetIndex(kJanusRow);
    drive.SetTag(TAG_JANUS);
  }

  // Reshapes the simulated drive and binds the fixture's object to it, so a test may call this
  // again for another geometry. The returned reference is the simulator's drive, through which
  // stored sectors can be inspected. The check is EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  kvsim::LogicalDrive& Bind(u32 sectorSize, u64 sectorCount) {
    kvsim::LogicalDrive& d = Shape(HiddenData_t, TAG_JANUS, sectorSize, sectorCount);
    AllocationEntry e = EntryOf(d);
    EXPECT_EQ(drive.Initialize(&scsi, &updater, &e, 0), ERR_SUCCESS);
    responder.ClearExchanges();
    return d;
  }

  CKvHiddenDataDrive drive;
};

TEST_F(JanusTest, HeaderInSectorZeroAndEveryOtherByteErased) {
  kvsim::LogicalDrive& d = Bind(512, 10000);
  // Sector 5000 lies in the chunk covering 4992 to 5119, far from the header, so it is cleared
  // only if the erase reaches past the first chunk.
  d.sectors[5000].assign(512, 0x00);  // old licence data, to be overwritten
  AllocationEntry wanted{};
  drive.GetAllocationEntry(&wanted);
  EXPECT_EQ(wanted.size, 0u);  // no header written yet

  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  // Chunks hold 128 sectors: 78 full ones cover 9984, and the 79th carries the remaining 16.
  EXPECT_EQ(chunks, 79u);
  std::vector<kvsim::Exchange> writes = Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR);
  ASSERT_EQ(writes.size(), 79u);
  // The CDB holds the start sector in 8 bytes from offset 3 and the sector count in 4 bytes from
  // offset 11, both big-endian.
  EXPECT_EQ(kvsim::GetBE(writes[78].cdb, 3, 8), 9984u);
  EXPECT_EQ(kvsim::GetBE(writes[78].cdb, 11, 4), 16u);

  Bytes sector0 = Held(d, 0, 1);
  Bytes expected = kHeaderStart;
  Bytes count = {0x10, 0x27, 0x00, 0x00};  // 10,000
  expected.insert(expected.end(), count.begin(), count.end());
  expected.resize(512, 0xFF);
  EXPECT_EQ(sector0, expected);
  // The player keeps only sectors that are not erased.
  EXPECT_EQ(d.sectors.size(), 1u);
  EXPECT_EQ(d.sectors.count(0), 1u);

  EXPECT_EQ(progress.tasks, (std::vector<TaskCall>{{TASK_WRITE_DRIVE_BASE, 79, kJanusRow}}));
  EXPECT_EQ(progress.pumps.size(), 79u);
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{L" Writing JANUS header info to Logical Drive 2."}));

  // The next binding asks for the sector count just written.
  EXPECT_EQ(drive.Initialize(&scsi, &updater, nullptr, 0), ERR_SUCCESS);
  drive.GetAllocationEntry(&wanted);
  EXPECT_EQ(wanted.size, 10000u);
}

TEST_F(JanusTest, SmallAndEmptyDrives) {
  kvsim::LogicalDrive& d = Bind(512, 100);
  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  EXPECT_EQ(chunks, 1u);
  std::vector<kvsim::Exchange> writes = Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(kvsim::GetBE(writes[0].cdb, 11, 4), 100u);
  Bytes head = Held(d, 0, 1);
  head.resize(28);
  EXPECT_EQ(head, kHeaderStart);

  Bind(512, 0);
  // A value no write here would produce, showing that an empty drive sets the count to 0.
  chunks = 77;
  EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  EXPECT_EQ(chunks, 0u);
  EXPECT_TRUE(Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR).empty());
  EXPECT_EQ(drive.GetHeader().totalSectors, 0u);
}

TEST_F(JanusTest, RefusedGeometryAndFailingWrites) {
  // A sector too small for the header or larger than a chunk (0xFFFFFFFF
  // from a fuzzer of the replies), or a drive never bound, writes nothing.
  u32 chunks = 77;
  for (u32 size : {16u, 0x10001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Bind(size, 100);
    EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_INVALID_GEOMETRY);
    EXPECT_EQ(log.lines.back(), L"   FAIL");
  }
  CKvHiddenDataDrive unbound("CKvHiddenDataDrive");
  unbound.SetTag(TAG_JANUS);
  unbound.Initialize(&scsi, &updater, nullptr, 0);
  EXPECT_EQ(unbound.WriteFirmware(&chunks), ERR_DRIVE_NOT_IN_TABLE);
  EXPECT_EQ(chunks, 77u);
  EXPECT_TRUE(Sent(KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR).empty());

  Bind(512, 300);
  kvsim::Fault f = kvsim::Fault::DeviceStatus(KVRX_OP_VENDOR_WRITE, KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR,
                                              KVRX_STATUS_SECTOR_OUT_OF_BOUNDS);
  f.skip = 2;
  responder.AddFault(f);
  EXPECT_EQ(drive.WriteFirmware(&chunks), ERR_SCSI_SEND);
  EXPECT_EQ(chunks, 3u);
  EXPECT_EQ(log.lines.back(), L"  (FAIL) Wrote 0x100(256) of 0x12c(300) sectors.");
}

TEST_F(DriveTest, HiddenDrivesHaveNoVersions) {
  CKvHiddenDataDrive persistent("CKvHiddenDataDrive");
  persistent.SetIndex(kPersistentRow);
  persistent.SetTag(TAG_PERSISTENT_DATA);
  AllocationEntry e = EntryOf(*player.FindDriveByTag(HiddenData_t, TAG_PERSISTENT_DATA));
  EXPECT_EQ(persistent.Initialize(&scsi, &updater, &e, 0), ERR_SUCCESS);  // a row without a file
  responder.ClearExchanges();
  CKvVersionInfo v("CKvVersionInfo");
  // A preset value reveals whether the getters touch their argument: they succeed and leave the 4
  // in place.
  v.SetMajor(4, false);
  EXPECT_EQ(persistent.GetDeviceProductVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(persistent.GetFileComponentVersion(&v), ERR_SUCCESS);
  EXPECT_EQ(v.GetMajor(), 4);
  EXPECT_EQ(persistent.SetDeviceProductVersion(v), ERR_SUCCESS);
  EXPECT_EQ(responder.ExchangeCount(), 0u);
}

TEST_F(DriveTest, HiddenDriveWithAnotherTagWritesLikeASystemDriveWithoutVersions) {
  kvmkfw::Spec spec;
  spec.format = kvmkfw::Format::kHeader;
  spec.product = {3, 0, 0};
  spec.imageSize = 5000;
  spec.scramble = true;
  Bytes image = MakeFirmware("firmware.qd", spec);
  CKvHiddenDataDrive drive("CKvHiddenDataDrive");
  drive.SetIndex(kMainImageRow);
  drive.SetTag(TAG_APP_IMAGE_1);
  kvsim::LogicalDrive& d = Shape(System_t, TAG_APP_IMAGE_1, 512, 64);
  AllocationEntry e = EntryOf(d);
  ASSERT_EQ(drive.Initialize(&scsi, &updater, &e, 0), ERR_SUCCESS);
  u32 chunks = 0;
  ASSERT_EQ(drive.WriteFirmware(&chunks), ERR_SUCCESS);
  EXPECT_TRUE(Sent(KVRX_CMD_SET_LOGICAL_DRIVE_INFO).empty());
  // 5000 bytes fill nine sectors and 392 bytes of a tenth; the last 120 bytes are expected as 0xFF
  // padding.
  image.resize(10 * 512, 0xFF);
  EXPECT_EQ(Held(d, 0, 10), image);
  EXPECT_EQ(drive.VerifyFirmware(), ERR_SUCCESS);
}

}  // namespace
