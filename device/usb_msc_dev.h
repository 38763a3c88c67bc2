// The player as USB mass storage: in updater mode (the target of an
// update), or running its own firmware as a hostlink or limited device. It
// owns the transport every vendor command travels through, the drive
// objects bound to the device's allocation table, the table as last read
// and the versions of the device and of the firmware images, and offers the
// engine one method per vendor command and the media steps of an update.
#pragma once

#include <string>

#include "device.h"
#include "drive.h"
#include "hidden_data_drive.h"
#include "system_drive.h"
#include "version_info.h"

class CKvScsi;

// The argument record of CopyFolder.
struct FolderCopyRequest {
  std::wstring source;
  std::wstring destination;
  int counting;   // 1: count what would be copied
  int recursive;  // 1: sub-folders are entered
  std::wstring pattern;
  u32 filter;  // 0 takes every file, else files sharing an attribute bit
};

enum MscOpenMode : u16 {
  MSC_OPEN_NORMAL = 0,   // hostlink or limited player
  MSC_OPEN_UPDATER = 1,  // updater-mode player
};

class CKvUsbMscDev : public CKvDevice {
 public:
  // GetLastError(): 0, ERR_OUT_OF_MEMORY, ERR_UNSUPPORTED_OS or the new
  // transport's own error.
  CKvUsbMscDev(CKvUpdater* owner, std::string name);
  ~CKvUsbMscDev() override;

  // ---- opening and drive model
  ErrorCode Open(u16 mode);
  ErrorCode CreateScsiTransport();
  ErrorCode ResetDrives();
  ErrorCode CountDataVolumes(u16 mode);
  ErrorCode GetAllocationTable();
  ErrorCode InitDataDrives(int noTransport);
  ErrorCode InitSystemAndHiddenDrives(int noTransport);
  ErrorCode ReadVersionArrays(int noDevice, int mediaErased);
  // Copies of the last ReadVersionArrays; the caller owns *out. Before any
  // version was read the copies are empty versions.
  ErrorCode GetCurrentVersions(CKvVersionInfoPtrArray** out);
  ErrorCode GetUpgradeVersions(CKvVersionInfoPtrArray** out);
  ErrorCode GetCurrentProductVersion(CKvVersionInfo* out);
  ErrorCode GetUpgradeProductVersion(CKvVersionInfo* out);
  u8 GetProtocolMajor();
  u8 GetProtocolVersionMajor();
  u8 GetProtocolVersionMinor();
  int IsLimitedDevice() { return m_limited; }
  u16 GetDriveLetter() { return m_driveLetter; }

  // ---- allocation table
  void BuildAllocationTable(AllocationTable* out);
  int CompareAllocationTable(const AllocationTable* wanted);
  // 0 with *out set, or the transport's failure: only the device's own
  // answer may call for a rewrite, which erases the DRM store.
  ErrorCode IsAllocationTableOutdated(int* out);
  ErrorCode SetAllocationTable();
  // ERR_DRIVE_NOT_IN_TABLE when a data, system or Janus drive has no entry
  // in the device's new table.
  ErrorCode RefreshDriveEntries();
  ErrorCode UpdateSystemDriveSizes();
  ErrorCode GetLogicalTable(AllocationTable* out);
  ErrorCode AllocateLogicalMedia(AllocationTable table);

  // ---- media and volumes
  ErrorCode EraseLogicalMedia(int preserveJanus);
  ErrorCode LockMedia();
  ErrorCode UnlockMedia();
  void DetachDrives();
  ErrorCode GetDataDriveCapacity(int index, u32* sectorCount, u16* sectorSize);

  // ---- firmware and store operations
  ErrorCode WriteFirmware();
  ErrorCode InitJanusDrive();
  // Stops at the first volume that does not format, with its code.
  ErrorCode FormatDataDrives();
  // 0 saves the player's licence files into the local "HDS" folder, 1
  // puts them back. Licence files are never lost: a short save fails
  // before anything is erased, an unrestored save is kept, and the local
  // copies go only once every one is back on the player.
  ErrorCode SaveRestoreHds(u8 direction);
  ErrorCode TransferSecondDataDriveContent();
  // The command's status, as the worker thread's exit code.
  ErrorCode InitializeJanus();
  ErrorCode InitializeDataStore();
  int GetTotalSteps(u16 flags);
  int CopyFolder(FolderCopyRequest request);
  int DeleteFiles(std::wstring folder, std::wstring pattern);
  static DWORD WINAPI JanusInitThreadProc(void* device);
  static DWORD WINAPI DataStoreInitThreadProc(void* device);

  // ---- resets
  ErrorCode ResetToRecovery();
  ErrorCode ResetToUpdater();
  ErrorCode ChipReset();
  ErrorCode EraseBootManager();

