/*
 * Finds the player through Windows Media Device Manager and sends it custom MTP commands. The
 * constructor does the whole search, so COM must already be initialised on the calling thread. A
 * match leaves m_device set; a null m_device with a successful m_status means that no device
 * matched. The operations build on SendOperation, which refuses to work without a device.
 */
#include "mtp_device.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "kvrx_protocol.h"
#include "kvrx_usb.h"

namespace {

const UINT kTextChars = 128;  // 127 and the terminator

void TrimTrailingBlanks(wchar_t* text) {
  size_t n = std::wcslen(text);
  size_t end = n;
  while (end > 0 && text[end - 1] == L' ') --end;
  // A text of blanks only stays as it is.
  if (end > 0) text[end] = 0;
}

bool EqualNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  // The loop stops at the end of the shorter text, so abc and abcd differ here, where the
  // terminator meets the d.
  return *a == *b;
}

}  // namespace

std::wstring KvSerialNumberText(const WMDMID& id) {
  UINT length = id.SerialNumberLength < WMDMID_LENGTH ? id.SerialNumberLength : WMDMID_LENGTH;
  std::wstring text;
  // A zero second byte marks 16-bit characters: 41 00 42 00 and 41 42 both give AB. An odd last
  // byte of the wide form is ignored.
  if (length >= 2 && id.pID[1] == 0) {
    for (UINT i = 0; i + 1 < length; i += 2) {
      wchar_t c = static_cast<wchar_t>(id.pID[i] | (id.pID[i + 1] << 8));
      if (!c) break;
      text += c;
    }
  } else {
    for (UINT i = 0; i < length && id.pID[i]; ++i) text += static_cast<wchar_t>(id.pID[i]);
  }
  return text;
}

bool KvIsUsableSerialNumber(const std::wstring& serial) {
  // The limit keeps the registry key within its buffer: 52 characters of prefix and 126 of serial
  // number make 178 of 200. An empty serial number would name the product's key and no single
  // device.
  if (serial.empty() || serial.size() > 126) return false;
  for (wchar_t c : serial)
    if (c == L'\\' || c == L'/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

CKvMtpDevice::CKvMtpDevice(const wchar_t* manufacturer, u16 vendorId, u16 productId)
    : m_status(S_OK), m_manager(nullptr), m_device(nullptr) {
  FindPlayer(manufacturer, vendorId, productId);
}

CKvMtpDevice::~CKvMtpDevice() { Close(); }

// Clearing the pointers lets the destructor call this again after an explicit Close.
void CKvMtpDevice::Close() {
  if (m_device) m_device->Release();
  m_device = nullptr;
  if (m_manager) m_manager->Release();
  m_manager = nullptr;
}

void CKvMtpDevice::FindPlayer(const wchar_t* manufacturer, u16 vendorId, u16 productId) {
  void* object = nullptr;
  m_status = CoCreateInstance(CLSID_MediaDevMgr, NULL, CLSCTX_INPROC_SERVER, IID_IWMDeviceManager, &object);
  if (FAILED(m_status)) return;
  m_manager = static_cast<IWMDeviceManager*>(object);

  IWMDeviceManager3* manager3 = nullptr;
  m_status = m_manager->QueryInterface(IID_IWMDeviceManager3, reinterpret_cast<void**>(&manager3));
  if (FAILED(m_status)) return;
  IWMDMEnumDevice* devices = nullptr;
  m_status = manager3->EnumDevices2(&devices);
  // Only needed to get the enumerator; m_manager keeps its own reference until Close.
  manager3->Release();
  if (FAILED(m_status)) return;

  m_status = S_OK;
  for (;;) {
    IWMDMDevice* device = nullptr;
    ULONG fetched = 0;
    if (devices->Next(1, &device, &fetched) != S_OK) break;
    if (fetched != 1) {
      if (device) device->Release();
      m_status = E_UNEXPECTED;
      break;
    }
    wchar_t maker[kTextChars] = {0};
    // A device that does not tell its maker gets an empty text, and so is passed over unless the
    // wanted name is empty too.
    if (FAILED(device->GetManufacturer(maker, kTextChars))) maker[0] = 0;
    maker[kTextChars - 1] = 0;
    TrimTrailingBlanks(maker);
    if (!EqualNoCase(maker, manufacturer)) {
      device->Release();
      continue;
    }
    WMDMID serial;
    std::memset(&serial, 0, sizeof(serial));
    serial.cbSize = sizeof(serial);
    BYTE mac[WMDM_MAC_LENGTH] = {0};
    // Unlike a foreign maker, which is skipped, an unreadable serial number on a device of the
    // right maker ends the search with an error.
    if (FAILED(device->GetSerialNumber(&serial, mac))) {
      device->Release();
      m_status = E_UNEXPECTED;
      break;
    }
    // The serial number goes into a registry path: one that could name
    // another key never matches.
    std::wstring text = KvSerialNumberText(serial);
    if (!KvIsUsableSerialNumber(text)) {
      device->Release();
      continue;
    }
    wchar_t key[200];
    std::swprintf(key, 200, L"SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%04x&Pid_%04x\\%ls", vendorId, productId,
                  text.c_str());
    HKEY opened = NULL;
    // Windows keeps a key under Enum\USB for each USB device it has set up, named by vendor id,
    // product id and, where the device has one, its serial number. The key's existence ties this
    // device to the wanted ids; its contents are not read.
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, key, &opened) != ERROR_SUCCESS) {
      device->Release();
      continue;
    }
    RegCloseKey(opened);
    void* device3 = nullptr;
    // The query adds a reference of its own, so releasing the plain interface below leaves
    // m_device valid.
    if (FAILED(device->QueryInterface(IID_IWMDMDevice3, &device3))) {
      m_device = nullptr;
      m_status = E_UNEXPECTED;
    } else {
      m_device = static_cast<IWMDMDevice3*>(device3);
    }
    device->Release();
    break;
  }
  devices->Release();
}

