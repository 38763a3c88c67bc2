// Host stand-in for the disk and volume control declarations the program
// uses. Layouts are those of the 32-bit Windows headers: these records cross
// to the (simulated) disk driver.
#pragma once

#include <windows.h>

typedef enum _MEDIA_TYPE {
  Unknown = 0,
  RemovableMedia = 11,
  FixedMedia = 12,
} MEDIA_TYPE, *PMEDIA_TYPE;

typedef struct _DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;

static_assert(sizeof(DISK_GEOMETRY) == 24, "the 32-bit layout");
