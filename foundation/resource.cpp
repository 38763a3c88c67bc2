/*
 * Turns numbers into the texts shown on screen or written to the log. Status codes, sense values
 * and tasks are first mapped to string ids by the constant tables below, then go through
 * GetString, which loads the string and completes the few ids that need more. Drive texts also
 * take a file name or description from the configuration. A string or icon that cannot be loaded
 * ends in Fail, which keeps the codes in the object and copies them to the error record when one
 * is set.
 */
#include "resource.h"

#include "config_info.h"
#include "kv_version.h"

namespace {

// The message of each status code, indexed by -code; 0 for -61, which has
// none. Fixed tables stand in for maps: they are never written and cannot
// fail to build.
const UINT kErrorStrings[] = {
    3108, 3109, 3110, 3111, 3112, 3113, 3114, 3115, 3116, 3117,  //  0 to -9
    3118, 3119, 3120, 3121, 3122, 3123, 3124, 3125, 3126, 3127,  // -10 to -19
    3128, 3129, 3130, 3131, 3132, 3133, 3134, 3135, 3136, 3137,  // -20 to -29
    3170, 3150, 3149, 3174, 3175, 3176, 3178, 3179, 3177, 3180,  // -30 to -39
    3195, 3100, 3197, 3210, 3211, 3212, 3213, 3214, 3215, 3216,  // -40 to -49
    3217, 3219, 3220, 3221, 3222, 3622, 3623, 3624, 3629, 3634,  // -50 to -59
    3647, 0,                                                     // -60, -61
};

// Device status values (sense bytes 12 and 13) to their texts: each run of
// values maps onto consecutive string ids.
struct SenseRun {
  // Both ends are inclusive. Runs must not overlap, because GetSenseText does not stop at the
  // first match.
  u16 first;
  u16 last;
  UINT firstString;
};
const SenseRun kSenseRuns[] = {
    {0x0101, 0x010F, 3223}, {0x0200, 0x020D, 3238}, {0x0210, 0x0210, 3252}, {0x0301, 0x0303, 3253},
    {0x0401, 0x0428, 3256}, {0x0500, 0x0515, 3296}, {0x0000, 0x0000, 3318}, {0x0516, 0x051A, 3319},
    {0x0600, 0x060D, 3324}, {0x0700, 0x0704, 3338}, {0x0800, 0x0805, 3343}, {0x0810, 0x0813, 3349},
    {0x0820, 0x0824, 3353}, {0x0830, 0x0849, 3358}, {0x0850, 0x0855, 3384}, {0x0860, 0x0879, 3390},
    {0x0880, 0x0885, 3416},
};

enum : UINT {
  IDS_ERASING_DRIVE = 3171,
  IDS_WRITING_DRIVE = 3196,
  // First of ten consecutive ids, up to 3193, that GetTaskText reaches by offset; they must stay
  // in sequence.
  IDS_WRITING_FAT_AREA_1 = 3184,
  IDS_SYSTEM_ERROR = 3209,
  IDS_UNDEFINED_SENSE = 3621,
  IDS_VERSION = 3626,
  IDS_INITIALIZING_1 = 3106,
  IDS_INITIALIZING_2 = 3107,
  IDS_PRODUCT_FIRST = 4000,
  IDS_PRODUCT_LAST = 4020,
};

// Tasks whose text is one plain string.
struct TaskString {
  int task;
  UINT string;
};
const TaskString kTaskStrings[] = {
    {TASK_INITIALIZING, 3163},      {TASK_LOCKING_DRIVES, 3164},     {TASK_ERASING, 3648},
    {TASK_ALLOCATING_TABLE, 3173},  {TASK_VERIFYING, 3166},          {TASK_ERASING_DATA_DRIVE, 3138},
    {TASK_FORMATTING, 3167},        {TASK_WRITING_MBR, 3181},        {TASK_WRITING_HIDDEN_SECTORS, 3182},
    {TASK_WRITING_PBS, 3183},       {TASK_WRITING_DIRECTORY, 3194},  {TASK_UNLOCKING_DRIVES, 3165},
    {TASK_CLOSING, 3172},           {TASK_REFRESHING_DRIVE, 3218},   {TASK_ERROR, 3168},
    {TASK_COMPLETE, 3169},          {TASK_LOADING_CONTENT, 3638},    {TASK_INIT_STORE, 3639},
    {TASK_SAVING_LICENSE, 3642},    {TASK_RESTORING_LICENSE, 3643},  {TASK_SWITCHING_MODE, 3639},
    {TASK_READY, 3644},             {TASK_CONNECT_DEVICE, 3645},     {TASK_SEARCHING, 3646},
};

const WORD kEnglishTable = MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL);
const DWORD kUserDefaultLanguage = 0x0400;
const int kIconAbout = 104;

}  // namespace

