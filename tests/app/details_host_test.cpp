// The device details of the simulated player as the advanced layout shows
// them after a search found it: device pane, mode and protocol, the NAND
// media pane or the name of other media, the data area with its file-system choices, and the results
// read back from the volume after an update.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware_files.h"
#include "main_dlg_fixture.h"
#include "player_faces.h"
#include "sim_player.h"
#include "temp_folder.h"
#include "user32_host.h"

namespace {

// Drives the updater dialog against a simulated player and compares what it shows with what the
// player or its data volume reports. Show plugs a player in from settings text, optionally alters
// its model, opens the dialog, probes for the device on the test's own thread and then fills the
// panes, so no background search has to be awaited. Expectations read two places: the controls,
// and the dialog's detail values, which are filled even in a layout that lacks the controls. The
// derived ShowDetails fixture skips Show and instead runs the dialog's details command behind a
// gate. A test that shows several players must close the dialog and the devices between them.
class PlayerDetails : public MainDialogFixture {
 protected:
  PlayerDetails() : MainDialogFixture(L"/log") {}
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so nothing below runs without COM.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    work_ = std::make_unique<TempWorkFolder>("kvdetails_");
    // The two files have bare names and so land in the current folder; the work folder has to be
    // made first.
    WriteBytesFile("firmware.qd", MakeFirmwareFile(kvmkfw::Format::kExtHeader, 100000, true));
    WriteBytesFile("updater.qd", MakeFirmwareFile(kvmkfw::Format::kPlain, 20000, false));
  }
  // Undoes the setup from the outside in: the dialog goes before the devices it displays, the
  // devices are closed before the simulated machine is reset under them, and COM is left last.
  void TearDown() override {
    Close();
    app_.GetUpdater()->CloseDevices();
    ResetSimulatedMachine();
    work_.reset();
    CoUninitialize();
  }
  // The player these settings describe, found as mass storage, and the
  // advanced dialog showing it as the device search does.
  void Show(const std::string& settings, void (*adjust)(kvsim::PlayerModel&) = nullptr,
            CKvUpdaterDlg::Layout layout = CKvUpdaterDlg::LAYOUT_ADVANCED) {
    PlugSimulatedPlayer(settings);
    // A fatal assertion inside a helper returns from that helper only, so it has to be checked
    // here; without this the next line could use a player that was never made.
    if (HasFatalFailure()) return;
    // The change is made on the live model before the probe and the pane calls read it. The
    // parameter is a plain function pointer, so only lambdas without captures fit.
    if (adjust) adjust(kvsim::Storage::Get().Player()->Model());
    Open(layout);
    // The three calls below ask the opened device for their values, so the probe has to succeed
    // first.
    ASSERT_EQ(app_.GetUpdater()->ProbeMscDevice(SEARCH_ANY), ERR_SUCCESS);
    dlg_->RefreshDeviceDetails();
    dlg_->ShowMediaDetails();
    dlg_->ShowDataAreaDetails();
  }

  // Held by pointer so that TearDown can remove the folder at a chosen point, before COM is
  // released.
  std::unique_ptr<TempWorkFolder> work_;
};

// The id bytes are shown from the last one backwards: EC and DA first, then 11 22 33 44, giving
// "ec.da.11223344"; the two leading zero bytes do not appear. The manufacturer's name follows the
// separate maker setting, not the EC in the id.
const char kNandPlayer[] =
    "player_face = updater\n"
    "player_media = 256M\n"
    "player_nand_id = 00 00 44 33 22 11 DA EC\n"
    "player_nand_maker = 0x2C\n"
    "player_nand_page = 4096\n"
    "player_chip_selects = 2\n"
    // A licence file puts the player's own format on the data volume.
    "player_hds = DRM\\a.hds\n";

