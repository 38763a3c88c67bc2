// The main dialog's device details without a player: the file-system
// choices a data area of each size gets, the media texts, the mode names,
// the clearing at start, the results after an update and the log dump.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_files.h"
#include "main_dlg_fixture.h"
#include "temp_folder.h"

namespace {

// Tests the dialog's details with no player attached. The first tests call the choosing and
// formatting functions directly with made-up sizes and NAND ids. The Details fixture opens a real
// dialog, sets a device mode by hand or writes into the stored values, and calls the dialog's own
// display and dump methods. Dumps are checked through the log file: MeasurePrefix learns the
// length of the time prefix from a dump's heading, and LogFrom then returns the lines without it,
// so a dump must come first and the measuring second.
const u64 kMiB = 1ull << 20;

TEST(FileSystemChoices, SizesDecideWhatIsOffered) {
  // More than 2 GiB free leaves FAT32 alone and forces it even on Default. Otherwise FAT is
  // offered, with FAT32 beside it from 256 MiB of capacity, and a configured FAT32 that is not
  // offered becomes FAT. Capacity may come from the byte total or the sectors: 512 x 0x80000 is
  // 256 MiB and is enough although the total says 100 MiB. With neither known, the large-media
  // flag decides.
  const struct {
    const char* what;
    u64 freeBytes, totalBytes;
    BOOL large;
    u16 sectorSize;
    u32 sectorCount;
    u8 configured;
    bool fat, fat32;
    u8 type;
  } cases[] = {
      {"3 GB free forces FAT32", 3072 * kMiB, 4096 * kMiB, FALSE, 512, 0x800000, FS_DEFAULT, false, true, FS_FAT32},
      {"3 GB free keeps FAT32", 3072 * kMiB, 4096 * kMiB, FALSE, 512, 0x800000, FS_FAT32, false, true, FS_FAT32},
      {"exactly 2 GiB free is not more", 2048 * kMiB, 2048 * kMiB, FALSE, 512, 0x400000, FS_FAT, true, true, FS_FAT},
      {"128 MB turns FAT32 into FAT", 100 * kMiB, 128 * kMiB, FALSE, 512, 0x40000, FS_FAT32, true, false, FS_FAT},
      {"128 MB keeps Default", 100 * kMiB, 128 * kMiB, FALSE, 512, 0x40000, FS_DEFAULT, true, false, FS_DEFAULT},
      {"256 MB offers both", 10 * kMiB, 256 * kMiB, FALSE, 0, 0, FS_FAT32, true, true, FS_FAT32},
      {"255 MB does not", 10 * kMiB, 255 * kMiB + 1000, FALSE, 0, 0, FS_FAT32, true, false, FS_FAT},
      {"unknown capacity of large media", 0, 0, TRUE, 0, 0, FS_FAT32, true, true, FS_FAT32},
      {"unknown capacity of small media", 0, 0, FALSE, 0, 0, FS_FAT32, true, false, FS_FAT},
      {"sectors alone say 256 MiB", 0, 100 * kMiB, FALSE, 512, 0x80000, FS_FAT32, true, true, FS_FAT32},
      // 512 x 0x800000 is 4 GiB: a 32-bit product would be 0.
      {"sectors past 32 bits", 0, 0, FALSE, 512, 0x800000, FS_FAT32, true, true, FS_FAT32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileSystemChoices got = ChooseFileSystems(c.freeBytes, c.totalBytes, c.large, c.sectorSize, c.sectorCount,
                                              c.configured);
    EXPECT_EQ(got.fat, c.fat);
    EXPECT_EQ(got.fat32, c.fat32);
    EXPECT_EQ(got.type, c.type);
  }
}

// Builds the 64-bit id with the first byte lowest: 00 00 44 33 22 11 DA EC becomes
// 0xECDA112233440000.
u64 IdOf(std::vector<u8> bytes) {  // b0 first
  u64 id = 0;
  // The cast must come before the shift: a u8 would be promoted to int, and a shift by 32 or more
  // is undefined there.
  for (size_t i = 0; i < bytes.size(); ++i) id |= static_cast<u64>(bytes[i]) << (8 * i);
  return id;
}

TEST(MediaTexts, NandIdCellTypeAndMaker) {
  // The id text runs from the highest byte down, drops the two lowest and writes each byte without
  // padding, so 08 03 02 01 gives 8321. The cell type follows bits 2 and 3 of the sixth byte: 0x11
  // has 0 there and is SLC, 0x14 has 1 for MLC<2>, 0x08 has 2 for MLC<4> and 0x0C has 3 for
  // MLC<6>.
  const struct {
    std::vector<u8> bytes;
    const wchar_t* id;
    const wchar_t* cell;
  } cases[] = {
      {{0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xDA, 0xEC}, L"ec.da.11223344", L"SLC"},
      {{0x00, 0x00, 0x44, 0x33, 0x22, 0x14, 0xDA, 0xEC}, L"ec.da.14223344", L"MLC<2>"},
      {{0x00, 0x00, 0x44, 0x33, 0x22, 0x0C, 0xDA, 0xEC}, L"ec.da.c223344", L"MLC<6>"},
      {{0x99, 0x88, 0x01, 0x02, 0x03, 0x08, 0x0F, 0x2C}, L"2c.f.8321", L"MLC<4>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CKvMediaInfoPane::NandIdText(IdOf(c.bytes)), c.id);
    EXPECT_EQ(CKvMediaInfoPane::CellTypeText(IdOf(c.bytes)), c.cell);
  }
  EXPECT_EQ(CKvMediaInfoPane::ManufacturerName(0x2C), L"Micron");
  EXPECT_EQ(CKvMediaInfoPane::ManufacturerName(0xEC), L"Samsung");
  EXPECT_EQ(CKvMediaInfoPane::ManufacturerName(0x07), L"Renesas");
  // A code without a name of its own, here next to a known one, and zero both give Unknown.
  EXPECT_EQ(CKvMediaInfoPane::ManufacturerName(0x2D), L"Unknown");
  EXPECT_EQ(CKvMediaInfoPane::ManufacturerName(0x00), L"Unknown");
}

// Fixture for a dialog without a device. Logging is on by default because the dump tests read the
// log; a derived fixture passes another command line to turn it off.
class Details : public MainDialogFixture {
 protected:
  explicit Details(const wchar_t* commandLine = L"/log") : MainDialogFixture(commandLine) {}
  void TearDown() override {
    // Tests set modes that have no open device behind them, so the mode goes back to none before
    // the dialog closes.
    app_.GetUpdater()->SetDeviceMode(MODE_NONE);
    Close();
  }
  // The log's lines without their time prefix, from the first that holds
  // `from`.
  std::vector<std::string> LogFrom(const std::string& from) const {
    std::vector<std::string> out;
    std::istringstream in(app_.Log());
    std::string line;
    while (std::getline(in, line)) {
      // getline stops at the line feed and leaves the carriage return of a Windows line end.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines before the first match are skipped. After it, a line that holds the text again is
      // cut at the match and the others by the measured prefix, so a second dump in the log is
      // returned too.
      size_t at = line.find(from);
      if (out.empty() && at == std::string::npos) continue;
      if (out.empty()) {
        out.push_back(line.substr(at));
        continue;
      }
      // The prefix is as long on every line.
      out.push_back(line.substr(at == std::string::npos ? prefix_ : at));
    }
    return out;
  }
  // Call it after a dump and before LogFrom: it needs the heading in the log, and until it has run
  // the prefix counts as 0 and the time stays on the lines.
  void MeasurePrefix() {
    std::string log = app_.Log();
    size_t at = log.find("Dumping Updater/Device details.");
    // The newline before the heading marks the line's start. With the newline at 99 and the
    // heading at 113 the prefix is 113 - 100 = 13; with no newline before it, the line starts at
    // 0.
    size_t start = log.rfind('\n', at);
    prefix_ = at - (start == std::string::npos ? 0 : start + 1);
  }

  size_t prefix_ = 0;
};

// The controls that carry values. The data drive's control belongs here in spite of its name, as
// the drive's letter is written into it.
const int kValues[] = {IDC_CHIP_ID_VALUE,        IDC_ROM_REV_VALUE,    IDC_DEVICE_MODE_VALUE,   IDC_EXTERNAL_RAM_VALUE,
                       IDC_VIRTUAL_RAM_VALUE,    IDC_SERIAL_NUMBER_VALUE, IDC_PROTOCOL_VERSION_VALUE,
                       IDC_MEDIA_TYPE_VALUE,     IDC_CHIP_SELECTS_VALUE, IDC_MANUFACTURER_VALUE, IDC_CELL_TYPE_VALUE,
                       IDC_NAND_ID_VALUE,        IDC_CAPACITY_VALUE,   IDC_PAGE_SIZE_VALUE,     IDC_DATA_DRIVE_LABEL,
                       IDC_DATA_CAPACITY_VALUE,  IDC_FREE_SPACE_VALUE, IDC_DATA_FS_VALUE,       IDC_SECTOR_SIZE_VALUE,
                       IDC_SECTOR_COUNT_VALUE};
// The captions that are greyed and enabled with their values. There is none for the data drive and
// its capacity, because the drive's own text serves as their caption.
const int kLabels[] = {IDC_CHIP_ID_LABEL,      IDC_ROM_REV_LABEL,       IDC_DEVICE_MODE_LABEL,  IDC_EXTERNAL_RAM_LABEL,
                       IDC_VIRTUAL_RAM_LABEL,  IDC_SERIAL_NUMBER_LABEL, IDC_PROTOCOL_VERSION_LABEL,
                       IDC_MEDIA_TYPE_LABEL,   IDC_CHIP_SELECTS_LABEL,  IDC_MANUFACTURER_LABEL, IDC_CELL_TYPE_LABEL,
                       IDC_NAND_ID_LABEL,      IDC_CAPACITY_LABEL,      IDC_PAGE_SIZE_LABEL,    IDC_FREE_SPACE_LABEL,
                       IDC_DATA_FS_LABEL,      IDC_SECTOR_SIZE_LABEL,   IDC_SECTOR_COUNT_LABEL};

TEST_F(Details, AdvancedLayoutStartsClearedWithTheUpdaterValuesStored) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  for (int id : kValues) EXPECT_EQ(Text(id), L"") << id;
  for (int id : kLabels) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(Shown(IDC_MEDIA_TYPE_LABEL));
  // The rows that apply to NAND media stay hidden until such media is found, while the media
  // type's caption is visible but grey.
  for (int id : {IDC_CHIP_SELECTS_LABEL, IDC_MANUFACTURER_LABEL, IDC_CELL_TYPE_LABEL, IDC_NAND_ID_LABEL,
                 IDC_CAPACITY_LABEL, IDC_PAGE_SIZE_LABEL}) {
    EXPECT_FALSE(Shown(id)) << id;
  }
  CKvDetailValues& d = dlg_->GetDetailValues();
  // The program's own facts are stored at opening, without a device; those of a device stay empty.
  EXPECT_EQ(d[DETAIL_PROGRAM_VERSION], Text(IDC_UPDATER_VERSION_VALUE).c_str());
  EXPECT_FALSE(d[DETAIL_PROGRAM_VERSION].IsEmpty());
  EXPECT_EQ(d[DETAIL_SDK_VERSION], L"SDK5.000");
  EXPECT_EQ(d[DETAIL_USB_IDS], Text(IDC_USB_VID_PID_VALUE).c_str());
  EXPECT_EQ(d[DETAIL_BOUND_RESOURCES], L"6");
  EXPECT_TRUE(d[DETAIL_CHIP_ID].IsEmpty());
}

TEST_F(Details, ModeNamesAndTheProtocolRow) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  // The two modes with a protocol row show 0.0, as no device has reported a version. The limited
  // mode is mass storage too but has no protocol. MODE_NONE comes last, so it must also clear what
  // the case before it wrote.
  const struct {
    DeviceMode mode;
    const wchar_t* name;
    const wchar_t* protocol;
  } cases[] = {{MODE_MTP, L"MTP", L""},          {MODE_RECOVERY_CLASS, L"RCV", L""}, {MODE_HID, L"HID", L""},
               {MODE_LIMITED_MSC, L"LIM", L""},  {MODE_HOSTLINK_MSC, L"MSC", L"0.0"},
               {MODE_UPDATER_MSC, L"UPD", L"0.0"}, {MODE_NONE, L"", L""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    app_.GetUpdater()->SetDeviceMode(c.mode);
    dlg_->ShowDeviceMode();
    EXPECT_EQ(Text(IDC_DEVICE_MODE_VALUE), c.name);
    // The first character is the terminating zero when the text is empty, so a caption must be
    // enabled exactly when its value has text.
    EXPECT_EQ(Enabled(IDC_DEVICE_MODE_LABEL), *c.name != 0);
    EXPECT_EQ(dlg_->GetDetailValues()[DETAIL_DEVICE_MODE], c.name);
    EXPECT_EQ(Text(IDC_PROTOCOL_VERSION_VALUE), c.protocol);
    EXPECT_EQ(Enabled(IDC_PROTOCOL_VERSION_LABEL), *c.protocol != 0);
  }
  EXPECT_NE(app_.Log().find("Protocol version: 0.0"), std::string::npos);
  // Closing: the quit event stops it.
  app_.GetUpdater()->SetDeviceMode(MODE_MTP);
  // The last case left the field empty and the mode is now MTP, so a field that is still empty
  // shows that nothing was written after the quit event.
  SetEvent(dlg_->GetQuitEvent());
  dlg_->ShowDeviceMode();
  EXPECT_EQ(Text(IDC_DEVICE_MODE_VALUE), L"");
}

TEST_F(Details, WithoutMassStorageTheMediaRowIsOffAndTheDataAreaUntouched) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  for (DeviceMode mode : {MODE_MTP, MODE_HID, MODE_RECOVERY_CLASS}) {
    app_.GetUpdater()->SetDeviceMode(mode);
    // The row is filled and enabled by hand first; otherwise it would be empty and grey already
    // and the check would prove nothing.
    SetDlgItemTextW(dlg_->m_hWnd, IDC_MEDIA_TYPE_VALUE, L"NAND");
    EnableWindow(Item(IDC_MEDIA_TYPE_LABEL), TRUE);
    dlg_->ShowMediaDetails();
    EXPECT_EQ(Text(IDC_MEDIA_TYPE_VALUE), L"");
    EXPECT_FALSE(Enabled(IDC_MEDIA_TYPE_LABEL));
    dlg_->ShowDataAreaDetails();
    // Three entries are the list as it was opened. A rebuild by the drive's size would leave
    // fewer, as in the next test.
    EXPECT_EQ(ComboEntries(IDC_FILE_SYSTEM_COMBO).size(), 3u);
    EXPECT_TRUE(dlg_->GetDetailValues()[DETAIL_SECTOR_SIZE].IsEmpty());
  }
}

// A mass-storage face whose data drive is not known: nothing to measure,
// so the small-drive rules apply, and each call rebuilds the list.
TEST_F(Details, DataAreaWithoutADriveOffersDefaultAndFat) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  app_.GetUpdater()->SetDeviceMode(MODE_HOSTLINK_MSC);
  app_.GetConfig()->SetFileSystemType(FS_FAT32);
  // The second round shows that the list is cleared before it is filled: appending would give four
  // entries.
  for (int i = 0; i < 2; ++i) {
    dlg_->ShowDataAreaDetails();
    EXPECT_EQ(ComboEntries(IDC_FILE_SYSTEM_COMBO), std::vector<std::wstring>({L"Default", L"FAT"}));
  }
  // With no capacity known FAT32 is not offered, so the configured type is changed as well, and
  // the selection moves to FAT at index 1.
  EXPECT_EQ(app_.GetConfig()->GetFileSystemType(), FS_FAT);
  EXPECT_EQ(SendMessageW(Item(IDC_FILE_SYSTEM_COMBO), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(Item(IDC_FILE_SYSTEM_COMBO), CB_GETITEMDATA, 1, 0), FS_FAT);
  CKvDetailValues& d = dlg_->GetDetailValues();
  EXPECT_EQ(d[DETAIL_DATA_CAPACITY], L"0(MB)");
  EXPECT_EQ(d[DETAIL_FREE_SPACE], L"0(MB)");
  EXPECT_EQ(d[DETAIL_SECTOR_SIZE], L"0");
  EXPECT_EQ(d[DETAIL_SECTOR_COUNT], L"0x0");
  EXPECT_EQ(Text(IDC_SECTOR_COUNT_VALUE), L"0x0");
  EXPECT_TRUE(Enabled(IDC_SECTOR_SIZE_LABEL));
}

// No drive known: no volume is asked (an empty root would be the current
// drive's), nothing is dumped, and the groups still go grey.
TEST_F(Details, ResultsWithoutADataDriveOnlyDisableTheGroups) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  // The captions are grey after opening, so they are enabled first to make the greying by
  // ShowResults visible.
  for (int id : kLabels) EnableWindow(Item(id), TRUE);
  dlg_->ShowResults();
  for (int id : kLabels) EXPECT_FALSE(Enabled(id)) << id;
  for (int id : kValues) EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(dlg_->GetDetailValues()[DETAIL_FILE_SYSTEM].IsEmpty());
  EXPECT_TRUE(dlg_->GetDetailValues()[DETAIL_SECTOR_COUNT].IsEmpty());
  EXPECT_EQ(app_.Log().find("Dumping"), std::string::npos);
}