// The configuration is not owned and may be null; each method that uses it checks first.
CKvResource::CKvResource(CKvConfigInfo* config, LANGID language)
    : m_config(config), m_logLanguage(language), m_userLanguage(language), m_errorRecord(nullptr) {}

CKvResource::~CKvResource() {}

BOOL CKvResource::Load(UINT id, CString& text) {
  if (text.LoadString(id)) return TRUE;
  // Saved because the English attempt can overwrite it: after FALSE the caller reads the first
  // lookup's error.
  DWORD error = ::GetLastError();
  // The device status texts exist in English only, and a table may lack a
  // single id: take English for that id rather than fail.
  if (text.LoadString(::GetModuleHandleW(nullptr), id, kEnglishTable)) return TRUE;
  ::SetLastError(error);
  return FALSE;
}

void CKvResource::AppendSystemText(CString& text, BOOL forLog) {
  if (!m_errorRecord) return;
  LPWSTR buffer = nullptr;
  // No insert arguments are passed, so IGNORE_INSERTS leaves any %1 in the message as it is. The
  // system allocates the buffer, which must go back through LocalFree.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(m_errorRecord->GetSystemError()), forLog ? m_logLanguage : kUserDefaultLanguage,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length != 0 && buffer) text += buffer;
  if (buffer) ::LocalFree(buffer);
}

ErrorCode CKvResource::Fail(ErrorCode code, DWORD systemError) {
  // Both codes must be set before SaveStatus, which reads them back through this object's getters.
  m_lastError = code;
  m_systemError = static_cast<int>(systemError);
  if (m_errorRecord) m_errorRecord->SaveStatus(this);
  return code;
}

ErrorCode CKvResource::GetString(UINT id, CString& text, BOOL forLog) {
  CString loaded;
  if (id >= IDS_PRODUCT_FIRST && id <= IDS_PRODUCT_LAST) {
    if (Load(id, loaded)) {
      text = loaded;
      return ERR_SUCCESS;
    }
    DWORD error = ::GetLastError();  // before the message box can change it
    ::MessageBoxW(nullptr, L"failed to load string", L"", MB_OK);
    return Fail(ERR_LOAD_STRING, error);
  }

  BOOL found = Load(id, loaded);
  // Taken at once, since fetching the system text below can change it. It has a meaning only when
  // the load failed.
  DWORD error = ::GetLastError();
  if (found) text = loaded;
  // Must run before Fail, which replaces the system error in the record with that of the failed
  // load. The system text is appended even if string 3209 itself is not found.
  if (id == IDS_SYSTEM_ERROR) AppendSystemText(text, forLog);
  if (!found) return Fail(ERR_LOAD_STRING, error);

  if (id == IDS_INITIALIZING_1 || id == IDS_INITIALIZING_2) {
    CString product = GetProductName();
    // Korean puts the product name before the verb, other languages after it. The choice follows
    // the language given at construction; SetLanguage does not change it.
    if (PRIMARYLANGID(m_userLanguage) == LANG_KOREAN)
      text = product + L" " + text + L"...";
    else
      text = text + L" " + product + L"...";
  }
  return ERR_SUCCESS;
}

ErrorCode CKvResource::LoadStringToWString(UINT id, std::wstring* text) {
  CString loaded;
  ErrorCode result = GetString(id, loaded, FALSE);
  if (result != ERR_SUCCESS) return result;
  if (text) *text = loaded.str();
  return ERR_SUCCESS;
}

ErrorCode CKvResource::GetErrorText(ErrorCode code, CString& text, BOOL forLog) {
  // The range test comes first so that -code stays within the 62 table entries: code -30 reads
  // entry 30, string 3170. A code without a text is not recorded as a failure.
  if (code > 0 || code < -61 || kErrorStrings[-code] == 0) {
    text.Empty();
    return ERR_NO_ERROR_TEXT;
  }
  return GetString(kErrorStrings[-code], text, forLog);
}