ErrorCode CKvMtpDevice::SendOperation(u16 opCode, u32 numParams, u32 param0, u32 param1, MTP_COMMAND_DATA_OUT* out) {
  if (!m_device) return ERR_NOT_SUPPORTED;
  BYTE in[sizeof(MTP_COMMAND_DATA_IN)];
  std::memset(in, 0, sizeof(in));
  MTP_COMMAND_DATA_IN* command = reinterpret_cast<MTP_COMMAND_DATA_IN*>(in);
  command->OpCode = opCode;
  // Both parameters are always stored; this count tells the device how many of them apply.
  command->NumParams = numParams;
  command->Params[0] = param0;
  command->Params[1] = param1;
  command->NextPhase = MTP_NEXTPHASE_NO_DATA;
  command->CommandWriteDataSize = 0;
  BYTE reply[sizeof(MTP_COMMAND_DATA_OUT)];
  std::memset(reply, 0, sizeof(reply));
  DWORD replySize = SIZEOF_REQUIRED_COMMAND_DATA_OUT;
  HRESULT hr = m_device->DeviceIoControl(IOCTL_MTP_CUSTOM_COMMAND, in, SIZEOF_REQUIRED_COMMAND_DATA_IN, reply,
                                         &replySize);
  // Copied before the check, so the caller gets the reply even when the operation fails, all zeros
  // if nothing was written to it.
  std::memcpy(out, reply, sizeof(*out));
  // Two things must succeed: the transfer itself and the device's own response code.
  if (FAILED(hr) || out->ResponseCode != KVRX_MTP_RESPONSE_OK) return ERR_NOT_SUPPORTED;
  return ERR_SUCCESS;
}

ErrorCode CKvMtpDevice::ResetToRecovery() {
  MTP_COMMAND_DATA_OUT out;
  return SendOperation(MTP_OP_RESET_TO_RECOVERY, 0, 0, 0, &out);
}

ErrorCode CKvMtpDevice::EraseBootManagerAndReset() {
  MTP_COMMAND_DATA_OUT out;
  SendOperation(MTP_OP_ERASE_BOOT_MANAGER, 0, 0, 0, &out);
  SendOperation(MTP_OP_CHIP_RESET, 0, 0, 0, &out);
  return 1;
}

ErrorCode CKvMtpDevice::ResetToUpdater() {
  MTP_COMMAND_DATA_OUT out;
  return SendOperation(MTP_OP_RESET_TO_UPDATER, 1, 0, 0, &out);
}

ErrorCode CKvMtpDevice::GetUpdaterVersion(CKvVersionInfo* out) {
  MTP_COMMAND_DATA_OUT reply;
  ErrorCode result = SendOperation(MTP_OP_GET_DRIVE_VERSION, 2, TAG_DEVICE_UPDATER, DRIVE_INFO_COMPONENT_VERSION, &reply);
  // A failed query returns above and leaves the caller's version untouched.
  if (result != 0) return result;
  // Plain numbers, not BCD.
  out->SetMajor(static_cast<u16>(reply.Params[0]), false);
  out->SetMinor(static_cast<u16>(reply.Params[1]), false);
  out->SetRevision(static_cast<u16>(reply.Params[2]), false);
  return ERR_SUCCESS;
}
