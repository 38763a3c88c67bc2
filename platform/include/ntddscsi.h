// Host stand-in for the SCSI pass-through declarations the program uses.
// The request itself is built byte by byte at the offsets of the 32-bit
// SCSI_PASS_THROUGH record (44 bytes), so no record is declared here.
#pragma once

#include <winioctl.h>

#define IOCTL_SCSI_BASE FILE_DEVICE_CONTROLLER
#define IOCTL_SCSI_PASS_THROUGH CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2
