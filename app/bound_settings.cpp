/*
 * Reads settings bound into the running executable as resources of a private type, one resource
 * per number. FindSetting locates the bytes, ReadSetting turns them into a number, and
 * LoadResourceSettings fills the members from them. The language list is not copied: m_languages
 * points into the loaded executable, needs no freeing, and is read through GetLanguage.
 */
#include "bound_settings.h"

#include "config_info.h"

namespace {

const wchar_t kSettingsType[] = L"KVRXRESINFOTYPE";
const WORD kSettingsLanguage = 127;

const WORD kLanguageList = 150;
const WORD kBoundResources = 151;
const WORD kLanguageCount = 152;
const WORD kUseLocalFiles = 155;
const WORD kRecoveryMode = 170;

// When the resource is missing, size is left unwritten, so callers set it to 0 beforehand.
const BYTE* FindSetting(WORD id, DWORD* size) {
  HRSRC found = ::FindResourceExW(nullptr, kSettingsType, MAKEINTRESOURCEW(id), kSettingsLanguage);
  if (!found) return nullptr;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const BYTE* data = loaded ? static_cast<const BYTE*>(::LockResource(loaded)) : nullptr;
  *size = data ? ::SizeofResource(nullptr, found) : 0;
  return data;
}

}  // namespace

CKvBoundSettings::CKvBoundSettings(CKvConfigInfo* config)
    : CKvBase("CKvBoundSettings"),
      m_config(config),
      m_useLocalFiles(1),
      m_localFilesBound(FALSE),
      m_recoveryMode(0),
      m_boundResources(0),
      m_languageCount(0),
      m_languages(nullptr) {}

// The result says whether the resource exists, readable whether it holds at least four bytes.
// Three bytes give TRUE, unreadable and 0; the bytes 02 01 00 00 give 258.
BOOL CKvBoundSettings::ReadSetting(WORD id, DWORD* value, BOOL* readable) {
  DWORD size = 0;
  const BYTE* data = FindSetting(id, &size);
  *readable = FALSE;
  *value = 0;
  if (!data) return FALSE;
  if (size >= 4) {
    *value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
             static_cast<DWORD>(data[3]) << 24;
    *readable = TRUE;
  }
  return TRUE;
}

void CKvBoundSettings::LoadResourceSettings() {
  m_boundResources = 0;
  m_languageCount = 0;
  m_languages = nullptr;
  DWORD value = 0;
  BOOL readable = FALSE;

  if (ReadSetting(kUseLocalFiles, &value, &readable) && readable) {
    m_useLocalFiles = static_cast<int>(value);
    m_localFilesBound = value == 1;
  }
  // A resource that exists but is too short hands the choice to the configuration; a missing one
  // leaves m_recoveryMode as it was.
  if (ReadSetting(kRecoveryMode, &value, &readable))
    m_recoveryMode = readable ? static_cast<int>(value) : (m_config ? m_config->GetRecoveryModeOption() : 0);

  if (ReadSetting(kBoundResources, &value, &readable) && readable) m_boundResources = value;
  // Without bound resources the language list has no use, and the count stays 0.
  if (m_boundResources == 0) return;
  u32 count = 0;
  if (ReadSetting(kLanguageCount, &value, &readable) && readable) count = value;
  if (count == 0) return;
  DWORD size = 0;
  const BYTE* list = FindSetting(kLanguageList, &size);
  if (!list) return;
  // The count is only a claim: never read past the list that is bound.
  m_languages = list;
  // Each language takes two bytes: a claimed count of 5 with a 6-byte list gives 3.
  m_languageCount = count < size / 2 ? count : size / 2;
}

WORD CKvBoundSettings::GetLanguage(u32 index) const {
  // Also covers the case of no list, since m_languages is null only while the count is 0.
  if (index >= m_languageCount) return 0;
  return static_cast<WORD>(m_languages[2 * index] | m_languages[2 * index + 1] << 8);
}
