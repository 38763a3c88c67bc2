// The recovery driver that serves a player in the Player Recovery Device
// Class: whether it is installed, and its installation from the driver
// package bound into the executable (resource type KVRXRECVRESTYPE,
// language 127, ids 160-165).
#pragma once

#include <windows.h>

#include <string>

#include "kv_base.h"

class CKvBoundSettings;

enum DriverFileId : WORD {
  IDR_RECOVERY_SYS_X86 = 160,
  IDR_RECOVERY_INF_X86 = 161,
  IDR_RECOVERY_CAT_X86 = 162,
  IDR_RECOVERY_SYS_X64 = 163,
  IDR_RECOVERY_INF_X64 = 164,
  IDR_RECOVERY_CAT_X64 = 165,
};

class CKvRecoveryDriver : public CKvBase {
 public:
  // The settings say whether local replacement files may be used; the
  // logger (may be null) gets the check's line and any failure.
  CKvRecoveryDriver(const CKvBoundSettings* settings, CKvBaseToLogger* logger);

  BOOL IsRecoveryDriverInstalled();
  // 0 when the package was staged; -1 without a Windows folder, else
  // ERR_FIRMWARE_FILE_OPEN; each failure logged with the step that failed.
  int InstallRecoveryDriver();
  // The file's bytes, or null. *allocated: the caller frees them with
  // delete[]; otherwise they belong to the bound resource.
  const BYTE* GetDriverFile(WORD id, DWORD* size, BOOL* allocated);
  static BOOL WriteBufferToFile(const void* data, DWORD size, const wchar_t* path);

  // The file name written for a driver file, and that of its local
  // replacement.
  static const wchar_t* StagedName(WORD id);
  static const wchar_t* LocalName(WORD id);
  // The staging folder of the last installation, kept when it succeeded.
  const std::wstring& GetStagingFolder() const { return m_staging; }

 private:
  static BOOL Is64BitSystem();
  BOOL MakeStagingFolder();
  // Writes the file into the staging folder and reads it back.
  BOOL StageFile(WORD id, BOOL required);
  void RemoveStagingFolder();
  int Fail(const wchar_t* step, const wchar_t* file, DWORD systemError);
  void Log(const CString& text);

  const CKvBoundSettings* m_settings;
  CKvBaseToLogger* m_logger;
  std::wstring m_staging;
  std::wstring m_written[3];
  int m_writtenCount;
};
