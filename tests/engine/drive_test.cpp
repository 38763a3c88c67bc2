#include "drive.h"

#include <gtest/gtest.h>

#include <memory>

#include "drive_fixture.h"
#include "hidden_data_drive.h"
#include "system_drive.h"

namespace {

// Notes how many commands the player had seen at each line.
class ExchangeLog : public RecordingLog {
 public:
  explicit ExchangeLog(kvsim::Responder* responder) : m_responder(responder) {}
  ErrorCode Log(CString text) override {
    seen.push_back(m_responder->ExchangeCount());
    return RecordingLog::Log(text);
  }
  std::vector<size_t> seen;

 private:
  kvsim::Responder* m_responder;
};

TEST_F(DriveTest, EraseLogsFirstThenAddressesTheDeviceDrive) {
  // The line comes before the command, so a refused erase is in the log too.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    responder.ClearExchanges();
    if (refused)
      responder.AddFault(kvsim::Fault::DeviceStatus(KVRX_OP_VENDOR_WRITE, KVRX_CMD_ERASE_LOGICAL_DRIVE,
                                                    KVRX_STATUS_INVALID_DRIVE_INFO));
    ExchangeLog ordered(&responder);
    updater.SetLogger(&ordered);
    CKvDataDrive drive("CKvDataDrive");
    AllocationEntry e = {3, Data_t, TAG_DATA, 0};
    drive.Initialize(&scsi, &updater, &e, 0);
    EXPECT_EQ(drive.Erase(), refused ? ERR_SCSI_SEND : ERR_SUCCESS);
    updater.SetLogger(&log);
    EXPECT_EQ(ordered.lines, (std::vector<std::wstring>{L" Erasing Logical Drive 3."}));
    EXPECT_EQ(ordered.seen, (std::vector<size_t>{0}));
    std::vector<kvsim::Exchange> sent = responder.Exchanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Opcode(), KVRX_OP_VENDOR_WRITE);
    EXPECT_EQ(sent[0].SubCommand(), KVRX_CMD_ERASE_LOGICAL_DRIVE);
    EXPECT_EQ(sent[0].cdb[2], 3);
  }
}

TEST_F(DriveTest, EraseClearsTheDrivesSectorsAndVersionsOnThePlayer) {
  kvsim::LogicalDrive& d = *player.FindDriveByTag(System_t, TAG_APP_IMAGE_2);
  // Gives the drive a stored sector first, so that the empty map after Erase shows a change rather
  // than the starting state.
  d.sectors[1].assign(d.sectorSize, 0x12);
  CKvSystemDrive drive(0x0409, "CKvSystemDrive");
  AllocationEntry e = EntryOf(d);
  // Binds through the single setters instead of Initialize; Erase gets by here with just an entry
  // and a transport, and no updater.
  drive.SetDeviceEntry(&e);
  drive.SetScsi(&scsi);
  EXPECT_EQ(drive.Erase(), ERR_SUCCESS);
  EXPECT_TRUE(d.sectors.empty());
  EXPECT_EQ(d.productVersion, kvsim::Version());
}

TEST_F(DriveTest, SizeAndCountOfTheDeviceDrive) {
  // The count needs more than 32 bits: 0x123456789 is 4886718345, and a path that narrowed it to
  // u32 would return 0x23456789 instead.
  kvsim::LogicalDrive& d = Shape(HiddenData_t, TAG_JANUS, 2048, 0x123456789ull);
  CKvDataDrive drive("CKvDataDrive");
  AllocationEntry e = EntryOf(d);
  drive.Initialize(&scsi, &updater, &e, 0);
  u32 size = 0;
  u64 count = 0;
  EXPECT_EQ(drive.GetSectorSize(&size), ERR_SUCCESS);
  EXPECT_EQ(drive.GetSectorCount(&count), ERR_SUCCESS);
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(count, 0x123456789ull);
}

