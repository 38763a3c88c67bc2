// The update engine: one per run. It keeps the player's current face and
// owns the device object that serves it, and it is the owner through which
// every transport, device, drive, formatter and firmware component reaches
// the run's services: progress, error record, logger, strings, command line,
// configuration and the firmware language.
#pragma once

#include <string>

#include "byte_array.h"
#include "config_info.h"
#include "kv_base.h"
#include "progress.h"
#include "version_info.h"

class CKvUsbMscDev;
class CKvMtpDevice;
class CKvRecoveryDev;
class CKvHidDevice;

enum DeviceMode : u16 {
  MODE_NONE = 0,
  MODE_RECOVERY_CLASS = 1,
  MODE_MTP = 2,
  MODE_HOSTLINK_MSC = 3,
  MODE_LIMITED_MSC = 4,
  MODE_UPDATER_MSC = 5,
  MODE_HID = 6,
};

// The work an update is asked to do, one bit per piece.
typedef u16 UpdateFlags;
enum : u16 {
  UPDATE_WRITE_FIRMWARE = 0x001,
  UPDATE_FORMAT_DATA = 0x002,
  UPDATE_ERASE_MEDIA = 0x004,     // the Janus drive too; always with 0x008
  UPDATE_REWRITE_TABLE = 0x008,
  UPDATE_TRANSFER_2ND_DATA = 0x010,
  UPDATE_EXTRA_STEP = 0x020,      // no work, one progress step; never set
  UPDATE_INIT_JANUS = 0x040,
  UPDATE_INIT_DATASTORE = 0x080,
  UPDATE_SAVE_RESTORE_HDS = 0x100,
};

// What ProbeDevices looks for.
enum SearchType : int {
  SEARCH_ANY = 0,
  SEARCH_MTP = 1,
  SEARCH_HOSTLINK_MSC = 2,
  SEARCH_UPDATER_MSC = 3,
  SEARCH_RECOVERY = 4,
};

class CKvUpdater : public CKvBase {
 public:
  // The creator tests GetLastError(): ERR_OUT_OF_MEMORY when the error
  // record could not be had.
  CKvUpdater(CKvConfigInfo* config, std::string name);
  ~CKvUpdater() override;

  void SetResource(CKvBaseToResource* resource) { m_resource = resource; }
  void SetCmdLine(CKvBaseToCmdLineProcessor* cmdLine) { m_cmdLine = cmdLine; }
  void SetLogger(CKvBaseToLogger* logger) { m_logger = logger; }
  CKvConfigInfo* GetConfigInfo() { return m_config; }
  void SetLanguage(LANGID language) { m_language = language; }
  LANGID GetLanguage() { return m_language; }

  // ---- device modes and search
  // Deletes every device object; the mode goes back to MODE_NONE.
  void CloseDevices();
  ErrorCode OpenMtpDevice();
  ErrorCode ProbeMscDevice(SearchType type);
  ErrorCode ProbeRecoveryDevice();
  ErrorCode ProbeDevices(SearchType type);
  // 0 also when nothing was found or the search was stopped: whether a
  // player was found is a question for the mode, not for the result.
  ErrorCode FindDevice(int polling);
  ErrorCode ResetToRecovery();
  // Always 1.
  ErrorCode EraseBootManager();
  ErrorCode ResetToUpdater();
  ErrorCode DownloadFirmwareToRecoveryDevice();
  void WaitForNewDrive(DWORD driveMaskBefore, int polling);

  // ---- update sequence, queries and mode tests
  // The update of an open updater-mode player, step by step as the flags
  // ask; the first failing step's code. ERR_DEVICE_NOT_INITIALIZED (here
  // and in the next five) without a mass-storage object.
  ErrorCode UpdateMedia(UpdateFlags flags);
  ErrorCode SetProgressRange(UpdateFlags flags);
  ErrorCode LockMedia();
  ErrorCode UnlockMedia();
  // *out 1: the table must be rewritten; 0 without a device.
  ErrorCode IsAllocationTableOutdated(int* out);
  ErrorCode UpdateSystemDriveSizes();

