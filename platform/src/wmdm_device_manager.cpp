// The media device manager over the simulated machine's MTP devices: the
// manager, its enumerator and one device object per MTP face, each counted
// by AddRef and Release.
#include <kv_wmdm.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "ole32_com.h"
#include "usb_bus.h"

namespace {

// Reference counting shared by the three classes; an object deletes itself
// at its last Release.
template <typename Interface>
class Counted : public Interface {
 public:
  // Incrementing an atomic lets threads share an object without a lock around the count. The value
  // returned is the count after the increment.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // The result is held in a local because m_refs no longer exists once the object has deleted
  // itself. No member may be touched after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected so that outside code cannot delete an object directly and bypass the count. Virtual
  // so that the delete in Release, which sees only a Counted, also runs the derived class's
  // destructor and frees its faces.
  virtual ~Counted() = default;

 private:
  // Starts at one, so whoever calls new already owns a reference and must not call AddRef for it.
  std::atomic<ULONG> m_refs{1};
};

// One MTP face seen through the WMDM device interface. It keeps no copy of the face's data:
// manufacturer, serial number and MTP commands are fetched from the face on each call, after
// checking that it is still attached.
class Device : public Counted<IWMDMDevice3> {
 public:
  explicit Device(std::shared_ptr<kvsim::UsbFace> face) : m_face(std::move(face)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMDMDevice3) {
      // The pointer handed out carries its own reference, which the caller gives back with
      // Release.
      AddRef();
      *object = static_cast<IWMDMDevice3*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE GetName(LPWSTR name, UINT maxChars) override { return Copy(L"Media Player", name, maxChars); }
  HRESULT STDMETHODCALLTYPE GetManufacturer(LPWSTR name, UINT maxChars) override {
    if (!Present()) return E_FAIL;
    return Copy(m_face->Manufacturer(), name, maxChars);
  }
  HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) override { return Zero(version); }
  HRESULT STDMETHODCALLTYPE GetType(DWORD* type) override { return Zero(type); }
  HRESULT STDMETHODCALLTYPE GetSerialNumber(PWMDMID serialNumber, BYTE mac[WMDM_MAC_LENGTH]) override {
    if (!serialNumber) return E_INVALIDARG;
    std::vector<uint8_t> serial;
    // Presence is tested first, so a detached face is never asked for its serial. On failure
    // neither output has been written yet.
    if (!Present() || !m_face->SerialNumber(&serial)) return E_FAIL;
    // Clearing the whole struct leaves the unused tail of pID zero when the serial is shorter than
    // WMDMID_LENGTH.
    std::memset(serialNumber, 0, sizeof(*serialNumber));
    serialNumber->cbSize = sizeof(WMDMID);
    // A longer serial is cut to WMDMID_LENGTH bytes, and SerialNumberLength reports the number of
    // bytes kept, not the original length.
    size_t n = serial.size() < WMDMID_LENGTH ? serial.size() : WMDMID_LENGTH;
    // An empty serial skips the copy, since data() of an empty vector may be null. The call then
    // succeeds with length 0.
    if (n) std::memcpy(serialNumber->pID, serial.data(), n);
    serialNumber->SerialNumberLength = static_cast<UINT>(n);
    if (mac) std::memset(mac, 0, WMDM_MAC_LENGTH);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPowerSource(DWORD* powerSource, DWORD* percentRemaining) override {
    // This result is dropped, so percentRemaining may be null; only a null powerSource makes the
    // call fail.
    Zero(percentRemaining);
    return Zero(powerSource);
  }
  HRESULT STDMETHODCALLTYPE GetStatus(DWORD* status) override { return Zero(status); }
  HRESULT STDMETHODCALLTYPE GetDeviceIcon(ULONG* icon) override {
    (void)icon;
    return E_NOTIMPL;
  }
  // The caller's pointer is set to null before E_NOTIMPL comes back, so it never holds an
  // uninitialised value.
  HRESULT STDMETHODCALLTYPE EnumStorage(void** storages) override { return NotImpl(storages); }
  HRESULT STDMETHODCALLTYPE GetFormatSupport(void** formats, UINT* formatCount, LPWSTR** mimeTypes,
                                             UINT* mimeTypeCount) override {
    (void)formats, (void)formatCount, (void)mimeTypes, (void)mimeTypeCount;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SendOpaqueCommand(void* command) override { return NotImpl(command); }
  HRESULT STDMETHODCALLTYPE GetStorage(LPCWSTR storageName, void** storage) override {
    (void)storageName;
    return NotImpl(storage);
  }
  HRESULT STDMETHODCALLTYPE GetFormatSupport2(DWORD flags, void** audioFormats, UINT* audioCount, void** videoFormats,
                                              UINT* videoCount, void** fileTypes, UINT* fileTypeCount) override {
    (void)flags, (void)audioFormats, (void)audioCount, (void)videoFormats, (void)videoCount, (void)fileTypes,
        (void)fileTypeCount;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSpecifyPropertyPages(void** pages, IUnknown*** unknowns, ULONG* count) override {
    (void)unknowns, (void)count;
    return NotImpl(pages);
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalName(LPWSTR pnpName, UINT maxChars) override {
    return Copy(L"\\\\?\\usb#vid_4b56&pid_0a01#mtp", pnpName, maxChars);
  }
  HRESULT STDMETHODCALLTYPE GetProperty(LPCWSTR name, void* value) override {
    (void)name;
    return NotImpl(value);
  }
  HRESULT STDMETHODCALLTYPE SetProperty(LPCWSTR name, const void* value) override {
    (void)name, (void)value;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFormatCapability(DWORD format, void* capability) override {
    (void)format;
    return NotImpl(capability);
  }
  // Carries one MTP command to the face and its response back, translating between the WMDM
  // structs and the simulator's own. S_OK means only that the exchange took place; the device's
  // verdict is in ResponseCode, which callers must check separately.
  HRESULT STDMETHODCALLTYPE DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out,
                                            LPDWORD outSize) override {
    if (ioControlCode != IOCTL_MTP_CUSTOM_COMMAND) return E_INVALIDARG;
    // outSize works both ways: on entry it gives the capacity of out, on success it receives the
    // bytes written. These checks precede the presence test, so bad arguments yield E_INVALIDARG
    // even for a detached device.
    if (!in || inSize < SIZEOF_REQUIRED_COMMAND_DATA_IN || !out || !outSize ||
        *outSize < SIZEOF_REQUIRED_COMMAND_DATA_OUT)
      return E_INVALIDARG;
    if (!Present()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    MTP_COMMAND_DATA_IN request;
    // The bytes go through a local struct because a BYTE buffer carries no alignment guarantee for
    // direct access.
    std::memcpy(&request, in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
    kvsim::MtpCommand command;
    command.opCode = request.OpCode;
    command.numParams = request.NumParams;
    // Every parameter slot is copied, whatever NumParams says; NumParams travels along to tell how
    // many count.
    for (int i = 0; i < MTP_COMMAND_MAX_PARAMS; ++i) command.params[i] = request.Params[i];
    command.nextPhase = request.NextPhase;
    kvsim::MtpResponse response;
    if (!m_face->MtpExecute(command, &response)) return E_FAIL;
    MTP_COMMAND_DATA_OUT reply;
    // Zeroed first so that any padding or field not set below reaches the caller as zero, not as
    // stack contents.
    std::memset(&reply, 0, sizeof(reply));
    reply.ResponseCode = response.responseCode;
    reply.NumParams = response.numParams;
    for (int i = 0; i < MTP_RESPONSE_MAX_PARAMS; ++i) reply.Params[i] = response.params[i];
    std::memcpy(out, &reply, SIZEOF_REQUIRED_COMMAND_DATA_OUT);
    *outSize = SIZEOF_REQUIRED_COMMAND_DATA_OUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindStorage(DWORD scope, LPCWSTR uniqueId, void** storage) override {
    (void)scope, (void)uniqueId;
    return NotImpl(storage);
  }

 private:
  // Asks the bus each time, because the face can be detached while this object lives. The shared
  // pointer keeps the face's memory valid even then.
  bool Present() { return kvsim::UsbBus::Get().IsAttached(m_face.get()); }
  // maxChars counts the terminator, and longer text is cut without an error. With "Media Player"
  // and maxChars 6, n is 5, so out receives "Media" and a zero at index 5.
  static HRESULT Copy(const std::wstring& text, LPWSTR out, UINT maxChars) {
    // Rejecting zero also keeps maxChars - 1 from wrapping round to a huge unsigned value.
    if (!out || maxChars == 0) return E_INVALIDARG;
    size_t n = text.size() < maxChars - 1 ? text.size() : maxChars - 1;
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
    return S_OK;
  }
  static HRESULT Zero(DWORD* out) {
    if (!out) return E_INVALIDARG;
    *out = 0;
    return S_OK;
  }
  static HRESULT NotImpl(void* out) {
    if (out) *static_cast<void**>(out) = nullptr;
    return E_NOTIMPL;
  }

  std::shared_ptr<kvsim::UsbFace> m_face;
};

// Walks a list of faces fixed at construction. Later arrivals do not appear in it, and a face
// detached meanwhile still yields a Device, whose presence checks then fail.
class EnumDevice : public Counted<IWMDMEnumDevice> {
 public:
  explicit EnumDevice(std::vector<std::shared_ptr<kvsim::UsbFace>> faces) : m_faces(std::move(faces)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IWMDMDevice** devices, ULONG* fetched) override {
    if (!devices || count == 0) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && m_next < m_faces.size()) devices[n++] = new Device(m_faces[m_next++]);
    if (fetched) *fetched = n;
    // S_FALSE signals a short batch. With three faces and count 2, successive calls fetch 2 with
    // S_OK, 1 with S_FALSE, then 0 with S_FALSE; slots beyond n are left unwritten.
    return n == count ? S_OK : S_FALSE;
  }
  // Moves the same cursor as Next without creating devices, and stops at the end of the list.
  HRESULT STDMETHODCALLTYPE Skip(ULONG count, ULONG* skipped) override {
    ULONG n = 0;
    while (n < count && m_next < m_faces.size()) ++n, ++m_next;
    if (skipped) *skipped = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_next = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IWMDMEnumDevice** clone) override {
    if (!clone) return E_INVALIDARG;
    *clone = new EnumDevice(m_faces);
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<kvsim::UsbFace>> m_faces;
  size_t m_next = 0;
};

// Holds no state beyond its reference count; each count or enumeration queries the bus afresh.
class DeviceManager : public Counted<IWMDeviceManager3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWMDeviceManager || iid == IID_IWMDeviceManager3) {
      AddRef();
      *object = static_cast<IWMDeviceManager3*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetRevision(DWORD* revision) override {
    if (!revision) return E_INVALIDARG;
    *revision = 0x000B0000;
    return S_OK;
  }
  // Reflects the bus at this moment, so it can differ from what an earlier enumerator yields.
  HRESULT STDMETHODCALLTYPE GetDeviceCount(DWORD* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<DWORD>(kvsim::UsbBus::Get().MtpDevices().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumDevices(IWMDMEnumDevice** devices) override { return EnumDevices2(devices); }
  HRESULT STDMETHODCALLTYPE GetDeviceFromPnPName(LPCWSTR pnpName, IWMDMDevice** device) override {
    (void)pnpName;
    if (device) *device = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumDevices2(IWMDMEnumDevice** devices) override {
    if (!devices) return E_INVALIDARG;
    *devices = new EnumDevice(kvsim::UsbBus::Get().MtpDevices());
    return S_OK;
  }
  // Succeeds without work, as there is no cached device list to rebuild.
  HRESULT STDMETHODCALLTYPE Reinitialize() override { return S_OK; }
  // The preference is accepted but not stored, so it does not change what EnumDevices2 lists.
  HRESULT STDMETHODCALLTYPE SetDeviceEnumPreference(DWORD preference) override {
    (void)preference;
    return S_OK;
  }
};

}  // namespace

namespace kvwin {

HRESULT CreateMediaDeviceManager(REFIID iid, void** object) {
  if (!kvsim::UsbBus::Get().IsDeviceManagerInstalled()) return REGDB_E_CLASSNOTREG;
  DeviceManager* manager = new DeviceManager();
  // On success the count goes from 1 to 2 and the Release below brings it to 1, the caller's. If
  // the interface is refused or object is null, that Release takes it from 1 to 0 and frees the
  // manager.
  HRESULT hr = manager->QueryInterface(iid, object);
  manager->Release();
  return hr;
}

}  // namespace kvwin
