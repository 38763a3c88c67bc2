/*
 * Simulates the USB devices a player shows outside mass storage. A download write passes the
 * derived class's length check, then DownloadFace::Write, which applies an armed fault or else
 * records the data and hands it to Take. When the image is complete, or when the last handle of
 * the recovery driver's device closes, Run takes the face off the bus and brings the next one. The
 * MTP device answers commands and leaves the bus on a reset that succeeds. State is guarded by
 * m_lock, which is not recursive, so Run must be called with it released.
 */
#include "recovery_faces.h"

#include <cstdio>
#include <cstring>

#include "kvrx_usb.h"
#include "machine.h"
#include "mass_storage.h"
#include "player_faces.h"
#include "player_model.h"
#include "volumes.h"
#include "windows_install.h"

namespace kvsim {

namespace {

const uint32_t kErrorInvalidParameter = 87;
const uint32_t kErrorDeviceNotConnected = 1167;

// The casts come before the shifts because a byte of 0x80 or more, shifted by 24, would not fit an
// int. Bytes 78 56 34 12 give 0x12345678.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

void ReturnAs(Face next) {
  if (PlayerFaces* player = Storage::Get().Player()) player->LeaveFor(next);
}

// ---- DownloadFace

uint32_t DownloadFace::Write(std::shared_ptr<UsbWrite> write) {
  const std::vector<uint8_t>& data = write->Data();
  bool run = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_run) return kErrorDeviceNotConnected;
    // Numbers the writes from 0, so skip = 2 lets writes 0 and 1 through and hits the third. A
    // fault fires once, and the write it hits reaches neither m_writes nor the image.
    unsigned n = m_seen++;
    if (m_faultArmed && n >= m_fault.skip) {
      m_faultArmed = false;
      switch (m_fault.kind) {
        case WriteFault::Kind::kRefuse:
          return m_fault.error;
        case WriteFault::Kind::kHold:
          // Returning 0 accepts the write but leaves it pending. The pointer stays here even after
          // completion, until another write is held.
          m_held = write;
          return 0;
        case WriteFault::Kind::kShort:
          write->Complete(0, m_fault.bytes);
          return 0;
        case WriteFault::Kind::kFail:
          write->Complete(m_fault.error, 0);
          return 0;
      }
    }
    m_writes.push_back(data);
    run = Take(data);
  }
  // Done without the lock and before Run, so the last write completes while the face is still on
  // the bus. A report that Take rejects also completes as a success.
  write->Complete(0, static_cast<uint32_t>(data.size()));
  if (run) Run();
  return 0;
}

bool DownloadFace::LetsCancelledWritesGo() {
  std::lock_guard<std::mutex> g(m_lock);
  return !m_ignoresCancel;
}

void DownloadFace::SetFault(const WriteFault& fault) {
  std::lock_guard<std::mutex> g(m_lock);
  m_fault = fault;
  m_faultArmed = true;
  // Restarting the count makes skip relative to this call. A fault that has not fired yet is
  // replaced.
  m_seen = 0;
}

void DownloadFace::SetIgnoresCancel(bool ignores) {
  std::lock_guard<std::mutex> g(m_lock);
  m_ignoresCancel = ignores;
}

std::shared_ptr<UsbWrite> DownloadFace::HeldWrite() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_held;
}

std::vector<std::vector<uint8_t>> DownloadFace::Writes() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_writes;
}

void DownloadFace::SetOnReturn(std::function<void()> onReturn) {
  std::lock_guard<std::mutex> g(m_lock);
  m_onReturn = std::move(onReturn);
}

std::vector<uint8_t> DownloadFace::ReceivedImage() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_image;
}

bool DownloadFace::HasRun() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_run;
}

void DownloadFace::Run() {
  std::function<void()> onReturn;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Set before the detach, so a write arriving from here on is refused. The callback is copied
    // out and called without the lock, so it may call back into this face.
    m_run = true;
    onReturn = m_onReturn;
  }
  UsbBus::Get().Detach(this);
  if (onReturn)
    onReturn();
  else
    ReturnAs(Face::kUpdaterMsc);
}

// ---- HidBootRomFace

HidBootRomFace::HidBootRomFace(uint16_t productId, uint16_t outputReportLength) {
  (void)productId;
  m_caps.usagePage = 0xFF00;
  m_caps.usage = 1;
  m_caps.inputReportLength = outputReportLength;
  m_caps.outputReportLength = outputReportLength;
}

