/*
 * Answers what this build is and which options are in force. Fixed settings come from build
 * constants, product strings from the resource object handed in through SetResource, and run-time
 * choices from plain fields. Everything about drives comes from one constant table, which is
 * either indexed by row or scanned by type or tag.
 */
#include "config_info.h"

#include "build_settings.h"
#include "kv_format.h"

// As filled in here, the main image is row 3 and the three system drives are rows 3 to 5; the
// hidden drives are rows 1 and 2, and the updater is row 6. Moving a row shifts these positions.
const DriveArrayEntry gDriveArray[DRIVE_ARRAY_COUNT] = {
    {"", L"Data Drive", Data_t, TAG_DATA, 0},
    {"", L"Janus Drive", HiddenData_t, TAG_JANUS, 0},
    {"", L"Persistent Data", HiddenData_t, TAG_PERSISTENT_DATA, 0},
    {"firmware.qd", L"Application Image 1", System_t, TAG_APP_IMAGE_1, 0},
    {"firmware.qd", L"Application Image 2", System_t, TAG_APP_IMAGE_2, 0},
    {"firmware.qd", L"Application Image 3", System_t, TAG_APP_IMAGE_3, 0},
    {"updater.qd", L"Updater", System_t, TAG_UPDATER, 0},
};

namespace {

enum : UINT {
  IDS_RIGHTS_NOTICE = 4002,
  IDS_PRODUCT_DESCRIPTION = 4003,
  IDS_ABOUT_TITLE = 4004,
  IDS_APP_TITLE = 4005,
};

bool HasFileAndDescription(u8 type) { return type == System_t || type == HiddenData_t; }

}  // namespace

CKvConfigInfo::CKvConfigInfo()
    : CKvBase("CKvConfigInfo"),
      m_recover2dd(0),
      m_recover2ddImageGiven(0),
      m_resource(nullptr),
      m_fileSystemType(FS_DEFAULT),
      m_useLocalFiles(1),
      m_mtpRecoveryOption(1),
      m_recoveryModeOption(1),
      m_firmwareHeaderFlags(0) {}

ErrorCode CKvConfigInfo::LoadProductString(UINT id, std::wstring* out) {
  if (!m_resource) return ERR_LOAD_STRING;
  return m_resource->LoadStringToWString(id, out);
}

ErrorCode CKvConfigInfo::GetRightsNotice(std::wstring* out) { return LoadProductString(IDS_RIGHTS_NOTICE, out); }
ErrorCode CKvConfigInfo::GetProductDescription(std::wstring* out) { return LoadProductString(IDS_PRODUCT_DESCRIPTION, out); }
ErrorCode CKvConfigInfo::GetAboutTitle(std::wstring* out) { return LoadProductString(IDS_ABOUT_TITLE, out); }
ErrorCode CKvConfigInfo::GetAppTitle(std::wstring* out) { return LoadProductString(IDS_APP_TITLE, out); }

