/*
 * Pins the drive table and the build and run-time settings that the configuration object hands
 * out. Getters return an error code and deliver the value through a pointer, so the tests preset
 * outputs with marker values to see whether a call wrote to them. The drive table is read through
 * index and tag lookups and, for its row order, directly as a global array. Product strings take
 * another path: they are fetched by id from a resource object that must be attached first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config_info.h"

namespace {

// Stands in for the string table. It notes each id it is asked for and returns whatever result the
// test has set; the text is filled in even when that result is an error.
class FakeResource : public CKvBaseToResource {
 public:
  ErrorCode GetSenseText(u16, std::wstring*, BOOL) override { return ERR_UNDEFINED_SENSE; }
  ErrorCode LoadStringToWString(UINT id, std::wstring* text) override {
    asked.push_back(id);
    *text = L"string " + std::to_wstring(id);
    return result;
  }
  std::vector<UINT> asked;
  ErrorCode result = ERR_SUCCESS;
};

// Walks the table row by row and compares every getter with a literal copy, so a changed, moved or
// added row has to be changed here as well.
TEST(DriveTable, EveryRowAnswersItsQueries) {
  struct Row {
    int type;
    u8 tag;
    // Shared by the file name and the description: both getters accept or refuse a row together.
    ErrorCode nameResult;
    const char* file;
    const wchar_t* description;
  } rows[DRIVE_ARRAY_COUNT] = {
      {Data_t, 0x0A, ERR_INVALID_DRIVE_TYPE, "", L""},
      {HiddenData_t, 0x0B, ERR_SUCCESS, "", L"Janus Drive"},
      {HiddenData_t, 0x0C, ERR_SUCCESS, "", L"Persistent Data"},
      {System_t, 0x50, ERR_SUCCESS, "firmware.qd", L"Application Image 1"},
      {System_t, 0x60, ERR_SUCCESS, "firmware.qd", L"Application Image 2"},
      {System_t, 0x70, ERR_SUCCESS, "firmware.qd", L"Application Image 3"},
      {System_t, 0xFF, ERR_SUCCESS, "updater.qd", L"Updater"},
  };
  CKvConfigInfo config;
  for (u8 i = 0; i < DRIVE_ARRAY_COUNT; ++i) {
    // The marker values are set up afresh for each row, so a getter that returns success without
    // writing cannot pass on the previous row's answer.
    SCOPED_TRACE(i);
    int type = 99;
    u8 tag = 0;
    u32 size = 99;
    std::string file = "untouched";
    std::wstring description = L"untouched";
    EXPECT_EQ(config.GetDriveType(i, &type), ERR_SUCCESS);
    EXPECT_EQ(type, rows[i].type);
    EXPECT_EQ(config.GetDriveTag(i, &tag), ERR_SUCCESS);
    EXPECT_EQ(tag, rows[i].tag);
    EXPECT_EQ(config.GetDriveSize(i, &size), ERR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(config.GetDriveFileName(i, &file), rows[i].nameResult);
    EXPECT_EQ(config.GetDriveDescription(i, &description), rows[i].nameResult);
    if (rows[i].nameResult == ERR_SUCCESS) {
      EXPECT_EQ(file, rows[i].file);
      EXPECT_EQ(description, rows[i].description);
    } else {
      // The plain data row has neither name to give, and the refusal must not clear the caller's
      // strings.
      EXPECT_EQ(file, "untouched");
      EXPECT_EQ(description, L"untouched");
    }
  }
}

TEST(DriveTable, IndexPastTheTableIsRefusedAndLeavesOutputAlone) {
  CKvConfigInfo config;
  // 7 is the first index past the last row, and 255 is both the largest u8 and the value
  // GetDriveIndexByTag returns for an unknown tag. A failed tag lookup passed on as an index is
  // therefore refused too.
  for (u8 i : {u8(7), u8(8), u8(255)}) {
    SCOPED_TRACE(static_cast<int>(i));
    int type = 42;
    u8 tag = 42;
    u32 size = 42;
    std::string file = "x";
    std::wstring description = L"x";
    EXPECT_EQ(config.GetDriveType(i, &type), ERR_INVALID_DRIVE_INFO_REQUEST);
    EXPECT_EQ(config.GetDriveTag(i, &tag), ERR_INVALID_DRIVE_INFO_REQUEST);
    EXPECT_EQ(config.GetDriveSize(i, &size), ERR_INVALID_DRIVE_INFO_REQUEST);
    EXPECT_EQ(config.GetDriveFileName(i, &file), ERR_INVALID_DRIVE_INFO_REQUEST);
    EXPECT_EQ(config.GetDriveDescription(i, &description), ERR_INVALID_DRIVE_INFO_REQUEST);
    EXPECT_EQ(type, 42);
    EXPECT_EQ(tag, 42);
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(file, "x");
    EXPECT_EQ(description, L"x");
  }
  // A refused index is reported only through the return value; the object's own last error stays
  // clear.
  EXPECT_EQ(config.GetLastError(), 0);
}

TEST(DriveTable, CountsAndTagLookups) {
  CKvConfigInfo config;
  u8 n = 0;
  EXPECT_EQ(config.GetDriveArrayCount(&n), ERR_SUCCESS);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(config.GetNumSystemDrives(&n), ERR_SUCCESS);
  // The groups add up to the whole table: 3 system, 1 data and 2 hidden rows, plus the updater,
  // make 7. The updater's type is System_t, so the count has to leave it out by its tag.
  EXPECT_EQ(n, 3);  // the updater row is not a system drive
  EXPECT_EQ(config.GetNumDataDrives(&n), ERR_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(config.GetNumHiddenDataDrives(&n), ERR_SUCCESS);
  EXPECT_EQ(n, 2);

  u8 index = 77;
  EXPECT_EQ(config.GetUpdaterDriveIndex(&index), ERR_SUCCESS);
  EXPECT_EQ(index, 6);
  EXPECT_EQ(config.GetMainImageIndex(&index), ERR_SUCCESS);
  // Row 3 is the first application image; rows 0 to 2 hold the data and hidden drives.
  EXPECT_EQ(index, 3);
  index = 77;
  // No row has tag 0, so the search fails and index keeps its 77.
  EXPECT_EQ(config.GetFirstTagZeroIndex(&index), ERR_INVALID_DRIVE_TYPE);
  EXPECT_EQ(index, 77);

  struct {
    u8 tag;
    u8 index;
  } byTag[] = {{0x0A, 0}, {0x0B, 1}, {0x0C, 2}, {0x50, 3}, {0x70, 5}, {0xFF, 6}, {0xFE, 255}, {0x1A, 255}, {0, 255}};
  // Unlike the getters, this lookup has no error code: 255 means that no row has the tag. 0x1A
  // shows that the whole tag must match, not just the low digit it shares with 0x0A.
  for (const auto& c : byTag) EXPECT_EQ(config.GetDriveIndexByTag(c.tag), c.index) << int(c.tag);
}

// The mass-storage device binds its drive objects to rows by position.
TEST(DriveTable, KeepsTheRowOrderTheDeviceBindsTo) {
  CKvConfigInfo config;
  u8 main = 0, systems = 0, hidden = 0, updater = 0;
  config.GetMainImageIndex(&main);
  config.GetNumSystemDrives(&systems);
  config.GetNumHiddenDataDrives(&hidden);
  config.GetUpdaterDriveIndex(&updater);
  // The system rows must follow the main image without a gap, here 3, 4 and 5, because they are
  // reached as main + i.
  for (u8 i = 0; i < systems; ++i) {
    EXPECT_EQ(gDriveArray[main + i].type, System_t) << int(i);
    EXPECT_NE(gDriveArray[main + i].tag, TAG_UPDATER) << int(i);
  }
  // With main at 3 and three system drives, the updater may not come before row 6, or it would
  // fall inside the run checked above.
  EXPECT_GE(updater, main + systems);
  // Hidden drives are reached as k + 1, so they must start right after the single data row at
  // index 0.
  for (u8 k = 0; k < hidden; ++k) EXPECT_EQ(gDriveArray[k + 1].type, HiddenData_t) << int(k);
  std::set<u8> tags;
  // insert reports false for a tag already in the set. With a duplicate, a lookup by tag could
  // reach only one of the two rows.
  for (const DriveArrayEntry& e : gDriveArray) EXPECT_TRUE(tags.insert(e.tag).second) << int(e.tag);
}

// The dump shows a description for row 0 although GetDriveDescription refuses that row. System
// rows print the fixed word file_size, the other rows a size of 0.
TEST(DriveTable, DumpText) {
  CKvConfigInfo config;
  EXPECT_EQ(config.DumpDriveArray(),
            L"gDriveArray[7]\n"
            L"\n"
            L"[0x0A] Data_t,        \"Data Drive\", <>, <0>\n"
            L"[0x0B] HiddenData_t,  \"Janus Drive\", <>, <0>\n"
            L"[0x0C] HiddenData_t,  \"Persistent Data\", <>, <0>\n"
            L"[0x50] System_t,      \"Application Image 1\", <firmware.qd>, <file_size>\n"
            L"[0x60] System_t,      \"Application Image 2\", <firmware.qd>, <file_size>\n"
            L"[0x70] System_t,      \"Application Image 3\", <firmware.qd>, <file_size>\n"
            L"[0xFF] System_t,      \"Updater\", <updater.qd>, <file_size>\n");
}

// The names are padded so that the columns of the dump line up. "NonVolatile_t," with its comma is
// the longest at 14 characters; "Data_t," has 7 and gets 7 spaces. -1 has a name of its own, while
// other values outside 0 to 3 share the unknown one.
TEST(DriveTable, TypeNamesShareOneWidth) {
  struct {
    int type;
    const wchar_t* name;
  } cases[] = {{0, L"Data_t,       "},   {1, L"System_t,     "},  {2, L"HiddenData_t, "}, {3, L"NonVolatile_t,"},
               {-1, L"Invalid_t,    "}, {4, L"Unknown_t,    "}, {255, L"Unknown_t,    "}};
  for (const auto& c : cases) {
    EXPECT_EQ(CKvConfigInfo::DriveTypeName(c.type), c.name) << c.type;
    EXPECT_EQ(CKvConfigInfo::DriveTypeName(c.type).size(), 14u) << c.type;
  }
}

TEST(ConfigInfo, RunTimeOptionsStartAtTheirDefaults) {
  CKvConfigInfo config;
  EXPECT_EQ(config.GetObjName(), "CKvConfigInfo");
  EXPECT_EQ(config.m_recover2ddImageGiven, 0);
  EXPECT_EQ(config.m_firmwareHeaderFlags, 0);
  EXPECT_EQ(config.GetFileSystemType(), FS_DEFAULT);
  EXPECT_EQ(config.GetUseLocalFiles(), 1);
  EXPECT_EQ(config.GetMtpRecoveryOption(), 1);
  EXPECT_EQ(config.GetRecoveryModeOption(), 1);
  std::wstring file = L"x";
  EXPECT_EQ(config.GetRecover2ddImageFile(&file), ERR_SUCCESS);
  EXPECT_EQ(file, L"");

  // Each setter is given a value different from the default checked above, so one that does
  // nothing is noticed.
  config.SetRecover2ddImageGiven(1);
  config.SetRecover2ddImageFile(L"image.bin");
  config.SetFileSystemType(FS_FAT32);
  config.SetUseLocalFiles(0);
  config.SetRecoveryModeOption(0);
  EXPECT_EQ(config.m_recover2ddImageGiven, 1);
  config.GetRecover2ddImageFile(&file);
  EXPECT_EQ(file, L"image.bin");
  EXPECT_EQ(config.GetFileSystemType(), FS_FAT32);
  EXPECT_EQ(config.GetUseLocalFiles(), 0);
  EXPECT_EQ(config.GetRecoveryModeOption(), 0);
  // Switching the recovery mode option off must not carry over to the MTP option, which is kept
  // separately.
  EXPECT_EQ(config.GetMtpRecoveryOption(), 1);
}

TEST(ConfigInfo, BuildSettings) {
  CKvConfigInfo config;
  std::string s;
  std::wstring w;
  u16 id = 0;
  int value = -1;
  EXPECT_EQ(config.GetCompanyName(&s), ERR_SUCCESS);
  EXPECT_EQ(s, "Drumvik");
  EXPECT_EQ(config.GetDeviceName(&s), ERR_SUCCESS);
  EXPECT_EQ(s, "SDK Device");
  EXPECT_EQ(config.GetAppExeName(&w), ERR_SUCCESS);
  EXPECT_EQ(w, L"KvUpdaterApp.exe");
  EXPECT_EQ(config.GetRecoverFolderName(&w), ERR_SUCCESS);
  EXPECT_EQ(w, L"recover");
  EXPECT_EQ(config.GetSdkVersion(&w), ERR_SUCCESS);
  EXPECT_EQ(w, L"SDK5.000");
  EXPECT_FALSE(config.IsSdk3x());
  EXPECT_EQ(config.GetMtpVid(&id), ERR_SUCCESS);
  EXPECT_EQ(id, KV_USB_VENDOR_ID);
  EXPECT_EQ(config.GetMtpPid(&id), ERR_SUCCESS);
  EXPECT_EQ(id, KV_MTP_PRODUCT_ID);
  EXPECT_EQ(config.GetFormatDataAreaDefault(&value), ERR_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(config.GetDefaultDialogType(), DIALOG_STANDARD);
  // The unsupported label still empties the string, unlike the drive table getters, which leave
  // their output alone on refusal.
  s = "x";
  EXPECT_EQ(config.GetVolumeLabel(&s), ERR_NOT_SUPPORTED);
  EXPECT_EQ(s, "");
  EXPECT_EQ(config.IsCustomSupport(), 0);
  EXPECT_EQ(config.IsDatabaseNoticeEnabled(), 1);

  wchar_t name[128];
  EXPECT_EQ(config.GetCompanyNameW(name, 128), ERR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"Drumvik");
  // Filled with non-zero characters so that the terminator must come from the call. A buffer of 4
  // has room for three characters and the closing zero; the name is cut short, not refused.
  wchar_t small[4] = {L'x', L'x', L'x', L'x'};
  config.GetCompanyNameW(small, 4);
  EXPECT_EQ(std::wstring(small), L"Dru");
}

TEST(ConfigInfo, ProductStringsComeThroughTheResourceBridge) {
  CKvConfigInfo config;
  std::wstring text = L"untouched";
  // No resource is attached yet, so each product string fails with a load error and the caller's
  // text is left as it was.
  EXPECT_EQ(config.GetRightsNotice(&text), ERR_LOAD_STRING);
  EXPECT_EQ(config.GetProductDescription(&text), ERR_LOAD_STRING);
  EXPECT_EQ(config.GetAboutTitle(&text), ERR_LOAD_STRING);
  EXPECT_EQ(config.GetAppTitle(&text), ERR_LOAD_STRING);
  EXPECT_EQ(text, L"untouched");

  FakeResource resource;
  config.SetResource(&resource);
  EXPECT_EQ(config.GetRightsNotice(&text), ERR_SUCCESS);
  EXPECT_EQ(text, L"string 4002");
  config.GetProductDescription(&text);
  config.GetAboutTitle(&text);
  // From here on the resource fails with a different code, to show that the configuration passes
  // the resource's own result through instead of replacing it with its own.
  resource.result = ERR_NO_ERROR_TEXT;
  EXPECT_EQ(config.GetAppTitle(&text), ERR_NO_ERROR_TEXT);
  // Four calls, four ids in the order of the calls: each string is fetched once, under its own
  // number.
  EXPECT_EQ(resource.asked, std::vector<UINT>({4002, 4003, 4004, 4005}));
}

}  // namespace