std::wstring HidBootRomFace::PathFor(uint16_t vendorId, uint16_t productId, bool upperCase) {
  wchar_t path[160];
  std::swprintf(path, 160,
                upperCase ? L"\\\\?\\HID#VID_%04X&PID_%04X#7&2C4A1F&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"
                          : L"\\\\?\\hid#vid_%04x&pid_%04x#7&2c4a1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                vendorId, productId);
  return path;
}

std::shared_ptr<HidBootRomFace> HidBootRomFace::Plug(uint16_t productId, uint16_t outputReportLength) {
  if (!productId) productId = KVRX_RECOVERY_PRODUCT_ID_2;
  auto face = std::make_shared<HidBootRomFace>(productId, outputReportLength);
  UsbBus::Get().Attach(face, {UsbInterface{kHidInterfaceClass, PathFor(KVRX_USB_VENDOR_ID, productId, false)}});
  return face;
}

// The lock is released before DownloadFace::Write takes it again. A report refused here does not
// count towards a fault's skip.
uint32_t HidBootRomFace::Write(std::shared_ptr<UsbWrite> write) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (write->Data().size() != m_caps.outputReportLength) return kErrorInvalidParameter;
  }
  return DownloadFace::Write(write);
}

bool HidBootRomFace::GetHidCapabilities(HidCapabilities* out) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_hasCaps) return false;
  *out = m_caps;
  return true;
}

void HidBootRomFace::SetCapabilities(const HidCapabilities& caps) {
  std::lock_guard<std::mutex> g(m_lock);
  m_caps = caps;
}

void HidBootRomFace::SetHasCapabilities(bool has) {
  std::lock_guard<std::mutex> g(m_lock);
  m_hasCaps = has;
}

unsigned HidBootRomFace::BadReports() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bad;
}

uint32_t HidBootRomFace::AnnouncedLength() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_length;
}

// Waits for one valid command report, then gathers data reports until the announced length is
// reached. A rejected report is counted but changes nothing else, so a correct one can still
// follow.
bool HidBootRomFace::Take(const std::vector<uint8_t>& data) {
  if (data.empty()) return false;
  if (!m_commandSeen) {
    // The size is tested before the fields are read. The image length stands in the block twice,
    // little-endian in its own field and big-endian in the command, and both must agree:
    // 0x00010000 is 00 00 01 00 in the one and 00 01 00 00 in the other.
    bool ok = data.size() >= KVRX_BLTC_OFFSET_COMMAND + KVRX_BLTC_COMMAND_LENGTH &&
              data[0] == KVRX_HID_COMMAND_REPORT_ID &&
              std::memcmp(&data[KVRX_BLTC_OFFSET_SIGNATURE], KVRX_BLTC_SIGNATURE, 4) == 0 &&
              Le32(&data[KVRX_BLTC_OFFSET_TAG]) == KVRX_BLTC_TAG &&
              data[KVRX_BLTC_OFFSET_COMMAND] == KVRX_BLTC_COMMAND_DOWNLOAD &&
              Be32(&data[KVRX_BLTC_OFFSET_COMMAND + 1]) == Le32(&data[KVRX_BLTC_OFFSET_LENGTH]);
    if (!ok) {
      ++m_bad;
      return false;
    }
    m_commandSeen = true;
    m_length = Le32(&data[KVRX_BLTC_OFFSET_LENGTH]);
    // An empty image needs no data report and is complete already.
    return m_length == 0;
  }
  if (data[0] != KVRX_HID_DATA_REPORT_ID) {
    ++m_bad;
    return false;
  }
  // Reports have a fixed length, so the last may carry padding: for a length of 100 in 65-byte
  // reports, the first gives 64 bytes after its report ID and the second 36, its other 28 being
  // dropped.
  size_t want = m_length - m_image.size();
  size_t have = data.size() - 1;
  m_image.insert(m_image.end(), data.begin() + 1, data.begin() + 1 + static_cast<long>(want < have ? want : have));
  return m_image.size() >= m_length;
}

// ---- RecoveryDriverFace

std::shared_ptr<RecoveryDriverFace> RecoveryDriverFace::Plug(const UsbGuid& interfaceClass, int nameNumber) {
  auto face = std::make_shared<RecoveryDriverFace>();
  std::wstring name = KVRX_RECOVERY_DEVICE_PREFIX + std::to_wstring(nameNumber);
  // Without its driver the device has no interface and no name to open.
  DriverStore::Get().BindWhenInstalled([face, interfaceClass, name] {
    // The captures are copies because this may run after Plug has returned; the shared pointer
    // keeps the face alive until then.
    UsbBus::Get().Attach(face,
                         {UsbInterface{interfaceClass, L"\\\\?\\usb#vid_4b56&pid_0b02#5&1f3e&0&1#{kvrx-recovery}"}},
                         {name});
  });
  return face;
}

uint32_t RecoveryDriverFace::Write(std::shared_ptr<UsbWrite> write) {
  size_t n = write->Data().size();
  if (n == 0 || n > KVRX_RECOVERY_WRITE_SIZE) return kErrorInvalidParameter;
  return DownloadFace::Write(write);
}

// The bare image carries no length, so no write can be recognised as the last. The result stays
// false and OnLastHandleClosed ends the download instead.
bool RecoveryDriverFace::Take(const std::vector<uint8_t>& data) {
  m_image.insert(m_image.end(), data.begin(), data.end());
  return false;
}