ErrorCode CKvResource::GetDriveErrorText(ErrorCode code, CString& text, int driveIndex, BOOL forLog) {
  std::string fileName;
  if (m_config) m_config->GetDriveFileName(static_cast<u8>(driveIndex), &fileName);
  CString format;
  ErrorCode result = GetErrorText(code, format, forLog);
  // Without a message for the code, the text explains the failed lookup instead. The return value
  // is then that of the second lookup, so it can be success.
  if (result != ERR_SUCCESS) return GetErrorText(result, text, forLog);
  // Replace, not Format: a file name may hold a '%'.
  format.Replace(L"%s", CString(fileName.c_str()));
  text = format;
  return ERR_SUCCESS;
}

ErrorCode CKvResource::GetDriveString(UINT id, CString& text, u8 driveIndex, BOOL forLog) {
  if (!m_config) return ERR_INVALID_REQUEST;
  std::wstring description;
  ErrorCode result = m_config->GetDriveDescription(driveIndex, &description);
  if (result != ERR_SUCCESS) return result;
  // Only these two strings have a place for the drive's description.
  if (id == IDS_ERASING_DRIVE || id == IDS_WRITING_DRIVE) {
    GetString(id, text, forLog);
    text.Replace(L"%s", description.c_str());
  } else {
    GetString(id, text, FALSE);
  }
  return ERR_SUCCESS;
}

ErrorCode CKvResource::GetSenseText(u16 senseCode, std::wstring* text, BOOL forLog) {
  UINT id = IDS_UNDEFINED_SENSE;
  for (const SenseRun& run : kSenseRuns) {
    // For example, 0x0402 lies in the run starting at 0x0401 and gives 3256 + 1 = 3257.
    if (senseCode >= run.first && senseCode <= run.last) id = run.firstString + (senseCode - run.first);
  }
  CString loaded;
  ErrorCode result = GetString(id, loaded, forLog);
  if (text) *text = loaded.str();
  // An unknown value still fills in the "undefined" text, but its code takes precedence over the
  // result of the load.
  return id == IDS_UNDEFINED_SENSE ? ERR_UNDEFINED_SENSE : result;
}

// Undoes IndexedTaskCode: the ranges start one above each family's base, so task 10 is erasing
// drive 3. With main image row 2, task 32 gives row 2 + 32 - 30 = 4. A bare base value, like any
// task without a text, yields an empty string and success.
ErrorCode CKvResource::GetTaskText(TaskCode code, CString& text, BOOL forLog) {
  int task = code;
  u8 mainImage = 0;
  // Without a known main image, rows are counted from 0.
  if (!m_config || m_config->GetMainImageIndex(&mainImage) != ERR_SUCCESS) mainImage = 0;
  if (task >= 8 && task <= 17) return GetDriveString(IDS_ERASING_DRIVE, text, static_cast<u8>(task - 7), forLog);
  if (task >= 19 && task <= 28) return GetDriveString(IDS_WRITING_DRIVE, text, static_cast<u8>(task - 18), forLog);
  // Image tasks count from the main image's row, in 8 bits.
  if (task >= 30 && task <= 39)
    return GetDriveString(IDS_ERASING_DRIVE, text, static_cast<u8>(mainImage + task - 30), forLog);
  if (task >= 41 && task <= 50)
    return GetDriveString(IDS_WRITING_DRIVE, text, static_cast<u8>(mainImage + task - 41), forLog);
  if (task >= 57 && task <= 66) return GetString(IDS_WRITING_FAT_AREA_1 + (task - 57), text, forLog);
  for (const TaskString& t : kTaskStrings) {
    if (t.task == task) return GetString(t.string, text, forLog);
  }
  text.Empty();
  return ERR_SUCCESS;
}

ErrorCode CKvResource::LoadIcon(UINT id, HICON* icon) {
  int size = id == kIconAbout ? 32 : 16;
  // LR_SHARED leaves the icon with the system, so the caller must not destroy it.
  HICON loaded = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_SHARED));
  if (icon) *icon = loaded;
  if (!loaded) return Fail(ERR_LOAD_ICON, ::GetLastError());
  return ERR_SUCCESS;
}

CString CKvResource::GetVersionString() {
  CString version(KV_VERSION_TEXT);
  // A text such as "1, 2, 3" becomes "1.2.3"; GetVersionText keeps the commas.
  version.Replace(L", ", L".");
  return version;
}

CString CKvResource::GetVersionText() {
  CString text;
  GetString(IDS_VERSION, text, FALSE);
  return text + CString(KV_VERSION_TEXT);
}

CString CKvResource::GetProductName() {
  std::wstring name;
  // Callers cannot tell a failed lookup from an empty name.
  if (!m_config || m_config->GetProductDescription(&name) != ERR_SUCCESS) return CString();
  return CString(name);
}
