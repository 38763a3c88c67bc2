// The per-build configuration: build-time settings, the run-time options
// that the command line, the main dialog and the firmware reader set, and
// the drive table that decides the player's allocation table and firmware.
#pragma once

#include <string>

#include "kv_base.h"
#include "kvrx_protocol.h"

enum FileSystemType : u8 {
  FS_DEFAULT = 0,
  FS_FAT = 1,
  FS_FAT32 = 2,
};

enum DialogType : int {
  DIALOG_MINIMAL = 1,
  DIALOG_STANDARD = 2,
  DIALOG_ADVANCED = 3,
};

typedef u16 FirmwareHeaderFlags;

struct DriveArrayEntry {
  char fileName[MAX_PATH];         // firmware image of the drive; empty for none
  wchar_t description[MAX_PATH];   // display name
  u8 type;                         // DriveType
  u8 tag;                          // DriveTag
  u32 size;                        // minimum size in KB; 0 = the image's size
};

enum : u8 { DRIVE_ARRAY_COUNT = 7 };

// The built-in drive table. The mass-storage device binds drive objects to
// rows by position, so these hold (and the tests check them):
// - system drive i is row GetMainImageIndex() + i, for i below
//   GetNumSystemDrives(); the updater row is System_t but comes after that
//   run and is not a system drive;
// - hidden drive k is row k + 1;
// - data drive i is the i-th Data_t row;
// - tags are unique.
extern const DriveArrayEntry gDriveArray[DRIVE_ARRAY_COUNT];

class CKvConfigInfo : public CKvBase {
 public:
  CKvConfigInfo();

  // Product strings, through the resource bridge: ERR_LOAD_STRING without one.
  ErrorCode GetRightsNotice(std::wstring* out);
  ErrorCode GetProductDescription(std::wstring* out);
  ErrorCode GetAboutTitle(std::wstring* out);
  ErrorCode GetAppTitle(std::wstring* out);

  // Build-time settings.
  ErrorCode GetCompanyNameW(wchar_t* buffer, int capacity);
  ErrorCode GetCompanyName(std::string* out);
  ErrorCode GetDeviceName(std::string* out);
  ErrorCode GetAppExeName(std::wstring* out);
  ErrorCode GetMtpVid(u16* out);
  ErrorCode GetMtpPid(u16* out);
  ErrorCode GetRecoverFolderName(std::wstring* out);
  ErrorCode GetSdkVersion(std::wstring* out);
  bool IsSdk3x();
  ErrorCode GetDriveArrayCount(u8* out);
  ErrorCode GetFormatDataAreaDefault(int* out);
  int GetDefaultDialogType();
  // ERR_NOT_SUPPORTED when the build has no label.
  ErrorCode GetVolumeLabel(std::string* out);
  int IsCustomSupport();
  int IsDatabaseNoticeEnabled();

  // Run-time options.
  void SetRecover2dd(int value) { m_recover2dd = value; }
  void SetRecover2ddImageGiven(int value) { m_recover2ddImageGiven = value; }
  void SetRecover2ddImageFile(const std::wstring& file) { m_recover2ddImageFile = file; }
  ErrorCode GetRecover2ddImageFile(std::wstring* out);
  void SetResource(CKvBaseToResource* resource) { m_resource = resource; }
  void SetFileSystemType(u8 type) { m_fileSystemType = type; }
  u8 GetFileSystemType() { return m_fileSystemType; }
  void SetUseLocalFiles(int value) { m_useLocalFiles = value; }
  int GetUseLocalFiles() { return m_useLocalFiles; }
  int GetMtpRecoveryOption() { return m_mtpRecoveryOption; }
  // The MTP recovery option always goes back to 1 with it.
  void SetRecoveryModeOption(int value);
  int GetRecoveryModeOption() { return m_recoveryModeOption; }

  // Drive-table queries. An index above 6 gives ERR_INVALID_DRIVE_INFO_REQUEST;
  // a failed query leaves its output alone.
  ErrorCode GetNumSystemDrives(u8* out);
  ErrorCode GetNumDataDrives(u8* out);
  ErrorCode GetNumHiddenDataDrives(u8* out);
  ErrorCode GetDriveType(u8 index, int* out);
  ErrorCode GetDriveTag(u8 index, u8* out);
  ErrorCode GetDriveSize(u8 index, u32* out);  // bytes
  // Only System_t and HiddenData_t rows have these: ERR_INVALID_DRIVE_TYPE otherwise.
  ErrorCode GetDriveFileName(u8 index, std::string* out);
  ErrorCode GetDriveDescription(u8 index, std::wstring* out);
  ErrorCode GetUpdaterDriveIndex(u8* out);
  ErrorCode GetMainImageIndex(u8* out);
  ErrorCode GetFirstTagZeroIndex(u8* out);
  u8 GetDriveIndexByTag(u8 tag);  // 255 when no row has the tag

  static std::wstring DriveTypeName(int type);
  std::wstring DumpDriveArray();

 private:
  ErrorCode LoadProductString(UINT id, std::wstring* out);
  ErrorCode FirstRowWithTag(u8 tag, u8* out);

  int m_recover2dd;

 public:
  // Read directly by the second-data-drive transfer: 1 = write the image
  // file, 0 = copy the recover folder.
  int m_recover2ddImageGiven;

 private:
  std::wstring m_recover2ddImageFile;
  CKvBaseToResource* m_resource;
  u8 m_fileSystemType;
  int m_useLocalFiles;
  int m_mtpRecoveryOption;
  int m_recoveryModeOption;

 public:
  // Written directly by the firmware reader with the flags of each
  // extended-header image but the updater's (the last one read wins);
  // readers test bit 0x100.
  FirmwareHeaderFlags m_firmwareHeaderFlags;
};
