// CKvResource on the English tables (the default user of both targets' test
// machines): status-code, device-status and task texts, the special strings,
// icons and versions.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config_info.h"
#include "resource.h"

namespace {

// Builds the configuration and the resource service so that they refer to each other: the service
// gets the configuration's address at construction, and the configuration learns of the service
// afterwards through SetResource. The record is linked too, so tests can preload codes into it or
// see what a failure left there.
class ResourceService : public ::testing::Test {
 protected:
  explicit ResourceService(LANGID language = 0x0409) : resource(&config, language) {
    config.SetResource(&resource);
    resource.SetErrorRecord(&record);
  }
  // Declared ahead of resource, since members are built in declaration order and the resource
  // constructor receives this object's address.
  CKvConfigInfo config;
  CKvResource resource;
  CKvError record;
};

TEST_F(ResourceService, EveryStatusCodeHasItsMessage) {
  // The position is the negated code: entry 11 is the message for -11. A message split over
  // several literals without a comma is one entry, so a lost or added comma would shift the texts
  // that follow. There are 61 entries, for 0 down to -60.
  const wchar_t* const expected[] = {
      L"Operation successful",
      L"System is low on memory.  Exit this application, close other applications, and try again.",
      L"Internal program error: Position in array is invalid.",
      L"Internal program error: Request is invalid",
      L"Internal program error: Drive type is invalid.",
      L"Internal program error: Function not supported or not implemented.",
      L"Incomplete Data",
      L"The response array is not initialized.",
      L"Internal program error : Invalid media information request.",
      L"Internal program error : Invalid drive information request.",
      L"Internal program error : Data size exceeds array size allocated.",
      L"Unable to open %s firmware file.",
      L"Unable to read firmware file data.",
      L"Unable to write firmware file data.",
      L"No device found in recovery mode.",
      L"Internal program error : Failed to create event object.",
      L"Unable to write to device.  Device timeout.",
      L"Unable to open registry key.",
      L"Unable to find associated drive letter in the registry for the usb mass storage device.",
      L"Internal program error : Unable to load WNASPI32.dll.",
      L"Internal program error : Unable to get a function pointer address in WNASPI32.dll.",
      L"Unable to initialize WNASPI32.",
      L"The device is not connected to the USB port.",
      L"Unable to send scsi command.",
      L"Internal program error : Invalid device handle.",
      L"DeviceIoControl() failed.",
      L"Internal program error : Device state is not initialized.",
      L"This operating system is not supported.",
      L"Internal program error : Failed to load string from resource string table.",
      L"Function returned a NULL drive object.",
      L"Unable to find drive number in the media allocation table.",
      L"Unable to lock the drive.",
      L"Unable to unlock the drive.",
      L"Invalid disk geometry.",
      L"Unable to calculate disk geometry.",
      L"Unable to calculate disk geometry.",
      L"Failed to read disk sector",
      L"Failed to write disk sector",
      L"Unknown error in application.",
      L"Invalid file system format.",
      L"Unable to dismount the volume.",
      L"Error loading icon",
      L"Log filename is missing in the command line option: /log",
      L"Media state is not initialized.",
      L"Unable to load SETUPAPI.DLL.",
      L"Unsupported version of SETUPAPI.DLL found.",
      L"Unable to load CFGMGR32.DLL.",
      L"Unsupported version of CFGMGR32.DLL found.",
      L"Internal program error : SetupDiGetClassDevs() returned an error ",
      L"Internal program error : SetupDiGetDeviceRegistryProperty() returned an error ",
      L"Internal program error : Configuration Manager API returned an error ",
      L"Internal program error : Unable to create Mutex Object.",
      L"Found another application running but unable to bring it to foreground.",
      L"The device is not connected to a USB port. Please reconnect the device, and press start button to update the "
      L"firmware.",
      L"The device is not connected to a USB port. The current software versions on the device cannot be determined.",
      L"Unable to get drive map information.",
      L"SCSI Command \"SC_GET_DISK_INFO\" returned invalid disk information.",
      L"Update verification failed.",
      L"You must have administrative user priveleges in order to perform a firmware update.",
      L"Unable to delete settings.dat file",
      L"In order to perform this upgrade your player needs to be in recovery mode.\n\n1. Disconnect your player from "
      L"your PC \n2. Close this application\n3. Re-start this application from Start > Programs\n4. Remove the "
      L"battery from the player and then press and hold the Play/Pause button while you re-connect your player to "
      L"your PC's USB port.\n5. Click \"Start\" to upgrade your player.",
  };
  for (int code = 0; code >= -60; --code) {
    CString text;
    // The text comes back as stored, so -11 still shows its %s; GetDriveErrorText is the call that
    // puts a file name in.
    EXPECT_EQ(resource.GetErrorText(code, text, FALSE), ERR_SUCCESS) << code;
    EXPECT_EQ(text.str(), expected[-code]) << code;
  }
}

TEST_F(ResourceService, CodesWithoutMessageGiveAnEmptyText) {
  // -61 lies just past the last message, and the positive codes here have none. Starting from
  // "old" shows that the caller's text is emptied on this failure, not left alone.
  for (int code : {1, -61, -62, -70, 5}) {
    CString text(L"old");
    EXPECT_EQ(resource.GetErrorText(code, text, FALSE), ERR_NO_ERROR_TEXT) << code;
    EXPECT_TRUE(text.IsEmpty()) << code;
  }
}

TEST_F(ResourceService, DriveErrorTextNamesTheDrivesFile) {
  // Drive 3 and drive 6 give different file names for the same code, so the drive index picks the
  // name. With no name the %s is replaced by nothing, which leaves two spaces in the text, and the
  // call still succeeds.
  struct Case {
    ErrorCode code;
    int drive;
    ErrorCode result;
    const wchar_t* text;
  } cases[] = {
      {ERR_FIRMWARE_FILE_OPEN, 3, ERR_SUCCESS, L"Unable to open firmware.qd firmware file."},
      {ERR_FIRMWARE_FILE_OPEN, 6, ERR_SUCCESS, L"Unable to open updater.qd firmware file."},
      // No file for the data drive or for a row past the table: the name is empty.
      {ERR_FIRMWARE_FILE_OPEN, 0, ERR_SUCCESS, L"Unable to open  firmware file."},
      {ERR_FIRMWARE_FILE_OPEN, 255, ERR_SUCCESS, L"Unable to open  firmware file."},
      {ERR_FIRMWARE_FILE_READ, 3, ERR_SUCCESS, L"Unable to read firmware file data."},
      // No message for 5, and none for the failure's own code either.
      {5, 3, ERR_NO_ERROR_TEXT, L""},
  };
  for (const Case& c : cases) {
    CString text(L"old");
    EXPECT_EQ(resource.GetDriveErrorText(c.code, text, c.drive, FALSE), c.result) << c.code << "/" << c.drive;
    EXPECT_EQ(text.str(), c.text) << c.code << "/" << c.drive;
  }
}

TEST_F(ResourceService, DeviceStatusValuesGiveTheirReport) {
  // In these rows the high byte goes with the reporting area, such as 0x01 for drive errors or
  // 0x08 for mmc hal errors, and the low byte with the reason. The areas have bounds of their own:
  // 0x0210 is known and 0x0211 is not, 0x0885 is known and 0x0886 is not. 0x0000 counts as a known
  // value.
  struct Case {
    u16 sense;
    ErrorCode result;
    const wchar_t* text;
  } cases[] = {
      {0x0101, ERR_SUCCESS, L"Device reported - drive error, invalid drive number"},
      {0x010F, ERR_SUCCESS, L"Device reported - drive error, low level media format required"},
      {0x0200, ERR_SUCCESS, L"Device reported - media error, hardware failure"},
      {0x0210, ERR_SUCCESS, L"Device reported - media error, drive type not supported"},
      {0x0301, ERR_SUCCESS, L"Device reported - nand error, write physical sector program failed"},
      {0x0302, ERR_SUCCESS, L"Device reported - error multi write, multi-write sector fifo overflow"},
      {0x0428, ERR_SUCCESS, L"Device reported - nand data drive error, invalid relative sector"},
      {0x0515, ERR_SUCCESS, L"Device reported - nandhal error, ASyncWait callback error"},
      {0x0000, ERR_SUCCESS, L"Device reported - nandhal compute ECC successful"},
      {0x0516, ERR_SUCCESS, L"Device reported - nandhal error, ECC not done"},
      {0x0519, ERR_SUCCESS, L"Device reported - nandhal ECC error fixed"},
      {0x051A, ERR_SUCCESS, L"Device reported - nandhal error, ECC fix failed"},
      {0x060B, ERR_SUCCESS, L"Device reported - mmc data drive error, spec version not found"},
      {0x0704, ERR_SUCCESS, L"Device reported - mmc data drive error, erase failed"},
      {0x0849, ERR_SUCCESS, L"Device reported - mmc hal error, failed cmd59"},
      {0x0860, ERR_SUCCESS, L"Device reported - mmc hal error, failed response cmd0"},
      {0x0885, ERR_SUCCESS, L"Device reported - mmc hal error, failed response acmd51"},
      {0x0211, ERR_UNDEFINED_SENSE, L"Device reported an undefined sense code"},
      {0x0100, ERR_UNDEFINED_SENSE, L"Device reported an undefined sense code"},
      {0x0886, ERR_UNDEFINED_SENSE, L"Device reported an undefined sense code"},
      {0xFFFF, ERR_UNDEFINED_SENSE, L"Device reported an undefined sense code"},
  };
  CKvBaseToResource* bridge = &resource;
  for (const Case& c : cases) {
    std::wstring text;
    // An undefined value gives an error code and still a usable text, so both are compared in each
    // row.
    EXPECT_EQ(bridge->GetSenseText(c.sense, &text, FALSE), c.result) << std::hex << c.sense;
    EXPECT_EQ(text, c.text) << std::hex << c.sense;
  }
}

TEST_F(ResourceService, TaskTextsFollowTheTaskTable) {
  // A code inside a drive range is the range's base plus a table row: 8 is 7 + 1, Janus Drive, and
  // 13 is 7 + 6, Updater. Image ranges start at main image row 3, so 30 is row 3, Application
  // Image 1, and 33 is row 6, Updater. The bases 7, 18, 29, 40 and 56 have an empty text, as do
  // the tested codes outside 1 to 80.
  struct Case {
    int task;
    const wchar_t* text;
  } cases[] = {
      {1, L""}, {2, L"Initializing..."}, {3, L"Locking drives"}, {4, L"Erasing"}, {5, L"Allocating Table"},
      {6, L"Verifying..."}, {7, L""}, {8, L"Erasing: Janus Drive"}, {13, L"Erasing: Updater"}, {18, L""},
      {19, L"Writing: Janus Drive"}, {22, L"Writing: Application Image 2"}, {29, L""},
      {30, L"Erasing: Application Image 1"}, {33, L"Erasing: Updater"}, {40, L""},
      {41, L"Writing: Application Image 1"}, {43, L"Writing: Application Image 3"}, {51, L"Erasing data drive"},
      {52, L"Formatting..."}, {53, L"Writing MBR"}, {54, L"Writing Hidden Sectors"}, {55, L"Writing PBS"},
      {56, L""}, {57, L"Writing FAT Area 1"}, {66, L"Writing FAT Area 10"}, {67, L"Writing Directory Structure"},
      {68, L"Unlocking drives"}, {69, L"Closing"}, {70, L"Refreshing removable drive"}, {71, L"Error"},
      {72, L"Complete"}, {73, L"Loading content"}, {74, L"Initializing..."}, {75, L"Saving license data"},
      {76, L"Restoring license data"}, {77, L"Initializing..."}, {78, L"Ready"}, {79, L"Please connect device"},
      {80, L"Searching"}, {0, L""}, {81, L""}, {-1, L""},
  };
  for (const Case& c : cases) {
    // Each case succeeds, even with an empty text, so the "old" start value proves that the empty
    // string was really written.
    CString text(L"old");
    EXPECT_EQ(resource.GetTaskText(static_cast<TaskCode>(c.task), text, FALSE), ERR_SUCCESS) << c.task;
    EXPECT_EQ(text.str(), c.text) << c.task;
  }
}

TEST_F(ResourceService, TaskOfARowWithoutDescriptionKeepsTheText) {
  // Code 14 is 7 + 7 and code 34 is 34 - 30 + 3 = 7, so both land on row 7, one past the Updater
  // in row 6. Unlike GetErrorText, this failure leaves the caller's text as it was.
  struct Case {
    int task;
    ErrorCode result;
  } cases[] = {
      {14, ERR_INVALID_DRIVE_INFO_REQUEST},  // row 7: past the table
      {17, ERR_INVALID_DRIVE_INFO_REQUEST},
      {34, ERR_INVALID_DRIVE_INFO_REQUEST},  // main image row 3 + 4
      {50, ERR_INVALID_DRIVE_INFO_REQUEST},
  };
  for (const Case& c : cases) {
    CString text(L"old");
    EXPECT_EQ(resource.GetTaskText(static_cast<TaskCode>(c.task), text, FALSE), c.result) << c.task;
    EXPECT_EQ(text, L"old") << c.task;
  }
  CString text(L"old");
  // For row 0 the code is ERR_INVALID_DRIVE_TYPE, not the ERR_INVALID_DRIVE_INFO_REQUEST of a row
  // past the table, and the text is kept here too.
  EXPECT_EQ(resource.GetDriveString(3171, text, 0, FALSE), ERR_INVALID_DRIVE_TYPE);  // the data drive
  EXPECT_EQ(text, L"old");
}

TEST_F(ResourceService, DriveStringOfAnotherIdIsThePlainString) {
  CString text;
  EXPECT_EQ(resource.GetDriveString(3169, text, 3, FALSE), ERR_SUCCESS);
  EXPECT_EQ(text, L"Complete");
}

// The system's own text for a code, as FormatMessageW gives it.
std::wstring SystemText(DWORD code, DWORD language) {
  LPWSTR buffer = nullptr;
  // 0x1300 combines allocating the buffer, ignoring inserts and reading the system's messages.
  // With allocation the function expects the address of the pointer, hence the cast. If no message
  // exists the length is 0 and the pointer stays null, which LocalFree accepts.
  DWORD length = ::FormatMessageW(0x1300, nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer) : std::wstring();
  ::LocalFree(buffer);
  return text;
}

TEST_F(ResourceService, SystemErrorTextFollowsString3209) {
  // String 3209 takes its system code from the linked record, so the record has to be filled
  // before GetString.
  record.SetCodes(ERR_DEVICE_IO_CONTROL, ERROR_ACCESS_DENIED);
  std::wstring system = SystemText(ERROR_ACCESS_DENIED, 0x0400);
  // Stops the test before size() - 2 could wrap round for a text shorter than two characters.
  ASSERT_GE(system.size(), 2u);
  EXPECT_EQ(system.substr(system.size() - 2), L"\r\n");
  for (BOOL forLog : {FALSE, TRUE}) {
    CString text;
    EXPECT_EQ(resource.GetString(3209, text, forLog), ERR_SUCCESS);
    EXPECT_EQ(text.str(), L"Operating system reported error: " + system) << forLog;
  }
  // English logging asks for language 9, which finds the English texts.
  resource.SetLanguage(9);
  CString text;
  EXPECT_EQ(resource.GetString(3209, text, TRUE), ERR_SUCCESS);
  EXPECT_EQ(text.str(), L"Operating system reported error: " + SystemText(ERROR_ACCESS_DENIED, 9));
  // The prefix is 33 characters and the closing line break 2, so more than 35 proves that real
  // message text was added; the comparison with SystemText alone would also pass if both messages
  // came back empty.
  EXPECT_GT(text.GetLength(), 35);
}

TEST_F(ResourceService, UnknownSystemErrorAppendsNothing) {
  record.SetCodes(ERR_DEVICE_IO_CONTROL, 0x7FFFFFF0);
  CString text;
  // Having no message for the code isn't a failure: the call succeeds and returns the bare prefix
  // with its trailing space.
  EXPECT_EQ(resource.GetString(3209, text, FALSE), ERR_SUCCESS);
  EXPECT_EQ(text.str(), L"Operating system reported error: ");
}

TEST_F(ResourceService, MissingStringFailsAndIsRecorded) {
  CString text(L"kept");
  // A missing id leaves the caller's text alone, and the failure is kept in two places: in the
  // service's own codes and in the linked record, which also gets the service's name.
  EXPECT_EQ(resource.GetString(3000, text, FALSE), ERR_LOAD_STRING);
  EXPECT_EQ(text, L"kept");
  EXPECT_EQ(resource.GetLastError(), ERR_LOAD_STRING);
  EXPECT_NE(resource.GetSystemLastError(), 0);
  EXPECT_EQ(record.GetName(), "CKvResource");
  EXPECT_EQ(record.GetError(), ERR_LOAD_STRING);
  EXPECT_EQ(record.GetSystemError(), resource.GetSystemLastError());

  std::wstring kept = L"kept";
  CKvBaseToResource* bridge = &resource;
  // The std::wstring variant follows the same rule and keeps its target on failure.
  EXPECT_EQ(bridge->LoadStringToWString(3000, &kept), ERR_LOAD_STRING);
  EXPECT_EQ(kept, L"kept");
}

TEST_F(ResourceService, ProductStringsReachTheConfiguration) {
  std::wstring text;
  // These calls go to the configuration, which reaches the strings through the service linked by
  // SetResource in the fixture.
  EXPECT_EQ(config.GetProductDescription(&text), ERR_SUCCESS);
  EXPECT_EQ(text, L"Drumvik SDK Device Firmware Download");
  EXPECT_EQ(config.GetAboutTitle(&text), ERR_SUCCESS);
  EXPECT_EQ(text, L"About Drumvik SDK Device Firmware Download");
  EXPECT_EQ(config.GetAppTitle(&text), ERR_SUCCESS);
  EXPECT_EQ(text, L"Drumvik SDK Firmware Download");
  EXPECT_EQ(config.GetRightsNotice(&text), ERR_SUCCESS);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(resource.GetProductName(), L"Drumvik SDK Device Firmware Download");
}

TEST_F(ResourceService, VersionTextsKeepOrJoinTheNumbers) {
  EXPECT_EQ(resource.GetVersionString(), L"1.0.0.1");
  EXPECT_EQ(resource.GetVersionText(), L"Version: 1, 0, 0, 1");
}

// Width and height of the icon as loaded, from its colour bitmap.
std::pair<long, long> IconSize(HICON icon) {
  // GetIconInfo creates bitmaps that the caller must delete, so both are released below once the
  // size has been read. On failure the size is 0 by 0, which matches no expected icon.
  ICONINFO info = {};
  if (!::GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bm = {};
  std::pair<long, long> size(0, 0);
  // An icon without a colour bitmap keeps its two masks stacked in one bitmap of double height, so
  // the height is halved in that case.
  HBITMAP measured = info.hbmColor ? info.hbmColor : info.hbmMask;
  if (::GetObjectW(measured, sizeof bm, &bm) == sizeof bm)
    size = {bm.bmWidth, info.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return size;
}

TEST_F(ResourceService, IconsLoadSharedAndMissingOnesAreRecorded) {
  HICON about = nullptr, frame = nullptr, again = nullptr;
  EXPECT_EQ(resource.LoadIcon(104, &about), ERR_SUCCESS);
  EXPECT_EQ(resource.LoadIcon(102, &frame), ERR_SUCCESS);
  EXPECT_EQ(resource.LoadIcon(104, &again), ERR_SUCCESS);
  EXPECT_NE(about, nullptr);
  EXPECT_NE(frame, nullptr);
  EXPECT_EQ(about, again);  // shared: one handle per icon and size
  EXPECT_EQ(IconSize(about), std::make_pair(32L, 32L));
  EXPECT_EQ(IconSize(frame), std::make_pair(16L, 16L));

  // A non-null start value shows that a failed load sets the handle to null, unlike the failed
  // string loads, which keep their target.
  HICON missing = reinterpret_cast<HICON>(1);
  EXPECT_EQ(resource.LoadIcon(999, &missing), ERR_LOAD_ICON);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(record.GetError(), ERR_LOAD_ICON);
  EXPECT_NE(record.GetSystemError(), 0);
}

struct InitializingCase {
  LANGID user;
  const wchar_t* text;
};

class InitializingCaption : public ::testing::TestWithParam<InitializingCase> {};

// Language and region share the id: the low ten bits are the language, so 0x0412 and 0x0012 both
// mean Korean (0x12) and both put the product name first. Japanese, 0x0411, keeps the English
// order.
TEST_P(InitializingCaption, ProductNameGoesFirstOnlyForKorean) {
  CKvConfigInfo config;
  // The user language is given at construction, so each parameter needs a service of its own.
  CKvResource resource(&config, GetParam().user);
  config.SetResource(&resource);
  for (UINT id : {3106u, 3107u}) {
    CString text;
    EXPECT_EQ(resource.GetString(id, text, FALSE), ERR_SUCCESS);
    EXPECT_EQ(text.str(), GetParam().text) << id;
  }
}

// The tables are English here; only the order follows the user's language.
INSTANTIATE_TEST_SUITE_P(
    Languages, InitializingCaption,
    ::testing::Values(InitializingCase{0x0409, L"Initializing Drumvik SDK Device Firmware Download..."},
                      InitializingCase{0x0009, L"Initializing Drumvik SDK Device Firmware Download..."},
                      InitializingCase{0x0412, L"Drumvik SDK Device Firmware Download Initializing..."},
                      InitializingCase{0x0012, L"Drumvik SDK Device Firmware Download Initializing..."},
                      InitializingCase{0x0411, L"Initializing Drumvik SDK Device Firmware Download..."}));

}  // namespace
