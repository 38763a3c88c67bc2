// The settings that make one build of the updater: who the player says it
// is on USB and SCSI, the product's fixed texts and the switches of other
// builds. Another product changes this file only.
#pragma once

#include "kv_types.h"
#include "kvrx_usb.h"

// USB identity of the player: one set of values with the simulated player,
// kept with the protocol.
constexpr u16 KV_USB_VENDOR_ID = KVRX_USB_VENDOR_ID;
constexpr u16 KV_MTP_PRODUCT_ID = KVRX_MTP_PRODUCT_ID;
constexpr u16 KV_RECOVERY_PRODUCT_ID_1 = KVRX_RECOVERY_PRODUCT_ID_1;
constexpr u16 KV_RECOVERY_PRODUCT_ID_2 = KVRX_RECOVERY_PRODUCT_ID_2;

// SCSI INQUIRY identity of the player outside updater mode (vendor id at
// most 8 characters, product id at most 16), and the maker's name the MTP
// face reports.
#define KV_COMPANY_NAME "Drumvik"
#define KV_DEVICE_NAME "SDK Device"

#define KV_APP_EXE_NAME L"KvUpdaterApp.exe"
#define KV_SDK_VERSION L"SDK5.000"
// Local folder whose content goes to the second data drive.
#define KV_RECOVER_FOLDER_NAME L"recover"
// Volume label of formatted data drives; empty for none.
#define KV_VOLUME_LABEL ""

constexpr int KV_FORMAT_DATA_AREA_DEFAULT = 0;
constexpr int KV_DEFAULT_DIALOG_TYPE = 2;  // DIALOG_STANDARD
constexpr int KV_CUSTOM_SUPPORT = 0;
constexpr int KV_DATABASE_NOTICE = 1;
// Players whose chip id is below this are of the K1xx family.
constexpr u16 KV_FIRST_K2XX_CHIP_ID = 0x3700;
