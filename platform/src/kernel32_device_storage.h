// The simulated machine's volumes and disks behind the device namespace.
// Internal to platform/.
#pragma once

#include <windows.h>

namespace kvwin {

// CreateFileW on a name that starts with "\\.\": "X:" opens the volume of a
// drive letter, "PhysicalDriveN" a whole disk. Sets the thread's last error
// and returns INVALID_HANDLE_VALUE on failure, as CreateFileW does.
HANDLE OpenDevicePath(LPCWSTR path, DWORD access, DWORD share, DWORD disposition);

}  // namespace kvwin

#include <cstdint>
#include <memory>

namespace kvsim {
class Disk;
}

namespace kvwin {

// A volume is mounted from the first file call on it until a dismount, a
// change of its disk's layout or its removal. While it is, raw writes into
// its file system need its lock.
void MountVolume(const std::shared_ptr<kvsim::Disk>& disk);
bool IsVolumeMounted(const std::shared_ptr<kvsim::Disk>& disk);
// Whether a handle holds the lock of the disk's volume.
bool IsVolumeLocked(const std::shared_ptr<kvsim::Disk>& disk);
// The sectors of the disk's volume: its first partition, or all of it.
void VolumeSectors(const std::shared_ptr<kvsim::Disk>& disk, uint64_t* first, uint64_t* count);
// Files open on the volume keep its lock away.
void NoteVolumeFile(const std::shared_ptr<kvsim::Disk>& disk, int delta);

}  // namespace kvwin
