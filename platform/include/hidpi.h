// Host Win32 subset, HID parser: the device's capabilities.
#pragma once

#include <windows.h>

// Declares the parser call that fills a capabilities record from a device's preparsed data, with
// the types and status codes it needs.
typedef LONG NTSTATUS;
typedef USHORT USAGE;
// Opaque: the struct has no definition here, so callers only pass the pointer from
// HidD_GetPreparsedData on, and give it back through HidD_FreePreparsedData.
typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

// Success is not zero, so compare results with this value instead of testing for zero.
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000L)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001L)

typedef struct _HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  // The report lengths count the leading report ID byte: 64 data bytes give 65.
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps);
