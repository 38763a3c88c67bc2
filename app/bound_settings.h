// The four-byte settings bound into the executable (resource type
// KVRXRESINFOTYPE, language 127) that tune the built-in configuration.
#pragma once

#include <windows.h>

#include "kv_base.h"

class CKvConfigInfo;

class CKvBoundSettings : public CKvBase {
 public:
  explicit CKvBoundSettings(CKvConfigInfo* config);

  // Fills the copies of settings 150, 151, 152, 155 and 170.
  void LoadResourceSettings();

  // 155: local files may replace bound ones; 1 when not bound.
  int GetUseLocalFiles() const { return m_useLocalFiles; }
  // Whether 155 was bound with the value 1: only then may the driver files
  // come from outside the executable.
  BOOL IsLocalFilesBound() const { return m_localFilesBound; }
  // 170: recovery-mode option; 0 when not bound.
  int GetRecoveryMode() const { return m_recoveryMode; }
  // 151: count shown as the bound resources; 0 when not bound.
  u32 GetBoundResources() const { return m_boundResources; }
  // 152 and 150: the firmware-language ids, never more than setting 150
  // holds; none when either count is 0.
  u32 GetLanguageCount() const { return m_languageCount; }
  WORD GetLanguage(u32 index) const;

  // A bound 32-bit little-endian value: FALSE when `id` is not bound;
  // *readable FALSE when it is bound but shorter than four bytes.
  static BOOL ReadSetting(WORD id, DWORD* value, BOOL* readable);

 private:
  CKvConfigInfo* m_config;
  int m_useLocalFiles;
  BOOL m_localFilesBound;
  int m_recoveryMode;
  u32 m_boundResources;
  u32 m_languageCount;
  const BYTE* m_languages;  // inside the bound resource, little-endian words
};