TEST_F(DriveTest, DriveNotFromTheDevicesTableSendsNothing) {
  // A data drive never bound has an all-zero entry, a system drive keeps
  // drive number 255: commands would reach logical drive 0, or none.
  CKvDataDrive data("CKvDataDrive");
  CKvSystemDrive system(0x0409, "CKvSystemDrive");
  CKvDrive* drives[2] = {&data, &system};
  for (CKvDrive* drive : drives) {
    drive->SetScsi(&scsi);
    // 7 is a marker: a refused call must leave the caller's variable as it was, which is checked
    // for size below.
    u32 size = 7;
    u64 count = 7;
    EXPECT_EQ(drive->GetSectorSize(&size), ERR_DRIVE_NOT_IN_TABLE);
    EXPECT_EQ(drive->GetSectorCount(&count), ERR_DRIVE_NOT_IN_TABLE);
    EXPECT_EQ(drive->Erase(), ERR_DRIVE_NOT_IN_TABLE);
    EXPECT_EQ(size, 7u);
    // The drive still has no entry from the device, yet the code changes to ERR_NOT_CONNECTED, so
    // a missing transport is reported ahead of a missing table entry.
    drive->SetScsi(nullptr);
    EXPECT_EQ(drive->GetSectorSize(&size), ERR_NOT_CONNECTED);
    u32 capacity[2] = {0, 0};
    EXPECT_EQ(drive->ReadCapacity(capacity), ERR_NOT_CONNECTED);
    EXPECT_EQ(drive->GetDriveLetter(), 0);
  }
  // Counted once after the loop, so it covers every call made on both drives.
  EXPECT_EQ(responder.ExchangeCount(), 0u);
}

TEST_F(DriveTest, EntriesAndDataDriveBinding) {
  CKvDataDrive drive("CKvDataDrive");
  EXPECT_EQ(drive.GetIndex(), 0);
  // Filled with nines so that the Data_t type and zero size read back must have been written by
  // GetAllocationEntry.
  AllocationEntry wanted{9, 9, 9, 9};
  EXPECT_EQ(drive.GetAllocationEntry(&wanted), ERR_SUCCESS);
  EXPECT_EQ(wanted.type, Data_t);
  EXPECT_EQ(wanted.size, 0u);
  EXPECT_EQ(drive.GetAllocationEntry(nullptr), ERR_SUCCESS);
  EXPECT_EQ(drive.SetAllocationEntry(nullptr), ERR_SUCCESS);
  EXPECT_EQ(drive.SetDeviceEntry(nullptr), ERR_SUCCESS);

  AllocationEntry e = {1, Data_t, TAG_DATA, 1000};
  drive.Initialize(&scsi, &updater, &e, 5);
  // A second transport with its own letter: reading back F and revision 6 below shows that a
  // repeated Initialize replaces the transport and the revision even when it gets no entry.
  PlayerTransport other(&updater, &responder);
  other.SetLetter(L'F');
  EXPECT_EQ(drive.Initialize(&other, &updater, nullptr, 6), ERR_SUCCESS);  // keeps the entry
  EXPECT_EQ(drive.GetDeviceEntry().driveNumber, 1);
  EXPECT_EQ(drive.GetDeviceEntry().size, 1000u);
  EXPECT_EQ(drive.GetRomRevision(), 6);
  EXPECT_EQ(drive.GetDriveLetter(), L'F');
  drive.SetTag(0x1A);
  EXPECT_EQ(drive.GetTag(), 0x1A);
}