  // ---- queries
  ErrorCode GetMediaType(u32* out);
  ErrorCode GetMediaCapacity(u64* out);
  ErrorCode GetMediaPageSize(u32* out);
  ErrorCode GetMediaMakerId(u32* out);
  ErrorCode GetMediaNandId(u64* out);
  ErrorCode GetMediaChipSelects(u32* out);
  ErrorCode GetChipSerialNumberSize(u16* out);
  ErrorCode GetChipSerialNumber(CKvByteArray* out);
  ErrorCode GetExternalRamSize(u32* out);
  ErrorCode GetVirtualRamSize(u32* out);
  ErrorCode GetChipMajorRevId(u16* out);
  ErrorCode GetROMRevId(u16* out);
  ErrorCode GetJanusStatus(u8* out);
  ErrorCode GetUpdaterVersion(CKvVersionInfo* out);

  // ---- for the engine and the tests
  // One more data drive, with this tag, as a build whose drive table has
  // a second data row gets it; before Open. The built-in table has one.
  ErrorCode AddDataDrive(u8 tag);
  CKvScsi* GetScsi() { return m_scsi; }
  CKvDataDrivePtrArray* GetDataDrives() { return m_dataDrives; }
  CKvSystemDrivePtrArray* GetSystemDrives() { return m_systemDrives; }
  CKvHiddenDataDrivePtrArray* GetHiddenDrives() { return m_hiddenDrives; }
  const AllocationTable& GetTable() const { return m_table; }
  int IsMediaErased() const { return m_mediaErased; }
  u8 GetDataVolumeCount() const { return m_dataVolumes; }
  u16 GetChipRevision() const { return m_chipRevision; }
  u16 GetRomRevision() const { return m_romRevision; }
  u16 GetOpenMode() const { return m_openMode; }

 private:
  // Whether data drive i is where the device puts data volume i.
  bool IsDataVolumeDrive(unsigned i, CKvDataDrive** out);
  // Runs a command object through the transport; ERR_NOT_CONNECTED
  // without one.
  ErrorCode Send(CKvDdiApi* command);
  // The reset commands: on success the player is leaving, and the handle
  // to its volume reaches nothing any more.
  ErrorCode SendReset(CKvDdiApi* command);
  // The drives' device entries after the device renumbered its drives:
  // unusable until RefreshDriveEntries, so that no command reaches another
  // drive under an old number.
  void ForgetDriveNumbers();
  bool IsExtendedGate();
  void SetTask(TaskCode code, int steps);
  void Pump();
  void Log(const std::wstring& text);
  // Runs the thread procedure on a worker thread, pumping once a second;
  // on this thread when none can be made.
  ErrorCode RunStoreInit(LPTHREAD_START_ROUTINE procedure);
  int CopyFolderAt(const FolderCopyRequest& request, unsigned depth);
  // Hidden licence files under folder: counted, with every name that
  // leads to one checked; ERR_FIRMWARE_FILE_WRITE for a name the host must
  // not take or a tree too deep.
  ErrorCode CountPlayerLicences(const std::wstring& folder, unsigned depth, int* count);
  // Licence files of the local folder and its sub-folders, any attributes.
  int CountLocalLicences(const std::wstring& folder, unsigned depth);
  // The local copies and the folders that held them.
  void RemoveLocalLicences(const std::wstring& folder, unsigned depth);
  // Opens data volume 0 for a lock test and leaves it closed: the
  // transport's error, or 0 with its letter.
  ErrorCode FreeVolumeForFiles(u16 volume, wchar_t* letter);
  ErrorCode SaveLicences(const std::wstring& local, const std::wstring& root);
  ErrorCode RestoreLicences(const std::wstring& local, const std::wstring& root);
  void SetTaskIndexed(TaskCode base, int steps, int index);
  CKvSystemDrive* SystemDrive(unsigned i);
  CKvHiddenDataDrive* HiddenDrive(unsigned i);
  CKvDataDrive* DataDrive(unsigned i);

  CKvScsi* m_scsi;  // owned
  CKvDataDrivePtrArray* m_dataDrives;
  CKvSystemDrivePtrArray* m_systemDrives;
  CKvHiddenDataDrivePtrArray* m_hiddenDrives;
  CKvVersionInfoPtrArray* m_currentVersions;
  CKvVersionInfoPtrArray* m_upgradeVersions;
  CKvVersionInfo m_currentProductVersion;
  CKvVersionInfo m_upgradeProductVersion;
  int m_mediaErased;
  int m_limited;
  AllocationTable m_table;
  u8 m_driveTableRows;
  u8 m_systemCount;
  u8 m_dataCount;
  u8 m_hiddenCount;
  u8 m_dataVolumes;
  u16 m_chipRevision;
  u16 m_romRevision;
  u16 m_driveLetter;
  u16 m_openMode;
};