TEST_F(Details, FullDumpWritesEveryValueInOrder) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  CKvDetailValues& d = dlg_->GetDetailValues();
  // Some values are filled in and others left empty: an empty one must still get its line, with
  // nothing after the caption.
  d[DETAIL_CHIP_ID] = L"3780";
  d[DETAIL_SERIAL_NUMBER] = L"AB01";
  d[DETAIL_NAND_ID] = L"ec.da.11223344";
  d[DETAIL_DATA_DRIVE] = L"E:";
  d[DETAIL_DATA_CAPACITY] = L"251(MB)";
  d[DETAIL_SECTOR_COUNT] = L"0x7D800";
  // One option is ticked and the other left alone, so the dump has to print both a Yes and a No.
  CheckDlgButton(dlg_->m_hWnd, IDC_FULL_MEDIA_ERASE, BST_CHECKED);
  dlg_->DumpDetails(TRUE);
  MeasurePrefix();
  // Narrowed character by character, which is enough for the plain ASCII of a version and of the
  // USB ids.
  std::string version(d[DETAIL_PROGRAM_VERSION].str().begin(), d[DETAIL_PROGRAM_VERSION].str().end());
  // The ampersand in the format line is the keyboard mark of the check box's caption, which the
  // dump writes as it stands. The data drive serves as the caption of its own capacity.
  const std::vector<std::string> wanted = {"Dumping Updater/Device details.",
                                           " Version:" + version,
                                           " Base SDK: SDK5.000",
                                           " USB VID_PID:  " + std::string(d[DETAIL_USB_IDS].str().begin(),
                                                                           d[DETAIL_USB_IDS].str().end()),
                                           " Bound Resources:6",
                                           " Chip ID:3780",
                                           " ROM Revision:",
                                           " External RAM:",
                                           " Virtual RAM:",
                                           " Serial#:  AB01",
                                           " Mode:",
                                           " Type:  ",
                                           " Chip Selects Enabled:  ",
                                           " Manufacturer:  ",
                                           " Cell Type:  ",
                                           " NAND ID:  ec.da.11223344",
                                           " Capacity:  ",
                                           " Page Size:  ",
                                           " &Format Data Area: No",
                                           " Full Media Erase: Yes",
                                           " E:  251(MB)",
                                           " Free Space:  ",
                                           " File System:  ",
                                           " Sector Size:  ",
                                           " Sector Count:  0x7D800"};
  // LogFrom runs to the end of the log, so a line too many after the dump fails the comparison as
  // well.
  EXPECT_EQ(LogFrom("Dumping Updater/Device details."), wanted);
}