// The four owning arrays, made and filled alike.
template <typename A>
struct ArrayKind;
// The primary template has no body, so an array type without a specialisation here fails to
// compile instead of being tested wrongly. New hands out a raw pointer that the caller owns until
// an array takes it.
template <>
struct ArrayKind<CKvVersionInfoPtrArray> {
  typedef CKvVersionInfo Element;
  static CKvVersionInfoPtrArray* Make(unsigned n) { return new CKvVersionInfoPtrArray(n, "CKvVersionInfoPtrArray"); }
  static Element* New() { return new CKvVersionInfo("CKvVersionInfo"); }
};
template <>
struct ArrayKind<CKvDataDrivePtrArray> {
  typedef CKvDataDrive Element;
  static CKvDataDrivePtrArray* Make(unsigned n) { return new CKvDataDrivePtrArray(n, "CKvDataDrivePtrArray"); }
  static Element* New() { return new CKvDataDrive("CKvDataDrive"); }
};
template <>
struct ArrayKind<CKvSystemDrivePtrArray> {
  typedef CKvSystemDrive Element;
  static CKvSystemDrivePtrArray* Make(unsigned n) {
    return new CKvSystemDrivePtrArray(n, 0x0409, "CKvSystemDrivePtrArray");
  }
  static Element* New() { return new CKvSystemDrive(0x0409, "CKvSystemDrive"); }
};
template <>
struct ArrayKind<CKvHiddenDataDrivePtrArray> {
  typedef CKvHiddenDataDrive Element;
  // The language goes to the array only; the hidden drive's own constructor, used in New, takes
  // none.
  static CKvHiddenDataDrivePtrArray* Make(unsigned n) {
    return new CKvHiddenDataDrivePtrArray(n, 0x0409, "CKvHiddenDataDrivePtrArray");
  }
  static Element* New() { return new CKvHiddenDataDrive("CKvHiddenDataDrive"); }
};

// Under the leak checker and ASan, a dropped element that is not deleted
// fails the case as a leak, and one pointer held twice as a double delete.
template <typename A>
class OwningArray : public ::testing::Test {
 protected:
  typedef ArrayKind<A> Kind;
  typedef typename Kind::Element Element;
  // Returns a borrowed pointer, null for an empty slot. Since p starts as null, a failing GetAt
  // also yields null besides the failed expectation, never an unset pointer.
  static Element* At(A& a, unsigned i) {
    Element* p = nullptr;
    EXPECT_EQ(a.GetAt(i, &p), ERR_SUCCESS);
    return p;
  }
};

// A type added to this list also needs an ArrayKind specialisation.
typedef ::testing::Types<CKvVersionInfoPtrArray, CKvDataDrivePtrArray, CKvSystemDrivePtrArray,
                         CKvHiddenDataDrivePtrArray>
    OwningArrays;
TYPED_TEST_SUITE(OwningArray, OwningArrays);