TEST_F(PlayerDetails, DeviceAndMediaPanesOfAnUpdaterModeNandPlayer) {
  Show(kNandPlayer, [](kvsim::PlayerModel& m) {
    m.externalRamMb = 32;
    m.virtualRamMb = 8;
  });
  EXPECT_EQ(Text(IDC_CHIP_ID_VALUE), L"3780");
  EXPECT_EQ(Text(IDC_ROM_REV_VALUE), L"0x2");
  EXPECT_EQ(Text(IDC_EXTERNAL_RAM_VALUE), L"32(MB)");
  EXPECT_EQ(Text(IDC_VIRTUAL_RAM_VALUE), L"8(MB)");
  // An enabled label marks a value the player supplied; the limited player's test expects some of
  // these same labels greyed.
  for (int id : {IDC_CHIP_ID_LABEL, IDC_ROM_REV_LABEL, IDC_EXTERNAL_RAM_LABEL, IDC_VIRTUAL_RAM_LABEL,
                 IDC_DEVICE_MODE_LABEL, IDC_PROTOCOL_VERSION_LABEL, IDC_MEDIA_TYPE_LABEL}) {
    EXPECT_TRUE(Enabled(id)) << id;
  }
  EXPECT_EQ(Text(IDC_DEVICE_MODE_VALUE), L"UPD");
  EXPECT_EQ(Text(IDC_PROTOCOL_VERSION_VALUE), L"5.0");
  EXPECT_NE(app_.Log().find("Protocol version: 5.0"), std::string::npos);
  // The stored values are checked apart from the control text, because the log dump and the
  // standard layout work without the advanced controls.
  EXPECT_EQ(Value(DETAIL_CHIP_ID), L"3780");
  EXPECT_EQ(Value(DETAIL_ROM_REVISION), L"0x2");
  EXPECT_EQ(Value(DETAIL_DEVICE_MODE), L"UPD");

  EXPECT_EQ(Text(IDC_MEDIA_TYPE_VALUE), L"NAND");
  const struct {
    int label, value;
    const wchar_t *labelText, *valueText;
  } rows[] = {{IDC_CHIP_SELECTS_LABEL, IDC_CHIP_SELECTS_VALUE, L"Chip Selects Enabled:", L"2"},
              {IDC_MANUFACTURER_LABEL, IDC_MANUFACTURER_VALUE, L"Manufacturer:", L"Micron"},
              {IDC_CELL_TYPE_LABEL, IDC_CELL_TYPE_VALUE, L"Cell Type:", L"SLC"},
              {IDC_NAND_ID_LABEL, IDC_NAND_ID_VALUE, L"NAND ID:", L"ec.da.11223344"},
              {IDC_CAPACITY_LABEL, IDC_CAPACITY_VALUE, L"Capacity:", L"256(MB)"},
              {IDC_PAGE_SIZE_LABEL, IDC_PAGE_SIZE_VALUE, L"Page Size:", L"4096"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.labelText);
    EXPECT_TRUE(Shown(r.label));
    EXPECT_TRUE(Enabled(r.label));
    EXPECT_EQ(Text(r.label), r.labelText);
    EXPECT_EQ(Text(r.value), r.valueText);
  }
  EXPECT_EQ(Value(DETAIL_MEDIA_TYPE), L"NAND");
  EXPECT_EQ(Value(DETAIL_CHIP_SELECTS), L"2");
  EXPECT_EQ(Value(DETAIL_MANUFACTURER), L"Micron");
  EXPECT_EQ(Value(DETAIL_CELL_TYPE), L"SLC");
  EXPECT_EQ(Value(DETAIL_NAND_ID), L"ec.da.11223344");
  EXPECT_EQ(Value(DETAIL_MEDIA_CAPACITY), L"256(MB)");
  EXPECT_EQ(Value(DETAIL_PAGE_SIZE), L"4096");
  // Exactly 256 MiB is not above it.
  EXPECT_FALSE(dlg_->IsLargeMedia());
}