void RecoveryDriverFace::OnLastHandleClosed() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Opening and closing the device without writing starts nothing, and a face that has run does
    // not run again.
    if (m_run || m_image.empty()) return;
  }
  Run();
}

// ---- MtpPlayerFace

MtpPlayerFace::MtpPlayerFace(const Settings& settings) : m_settings(settings) {
  if (!m_settings.vendorId) m_settings.vendorId = KVRX_USB_VENDOR_ID;
  if (!m_settings.productId) m_settings.productId = KVRX_MTP_PRODUCT_ID;
}

std::shared_ptr<MtpPlayerFace> MtpPlayerFace::Plug(const Settings& settings) {
  auto face = std::make_shared<MtpPlayerFace>(settings);
  if (settings.makeEnumKey) {
    // Uses the face's own settings, where an ID of 0 has already been replaced. The key is made
    // before Attach, so it exists by the time the device appears.
    wchar_t key[96];
    std::swprintf(key, 96, L"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%04x&Pid_%04x\\",
                  face->m_settings.vendorId, face->m_settings.productId);
    Machine::Get().CreateKey(key + Widen(settings.serial));
  }
  UsbBus::Get().Attach(face, {}, {}, true);
  return face;
}

uint32_t MtpPlayerFace::Write(std::shared_ptr<UsbWrite> write) {
  (void)write;
  return 1;  // ERROR_INVALID_FUNCTION: not opened as a file
}

std::wstring MtpPlayerFace::Manufacturer() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_settings.manufacturer;
}

// Puts a zero after each byte, which is right for ASCII serials: "KV" becomes 4B 00 56 00, with no
// terminator.
bool MtpPlayerFace::SerialNumber(std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_settings.serialAvailable) return false;
  // As the system's MTP provider reports it: UTF-16LE text.
  out->clear();
  for (char c : m_settings.serial) {
    out->push_back(static_cast<uint8_t>(c));
    out->push_back(0);
  }
  return true;
}

// Stays in force for the operation until set again. Setting OK makes an otherwise unsupported
// operation succeed.
void MtpPlayerFace::SetResponse(uint16_t opCode, uint16_t responseCode) {
  std::lock_guard<std::mutex> g(m_lock);
  m_responses[opCode] = responseCode;
}

std::vector<MtpCommand> MtpPlayerFace::Commands() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_commands;
}

void MtpPlayerFace::Leave() { UsbBus::Get().Detach(this); }

bool MtpPlayerFace::MtpExecute(const MtpCommand& command, MtpResponse* response) {
  enum class Next { kStay, kRecovery, kUpdater, kRestart } next = Next::kStay;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_commands.push_back(command);
    *response = MtpResponse();
    auto it = m_responses.find(command.opCode);
    // The command is already logged, but the response stays blank and no state changes.
    if (it != m_responses.end() && it->second == 0) return false;
    uint16_t code = it != m_responses.end() ? it->second : static_cast<uint16_t>(KVRX_MTP_RESPONSE_OK);
    bool ok = code == KVRX_MTP_RESPONSE_OK;
    switch (command.opCode) {
      case MTP_OP_RESET_TO_RECOVERY:
        if (ok) next = Next::kRecovery;
        break;
      case MTP_OP_RESET_TO_UPDATER:
        if (ok) next = Next::kUpdater;
        break;
      case MTP_OP_ERASE_BOOT_MANAGER:
        if (ok) m_bootManagerErased = true;
        break;
      case MTP_OP_CHIP_RESET:
        // An earlier boot manager erase shows its effect only here, by turning the restart into
        // recovery mode.
        if (ok) next = m_bootManagerErased ? Next::kRecovery : Next::kRestart;
        break;
      case MTP_OP_GET_DRIVE_VERSION:
        // Only a response that would be OK is checked against the parameters; an error code from
        // SetResponse goes out as it is.
        if (ok && (command.numParams != 2 || command.params[0] != 0xFE || command.params[1] != 7))
          code = KVRX_MTP_RESPONSE_GENERAL_ERROR;
        if (code == KVRX_MTP_RESPONSE_OK) {
          response->numParams = 3;
          for (int i = 0; i < 3; ++i) response->params[i] = m_settings.updaterVersion[i];
        }
        break;
      default:
        if (it == m_responses.end()) code = KVRX_MTP_RESPONSE_NOT_SUPPORTED;
        break;
    }
    response->responseCode = code;
  }
  if (next == Next::kStay) return true;
  // The response is already filled in, so the caller still gets its answer to the reset. Without a
  // player the device leaves and nothing follows it.
  Leave();
  PlayerFaces* player = Storage::Get().Player();
  if (!player) return true;
  if (next == Next::kRecovery)
    player->LeaveFor(player->FaceAfter({ResetKind::kResetToRecovery, 0}));
  else if (next == Next::kUpdater)
    player->LeaveFor(Face::kUpdaterMsc);
  else
    player->LeaveFor(Face::kMtp);  // the firmware starts again
  return true;
}

}  // namespace kvsim
