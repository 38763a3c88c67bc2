// The program's string service: texts by string id from the string tables,
// the messages of status codes and of the device's sense values, the status
// line of each progress task, icons and the version texts. One instance,
// created at start-up; the configuration and the transports reach it through
// CKvBaseToResource.
#pragma once

#include "kv_base.h"
#include "progress.h"

class CKvConfigInfo;

class CKvResource : public CKvBaseToResource {
 public:
  // language: the user's language id; it is also the first log language.
  CKvResource(CKvConfigInfo* config, LANGID language);
  ~CKvResource() override;

  // forLog only chooses the language of the system text that string 3209
  // appends: the log language for the log, the user's for the screen.
  ErrorCode GetString(UINT id, CString& text, BOOL forLog);
  ErrorCode GetDriveString(UINT id, CString& text, u8 driveIndex, BOOL forLog);
  ErrorCode GetErrorText(ErrorCode code, CString& text, BOOL forLog);
  ErrorCode GetDriveErrorText(ErrorCode code, CString& text, int driveIndex, BOOL forLog);
  ErrorCode GetSenseText(u16 senseCode, std::wstring* text, BOOL forLog) override;
  ErrorCode LoadStringToWString(UINT id, std::wstring* text) override;
  ErrorCode GetTaskText(TaskCode code, CString& text, BOOL forLog);
  ErrorCode LoadIcon(UINT id, HICON* icon);
  void SetLanguage(LANGID language) { m_logLanguage = language; }
  CString GetVersionString();
  CString GetVersionText();
  CString GetProductName();

  // The updater's error record: the service records its own failures there
  // and takes from it the system error whose text string 3209 appends.
  // Without one, failures are not recorded and 3209 appends nothing.
  void SetErrorRecord(CKvError* record) { m_errorRecord = record; }

 private:
  BOOL Load(UINT id, CString& text);
  void AppendSystemText(CString& text, BOOL forLog);
  ErrorCode Fail(ErrorCode code, DWORD systemError);

  CKvConfigInfo* m_config;
  LANGID m_logLanguage;
  LANGID m_userLanguage;
  CKvError* m_errorRecord;
};
