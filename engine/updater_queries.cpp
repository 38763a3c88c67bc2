// The queries the dialog's displays make: each forwards to the open
// mass-storage device.
#include "updater.h"
#include "usb_msc_dev.h"
#include "vendor_commands.h"

// Reads a plain value from the device, so there is no device error to pass on. Without a device,
// *out keeps what the caller put there, and the result is still success.
ErrorCode CKvUpdater::GetChipMajorRevId(u16* out) {
  if (m_mscDevice) *out = m_mscDevice->GetChipRevision();
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetRomRevId(u16* out) {
  // Zero stands for no override. A nonzero one wins over the device's own answer and is given even
  // when no device is open.
  if (g_romIdOverride != 0) {
    *out = g_romIdOverride;
  } else if (m_mscDevice) {
    *out = m_mscDevice->GetRomRevision();
  }
  return ERR_SUCCESS;
}

// This and the one-line queries below pass on the device's own error code. Their 0 without a
// device equals success, so the result alone does not tell whether *out was written.
ErrorCode CKvUpdater::GetExternalRamSize(u32* out) { return m_mscDevice ? m_mscDevice->GetExternalRamSize(out) : 0; }
ErrorCode CKvUpdater::GetVirtualRamSize(u32* out) { return m_mscDevice ? m_mscDevice->GetVirtualRamSize(out) : 0; }
ErrorCode CKvUpdater::GetChipSerialNumberSize(u16* out) {
  return m_mscDevice ? m_mscDevice->GetChipSerialNumberSize(out) : 0;
}
ErrorCode CKvUpdater::GetChipSerialNumber(CKvByteArray* out) {
  return m_mscDevice ? m_mscDevice->GetChipSerialNumber(out) : 0;
}
ErrorCode CKvUpdater::GetMediaType(u32* out) { return m_mscDevice ? m_mscDevice->GetMediaType(out) : 0; }
ErrorCode CKvUpdater::GetMediaChipSelects(u32* out) { return m_mscDevice ? m_mscDevice->GetMediaChipSelects(out) : 0; }
ErrorCode CKvUpdater::GetMediaMakerId(u32* out) { return m_mscDevice ? m_mscDevice->GetMediaMakerId(out) : 0; }
ErrorCode CKvUpdater::GetMediaNandId(u64* out) { return m_mscDevice ? m_mscDevice->GetMediaNandId(out) : 0; }
ErrorCode CKvUpdater::GetMediaCapacity(u64* out) { return m_mscDevice ? m_mscDevice->GetMediaCapacity(out) : 0; }
ErrorCode CKvUpdater::GetMediaPageSize(u32* out) { return m_mscDevice ? m_mscDevice->GetMediaPageSize(out) : 0; }

// Unlike the queries above, this one and GetProtocolMinor write *out in both cases, so the caller
// needs no initial value.
ErrorCode CKvUpdater::GetProtocolMajor(u8* out) {
  *out = m_mscDevice ? m_mscDevice->GetProtocolVersionMajor() : 0;
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetProtocolMinor(u8* out) {
  *out = m_mscDevice ? m_mscDevice->GetProtocolVersionMinor() : 0;
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetDataDriveVolumeInfo(int dataDrive, wchar_t* rootOut, wchar_t* fsNameOut, u16 fsNameSize,
                                             u32* sectorCount, u16* sectorSize) {
  if (m_mscDevice) {
    // Asked first, so that a failure returns before rootOut or fsNameOut is touched. Without a
    // device the two sector outputs are left alone.
    ErrorCode r = m_mscDevice->GetDataDriveCapacity(dataDrive, sectorCount, sectorSize);
    if (r != ERR_SUCCESS) return r;
  }
  u16 letter = GetDataDriveLetter();
  // Letter 'E' gives "E:". Letter 0 puts the terminator first, so rootOut then reads as an empty
  // string although the colon is still stored behind it.
  rootOut[0] = static_cast<wchar_t>(letter);
  rootOut[1] = L':';
  rootOut[2] = 0;
  // No letter: no volume to ask, and never the current drive's root.
  if (letter && fsNameOut && fsNameSize) {
    // GetVolumeInformationW wants the root with a trailing backslash, which rootOut does not
    // carry, hence this second string.
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    // A volume that cannot be queried is not an error here: the name becomes empty and the call
    // still succeeds.
    if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsNameOut, fsNameSize)) {
      fsNameOut[0] = 0;
    }
  }
  return ERR_SUCCESS;
}

ErrorCode CKvUpdater::GetDeviceVersions(CKvVersionInfo* product, CKvVersionInfo* component) {
  if (!m_mscDevice) return ERR_DEVICE_NOT_INITIALIZED;
  // The product version comes first; if it fails, component is not filled.
  ErrorCode r = m_mscDevice->GetCurrentProductVersion(product);
  if (r != ERR_SUCCESS) return r;
  return m_mscDevice->GetUpgradeProductVersion(component);
}

// 0 means no letter, and GetDataDriveVolumeInfo relies on that to skip the volume query.
u16 CKvUpdater::GetDataDriveLetter() { return m_mscDevice ? m_mscDevice->GetDriveLetter() : 0; }

void CKvUpdater::DetachDrives() {
  if (m_mscDevice) m_mscDevice->DetachDrives();
}