  // Without a device these answer 0 and leave *out alone, unless noted.
  ErrorCode GetChipMajorRevId(u16* out);
  // The /romid value whenever one was given.
  ErrorCode GetRomRevId(u16* out);
  // ERR_DEVICE_NOT_INITIALIZED without a device; the caller owns the arrays.
  ErrorCode GetVersionArrays(CKvVersionInfoPtrArray** current, CKvVersionInfoPtrArray** upgrade);
  ErrorCode GetDeviceVersions(CKvVersionInfo* product, CKvVersionInfo* component);
  u16 GetDataDriveLetter();
  void DetachDrives();
  ErrorCode ChipReset();
  ErrorCode GetJanusStatus(u8* out);
  ErrorCode GetMediaType(u32* out);
  ErrorCode GetChipSerialNumberSize(u16* out);
  ErrorCode GetChipSerialNumber(CKvByteArray* out);
  ErrorCode GetExternalRamSize(u32* out);
  ErrorCode GetVirtualRamSize(u32* out);
  ErrorCode GetMediaCapacity(u64* out);
  ErrorCode GetMediaPageSize(u32* out);
  ErrorCode GetMediaMakerId(u32* out);
  ErrorCode GetMediaNandId(u64* out);
  ErrorCode GetMediaChipSelects(u32* out);
  // *out 0 without a device.
  ErrorCode GetProtocolMajor(u8* out);
  ErrorCode GetProtocolMinor(u8* out);
  // rootOut has room for 4 characters ("X:").
  ErrorCode GetDataDriveVolumeInfo(int dataDrive, wchar_t* rootOut, wchar_t* fsNameOut, u16 fsNameSize,
                                   u32* sectorCount, u16* sectorSize);

  BOOL IsDeviceFound() const { return m_mode != MODE_NONE && m_mode != MODE_RECOVERY_CLASS; }
  BOOL IsMtpOrLimitedMsc() const { return m_mode == MODE_MTP || m_mode == MODE_LIMITED_MSC; }
  BOOL IsRecoveryClass() const { return m_mode == MODE_RECOVERY_CLASS; }
  BOOL IsHid() const { return m_mode == MODE_HID; }
  BOOL IsUpdaterMsc() const { return m_mode == MODE_UPDATER_MSC; }
  BOOL IsMtp() const { return m_mode == MODE_MTP; }
  BOOL IsHostlinkMsc() const { return m_mode == MODE_HOSTLINK_MSC; }
  BOOL IsLimitedMsc() const { return m_mode == MODE_LIMITED_MSC; }

  // Versions of the firmware files, not of the device. *out (when asked
  // for) is the caller's and holds one version per system drive.
  ErrorCode GetFirmwareVersions(CKvVersionInfo* main, CKvVersionInfoPtrArray** out);
  ErrorCode GetMainFirmwareVersion(CKvVersionInfo* out);
  CKvUsbMscDev* GetMscDevice() { return m_mscDevice; }

  DeviceMode GetDeviceMode() const { return m_mode; }
  void SetDeviceMode(DeviceMode mode) { m_mode = mode; }

  // The owned objects use these rather than the links themselves: without
  // a logger nothing is logged, and without a stop event no stop is asked.
  ErrorCode Log(const CString& text);
  bool IsStopSet();

 private:
  // The reset to updater mode of a K1xx player: only when its updater is
  // not older than the image this program carries.
  ErrorCode ResetToUpdaterIfNotOlder();
  ErrorCode SendResetToUpdater();
  // 0 when the updater image that a recovery-mode download takes can be
  // loaded; ERR_FIRMWARE_FILE_OPEN otherwise.
  ErrorCode CheckUpdaterImage();
  // Sleeps, or less when the stop event is set meanwhile; true when it is.
  bool SleepUnlessStopped(DWORD ms);
  void Pump(int polling);
  void SetTask(TaskCode code, int steps);
  void ShowDeviceMode();

  CKvVersionInfoPtrArray* m_fileVersions;
  CKvVersionInfo m_mainVersion;
  DeviceMode m_mode;
  LANGID m_language;

 public:
  // The owned objects read the links below directly.
  CKvBaseToCmdLineProcessor* m_cmdLine;
  CKvBaseToResource* m_resource;
  CKvBaseToLogger* m_logger;

 private:
  CKvConfigInfo* m_config;
  CKvUsbMscDev* m_mscDevice;
  CKvMtpDevice* m_mtpDevice;
  CKvRecoveryDev* m_recoveryDevice;
  CKvHidDevice* m_hidDevice;

 public:
  // Stored by the application after construction; null = report nothing.
  CKvProgress* m_progress;
  // Owned.
  CKvError* m_error;
  // The dialog's manual-reset quit event, stored by the dialog; not owned.
  // Null or INVALID_HANDLE_VALUE: there is none.
  HANDLE m_stopEvent;

 private:
  // GetTickCount at the last reset to recovery mode.
  DWORD m_resetTick;
  // What the search has slept since it began, the measure of its bound.
  DWORD m_searchSleptMs;

  CKvUpdater(const CKvUpdater&) = delete;
  CKvUpdater& operator=(const CKvUpdater&) = delete;
};
