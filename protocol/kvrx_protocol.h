// Plain constants of the KVRX mass-storage protocol that the program and the
// simulated player must agree on: operation codes, vendor sub-commands, the
// numbers of the information types, drive types and tags, and the sense
// layout. Both sides include this header; neither side's parsing or reply
// code belongs here. Reply lengths and layouts are deliberately absent: each
// side keeps its own reading of the protocol, so that a test of one against
// the other can catch a misreading instead of sharing it.
#pragma once

#include <cstdint>

// CDB byte 0.
enum KvrxOperationCode : uint8_t {
  KVRX_OP_INQUIRY = 0x12,
  KVRX_OP_READ_CAPACITY = 0x25,  // READ CAPACITY(10)
  KVRX_OP_READ10 = 0x28,
  KVRX_OP_WRITE10 = 0x2A,
  KVRX_OP_VENDOR_READ = 0xC0,   // data flows to the host
  KVRX_OP_VENDOR_WRITE = 0xC1,  // data flows to the device, or no data phase
};

// CDB lengths of the two command families.
enum : uint8_t {
  KVRX_CDB_LENGTH_VENDOR = 16,
  KVRX_CDB_LENGTH_INQUIRY = 6,
  KVRX_CDB_LENGTH_10 = 10,  // READ CAPACITY(10), READ(10), WRITE(10)
};

// CDB byte 1 of the vendor commands.
enum KvrxSubCommand : uint8_t {
  KVRX_CMD_GET_PROTOCOL_VERSION = 0x00,
  KVRX_CMD_GET_LOGICAL_MEDIA_INFO = 0x02,
  KVRX_CMD_GET_LOGICAL_TABLE = 0x05,
  KVRX_CMD_ALLOCATE_LOGICAL_MEDIA = 0x06,
  KVRX_CMD_ERASE_LOGICAL_MEDIA = 0x07,
  KVRX_CMD_GET_LOGICAL_DRIVE_INFO = 0x12,
  KVRX_CMD_READ_LOGICAL_DRIVE_SECTOR = 0x13,
  KVRX_CMD_SET_LOGICAL_DRIVE_INFO = 0x20,
  KVRX_CMD_WRITE_LOGICAL_DRIVE_SECTOR = 0x23,
  KVRX_CMD_ERASE_LOGICAL_DRIVE = 0x2F,
  KVRX_CMD_GET_CHIP_MAJOR_REV_ID = 0x30,
  KVRX_CMD_CHIP_RESET = 0x31,
  KVRX_CMD_GET_CHIP_SERIAL_NUMBER = 0x32,
  KVRX_CMD_GET_ROM_REV_ID = 0x37,
  KVRX_CMD_GET_JANUS_STATUS = 0x40,
  KVRX_CMD_INITIALIZE_JANUS = 0x41,
  KVRX_CMD_RESET_TO_RECOVERY = 0x42,
  KVRX_CMD_INITIALIZE_DATA_STORE = 0x43,
  KVRX_CMD_RESET_TO_UPDATER = 0x44,
  KVRX_CMD_GET_DEVICE_PROPERTIES = 0x45,
};

// INQUIRY allocation length the program asks for (CDB byte 4).
enum : uint8_t { KVRX_INQUIRY_LENGTH = 0x60 };

// Logical media information types (CDB byte 2 of C0 02). The numbers
// without a name of their own are never read by the program; the player
// still answers them.
enum MediaInfoType : int {
  MEDIA_INFO_TYPE_0 = 0,
  MEDIA_INFO_CAPACITY = 1,  // media capacity in bytes
  MEDIA_INFO_TYPE_5 = 5,
  MEDIA_INFO_PHYSICAL_TYPE = 6,  // PhysicalMediaType in the first reply byte
  MEDIA_INFO_TYPE_7 = 7,
  MEDIA_INFO_TYPE_8 = 8,
  MEDIA_INFO_VOLUME_FLAG = 9,
  MEDIA_INFO_PAGE_SIZE = 11,
  MEDIA_INFO_MAKER_ID = 12,
  MEDIA_INFO_NAND_ID = 13,
  MEDIA_INFO_CHIP_SELECTS = 14,
};

// Logical drive information types (CDB byte 3 of C0 12, and of C1 20).
enum DriveInfoType : int {
  DRIVE_INFO_SECTOR_SIZE = 0,
  DRIVE_INFO_TYPE_1 = 1,
  DRIVE_INFO_TYPE_2 = 2,
  DRIVE_INFO_TYPE_3 = 3,
  DRIVE_INFO_SECTOR_COUNT = 4,
  DRIVE_INFO_TYPE_5 = 5,
  DRIVE_INFO_TYPE_6 = 6,
  DRIVE_INFO_COMPONENT_VERSION = 7,
  DRIVE_INFO_PRODUCT_VERSION = 8,
  DRIVE_INFO_TYPE_9 = 9,
  DRIVE_INFO_TYPE_10 = 10,
  DRIVE_INFO_TYPE_11 = 11,
};

// Device property types (CDB byte 2 of C0 45).
enum DevicePropertyType : int {
  DEVICE_PROPERTY_EXTERNAL_RAM_MB = 0,
  DEVICE_PROPERTY_VIRTUAL_RAM_MB = 1,
};

