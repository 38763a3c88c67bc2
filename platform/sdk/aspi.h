// ASPI for Win32 and VWIN32 declarations, ours on both targets: the mingw
// toolchain ships neither. On the win32 target the records have the packed
// 32-bit layouts the ASPI manager and VWIN32 read; on the host, pointer
// fields and registers are native width, which is fine in-process.
#pragma once

#include <windows.h>

#include <cstddef>

// ---------------------------------------------------------------- ASPI
#define ASPI_MODULE_NAME L"WNASPI32.DLL"

enum : BYTE {
  SC_HA_INQUIRY = 0x00,
  SC_EXEC_SCSI_CMD = 0x02,
  SC_ABORT_SRB = 0x03,
  SC_GET_DISK_INFO = 0x06,
};

// SRB_Status and the status byte of GetASPI32SupportInfo.
enum : BYTE {
  SS_PENDING = 0x00,
  SS_COMP = 0x01,
  SS_ABORTED = 0x02,
  SS_ABORT_FAIL = 0x03,
  SS_ERR = 0x04,
  SS_INVALID_CMD = 0x80,
  SS_INVALID_HA = 0x81,
  SS_NO_DEVICE = 0x82,
  SS_INVALID_SRB = 0xE0,
  SS_NO_ASPI = 0xE3,
  SS_FAILED_INIT = 0xE4,
  SS_NO_ADAPTERS = 0xE8,
};

enum : BYTE {
  SRB_DIR_IN = 0x08,
  SRB_DIR_OUT = 0x10,
  SRB_EVENT_NOTIFY = 0x40,
};

// SRB_TargStat of a command that ended with sense data.
enum : BYTE { ASPI_STATUS_CHKCOND = 0x02 };

enum : BYTE { ASPI_SENSE_LEN = 14 };

#pragma pack(push, 1)

typedef struct {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;
  BYTE HA_SCSI_ID;
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  BYTE HA_Unique[16];
  WORD HA_Rsvd1;
} SRB_HAInquiry;

typedef struct {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_DriveFlags;
  BYTE SRB_Int13HDriveInfo;
  BYTE SRB_Heads;
  BYTE SRB_Sectors;
  BYTE SRB_Rsvd1[10];
} SRB_GetDiskInfo;

typedef struct {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  HANDLE SRB_PostProc;  // the event of SRB_EVENT_NOTIFY
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[ASPI_SENSE_LEN + 2];
} SRB_ExecSCSICmd;

typedef struct {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
} SRB_Abort;

#pragma pack(pop)

static_assert(sizeof(SRB_HAInquiry) == 60, "the ASPI layout");
static_assert(sizeof(SRB_GetDiskInfo) == 24, "the ASPI layout");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16, "the ASPI layout");
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * sizeof(void*), "the ASPI layout");
static_assert(sizeof(SRB_ExecSCSICmd) == 72 + 2 * sizeof(void*), "80 bytes on the 32-bit target");
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8, "the ASPI layout");

// Both exports are cdecl. The support word: adapter count in byte 0, the
// status in byte 1.
typedef DWORD(WINAPIV* PFN_GetASPI32SupportInfo)(void);
typedef DWORD(WINAPIV* PFN_SendASPI32Command)(void* srb);

// ---------------------------------------------------------------- VWIN32
#define VWIN32_DEVICE_NAME L"\\\\.\\vwin32"

enum : DWORD { VWIN32_DIOC_DOS_IOCTL = 1 };

// INT 21h function 440Dh (generic IOCTL for block devices): the category
// goes in CH, the minor code in CL.
enum : WORD { DOS_GENERIC_IOCTL = 0x440D };
enum : BYTE {
  DOS_CATEGORY_DISK = 0x08,
  DOS_CATEGORY_DISK_FAT32 = 0x48,  // Windows 95 OSR2 and later; 08h is the fallback
};
enum : BYTE {
  DOS_GET_DEVICE_PARAMS = 0x60,
  DOS_LOCK_LOGICAL = 0x4A,
  DOS_LOCK_PHYSICAL = 0x4B,
  DOS_UNLOCK_LOGICAL = 0x6A,
  DOS_UNLOCK_PHYSICAL = 0x6B,
  DOS_GET_DRIVE_MAP_INFO = 0x6F,
};
enum : DWORD { DOS_CARRY_FLAG = 0x0001 };

// Registers as VWIN32 takes them. EDX may carry a pointer, so the host's
// registers are pointer wide; on the 32-bit target they are the 28 bytes
// VWIN32 expects.
typedef struct {
  DWORD_PTR reg_EBX;
  DWORD_PTR reg_EDX;
  DWORD_PTR reg_ECX;
  DWORD_PTR reg_EAX;
  DWORD_PTR reg_EDI;
  DWORD_PTR reg_ESI;
  DWORD_PTR reg_Flags;
} DIOC_REGISTERS;

static_assert(sizeof(DIOC_REGISTERS) == 7 * sizeof(void*), "28 bytes on the 32-bit target");

#pragma pack(push, 1)

typedef struct {
  BYTE dmiAllocationLength;
  BYTE dmiInfoLength;
  BYTE dmiFlags;
  BYTE dmiInt13Unit;  // 0xFF: not an Int 13h drive
  DWORD dmiAssociatedDriveMap;
  ULONGLONG dmiPartitionStartRBA;
} DRIVE_MAP_INFO;

#pragma pack(pop)

static_assert(sizeof(DRIVE_MAP_INFO) == 16, "the VWIN32 layout");

// Offsets in the device-parameter block of minor code 60h.
enum : unsigned {
  DOS_PARAMS_CYLINDERS = 4,
  DOS_PARAMS_MEDIA_TYPE = 6,
  DOS_PARAMS_BYTES_PER_SECTOR = 7,
  DOS_PARAMS_SECTORS_PER_TRACK = 20,
  DOS_PARAMS_HEADS = 22,
  DOS_PARAMS_SIZE = 38,  // through the BPB and its reserved bytes
};