// Only NAND media has a pane of its own; the other kinds are named, and a
// type past the known ones is "Unknown".
TEST_F(PlayerDetails, MediaOtherThanNandIsNamedWithoutTheNandPane) {
  Show("player_face = updater\nplayer_media_type = 2\n");
  const struct {
    uint8_t type;  // 2 as the settings gave it
    const wchar_t* name;
  } cases[] = {{2, L"HDD"}, {1, L"MMC/SD"}, {3, L"RAM"}, {4, L"iNAND"}, {5, L"Unknown"}, {0xFF, L"Unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The first type has been through the whole of Show. The later ones are changed in the model
    // of the same open player and only the media pane is refilled, which also checks that each
    // name replaces the one before.
    if (c.type != 2) {
      kvsim::Storage::Get().Player()->Model().physicalMediaType = c.type;
      dlg_->ShowMediaDetails();
    }
    EXPECT_EQ(Text(IDC_MEDIA_TYPE_VALUE), c.name);
    EXPECT_TRUE(Enabled(IDC_MEDIA_TYPE_LABEL));
    EXPECT_EQ(Value(DETAIL_MEDIA_TYPE), c.name);
    // Hidden, not merely greyed: the NAND test expects these labels to be both shown and enabled.
    for (int id : {IDC_CHIP_SELECTS_LABEL, IDC_NAND_ID_LABEL, IDC_CAPACITY_LABEL}) EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(Value(DETAIL_NAND_ID).empty());
  }
}

// The byte count is the first byte of the two-byte length reply: the
// simulated player answers big-endian, 00 10 for its 16 bytes, which gives
// none; a length of 0x1000 (reply 10 00) gives 16.
TEST_F(PlayerDetails, SerialNumberTakesTheFirstByteOfTheLength) {
  Show(kNandPlayer);
  EXPECT_EQ(Text(IDC_SERIAL_NUMBER_VALUE), L"");
  EXPECT_FALSE(Enabled(IDC_SERIAL_NUMBER_LABEL));
  EXPECT_TRUE(Value(DETAIL_SERIAL_NUMBER).empty());
  // Show plugs in a new player and opens a new dialog, so the first ones have to be gone before it
  // is called again.
  Close();
  app_.GetUpdater()->CloseDevices();
  Show(kNandPlayer, [](kvsim::PlayerModel& m) {
    // The filler 0x77 would show up in the text if more than the first 16 bytes were taken.
    std::vector<uint8_t> serial(0x1000, 0x77);
    // Gives 0A, 1B, 2C and so on; the cast wraps the last one, 15 * 0x11 + 0x0A = 0x109, to 09,
    // which is how the expected text ends.
    for (uint8_t i = 0; i < 16; ++i) serial[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
    m.serialNumber = serial;
  });
  const wchar_t sixteen[] = L"0A1B2C3D4E5F708192A3B4C5D6E7F809";
  EXPECT_EQ(Text(IDC_SERIAL_NUMBER_VALUE), sixteen);
  EXPECT_TRUE(Enabled(IDC_SERIAL_NUMBER_LABEL));
  EXPECT_EQ(Value(DETAIL_SERIAL_NUMBER), sixteen);
}

// Outside the advanced layout only the chip id, the ROM revision and the
// data area are read, and nothing of them is shown.
TEST_F(PlayerDetails, StandardLayoutKeepsTheDetailsOffScreen) {
  Show(kNandPlayer, nullptr, CKvUpdaterDlg::LAYOUT_STANDARD);
  EXPECT_EQ(Value(DETAIL_CHIP_ID), L"3780");
  EXPECT_EQ(Value(DETAIL_ROM_REVISION), L"0x2");
  // The drive value is a letter and a colon, without a backslash.
  EXPECT_EQ(Value(DETAIL_DATA_DRIVE).size(), 2u);
  EXPECT_EQ(Value(DETAIL_SECTOR_SIZE), L"512");
  for (int item : {DETAIL_EXTERNAL_RAM, DETAIL_SERIAL_NUMBER, DETAIL_DEVICE_MODE, DETAIL_MEDIA_TYPE, DETAIL_NAND_ID}) {
    EXPECT_TRUE(Value(item).empty()) << item;
  }
  // The standard layout has no such control at all, so the value can only be checked through the
  // stored details.
  EXPECT_EQ(Item(IDC_CHIP_ID_VALUE), nullptr);
  // TRUE asks for the long dump with the device lines; the dump made by ShowResults has no chip id
  // line.
  dlg_->DumpDetails(TRUE);
  std::string log = app_.Log();
  EXPECT_NE(log.find(" Chip ID:3780"), std::string::npos);
  size_t mode = log.find(" Mode:");
  ASSERT_NE(mode, std::string::npos);
  // " Mode:" is six characters long, so this is the character right after the colon; a line end
  // there means nothing was printed for the mode.
  EXPECT_TRUE(log[mode + 6] == '\r' || log[mode + 6] == '\n');  // an empty value
  EXPECT_NE(log.find(" Sector Size:  512"), std::string::npos);
}

TEST_F(PlayerDetails, LimitedPlayerShowsItsModeButNoDeviceValues) {
  Show("player_face = limited\n");
  // Makes sure the blanks below come from a player found in limited mode and not from a search
  // that found nothing.
  ASSERT_EQ(app_.GetUpdater()->GetDeviceMode(), MODE_LIMITED_MSC);
  EXPECT_EQ(Text(IDC_DEVICE_MODE_VALUE), L"LIM");
  EXPECT_TRUE(Enabled(IDC_DEVICE_MODE_LABEL));
  for (int id : {IDC_CHIP_ID_VALUE, IDC_ROM_REV_VALUE, IDC_PROTOCOL_VERSION_VALUE}) EXPECT_EQ(Text(id), L"") << id;
  for (int id : {IDC_CHIP_ID_LABEL, IDC_ROM_REV_LABEL, IDC_PROTOCOL_VERSION_LABEL}) EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(PlayerDetails, DataAreaChoicesFollowTheDrivesSize) {
  // A configured type that the drive's size does not offer is replaced: FAT32 on 128M becomes FAT.
  // The default is also resolved to the one real choice, so on 4G it becomes FAT32.
  const struct {
    const char* media;
    u8 configured;
    std::vector<std::wstring> entries;
    u8 type;
  } cases[] = {{"player_media = 128M\n", FS_FAT32, {L"Default", L"FAT"}, FS_FAT},
               {"player_media = 4G\n", FS_DEFAULT, {L"Default", L"FAT32"}, FS_FAT32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    // Has to be set before Show, since filling the data area reads the configured type and may
    // rewrite it.
    app_.GetConfig()->SetFileSystemType(c.configured);
    Show(std::string("player_face = updater\nplayer_hds = a.hds\n") + c.media);
    EXPECT_EQ(ComboEntries(IDC_FILE_SYSTEM_COMBO), c.entries);
    EXPECT_EQ(app_.GetConfig()->GetFileSystemType(), c.type);
    LRESULT sel = SendMessageW(Item(IDC_FILE_SYSTEM_COMBO), CB_GETCURSEL, 0, 0);
    // The type is carried as the entry's item data, so the check does not depend on the entry's
    // position.
    EXPECT_EQ(SendMessageW(Item(IDC_FILE_SYSTEM_COMBO), CB_GETITEMDATA, sel, 0), c.type);
    // The volume calls need the root with its backslash, "X:\"; once they are done the backslash
    // is cut off, because the dialog shows only "X:".
    wchar_t root[] = {static_cast<wchar_t>(app_.GetUpdater()->GetDataDriveLetter()), L':', L'\\', 0};
    ULARGE_INTEGER total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(root, nullptr, &total, &free));
    wchar_t fs[16] = {};
    ASSERT_TRUE(GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    root[2] = 0;
    EXPECT_EQ(Text(IDC_DATA_DRIVE_LABEL), root);
    EXPECT_EQ(Value(DETAIL_DATA_DRIVE), root);
    EXPECT_EQ(Text(IDC_DATA_FS_VALUE), fs);
    EXPECT_EQ(Value(DETAIL_FILE_SYSTEM), fs);
    // The shift turns bytes into whole megabytes and drops the remainder: 268435456 gives 256, and
    // one byte less gives 255.
    EXPECT_EQ(Text(IDC_DATA_CAPACITY_VALUE), std::to_wstring(total.QuadPart >> 20) + L"(MB)");
    EXPECT_EQ(Text(IDC_FREE_SPACE_VALUE), std::to_wstring(free.QuadPart >> 20) + L"(MB)");
    EXPECT_EQ(Text(IDC_SECTOR_SIZE_VALUE), L"512");
    // Only the hexadecimal form is checked here; the results test compares the exact count.
    EXPECT_EQ(Text(IDC_SECTOR_COUNT_VALUE).compare(0, 2, L"0x"), 0);
    for (int id : {IDC_FREE_SPACE_LABEL, IDC_DATA_FS_LABEL, IDC_SECTOR_SIZE_LABEL, IDC_SECTOR_COUNT_LABEL}) {
      EXPECT_TRUE(Enabled(id)) << id;
    }
    Close();
    app_.GetUpdater()->CloseDevices();
  }
}

TEST_F(PlayerDetails, ResultsAreReadFromTheVolumeDumpedAndThenGreyedOut) {
  Show(kNandPlayer);
  const std::wstring drive = Value(DETAIL_DATA_DRIVE);
  ASSERT_EQ(drive.size(), 2u);
  const std::wstring root = drive + L"\\";
  DWORD perCluster = 0, bytes = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(root.c_str(), &perCluster, &bytes, &freeClusters, &clusters));
  // Planted so that the check below passes only if ShowResults reads the volume again instead of
  // repeating what the search stored.
  dlg_->GetDetailValues()[DETAIL_SECTOR_COUNT] = L"stale";
  dlg_->ShowResults();
  wchar_t count[32];
  // The total is clusters times sectors per cluster, in lower-case hex: 1000 clusters of 8 sectors
  // would read 0x1f40.
  swprintf(count, 32, L"0x%x", clusters * perCluster);
  EXPECT_EQ(Value(DETAIL_SECTOR_COUNT), count);
  EXPECT_EQ(Text(IDC_SECTOR_COUNT_VALUE), count);
  EXPECT_EQ(Value(DETAIL_SECTOR_SIZE), std::to_wstring(bytes));
  std::string log = app_.Log();
  EXPECT_NE(log.find("Dumping Updater/Device details."), std::string::npos);
  EXPECT_NE(log.find(" Sector Count:  " + std::string(count, count + wcslen(count))), std::string::npos);
  // The short dump has no device lines.
  EXPECT_EQ(log.find(" Chip ID:"), std::string::npos);
  // Values are greyed as well as labels, and in the device, media and data panes alike.
  for (int id : {IDC_CHIP_ID_LABEL, IDC_CHIP_ID_VALUE, IDC_NAND_ID_VALUE, IDC_MEDIA_TYPE_LABEL, IDC_DATA_DRIVE_LABEL,
                 IDC_SECTOR_COUNT_VALUE, IDC_FREE_SPACE_LABEL}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
}

// Show details opens the player as mass storage, lists its versions and
// the files', and closes the devices again.
class ShowDetails : public PlayerDetails {
 protected:
  ListedVersions Run(const std::string& settings) {
    PlugSimulatedPlayer(settings);
    // Drops the boxes recorded so far, so that a test's later check for none covers this run
    // alone.
    kvwin::TakeMessageBoxRecords();
    gated_ = new GatedDialog(CKvUpdaterDlg::LAYOUT_STANDARD, app_.GetUpdater());
    Open(CKvUpdaterDlg::LAYOUT_STANDARD, gated_);
    gated_->SetGate(0);  // the first search has ended
    return ShowDetailsAndRead(dlg_->m_hWnd, 10000);
  }
  // The size checks come before the loop because it indexes three rows in each list. They return
  // from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void ExpectRows(const ListedVersions& seen, const std::vector<std::wstring>& current,
                  const std::vector<std::wstring>& upgrade) {
    ASSERT_TRUE(seen.shown);
    ASSERT_EQ(seen.current.size(), 3u);
    ASSERT_EQ(seen.upgrade.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen.current[i][0], L"Application Image " + std::to_wstring(i + 1));
      EXPECT_EQ(seen.current[i][1], current[i]);
      EXPECT_EQ(seen.upgrade[i][1], upgrade[i]);
    }
    // Closed again, the button back, the gate open.
    EXPECT_EQ(app_.GetUpdater()->GetDeviceMode(), MODE_NONE);
    EXPECT_TRUE(Enabled(IDC_SHOW_DETAILS));
    EXPECT_EQ(gated_->Gate(), 0);
  }
  GatedDialog* gated_ = nullptr;
};

const std::vector<std::wstring> kFileVersions = {L"005.006.017", L"005.006.017", L"005.006.017"};
// The list shows a version it does not have as unpadded zeros, whereas the dialog's own version
// field shows 000.000.000 for a limited player.
const std::vector<std::wstring> kNone = {L"0.0.0", L"0.0.0", L"0.0.0"};

TEST_F(ShowDetails, PlayerVersionsBesideTheFiles) {
  // Three different versions, so that rows in the wrong order would be noticed; each part is
  // padded to three digits, 1.2.3 becoming 001.002.003.
  ListedVersions seen = Run(
      "player_face = hostlink\nplayer_version = 0x50 | 1.2.3\nplayer_version = 0x60 | 1.2.4\n"
      "player_version = 0x70 | 1.2.5\n");
  ASSERT_NO_FATAL_FAILURE(ExpectRows(seen, {L"001.002.003", L"001.002.004", L"001.002.005"}, kFileVersions));
  EXPECT_TRUE(kvwin::TakeMessageBoxRecords().empty());
}

// Not connected is reported as the quiet "versions cannot be determined":
// no box, and the files' versions alone.
TEST_F(ShowDetails, WithoutAPlayerOnlyTheFiles) {
  ListedVersions seen = Run("player = none\n");
  ASSERT_NO_FATAL_FAILURE(ExpectRows(seen, kNone, kFileVersions));
  EXPECT_TRUE(kvwin::TakeMessageBoxRecords().empty());
  EXPECT_NE(app_.Log().find("versions"), std::string::npos);
}

TEST_F(ShowDetails, LimitedPlayerGetsTheFilesVersionsOnly) {
  // The player is given a version on purpose: the current column must still read 0.0.0 in limited
  // mode.
  ListedVersions seen = Run("player_face = limited\nplayer_version = 0x50 | 1.2.3\n");
  ASSERT_NO_FATAL_FAILURE(ExpectRows(seen, kNone, kFileVersions));
}

// A limited player's upgrade version is the firmware file's main one,
// whatever its own answers say.
TEST_F(PlayerDetails, VersionFieldsOfAPlayer) {
  const struct {
    const char* face;
    const wchar_t* current;
  } cases[] = {{"hostlink", L"001.002.003"}, {"limited", L"000.000.000"}};
  // Both players carry the same version setting, so the difference in the current field comes from
  // the face alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    Show(std::string("player_face = ") + c.face + "\nplayer_version = 0x50 | 1.2.3\n");
    EXPECT_EQ(dlg_->ShowVersions(), ERR_SUCCESS);
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), c.current);
    EXPECT_EQ(Text(IDC_UPGRADE_VERSION), L"002.003.004");
    Close();
    app_.GetUpdater()->CloseDevices();
  }
}

}  // namespace