// Request types of C0 32 (CDB byte 2).
enum ChipSerialNumberRequest : int {
  CHIP_SERIAL_NUMBER_SIZE = 0,
  CHIP_SERIAL_NUMBER_BYTES = 1,
};

// Physical media type, first reply byte of media information type 6.
enum PhysicalMediaType : uint8_t {
  PHYSICAL_MEDIA_NAND = 0,
  PHYSICAL_MEDIA_MMC_SD = 1,
  PHYSICAL_MEDIA_HDD = 2,
  PHYSICAL_MEDIA_RAM = 3,
  PHYSICAL_MEDIA_INAND = 4,
};

// Drive types as the allocation table carries them.
enum DriveType : int {
  Invalid_t = -1,
  Data_t = 0,
  System_t = 1,
  HiddenData_t = 2,
  NonVolatile_t = 3,
};

// Drive tags. Data drive n (from 0) has tag n * KVRX_DATA_TAG_STEP + TAG_DATA
// on the device.
enum DriveTag : uint8_t {
  TAG_DATA = 0x0A,
  TAG_JANUS = 0x0B,
  TAG_PERSISTENT_DATA = 0x0C,
  TAG_APP_IMAGE_1 = 0x50,
  TAG_APP_IMAGE_2 = 0x60,
  TAG_APP_IMAGE_3 = 0x70,
  TAG_DEVICE_UPDATER = 0xFE,  // the updater drive as the device's table names it
  TAG_UPDATER = 0xFF,         // the updater image in the program's drive table
};

enum : uint8_t { KVRX_DATA_TAG_STEP = 0x10 };

// The device's allocation table holds at most this many entries; an entry
// travels as 11 bytes from the device (number, type, tag, 8-byte size) and
// as 10 bytes to it (type, tag, size), in a data phase of 11 bytes per entry.
enum : uint8_t {
  KVRX_MAX_ALLOCATION_ENTRIES = 20,
  KVRX_TABLE_ENTRY_LENGTH_IN = 11,
  KVRX_TABLE_ENTRY_LENGTH_OUT = 10,
};

// Values of the preserve flag of C1 07 (CDB byte 2).
enum : uint8_t {
  KVRX_ERASE_INCLUDING_JANUS = 0,
  KVRX_ERASE_EXCEPT_JANUS = 1,
};

// Fixed-format sense data as the player returns it with a CHECK CONDITION.
enum : uint8_t {
  KVRX_SENSE_LENGTH = 18,
  KVRX_SENSE_RESPONSE_CODE = 0x70,  // current error, fixed format
  KVRX_SENSE_ADDITIONAL_LENGTH = 10,
  KVRX_SENSE_OFFSET_KEY = 2,
  KVRX_SENSE_OFFSET_ADDITIONAL_LENGTH = 7,
  KVRX_SENSE_OFFSET_ASC = 12,   // high byte of the device status value
  KVRX_SENSE_OFFSET_ASCQ = 13,  // low byte
  KVRX_SENSE_KEY_NOT_READY = 0x02,
  KVRX_SENSE_KEY_ILLEGAL_REQUEST = 0x05,
  KVRX_SENSE_KEY_VENDOR_SPECIFIC = 0x09,  // ASC/ASCQ carry a device status
};

// Device status values (ASC << 8 | ASCQ under sense key 9) that the player
// reports for requests it refuses. The program's message table has a text
// for each.
enum KvrxDeviceStatus : uint16_t {
  KVRX_STATUS_INVALID_DRIVE_NUMBER = 0x0101,
  KVRX_STATUS_INVALID_DRIVE_INFO = 0x0105,
  KVRX_STATUS_SECTOR_OUT_OF_BOUNDS = 0x0106,
  KVRX_STATUS_DRIVE_MEDIA_NOT_ALLOCATED = 0x010E,
  KVRX_STATUS_INVALID_MEDIA_INFO = 0x0204,
  KVRX_STATUS_ALLOCATION_TOO_LARGE = 0x0205,
  KVRX_STATUS_MEDIA_NOT_ERASED = 0x0206,
  KVRX_STATUS_MAXIMUM_DRIVES = 0x0209,
  KVRX_STATUS_INVALID_INFORMATION = 0x020B,
  KVRX_STATUS_MEDIA_NOT_ALLOCATED = 0x020D,
  KVRX_STATUS_DRIVE_TYPE_NOT_SUPPORTED = 0x0210,
};

// Standard SCSI additional sense codes the player uses with the standard
// sense keys.
enum : uint8_t {
  KVRX_ASC_INVALID_OPERATION_CODE = 0x20,
  KVRX_ASC_LBA_OUT_OF_RANGE = 0x21,
  KVRX_ASC_INVALID_FIELD_IN_CDB = 0x24,
  KVRX_ASC_INVALID_FIELD_IN_PARAMETER_LIST = 0x26,
  KVRX_ASC_MEDIUM_NOT_PRESENT = 0x3A,
};

// INQUIRY identity of a player in updater mode (vendor at reply offset 8,
// product at 16). In its own firmware the player shows the configured
// company and device names instead.
#define KVRX_UPDATER_INQUIRY_VENDOR "_Generic"
#define KVRX_UPDATER_INQUIRY_PRODUCT "MSC Recovery    "
