// Windows Media Device Manager as the program uses it: the device manager,
// its device enumerator and the device interfaces up to IWMDMDevice3, in
// the system's method order, and the MTP custom-command records in the
// system's packed layout. The toolchain has no such header; these are our
// own declarations, for both targets. Parameters of methods the program
// never calls are left untyped (pointers or 32-bit values, as on Windows).
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstddef>

// --- the MTP custom command (IWMDMDevice3::DeviceIoControl) ---
#define IOCTL_MTP_CUSTOM_COMMAND 0x3150544D
#define MTP_COMMAND_MAX_PARAMS 5
#define MTP_RESPONSE_MAX_PARAMS 5
// NextPhase takes one of these three. It names the direction of the data phase: data read from the
// device comes back in CommandReadData, data to write goes out in CommandWriteData.
#define MTP_NEXTPHASE_READ_DATA 1
#define MTP_NEXTPHASE_WRITE_DATA 2
#define MTP_NEXTPHASE_NO_DATA 3

#pragma pack(push, 1)
// Packing puts NumParams right behind the two-byte OpCode; with natural alignment it would move to
// offset 4 and shift everything after it. The one-byte array at the end marks where
// variable-length data starts, so a request with 10 data bytes needs 34 + 10 bytes, not sizeof.
typedef struct _MTP_COMMAND_DATA_IN {
  WORD OpCode;
  DWORD NumParams;
  // All five slots are present whatever NumParams says, which keeps NextPhase at a fixed offset: 2
  // + 4 + 5 * 4 = 26.
  DWORD Params[MTP_COMMAND_MAX_PARAMS];
  DWORD NextPhase;
  DWORD CommandWriteDataSize;
  BYTE CommandWriteData[1];
} MTP_COMMAND_DATA_IN, *PMTP_COMMAND_DATA_IN;

// The fixed part is 2 + 4 + 20 + 4 = 30 bytes. An output buffer must hold that plus the largest
// data block expected, as the read data follows in the same record.
typedef struct _MTP_COMMAND_DATA_OUT {
  WORD ResponseCode;
  DWORD NumParams;
  DWORD Params[MTP_RESPONSE_MAX_PARAMS];
  DWORD CommandReadDataSize;
  BYTE CommandReadData[1];
} MTP_COMMAND_DATA_OUT, *PMTP_COMMAND_DATA_OUT;
#pragma pack(pop)

// The parts before the optional data byte: what every request must carry.
#define SIZEOF_REQUIRED_COMMAND_DATA_IN (sizeof(MTP_COMMAND_DATA_IN) - 1)
// Takes off the one placeholder byte of the data array: 31 - 1 = 30.
#define SIZEOF_REQUIRED_COMMAND_DATA_OUT (sizeof(MTP_COMMAND_DATA_OUT) - 1)

static_assert(SIZEOF_REQUIRED_COMMAND_DATA_IN == 34, "MTP_COMMAND_DATA_IN layout");
static_assert(SIZEOF_REQUIRED_COMMAND_DATA_OUT == 30, "MTP_COMMAND_DATA_OUT layout");
static_assert(offsetof(MTP_COMMAND_DATA_IN, NumParams) == 2 && offsetof(MTP_COMMAND_DATA_IN, NextPhase) == 26,
              "MTP_COMMAND_DATA_IN field offsets");
static_assert(offsetof(MTP_COMMAND_DATA_OUT, Params) == 6 && offsetof(MTP_COMMAND_DATA_OUT, CommandReadDataSize) == 26,
              "MTP_COMMAND_DATA_OUT field offsets");

// --- serial numbers ---
#define WMDMID_LENGTH 128
#define WMDM_MAC_LENGTH 8

// Declared outside the packed region, yet without padding: 4 + 4 + 128 + 4 = 140, and the 128-byte
// array leaves the last field aligned.
typedef struct __WMDMID {
  UINT cbSize;
  DWORD dwVendorID;
  BYTE pID[WMDMID_LENGTH];
  UINT SerialNumberLength;
} WMDMID, *PWMDMID;

static_assert(sizeof(WMDMID) == 140, "WMDMID layout");