TEST_F(Details, ShortDumpAndTheMinimalLayoutsOption) {
  Open(CKvUpdaterDlg::LAYOUT_MINIMAL);
  // The drive alone is set, so its line must appear with an empty capacity.
  dlg_->GetDetailValues()[DETAIL_DATA_DRIVE] = L"E:";
  dlg_->DumpDetails(FALSE);
  MeasurePrefix();
  // The heading and the five data-area lines: drive with capacity, free space, file system, sector
  // size and sector count.
  EXPECT_EQ(LogFrom("Dumping Updater/Device details.").size(), 6u);
  EXPECT_EQ(LogFrom("Dumping Updater/Device details.")[1], " E:  ");
  // The full dump is added to the same log, so the option lines are searched for in the whole
  // text. The minimal layout writes the format option but no line for the full erase.
  dlg_->DumpDetails(TRUE);
  EXPECT_NE(app_.Log().find(" &Format Data Area: No"), std::string::npos);
  EXPECT_EQ(app_.Log().find("Full Media Erase"), std::string::npos);
}

// The same fixture with an empty command line, and so without the log option.
class DetailsWithoutLog : public Details {
 protected:
  DetailsWithoutLog() : Details(L"") {}
};

TEST_F(DetailsWithoutLog, NoDumpWithoutTheLogOption) {
  Open(CKvUpdaterDlg::LAYOUT_ADVANCED);
  // Even the full dump, asked for directly, must write nothing.
  dlg_->DumpDetails(TRUE);
  EXPECT_EQ(app_.Log().find("Dumping"), std::string::npos);
}

