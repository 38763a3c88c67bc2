// File calls on the drive letters of the simulated machine's removable
// disks reach the FAT volume on their sectors (sim/fat_volume.h) instead of
// the host's file system. The name calls ask Routes first and hand such a
// name over whole; relative names follow a current folder on such a drive.
// Internal to platform/.
#pragma once

#include <windows.h>

#include <string>

namespace kvwin {

// The name as the calls see it: absolute against a current folder on a
// simulated drive, else unchanged.
std::wstring VolumeName(LPCWSTR name);
// Whether the name (after VolumeName) lies on a simulated removable drive.
bool Routes(LPCWSTR name);

HANDLE VolumeCreateFile(const std::wstring& name, DWORD access, DWORD disposition);
DWORD VolumeGetAttributes(const std::wstring& name);
BOOL VolumeSetAttributes(const std::wstring& name, DWORD attributes);
BOOL VolumeDeleteFile(const std::wstring& name);
BOOL VolumeCreateDirectory(const std::wstring& name);
BOOL VolumeRemoveDirectory(const std::wstring& name);
HANDLE VolumeFindFirst(const std::wstring& pattern, LPWIN32_FIND_DATAW data);
// A current folder on a simulated drive, or none ("" after a host folder).
BOOL VolumeSetCurrentDirectory(const std::wstring& name);
bool VolumeCurrentDirectory(std::wstring* out);

}  // namespace kvwin