ErrorCode CKvConfigInfo::GetCompanyNameW(wchar_t* buffer, int capacity) {
  // Cut to the caller's room rather than write past it.
  std::wstring name = KvWiden(KV_COMPANY_NAME);
  if (!buffer || capacity <= 0) return ERR_SUCCESS;
  // One place is kept for the terminator, which copy does not write. With capacity 5, a name of 4
  // fits whole, and names of 5 or more are cut to 4.
  size_t n = name.size() < static_cast<size_t>(capacity) ? name.size() : static_cast<size_t>(capacity) - 1;
  name.copy(buffer, n);
  buffer[n] = L'\0';
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetCompanyName(std::string* out) {
  *out = KV_COMPANY_NAME;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetDeviceName(std::string* out) {
  *out = KV_DEVICE_NAME;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetAppExeName(std::wstring* out) {
  *out = KV_APP_EXE_NAME;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetMtpVid(u16* out) {
  *out = KV_USB_VENDOR_ID;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetMtpPid(u16* out) {
  *out = KV_MTP_PRODUCT_ID;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetRecoverFolderName(std::wstring* out) {
  *out = KV_RECOVER_FOLDER_NAME;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetSdkVersion(std::wstring* out) {
  *out = KV_SDK_VERSION;
  return ERR_SUCCESS;
}

// The dot is part of the search, so SDK3.1 matches and SDK30 does not.
bool CKvConfigInfo::IsSdk3x() { return std::wstring(KV_SDK_VERSION).find(L"SDK3.") != std::wstring::npos; }

ErrorCode CKvConfigInfo::GetDriveArrayCount(u8* out) {
  *out = DRIVE_ARRAY_COUNT;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetFormatDataAreaDefault(int* out) {
  *out = KV_FORMAT_DATA_AREA_DEFAULT;
  return ERR_SUCCESS;
}

int CKvConfigInfo::GetDefaultDialogType() { return KV_DEFAULT_DIALOG_TYPE; }

ErrorCode CKvConfigInfo::GetVolumeLabel(std::string* out) {
  *out = KV_VOLUME_LABEL;
  // out is overwritten in either case; on failure it holds the empty label.
  return out->empty() ? ERR_NOT_SUPPORTED : ERR_SUCCESS;
}

int CKvConfigInfo::IsCustomSupport() { return KV_CUSTOM_SUPPORT; }

int CKvConfigInfo::IsDatabaseNoticeEnabled() { return KV_DATABASE_NOTICE; }

ErrorCode CKvConfigInfo::GetRecover2ddImageFile(std::wstring* out) {
  *out = m_recover2ddImageFile;
  return ERR_SUCCESS;
}

void CKvConfigInfo::SetRecoveryModeOption(int value) {
  m_recoveryModeOption = value;
  m_mtpRecoveryOption = 1;
}

ErrorCode CKvConfigInfo::GetNumSystemDrives(u8* out) {
  u8 n = 0;
  for (const DriveArrayEntry& e : gDriveArray) {
    // The updater shares System_t, so its tag has to exclude it. The table gives 3; counting the
    // updater would make row 6 look like a fourth system drive.
    if (e.type == System_t && e.tag != TAG_UPDATER) ++n;
  }
  *out = n;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetNumDataDrives(u8* out) {
  u8 n = 0;
  for (const DriveArrayEntry& e : gDriveArray) {
    if (e.type == Data_t) ++n;
  }
  *out = n;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetNumHiddenDataDrives(u8* out) {
  u8 n = 0;
  for (const DriveArrayEntry& e : gDriveArray) {
    if (e.type == HiddenData_t) ++n;
  }
  *out = n;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetDriveType(u8 index, int* out) {
  if (index >= DRIVE_ARRAY_COUNT) return ERR_INVALID_DRIVE_INFO_REQUEST;
  *out = gDriveArray[index].type;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetDriveTag(u8 index, u8* out) {
  if (index >= DRIVE_ARRAY_COUNT) return ERR_INVALID_DRIVE_INFO_REQUEST;
  *out = gDriveArray[index].tag;
  return ERR_SUCCESS;
}

// The shift by 10 turns KB into bytes, 4 into 4096. A size must stay below 0x400000 KB, or the
// result no longer fits 32 bits. The 0 of a row sized by its image stays 0.
ErrorCode CKvConfigInfo::GetDriveSize(u8 index, u32* out) {
  if (index >= DRIVE_ARRAY_COUNT) return ERR_INVALID_DRIVE_INFO_REQUEST;
  *out = gDriveArray[index].size << 10;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetDriveFileName(u8 index, std::string* out) {
  if (index >= DRIVE_ARRAY_COUNT) return ERR_INVALID_DRIVE_INFO_REQUEST;
  // Comes after the bounds check because it reads the row. The hidden rows pass with an empty
  // name, so success does not mean that there is an image file.
  if (!HasFileAndDescription(gDriveArray[index].type)) return ERR_INVALID_DRIVE_TYPE;
  *out = gDriveArray[index].fileName;
  return ERR_SUCCESS;
}

ErrorCode CKvConfigInfo::GetDriveDescription(u8 index, std::wstring* out) {
  if (index >= DRIVE_ARRAY_COUNT) return ERR_INVALID_DRIVE_INFO_REQUEST;
  if (!HasFileAndDescription(gDriveArray[index].type)) return ERR_INVALID_DRIVE_TYPE;
  *out = gDriveArray[index].description;
  return ERR_SUCCESS;
}

// Leaves out unwritten when no row matches, which GetDriveIndexByTag relies on. With unique tags
// the first match is the only one.
ErrorCode CKvConfigInfo::FirstRowWithTag(u8 tag, u8* out) {
  for (u8 i = 0; i < DRIVE_ARRAY_COUNT; ++i) {
    if (gDriveArray[i].tag == tag) {
      *out = i;
      return ERR_SUCCESS;
    }
  }
  return ERR_INVALID_DRIVE_TYPE;
}

ErrorCode CKvConfigInfo::GetUpdaterDriveIndex(u8* out) {
  for (u8 i = 0; i < DRIVE_ARRAY_COUNT; ++i) {
    // Either updater tag will do, which the single-tag search cannot express; in this table the
    // match is row 6.
    if (gDriveArray[i].tag == TAG_UPDATER || gDriveArray[i].tag == TAG_DEVICE_UPDATER) {
      *out = i;
      return ERR_SUCCESS;
    }
  }
  return ERR_INVALID_DRIVE_TYPE;
}

ErrorCode CKvConfigInfo::GetMainImageIndex(u8* out) { return FirstRowWithTag(TAG_APP_IMAGE_1, out); }

ErrorCode CKvConfigInfo::GetFirstTagZeroIndex(u8* out) { return FirstRowWithTag(0, out); }

u8 CKvConfigInfo::GetDriveIndexByTag(u8 tag) {
  // Preset because the return code is dropped: a failed search leaves 255, which is no row.
  u8 index = 255;
  FirstRowWithTag(tag, &index);
  return index;
}

std::wstring CKvConfigInfo::DriveTypeName(int type) {
  // Padded to one width so that the dump's columns line up.
  switch (type) {
    case Data_t:
      return L"Data_t,       ";
    case System_t:
      return L"System_t,     ";
    case HiddenData_t:
      return L"HiddenData_t, ";
    // The longest name sets the width of 14 characters, comma included; a longer one would mean
    // padding the others again.
    case NonVolatile_t:
      return L"NonVolatile_t,";
    case Invalid_t:
      return L"Invalid_t,    ";
    default:
      return L"Unknown_t,    ";
  }
}

std::wstring CKvConfigInfo::DumpDriveArray() {
  std::wstring text = KvFormat(L"gDriveArray[%d]\n\n", static_cast<int>(DRIVE_ARRAY_COUNT));
  for (const DriveArrayEntry& e : gDriveArray) {
    std::wstring size;
    // A given size is shown in hex. For 0 the column depends on the row: rows 0 to 2 have no image
    // and show 0, while rows 3 to 6 show file_size.
    if (e.size != 0) {
      size = KvFormat(L"0x%X KB", e.size);
    } else if (e.type == Data_t || (e.type == HiddenData_t && e.fileName[0] == '\0')) {
      size = L"0";
    } else {
      size = L"file_size";
    }
    std::wstring file = KvWiden(e.fileName);
    text += KvFormat(L"[0x%02X] %s \"%s\", <%s>, <%s>\n", e.tag, DriveTypeName(e.type).c_str(), e.description,
                     file.c_str(), size.c_str());
  }
  return text;
}
