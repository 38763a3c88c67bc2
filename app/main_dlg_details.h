// What the main dialog knows of the player: the 23 detail texts the log
// dump writes, and the two panes one refresh reads the device and the
// NAND media through.
#pragma once

#include <windows.h>

#include "cstring.h"
#include "error_codes.h"
#include "kv_types.h"

class CKvUpdaterDlg;
class CKvResource;

enum DetailItem {
  DETAIL_PROGRAM_VERSION,
  DETAIL_SDK_VERSION,
  DETAIL_USB_IDS,
  DETAIL_BOUND_RESOURCES,
  DETAIL_CHIP_ID,
  DETAIL_ROM_REVISION,
  DETAIL_EXTERNAL_RAM,
  DETAIL_VIRTUAL_RAM,
  DETAIL_SERIAL_NUMBER,
  DETAIL_DEVICE_MODE,
  DETAIL_MEDIA_TYPE,
  DETAIL_CHIP_SELECTS,
  DETAIL_MANUFACTURER,
  DETAIL_CELL_TYPE,
  DETAIL_NAND_ID,
  DETAIL_MEDIA_CAPACITY,
  DETAIL_PAGE_SIZE,
  DETAIL_DATA_DRIVE,
  DETAIL_DATA_CAPACITY,
  DETAIL_FREE_SPACE,
  DETAIL_FILE_SYSTEM,
  DETAIL_SECTOR_SIZE,
  DETAIL_SECTOR_COUNT,
  DETAIL_COUNT
};

class CKvDetailValues {
 public:
  void Clear() {
    for (CString& v : m_values) v.Empty();
  }
  CString& operator[](int item) { return m_values[item]; }
  const CString& operator[](int item) const { return m_values[item]; }

 private:
  CString m_values[DETAIL_COUNT];
};

// Chip id, ROM revision, RAM sizes and serial number, for one refresh.
class CKvDeviceInfoPane {
 public:
  explicit CKvDeviceInfoPane(CKvUpdaterDlg* dialog);
  void Read();
  void Show();

 private:
  CKvUpdaterDlg* m_dialog;
  u16 m_chipId;
  u16 m_romRevision;
  u32 m_externalRam;
  u32 m_virtualRam;
  CString m_serialNumber;
};

// NAND media facts, for one refresh.
class CKvMediaInfoPane {
 public:
  CKvMediaInfoPane(CKvUpdaterDlg* dialog, CKvResource* resource);
  // 0 or the first failing query's code.
  ErrorCode Read();
  void Show();
  void SetManufacturerName(u8 code);
  u64 GetCapacity() const { return m_capacity; }

  // The id as shown: bytes 7 to 2 of the little-endian value, unpadded hex.
  static CString NandIdText(u64 nandId);
  // "SLC", or "MLC<n>" from bits 10-11 of the id's high half.
  static CString CellTypeText(u64 nandId);
  // The JEDEC maker's name, or "Unknown".
  static CString ManufacturerName(u8 code);

 private:
  CKvUpdaterDlg* m_dialog;
  CKvResource* m_resource;
  u32 m_chipSelects;
  u64 m_capacity;
  u32 m_pageSize;
  u32 m_makerId;
  u64 m_nandId;
  u16 m_cellLevels;
  CString m_chipSelectsText;
  CString m_manufacturer;
  CString m_nandIdText;
  CString m_cellTypeText;
};

// Which file systems a data area of this size may be given, and the
// configured type the rules leave.
struct FileSystemChoices {
  bool fat;
  bool fat32;
  u8 type;
};
FileSystemChoices ChooseFileSystems(u64 freeBytes, u64 totalBytes, BOOL largeMedia, u16 sectorSize, u32 sectorCount,
                                    u8 configured);