// --- class and interfaces ---
// {25BAAD81-3560-11D3-8471-00C04F79DBC0}
const CLSID CLSID_MediaDevMgr = {0x25BAAD81, 0x3560, 0x11D3, {0x84, 0x71, 0x00, 0xC0, 0x4F, 0x79, 0xDB, 0xC0}};
// {1DCB3A00-33ED-11D3-8470-00C04F79DBC0}
const IID IID_IWMDeviceManager = {0x1DCB3A00, 0x33ED, 0x11D3, {0x84, 0x70, 0x00, 0xC0, 0x4F, 0x79, 0xDB, 0xC0}};
// {AF185C41-100D-46ED-BE2E-9CE8C44594EF}
const IID IID_IWMDeviceManager3 = {0xAF185C41, 0x100D, 0x46ED, {0xBE, 0x2E, 0x9C, 0xE8, 0xC4, 0x45, 0x94, 0xEF}};
// {6C03E4FE-05DB-4DDA-9E3C-06233A6D5D65}
const IID IID_IWMDMDevice3 = {0x6C03E4FE, 0x05DB, 0x4DDA, {0x9E, 0x3C, 0x06, 0x23, 0x3A, 0x6D, 0x5D, 0x65}};

// The enumerator and the managers hand out pointers to this type before it is defined, so the name
// has to come first.
struct IWMDMDevice;

// COM calls go by vtable slot, not by name. IUnknown fills slots 0 to 2, so Next is slot 3 here;
// adding, removing or swapping a method makes callers reach the wrong function without a compile
// error.
struct IWMDMEnumDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IWMDMDevice** devices, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count, ULONG* skipped) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IWMDMEnumDevice** clone) = 0;
};

struct IWMDeviceManager : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRevision(DWORD* revision) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDevices(IWMDMEnumDevice** devices) = 0;
};

// Continues the vtable of its base at slot 6, so it has to keep deriving from IWMDeviceManager
// even where only the new methods are called.
struct IWMDeviceManager2 : public IWMDeviceManager {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceFromPnPName(LPCWSTR pnpName, IWMDMDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDevices2(IWMDMEnumDevice** devices) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reinitialize() = 0;
};

// Its one method lands in slot 9, after three of IUnknown, three of the first manager and three of
// the second.
struct IWMDeviceManager3 : public IWMDeviceManager2 {
  virtual HRESULT STDMETHODCALLTYPE SetDeviceEnumPreference(DWORD preference) = 0;
};

struct IWMDMDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetName(LPWSTR name, UINT maxChars) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetManufacturer(LPWSTR name, UINT maxChars) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType(DWORD* type) = 0;
  // The array bound on mac is documentation only: the parameter is a plain pointer, so the caller
  // must supply all eight bytes.
  virtual HRESULT STDMETHODCALLTYPE GetSerialNumber(PWMDMID serialNumber, BYTE mac[WMDM_MAC_LENGTH]) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPowerSource(DWORD* powerSource, DWORD* percentRemaining) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceIcon(ULONG* icon) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumStorage(void** storages) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormatSupport(void** formats, UINT* formatCount, LPWSTR** mimeTypes,
                                                     UINT* mimeTypeCount) = 0;
  // Slot 13, the last of this interface. Methods the program does not call still hold their place,
  // since those of the derived interfaces are counted from here.
  virtual HRESULT STDMETHODCALLTYPE SendOpaqueCommand(void* command) = 0;
};

struct IWMDMDevice2 : public IWMDMDevice {
  virtual HRESULT STDMETHODCALLTYPE GetStorage(LPCWSTR storageName, void** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormatSupport2(DWORD flags, void** audioFormats, UINT* audioCount,
                                                      void** videoFormats, UINT* videoCount, void** fileTypes,
                                                      UINT* fileTypeCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpecifyPropertyPages(void** pages, IUnknown*** unknowns, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCanonicalName(LPWSTR pnpName, UINT maxChars) = 0;
};

// Enumerators return plain IWMDMDevice pointers, so this interface has to be asked for with
// QueryInterface and IID_IWMDMDevice3 before DeviceIoControl can be called.
struct IWMDMDevice3 : public IWMDMDevice2 {
  virtual HRESULT STDMETHODCALLTYPE GetProperty(LPCWSTR name, void* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(LPCWSTR name, const void* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormatCapability(DWORD format, void* capability) = 0;
  // Carries the MTP records above as raw bytes under IOCTL_MTP_CUSTOM_COMMAND. outSize holds the
  // room in the output buffer on entry and the bytes returned on exit.
  virtual HRESULT STDMETHODCALLTYPE DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out,
                                                    LPDWORD outSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindStorage(DWORD scope, LPCWSTR uniqueId, void** storage) = 0;
};
