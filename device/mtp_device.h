// The player firmware as an MTP device, reached through Windows Media
// Device Manager and used only to move the player to another mode and to
// read its updater's version.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <kv_wmdm.h>

#include <string>

#include "error_codes.h"
#include "kv_types.h"
#include "version_info.h"

class CKvMtpDevice {
 public:
  // Finds the player; the outcome is in GetStatus() and GetDevice().
  CKvMtpDevice(const wchar_t* manufacturer, u16 vendorId, u16 productId);
  ~CKvMtpDevice();

  void Close();
  ErrorCode ResetToRecovery();
  // Always 1: neither result counts.
  ErrorCode EraseBootManagerAndReset();
  ErrorCode ResetToUpdater();
  ErrorCode GetUpdaterVersion(CKvVersionInfo* out);

  HRESULT GetStatus() const { return m_status; }
  // Null when no device matched.
  IWMDMDevice3* GetDevice() const { return m_device; }

 private:
  // 0 with the response in *out when the device answered OK; else
  // ERR_NOT_SUPPORTED.
  ErrorCode SendOperation(u16 opCode, u32 numParams, u32 param0, u32 param1, MTP_COMMAND_DATA_OUT* out);
  void FindPlayer(const wchar_t* manufacturer, u16 vendorId, u16 productId);

  HRESULT m_status;
  IWMDeviceManager* m_manager;
  IWMDMDevice3* m_device;

  CKvMtpDevice(const CKvMtpDevice&) = delete;
  CKvMtpDevice& operator=(const CKvMtpDevice&) = delete;
};

// The serial number of a WMDM record as text: UTF-16LE when its second byte
// is zero, else one character per byte; up to the first NUL.
std::wstring KvSerialNumberText(const WMDMID& id);
// Whether a serial number may go into a registry path: not empty, at most
// 126 characters, no '\', '/' or control character.
bool KvIsUsableSerialNumber(const std::wstring& serial);