// Without a player the current version is the empty one and the upgrade
// version is the firmware file's.
TEST_F(Details, VersionFieldsWithoutAPlayer) {
  // The folder is set up before the firmware file is written, as the file is named without a path.
  TempWorkFolder work("kvversions_");
  WriteBytesFile("firmware.qd", MakeFirmwareFile(kvmkfw::Format::kExtHeader, 100000, true));
  for (auto layout : {CKvUpdaterDlg::LAYOUT_MINIMAL, CKvUpdaterDlg::LAYOUT_STANDARD, CKvUpdaterDlg::LAYOUT_ADVANCED}) {
    SCOPED_TRACE(layout);
    // The fixture has one dialog at a time, so each layout is closed again before the next one
    // opens.
    Open(layout);
    EXPECT_EQ(dlg_->ShowVersions(), ERR_SUCCESS);
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), L"000.000.000");
    EXPECT_EQ(Text(IDC_UPGRADE_VERSION), L"002.003.004");
    Close();
  }
}

// A search pending or running owns the device: Show details waits for it.
TEST_F(Details, ShowDetailsDoesNothingWhileASearchIsPending) {
  GatedDialog* gated = new GatedDialog(CKvUpdaterDlg::LAYOUT_STANDARD, app_.GetUpdater());
  Open(CKvUpdaterDlg::LAYOUT_STANDARD, gated);
  // Set by hand after opening, so the gate reads as taken while no search thread has to be kept
  // running.
  gated->SetGate(1);
  ListedVersions seen = ShowDetailsAndRead(dlg_->m_hWnd, 1000);
  EXPECT_FALSE(seen.shown);
  EXPECT_TRUE(Enabled(IDC_SHOW_DETAILS));
  // The refused press must leave the gate as it was, since the pending search still holds it.
  EXPECT_EQ(gated->Gate(), 1);
}

}  // namespace