TYPED_TEST(OwningArray, CreatesItsElementsAndSetAtReplacesOne) {
  std::unique_ptr<TypeParam> a(TestFixture::Kind::Make(3));
  ASSERT_EQ(a->GetCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NE(TestFixture::At(*a, i), nullptr);
  auto* fresh = TestFixture::Kind::New();
  // From here the array owns fresh, so the test must not delete it.
  EXPECT_EQ(a->SetAt(1, fresh), ERR_SUCCESS);  // the old element is deleted
  EXPECT_EQ(TestFixture::At(*a, 1), fresh);
  EXPECT_EQ(a->SetAt(1, fresh), ERR_SUCCESS);  // the same pointer again: kept, not deleted
  // One that is already held elsewhere goes in as a copy.
  EXPECT_EQ(a->SetAt(2, fresh), ERR_SUCCESS);
  EXPECT_NE(TestFixture::At(*a, 2), fresh);
  EXPECT_NE(TestFixture::At(*a, 2), nullptr);
}

TYPED_TEST(OwningArray, ClearAndFreeDeleteTheElements) {
  std::unique_ptr<TypeParam> a(TestFixture::Kind::Make(3));
  // Clear empties the slots but keeps the count, so the array is later destroyed with three null
  // entries, which its destructor has to accept.
  EXPECT_EQ(a->Clear(), ERR_SUCCESS);
  EXPECT_EQ(a->GetCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(TestFixture::At(*a, i), nullptr);
  std::unique_ptr<TypeParam> b(TestFixture::Kind::Make(2));
  b->Free();
  for (unsigned i = 0; i < b->GetCount(); ++i) EXPECT_EQ(TestFixture::At(*b, i), nullptr);
}

TYPED_TEST(OwningArray, SetSizeDeletesAndLeavesNullEntries) {
  std::unique_ptr<TypeParam> a(TestFixture::Kind::Make(3));
  // Shrinking does not preserve the surviving slot: entry 0 is null afterwards as well, so callers
  // must refill the array after any SetSize.
  EXPECT_EQ(a->SetSize(1), ERR_SUCCESS);
  EXPECT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(TestFixture::At(*a, 0), nullptr);
  EXPECT_EQ(a->SetSize(4), ERR_SUCCESS);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(TestFixture::At(*a, i), nullptr);
}

TYPED_TEST(OwningArray, FillStoresCopiesEvenOfItsOwnElement) {
  std::unique_ptr<TypeParam> a(TestFixture::Kind::Make(3));
  // This pointer dangles once Fill returns, so it is not used again; the checks work on pointers
  // fetched anew.
  auto* first = TestFixture::At(*a, 0);
  EXPECT_EQ(a->Fill(first), ERR_SUCCESS);  // first itself is deleted after the copies are made
  auto* p0 = TestFixture::At(*a, 0);
  auto* p1 = TestFixture::At(*a, 1);
  auto* p2 = TestFixture::At(*a, 2);
  EXPECT_NE(p0, nullptr);
  // All three pairs are compared because two slots sharing one copy would delete it twice.
  EXPECT_NE(p0, p1);
  EXPECT_NE(p1, p2);
  EXPECT_NE(p0, p2);
  // With three elements p0 and p2 change places and the middle one stays.
  EXPECT_EQ(a->Reverse(), ERR_SUCCESS);  // moves pointers, deletes none
  EXPECT_EQ(TestFixture::At(*a, 0), p2);
  EXPECT_EQ(TestFixture::At(*a, 2), p0);
}

TEST(CKvDataDrivePtrArray, FreeKeepsTheCountAndSkipsNullElements) {
  CKvDataDrivePtrArray a(3, "CKvDataDrivePtrArray");
  // Leaves a null between two live elements, so Free has to step over it and still reach the last
  // one.
  a.SetAt(1, nullptr);
  a.Free();
  EXPECT_EQ(a.GetCount(), 3u);
  CKvDataDrivePtrArray none(0, "CKvDataDrivePtrArray");
  none.Free();
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST(CKvSystemDrivePtrArray, DrivesCarryTheirNamesAndLanguage) {
  CKvSystemDrivePtrArray s(2, 0x0407, "CKvSystemDrivePtrArray");
  CKvHiddenDataDrivePtrArray h(1, 0x0407, "CKvHiddenDataDrivePtrArray");
  // Both pointers are borrowed; the arrays keep ownership and delete the drives at the end of the
  // case.
  CKvSystemDrive* d = nullptr;
  CKvHiddenDataDrive* hd = nullptr;
  s.GetAt(1, &d);
  h.GetAt(0, &hd);
  EXPECT_EQ(d->GetObjName(), "CKvSystemDrive");
  EXPECT_EQ(d->GetLanguage(), 0x0407);
  EXPECT_EQ(hd->GetObjName(), "CKvHiddenDataDrive");
  // The array was given 0x0407, but the hidden drive reports 0, unlike the system drive above.
  EXPECT_EQ(hd->GetLanguage(), 0);
  AllocationEntry e{};
  hd->GetAllocationEntry(&e);
  // A drive number of 255 is what an unbound hidden drive carries until it gets an entry from the
  // device.
  EXPECT_EQ(e.driveNumber, 255);
  EXPECT_EQ(e.type, HiddenData_t);
}

}  // namespace
