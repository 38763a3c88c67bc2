// The player's USB identity and the two recovery protocols, as the program
// and the simulated player must agree on them: the ids of each face, the
// boot ROM's HID reports and command block, the recovery driver's write
// size and device names, and the vendor MTP operations.
#pragma once

#include <cstdint>

// The vendor id is shared by every face; the MTP face and the boot ROMs of
// the two chip families in recovery mode (HID) each have their own product
// id.
enum : uint16_t {
  KVRX_USB_VENDOR_ID = 0x4B56,
  KVRX_MTP_PRODUCT_ID = 0x0A01,
  KVRX_RECOVERY_PRODUCT_ID_1 = 0x0B01,
  KVRX_RECOVERY_PRODUCT_ID_2 = 0x0B02,  // the K3xx family's boot ROM
};

// Boot-ROM download over HID: one command report, then data reports, each
// of the full output report length.
enum : uint8_t {
  KVRX_HID_COMMAND_REPORT_ID = 1,
  KVRX_HID_DATA_REPORT_ID = 2,
  KVRX_BLTC_FILL = 0xDB,   // the command report past its 31-byte block
  KVRX_BLTC_COMMAND_DOWNLOAD = 0x02,
};
enum : uint32_t {
  KVRX_BLTC_TAG = 1,
  KVRX_BLTC_BLOCK_LENGTH = 31,
  // Report offsets of the command block's fields.
  KVRX_BLTC_OFFSET_SIGNATURE = 1,
  KVRX_BLTC_OFFSET_TAG = 5,
  KVRX_BLTC_OFFSET_LENGTH = 9,  // little-endian
  KVRX_BLTC_OFFSET_FLAGS = 13,
  KVRX_BLTC_OFFSET_COMMAND = 16,  // command byte, then the size big-endian
  KVRX_BLTC_COMMAND_LENGTH = 16,
};
#define KVRX_BLTC_SIGNATURE "BLTC"

// Recovery-class driver: the bare image in writes of this size.
enum : uint32_t { KVRX_RECOVERY_WRITE_SIZE = 4096 };
// Its device names before Windows XP x64, with n from 0 to 99.
#define KVRX_RECOVERY_DEVICE_NAME L"\\\\.\\KvRx3RecDevice%d"
#define KVRX_RECOVERY_DEVICE_PREFIX L"\\\\.\\KvRx3RecDevice"

// Vendor MTP operations of the player firmware.
enum KvrxMtpOperation : uint16_t {
  MTP_OP_CHIP_RESET = 0x97F1,
  MTP_OP_ERASE_BOOT_MANAGER = 0x97F2,
  MTP_OP_RESET_TO_RECOVERY = 0x97F3,
  MTP_OP_RESET_TO_UPDATER = 0x97F4,
  MTP_OP_GET_DRIVE_VERSION = 0x97F5,
};
enum : uint16_t {
  KVRX_MTP_RESPONSE_OK = 0x2001,
  KVRX_MTP_RESPONSE_GENERAL_ERROR = 0x2002,
  KVRX_MTP_RESPONSE_NOT_SUPPORTED = 0x2005,
};

// Device-interface class that the recovery driver registers, as a GUID
// initialiser {Data1, Data2, Data3, {Data4}}: it must equal the driver
// package's.
#define KVRX_RECOVERY_DRIVER_CLASS \
  { 0x7E1C3A52, 0x9B4D, 0x4F62, { 0x8A, 0x1E, 0x4B, 0x56, 0x52, 0x58, 0x03, 0x01 } }
